// The reader of the server link: a thread that reads the connection line by
// line and posts each line's event, tagged with its connection, to the
// server window. It posts without waiting for the event to be handled, but
// never has more than kInFlight events out (queued or being handled, in the
// server window or in the window it routed them to): past that it stops
// reading until half of them are done, so a flood costs bounded memory and
// drops nothing, and the server stops being read while the client falls
// behind. It is stopped cooperatively: Cancel and Stop end that wait too, so
// the server window may stop it from its own thread at any time; a stopped
// thread posts nothing more, never reads again, and keeps what it uses in a
// run of its own until it has ended.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/app/BMessenger.h"
#include "platform/kernel/kernel.h"

class IPConnection;

// Added to every event a reader delivers: the connection it was read from,
// so the server window can drop what an older connection's reader sent.
inline constexpr const char* QELVO_CONN = "QELVO:CONN";

class irc_reader {
 public:
  // Events of one reader out at once, at most.
  static constexpr int32 kInFlight = 512;

  explicit irc_reader(std::atomic<uint32>* encoding);
  // Stops the reader and waits for every thread it started (close the
  // connection first: a read in progress must return).
  ~irc_reader();
  irc_reader(const irc_reader&) = delete;
  irc_reader& operator=(const irc_reader&) = delete;

  void SetMessenger(BMessenger messenger);
  // Starts a thread that reads connection and tags its events with
  // generation, after stopping the one before. The connection must have
  // been closed since any earlier Start, so a read in progress has returned.
  void Start(IPConnection* connection, int32 generation);
  // Marks the running thread as stopped without waiting (so a read ended by
  // the close that follows is not reported as a lost connection) and ends
  // its wait for room.
  void Cancel();
  // Cancels, then waits for a read in progress to return (close the
  // connection first); the thread is joined later.
  void Stop();
  // The thread Start made, -1 when none runs.
  thread_id RunningThread() const { return thread; }
  // When the last line (any line, or part of an over-long one) arrived, in
  // system_time(); Start counts as one.
  bigtime_t LastArrival() const { return lastArrival.load(std::memory_order_relaxed); }
  // For tests, on the thread that starts and stops it: the running thread
  // waits for its events to be handled before it reads on.
  bool IsWaitingForRoom() const;

 private:
  struct Run;
  static int32 Main(void* data);
  static int32 ReadLoop(Run* run);
  void ReapFinished();

  std::atomic<uint32>* encoding;
  std::atomic<bigtime_t> lastArrival{0};
  BMessenger messenger;
  // Held by a thread while it reads, so Stop can wait for that read.
  std::mutex reading;
  std::mutex lock;                          // guards runs
  std::shared_ptr<Run> current;             // the running thread's run
  std::vector<std::shared_ptr<Run>> runs;   // every thread not yet joined
  thread_id thread = -1;
};
