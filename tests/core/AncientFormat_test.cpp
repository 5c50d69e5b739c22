/*
 * Checks the two converters between IRC formatting bytes on the wire and the internal markup, in
 * which 0x06 starts a code. Both take a source string, a destination and its size, so Translate
 * can drive either one and check the returned length on the way. Tables pin single conversions;
 * the later tests chain both directions, shrink the destination byte by byte, and feed lines
 * longer than the buffer.
 */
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
  // The + 1 copies the NUL, the only end mark a converter gets, as no source length is passed.
  std::memcpy(in.get(), src.c_str(), src.size() + 1);
  auto out = std::make_unique<char[]>(dstSize);
  size_t length = convert(in.get(), out.get(), dstSize);
  // Strictly less, because the NUL needs a byte of dstSize for itself.
  EXPECT_LT(length, dstSize);
  EXPECT_EQ(strlen(out.get()), length);
  return std::string(out.get(), length);
}

struct Case {
  const char* in;
  const char* out;
};

struct Named {
  const char* name;
  std::string in;
  std::string out;
};

const std::string E = "\x06";           // the markup escape
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
// An ordinary message head; what follows its last colon is the text that takes styles.
const std::string M = ":n!u@h PRIVMSG #c :";

// Style bytes become codes in message text, topics, part reasons and numeric text, but stay raw in
// nicks and channel names; a 0x06 from the wire turns into U+FFFD in both, so it cannot pass for
// markup. Colours are padded to two digits: 12,4 gives P12 and Q04, and 123 gives P12 and a plain
// 3. Colour off gives N when nothing else is set, but P99 while bold is on, as N would end the
// bold too.
TEST(ConvertFromAncient, Table) {
  // A hex escape takes in every hex digit after it, so a row writes "\x02" "a" as two literals: in
  // one, the a would become part of the escape.
  const Named cases[] = {
      {"plain", M + "plain text", M + "plain text"},
      {"utf-8", M + "caf\xC3\xA9", M + "caf\xC3\xA9"},
      {"bold", M + "\x02hi\x02", M + E + "Bhi" + E + "N"},
      {"unterminated bold ends plain", M + "\x02hi", M + E + "Bhi" + E + "N"},
      {"reset", M + "\x02" "a\x0F" "b", M + E + "Ba" + E + "Nb"},
      {"every toggle", M + "\x1Di\x1Fu\x1Es\x11m\x16r\x0F",
       M + E + "Ii" + E + "Uu" + E + "Ss" + E + "Mm" + E + "Rr" + E + "N"},
      {"toggle off one of two", M + "\x02\x1F" "a\x1F" "b", M + E + "B" + E + "Ua" + E + "Ub" + E + "N"},
      {"fg", M + "\x03" "4x", M + E + "P04x" + E + "N"},
      {"fg and bg", M + "\x03" "12,4x", M + E + "P12" + E + "Q04x" + E + "N"},
      {"two digits at most", M + "\x03" "123", M + E + "P123" + E + "N"},
      {"comma without digit is text", M + "\x03" "12,x", M + E + "P12,x" + E + "N"},
      {"99 is the plain colour", M + "\x03" "99x", M + "x"},
      {"colour off", M + "a\x03" "5b\x03" "c", M + "a" + E + "P05b" + E + "Nc"},
      {"colour off keeps bold", M + "\x02\x03" "4a\x03" "b", M + E + "B" + E + "P04a" + E + "P99b" + E + "N"},
      {"colour off without digit", M + "\x03,5x", M + ",5x"},
      {"hex fg and bg", M + "\x04" "FF8000,00007fx", M + E + "HFF8000" + E + "K00007Fx" + E + "N"},
      {"hex cut short is text", M + "\x04" "FF80x", M + "FF80x"},
      {"control byte shown dim", M + "a\x07" "b", M + "a" + E + "D^G" + E + "Nb"},
      {"CR shown dim", M + "\rx", M + E + "D^M" + E + "Nx"},
      {"escape shown as text", M + "\x06" "Bfake", M + R + "Bfake"},
      {"escape in bold", M + "\x02\x06\x02", M + E + "B" + R + E + "N"},
      {"CTCP plain", M + "\x01VERSION\x01", M + "\x01VERSION\x01"},
      {"CTCP ends plain before its delimiter", M + "\x01" "ACTION \x02waves\x01",
       M + "\x01" "ACTION " + E + "Bwaves" + E + "N\x01"},
      {"nick keeps its bytes", ":ev\x02il!u@h PRIVMSG #c :hi", ":ev\x02il!u@h PRIVMSG #c :hi"},
      {"escape in a nick", ":a\x06" "B!u@h PRIVMSG #c :hi", ":a" + R + "B!u@h PRIVMSG #c :hi"},
      {"names keep their bytes", ":srv 353 me = #c :@n\x02ick me", ":srv 353 me = #c :@n\x02ick me"},
      {"joined channel keeps its bytes", ":me!u@h JOIN :#c\x03" "4", ":me!u@h JOIN :#c\x03" "4"},
      {"new nick keeps its bytes", ":a!u@h nick :b\x1F", ":a!u@h nick :b\x1F"},
      {"parted channel keeps its bytes", ":b PART :#c\x02", ":b PART :#c\x02"},
      {"part reason styled", ":b PART #c :\x02" "bye", ":b PART #c :" + E + "Bbye" + E + "N"},
      {"topic styled", ":b TOPIC #c :\x1D" "new", ":b TOPIC #c :" + E + "Inew" + E + "N"},
      {"numeric text styled", ":srv 372 me :\x02motd", ":srv 372 me :" + E + "Bmotd" + E + "N"},
      {"after tags", "@t=1 :n PRIVMSG #c :\x02x", "@t=1 :n PRIVMSG #c :" + E + "Bx" + E + "N"},
  };
  for (const Named& c : cases) EXPECT_EQ(Translate(ConvertFromAncient, c.in, 4096), c.out) << c.name;
}

// The escape and the byte after it go together even when the code is unknown or its digits are
// incomplete: P4x leaves 4x, since P wants two digits. A percent sign or a byte of 0x80 or above
// after the escape stays. Style bytes already in the text pass unchanged, and CR and LF turn into
// blanks.
TEST(ConvertToAncient, Table) {
  const Case cases[] = {
      {"\x06" "Bhi\x06" "b", "\x02hi\x02"},
      // The reset goes out as 0x0F: a CR would end the line at the server.
      {"\x06" "Nx", "\x0Fx"},
      {"\x06" "nx", "\x0Fx"},
      {"\x06" "Ix", "\x1Dx"},
      {"\x06" "U\x06" "S\x06" "M\x06" "Rx", "\x1F\x1E\x11\x16x"},
      // Colours go with their digits; a background alone has no wire form.
      {"\x06" "P04x", "\x03" "04x"},
      {"\x06" "HFF8000x", "\x04" "FF8000x"},
      {"\x06" "Q04\x06" "K00FF00x", "x"},
      {"\x06" "P4x", "4x"},
      {"\x06" "P", ""},
      {"\x06" "HFF80x", "FF80x"},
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

// Starts from markup already in the form the reader writes, with two-digit colours and a closing
// N, so an exact match can be asked for. The d after FF8000 is a hex digit too, and shows that six
// digits are taken and no more.
TEST(AncientFormat, TypedStylesSurviveTheRoundTrip) {
  const std::string markup = "X y :" + E + "Bb" + E + "Ii" + E + "Uu" + E + "Ss" + E + "Mm" + E + "Rr" + E +
                             "N plain " + E + "P04c" + E + "HFF8000d" + E + "N";
  std::string wire = Translate(ConvertToAncient, markup, 1024);
  EXPECT_EQ(wire.find('\r'), std::string::npos);
  EXPECT_EQ(Translate(ConvertFromAncient, wire, 4096), markup);
}

// Bold "ab" needs 5 bytes of head, 2 for B, 2 of text, 2 for N and the NUL, 12 in all. At 11 the b
// goes, at 10 the a as well, and at 9 the style no longer fits together with its end, so neither
// is written.
TEST(AncientFormat, StopsBeforeTheFirstItemThatDoesNotFit) {
  struct Cut {
    Convert convert;
    std::string in;
    size_t dstSize;
    std::string out;
  };
  // While styled, room stays for the plain code that ends the style.
  const Cut cuts[] = {
      {ConvertFromAncient, "X y :\x02" "ab", 12, "X y :" + E + "Bab" + E + "N"},
      {ConvertFromAncient, "X y :\x02" "ab", 11, "X y :" + E + "Ba" + E + "N"},
      {ConvertFromAncient, "X y :\x02" "ab", 10, "X y :" + E + "B" + E + "N"},
      {ConvertFromAncient, "X y :\x02" "ab", 9, "X y :"},
      {ConvertFromAncient, "abc", 1, ""},
      // A UTF-8 character goes whole or not at all.
      {ConvertFromAncient, "a\xC3\xA9", 3, "a"},
      {ConvertFromAncient, "a\xE3\x81\x82", 4, "a"},
      {ConvertFromAncient, "a\xE3\x81\x82", 5, "a\xE3\x81\x82"},
      {ConvertFromAncient, "X y :\x02" "a\xC3\xA9", 12, "X y :" + E + "Ba" + E + "N"},
      {ConvertToAncient, "\x06" "Babc", 3, "\x02" "a"},
      {ConvertToAncient, "ab\xC3\xA9", 4, "ab"},
      {ConvertToAncient, "abc", 1, ""},
      {ConvertToAncient, "a\x06\xC3\xA9", 3, "a"},
      {ConvertToAncient, "a\x06" "P04", 3, "a"},
  };
  for (const Cut& c : cuts)
    EXPECT_EQ(Translate(c.convert, c.in, c.dstSize), c.out)
        << testing::PrintToString(c.in) << " into " << c.dstSize;
}

TEST(AncientFormat, LongLinesStayInTheirBuffers) {
  // The reader's worst case: control bytes, each shown as two, into 4096;
  // the line still ends plain.
  const std::string shown = Translate(ConvertFromAncient, "X y :" + std::string(4090, '\x07'), 4096);
  // The buffer is filled exactly: 5 bytes of head, 2 for D, 2043 pairs of ^G and 2 for N make
  // 4095, and the NUL is the last.
  EXPECT_EQ(shown.size(), 4095u);
  EXPECT_EQ(shown.substr(0, 9), "X y :" + E + "D^G");
  EXPECT_EQ(shown.substr(shown.size() - 4), "^G" + E + "N");
  EXPECT_EQ(Translate(ConvertFromAncient, std::string(4095, 'a'), 4096).size(), 4095u);
  // The writer's: a line longer than its 1024 bytes.
  EXPECT_EQ(Translate(ConvertToAncient, std::string(2000, 'a'), 1024), std::string(1023, 'a'));
}

// A size of 0 leaves no room even for the NUL, so both return 0 and write nothing. Translate
// cannot check this, as it wants a length below dstSize.
TEST(AncientFormat, EmptyDestinationIsLeftAlone) {
  char guard = 'x';
  EXPECT_EQ(ConvertFromAncient("abc", &guard, 0), 0u);
  EXPECT_EQ(ConvertToAncient("abc", &guard, 0), 0u);
  EXPECT_EQ(guard, 'x');
}

}  // namespace
