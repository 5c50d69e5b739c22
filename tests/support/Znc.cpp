/*
 * Sets up a throwaway ZNC: the constructor makes a temp folder, hashes the password, writes the
 * config, hands the folder to nobody, starts the process and probes its port until a connection
 * succeeds. The order matters, since the config needs the hash and port, and the files must exist
 * before their owner changes. A failing step leaves its reason in error_ and returns, and the
 * destructor cleans up whatever was made.
 */
#include "support/Znc.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

// ZNC's sha256 method: the hex of SHA-256(password + salt), here by the
// openssl tool so the helper needs no library of its own.
std::string HashFor(const std::string& dir, const std::string& password, const std::string& salt) {
  const std::string input = dir + "/pass.txt", output = dir + "/pass.sha256";
  {
    std::ofstream out(input, std::ios::trunc | std::ios::binary);
    // No newline may follow, as it would be hashed too. The block closes the file before openssl
    // reads it.
    out << password << salt;
  }
  pid_t pid = SpawnServer({"/usr/bin/openssl", "dgst", "-sha256", "-r", input}, dir, output);
  const auto deadline = Clock::now() + Millis(10000);
  while (pid > 0 && !ServerExited(&pid) && Clock::now() < deadline) std::this_thread::sleep_for(Millis(10));
  if (pid > 0) StopServer(&pid);
  std::remove(input.c_str());
  const std::string text = ReadWholeFile(output);
  const size_t end = text.find(' ');
  // With -r the digest comes first, then a space, so a SHA-256 result has its first space at index
  // 64. Empty output or an error message doesn't fit and yields "".
  return end == 64 ? text.substr(0, 64) : "";
}

}  // namespace

bool Znc::Installed() { return access(kPath, X_OK) == 0 && access(kSetpriv, X_OK) == 0; }

Znc::Znc(const Options& options, Millis timeout) {
  if (!Installed()) {
    error_ = "znc is not installed";
    return;
  }
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir[] = "/tmp/qelvo-znc-XXXXXX";
  if (!mkdtemp(dir)) {
    error_ = "cannot make a temp dir";
    return;
  }
  dir_ = dir;
  std::error_code ec;
  std::filesystem::create_directories(dir_ + "/configs", ec);
  const std::string salt = "qelvotestsaltqelvotest";
  const std::string hash = HashFor(dir_, kPassword, salt);
  if (hash.empty()) {
    error_ = "cannot hash the password";
    return;
  }
  port_ = FreeLoopbackPort();
  std::string conf = "Version = 1.8.2\n"
                     "<Listener l>\n  Port = " + std::to_string(port_) +
                     "\n  IPv4 = true\n  IPv6 = false\n  SSL = false\n  Host = " + host_ +
                     "\n</Listener>\n"
                     "<User " + std::string(kUser) + ">\n"
                     "  <Pass password>\n    Method = sha256\n    Hash = " + hash + "\n    Salt = " + salt +
                     "\n  </Pass>\n"
                     "  Nick = " + options.nick + "\n  AltNick = " + options.nick + "_\n  Ident = zq\n"
                     "  RealName = Qelvo bouncer test\n  Buffer = 100\n"
                     "  <Network local>\n    Server = " + options.ircHost + " " + std::to_string(options.ircPort) + "\n";
  // Each channel becomes a Chan block inside the still open Network block, which the next line
  // closes.
  for (const std::string& channel : options.channels) conf += "    <Chan " + channel + ">\n    </Chan>\n";
  conf += "  </Network>\n</User>\n";
  {
    std::ofstream out(dir_ + "/configs/znc.conf", std::ios::trunc);
    out << conf;
    if (!out) {
      error_ = "cannot write the config";
      return;
    }
  }
  // ZNC runs as nobody, who must own its folder (the output file stays ours).
  if (const passwd* nobody = getpwnam("nobody")) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec))
      if (chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) break;
    // The iterator doesn't visit the top folder itself. mkdtemp made it with mode 0700, so nobody
    // could not even enter it without owning it.
    if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      error_ = "cannot hand the folder to nobody";
      return;
    }
  }
  std::vector<std::string> argv = {kPath, "--foreground", "--datadir=" + dir_};
  // Goes in front of the ZNC path, so setpriv drops root and then executes ZNC in the same
  // process, keeping the process id.
  if (getuid() == 0) argv.insert(argv.begin(), {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  pid_ = SpawnServer(argv, dir_, OutputPath());
  if (pid_ < 0) {
    error_ = "cannot start znc";
    return;
  }
  // Ready once it takes connections.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Checked before each probe, so a ZNC that quits at once is reported with its output instead
    // of after the whole timeout.
    if (ServerExited(&pid_)) {
      error_ = "znc exited at start:\n" + Log();
      return;
    }
    TestSocket probe = TestSocket::Connect(host_, port_, Millis(500));
    if (probe.ok()) return;
    // A refused connection on loopback fails immediately; the pause keeps the loop from spinning.
    std::this_thread::sleep_for(Millis(20));
  }
  error_ = "znc did not listen in time:\n" + Log();
  Stop();
}

Znc::~Znc() {
  // Comes first so that ZNC no longer writes into the folder being removed. It also runs after
  // failed starts, so StopServer must accept a pid_ of -1.
  Stop();
  std::error_code ec;
  if (!dir_.empty()) {
    std::filesystem::remove_all(dir_, ec);
    std::remove(OutputPath().c_str());
  }
}

// Beside the folder: ours, not nobody's.
std::string Znc::OutputPath() const { return dir_ + ".out"; }

// Without a folder the path would be just ".out" in the working directory.
std::string Znc::Log() const { return dir_.empty() ? "" : ReadWholeFile(OutputPath()); }

void Znc::Stop() { StopServer(&pid_); }
