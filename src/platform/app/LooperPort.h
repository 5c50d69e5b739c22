// The queue of one looper, shared with every messenger that addresses it, so
// that a send to a looper that has gone fails cleanly instead of touching it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/app/BMessage.h"

class BHandler;
class BLooper;

struct LooperPort : std::enable_shared_from_this<LooperPort> {
  struct Entry {
    BMessage message;
    BHandler* handler = nullptr;  // null: the looper's preferred handler
  };

  explicit LooperPort(int32 capacity) : capacity(capacity) {}

  // Queues a copy. Waits for room up to timeout when the queue is full;
  // B_BAD_PORT_ID once the port has closed, B_WOULD_BLOCK/B_TIMED_OUT when full.
  status_t Push(const BMessage& message, BHandler* handler, bigtime_t timeout,
                std::shared_ptr<BMessage::ReplySlot> slot = nullptr);
  // Queues a copy that becomes due at deadline (system_time()); it waits
  // for no room and is dropped if the port closes first.
  status_t PushAt(const BMessage& message, BHandler* handler, bigtime_t deadline);
  // Waits for the next entry; false once the port is closed and empty.
  bool Pop(Entry* entry);
  // Moves the timed entries that are due into the queue; under m.
  void MoveDueLocked(bigtime_t now);
  // The earliest timed deadline, or B_INFINITE_TIMEOUT; under m.
  bigtime_t NextDeadlineLocked() const;
  // While the calling thread handles a message whose sender waits, a handler
  // may put off the wake-ups its posts cost until that sender has its answer
  // (a reader need not wait while the router feeds windows). Only a handler
  // that waits for nothing after posting may ask (StartDeferring).
  static void DeferWakes(std::vector<std::shared_ptr<LooperPort>>* list);
  static void StartDeferring();
  static void WakeDeferred(std::vector<std::shared_ptr<LooperPort>>* list);
  // Refuses further messages and fails every waiting synchronous sender.
  void Close();
  bool IsOpen();

  std::mutex m;
  std::condition_variable cv;       // entries arrived or port closed
  std::condition_variable room;     // an entry left a full queue
  std::deque<Entry> queue;
  std::multimap<bigtime_t, Entry> timed;  // delayed posts, by deadline
  std::atomic<int32> queued{0};     // queue.size(), readable without the mutex
  int32 capacity;                   // 0: unbounded
  bool open = true;
  bool wake = false;                // a forced wake-up with no entry
  thread_id owner = -1;             // the looper's thread, never blocked by its own posts
  bool spinNext = false;            // the consumer's: a conversation or a burst goes on
  bigtime_t lastPop = 0;            // the consumer's: when it took the last message
  BLooper* looper = nullptr;        // valid while open
  std::function<void()> notify;     // called after each push (display event loops)
};
