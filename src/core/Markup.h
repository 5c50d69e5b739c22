// Display markup: UTF-8 text in which the style escape 0x06 starts a short
// code (bold, slant, reset, colour). The one place that spells the escape.
//
// The codes (the letter after the escape, then its parameters):
//   B or b   flips bold            I or i   flips slant
//   U        flips underline       S        flips strikethrough
//   M        flips monospace       R        flips reverse (fg and bg swap)
//   D        flips dim (a control byte from the wire shown as "^G")
//   N or n   plain: ends every style and both colours
//   CF<x>    a preset colour, x one of 0..9 A..F; CA<x><y> the same, y read over
//   CXA      back to the plain foreground; the rest stays
//   P<dd>    foreground, palette index 00..98 (core/WireFormat.h); 99 the plain one
//   Q<dd>    background the same way; 99 the window's own
//   H<hex6>  foreground as RRGGBB (upper-case hex); K<hex6> background
//   %        one '%' of text
// A code cut short, or with digits it cannot read, changes nothing.
//
// The builders below make markup for the windows to show. A code flips or
// sets a style that holds until the end of the line or until plain; the
// wrapping builders (Bold, Slant, Color) end with plain. Text passed to a
// wrapping builder is always shown as text: an escape in it is shown as
// U+FFFD, as one from the wire is. Nothing here is a printf format.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

constexpr char QELVO_STYLE_ESCAPE = '\x06';
constexpr char QELVO_CTCP_DELIMITER = '\x01';  // never shown

// What an escape that came as text is shown as: U+FFFD.
inline constexpr std::string_view QELVO_ESCAPE_AS_TEXT = "\xEF\xBF\xBD";

namespace markup_detail {

inline std::string Code(std::string_view letters) {
  std::string code(1, QELVO_STYLE_ESCAPE);
  code += letters;
  return code;
}

// Appends text with every escape in it made U+FFFD.
inline void AppendText(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c == QELVO_STYLE_ESCAPE)
      *out += QELVO_ESCAPE_AS_TEXT;
    else
      *out += c;
  }
}

}  // namespace markup_detail

// Flips bold.
inline std::string BoldCode() { return markup_detail::Code("B"); }
// Flips slant.
inline std::string SlantCode() { return markup_detail::Code("I"); }
// Ends bold, slant and colour.
inline std::string PlainCode() { return markup_detail::Code("N"); }
// One of the 16 preset colours, by its digit 0..9 or A..F.
inline std::string ColorCode(char digit) { return markup_detail::Code("CF") + digit; }
// Flips underline, strikethrough, monospace, reverse, dim.
inline std::string UnderlineCode() { return markup_detail::Code("U"); }
inline std::string StrikeCode() { return markup_detail::Code("S"); }
inline std::string MonoCode() { return markup_detail::Code("M"); }
inline std::string ReverseCode() { return markup_detail::Code("R"); }
inline std::string DimCode() { return markup_detail::Code("D"); }

// The palette index that stands for the plain colour in P and Q.
constexpr int QELVO_PLAIN_INDEX = 99;

namespace markup_detail {

inline std::string Index(char letter, int index) {
  if (index < 0 || index > QELVO_PLAIN_INDEX) index = QELVO_PLAIN_INDEX;
  char code[4] = {letter, static_cast<char>('0' + index / 10), static_cast<char>('0' + index % 10), '\0'};
  return Code(code);
}

inline std::string Hex(char letter, unsigned char red, unsigned char green, unsigned char blue) {
  char code[8];
  std::snprintf(code, sizeof code, "%c%02X%02X%02X", letter, red, green, blue);
  return Code(code);
}

}  // namespace markup_detail

// Foreground / background as a palette index 0..98; QELVO_PLAIN_INDEX (or
// any index out of range) for the plain colour.
inline std::string PaletteFgCode(int index) { return markup_detail::Index('P', index); }
inline std::string PaletteBgCode(int index) { return markup_detail::Index('Q', index); }
// Foreground / background as RGB.
inline std::string RgbFgCode(unsigned char red, unsigned char green, unsigned char blue) {
  return markup_detail::Hex('H', red, green, blue);
}
inline std::string RgbBgCode(unsigned char red, unsigned char green, unsigned char blue) {
  return markup_detail::Hex('K', red, green, blue);
}
// Back to the plain colour; bold and slant stay.
inline std::string ColorResetCode() { return markup_detail::Code("CXA"); }
// The start of an event line (a join, a nick change ...): bold, with the
// lower-case letter these lines have always had, then a preset colour.
inline std::string EventCode(char digit) { return markup_detail::Code("b") + ColorCode(digit); }

namespace markup_detail {

inline std::string Wrap(std::string code, std::string_view text) {
  AppendText(&code, text);
  return code + PlainCode();
}

}  // namespace markup_detail

// Text in bold, then plain again.
inline std::string Bold(std::string_view text) { return markup_detail::Wrap(BoldCode(), text); }
// Text slanted, then plain again.
inline std::string Slant(std::string_view text) { return markup_detail::Wrap(SlantCode(), text); }
// Text in a preset colour, then plain again.
inline std::string Color(char digit, std::string_view text) {
  return markup_detail::Wrap(ColorCode(digit), text);
}

// The code "\x06%" stands for one '%': what "%%" in typed text becomes.
constexpr char QELVO_PERCENT_CODE = '%';

// The letters a typed '%' makes a code of.
inline constexpr std::string_view QELVO_TYPED_LETTERS = "BbIiNnCUSMRPH";

// Typed text to markup, in place (the length never changes): a '%' before a
// markup letter (QELVO_TYPED_LETTERS) becomes the escape, "%%" the code
// for one '%', and any other '%' stays text, so "100% sure" and "a%20b" go
// out as typed. TypedFromMarkup gives the typed bytes back exactly.
inline void TypedToMarkup(char* text, size_t length) {
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '%') continue;
    const char next = text[i + 1];
    if (next == '%') {
      text[i++] = QELVO_STYLE_ESCAPE;
    } else if (QELVO_TYPED_LETTERS.find(next) != std::string_view::npos) {
      text[i] = QELVO_STYLE_ESCAPE;
    }
  }
}

inline void TypedFromMarkup(char* text) {
  for (char* p = text; *p; ++p)
    if (*p == QELVO_STYLE_ESCAPE) *p = '%';
}
