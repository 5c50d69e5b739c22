#include "core/AncientFormat.h"

#include <cstring>
#include <string_view>

#include "core/Markup.h"

namespace {

constexpr char kBold = '\x02';
constexpr char kColor = '\x03';
constexpr char kCarriageReturn = '\x0D';
constexpr char kReset = '\x0F';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes of src from p that are copied as one item: a lead byte with the
// continuation bytes it announces, so a character is never cut in two.
size_t CopyLength(const char* p) {
  unsigned char c = static_cast<unsigned char>(*p);
  size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  size_t n = 1;
  while (n < want && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Appends n bytes if they fit with room for the NUL.
bool Put(char* dst, size_t dstSize, size_t* length, const char* bytes, size_t n) {
  if (*length + n + 1 > dstSize) return false;
  std::memcpy(dst + *length, bytes, n);
  *length += n;
  return true;
}

bool Put(char* dst, size_t dstSize, size_t* length, std::string_view bytes) {
  return Put(dst, dstSize, length, bytes.data(), bytes.size());
}

}  // namespace

size_t ConvertFromAncient(const char* src, char* dst, size_t dstSize) {
  if (dstSize == 0) return 0;
  size_t length = 0;
  const char* p = src;
  while (*p != '\0') {
    bool fits = true;
    if (*p == kBold) {
      fits = Put(dst, dstSize, &length, BoldCode());
      if (fits) ++p;
    } else if (*p == kCarriageReturn || *p == kReset) {
      fits = Put(dst, dstSize, &length, PlainCode());
      if (fits) ++p;
    } else if (*p == QELVO_STYLE_ESCAPE) {
      fits = Put(dst, dstSize, &length, QELVO_ESCAPE_AS_TEXT);
      if (fits) ++p;
    } else if (*p == kColor && !IsDigit(p[1])) {
      fits = Put(dst, dstSize, &length, ColorResetCode());
      if (fits) ++p;
    } else if (*p == kColor) {
      // A wire colour number is dropped: foreground, then ",background".
      p += IsDigit(p[2]) ? 3 : 2;
      if (p[0] == ',' && IsDigit(p[1])) p += IsDigit(p[2]) ? 3 : 2;
    } else {
      size_t n = CopyLength(p);
      fits = Put(dst, dstSize, &length, p, n);
      if (fits) p += n;
    }
    if (!fits) break;
  }
  dst[length] = '\0';
  return length;
}

size_t ConvertToAncient(const char* src, char* dst, size_t dstSize) {
  if (dstSize == 0) return 0;
  size_t length = 0;
  const char* p = src;
  while (*p != '\0') {
    bool fits = true;
    if (*p == QELVO_STYLE_ESCAPE) {
      char code = p[1];
      if (code == '\0') break;  // a lone escape at the end is dropped
      // A typed '%' before a multi-byte character takes none of it, so the
      // character goes out whole instead of as a broken sequence.
      if (static_cast<unsigned char>(code) >= 0x80) {
        ++p;
        continue;
      }
      if (code == 'B' || code == 'b')
        fits = Put(dst, dstSize, &length, &kBold, 1);
      else if (code == 'N' || code == 'n')
        fits = Put(dst, dstSize, &length, &kReset, 1);
      else if (code == QELVO_PERCENT_CODE)
        fits = Put(dst, dstSize, &length, "%", 1);
      if (fits) p += 2;
    } else if (*p == '\r' || *p == '\n') {
      fits = Put(dst, dstSize, &length, " ", 1);
      if (fits) ++p;
    } else {
      size_t n = CopyLength(p);
      fits = Put(dst, dstSize, &length, p, n);
      if (fits) p += n;
    }
    if (!fits) break;
  }
  dst[length] = '\0';
  return length;
}
