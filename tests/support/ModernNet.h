// A real modern IRC network for end-to-end tests: InspIRCd 3 (a plain and a
// TLS client port on 127.0.0.1, the IRCv3 capabilities, SASL) linked to
// Anope 2.0 services (NickServ accounts, SASL PLAIN and EXTERNAL), each in
// the foreground in a temp dir of its own with core files off, ready once
// the services have linked, stopped by pid in the destructor.
//
//   TEST(ModernNet, Welcome) {
//     QELVO_REQUIRE_MODERN_NET();
//     ModernNet net;
//     ASSERT_TRUE(net.ok()) << net.error();
//     ... connect to net.host(), net.plainPort() or net.tlsPort() ...
//   }
//
// The server's certificate is self-signed for "irc.modern.test" and
// 127.0.0.1 (certPath(), its SHA-256 fingerprint in fingerprint()).
// Accounts: after 001, "PRIVMSG NickServ :REGISTER <password> <email>".
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "support/TestSocket.h"

class ModernNet {
 public:
  static constexpr const char* kIrcd = "/usr/sbin/inspircd";
  static constexpr const char* kServices = "/usr/sbin/anope";
  static constexpr const char* kOpenssl = "/usr/bin/openssl";
  static constexpr const char* kServerName = "irc.modern.test";
  static constexpr const char* kNetwork = "ModernNet";
  // "OPER <name> <password>" makes a raw client an operator who may SETHOST.
  static constexpr const char* kOperName = "tester";
  static constexpr const char* kOperPassword = "operpass";
  static bool Installed();

  struct Options {
    // Strict transport security: the plain port offers an upgrade to the TLS
    // port, the TLS port a policy of stsDuration seconds.
    bool sts = false;
    int stsDuration = 300;
    // The connect block's flood limit: a client is held back (fakelag) or,
    // without it, dropped with "Excess Flood" once its commands' penalty
    // reaches threshold seconds; commandrate (ms a second) drains it.
    int threshold = 10;
    int commandRate = 1000;
    bool fakelag = true;
    // How many channels a user may be in at once (the server's own 20
    // unless set).
    int channelsPerUser = 20;
  };

  ModernNet() : ModernNet(Options()) {}
  explicit ModernNet(const Options& options, Millis timeout = Millis(30000));
  ~ModernNet();
  ModernNet(const ModernNet&) = delete;
  ModernNet& operator=(const ModernNet&) = delete;

  bool ok() const { return ircd_ > 0 && services_ > 0; }
  // Why the start failed, with the servers' own output.
  const std::string& error() const { return error_; }
  const std::string& host() const { return host_; }
  int plainPort() const { return plain_; }
  int tlsPort() const { return tls_; }
  const std::string& dir() const { return dir_; }
  const std::string& certPath() const { return cert_; }
  // 64 lowercase hex digits, no colons.
  const std::string& fingerprint() const { return fingerprint_; }
  // What the servers have printed and logged so far.
  std::string Log() const;

  // A self-signed certificate and its key in dir: <stem>.crt, <stem>.key and
  // both in <stem>.pem (mode 0600). subjectAltName as openssl takes it
  // ("DNS:a,IP:127.0.0.1"), or empty. False, with *error, on failure.
  static bool MakeCertificate(const std::string& dir, const std::string& stem,
                              const std::string& commonName, const std::string& subjectAltName,
                              std::string* error);
  // The SHA-256 fingerprint of a PEM certificate: 64 lowercase hex digits,
  // empty on failure.
  static std::string Fingerprint(const std::string& certPath);

 private:
  bool StartOnce(const Options& options, Millis timeout, bool* portTaken);
  void Stop();

  std::string host_ = "127.0.0.1";
  std::string dir_;
  std::string cert_;
  std::string fingerprint_;
  int plain_ = 0;
  int tls_ = 0;
  int link_ = 0;
  pid_t ircd_ = -1;
  pid_t services_ = -1;
  std::string error_;
};

// Skips the calling test, with the reason, when the servers are not installed.
#define QELVO_REQUIRE_MODERN_NET()                                                          \
  do {                                                                                      \
    if (!ModernNet::Installed())                                                            \
      GTEST_SKIP() << "inspircd, anope or openssl is not installed (Debian packages "      \
                   << "inspircd, anope, openssl); scripts/deps.sh installs them";          \
  } while (0)

// One network for a whole suite (ctest runs each test in a process of its
// own, so there it is one a test): tests use nicks and channels of their own.
// A suite that needs other options starts the network in its own
// SetUpTestSuite with StartNet.
class ModernNetTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { StartNet(ModernNet::Options()); }
  static void TearDownTestSuite() {
    delete net_;
    net_ = nullptr;
  }
  static void StartNet(const ModernNet::Options& options) {
    if (ModernNet::Installed()) net_ = new ModernNet(options);
  }
  void SetUp() override {
    QELVO_REQUIRE_MODERN_NET();
    ASSERT_TRUE(net_ && net_->ok()) << (net_ ? net_->error() : "not started");
  }

  inline static ModernNet* net_ = nullptr;
};
