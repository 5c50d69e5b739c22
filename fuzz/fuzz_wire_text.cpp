// The reading rule over any line in any set: the first byte picks the set
// (some outside 0..19), the second a small output size, the rest is the line.
// For the sets 0..19 the output is well-formed UTF-8 by a reference decoder
// of its own; ASCII comes out as it went in; under UTF-8 or a single-byte set
// a well-formed line with a byte 0x80 or above comes out as it went in, and
// any other is the set's reading (UTF-8: code page 1252, worked out here byte
// by byte); a small output is a prefix of the full one, ending on a
// character; an unknown set copies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Utf8Reference.h"
#include "platform/text/TextEncoding.h"
#include "platform/text/WireText.h"

namespace {

using fuzzref::ReferenceValid;

std::string Run(status_t (*convert)(uint32, const char*, int32*, char*, int32*), uint32 set,
                const std::string& src, int32 room, int32* consumed = nullptr) {
  // Exactly sized blocks, so a read or write past either end is seen.
  auto in = std::make_unique<char[]>(src.size() + 1);
  std::memcpy(in.get(), src.data(), src.size());
  auto out = std::make_unique<char[]>(room > 0 ? room : 1);
  int32 srcLen = static_cast<int32>(src.size()), dstLen = room;
  if (convert(set, in.get(), &srcLen, out.get(), &dstLen) != B_OK) abort();
  if (srcLen < 0 || srcLen > static_cast<int32>(src.size()) || dstLen < 0 || dstLen > room) abort();
  if (consumed) *consumed = srcLen;
  return std::string(out.get(), static_cast<size_t>(dstLen));
}

// Code page 1252 as the system's converter reads it, but U+FFFD where it
// has nothing.
std::string Cp1252(const std::string& line) {
  static const auto table = [] {
    auto t = std::make_unique<std::string[]>(256);
    for (int c = 0; c < 256; ++c) {
      if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
        t[c] = "\xEF\xBF\xBD";
        continue;
      }
      t[c] = Run(convert_to_utf8, B_MS_WINDOWS_CONVERSION, std::string(1, static_cast<char>(c)), 8);
      if (t[c] == "?" && c != '?') abort();
    }
    return t;
  }();
  std::string out;
  for (unsigned char c : line) out += table[c];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32 set = data[0] % 24;
  if (data[0] >= 240) set = 0xFFFFFFF0u + (data[0] & 0x0F);
  const int32 small = data[1] % 64;
  const std::string line(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());

  const int32 full = static_cast<int32>(4 * line.size() + 16);
  const std::string out = Run(DecodeWireText, set, line, full);
  const bool known = set < B_WIRE_SET_COUNT;
  if (known && !ReferenceValid(reinterpret_cast<const unsigned char*>(out.data()), out.size())) abort();
  if (!known && out != line) abort();

  bool ascii = true;
  for (unsigned char c : line) ascii = ascii && c < 0x80;
  const bool byRule = set == B_UTF8_CONVERSION || IsSingleByteSet(set);
  if (ascii && (byRule || set == B_SJIS_CONVERSION || set == B_EUC_CONVERSION) && out != line) abort();
  if (byRule && !ascii) {
    // The decision, against the reference decoder.
    const bool valid = ReferenceValid(bytes, line.size());
    if (valid && out != line) abort();
    if (!valid && set == B_UTF8_CONVERSION && out != Cp1252(line)) abort();
    if (!valid && set != B_UTF8_CONVERSION && out != Run(convert_to_utf8, set, line, full)) abort();
  }
  if (!byRule && known && out != Run(convert_to_utf8, set, line, full)) abort();

  // Into a small output: what the whole line gives, up to a character.
  int32 consumed = 0;
  const std::string cut = Run(DecodeWireText, set, line, small, &consumed);
  if (out.compare(0, cut.size(), cut) != 0) abort();
  if (known && !ReferenceValid(reinterpret_cast<const unsigned char*>(cut.data()), cut.size())) abort();
  if (byRule && consumed < static_cast<int32>(line.size()) && cut.size() == out.size()) abort();
  return 0;
}
