/*
 * Runs a TCP connection on a non-blocking descriptor: calls try the socket first and poll only
 * when it would block, against a deadline fixed once at their start. What Fill receives lands in
 * pending_, and ReadExact, ReadLine and WaitClosed take their result from there, so bytes beyond
 * one read wait for the next. Mixing these reads is therefore fine, but a recv on fd() from
 * outside would miss what pending_ already holds.
 */
#include "support/TestSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so one is added: with 0.4 ms left this gives 1, where 0 would make
// poll return early. The result is never negative, which poll would take as no limit.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count() + 1;
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// poll with retries on EINTR; true when an event came before the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, MillisLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    // An error or hang-up also counts as an event, so the caller learns the outcome from its next
    // socket call.
    return r == 1;
  }
}

void Prepare(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TestSocket::TestSocket(int fd) : fd_(fd) {
  if (fd_ >= 0) Prepare(fd_);
}

TestSocket::~TestSocket() { Close(); }

TestSocket::TestSocket(TestSocket&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // Leaves a single owner, since two would close the same descriptor twice. The buffered bytes
  // moved along because the kernel can't deliver them again.
  other.fd_ = -1;
}

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pending_ = std::move(other.pending_);
    other.fd_ = -1;
  }
  return *this;
}

bool SocketAddress(const std::string& address, int port, sockaddr_storage* storage,
                   socklen_t* length, int* family) {
  *storage = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    *family = AF_INET;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    *family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof *v6;
    return true;
  }
  return false;
}

TestSocket TestSocket::Connect(const std::string& address, int port, Millis timeout) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (!SocketAddress(address, port, &storage, &length, &family)) return TestSocket();
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TestSocket();
  // From here s owns the descriptor, so each failing return below also closes it.
  TestSocket s(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return s;
  if (errno != EINPROGRESS) return TestSocket();
  if (!WaitFor(fd, POLLOUT, Clock::now() + timeout)) return TestSocket();
  int err = 0;
  socklen_t len = sizeof err;
  // A refused connection wakes poll as well; only SO_ERROR tells it from an established one.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return TestSocket();
  return s;
}

bool TestSocket::Send(std::string_view bytes, Millis timeout) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part: if 4 of 10 bytes go, the next round sends 6 from offset 4.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd_, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

bool TestSocket::SendPieces(std::string_view bytes, size_t piece, Millis pause, Millis timeout) {
  // A step of 0 would never advance. Ten bytes in pieces of 4 go out as 4, 4 and 2 with two
  // pauses, and the pauses count against the timeout.
  if (piece == 0) piece = 1;
  const auto deadline = Clock::now() + timeout;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (at > 0) std::this_thread::sleep_for(pause);
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || !Send(bytes.substr(at, piece), left)) return false;
  }
  return true;
}

// Needs an open descriptor, which callers check first. It receives before it polls, so data
// already waiting is taken even when the deadline has passed.
int TestSocket::Fill(Clock::time_point deadline) {
  char block[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, block, sizeof block, 0);
    if (n > 0) {
      pending_.append(block, static_cast<size_t>(n));
      return static_cast<int>(n);
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitFor(fd_, POLLIN, deadline)) return -2;
  }
}

bool TestSocket::ReadExact(size_t n, std::string* out, Millis timeout) {
  out->clear();
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (pending_.size() < n) {
    if (Fill(deadline) <= 0) {
      // A failed read hands over the partial bytes and leaves pending_ empty, unlike ReadLine,
      // which keeps an unfinished line for a later call.
      out->swap(pending_);
      return false;
    }
  }
  out->assign(pending_, 0, n);
  pending_.erase(0, n);
  return true;
}

bool TestSocket::ReadLine(std::string* line, Millis timeout) {
  line->clear();
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  size_t lf;
  while ((lf = pending_.find('\n')) == std::string::npos) {
    if (Fill(deadline) <= 0) return false;
  }
  // With "AB\r\nCD" buffered, lf is 3: the line gets four bytes and "CD" stays.
  line->assign(pending_, 0, lf + 1);
  pending_.erase(0, lf + 1);
  return true;
}

bool TestSocket::WaitClosed(Millis timeout, std::string* rest) {
  if (fd_ < 0) return true;
  const auto deadline = Clock::now() + timeout;
  int r;
  while ((r = Fill(deadline)) > 0) {
  }
  if (rest) rest->swap(pending_);
  pending_.clear();
  // An end (0) and a receive error such as a reset (-1) both count as closed; -2 means the time
  // ran out. The descriptor itself stays open until Close.
  return r == 0 || r == -1;
}

bool TestSocket::Readable(Millis timeout) {
  if (fd_ < 0) return false;
  // Poll sees only the kernel's buffer, so bytes already moved to pending_ must be checked first.
  if (!pending_.empty()) return true;
  return WaitFor(fd_, POLLIN, Clock::now() + timeout);
}

void TestSocket::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TestSocket::Reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send RST instead of FIN.
  const linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close();
}

void TestSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}
