// The rows of a table view: sorted by text or number, stable, and rows added
// while sorted go where they sort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/interface/BTableView.h"

namespace {

using Kind = BTableView::ColumnKind;

std::vector<std::string> Names(const BTableView& t) {
  std::vector<std::string> names;
  for (int32 i = 0; i < t.CountRows(); ++i) names.push_back(t.CellAt(i, 0));
  return names;
}

TEST(BTableView, SortsByNumberOrTextStablyAndLaterRowsGoWhereTheySort) {
  BTableView t(BRect(0, 0, 99, 99), "t", {{"Name", Kind::kText}, {"Users", Kind::kNumber}});
  t.AddRows({{"#b", "5"}, {"#A", "12"}, {"#c", "5"}, {"#d", "many"}});
  EXPECT_EQ(Names(t), (std::vector<std::string>{"#b", "#A", "#c", "#d"}));  // as added
  EXPECT_EQ(t.SortColumn(), -1);

  t.SortBy(1, true);
  // 12, then the two 5s as they came, then what is no number.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"#A", "#b", "#c", "#d"}));
  const int32 generation = t.Generation();
  // A row without its cells has empty ones; extra cells are dropped; a
  // number too big for 64 bits is the biggest.
  t.AddRows({{"#e", "5"}, {"#f", "99999999999999999999999"}, {"#g"}, {"#h", "100", "extra"}});
  EXPECT_EQ(Names(t), (std::vector<std::string>{"#f", "#h", "#A", "#b", "#c", "#e", "#d", "#g"}));
  EXPECT_EQ(t.CellAt(7, 1), "");
  EXPECT_EQ(t.CellAt(1, 2), "");  // no third column
  EXPECT_GT(t.Generation(), generation);  // the rows moved

  // Text: ASCII case ignored.
  t.SortBy(0, false);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"#A", "#b", "#c", "#d", "#e", "#f", "#g", "#h"}));
  t.SortBy(0, true);
  EXPECT_EQ(Names(t).front(), "#h");

  t.MakeEmpty();
  EXPECT_EQ(t.CountRows(), 0);
  EXPECT_EQ(t.SortColumn(), 0);  // the order stays for the next rows
  EXPECT_EQ(t.CellAt(0, 0), "");
}

}  // namespace
