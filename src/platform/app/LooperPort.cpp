#include "platform/app/LooperPort.h"

#include <chrono>

#include "platform/app/ReplySlot.h"
#include "platform/kernel/Spin.h"

namespace {
thread_local std::vector<std::shared_ptr<LooperPort>>* t_deferList = nullptr;
thread_local bool t_deferring = false;
}  // namespace

void LooperPort::DeferWakes(std::vector<std::shared_ptr<LooperPort>>* list) {
  t_deferList = list;
  t_deferring = false;
}

void LooperPort::StartDeferring() {
  if (t_deferList) t_deferring = true;
}

void LooperPort::WakeDeferred(std::vector<std::shared_ptr<LooperPort>>* list) {
  t_deferList = nullptr;
  t_deferring = false;
  for (auto& port : *list) {
    std::lock_guard<std::mutex> l(port->m);
    port->cv.notify_one();
  }
  list->clear();
}

status_t LooperPort::Push(const BMessage& message, BHandler* handler, bigtime_t timeout,
                          std::shared_ptr<BMessage::ReplySlot> slot) {
  std::function<void()> wakeUp;
  {
    std::unique_lock<std::mutex> l(m);
    if (!open) return B_BAD_PORT_ID;
    // A looper posting to itself must never wait for its own queue.
    bool self = owner >= 0 && owner == find_thread(nullptr);
    if (capacity > 0 && !self && static_cast<int32>(queue.size()) >= capacity) {
      if (timeout <= 0) return B_WOULD_BLOCK;
      auto hasRoom = [&] { return !open || static_cast<int32>(queue.size()) < capacity; };
      if (timeout == B_INFINITE_TIMEOUT) {
        room.wait(l, hasRoom);
      } else if (!room.wait_for(l, std::chrono::microseconds(timeout), hasRoom)) {
        return B_TIMED_OUT;
      }
      if (!open) return B_BAD_PORT_ID;
    }
    queue.push_back(Entry{message, handler});
    if (slot) queue.back().message.SetReplySlot(std::move(slot));
    queued.store(static_cast<int32>(queue.size()), std::memory_order_release);
    wakeUp = notify;
    if (t_deferring && !self)
      t_deferList->push_back(shared_from_this());
    else
      cv.notify_one();
  }
  if (wakeUp) wakeUp();
  return B_OK;
}

status_t LooperPort::PushAt(const BMessage& message, BHandler* handler, bigtime_t deadline) {
  std::function<void()> wakeUp;
  {
    std::lock_guard<std::mutex> l(m);
    if (!open) return B_BAD_PORT_ID;
    const bool earliest = timed.empty() || deadline < timed.begin()->first;
    timed.emplace(deadline, Entry{message, handler});
    // The sleeping loop must learn of an earlier deadline.
    if (earliest) {
      cv.notify_one();
      wakeUp = notify;
    }
  }
  if (wakeUp) wakeUp();
  return B_OK;
}

void LooperPort::MoveDueLocked(bigtime_t now) {
  while (!timed.empty() && timed.begin()->first <= now) {
    queue.push_back(std::move(timed.begin()->second));
    timed.erase(timed.begin());
  }
  queued.store(static_cast<int32>(queue.size()), std::memory_order_release);
}

bigtime_t LooperPort::NextDeadlineLocked() const {
  return timed.empty() ? B_INFINITE_TIMEOUT : timed.begin()->first;
}

bool LooperPort::Pop(Entry* entry) {
  // A looper in a conversation (a synchronous sender feeding it line by
  // line) finds the next message within microseconds: spin briefly first.
  if (spinNext) SpinUntil([&] { return queued.load(std::memory_order_acquire) > 0; });
  std::unique_lock<std::mutex> l(m);
  for (;;) {
    if (!timed.empty()) MoveDueLocked(system_time());
    if (!queue.empty() || !open || wake) break;
    const bigtime_t next = NextDeadlineLocked();
    if (next == B_INFINITE_TIMEOUT) {
      cv.wait(l);
    } else {
      const bigtime_t left = next - system_time();
      if (left > 0) cv.wait_for(l, std::chrono::microseconds(left));
    }
  }
  wake = false;
  if (queue.empty()) return false;
  *entry = std::move(queue.front());
  queue.pop_front();
  queued.store(static_cast<int32>(queue.size()), std::memory_order_release);
  room.notify_one();
  // Spin before the next sleep while a conversation or a burst goes on: a
  // waiting sender, more queued, or the last message only just before.
  bigtime_t now = system_time();
  spinNext = entry->message.IsSourceWaiting() || !queue.empty() || now - lastPop < 50;
  lastPop = now;
  return true;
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
    queued.store(0, std::memory_order_release);
  }
  cv.notify_all();
  room.notify_all();
  for (auto& e : left)
    if (auto slot = e.message.TakeReplySlot()) slot->Complete(B_BAD_PORT_ID, BMessage());
}

bool LooperPort::IsOpen() {
  std::lock_guard<std::mutex> l(m);
  return open;
}
