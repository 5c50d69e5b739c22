// A tiny TCP server for tests: listens on a loopback address at a port the
// system picks, and hands out each accepted client as a TestSocket for exact
// byte checks. Every wait ends at a deadline.
//
//   LoopbackServer server;                 // 127.0.0.1, port 0
//   ASSERT_TRUE(server.ok());
//   conn.SetHost("127.0.0.1"); conn.SetPort(server.port()); conn.Open();
//   TestSocket peer = server.Accept();     // not ok() after the deadline
//   peer.Send(":srv 001 me :hi\r\n");      // or SendPieces(bytes, 1, Millis(1))
//   peer.ReadLine(&line);                  // what the client wrote, exactly
//   peer.Close();                          // end of stream (Reset(): RST)
//
// A client that is accepted and never spoken to is simply a TestSocket kept
// alive. The server and its sockets are used from one thread at a time.
#pragma once

#include <string>

#include "support/TestSocket.h"

class LoopbackServer {
 public:
  // address: "127.0.0.1" or "::1"; port 0 lets the system pick one; backlog:
  // pending connections the system queues before it stops answering.
  explicit LoopbackServer(const std::string& address = "127.0.0.1", int port = 0, int backlog = 16);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // False when the address cannot be bound (no IPv6 here, a port in use).
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  const std::string& address() const { return address_; }

  // The next client, or a TestSocket that is not ok() at the deadline.
  TestSocket Accept(Millis timeout = kTestWait);
  // True when a client waits to be accepted within timeout (0: look only).
  bool HasPending(Millis timeout = Millis(0));
  // Stops listening; connections to port() are then refused.
  void Close();

 private:
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
};

// A listener whose one place (backlog 0) is taken: a further connect gets no
// answer and waits for its whole bound.
struct UnansweringServer {
  LoopbackServer server{"127.0.0.1", 0, 0};
  TestSocket queued;
  // True once the place is taken, as the listener sees it.
  bool Fill() {
    queued = TestSocket::Connect("127.0.0.1", server.port());
    return server.ok() && queued.ok() && server.HasPending(kTestWait);
  }
};
