// The waiting end of a synchronous send; completed once, by the handler's
// reply, by the end of dispatch, or with an error when the target goes away.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/app/BMessage.h"

struct BMessage::ReplySlot {
  void Complete(status_t status, const BMessage& reply) {
    {
      std::lock_guard<std::mutex> g(m);
      if (done) return;
      done = true;
      result = status;
      message = reply;
    }
    cv.notify_all();
  }
  bool IsDone() {
    std::lock_guard<std::mutex> g(m);
    return done;
  }
  status_t Wait(BMessage* reply, bigtime_t timeout);

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  status_t result = B_OK;
  BMessage message;
};
