// The channel list window with 50 000 channels: the replies (321, 50 000
// 322s, 323) posted to it as the router posts them, headless (the window's
// work only) and shown on the Qt display (offscreen unless QT_QPA_PLATFORM
// says otherwise), timed until every row is in the table widget, painted,
// and the GUI thread idle again; "step" is the longest the GUI thread was
// busy at one go meanwhile, "sort" what a click on the users' title costs
// until the table shows the new order.
//   bench_listwin
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BTableView.h"
#include "ui/Qelvo_ListWin.h"

#include "BenchGui.h"

#ifdef QELVO_BENCH_GUI
#include <QHeaderView>
#include <QTableView>

#define QELVO_BENCH_DISPLAY 1
#endif

namespace {

using bench::WaitForWindow;

constexpr int kChannels = 50000;
const BRect kFrame(50, 50, 650, 450);

BMessage Parsed(const std::string& line) {
  std::string copy = line;
  return ParseServerLine(copy.data());
}

std::vector<BMessage> Listing() {
  std::vector<BMessage> events;
  events.push_back(Parsed(":irc.example.net 321 me Channel :Users  Name"));
  uint32_t state = 99;
  for (int i = 0; i < kChannels; ++i) {
    state = state * 1103515245u + 12345u;
    std::string topic = "Welcome to channel " + std::to_string(i) + ", \x06" "Bthe\x06" "N place for topic " +
                        std::to_string(state % 977) + " and friends; see https://example.net/" + std::to_string(i);
    events.push_back(Parsed(":irc.example.net 322 me #chan" + std::to_string(i) + " " +
                            std::to_string(1 + (state >> 8) % 3000) + " :" + topic));
  }
  events.push_back(Parsed(":irc.example.net 323 me :End of /LIST"));
  return events;
}

void BM_Listing50k(benchmark::State& state) {
  std::vector<BMessage> events = Listing();
  for (auto _ : state) {
    auto* win = new Qelvo_ListWin(kFrame, nullptr);
    win->Show();
    for (BMessage& event : events) win->PostMessage(&event);
    WaitForWindow(win);
    state.PauseTiming();
    win->Lock();
    win->Quit();
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kChannels), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef QELVO_BENCH_DISPLAY
using bench::Settle;

void BM_Listing50kOnScreen(benchmark::State& state) {
  std::vector<BMessage> events = Listing();
  QelvoDisplay* display = bench::GuiDisplay("bench_listwin");
  int64_t worstStep = 0;
  double sortMs = 0;
  int rows = 0;
  for (auto _ : state) {
    auto* win = new Qelvo_ListWin(kFrame, nullptr);
    const int32 id = win->DisplayId();
    win->Show();
    QTableView* table = nullptr;
    QWidget* window = nullptr;
    display->ProcessUntil([&] {
      window = display->WindowWidget(id);
      table = window && window->isVisible() ? window->findChild<QTableView*>("LISTWIN:CHANNELS") : nullptr;
      return table != nullptr;
    });
    if (!table) {
      state.SkipWithError("the window never showed");
      break;
    }
    // The GUI runs while the rows come, as it does when they come from the
    // network.
    const auto start = std::chrono::steady_clock::now();
    for (BMessage& event : events) win->PostMessage(&event);
    int64_t step = 0;
    Settle([&] { return table->model()->rowCount() == kChannels && window->windowTitle() == "Channels (50000)"; },
           &step);
    table->viewport()->repaint();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    worstStep = std::max(worstStep, step);
    rows = table->model()->rowCount();

    // A click on the users' title, as the display posts it.
    const std::string first = table->model()->index(0, 0).data().toString().toStdString();
    const auto clicked = std::chrono::steady_clock::now();
    BMessage click(B_TABLE_SORT);
    click.AddInt32("view", win->Table()->ViewId());
    click.AddInt32("column", 1);
    win->PostMessage(&click);
    Settle([&] { return table->horizontalHeader()->sortIndicatorSection() == 1; }, &step);
    table->viewport()->repaint();
    sortMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count();
    worstStep = std::max(worstStep, step);

    BMessenger(win).SendMessage(B_QUIT_REQUESTED);
    display->ProcessUntil([&] { return display->WindowWidget(id) == nullptr; });
  }
  state.counters["rows"] = rows;
  state.counters["step_ms"] = static_cast<double>(worstStep) / 1e6;
  state.counters["sort_ms"] = benchmark::Counter(sortMs, benchmark::Counter::kAvgIterations);
}
#endif

}  // namespace

BENCHMARK(BM_Listing50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#ifdef QELVO_BENCH_DISPLAY
BENCHMARK(BM_Listing50kOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

BENCHMARK_MAIN();
