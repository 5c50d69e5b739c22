/*
 * Passes messages from sending threads to one looper through a queue guarded by the port's mutex.
 * Push adds to the queue and PushAt to a map ordered by deadline; TakeAll moves what is due behind
 * the queue and hands over everything in one go. On a bounded port each taken entry keeps its room
 * until Handled is called for it. A BWakeBatch on the sending thread holds back wake-ups, so a run
 * of limited messages wakes the looper once, when the batch wakes its ports.
 */
#include "platform/app/LooperPort.h"

#include <chrono>

#include "platform/app/BMessenger.h"
#include "platform/app/ReplySlot.h"

namespace {
thread_local BWakeBatch* t_batch = nullptr;
}  // namespace

BWakeBatch::BWakeBatch() : outer_(t_batch) { t_batch = this; }

BWakeBatch::~BWakeBatch() {
  Wake();
  t_batch = outer_;
}

void BWakeBatch::Wake() {
  for (auto& port : ports_) {
    std::lock_guard<std::mutex> l(port->m);
    // Cleared under the port's mutex, so the next deferred push lists the port again.
    port->wakeDeferred = false;
    if (port->sleeping) port->cv.notify_one();
  }
  ports_.clear();
  held_ = 0;
}

int32 BWakeBatch::Held() { return t_batch ? t_batch->held_ : 0; }

void BWakeBatch::Flush() {
  // Nested batches each list their own ports, so the walk goes out through all of them.
  for (BWakeBatch* b = t_batch; b; b = b->outer_) b->Wake();
}

status_t LooperPort::Push(BMessage&& message, BHandler* handler, bigtime_t timeout,
                          std::shared_ptr<BMessage::ReplySlot> slot) {
  std::function<void()> wakeUp;
  {
    std::unique_lock<std::mutex> l(m);
    if (!open) return B_BAD_PORT_ID;
    // A looper posting to itself must never wait for its own queue.
    const bool self = owner >= 0 && owner == find_thread(nullptr);
    // Taken entries count until handled: with capacity 10, 4 queued and 6 taken is full.
    auto full = [&] { return static_cast<int32>(queue.size()) + taken >= capacity; };
    if (capacity > 0 && !self && full()) {
      if (timeout <= 0) return B_WOULD_BLOCK;
      // Whoever makes room may wait for a wake-up this thread holds back.
      l.unlock();
      BWakeBatch::Flush();
      l.lock();
      auto hasRoom = [&] { return !open || !full(); };
      if (timeout == B_INFINITE_TIMEOUT) {
        room.wait(l, hasRoom);
      } else if (!room.wait_for(l, std::chrono::microseconds(timeout), hasRoom)) {
        return B_TIMED_OUT;
      }
      if (!open) return B_BAD_PORT_ID;
    }
    // A loop that takes everything at each wake-up needs one per run of posts.
    if (queue.empty() && taken == 0) wakeUp = notify;
    const bool limited = message.HoldsFlowShare();
    queue.push_back(Entry{std::move(message), handler});
    if (slot) queue.back().message.SetReplySlot(std::move(slot));
    queued.store(static_cast<int32>(queue.size()), std::memory_order_release);
    if (sleeping) {
      // Only messages holding a flow share are deferred. held_ counts every one, while
      // wakeDeferred keeps the port listed once.
      if (limited && t_batch && !self) {
        ++t_batch->held_;
        if (!wakeDeferred) {
          wakeDeferred = true;
          t_batch->ports_.push_back(shared_from_this());
        }
      } else {
        cv.notify_one();
      }
    }
  }
  // Called on a copy with the mutex released, so the callback may use this port itself.
  if (wakeUp) wakeUp();
  return B_OK;
}

status_t LooperPort::PushAt(const BMessage& message, BHandler* handler, bigtime_t deadline) {
  std::function<void()> wakeUp;
  {
    std::lock_guard<std::mutex> l(m);
    if (!open) return B_BAD_PORT_ID;
    // An equal deadline needs no wake-up: the loop already wakes at that time.
    const bool earliest = timed.empty() || deadline < timed.begin()->first;
    timed.emplace(deadline, Entry{message, handler});
    // The sleeping loop must learn of an earlier deadline.
    if (earliest) {
      if (sleeping) cv.notify_one();
      wakeUp = notify;
    }
  }
  if (wakeUp) wakeUp();
  return B_OK;
}

void LooperPort::MoveDueLocked(bigtime_t now) {
  // Entries with equal deadlines leave in the order they were posted, as the multimap inserts
  // behind its equals.
  while (!timed.empty() && timed.begin()->first <= now) {
    queue.push_back(std::move(timed.begin()->second));
    timed.erase(timed.begin());
  }
}

bool LooperPort::TakeAll(std::deque<Entry>* batch, bool wait) {
  std::unique_lock<std::mutex> l(m);
  for (;;) {
    // Looked at again in every round, so a wait that ends at a deadline finds its entry queued
    // here.
    if (!timed.empty()) MoveDueLocked(system_time());
    if (!queue.empty() || !open || wake || !wait) break;
    sleeping = true;
    if (timed.empty()) {
      cv.wait(l);
    } else {
      const bigtime_t left = timed.begin()->first - system_time();
      if (left > 0) cv.wait_for(l, std::chrono::microseconds(left));
    }
    sleeping = false;
  }
  wake = false;
  // After a forced wake-up on an open port this returns true with batch untouched.
  if (queue.empty()) return open;
  if (capacity > 0) taken += static_cast<int32>(queue.size());
  if (batch->empty()) {
    batch->swap(queue);
  } else {
    for (Entry& e : queue) batch->push_back(std::move(e));
    queue.clear();
  }
  queued.store(0, std::memory_order_release);
  return true;
}

void LooperPort::Handled() {
  if (capacity <= 0) return;
  std::lock_guard<std::mutex> l(m);
  // Close resets the count while a taken batch may still be in handling, so it must stop at zero.
  if (taken > 0) --taken;
  room.notify_one();
}

void LooperPort::Wake() {
  std::lock_guard<std::mutex> l(m);
  // Stays set until the next TakeAll, so a wake-up that comes before the sleep is not lost.
  wake = true;
  cv.notify_all();
}

void LooperPort::SetOwner(thread_id thread, std::function<void()> wakeUp) {
  std::lock_guard<std::mutex> l(m);
  owner = thread;
  notify = std::move(wakeUp);
}

bool LooperPort::IsOwner() {
  std::lock_guard<std::mutex> l(m);
  return owner >= 0 && owner == find_thread(nullptr);
}

void LooperPort::Close() {
  std::deque<Entry> left;
  {
    std::lock_guard<std::mutex> l(m);
    open = false;
    looper = nullptr;
    notify = nullptr;
    left.swap(queue);
    for (auto& t : timed) left.push_back(std::move(t.second));
    timed.clear();
    taken = 0;
    queued.store(0, std::memory_order_release);
  }
  cv.notify_all();
  room.notify_all();
  // Waiting senders are released outside the mutex, and the entries are destroyed outside it as
  // well.
  for (auto& e : left)
    if (auto slot = e.message.TakeReplySlot()) slot->Complete(B_BAD_PORT_ID, BMessage());
}

bool LooperPort::IsOpen() {
  std::lock_guard<std::mutex> l(m);
  return open;
}
