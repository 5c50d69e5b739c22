/*
 * Works out the settings directory from the environment, then from the password database, creates
 * it if needed and copies its path into the caller's buffer. PathFor goes through Find, so asking
 * for a file's path creates the directory too. A failure empties out whenever size leaves room for
 * the terminator, so no partial path is handed back.
 */
#include "platform/storage/SettingsDirectory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // pw_dir points into buf; returning a std::string copies it before buf goes.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

// Like mkdir -p; the directories it makes are the user's alone.
bool MakeDirectories(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Starts at 1 to step over the root slash: "/a/b" makes "/a", then "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes from a plain file, hence this last look.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyOut(const std::string& text, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool SettingsDirectory::Find(char* out, size_t size) {
  std::string dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dir = xdg;
  } else {
    std::string home = HomeDirectory();
    if (home.empty()) {
      if (size > 0) out[0] = '\0';
      return false;
    }
    dir = home + "/.config";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!MakeDirectories(dir)) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return CopyOut(dir, out, size);
}

bool SettingsDirectory::PathFor(const char* name, char* out, size_t size) {
  char dir[4096];
  if (!Find(dir, sizeof dir)) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  int n = std::snprintf(out, size, "%s/%s", dir, name);
  // snprintf returns the length it needed, so n equal to size already means a cut.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}
