// A channel window on real Qt widgets (QT_QPA_PLATFORM=offscreen): typing,
// styled lines, a double click on a member and the close box, driven through
// Qt events only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <string>
#include <vector>

#include "core/NickColours.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "net/WireLine.h"
#include "platform/text/TextEncoding.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/interface/NickPalette.h"
#include "router/QvRoutedWindow.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/UiTestSupport.h"

using namespace qvtest;

namespace {

// One run of drawn text as the view holds it.
struct Fragment {
  // Holds UTF-8 bytes, so expectations can be written as plain string literals.
  std::string text;
  bool bold;
  QColor color;
  // Compares whole QColor values, alpha included, so a run that came out translucent would not
  // equal its opaque expectation.
  bool operator==(const Fragment& o) const {
    return text == o.text && bold == o.bold && color == o.color;
  }
};

// GoogleTest finds this by argument-dependent lookup and prints a failed vector comparison with
// it. The colour is written as #AARRGGBB, which makes a wrong alpha visible too.
void PrintTo(const Fragment& f, std::ostream* os) {
  *os << "{\"" << f.text << "\", " << (f.bold ? "bold" : "plain") << ", "
      << f.color.name(QColor::HexArgb).toStdString() << "}";
}

// Reduces the view's own fragments, a different type of the same name, to the three properties
// these tests compare. Bold means exactly QFont::Bold; another heavy weight would count as plain.
std::vector<Fragment> FragmentsOf(const DisplayTextView* text, int line) {
  std::vector<Fragment> out;
  for (const DisplayTextView::Fragment& f : text->FragmentsOf(line))
    out.push_back({f.text.toStdString(), f.format.fontWeight() == QFont::Bold, f.format.foreground().color()});
  return out;
}

// The colour nick is drawn in on the conversation windows' background.
QColor NickQColor(const char* nick) {
  // The colour depends on the nick's index and also on the background it has to be read against.
  // The alpha of the rgb_color is dropped, so the QColor is opaque.
  const rgb_color c = NickColor(NickColourIndex(nick, CaseMapping::kRfc1459), QELVO_TEXT_VIEW_COLOR);
  return QColor(c.red, c.green, c.blue);
}

class ChanWinGui : public qvtest::DisplayTest {
 protected:
};


// Runs one window from first show to close and checks both ends: what the Qt widgets show, and the
// messages that reach the server looper, in order.
TEST_F(ChanWinGui, TypedLineMemberDoubleClickAndCloseBox) {
  // Declared before the window and destroyed at the end of the test, so the window's thread must
  // have ended by then; the wait_for_thread() below sees to that.
  RunningStandIn server;
  server.looper->answerEchoes = true;
  auto* win = new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#lobby", server.looper, nullptr);
  // Id and thread are fetched while the window exists. It goes away on its own thread once it is
  // closed, and win must not be used after that.
  const int32 id = win->DisplayId();
  const thread_id thread = win->Thread();
  // The cast gives the address of the QvRoutedWindow base, which need not equal win itself. It is
  // kept as a bare address because it is compared after the window is gone.
  const void* asRouted = static_cast<QvRoutedWindow*>(win);
  QWidget* window = ShowAndWait(win);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "#lobby - <no topic>");
  auto* text = window->findChild<DisplayTextView*>("MSGWIN:TEXT");
  auto* users = window->findChild<QListView*>("CHANWIN:USERS");
  QWidget* edit = window->findChild<QWidget*>("MSGWIN:EDIT");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(users, nullptr);
  ASSERT_NE(edit, nullptr);
  auto* line = edit->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);

  // The server fills the member list, then a JOIN arrives: a bold green line.
  for (const char* l : {":srv 353 me = #lobby :@ann +bob carl", ":dave!d@h JOIN :#lobby"}) {
    BMessage event = FromServer(l);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  // Three rows come from the 353 reply and the fourth from the JOIN, so a count of 4 shows that
  // both events have been handled.
  ASSERT_TRUE(display_->ProcessUntil([&] { return users->model()->rowCount() == 4; }));
  const char* rows[] = {"@ann", "+bob", "carl", "dave"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(users->model()->index(i, 0).data().toString().toStdString(), rows[i]);

  // Real key presses; '%' is typed markup.
  QTest::keyClicks(line, "hi %Bbold%N %CFCred");
  QTest::keyClick(line, Qt::Key_Return);
  // Two lines that each end in a newline make three blocks: the JOIN, the typed line and the empty
  // block after the last newline.
  ASSERT_TRUE(display_->ProcessUntil([&] { return text->BlockCount() == 3; }));
  EXPECT_EQ(text->PlainText(), "JOIN <dave>\n>self<\thi bold red\n");
  EXPECT_TRUE(display_->ProcessUntil([&] { return line->text().isEmpty(); }));

  const QColor black(0, 0, 0), green(0, 128, 0), navy(0, 0, 128), red(255, 0, 0);
  // The nick in its colour, the rest of the line as it came.
  EXPECT_EQ(FragmentsOf(text, 0),
            (std::vector<Fragment>{{"JOIN <", true, green}, {"dave", true, NickQColor("dave")}, {">", true, green}}));
  // %N ends the bold and also the navy of the own line: the space after it is plain black, and
  // %CFC then turns "red" red. The leading ">self<" and "hi " share one format and so form one
  // fragment.
  EXPECT_EQ(FragmentsOf(text, 1), (std::vector<Fragment>{
                                                        {">self<\thi ", false, navy},
                                                        {"bold", true, navy},
                                                        {" ", false, black},
                                                        {"red", false, red},
                                                    }));

  // A real double click on carl's row.
  QRect carl = users->visualRect(users->model()->index(2, 0));
  ASSERT_TRUE(carl.isValid());
  QTest::mouseClick(users->viewport(), Qt::LeftButton, {}, carl.center());
  QTest::mouseDClick(users->viewport(), Qt::LeftButton, {}, carl.center());
  // Waits for the typed line and the double click to reach the server looper before the window is
  // closed, which fixes them as posts 0 and 1.
  ASSERT_TRUE(server.WaitForCount(2));

  // The close box: the window leaves the channel and tells the server window.
  window->close();
  // Asks by id, since win may already be deleted. ProcessUntil() keeps Qt's events running
  // meanwhile, which the removal of the Qt window depends on.
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  wait_for_thread(thread, &st);

  // Read after the window's thread has ended, so the window can add no further post.
  std::vector<Posted> posts = server.Posts();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].what, QeSM);
  EXPECT_EQ(posts[0].type, QV_OTHER);
  // Each typed '%' has become the byte 0x06. The literal is split after \x06 because a hex escape
  // takes in every hex digit that follows: "\x06Bb" would be read as one escape.
  EXPECT_EQ(posts[0].raw, "PRIVMSG #lobby :hi \x06" "Bbold\x06" "N \x06" "CFCred");
  EXPECT_EQ(posts[1].what, QeNW);
  EXPECT_EQ(posts[1].nick, "carl");
  EXPECT_EQ(posts[2].what, QeSM);
  EXPECT_EQ(posts[2].raw, "PART #lobby");
  EXPECT_EQ(posts[3].what, QeRW);
  EXPECT_EQ(posts[3].window, asRouted);
}

// A member who is away is drawn dimmed, and what is known of a member is
// the row's tooltip, on the real list widget.
TEST_F(ChanWinGui, AwayMembersAreDimmedAndRowsCarryTheirTooltip) {
  RunningStandIn server;
  auto* win = new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#lobby", server.looper, nullptr);
  const int32 id = win->DisplayId();
  const thread_id thread = win->Thread();
  QWidget* window = ShowAndWait(win);
  ASSERT_NE(window, nullptr);
  auto* users = window->findChild<QListView*>("CHANWIN:USERS");
  ASSERT_NE(users, nullptr);
  // ann's user and host come with the 353 reply, while bob is listed by nick alone. The AWAY line
  // then gives bob an away text.
  for (const char* l : {":srv 353 me = #lobby :@ann!a@a.example bob", ":bob!b@b.example AWAY :lunch"}) {
    BMessage event = FromServer(l);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  QAbstractItemModel* rows = users->model();
  // The row count is tested first, so row 1, which is bob, is looked up only when it exists. A
  // foreground other than black is the sign that the AWAY has arrived.
  const auto away = [&] {
    return rows->rowCount() == 2 && rows->index(1, 0).data(Qt::ForegroundRole).value<QColor>() != QColor(0, 0, 0);
  };
  ASSERT_TRUE(display_->ProcessUntil(away));
  EXPECT_EQ(rows->index(0, 0).data().toString().toStdString(), "@ann");
  EXPECT_EQ(rows->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 0));
  EXPECT_EQ(rows->index(0, 0).data(Qt::ToolTipRole).toString().toStdString(), "a@a.example");
  EXPECT_EQ(rows->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
  EXPECT_EQ(rows->index(1, 0).data(Qt::ToolTipRole).toString().toStdString(), "Away: lunch");

  // Back: drawn plain again.
  BMessage back = FromServer(":bob!b@b.example AWAY");
  // An AWAY without a text means the member is back.
  ASSERT_EQ(win->PostMessage(&back), B_OK);
  ASSERT_TRUE(display_->ProcessUntil([&] { return !away(); }));
  // Checked without another wait, so the plain colour and the removed tooltip have to reach the
  // row together.
  EXPECT_FALSE(rows->index(1, 0).data(Qt::ToolTipRole).isValid());

  // Ends the window by message instead of through the close box.
  win->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  wait_for_thread(thread, &st);
}

// A received line with every wire style lands in the view with the
// matching character formats, and the next line is plain again.
TEST_F(ChanWinGui, WireStylesLandAsCharFormats) {
  RunningStandIn server;
  auto* win = new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#lobby", server.looper, nullptr);
  const int32 id = win->DisplayId();
  const thread_id thread = win->Thread();
  QWidget* window = ShowAndWait(win);
  ASSERT_NE(window, nullptr);
  auto* text = window->findChild<DisplayTextView*>("MSGWIN:TEXT");
  ASSERT_NE(text, nullptr);

  for (std::string wire : {":ann!a@h PRIVMSG #lobby :\x1Fu\x1F\x1Es\x1E\x11m\x11\x03" "4,2c\x03\x03" "8y\x0F\x02\x16r",
                           ":ann!a@h PRIVMSG #lobby :plain"}) {
    // MarkupFromWireLine() fills both buffers, first the UTF-8 form and then the markup; the
    // markup is what ParseServerLine() turns into the event.
    char utf8[QELVO_READ_TEXT_SIZE];
    char markup[QELVO_READ_TEXT_SIZE];
    MarkupFromWireLine(wire.data(), static_cast<int32>(wire.size()), B_UTF8_CONVERSION, utf8, markup);
    BMessage event = ParseServerLine(markup);
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  ASSERT_TRUE(display_->ProcessUntil([&] { return text->BlockCount() == 3; }));
  EXPECT_EQ(text->PlainText(), "<ann>\tusmcyr\n<ann>\tplain\n");

  struct Want {
    std::string text;
    bool underline, strike, fixed, bold;
    QColor fg;
    QColor bg;  // invalid: no background of its own
  };
  // This navy is colour 2 of the wire, with blue at 0x7F; the window's own typed lines use a navy
  // with blue at 128.
  const QColor black(0, 0, 0), red(255, 0, 0), navy(0, 0, 0x7F);
  const Want wants[] = {
      {"<", false, false, false, false, black, QColor()},
      {"ann", false, false, false, false, NickQColor("ann"), QColor()},
      {">\t", false, false, false, false, black, QColor()},
      {"u", true, false, false, false, black, QColor()},
      {"s", false, true, false, false, black, QColor()},
      {"m", false, false, true, false, black, QColor()},
      {"c", false, false, false, false, red, navy},
      // Yellow on the window's own background is unreadable: text colour.
      {"y", false, false, false, false, black, QColor()},
      // Reverse with no colour set: the window's colours swapped.
      {"r", false, false, false, true, QColor(240, 240, 240), black},
  };
  // Counts the fragments seen. The ASSERT_LT in the loop stops a surplus fragment from reading
  // past wants, and the comparison after the loop catches a missing one.
  size_t i = 0;
  for (const DisplayTextView::Fragment& f : text->FragmentsOf(0)) {
    const QTextCharFormat& format = f.format;
    ASSERT_LT(i, std::size(wants)) << f.text.toStdString();
    const Want& want = wants[i++];
    SCOPED_TRACE(want.text);
    EXPECT_EQ(f.text.toStdString(), want.text);
    EXPECT_EQ(format.fontUnderline(), want.underline);
    EXPECT_EQ(format.fontStrikeOut(), want.strike);
    EXPECT_EQ(format.fontFixedPitch(), want.fixed);
    EXPECT_EQ(format.fontWeight() == QFont::Bold, want.bold);
    EXPECT_EQ(format.foreground().color(), want.fg);
    // Without a background the brush style is compared, not its colour: a brush with no style
    // still reports a colour, black by default.
    if (want.bg.isValid()) {
      EXPECT_EQ(format.background().color(), want.bg);
    } else {
      EXPECT_EQ(format.background().style(), Qt::NoBrush);
    }
  }
  EXPECT_EQ(i, std::size(wants));
  // The next line is plain from its start, but for the nick's colour.
  std::string shown;
  for (const DisplayTextView::Fragment& f : text->FragmentsOf(1)) {
    const QTextCharFormat& plain = f.format;
    const std::string part = f.text.toStdString();
    // Brackets mark where each fragment starts and ends, so the comparison below also fails if the
    // line is split differently.
    shown += "[" + part + "]";
    EXPECT_FALSE(plain.fontUnderline() || plain.fontStrikeOut() || plain.fontFixedPitch()) << part;
    EXPECT_EQ(plain.background().style(), Qt::NoBrush) << part;
    EXPECT_EQ(plain.foreground().color(), part == "ann" ? NickQColor("ann") : black) << part;
  }
  EXPECT_EQ(shown, "[<][ann][>\tplain]");

  win->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  wait_for_thread(thread, &st);
}

}  // namespace
