#include "platform/interface/BScrollView.h"

#include "platform/interface/DisplayChange.h"

namespace {

float BorderWidth(border_style border) {
  switch (border) {
    case B_FANCY_BORDER:
      return 2.0f;
    case B_PLAIN_BORDER:
      return 1.0f;
    default:
      return 0.0f;
  }
}

// The target's frame grown by the border on every side and by the scroll bars.
BRect AroundTarget(const BView* target, bool horizontal, bool vertical, border_style border) {
  BRect r = target ? target->Frame() : BRect(0, 0, 0, 0);
  float b = BorderWidth(border);
  r.left -= b;
  r.top -= b;
  r.right += b + (vertical ? B_V_SCROLL_BAR_WIDTH : 0);
  r.bottom += b + (horizontal ? B_H_SCROLL_BAR_HEIGHT : 0);
  return r;
}

}  // namespace

BScrollView::BScrollView(const char* name, BView* target, uint32 resizingMode, uint32 flags,
                         bool horizontal, bool vertical, border_style border)
    : BView(AroundTarget(target, horizontal, vertical, border), name, resizingMode, flags),
      target_(target),
      horizontal_(horizontal),
      vertical_(vertical),
      border_(border) {
  kind_ = ViewKind::ScrollView;
  if (target_) {
    if (target_->Parent()) target_->Parent()->RemoveChild(target_);
    float b = BorderWidth(border);
    target_->MoveTo(b, b);
    AddChild(target_);
  }
}

BScrollView::~BScrollView() = default;

// The display draws no frame of its own: the target's widget has the bars.
void BScrollView::Describe(std::vector<DisplayChange>* out) const { BView::Describe(out); }
