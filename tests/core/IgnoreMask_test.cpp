/*
 * Checks wildcard matching, the widening of typed words into full nick!user@host masks, and the
 * IgnoreList that holds such masks. The list builds on the other two: Add widens or refuses a
 * word, Matches compares under the case mapping it is given, and FromText reads back what Text
 * wrote.
 */
#include "core/IgnoreMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr CaseMapping kRfc = CaseMapping::kRfc1459;
constexpr CaseMapping kAscii = CaseMapping::kAscii;

TEST(IgnoreMaskTest, WildcardMatch) {
  const struct {
    const char* name;
    const char* mask;
    const char* text;
    CaseMapping mapping;
    bool match;
  } cases[] = {
      {"literal", "ann!u@h", "ann!u@h", kRfc, true},
      {"literal differs", "ann!u@h", "anna!u@h", kRfc, false},
      {"star matches all", "*", "anything!at@all", kRfc, true},
      {"star matches empty", "ann*", "ann", kRfc, true},
      {"star in the middle", "ann!*@h", "ann!someone@h", kRfc, true},
      {"two stars", "*!*@*.example.org", "bob!b@gw.example.org", kRfc, true},
      {"host differs", "*!*@*.example.org", "bob!b@example.org", kRfc, false},
      {"question mark is one byte", "a?n", "ann", kRfc, true},
      {"question mark needs a byte", "ann?", "ann", kRfc, false},
      {"star then the rest must still match", "*x", "abcxy", kRfc, false},
      {"back to the last star", "*ab*cd", "aabcabccd", kRfc, true},
      {"letters fold", "ANN!*@*", "ann!u@h", kRfc, true},
      {"rfc1459 folds brackets", "[ann]!*@*", "{ann}!u@h", kRfc, true},
      {"rfc1459 folds tilde and caret", "a~!*@*", "a^!u@h", kRfc, true},
      {"rfc1459 folds backslash and bar", "a\\!*@*", "a|!u@h", kRfc, true},
      {"ascii keeps brackets apart", "[ann]!*@*", "{ann}!u@h", kAscii, false},
      {"strict keeps tilde apart", "a~", "a^", CaseMapping::kStrictRfc1459, false},
      {"empty mask matches only empty", "", "a", kRfc, false},
      {"empty both", "", "", kRfc, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WildcardMatch(c.mask, c.text, c.mapping), c.match);
  }
}

// A mask built to make a backtracking matcher try every split: a loop that
// went exponential would never end here.
TEST(IgnoreMaskTest, HostileMaskEndsInLinearSteps) {
  // Each *a can sit at thousands of places, and only the missing b decides the result. The second
  // text adds that b, which shows that the same mask can match.
  std::string mask;
  for (int i = 0; i < 100; ++i) mask += "*a";
  mask += "*b";
  EXPECT_FALSE(WildcardMatch(mask, std::string(4000, 'a'), kRfc));
  EXPECT_TRUE(WildcardMatch(mask, std::string(4000, 'a') + "b", kRfc));
}

// A word with neither mark is a nick, one with only @ is user@host, and one with only ! is
// nick!user. A part left empty becomes a star, so "ann!@h" gives "ann!*@h". Each mark may stand
// once at most, with ! before @.
TEST(IgnoreMaskTest, TypedWordsWidenToFullMasks) {
  const struct {
    const char* typed;
    const char* mask;  // null: refused
    IgnoreMaskFault fault;
  } cases[] = {
      {"ann", "ann!*@*", {}},
      {"ann!u", "ann!u@*", {}},
      {"ann!u@h", "ann!u@h", {}},
      {"ann!@h", "ann!*@h", {}},
      {"!u@h", "*!u@h", {}},
      {"*@host.example", "*!*@host.example", {}},
      {"u@host", "*!u@host", {}},
      {"@host", "*!*@host", {}},
      {"ann!", "ann!*@*", {}},
      {"*", "*!*@*", {}},
      {"", nullptr, IgnoreMaskFault::kEmpty},
      {"a b", nullptr, IgnoreMaskFault::kBadByte},
      {"a\x01", nullptr, IgnoreMaskFault::kBadByte},
      {"a\x7f", nullptr, IgnoreMaskFault::kBadByte},
      {"a!b!c", nullptr, IgnoreMaskFault::kMarks},
      {"a@b@c", nullptr, IgnoreMaskFault::kMarks},
      {"u@h!n", nullptr, IgnoreMaskFault::kMarks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const IgnoreMaskResult got = FullIgnoreMask(c.typed);
    // Rows that are accepted leave fault at its default, which is not compared.
    if (c.mask) {
      ASSERT_TRUE(got.mask);
      EXPECT_EQ(*got.mask, c.mask);
    } else {
      EXPECT_FALSE(got.mask);
      EXPECT_EQ(got.fault, c.fault);
    }
  }
  // The bound holds for the widened mask: 252 bytes and "!*@*" fit, 253 do not.
  EXPECT_TRUE(FullIgnoreMask(std::string(252, 'n')).mask);
  EXPECT_EQ(FullIgnoreMask(std::string(253, 'n')).fault, IgnoreMaskFault::kTooLong);
}

TEST(IgnoreMaskTest, ListAddsRemovesAndMatches) {
  using Change = IgnoreList::Change;
  IgnoreList list;
  EXPECT_FALSE(list.Matches("ann", "u", "h", kRfc));

  const IgnoreList::Answer added = list.Add("Ann[1]", kRfc);
  EXPECT_EQ(added.change, Change::kAdded);
  EXPECT_EQ(added.mask, "Ann[1]!*@*");
  // The same mask under the server's folding is already there.
  EXPECT_EQ(list.Add("ann{1}!*@*", kRfc).change, Change::kAlready);
  EXPECT_EQ(list.Add("*@*.spam.example", kRfc).change, Change::kAdded);
  EXPECT_EQ(list.Add("a b", kRfc).change, Change::kBadMask);

  EXPECT_TRUE(list.Matches("ANN{1}", "x", "y", kRfc));
  EXPECT_TRUE(list.Matches("zed", "z", "gw.spam.example", kRfc));
  // No star follows .spam.example in the mask, so the host has to end there.
  EXPECT_FALSE(list.Matches("zed", "z", "spam.example.org", kRfc));
  EXPECT_FALSE(list.Matches("ann", "x", "y", kRfc));
  EXPECT_EQ(list.Text(), "Ann[1]!*@* *!*@*.spam.example");
  // The count has to include the blanks between masks, and to follow a removal as well.
  EXPECT_EQ(list.TextBytes(), list.Text().size());

  // Removed by any spelling that folds the same, and named as it was added.
  const IgnoreList::Answer removed = list.Remove("ANN{1}", kRfc);
  EXPECT_EQ(removed.change, Change::kRemoved);
  EXPECT_EQ(removed.mask, "Ann[1]!*@*");
  EXPECT_EQ(list.Remove("ann[1]", kRfc).change, Change::kNotThere);
  EXPECT_FALSE(list.Matches("ann[1]", "x", "y", kRfc));
  EXPECT_EQ(list.Text(), "*!*@*.spam.example");
  EXPECT_EQ(list.TextBytes(), list.Text().size());
}

TEST(IgnoreMaskTest, ListBoundsRefuseAndChangeNothing) {
  // By count: 256 short masks (seven bytes each with the blank), then no more.
  IgnoreList many;
  for (int i = 0; i < 256; ++i) {
    // Two letters from a to p give 16 * 16 = 256 different nicks: 17 gives "bb". At 7 bytes each
    // they come to 1792, below the byte bound, so the count is what refuses the next one.
    const std::string nick = {static_cast<char>('a' + i / 16), static_cast<char>('a' + i % 16)};
    ASSERT_EQ(many.Add(nick, kRfc).change, IgnoreList::Change::kAdded) << i;
  }
  const std::string before = many.Text();
  EXPECT_EQ(many.Add("one-more", kRfc).change, IgnoreList::Change::kFull);
  EXPECT_EQ(many.Text(), before);

  // By bytes: long masks fill the stored text first.
  IgnoreList big;
  // Also the number at the end of the next mask, so no two are equal. A tenth mask would bring the
  // text to 10 * 205 + 9 = 2059 bytes.
  size_t added = 0;
  while (big.Add(std::string(200, 'a') + std::to_string(added), kRfc).change == IgnoreList::Change::kAdded) ++added;
  // 205 bytes each and a blank between: nine fit in 2000.
  EXPECT_EQ(added, 9u);
  EXPECT_LE(big.Text().size(), QELVO_IGNORE_TEXT_MAX);
  // Room again once one goes.
  ASSERT_EQ(big.Remove(std::string(200, 'a') + "0", kRfc).change, IgnoreList::Change::kRemoved);
  // The eight masks left take 1647 bytes; a blank and "ann!*@*" make that 1655.
  EXPECT_EQ(big.Add("ann", kRfc).change, IgnoreList::Change::kAdded);
}

// Words are widened as typed ones are, and a bad, overlong or repeated one is counted and passed
// over without losing the rest. Repeats are found after widening and folding: ANN!*@* repeats ann.
TEST(IgnoreMaskTest, StoredTextKeepsTheValidMasks) {
  const struct {
    const char* name;
    std::string text;
    const char* list;
    size_t dropped;
  } cases[] = {
      {"empty", "", "", 0},
      {"two", "ann!*@* *!*@h", "ann!*@* *!*@h", 0},
      {"words widened, blanks squeezed", "  ann   bob!u ", "ann!*@* bob!u@*", 0},
      {"repeats left out", "ann ANN!*@* bob", "ann!*@* bob!*@*", 1},
      {"bad words left out", "a!b!c ann u@h@x \x01z bob", "ann!*@* bob!*@*", 3},
      {"a mask too long left out", std::string(300, 'x') + " ann", "ann!*@*", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a number no row expects, so a count left unwritten shows up.
    size_t dropped = 99;
    const IgnoreList list = IgnoreList::FromText(c.text, kRfc, &dropped);
    EXPECT_EQ(list.Text(), c.list);
    EXPECT_EQ(dropped, c.dropped);
    // What is stored reads back the same.
    EXPECT_EQ(IgnoreList::FromText(list.Text(), kRfc, &dropped).Masks(), list.Masks());
    EXPECT_EQ(dropped, 0u);
  }
}

}  // namespace
