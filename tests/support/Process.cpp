/*
 * Starts, watches and stops the server processes that tests need. SpawnServer hands out a pid,
 * ServerExited polls it without blocking, and StopServer repeats that poll between SIGTERM and
 * SIGKILL. Whoever reaps the child sets the caller's pid to -1, so a later call returns at once
 * and signals no process that got the same number.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads the choice back. Any
  // failure leaves port at 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

pid_t SpawnServer(const std::vector<std::string>& argv, const std::string& dir,
                  const std::string& output) {
  if (argv.empty()) return -1;
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Both descriptors close on exec, but the copies dup2 makes as 0, 1 and 2 lack that flag and
  // reach the server.
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Some servers crash on their way out; no core file lands anywhere.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. The caller has a
    // valid pid even so: a failed chdir or execv shows only as an early exit with 127.
    _exit(127);
  }
  ::close(in);
  ::close(out);
  return pid;
}

bool ServerExited(pid_t* pid) {
  if (*pid <= 0) return true;
  int status = 0;
  if (waitpid(*pid, &status, WNOHANG) != *pid) return false;
  *pid = -1;
  return true;
}

void StopServer(pid_t* pid, Millis bound) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ServerExited(pid)) return;
    std::this_thread::sleep_for(Millis(10));
  }
  kill(*pid, SIGKILL);
  int status = 0;
  // May block, as SIGKILL cannot be caught or ignored.
  waitpid(*pid, &status, 0);
  *pid = -1;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
