// Something that handles messages inside a looper.
#pragma once

#include <string>

#include "platform/app/BMessage.h"

class BLooper;

class BHandler {
 public:
  explicit BHandler(const char* name = nullptr);
  virtual ~BHandler();
  BHandler(const BHandler&) = delete;
  BHandler& operator=(const BHandler&) = delete;

  // Default: ignores the message (a waiting sender gets B_NO_REPLY).
  virtual void MessageReceived(BMessage* message);

  BLooper* Looper() const { return looper_; }
  const char* Name() const { return name_.c_str(); }

 private:
  friend class BLooper;
  BLooper* looper_ = nullptr;
  std::string name_;
};
