// The text view on its own, as a real Qt widget offscreen: its line store
// under many styles and a limit, inserts in the middle, long wrapped lines
// paged through, and selecting with the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/display/DisplayTest.h"
#include "platform/display/DisplayTextView.h"

namespace {

class TextViewGui : public qvtest::DisplayTest {
 protected:
  void SetUp() override {
    view_ = new DisplayTextView(nullptr);
    view_->resize(400, 300);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_));
  }
  void TearDown() override { delete view_; }

  static text_run Colored(int32 offset, uint8 red, uint8 green, uint8 blue) {
    text_run r;
    r.offset = offset;
    r.color = {red, green, blue, 255};
    return r;
  }
  static QColor ColorOf(const DisplayTextView::Fragment& f) { return f.format.foreground().color(); }
  // Sends a mouse event of kind to the viewport at the point.
  void Mouse(QEvent::Type kind, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(kind, at, view_->viewport()->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(view_->viewport(), &event);
  }

  DisplayTextView* view_ = nullptr;
};

// Every line in its own colour, far more colours than a style number holds,
// through a limit of 100 lines: each kept line keeps its own colour.
TEST_F(TextViewGui, ColoursOfKeptLinesSurviveStylesOfGoneOnes) {
  view_->SetMaxLines(100);
  const int kLines = 70000;
  for (int i = 0; i < kLines; ++i) {
    const std::string text = "line " + std::to_string(i) + "\n";
    view_->Append(text, {Colored(0, uint8(i), uint8(i >> 8), uint8(i >> 16))});
  }
  ASSERT_EQ(view_->BlockCount(), 101);
  for (int n = 0; n < 100; ++n) {
    const int i = kLines - 100 + n;
    ASSERT_EQ(view_->LineText(n), "line " + std::to_string(i));
    const auto fragments = view_->FragmentsOf(n);
    ASSERT_EQ(fragments.size(), 1u) << n;
    EXPECT_EQ(ColorOf(fragments[0]), QColor(uint8(i), uint8(i >> 8), uint8(i >> 16))) << n;
  }
}

// Against a plain model of the characters and their colours, through
// appends of whole and partial lines, inserts in the middle, appends that
// skip lines, and changes of the limit: the text, every character's colour
// and the line count stay the model's.
TEST_F(TextViewGui, StoreKeepsTextAndColoursThroughEveryChange) {
  const QColor colors[] = {QColor(200, 0, 0), QColor(0, 0, 0), QColor(0, 0, 200)};
  std::mt19937 random(11);
  std::string want;
  std::vector<int> color;  // of every byte of want (ASCII only)
  int32 limit = 0;
  const auto trim = [&] {
    while (limit > 0 && std::count(want.begin(), want.end(), '\n') > limit) {
      const size_t cut = want.find('\n') + 1;
      want.erase(0, cut);
      color.erase(color.begin(), color.begin() + static_cast<std::ptrdiff_t>(cut));
    }
  };
  for (int step = 0; step < 1500; ++step) {
    const int roll = static_cast<int>(random() % 20);
    if (roll == 0) {
      limit = static_cast<int32>(random() % 9);  // 0: no limit
      view_->SetMaxLines(limit);
    } else if (roll == 1) {
      // Lines that left on the way: nothing shown so far stays.
      view_->Append("s\n", {Colored(0, 0, 0, 200)}, 1 + random() % 3);
      want = "s\n";
      color.assign(2, 2);
    } else {
      // Two runs, the second starting inside the text; or that one alone.
      std::string text(1 + random() % 5, static_cast<char>('a' + step % 26));
      if (random() % 2) text += '\n';
      if (random() % 3 == 0) text = "x\ny" + text;
      int c1 = static_cast<int>(random() % 3);
      const int c2 = static_cast<int>(random() % 3);
      const int32 split = static_cast<int32>(random() % text.size());
      std::vector<text_run> runs = {Colored(0, uint8(colors[c1].red()), 0, uint8(colors[c1].blue())),
                                    Colored(split, uint8(colors[c2].red()), 0, uint8(colors[c2].blue()))};
      // Text before the first run draws plain (black).
      if (random() % 4 == 0) {
        runs.erase(runs.begin());
        c1 = 1;
      }
      const bool middle = roll < 6 && !want.empty();
      const auto at = middle ? static_cast<int32>(random() % want.size()) : static_cast<int32>(want.size());
      if (middle) {
        view_->Insert(at, text, runs);
      } else {
        view_->Append(text, runs);
      }
      want.insert(static_cast<size_t>(at), text);
      std::vector<int> added(text.size(), c1);
      std::fill(added.begin() + split, added.end(), c2);
      color.insert(color.begin() + at, added.begin(), added.end());
    }
    trim();
    ASSERT_EQ(view_->PlainText(), want) << "step " << step;
    ASSERT_EQ(view_->BlockCount(), std::count(want.begin(), want.end(), '\n') + 1) << "step " << step;
    // Colours line by line: the line feeds carry none.
    size_t byte = 0;
    for (int n = 0; n < view_->BlockCount(); ++n) {
      for (const DisplayTextView::Fragment& f : view_->FragmentsOf(n)) {
        for (qsizetype k = 0; k < f.text.size(); ++k, ++byte)
          ASSERT_EQ(ColorOf(f), colors[color[byte]]) << "step " << step << " byte " << byte;
      }
      ++byte;
    }
  }
}

// Runs far into a line longer than 64 KiB keep their places and styles,
// also when more of the line comes later.
TEST_F(TextViewGui, RunsFarIntoAVeryLongLineKeepTheirPlaces) {
  const std::string head(70000, 'a'), more(140000, 'c');
  view_->Append(head + "B", {Colored(0, 0, 0, 200), Colored(70000, 200, 0, 0)});
  view_->Append(more + "D\n", {Colored(0, 200, 0, 0), Colored(140000, 0, 0, 200)});
  const auto line = view_->FragmentsOf(0);
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0].text.size(), 70000);
  EXPECT_EQ(ColorOf(line[0]), QColor(0, 0, 200));
  EXPECT_EQ(line[1].text, QString::fromStdString("B" + more));
  EXPECT_EQ(ColorOf(line[1]), QColor(200, 0, 0));
  EXPECT_EQ(line[2].text, "D");
  EXPECT_EQ(ColorOf(line[2]), QColor(0, 0, 200));
}

// Text put in the middle of a line: the lines it brings get its times and
// style, the rest of the line it went into keeps its own time and style.
TEST_F(TextViewGui, AnInsertInTheMiddleKeepsTheRestOfItsLine) {
  view_->SetStampMode(StampMode::Seconds);
  const int64_t first = 1'700'000'000'000'000, second = first + 60'000'000, put = first + 3'600'000'000;
  view_->Append("ab\ncd\n", {Colored(0, 0, 0, 200)}, 0, {first, second});
  view_->Insert(1, "X\nY", {Colored(0, 200, 0, 0)}, {put});
  EXPECT_EQ(view_->PlainText(), "aX\nYb\ncd\n");
  EXPECT_EQ(view_->StampOfLine(0), FormatStamp(put, StampMode::Seconds));
  EXPECT_EQ(view_->StampOfLine(1), FormatStamp(first, StampMode::Seconds));
  EXPECT_EQ(view_->StampOfLine(2), FormatStamp(second, StampMode::Seconds));
  const auto line = view_->FragmentsOf(1);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].text, "Y");
  EXPECT_EQ(ColorOf(line[0]), QColor(200, 0, 0));
  EXPECT_EQ(line[1].text, "b");
  EXPECT_EQ(ColorOf(line[1]), QColor(0, 0, 200));
  // Past the end, an insert appends.
  view_->Insert(999, "e\n", {});
  EXPECT_EQ(view_->PlainText(), "aX\nYb\ncd\ne\n");
}

// Lines that wrap over many visual lines: Page Up leaves the end, Page Down
// comes back to it a visual line at a time, and the view follows again.
TEST_F(TextViewGui, WrappedLinesArePagedThroughToTheEnd) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "line " + std::to_string(i) + " ";
    if (i % 3 == 0) text += std::string(800, 'w') + " " + std::string(300, 'v');
    text += "\n";
  }
  view_->Append(text, {});
  ASSERT_TRUE(view_->IsFollowing());
  EXPECT_GE(view_->PointOf(59, 0).y(), 0);  // the last line is on screen
  for (int i = 0; i < 3; ++i) view_->ScrollPage(-1);
  EXPECT_FALSE(view_->IsFollowing());
  const int up = view_->FirstVisibleLine();
  EXPECT_LT(up, 59);
  EXPECT_EQ(view_->PointOf(59, 0), QPoint(-1, -1));
  int pages = 0;
  while (!view_->IsFollowing() && pages < 200) {
    view_->ScrollPage(1);
    ++pages;
  }
  EXPECT_TRUE(view_->IsFollowing());
  EXPECT_LT(pages, 200);
  EXPECT_GE(view_->PointOf(59, 0).y(), 0);
  QScrollBar* bar = view_->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Dragged through by its bar, a window of 3000 lines keeps layouts only for
// about a screen of them, wherever it stops.
TEST_F(TextViewGui, OnlyLinesNearTheScreenStayLaidOut) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the scrollback\n";
  view_->Append(text, {});
  QScrollBar* bar = view_->verticalScrollBar();
  const auto bound = static_cast<size_t>(3 * (bar->pageStep() + 1) + 32);
  for (int value = 0; value <= bar->maximum(); value += 7) {
    bar->setValue(value);
    view_->viewport()->repaint();
    ASSERT_LE(view_->LayoutsKept(), bound) << "at " << value;
  }
  EXPECT_GT(view_->LayoutsKept(), 0u);
}

// A drag from one line into another selects across them, and what stays
// selected is the text between; a double click takes one word.
TEST_F(TextViewGui, ADragSelectsAcrossLinesAndADoubleClickAWord) {
  view_->Append("alpha beta\ngamma delta\nepsilon\n", {});
  const QPoint from = view_->PointOf(0, 6), to = view_->PointOf(2, 3);
  ASSERT_GE(from.y(), 0);
  ASSERT_GE(to.y(), 0);
  Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
  Mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  Mouse(QEvent::MouseMove, to, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  EXPECT_EQ(view_->SelectedText(), "beta\ngamma delta\neps");

  QTest::mouseDClick(view_->viewport(), Qt::LeftButton, Qt::NoModifier, view_->PointOf(1, 8));
  EXPECT_EQ(view_->SelectedText(), "delta");
}

}  // namespace
