// The interface kit shown on real Qt windows (QT_QPA_PLATFORM=offscreen).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QToolTip>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/interface/BAlert.h"
#include "platform/app/BApplication.h"
#include "platform/interface/BListView.h"
#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/BWindow.h"
#include "platform/display/DisplayInputLine.h"
#include "platform/display/DisplayListView.h"
#include "platform/display/DisplayTextView.h"
#include "platform/display/DisplayTest.h"
#include "platform/display/QelvoDisplay.h"
#include "support/Fixtures.h"

namespace {

// Opens windows of the interface kit as real Qt windows and checks both sides: what the Qt widgets
// show and what the window noticed on its own thread. The test thread plays the GUI thread: it
// sends Qt events and runs ProcessUntil() until a condition holds. A TestWindow handles commands
// posted to it as messages and records what happens in a Seen, which the test polls. Once a window
// runs, a test takes its lock before touching its views. The Seen lives on the test's stack, so
// the window's thread must have ended before the test returns.
constexpr uint32 kEnter = 123;
constexpr uint32 kInvoke = 'QeLi';
constexpr uint32 kAddStyled = 'ADDS';
constexpr uint32 kAsk = 'ASK ';
constexpr uint32 kQuitApp = 'QAPP';
constexpr uint32 kAddMany = 'ADDM';
constexpr uint32 kAddTagged = 'ADDT';
constexpr uint32 kInsertBold = 'INSB';
constexpr int kManyLines = 4000;  // more than the display applies at one turn

// Line i of a long flood: alternately black and red, bold every third.
std::string ManyLine(int i) { return "line " + std::to_string(i) + " of many\n"; }
QColor ManyColor(int i) { return i % 2 ? QColor(255, 0, 0) : QColor(0, 0, 0); }

// A list row whose drawn string is what the tests read back as the row's text from the Qt list. An
// empty tip stands for no tooltip.
struct Nick : BListItem {
  explicit Nick(const char* n, std::string t = "") : name(n), tip(std::move(t)) {}
  void DrawItem(BView* owner, BRect frame, bool) override {
    owner->MovePenTo(frame.left + 2, frame.bottom - 2);
    owner->DrawString(name.c_str());
  }
  std::string ToolTip() const override { return tip; }
  std::string name;
  std::string tip;
};

// The sort hands over the addresses of two list slots, hence the pointer to a pointer. The cast to
// Nick holds because these lists contain nothing else. Names compare byte by byte, so "émile",
// which starts with 0xC3, sorts after "renamed1999".
int ByName(const void* a, const void* b) {
  auto x = static_cast<const Nick*>(*static_cast<const BListItem* const*>(a));
  auto y = static_cast<const Nick*>(*static_cast<const BListItem* const*>(b));
  return x->name.compare(y->name);
}

// What a window saw on its own thread.
struct Seen {
  // Guards the plain fields, which the window's thread writes and the test reads. The atomic
  // fields can be polled without it.
  std::mutex m;
  std::string entered;
  std::vector<std::string> lines;  // every entered line, in order
  std::string invokedNick;
  int entries = 0;
  // Keeps the window busy on Enter, as a host lookup for /connect would,
  // until the test lets it go.
  std::condition_variable gate;
  bool holdEnter = false;
  bool busy = false;  // the window waits at the gate
  std::atomic<int> resized{0};
  float width = 0, height = 0;
  std::atomic<int> quitAsked{0};
  // Off at first, so a window refuses to close until the test allows it.
  std::atomic<bool> allowQuit{false};
  std::atomic<bool> destroyed{false};
  // No button has this index, so -2 means that the alert has not been answered yet.
  std::atomic<int> alertAnswer{-2};

  // Has to be called before Return is pressed; otherwise the window may pass the gate before the
  // flag is set.
  void HoldEnter() {
    std::lock_guard<std::mutex> g(m);
    holdEnter = true;
  }
  // Clears the flag under the mutex and notifies after letting go of it, so the woken window
  // thread does not run straight into a held lock.
  void ReleaseEnter() {
    {
      std::lock_guard<std::mutex> g(m);
      holdEnter = false;
    }
    gate.notify_all();
  }
  bool Busy() {
    std::lock_guard<std::mutex> g(m);
    return busy;
  }
  // Returns a copy taken under the mutex, so the caller can compare it while the window's thread
  // goes on writing.
  std::string Entered() {
    std::lock_guard<std::mutex> g(m);
    return entered;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(m);
    return lines;
  }
  std::string Invoked() {
    std::lock_guard<std::mutex> g(m);
    return invokedNick;
  }
};

// A run applies from its offset, counted in bytes from the start of the inserted text, up to the
// next run.
text_run StyleRun(int32 offset, const BFont& font, rgb_color color) {
  text_run r;
  r.offset = offset;
  r.font = font;
  r.color = color;
  return r;
}

// A small window laid out like a conversation: text on the left, member list on the right, input
// line below. The names "TEXT", "EDIT" and "LIST" are those by which the tests find the matching
// Qt widgets.
class TestWindow : public BWindow {
 public:
  TestWindow(Seen* seen, const char* title)
      : BWindow(BRect(40, 80, 640, 480), title, B_TITLED_WINDOW, 0), seen_(seen) {
    text = new BTextView(BRect(0, 0, 485, 380), "TEXT", BRect(2, 2, 485, 380),
                         B_FOLLOW_ALL_SIDES | B_WILL_DRAW, 0);
    // StyledRunsLandInTheViewOpaque measures this tab stop on screen.
    text->SetTabWidth(90);
    text->MakeEditable(false);
    text->SetStylable(true);
    text->SetViewColor(240, 240, 240, 0);
    AddChild(new BScrollView("SCROLL", text, B_FOLLOW_ALL_SIDES, 0, false, true, B_FANCY_BORDER));
    edit = new BTextControl(BRect(0, 380, 600, 400), "EDIT", "command", "", new BMessage(kEnter),
                            B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM, B_NAVIGABLE);
    edit->SetDivider(60);
    edit->SetAlignment(B_ALIGN_CENTER, B_ALIGN_LEFT);
    AddChild(edit);
    list = new BListView(BRect(502, 0, 600, 379), "LIST", B_SINGLE_SELECTION_LIST,
                         B_FOLLOW_RIGHT | B_FOLLOW_TOP_BOTTOM, B_WILL_DRAW);
    list->SetInvocationMessage(new BMessage(kInvoke));
    AddChild(list);
    edit->MakeFocus(true);
  }
  // The rows are taken out and deleted here, while the list still exists. The flag is set last
  // because a test may act as soon as it sees it; the thread itself still has to be waited for.
  ~TestWindow() override {
    while (BListItem* item = list->RemoveItem(int32(0))) delete item;
    seen_->destroyed = true;
  }
  // The size is stored before the counter goes up, so a test that sees the new count also finds
  // the matching width and height.
  void FrameResized(float w, float h) override {
    {
      std::lock_guard<std::mutex> g(seen_->m);
      seen_->width = w;
      seen_->height = h;
    }
    ++seen_->resized;
  }
  // Counts the request before answering, so a refused close is counted as well.
  bool QuitRequested() override {
    ++seen_->quitAsked;
    return seen_->allowQuit;
  }
  void MessageReceived(BMessage* m) override {
    switch (m->what) {
      // Waiting at the gate releases the mutex, which lets the test see busy and clear holdEnter.
      // The wait ends after kTestWait at the latest. The mutex is then held again until the line
      // has been recorded, so Entered() and Lines() agree.
      case kEnter: {
        std::unique_lock<std::mutex> g(seen_->m);
        seen_->busy = true;
        seen_->gate.wait_for(g, kTestWait, [&] { return !seen_->holdEnter; });
        seen_->busy = false;
        seen_->entered = edit->Text();
        seen_->lines.push_back(edit->Text());
        ++seen_->entries;
        // Clears the model's input line. The display must not take this as an order to wipe what
        // the user has typed in the meantime.
        edit->SetText("");
        break;
      }
      case kInvoke: {
        auto* item = static_cast<Nick*>(list->ItemAt(list->CurrentSelection()));
        std::lock_guard<std::mutex> g(seen_->m);
        seen_->invokedNick = item ? item->name : "<none>";
        break;
      }
      case kAddStyled: {
        // As a conversation window appends one converted line.
        BFont slanted(be_plain_font);
        // Upright is a shear of 90 degrees, so 100 slants the font; the display test expects it as
        // italic.
        slanted.SetShear(100);
        text_run_array runs;
        // Offsets count bytes of the line below: "<ann>", the tab and "hi " make 9, "bold " brings
        // it to 14 and "red " to 18. The colours carry alpha 0, yet the view has to show them
        // opaque.
        runs.count = 4;
        runs.runs[0] = StyleRun(0, *be_plain_font, {0, 0, 0, 0});
        runs.runs[1] = StyleRun(9, *be_bold_font, {0, 0, 0, 0});
        runs.runs[2] = StyleRun(14, *be_plain_font, {255, 0, 0, 0});
        runs.runs[3] = StyleRun(18, slanted, {0, 0, 0, 0});
        const char* line = "<ann>\thi bold red slant\n";
        text->Insert(text->TextLength(), line, static_cast<int32>(strlen(line)), &runs);
        text->ScrollToSelection();
        text->Invalidate();
        break;
      }
      case kAddMany:
        // One batch of text far bigger than a slice, a run on every line.
        for (int i = 0; i < kManyLines; ++i) Add(text->TextLength(), ManyLine(i), i % 3 ? *be_plain_font : *be_bold_font, ManyColor(i));
        text->ScrollToSelection();
        break;
      case kAddTagged: {
        // "count" lines of "tag", colours as ManyColor, one insert a line.
        const char* tag = "";
        // A message without a count adds no line.
        int32 count = 0;
        m->FindString("tag", &tag);
        m->FindInt32("count", &count);
        for (int32 i = 0; i < count; ++i) {
          Add(text->TextLength(), std::string(tag) + " " + ManyLine(i), *be_plain_font, ManyColor(i));
          text->ScrollToSelection();
        }
        break;
      }
      case kInsertBold: {
        const char* what = "";
        int32 offset = 0;
        m->FindString("text", &what);
        m->FindInt32("offset", &offset);
        Add(offset, what, *be_bold_font, QColor(0, 0, 0));
        break;
      }
      case kAsk:
        // Go() holds this window's thread until a button is clicked and returns the index of that
        // button: 0 for "No", 1 for "Yes".
        seen_->alertAnswer = (new BAlert("Quit Qelvo", "Quit Qelvo?", "No", "Yes", nullptr,
                                         B_WIDTH_AS_USUAL, B_INFO_ALERT))
                                 ->Go();
        break;
      case kQuitApp:
        be_app->PostMessage(B_QUIT_REQUESTED);
        break;
      default:
        BWindow::MessageReceived(m);
    }
  }

  BTextView* text;
  BTextControl* edit;
  BListView* list;

 private:
  // Inserts text in one style.
  void Add(int32 offset, const std::string& line, const BFont& font, QColor c) {
    // A single run at offset 0 covers the whole inserted text. Its alpha is 0, as in the styled
    // line.
    text_run_array runs;
    runs.count = 1;
    runs.runs[0] = StyleRun(0, font, {uint8(c.red()), uint8(c.green()), uint8(c.blue()), 0});
    text->Insert(offset, line.c_str(), static_cast<int32>(line.size()), &runs);
  }

  Seen* seen_;
};

class Display : public qvtest::DisplayTest {
 protected:
  // Shows a window and waits until its Qt window is up.
  TestWindow* Open(Seen* seen, const char* title = "test") {
    // EXPECT, not ASSERT, is used in here because a function that returns a value cannot contain a
    // fatal assertion; the window is returned even if it never became visible.
    auto* w = new TestWindow(seen, title);
    int32 id = w->DisplayId();
    w->Show();
    EXPECT_TRUE(display_->ProcessUntil([&] {
      QWidget* q = display_->WindowWidget(id);
      return q && q->isVisible();
    }));
    return w;
  }
  // Null as long as the window has no Qt window. Naming the method Qt does not hide Qt::LeftButton
  // and the like, because a name before :: is looked up among namespaces and types only.
  QWidget* Qt(BWindow* w) { return display_->WindowWidget(w->DisplayId()); }
  // Lets the window quit and waits until its thread has ended.
  void Close(TestWindow* w, Seen* seen) {
    // Fetched before the quit is posted, since w is deleted on its own thread afterwards.
    thread_id thread = w->Thread();
    seen->allowQuit = true;
    w->PostMessage(B_QUIT_REQUESTED);
    // The destroyed flag is set inside the destructor, while the thread is still running. The
    // wait_for_thread() below is what makes it possible to let go of the Seen.
    EXPECT_TRUE(display_->ProcessUntil([&] { return seen->destroyed.load(); }));
    status_t st;
    wait_for_thread(thread, &st);
  }

};


TEST_F(Display, TypedLineReachesTheWindowThreadWithItsText) {
  Seen seen;
  TestWindow* w = Open(&seen);
  QWidget* edit = Qt(w)->findChild<QWidget*>("EDIT");
  ASSERT_NE(edit, nullptr);
  auto* line = edit->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  // This window does no markup conversion, so the %B has to arrive just as it was typed.
  QTest::keyClicks(line, "hello %Bworld");
  QTest::keyClick(line, Qt::Key_Return);
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Entered() == "hello %Bworld"; }));
  // The window emptied its input line; the display follows.
  EXPECT_TRUE(display_->ProcessUntil([&] { return line->text().isEmpty(); }));
  QTest::keyClicks(line, "second");
  // Uses the keypad's Enter, where the first line used Return; both must send the line.
  QTest::keyClick(line, Qt::Key_Enter);
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Entered() == "second"; }));
  Close(w, &seen);
}

// Stops the window inside its Enter handler and types on. A line must go out once, and the
// window's late SetText("") must not remove text typed after the line was sent.
TEST_F(Display, TypingWhileTheWindowIsBusyIsNeitherLostNorSentTwice) {
  Seen seen;
  TestWindow* w = Open(&seen);
  auto* line = Qt(w)->findChild<QWidget*>("EDIT")->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  // Once the window has let go of its lock, its answer has been handed on:
  // a title set after it shows only once that answer is applied too.
  int marks = 0;
  auto settled = [&] {
    std::string title = "mark " + std::to_string(++marks);
    // The lock is free only after the running handler has returned, so the title is set behind
    // everything that handler did. The rising number keeps an earlier mark from satisfying the
    // wait.
    EXPECT_TRUE(w->Lock());
    w->SetTitle(title.c_str());
    w->Unlock();
    return display_->ProcessUntil([&] { return Qt(w)->windowTitle() == title.c_str(); });
  };

  // Two lines typed faster than the window answers.
  seen.HoldEnter();
  QTest::keyClicks(line, "abc");
  QTest::keyClick(line, Qt::Key_Return);
  // Checked without running the event loop: the display empties the line on Return and does not
  // wait for the window.
  EXPECT_TRUE(line->text().isEmpty());
  // The window now stands at the gate with "abc", so "def" is typed and sent before "abc" has been
  // answered.
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Busy(); }));
  QTest::keyClicks(line, "def");
  QTest::keyClick(line, Qt::Key_Return);
  seen.ReleaseEnter();
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Lines().size() == 2; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(seen.Lines(), (std::vector<std::string>{"abc", "def"}));
  EXPECT_TRUE(line->text().isEmpty());

  // Typing on while the window works: its clearing must not wipe it.
  seen.HoldEnter();
  QTest::keyClicks(line, "gh");
  QTest::keyClick(line, Qt::Key_Return);
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Busy(); }));
  QTest::keyClicks(line, "ij");
  seen.ReleaseEnter();
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Lines().size() == 3; }));
  ASSERT_TRUE(settled());
  // The window's clearing for "gh" has been applied by now, and "ij" has survived it.
  EXPECT_EQ(line->text(), "ij");
  // Must send exactly "ij"; "ghij" would mean that the sent line had not been taken off.
  QTest::keyClick(line, Qt::Key_Return);
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.Lines().size() == 4; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(seen.Lines(), (std::vector<std::string>{"abc", "def", "gh", "ij"}));
  EXPECT_TRUE(line->text().isEmpty());

  // Text the window sets on purpose shows, typed text or not.
  QTest::keyClicks(line, "kl");
  // The control belongs to the running window, so the test thread has to hold the window's lock to
  // change it.
  ASSERT_TRUE(w->Lock());
  w->edit->SetText("/msg ann ");
  w->Unlock();
  EXPECT_TRUE(display_->ProcessUntil([&] { return line->text() == "/msg ann "; }));
  Close(w, &seen);
}

TEST_F(Display, ABigBatchIsAppliedInSlicesToTheSameText) {
  Seen seen;
  TestWindow* w = Open(&seen);
  auto* view = Qt(w)->findChild<DisplayTextView*>("TEXT");
  ASSERT_NE(view, nullptr);
  // Taken before the flood, so only new batches count. With 4000 lines the check below works out
  // as 4000 / 1500 + 1, so at least 3 batches are expected.
  int64_t before = display_->BatchesApplied();
  w->PostMessage(kAddMany);
  w->PostMessage(kAddStyled);  // after it, in order
  // 4000 flood lines, the styled line and the empty block after the last newline make 4002 blocks.
  // The time limit is raised because the slices take several turns of the event loop.
  ASSERT_TRUE(display_->ProcessUntil([&] { return view->BlockCount() == kManyLines + 2; }, 20000));
  // The GUI got its turn between slices.
  EXPECT_GE(display_->BatchesApplied() - before, kManyLines / 1500 + 1);

  std::string want;
  for (int i = 0; i < kManyLines; ++i) want += ManyLine(i);
  want += "<ann>\thi bold red slant\n";
  EXPECT_EQ(view->PlainText(), want);
  for (int i = 0; i < kManyLines; ++i) {
    // Each line went in with one run of its own, so it must come back as a single fragment. More
    // would mean that a style had leaked over a line's edge.
    const std::vector<DisplayTextView::Fragment> pieces = view->FragmentsOf(i);
    ASSERT_FALSE(pieces.empty()) << i;
    const QTextCharFormat& f = pieces[0].format;
    ASSERT_EQ(f.foreground().color(), ManyColor(i)) << i;
    ASSERT_EQ(f.fontWeight() == QFont::Bold, i % 3 == 0) << i;
    EXPECT_EQ(pieces.size(), 1u) << i;
  }
  // Scrolled to the end, as asked.
  QScrollBar* bar = view->verticalScrollBar();
  EXPECT_TRUE(display_->ProcessUntil([&] { return bar->value() == bar->maximum(); }));
  Close(w, &seen);
}

// Two windows flooded at once, one with text from before it was shown: each
// Qt view ends with exactly its lines, in order, each in its colour, and
// holds the only copy (the model keeps length and lines, not bytes).
TEST_F(Display, FloodsOfTwoWindowsLandWholeAndInOrderAndTheViewIsTheStore) {
  constexpr int kLines = 3000;
  Seen seenA, seenB;
  auto* a = new TestWindow(&seenA, "A");
  auto* b = new TestWindow(&seenB, "B");
  const std::string early = "before \xc3\xa9\n";  // two bytes for one character
  // Inserted before Show(), so this text has to be carried over to the Qt view when the window
  // appears.
  a->text->Insert(0, early.c_str(), static_cast<int32>(early.size()));
  EXPECT_EQ(a->text->Text(), early);  // headless: the model holds the text
  a->Show();
  b->Show();
  DisplayTextView* views[2] = {};
  ASSERT_TRUE(display_->ProcessUntil([&] {
    QWidget* qa = Qt(a);
    QWidget* qb = Qt(b);
    if (qa) views[0] = qa->findChild<DisplayTextView*>("TEXT");
    if (qb) views[1] = qb->findChild<DisplayTextView*>("TEXT");
    return views[0] && views[1];
  }));
  for (int round = 0; round < 3; ++round) {
    // The windows are posted to in turn without waiting, so their floods overlap.
    for (TestWindow* w : {a, b}) {
      BMessage m(kAddTagged);
      m.AddString("tag", (w == a ? "A" : "B") + std::to_string(round));
      m.AddInt32("count", kLines);
      w->PostMessage(&m);
    }
  }
  // A bold word inside the first line, after the two-byte character.
  BMessage insert(kInsertBold);
  insert.AddString("text", "X");
  // early is 10 bytes long: 7 for "before ", 2 for the é and 1 for the newline. Offset 9 is
  // therefore just before the newline; counted in characters it would be 8.
  insert.AddInt32("offset", static_cast<int32>(early.size()) - 1);
  a->PostMessage(&insert);

  // Window A ends with 1 early line, 9000 flood lines and the empty last block, 9002 in all; B has
  // no early line and ends with 9001.
  const int wantBlocks[2] = {3 * kLines + 2, 3 * kLines + 1};
  ASSERT_TRUE(display_->ProcessUntil(
      [&] {
        // The inserted X adds no block, so the block count alone cannot tell that it has arrived.
        const std::string first = views[0]->LineText(0);
        return views[0]->BlockCount() == wantBlocks[0] && views[1]->BlockCount() == wantBlocks[1] &&
               !first.empty() && first.back() == 'X';
      },
      30000));
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v ? "B" : "A");
    DisplayTextView* view = views[v];
    int line = 0;
    if (v == 0) {
      EXPECT_EQ(view->LineText(0), "before \xc3\xa9X");
      const std::vector<DisplayTextView::Fragment> pieces = view->FragmentsOf(0);
      ASSERT_GE(pieces.size(), 1u);
      EXPECT_EQ(pieces[0].format.fontWeight(), QFont::Normal);
      ASSERT_GE(pieces.size(), 2u);
      EXPECT_EQ(pieces[1].text, "X");
      EXPECT_EQ(pieces[1].format.fontWeight(), QFont::Bold);
      ++line;
    }
    for (int round = 0; round < 3; ++round) {
      const std::string tag = (v ? "B" : "A") + std::to_string(round) + " ";
      for (int i = 0; i < kLines; ++i, ++line) {
        ASSERT_LT(line, view->BlockCount());
        ASSERT_EQ(view->LineText(line) + "\n", tag + ManyLine(i)) << i;
        const std::vector<DisplayTextView::Fragment> pieces = view->FragmentsOf(line);
        ASSERT_FALSE(pieces.empty()) << i;
        ASSERT_EQ(pieces[0].format.foreground().color(), ManyColor(i)) << i;
        ASSERT_EQ(pieces.size(), 1u) << i;
      }
    }
    // After the loops line is the index of the one block left over, the empty one behind the last
    // newline.
    EXPECT_TRUE(line == view->BlockCount() - 1 && view->LineText(line).empty());
  }
  // The model kept the figures, not the bytes.
  for (TestWindow* w : {a, b}) {
    DisplayTextView* view = views[w == a ? 0 : 1];
    ASSERT_TRUE(w->Lock());
    EXPECT_TRUE(w->text->IsTextOnDisplay());
    EXPECT_STREQ(w->text->Text(), "");
    // Both figures are bytes, so the é counts as 2 in the model and in the view's UTF-8 text.
    EXPECT_EQ(w->text->TextLength(), view->PlainText().size());
    // The model does not count the empty block after the last newline.
    EXPECT_EQ(w->text->CountLines(), view->BlockCount() - 1);
    w->Unlock();
  }
  Close(a, &seenA);
  Close(b, &seenB);
}

// An idle caret stops blinking (each blink wakes the GUI thread) and blinks
// again at the next key.
TEST_F(Display, AnIdleCaretRestsAndAKeyWakesIt) {
  QStyleHints* hints = QGuiApplication::styleHints();
  // Kept so that the platform's blink time can be checked after the key and put back at the end.
  const int flash = hints->cursorFlashTime();
  if (flash <= 0) GTEST_SKIP() << "the platform's caret does not blink";
  // A short rest time keeps the wait below short. It is a static setting shared by the input
  // lines, so it is set back at the end of the test.
  DisplayInputLine::SetBlinkFor(50);
  Seen seen;
  TestWindow* w = Open(&seen);
  QLineEdit* line = Qt(w)->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  // A widget has the keyboard focus only while its window is the active one.
  Qt(w)->activateWindow();
  ASSERT_TRUE(display_->ProcessUntil([&] { return line->hasFocus(); }));
  EXPECT_TRUE(display_->ProcessUntil([&] { return hints->cursorFlashTime() == 0; }));
  QTest::keyClick(line, Qt::Key_A);
  // No wait here: the key press itself must bring the blinking back.
  EXPECT_EQ(hints->cursorFlashTime(), flash);
  EXPECT_EQ(line->text(), "a");
  // And rests again.
  EXPECT_TRUE(display_->ProcessUntil([&] { return hints->cursorFlashTime() == 0; }));
  DisplayInputLine::SetBlinkFor(10'000);
  // The flash time belongs to the whole application. The resting caret has left it at 0, which
  // would make later code see a platform without a blinking caret.
  hints->setCursorFlashTime(flash);
  Close(w, &seen);
}

TEST_F(Display, StyledRunsLandInTheViewOpaque) {
  Seen seen;
  TestWindow* w = Open(&seen);
  auto* view = Qt(w)->findChild<DisplayTextView*>("TEXT");
  ASSERT_NE(view, nullptr);
  w->PostMessage(kAddStyled);
  // The second copy shows that the slanted end of the first line does not carry over into the next
  // one.
  w->PostMessage(kAddStyled);
  ASSERT_TRUE(display_->ProcessUntil([&] { return view->BlockCount() == 3; }));
  EXPECT_EQ(view->PlainText(), "<ann>\thi bold red slant\n<ann>\thi bold red slant\n");
  // The tab ends 90 pixels from the line's start: where "hi" begins. The
  // points are the middles of characters, so half a character's width off.
  {
    const std::vector<DisplayTextView::Fragment> pieces = view->FragmentsOf(0);
    ASSERT_FALSE(pieces.empty());
    // The fragment's format may set only some properties of its font; resolve() takes the rest
    // from the view, which gives the font the text is measured in.
    const QFontMetricsF metrics(pieces[0].format.font().resolve(view->font()));
    const QPoint start = view->PointOf(0, 0);
    // Character 6 is the 'h': "<ann>" takes 0 to 4 and the tab is 5.
    const QPoint hi = view->PointOf(0, 6);
    ASSERT_NE(start, QPoint(-1, -1));
    ASSERT_NE(hi, QPoint(-1, -1));
    EXPECT_EQ(start.y(), hi.y());
    const qreal lineStart = start.x() - metrics.horizontalAdvance('<') / 2;
    const qreal hiStart = hi.x() - metrics.horizontalAdvance('h') / 2;
    EXPECT_NEAR(hiStart - lineStart, 90, 2);
  }
  // Read-only: keys typed into it change nothing.
  EXPECT_FALSE(view->IsEditable());
  // Both a printable key and Backspace are tried, since an editable view would react to either.
  QTest::keyClicks(view, "zz");
  QTest::keyClick(view, Qt::Key_Backspace);
  EXPECT_EQ(view->PlainText(), "<ann>\thi bold red slant\n<ann>\thi bold red slant\n");

  struct Want {
    QString text;
    bool bold;
    bool italic;
    QColor color;
  };
  const Want wants[] = {
      {"<ann>\thi ", false, false, QColor(0, 0, 0)},
      {"bold ", true, false, QColor(0, 0, 0)},
      {"red ", false, false, QColor(255, 0, 0)},
      {"slant", false, true, QColor(0, 0, 0)},
  };
  for (int line = 0; line < view->BlockCount(); ++line) {
    // The empty block after the last newline has no fragments to compare.
    if (view->LineText(line).empty()) continue;
    size_t i = 0;
    for (const DisplayTextView::Fragment& f : view->FragmentsOf(line)) {
      ASSERT_LT(i, std::size(wants));
      const Want& want = wants[i++];
      EXPECT_EQ(f.text, want.text);
      EXPECT_EQ(f.format.fontWeight() == QFont::Bold, want.bold) << f.text.toStdString();
      EXPECT_EQ(f.format.fontItalic(), want.italic) << f.text.toStdString();
      QColor c = f.format.foreground().color();
      EXPECT_EQ(c, want.color) << f.text.toStdString();
      // The runs were inserted with alpha 0, so an alpha passed on unchanged would leave the text
      // invisible.
      EXPECT_EQ(c.alpha(), 255);
    }
    EXPECT_EQ(i, std::size(wants));
  }
  EXPECT_EQ(view->palette().color(QPalette::Base), QColor(240, 240, 240));
  Close(w, &seen);
}

TEST_F(Display, DoubleClickOnARowInvokesWithThatRowSelected) {
  Seen seen;
  TestWindow* w = Open(&seen);
  ASSERT_TRUE(w->Lock());
  // The list does not delete its rows; TestWindow's destructor does.
  for (const char* n : {"ann", "bob", "carl"}) w->list->AddItem(new Nick(n));
  w->Unlock();
  auto* list = Qt(w)->findChild<QListView*>("LIST");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(display_->ProcessUntil([&] { return list->model()->rowCount() == 3; }));
  EXPECT_EQ(list->model()->index(2, 0).data().toString(), "carl");
  QRect row = list->visualRect(list->model()->index(2, 0));
  ASSERT_TRUE(row.isValid());
  // A real double click: press and release, then the second press.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  ASSERT_TRUE(display_->ProcessUntil([&] { return !seen.Invoked().empty(); }));
  EXPECT_EQ(seen.Invoked(), "carl");

  // A selection made by the model shows in the display.
  ASSERT_TRUE(w->Lock());
  w->list->Select(0);
  w->Unlock();
  EXPECT_TRUE(display_->ProcessUntil([&] {
    auto picked = list->selectionModel()->selectedIndexes();
    return picked.size() == 1 && picked.first().row() == 0;
  }));
  Close(w, &seen);
}

// Each step changes the rows under one lock; the Qt list then shows every
// row's text and tooltip as drawn: inserts folded into one change, a row
// drawn anew often enough that the display drops the bytes no row uses,
// removals, a sort's reset.
TEST_F(Display, ListRowsShowWhatTheyDrewThroughEveryKindOfChange) {
  Seen seen;
  TestWindow* w = Open(&seen);
  auto* list = Qt(w)->findChild<QListView*>("LIST");
  ASSERT_NE(list, nullptr);
  using Shown = std::vector<std::pair<std::string, std::string>>;  // text, tooltip ("" none)
  // Reads the rows from Qt's model on the GUI thread. A row without a tooltip gives an invalid
  // QVariant, which is turned into "" to match Nick::tip.
  const auto shown = [&] {
    Shown out;
    QAbstractItemModel* m = list->model();
    for (int i = 0; i < m->rowCount(); ++i) {
      QVariant tip = m->index(i, 0).data(Qt::ToolTipRole);
      out.emplace_back(m->index(i, 0).data().toString().toStdString(),
                       tip.isValid() ? tip.toString().toStdString() : std::string());
    }
    return out;
  };
  // Reads the live rows of the model, so the caller must hold the window's lock.
  const auto expected = [&] {
    Shown out;
    for (int32 i = 0; i < w->list->CountItems(); ++i) {
      auto* n = static_cast<Nick*>(w->list->ItemAt(i));
      out.emplace_back(n->name, n->tip);
    }
    return out;
  };
  // With this tip, 2000 redraws of one row produce over 400,000 bytes of tooltip text, of which
  // only the last tip is still in use.
  const std::string longTip(200, 't');
  const std::function<void()> steps[] = {
      [&] {
        for (const char* n : {"dan", "ann", "émile", "bob"}) w->list->AddItem(new Nick(n, std::string(n) + "@host"));
        w->list->AddItem(new Nick("carl"));  // no tooltip
        // Goes in at index 1 and pushes "ann" to index 2: dan, eve, ann, émile, bob, carl.
        w->list->AddItem(new Nick("eve", "line one\nline two"), 1);
      },
      [&] {
        auto* n = static_cast<Nick*>(w->list->ItemAt(2));
        for (int i = 0; i < 2000; ++i) {
          n->name = "renamed" + std::to_string(i);
          n->tip = longTip + std::to_string(i);
          w->list->InvalidateItem(2);
        }
      },
      [&] {
        // Takes out dan and carl, and fay then goes in at the front. The cast picks the overload
        // that takes an index; a bare 0 could also stand for a null item pointer.
        delete w->list->RemoveItem(int32(0));
        delete w->list->RemoveItem(w->list->CountItems() - 1);
        w->list->AddItem(new Nick("fay", "f@h"), 0);
      },
      [&] { w->list->SortItems(ByName); },
      [&] {
        while (BListItem* item = w->list->RemoveItem(int32(0))) delete item;
        w->list->AddItem(new Nick("gus", "g@h"));
      },
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(w->Lock());
    steps[i]();
    // Taken under the same lock as the change, so it describes exactly the state this step left
    // behind.
    const Shown want = expected();
    w->Unlock();
    EXPECT_TRUE(display_->ProcessUntil([&] { return shown() == want; })) << testing::PrintToString(shown());
  }
  Close(w, &seen);
}

// Many rows go to the display without their tooltips: resting the pointer
// on a row asks the window for its tooltip, which then shows; a row
// without one shows none.
TEST_F(Display, ATooltipOfManyRowsIsAskedForWhenThePointerRests) {
  Seen seen;
  TestWindow* w = Open(&seen);
  auto* list = Qt(w)->findChild<DisplayListView*>("LIST");
  ASSERT_NE(list, nullptr);
  constexpr int kRows = 1000;
  std::vector<BListItem*> rows;
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "nick" + std::to_string(i);
    // Row 3 gets no tooltip, for the case where the window's answer is empty.
    rows.push_back(new Nick(name.c_str(), i == 3 ? "" : name + "@host.example"));
  }
  ASSERT_TRUE(w->Lock());
  ASSERT_TRUE(w->list->AddList(rows, 0));
  w->Unlock();
  DisplayListModel* model = list->Rows();
  ASSERT_TRUE(display_->ProcessUntil([&] { return model->rowCount() == kRows; }));
  // Sends the event Qt creates when the pointer comes to rest, so no hover delay has to pass. The
  // row must lie in the visible part of the list, as rows 3 and 5 do.
  const auto rest = [&](int row) {
    const QPoint at = list->visualRect(model->index(row)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
  };
  EXPECT_FALSE(model->index(5).data(Qt::ToolTipRole).isValid());

  // Row 3 comes first, while no tooltip is on screen. ToolTipLater(3) turns false once the answer
  // has arrived, and only then does the absence of a tooltip prove anything.
  rest(3);
  ASSERT_TRUE(display_->ProcessUntil([&] { return !model->ToolTipLater(3); }));
  EXPECT_FALSE(QToolTip::isVisible());
  rest(5);
  ASSERT_TRUE(display_->ProcessUntil([&] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text().toStdString(), "nick5@host.example");
  // The answer stays in the model as the row's tooltip and leaves the row's text alone.
  EXPECT_EQ(model->index(5).data(Qt::ToolTipRole).toString().toStdString(), "nick5@host.example");
  EXPECT_EQ(model->index(5).data().toString().toStdString(), "nick5");
  // The tooltip belongs to the whole application, so it is hidden before the next test.
  QToolTip::hideText();
  Close(w, &seen);
}

TEST_F(Display, CloseBoxAsksQuitRequested) {
  Seen seen;
  TestWindow* w = Open(&seen);
  QWidget* q = Qt(w);
  q->close();
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.quitAsked == 1; }));
  // The condition is never true, so this simply runs events for a moment, giving a wrongly
  // accepted close time to show.
  display_->ProcessUntil([] { return false; }, 50);
  EXPECT_TRUE(q->isVisible());
  EXPECT_EQ(Qt(w), q);

  seen.allowQuit = true;
  // Both are fetched before the second close, which this time deletes w.
  int32 id = w->DisplayId();
  thread_id thread = w->Thread();
  q->close();
  ASSERT_TRUE(display_->ProcessUntil([&] { return display_->WindowWidget(id) == nullptr; }));
  status_t st;
  wait_for_thread(thread, &st);
  EXPECT_TRUE(seen.destroyed);
  // One refused request and one granted; a higher count would mean that a click on the close box
  // asked twice.
  EXPECT_EQ(seen.quitAsked, 2);
}

TEST_F(Display, ResizingTheQtWindowLaysOutTheModel) {
  Seen seen;
  TestWindow* w = Open(&seen);
  QWidget* q = Qt(w);
  // A BRect includes both of its edges: 40 to 640 spans 601 pixels and 80 to 480 spans 401.
  EXPECT_EQ(q->size(), QSize(601, 401));
  q->resize(400, 300);
  ASSERT_TRUE(display_->ProcessUntil([&] { return seen.resized == 1; }));
  {
    std::lock_guard<std::mutex> g(seen.m);
    // For the same reason a width of 400 pixels is 399 in the model.
    EXPECT_EQ(seen.width, 399);
    EXPECT_EQ(seen.height, 299);
  }
  // The input line follows the bottom edge, in the model and on screen.
  QWidget* edit = q->findChild<QWidget*>("EDIT");
  // The line keeps its height of 21 pixels and its place at the bottom edge: 299 is the last row,
  // so it starts at 279. Its right edge follows from 600 to 399.
  EXPECT_TRUE(display_->ProcessUntil([&] { return edit->geometry() == QRect(0, 279, 400, 21); }));
  ASSERT_TRUE(w->Lock());
  EXPECT_EQ(w->Bounds(), BRect(0, 0, 399, 299));
  EXPECT_EQ(w->edit->Frame(), BRect(0, 279, 399, 299));
  w->Unlock();
  Close(w, &seen);
}

TEST_F(Display, AlertBlocksOnlyItsWindowUntilAButtonIsClicked) {
  Seen asking, other;
  TestWindow* a = Open(&asking, "asking");
  TestWindow* b = Open(&other, "other");
  a->PostMessage(kAsk);
  QMessageBox* box = nullptr;
  // The box is made on demand as a child of the asking window's Qt window, so the lookup is
  // repeated until it is there and visible.
  ASSERT_TRUE(display_->ProcessUntil([&] {
    box = Qt(a)->findChild<QMessageBox*>("alert");
    return box && box->isVisible();
  }));
  EXPECT_EQ(box->text(), "Quit Qelvo?");
  EXPECT_EQ(box->windowTitle(), "Quit Qelvo");

  // The other window keeps working meanwhile.
  auto* line = Qt(b)->findChild<QWidget*>("EDIT")->findChild<QLineEdit*>();
  QTest::keyClicks(line, "still here");
  QTest::keyClick(line, Qt::Key_Return);
  ASSERT_TRUE(display_->ProcessUntil([&] { return other.Entered() == "still here"; }));
  // Still unanswered, so the asking window was blocked the whole time the other one handled its
  // line.
  EXPECT_EQ(asking.alertAnswer, -2);

  // The name carries the index of the button, counted from 0, so this is the second label.
  auto* yes = box->findChild<QAbstractButton*>("button1");
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(yes->text(), "Yes");
  QTest::mouseClick(yes, Qt::LeftButton);
  ASSERT_TRUE(display_->ProcessUntil([&] { return asking.alertAnswer == 1; }));
  Close(a, &asking);
  Close(b, &other);
}

// Last: the application's loop runs inside Qt's and ends it when it quits.
TEST_F(Display, ApplicationRunsInsideTheEventLoop) {
  // Made here because TestWindow posts the quit request through be_app, which needs an application
  // object.
  BApplication app("application/x-vnd.Qelvo-test");
  // Has to come before Run(), which then works through Qt's event loop and keeps the window's
  // display going.
  app.SetEventLoop(display_);
  Seen seen;
  auto* w = new TestWindow(&seen, "app");
  w->Show();
  w->PostMessage(kQuitApp);  // the window asks the application to quit
  app.Run();                 // returns once it has; the window is ended too
  EXPECT_TRUE(seen.destroyed);
}

}  // namespace
