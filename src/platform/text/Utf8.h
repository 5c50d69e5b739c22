// Small UTF-8 helpers shared by the converters and every place that cuts text.
#pragma once

#include <cstddef>

// Length of the well-formed UTF-8 character at p (n bytes left), 0 if none.
inline size_t Utf8Length(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

// The longest prefix of text[0 .. length) of at most max bytes that does not
// end inside a character (the byte after the cut is no continuation byte).
inline size_t Utf8CutLength(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Whether text[0 .. length) is well-formed UTF-8: no overlong form, no
// surrogate, nothing past U+10FFFF, no character cut at the end.
inline bool Utf8Valid(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const size_t n = Utf8Length(p + i, length - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
