#include "core/SafeText.h"

#include <cstring>

#include "platform/text/Utf8.h"

namespace {

// The code point of a well-formed character of n bytes at p.
unsigned CodePoint(const unsigned char* p, size_t n) {
  if (n == 1) return p[0];
  unsigned c = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) c = c << 6 | (p[i] & 0x3F);
  return c;
}

bool Shown(unsigned c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c >= 0x202A && c <= 0x202E) return false;
  if (c >= 0x2066 && c <= 0x2069) return false;
  return true;
}

}  // namespace

void AppendSafeText(std::string* out, const char* data, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!out || !data) return;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < length) {
    // Printable ASCII, most of any text, goes in whole runs.
    size_t run = i;
    while (run < length && p[run] >= 0x20 && p[run] < 0x7F) ++run;
    if (run > i) {
      out->append(data + i, run - i);
      i = run;
      continue;
    }
    size_t n = Utf8Length(p + i, length - i);
    if (n > 0 && Shown(CodePoint(p + i, n))) {
      out->append(data + i, n);
      i += n;
      continue;
    }
    if (n == 1 && IsControlByte(p[i])) {
      const char caret[2] = {'^', ControlCaret(p[i])};
      out->append(caret, 2);
      ++i;
      continue;
    }
    // A refused character shows every byte; a stray byte only itself.
    if (n == 0) n = 1;
    for (size_t k = 0; k < n; ++k, ++i) {
      const unsigned c = p[i];
      const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out->append(escaped, 4);
    }
  }
}

std::string SafeText(const char* text) {
  std::string out;
  if (text) AppendSafeText(&out, text, strlen(text));
  return out;
}
