// The colours nicks are drawn in (text_run::nick): 16 and the user's own,
// in a palette for light backgrounds and one for dark ones, each readable
// (a contrast of 4.5:1 at least) on the backgrounds it is used on.
#pragma once

#include "platform/interface/rgb_color.h"
#include "platform/kernel/kernel.h"

constexpr int32 B_NICK_COLORS = 16;
// The index of the user's own nick.
constexpr uint8 B_OWN_NICK_COLOR = B_NICK_COLORS + 1;

struct nick_palette {
  rgb_color nicks[B_NICK_COLORS];  // index 1 is nicks[0]
  rgb_color own;
};

extern const nick_palette kLightNickPalette;  // dark colours, for light backgrounds
extern const nick_palette kDarkNickPalette;   // light colours, for dark backgrounds

// WCAG relative luminance, 0 (black) .. 1 (white); alpha is left out.
double RelativeLuminance(rgb_color color);
// WCAG contrast ratio, 1 .. 21.
double ContrastRatio(rgb_color a, rgb_color b);

// The palette for text on background: the light one where black text
// would read better than white.
const nick_palette& NickPaletteFor(rgb_color background);
// The colour of index (1..16, or B_OWN_NICK_COLOR) on background; any
// other index gives black.
rgb_color NickColor(uint8 index, rgb_color background);
