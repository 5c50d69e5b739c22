// What the whole-client benchmarks measure and how they print it (one
// "<program>: <key> <value>" line a figure on stderr, read by bench/flood.sh),
// and the little they need around the client: a private settings
// directory, a loopback listener and the lines on its connection.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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

// CPU time (ns) of every thread of the process now, by thread id, with its
// name; from schedstat (ns) where the kernel has it, else from stat (ticks).
struct ThreadCpu {
  std::string name;
  int64_t ns = 0;
};
inline std::map<int, ThreadCpu> ThreadCpus() {
  std::map<int, ThreadCpu> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  const long tick = sysconf(_SC_CLK_TCK);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    ThreadCpu t;
    std::ifstream comm(task + "/comm");
    std::getline(comm, t.name);
    std::ifstream sched(task + "/schedstat");
    if (!(sched >> t.ns)) {
      std::ifstream stat(task + "/stat");
      std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      size_t close = all.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      long long skip, utime = 0, stime = 0;
      // After ") ": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
      if (sscanf(all.c_str() + close + 1, " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld",
                 &state, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &utime,
                 &stime) != 13)
        continue;
      t.ns = (utime + stime) * (1000000000LL / tick);
    }
    out[atoi(e->d_name)] = t;
  }
  closedir(d);
  return out;
}

// The CPU the threads used between two snapshots, summed by name with
// trailing digits cut ("#flood07" and "#flood12" count as "#flood"); threads
// named skip are left out. A thread that ended in between is lost.
inline std::map<std::string, int64_t> CpuByName(const std::map<int, ThreadCpu>& before,
                                                const std::map<int, ThreadCpu>& after,
                                                const char* skip) {
  std::map<std::string, int64_t> out;
  for (const auto& [tid, t] : after) {
    if (t.name == skip) continue;
    auto b = before.find(tid);
    const int64_t used = t.ns - (b != before.end() && b->second.name == t.name ? b->second.ns : 0);
    std::string name = t.name;
    while (name.size() > 1 && name.back() >= '0' && name.back() <= '9') name.pop_back();
    out[name] += used;
  }
  return out;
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

// The start of every whole-client benchmark: its figures' prefix, a hard
// time limit for the whole program, no SIGPIPE, and offscreen Qt unless the
// environment says otherwise.
inline void StartProgram(const char* prefix, unsigned hardLimitSeconds) {
  FigurePrefix() = prefix;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, OnHardLimit);
  alarm(hardLimitSeconds);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A settings directory of our own and no keyring, so nothing of the user's
// is read or written; "" when it cannot be made.
inline std::string PrivateEnvironment(const char* name) {
  std::string dir = std::string("/tmp/qelvo-") + name + "-XXXXXX";
  if (!mkdtemp(dir.data())) return "";
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);  // logs, when on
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

// The one client of a listener, accepted within timeoutMs; -1 when none came.
inline int AcceptOne(int listener, int timeoutMs) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Blocking sends; false when the peer is gone.
inline bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
  }
  return true;
}
inline bool SendAll(int fd, const std::string& data) { return SendAll(fd, data.data(), data.size()); }

// Lines from a socket, each wait bounded by its deadline (and no shorter:
// an idle peer costs no wake-ups).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // 1: a line, 0: the peer closed, -1: error or deadline.
  int Next(std::string* line, Clock::time_point deadline) {
    for (;;) {
      size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        *line = buffer_.substr(0, lf);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        buffer_.erase(0, lf + 1);
        return 1;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1 << 30)));
      if (r < 0 && errno != EINTR) return -1;
      if (r <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return 0;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno == ECONNRESET ? 0 : -1;
      }
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace bench
