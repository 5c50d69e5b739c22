// The server link: the TCP connection to the IRC server with the reader
// thread that turns received lines into events for the router, and the writer
// looper that sends lines. Every call but the constructor's, SetMessenger's
// and the first SetEncoding's is made on the server window's thread.
#pragma once

#include <atomic>
#include <string>

#include "net/IPConnection.h"
#include "net/IrcReader.h"
#include "net/IrcWriter.h"
#include "net/WireLine.h"
#include "platform/app/BMessenger.h"

class Qelvo {
 public:
  using LinkGate = ::LinkGate;
  using irc_reader = ::irc_reader;
  using irc_writer = ::irc_writer;

  // Who a line is for: the user's own lines may fill the writer's whole
  // queue; automatic answers (PONG, CTCP) keep half of it free for them.
  enum class SendKind { kTyped, kAutomatic };

  Qelvo();
  // Disconnects and waits for every reader thread to end.
  ~Qelvo();
  Qelvo(const Qelvo&) = delete;
  Qelvo& operator=(const Qelvo&) = delete;

  // The server to connect to; stored for the next Connect.
  void SetHost(const char* name) { connection.SetHost(name); }
  const char* GetHost() const { return connection.GetHost(); }
  void SetPort(int32 port) { connection.SetPort(port); }
  int32 GetPort() const { return connection.GetPort(); }
  // Bounds of a connection attempt and of a send that makes no progress
  // (IPConnection.h).
  void SetTimeLimits(bigtime_t connectLimit, bigtime_t stallLimit) {
    connection.SetTimeLimits(connectLimit, stallLimit);
  }
  // TLS for the next Connect (IPConnection.h); the host is the name checked.
  void SetTls(const TlsOptions& options) { connection.SetTls(options); }
  // Why the last attempt finished failed in TLS; empty when it did not.
  const TlsFailure& LastTlsFailure() const { return tlsFailure; }
  bool IsConnected() const { return connection.IsConnected(); }

  void SetMessenger(BMessenger messenger);
  void SetEncoding(uint32 encoding);
  uint32 GetEncoding() const { return encoding.load(); }

  // 0 when connected and both threads run; 1 when the connection was not
  // opened (no thread is started then).
  int32 Connect();
  // Connect without waiting: disconnects, then opens the connection on a
  // thread of its own, which posts a QeCO to reply once the attempt ends.
  // Host and port must not change until then (Disconnect ends the attempt).
  void ConnectAsync(BMessenger reply);
  // For that QeCO: -1 when it is of an attempt given up since (nothing is
  // done); 0 when connected, both threads then run; 1 when the attempt failed
  // (LastTlsFailure then says whether TLS failed, and why).
  int32 FinishConnect(const BMessage* result);
  // An attempt ConnectAsync started has not been finished or given up.
  bool IsConnecting() const { return pendingAttempt != 0; }
  // Closes the connection, stops the reader and ends the writer; lines still
  // queued are not written. Gives up an attempt in progress and waits for its
  // thread. Harmless when not connected.
  void Disconnect();
  // Lets the writer send every line queued so far, waiting at most timeout;
  // true when they have all been handed to the socket. Call before
  // Disconnect where the last lines matter (QUIT).
  bool Flush(bigtime_t timeout);

  // Queues one raw line (without CR LF) for the writer; true when it was
  // queued, false when not connected or dropped. Urgent lines (IsUrgentLine:
  // PONG, QUIT, the sign-on) go out before the others, which wait in order
  // for the pace (SetPacing), up to kWaitingMax of them; a typed line past
  // that is dropped, counted and said so. The writer takes 100 requests at a
  // time: when it is stuck on a socket that reads nothing, a typed line waits
  // up to one second for room, then is dropped the same way; while that
  // lasts, further typed lines are dropped at once. An automatic line never
  // waits: one not urgent is dropped and counted once half of 100 lines
  // wait, so that a server flooding requests while it reads nothing cannot
  // crowd out what the user types. Lines of one kind are never reordered.
  bool Send(const char* line, SendKind kind = SendKind::kTyped);
  // Type 0: "PRIVMSG <receiver> :<msg>", type 1: "NOTICE ...", any other type
  // (or none): the request's RAW; empty lines are not sent. Sent as typed;
  // true when queued.
  bool SendMessage(BMessage* request);

  // False for an event a reader of an earlier (or closed) connection
  // delivered; true for the current connection's and for untagged messages.
  bool IsCurrent(const BMessage* event) const;
  // The generation the current connection tags its events with; 0 when none.
  int32 Generation() const { return gate.current; }
  // The length of the prefix (":nick!user@host ") the server relays our
  // lines behind, as last seen; long messages are cut to fit behind it.
  void SetRelayPrefix(size_t length) { gate.relayPrefix.store(static_cast<uint32>(length)); }
  // The server takes only UTF-8 (005 UTF8ONLY): lines go out as UTF-8,
  // whatever the set, until the next connection.
  void SetUtf8Only() { gate.utf8Only.store(true); }
  // The server relays lines of up to length bytes, CR LF included (005
  // LINELEN), until the next connection.
  void SetRelayedLineMax(size_t length) { gate.relayedLineMax.store(static_cast<uint32>(length)); }
  bool Utf8Only() const { return gate.utf8Only.load(); }
  // Lines that are not urgent go burst at once, then one every interval µs;
  // 0 sends them as they come. Takes effect at the next line.
  void SetPacing(uint32 burst, bigtime_t interval) {
    gate.sendBurst.store(burst);
    gate.sendInterval.store(interval);
  }
  // Lines queued and not yet handed to the socket.
  int32 Waiting() const { return gate.queued.load(); }
  // Lines a QUIT overtook or a disconnect left waiting, never sent, since
  // the last call.
  uint32 TakeDiscarded() { return gate.discarded.exchange(0); }
  static constexpr int32 kWaitingMax = 4000;
  // Typed lines Send dropped because the writer's queue stayed full.
  uint32 DroppedLines() const { return dropped; }
  // Automatic answers Send refused to keep room for typed lines.
  uint32 DroppedAnswers() const { return droppedAnswers; }
  // When the current connection last brought a line (system_time()); its
  // start counts as one.
  bigtime_t LastArrival() const { return reader.LastArrival(); }
  // The reader's thread, -1 when none runs.
  thread_id ReaderThread() const { return reader.RunningThread(); }
  // For tests: the reader has its whole limit of events out and waits.
  bool ReaderWaitsForRoom() const { return reader.IsWaitingForRoom(); }

 private:
  static constexpr bigtime_t kSendWait = 1000000;

  status_t Post(const char* line, bool urgent, bigtime_t wait);
  // What Connect does once the connection is open.
  void StartLink();
  static int32 ConnectorMain(void* data);

  IPConnection connection;
  std::atomic<uint32> encoding;
  irc_writer* writer;  // deletes itself once it has quit
  irc_reader reader;

  LinkGate gate;
  int32 lastGeneration = 0;
  BMessenger writerLink;       // stays safe to use once the writer has gone
  thread_id writerThread = -1;
  bool overflowing = false;
  uint32 dropped = 0;
  uint32 droppedAnswers = 0;

  // Bumped to give up the attempt in progress; its Open watches it.
  std::atomic<uint32> attempts{0};
  uint32 pendingAttempt = 0;  // the attempt a QeCO is awaited for; 0 none
  uint32 connectorAttempt = 0;  // the connector's; set before it starts
  thread_id connector = -1;
  BMessenger connectReply;
  TlsFailure tlsFailure;
};
