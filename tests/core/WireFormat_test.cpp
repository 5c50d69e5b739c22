/*
 * Checks how text with inline control codes is decoded into bare text plus style spans, and how
 * the colours of a span become the pair to paint. Table rows go through DecodeWireFormat, and the
 * two Describe overloads fold the resulting spans into one short string, so that a row states its
 * whole expectation in a line. The other tests pin PaletteColor, ContrastRatio and ReadableOn at
 * their edges, then ResolveColors, which is fed with spans that DecodeWireFormat produced. The
 * tests share no state.
 */
#include "core/WireFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The windows will include both: no name of one may hide one of the other.
#include "core/Markup.h"

namespace {

std::string Describe(WireColor c) {
  char buf[16];
  switch (c.kind) {
    case WireColor::Kind::Palette: std::snprintf(buf, sizeof buf, "%d", c.index); return buf;
    case WireColor::Kind::Rgb:
      std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rgb.red, c.rgb.green, c.rgb.blue);
      return buf;
    case WireColor::Kind::Default: break;
  }
  // Reached for a default colour. The line overload builds its "fg" and "bg" words before add
  // looks at the condition, so this "?" is made for each default colour and then thrown away.
  return "?";
}

// "offset:flag,flag ..." for each span: the flags set, then fgN / bgN for
// colours that are not the default; "plain" for the default style.
std::string Describe(const DecodedLine& line) {
  std::string out;
  for (const StyleSpan& span : line.spans) {
    const TextStyle& s = span.style;
    std::string flags;
    // Joins with commas: the separator is left out while flags is empty, so bold and dim give
    // "bold,dim".
    auto add = [&](bool on, const std::string& word) {
      if (on) flags += (flags.empty() ? "" : ",") + word;
    };
    // The order of these calls is the order the expected strings must use: "rev,fg4,bg2" matches,
    // "fg4,bg2,rev" would not.
    add(s.bold, "bold");
    add(s.italic, "italic");
    add(s.underline, "under");
    add(s.strike, "strike");
    add(s.mono, "mono");
    add(s.reverse, "rev");
    add(s.dim, "dim");
    add(s.fg.kind != WireColor::Kind::Default, "fg" + Describe(s.fg));
    add(s.bg.kind != WireColor::Kind::Default, "bg" + Describe(s.bg));
    // Spans are parted by one space, so bold from byte 0 and the default style from byte 1 give
    // "0:bold 1:plain". A line without spans gives an empty string, which is what the rows without
    // text expect.
    out += (out.empty() ? "" : " ") + std::to_string(span.offset) + ":" + (flags.empty() ? "plain" : flags);
  }
  return out;
}

struct Case {
  const char* name;
  // A std::string and not a pointer, because one row holds a NUL as its first byte and passes its
  // length of 5 explicitly.
  std::string in;
  std::string text;
  const char* spans;
};

TEST(DecodeWireFormat, Table) {
  // Literals are split after a code when the next character is a hex digit: "\x02b" would be the
  // single byte 0x2B, not a code followed by b. Offsets count bytes of the decoded text. In the
  // multibyte row the first character takes 2 bytes and the second 3, hence spans at 0, 2 and 5;
  // in the bell row the escape "^G" takes 2, so the style returns at 3.
  const Case cases[] = {
      {"plain", "hello", "hello", "0:plain"},
      {"empty line", "", "", ""},
      {"only codes", "\x02\x1D\x03" "04\x0F\x16", "", ""},
      {"bold", "a\x02" "b\x02" "c", "abc", "0:plain 1:bold 2:plain"},
      {"italic", "\x1Dit", "it", "0:italic"},
      {"underline", "\x1Fu", "u", "0:under"},
      {"strikethrough", "\x1Es", "s", "0:strike"},
      {"monospace", "\x11m", "m", "0:mono"},
      {"reverse without colours", "\x16r\x16n", "rn", "0:rev 1:plain"},
      {"reverse keeps the colours as set", "\x03" "4,2\x16r", "r", "0:rev,fg4,bg2"},
      {"nested toggles", "\x02" "a\x1D" "b\x02" "c\x1D" "d", "abcd", "0:bold 1:bold,italic 2:italic 3:plain"},
      {"toggled twice is nothing", "\x02\x02x", "x", "0:plain"},
      {"reset clears every flag and colour", "\x02\x1D\x1F\x1E\x11\x16\x03" "4,5a\x0F" "b", "ab",
       "0:bold,italic,under,strike,mono,rev,fg4,bg5 1:plain"},
      {"reset inside colour", "\x03" "4a\x0F" "b\x03" "5c", "abc", "0:fg4 1:plain 2:fg5"},
      {"codes at the end", "x\x02\x03" "04,05\x04" "FF0000\x16", "x", "0:plain"},
      {"colour at the very end", "x\x03", "x", "0:plain"},
      {"one digit", "\x03" "4red", "red", "0:fg4"},
      {"two digits", "\x03" "04red", "red", "0:fg4"},
      {"foreground and background", "\x03" "04,01red", "red", "0:fg4,bg1"},
      {"two digits then a digit is text", "\x03" "123", "3", "0:fg12"},
      {"background two digits then text", "\x03" "1,234", "4", "0:fg1,bg23"},
      {"comma without digit is text", "\x03" "1,", ",", "0:fg1"},
      {"comma then letter is text", "\x03" "1,x", ",x", "0:fg1"},
      {"colour alone then comma", "\x03" "4a\x03,b", "a,b", "0:fg4 1:plain"},
      {"no foreground: the comma is text", "\x03,05x", ",05x", "0:plain"},
      {"colour alone ends both colours", "\x03" "4,5a\x03" "b", "ab", "0:fg4,bg5 1:plain"},
      {"foreground only keeps the background", "\x03" "4,5a\x03" "6b", "ab", "0:fg4,bg5 1:fg6,bg5"},
      {"99 is the default colour", "\x03" "4,5a\x03" "99,99b", "ab", "0:fg4,bg5 1:plain"},
      {"99 on its own", "\x03" "99,99x", "x", "0:plain"},
      {"extended palette", "\x03" "16,98x", "x", "0:fg16,bg98"},
      {"hex foreground", "\x04" "FF8000x", "x", "0:fg#ff8000"},
      {"hex foreground and background, any case", "\x04" "ff8000,0a0B0cx", "x", "0:fg#ff8000,bg#0a0b0c"},
      {"invalid hex resets the colours, the rest is text", "\x03" "4,5a\x04" "FF00ZZb", "aFF00ZZb",
       "0:fg4,bg5 1:plain"},
      {"hex followed by short hex", "\x04" "112233,4455x", ",4455x", "0:fg#112233"},
      {"hex then comma at the end", "\x04" "112233,", ",", "0:fg#112233"},
      {"hex alone at the end", "ab\x04", "ab", "0:plain"},
      {"hex keeps the palette background", "\x03" "1,2\x04" "00FF00x", "x", "0:fg#00ff00,bg2"},
      {"equal styles merge across codes", "a\x02\x02" "b\x03" "99c", "abc", "0:plain"},
      // Offsets are bytes, at character boundaries.
      {"styles over multibyte characters", "\xC3\xA9\x02\xE2\x82\xAC\x02\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "0:plain 2:bold 5:plain"},
      {"colour digits before a multibyte character", "\x03" "3\xC3\xA9", "\xC3\xA9", "0:fg3"},
      // Any other control byte is a dim caret escape in the style around it.
      {"bell", "a\x07" "b", "a^Gb", "0:plain 1:dim 3:plain"},
      {"escape in bold", "\x02" "a\x1B", "a^[", "0:bold 1:bold,dim"},
      {"NUL, tab, CR, LF, DEL", std::string("\0\t\r\n\x7F", 5), "^@^I^M^J^?", "0:dim"},
      {"escapes between codes", "\x01\x12\x1C", "^A^R^\\", "0:dim"},
  };
  for (const Case& c : cases) {
    const DecodedLine line = DecodeWireFormat(c.in);
    EXPECT_EQ(line.text, c.text) << c.name;
    EXPECT_EQ(Describe(line), c.spans) << c.name;
  }
}

TEST(DecodeWireFormat, ReusedLineHoldsOnlyTheNewOne) {
  DecodedLine line;
  // Leaves text and four spans behind, at 0, 4, 6 and 11 of "bold^G and red", so leftovers of
  // either kind would make the comparison below fail.
  DecodeWireFormat("\x02" "bold\x07 and \x03" "4red", &line);
  DecodeWireFormat("plain", &line);
  EXPECT_EQ(line, DecodeWireFormat("plain"));
}

TEST(WireFormat, PaletteHasTheCommonColours) {
  EXPECT_EQ(PaletteColor(0), (Rgb{255, 255, 255}));
  EXPECT_EQ(PaletteColor(1), (Rgb{0, 0, 0}));
  EXPECT_EQ(PaletteColor(4), (Rgb{255, 0, 0}));
  EXPECT_EQ(PaletteColor(15), (Rgb{0xD2, 0xD2, 0xD2}));
  // 15 and 16 are neighbours on the border between the basic and the extended colours; 98 below is
  // the last index with a colour of its own.
  EXPECT_EQ(PaletteColor(16), (Rgb{0x47, 0, 0}));
  EXPECT_EQ(PaletteColor(52), (Rgb{255, 0, 0}));
  EXPECT_EQ(PaletteColor(87), (Rgb{0xFF, 0x94, 0xD3}));
  EXPECT_EQ(PaletteColor(88), (Rgb{0, 0, 0}));
  EXPECT_EQ(PaletteColor(98), (Rgb{255, 255, 255}));
  // 99 and -1 lie one step outside 0 to 98 on either side, and both give a value-initialised Rgb.
  EXPECT_EQ(PaletteColor(99), Rgb{});
  EXPECT_EQ(PaletteColor(-1), Rgb{});
}

TEST(WireFormat, ContrastRatioKnownValues) {
  const Rgb black{0, 0, 0}, white{255, 255, 255};
  // White has luminance 1 and black 0, so the ratio is 1.05 / 0.05 = 21. The lighter colour goes
  // on top whichever argument it is, so swapping them changes nothing.
  EXPECT_DOUBLE_EQ(ContrastRatio(black, white), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(white, black), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(PaletteColor(4), PaletteColor(4)), 1.0);
  // Pure red on white: (1.05) / (0.2126 + 0.05).
  EXPECT_NEAR(ContrastRatio(Rgb{255, 0, 0}, white), 3.998, 0.001);
  // Mid grey #777 on white is the usual 4.48:1.
  EXPECT_NEAR(ContrastRatio(Rgb{0x77, 0x77, 0x77}, white), 4.48, 0.01);
}

TEST(WireFormat, ReadableOnReplacesFaintColours) {
  const Rgb white{255, 255, 255}, black{0, 0, 0}, text{0x20, 0x20, 0x20};
  EXPECT_EQ(ReadableOn(PaletteColor(8), white, text), text);  // yellow on white: 1.07
  EXPECT_EQ(ReadableOn(PaletteColor(0), white, text), text);
  // Red on white has about 4:1, well over the limit, and is returned unchanged.
  EXPECT_EQ(ReadableOn(PaletteColor(4), white, text), PaletteColor(4));
  // The third argument is the replacement, here white, since black on black has a ratio of 1.
  EXPECT_EQ(ReadableOn(PaletteColor(1), black, white), white);
  EXPECT_EQ(ReadableOn(PaletteColor(8), black, white), PaletteColor(8));
  // The line is 2:1: grey 183 on white has 2.006, grey 184 has 1.984.
  EXPECT_EQ(ReadableOn(Rgb{183, 183, 183}, white, text), (Rgb{183, 183, 183}));
  EXPECT_EQ(ReadableOn(Rgb{184, 184, 184}, white, text), text);
}

TEST(WireFormat, ResolveColorsDefaultsReverseAndReadability) {
  const Rgb text{0, 0, 0}, window{255, 255, 255};
  // at(0) throws if no span came out, which fails the test instead of reading past an empty
  // vector. Each string ends in a visible x, so there is one span to take.
  auto shown = [&](const char* wire) { return ResolveColors(DecodeWireFormat(wire).spans.at(0).style, text, window); };
  EXPECT_EQ(shown("x"), (ResolvedColors{text, window, false}));
  EXPECT_EQ(shown("\x03" "4x"), (ResolvedColors{PaletteColor(4), window, false}));
  // Yellow on the white window is unreadable: the text colour instead.
  EXPECT_EQ(shown("\x03" "8x"), (ResolvedColors{text, window, false}));
  // On a background of its own, a colour is kept as sent.
  EXPECT_EQ(shown("\x03" "8,1x"), (ResolvedColors{PaletteColor(8), PaletteColor(1), true}));
  // Reverse swaps the pair after the defaults are filled in: the window colour is drawn on the
  // text colour. The last field turns true because the background is no longer the plain window.
  EXPECT_EQ(shown("\x16x"), (ResolvedColors{window, text, true}));
  EXPECT_EQ(shown("\x16\x03" "4x"), (ResolvedColors{window, PaletteColor(4), true}));
  EXPECT_EQ(shown("\x03" "4,2\x16x"), (ResolvedColors{PaletteColor(2), PaletteColor(4), true}));
  // These two colours have a contrast of roughly 1.99, just under the 2:1 line, and still stay as
  // sent because the text brings its own background.
  EXPECT_EQ(shown("\x04" "102030,405060x"), (ResolvedColors{Rgb{0x10, 0x20, 0x30}, Rgb{0x40, 0x50, 0x60}, true}));
}

}  // namespace
