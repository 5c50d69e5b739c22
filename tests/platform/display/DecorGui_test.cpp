// Mentions and links on real Qt widgets (QT_QPA_PLATFORM=offscreen): how
// they are drawn, and what a click on a link does, driven by Qt mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "core/NickColours.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "net/WireLine.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/interface/NickPalette.h"
#include "platform/text/TextEncoding.h"
#include "router/QvRoutedWindow.h"
#include "ui/LineDecor.h"
#include "ui/Qelvo_MsgWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

class DecorGui : public qvtest::DisplayTest {
 protected:
  void SetUp() override {
    saved_ = LinkOpener();
    LinkOpener() = [this](const std::string& url) { opened_.push_back(url); };
  }
  void TearDown() override { LinkOpener() = saved_; }

  // A line from the wire as the reader hands it on.
  static BMessage Wire(std::string wire) {
    char utf8[QELVO_READ_TEXT_SIZE];
    char markup[QELVO_READ_TEXT_SIZE];
    MarkupFromWireLine(wire.data(), static_cast<int32>(wire.size()), B_UTF8_CONVERSION, utf8, markup);
    return ParseServerLine(markup);
  }
  std::function<void(const std::string&)> saved_;
  std::vector<std::string> opened_;
};


TEST_F(DecorGui, LinksAreDrawnAndClickedAndMentionsPainted) {
  RunningStandIn server;
  auto* win = new Qelvo_MsgWin(BRect(50, 50, 650, 400), "bob", server.looper, nullptr);
  const int32 id = win->DisplayId();
  const thread_id thread = win->Thread();
  const void* asRouted = static_cast<QvRoutedWindow*>(win);
  QWidget* window = ShowAndWait(win);
  ASSERT_NE(window, nullptr);
  auto* text = window->findChild<DisplayTextView*>("MSGWIN:TEXT");
  ASSERT_NE(text, nullptr);

  BMessage words(QeMW);
  words.AddString(QELVO_OWNNICK, "ann");
  ASSERT_EQ(win->PostMessage(&words), B_OK);
  for (const char* wire : {":bob!b@h PRIVMSG ann :see https://w.org/a_(b). or \x02www.x.org\x02, then #qelvo!",
                           ":bob!b@h PRIVMSG ann :ann: tea?"}) {
    BMessage event = Wire(wire);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  ASSERT_TRUE(display_->ProcessUntil([&] { return text->BlockCount() == 3; }));
  const std::string plain = text->PlainText();
  ASSERT_EQ(plain, "<bob>\tsee https://w.org/a_(b). or www.x.org, then #qelvo!\n<bob>\tann: tea?\n");

  // Links in the link colour, underlined; the rest as it came.
  std::vector<std::string> linked;
  for (const DisplayTextView::Fragment& piece : text->FragmentsOf(0)) {
    const QTextCharFormat& f = piece.format;
    if (f.isAnchor()) {
      linked.push_back(piece.text.toStdString());
      EXPECT_TRUE(f.fontUnderline());
      EXPECT_EQ(f.foreground().color(), QColor(0, 0, 204));
    } else {
      EXPECT_FALSE(f.fontUnderline()) << piece.text.toStdString();
    }
  }
  EXPECT_EQ(linked, (std::vector<std::string>{"https://w.org/a_(b)", "www.x.org", "#qelvo"}));
  // The mention: bold on its background over the whole line.
  for (const DisplayTextView::Fragment& piece : text->FragmentsOf(1)) {
    const QTextCharFormat& f = piece.format;
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_EQ(f.background().color(),
              QColor(QELVO_MENTION_COLOR.red, QELVO_MENTION_COLOR.green, QELVO_MENTION_COLOR.blue));
  }
  const std::vector<DisplayTextView::Fragment> first = text->FragmentsOf(0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().format.background().style(), Qt::NoBrush);

  QWidget* viewport = text->viewport();
  // The first line is ASCII: a byte of it is a character.
  auto position = [&](const std::string& needle) { return static_cast<int>(plain.find(needle)); };
  // Over a link the pointer is a hand; off it, as it was.
  QTest::mouseMove(viewport, text->PointOf(0, position("w.org")));
  EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(viewport, text->PointOf(0, position("see")));
  EXPECT_NE(viewport->cursor().shape(), Qt::PointingHandCursor);

  // A click opens the address; a "www." word over http.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, text->PointOf(0, position("w.org/") + 2));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, text->PointOf(0, position("x.org")));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://w.org/a_(b)", "http://www.x.org"}));
  // A drag that ends on a link selects; a click beside one does nothing.
  QTest::mousePress(viewport, Qt::LeftButton, {}, text->PointOf(0, position("see")));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, text->PointOf(0, position("w.org")));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, text->PointOf(0, position(" or ") + 1));
  EXPECT_EQ(opened_.size(), 2u);

  // A click on the channel: the window asks the server window for it.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, text->PointOf(0, position("qelvo")));
  ASSERT_TRUE(server.WaitForCount(1));
  win->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  wait_for_thread(thread, &st);

  const std::vector<Posted> posts = server.Posts();
  ASSERT_GE(posts.size(), 1u);
  EXPECT_EQ(posts[0].what, QeOC);
  EXPECT_EQ(posts[0].window, asRouted);
  const std::vector<BMessage> events = server.log->Events();
  const char* name = nullptr;
  ASSERT_EQ(events[0].FindString(QELVO_MSG, &name), B_OK);
  EXPECT_STREQ(name, "#qelvo");
  EXPECT_EQ(opened_.size(), 2u);
}

// The display draws a nick in the colour of the palette for what it lies
// on: the window's own light background, a dark view colour, and a
// mention's background even in a dark view.
TEST_F(DecorGui, NicksTakeThePaletteOfWhatTheyAreDrawnOn) {
  RunningStandIn server;
  auto* win = new Qelvo_MsgWin(BRect(50, 50, 650, 400), "bob", server.looper, nullptr);
  const int32 id = win->DisplayId();
  const thread_id thread = win->Thread();
  QWidget* window = ShowAndWait(win);
  ASSERT_NE(window, nullptr);
  auto* text = window->findChild<DisplayTextView*>("MSGWIN:TEXT");
  ASSERT_NE(text, nullptr);
  // The colour the fragment "bob" of a line is drawn in.
  auto bobIn = [&](int line) {
    for (const DisplayTextView::Fragment& f : text->FragmentsOf(line))
      if (f.text == "bob") return f.format.foreground().color();
    return QColor();
  };
  auto q = [](rgb_color c) { return QColor(c.red, c.green, c.blue); };
  const uint8 index = NickColourIndex("bob", CaseMapping::kRfc1459);

  BMessage words(QeMW);
  words.AddString(QELVO_OWNNICK, "ann");
  ASSERT_EQ(win->PostMessage(&words), B_OK);
  BMessage first = Wire(":bob!b@h PRIVMSG ann :hi");
  ASSERT_EQ(win->PostMessage(&first), B_OK);
  ASSERT_TRUE(display_->ProcessUntil([&] { return text->BlockCount() == 2; }));
  EXPECT_EQ(bobIn(0), q(kLightNickPalette.nicks[index - 1]));

  constexpr rgb_color kDark = {30, 30, 30, 255};
  win->Lock();
  win->TextView()->SetViewColor(kDark);
  win->Unlock();
  for (const char* wire : {":bob!b@h PRIVMSG ann :in the dark", ":bob!b@h PRIVMSG ann :ann?"}) {
    BMessage event = Wire(wire);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  ASSERT_TRUE(display_->ProcessUntil([&] { return text->BlockCount() == 4; }));
  EXPECT_EQ(text->palette().color(QPalette::Base), q(kDark));
  EXPECT_EQ(bobIn(1), q(kDarkNickPalette.nicks[index - 1]));
  EXPECT_EQ(bobIn(2), q(kLightNickPalette.nicks[index - 1]));
  EXPECT_NE(kLightNickPalette.nicks[index - 1], kDarkNickPalette.nicks[index - 1]);

  win->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  wait_for_thread(thread, &st);
}

}  // namespace
