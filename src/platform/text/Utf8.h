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

// Where no well-formed character starts at p (n > 0 bytes left): the bytes
// that stand for one bad character, the longest start of a character cut
// short, else one byte.
inline size_t Utf8IllFormedLength(const unsigned char* p, size_t n) {
  const unsigned c = p[0];
  const size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  const unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  size_t k = 1;
  if (k < want && k < n && p[1] >= lo && p[1] <= hi) {
    ++k;
    while (k < want && k < n && (p[k] & 0xC0) == 0x80) ++k;
  }
  return k;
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
