// A colour as four bytes. Alpha is carried as given; it is not opacity.
#pragma once

#include "platform/kernel/kernel.h"

struct rgb_color {
  uint8 red;
  uint8 green;
  uint8 blue;
  uint8 alpha;

  constexpr bool operator==(const rgb_color&) const = default;
};
