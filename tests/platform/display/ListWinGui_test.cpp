// The channel list window on real Qt widgets (QT_QPA_PLATFORM=offscreen):
// the rows the replies bring, a click on the users' title sorting them, and
// a double click joining, driven through Qt events only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include "core/QelvoEvents.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/QelvoDisplay.h"
#include "ui/Qelvo_ListWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

class ListWinGui : public qvtest::DisplayTest {
 protected:
};


// Reads the display text through the model, top row first, so the result follows the current sort
// order.
std::vector<std::string> Column(QTableView* table, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < table->model()->rowCount(); ++row)
    cells.push_back(table->model()->index(row, column).data().toString().toStdString());
  return cells;
}

TEST_F(ListWinGui, ShowsTheRowsSortsByUsersAndJoinsOnDoubleClick) {
  RunningStandIn server;
  auto* win = new Qelvo_ListWin(BRect(50, 50, 650, 450), server.looper);
  const int32 id = win->DisplayId();
  const thread_id thread = win->Thread();
  QWidget* window = ShowAndWait(win);
  ASSERT_NE(window, nullptr);
  auto* table = window->findChild<QTableView*>("LISTWIN:CHANNELS");
  ASSERT_NE(table, nullptr);

  // The literals are split after \x06 because B is a hex digit and would otherwise be read as part
  // of the escape.
  for (const char* l : {":srv 321 me Channel :Users  Name", ":srv 322 me #b 5 :\x06" "Bbold\x06" "N topic",
                        ":srv 322 me #a 12 :", ":srv 322 me #c 3 :plain", ":srv 323 me :End of LIST"}) {
    BMessage event = FromServer(l);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  // Only the three 322 lines make rows; 321 and 323 add none.
  ASSERT_TRUE(display_->ProcessUntil([&] { return window->windowTitle() == "Channels (3)"; }));
  ASSERT_TRUE(display_->ProcessUntil([&] { return table->model()->rowCount() == 3; }));
  EXPECT_EQ(Column(table, 0), (std::vector<std::string>{"#b", "#a", "#c"}));
  EXPECT_EQ(Column(table, 2), (std::vector<std::string>{"bold topic", "", "plain"}));
  QAbstractItemModel* rows = table->model();
  EXPECT_EQ(rows->headerData(1, Qt::Horizontal).toString().toStdString(), "Users");
  EXPECT_EQ(rows->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));

  // A real click on the users' title: the most users first, and the
  // title shows it.
  QHeaderView* titles = table->horizontalHeader();
  const QPoint users(titles->sectionViewportPosition(1) + titles->sectionSize(1) / 2, titles->height() / 2);
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, users);
  // The order is by number: sorted as text, descending would give 5, 3, 12.
  ASSERT_TRUE(display_->ProcessUntil([&] { return Column(table, 1) == std::vector<std::string>{"12", "5", "3"}; }));
  EXPECT_EQ(titles->sortIndicatorSection(), 1);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::DescendingOrder);
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, users);
  ASSERT_TRUE(display_->ProcessUntil([&] { return Column(table, 1) == std::vector<std::string>{"3", "5", "12"}; }));
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::AscendingOrder);

  // A real double click on #a's row.
  QRect a = table->visualRect(rows->index(2, 0));
  // Ascending by users puts #a, with 12, last of three, hence row 2.
  ASSERT_TRUE(a.isValid());
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, a.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, a.center());
  ASSERT_TRUE(server.WaitForCount(1));
  std::vector<Posted> posts = server.Posts();
  // The wait is met by one post; this also fails if the single click before had sent another.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].what, QeSM);
  EXPECT_EQ(posts[0].raw, "JOIN #a");

  win->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  // The window was given server.looper, so its thread must end before server goes out of scope.
  wait_for_thread(thread, &st);
}

}  // namespace
