/*
 * Checks an index that finds a list row by its nick, with spellings that fold to the same nick
 * sharing one entry. The tests own the rows and the index hands back the pointers it was given, so
 * results are compared by address. Adding, removing and clearing are followed by look-ups, because
 * a wrong step shows up there as a lost or stale row.
 */
#include "ui/QvNickIndex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ui/QvListItem.h"

namespace {

const QvListItem* Find(const QvNickIndex& index, const std::string& nick) {
  return index.Find(nick.c_str(), nick.size());
}

TEST(NickIndex, CountsRowsOfANickWithoutRegardToCase) {
  QvNickIndex index;
  QvListItem dave(0, "Dave"), dave2(0, "dave"), ann(0, "ann");
  index.Add(&dave);
  index.Add(&dave2);
  index.Add(&ann);
  // Three rows but two nicks: "Dave" and "dave" share an entry, which points to the row added
  // first.
  EXPECT_EQ(index.Size(), 2u);
  EXPECT_EQ(Find(index, "DAVE"), &dave);
  EXPECT_EQ(index.Find("davey", 4), &dave);  // only the length given counts
  EXPECT_EQ(Find(index, "dav"), nullptr);
  EXPECT_EQ(Find(index, "davey"), nullptr);

  // The row pointed to goes; the index points to the one that remains.
  EXPECT_TRUE(index.Remove(&dave, &dave2));
  EXPECT_EQ(Find(index, "Dave"), &dave2);
  // A null replacement says that no row of this nick remains, so the entry goes; removing it once
  // more reports false.
  EXPECT_TRUE(index.Remove(&dave2, nullptr));
  EXPECT_EQ(Find(index, "dave"), nullptr);
  EXPECT_FALSE(index.Remove(&dave2, nullptr));
  EXPECT_EQ(index.Size(), 1u);
  index.Clear();
  EXPECT_EQ(Find(index, "ann"), nullptr);
}

TEST(NickIndex, ManyAddsAndRemovesKeepEveryChain) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  std::vector<std::unique_ptr<QvListItem>> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(std::make_unique<QvListItem>(0, ("n" + std::to_string(random())).c_str()));
  // Duplicate nicks out: the draw may repeat.
  std::vector<bool> in(rows.size(), false);
  QvNickIndex index;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!index.Find(rows[i]->Nick(), strlen(rows[i]->Nick()))) {
      index.Add(rows[i].get());
      in[i] = true;
    }
  for (int round = 0; round < 3; ++round) {
    // Drops about half of the rows at random. The rest must still be found, including those whose
    // search passes a place just vacated.
    for (size_t i = 0; i < rows.size(); ++i)
      if (in[i] && random() % 2) {
        ASSERT_TRUE(index.Remove(rows[i].get(), nullptr));
        in[i] = false;
      }
    size_t counted = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const QvListItem* found = index.Find(rows[i]->Nick(), strlen(rows[i]->Nick()));
      if (in[i]) {
        ASSERT_EQ(found, rows[i].get()) << i;
        ++counted;
      } else if (found) {
        ASSERT_STREQ(found->Nick(), rows[i]->Nick());  // a row drawn twice
      }
    }
    EXPECT_EQ(index.Size(), counted);
    // Puts the dropped rows back, so the next round removes from a refilled index that has seen
    // many removals.
    for (size_t i = 0; i < rows.size(); ++i)
      if (!in[i] && !index.Find(rows[i]->Nick(), strlen(rows[i]->Nick()))) {
        index.Add(rows[i].get());
        in[i] = true;
      }
  }
}

TEST(NickIndex, LongNicksCountAsStored) {
  QvNickIndex index;
  std::string nick(700, 'q');
  QvListItem row(0, nick.c_str());
  index.Add(&row);
  EXPECT_EQ(Find(index, nick), &row);
  // The row keeps QV_NICK_BYTES - 1 of the 700 letters, and a longer search is cut the same way;
  // one letter fewer is another nick.
  EXPECT_EQ(Find(index, std::string(QV_NICK_BYTES - 1, 'Q')), &row);
  EXPECT_EQ(Find(index, std::string(QV_NICK_BYTES - 2, 'q')), nullptr);
}

}  // namespace

namespace {

// The server's case mapping decides which nicks are one.
TEST(NickIndex, FoldsAsTheCaseMappingSays) {
  QvListItem bracket(0, "[a]~"), plain(0, "Ann");
  struct Case {
    CaseMapping mapping;
    const char* nick;
    const QvListItem* found;
  };
  // With kRfc1459 the pairs [ {, ] } and ~ ^ fold together, so "{A}^" finds "[a]~". The strict
  // form leaves ~ and ^ apart, and kAscii folds letters alone.
  const Case cases[] = {
      {CaseMapping::kRfc1459, "{A}^", &bracket},    {CaseMapping::kRfc1459, "[A]~", &bracket},
      {CaseMapping::kStrictRfc1459, "{a}~", &bracket}, {CaseMapping::kStrictRfc1459, "{a}^", nullptr},
      {CaseMapping::kAscii, "[A]~", &bracket},      {CaseMapping::kAscii, "{a}~", nullptr},
      {CaseMapping::kAscii, "aNN", &plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    QvNickIndex index(c.mapping);
    index.Add(&bracket);
    index.Add(&plain);
    EXPECT_EQ(Find(index, c.nick), c.found);
    // Cleared for another mapping, it folds that way.
    index.Clear(CaseMapping::kAscii);
    index.Add(&bracket);
    EXPECT_EQ(Find(index, "{a}~"), nullptr);
    EXPECT_EQ(index.Mapping(), CaseMapping::kAscii);
  }
}

}  // namespace
