// The nick palettes against the backgrounds the conversation windows draw
// nicks on: readable on each, and no two colours of a palette alike.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/interface/NickPalette.h"
#include "ui/ConvertToRuns.h"
#include "ui/LineDecor.h"

namespace {

// Opaque, like the other colours here; the alpha byte plays no part in the contrast limits or in
// the distances worked out below.
constexpr rgb_color kWhite = {255, 255, 255, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};
constexpr rgb_color kLinkBlue = {0, 0, 204, 255};  // as the display draws links

// Drops alpha. A hash, six digits and the terminator take exactly the 8 bytes of out.
std::string Hex(rgb_color c) {
  char out[8];
  snprintf(out, sizeof out, "#%02x%02x%02x", c.red, c.green, c.blue);
  return out;
}

// CIELAB (D65) distance: 2.3 is a just noticeable difference.
double DeltaE(rgb_color a, rgb_color b) {
  auto lab = [](rgb_color c, double out[3]) {
    auto lin = [](uint8 v) {
      const double x = v / 255.0;
      // Undoes the sRGB curve, linear near black and a power above: 10 gives 0.0392 and takes the
      // first branch, 11 gives 0.0431 and takes the second.
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const double r = lin(c.red), g = lin(c.green), b = lin(c.blue);
    // Dividing X and Z by the white point brings white to about 1, 1, 1, so greys come out with a
    // and b near 0.
    const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, 0.2126 * r + 0.7152 * g + 0.0722 * b,
                           (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883};
    double f[3];
    // The straight piece stands in for the cube root near zero. Black gives 16/116 three times,
    // hence L = 0.
    for (int i = 0; i < 3; ++i) f[i] = xyz[i] > 0.008856 ? std::cbrt(xyz[i]) : 7.787 * xyz[i] + 16.0 / 116.0;
    out[0] = 116 * f[1] - 16;
    out[1] = 500 * (f[0] - f[1]);
    out[2] = 200 * (f[1] - f[2]);
  };
  double x[3], y[3];
  lab(a, x);
  lab(b, y);
  return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
}

struct Background {
  const char* name;
  rgb_color color;
  const nick_palette* palette;  // the one drawn on it
};

// The palette column is also the answer expected of NickPaletteFor, so a row checks the choice of
// palette as well as the contrast.
const Background kBackgrounds[] = {
    {"the windows' own", QELVO_TEXT_VIEW_COLOR, &kLightNickPalette},
    {"a mention line", QELVO_MENTION_COLOR, &kLightNickPalette},
    {"white", kWhite, &kLightNickPalette},
    {"black", kBlack, &kDarkNickPalette},
    {"a dark grey", {32, 32, 32, 255}, &kDarkNickPalette},
    {"a lighter dark grey", {48, 48, 48, 255}, &kDarkNickPalette},
};

TEST(NickPalettes, EveryColourReadsOnTheBackgroundsItIsDrawnOn) {
  for (const Background& b : kBackgrounds) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(&NickPaletteFor(b.color), b.palette);
    // Indexes start at 1 while nicks starts at 0, and the last index stands for the user's own
    // colour.
    for (uint8 index = 1; index <= B_OWN_NICK_COLOR; ++index) {
      const rgb_color c = NickColor(index, b.color);
      EXPECT_EQ(c, index == B_OWN_NICK_COLOR ? b.palette->own : b.palette->nicks[index - 1]);
      EXPECT_GE(ContrastRatio(c, b.color), 4.5) << "index " << int(index) << " " << Hex(c);
    }
  }
}

TEST(NickPalettes, NoTwoColoursOfAPaletteLookAlike) {
  for (const nick_palette* p : {&kLightNickPalette, &kDarkNickPalette}) {
    SCOPED_TRACE(p == &kLightNickPalette ? "light" : "dark");
    rgb_color all[B_NICK_COLORS + 1];
    for (int i = 0; i < B_NICK_COLORS; ++i) all[i] = p->nicks[i];
    all[B_NICK_COLORS] = p->own;
    for (const rgb_color& c : all) {
      // Both loops take references, so comparing addresses visits each pair once and skips a
      // colour against itself.
      for (const rgb_color& d : all)
        if (&c < &d) EXPECT_GE(DeltaE(c, d), 20.0) << Hex(c) << " " << Hex(d);
      // Nor like a link, or like plain text on that background.
      EXPECT_GE(DeltaE(c, kLinkBlue), 20.0) << Hex(c);
      EXPECT_GE(DeltaE(c, p == &kLightNickPalette ? kBlack : kWhite), 20.0) << Hex(c);
    }
  }
}

}  // namespace
