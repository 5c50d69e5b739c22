// Parsing cost per received line. Each iteration copies the line into a fresh
// buffer first, as the parser splits it in place; the copy is part of the figure.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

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

void BM_ParsePrivmsg(benchmark::State& state) {
  ParseLine(state, ":ann!ann@host.example.net PRIVMSG #lobby :hello there, how is everyone today?");
}

void BM_ParseNumeric(benchmark::State& state) {
  ParseLine(state, ":irc.example.net 353 ann = #lobby :@bob +carl ann dave erin frank");
}

void BM_ParseLongLine(benchmark::State& state) {
  std::string line = ":ann!ann@host.example.net PRIVMSG #lobby :";
  while (line.size() < 4095) line += "lorem ipsum ";
  line.resize(4095);
  ParseLine(state, line);
}

}  // namespace

BENCHMARK(BM_ParsePrivmsg);
BENCHMARK(BM_ParseNumeric);
BENCHMARK(BM_ParseLongLine);
BENCHMARK_MAIN();
