// Any bytes through the formatting decoder, checked against a plain reader
// written here on its own: the same visible text and, byte by byte, the same
// style. The text holds no control byte, only caret escapes in dim spans;
// the spans cover it in order with no empty or repeated span; offsets sit on
// character boundaries of well-formed input; decoding the text again changes
// nothing; the result is the same every time, also into a used line.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/WireFormat.h"
#include "platform/text/Utf8.h"

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

struct Reference {
  std::string text;
  std::vector<TextStyle> styles;  // one a byte of text
};

bool Digit(std::string_view in, size_t k) { return k < in.size() && std::isdigit(static_cast<unsigned char>(in[k])); }

bool SixHex(std::string_view in, size_t k) {
  if (k + 6 > in.size()) return false;
  for (size_t j = k; j < k + 6; ++j)
    if (!std::isxdigit(static_cast<unsigned char>(in[j]))) return false;
  return true;
}

// Digits in[k], in[k+1] (when a digit) as a colour; *k moved past them.
WireColor Number(std::string_view in, size_t* k) {
  int n = in[*k] - '0';
  ++*k;
  if (Digit(in, *k)) n = n * 10 + (in[(*k)++] - '0');
  return n == 99 ? WireColor::Default() : WireColor::Palette(n);
}

WireColor Hex(std::string_view in, size_t k) {
  const unsigned long v = std::strtoul(std::string(in.substr(k, 6)).c_str(), nullptr, 16);
  return WireColor::FromRgb(Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

Reference Read(std::string_view in) {
  Reference ref;
  TextStyle s;
  size_t i = 0;
  auto put = [&](char c, const TextStyle& style) {
    ref.text += c;
    ref.styles.push_back(style);
  };
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i++]);
    if (c == 0x02) {
      s.bold = !s.bold;
    } else if (c == 0x1D) {
      s.italic = !s.italic;
    } else if (c == 0x1F) {
      s.underline = !s.underline;
    } else if (c == 0x1E) {
      s.strike = !s.strike;
    } else if (c == 0x11) {
      s.mono = !s.mono;
    } else if (c == 0x16) {
      s.reverse = !s.reverse;
    } else if (c == 0x0F) {
      s = TextStyle{};
    } else if (c == 0x03) {
      if (!Digit(in, i)) {
        s.fg = s.bg = WireColor::Default();
        continue;
      }
      s.fg = Number(in, &i);
      if (i < in.size() && in[i] == ',' && Digit(in, i + 1)) {
        ++i;
        s.bg = Number(in, &i);
      }
    } else if (c == 0x04) {
      if (!SixHex(in, i)) {
        s.fg = s.bg = WireColor::Default();
        continue;
      }
      s.fg = Hex(in, i);
      i += 6;
      if (i < in.size() && in[i] == ',' && SixHex(in, i + 1)) {
        s.bg = Hex(in, i + 1);
        i += 7;
      }
    } else if (c < 0x20 || c == 0x7F) {
      TextStyle dim = s;
      dim.dim = true;
      put('^', dim);
      put(c == 0x7F ? '?' : static_cast<char>(c | 0x40), dim);
    } else {
      put(static_cast<char>(c), s);
    }
  }
  return ref;
}

void CheckSpans(const DecodedLine& line) {
  const size_t size = line.text.size();
  Require(size == 0 ? line.spans.empty() : !line.spans.empty() && line.spans[0].offset == 0);
  for (size_t k = 1; k < line.spans.size(); ++k) {
    Require(line.spans[k].offset > line.spans[k - 1].offset);
    Require(!(line.spans[k].style == line.spans[k - 1].style));
  }
  if (!line.spans.empty()) Require(line.spans.back().offset < size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const DecodedLine line = DecodeWireFormat(in);
  const Reference ref = Read(in);

  Require(line.text == ref.text);
  CheckSpans(line);
  for (size_t k = 0; k < line.spans.size(); ++k) {
    const size_t from = line.spans[k].offset;
    const size_t to = k + 1 < line.spans.size() ? line.spans[k + 1].offset : line.text.size();
    const TextStyle& style = line.spans[k].style;
    for (size_t p = from; p < to; ++p) Require(style == ref.styles[p]);
    // Dim covers caret escapes and nothing else.
    if (style.dim) {
      Require((to - from) % 2 == 0);
      for (size_t p = from; p < to; p += 2) {
        const char c = line.text[p + 1];
        Require(line.text[p] == '^' && ((c >= '@' && c <= '_') || c == '?'));
      }
    }
    // Text on the window's background is readable there or in the text colour.
    const Rgb text{0x10, 0x10, 0x10}, window{0xFA, 0xFA, 0xFA};
    const ResolvedColors shown = ResolveColors(style, text, window);
    if (!shown.fill) Require(shown.bg == window && (shown.fg == text || ContrastRatio(shown.fg, window) >= 2.0));
  }
  for (char c : line.text) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

  if (Utf8Valid(in.data(), in.size())) {
    Require(Utf8Valid(line.text.data(), line.text.size()));
    for (const StyleSpan& span : line.spans)
      Require((static_cast<unsigned char>(line.text[span.offset]) & 0xC0) != 0x80);
  }

  // The visible text carries no code.
  const DecodedLine again = DecodeWireFormat(line.text);
  Require(again.text == line.text);
  Require(again.spans.size() == (line.text.empty() ? 0u : 1u));
  if (!again.spans.empty()) Require(again.spans[0].style == TextStyle{});

  Require(DecodeWireFormat(in) == line);
  DecodedLine used;
  DecodeWireFormat("\x02used\x07\x03" "4,5line", &used);
  DecodeWireFormat(in, &used);
  Require(used == line);
  return 0;
}
