// The keys of a channel window's input line on real Qt widgets
// (QT_QPA_PLATFORM=offscreen), pressed as Qt key events: Tab completion,
// the focus that stays in the line, history, the style keys, paste, the
// page and copy keys and Ctrl+W.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "core/QelvoEvents.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/QelvoDisplay.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

class InputLineGui : public qvtest::DisplayTest {
 protected:
  // Shows win and finds its widgets; the line has the keys.
  void Open(Qelvo_ChanWin* win) {
    win_ = win;
    id_ = win->DisplayId();
    thread_ = win->Thread();
    win->Show();
    ASSERT_TRUE(display_->ProcessUntil([&] {
      window_ = display_->WindowWidget(id_);
      return window_ && window_->isVisible();
    }));
    text_ = window_->findChild<DisplayTextView*>("MSGWIN:TEXT");
    users_ = window_->findChild<QListView*>("CHANWIN:USERS");
    QWidget* edit = window_->findChild<QWidget*>("MSGWIN:EDIT");
    ASSERT_NE(text_, nullptr);
    ASSERT_NE(users_, nullptr);
    ASSERT_NE(edit, nullptr);
    line_ = edit->findChild<QLineEdit*>();
    ASSERT_NE(line_, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(display_->ProcessUntil([&] { return line_->hasFocus(); }));
  }
  void Post(const char* serverLine) {
    BMessage event = FromServer(serverLine);
    ASSERT_EQ(win_->PostMessage(&event), B_OK);
  }
  // Presses key and waits until the line reads want.
  ::testing::AssertionResult Press(Qt::Key key, Qt::KeyboardModifiers mods, const QString& want) {
    QTest::keyClick(line_, key, mods);
    if (display_->ProcessUntil([&] { return line_->text() == want; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "line reads \"" << line_->text().toStdString() << "\", not \""
                                         << want.toStdString() << "\"";
  }
  void Empty() {
    line_->selectAll();
    QTest::keyClick(line_, Qt::Key_Backspace);
    ASSERT_TRUE(line_->text().isEmpty());
  }
  void Close() {
    win_->PostMessage(B_QUIT_REQUESTED);
    ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id_) == nullptr; }));
    status_t st;
    wait_for_thread(thread_, &st);
  }

  Qelvo_ChanWin* win_ = nullptr;
  int32 id_ = -1;
  thread_id thread_ = -1;
  QWidget* window_ = nullptr;
  DisplayTextView* text_ = nullptr;
  QListView* users_ = nullptr;
  QLineEdit* line_ = nullptr;
};


TEST_F(InputLineGui, TabCompletesAndTheKeysStayInTheLine) {
  RunningStandIn server;
  // Another channel window of the same server, never shown.
  auto* lounge = new Qelvo_ChanWin(BRect(0, 0, 400, 300), "#lounge", server.looper, nullptr);
  Open(new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#lobby", server.looper, nullptr));
  Post(":srv 353 me = #lobby :@ann +bob anna Carl");
  ASSERT_TRUE(display_->ProcessUntil([&] { return users_->model()->rowCount() == 4; }));

  // By name, cycling on, and back.
  QTest::keyClicks(line_, "an");
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "ann: "));
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "anna: "));
  ASSERT_TRUE(Press(Qt::Key_Backtab, Qt::ShiftModifier, "ann: "));
  EXPECT_TRUE(line_->hasFocus());
  EXPECT_EQ(line_->cursorPosition(), line_->text().size());

  // Typed on before the window answered the Tab: the answer is dropped.
  Empty();
  QTest::keyClicks(line_, "an");
  ASSERT_TRUE(win_->Lock());
  QTest::keyClick(line_, Qt::Key_Tab);
  QTest::keyClicks(line_, "x");
  win_->Unlock();
  Post(":srv NOTICE #lobby :mark1");
  ASSERT_TRUE(display_->ProcessUntil([&] { return text_->PlainText().find("mark1") != std::string::npos; }));
  EXPECT_EQ(line_->text(), "anx");

  // Who spoke last comes first; mid line a nick is followed by a blank.
  Post(":anna!a@h PRIVMSG #lobby :hello");
  ASSERT_TRUE(display_->ProcessUntil([&] { return text_->PlainText().find("hello") != std::string::npos; }));
  Empty();
  QTest::keyClicks(line_, "hi AN");
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "hi anna "));
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "hi ann "));

  // Channels of the open windows, commands of this window.
  Empty();
  QTest::keyClicks(line_, "see #lo");
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "see #lobby "));
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "see #lounge "));
  Empty();
  QTest::keyClicks(line_, "/kI");
  ASSERT_TRUE(Press(Qt::Key_Tab, {}, "/kick "));
  // No match: the line stays, the focus too.
  Empty();
  QTest::keyClicks(line_, "zed");
  QTest::keyClick(line_, Qt::Key_Tab);
  // What the window shows after the Tab comes after any answer to it.
  Post(":ann!a@h PRIVMSG #lobby :mark");
  ASSERT_TRUE(display_->ProcessUntil([&] { return text_->PlainText().find("mark") != std::string::npos; }));
  EXPECT_EQ(line_->text(), "zed");
  EXPECT_TRUE(line_->hasFocus());
  QTest::keyClicks(line_, "!");

  // Clicks in the text and on a member leave the keys with the line.
  QRect bob = users_->visualRect(users_->model()->index(1, 0));
  QTest::mouseClick(users_->viewport(), Qt::LeftButton, {}, bob.center());
  QTest::mouseClick(text_->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(QApplication::focusWidget(), line_);
  QTest::keyClicks(QApplication::focusWidget(), "?");
  EXPECT_EQ(line_->text(), "zed!?");

  // Ctrl+W: as the close box, the window leaves the channel.
  QTest::keyClick(line_, Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id_) == nullptr; }));
  status_t st;
  wait_for_thread(thread_, &st);
  std::vector<std::string> sent = server.SentLines();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "PART #lobby");
  EndWindow(lounge);
}

TEST_F(InputLineGui, HistoryStyleKeysPasteAndTheTextKeys) {
  RunningStandIn server;
  Open(new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#lobby", server.looper, nullptr));

  // Up and Down walk what was sent, the typing kept.
  for (const char* typed : {"one", "two"}) {
    QTest::keyClicks(line_, typed);
    QTest::keyClick(line_, Qt::Key_Return);
  }
  ASSERT_TRUE(server.WaitForCount(2));
  QTest::keyClicks(line_, "draft");
  ASSERT_TRUE(Press(Qt::Key_Up, {}, "two"));
  ASSERT_TRUE(Press(Qt::Key_Up, {}, "one"));
  ASSERT_TRUE(Press(Qt::Key_Down, {}, "two"));
  ASSERT_TRUE(Press(Qt::Key_Down, {}, "draft"));
  Empty();

  // The style keys type their markup.
  QTest::keyClicks(line_, "a");
  ASSERT_TRUE(Press(Qt::Key_B, Qt::ControlModifier, "a%B"));
  QTest::keyClicks(line_, "b");
  ASSERT_TRUE(Press(Qt::Key_I, Qt::ControlModifier, "a%Bb%I"));
  ASSERT_TRUE(Press(Qt::Key_U, Qt::ControlModifier, "a%Bb%I%U"));
  ASSERT_TRUE(Press(Qt::Key_K, Qt::ControlModifier, "a%Bb%I%U%P"));
  QTest::keyClicks(line_, "04c");
  ASSERT_TRUE(Press(Qt::Key_O, Qt::ControlModifier, "a%Bb%I%U%P04c%N"));
  QTest::keyClick(line_, Qt::Key_Return);
  ASSERT_TRUE(server.WaitForCount(3));
  EXPECT_EQ(server.SentLines().back(), "PRIVMSG #lobby :a\x06" "Bb\x06" "I\x06" "U\x06" "P04c\x06" "N");

  // A paste of three lines sends three; of seven asks once for the rest.
  QGuiApplication::clipboard()->setText("p1\np2\r\np3\n");
  QTest::keyClick(line_, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(line_, Qt::Key_Return);
  ASSERT_TRUE(server.WaitForCount(6));
  std::vector<std::string> sent = server.SentLines();
  EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
            (std::vector<std::string>{"PRIVMSG #lobby :p1", "PRIVMSG #lobby :p2", "PRIVMSG #lobby :p3"}));
  QGuiApplication::clipboard()->setText("q1\nq2\nq3\nq4\nq5\nq6\nq7");
  QTest::keyClick(line_, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(line_, Qt::Key_Return);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(display_->ProcessUntil([&] {
    for (QMessageBox* b : window_->findChildren<QMessageBox*>("alert"))
      if (b->isVisible()) box = b;
    return box != nullptr;
  }));
  EXPECT_EQ(box->text(), "Send 2 lines?");
  QTest::mouseClick(box->findChild<QAbstractButton*>("button1"), Qt::LeftButton);
  ASSERT_TRUE(server.WaitForCount(13));
  sent = server.SentLines();
  EXPECT_EQ(sent.back(), "PRIVMSG #lobby :q7");
  // Back from the alert, the keys go to the line again.
  window_->activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return QApplication::focusWidget() == line_; }));
  // Each pasted line is a line of the history.
  ASSERT_TRUE(display_->ProcessUntil([&] { return line_->text().isEmpty(); }));
  ASSERT_TRUE(Press(Qt::Key_Up, {}, "q7"));
  Empty();

  // Page Up and Down scroll the text; Ctrl+C copies what the mouse chose there.
  for (int i = 0; i < 80; ++i) {
    const std::string l = ":ann!a@h PRIVMSG #lobby :word" + std::to_string(i);
    Post(l.c_str());
  }
  QScrollBar* bar = text_->verticalScrollBar();
  ASSERT_TRUE(display_->ProcessUntil([&] { return text_->BlockCount() >= 81 && bar->maximum() > 0; }));
  ASSERT_TRUE(display_->ProcessUntil([&] { return bar->value() == bar->maximum(); }));
  const int bottom = bar->value();
  QTest::keyClick(line_, Qt::Key_PageUp);
  EXPECT_EQ(bar->value(), std::max(0, bottom - bar->pageStep()));
  QTest::keyClick(line_, Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), bottom);
  EXPECT_EQ(QApplication::focusWidget(), line_);

  // A double click on the last character of the last line.
  const int last = text_->BlockCount() - 2;
  const QPoint at = text_->PointOf(last, static_cast<int>(QString::fromStdString(text_->LineText(last)).size()) - 1);
  QTest::mouseDClick(text_->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(text_->HasSelection());
  const std::string chosen = text_->SelectedText();
  EXPECT_EQ(chosen.rfind("word", 0), 0u) << chosen;
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(line_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), chosen);
  EXPECT_EQ(QApplication::focusWidget(), line_);

  Close();
}

}  // namespace
