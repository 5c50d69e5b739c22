// A real ZNC bouncer for end-to-end tests: one user whose one network is an
// IRC server the test runs (ngircd), listening on a free port of 127.0.0.1,
// started in the foreground as "nobody" (as root ZNC waits 30 s before it
// starts) in a temp dir that user owns, and stopped by pid in the
// destructor. A client signs on with "PASS <user>:<password>".
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TestSocket.h"

class Znc {
 public:
  static constexpr const char* kPath = "/usr/bin/znc";
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  static constexpr const char* kUser = "qelvo";
  static constexpr const char* kPassword = "bouncer-pass";
  static bool Installed();

  struct Options {
    std::string ircHost = "127.0.0.1";
    int ircPort = 0;
    std::string nick = "zq";
    std::vector<std::string> channels;  // joined and held by ZNC
  };

  explicit Znc(const Options& options, Millis timeout = kTestWait);
  ~Znc();
  Znc(const Znc&) = delete;
  Znc& operator=(const Znc&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The connection password: "<user>:<password>".
  std::string Pass() const { return std::string(kUser) + ":" + kPassword; }
  std::string Log() const;

 private:
  void Stop();
  std::string OutputPath() const;

  std::string host_ = "127.0.0.1";
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

#define QELVO_REQUIRE_ZNC()                                                                  \
  do {                                                                                       \
    if (!Znc::Installed())                                                                   \
      GTEST_SKIP() << Znc::kPath << " or " << Znc::kSetpriv << " is not installed (Debian " \
                   << "package znc); scripts/deps.sh installs it";                           \
  } while (0)
