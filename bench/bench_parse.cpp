// Parsing cost per received line. Each ParseServerLine iteration copies the
// line into a fresh buffer first, as the parser splits it in place; the copy is
// part of the figure. The IrcMessage figures are the message parser alone, on
// the same lines. The WithTags figures add what the reader adds for every
// line: its tags' fields and the clock read for its arrival.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/IrcMessage.h"
#include "core/MessageTags.h"
#include "core/ParseServerLine.h"

namespace {

void ParseLine(benchmark::State& state, const std::string& line) {
  char buffer[4096];
  for (auto _ : state) {
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    BMessage message = ParseServerLine(buffer);
    benchmark::DoNotOptimize(message.what);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

void ParseLineWithTags(benchmark::State& state, const std::string& line) {
  char buffer[4096];
  for (auto _ : state) {
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    BMessage message = ParseServerLine(buffer);
    AddLineTags(&message, line, StampNow());
    benchmark::DoNotOptimize(message.what);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

void ParseMessage(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    std::optional<IrcMessage> message = ParseIrcMessage(line);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

const std::string kPrivmsg = ":ann!ann@host.example.net PRIVMSG #lobby :hello there, how is everyone today?";
const std::string kNumeric = ":irc.example.net 353 ann = #lobby :@bob +carl ann dave erin frank";
const std::string kTagged =
    "@time=2024-05-01T12:00:00.000Z;msgid=Zm9vYmFy;account=ann "
    ":ann!ann@host.example.net PRIVMSG #lobby :hello there, how is everyone today?";

std::string LongLine() {
  std::string line = ":ann!ann@host.example.net PRIVMSG #lobby :";
  while (line.size() < 4095) line += "lorem ipsum ";
  line.resize(4095);
  return line;
}

void BM_ParsePrivmsg(benchmark::State& state) { ParseLine(state, kPrivmsg); }
void BM_ParseNumeric(benchmark::State& state) { ParseLine(state, kNumeric); }
void BM_ParseLongLine(benchmark::State& state) { ParseLine(state, LongLine()); }
void BM_ParseTaggedPrivmsg(benchmark::State& state) { ParseLine(state, kTagged); }

void BM_ParsePrivmsgWithTags(benchmark::State& state) { ParseLineWithTags(state, kPrivmsg); }
void BM_ParseTaggedPrivmsgWithTags(benchmark::State& state) { ParseLineWithTags(state, kTagged); }

void BM_IrcMessagePrivmsg(benchmark::State& state) { ParseMessage(state, kPrivmsg); }
void BM_IrcMessageNumeric(benchmark::State& state) { ParseMessage(state, kNumeric); }
void BM_IrcMessageLongLine(benchmark::State& state) { ParseMessage(state, LongLine()); }
void BM_IrcMessageTaggedPrivmsg(benchmark::State& state) { ParseMessage(state, kTagged); }

}  // namespace

BENCHMARK(BM_ParsePrivmsg);
BENCHMARK(BM_ParseNumeric);
BENCHMARK(BM_ParseLongLine);
BENCHMARK(BM_ParseTaggedPrivmsg);
BENCHMARK(BM_ParsePrivmsgWithTags);
BENCHMARK(BM_ParseTaggedPrivmsgWithTags);
BENCHMARK(BM_IrcMessagePrivmsg);
BENCHMARK(BM_IrcMessageNumeric);
BENCHMARK(BM_IrcMessageLongLine);
BENCHMARK(BM_IrcMessageTaggedPrivmsg);
BENCHMARK_MAIN();
