#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

bool WaitReadable(int fd, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

}  // namespace

LoopbackServer::LoopbackServer(const std::string& address, int port, int backlog) : address_(address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  if (!SocketAddress(address, port, &storage, &length, &family)) return;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(fd);
    return;
  }
  port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  fd_ = fd;
}

LoopbackServer::~LoopbackServer() { Close(); }

TestSocket LoopbackServer::Accept(Millis timeout) {
  if (fd_ < 0) return TestSocket();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return TestSocket(client);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return TestSocket();
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_, left)) return TestSocket();
  }
}

bool LoopbackServer::HasPending(Millis timeout) { return fd_ >= 0 && WaitReadable(fd_, timeout); }

void LoopbackServer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
