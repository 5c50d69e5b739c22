// A point in view or screen coordinates.
#pragma once

struct BPoint {
  float x = 0.0f;
  float y = 0.0f;

  constexpr BPoint() = default;
  constexpr BPoint(float x, float y) : x(x), y(y) {}
  constexpr bool operator==(const BPoint&) const = default;
};
