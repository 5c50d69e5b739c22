// What ignoring costs per received message: every mask of the list tried
// against the sender, none matching (the common case, and the dearest).
// Lists of 1 and of 256 masks (the bound), plain nick masks and host masks
// with stars; and one hostile mask against a long name.
#include <benchmark/benchmark.h>

#include <string>

#include "core/IgnoreMask.h"

namespace {

IgnoreList ListOf(int count, bool hostMasks) {
  IgnoreList list;
  for (int i = 0; i < count; ++i) {
    const std::string word = std::string(1, static_cast<char>('a' + i / 16)) + static_cast<char>('a' + i % 16);
    list.Add(hostMasks ? "*!*@*." + word : word + "-nick", CaseMapping::kRfc1459);
  }
  return list;
}

void Matches(benchmark::State& state, bool hostMasks) {
  const IgnoreList list = ListOf(static_cast<int>(state.range(0)), hostMasks);
  for (auto _ : state) {
    bool ignored = list.Matches("SomeUser[away]", "~someuser", "host-203-0-113-7.dsl.example.net",
                                CaseMapping::kRfc1459);
    benchmark::DoNotOptimize(ignored);
  }
}

void BM_IgnoreNickMasks(benchmark::State& state) { Matches(state, false); }
void BM_IgnoreHostMasks(benchmark::State& state) { Matches(state, true); }

void BM_IgnoreHostileMask(benchmark::State& state) {
  std::string mask;
  for (int i = 0; i < 60; ++i) mask += "*a";
  mask += "*b";
  const std::string name(400, 'a');
  for (auto _ : state) {
    bool match = WildcardMatch(mask, name, CaseMapping::kRfc1459);
    benchmark::DoNotOptimize(match);
  }
}

BENCHMARK(BM_IgnoreNickMasks)->Arg(1)->Arg(256);
BENCHMARK(BM_IgnoreHostMasks)->Arg(1)->Arg(256);
BENCHMARK(BM_IgnoreHostileMask);

}  // namespace

BENCHMARK_MAIN();
