#include "platform/app/BHandler.h"

#include "platform/app/BLooper.h"

BHandler::BHandler(const char* name) : name_(name ? name : "") {}

BHandler::~BHandler() {
  // A handler that goes before its looper leaves no dangling entry there.
  if (looper_ && static_cast<BHandler*>(looper_) != this) looper_->RemoveHandler(this);
}

void BHandler::MessageReceived(BMessage* message) { (void)message; }
