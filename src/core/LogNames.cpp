#include "core/LogNames.h"

#include <cstdint>

namespace {

// Bytes that open a well-formed UTF-8 character at s[i], else 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char d = byte(i + 1);
  if (c == 0xE0 && d < 0xA0) return 0;   // overlong
  if (c == 0xED && d >= 0xA0) return 0;  // surrogates
  if (c == 0xF0 && d < 0x90) return 0;   // overlong
  if (c == 0xF4 && d >= 0x90) return 0;  // past U+10FFFF
  return n;
}

void Escape(std::string* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out += '%';
  *out += kHex[c >> 4];
  *out += kHex[c & 15];
}

// The escaped form: "%" and every byte that could be read as path syntax,
// a control or a broken character become %XX, and so does a leading ".".
// Injective: the escaped text reads back as exactly one name.
std::string Escaped(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = Utf8Length(name, i);
    bool plain = n > 1 || (n == 1 && c >= 0x20 && c != 0x7F && c != '/' && c != '%' && !(i == 0 && c == '.'));
    if (plain) {
      out.append(name.substr(i, n));
      i += n;
    } else {
      Escape(&out, c);
      ++i;
    }
  }
  // The empty name has a file too, not ".log"; a lone "%" is no escape.
  if (out.empty()) out = "%";
  return out;
}

// Cut to room bytes, between characters, with a hash of the whole name so
// that two long names that begin alike keep two files.
std::string Bounded(std::string escaped, std::string_view folded, size_t room) {
  if (escaped.size() <= room) return escaped;
  uint32_t h = FoldHash(CaseMapping::kAscii, folded);
  char tag[10];
  static constexpr char kHex[] = "0123456789abcdef";
  tag[0] = '~';
  for (int k = 0; k < 8; ++k) tag[1 + k] = kHex[(h >> (28 - 4 * k)) & 15];
  tag[9] = '\0';
  size_t keep = room - 9;
  // Never inside a character or an escape.
  while (keep > 0) {
    unsigned char c = static_cast<unsigned char>(escaped[keep]);
    bool midCharacter = (c & 0xC0) == 0x80;
    bool midEscape = (keep >= 1 && escaped[keep - 1] == '%') || (keep >= 2 && escaped[keep - 2] == '%');
    if (!midCharacter && !midEscape) break;
    --keep;
  }
  escaped.resize(keep);
  return escaped + tag;
}

}  // namespace

std::string LogFolderName(CaseMapping mapping, std::string_view name) {
  std::string folded = FoldName(mapping, name);
  return Bounded(Escaped(folded), folded, kLogNameBytes);
}

std::string LogFileName(CaseMapping mapping, std::string_view name) {
  std::string folded = FoldName(mapping, name);
  return Bounded(Escaped(folded), folded, kLogNameBytes - 4) + ".log";
}
