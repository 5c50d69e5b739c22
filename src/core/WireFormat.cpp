#include "core/WireFormat.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/SafeText.h"
#include "platform/text/Utf8.h"

namespace {

enum class Action : uint8_t { Text, Toggle, Color, HexColor, Reset, Escape };

struct CodeRow {
  unsigned char byte;
  Action action;
  bool TextStyle::*flag;  // Toggle only
};

// The formatting codes, one row a byte.
constexpr CodeRow kCodes[] = {
    {0x02, Action::Toggle, &TextStyle::bold},
    {0x1D, Action::Toggle, &TextStyle::italic},
    {0x1F, Action::Toggle, &TextStyle::underline},
    {0x1E, Action::Toggle, &TextStyle::strike},
    {0x11, Action::Toggle, &TextStyle::mono},
    {0x16, Action::Toggle, &TextStyle::reverse},
    {0x03, Action::Color, nullptr},
    {0x04, Action::HexColor, nullptr},
    {0x0F, Action::Reset, nullptr},
};

// The row of every byte: a code's own, an escape for any other control
// byte and DEL, text for the rest (UTF-8 lead and continuation bytes too).
constexpr std::array<CodeRow, 256> kRows = [] {
  std::array<CodeRow, 256> rows{};
  for (int b = 0; b < 256; ++b) {
    const bool control = b < 0x20 || b == 0x7F;
    rows[b] = {static_cast<unsigned char>(b), control ? Action::Escape : Action::Text, nullptr};
  }
  for (const CodeRow& row : kCodes) rows[row.byte] = row;
  return rows;
}();

// Far above any line, and low enough that the text, which escapes make at
// most twice as long, keeps its offsets in 32 bits.
constexpr size_t kMaxInput = size_t{1} << 30;

const CodeRow& RowOf(char c) { return kRows[static_cast<unsigned char>(c)]; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

WireColor NumberColor(int number) { return number == 99 ? WireColor::Default() : WireColor::Palette(number); }

// One or two digits at in[*at]: their value, *at moved past them; -1 if none.
int ReadNumber(std::string_view in, size_t* at) {
  int value = -1;
  for (int digits = 0; digits < 2 && *at < in.size() && IsDigit(in[*at]); ++digits, ++*at)
    value = (value < 0 ? 0 : value * 10) + (in[*at] - '0');
  return value;
}

// Six hex digits at in[at] into *rgb; false, *rgb untouched, if not there.
bool ReadRgb(std::string_view in, size_t at, Rgb* rgb) {
  if (in.size() - at < 6) return false;
  uint8_t channels[3];
  for (int k = 0; k < 3; ++k) {
    const int high = HexValue(in[at + 2 * k]), low = HexValue(in[at + 2 * k + 1]);
    if (high < 0 || low < 0) return false;
    channels[k] = static_cast<uint8_t>(high * 16 + low);
  }
  *rgb = Rgb{channels[0], channels[1], channels[2]};
  return true;
}

// The parameters of 0x03 from in[at]; returns the index past them.
size_t ReadColor(std::string_view in, size_t at, TextStyle* style) {
  const int fg = ReadNumber(in, &at);
  if (fg < 0) {
    style->fg = style->bg = WireColor::Default();
    return at;
  }
  style->fg = NumberColor(fg);
  if (in.size() - at >= 2 && in[at] == ',' && IsDigit(in[at + 1])) {
    ++at;
    style->bg = NumberColor(ReadNumber(in, &at));
  }
  return at;
}

// The parameters of 0x04 from in[at]; returns the index past them.
size_t ReadHexColor(std::string_view in, size_t at, TextStyle* style) {
  Rgb fg, bg;
  if (!ReadRgb(in, at, &fg)) {
    style->fg = style->bg = WireColor::Default();
    return at;
  }
  style->fg = WireColor::FromRgb(fg);
  at += 6;
  if (at < in.size() && in[at] == ',' && ReadRgb(in, at + 1, &bg)) {
    style->bg = WireColor::FromRgb(bg);
    at += 7;
  }
  return at;
}

// Adds visible bytes; a new span only where the style changes, so no span
// is empty and no two neighbours are alike.
void Append(DecodedLine* out, const TextStyle& style, const char* bytes, size_t n) {
  if (out->spans.empty() || !(out->spans.back().style == style)) {
    // Filled in place: a span built aside was put together byte by byte and
    // read back whole, a stall that showed in the benchmark.
    StyleSpan& span = out->spans.emplace_back();
    span.offset = static_cast<uint32_t>(out->text.size());
    span.style = style;
  }
  out->text.append(bytes, n);
}

Rgb ColorRgb(WireColor color, Rgb fallback) {
  switch (color.kind) {
    case WireColor::Kind::Palette: return PaletteColor(color.index);
    case WireColor::Kind::Rgb: return color.rgb;
    case WireColor::Kind::Default: break;
  }
  return fallback;
}

double Luminance(Rgb c) {
  auto linear = [](uint8_t channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// 0..15 the common sixteen, 16..98 the extended palette, as 0xRRGGBB.
constexpr uint32_t kPalette[99] = {
    0xFFFFFF, 0x000000, 0x00007F, 0x009300, 0xFF0000, 0x7F0000, 0x9C009C, 0xFC7F00,
    0xFFFF00, 0x00FC00, 0x009393, 0x00FFFF, 0x0000FC, 0xFF00FF, 0x7F7F7F, 0xD2D2D2,
    0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472C, 0x004747, 0x002747,
    0x000047, 0x2E0047, 0x470047, 0x47002A, 0x740000, 0x743A00, 0x747400, 0x517400,
    0x007400, 0x007449, 0x007474, 0x004074, 0x000074, 0x4B0074, 0x740074, 0x740045,
    0xB50000, 0xB56300, 0xB5B500, 0x7DB500, 0x00B500, 0x00B571, 0x00B5B5, 0x0063B5,
    0x0000B5, 0x7500B5, 0xB500B5, 0xB5006B, 0xFF0000, 0xFF8C00, 0xFFFF00, 0xB2FF00,
    0x00FF00, 0x00FFA0, 0x00FFFF, 0x008CFF, 0x0000FF, 0xA500FF, 0xFF00FF, 0xFF0098,
    0xFF5959, 0xFFB459, 0xFFFF71, 0xCFFF60, 0x6FFF6F, 0x65FFC9, 0x6DFFFF, 0x59B4FF,
    0x5959FF, 0xC459FF, 0xFF66FF, 0xFF59BC, 0xFF9C9C, 0xFFD39C, 0xFFFF9C, 0xE2FF9C,
    0x9CFF9C, 0x9CFFDB, 0x9CFFFF, 0x9CD3FF, 0x9C9CFF, 0xDC9CFF, 0xFF9CFF, 0xFF94D3,
    0x000000, 0x131313, 0x282828, 0x363636, 0x4D4D4D, 0x656565, 0x818181, 0x9F9F9F,
    0xBCBCBC, 0xE2E2E2, 0xFFFFFF,
};

}  // namespace

void DecodeWireFormat(std::string_view utf8, DecodedLine* out) {
  out->text.clear();
  out->spans.clear();
  if (utf8.size() > kMaxInput) utf8 = utf8.substr(0, Utf8CutLength(utf8.data(), utf8.size(), kMaxInput));
  out->text.reserve(utf8.size());
  // Room for the few spans of a usual line at once, not grown 1, 2, 4, 8.
  out->spans.reserve(8);
  TextStyle style;
  size_t at = 0;
  while (at < utf8.size()) {
    // A stretch of text goes in whole.
    const size_t start = at;
    while (at < utf8.size() && RowOf(utf8[at]).action == Action::Text) ++at;
    if (at > start) Append(out, style, utf8.data() + start, at - start);
    if (at == utf8.size()) break;

    const CodeRow& row = RowOf(utf8[at]);
    ++at;
    switch (row.action) {
      case Action::Toggle:
        style.*row.flag = !(style.*row.flag);
        break;
      case Action::Color:
        at = ReadColor(utf8, at, &style);
        break;
      case Action::HexColor:
        at = ReadHexColor(utf8, at, &style);
        break;
      case Action::Reset:
        style = TextStyle{};
        break;
      case Action::Escape: {
        const char escape[2] = {'^', ControlCaret(row.byte)};
        TextStyle dim = style;
        dim.dim = true;
        Append(out, dim, escape, 2);
        break;
      }
      case Action::Text:
        break;
    }
  }
}

DecodedLine DecodeWireFormat(std::string_view utf8) {
  DecodedLine line;
  DecodeWireFormat(utf8, &line);
  return line;
}

Rgb PaletteColor(int index) {
  if (index < 0 || index > 98) return Rgb{};
  const uint32_t v = kPalette[index];
  return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

double ContrastRatio(Rgb a, Rgb b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

Rgb ReadableOn(Rgb fg, Rgb background, Rgb textColor) {
  return ContrastRatio(fg, background) < 2.0 ? textColor : fg;
}

ResolvedColors ResolveColors(const TextStyle& style, Rgb text, Rgb background) {
  ResolvedColors shown{ColorRgb(style.fg, text), ColorRgb(style.bg, background),
                       style.bg.kind != WireColor::Kind::Default};
  if (style.reverse) {
    std::swap(shown.fg, shown.bg);
    shown.fill = true;
  }
  if (!shown.fill) shown.fg = ReadableOn(shown.fg, background, text);
  return shown;
}
