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

  // Queues the message. Waits for room up to timeout when the queue is full;
  // B_BAD_PORT_ID once the port has closed, B_WOULD_BLOCK/B_TIMED_OUT when
  // full (the message is then destroyed, giving back any share it holds).
  status_t Push(BMessage&& message, BHandler* handler, bigtime_t timeout,
                std::shared_ptr<BMessage::ReplySlot> slot = nullptr);
  status_t Push(const BMessage& message, BHandler* handler, bigtime_t timeout,
                std::shared_ptr<BMessage::ReplySlot> slot = nullptr) {
    return Push(BMessage(message), handler, timeout, std::move(slot));
  }
  // Queues a copy that becomes due at deadline (system_time()); it waits
  // for no room and is dropped if the port closes first.
  status_t PushAt(const BMessage& message, BHandler* handler, bigtime_t deadline);
  // Moves every queued entry (and every timed one that is due) to the end of
  // batch; with wait, sleeps first until there is one, the port closes or
  // Wake is called. False once the port is closed and nothing was taken.
  // On a bounded port the taken entries keep their room until Handled.
  bool TakeAll(std::deque<Entry>* batch, bool wait);
  // One entry TakeAll took is about to be handled: its room is free again.
  void Handled();
  // Ends a wait of TakeAll at once, with nothing taken.
  void Wake();
  // The thread that takes the entries, and what wakes a loop that is not
  // the port's own (null: the loop sleeps in TakeAll).
  void SetOwner(thread_id thread, std::function<void()> wakeUp = nullptr);
  // Called on the owner's thread.
  bool IsOwner();
  // Refuses further messages and fails every waiting synchronous sender.
  void Close();
  bool IsOpen();

  std::mutex m;
  std::condition_variable cv;       // entries arrived, port closed or woken
  std::condition_variable room;     // room came free in a full queue
  std::deque<Entry> queue;
  std::multimap<bigtime_t, Entry> timed;  // delayed posts, by deadline
  std::atomic<int32> queued{0};     // queue.size(), readable without the mutex
  int32 capacity;                   // 0: unbounded
  int32 taken = 0;                  // bounded: taken off the queue, not yet handled
  bool open = true;
  bool wake = false;                // a forced wake-up with no entry
  bool sleeping = false;            // the looper waits in TakeAll
  bool wakeDeferred = false;        // on some thread's BWakeBatch
  thread_id owner = -1;             // the looper's thread, never blocked by its own posts
  BLooper* looper = nullptr;        // valid while open
  // Called when a push finds nothing queued (display event loops, which
  // take everything at each wake-up).
  std::function<void()> notify;

 private:
  void MoveDueLocked(bigtime_t now);
};
