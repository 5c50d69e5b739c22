#include "net/IPConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "net/LineSplit.h"

namespace {

constexpr bigtime_t kConnectLimit = 20 * 1000000LL;
constexpr bigtime_t kStallLimit = 30 * 1000000LL;
// A TLS write waiting for bytes to read looks again this often: the reader
// may take those bytes first, and no poll of this thread would see them.
constexpr bigtime_t kPeerReadSlice = 50 * 1000LL;

// Names under .invalid never exist (RFC 6761): answer at once, without
// asking a name server.
bool IsInvalidName(const char* name) {
  size_t n = std::strlen(name);
  if (n > 0 && name[n - 1] == '.') --n;
  constexpr size_t kWord = 7;  // "invalid"
  if (n < kWord) return false;
  if (strncasecmp(name + n - kWord, "invalid", kWord) != 0) return false;
  return n == kWord || name[n - kWord - 1] == '.';
}

// Milliseconds for poll until deadline, rounded up; 0 when it has passed.
int PollTimeout(bigtime_t deadline) {
  const bigtime_t left = deadline - system_time();
  if (left <= 0) return 0;
  const bigtime_t ms = (left + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits for events on fd, retrying interrupted waits. Returns false on a
// failed wait or when the deadline passes first (-1: no deadline).
bool WaitFor(int fd, short events, bigtime_t deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = deadline < 0 ? -1 : PollTimeout(deadline);
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r != 1 || (p.revents & POLLNVAL)) return false;
    return true;
  }
}

}  // namespace

IPConnection::IPConnection()
    : port(0),
      socket(-1),
      host{},
      users(0),
      readAhead(kReadAhead),
      readPos(0),
      readLen(0),
      dropping(false),
      wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      connectLimit(kConnectLimit),
      stallLimit(kStallLimit) {}

IPConnection::~IPConnection() {
  if (IsConnected()) Close();
  for (int32 fd : retired) ::close(fd);
  if (wakeFd >= 0) ::close(wakeFd);
}

void IPConnection::SetHost(const char* name) {
  if (!name) name = "";
  const size_t n = strnlen(name, sizeof host - 1);
  std::memcpy(host, name, n);
  host[n] = '\0';
}

const char* IPConnection::GetHost() const { return host; }

void IPConnection::SetPort(int32 value) { port = value; }

int32 IPConnection::GetPort() const { return port; }

bool IPConnection::IsConnected() const { return socket.load() >= 0; }

void IPConnection::SetTls(const TlsOptions& options) { tlsOptions = options; }

TlsFailure IPConnection::LastTlsFailure() const {
  std::lock_guard<std::mutex> g(lock);
  return tlsFailure;
}

void IPConnection::SetTimeLimits(bigtime_t connect, bigtime_t stall) {
  connectLimit = connect;
  stallLimit = stall;
}

int32 IPConnection::Open(const std::atomic<uint32>* watch, uint32 value) {
  Close();
  lock.lock();
  tlsFailure = TlsFailure();
  lock.unlock();
  const auto givenUp = [&] { return watch && watch->load() != value; };
  if (givenUp()) return 4;
  if (IsInvalidName(host)) return 2;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
    if (list) freeaddrinfo(list);
    return givenUp() ? 4 : 2;
  }
  // The port is used whole: cutting it to 16 bits would reach another one.
  if (port < 1 || port > 65535) {
    freeaddrinfo(list);
    return 3;
  }

  const bigtime_t deadline = system_time() + connectLimit.load();
  bool created = false;
  int32 result = 3;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (givenUp()) {
      result = 4;
      break;
    }
    sockaddr_storage address{};
    if (ai->ai_addrlen > sizeof address) continue;
    std::memcpy(&address, ai->ai_addr, ai->ai_addrlen);
    if (ai->ai_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16>(port));
    else if (ai->ai_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16>(port));
    else
      continue;

    lock.lock();
    const int32 fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    lock.unlock();
    if (fd < 0) continue;
    created = true;

    if (Connect(fd, &address, static_cast<uint32>(ai->ai_addrlen), deadline, watch, value) == 0) {
      KeepAlive(fd);
      std::unique_ptr<TlsSession> session;
      if (tlsOptions.enabled) {
        // A refused certificate is the server's, whichever address it came by.
        const int32 shaken = StartTls(fd, deadline, watch, value, &session);
        if (shaken != 0) {
          ::close(fd);
          result = shaken;
          break;
        }
      }
      // Published only once connected, so no one writes to a half-open socket.
      lock.lock();
      socket = fd;
      tls = std::move(session);
      readPos = readLen = 0;
      dropping = false;
      lock.unlock();
      result = 0;
      break;
    }
    ::close(fd);
    if (givenUp()) {
      result = 4;
      break;
    }
    if (system_time() >= deadline) break;
  }
  freeaddrinfo(list);
  if (result == 4 || result == 5) return result;
  if (!created) return 1;
  return result;
}

int32 IPConnection::StartTls(int32 fd, bigtime_t deadline, const std::atomic<uint32>* watch,
                             uint32 value, std::unique_ptr<TlsSession>* session) {
  TlsFailure failure;
  // Not published yet: no other thread reaches this session.
  std::unique_ptr<TlsSession> started = TlsSession::Create(fd, host, tlsOptions, &failure);
  int32 result = 5;
  while (started) {
    if (watch && watch->load() != value) {
      result = 4;
      break;
    }
    const TlsSession::Io io = started->Handshake(&failure);
    if (io == TlsSession::Io::kDone) {
      *session = std::move(started);
      return 0;
    }
    if (io != TlsSession::Io::kWantRead && io != TlsSession::Io::kWantWrite) break;
    const short events = io == TlsSession::Io::kWantRead ? POLLIN : POLLOUT;
    if (!WaitWatched(fd, events, deadline, watch, value)) {
      if (watch && watch->load() != value) {
        result = 4;
      } else {
        failure = TlsFailure();
        failure.reason = "the TLS handshake did not finish in time";
      }
      break;
    }
  }
  if (result == 5) {
    lock.lock();
    tlsFailure = failure;
    lock.unlock();
  }
  return result;
}

void IPConnection::EndTls(bool orderly) {
  if (!tls) return;
  // Never waits: the socket takes the alert at once or it is not sent.
  if (orderly) tls->Shutdown();
  tls.reset();
}

int32 IPConnection::ReceiveLocked(int32 fd, char* data, int32 size, short* events, int* error) {
  *events = 0;
  *error = 0;
  if (tls) {
    // A read hands out bytes already decrypted before it asks the socket,
    // and reads no record ahead: it wants only when nothing is at hand but
    // what a poll of the socket shows.
    int32 count = 0;
    switch (tls->Read(data, size, &count)) {
      case TlsSession::Io::kDone:
        return count;
      case TlsSession::Io::kEnd:
        return 0;
      case TlsSession::Io::kWantRead:
        *events = POLLIN;
        return -1;
      case TlsSession::Io::kWantWrite:
        *events = POLLOUT;
        return -1;
      case TlsSession::Io::kFailed:
        *error = EPROTO;
        return -2;
    }
  }
  const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), MSG_DONTWAIT);
  if (n >= 0) return static_cast<int32>(n);
  *error = errno;
  if (*error == EINTR) return -1;
  if (*error == EAGAIN || *error == EWOULDBLOCK) {
    *events = POLLIN;
    return -1;
  }
  return -2;
}

int32 IPConnection::SendLocked(int32 fd, const char* data, int32 length, short* events, int* error) {
  *events = 0;
  *error = 0;
  if (tls) {
    int32 count = 0;
    switch (tls->Write(data, length, &count)) {
      case TlsSession::Io::kDone:
        return count;
      case TlsSession::Io::kWantRead:
        *events = POLLIN;
        return -1;
      case TlsSession::Io::kWantWrite:
        *events = POLLOUT;
        return -1;
      case TlsSession::Io::kEnd:
      case TlsSession::Io::kFailed:
        *error = EPROTO;
        return -2;
    }
  }
  // MSG_NOSIGNAL: a peer that reset the connection gives EPIPE, not SIGPIPE.
  const ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int32>(n);
  *error = errno;
  if (*error == EINTR) return -1;
  if (*error == EAGAIN || *error == EWOULDBLOCK) {
    *events = POLLOUT;
    return -1;
  }
  return -2;
}

void IPConnection::KeepAlive(int32 fd) {
  // A peer gone without a word (its host down, a dropped route) is found by
  // the kernel too, even while we have nothing to send.
  const int on = 1;
  const int idle = 60;
  const int interval = 10;
  const int probes = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int32 IPConnection::Connect(int32 fd, const void* address, uint32 length, bigtime_t deadline,
                            const std::atomic<uint32>* watch, uint32 value) {
  lock.lock();
  const int r = ::connect(fd, static_cast<const sockaddr*>(address), length);
  const int err = errno;
  lock.unlock();
  if (r == 0) return 0;
  if (err != EINPROGRESS && err != EINTR) return -1;
  if (!WaitWatched(fd, POLLOUT, deadline, watch, value)) return -1;
  int soError = 0;
  socklen_t len = sizeof soError;
  lock.lock();
  const int g = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  lock.unlock();
  return g == 0 && soError == 0 ? 0 : -1;
}

void IPConnection::Close() {
  lock.lock();
  const int32 fd = socket;
  if (fd >= 0) {
    EndTls(true);
    // shutdown wakes a poll, recv or send on it at once; close alone would not.
    ::shutdown(fd, SHUT_RDWR);
    socket = -1;
    if (users == 0)
      ::close(fd);
    else
      retired.push_back(fd);
  }
  readPos = readLen = 0;
  dropping = false;
  lock.unlock();
}

void IPConnection::CloseIf(int32 fd) {
  // After a Close and Open another socket may be current: not ours to close.
  // fd itself is held open by Enter, so its number cannot have been reused.
  lock.lock();
  if (socket.load() == fd) {
    EndTls(false);
    ::shutdown(fd, SHUT_RDWR);
    socket = -1;
    retired.push_back(fd);
    readPos = readLen = 0;
    dropping = false;
  }
  lock.unlock();
}

int32 IPConnection::Enter() {
  lock.lock();
  const int32 fd = socket;
  if (fd >= 0) ++users;
  lock.unlock();
  return fd;
}

void IPConnection::Leave() {
  lock.lock();
  if (--users == 0) {
    for (int32 fd : retired) ::close(fd);
    retired.clear();
  }
  lock.unlock();
}

int32 IPConnection::Read(void* buffer, int32 size) {
  if (size < 0 || (!buffer && size > 0)) return -1;
  const int32 fd = Enter();
  if (fd < 0) return -1;
  int32 result = -1;
  for (;;) {
    lock.lock();
    if (socket.load() != fd) {
      lock.unlock();
      break;
    }
    if (readPos < readLen) {
      const int32 n = size < readLen - readPos ? size : readLen - readPos;
      std::memcpy(buffer, readAhead.data() + readPos, static_cast<size_t>(n));
      readPos += n;
      lock.unlock();
      result = n;
      break;
    }
    short events = 0;
    int err = 0;
    const int32 n = ReceiveLocked(fd, static_cast<char*>(buffer), size, &events, &err);
    lock.unlock();
    if (n >= 0) {
      result = n;
      break;
    }
    if (n == -1 && (events == 0 || WaitFor(fd, events, -1))) continue;
    CloseIf(fd);
    break;
  }
  Leave();
  return result;
}

int32 IPConnection::SendSome(int32 fd, const char* data, int32 length, bigtime_t* lastProgress) {
  for (;;) {
    lock.lock();
    if (socket.load() != fd) {
      lock.unlock();
      return -1;
    }
    short events = 0;
    int err = 0;
    const int32 n = SendLocked(fd, data, length, &events, &err);
    lock.unlock();
    if (n >= 0) {
      if (n > 0) *lastProgress = system_time();
      return n;
    }
    if (n == -2) return -1;
    if (events == 0) continue;
    // A dead link stops taking bytes; give up after a bound without progress.
    const bigtime_t stalled = *lastProgress + stallLimit.load();
    if (events & POLLIN) {
      const bigtime_t slice = system_time() + kPeerReadSlice;
      WaitFor(fd, POLLIN, slice < stalled ? slice : stalled);
      if (system_time() >= stalled) return -1;
      continue;
    }
    if (!WaitFor(fd, events, stalled)) return -1;
  }
}

int32 IPConnection::Write(const void* data, int32 length) {
  if (length < 0 || (!data && length > 0)) return -1;
  const int32 fd = Enter();
  if (fd < 0) return -1;
  bigtime_t lastProgress = system_time();
  const int32 n = SendSome(fd, static_cast<const char*>(data), length, &lastProgress);
  if (n < 0) CloseIf(fd);
  Leave();
  return n;
}

int32 IPConnection::WriteLine(const char* text) {
  if (!text) return -1;
  const size_t full = std::strlen(text);
  if (full > static_cast<size_t>(INT32_MAX)) return -1;
  const int32 length = static_cast<int32>(full);
  const int32 fd = Enter();
  if (fd < 0) return -1;
  bigtime_t lastProgress = system_time();
  int32 sent = 0;
  int32 result = length;
  do {
    // A short send is followed by the rest of this line, never by another.
    const int32 n = SendSome(fd, text + sent, length - sent, &lastProgress);
    if (n < 0) {
      CloseIf(fd);
      result = -1;
      break;
    }
    sent += n;
  } while (sent < length);
  Leave();
  return result;
}

int32 IPConnection::ReadLine(char* buffer, int32 size, const std::atomic<uint32>* watch,
                             uint32 value) {
  return ReadFramed(buffer, size, nullptr, watch, value);
}

int32 IPConnection::ReadLine16(char* buffer, int32 size, int32* length,
                               const std::atomic<uint32>* watch, uint32 value) {
  if (!length) return -1;
  *length = 0;
  if (buffer && size >= 1 && size < 3) {
    // No whole unit fits: an empty text, as ReadLine gives for size 1.
    buffer[0] = '\0';
    return size;
  }
  return ReadFramed(buffer, size, length, watch, value);
}

void IPConnection::Wake() {
  if (wakeFd < 0) return;
  const uint64_t one = 1;
  // A full counter still wakes: the write is only there to make it readable.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

bool IPConnection::WaitReadable(int32 fd, short events, bool* woken) {
  if (woken) *woken = false;
  if (readWaitHook) readWaitHook();
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[0].revents & POLLNVAL)) return false;
    if (p[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
      if (woken) *woken = true;
    }
    return true;
  }
}

bool IPConnection::WaitWatched(int32 fd, short events, bigtime_t deadline,
                               const std::atomic<uint32>* watch, uint32 value) {
  for (;;) {
    if (watch && watch->load() != value) return false;
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, 2, PollTimeout(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[0].revents & POLLNVAL)) return false;
    if (p[0].revents) return true;
    // Woken: the watch is looked at again; a wake meant for no one is spent.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
  }
}

void IPConnection::GiveBack(const char* line, int32 count, int32 size) {
  if (IsDropping(count, size)) {
    dropping = true;
    return;
  }
  if (count <= 0) return;
  const size_t rest = static_cast<size_t>(readLen - readPos);
  const size_t need = static_cast<size_t>(count) + rest;
  if (need > readAhead.size()) {
    std::vector<char> grown(need);
    std::memcpy(grown.data() + count, readAhead.data() + readPos, rest);
    readAhead.swap(grown);
  } else {
    std::memmove(readAhead.data() + count, readAhead.data() + readPos, rest);
  }
  std::memcpy(readAhead.data(), line, static_cast<size_t>(count));
  readPos = 0;
  readLen = static_cast<int32>(need);
}

int32 IPConnection::ReadFramed(char* buffer, int32 size, int32* wideLength,
                               const std::atomic<uint32>* watch, uint32 value) {
  if (!buffer || size < 1) return -1;
  if (size == 1) {
    buffer[0] = '\0';
    return 1;
  }
  const int32 fd = Enter();
  if (fd < 0) {
    buffer[0] = '\0';
    return -1;
  }
  const bool wide = wideLength != nullptr;
  int32 count = 0;
  int32 result = 0;
  lock.lock();
  if (socket.load() == fd && dropping) count = DroppingCount(size);
  dropping = false;
  lock.unlock();
  while (result == 0) {
    lock.lock();
    if (socket.load() != fd) {
      // Closed meanwhile: nothing more is taken from it.
      lock.unlock();
      result = wide ? EndLine16AtEnd(buffer, size, count, wideLength)
                    : EndLineAtEnd(buffer, size, count);
      break;
    }
    if (watch && watch->load() != value) {
      // The framing changed under this line: it is framed again the new way.
      GiveBack(buffer, count, size);
      lock.unlock();
      buffer[0] = '\0';
      if (wide) *wideLength = 0;
      break;
    }
    if (readPos < readLen) {
      const char* data = readAhead.data() + readPos;
      const int32 have = readLen - readPos;
      readPos += wide ? TakeLine16(data, have, buffer, size, &count, &result, wideLength)
                      : TakeLine(data, have, buffer, size, &count, &result);
      lock.unlock();
      continue;
    }
    short events = 0;
    int err = 0;
    const int32 n = ReceiveLocked(fd, readAhead.data(), static_cast<int32>(readAhead.size()), &events, &err);
    if (n > 0) {
      readPos = 0;
      readLen = n;
    }
    lock.unlock();
    if (n > 0) continue;
    if (n == 0) {
      result = wide ? EndLine16AtEnd(buffer, size, count, wideLength)
                    : EndLineAtEnd(buffer, size, count);
      break;
    }
    if (n == -1 && events == 0) continue;
    if (n == -2) {
      errno = err;
      perror("IPConnection");
      if (IsDropping(count, size)) count = 0;
      buffer[count] = '\0';
      if (wide) *wideLength = count;
      result = -1;
      break;
    }
    // The wait is made outside the lock, so a writer never waits for input;
    // Close shuts the socket down, which ends it, and Wake ends it too.
    if (!WaitReadable(fd, events)) {
      if (IsDropping(count, size)) count = 0;
      buffer[count] = '\0';
      if (wide) *wideLength = count;
      result = count > 0 ? count : -1;
      break;
    }
  }
  Leave();
  return result;
}

void IPConnection::WaitForInput() {
  const int32 fd = Enter();
  if (fd < 0) return;
  for (;;) {
    lock.lock();
    bool ready = socket.load() != fd || readPos < readLen;
    const bool secure = tls != nullptr;
    short events = POLLIN;
    if (!ready && secure) {
      // A readable socket may bring TLS records that hold no text (tickets,
      // key updates): what counts is text taken into the read-ahead.
      int err = 0;
      const int32 n = ReceiveLocked(fd, readAhead.data(), static_cast<int32>(readAhead.size()), &events, &err);
      if (n > 0) {
        readPos = 0;
        readLen = n;
      }
      // The end or a failure is the next read's to report.
      ready = n != -1;
    }
    lock.unlock();
    if (ready) break;
    if (events == 0) continue;
    // Readable, ended, reset or closed: the next read returns without waiting
    // for a first byte. A failed wait is the read's to report.
    bool woken = false;
    if (!WaitReadable(fd, events, &woken) || woken || !secure) break;
  }
  Leave();
}
