#include "platform/interface/NickPalette.h"

#include <algorithm>
#include <cmath>

// Every colour keeps 4.5:1 against white, the windows' grey and the
// mention background (light), or black and dark greys (dark); no two of a
// palette look alike, and none is close to the link blue or the text colour.
const nick_palette kLightNickPalette = {
    {{0x99, 0x00, 0x00, 255}, {0x00, 0x44, 0xdd, 255}, {0x00, 0x66, 0x00, 255}, {0x00, 0x66, 0x99, 255},
     {0xaa, 0x00, 0x77, 255}, {0x44, 0x33, 0x00, 255}, {0x00, 0x66, 0x55, 255}, {0x44, 0x22, 0x77, 255},
     {0x88, 0x44, 0x55, 255}, {0x99, 0x00, 0xbb, 255}, {0xaa, 0x00, 0x44, 255}, {0x88, 0x44, 0x00, 255},
     {0x00, 0x55, 0xbb, 255}, {0x77, 0x55, 0x88, 255}, {0x55, 0x66, 0x22, 255}, {0x66, 0x11, 0x55, 255}},
    {0x22, 0x33, 0x66, 255},
};

const nick_palette kDarkNickPalette = {
    {{0xff, 0x77, 0x00, 255}, {0x00, 0xaa, 0xff, 255}, {0x00, 0xff, 0x00, 255}, {0xff, 0x55, 0xff, 255},
     {0xbb, 0xdd, 0x99, 255}, {0xff, 0x99, 0xaa, 255}, {0xff, 0xdd, 0x00, 255}, {0x00, 0xff, 0x99, 255},
     {0x00, 0xee, 0xff, 255}, {0x77, 0xbb, 0x00, 255}, {0xcc, 0x99, 0xff, 255}, {0xcc, 0x99, 0x44, 255},
     {0x11, 0xbb, 0x88, 255}, {0xff, 0x66, 0xbb, 255}, {0xff, 0xcc, 0xff, 255}, {0xff, 0x88, 0x66, 255}},
    {0xbb, 0xbb, 0x33, 255},
};

namespace {

double Linear(uint8 channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(rgb_color color) {
  return 0.2126 * Linear(color.red) + 0.7152 * Linear(color.green) + 0.0722 * Linear(color.blue);
}

double ContrastRatio(rgb_color a, rgb_color b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const nick_palette& NickPaletteFor(rgb_color background) {
  // At this luminance black and white text stand out alike.
  constexpr double kEven = 0.179;
  return RelativeLuminance(background) >= kEven ? kLightNickPalette : kDarkNickPalette;
}

rgb_color NickColor(uint8 index, rgb_color background) {
  const nick_palette& palette = NickPaletteFor(background);
  if (index >= 1 && index <= B_NICK_COLORS) return palette.nicks[index - 1];
  if (index == B_OWN_NICK_COLOR) return palette.own;
  return rgb_color{0, 0, 0, 255};
}
