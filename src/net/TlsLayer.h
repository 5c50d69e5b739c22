// TLS for the server link (OpenSSL): the options a connection is opened
// with, what a failed handshake or check leaves for the user, and one TLS
// session over a connected non-blocking socket.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

struct TlsOptions {
  bool enabled = false;
  // 64 lowercase hex digits, the SHA-256 of a certificate's DER form: that
  // certificate is accepted whatever its issuer and names, any other is
  // refused. Empty: the system's trust store and the host's name or address.
  std::string pin;
  // A PEM file holding a client certificate and its key; empty for none.
  std::string clientCertificate;
};

// Why the last TLS connection attempt failed; reason empty when it did not.
struct TlsFailure {
  std::string reason;
  // The server's certificate, when one came: its subject on one line, made
  // safe, and its SHA-256 fingerprint (64 lowercase hex digits).
  std::string subject;
  std::string fingerprint;
  bool Failed() const { return !reason.empty(); }
};

// 64 hex digits, or 32 pairs joined by colons, in any case: the 64
// lowercase digits; anything else has none.
std::optional<std::string> NormalizeFingerprint(std::string_view text);

// Whether path is a client certificate file the link can use: a regular
// file, readable, kept from group and others (mode & 077 == 0), holding a
// certificate and the private key that matches it. False with *reason.
bool CheckClientCertificate(const char* path, std::string* reason);

// One client session over a connected non-blocking socket, which stays the
// caller's to close. Not safe for two calls at once: the caller serializes
// every call and waits (poll) outside them for what a call asks for.
class TlsSession {
 public:
  enum class Io { kDone, kWantRead, kWantWrite, kEnd, kFailed };

  // Null, with *failure, when the options cannot be used (a client
  // certificate that does not load). host: the name to send (SNI) and to
  // check, or an IP address literal to check.
  static std::unique_ptr<TlsSession> Create(int32 fd, const char* host, const TlsOptions& options,
                                            TlsFailure* failure);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One step of the handshake: kDone once it has finished and the server's
  // certificate has been accepted, kWantRead or kWantWrite, or kFailed with
  // *failure (the certificate refused, or the handshake broke off).
  Io Handshake(TlsFailure* failure);
  // At most size bytes: kDone with *count > 0, kEnd once the stream has
  // ended, kWantRead / kWantWrite, or kFailed.
  Io Read(void* buffer, int32 size, int32* count);
  // At most length bytes (whole records): kDone with *count, a want, or
  // kFailed. A write that wanted must be made again with the same bytes.
  Io Write(const void* data, int32 length, int32* count);
  // Sends the closing alert if the socket takes it at once; never waits,
  // and does nothing after a failure.
  void Shutdown();

 private:
  TlsSession() = default;
  Io Map(int result, bool reading);
  static int Verify(int ok, x509_store_ctx_st* store);

  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
  std::string pin_;
  bool broken_ = false;
  // The first error of the chain's verification; 0 none.
  int verifyError_ = 0;
};
