#include "core/NickColours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A nick keeps its colour from run to run and build to build: these are
// pinned.
TEST(NickColourIndex, PinnedNamesKeepTheirColours) {
  struct Case {
    const char* nick;
    CaseMapping mapping;
    int index;
  } const cases[] = {
      {"bob", CaseMapping::kRfc1459, 7},      {"rob", CaseMapping::kRfc1459, 5},
      {"ann", CaseMapping::kRfc1459, 6},      {"dave", CaseMapping::kRfc1459, 11},
      {"Guest42", CaseMapping::kAscii, 1},    {"ChanServ", CaseMapping::kRfc1459, 15},
      {"[a]", CaseMapping::kRfc1459, 11},     {"[a]", CaseMapping::kAscii, 13},
      {"x~", CaseMapping::kRfc1459, 16},      {"x~", CaseMapping::kStrictRfc1459, 14},
  };
  for (const Case& c : cases) EXPECT_EQ(NickColourIndex(c.nick, c.mapping), c.index) << c.nick;
}

TEST(NickColourIndex, NamesEqualUnderTheMappingShareAColour) {
  struct Case {
    const char* a;
    const char* b;
    CaseMapping mapping;
  } const cases[] = {
      {"Bob", "bob", CaseMapping::kAscii},        {"BOB", "bob", CaseMapping::kRfc1459},
      {"[a]", "{a}", CaseMapping::kRfc1459},      {"a\\b", "a|b", CaseMapping::kRfc1459},
      {"x~", "x^", CaseMapping::kRfc1459},        {"[A]", "{a}", CaseMapping::kStrictRfc1459},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NickColourIndex(c.a, c.mapping), NickColourIndex(c.b, c.mapping)) << c.a << " " << c.b;
}

// Every colour is used, none much more than the rest.
TEST(NickColourIndex, SpreadsOverAllColours) {
  int count[kNickColours + 1] = {};
  constexpr int kNames = 320;
  for (int i = 0; i < kNames; ++i) {
    const int index = NickColourIndex("user" + std::to_string(i), CaseMapping::kRfc1459);
    ASSERT_GE(index, 1);
    ASSERT_LE(index, kNickColours);
    ++count[index];
  }
  EXPECT_EQ(count[0], 0);
  const auto [least, most] = std::minmax_element(count + 1, count + kNickColours + 1);
  EXPECT_GE(*least, kNames / kNickColours / 2);
  EXPECT_LE(*most, kNames / kNickColours * 2);
}

}  // namespace
