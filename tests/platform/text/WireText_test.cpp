/*
 * Checks how the bytes of a line become UTF-8 under a chosen character set. Under a single-byte
 * set, a line that is well-formed UTF-8 is kept as it is and any other is read in that set; under
 * the UTF-8 set, an ill-formed line is read as CP1252 instead. The other multi-byte sets are
 * converted directly, and numbers outside the known sets copy the bytes. The tests run the decoder
 * through one helper and, where the set's own reading is expected, compare it with the plain
 * converter called through another.
 */
#include "platform/text/WireText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/text/TextEncoding.h"

namespace {

struct Decoded {
  status_t status;
  std::string out;
  // Source bytes used, which is less than the input size when the output runs out of room.
  int32 consumed;
};

// Exactly sized heap blocks, so ASan sees a read or write past either end.
Decoded Decode(uint32 set, const std::string& src, int32 dstSize = 4096) {
  auto in = std::make_unique<char[]>(src.size() + 1);
  std::memcpy(in.get(), src.data(), src.size());
  auto out = std::make_unique<char[]>(dstSize > 0 ? dstSize : 1);
  // Both lengths work in two directions: they go in as the sizes available and come back as the
  // bytes consumed and written.
  int32 srcLen = static_cast<int32>(src.size()), dstLen = dstSize;
  const status_t status = DecodeWireText(set, in.get(), &srcLen, out.get(), &dstLen);
  return {status, std::string(out.get(), static_cast<size_t>(dstLen)), srcLen};
}

// The reference answer: it calls the plain converter, without the rule that tries UTF-8 first.
std::string ToUtf8(uint32 set, const std::string& src) {
  char out[4096];
  int32 srcLen = static_cast<int32>(src.size()), dstLen = sizeof out;
  EXPECT_EQ(convert_to_utf8(set, src.data(), &srcLen, out, &dstLen), B_OK);
  return std::string(out, static_cast<size_t>(dstLen));
}

TEST(WireText, ReadingRule) {
  struct Case {
    const char* name;
    uint32 set;
    std::string in;
    std::string out;
  };
  // In the mixed line, the lone E9 at the end makes the line ill-formed, so C3 A9 is no longer one
  // character: C3 becomes C3 83, A9 becomes C2 A9 and E9 becomes C3 A9. The two rows cut at the
  // end show the fallback depending on the set: byte 82 is U+0082 in ISO1 but U+201A in CP1252.
  const Case cases[] = {
      {"ascii under ISO1", B_ISO1_CONVERSION, ":ann!a@h PRIVMSG #c :hi", ":ann!a@h PRIVMSG #c :hi"},
      {"ascii under UTF8", B_UTF8_CONVERSION, "hi there", "hi there"},
      {"Latin-1 under ISO1", B_ISO1_CONVERSION, "caf\xE9", "caf\xC3\xA9"},
      {"UTF-8 under ISO1", B_ISO1_CONVERSION, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"UTF-8 under UTF8", B_UTF8_CONVERSION, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"UTF-8 under KOI8R", B_KOI8R_CONVERSION, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "Привет"},
      {"KOI8-R under KOI8R", B_KOI8R_CONVERSION, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"emoji under ISO1", B_ISO1_CONVERSION, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"Latin-1 under UTF8 as CP1252", B_UTF8_CONVERSION, "caf\xE9", "caf\xC3\xA9"},
      {"CP1252 punctuation under UTF8", B_UTF8_CONVERSION, "\x93quoted\x94 \x80" "5",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC" "5"},
      {"CP1252 undefined bytes under UTF8", B_UTF8_CONVERSION, "\x81\x8D\x8F\x90\x9D",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // One bad piece makes the whole line CP1252, its good UTF-8 too.
      {"mixed line under UTF8", B_UTF8_CONVERSION, "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
      {"overlong under UTF8", B_UTF8_CONVERSION, "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"overlong under ISO1", B_ISO1_CONVERSION, "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate under UTF8", B_UTF8_CONVERSION, "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"past U+10FFFF under UTF8", B_UTF8_CONVERSION, "\xF4\x90\x80\x80",
       "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC"},
      {"five-byte form under UTF8", B_UTF8_CONVERSION, "\xF8\x88\x80\x80\x80",
       "\xC3\xB8\xCB\x86\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"cut at the end under UTF8", B_UTF8_CONVERSION, "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
      {"cut at the end under ISO1", B_ISO1_CONVERSION, "ab\xE2\x82", "ab\xC3\xA2\xC2\x82"},
      // The multi-byte sets read as they always did.
      {"SJIS under SJIS", B_SJIS_CONVERSION, "\x82\xA0", "あ"},
      {"EUC under EUC", B_EUC_CONVERSION, "\xA4\xA2", "あ"},
      {"JIS under JIS", B_JIS_CONVERSION, "\x1B$B$\"\x1B(B", "あ"},
      {"UCS-2 under UNICODE", B_UNICODE_CONVERSION, std::string("\x00\xE9", 2), "\xC3\xA9"},
      // Outside the sets: copied.
      {"unknown set", 20, "\xE9\xC3", "\xE9\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.set, c.in);
    EXPECT_EQ(d.status, B_OK);
    EXPECT_EQ(d.out, c.out);
    // The default room of 4096 bytes is ample for these rows, so the whole input must be used up.
    EXPECT_EQ(d.consumed, static_cast<int32>(c.in.size()));
  }
}

TEST(WireText, SingleByteSetsReadAsciiAndNonUtf8AsTheSet) {
  std::string ascii;
  // Plain ASCII is well-formed UTF-8 as well, so it is kept as it is, and that must agree with
  // what the set's converter gives.
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::string high;  // never well-formed UTF-8: a continuation byte first
  for (int c = 0x80; c < 0x100; ++c) high.push_back(static_cast<char>(c));
  for (uint32 set = 0; set < B_WIRE_SET_COUNT; ++set) {
    SCOPED_TRACE(set);
    // Lists the five sets that are not single-byte; the other set numbers below the count must be
    // reported as single-byte.
    EXPECT_EQ(IsSingleByteSet(set), set != B_SJIS_CONVERSION && set != B_EUC_CONVERSION &&
                                        set != B_JIS_CONVERSION && set != B_UNICODE_CONVERSION &&
                                        set != B_UTF8_CONVERSION);
    // The comparison would not hold for the UTF-8 set, where ill-formed input falls back to CP1252
    // while the plain converter writes '?'.
    if (!IsSingleByteSet(set)) continue;
    EXPECT_EQ(Decode(set, ascii).out, ToUtf8(set, ascii));
    // Bytes a set leaves undefined are covered too: they must come out just as the converter
    // writes them.
    EXPECT_EQ(Decode(set, "x" + high).out, ToUtf8(set, "x" + high));
  }
  EXPECT_FALSE(IsSingleByteSet(20));
}

// The fallback is code page 1252 byte for byte, but for the bytes it leaves
// undefined (the system's converter makes those '?').
TEST(WireText, FallbackIsCp1252) {
  // A single byte from 0x80 up is never well-formed UTF-8, so each one on its own forces the
  // fallback.
  for (int c = 0x80; c < 0x100; ++c) {
    const std::string byte(1, static_cast<char>(c));
    SCOPED_TRACE(c);
    const std::string out = Decode(B_UTF8_CONVERSION, byte).out;
    // The five bytes without a CP1252 meaning must become U+FFFD, written EF BF BD, and so stay
    // distinct from a real question mark.
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
      EXPECT_EQ(out, "\xEF\xBF\xBD");
    else
      EXPECT_EQ(out, ToUtf8(B_MS_WINDOWS_CONVERSION, byte));
  }
}

TEST(WireText, CutAtTheBufferEnd) {
  struct Case {
    const char* name;
    uint32 set;
    std::string in;
    int32 dstSize;
    std::string out;
    int32 consumed;
  };
  // Output stops before a character that does not fit whole, and the status is still B_OK. For
  // "a\x80" with room for 3, the a takes one byte and the euro sign needs three, so one byte is
  // written and one consumed. In the last row, C3 and A9 take two bytes each and fill the room,
  // leaving FF unconsumed.
  const Case cases[] = {
      {"ascii", B_ISO1_CONVERSION, "abcdef", 4, "abcd", 4},
      {"UTF-8 before a character", B_ISO1_CONVERSION, "a\xC3\xA9\xC3\xA9", 4, "a\xC3\xA9", 3},
      {"UTF-8 exactly", B_UTF8_CONVERSION, "a\xC3\xA9", 3, "a\xC3\xA9", 3},
      {"Latin-1 before a character", B_ISO1_CONVERSION, "\xE9\xE9", 3, "\xC3\xA9", 1},
      {"CP1252 before a character", B_UTF8_CONVERSION, "a\x80", 3, "a", 1},
      {"no room", B_UTF8_CONVERSION, "a\xE9", 0, "", 0},
      // The rule looks at the whole line: an ill-formed byte past the room
      // still makes the part that fits CP1252.
      {"decided by the whole line", B_UTF8_CONVERSION, "\xC3\xA9\xFF", 4, "\xC3\x83\xC2\xA9", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.set, c.in, c.dstSize);
    EXPECT_EQ(d.status, B_OK);
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(d.consumed, c.consumed);
  }
}

TEST(WireText, BadArguments) {
  char out[8];
  int32 srcLen = -1, dstLen = 8;
  // One set for each way of reading: single-byte, UTF-8 with its fallback, and multi-byte.
  for (uint32 set : {B_ISO1_CONVERSION, B_UTF8_CONVERSION, B_SJIS_CONVERSION}) {
    // Needed in each round, because the previous one set srcLen to 1.
    srcLen = -1;
    dstLen = 8;
    EXPECT_EQ(DecodeWireText(set, "a", &srcLen, out, &dstLen), B_BAD_VALUE);
    srcLen = 1;
    dstLen = -1;
    EXPECT_EQ(DecodeWireText(set, "a", &srcLen, out, &dstLen), B_BAD_VALUE);
    // Restores a valid room, so that the null pointer is what gets the next calls refused.
    dstLen = 8;
    EXPECT_EQ(DecodeWireText(set, nullptr, &srcLen, out, &dstLen), B_BAD_VALUE);
    EXPECT_EQ(DecodeWireText(set, "a", &srcLen, nullptr, &dstLen), B_BAD_VALUE);
  }
}

}  // namespace
