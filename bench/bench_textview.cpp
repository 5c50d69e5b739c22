// A flood into one conversation text: 100 000 markup lines appended on the
// window's thread as a window appends them (convert, insert at the end,
// scroll, invalidate), and shown by the Qt display (offscreen) until its
// view holds them all. Reports lines/s and the memory each line costs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "ui/ConvertToRuns.h"
#include "platform/app/BMessenger.h"
#include "platform/display/DisplayTextView.h"
#include "platform/interface/BScrollView.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/BWindow.h"
#include "platform/display/QelvoDisplay.h"

namespace {

constexpr uint32 kFlood = 'FLOD';
constexpr int32 kLines = 100000;

// Resident memory of the whole process: the second field of statm counts pages, hence the page
// size factor. If the file can't be opened or read the result is 0, so a figure made from it is
// meaningless but the benchmark goes on.
long RssBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

// A window with one scrolled text view that does the whole flood inside a single message: each
// line is converted, inserted and scrolled to before the next one is made. The destructor sets the
// caller's flag, which therefore has to outlive the window.
class FloodWindow : public BWindow {
 public:
  explicit FloodWindow(std::atomic<bool>* gone)
      : BWindow(BRect(40, 80, 640, 480), "flood", B_TITLED_WINDOW, 0), gone_(gone) {
    text = new BTextView(BRect(0, 0, 585, 380), "TEXT", BRect(2, 2, 585, 380),
                         B_FOLLOW_ALL_SIDES | B_WILL_DRAW, 0);
    text->SetTabWidth(90);
    text->MakeEditable(false);
    text->SetStylable(true);
    AddChild(new BScrollView("SCROLL", text, B_FOLLOW_ALL_SIDES, 0, false, true, B_FANCY_BORDER));
  }
  ~FloodWindow() override { *gone_ = true; }

  void MessageReceived(BMessage* m) override {
    // Everything but the flood, the quit request among it, goes on to the base class.
    if (m->what != kFlood) return BWindow::MessageReceived(m);
    int32 count = 0;
    m->FindInt32("count", &count);
    auto styled = std::make_unique<StyledText>();
    char line[256];
    for (int32 i = 0; i < count; ++i) {
      // The nick repeats after 50 lines while the line number keeps every text different.
      std::snprintf(line, sizeof line,
                    "\x06" "b\x06" "CF2<ann%d>\x06" "N\tsee \x06" "Bthis\x06" "B and \x06" "CF4that\x06"
                    "CXA over there, line %d",
                    i % 50, i);
      ConvertToRuns(line, styled.get());
      // The line feed goes just past the converted text, at index length, which is why the insert
      // passes length + 1.
      styled->text[styled->length] = '\n';
      // The lock is taken and given back for each line, and the conversion above stays outside it.
      Lock();
      text->Insert(text->TextLength(), styled->text, styled->length + 1, &styled->runs);
      text->ScrollToSelection();
      text->Invalidate(text->Bounds());
      text->Draw(text->Bounds());
      Unlock();
    }
  }

  BTextView* text;

 private:
  std::atomic<bool>* gone_;
};

// Makes the display on the first call and returns the same one afterwards; it is never deleted.
// The argument variables are static because Qt needs them valid as long as its application object
// lives, and the platform has to be set before that object is made.
QelvoDisplay* Display() {
  static int argc = 1;
  static char name[] = "bench_textview";
  static char* argv[] = {name, nullptr};
  static QelvoDisplay* display = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QelvoDisplay(nullptr, argc, argv);
  }();
  return display;
}

void BM_TextViewFloodShown(benchmark::State& state) {
  QelvoDisplay* display = Display();
  double bytesPerLine = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::atomic<bool> gone{false};
    auto* w = new FloodWindow(&gone);
    int32 id = w->DisplayId();
    w->Show();
    DisplayTextView* view = nullptr;
    // The search also sets view, which is tested afterwards: it stays null if the widget never
    // came.
    display->ProcessUntil([&] {
      QWidget* q = display->WindowWidget(id);
      view = q ? q->findChild<DisplayTextView*>("TEXT") : nullptr;
      return view && q->isVisible();
    });
    if (!view) {
      state.SkipWithError("window not shown");
      return;
    }
    // The condition is never true, so this only runs events until its time limit, letting the work
    // of opening the window finish before memory is first read.
    display->ProcessUntil([] { return false; }, 50);
    long before = RssBytes();
    state.ResumeTiming();

    BMessage flood(kFlood);
    flood.AddInt32("count", kLines);
    w->PostMessage(&flood);
    // The last line ends with a line feed: one more, empty, block.
    if (!display->ProcessUntil([&] { return view->BlockCount() == kLines + 1; }, 120000)) {
      state.SkipWithError("display did not get every line");
      return;
    }

    state.PauseTiming();
    // The growth covers the window's text and the display's copy, as both live in this process. It
    // is summed over the rounds and divided by their number at the end.
    bytesPerLine += double(RssBytes() - before) / kLines;
    w->PostMessage(B_QUIT_REQUESTED);
    // Waits for both ends: the flag is a local of this round and must not go before the window's
    // destructor has written to it, and the widget must be gone before the next round.
    display->ProcessUntil([&] { return gone.load() && !display->WindowWidget(id); });
    display->ProcessUntil([] { return false; }, 50);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.counters["bytes_per_line"] = bytesPerLine / state.iterations();
}
// Real time, because the window's thread does part of the work and this thread's CPU time would
// miss it.
BENCHMARK(BM_TextViewFloodShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The model alone (no display): the cost left on the window's thread.
void BM_TextViewAppendHeadless(benchmark::State& state) {
  // The line is converted once before the loop, so the figure holds only insert and scroll. The
  // text is never emptied: each round appends to a longer one.
  auto styled = std::make_unique<StyledText>();
  ConvertToRuns("\x06" "b\x06" "CF2<ann>\x06" "N\tsee \x06" "Bthis\x06" "B and \x06" "CF4that",
                styled.get());
  styled->text[styled->length] = '\n';
  auto view = std::make_unique<BTextView>(BRect(0, 0, 100, 100), "TEXT", BRect(0, 0, 100, 100),
                                          B_FOLLOW_ALL_SIDES, 0);
  view->SetStylable(true);
  long before = RssBytes();
  for (auto _ : state) {
    view->Insert(view->TextLength(), styled->text, styled->length + 1, &styled->runs);
    view->ScrollToSelection();
  }
  state.SetItemsProcessed(state.iterations());
  // Memory grows by whole pages, so this is a fair average only over many rounds.
  state.counters["bytes_per_line"] = double(RssBytes() - before) / state.iterations();
  state.counters["runs_per_line"] = double(view->CountRuns()) / state.iterations();
}
BENCHMARK(BM_TextViewAppendHeadless);

}  // namespace

BENCHMARK_MAIN();
