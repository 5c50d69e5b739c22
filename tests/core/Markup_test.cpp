#include "core/Markup.h"

#include <gtest/gtest.h>

#include <string>

#include "core/AncientFormat.h"

namespace {

using namespace std::string_literals;

TEST(Markup, BuildersMakeTheseBytes) {
  struct Case {
    std::string made, bytes;
  } const cases[] = {
      {BoldCode(), "\x06" "B"},
      {SlantCode(), "\x06" "I"},
      {PlainCode(), "\x06" "N"},
      {ColorCode('4'), "\x06" "CF4"},
      {ColorCode('C'), "\x06" "CFC"},
      {ColorResetCode(), "\x06" "CXA"},
      {EventCode('2'), "\x06" "b\x06" "CF2"},
      {Bold("Nickname:") + "\t" + "ann", "\x06" "BNickname:\x06" "N\tann"},
      {Slant("usage"), "\x06" "Iusage\x06" "N"},
      {Color('1', "* <bob>"), "\x06" "CF1* <bob>\x06" "N"},
      {Bold(""), "\x06" "B\x06" "N"},
      // Text is text: a '%' stays, an escape shows as U+FFFD, a NUL is kept.
      {Bold("50%s %d%%"), "\x06" "B50%s %d%%\x06" "N"},
      {Bold("a\x06" "Ib"), "\x06" "Ba\xEF\xBF\xBDIb\x06" "N"},
      {Color('9', "\x06\x06"), "\x06" "CF9\xEF\xBF\xBD\xEF\xBF\xBD\x06" "N"},
      {Slant("x\0y"s), "\x06" "Ix\0y\x06" "N"s},
      {Bold("caf\xC3\xA9"), "\x06" "Bcaf\xC3\xA9\x06" "N"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.bytes) << testing::PrintToString(c.bytes);
}

}  // namespace

TEST(Markup, TypedPercentIsMarkupOnlyBeforeALetter) {
  struct Row {
    const char* name;
    std::string typed;
    std::string markup;
  } const rows[] = {
      {"bold and plain", "%Bhi%N", "\x06" "Bhi\x06" "N"},
      {"every letter", "%b%I%i%n%C", "\x06" "b\x06" "I\x06" "i\x06" "n\x06" "C"},
      {"percent sign", "100% sure", "100% sure"},
      {"url escape", "a%20b", "a%20b"},
      {"doubled", "50%% off", "50\x06% off"},
      {"doubled before a letter", "%%B", "\x06%B"},
      {"tripled", "%%%B", "\x06%\x06" "B"},
      {"lone at the end", "x%", "x%"},
      {"not a letter", "%c%x%\xC3\xA9", "%c%x%\xC3\xA9"},
      {"wire styles", "%Uu%Ss%Mm%Rr", "\x06" "Uu\x06" "Ss\x06" "Mm\x06" "Rr"},
      {"colours", "%P04a%HFF8000b", "\x06" "P04a\x06" "HFF8000b"},
      {"letters only the client writes", "%Q01%K000000%D", "%Q01%K000000%D"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = r.typed;
    TypedToMarkup(text.data(), text.size());
    EXPECT_EQ(text, r.markup);
    TypedFromMarkup(text.data());
    EXPECT_EQ(text, r.typed);  // a password typed with '%' comes back whole
  }
}

// What is typed goes out as the wire's own codes.
TEST(TypedToMarkup, TypedStylesGoOutAsWireCodes) {
  std::string text = "%Bb%Ii%Uu%Ss%Mm%Rr%N %P04c%HFF8000d 100% %%";
  TypedToMarkup(text.data(), text.size());
  char wire[256];
  ConvertToAncient(text.c_str(), wire, sizeof wire);
  EXPECT_EQ(std::string(wire), "\x02" "b\x1D" "i\x1F" "u\x1E" "s\x11" "m\x16" "r\x0F \x03" "04c\x04" "FF8000d 100% %");
}
