#include "settings/Charsets.h"

#include <gtest/gtest.h>


#include <cctype>
#include <string>

namespace {

struct Row {
  uint32 id;
  const char* keyword;
  const char* label;
};

const Row kTable[] = {
    {0, "ISO1", "\x06" "BEncoding:\x06" "N\tISO1"},
    {1, "ISO2", "\x06" "BEncoding:\x06" "N\tISO2"},
    {2, "ISO3", "\x06" "BEncoding:\x06" "N\tISO3"},
    {3, "ISO4", "\x06" "BEncoding:\x06" "N\tISO4"},
    {4, "ISO5", "\x06" "BEncoding:\x06" "N\tISO5"},
    {5, "ISO6", "\x06" "BEncoding:\x06" "N\tISO6"},
    {6, "ISO7", "\x06" "BEncoding:\x06" "N\tISO7"},
    {7, "ISO8", "\x06" "BEncoding:\x06" "N\tISO8"},
    {8, "ISO9", "\x06" "BEncoding:\x06" "N\tISO9"},
    {9, "ISO10", "\x06" "BEncoding:\x06" "N\tISO10"},
    {10, "MAC_ROMAN", "\x06" "BEncoding:\x06" "N\tMAC_ROMAN"},
    {11, "SJIS", "\x06" "BEncoding:\x06" "N\tSJIS"},
    {12, "EUC", "\x06" "BEncoding:\x06" "N\tEUC"},
    {13, "JIS", "\x06" "BEncoding:\x06" "N\tJIS"},
    {14, "MS_WINDOWS", "\x06" "BEncoding:\x06" "N\tMS_WINDOWS"},
    {15, "UNICODE", "\x06" "BEncoding:\x06" "N\tUNICODE"},
    {16, "KOI8R", "\x06" "BEncoding:\x06" "N\tKOI8R"},
    {17, "MS_WINDOWS_1251", "\x06" "BEncoding:\x06" "N\tMS_WINDOW_1251"},
    {18, "MS_DOS_866", "\x06" "BEncoding:\x06" "N\tMS_DOS_866"},
};

std::string Lower(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(Charsets, Table) {
  ASSERT_EQ(std::size(kTable), QELVO_CHARSET_COUNT);
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.keyword);
    EXPECT_STREQ(CharsetKeyword(row.id), row.keyword);
    EXPECT_STREQ(CharsetLabel(row.id), row.label);
    uint32 id = 99;
    EXPECT_TRUE(CharsetFromKeyword(row.keyword, &id));
    EXPECT_EQ(id, row.id);
    id = 99;
    EXPECT_TRUE(CharsetFromKeyword(Lower(row.keyword).c_str(), &id));
    EXPECT_EQ(id, row.id);
  }
  EXPECT_EQ(B_MS_DOS_866_CONVERSION, 18u);
  EXPECT_EQ(B_UNICODE_CONVERSION, 15u);
}

TEST(Charsets, OutsideTheTable) {
  for (uint32 id : {19u, 25u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(CharsetLabel(id), "\x06" "BEncoding:\x06" "N\tERROR!");
    EXPECT_EQ(CharsetKeyword(id), nullptr);
  }
  // Whole words only; a miss leaves the value as it was.
  for (const char* word : {"latin", "", "ISO", "ISO1 ", "MS_WINDOW_1251", "KOI8-R"}) {
    uint32 id = 7;
    EXPECT_FALSE(CharsetFromKeyword(word, &id)) << word;
    EXPECT_EQ(id, 7u);
  }
  uint32 id = 3;
  EXPECT_TRUE(CharsetFromKeyword("Ms_Windows", &id));
  EXPECT_EQ(id, 14u);
}

}  // namespace
