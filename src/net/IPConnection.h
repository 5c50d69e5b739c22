// One client TCP connection to a host and port, read by lines and written by
// whole lines, in the clear or over TLS. A reader and a writer may use it
// from two threads at once while a third opens and closes it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "net/TlsLayer.h"
#include "platform/kernel/kernel.h"

class IPConnection {
 public:
  IPConnection();
  ~IPConnection();
  IPConnection(const IPConnection&) = delete;
  IPConnection& operator=(const IPConnection&) = delete;

  // Stored for the next Open; the host is cut to 511 bytes.
  void SetHost(const char* name);
  const char* GetHost() const;
  void SetPort(int32 port);
  int32 GetPort() const;

  // Stored for the next Open. With TLS on, the host set is the name sent
  // (SNI, unless it is an address literal) and checked against the
  // server's certificate.
  void SetTls(const TlsOptions& options);
  const TlsOptions& GetTls() const { return tlsOptions; }

  bool IsConnected() const;
  // For tests: the open socket's descriptor, -1 when closed.
  int32 SocketForTests() const { return socket.load(); }

  // 0 connected, 1 no socket was created, 2 the host did not resolve, 3 the
  // connection attempt failed (refused, timed out, or a port outside 1..65535),
  // 5 TLS failed: the handshake broke off or did not end within the
  // connect bound, or the certificate was refused (LastTlsFailure says
  // why); nothing was sent but the handshake, and nothing is left open.
  //
  // With watch given, the attempt gives up as soon as *watch no longer holds
  // value (looked at before each step and whenever Wake is called), giving
  // 4 with nothing left open. A name look-up under way cannot be cut short:
  // it ends within the resolver's own bound.
  int32 Open(const std::atomic<uint32>* watch = nullptr, uint32 value = 0);
  // Why the last Open gave 5; empty otherwise.
  TlsFailure LastTlsFailure() const;
  // Wakes any reader or writer inside a call at once; harmless when closed.
  void Close();

  // One receive of at most size bytes (bytes ReadLine kept come first): the
  // count, 0 at end of stream, -1 on failure (which closes the connection).
  int32 Read(void* buffer, int32 size);
  // One send of at most length bytes: the count sent, -1 on failure (which
  // closes the connection).
  int32 Write(const void* data, int32 length);
  // Sends all of text or fails: strlen(text), or -1 (the connection closed).
  int32 WriteLine(const char* text);
  // Reads one line into buffer (size bytes; a line of more than size - 1
  // bytes, its LF included, is dropped whole up to its LF; the LF is not
  // stored, a CR before it is dropped): count + 1 at a line end or at the end
  // of the stream (count includes a dropped CR), size for a dropped line
  // (empty text), -1 on a failed receive, on a closed connection, or when the
  // stream has ended with no byte of a line stored. Bytes past the line are
  // kept for the next call.
  //
  // With watch given, the read gives up as soon as *watch no longer holds
  // value (it is looked at before each block and whenever Wake is called):
  // the bytes of the line taken so far go back to be read again, and the
  // result is 0 with an empty text. A line being dropped stays dropped for
  // the next read, in whichever framing.
  int32 ReadLine(char* buffer, int32 size, const std::atomic<uint32>* watch = nullptr,
                 uint32 value = 0);
  // The same for UCS-2 big-endian text, framed in two-byte units (LineSplit.h):
  // the line ends at 00 0A, a 00 0D before it is dropped, a line of more than
  // size - 1 bytes rounded down to even is dropped. *length is the text's
  // length, which may hold NULs. The result is -1 as for ReadLine, size for
  // a dropped line, 0 when the watch changed, else positive.
  int32 ReadLine16(char* buffer, int32 size, int32* length,
                   const std::atomic<uint32>* watch = nullptr, uint32 value = 0);
  // Waits until bytes of a line are at hand (or the stream has ended, failed
  // or been closed), so a reader can choose the next line's framing only
  // once the line has begun to arrive. Close and Wake end the wait.
  void WaitForInput();
  // Ends a wait of ReadLine, ReadLine16 or WaitForInput at once, so that the
  // reader looks at its watch again; one made while no one waits ends the
  // next wait. Safe from any thread.
  void Wake();

  // Called on the reading thread each time a read or WaitForInput is about
  // to block for bytes (a reader hands on what it holds back first); set
  // before any read.
  void SetReadWaitHook(void (*hook)()) { readWaitHook = hook; }

  // Bounds, in microseconds, of a connection attempt (all addresses of the
  // host together) and of a send that makes no progress.
  void SetTimeLimits(bigtime_t connectLimit, bigtime_t stallLimit);

 private:
  // ReadLine's loop; wideLength given: the two-byte framing, length there.
  int32 ReadFramed(char* buffer, int32 size, int32* wideLength, const std::atomic<uint32>* watch,
                   uint32 value);
  // Under the lock: puts the bytes of a line given up in front of the
  // read-ahead, or notes that the line being dropped goes on.
  void GiveBack(const char* line, int32 count, int32 size);
  // Waits outside the lock until fd has events (POLLIN: readable) or Wake
  // is called (*woken then, when given).
  bool WaitReadable(int32 fd, short events, bool* woken = nullptr);
  // Waits outside the lock until fd has events, the deadline passes
  // (false) or *watch no longer holds value (false).
  bool WaitWatched(int32 fd, short events, bigtime_t deadline, const std::atomic<uint32>* watch,
                   uint32 value);
  // Under the lock, with fd current: one receive or send, in the clear or
  // through TLS. The count (0: the end of the stream, for a receive), or -1
  // to wait for *events (none: at once) and try again, or -2 on failure.
  int32 ReceiveLocked(int32 fd, char* data, int32 size, short* events, int* error);
  int32 SendLocked(int32 fd, const char* data, int32 length, short* events, int* error);
  // The handshake of a connected socket, bounded like the connect: 0 with
  // *session, 4 given up, 5 failed (tlsFailure set).
  int32 StartTls(int32 fd, bigtime_t deadline, const std::atomic<uint32>* watch, uint32 value,
                 std::unique_ptr<TlsSession>* session);
  // Under the lock: the current socket is being dropped; its session goes
  // (with the closing alert when orderly).
  void EndTls(bool orderly);
  int32 Enter();
  void Leave();
  void CloseIf(int32 fd);
  // TCP keep-alive probes after 60 s of silence.
  static void KeepAlive(int32 fd);
  int32 Connect(int32 fd, const void* address, uint32 length, bigtime_t deadline,
                const std::atomic<uint32>* watch, uint32 value);
  int32 SendSome(int32 fd, const char* data, int32 length, bigtime_t* lastProgress);

  int32 port;
  // Read without the lock only by IsConnected; changed under the lock.
  std::atomic<int32> socket;
  char host[512];
  mutable std::mutex lock;

  // Threads inside a call on the descriptor. While any is, a closed
  // descriptor is only shut down and kept in retired, so its number cannot
  // be reused under a thread still waiting on it; the last one out closes it.
  int32 users;
  std::vector<int32> retired;

  // Bytes received past the last line handed out (and those of a line given
  // back); dropped by Open and Close. It grows only to take a line back.
  static constexpr int32 kReadAhead = 16384;
  std::vector<char> readAhead;
  int32 readPos;
  int32 readLen;
  // The next line starts inside one that was being dropped.
  bool dropping;
  TlsOptions tlsOptions;
  // The current socket's session, when TLS is on; every call on it is made
  // under the lock, and it goes when the socket does.
  std::unique_ptr<TlsSession> tls;
  TlsFailure tlsFailure;  // under the lock
  // Wake's eventfd, polled beside the socket; -1 when none could be made.
  int32 wakeFd;
  void (*readWaitHook)() = nullptr;

  std::atomic<bigtime_t> connectLimit;
  std::atomic<bigtime_t> stallLimit;
};
