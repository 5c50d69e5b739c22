// A frame with scroll bars around one target view. Built around a target that
// is not yet in a window: the scroll view takes the target's place (grown by
// the border and the scroll bars) and holds the target as its child.
#pragma once

#include "platform/interface/BView.h"

class BScrollView : public BView {
 public:
  BScrollView(const char* name, BView* target, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
              uint32 flags = 0, bool horizontal = false, bool vertical = false,
              border_style border = B_FANCY_BORDER);
  ~BScrollView() override;

  BView* Target() const { return target_; }
  border_style Border() const { return border_; }
  bool HasHorizontalScrollBar() const { return horizontal_; }
  bool HasVerticalScrollBar() const { return vertical_; }

 protected:
  void Describe(std::vector<DisplayChange>* out) const override;

 private:
  BView* target_;
  bool horizontal_;
  bool vertical_;
  border_style border_;
};
