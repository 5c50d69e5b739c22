// The wire's formatting codes read into visible text and style spans, with
// no display markup in between: a pure function of one line.
//
// Codes (each byte is taken out of the text, with its parameters):
//   0x02 bold, 0x1D italic, 0x1F underline, 0x1E strikethrough,
//   0x11 monospace, 0x16 reverse: each toggles its flag;
//   0x03 colour: up to two digits of foreground, then ",NN" background only
//        when a digit follows the comma (else the comma is text); 99 is the
//        default colour; 0x03 without a digit sets both back to default;
//   0x04 hex colour: RRGGBB foreground, then ",RRGGBB" background only when
//        six hex digits follow the comma; 0x04 without six hex digits sets
//        both back to default, as 0x03 alone does, and what follows is text;
//   0x0F resets every flag and both colours.
// Every other C0 control byte (0x00..0x1F) and DEL is shown as a caret
// escape: "^@".."^_" and "^?", in the style around it with dim set, so the
// text never holds a control byte and nothing sent is hidden.
//
// Reverse is kept as a flag: fg and bg stay what the codes set, and
// ResolveColors swaps them when the line is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;

  constexpr bool operator==(const Rgb&) const = default;
};

// The window's own colour, a palette index 0..98, or an RGB value. Made
// through the three functions below, so equal colours compare equal. (Not
// "Color": that name is the markup builder's in core/Markup.h.)
struct WireColor {
  enum class Kind : uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  uint8_t index = 0;  // Palette only
  Rgb rgb;            // Rgb only

  static constexpr WireColor Default() { return WireColor{}; }
  static constexpr WireColor Palette(int index) {
    return WireColor{Kind::Palette, static_cast<uint8_t>(index), Rgb{}};
  }
  static constexpr WireColor FromRgb(Rgb rgb) { return WireColor{Kind::Rgb, 0, rgb}; }

  constexpr bool operator==(const WireColor&) const = default;
};

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool mono = false;
  bool reverse = false;
  bool dim = false;  // a caret escape standing for a control byte
  WireColor fg;
  WireColor bg;

  constexpr bool operator==(const TextStyle&) const = default;
};

// A style from `offset` bytes into the text up to the next span's offset
// (or the end of the text).
struct StyleSpan {
  uint32_t offset = 0;
  TextStyle style;

  constexpr bool operator==(const StyleSpan&) const = default;
};

// The spans cover the whole text: the first starts at 0, offsets rise
// strictly and stay below the text's size, two neighbours never have equal
// styles, and an empty text has no span. A code never cuts a character, so
// every offset is on a character boundary of well-formed UTF-8.
struct DecodedLine {
  std::string text;
  std::vector<StyleSpan> spans;

  bool operator==(const DecodedLine&) const = default;
};

// utf8: the text of one line, without CR LF.
DecodedLine DecodeWireFormat(std::string_view utf8);
// The same into *out, reusing its storage: no allocation once it has grown.
void DecodeWireFormat(std::string_view utf8, DecodedLine* out);

// The colour of a palette index 0..98; black for any other.
Rgb PaletteColor(int index);

// WCAG contrast ratio of two colours, 1 (same luminance) to 21.
double ContrastRatio(Rgb a, Rgb b);

// fg, or textColor when fg has less than 2:1 contrast with background.
Rgb ReadableOn(Rgb fg, Rgb background, Rgb textColor);

// The colours a span is drawn in. Default colours are the window's text and
// background colours; reverse swaps the two. fill says the span paints its
// own background (a bg colour, or reverse); without it the text lies on the
// window's background, and fg is made readable there with ReadableOn.
struct ResolvedColors {
  Rgb fg;
  Rgb bg;
  bool fill = false;

  constexpr bool operator==(const ResolvedColors&) const = default;
};
ResolvedColors ResolveColors(const TextStyle& style, Rgb text, Rgb background);
