#include "core/AncientFormat.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Markup.h"
#include "core/WireFormat.h"

namespace {

constexpr char kBold = '\x02';
constexpr char kColor = '\x03';
constexpr char kHexColor = '\x04';
constexpr char kReset = '\x0F';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// How many of the n bytes from p pass test; stops at the NUL.
size_t Count(const char* p, size_t n, bool (*test)(char)) {
  size_t k = 0;
  while (k < n && p[k] != '\0' && test(p[k])) ++k;
  return k;
}

// The wire code of a markup letter that flips a style; 0 if none.
char ToggleByte(char letter) {
  switch (letter) {
    case 'B': case 'b': return kBold;
    case 'I': case 'i': return '\x1D';
    case 'U': return '\x1F';
    case 'S': return '\x1E';
    case 'M': return '\x11';
    case 'R': return '\x16';
    case 'N': case 'n': return kReset;
    default: return 0;
  }
}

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

}  // namespace

namespace {

// Markup written into a block: an item (a code, or a character) goes in
// whole or not at all, and while the markup is styled there stays room for
// the plain code that ends it, so a cut line never leaks its style.
struct MarkupWriter {
  char* dst;
  size_t size;
  size_t length = 0;
  bool full = false;
  TextStyle shown;  // the style the markup has so far

  bool Styled() const { return !(shown == TextStyle{}); }

  bool Put(const char* bytes, size_t n, bool styledAfter) {
    if (full || length + n + (styledAfter ? 2 : 0) + 1 > size) {
      full = true;
      return false;
    }
    std::memcpy(dst + length, bytes, n);
    length += n;
    return true;
  }
  bool Put(std::string_view bytes, bool styledAfter) {
    return Put(bytes.data(), bytes.size(), styledAfter);
  }

  // Text, whole characters at a time; most of it fits at once.
  void Text(const char* bytes, size_t n) {
    if (full) return;
    const bool styled = Styled();
    if (Put(bytes, n, styled)) return;
    full = false;
    for (size_t i = 0; i < n;) {
      const size_t step = std::min(CopyLength(bytes + i), n - i);
      if (!Put(bytes + i, step, styled)) return;
      i += step;
    }
  }

  // Bytes kept as they came, but for the escape, shown as U+FFFD.
  void Raw(const char* bytes, size_t n) {
    while (n > 0 && !full) {
      const void* found = std::memchr(bytes, QELVO_STYLE_ESCAPE, n);
      const size_t plain = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : n;
      Text(bytes, plain);
      if (!found) return;
      Text(QELVO_ESCAPE_AS_TEXT.data(), QELVO_ESCAPE_AS_TEXT.size());
      bytes += plain + 1;
      n -= plain + 1;
    }
  }

  static std::string ColorCode(const WireColor& color, bool background) {
    switch (color.kind) {
      case WireColor::Kind::Palette:
        return background ? PaletteBgCode(color.index) : PaletteFgCode(color.index);
      case WireColor::Kind::Rgb:
        return background ? RgbBgCode(color.rgb.red, color.rgb.green, color.rgb.blue)
                          : RgbFgCode(color.rgb.red, color.rgb.green, color.rgb.blue);
      case WireColor::Kind::Default: break;
    }
    return background ? PaletteBgCode(QELVO_PLAIN_INDEX) : PaletteFgCode(QELVO_PLAIN_INDEX);
  }

  // The codes that take the markup from its style to `style`.
  void StyleTo(const TextStyle& style) {
    if (shown == style) return;
    if (style == TextStyle{}) {
      if (Put(PlainCode(), false)) shown = style;
      return;
    }
    static constexpr struct {
      bool TextStyle::*flag;
      std::string (*code)();
    } kFlags[] = {{&TextStyle::bold, BoldCode},     {&TextStyle::italic, SlantCode},
                  {&TextStyle::underline, UnderlineCode}, {&TextStyle::strike, StrikeCode},
                  {&TextStyle::mono, MonoCode},     {&TextStyle::reverse, ReverseCode},
                  {&TextStyle::dim, DimCode}};
    for (const auto& f : kFlags) {
      if (shown.*f.flag == style.*f.flag) continue;
      if (!Put(f.code(), true)) return;
      shown.*f.flag = style.*f.flag;
    }
    if (!(shown.fg == style.fg)) {
      if (!Put(ColorCode(style.fg, false), true)) return;
      shown.fg = style.fg;
    }
    if (!(shown.bg == style.bg)) {
      if (!Put(ColorCode(style.bg, true), true)) return;
      shown.bg = style.bg;
    }
  }

  // One piece of wire text, from plain to plain.
  void Piece(std::string_view wire, DecodedLine* decoded) {
    DecodeWireFormat(wire, decoded);
    const std::string& text = decoded->text;
    for (size_t i = 0; i < decoded->spans.size() && !full; ++i) {
      const StyleSpan& span = decoded->spans[i];
      const size_t from = span.offset;
      const size_t to = i + 1 < decoded->spans.size() ? decoded->spans[i + 1].offset : text.size();
      if (!span.style.dim) {
        StyleTo(span.style);
        Text(text.data() + from, to - from);
        continue;
      }
      // A dim span is caret escapes, two bytes each. The CTCP delimiter
      // stays itself for the CTCP parsing, and the markup escape is shown
      // as U+FFFD, as in any text the client shows.
      for (size_t at = from; at + 1 < to && !full; at += 2) {
        if (text[at + 1] == 'A') {
          // The closing delimiter of a CTCP comes after the plain code, so
          // the unwrapped text ends plain too.
          if (at + 2 == text.size()) StyleTo(TextStyle{});
          Put(&QELVO_CTCP_DELIMITER, 1, Styled());
        } else if (text[at + 1] == 'F') {
          TextStyle undimmed = span.style;
          undimmed.dim = false;
          StyleTo(undimmed);
          Text(QELVO_ESCAPE_AS_TEXT.data(), QELVO_ESCAPE_AS_TEXT.size());
        } else {
          StyleTo(span.style);
          Text(text.data() + at, 2);
        }
      }
    }
    const bool cut = full;
    full = false;  // the plain code always has its room
    StyleTo(TextStyle{});
    full = cut;
  }
};

}  // namespace

namespace {

bool CommandIs(std::string_view command, std::string_view name) {
  if (command.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = command[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

// Whether the trailing parameter of a command is text to show, rather than
// names (a channel, a nick, a list of nicks) that must keep their bytes.
bool TrailingIsText(std::string_view command, int middles) {
  for (std::string_view names : {"JOIN", "NICK", "INVITE", "MODE", "353", "303"})
    if (CommandIs(command, names)) return false;
  return !(CommandIs(command, "PART") && middles == 0);  // ":bob PART :#lobby"
}

}  // namespace

size_t ConvertFromAncient(const char* src, char* dst, size_t dstSize) {
  if (dstSize == 0) return 0;
  // Kept per thread: once grown, decoding a line allocates nothing.
  thread_local DecodedLine decoded;
  MarkupWriter out{dst, dstSize, 0, false, {}};
  const std::string_view line(src);
  std::string_view command;
  int middles = 0;
  size_t at = 0;
  while (at < line.size() && !out.full) {
    if (line[at] == ' ') {
      out.Put(" ", 1, false);
      ++at;
      continue;
    }
    // The tags, prefix, command and middle parameters are words that keep
    // their bytes; the trailing parameter, after " :", runs to the end.
    if (!command.empty() && line[at] == ':') {
      if (TrailingIsText(command, middles))
        out.Piece(line.substr(at), &decoded);
      else
        out.Raw(line.data() + at, line.size() - at);
      break;
    }
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view word = line.substr(at, end - at);
    if (!command.empty())
      ++middles;
    else if (word[0] != ':' && word[0] != '@')
      command = word;
    out.Raw(word.data(), word.size());
    at = end;
  }
  dst[out.length] = '\0';
  return out.length;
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
      size_t step = 2;
      if (const char toggle = ToggleByte(code)) {
        fits = Put(dst, dstSize, &length, &toggle, 1);
      } else if (code == QELVO_PERCENT_CODE) {
        fits = Put(dst, dstSize, &length, "%", 1);
      } else if (code == 'P' && Count(p + 2, 2, IsDigit) == 2) {
        // The code and its number go together: a colour is never cut off.
        const char color[3] = {kColor, p[2], p[3]};
        fits = Put(dst, dstSize, &length, color, 3);
        step = 4;
      } else if (code == 'H' && Count(p + 2, 6, IsHex) == 6) {
        char color[7] = {kHexColor};
        std::memcpy(color + 1, p + 2, 6);
        fits = Put(dst, dstSize, &length, color, 7);
        step = 8;
      } else if (code == 'Q' && Count(p + 2, 2, IsDigit) == 2) {
        step = 4;  // a background alone has no wire form
      } else if (code == 'K' && Count(p + 2, 6, IsHex) == 6) {
        step = 8;
      }
      if (fits) p += step;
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
