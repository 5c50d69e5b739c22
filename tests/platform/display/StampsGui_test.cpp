// The time stamps' column of a conversation window on real Qt widgets
// (QT_QPA_PLATFORM=offscreen): each line shows its own time, through the
// hand-over of a hidden window's text, a flood merged on its way, the line
// limit and an insert in the middle; off there is no column, and seconds
// show seconds. The text itself never holds a stamp.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "core/QelvoEvents.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/interface/BTextView.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

// 2023-11-14T22:13:20Z, and a step that gives every line of a flood a stamp
// of its own in seconds.
constexpr int64 kStart = 1'700'000'000'000'000;
constexpr int64 kStep = 61'000'000;

class StampsGui : public qvtest::DisplayTest {
 protected:
  void SetUp() override { Qelvo_MsgWin::SetStampModeNow(StampMode::Minutes); }
  // A query window with the given limit, made and filled with lines before
  // it is shown when asked.
  void Open(uint32 limit, int hiddenLines = 0) {
    win_ = new Qelvo_MsgWin(BRect(50, 50, 550, 400), "pal", server_.looper, nullptr);
    win_->SetScrollback(limit);
    if (hiddenLines > 0) Add(0, hiddenLines);
    thread_ = win_->Thread();
    id_ = win_->DisplayId();
    win_->Show();
    ASSERT_TRUE(display_->ProcessUntil([&] {
      QWidget* window = display_->WindowWidget(id_);
      return window && window->isVisible() &&
             (text_ = window->findChild<DisplayTextView*>("MSGWIN:TEXT")) != nullptr;
    }));
  }
  void TearDown() override {
    Qelvo_MsgWin::SetStampModeNow(StampMode::Minutes);
    if (!win_) return;
    win_->PostMessage(B_QUIT_REQUESTED);
    EXPECT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id_) == nullptr; }));
    status_t st;
    wait_for_thread(thread_, &st);
  }
  static std::string Line(int i) { return "line " + std::to_string(i) + "\n"; }
  static int64 TimeOf(int i) { return kStart + i * kStep; }
  // Lines from .. to - 1 at their times, in one go on this thread.
  void Add(int from, int to) {
    ASSERT_TRUE(win_->Lock());
    BTextView* text = win_->TextView();
    for (int i = from; i < to; ++i) {
      const std::string line = Line(i);
      text->Insert(text->TextLength(), line.c_str(), static_cast<int32>(line.size()), nullptr, TimeOf(i));
    }
    text->ScrollToSelection();
    win_->Unlock();
  }
  void Shown(int64_t lines) {
    ASSERT_TRUE(display_->ProcessUntil([&] { return text_->LinesReceived() == lines; }));
  }
  std::string Block(int n) const { return text_->LineText(n); }
  // Every shown line, from the first kept (first), has its own text and time.
  void ExpectLines(int first, int count, StampMode mode) {
    ASSERT_EQ(text_->BlockCount(), count + 1);
    for (int n = 0; n < count; ++n) {
      ASSERT_EQ(Block(n) + "\n", Line(first + n)) << n;
      ASSERT_EQ(text_->StampOfLine(n), FormatStamp(TimeOf(first + n), mode)) << n;
    }
    EXPECT_EQ(text_->StampOfLine(count), "");  // nothing after the last line feed
  }
  void SetMode(StampMode mode) {
    Qelvo_MsgWin::SetStampModeNow(mode);
    BMessage set(kSetStamps);
    ASSERT_EQ(win_->PostMessage(&set), B_OK);
    ASSERT_TRUE(display_->ProcessUntil([&] { return text_->GetStampMode() == mode; }));
  }
  // Pixels of the column drawn in another colour than the view's.
  int InkInColumn() const {
    QWidget* column = text_->findChild<QWidget*>("timeStamps");
    if (!column || !column->isVisible()) return 0;
    const QImage image = column->grab().toImage();
    const QColor base = text_->palette().color(QPalette::Base);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) ink += image.pixelColor(x, y) != base;
    return ink;
  }

  RunningStandIn server_;
  Qelvo_MsgWin* win_ = nullptr;
  thread_id thread_ = -1;
  int32 id_ = -1;
  DisplayTextView* text_ = nullptr;
};

// Lines kept by the hidden window come to the display with their times, and
// so do those after; a line without a time has now's.
TEST_F(StampsGui, EachLineShowsItsOwnTimeBeforeAndAfterTheWindowIsShown) {
  Open(1000, 3);
  Add(3, 6);
  Shown(6);
  ExpectLines(0, 6, StampMode::Minutes);
  EXPECT_GT(InkInColumn(), 0);
  EXPECT_EQ(text_->PlainText(), Line(0) + Line(1) + Line(2) + Line(3) + Line(4) + Line(5));

  const std::string before = FormatStamp(StampNow(), StampMode::Seconds);
  ASSERT_TRUE(win_->Lock());
  win_->TextView()->Insert(win_->TextView()->TextLength(), "untimed\n", 8);
  win_->Unlock();
  Shown(7);
  const std::string after = FormatStamp(StampNow(), StampMode::Seconds);
  SetMode(StampMode::Seconds);
  EXPECT_GE(text_->StampOfLine(6), before);
  EXPECT_LE(text_->StampOfLine(6), after);

  // In the middle (offsets count bytes: "line 0\n" is 7), the inserted line
  // has its time and the rest of the line it went into keeps its own.
  ASSERT_TRUE(win_->Lock());
  win_->TextView()->Insert(7 + 2, "MID\nX", 5, nullptr, TimeOf(100));
  win_->Unlock();
  ASSERT_TRUE(display_->ProcessUntil([&] { return Block(1) == "liMID"; }));
  EXPECT_EQ(Block(2), "Xne 1");
  EXPECT_EQ(text_->StampOfLine(0), FormatStamp(TimeOf(0), StampMode::Seconds));
  EXPECT_EQ(text_->StampOfLine(1), FormatStamp(TimeOf(100), StampMode::Seconds));
  EXPECT_EQ(text_->StampOfLine(2), FormatStamp(TimeOf(1), StampMode::Seconds));
  EXPECT_EQ(text_->StampOfLine(3), FormatStamp(TimeOf(2), StampMode::Seconds));
}

// A flood reaches the display as one change cut to the limit, or in
// slices of a long text: each line keeps its own time either way.
TEST_F(StampsGui, AFloodKeepsEachLinesTimeThroughMergeCutAndSlices) {
  const struct {
    uint32 limit;
    int lines;
  } cases[] = {{100, 5000}, {4000, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Open(c.limit);
    SetMode(StampMode::Seconds);
    const int64_t batches = display_->BatchesApplied();
    Add(0, c.lines);
    Shown(c.lines);
    if (c.limit == 100) {
      EXPECT_EQ(display_->BatchesApplied() - batches, 1);
    }
    ExpectLines(c.lines - static_cast<int>(c.limit), static_cast<int>(c.limit), StampMode::Seconds);
    TearDown();
    win_ = nullptr;
  }
}

// Lines that leave at the limit take their times along: the first line
// kept shows its own.
TEST_F(StampsGui, TheLineLimitKeepsEachLinesTime) {
  Open(100);
  Add(0, 100);
  Shown(100);
  for (int i = 100; i < 130; i += 10) {
    Add(i, i + 10);
    Shown(i + 10);
  }
  ExpectLines(30, 100, StampMode::Minutes);
  ASSERT_TRUE(win_->Lock());
  EXPECT_EQ(win_->TextView()->CountLines(), 100);
  win_->Unlock();
}

// Off the column goes and the text takes its room; seconds widen it.
TEST_F(StampsGui, OffRemovesTheColumnAndSecondsShowSeconds) {
  Open(1000, 2);
  Shown(2);
  const int minutes = text_->StampWidth();
  EXPECT_GT(minutes, 0);
  const int textLeft = text_->viewport()->geometry().left();

  SetMode(StampMode::Off);
  EXPECT_EQ(text_->StampWidth(), 0);
  EXPECT_EQ(text_->viewport()->geometry().left(), textLeft - minutes);
  EXPECT_EQ(text_->StampOfLine(0), "");
  EXPECT_EQ(InkInColumn(), 0);

  SetMode(StampMode::Seconds);
  EXPECT_GT(text_->StampWidth(), minutes);
  EXPECT_EQ(text_->viewport()->geometry().left(), textLeft - minutes + text_->StampWidth());
  ExpectLines(0, 2, StampMode::Seconds);
  EXPECT_GT(InkInColumn(), 0);
  EXPECT_EQ(text_->PlainText(), Line(0) + Line(1));
}

}  // namespace
