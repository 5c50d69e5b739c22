/*
 * Sends messages to a looper's queue and, for synchronous sends, waits for the answer. A messenger
 * shares ownership of the port instead of pointing at the looper, so it can outlast it. The
 * synchronous send passes a reply slot along with the message and then blocks in Wait until that
 * slot is completed.
 */
#include "platform/app/BMessenger.h"

#include <chrono>

#include "platform/app/BLooper.h"
#include "platform/app/FlowLimit.h"
#include "platform/app/LooperPort.h"
#include "platform/app/ReplySlot.h"

// The done flag covers an answer that arrives before the wait starts as well as spurious wake-ups.
// On a timeout or a failed result, reply stays untouched.
status_t BMessage::ReplySlot::Wait(BMessage* reply, bigtime_t timeout) {
  std::unique_lock<std::mutex> l(m);
  auto ready = [&] { return done; };
  if (timeout == B_INFINITE_TIMEOUT) {
    cv.wait(l, ready);
  } else if (!cv.wait_for(l, std::chrono::microseconds(timeout), ready)) {
    return B_TIMED_OUT;
  }
  if (result == B_OK && reply) *reply = message;
  return result;
}

BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result) {
  status_t st = B_BAD_VALUE;
  const BLooper* target = looper;
  if (handler && !target) target = handler->Looper();
  if (target && (!handler || target->HasHandler(handler))) {
    port_ = target->Port();
    // The looper itself is stored as null, so both ways of addressing it compare equal.
    handler_ = const_cast<BHandler*>(handler == target ? nullptr : handler);
    st = B_OK;
  }
  if (result) *result = st;
}

bool BMessenger::IsValid() const { return port_ && port_->IsOpen(); }

status_t BMessenger::SendMessage(uint32 what) const {
  BMessage m(what);
  return SendMessage(&m);
}

status_t BMessenger::SendMessage(const BMessage* message, BHandler* replyTo,
                                 bigtime_t timeout) const {
  (void)replyTo;
  if (!message) return B_BAD_VALUE;
  if (!port_) return B_BAD_PORT_ID;
  return port_->Push(*message, handler_, timeout);
}

status_t BMessenger::SendMessage(BMessage&& message, const std::shared_ptr<FlowLimit>& flow) const {
  if (!port_) return B_BAD_PORT_ID;
  if (flow) {
    if (!flow->TryAcquire()) {
      // The looper that gives shares back may wait for a held-back wake-up.
      BWakeBatch::Flush();
      if (!flow->Acquire()) return B_INTERRUPTED;
    }
    // Attached before the push, so the share travels with the message and returns when that is
    // destroyed.
    message.SetFlowShare(flow);
  }
  return port_->Push(std::move(message), handler_, B_INFINITE_TIMEOUT);
}

status_t BMessenger::SendMessage(const BMessage* message, BMessage* reply,
                                 bigtime_t deliveryTimeout, bigtime_t replyTimeout) const {
  if (!message) return B_BAD_VALUE;
  if (!port_) return B_BAD_PORT_ID;
  // The looper's own thread would wait for a message only it can handle.
  if (port_->IsOwner()) return B_WOULD_BLOCK;
  auto slot = std::make_shared<BMessage::ReplySlot>();
  status_t st = port_->Push(*message, handler_, deliveryTimeout, slot);
  if (st != B_OK) return st;
  BWakeBatch::Flush();
  return slot->Wait(reply, replyTimeout);
}
