// Bounds how many of one sender's messages are queued or being handled at
// once, so that a sender faster than its looper waits instead of filling
// memory. Each message posted under the limit holds a share of it, which a
// move carries along (to another looper too) and which is given back when
// the message is destroyed; copies hold none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/kernel/kernel.h"

class FlowLimit {
 public:
  explicit FlowLimit(int32 limit);
  FlowLimit(const FlowLimit&) = delete;
  FlowLimit& operator=(const FlowLimit&) = delete;

  // Takes a share, waiting while limit are out (until half of them are
  // back, so a waiting sender is woken once for a run of messages); false
  // once Interrupt has been called.
  bool Acquire();
  // Takes a share only if one is free at once.
  bool TryAcquire();
  // Gives a share back; kit-internal (messages do it).
  void Release();
  // Ends a wait in Acquire for good: every later Acquire fails at once.
  void Interrupt();

  int32 Limit() const { return limit_; }
  int32 InFlight() const { return inFlight_.load(); }
  // A sender waits in Acquire.
  bool IsWaiting() const { return waiting_.load(); }

 private:
  const int32 limit_;
  std::atomic<int32> inFlight_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> interrupted_{false};
  std::mutex m_;
  std::condition_variable room_;
};
