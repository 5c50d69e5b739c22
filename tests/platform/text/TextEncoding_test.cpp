#include "platform/text/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using Convert = status_t (*)(uint32, const char*, int32*, char*, int32*);

struct Result {
  status_t status;
  std::string out;
  int32 consumed;
};

// Source and destination in heap blocks of exactly their size, so ASan sees
// a read past the input or a write past the output.
Result Call(Convert convert, uint32 encoding, const std::string& src, int32 dstSize) {
  auto in = std::make_unique<char[]>(src.size() + 1);
  std::memcpy(in.get(), src.data(), src.size());
  auto out = std::make_unique<char[]>(dstSize > 0 ? dstSize : 1);
  int32 srcLen = static_cast<int32>(src.size());
  int32 dstLen = dstSize;
  status_t status = convert(encoding, in.get(), &srcLen, out.get(), &dstLen);
  EXPECT_GE(dstLen, 0);
  EXPECT_LE(dstLen, dstSize);
  EXPECT_GE(srcLen, 0);
  EXPECT_LE(srcLen, static_cast<int32>(src.size()));
  return {status, std::string(out.get(), dstLen), srcLen};
}

std::string ToUtf8(uint32 encoding, const std::string& src, int32 dstSize = 4096) {
  Result r = Call(convert_to_utf8, encoding, src, dstSize);
  EXPECT_EQ(r.status, B_OK);
  return r.out;
}

std::string FromUtf8(uint32 encoding, const std::string& src, int32 dstSize = 1021) {
  Result r = Call(convert_from_utf8, encoding, src, dstSize);
  EXPECT_EQ(r.status, B_OK);
  return r.out;
}

struct RoundTrip {
  uint32 encoding;
  std::string wire;
  std::string utf8;
};

// One character (or word) each that no other set of the table reads the same.
const RoundTrip kRoundTrips[] = {
    {B_ISO1_CONVERSION, "\xE9\xF0\xA4\x85", "\xC3\xA9\xC3\xB0\xC2\xA4\xC2\x85"},
    {B_ISO2_CONVERSION, "\xB1\xF5", "\xC4\x85\xC5\x91"},
    {B_ISO3_CONVERSION, "\xA1", "\xC4\xA6"},
    {B_ISO4_CONVERSION, "\xA2", "\xC4\xB8"},
    {B_ISO5_CONVERSION, "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
    {B_ISO6_CONVERSION, "\xC7", "\xD8\xA7"},
    {B_ISO7_CONVERSION, "\xE1\xE2\xE3", "αβγ"},
    {B_ISO8_CONVERSION, "\xE0", "\xD7\x90"},
    {B_ISO9_CONVERSION, "\xF0", "\xC4\x9F"},
    {B_ISO10_CONVERSION, "\xBD", "\xE2\x80\x95"},
    {B_MAC_ROMAN_CONVERSION, "\x8E", "\xC3\xA9"},
    // Backslash and tilde stay ASCII in nicks and hosts.
    {B_SJIS_CONVERSION, "a\\~\x82\xA0", "a\\~あ"},
    {B_EUC_CONVERSION, "\xA4\xA2", "あ"},
    {B_JIS_CONVERSION, "\x1B$B$\"\x1B(B", "あ"},
    {B_MS_WINDOWS_CONVERSION, "\x80", "\xE2\x82\xAC"},
    {B_UNICODE_CONVERSION, std::string("\x00\xE9\x00" "a", 4), "\xC3\xA9" "a"},
    {B_KOI8R_CONVERSION, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
    {B_MS_WINDOWS_1251_CONVERSION, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
    {B_MS_DOS_866_CONVERSION, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
    {B_UTF8_CONVERSION, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\xBC\xA2", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\xBC\xA2"},
};

TEST(TextEncoding, RoundTripsEverySet) {
  ASSERT_EQ(std::size(kRoundTrips), B_WIRE_SET_COUNT);
  for (uint32 i = 0; i < B_WIRE_SET_COUNT; ++i) {
    const RoundTrip& t = kRoundTrips[i];
    ASSERT_EQ(t.encoding, i);
    SCOPED_TRACE(t.encoding);
    EXPECT_EQ(ToUtf8(t.encoding, t.wire), t.utf8);
    EXPECT_EQ(FromUtf8(t.encoding, t.utf8), t.wire);
    // ASCII around it survives too (UCS-2 has no ASCII bytes of its own).
    if (t.encoding != B_UNICODE_CONVERSION) {
      EXPECT_EQ(ToUtf8(t.encoding, "PRIVMSG #x :" + t.wire + "!"), "PRIVMSG #x :" + t.utf8 + "!");
    }
  }
}

TEST(TextEncoding, QuestionMarkForWhatCannotBeConverted) {
  struct Case {
    Convert convert;
    uint32 encoding;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // Characters the target set lacks.
      {convert_from_utf8, B_ISO1_CONVERSION, "a\xE2\x82\xAC" "b", "a?b"},
      {convert_from_utf8, B_ISO5_CONVERSION, "\xC3\xA9\xD0\x9F", "?\xBF"},
      {convert_from_utf8, B_UNICODE_CONVERSION, "\xF0\x9F\x98\x80" "a", std::string("\0?\0a", 4)},
      {convert_from_utf8, B_JIS_CONVERSION, "あ\xE2\x82\xAC", "\x1B$B$\"\x1B(B?"},
      {convert_from_utf8, B_KOI8R_CONVERSION, "\xE3\x81\x82", "?"},
      // Input that is not valid UTF-8: one '?' a byte, or a character cut
      // short, the same inside the text as at its end; then on.
      {convert_from_utf8, B_ISO1_CONVERSION, "a\xFF\xFE" "b", "a??b"},
      {convert_from_utf8, B_ISO1_CONVERSION, "a\xC3", "a?"},
      {convert_from_utf8, B_ISO1_CONVERSION, "\xED\xA0\x80x", "???x"},
      {convert_from_utf8, B_ISO1_CONVERSION, "\xED\xA0", "??"},
      {convert_from_utf8, B_ISO1_CONVERSION, "a\xE3\x81" "b\xE3\x81", "a?b?"},
      {convert_from_utf8, B_KOI8R_CONVERSION, "\xF0\x9F\x98" "a", "?a"},
      // Bytes the source set does not define, or cannot end with.
      {convert_to_utf8, B_ISO6_CONVERSION, "a\xA1" "b", "a?b"},
      {convert_to_utf8, B_MS_WINDOWS_CONVERSION, "\x81", "?"},
      {convert_to_utf8, B_SJIS_CONVERSION, "\x82 x", "? x"},
      {convert_to_utf8, B_SJIS_CONVERSION, "x\x82", "x?"},
      {convert_to_utf8, B_EUC_CONVERSION, "\xA4\xA2\xA4", "あ?"},
      {convert_to_utf8, B_UNICODE_CONVERSION, std::string("\xD8\x00\x00" "A\x00", 5), "?A?"},
      {convert_to_utf8, B_JIS_CONVERSION, "a\x1B$", "a?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    Result r = Call(c.convert, c.encoding, c.in, 64);
    EXPECT_EQ(r.status, B_OK);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.consumed, static_cast<int32>(c.in.size()));
  }
}

// UTF-8 on the wire: the same in both directions, since both sides are
// UTF-8; only what is not well-formed changes, one '?' a piece.
TEST(TextEncoding, Utf8Set) {
  struct Case {
    const char* name;
    std::string in;
    int32 dstSize;
    std::string out;
    int32 consumed;
  };
  const Case cases[] = {
      {"ascii", "hello", 64, "hello", 5},
      {"accents", "caf\xC3\xA9 na\xC3\xAFve", 64, "caf\xC3\xA9 na\xC3\xAFve", 12},
      {"emoji", "\xF0\x9F\x98\x80!", 64, "\xF0\x9F\x98\x80!", 5},
      {"cjk", "\xE6\xBC\xA2\xE5\xAD\x97", 64, "\xE6\xBC\xA2\xE5\xAD\x97", 6},
      {"largest code point", "\xF4\x8F\xBF\xBF", 64, "\xF4\x8F\xBF\xBF", 4},
      {"stray bytes", "a\xFF\x80" "b", 64, "a??b", 4},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", 64, "?????", 5},
      {"surrogate", "\xED\xA0\x80x", 64, "???x", 4},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 64, "????", 4},
      {"five-byte form", "\xF8\x88\x80\x80\x80", 64, "?????", 5},
      {"cut inside", "a\xE3\x81" "b", 64, "a?b", 4},
      {"cut at the end", "a\xF0\x9F\x98", 64, "a?", 4},
      {"character that does not fit", "a\xE2\x82\xAC", 3, "a", 1},
      {"exactly fits", "a\xE2\x82\xAC", 4, "a\xE2\x82\xAC", 4},
      {"mark that does not fit", "ab\xFF", 2, "ab", 2},
      {"no room", "a", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Convert convert : {convert_to_utf8, convert_from_utf8}) {
      Result r = Call(convert, B_UTF8_CONVERSION, c.in, c.dstSize);
      EXPECT_EQ(r.status, B_OK);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.consumed, c.consumed);
    }
  }
}

TEST(TextEncoding, NoStateCarriesOverBetweenLines) {
  // A line that ends inside a JIS escape, or still shifted into JIS X 0208,
  // leaves the next line in ASCII.
  EXPECT_EQ(ToUtf8(B_JIS_CONVERSION, "a\x1B$"), "a?");
  EXPECT_EQ(ToUtf8(B_JIS_CONVERSION, "B$\""), "B$\"");
  EXPECT_EQ(ToUtf8(B_JIS_CONVERSION, "\x1B$B$\""), "あ");
  EXPECT_EQ(ToUtf8(B_JIS_CONVERSION, "$\""), "$\"");
  // Every JIS line sent ends back in ASCII.
  EXPECT_EQ(FromUtf8(B_JIS_CONVERSION, "x\xE3\x81\x82"), "x\x1B$B$\"\x1B(B");
}

// Whether a JIS line holds only the converter's own escape sequences and
// ends back in ASCII, as a reader of the set decodes it.
bool EndsInAscii(const std::string& jis) {
  bool ascii = true;
  for (size_t i = 0; i < jis.size(); ++i) {
    if (jis[i] != '\x1B') continue;
    const std::string seq = jis.substr(i, 3);
    if (seq == "\x1B(B")
      ascii = true;
    else if (seq == "\x1B(J" || seq == "\x1B$B" || seq == "\x1B$@")
      ascii = false;
    else
      return false;
    i += 2;
  }
  return ascii;
}

TEST(TextEncoding, JisLineEndsInAsciiWhateverEscapesItsTextHolds) {
  struct Case {
    std::string in;
    std::string out;  // into a full buffer
  } cases[] = {
      {"a\x1B$Bx", "a?$Bx"},
      {"\x1B$B", "?$B"},
      {"\x1B(J\\", "?(J\\"},
      {"\x1B", "?"},
      {"\x1B\x1B", "??"},
      {"あ\x1B$B", "\x1B$B$\"\x1B(B?$B"},
      {"\x1B(Bあ\x1B$@", "?(B\x1B$B$\"\x1B(B?$@"},
      {"\xE3\x81\x1B$B", "??$B"},
      {"x\x1B", "x?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(FromUtf8(B_JIS_CONVERSION, c.in), c.out);
    for (int32 size = 0; size <= static_cast<int32>(c.out.size()) + 1; ++size) {
      const std::string cut = FromUtf8(B_JIS_CONVERSION, c.in, size);
      EXPECT_TRUE(EndsInAscii(cut)) << testing::PrintToString(cut) << " into " << size;
    }
  }
}

TEST(TextEncoding, CutAtTheBufferEnd) {
  struct Case {
    Convert convert;
    uint32 encoding;
    std::string in;
    int32 dstSize;
    std::string out;
    int32 consumed;
  };
  const Case cases[] = {
      {convert_to_utf8, B_ISO1_CONVERSION, "\xE9\xE9\xE9", 5, "\xC3\xA9\xC3\xA9", 2},
      {convert_to_utf8, B_ISO1_CONVERSION, "\xE9\xE9\xE9", 6, "\xC3\xA9\xC3\xA9\xC3\xA9", 3},
      {convert_to_utf8, B_SJIS_CONVERSION, "\x82\xA0\x82\xA0", 5, "あ", 2},
      {convert_to_utf8, B_ISO1_CONVERSION, "abc", 0, "", 0},
      {convert_from_utf8, B_UNICODE_CONVERSION, "\xC3\xA9\xC3\xA9", 3, std::string("\0\xE9", 2), 2},
      {convert_from_utf8, B_SJIS_CONVERSION, "aあ", 2, "a", 1},
      // JIS keeps room to shift back to ASCII.
      {convert_from_utf8, B_JIS_CONVERSION, "ああ", 10, "\x1B$B$\"$\"\x1B(B", 6},
      {convert_from_utf8, B_JIS_CONVERSION, "ああ", 9, "\x1B$B$\"\x1B(B", 3},
      {convert_from_utf8, B_JIS_CONVERSION, "aあ", 3, "a", 1},
      // A substitute that does not fit stops the line too.
      {convert_from_utf8, B_UNICODE_CONVERSION, "a\xFF", 3, std::string("\0a", 2), 1},
      // Unknown sets copy bytes, still without cutting a UTF-8 character.
      {convert_to_utf8, 20, "a\xC3\xA9", 2, "a", 1},
      {convert_from_utf8, 0xFFFFFFFF, "a\xE3\x81\x82" "b", 3, "a", 1},
      {convert_to_utf8, 25, "\x80\x81\xFF", 2, "\x80\x81", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " into " + std::to_string(c.dstSize));
    Result r = Call(c.convert, c.encoding, c.in, c.dstSize);
    EXPECT_EQ(r.status, B_OK);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

TEST(TextEncoding, UnknownSetsPassBytesThrough) {
  std::string bytes("a\x00\xFF\xE9\x1B$B", 7);
  EXPECT_EQ(ToUtf8(20, bytes), bytes);
  EXPECT_EQ(FromUtf8(0xFFFFFFFF, bytes), bytes);
}

TEST(TextEncoding, BadArguments) {
  char out[8];
  int32 srcLen = -1, dstLen = 8;
  EXPECT_EQ(convert_to_utf8(0, "a", &srcLen, out, &dstLen), B_BAD_VALUE);
  srcLen = 1;
  dstLen = -1;
  EXPECT_EQ(convert_from_utf8(0, "a", &srcLen, out, &dstLen), B_BAD_VALUE);
  EXPECT_EQ(convert_to_utf8(0, nullptr, &srcLen, out, &dstLen), B_BAD_VALUE);
}

TEST(TextEncoding, TwoThreadsAtOnce) {
  // The reader and the writer convert at the same time, here both through the
  // same stateful JIS converters; each line must come out as if alone.
  auto work = [](const std::string& wire, const std::string& utf8, bool* ok) {
    for (int i = 0; i < 2000 && *ok; ++i) {
      *ok = ToUtf8(B_JIS_CONVERSION, wire) == utf8 && FromUtf8(B_JIS_CONVERSION, "xあ") ==
                "x\x1B$B$\"\x1B(B" && ToUtf8(B_SJIS_CONVERSION, "\x82\xA0") == "あ";
    }
  };
  bool okA = true, okB = true;
  std::thread a(work, "\x1B$B$\"", "あ", &okA);
  std::thread b(work, "$\"", "$\"", &okB);
  a.join();
  b.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

}  // namespace
