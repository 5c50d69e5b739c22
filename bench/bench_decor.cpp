// Cost a window adds to each line it shows: finding its links and marking
// them in the runs, and looking for a mention of the user.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Links.h"
#include "core/Mentions.h"
#include "ui/LineDecor.h"

namespace {

const char* kChat = "<bob>\tsee this and that over there, it is quite a normal line of chat";
const char* kLinks = "<bob>\tsee https://en.wikipedia.org/wiki/Foo_(bar), www.example.org and #qelvo today";

void BM_DecorateLine(benchmark::State& state, const char* line) {
  auto out = std::make_unique<StyledText>();
  for (auto _ : state) {
    ConvertToRuns(line, out.get());
    DecorateLine(out.get(), "#&", false);
    benchmark::DoNotOptimize(out->runs.count);
  }
}
BENCHMARK_CAPTURE(BM_DecorateLine, PlainChat, kChat);
BENCHMARK_CAPTURE(BM_DecorateLine, ThreeLinks, kLinks);

// The worst a 16 KiB line can do: a link finder's start at every byte.
void BM_FindLinks_16KiBOfNearMisses(benchmark::State& state) {
  std::string text;
  while (text.size() < 16000) text += "http:/ www #";
  for (auto _ : state) benchmark::DoNotOptimize(FindLinks(text, "#&").size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindLinks_16KiBOfNearMisses);

void BM_FindMention_32Words(benchmark::State& state) {
  std::string words;
  for (int i = 0; i < 32; ++i) words += "word" + std::to_string(i) + " ";
  const std::vector<std::string> highlights = SplitHighlights(words);
  const std::string text = std::string(kChat) + " and some more words to read through";
  for (auto _ : state)
    benchmark::DoNotOptimize(FindMention(text, "Qelvoer", highlights, CaseMapping::kRfc1459).has_value());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindMention_32Words);

}  // namespace

BENCHMARK_MAIN();
