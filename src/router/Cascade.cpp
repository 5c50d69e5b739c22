#include "router/Cascade.h"

#include <algorithm>
#include <cmath>

BRect CascadeFrame(BRect frame, const std::vector<BRect>& open, BRect screen) {
  const float width = frame.Width(), height = frame.Height();
  // The spots that keep the window on the screen; the first one always counts.
  int spots = 1;
  while (spots < 1000 && frame.left + spots * QELVO_CASCADE_STEP + width <= screen.right &&
         frame.top + spots * QELVO_CASCADE_STEP + height <= screen.bottom)
    ++spots;
  auto at = [&](int i) {
    BRect r = frame;
    r.OffsetTo(frame.left + i * QELVO_CASCADE_STEP, frame.top + i * QELVO_CASCADE_STEP);
    return r;
  };
  auto taken = [&](const BRect& r) {
    return std::any_of(open.begin(), open.end(),
                       [&](const BRect& o) { return o.left == r.left && o.top == r.top; });
  };
  for (int i = 0; i < spots; ++i)
    if (!taken(at(i))) return at(i);
  // All taken: on from the newest, back to the first spot past the last.
  int newest = 0;
  if (!open.empty()) {
    const float step = (open.back().left - frame.left) / QELVO_CASCADE_STEP;
    if (step >= 0 && step == std::floor(step) && open.back().top - frame.top == step * QELVO_CASCADE_STEP)
      newest = static_cast<int>(step);
  }
  return at((newest + 1) % spots);
}
