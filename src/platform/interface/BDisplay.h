// What a display offers the interface kit. Installed once, before or after
// windows are shown (shown windows then send it everything); none installed
// means headless: the model works alone.
#pragma once

#include <memory>

#include "platform/interface/AlertRequest.h"
#include "platform/interface/BRect.h"
#include "platform/interface/DisplayQueue.h"

class BDisplay {
 public:
  virtual ~BDisplay();

  // Any thread, never blocks, may be called after the display has shut down
  // (then does nothing): come and Take the queue's batch.
  virtual void Schedule(std::shared_ptr<DisplayQueue> queue) = 0;
  // Any thread but the display's, never blocks: show the alert and Answer it
  // when the user picks a button (or with -1 when the display shuts down).
  virtual void ShowAlert(std::shared_ptr<AlertRequest> request) = 0;
  // On the display's own thread: show the alert and return the answer.
  virtual int32 RunAlert(std::shared_ptr<AlertRequest> request) = 0;
  virtual bool IsDisplayThread() const = 0;
  // Any thread: the part of the screen windows may take.
  virtual BRect ScreenFrame() const { return BRect(0, 0, 1023, 767); }

  // Installs the display (null: none) and tells every shown window.
  static void Install(std::shared_ptr<BDisplay> display);
  static std::shared_ptr<BDisplay> Current();
  // The current display's screen frame; without a display, the default one.
  static BRect CurrentScreenFrame();
};
