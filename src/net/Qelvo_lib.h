// The server link: the TCP connection to the IRC server with the reader
// thread that turns received lines into events for the router, and the writer
// looper that sends lines. Every call but the constructor's, SetMessenger's
// and the first SetEncoding's is made on the server window's thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/IPConnection.h"
#include "net/WireLine.h"
#include "platform/app/BLooper.h"
#include "platform/app/BMessenger.h"

// Added to every event a reader delivers: the connection it was read from,
// so the server window can drop what an older connection's reader sent.
inline constexpr const char* QELVO_CONN = "QELVO:CONN";

class Qelvo : public IPConnection {
 public:
  // Lets a writer write only while its own connection is the open one.
  struct LinkGate {
    std::mutex m;
    int32 current = 0;  // generation of the open connection; 0 when none
    // Lines posted to the writer and not yet taken off its queue.
    std::atomic<int32> queued{0};
  };

  // Who a line is for: the user's own lines may fill the writer's whole
  // queue; automatic answers (PONG, CTCP) keep half of it free for them.
  enum class SendKind { kTyped, kAutomatic };

  class irc_io {
   public:
    explicit irc_io(std::atomic<uint32>* encoding);
    virtual int32 real_thread_func();
    virtual ~irc_io();
    virtual void Start();
    virtual void Stop();
    irc_io(const irc_io&) = delete;
    irc_io& operator=(const irc_io&) = delete;

    static int32 thread_func(void* data);
    void SetConnection(IPConnection* connection);
    // The thread Start made, -1 when none runs.
    thread_id RunningThread() const { return thread; }

   protected:
    thread_id thread;
    sem_id lock;
    IPConnection* connection;
    const char* name;
    std::atomic<uint32>* encoding;
  };

  // Reads lines and delivers each event synchronously to its messenger. It
  // is stopped cooperatively: Stop never waits for a delivery in progress
  // (its caller is the thread that handles them); a stopped thread delivers
  // nothing after the event it may be waiting on, never reads again, and
  // keeps what it uses in a run of its own until it has ended.
  class irc_reader : public irc_io {
   public:
    explicit irc_reader(std::atomic<uint32>* encoding);
    ~irc_reader() override;
    int32 real_thread_func() override;
    // Starts a thread that reads the connection and tags its events with
    // the generation. The connection must have been closed since any earlier
    // Start, so a read in progress has returned.
    void Start() override;
    // Waits for a read in progress to return (close the connection first),
    // then lets the thread go; it is joined later.
    void Stop() override;
    // Marks the running thread as stopped without waiting, so that a read
    // ended by the close that follows is not reported as a lost connection.
    void Cancel();
    void SetMessenger(BMessenger messenger);
    void SetGeneration(int32 generation);

   private:
    struct Run;
    int32 ReadLoop(Run* run);
    void ReapFinished();

    BMessenger messenger;
    int32 generation = 0;
    std::shared_ptr<Run> current;             // the running thread's run
    std::vector<std::shared_ptr<Run>> runs;   // every thread not yet joined; under lock
  };

  class irc_writer : public irc_io, public BLooper {
   public:
    // Writes only while gate->current equals generation.
    irc_writer(std::atomic<uint32>* encoding, LinkGate* gate = nullptr, int32 generation = 0);
    ~irc_writer() override;
    int32 real_thread_func() override;
    void Start() override;
    void Stop() override;
    bool QuitRequested() override;
    void DispatchMessage(BMessage* message, BHandler* handler) override;

   private:
    void WriteRequest(BMessage* message);

    std::atomic<bool> running{false};
    LinkGate* gate;
    int32 generation;
    std::string scratch;
    std::string diagnostic;
    char wire[QELVO_SEND_LINE_SIZE];
    char out[QELVO_SEND_LINE_SIZE];
  };

  Qelvo();
  // Disconnects and waits for every reader thread to end. A reader let go
  // while it waited for a delivery ends once that delivery returns, so the
  // link is destroyed on the server window's thread only after its queue has
  // closed (as when the window quits), or on a thread events are not sent to.
  ~Qelvo();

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
  // done); 0 when connected, both threads then run; 1 when the attempt failed.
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
  // queued, false when not connected or dropped. The queue holds 100 lines.
  // A typed line waits up to one second for room when the queue is full,
  // then is dropped, counted and said so; while the queue stays full,
  // further typed lines are dropped at once. An automatic line never waits:
  // it is dropped and counted once the queue holds half its lines, so that
  // a server flooding requests while it reads nothing cannot crowd out what
  // the user types. Lines are never reordered.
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
  // Typed lines Send dropped because the writer's queue stayed full.
  uint32 DroppedLines() const { return dropped; }
  // Automatic answers Send refused to keep room for typed lines.
  uint32 DroppedAnswers() const { return droppedAnswers; }
  // The reader's thread, -1 when none runs.
  thread_id ReaderThread() const { return reader.RunningThread(); }

 private:
  static constexpr bigtime_t kSendWait = 1000000;

  status_t Post(const char* line, bigtime_t wait);
  // What Connect does once the connection is open.
  void StartLink();
  static int32 ConnectorMain(void* data);

  std::atomic<uint32> encoding;
  irc_writer* writer;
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
};
