#include "core/SafeText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(SafeText, ControlsShowAsCaretsBidiAndBrokenUtf8AsHex) {
  struct Case {
    std::string bytes, shown;
  } const cases[] = {
      {"plain #lobby <x>", "plain #lobby <x>"},
      {"", ""},
      {"\x1b]0;owned\x07", "^[]0;owned^G"},  // OSC title sequence
      {"a\x1b[2Jb", "a^[[2Jb"},
      {"back\x08\x08space", "back^H^Hspace"},
      {"\t\r\n\x7f", "^I^M^J^?"},
      {"nul\0x"s, "nul^@x"},
      {"\x06" "Bbold", "^FBbold"},
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},  // C1 CSI as UTF-8
      {"\xC2\xA0", "\xC2\xA0"},            // no-break space stays
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"evil\xE2\x80\xAEtxt.exe", "evil\\xE2\\x80\\xAEtxt.exe"},  // U+202E
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},  // U+2066, U+2069
      {"\xE2\x81\xA7\xE2\x81\xA8", "\\xE2\\x81\\xA7\\xE2\\x81\\xA8"},
      {"\xE2\x80\xA9\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x81\xAA"},  // neighbours of the ranges stay
      {"\xE2\x80\x8F", "\xE2\x80\x8F"},                            // a mark, not an override
      {"caf\xE9", "caf\\xE9"},                                     // Latin-1, not UTF-8
      {"\xE2\x82", "\\xE2\\x82"},                                  // cut character
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                         // surrogate
      {"\xC0\xAF", "\\xC0\\xAF"},                                  // overlong
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                // past U+10FFFF
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    AppendSafeText(&out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(out, "kept:" + c.shown) << c.shown;
    if (c.bytes.find('\0') == std::string::npos) {
      EXPECT_EQ(SafeText(c.bytes.c_str()), c.shown);
    }
  }
  EXPECT_EQ(SafeText(nullptr), "");
}

// Whatever comes in, what goes out holds no byte below 0x20, no DEL, no C1
// and no bidi control, and is well-formed UTF-8.
TEST(SafeText, OutputIsAlwaysClean) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (unsigned cp : {0x202Au, 0x202Eu, 0x2066u, 0x2069u, 0x85u})
    all += cp < 0x800 ? std::string{char(0xC0 | cp >> 6), char(0x80 | (cp & 0x3F))}
                      : std::string{char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
  std::string out;
  AppendSafeText(&out, all.data(), all.size());
  for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
}

}  // namespace
