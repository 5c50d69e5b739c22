// The properties of markup made from wire text (ConvertFromAncient), shared
// by the fuzz targets that make it.
#pragma once

#include <cstddef>

#include "core/Markup.h"

namespace fuzzcheck {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// Whether every escape of markup[0 .. length) is a whole code the wire side
// writes, and there are no more of them than the line's control bytes can
// make (a code sets at most two things, each set and later unset, and a
// piece ends with one plain code): none at all in a line without control
// bytes, so no escape ever comes from text.
inline bool EscapesStandForCodes(const char* src, size_t srcLength, const char* markup, size_t length) {
  size_t controls = 0;
  for (size_t i = 0; i < srcLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (c < 0x20 || c == 0x7F) ++controls;
  }
  size_t escapes = 0;
  for (size_t i = 0; i < length; ++i) {
    if (markup[i] != QELVO_STYLE_ESCAPE) continue;
    ++escapes;
    if (i + 1 >= length) return false;
    size_t digits = 0;
    bool (*test)(char) = IsDigit;
    switch (markup[i + 1]) {
      case 'B': case 'I': case 'U': case 'S': case 'M': case 'R': case 'D': case 'N': break;
      case 'P': case 'Q': digits = 2; break;
      case 'H': case 'K': digits = 6; test = IsUpperHex; break;
      default: return false;
    }
    if (length - i - 2 < digits) return false;
    for (size_t k = 0; k < digits; ++k)
      if (!test(markup[i + 2 + k])) return false;
  }
  if (controls == 0) return escapes == 0;
  return escapes <= 4 * controls + 1;
}

}  // namespace fuzzcheck
