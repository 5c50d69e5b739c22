// What the whole-client benchmarks measure and how they print it (one
// "<program>: <key> <value>" line a figure on stderr, read by bench/flood.sh),
// and the little they need around the client: a private settings
// directory and a loopback listener.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
inline double Ms(int64_t ns) { return double(ns) / 1e6; }

// A "VmRSS:"-style field of /proc/self/status in KiB; -1 when missing.
inline long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  return -1;
}

inline int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// User and system CPU time of the whole process.
inline int64_t CpuNs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (int64_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec) *
         1000;
}

// The program's name before every figure; set once in main.
inline const char*& FigurePrefix() {
  static const char* prefix = "bench";
  return prefix;
}

inline void Figure(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void Figure(const char* key, const char* format, ...) {
  char value[256];
  va_list args;
  va_start(args, format);
  vsnprintf(value, sizeof value, format, args);
  va_end(args);
  fprintf(stderr, "%s: %-18s %s\n", FigurePrefix(), key, value);
}

// For SIGALRM: only async-signal-safe calls.
inline void OnHardLimit(int) {
  const char* prefix = FigurePrefix();
  const char msg[] = ": FAILED hard time limit passed\n";
  ssize_t n = write(2, prefix, strlen(prefix));
  n = write(2, msg, sizeof msg - 1);
  (void)n;
  _exit(3);
}

// A settings directory of our own and no keyring, so nothing of the user's
// is read or written; "" when it cannot be made.
inline std::string PrivateEnvironment(const char* name) {
  std::string dir = std::string("/tmp/qelvo-") + name + "-XXXXXX";
  if (!mkdtemp(dir.data())) return "";
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // mkdtemp made it 0700
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus-here").c_str(), 1);
  return dir;
}

// A listening socket on 127.0.0.1 with a free port; -1 on failure.
inline int Listen(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace bench
