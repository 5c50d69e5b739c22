// A conversation window's text at its line limit, on real Qt widgets
// (QT_QPA_PLATFORM=offscreen): the oldest lines leave on both sides, a view
// scrolled up stays on its lines, text is selected and copied across lines,
// and the read marker shows where the user left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "core/QelvoEvents.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/interface/BTextView.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

class ScrollbackGui : public qvtest::DisplayTest {
 protected:
  // A query window with the given limit, shown.
  void Open(uint32 limit) {
    win_ = new Qelvo_MsgWin(BRect(50, 50, 550, 400), "pal", server_.looper, nullptr);
    win_->SetScrollback(limit);
    thread_ = win_->Thread();
    id_ = win_->DisplayId();
    win_->Show();
    ASSERT_TRUE(display_->ProcessUntil([&] {
      window_ = display_->WindowWidget(id_);
      return window_ && window_->isVisible();
    }));
    text_ = window_->findChild<DisplayTextView*>("MSGWIN:TEXT");
    ASSERT_NE(text_, nullptr);
    bar_ = text_->findChild<QPushButton*>("newLinesBelow");
    ASSERT_NE(bar_, nullptr);
  }
  void TearDown() override {
    if (!win_) return;
    win_->PostMessage(B_QUIT_REQUESTED);
    EXPECT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id_) == nullptr; }));
    status_t st;
    wait_for_thread(thread_, &st);
  }

  // Lines "line <from>" .. "line <to - 1>", shown once all have arrived.
  void Say(int from, int to) {
    for (int i = from; i < to; ++i) {
      BMessage line(QeEC);
      line.AddString(QELVO_MSG, "line " + std::to_string(i));
      ASSERT_EQ(win_->PostMessage(&line), B_OK);
    }
    const int64_t want = received_ += to - from;
    ASSERT_TRUE(display_->ProcessUntil([&] { return text_->LinesReceived() == want; }));
  }
  std::string Block(int n) const { return text_->LineText(n); }
  std::string TopLine() const { return text_->LineText(text_->FirstVisibleLine()); }
  bool AtEnd() const { return text_->verticalScrollBar()->value() == text_->verticalScrollBar()->maximum(); }
  // Rows of the viewport drawn mostly in the marker's red.
  int MarkerRows() const {
    const QImage image = text_->viewport()->grab().toImage();
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
      int red = 0;
      for (int x = 0; x < image.width(); ++x) red += image.pixelColor(x, y) == QColor(220, 40, 40);
      rows += red > image.width() / 2;
    }
    return rows;
  }

  RunningStandIn server_;
  Qelvo_MsgWin* win_ = nullptr;
  thread_id thread_ = -1;
  int32 id_ = -1;
  QWidget* window_ = nullptr;
  DisplayTextView* text_ = nullptr;
  QPushButton* bar_ = nullptr;
  int64_t received_ = 0;
};


// The model and the view keep the same last lines; a lower limit drops at
// once; an insert by offset lands where the model means it.
TEST_F(ScrollbackGui, LimitKeepsTheLastLinesInTheModelAndTheView) {
  Open(100);
  Say(0, 250);
  EXPECT_EQ(text_->BlockCount(), 101);  // and the empty one after the last line feed
  EXPECT_EQ(Block(0), "line 150");
  EXPECT_EQ(Block(99), "line 249");
  ASSERT_TRUE(win_->Lock());
  EXPECT_EQ(win_->TextView()->CountLines(), 100);
  EXPECT_EQ(win_->TextView()->TextLength(), text_->PlainText().size());
  win_->Unlock();

  BMessage lower(kSetScrollback);
  lower.AddInt32(kScrollbackLines, 40);
  ASSERT_EQ(win_->PostMessage(&lower), B_OK);
  ASSERT_TRUE(display_->ProcessUntil([&] { return text_->BlockCount() == 41; }));
  EXPECT_EQ(Block(0), "line 210");
  Say(250, 260);
  EXPECT_EQ(text_->BlockCount(), 41);
  EXPECT_EQ(Block(0), "line 220");

  // Offsets count from the first line kept: "line 220\n" is 9 bytes.
  ASSERT_TRUE(win_->Lock());
  EXPECT_EQ(win_->TextView()->CountLines(), 40);
  win_->TextView()->Insert(9, "MID ", 4);
  win_->Unlock();
  ASSERT_TRUE(display_->ProcessUntil([&] { return Block(1) == "MID line 221"; }));
  EXPECT_EQ(Block(0), "line 220");
  EXPECT_EQ(Block(39), "line 259");
}

// More lines than the limit at once reach the display already cut to it:
// one batch, the last lines with their own styles, every line counted.
TEST_F(ScrollbackGui, AFloodPastTheLimitIsCutOnTheWay) {
  Open(100);
  const int64_t batches = display_->BatchesApplied();
  // On this (the display's) thread: the window hands it all over at once.
  for (int i = 0; i < 5000; ++i)
    win_->AddLine(((i % 3 == 0 ? "\x06" "B" : "") + std::string("line ") + std::to_string(i)).c_str());
  ASSERT_TRUE(display_->ProcessUntil([&] { return text_->LinesReceived() == 5000; }));
  EXPECT_EQ(display_->BatchesApplied() - batches, 1);
  ASSERT_EQ(text_->BlockCount(), 101);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(text_->LineText(i), "line " + std::to_string(4900 + i));
    const std::vector<DisplayTextView::Fragment> pieces = text_->FragmentsOf(i);
    ASSERT_FALSE(pieces.empty()) << i;
    ASSERT_EQ(pieces[0].format.fontWeight() == QFont::Bold, (4900 + i) % 3 == 0) << i;
  }
  EXPECT_TRUE(AtEnd());
}

// Scrolled up, arriving lines and lines leaving at the limit leave the view
// on what it shows, and the bar says newer lines wait; Page Down to the end
// hides it and the view follows again.
TEST_F(ScrollbackGui, ScrolledUpViewStaysPutWhileLinesComeAndGo) {
  Open(200);
  Say(0, 300);
  EXPECT_TRUE(AtEnd());
  EXPECT_EQ(Block(0), "line 100");
  EXPECT_FALSE(bar_->isVisible());

  text_->ScrollPage(-3);
  EXPECT_FALSE(text_->IsFollowing());
  const std::string top = TopLine();
  ASSERT_NE(top, "line 100");
  Say(300, 330);  // thirty arrive, thirty leave at the top
  EXPECT_EQ(Block(0), "line 130");
  EXPECT_EQ(TopLine(), top);
  EXPECT_FALSE(AtEnd());
  EXPECT_TRUE(bar_->isVisible());

  for (int i = 0; i < 50 && !text_->IsFollowing(); ++i) QTest::keyClick(text_, Qt::Key_PageDown);
  EXPECT_TRUE(text_->IsFollowing());
  EXPECT_FALSE(bar_->isVisible());
  Say(330, 331);
  EXPECT_TRUE(AtEnd());
  EXPECT_FALSE(bar_->isVisible());

  // Scrolled up again, a click on the bar goes to the end.
  text_->ScrollPage(-1);
  Say(331, 332);
  ASSERT_TRUE(bar_->isVisible());
  QTest::mouseClick(bar_, Qt::LeftButton);
  EXPECT_TRUE(AtEnd());
  EXPECT_TRUE(text_->IsFollowing());
  EXPECT_FALSE(bar_->isVisible());
}

// A selection from one line into another, copied with Ctrl+C and with
// CopySelection, holds the line feeds between them.
TEST_F(ScrollbackGui, SelectionIsCopiedAcrossLines) {
  Open(100);
  Say(0, 5);
  // Just left of a character's middle: a click there falls before it.
  const auto at = [&](int line, int column) { return text_->PointOf(line, column) - QPoint(1, 0); };
  QTest::mouseClick(text_->viewport(), Qt::LeftButton, Qt::NoModifier, at(1, 0));
  QTest::mouseClick(text_->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(3, 2));
  ASSERT_EQ(text_->SelectedText(), "line 1\nline 2\nli");

  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  QTest::keyClick(text_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text().toStdString(), "line 1\nline 2\nli");
  clipboard->clear();
  text_->CopySelection();
  EXPECT_EQ(clipboard->text().toStdString(), "line 1\nline 2\nli");
}

// The marker goes where the text ended when the window lost focus, is drawn
// there, and goes once the user is past it with the window active.
TEST_F(ScrollbackGui, ReadMarkerWhereTheWindowLostFocus) {
  Open(1000);
  window_->activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return window_->isActiveWindow(); }));
  Say(0, 3);
  EXPECT_EQ(text_->ReadMarkerLine(), -1);

  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return !window_->isActiveWindow(); }));
  EXPECT_EQ(text_->ReadMarkerLine(), -1);  // nothing unread yet
  Say(3, 5);
  EXPECT_EQ(text_->ReadMarkerLine(), 3);
  EXPECT_GE(MarkerRows(), 1);

  // Back, the marker stays while it is on screen...
  window_->activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return window_->isActiveWindow(); }));
  EXPECT_EQ(text_->ReadMarkerLine(), 3);
  // ...and goes once the text has moved past it.
  Say(5, 200);
  EXPECT_EQ(text_->ReadMarkerLine(), -1);
  EXPECT_EQ(MarkerRows(), 0);
}

}  // namespace
