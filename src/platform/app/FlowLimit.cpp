/*
 * Counts the shares that are out in an atomic, so taking or returning one needs the mutex only
 * when a sender has to wait for half the limit to come back.
 */
#include "platform/app/FlowLimit.h"

FlowLimit::FlowLimit(int32 limit) : limit_(limit > 0 ? limit : 1) {}

bool FlowLimit::TryAcquire() {
  if (interrupted_.load()) return false;
  int32 n = inFlight_.load();
  // A failed exchange reloads n, so the limit is tested afresh before each try.
  while (n < limit_)
    if (inFlight_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

bool FlowLimit::Acquire() {
  if (TryAcquire()) return true;
  if (interrupted_.load()) return false;
  std::unique_lock<std::mutex> l(m_);
  // Set before looking again: a Release that follows sees it and wakes us.
  waiting_.store(true);
  room_.wait(l, [&] { return interrupted_.load() || inFlight_.load() <= limit_ / 2; });
  waiting_.store(false);
  if (interrupted_.load()) return false;
  inFlight_.fetch_add(1);
  return true;
}

void FlowLimit::Release() {
  const int32 n = inFlight_.fetch_sub(1) - 1;
  if (waiting_.load() && n <= limit_ / 2) {
    std::lock_guard<std::mutex> l(m_);
    room_.notify_all();
  }
}

void FlowLimit::Interrupt() {
  interrupted_.store(true);
  // With the mutex taken, the notify cannot fall between a waiter's test and its sleep.
  std::lock_guard<std::mutex> l(m_);
  room_.notify_all();
}
