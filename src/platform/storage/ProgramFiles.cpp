/*
 * Finds a program file from the running binary's own path, first beside it, then under share, and
 * returns the first regular file.
 */
#include "platform/storage/ProgramFiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindProgramFile(const char* name) {
  char exe[PATH_MAX];
  // readlink adds no terminator, so one byte stays free.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0 || !name || !*name) return "";
  exe[n] = '\0';
  std::string dir(exe);
  dir.erase(dir.find_last_of('/') + 1);
  for (std::string path : {dir + name, dir + "../share/qelvo/" + name})
    if (IsRegularFile(path)) return path;
  return "";
}
