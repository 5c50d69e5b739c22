#include "core/AncientFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using Convert = size_t (*)(const char*, char*, size_t);

// Source and destination in heap blocks of exactly their size, so ASan sees
// a read past the NUL or a write past the buffer.
std::string Translate(Convert convert, const std::string& src, size_t dstSize) {
  auto in = std::make_unique<char[]>(src.size() + 1);
  std::memcpy(in.get(), src.c_str(), src.size() + 1);
  auto out = std::make_unique<char[]>(dstSize);
  size_t length = convert(in.get(), out.get(), dstSize);
  EXPECT_LT(length, dstSize);
  EXPECT_EQ(strlen(out.get()), length);
  return std::string(out.get(), length);
}

struct Case {
  const char* in;
  const char* out;
};

TEST(ConvertFromAncient, Table) {
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\x02hi\x02", "\x06" "Bhi\x06" "B"},
      {"\x0Dx", "\x06" "Nx"},
      // A reset sent as 0x0F, as other clients and our own writer send it.
      {"\x02" "a\x0F" "b", "\x06" "Ba\x06" "Nb"},
      {"\x03", "\x06" "CXA"},
      {"\x03x", "\x06" "CXAx"},
      {"\x03,5x", "\x06" "CXA,5x"},
      {"\x03" "4x", "x"},
      {"\x03" "12x", "x"},
      {"\x03" "12,4x", "x"},
      {"\x03" "12,05x", "x"},
      // Colour numbers take up to two digits whatever their value.
      {"\x03" "04hello", "hello"},
      {"\x03" "16x", "x"},
      {"\x03" "99x", "x"},
      {"\x03" "123", "3"},
      {"\x03" "4,123", "3"},
      {"\x03" "04,07x", "x"},
      {"\x03" "1,2", ""},
      {"\x03" "12,x", ",x"},
      {"\x03" "12,", ","},
      {"a\x03" "5b\x03" "c", "ab\x06" "CXAc"},
      // An escape in wire text is shown, never read as markup.
      {"\x01\x06\x16\x1F", "\x01\xEF\xBF\xBD\x16\x1F"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Translate(ConvertFromAncient, c.in, 4096), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(ConvertToAncient, Table) {
  const Case cases[] = {
      {"\x06" "Bhi\x06" "b", "\x02hi\x02"},
      // The reset goes out as 0x0F: a CR would end the line at the server.
      {"\x06" "Nx", "\x0Fx"},
      {"\x06" "nx", "\x0Fx"},
      {"\x06" "Ix", "x"},
      {"\x06" "CXAx", "XAx"},
      {"\x06" "CF4x", "F4x"},
      {"abc\x06", "abc"},
      {"\x06 x", "x"},
      {"\x06\x06" "B", "B"},
      {"50\x06% off", "50% off"},
      {"\x0F\x16\x1F\x01\x02\x03", "\x0F\x16\x1F\x01\x02\x03"},
      // No CR or LF ever leaves here; an escape swallows the one after it.
      {"PRIVMSG #a :x\r\nQUIT", "PRIVMSG #a :x  QUIT"},
      {"a\x06\rb", "ab"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // Before a byte of 0x80 or above only the escape goes: a typed '%'
      // in front of a character leaves the character whole.
      {"\x06\xC3\xA9x", "\xC3\xA9x"},
      {"a\x06\xE2\x82\xAC", "a\xE2\x82\xAC"},
      {"\x06\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\x06\x80z", "\x80z"},
      {"\x06\x06\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Translate(ConvertToAncient, c.in, 1024), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(AncientFormat, ResetSurvivesTheRoundTrip) {
  std::string markup = "\x06" "Bbold\x06" "N plain";
  std::string wire = Translate(ConvertToAncient, markup, 1024);
  EXPECT_EQ(wire.find('\r'), std::string::npos);
  EXPECT_EQ(Translate(ConvertFromAncient, wire, 4096), markup);
}

TEST(AncientFormat, StopsBeforeTheFirstItemThatDoesNotFit) {
  struct Cut {
    Convert convert;
    const char* in;
    size_t dstSize;
    const char* out;
  };
  const Cut cuts[] = {
      {ConvertFromAncient, "\x02\x02\x02", 6, "\x06" "B\x06" "B"},
      {ConvertFromAncient, "\x02\x02\x02", 7, "\x06" "B\x06" "B\x06" "B"},
      {ConvertFromAncient, "a\x03" "b", 5, "a"},
      {ConvertFromAncient, "a\x03" "b", 6, "a\x06" "CXA"},
      {ConvertFromAncient, "abc", 1, ""},
      // A UTF-8 character goes whole or not at all.
      {ConvertFromAncient, "a\xC3\xA9", 3, "a"},
      {ConvertFromAncient, "a\xE3\x81\x82", 4, "a"},
      {ConvertFromAncient, "a\xE3\x81\x82", 5, "a\xE3\x81\x82"},
      {ConvertToAncient, "\x06" "Babc", 3, "\x02" "a"},
      {ConvertToAncient, "ab\xC3\xA9", 4, "ab"},
      {ConvertToAncient, "abc", 1, ""},
      {ConvertToAncient, "a\x06\xC3\xA9", 3, "a"},
  };
  for (const Cut& c : cuts)
    EXPECT_EQ(Translate(c.convert, c.in, c.dstSize), c.out)
        << testing::PrintToString(std::string(c.in)) << " into " << c.dstSize;
}

TEST(AncientFormat, LongLinesStayInTheirBuffers) {
  // The reader's worst case: 4095 colour resets growing fourfold into 4096.
  EXPECT_EQ(Translate(ConvertFromAncient, std::string(4095, '\x03'), 4096).size(), 4092u);
  EXPECT_EQ(Translate(ConvertFromAncient, std::string(4095, 'a'), 4096).size(), 4095u);
  // The writer's: a line longer than its 1024 bytes.
  EXPECT_EQ(Translate(ConvertToAncient, std::string(2000, 'a'), 1024), std::string(1023, 'a'));
}

TEST(AncientFormat, EmptyDestinationIsLeftAlone) {
  char guard = 'x';
  EXPECT_EQ(ConvertFromAncient("abc", &guard, 0), 0u);
  EXPECT_EQ(ConvertToAncient("abc", &guard, 0), 0u);
  EXPECT_EQ(guard, 'x');
}

}  // namespace
