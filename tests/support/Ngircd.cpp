/*
 * Runs one real ngircd as a child process, from its config file to its reaped pid. The constructor
 * and Restart both loop over StartOnce, which writes the config, spawns the server and probes it
 * until the right one answers. A single deadline covers the attempts of one call, and a taken port
 * is the one failure that leads to another attempt. The state hangs on pid_: above zero while a
 * server is held, -1 after an early exit or a Stop.
 */
#include "support/Ngircd.h"

#include "support/Process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 5;
constexpr Millis kStopWait{5000};
std::atomic<int> g_instances{0};

}  // namespace

bool Ngircd::Installed() { return access(kPath, X_OK) == 0; }

Ngircd::Ngircd(const Options& options, Millis timeout) : options_(options) {
  if (!Installed()) {
    error_ = std::string(kPath) + " is not installed";
    return;
  }
  char dir[] = "/tmp/qelvo-ngircd-XXXXXX";
  if (!mkdtemp(dir)) {
    error_ = "cannot make a temp dir";
    return;
  }
  dir_ = dir;
  const auto deadline = Clock::now() + timeout;
  // No port is passed, so each attempt picks a new one: between the choice and the server's bind
  // another process may take it.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) break;
    bool portTaken = false;
    if (StartOnce(options, left, &portTaken)) return;
    if (!portTaken) break;
  }
  // StartOnce leaves its own reason in error_; this text is for a loop that ended before it could,
  // as with a timeout of zero.
  if (error_.empty()) error_ = "ngircd did not start in time";
}

Ngircd::~Ngircd() {
  // The server goes first, as it writes the log; rmdir removes only an empty folder, so both files
  // go before it.
  Stop();
  if (!dir_.empty()) {
    std::remove((dir_ + "/ngircd.conf").c_str());
    std::remove((dir_ + "/ngircd.log").c_str());
    rmdir(dir_.c_str());
  }
}

std::string Ngircd::Log() const { return dir_.empty() ? std::string() : ReadWholeFile(dir_ + "/ngircd.log"); }

bool Ngircd::Restart(Millis timeout) {
  Stop();
  const auto deadline = Clock::now() + timeout;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) break;
    bool portTaken = false;
    // Drops the reason of an earlier failure, so that error() speaks of this attempt.
    error_.clear();
    if (StartOnce(options_, left, &portTaken, port_)) return true;
    if (!portTaken) break;
  }
  return false;
}

bool Ngircd::StartOnce(const Options& options, Millis timeout, bool* portTaken, int port) {
  port_ = port ? port : FreeLoopbackPort();
  if (port_ == 0) {
    error_ = "no free port";
    return false;
  }
  // The pid keeps parallel test processes apart, the counter the servers within one: the third
  // name made by process 4321 is t4321-3.qelvo.test. A restart passes its port and so keeps the
  // name.
  if (!port || name_.empty())
    name_ = "t" + std::to_string(getpid()) + "-" + std::to_string(++g_instances) + ".qelvo.test";
  const std::string conf = dir_ + "/ngircd.conf";
  const std::string log = dir_ + "/ngircd.log";
  {
    // The inner block closes the stream, and so writes it out, before the server reads the file.
    std::ofstream out(conf, std::ios::trunc);
    out << "[Global]\n"
        << "Name = " << name_ << "\n"
        << "Info = Qelvo test server\n"
        << "AdminInfo1 = Qelvo tests\nAdminInfo2 = loopback\nAdminEMail = tests@qelvo.invalid\n"
        << "Listen = " << host_ << "\n"
        << "Ports = " << port_ << "\n"
        << "MotdPhrase = Qelvo test server\n";
    if (!options.password.empty()) out << "Password = " << options.password << "\n";
    out << "[Limits]\n"
        << "MaxNickLength = " << options.maxNickLength << "\n"
        << "MaxConnectionsIP = 0\n"
        << "[Options]\n"
        << "PAM = no\nIdent = no\nDNS = no\nRequireAuthPing = no\n";
    if (!out) {
      error_ = "cannot write " + conf;
      return false;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in order: 1 is already the log when 2 becomes a copy of it, so both share one
  // file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string path = kPath;
  std::string foreground = "-n", file = "-f";
  char* argv[] = {path.data(), foreground.data(), file.data(), const_cast<char*>(conf.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kPath, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error_ = "cannot start " + path;
    return false;
  }
  pid_ = pid;

  // Ready when a connection reaches this very server: an unregistered
  // command is answered with a line that carries its name.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // This call reaps the child, so pid_ must be reset at once: the system may give the number to
    // another process, which Stop would then signal.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      const std::string text = Log();
      *portTaken = text.find("already in use") != std::string::npos;
      error_ = "ngircd exited at start:\n" + text;
      return false;
    }
    TestSocket probe = TestSocket::Connect(host_, port_, Millis(500));
    std::string line;
    // The 2 counts the colon and the space: for t12-1.qelvo.test, 16 bytes long, the first 18
    // bytes of the reply must match.
    if (probe.ok() && probe.Send("PING probe\r\n") && probe.ReadLine(&line, Millis(2000)) &&
        line.compare(0, name_.size() + 2, ":" + name_ + " ") == 0)
      return true;
    std::this_thread::sleep_for(Millis(20));
  }
  error_ = "ngircd did not answer in time:\n" + Log();
  // ok() looks only at pid_, so a server that never answered must not stay there. portTaken is
  // still false, which ends the caller's loop.
  Stop();
  return false;
}

void Ngircd::Stop() { StopServer(&pid_, kStopWait); }
