/*
 * Turns a received line into UTF-8 by picking one of three paths. DecodeWireText sends multibyte
 * and unknown sets straight to convert_to_utf8. For the rest it scans the whole line first, then
 * copies it, converts it from the set, or falls back to the local code page 1252 table. Nothing is
 * kept between calls, and both lengths are written back as bytes consumed and bytes produced.
 */
#include "platform/text/WireText.h"

#include <cstddef>
#include <cstring>

#include "platform/text/TextEncoding.h"
#include "platform/text/Utf8.h"

namespace {

// Code points of the bytes 0x80..0x9F in code page 1252; the undefined ones
// are U+FFFD. 0xA0..0xFF are the Latin-1 code points.
const uint16 kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Byte 0x80 maps to U+20AC and is written as E2 82 AC; 0xE9 stays U+00E9 and becomes C3 A9.
void FromCp1252(const char* src, int32* srcLen, char* dst, int32* dstLen) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const int32 total = *srcLen, room = *dstLen;
  int32 in = 0, out = 0;
  for (; in < total; ++in) {
    const unsigned c = s[in];
    const unsigned cp = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
    const int32 n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
    // Stopping before in advances keeps *srcLen at the bytes whose output was written in full.
    if (out + n > room) break;
    if (n == 1) {
      dst[out] = static_cast<char>(cp);
    } else if (n == 2) {
      dst[out] = static_cast<char>(0xC0 | (cp >> 6));
      dst[out + 1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      dst[out] = static_cast<char>(0xE0 | (cp >> 12));
      dst[out + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dst[out + 2] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    out += n;
  }
  *srcLen = in;
  *dstLen = out;
}

// The line is read as it is: as much as fits, ending on a character.
void Copy(const char* src, int32* srcLen, char* dst, int32* dstLen) {
  // The cut only looks for continuation bytes, so it relies on the caller having found the line
  // well-formed.
  const size_t n = Utf8CutLength(src, static_cast<size_t>(*srcLen), static_cast<size_t>(*dstLen));
  std::memcpy(dst, src, n);
  *srcLen = static_cast<int32>(n);
  *dstLen = static_cast<int32>(n);
}

}  // namespace

bool IsSingleByteSet(uint32 set) {
  switch (set) {
    case B_SJIS_CONVERSION:
    case B_EUC_CONVERSION:
    case B_JIS_CONVERSION:
    case B_UNICODE_CONVERSION:
    case B_UTF8_CONVERSION:
      return false;
    default:
      // Numbers past the last set also land here; false sends them to convert_to_utf8, which
      // copies them.
      return set < B_WIRE_SET_COUNT;
  }
}

status_t DecodeWireText(uint32 set, const char* src, int32* srcLen, char* dst, int32* dstLen) {
  const bool utf8 = set == B_UTF8_CONVERSION;
  // This precedes the argument checks because convert_to_utf8 makes the same ones itself.
  if (!utf8 && !IsSingleByteSet(set)) return convert_to_utf8(set, src, srcLen, dst, dstLen);
  if (src == nullptr || srcLen == nullptr || dst == nullptr || dstLen == nullptr ||
      *srcLen < 0 || *dstLen < 0)
    return B_BAD_VALUE;

  const size_t length = static_cast<size_t>(*srcLen);
  size_t high = 0;
  while (high < length && static_cast<unsigned char>(src[high]) < 0x80) ++high;
  // ASCII reads the same in every one of these sets.
  if (high == length || Utf8Valid(src + high, length - high)) {
    Copy(src, srcLen, dst, dstLen);
    return B_OK;
  }
  if (!utf8) return convert_to_utf8(set, src, srcLen, dst, dstLen);
  FromCp1252(src, srcLen, dst, dstLen);
  return B_OK;
}
