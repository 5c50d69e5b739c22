// A rectangle by its edges. Edges are inclusive: (0, 0, 9, 9) covers ten
// pixels a side, and Width() of it is 9.
#pragma once

#include "platform/interface/BPoint.h"

// Edges are stored as given and not put in order, so a rectangle may be invalid. The default one
// has a Width() of -1.
struct BRect {
  float left = 0.0f;
  float top = 0.0f;
  float right = -1.0f;  // an empty rectangle until set
  float bottom = -1.0f;

  constexpr BRect() = default;
  constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
  constexpr BRect(BPoint leftTop, BPoint rightBottom)
      : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

  constexpr float Width() const { return right - left; }
  constexpr float Height() const { return bottom - top; }
  constexpr bool IsValid() const { return left <= right && top <= bottom; }
  constexpr BPoint LeftTop() const { return {left, top}; }
  constexpr BPoint RightBottom() const { return {right, bottom}; }
  // Points on all four edges count as inside; an invalid rectangle contains none.
  constexpr bool Contains(BPoint p) const {
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
  }

  constexpr void Set(float l, float t, float r, float b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  // Moves the top-left corner, keeping the size.
  constexpr void OffsetTo(float x, float y) {
    // The far edges move first, while left and top still hold their old values: (10, 10, 19, 19)
    // moved to (0, 0) becomes (0, 0, 9, 9).
    right += x - left;
    bottom += y - top;
    left = x;
    top = y;
  }
  constexpr void OffsetTo(BPoint p) { OffsetTo(p.x, p.y); }
  constexpr void OffsetBy(float dx, float dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  constexpr BRect OffsetToCopy(float x, float y) const {
    BRect r = *this;
    r.OffsetTo(x, y);
    return r;
  }
  // Each side moves, so the width changes by twice dx: (0, 0, 9, 9) inset by 2 is (2, 2, 7, 7).
  // Negative values grow it.
  constexpr void InsetBy(float dx, float dy) {
    left += dx;
    right -= dx;
    top += dy;
    bottom -= dy;
  }

  constexpr bool operator==(const BRect&) const = default;
};
