// Member list of a big channel: the names burst of 50 000 nicks (850 names
// replies and their end) into a headless channel window, plain or with every
// rank and user@host of each name, and one JOIN and
// PART once the channel is full. The events are parsed beforehand; the
// figures are the window's work only. With the Qt display (offscreen unless
// QT_QPA_PLATFORM says otherwise), the same burst into a shown window, timed
// from the last names reply handed to the window until every row is in the
// list widget, painted, and the GUI thread idle again; "step" is the longest
// the GUI thread was busy at one go meanwhile.
//   bench_members --benchmark_filter=OnScreen
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "platform/interface/BListView.h"
#include "platform/interface/BTextView.h"
#include "ui/Qelvo_ChanWin.h"

#include "BenchGui.h"

#ifdef QELVO_BENCH_GUI
#include <QListView>

#include <chrono>

#define QELVO_BENCH_DISPLAY 1
#endif

namespace {

using bench::WaitForWindow;

constexpr int kNames = 50000;
constexpr int kReplies = 850;
const BRect kFrame(50, 50, 550, 400);

BMessage Parsed(const std::string& line) {
  std::string copy = line;
  return ParseServerLine(copy.data());
}

// Distinct nicks in no particular order, some with a member prefix; with
// userHosts as multi-prefix and userhost-in-names send them ("@+nick!u@host").
std::vector<std::string> Nicks(bool userHosts = false) {
  std::vector<std::string> nicks;
  nicks.reserve(kNames);
  uint32_t state = 12345;
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  for (int i = 0; i < kNames; ++i) {
    std::string nick;
    int length = 3 + static_cast<int>((state >> 8) % 6);
    for (int k = 0; k < length; ++k) {
      state = state * 1103515245u + 12345u;
      nick += letters[(state >> 16) % 53];
    }
    nick += std::to_string(i);  // distinct
    if (userHosts) nick += "!~user" + std::to_string(i % 1000) + "@host-" + std::to_string(i) + ".example.net";
    if (i % 29 == 0) nick = "+" + nick;
    if (i % 17 == 0) nick = "@" + nick;
    nicks.push_back(nick);
  }
  return nicks;
}

std::vector<BMessage> Burst(bool userHosts = false) {
  std::vector<std::string> nicks = Nicks(userHosts);
  std::vector<BMessage> events;
  size_t per = (nicks.size() + kReplies - 1) / kReplies;
  for (size_t at = 0; at < nicks.size(); at += per) {
    std::string line = ":irc.example.net 353 me = #big :";
    for (size_t i = at; i < at + per && i < nicks.size(); ++i) line += nicks[i] + " ";
    events.push_back(Parsed(line));
  }
  events.push_back(Parsed(":irc.example.net 366 me #big :End of /NAMES list."));
  return events;
}

void EndWindow(Qelvo_ChanWin* win) {
  win->Lock();
  win->Quit();
}

void BM_NamesBurst50k(benchmark::State& state) {
  std::vector<BMessage> events = Burst(state.range(0) != 0);
  int32 rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* win = new Qelvo_ChanWin(kFrame, "#big", nullptr, nullptr);
    state.ResumeTiming();
    win->Lock();
    for (BMessage& event : events) win->AddLine_Message(&event);
    rows = win->MemberList()->CountItems();
    win->Unlock();
    state.PauseTiming();
    EndWindow(win);
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.counters["names/s"] =
      benchmark::Counter(static_cast<double>(kNames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JoinAndPartIn50k(benchmark::State& state) {
  std::vector<BMessage> events = Burst();
  auto* win = new Qelvo_ChanWin(kFrame, "#big", nullptr, nullptr);
  win->Lock();
  for (BMessage& event : events) win->AddLine_Message(&event);
  BMessage join = Parsed(":newcomer!n@h JOIN :#big");
  BMessage part = Parsed(":newcomer!n@h PART #big :bye");
  for (auto _ : state) {
    win->AddLine_Message(&join);
    win->AddLine_Message(&part);
    // The text view grows by two lines each time; keep it short.
    if (win->TextView()->TextLength() > (1 << 20)) win->TextView()->SetText(nullptr);
  }
  win->Unlock();
  EndWindow(win);
}

#ifdef QELVO_BENCH_DISPLAY
using bench::Settle;

// range(0): plain nicks or every rank and user@host; range(1): 0 the burst
// queued at once (the clock from the last reply: the window's work, then
// the GUI's, one after the other), 1 paced: the replies before the last
// handled and shown already, as when the client keeps up with the server.
void BM_NamesBurst50kOnScreen(benchmark::State& state) {
  std::vector<BMessage> events = Burst(state.range(0) != 0);
  const bool paced = state.range(1) != 0;
  QelvoDisplay* display = bench::GuiDisplay("bench_members");
  int64_t worstStep = 0;
  double windowMs = 0, guiMs = 0;
  int rows = 0;
  for (auto _ : state) {
    auto* win = new Qelvo_ChanWin(kFrame, "#big", nullptr, nullptr);
    const int32 id = win->DisplayId();
    win->Show();
    QListView* users = nullptr;
    display->ProcessUntil([&] {
      QWidget* w = display->WindowWidget(id);
      users = w && w->isVisible() ? w->findChild<QListView*>("CHANWIN:USERS") : nullptr;
      return users != nullptr;
    });
    if (!users) {
      state.SkipWithError("the window never showed");
      break;
    }
    // Posted as the router posts them; the end (366) goes to the server
    // window.
    const size_t last = events.size() - 2;
    for (size_t i = 0; i < last; ++i) win->PostMessage(&events[i]);
    int64_t step = 0;
    if (paced) {
      WaitForWindow(win);
      Settle([&] { return users->model()->rowCount() > 0; }, &step);
      step = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    win->PostMessage(&events[last]);
    WaitForWindow(win);
    const auto handled = std::chrono::steady_clock::now();
    Settle([&] { return users->model()->rowCount() == kNames; }, &step);
    users->viewport()->repaint();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    windowMs += std::chrono::duration<double, std::milli>(handled - start).count();
    guiMs += std::chrono::duration<double, std::milli>(end - handled).count();
    worstStep = std::max(worstStep, step);
    rows = users->model()->rowCount();
    BMessenger(win).SendMessage(B_QUIT_REQUESTED);
    display->ProcessUntil([&] { return display->WindowWidget(id) == nullptr; });
  }
  state.counters["rows"] = rows;
  state.counters["step_ms"] = static_cast<double>(worstStep) / 1e6;
  state.counters["window_ms"] = benchmark::Counter(windowMs, benchmark::Counter::kAvgIterations);
  state.counters["gui_ms"] = benchmark::Counter(guiMs, benchmark::Counter::kAvgIterations);
}
#endif

}  // namespace

// 0: nicks and one rank each; 1: every rank and user@host with each name.
BENCHMARK(BM_NamesBurst50k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JoinAndPartIn50k)->Unit(benchmark::kMicrosecond);
#ifdef QELVO_BENCH_DISPLAY
BENCHMARK(BM_NamesBurst50kOnScreen)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
#endif

BENCHMARK_MAIN();
