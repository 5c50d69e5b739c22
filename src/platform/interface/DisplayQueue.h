// The changes of one shown window on their way to the display. The window's
// thread pushes (never waiting for the display); the display takes whatever
// has gathered as one batch. Consecutive appends to a text view and adjacent
// row inserts merge, and a list reset drops that list's earlier row changes.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/interface/DisplayChange.h"

class BDisplay;

class DisplayQueue : public std::enable_shared_from_this<DisplayQueue> {
 public:
  DisplayQueue(int32 windowId, std::shared_ptr<BDisplay> display);

  int32 WindowId() const { return windowId_; }
  // Any thread. Asks the display to come for a batch when none is pending.
  // A change folded into one already pending is left as it was, so the
  // caller may reuse its buffers for the next one.
  void Push(DisplayChange&& change);
  // The display's side: everything pushed since the last Take, in order.
  std::vector<DisplayChange> Take();

 private:
  bool Merge(DisplayChange& change);

  const int32 windowId_;
  const std::shared_ptr<BDisplay> display_;
  std::mutex m_;
  std::vector<DisplayChange> pending_;
  bool scheduled_ = false;
};
