#include "ui/ConvertToRuns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/WireLine.h"
#include "platform/text/TextEncoding.h"

namespace {

// The line in a heap block of exactly its size, so ASan sees any read past it.
std::unique_ptr<char[]> Exact(const std::string& line) {
  auto block = std::make_unique<char[]>(line.size() + 1);
  std::memcpy(block.get(), line.c_str(), line.size() + 1);
  return block;
}

struct Run {
  int32 offset;
  bool bold;
  float shear;
  int color;  // preset index; 0 is also the base colour
};

struct Case {
  const char* line;
  const char* text;
  std::vector<Run> runs;
};

constexpr Run kBase = {0, false, 90, 0};

void Expect(const Case& c) {
  SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
  auto line = Exact(c.line);
  auto out = std::make_unique<StyledText>();
  ConvertToRuns(line.get(), out.get());
  EXPECT_EQ(std::string(out->text), c.text);
  EXPECT_EQ(out->length, static_cast<int32>(strlen(c.text)));
  ASSERT_EQ(out->runs.count, static_cast<int32>(c.runs.size()));
  for (size_t i = 0; i < c.runs.size(); ++i) {
    SCOPED_TRACE(i);
    const text_run& got = out->runs.runs[i];
    EXPECT_EQ(got.offset, c.runs[i].offset);
    EXPECT_EQ(got.font.IsBold(), c.runs[i].bold);
    EXPECT_EQ(got.font.Shear(), c.runs[i].shear);
    EXPECT_EQ(got.font.Size(), 11.0f);
    EXPECT_EQ(got.color, preset_colors[c.runs[i].color]);
  }
}

TEST(ConvertToRuns, PresetColours) {
  const rgb_color expected[16] = {
      {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
      {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {204, 204, 204, 0},
      {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
      {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
  };
  for (int i = 0; i < 16; ++i) EXPECT_EQ(preset_colors[i], expected[i]) << i;
}

TEST(ConvertToRuns, Table) {
  const Case cases[] = {
      {"abc", "abc", {kBase}},
      {"\x06" "BNickname:\x06" "N\tann", "Nickname:\tann",
       {kBase, {0, true, 90, 0}, {9, false, 90, 0}}},
      {"\x06" "b\x06" "CF2JOIN <bob>", "JOIN <bob>",
       {kBase, {0, true, 90, 0}, {0, true, 90, 2}}},
      {"\x06" "CXAhello", "hello", {kBase, {0, false, 90, 0}}},
      {"\x06" "CF4x", "x", {kBase, {0, false, 90, 4}}},
      // Lower-case hex digits and unknown digits leave the colour as it was.
      {"\x06" "CF4\x06" "CFax", "x", {kBase, {0, false, 90, 4}, {0, false, 90, 4}}},
      {"\x06" "CF4\x06" "CfGx", "x", {kBase, {0, false, 90, 4}, {0, false, 90, 4}}},
      {"\x06" "cF4x", "F4x", {kBase, kBase}},
      {"50\x06% off", "50% off", {kBase, {2, false, 90, 0}}},  // typed "%%"
      {"\x06" "CA5yz", "z", {kBase, {0, false, 90, 5}}},
      {"\x06" "CaEyz", "z", {kBase, {0, false, 90, 14}}},
      {"\x06" "CfCx", "x", {kBase, {0, false, 90, 12}}},
      // The X form resets the colour only for A, a, F, f.
      {"\x06" "CF4a\x06" "CXfb", "ab", {kBase, {0, false, 90, 4}, {1, false, 90, 0}}},
      {"\x06" "CF4a\x06" "CxAb", "ab", {kBase, {0, false, 90, 4}, {1, false, 90, 0}}},
      {"\x06" "CF4a\x06" "CXZb", "ab", {kBase, {0, false, 90, 4}, {1, false, 90, 4}}},
      {"\x06" "CZzx", "x", {kBase, kBase}},
      {"\x06" "Zx", "x", {kBase, kBase}},
      // An escape byte where the digit stands is taken as the digit.
      {"\x06" "CF\x06" "Bx", "Bx", {kBase, kBase}},
      {"\x06" "Bx\x06" "Ny\x06" "Bz", "xyz",
       {kBase, {0, true, 90, 0}, {1, false, 90, 0}, {2, true, 90, 0}}},
      {"\x06" "Ix\x06" "Ny\x06" "Iz", "xyz",
       {kBase, {0, false, 100, 0}, {1, false, 90, 0}, {2, false, 100, 0}}},
      {"\x06" "Ix\x06" "By", "xy", {kBase, {0, false, 100, 0}, {1, true, 100, 0}}},
      {"\x06" "Bx\x06" "Iy\x06" "iz", "xyz",
       {kBase, {0, true, 90, 0}, {1, true, 100, 0}, {2, true, 90, 0}}},
      // Bold keeps the colour; a second bold goes back to plain.
      {"\x06" "CF9\x06" "Bx\x06" "by", "xy",
       {kBase, {0, false, 90, 9}, {0, true, 90, 9}, {1, false, 90, 9}}},
      // Reset drops colour and both toggles.
      {"\x06" "CFD\x06" "B\x06" "Ix\x06" "ny\x06" "Bz", "xyz",
       {kBase, {0, false, 90, 13}, {0, true, 90, 13}, {0, true, 100, 13}, {1, false, 90, 0},
        {2, true, 90, 0}}},
      {"\x06" "B\x06" "I\x06" "N", "", {kBase, {0, true, 90, 0}, {0, true, 100, 0}, kBase}},
      {"\x01VERSION\x01", "VERSION", {kBase}},
      {"a\x01\x06" "Bb", "ab", {kBase, {1, true, 90, 0}}},
      {"\xC3\xA9\x06" "Bx", "\xC3\xA9x", {kBase, {2, true, 90, 0}}},
      // An escape before a byte of 0x80 or above is one byte: a typed '%'
      // in front of a character leaves the character whole.
      {"\x06\xC3\xA9x", "\xC3\xA9x", {kBase, kBase}},
      {"a\x06" "B\x06\xE2\x82\xAC", "a\xE2\x82\xAC", {kBase, {1, true, 90, 0}, {1, true, 90, 0}}},
      {"\x06\x80z", "\x80z", {kBase, kBase}},
      // Escapes cut short by the end of the line.
      {"ab\x06", "ab", {kBase, {2, false, 90, 0}}},
      {"ab\x06" "C", "ab", {kBase, {2, false, 90, 0}}},
      {"ab\x06" "CF", "ab", {kBase, {2, false, 90, 0}}},
      {"ab\x06" "CX", "ab", {kBase, {2, false, 90, 0}}},
      {"ab\x06" "CA7", "ab", {kBase, {2, false, 90, 7}}},
      {"", "", {kBase}},
  };
  for (const Case& c : cases) Expect(c);
}

// Text given to a wrapping builder is shown as it was, never as a code.
TEST(ConvertToRuns, BuilderTextIsShownAsText) {
  const std::string percent = Bold("100%") + " " + Slant("%s%n");
  const std::string escape = Color('C', "a\x06" "Bb\x06") + "c";
  const Case cases[] = {
      {percent.c_str(), "100% %s%n",
       {kBase, {0, true, 90, 0}, {4, false, 90, 0}, {5, false, 100, 0}, {9, false, 90, 0}}},
      {escape.c_str(), "a\xEF\xBF\xBD" "Bb\xEF\xBF\xBD" "c",
       {kBase, {0, false, 90, 12}, {9, false, 90, 0}}},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(ConvertToRuns, NothingCarriesOverBetweenLines) {
  auto out = std::make_unique<StyledText>();
  ConvertToRuns("\x06" "B\x06" "I\x06" "CF4x", out.get());
  Expect({"y\x06" "Bz", "yz", {kBase, {1, true, 90, 0}}});
}

TEST(ConvertToRuns, RunsBeyondTheLimitAreConsumedWithoutStyle) {
  // 300 bold toggles: only 291 open runs, the rest change nothing.
  std::string line;
  for (int i = 0; i < 300; ++i) line += "\x06" "B" + std::string(1, 'a' + i % 26);
  line += "\x06" "CA5zz\x06";
  auto text = Exact(line);
  auto out = std::make_unique<StyledText>();
  ConvertToRuns(text.get(), out.get());

  ASSERT_EQ(out->runs.count, QELVO_MAX_RUNS);
  EXPECT_EQ(out->length, 301);
  EXPECT_EQ(out->text[300], 'z');
  const text_run& last = out->runs.runs[QELVO_MAX_RUNS - 1];
  EXPECT_EQ(last.offset, 290);
  EXPECT_TRUE(last.font.IsBold());  // the 291st toggle
  EXPECT_EQ(last.color, preset_colors[0]);
}

TEST(ConvertToRuns, TextBeyondTheBlockIsCut) {
  std::string line(20000, 'a');
  line += "\x06" "Bb";
  auto text = Exact(line);
  auto out = std::make_unique<StyledText>();
  ConvertToRuns(text.get(), out.get());

  // Room stays for the newline the view appends and the NUL.
  EXPECT_EQ(out->length, QELVO_RUN_TEXT_BYTES - 2);
  EXPECT_EQ(out->text[out->length], '\0');
  EXPECT_EQ(std::string(out->text).find_first_not_of('a'), std::string::npos);
  ASSERT_EQ(out->runs.count, 2);
  EXPECT_EQ(out->runs.runs[1].offset, out->length);
}

// A character is never split: not by the cut, nor by an escape whose code
// runs into it.
TEST(ConvertToRuns, CharactersStayWhole) {
  for (size_t lead : {size_t(0), size_t(1), size_t(2)}) {
    const std::string line = std::string(QELVO_RUN_TEXT_MAX - 3 + lead, 'a') + "\xE2\x82\xAC" "b";
    auto text = Exact(line);
    auto out = std::make_unique<StyledText>();
    ConvertToRuns(text.get(), out.get());
    const std::string expected = lead == 0 ? line.substr(0, QELVO_RUN_TEXT_MAX)
                                           : std::string(QELVO_RUN_TEXT_MAX - 3 + lead, 'a');
    EXPECT_EQ(std::string(out->text, static_cast<size_t>(out->length)), expected) << lead;
  }
  const Case cases[] = {
      {"\x06" "C\xC3\xA9", "\xC3\xA9", {kBase, kBase}},
      {"\x06" "CF\xC3\xA9", "\xC3\xA9", {kBase, kBase}},
      {"\x06" "CA4\xC3\xA9", "\xC3\xA9", {kBase, {0, false, 90, 4}}},
      {"\x06" "CX\xE2\x82\xAC", "\xE2\x82\xAC", {kBase, kBase}},
  };
  for (const Case& c : cases) Expect(c);
}

// "[flags]text" for each stretch of a line that draws alike: bold, italic,
// under, strike, mono, fg#rrggbb when not black, bg#rrggbb when painted.
std::string Describe(const StyledText& out) {
  std::string shown, last;
  for (int32 i = 0; i < out.runs.count; ++i) {
    const text_run& r = out.runs.runs[i];
    const int32 end = i + 1 < out.runs.count ? out.runs.runs[i + 1].offset : out.length;
    if (end <= r.offset) continue;
    std::string flags;
    auto add = [&](bool on, const std::string& word) {
      if (on) flags += (flags.empty() ? "" : ",") + word;
    };
    char fg[16], bg[16];
    snprintf(fg, sizeof fg, "fg#%02x%02x%02x", r.color.red, r.color.green, r.color.blue);
    snprintf(bg, sizeof bg, "bg#%02x%02x%02x", r.background.red, r.background.green, r.background.blue);
    add(r.font.IsBold(), "bold");
    add(r.font.Shear() != 90.0f, "italic");
    add(r.underline, "under");
    add(r.strike, "strike");
    add(r.mono, "mono");
    add(!(r.color == rgb_color{0, 0, 0, 0}), fg);
    add(r.painted, bg);
    if (shown.empty() || flags != last) shown += "[" + flags + "]";
    last = flags;
    shown.append(out.text + r.offset, static_cast<size_t>(end - r.offset));
  }
  return shown;
}

void WireToRuns(const std::string& line, StyledText* out) {
  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
  MarkupFromWireLine(line.data(), static_cast<int32>(line.size()), B_UTF8_CONVERSION, utf8, markup);
  ConvertToRuns(markup, out);
}

// A received line all the way to the runs a window shows, on its background
// f0f0f0 with black text.
TEST(ConvertToRuns, WireLinesShowTheirStyles) {
  const std::string M = ":n!u@h PRIVMSG #c :";
  struct Row {
    const char* name;
    std::string wire;   // after M
    std::string shown;  // after "[]" M
  } rows[] = {
      {"plain", "hi", "hi"},
      {"bold", "\x02" "b\x02 n", "[bold]b[] n"},
      {"italic", "\x1Di", "[italic]i"},
      {"underline strike mono", "\x1Fu\x1Es\x11m", "[under]u[under,strike]s[under,strike,mono]m"},
      {"reset", "\x02\x1F" "a\x0F" "b", "[bold,under]a[]b"},
      {"palette fg", "\x03" "4r", "[fg#ff0000]r"},
      {"palette fg and bg", "\x03" "4,2x", "[fg#ff0000,bg#00007f]x"},
      {"extended palette", "\x03" "52x", "[fg#ff0000]x"},
      {"99 back to plain", "\x03" "4a\x03" "99b", "[fg#ff0000]a[]b"},
      {"yellow unreadable on the window: text colour", "\x03" "8y", "y"},
      {"white unreadable on the window: text colour", "\x03" "0w", "w"},
      {"yellow on its own background stays", "\x03" "8,1y", "[fg#ffff00,bg#000000]y"},
      {"hex fg", "\x04" "123456x", "[fg#123456]x"},
      {"hex fg and bg", "\x04" "FFFFFF,000000x", "[fg#ffffff,bg#000000]x"},
      {"hex unreadable", "\x04" "EEEEEEx", "x"},
      {"reverse", "\x16r", "[fg#f0f0f0,bg#000000]r"},
      {"reverse swaps colours", "\x03" "4,2\x16x", "[fg#00007f,bg#ff0000]x"},
      {"control byte dim", "a\x07" "b", "a[fg#787878]^G[]b"},
      {"CTCP action", "\x01" "ACTION \x02x\x01", "ACTION [bold]x"},
      {"escape from the wire is text", "\x06" "Bx", "\xEF\xBF\xBD" "Bx"},
  };
  auto out = std::make_unique<StyledText>();
  for (const Row& r : rows) {
    WireToRuns(M + r.wire, out.get());
    const std::string plain = "[]" + M;
    EXPECT_EQ(Describe(*out), plain + r.shown) << r.name;
  }
}

TEST(ConvertToRuns, NewCodesCutShortOrMalformedChangeNothing) {
  const Case cases[] = {
      {"\x06" "P4x", "4x", {kBase, kBase}},
      {"\x06" "P", "", {kBase, kBase}},
      {"\x06" "HFF80", "FF80", {kBase, kBase}},
      {"\x06" "P0\xC3\xA9", "0\xC3\xA9", {kBase, kBase}},
  };
  for (const Case& c : cases) Expect(c);
  // A preset colour after a wire colour is the preset.
  auto out = std::make_unique<StyledText>();
  ConvertToRuns("\x06" "P04a\x06" "CF9b", out.get());
  ASSERT_EQ(out->runs.count, 3);
  EXPECT_EQ(out->runs.runs[1].color, (rgb_color{255, 0, 0, 0}));
  EXPECT_EQ(out->runs.runs[2].color, preset_colors[9]);
}

// Styles never leak: from one line into the next, nor from remote text
// into the client's text the window adds after it.
TEST(ConvertToRuns, StylesEndWithTheirText) {
  auto out = std::make_unique<StyledText>();
  WireToRuns(":n!u@h PRIVMSG #c :\x02\x1F\x16\x03" "4,2styled", out.get());
  WireToRuns(":n!u@h PRIVMSG #c :after", out.get());
  EXPECT_EQ(Describe(*out), "[]:n!u@h PRIVMSG #c :after");

  char utf8[QELVO_READ_TEXT_SIZE];
  char markup[QELVO_READ_TEXT_SIZE];
  const std::string line = ":srv 332 me #c :\x02\x1D\x03" "4,2topic";
  MarkupFromWireLine(line.data(), static_cast<int32>(line.size()), B_UTF8_CONVERSION, utf8, markup);
  const std::string topic = std::string(markup).substr(std::string(markup).find(" :") + 2);
  ConvertToRuns(("<" + topic + "> \tmore").c_str(), out.get());
  EXPECT_EQ(Describe(*out), "[]<[bold,italic,fg#ff0000,bg#00007f]topic[]> \tmore");
}

}  // namespace

// A name keeps its bytes on the way in; shown, its control bytes are carets,
// as in titles and member rows, and the client's own tab stays.
TEST(ConvertToRuns, ControlBytesShowAsCarets) {
  const std::pair<std::string, std::string> rows[] = {
      {"<ev\x1b]0;owned\x07>\thi", "<ev^[]0;owned^G>\thi"},
      {"a\x08" "b\x7f" "c\x1f", "a^Hb^?c^_"},
      {"tab\tstays", "tab\tstays"},
  };
  auto out = std::make_unique<StyledText>();
  for (const auto& [markup, shown] : rows) {
    ConvertToRuns(markup.c_str(), out.get());
    EXPECT_EQ(std::string(out->text, out->length), shown);
  }
}
