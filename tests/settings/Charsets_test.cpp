/*
 * Checks the mapping between character set ids, their settings keywords and their display labels.
 * One table lists each id with both texts, and the first test walks it both ways: from id to text,
 * then from the keyword, in upper and lower case, back to the id. The second test covers ids past
 * the table, words that must not match, aliases and the keyword list.
 */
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

// Row 17 is the odd one: its label, MS_WINDOW_1251, lacks the S of its keyword, and the second
// test checks that the label is not accepted as a keyword.
const Row kTable[] = {
    {0, "ISO1", "ISO1"},
    {1, "ISO2", "ISO2"},
    {2, "ISO3", "ISO3"},
    {3, "ISO4", "ISO4"},
    {4, "ISO5", "ISO5"},
    {5, "ISO6", "ISO6"},
    {6, "ISO7", "ISO7"},
    {7, "ISO8", "ISO8"},
    {8, "ISO9", "ISO9"},
    {9, "ISO10", "ISO10"},
    {10, "MAC_ROMAN", "MAC_ROMAN"},
    {11, "SJIS", "SJIS"},
    {12, "EUC", "EUC"},
    {13, "JIS", "JIS"},
    {14, "MS_WINDOWS", "MS_WINDOWS"},
    {15, "UNICODE", "UNICODE"},
    {16, "KOI8R", "KOI8R"},
    {17, "MS_WINDOWS_1251", "MS_WINDOW_1251"},
    {18, "MS_DOS_866", "MS_DOS_866"},
    {19, "UTF8", "UTF8"},
};

std::string Lower(const char* s) {
  std::string out(s);
  // tolower is undefined for a negative char, hence the cast.
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(Charsets, Table) {
  ASSERT_EQ(std::size(kTable), QELVO_CHARSET_COUNT);
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.keyword);
    EXPECT_STREQ(CharsetKeyword(row.id), row.keyword);
    EXPECT_STREQ(CharsetLabel(row.id), row.label);
    // 99 is no id of the table, so a lookup that returns true without writing the id is caught.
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
  for (uint32 id : {20u, 25u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(CharsetLabel(id), "ERROR!");
    EXPECT_EQ(CharsetKeyword(id), nullptr);
  }
  // Whole words only; a miss leaves the value as it was.
  for (const char* word : {"latin", "", "ISO", "ISO1 ", "MS_WINDOW_1251", "UTF-16", "utf 8"}) {
    uint32 id = 7;
    EXPECT_FALSE(CharsetFromKeyword(word, &id)) << word;
    EXPECT_EQ(id, 7u);
  }
  // The names users know the sets by.
  const std::pair<const char*, uint32> known[] = {
      {"UTF-8", B_UTF8_CONVERSION},   {"utf8", B_UTF8_CONVERSION},      {"latin1", B_ISO1_CONVERSION},
      {"ISO-8859-2", B_ISO2_CONVERSION}, {"cp1252", B_MS_WINDOWS_CONVERSION}, {"KOI8-R", B_KOI8R_CONVERSION},
      {"Shift_JIS", B_SJIS_CONVERSION}, {"windows-1251", B_MS_WINDOWS_1251_CONVERSION}};
  for (const auto& [word, want] : known) {
    uint32 got = 99;
    EXPECT_TRUE(CharsetFromKeyword(word, &got)) << word;
    EXPECT_EQ(got, want) << word;
  }
  EXPECT_EQ(CharsetKeywordList().substr(0, 10), "ISO1 ISO2 ");
  // The tail is 16 characters with its leading blank, and nothing follows UTF8.
  EXPECT_EQ(CharsetKeywordList().substr(CharsetKeywordList().size() - 16), " MS_DOS_866 UTF8");
  uint32 id = 3;
  EXPECT_TRUE(CharsetFromKeyword("Ms_Windows", &id));
  EXPECT_EQ(id, 14u);
}

}  // namespace
