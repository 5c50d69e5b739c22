// Member list of a big channel: the names burst of 50 000 nicks (850 names
// replies and their end) into a headless channel window, plain or with every
// rank and user@host of each name, and one JOIN and
// PART once the channel is full. The events are parsed beforehand; the
// figures are the window's work only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "platform/interface/BListView.h"
#include "platform/interface/BTextView.h"
#include "ui/Qelvo_ChanWin.h"

namespace {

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

}  // namespace

// 0: nicks and one rank each; 1: every rank and user@host with each name.
BENCHMARK(BM_NamesBurst50k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JoinAndPartIn50k)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
