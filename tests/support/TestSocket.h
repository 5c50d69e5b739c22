// A connected TCP socket for tests: exact sends and reads, each bounded by a
// deadline, so no test can hang on a peer. Owns its descriptor (closed by the
// destructor); movable, not copyable; use it from one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <sys/socket.h>

#include <string>
#include <string_view>

using Millis = std::chrono::milliseconds;

// The default bound of every wait in the test helpers; generous, since
// sanitizer builds run slowly. A passing test never waits this long.
inline constexpr Millis kTestWait{10000};

// A numeric IPv4 or IPv6 address and port as a socket address; false for
// anything else (no name lookup).
bool SocketAddress(const std::string& address, int port, sockaddr_storage* storage,
                   socklen_t* length, int* family);

class TestSocket {
 public:
  TestSocket() = default;
  // Takes over a connected descriptor (made non-blocking here).
  explicit TestSocket(int fd);
  ~TestSocket();
  TestSocket(TestSocket&& other) noexcept;
  TestSocket& operator=(TestSocket&& other) noexcept;
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  // Connects to a numeric address ("127.0.0.1", "::1"); not ok() on failure.
  static TestSocket Connect(const std::string& address, int port, Millis timeout = kTestWait);

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends every byte; false on an error or when the peer stops taking bytes
  // until the deadline.
  bool Send(std::string_view bytes, Millis timeout = kTestWait);
  // Sends the bytes in pieces of `piece` bytes with `pause` after each but
  // the last (TCP_NODELAY is set, so each piece leaves on its own).
  bool SendPieces(std::string_view bytes, size_t piece, Millis pause, Millis timeout = kTestWait);

  // Reads exactly n bytes into *out. False when the stream ends or the
  // deadline passes first; *out then holds what did arrive.
  bool ReadExact(size_t n, std::string* out, Millis timeout = kTestWait);
  // Reads up to and including the next LF into *line (bytes exactly as sent).
  bool ReadLine(std::string* line, Millis timeout = kTestWait);
  // Reads until the peer ends the stream or resets it; true when that
  // happened before the deadline. Bytes that came meanwhile go to *rest.
  bool WaitClosed(Millis timeout = kTestWait, std::string* rest = nullptr);
  // True when bytes (or the end of the stream) can be read within timeout;
  // Readable(Millis(0)) looks without waiting.
  bool Readable(Millis timeout);

  // FIN: the peer reads the end of the stream; this side may still read.
  void ShutdownWrite();
  // Closes with a reset (RST), as a crashed or dropped peer does.
  void Reset();
  void Close();

 private:
  // Appends what one receive gives to pending_: >0 bytes, 0 end, -1 error,
  // -2 deadline passed.
  int Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};
