// A real ngircd for end-to-end tests: started in the foreground on a free
// port of 127.0.0.1 with a config of its own in a temp dir (no PAM, ident or
// DNS lookups, nicks up to 30 bytes), ready once it answers, and stopped by
// its pid in the destructor (SIGTERM, SIGKILL after a bound, reaped).
//
//   TEST(EndToEnd, Welcome) {
//     QELVO_REQUIRE_NGIRCD();
//     Ngircd server;
//     ASSERT_TRUE(server.ok()) << server.error();
//     conn.SetHost(server.host().c_str()); conn.SetPort(server.port()); ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "support/TestSocket.h"

class Ngircd {
 public:
  struct Options {
    std::string password;  // server password clients must send with PASS; none when empty
    int maxNickLength = 30;
  };

  static constexpr const char* kPath = "/usr/sbin/ngircd";
  static bool Installed();

  Ngircd() : Ngircd(Options()) {}
  // Starts the server and waits (bounded) until it answers.
  explicit Ngircd(const Options& options, Millis timeout = kTestWait);
  ~Ngircd();
  Ngircd(const Ngircd&) = delete;
  Ngircd& operator=(const Ngircd&) = delete;

  bool ok() const { return pid_ > 0; }
  // Why the start failed, with the server's own output.
  const std::string& error() const { return error_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The server's name, the prefix of its own lines (":<name> 001 ...").
  const std::string& name() const { return name_; }
  // What the server has printed so far.
  std::string Log() const;
  // Stops the server by its pid (its clients lose their links), and starts
  // it again on the same port with the same name, waiting until it answers.
  void Stop();
  bool Restart(Millis timeout = kTestWait);

 private:
  // On a free port when port is 0.
  bool StartOnce(const Options& options, Millis timeout, bool* portTaken, int port = 0);

  std::string host_ = "127.0.0.1";
  std::string name_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
  Options options_;
};

// Skips the calling test, with the reason, when ngircd is not installed.
#define QELVO_REQUIRE_NGIRCD()                                                        \
  do {                                                                                \
    if (!Ngircd::Installed())                                                         \
      GTEST_SKIP() << Ngircd::kPath << " is not installed (Debian package ngircd); " \
                   << "scripts/deps.sh installs it";                                  \
  } while (0)
