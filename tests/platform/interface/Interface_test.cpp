// The interface kit as a model, without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/interface/BAlert.h"
#include "platform/interface/BDisplay.h"
#include "platform/interface/BListView.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextControl.h"
#include "support/Fixtures.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/BWindow.h"
#include "platform/interface/ChunkedSequence.h"

namespace {

// TestWindow gives this code an empty case of its own, so Sync can wait for it without it reaching
// BWindow::MessageReceived.
constexpr uint32 kSync = 'SYNC';
constexpr uint32 kEnter = 123;
constexpr uint32 kInvoke = 'QeLi';

const rgb_color kRed = {255, 0, 0, 0};
const rgb_color kBlack = {0, 0, 0, 0};

// The offset counts bytes from the start of the text being inserted, not from the start of the
// view; the view adds the insert position itself.
text_run StyleRun(int32 offset, bool bold, rgb_color color) {
  text_run r;
  r.offset = offset;
  r.font = bold ? *be_bold_font : *be_plain_font;
  r.color = color;
  return r;
}

// Relies on a fresh text_run_array starting with count 0. An empty list therefore gives an array
// with no runs, which the "none given" case below uses.
text_run_array Runs(std::initializer_list<text_run> runs) {
  text_run_array a;
  for (const text_run& r : runs) a.runs[a.count++] = r;
  return a;
}

// The list knows its rows as plain BListItem, so the name can be seen as row text through what
// DrawItem draws.
struct Nick : BListItem {
  explicit Nick(const char* n) : name(n) {}
  void DrawItem(BView* owner, BRect frame, bool) override {
    owner->MovePenTo(frame.left + 2, frame.bottom - 2);
    owner->DrawString(name.c_str());
  }
  std::string name;
};

// The list passes pointers to its item pointers, as qsort does, so both sides are dereferenced
// once; each row must really be a Nick. Case is ignored, so "Bob" and "bob" compare equal, which
// the merge test depends on.
int CompareNicks(const void* a, const void* b) {
  auto* x = *static_cast<Nick* const*>(a);
  auto* y = *static_cast<Nick* const*>(b);
  return strcasecmp(x->name.c_str(), y->name.c_str());
}

std::vector<std::string> Rows(const BListView& list) {
  std::vector<std::string> out;
  for (int32 i = 0; i < list.CountItems(); ++i) out.push_back(list.RowText(i));
  return out;
}

// What a test window saw on its own thread.
struct Seen {
  // The window's thread writes these and the test's thread reads them. The plain fields are read
  // after a Sync, or after an atomic that was written later than they were has changed.
  std::atomic<int> resized{0};
  float width = 0, height = 0;
  bool resizedOnOwnThread = false;
  std::string entered;
  // Starts at -2 because -1 already means "nothing selected"; a value still at -2 shows that no
  // invocation arrived at all.
  int32 invokedSelection = -2;
  int32 invokedIndex = -2;
  std::atomic<bool> allowQuit{false};
  std::atomic<int> quitAsked{0};
  std::atomic<bool> destroyed{false};
};

// A window with an input line and a list laid out like a conversation window.
class TestWindow : public BWindow {
 public:
  // The frame is 600 wide and 400 high, and the children are placed for that size. The resize test
  // works its expected frames out from these numbers.
  explicit TestWindow(Seen* seen)
      : BWindow(BRect(40, 80, 640, 480), "test", B_TITLED_WINDOW, 0), seen_(seen) {
    text = new BTextView(BRect(0, 0, 585, 380), "TEXT", BRect(0, 0, 585, 380), B_FOLLOW_ALL_SIDES, 0);
    scroll = new BScrollView("SCROLL", text, B_FOLLOW_ALL_SIDES, 0, false, true, B_FANCY_BORDER);
    AddChild(scroll);
    edit = new BTextControl(BRect(0, 380, 600, 400), "EDIT", "command", "", new BMessage(kEnter),
                            B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM, B_NAVIGABLE);
    AddChild(edit);
    list = new BListView(BRect(500, 0, 600, 100), "LIST", B_SINGLE_SELECTION_LIST,
                         B_FOLLOW_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW);
    list->SetInvocationMessage(new BMessage(kInvoke));
    AddChild(list);
  }
  // The window deletes its rows, so tests must put heap-allocated items in the list. The loop ends
  // when RemoveItem returns null on the empty list, and the int32 cast picks the overload by index
  // over the one by pointer.
  ~TestWindow() override {
    while (BListItem* item = list->RemoveItem(int32(0))) delete item;
    // Set while the destructor still runs: BWindow's own destructor comes after it, so whoever
    // waits for this flag must also wait for the thread.
    seen_->destroyed = true;
  }
  void FrameResized(float w, float h) override {
    seen_->width = w;
    seen_->height = h;
    seen_->resizedOnOwnThread = find_thread(nullptr) == Thread();
    // Counted last, so that a test which has seen the new count also sees the width and height
    // that belong to it.
    ++seen_->resized;
  }
  bool QuitRequested() override {
    ++seen_->quitAsked;
    return seen_->allowQuit;
  }
  void MessageReceived(BMessage* m) override {
    switch (m->what) {
      case kEnter:
        // Read before the clearing, since the text the display sent is put into the control before
        // this message is handled.
        seen_->entered = edit->Text();
        edit->SetText("");
        break;
      case kInvoke:
        // Taken at the moment of the invocation, to show that the model's selection had already
        // moved to the clicked row.
        seen_->invokedSelection = list->CurrentSelection();
        m->FindInt32("index", &seen_->invokedIndex);
        break;
      case kSync:
        break;
      default:
        BWindow::MessageReceived(m);
    }
  }

  BTextView* text;
  BScrollView* scroll;
  BTextControl* edit;
  BListView* list;

 private:
  Seen* seen_;
};

// Waits until the window has handled everything posted before.
void Sync(BWindow* w) {
  // The reply comes back after the messages posted earlier, because the window handles its queue
  // in order. Callers do not hold the window's lock here, as its thread needs it to get on. A
  // failed ASSERT leaves this helper only, not the test that called it.
  BMessage reply;
  BMessage sync(kSync);
  ASSERT_EQ(BMessenger(w).SendMessage(&sync, &reply, qvtest::kBound, qvtest::kBound), B_OK);
}

using qvtest::WaitUntil;

// Lets the window quit and waits until its thread has ended.
void Finish(TestWindow* w, Seen* seen) {
  // Fetched first, because the window deletes itself on its own thread and w must not be touched
  // once the quit is posted. Waiting for the thread as well keeps it from outliving the Seen on
  // the caller's stack.
  thread_id thread = w->Thread();
  seen->allowQuit = true;
  w->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return seen->destroyed.load(); }));
  status_t st;
  wait_for_thread(thread, &st);
}

TEST(BTextView, AppendKeepsRunsAbsoluteAndMerged) {
  BTextView view(BRect(0, 0, 100, 100), "t", BRect(0, 0, 100, 100), B_FOLLOW_ALL_SIDES, 0);
  view.SetStylable(true);
  auto first = Runs({StyleRun(0, false, kBlack), StyleRun(6, true, kBlack)});
  view.Insert(view.TextLength(), "<ann> hi\n", 9, &first);
  // Same style as the last run: it continues instead of adding a run.
  auto second = Runs({StyleRun(0, true, kBlack), StyleRun(3, false, kRed)});
  view.Insert(view.TextLength(), "yo red\n", 7, &second);

  EXPECT_STREQ(view.Text(), "<ann> hi\nyo red\n");
  EXPECT_EQ(view.TextLength(), 16);
  EXPECT_EQ(view.CountLines(), 2);
  // Four runs went in and three remain. The second insert starts at byte 9, so its bold black run
  // would be at 9, but it equals the run from 6 and is merged; its red run at 3 lands at 9 + 3 =
  // 12.
  ASSERT_EQ(view.CountRuns(), 3);
  EXPECT_EQ(view.RunAt(0).offset, 0);
  EXPECT_FALSE(view.RunAt(0).font.IsBold());
  EXPECT_EQ(view.RunAt(1).offset, 6);
  EXPECT_TRUE(view.RunAt(1).font.IsBold());
  EXPECT_EQ(view.RunAt(2).offset, 12);
  EXPECT_EQ(view.RunAt(2).color, kRed);
  // Byte 11 has no run of its own and takes the style of the last run starting at or before it,
  // the bold one at 6.
  EXPECT_TRUE(view.StyleAt(11).font.IsBold());
  EXPECT_EQ(view.StyleAt(15).color, kRed);

  view.ScrollToSelection();
  EXPECT_TRUE(view.IsScrolledToEnd());
  view.SetText("");
  EXPECT_EQ(view.TextLength(), 0);
  // Clearing removes the runs with the text and also forgets that the view was scrolled to its
  // end.
  EXPECT_EQ(view.CountRuns(), 0);
  EXPECT_FALSE(view.IsScrolledToEnd());
}

TEST(BTextView, RunsAreCleanedAndMiddleInsertsSplit) {
  struct Case {
    const char* name;
    text_run_array runs;
    std::vector<int32> offsets;  // of the stored runs after inserting "abcdef"
  };
  // Stored runs must start at 0, rise strictly and lie inside the text. So a run is supplied at 0
  // where none was given, 99 is dropped for six bytes, and a run at 2 following one at 4 is
  // dropped too. Only offsets are compared here, not styles.
  const std::vector<Case> cases = {
      {"none given", Runs({}), {0}},
      {"first after 0", Runs({StyleRun(3, true, kBlack)}), {0, 3}},
      {"negative and past the end", Runs({StyleRun(-4, true, kBlack), StyleRun(99, false, kRed)}), {0}},
      {"going back", Runs({StyleRun(0, true, kBlack), StyleRun(4, false, kRed), StyleRun(2, true, kRed)}), {0, 4}},
      {"empty run replaced", Runs({StyleRun(0, true, kBlack), StyleRun(0, false, kRed)}), {0}},
  };
  for (const Case& c : cases) {
    BTextView view(BRect(0, 0, 10, 10), "t", BRect(0, 0, 10, 10), 0, 0);
    view.SetStylable(true);
    view.Insert(0, "abcdef", 6, &c.runs);
    std::vector<int32> got;
    for (int32 i = 0; i < view.CountRuns(); ++i) got.push_back(view.RunAt(i).offset);
    EXPECT_EQ(got, c.offsets) << c.name;
  }

  BTextView view(BRect(0, 0, 10, 10), "t", BRect(0, 0, 10, 10), 0, 0);
  view.SetStylable(true);
  auto red = Runs({StyleRun(0, false, kRed)});
  view.Insert(0, "aaaa", 4, &red);
  auto bold = Runs({StyleRun(0, true, kBlack)});
  // The red run is cut at byte 2 and continues after the two new bytes: red from 0, bold from 2,
  // red again from 4.
  view.Insert(2, "BB", 2, &bold);
  EXPECT_STREQ(view.Text(), "aaBBaa");
  ASSERT_EQ(view.CountRuns(), 3);
  EXPECT_EQ(view.RunAt(1).offset, 2);
  EXPECT_EQ(view.RunAt(2).offset, 4);
  EXPECT_EQ(view.RunAt(2).color, kRed);
  // Without runs the text takes the style before it.
  view.Insert(6, "zz", 2, nullptr);
  EXPECT_EQ(view.StyleAt(7).color, kRed);

  BTextView plain(BRect(0, 0, 10, 10), "t", BRect(0, 0, 10, 10), 0, 0);
  plain.Insert(0, "abcdef", 6, &bold);  // not stylable: one style
  EXPECT_EQ(plain.CountRuns(), 1);
  EXPECT_FALSE(plain.RunAt(0).font.IsBold());
}

// With a line limit the oldest lines leave; against a plain model of the
// bytes and their colours, through appends, inserts in the middle (offsets
// count from the first byte kept) and changes of the limit. With thousands
// of colours the model forgets the styles of lines gone, and the kept ones
// keep theirs.
TEST(BTextView, LineLimitDropsTheOldestAndKeepsOffsetsAndStyles) {
  for (const int palette : {3, 4000}) {
    std::vector<rgb_color> colors = {kRed, kBlack, {0, 0, 200, 0}};
    // The pair of remainder and quotient differs for each i, and blue 7 keeps these apart from the
    // three colours above. For example, i = 300 gives red 49 and green 1.
    for (int i = 3; i < palette; ++i) colors.push_back({uint8(i % 251), uint8(i / 251), 7, 0});
    // A fixed seed repeats the same steps on each run, so the step number in a failure message can
    // be reached again.
    std::mt19937 random(7);
    BTextView view(BRect(0, 0, 10, 10), "t", BRect(0, 0, 10, 10), 0, 0);
    view.SetStylable(true);
    view.SetMaxLines(5);
    std::string want;
    std::vector<int> color;  // of every byte of want
    int32 limit = 5;
    // The expected behaviour in its simplest form. Newlines are counted, so an unfinished last
    // line does not count: with a limit of 2, "a\nb\nc\nd" has three and becomes "b\nc\nd". Bytes
    // and colours are cut together to keep their indexes equal.
    auto trim = [&] {
      while (limit > 0 && std::count(want.begin(), want.end(), '\n') > limit) {
        const size_t cut = want.find('\n') + 1;
        want.erase(0, cut);
        color.erase(color.begin(), color.begin() + static_cast<std::ptrdiff_t>(cut));
      }
    };
    for (int step = 0; step < 3000; ++step) {
      // One step in twenty changes the limit, rolls 1 to 4 insert before the end, and the others
      // append.
      const int roll = static_cast<int>(random() % 20);
      if (roll == 0) {
        limit = static_cast<int32>(random() % 8);  // 0: no limit
        view.SetMaxLines(limit);
      } else {
        const int c = static_cast<int>(random() % colors.size());
        std::string text(1 + random() % 6, static_cast<char>('a' + step % 26));
        if (random() % 2) text += '\n';
        // Puts a newline inside the inserted text, so that one insert can add two lines and push
        // out more than one old line.
        if (random() % 3 == 0) text = "x\ny" + text;
        const bool middle = roll < 5 && !want.empty();
        const int32 at =
            middle ? static_cast<int32>(random() % want.size()) : static_cast<int32>(want.size());
        auto runs = Runs({StyleRun(0, false, colors[c])});
        view.Insert(at, text.data(), static_cast<int32>(text.size()), &runs);
        want.insert(static_cast<size_t>(at), text);
        color.insert(color.begin() + at, text.size(), c);
      }
      // Runs after a change of the limit too, because a lowered limit must drop lines at once and
      // not at the next insert.
      trim();
      ASSERT_EQ(view.Text(), want) << "step " << step;
      ASSERT_EQ(view.TextLength(), static_cast<int32>(want.size()));
      ASSERT_EQ(view.CountLines(), std::count(want.begin(), want.end(), '\n'));
      // Happens only before the first insert, when there is no run to ask for; trimming stops with
      // at least one newline left.
      if (want.empty()) continue;
      ASSERT_EQ(view.RunAt(0).offset, 0);
      // Strictly rising offsets mean that no empty run stays behind when lines are cut from the
      // front.
      for (int32 i = 1; i < view.CountRuns(); ++i) ASSERT_LT(view.RunAt(i - 1).offset, view.RunAt(i).offset);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(view.StyleAt(static_cast<int32>(i)).color, colors[color[i]])
            << "palette " << palette << " step " << step << " byte " << i;
    }
  }
}

TEST(BListView, AddRemoveSortAndSelect) {
  BListView list(BRect(0, 0, 100, 100), "l");
  // These rows live on the stack, so the list must never delete them; removing and emptying only
  // let go of the pointers.
  Nick ann("ann"), bob("Bob"), carl("carl"), dave("dave");
  EXPECT_TRUE(list.AddItem(&carl));
  EXPECT_TRUE(list.AddItem(&ann));
  EXPECT_TRUE(list.AddItem(&dave, 1));
  // With three rows, index 9 is out of range: the add is refused and the list stays as it was,
  // instead of appending.
  EXPECT_FALSE(list.AddItem(&bob, 9));
  EXPECT_TRUE(list.AddItem(&bob, 0));
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"Bob", "carl", "dave", "ann"}));

  list.Select(1);
  EXPECT_TRUE(carl.IsSelected());
  list.SortItems(CompareNicks);
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"ann", "Bob", "carl", "dave"}));
  EXPECT_EQ(list.CurrentSelection(), 2);  // the selection moves with its row
  EXPECT_EQ(list.IndexOf(&dave), 3);
  EXPECT_EQ(list.ItemAt(0), &ann);
  EXPECT_EQ(list.ItemAt(4), nullptr);

  // The list holds a single selection, so selecting ann also has to clear the flag kept in carl.
  list.Select(0);
  EXPECT_FALSE(carl.IsSelected());
  EXPECT_TRUE(ann.IsSelected());
  EXPECT_EQ(list.RemoveItem(int32(0)), &ann);
  EXPECT_FALSE(ann.IsSelected());
  // Removing the selected row leaves nothing selected; the selection does not slide to the row
  // that takes its place.
  EXPECT_EQ(list.CurrentSelection(), -1);
  EXPECT_TRUE(list.RemoveItem(&dave));
  EXPECT_FALSE(list.RemoveItem(&dave));
  EXPECT_EQ(list.CountItems(), 2);
  list.Select(1);
  list.DeselectAll();
  EXPECT_EQ(list.CurrentSelection(), -1);
  list.MakeEmpty();
  EXPECT_TRUE(list.IsEmpty());
}

TEST(BListView, MergeListPutsEachAfterItsEqualsAndKeepsTheSelection) {
  BListView list(BRect(0, 0, 100, 100), "l");
  Nick ann("ann"), big("Bob"), dave("dave"), bob("bob"), carl("carl"), zed("zed");
  for (Nick* n : {&ann, &big, &dave}) list.AddItem(n);
  list.Select(1);
  // One null refuses the whole merge. bob stands before it and still is not added, as the count of
  // 3 shows.
  EXPECT_FALSE(list.MergeList({&bob, nullptr}, CompareNicks));
  EXPECT_EQ(list.CountItems(), 3);
  // Both sides are already in CompareNicks order. bob equals Bob and goes after it, so the
  // selected Bob stays at index 1.
  EXPECT_TRUE(list.MergeList({&bob, &carl, &zed}, CompareNicks));
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"ann", "Bob", "bob", "carl", "dave", "zed"}));
  EXPECT_EQ(list.CurrentSelection(), 1);
  EXPECT_TRUE(big.IsSelected());
  EXPECT_FALSE(bob.IsSelected());
  // The rows are declared after the list and so are destroyed before it; emptying it here leaves
  // it no pointers to dead rows.
  list.MakeEmpty();
}

TEST(ChunkedSequence, MatchesAVectorUnderRandomEdits) {
  ChunkedSequence<int> seq;
  std::vector<int> ref;
  std::mt19937 rng(7);
  for (int step = 0; step < 60000; ++step) {
    int op = rng() % 10;
    if (op < 6 || ref.empty()) {
      int at = rng() % (ref.size() + 1);
      // The step number is the value, so no two elements are alike and a misplaced one shows in
      // the comparison.
      seq.Insert(at, step);
      ref.insert(ref.begin() + at, step);
    } else {
      int at = rng() % ref.size();
      // The count is bounded by what is left after at, so an erase never runs past the end. Since
      // at is below the size, the remainder is never taken by zero.
      int n = 1 + rng() % std::min<int>(3000, ref.size() - at);
      seq.Erase(at, n);
      ref.erase(ref.begin() + at, ref.begin() + at + n);
    }
    // Comparing the complete contents at each step would be slow, so it is done now and then; the
    // loop at the end checks single lookups.
    if (step % 997 == 0) {
      ASSERT_EQ(seq.Flatten(), ref) << step;
    }
  }
  ASSERT_EQ(seq.Size(), static_cast<int32>(ref.size()));
  for (size_t i = 0; i < ref.size(); i += 13) ASSERT_EQ(seq.At(i), ref[i]);
}

TEST(BScrollView, WrapsTargetWithBorderAndBar) {
  auto* target = new BView(BRect(0, 0, 585, 380), "t", B_FOLLOW_ALL_SIDES, 0);
  BScrollView scroll("s", target, B_FOLLOW_ALL_SIDES, 0, false, true, B_FANCY_BORDER);
  // The border adds 2 on each side and the vertical bar 14 on the right: 585 + 2 + 14 = 601. There
  // is no horizontal bar, so the bottom is 380 + 2 = 382.
  EXPECT_EQ(scroll.Frame(), BRect(-2, -2, 601, 382));
  EXPECT_EQ(target->Frame(), BRect(2, 2, 587, 382));
  EXPECT_EQ(target->Parent(), &scroll);
  // The size was 603 by 384, so the width shrinks by 300 and the height by 202. The target's right
  // edge goes from 587 to 287 and its bottom from 382 to 180.
  scroll.ResizeTo(303, 182);  // the target follows all sides
  EXPECT_EQ(target->Frame(), BRect(2, 2, 287, 180));
}

TEST(BWindow, ResizeFromTheDisplayFollowsModesAndCallsFrameResized) {
  Seen seen;
  auto* w = new TestWindow(&seen);
  w->SetSizeLimits(300, 34000, 200, 34000);
  w->Show();
  BMessage resize(B_WINDOW_RESIZED);
  resize.AddInt32("width", 300);
  resize.AddInt32("height", 200);
  w->PostMessage(&resize);
  Sync(w);
  EXPECT_EQ(seen.resized, 1);
  EXPECT_EQ(seen.width, 300);
  EXPECT_EQ(seen.height, 200);
  EXPECT_TRUE(seen.resizedOnOwnThread);

  ASSERT_TRUE(w->Lock());
  // The window went from 600 by 400 to 300 by 200. Edges that follow the right move by -300 and
  // those that follow the bottom by -200: the input line's top goes from 380 to 180, while the
  // list keeps its top and its width of 100.
  EXPECT_EQ(w->Frame(), BRect(40, 80, 340, 280));
  EXPECT_EQ(w->Bounds(), BRect(0, 0, 300, 200));
  EXPECT_EQ(w->scroll->Frame(), BRect(-2, -2, 301, 182));  // all sides
  EXPECT_EQ(w->text->Frame(), BRect(2, 2, 287, 182));
  EXPECT_EQ(w->edit->Frame(), BRect(0, 180, 300, 200));  // left-right, bottom
  EXPECT_EQ(w->list->Frame(), BRect(200, 0, 300, 100));  // right, top
  EXPECT_EQ(w->FindView("EDIT"), w->edit);
  EXPECT_EQ(w->FindView("TEXT"), w->text);
  EXPECT_EQ(w->FindView("nothing"), nullptr);
  EXPECT_EQ(w->edit->Window(), w);

  // Below the limits is kept at them; ResizeTo reports through FrameResized too.
  w->ResizeTo(10, 10);
  EXPECT_EQ(w->Bounds(), BRect(0, 0, 300, 200));
  w->ResizeTo(500, 300);
  w->Unlock();
  // The second call comes from ResizeTo(500, 300). The one to 10 by 10 was held at the size the
  // window already had, so it is not expected to report. The lock is released first because
  // FrameResized runs on the window's thread.
  ASSERT_TRUE(WaitUntil([&] { return seen.resized == 2; }));
  EXPECT_EQ(seen.width, 500);

  Finish(w, &seen);
}

TEST(BWindow, CloseBoxQuitsOnlyWhenQuitRequestedAgrees) {
  Seen seen;
  auto* w = new TestWindow(&seen);
  w->Show();
  w->PostMessage(B_QUIT_REQUESTED);
  Sync(w);
  EXPECT_EQ(seen.quitAsked, 1);
  EXPECT_FALSE(seen.destroyed);
  EXPECT_FALSE(w->IsHidden());

  seen.allowQuit = true;
  // Made while the window still exists, as the messenger can be asked after the window is gone,
  // when w no longer can.
  BMessenger to(w);
  thread_id thread = w->Thread();
  to.SendMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return seen.destroyed.load(); }));
  status_t st;
  wait_for_thread(thread, &st);
  EXPECT_EQ(seen.quitAsked, 2);
  EXPECT_FALSE(to.IsValid());
}

TEST(BWindow, EnterAndDoubleClickReachTheModelFirst) {
  Seen seen;
  auto* w = new TestWindow(&seen);
  Nick* rows[] = {new Nick("ann"), new Nick("bob"), new Nick("carl")};
  for (Nick* n : rows) w->list->AddItem(n);
  w->Show();

  // What the display posts when Enter is pressed: the typed text rides along.
  BMessage enter(B_CONTROL_INVOKED);
  // The view's id tells the window which control the message is meant for.
  enter.AddInt32("view", w->edit->ViewId());
  enter.AddString("text", "hello there");
  w->PostMessage(&enter);
  BMessage click(B_LIST_INVOKED);
  click.AddInt32("view", w->list->ViewId());
  // The row is named by its id, not its index, so a message still finds the right row when the
  // list has changed since it was sent.
  click.AddInt32("item", static_cast<int32>(rows[2]->ItemId()));
  w->PostMessage(&click);
  Sync(w);
  EXPECT_EQ(seen.entered, "hello there");
  EXPECT_EQ(seen.invokedSelection, 2);
  EXPECT_EQ(seen.invokedIndex, 2);
  ASSERT_TRUE(w->Lock());
  EXPECT_STREQ(w->edit->Text(), "");
  EXPECT_TRUE(rows[2]->IsSelected());
  // A click on a row removed meanwhile invokes nothing.
  uint32 goneId = rows[0]->ItemId();
  delete w->list->RemoveItem(int32(0));
  w->Unlock();
  seen.invokedSelection = -2;
  BMessage stale(B_LIST_INVOKED);
  stale.AddInt32("view", w->list->ViewId());
  stale.AddInt32("item", static_cast<int32>(goneId));
  w->PostMessage(&stale);
  // A plain select from the display moves the model's selection, no invocation.
  BMessage select(B_LIST_SELECTED);
  select.AddInt32("view", w->list->ViewId());
  select.AddInt32("item", static_cast<int32>(rows[1]->ItemId()));
  w->PostMessage(&select);
  Sync(w);
  EXPECT_EQ(seen.invokedSelection, -2);
  ASSERT_TRUE(w->Lock());
  // bob was at index 1 and moved to 0 when ann was removed; the id in the message still led to
  // him.
  EXPECT_EQ(w->list->CurrentSelection(), 0);
  w->Unlock();

  Finish(w, &seen);
}

TEST(BAlert, HeadlessGoAnswersThePresetAnswer) {
  // The preset answer is for running with no display, so tests that install one must uninstall it
  // at their end.
  ASSERT_EQ(BDisplay::Current(), nullptr);
  EXPECT_EQ((new BAlert("Quit", "Quit?", "No", "Yes"))->Go(), 0);
  BAlert::SetHeadlessAnswer(1);
  // The labels are checked before Go because the alert deletes itself there and must not be used
  // afterwards.
  auto* alert = new BAlert("Quit", "Quit?", "No", "Yes", nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
  EXPECT_EQ(alert->CountButtons(), 2);
  EXPECT_STREQ(alert->ButtonLabel(1), "Yes");
  EXPECT_EQ(alert->ButtonLabel(2), nullptr);
  EXPECT_EQ(alert->Go(), 1);
  // The preset is static and would otherwise carry over into later tests.
  BAlert::SetHeadlessAnswer(0);
}

// A display that only gathers batches, to see what a window hands over.
class GatheringDisplay : public BDisplay {
 public:
  // Called from whichever thread changes a window, hence the lock. Holding the shared pointer
  // keeps a queue readable after its window has gone.
  void Schedule(std::shared_ptr<DisplayQueue> queue) override {
    std::lock_guard<std::mutex> g(m);
    ++schedules;
    queues.push_back(queue);
  }
  void ShowAlert(std::shared_ptr<AlertRequest> request) override { request->Answer(1); }
  int32 RunAlert(std::shared_ptr<AlertRequest>) override { return 1; }
  bool IsDisplayThread() const override { return false; }
  // Empties each queue in the order they were scheduled and then forgets them; a queue turns up
  // again when its window schedules it anew.
  std::vector<DisplayChange> TakeAll() {
    std::lock_guard<std::mutex> g(m);
    std::vector<DisplayChange> all;
    for (auto& q : queues)
      for (auto& c : q->Take()) all.push_back(std::move(c));
    queues.clear();
    return all;
  }
  std::mutex m;
  int schedules = 0;
  std::vector<std::shared_ptr<DisplayQueue>> queues;
};

TEST(DisplayQueue, ManyAppendsBecomeOneChangeAndResetsSupersede) {
  auto display = std::make_shared<GatheringDisplay>();
  BDisplay::Install(display);
  Seen seen;
  auto* w = new TestWindow(&seen);
  w->text->SetStylable(true);
  w->Show();
  ASSERT_TRUE(w->Lock());
  auto all = display->TakeAll();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().kind, DisplayChange::WindowCreate);
  EXPECT_EQ(all.back().kind, DisplayChange::WindowShow);
  EXPECT_TRUE(all.front().port);

  // Read while the window is locked and after the batches were taken, so the next schedule counted
  // comes from the changes below.
  int before = display->schedules;
  auto runs = Runs({StyleRun(0, false, kBlack), StyleRun(2, true, kRed)});
  for (int i = 0; i < 1000; ++i) {
    w->text->Insert(w->text->TextLength(), "a b\n", 4, &runs);
    w->text->ScrollToSelection();
    w->text->Invalidate();
  }
  for (int i = 0; i < 50; ++i) w->list->AddItem(new Nick("x"));
  w->list->Select(3);
  w->Unlock();
  all = display->TakeAll();
  // A queue announces itself once and then gathers until it is taken, so more than a thousand
  // changes cost one schedule.
  EXPECT_EQ(display->schedules, before + 1);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, DisplayChange::TextAppend);
  EXPECT_EQ(all[0].text.size(), 4000u);
  EXPECT_TRUE(all[0].flag);
  // Two runs from each of the 1000 inserts, none merged because neighbours differ in style.
  // Offsets count from the start of the joined text: runs[3] is the second insert's red run, at 4
  // + 2 = 6.
  ASSERT_EQ(all[0].runs.size(), 2000u);
  EXPECT_EQ(all[0].runs[3].offset, 6);
  EXPECT_EQ(all[1].kind, DisplayChange::ListInsert);
  EXPECT_EQ(all[1].rows.size(), 50u);
  EXPECT_EQ(all[2].kind, DisplayChange::ListSelect);
  EXPECT_EQ(all[2].index, 3);

  ASSERT_TRUE(w->Lock());
  w->text->Insert(w->text->TextLength(), "more\n", 5, nullptr);
  w->text->SetText("");  // the clear drops the pending append
  w->Unlock();
  all = display->TakeAll();
  // The append was still waiting in the queue when the text was cleared, so the reset replaces it
  // and "more" never reaches the display.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, DisplayChange::TextReset);
  EXPECT_EQ(all[0].text, "");

  Finish(w, &seen);
  all = display->TakeAll();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, DisplayChange::WindowGone);
  BDisplay::Install(nullptr);
}

// Shown, the text's bytes go to the display once and only there: the model
// keeps length, lines and runs, and a middle insert goes as an insert.
TEST(DisplayQueue, ShowingHandsTheTextOverAndLaterInsertsGoOnlyThere) {
  auto display = std::make_shared<GatheringDisplay>();
  BDisplay::Install(display);
  Seen seen;
  auto* w = new TestWindow(&seen);
  w->text->SetStylable(true);
  auto red = Runs({StyleRun(0, false, kRed)});
  w->text->Insert(0, "early\n", 6, &red);
  EXPECT_STREQ(w->text->Text(), "early\n");
  EXPECT_FALSE(w->text->IsTextOnDisplay());
  w->Show();
  ASSERT_TRUE(w->Lock());
  auto all = display->TakeAll();
  // The view is compared as well as the kind, so a reset belonging to another view is not taken
  // for this one.
  auto reset = std::find_if(all.begin(), all.end(), [&](const DisplayChange& c) {
    return c.kind == DisplayChange::TextReset && c.view == w->text->ViewId();
  });
  ASSERT_NE(reset, all.end());
  EXPECT_EQ(reset->text, "early\n");
  ASSERT_EQ(reset->runs.size(), 1u);
  EXPECT_EQ(reset->runs[0].color, kRed);
  EXPECT_TRUE(w->text->IsTextOnDisplay());
  // An empty Text() no longer means an empty view: from here on the length, lines and runs have to
  // be asked instead.
  EXPECT_STREQ(w->text->Text(), "");

  auto bold = Runs({StyleRun(0, true, kBlack)});
  w->text->Insert(w->text->TextLength(), "late\n", 5, &bold);
  w->text->Insert(2, "MID", 3, &bold);
  EXPECT_STREQ(w->text->Text(), "");
  // 6 bytes of "early\n", 5 of "late\n" and 3 of "MID" make 14, though the model holds none of
  // them.
  EXPECT_EQ(w->text->TextLength(), 14);
  EXPECT_EQ(w->text->CountLines(), 2);
  // The runs still tell the style of every byte: ea MID rly\n late\n.
  EXPECT_EQ(w->text->StyleAt(1).color, kRed);
  EXPECT_TRUE(w->text->StyleAt(3).font.IsBold());
  EXPECT_EQ(w->text->StyleAt(6).color, kRed);
  EXPECT_TRUE(w->text->StyleAt(10).font.IsBold());
  w->Unlock();
  all = display->TakeAll();
  // The middle insert is not folded into the append before it. They stay two changes in the order
  // they were made, which index 2 relies on.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, DisplayChange::TextAppend);
  EXPECT_EQ(all[0].text, "late\n");
  EXPECT_EQ(all[1].kind, DisplayChange::TextInsert);
  EXPECT_EQ(all[1].index, 2);
  EXPECT_EQ(all[1].text, "MID");
  ASSERT_EQ(all[1].runs.size(), 1u);
  // Runs in a change count from the start of its own text, so this is 0 although the text goes in
  // at 2.
  EXPECT_EQ(all[1].runs[0].offset, 0);
  EXPECT_TRUE(all[1].runs[0].font.IsBold());

  Finish(w, &seen);
  display->TakeAll();
  BDisplay::Install(nullptr);
}

}  // namespace
