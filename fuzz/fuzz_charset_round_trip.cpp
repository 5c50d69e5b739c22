// Every wire set, from UTF-8 and back: one round makes the text stable
// (to(from(to(x))) == to(x), to being UTF-8 to the set); a small output is
// the full output of the input it consumed, a prefix of the full output
// (JIS: before its shift back), ending on a character; a JIS line always
// ends in ASCII; UCS-2 gets a 00 0A or 00 0D unit only for a LF or CR of the
// text, and the writer's line none. The UTF-8 validator against a reference
// decoder of its own. Input: one byte picks the set, one the small size,
// the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Utf8Reference.h"
#include "net/WireLine.h"
#include "platform/text/TextEncoding.h"
#include "platform/text/Utf8.h"

namespace {

using fuzzref::ReferenceValid;

std::string Convert(status_t (*convert)(uint32, const char*, int32*, char*, int32*), uint32 set,
                    const std::string& src, int32 room, int32* consumed = nullptr) {
  std::string out(static_cast<size_t>(room > 0 ? room : 1), '\0');
  int32 srcLen = static_cast<int32>(src.size());
  int32 dstLen = room;
  if (convert(set, src.data(), &srcLen, out.data(), &dstLen) != B_OK) abort();
  if (srcLen < 0 || srcLen > static_cast<int32>(src.size()) || dstLen < 0 || dstLen > room) abort();
  if (consumed) *consumed = srcLen;
  out.resize(static_cast<size_t>(dstLen));
  return out;
}

bool EndsInAscii(const std::string& jis) {
  bool ascii = true;
  for (size_t i = 0; i < jis.size(); ++i) {
    if (jis[i] != '\x1B') continue;
    const std::string seq = jis.substr(i, 3);
    if (seq == "\x1B(B")
      ascii = true;
    else if (seq == "\x1B(J" || seq == "\x1B$B" || seq == "\x1B$@" || seq == "\x1B(I")
      ascii = false;
    else
      return false;  // only the converter's own sequences
    i += 2;
  }
  return ascii;
}

size_t LineEndUnits(const std::string& ucs2) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < ucs2.size(); i += 2)
    if (ucs2[i] == '\0' && (ucs2[i + 1] == '\n' || ucs2[i + 1] == '\r')) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (Utf8Valid(text.data(), text.size()) != ReferenceValid(bytes, text.size())) abort();

  const uint32 set = data[0] % B_WIRE_SET_COUNT;
  const int32 full = static_cast<int32>(8 * text.size() + 16);
  const std::string wire = Convert(convert_from_utf8, set, text, full);
  const std::string back = Convert(convert_to_utf8, set, wire, full);
  if (!Utf8Valid(back.data(), back.size())) abort();
  if (Convert(convert_from_utf8, set, back, full) != wire) abort();
  if (Convert(convert_to_utf8, set, Convert(convert_from_utf8, set, back, full), full) != back) abort();

  // A small output: what the consumed input gives in full, a prefix of the
  // full output, and the consumed input ends on a character.
  const int32 small = data[1] % 64;
  for (auto convert : {convert_from_utf8, convert_to_utf8}) {
    const std::string& src = convert == convert_from_utf8 ? text : wire;
    int32 consumed = 0;
    const std::string cut = Convert(convert, set, src, small, &consumed);
    const std::string whole = convert == convert_from_utf8 ? wire : back;
    const std::string prefix = src.substr(0, static_cast<size_t>(consumed));
    if (Convert(convert, set, prefix, full) != cut) abort();
    std::string head = cut;
    if (set == B_JIS_CONVERSION && convert == convert_from_utf8 && head.size() >= 3 &&
        head.compare(head.size() - 3, 3, "\x1B(B") == 0 && whole.compare(0, head.size(), head) != 0)
      head.resize(head.size() - 3);
    if (whole.compare(0, head.size(), head) != 0) abort();
    if (convert == convert_to_utf8 && !Utf8Valid(cut.data(), cut.size())) abort();
    if (set == B_JIS_CONVERSION && convert == convert_from_utf8 && !EndsInAscii(cut)) abort();
  }
  if (set == B_JIS_CONVERSION && !EndsInAscii(wire)) abort();
  if (set == B_UNICODE_CONVERSION) {
    size_t breaks = 0;
    for (char c : text) breaks += c == '\n' || c == '\r';
    if (LineEndUnits(wire) > breaks) abort();
    // The writer's line: its text holds no line end unit at all.
    std::string scratch;
    char wireText[QELVO_SEND_LINE_SIZE];
    char out[QELVO_SEND_LINE_SIZE];
    const std::string raw = text.substr(0, text.find('\0'));
    const int32 w = WireLineFromRaw(raw.c_str(), set, &scratch, wireText, out);
    if (LineEndUnits(std::string(out, static_cast<size_t>(w - 2))) != 0) abort();
  }
  return 0;
}
