/*
 * Runs client TLS through OpenSSL over a non-blocking socket that stays the caller's, and judges
 * the server's certificate itself once the handshake is through. Create builds the context, a
 * custom BIO around the descriptor and the name to check; Handshake is then repeated until it
 * gives kDone, after which Read and Write carry data. Verify notes the first chain error in
 * verifyError_ and lets the handshake go on, and Handshake turns that note into a refusal. A
 * failure in Handshake or Map sets broken_, which stops Read, Write and Shutdown from touching the
 * session again. OpenSSL's error queue belongs to the thread and sways SSL_get_error, so it is
 * emptied around the session's calls. Two free functions check the user's settings: a pinned
 * fingerprint and a client certificate file.
 */
#include "net/TlsLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/SafeText.h"

namespace {

constexpr size_t kSubjectMax = 300;
// A certificate file larger than this is no certificate file.
constexpr off_t kCertificateFileMax = 1 << 20;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The socket under a session: as OpenSSL's own socket BIO, but a send to a
// peer that reset the connection gives EPIPE, never SIGPIPE.
int SocketWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  // The BIO's data pointer is the descriptor number itself, put there by Create, so it is cast
  // back and never dereferenced.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  // The retry flag makes SSL_get_error report a want instead of a failed system call. It must be
  // cleared before each send, or an old flag would disguise a real error as a wait.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return 0;
}

int SocketRead(BIO* bio, char* data, size_t size, size_t* got) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return 1;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  // Zero bytes means the peer closed. OpenSSL asks for this flag through BIO_CTRL_EOF, and with
  // SSL_OP_IGNORE_UNEXPECTED_EOF the close then ends the stream instead of failing it.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return 0;
}

// Flush has to report success although nothing is buffered here, because the handshake flushes its
// BIO and cannot go on after a 0.
long SocketControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
      return 0;
  }
}

BIO_METHOD* SocketMethod() {
  // Built once, on first use, and shared by every session for the life of the process. It can be
  // null, which Create checks for.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qelvo socket");
    if (!m) return m;
    BIO_meth_set_write_ex(m, SocketWrite);
    BIO_meth_set_read_ex(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    return m;
  }();
  return method;
}

std::string HexOf(const unsigned char* bytes, unsigned int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af".
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string FingerprintOf(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The empty result of a failed digest can never equal a pin that is set, so Handshake refuses in
  // that case.
  if (X509_digest(cert, EVP_sha256(), md, &length) != 1) return "";
  return HexOf(md, length);
}

// The subject as "CN=...,O=..." in UTF-8; controls escaped by OpenSSL, and
// what could still turn the text around made safe, cut to a bound.
std::string SubjectOf(X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return "";
  // The RFC 2253 flags would also escape every byte above 0x7F; taking ESC_MSB out leaves UTF-8
  // names readable.
  X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // data points into the BIO's own memory, so the text has to be copied before BIO_free.
  const long length = BIO_get_mem_data(out, &data);
  std::string safe;
  if (length > 0) AppendSafeText(&safe, data, static_cast<size_t>(length));
  BIO_free(out);
  if (safe.size() > kSubjectMax) {
    // Steps back over continuation bytes so that no character is split. If a two-byte character
    // fills bytes 299 and 300, safe[300] is a continuation byte, cut becomes 299 and the whole
    // character goes. The dots come on top of the bound.
    size_t cut = kSubjectMax;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
    safe += "...";
  }
  return safe;
}

// The reason of the first error queued for this thread, then none queued.
std::string QueuedError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  // Some codes have no reason text; they are shown in OpenSSL's generic form instead.
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsAddressLiteral(const char* host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

}  // namespace

std::optional<std::string> NormalizeFingerprint(std::string_view text) {
  std::string hex;
  if (text.size() == 64) {
    for (char c : text) {
      if (!IsHex(c)) return std::nullopt;
      hex += Lower(c);
    }
    return hex;
  }
  // 32 pairs and the 31 colons between them make 95 characters.
  if (text.size() != 32 * 3 - 1) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Counting from 0, places 2, 5, 8 and so on up to 92 must be colons; the last place, 94, is a
    // digit again.
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else {
      if (!IsHex(c)) return std::nullopt;
      hex += Lower(c);
    }
  }
  return hex;
}

bool CheckClientCertificate(const char* path, std::string* reason) {
  std::string scratch;
  // With a stand-by string in place, the code below can write a reason without testing for null.
  if (!reason) reason = &scratch;
  if (!path || !*path) {
    *reason = "no file named";
    return false;
  }
  // O_NONBLOCK keeps the open of a FIFO from hanging until a writer appears. The checks then use
  // the descriptor, so the file judged is the one read here.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *reason = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = false;
  if (::fstat(fd, &st) != 0) {
    *reason = std::string("cannot read it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
  } else if ((st.st_mode & 077) != 0) {
    // Mode 0644 ends here because 0644 & 077 is 044, while 0600 gives 0 and passes. The 07777 mask
    // drops the file type bits from the number shown.
    char mode[64];
    std::snprintf(mode, sizeof mode, "others may read or change it (mode %04o; chmod 600 it)",
                  static_cast<unsigned>(st.st_mode & 07777));
    *reason = mode;
  } else if (st.st_size > kCertificateFileMax) {
    *reason = "too large for a certificate file";
  } else {
    char buffer[8192];
    ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *reason = std::string("cannot read it: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
      // Checked again while reading, since the file can grow after fstat. The bound also keeps the
      // size within the int that BIO_new_mem_buf takes.
      if (text.size() > static_cast<size_t>(kCertificateFileMax)) {
        *reason = "too large for a certificate file";
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  if (!ok) return false;

  // Certificate and key are each looked for from the start of the text, through a BIO of their
  // own, so either may come first in the file.
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) BIO_free(in);
  in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  // No pass phrase is asked for: a key that needs one counts as no key.
  EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                     : nullptr;
  if (in) BIO_free(in);
  ERR_clear_error();
  ok = false;
  if (!cert)
    *reason = "no certificate in it";
  else if (!key)
    *reason = "no private key in it (or one that needs a pass phrase)";
  else if (X509_check_private_key(cert, key) != 1)
    *reason = "its key does not belong to its certificate";
  else
    ok = true;
  ERR_clear_error();
  X509_free(cert);
  EVP_PKEY_free(key);
  if (ok) reason->clear();
  return ok;
}

// ---- TlsSession

std::unique_ptr<TlsSession> TlsSession::Create(int32 fd, const char* host, const TlsOptions& options,
                                               TlsFailure* failure) {
  // Owned from the start, so each early return frees what has been built so far; the destructor's
  // free calls accept null.
  std::unique_ptr<TlsSession> session(new TlsSession());
  session->pin_ = options.pin;
  const auto fail = [&](const std::string& reason) {
    if (failure) *failure = TlsFailure{reason, "", ""};
    ERR_clear_error();
    return nullptr;
  };
  BIO_METHOD* method = SocketMethod();
  session->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!method || !session->ctx_) return fail("cannot set up TLS: " + QueuedError("out of memory"));
  SSL_CTX* ctx = session->ctx_;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // No renegotiation, so a write never has to wait for a read; a server that
  // closes without the closing alert ends the stream as a plain one does.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write may finish after part of the data, and a repeated write may pass the same bytes from
  // another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_verify_paths(ctx);
  // Every error is noted and the handshake goes on: the certificate is
  // judged once it is at hand, so that a refusal can show it.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &TlsSession::Verify);
  if (!options.clientCertificate.empty()) {
    const char* file = options.clientCertificate.c_str();
    if (SSL_CTX_use_certificate_chain_file(ctx, file) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, file, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1)
      return fail("the client certificate " + SafeText(file) + " cannot be used: " + QueuedError("unreadable"));
  }
  // SSL_new copies the context's settings, so options, mode, verification and client certificate
  // must be set before it.
  session->ssl_ = SSL_new(ctx);
  if (!session->ssl_) return fail("cannot set up TLS: " + QueuedError("out of memory"));
  SSL* ssl = session->ssl_;
  // Lets the static Verify find its session. The pointer holds because the object stays put on the
  // heap when the unique_ptr moves.
  SSL_set_app_data(ssl, session.get());
  BIO* bio = BIO_new(method);
  if (!bio) return fail("cannot set up TLS: " + QueuedError("out of memory"));
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // OpenSSL refuses to read or write through a BIO not marked as initialized.
  BIO_set_init(bio, 1);
  // The one BIO serves both directions and now belongs to ssl. Freeing it leaves the descriptor
  // open, as the method has no destroy callback.
  SSL_set_bio(ssl, bio, bio);

  std::string name = host ? host : "";
  // "irc.example.net." is sent and checked as "irc.example.net", since neither SNI nor
  // certificates carry the final dot.
  if (!name.empty() && name.back() == '.') name.pop_back();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // DNS names only.
  if (IsAddressLiteral(name.c_str())) {
    X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    // "*.example.net" can still match, but a pattern such as "irc*.example.net" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  ERR_clear_error();
  return session;
}

TlsSession::~TlsSession() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

// Returning 1 overrides OpenSSL's own verdict, so acceptance rests wholly on the checks at the end
// of Handshake.
int TlsSession::Verify(int ok, x509_store_ctx_st* store) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<TlsSession*>(SSL_get_app_data(ssl)) : nullptr;
  if (!ok && self && self->verifyError_ == 0) {
    self->verifyError_ = X509_STORE_CTX_get_error(store);
    // Keeps a reported failure without a code from looking like 0, which stands for no error.
    if (self->verifyError_ == 0) self->verifyError_ = X509_V_ERR_UNSPECIFIED;
  }
  return 1;
}

// Must directly follow the SSL call that gave result, before the error queue is cleared. Either
// want can come from either direction. The peer's closing alert is kEnd for a read but a failure
// for a write.
TlsSession::Io TlsSession::Map(int result, bool reading) {
  const int error = SSL_get_error(ssl_, result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return Io::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Io::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      if (reading) return Io::kEnd;
      break;
    default:
      break;
  }
  broken_ = true;
  return Io::kFailed;
}

TlsSession::Io TlsSession::Handshake(TlsFailure* failure) {
  ERR_clear_error();
  const int r = SSL_connect(ssl_);
  // A borrowed pointer that ssl owns, so it is not freed here. It is fetched before r is looked at
  // so that fail can describe the certificate even when the handshake broke off.
  X509* cert = SSL_get0_peer_certificate(ssl_);
  const auto fail = [&](const std::string& reason) {
    broken_ = true;
    if (failure) {
      failure->reason = reason;
      failure->subject = cert ? SubjectOf(cert) : "";
      failure->fingerprint = cert ? FingerprintOf(cert) : "";
    }
    ERR_clear_error();
    return Io::kFailed;
  };
  if (r != 1) {
    const int error = SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ) return Io::kWantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Io::kWantWrite;
    if (error == SSL_ERROR_SSL) return fail("TLS handshake failed: " + QueuedError("unknown error"));
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0))
      return fail("the server closed the connection during the TLS handshake");
    if (error == SSL_ERROR_SYSCALL)
      return fail(std::string("TLS handshake failed: ") + std::strerror(errno));
    return fail("TLS handshake failed: " + QueuedError("unknown error"));
  }
  if (!cert) return fail("the server sent no certificate");
  if (!pin_.empty()) {
    // Compared byte for byte, so the pin must be in the form NormalizeFingerprint returns. Errors
    // noted by Verify do not count on this path.
    if (FingerprintOf(cert) != pin_) return fail("the certificate is not the pinned one");
    return Io::kDone;
  }
  // The noted error comes first because later ones may have replaced it in OpenSSL's own result.
  long error = verifyError_ != 0 ? verifyError_ : SSL_get_verify_result(ssl_);
  if (error != X509_V_OK) return fail(X509_verify_cert_error_string(error));
  return Io::kDone;
}

TlsSession::Io TlsSession::Read(void* buffer, int32 size, int32* count) {
  *count = 0;
  if (broken_) return Io::kFailed;
  // An empty buffer is done at once with a count of 0; passed on, a zero result from SSL_read
  // would go to Map as an error.
  if (size <= 0) return Io::kDone;
  ERR_clear_error();
  const int n = SSL_read(ssl_, buffer, size);
  if (n > 0) {
    *count = n;
    return Io::kDone;
  }
  const Io io = Map(n, true);
  ERR_clear_error();
  return io;
}

TlsSession::Io TlsSession::Write(const void* data, int32 length, int32* count) {
  *count = 0;
  if (broken_) return Io::kFailed;
  if (length <= 0) return Io::kDone;
  ERR_clear_error();
  // One call may take less than it is given: a record holds at most 16384 bytes, so of 20000 bytes
  // it can report 16384, and the caller sends the rest.
  const int n = SSL_write(ssl_, data, length);
  if (n > 0) {
    *count = n;
    return Io::kDone;
  }
  const Io io = Map(n, false);
  ERR_clear_error();
  return io;
}

void TlsSession::Shutdown() {
  // SSL_shutdown must not be called after a fatal TLS error.
  if (broken_) return;
  ERR_clear_error();
  // A single call sends the alert without waiting for the peer's; its result is dropped, and
  // whatever it queued is cleared for the thread's next OpenSSL call.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}
