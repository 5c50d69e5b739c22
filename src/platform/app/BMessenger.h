// Addresses a handler in a looper from any thread. A messenger stays safe to
// use after its target has gone: sends then fail with B_BAD_PORT_ID.
#pragma once

#include <memory>
#include <vector>

#include "platform/app/BMessage.h"

class BHandler;
class BLooper;
class FlowLimit;
struct LooperPort;

class BMessenger {
 public:
  BMessenger() = default;
  // Addresses handler inside its looper, or the looper itself when handler is
  // null. The handler must already belong to a looper.
  explicit BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
                      status_t* result = nullptr);

  bool IsValid() const;  // the target's looper still takes messages

  // Queues a copy and returns; waits at most timeout for room in a full queue.
  status_t SendMessage(uint32 what) const;
  status_t SendMessage(const BMessage* message, BHandler* replyTo = nullptr,
                       bigtime_t timeout = B_INFINITE_TIMEOUT) const;
  // Queues the message itself, waiting for room in a full queue. With flow,
  // first takes a share of it (see FlowLimit.h), waiting while the sender
  // has its whole limit out: B_INTERRUPTED once the flow is interrupted.
  status_t SendMessage(BMessage&& message, const std::shared_ptr<FlowLimit>& flow = nullptr) const;
  // Queues a copy and waits until the target's thread has finished with it.
  // Returns an error at once if the target quits or goes away first, and
  // B_WOULD_BLOCK when called on the target looper's own thread.
  status_t SendMessage(const BMessage* message, BMessage* reply,
                       bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
                       bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

  bool operator==(const BMessenger& other) const {
    return port_ == other.port_ && handler_ == other.handler_;
  }

 private:
  std::shared_ptr<LooperPort> port_;
  BHandler* handler_ = nullptr;
};

// While one lives, the wake-ups that the calling thread's posts of limited
// messages (FlowLimit.h) cost sleeping loopers are held back until Flush or
// its end, so that a run of posts costs each looper one wake-up. No one
// waits for such a message but its sender, and every wait of the kit on
// this thread (for room, for a share, for a reply) flushes first.
class BWakeBatch {
 public:
  BWakeBatch();
  ~BWakeBatch();
  BWakeBatch(const BWakeBatch&) = delete;
  BWakeBatch& operator=(const BWakeBatch&) = delete;
  // Wakes what the calling thread's batches hold back; harmless without one.
  // A handler that is to wait outside the kit for long calls it first.
  static void Flush();
  // Posts the calling thread's innermost batch holds back.
  static int32 Held();

 private:
  friend struct LooperPort;
  void Wake();

  std::vector<std::shared_ptr<LooperPort>> ports_;
  int32 held_ = 0;
  BWakeBatch* outer_;
};
