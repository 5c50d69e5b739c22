// TLS on the server link: against InspIRCd's TLS port, and against a TLS
// server run in the test for what a real server cannot show (a handshake
// that never ends, a server that reads nothing, names and addresses checked
// against a trusted certificate, a client certificate, heavy traffic both
// ways with key updates).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/IPConnection.h"
#include "net/TlsLayer.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/ModernNet.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvtest::ScopedEnv;
using qvtest::TempDir;

template <typename T>
T Within(std::future<T>& f, const char* what, Millis timeout = kTestWait) {
  if (f.wait_for(timeout) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return in time\n", what);
    std::abort();
  }
  return f.get();
}

std::string Sha256Hex(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count() + 1;
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The server's side of one TLS connection, on an accepted non-blocking
// socket; every call ends by kTestWait. Used from one thread at a time.
class TlsServerEnd {
 public:
  // pem: certificate and key; askClientCertificate: request one (any is taken).
  TlsServerEnd(TestSocket socket, const std::string& pem, bool askClientCertificate = false)
      : socket_(std::move(socket)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, pem.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, pem.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // No tickets: a client that refuses the certificate closes at once, and
    // a write to it would fail (or raise SIGPIPE here).
    SSL_CTX_set_num_tickets(ctx_, 0);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (askClientCertificate)
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, socket_.fd());
  }
  ~TlsServerEnd() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  SSL* ssl() { return ssl_; }
  int fd() { return socket_.fd(); }

  bool Handshake() {
    const auto deadline = Clock::now() + kTestWait;
    for (;;) {
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!WaitAfter(r, deadline)) return false;
    }
  }
  // The name the client sent (SNI); "" when none.
  std::string ServerName() {
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
  }
  std::string ClientFingerprint() {
    X509* cert = SSL_get0_peer_certificate(ssl_);
    return cert ? Sha256Hex(cert) : "";
  }
  bool Send(const std::string& bytes) {
    const auto deadline = Clock::now() + kTestWait;
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int r = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (r > 0) {
        sent += static_cast<size_t>(r);
        continue;
      }
      if (!WaitAfter(r, deadline)) return false;
    }
    return true;
  }
  // Up to and including the next LF.
  bool ReadLine(std::string* line) {
    const auto deadline = Clock::now() + kTestWait;
    for (;;) {
      const size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        *line = pending_.substr(0, lf + 1);
        pending_.erase(0, lf + 1);
        return true;
      }
      char buffer[4096];
      const int r = SSL_read(ssl_, buffer, sizeof buffer);
      if (r > 0) {
        pending_.append(buffer, static_cast<size_t>(r));
        continue;
      }
      if (!WaitAfter(r, deadline)) return false;
    }
  }
  // Reads until the client has gone; true when it went in time. What it
  // sent meanwhile goes to *got.
  bool WaitEnd(std::string* got) {
    const auto deadline = Clock::now() + kTestWait;
    for (;;) {
      char buffer[4096];
      const int r = SSL_read(ssl_, buffer, sizeof buffer);
      if (r > 0) {
        got->append(buffer, static_cast<size_t>(r));
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return true;
      }
      if (!WaitAfter(r, deadline)) return false;
    }
  }

  // Waits for what the failed call r asks for; false on a real failure or
  // at the deadline.
  bool WaitAfter(int r, Clock::time_point deadline) {
    const int e = SSL_get_error(ssl_, r);
    ERR_clear_error();
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return false;
    pollfd p{socket_.fd(), events, 0};
    return ::poll(&p, 1, MillisLeft(deadline)) == 1;
  }

 private:
  TestSocket socket_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_;
};

// Certificates the in-process server shows, made once for the suite.
class TlsTransport : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("qelvo-tls");
    std::string error;
    const struct {
      const char* stem;
      const char* cn;
      const char* san;
    } certs[] = {
        {"ip", "127.0.0.1", "IP:127.0.0.1"},
        {"name", "localhost", "DNS:localhost"},
        {"other", "other.test", "DNS:other.test,IP:10.9.8.7"},
        {"client", "qelvo client", ""},
    };
    for (const auto& c : certs)
      if (!ModernNet::MakeCertificate(dir_->Path(), c.stem, c.cn, c.san, &error)) made_ = error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(dir_->ok());
    ASSERT_TRUE(made_.empty()) << made_;
    ASSERT_TRUE(server.ok());
  }
  static std::string Pem(const std::string& stem) { return *dir_ / (stem + ".pem"); }
  static std::string Crt(const std::string& stem) { return *dir_ / (stem + ".crt"); }
  static std::string Fingerprint(const std::string& stem) { return ModernNet::Fingerprint(Crt(stem)); }

  // Connects conn over TLS to the in-process server showing stem's
  // certificate; the server's end, handshake done, comes back by future.
  std::future<std::unique_ptr<TlsServerEnd>> Serve(const std::string& stem, bool askClient = false) {
    return std::async(std::launch::async, [this, stem, askClient] {
      auto end = std::make_unique<TlsServerEnd>(server.Accept(), Pem(stem), askClient);
      if (!end->Handshake()) end.reset();
      return end;
    });
  }

  // Opens conn over TLS, pinned to the "ip" certificate, to the in-process
  // server: the server's end, handshake done, or null.
  std::unique_ptr<TlsServerEnd> OpenPinned(IPConnection* conn);

  LoopbackServer server;

 private:
  static TempDir* dir_;
  static std::string made_;
};

TempDir* TlsTransport::dir_ = nullptr;
std::string TlsTransport::made_;

TlsOptions Tls(const std::string& pin = "", const std::string& clientCertificate = "") {
  TlsOptions options;
  options.enabled = true;
  options.pin = pin;
  options.clientCertificate = clientCertificate;
  return options;
}

std::unique_ptr<TlsServerEnd> TlsTransport::OpenPinned(IPConnection* conn) {
  auto served = Serve("ip");
  conn->SetHost("127.0.0.1");
  conn->SetPort(server.port());
  conn->SetTls(Tls(Fingerprint("ip")));
  const int32 open = conn->Open();
  std::unique_ptr<TlsServerEnd> end = Within(served, "the server's handshake");
  return open == 0 ? std::move(end) : nullptr;
}

TEST(TlsFingerprint, Normalized) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string colons;
  for (size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  std::string upper = colons;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {hex, true},
      {colons, true},
      {upper, true},
      {"0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef", true},
      {"", false},
      {hex.substr(1), false},                // 63 digits
      {hex + "0", false},                    // 65
      {hex.substr(0, 40), false},            // a SHA-1's length
      {"g" + hex.substr(1), false},          // not hex
      {" " + hex.substr(1), false},
      {colons.substr(0, 94) + ":", false},   // a colon for a digit
      {"0:123" + colons.substr(5), false},   // a colon out of place
      {colons.substr(0, 2) + colons.substr(3) + "0", false},  // one colon short, same length
      {std::string(hex).replace(10, 1, "\0", 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> got = NormalizeFingerprint(c.text);
    EXPECT_EQ(got.has_value(), c.ok);
    if (c.ok && got) {
      EXPECT_EQ(*got, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    }
  }
}

TEST_F(TlsTransport, ClientCertificateFileCheck) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string cert = qvtest::ReadFile(Crt("client"));
  const std::string key = qvtest::ReadFile(Pem("client"));
  const std::string otherKey = qvtest::ReadFile(Pem("other")).substr(qvtest::ReadFile(Crt("other")).size());
  const struct {
    const char* name;
    std::string contents;  // none: the file is not made
    mode_t mode;
    bool ok;
    const char* reason;  // found in the reason
  } cases[] = {
      {"good", key, 0600, true, ""},
      {"owner read only", key, 0400, true, ""},
      {"missing", "", 0, false, "cannot open it"},
      {"readable by all", key, 0644, false, "mode 0644"},
      {"writable by the group", key, 0620, false, "mode 0620"},
      {"certificate without key", cert, 0600, false, "no private key"},
      {"key of another certificate", cert + otherKey, 0600, false, "does not belong"},
      {"no certificate", otherKey, 0600, false, "no certificate"},
      {"not PEM", "hello\n", 0600, false, "no certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".pem");
    if (c.mode != 0) {
      qvtest::WriteFile(path, c.contents);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    std::string reason = "untouched";
    EXPECT_EQ(CheckClientCertificate(path.c_str(), &reason), c.ok);
    if (c.ok)
      EXPECT_EQ(reason, "");
    else
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  std::string reason;
  EXPECT_FALSE(CheckClientCertificate(dir.Path().c_str(), &reason));
  EXPECT_EQ(reason, "not a regular file");
}

// With the server's certificate trusted, the name or address the client
// was given is what the certificate must hold; SNI carries names only.
TEST_F(TlsTransport, NameOrAddressCheckedAgainstATrustedCertificate) {
  const struct {
    const char* stem;
    const char* host;
    int32 open;
    int reason;  // the verify error when refused
    const char* sni;
    const char* subject;
  } cases[] = {
      {"ip", "127.0.0.1", 0, 0, "", ""},
      {"name", "localhost", 0, 0, "localhost", ""},
      {"name", "LOCALHOST", 0, 0, "LOCALHOST", ""},
      {"other", "localhost", 5, X509_V_ERR_HOSTNAME_MISMATCH, "localhost", "CN=other.test"},
      {"other", "127.0.0.1", 5, X509_V_ERR_IP_ADDRESS_MISMATCH, "", "CN=other.test"},
      {"name", "127.0.0.1", 5, X509_V_ERR_IP_ADDRESS_MISMATCH, "", "CN=localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stem) + " for " + c.host);
    // The certificate is its own issuer, trusted here as the system's store.
    ScopedEnv trust("SSL_CERT_FILE", Crt(c.stem));
    auto served = Serve(c.stem);
    IPConnection conn;
    conn.SetHost(c.host);
    conn.SetPort(server.port());
    conn.SetTls(Tls());
    ASSERT_EQ(conn.Open(), c.open) << conn.LastTlsFailure().reason;
    std::unique_ptr<TlsServerEnd> end = Within(served, "the server's handshake");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->ServerName(), c.sni);
    if (c.open == 0) {
      EXPECT_FALSE(conn.LastTlsFailure().Failed());
      ASSERT_EQ(conn.WriteLine("PING :x\r\n"), 9);
      std::string line;
      ASSERT_TRUE(end->ReadLine(&line));
      EXPECT_EQ(line, "PING :x\r\n");
      ASSERT_TRUE(end->Send(":srv PONG srv :x\r\n"));
      char buffer[64];
      EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 18);
      EXPECT_STREQ(buffer, ":srv PONG srv :x");
      continue;
    }
    const TlsFailure failure = conn.LastTlsFailure();
    EXPECT_EQ(failure.reason, X509_verify_cert_error_string(c.reason));
    EXPECT_EQ(failure.fingerprint, Fingerprint(c.stem));
    EXPECT_EQ(failure.subject, c.subject);
    EXPECT_FALSE(conn.IsConnected());
    // Refused before a byte of IRC: the server reads the end and nothing else.
    std::string got;
    EXPECT_TRUE(end->WaitEnd(&got));
    EXPECT_EQ(got, "");
  }
}

// A pin takes the certificate whatever its names and issuer; any other
// certificate is refused, and shown.
TEST_F(TlsTransport, PinnedCertificate) {
  const struct {
    const char* stem;
    std::string pin;
    int32 open;
  } cases[] = {
      {"other", Fingerprint("other"), 0},
      {"other", Fingerprint("name"), 5},
  };
  for (const auto& c : cases) {
    auto served = Serve(c.stem);
    IPConnection conn;
    conn.SetHost("127.0.0.1");
    conn.SetPort(server.port());
    conn.SetTls(Tls(c.pin));
    EXPECT_EQ(conn.Open(), c.open);
    std::unique_ptr<TlsServerEnd> end = Within(served, "the server's handshake");
    ASSERT_TRUE(end);
    const TlsFailure failure = conn.LastTlsFailure();
    EXPECT_EQ(failure.Failed(), c.open != 0);
    if (c.open != 0) {
      EXPECT_EQ(failure.reason, "the certificate is not the pinned one");
      EXPECT_EQ(failure.fingerprint, Fingerprint(c.stem));
    }
  }
}

TEST_F(TlsTransport, ClientCertificateIsPresented) {
  auto served = Serve("ip", true);
  IPConnection conn;
  conn.SetHost("127.0.0.1");
  conn.SetPort(server.port());
  conn.SetTls(Tls(Fingerprint("ip"), Pem("client")));
  ASSERT_EQ(conn.Open(), 0) << conn.LastTlsFailure().reason;
  std::unique_ptr<TlsServerEnd> end = Within(served, "the server's handshake");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->ClientFingerprint(), Fingerprint("client"));

  // A file without the key fails at once, before any connection.
  conn.SetTls(Tls(Fingerprint("ip"), Crt("client")));
  EXPECT_EQ(conn.Open(), 5);
  EXPECT_NE(conn.LastTlsFailure().reason.find("client certificate"), std::string::npos)
      << conn.LastTlsFailure().reason;
  EXPECT_FALSE(conn.IsConnected());
}

TEST_F(TlsTransport, HandshakeThatNeverEndsIsBounded) {
  IPConnection conn;
  conn.SetHost("127.0.0.1");
  conn.SetPort(server.port());
  conn.SetTls(Tls());
  // Accepted, never answered: the connect bound covers the handshake.
  conn.SetTimeLimits(300 * 1000LL, 30 * 1000000LL);
  auto open = std::async(std::launch::async, [&] { return conn.Open(); });
  TestSocket silent = server.Accept();
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(Within(open, "Open of a silent TLS server"), 5);
  EXPECT_EQ(conn.LastTlsFailure().reason, "the TLS handshake did not finish in time");
  EXPECT_FALSE(conn.IsConnected());

  // And the watch gives it up, once the client waits for the server's hello.
  conn.SetTimeLimits(120 * 1000000LL, 30 * 1000000LL);
  std::atomic<uint32> attempt{1};
  auto watched = std::async(std::launch::async, [&] { return conn.Open(&attempt, 1); });
  TestSocket hanging = server.Accept();
  ASSERT_TRUE(hanging.ok());
  ASSERT_TRUE(hanging.Readable(kTestWait));  // the client's hello came
  attempt.store(2);
  conn.Wake();
  EXPECT_EQ(Within(watched, "Open after its watch changed"), 4);
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_FALSE(conn.LastTlsFailure().Failed());
}

TEST_F(TlsTransport, StalledWriteGivesUp) {
  IPConnection conn;
  conn.SetTimeLimits(20 * 1000000LL, 200 * 1000LL);
  std::unique_ptr<TlsServerEnd> end = OpenPinned(&conn);  // never reads
  ASSERT_TRUE(end);
  const std::string huge(64 << 20, 's');
  auto write = std::async(std::launch::async, [&] { return conn.WriteLine(huge.c_str()); });
  EXPECT_EQ(Within(write, "a stalled write"), -1);
  EXPECT_FALSE(conn.IsConnected());
}

TEST_F(TlsTransport, CloseWakesAReaderAndAStalledWriter) {
  IPConnection conn;
  std::unique_ptr<TlsServerEnd> end = OpenPinned(&conn);
  ASSERT_TRUE(end);
  const std::string huge(64 << 20, 's');
  char buffer[512];
  auto reader = std::async(std::launch::async, [&] { return conn.ReadLine(buffer, sizeof buffer); });
  auto writer = std::async(std::launch::async, [&] { return conn.WriteLine(huge.c_str()); });
  // The writer has filled what the socket holds once the server's side is
  // readable and the reader waits (neither returns before Close).
  ASSERT_TRUE(TestSocket(dup(end->fd())).Readable(kTestWait));
  conn.Close();
  EXPECT_EQ(Within(reader, "ReadLine after Close"), -1);
  EXPECT_EQ(Within(writer, "WriteLine after Close"), -1);
}

// Many lines both ways at once, while the server asks for new keys now and
// then (a read that must write): every line arrives whole and in order.
TEST_F(TlsTransport, ReaderAndWriterAtOnce) {
  constexpr int kLines = 6000;
  const auto serverLine = [](int i) { return ":srv NOTICE me :" + std::to_string(i) + std::string(80, 'n') + "\r\n"; };
  const auto clientLine = [](int i) { return "PRIVMSG #c :" + std::to_string(i) + std::string(90, 'c') + "\r\n"; };
  IPConnection conn;
  std::unique_ptr<TlsServerEnd> end = OpenPinned(&conn);
  ASSERT_TRUE(end);

  // The server: one thread, writing and reading as the socket lets it.
  auto serverSide = std::async(std::launch::async, [&] {
    const auto deadline = Clock::now() + 4 * kTestWait;
    SSL* ssl = end->ssl();
    std::string out, in;
    size_t outAt = 0;
    int next = 0, received = 0;
    while ((next < kLines || outAt < out.size()) || received < kLines) {
      if (Clock::now() > deadline) return std::string("timed out at ") + std::to_string(received);
      bool progress = false;
      short events = POLLIN;
      if (outAt == out.size() && next < kLines) {
        out.clear();
        outAt = 0;
        if (next % 500 == 0) SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
        for (int k = 0; k < 40 && next < kLines; ++k) out += serverLine(next++);
      }
      if (outAt < out.size()) {
        const int r = SSL_write(ssl, out.data() + outAt, static_cast<int>(out.size() - outAt));
        if (r > 0) {
          outAt += static_cast<size_t>(r);
          progress = true;
        } else {
          const int e = SSL_get_error(ssl, r);
          if (e == SSL_ERROR_WANT_WRITE) events |= POLLOUT;
          else if (e != SSL_ERROR_WANT_READ) return std::string("server write failed");
        }
      }
      char buffer[16384];
      const int r = SSL_read(ssl, buffer, sizeof buffer);
      if (r > 0) {
        in.append(buffer, static_cast<size_t>(r));
        progress = true;
        for (size_t lf; (lf = in.find('\n')) != std::string::npos; in.erase(0, lf + 1)) {
          if (in.compare(0, lf + 1, clientLine(received)) != 0) return "line " + std::to_string(received) + " wrong";
          ++received;
        }
      } else {
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) events |= POLLOUT;
        else if (e != SSL_ERROR_WANT_READ) return std::string("server read failed");
      }
      ERR_clear_error();
      if (!progress) {
        pollfd p{end->fd(), events, 0};
        ::poll(&p, 1, 100);
      }
    }
    return std::string();
  });
  auto reader = std::async(std::launch::async, [&] {
    char buffer[512];
    for (int i = 0; i < kLines; ++i) {
      const int32 r = conn.ReadLine(buffer, sizeof buffer);
      const std::string expected = serverLine(i);
      if (r <= 0 || buffer + std::string("\r\n") != expected) return i;
    }
    return kLines;
  });
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = clientLine(i);
      if (conn.WriteLine(line.c_str()) != static_cast<int32>(line.size())) return i;
    }
    return kLines;
  });
  EXPECT_EQ(Within(writer, "the writer", 4 * kTestWait), kLines);
  EXPECT_EQ(Within(reader, "the reader", 4 * kTestWait), kLines);
  EXPECT_EQ(Within(serverSide, "the server", 5 * kTestWait), "");
  conn.Close();
}

// A record without text (new keys) does not end the wait for input; text,
// Wake and Close do.
TEST_F(TlsTransport, WaitForInputWaitsForText) {
  IPConnection conn;
  std::unique_ptr<TlsServerEnd> end = OpenPinned(&conn);
  ASSERT_TRUE(end);
  auto waiter = std::async(std::launch::async, [&] { conn.WaitForInput(); });
  ASSERT_EQ(SSL_key_update(end->ssl(), SSL_KEY_UPDATE_NOT_REQUESTED), 1);
  ASSERT_EQ(SSL_do_handshake(end->ssl()), 1);  // sends it
  EXPECT_NE(waiter.wait_for(Millis(100)), std::future_status::ready);
  ASSERT_TRUE(end->Send("a\nb\n"));
  Within(waiter, "WaitForInput as text came");
  char buffer[16];
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 2);
  conn.WaitForInput();  // "b" was taken with "a": no wait
  EXPECT_EQ(conn.ReadLine(buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "b");

  auto woken = std::async(std::launch::async, [&] { conn.WaitForInput(); });
  EXPECT_NE(woken.wait_for(Millis(50)), std::future_status::ready);
  conn.Wake();
  Within(woken, "WaitForInput after Wake");
  auto closed = std::async(std::launch::async, [&] { conn.WaitForInput(); });
  EXPECT_NE(closed.wait_for(Millis(50)), std::future_status::ready);
  conn.Close();
  Within(closed, "WaitForInput after Close");
  conn.WaitForInput();  // closed: at once
}

// A reader and a writer busy on the connection while a third thread closes
// and opens it again and again: no session is used after it went.
TEST_F(TlsTransport, ReaderAndWriterAcrossReconnects) {
  IPConnection conn;
  conn.SetHost("127.0.0.1");
  conn.SetPort(server.port());
  conn.SetTls(Tls(Fingerprint("ip")));
  std::atomic<bool> stop{false};
  auto reader = std::async(std::launch::async, [&] {
    char buffer[512];
    while (!stop) {
      if (conn.ReadLine(buffer, sizeof buffer) < 0) std::this_thread::sleep_for(Millis(1));
    }
  });
  auto writer = std::async(std::launch::async, [&] {
    while (!stop) {
      if (conn.WriteLine("PRIVMSG #c :x\r\n") < 0) std::this_thread::sleep_for(Millis(1));
    }
  });
  for (int round = 0; round < 20; ++round) {
    auto served = Serve("ip");
    const int32 open = conn.Open();
    std::unique_ptr<TlsServerEnd> end = Within(served, "the server's handshake");
    if (open != 0 || !end) {
      ADD_FAILURE() << "round " << round << ": " << conn.LastTlsFailure().reason;
      break;
    }
    std::string line;
    EXPECT_TRUE(end->Send("PING :a\r\nPING :b\r\n"));
    EXPECT_TRUE(end->ReadLine(&line));
    EXPECT_EQ(line, "PRIVMSG #c :x\r\n");
    if (round % 2) conn.Close();  // else Open closes it
  }
  stop = true;
  conn.Close();
  Within(reader, "the reader loop");
  Within(writer, "the writer loop");
}

// ---- against InspIRCd's TLS port

class TlsModernNet : public ModernNetTest {};

// Registers nick on conn and reads until the server's welcome.
bool Welcomed(IPConnection& conn, const std::string& nick) {
  const std::string registration = "NICK " + nick + "\r\nUSER q 0 * :Qelvo\r\n";
  if (conn.WriteLine(registration.c_str()) != static_cast<int32>(registration.size())) return false;
  char buffer[4096];
  const std::string welcome = std::string(":") + ModernNet::kServerName + " 001 " + nick + " ";
  for (int i = 0; i < 100; ++i) {
    if (conn.ReadLine(buffer, sizeof buffer) < 0) return false;
    if (std::string(buffer).rfind(welcome, 0) == 0) return true;
  }
  return false;
}

// Whether the server shows nick's client certificate as fingerprint (WHOIS).
bool ServerSeesCertificate(IPConnection& conn, const std::string& nick, const std::string& fingerprint) {
  const std::string whois = "WHOIS " + nick + "\r\n";
  if (conn.WriteLine(whois.c_str()) != static_cast<int32>(whois.size())) return false;
  char buffer[4096];
  for (int i = 0; i < 100; ++i) {
    if (conn.ReadLine(buffer, sizeof buffer) < 0) return false;
    const std::string line = buffer;
    if (line.find(" 276 " + nick + " ") != std::string::npos) return line.find(fingerprint) != std::string::npos;
    if (line.find(" 318 ") != std::string::npos) return false;
  }
  return false;
}

TEST_F(TlsModernNet, VerificationPinsAndTrust) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string error;
  ASSERT_TRUE(ModernNet::MakeCertificate(dir.Path(), "me", "qelvo tester", "", &error)) << error;
  std::string wrongPin = net_->fingerprint();
  wrongPin.back() = wrongPin.back() == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string pin;
    bool trustInStore;
    const char* reason;  // refused for this reason; null: registers
    bool plainPort = false;
    bool clientCertificate = false;
  } cases[] = {
      {"the system store", "", false, X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)},
      {"pinned", net_->fingerprint(), false, nullptr},
      {"pinned, with a client certificate", net_->fingerprint(), false, nullptr, false, true},
      {"wrong pin", wrongPin, false, "the certificate is not the pinned one"},
      {"trusted in the store", "", true, nullptr},
      // The plain port spoken to in TLS: the handshake fails, OpenSSL says why.
      {"plain port", net_->fingerprint(), false, "TLS handshake failed: ", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv trust("SSL_CERT_FILE", c.trustInStore ? net_->certPath().c_str() : nullptr);
    IPConnection conn;
    conn.SetHost(net_->host().c_str());
    conn.SetPort(c.plainPort ? net_->plainPort() : net_->tlsPort());
    conn.SetTls(Tls(c.pin, c.clientCertificate ? dir / "me.pem" : ""));
    const int32 open = conn.Open();
    const TlsFailure failure = conn.LastTlsFailure();
    if (!c.reason) {
      ASSERT_EQ(open, 0) << failure.reason;
      const std::string nick = "tls" + std::to_string(++n);
      EXPECT_TRUE(Welcomed(conn, nick)) << net_->Log();
      if (c.clientCertificate) {
        EXPECT_TRUE(ServerSeesCertificate(conn, nick, ModernNet::Fingerprint(dir / "me.crt")));
      }
      continue;
    }
    EXPECT_EQ(open, 5);
    if (c.plainPort) {
      EXPECT_EQ(failure.reason.rfind(c.reason, 0), 0u) << failure.reason;
      EXPECT_GT(failure.reason.size(), std::strlen(c.reason));
      EXPECT_EQ(failure.fingerprint, "");
    } else {
      EXPECT_EQ(failure.reason, c.reason);
      EXPECT_EQ(failure.fingerprint, net_->fingerprint());
      EXPECT_EQ(failure.subject, std::string("CN=") + ModernNet::kServerName);
    }
    // Nothing open: not a byte of IRC can go out.
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(conn.WriteLine("NICK x\r\n"), -1);
  }
}

}  // namespace
