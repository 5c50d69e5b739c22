#include "net/MessageSplit.h"

#include "platform/text/TextEncoding.h"
#include "platform/text/Utf8.h"

namespace {

// JIS shift states as the converter writes them: ESC ( B is ASCII, ESC ( J
// and ESC ( I one byte a character, ESC $ B and ESC $ @ two.
enum class Shift { kAscii, kOneByte, kTwoByte };

constexpr std::string_view kBackToAscii = "\x1B(B";

struct State {
  Shift shift = Shift::kAscii;
  std::string_view escape;  // the sequence that set the shift, empty in ASCII
};

// One character of the text (or one JIS escape sequence) at `at`.
struct Unit {
  size_t length = 1;
  bool space = false;
  bool cutAfter = true;  // a piece may end after it
  State after;
};

Unit NextUnit(uint32 set, std::string_view text, size_t at, const State& state) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const size_t left = text.size() - at;
  auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  Unit u;
  u.after = state;
  u.space = p[0] == ' ';
  switch (set) {
    case B_UTF8_CONVERSION:
      // An ill-formed piece stays whole too: cut, it would read as two.
      u.length = Utf8Length(p, left);
      if (u.length == 0) u.length = Utf8IllFormedLength(p, left);
      break;
    case B_SJIS_CONVERSION:
      if (left >= 2 && (in(p[0], 0x81, 0x9F) || in(p[0], 0xE0, 0xFC)) &&
          (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFC)))
        u.length = 2;
      break;
    case B_EUC_CONVERSION:
      if (p[0] == 0x8F && left >= 3 && in(p[1], 0xA1, 0xFE) && in(p[2], 0xA1, 0xFE))
        u.length = 3;
      else if ((p[0] == 0x8E && left >= 2 && in(p[1], 0xA1, 0xDF)) ||
               (in(p[0], 0xA1, 0xFE) && left >= 2 && in(p[1], 0xA1, 0xFE)))
        u.length = 2;
      break;
    case B_UNICODE_CONVERSION:
      u.length = left >= 2 ? 2 : 1;
      u.space = left >= 2 && p[0] == 0 && p[1] == ' ';
      break;
    case B_JIS_CONVERSION: {
      if (p[0] == 0x1B && left >= 3) {
        const std::string_view seq = text.substr(at, 3);
        Shift shift;
        bool known = true;
        if (seq == kBackToAscii)
          shift = Shift::kAscii;
        else if (seq == "\x1B(J" || seq == "\x1B(I")
          shift = Shift::kOneByte;
        else if (seq == "\x1B$B" || seq == "\x1B$@")
          shift = Shift::kTwoByte;
        else
          known = false;
        if (known) {
          u.length = 3;
          u.space = false;
          u.after = {shift, shift == Shift::kAscii ? std::string_view() : seq};
          u.cutAfter = shift == Shift::kAscii;
          break;
        }
      }
      if (state.shift == Shift::kTwoByte) {
        u.space = false;
        if (left >= 2 && p[0] != 0x1B && p[1] != 0x1B) u.length = 2;
      }
      break;
    }
    default:
      break;
  }
  return u;
}

// ASCII in the set's bytes: UNICODE has two a character.
std::string Ascii(uint32 set, std::string_view s) {
  if (set != B_UNICODE_CONVERSION) return std::string(s);
  std::string out;
  for (char c : s) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// What would end the line early or start another: CR, LF, NUL (and in a
// target a space, which would end the parameter).
bool Unsafe(uint32 set, std::string_view s, bool target) {
  auto bad = [target](char c) { return c == '\r' || c == '\n' || c == '\0' || (target && c == ' '); };
  if (set != B_UNICODE_CONVERSION) {
    for (char c : s)
      if (bad(c)) return true;
    return false;
  }
  if (target && s.size() % 2 != 0) return true;  // the text after it would be out of step
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (s[i] == '\0' && bad(s[i + 1])) return true;
  return false;
}

}  // namespace

bool SplitMessage(size_t prefixLength, std::string_view command, std::string_view target,
                  std::string_view text, uint32 set, std::vector<MessagePiece>* pieces,
                  size_t lineMax) {
  pieces->clear();
  if (text.empty() || target.empty() || command.empty() || Unsafe(set, text, false) ||
      Unsafe(set, target, true) || Unsafe(B_ISO1_CONVERSION, command, true))
    return false;

  const std::string head = Ascii(set, command) + Ascii(set, " ") + std::string(target) + Ascii(set, " :");
  const std::string open = Ascii(set, "\x01" "ACTION ");
  const std::string close = Ascii(set, "\x01");
  const bool action = text.size() > open.size() + close.size() && text.substr(0, open.size()) == open &&
                      text.substr(text.size() - close.size()) == close;
  const size_t start = action ? open.size() : 0;
  const size_t end = text.size() - (action ? close.size() : 0);

  const size_t fixed = head.size() + (action ? open.size() + close.size() : 0) + 2;  // CR LF
  if (prefixLength >= lineMax || fixed >= lineMax - prefixLength) return false;
  const size_t room = lineMax - prefixLength - fixed;
  const size_t spaceFrom = room - room / 4;  // a space cut must leave at least this much

  State state;
  size_t pos = start;
  while (pos < end) {
    // Bytes a piece from pos costs: the escape back into its shift, its
    // text, and ESC ( B when it ends shifted.
    const size_t reopen = state.escape.size();
    auto cost = [&](size_t to, const State& st) {
      return reopen + (to - pos) + (st.shift == Shift::kAscii ? 0 : kBackToAscii.size());
    };
    // Servers drop the spaces a line ends with, so a piece that is not the
    // last ends before a space, or after a character that is not one.
    size_t at = pos, cut = pos, solid = pos, spaceCut = pos;
    State st = state, atCut = state, atSolid = state, atSpace = state;
    while (at < end) {
      const Unit u = NextUnit(set, text.substr(0, end), at, st);
      if (u.space && at > pos && solid == at && cost(at, st) >= spaceFrom) {
        spaceCut = at;
        atSpace = st;
      }
      if (cost(at + u.length, u.after) > room) break;
      at += u.length;
      st = u.after;
      if (u.cutAfter || at == end) {
        cut = at;
        atCut = st;
        if (!u.space) {
          solid = at;
          atSolid = st;
        }
      }
    }
    if (cut < end && spaceCut > pos) {
      cut = spaceCut;
      atCut = atSpace;
    } else if (cut < end && solid > pos) {
      cut = solid;
      atCut = atSolid;
    }
    if (cut == pos) {
      pieces->clear();
      return false;
    }

    MessagePiece piece;
    piece.offset = pos;
    piece.length = cut - pos;
    piece.line = head;
    if (action) piece.line += open;
    piece.line += state.escape;
    piece.line += text.substr(pos, cut - pos);
    if (atCut.shift != Shift::kAscii) piece.line += kBackToAscii;
    if (action) piece.line += close;
    piece.line += "\r\n";
    pieces->push_back(std::move(piece));
    pos = cut;
    state = atCut;
  }
  return true;
}
