// Splitting a long message in any set: the pieces tile the text (of an
// ACTION: its body) with none empty, so joined they give it back exactly;
// each line relayed behind the prefix is at most 512 bytes and is the head,
// the piece and CR LF with nothing else in between (JIS: but the escapes that
// start and end it in ASCII); no line holds a CR, LF or NUL of its own; no
// piece but the last ends with a space, which a server would drop; no
// cut falls inside a character, so the pieces read one by one read as the
// whole text (for the multi-byte sets: text their converter wrote); and a
// text that can be sent is sent.
// Input: the set, flags (bit 0 frames an ACTION, bit 1 takes the text through
// the set's converter first, bit 2 sends a NOTICE), the prefix length / 2,
// the target length - 1, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/MessageSplit.h"
#include "platform/text/TextEncoding.h"

namespace {

std::string Convert(status_t (*convert)(uint32, const char*, int32*, char*, int32*), uint32 set,
                    const std::string& src) {
  std::string out(8 * src.size() + 16, '\0');
  int32 srcLen = static_cast<int32>(src.size()), dstLen = static_cast<int32>(out.size());
  if (convert(set, src.data(), &srcLen, out.data(), &dstLen) != B_OK) abort();
  out.resize(static_cast<size_t>(dstLen));
  return out;
}

std::string Ascii(uint32 set, const std::string& s) {
  if (set != B_UNICODE_CONVERSION) return s;
  std::string out;
  for (char c : s) out += std::string(1, '\0') + c;
  return out;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// CR, LF or NUL: one byte, or in UCS-2 one unit.
bool HoldsLineBreak(uint32 set, const std::string& s) {
  if (set != B_UNICODE_CONVERSION) return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (s[i] == '\0' && (s[i + 1] == '\r' || s[i + 1] == '\n' || s[i + 1] == '\0')) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32 set = data[0] % (B_WIRE_SET_COUNT + 1);
  const bool action = data[1] & 1;
  const bool converted = (data[1] & 2) && set < B_WIRE_SET_COUNT;
  const std::string command = data[1] & 4 ? "NOTICE" : "PRIVMSG";
  const size_t prefix = 2 * size_t{data[2]};
  const std::string target = Ascii(set, "#" + std::string(data[3], 'x'));
  const std::string raw(reinterpret_cast<const char*>(data + 4), size - 4);
  std::string text = converted ? Convert(convert_from_utf8, set, raw) : raw;
  const std::string open = Ascii(set, "\x01" "ACTION "), close = Ascii(set, "\x01");
  if (action) text = open + text + close;

  std::vector<MessagePiece> pieces;
  const bool sent = SplitMessage(prefix, command, target, text, set, &pieces);

  const bool framed = text.size() > open.size() + close.size() && StartsWith(text, open) && EndsWith(text, close);
  const size_t start = framed ? open.size() : 0;
  const size_t end = text.size() - (framed ? close.size() : 0);
  const std::string head = Ascii(set, command + " ") + target + Ascii(set, " :") + (framed ? open : "");
  const std::string tail = (framed ? close : "") + "\r\n";
  const size_t fixed = head.size() + tail.size();
  const size_t room = prefix + fixed < QELVO_RELAYED_LINE_MAX ? QELVO_RELAYED_LINE_MAX - prefix - fixed : 0;
  // Raw bytes in JIS may chain shifts that no line can hold.
  const bool sendable = !text.empty() && !HoldsLineBreak(set, text) && room >= 16 &&
                        (set != B_JIS_CONVERSION || converted);
  if (sendable && !sent) abort();
  if (!sent) {
    if (!pieces.empty()) abort();
    return 0;
  }
  if (pieces.empty()) abort();

  // The multi-byte sets read ill-formed bytes as '?' in numbers that depend on
  // what follows them, so only their converter's own text is read piece by
  // piece; UTF-8 and the single-byte sets read any bytes the same either way.
  const bool decodable = set < B_WIRE_SET_COUNT && (converted || set == B_UTF8_CONVERSION ||
                                                    (set != B_JIS_CONVERSION && set != B_SJIS_CONVERSION &&
                                                     set != B_EUC_CONVERSION && set != B_UNICODE_CONVERSION));
  std::string joined, decoded;
  size_t at = start;
  for (const MessagePiece& p : pieces) {
    if (p.length == 0 || p.offset != at || p.offset + p.length > end) abort();
    at += p.length;
    const std::string& line = p.line;
    if (prefix + line.size() > QELVO_RELAYED_LINE_MAX) abort();
    if (line.size() < fixed || !StartsWith(line, head) || !EndsWith(line, tail)) abort();
    if (HoldsLineBreak(set, line.substr(0, line.size() - 2))) abort();
    const std::string middle = line.substr(head.size(), line.size() - fixed);
    const std::string slice = text.substr(p.offset, p.length);
    if (set == B_JIS_CONVERSION) {
      // Only an escape back into a shift before, only ESC ( B after.
      auto carries = [&slice](const std::string& m) { return m == slice || m == slice + "\x1B(B"; };
      const std::string shift = middle.substr(0, 3);
      const bool reopened = shift == "\x1B$B" || shift == "\x1B$@" || shift == "\x1B(J" || shift == "\x1B(I";
      if (!carries(middle) && !(reopened && carries(middle.substr(3)))) abort();
    } else if (middle != slice) {
      abort();
    }
    // A server drops the spaces a line ends with: only the last piece, or
    // one of spaces alone, may end with one.
    if (set != B_JIS_CONVERSION && &p != &pieces.back()) {
      const std::string space = Ascii(set, " ");
      bool allSpaces = true;
      for (size_t i = 0; i + space.size() <= slice.size() && allSpaces; i += space.size())
        allSpaces = slice.compare(i, space.size(), space) == 0;
      if (EndsWith(slice, space) && !allSpaces) abort();
    }
    joined += slice;
    if (decodable) decoded += Convert(convert_to_utf8, set, middle);
  }
  if (at != end || joined != text.substr(start, end - start)) abort();
  if (decodable && decoded != Convert(convert_to_utf8, set, text.substr(start, end - start))) abort();
  return 0;
}
