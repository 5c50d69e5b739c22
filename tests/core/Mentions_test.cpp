#include "core/Mentions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FindMention, NickAndWordsStandAloneFolded) {
  const std::vector<std::string> words = {"qelvo", "c++", "Tea"};
  struct Case {
    const char* name;
    std::string text;
    CaseMapping mapping;
    size_t offset;  // npos: none
    size_t length;
  } const cases[] = {
      {"alone", "ann", CaseMapping::kRfc1459, 0, 3},
      {"in a sentence", "hi ann, look", CaseMapping::kRfc1459, 3, 3},
      {"addressed", "ann: ping", CaseMapping::kRfc1459, 0, 3},
      {"with a rank", "@ann, ping", CaseMapping::kRfc1459, 1, 3},
      {"folded", "hey ANN!", CaseMapping::kAscii, 4, 3},
      {"inside a longer word", "annie left", CaseMapping::kRfc1459, std::string::npos, 0},
      {"underscore carries on", "ann_ is away", CaseMapping::kRfc1459, std::string::npos, 0},
      {"digit before", "2ann", CaseMapping::kRfc1459, std::string::npos, 0},
      {"dash after", "ann-bot says", CaseMapping::kRfc1459, std::string::npos, 0},
      {"later stands alone", "annie and ann", CaseMapping::kRfc1459, 10, 3},
      {"a word", "I use Qelvo.", CaseMapping::kAscii, 6, 5},
      {"a word of symbols", "c++ rocks", CaseMapping::kAscii, 0, 3},
      {"a word inside another", "teapot", CaseMapping::kAscii, std::string::npos, 0},
      {"a word folded", "TEA time", CaseMapping::kAscii, 0, 3},
      {"nothing", "hello world", CaseMapping::kAscii, std::string::npos, 0},
      {"empty", "", CaseMapping::kAscii, std::string::npos, 0},
  };
  for (const Case& c : cases) {
    const auto found = FindMention(c.text, "Ann", words, c.mapping);
    if (c.offset == std::string::npos) {
      EXPECT_FALSE(found) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(*found, (TextSpan{c.offset, c.length})) << c.name;
    }
  }
}

TEST(FindMention, CaseMappingDecidesWhichBracketsAreEqual) {
  // "[ann]" folds to "{ann}" under rfc1459 only.
  EXPECT_TRUE(FindMention("hi {ann}", "[Ann]", {}, CaseMapping::kRfc1459));
  EXPECT_FALSE(FindMention("hi {ann}", "[Ann]", {}, CaseMapping::kAscii));
  EXPECT_TRUE(FindMention("x^y", "x~y", {}, CaseMapping::kRfc1459));
  EXPECT_FALSE(FindMention("x^y", "x~y", {}, CaseMapping::kStrictRfc1459));
  // Brackets are nick bytes: "ann" in "[ann]" is part of a longer nick.
  EXPECT_FALSE(FindMention("[ann]", "ann", {}, CaseMapping::kRfc1459));
}

TEST(FindMention, EmptyNickOrWordsMatchNothing) {
  EXPECT_FALSE(FindMention("any text at all", "", {"", ""}, CaseMapping::kAscii));
  EXPECT_FALSE(FindMention(" ", "", {}, CaseMapping::kAscii));
}

TEST(SplitHighlights, WordsAreBoundedAndUnique) {
  EXPECT_EQ(SplitHighlights("  tea  Qelvo\tqelvo TEA x\x01y "),
            (std::vector<std::string>{"tea", "Qelvo", "x", "y"}));
  EXPECT_TRUE(SplitHighlights("").empty());
  EXPECT_TRUE(SplitHighlights("   ").empty());

  std::string many;
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  EXPECT_EQ(SplitHighlights(many).size(), QELVO_HIGHLIGHT_WORDS);

  // A long word is cut before a character that would not fit whole.
  const std::string euros(30, 'e');
  std::string word = euros;
  for (int i = 0; i < 20; ++i) word += "\xE2\x82\xAC";  // 30 + 60 bytes
  const std::vector<std::string> cut = SplitHighlights(word);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 63u);
  EXPECT_EQ(JoinHighlights({"a", "b c"}), "a b c");
  EXPECT_EQ(JoinHighlights({}), "");
}

}  // namespace
