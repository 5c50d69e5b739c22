// Cost of reading the wire's formatting codes into text and style spans,
// beside today's translation into markup on the same lines.
#include <benchmark/benchmark.h>

#include <string>

#include "core/AncientFormat.h"
#include "core/WireFormat.h"

namespace {

const std::string kTypical =
    "\x02<nick>\x02 \x03" "04,01red\x03 and \x1Ditalic\x1D text with some length";

// 4 KiB of codes between single letters: the cost a code.
std::string CodeHeavy() {
  const char* pieces[] = {"\x02", "\x1D", "\x03" "04,01", "\x03", "\x0F", "\x03" "12"};
  std::string line;
  for (int i = 0; line.size() < 4095; ++i) line += pieces[i % 6], line += 'x';
  line.resize(4095);
  return line;
}

void Decode(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    DecodedLine decoded = DecodeWireFormat(line);
    benchmark::DoNotOptimize(decoded.spans.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

// Into one line kept from call to call, as a window's reader would.
void DecodeReused(benchmark::State& state, const std::string& line) {
  DecodedLine decoded;
  for (auto _ : state) {
    DecodeWireFormat(line, &decoded);
    benchmark::DoNotOptimize(decoded.spans.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

void Ancient(benchmark::State& state, const std::string& line) {
  static char out[4 * 4096 + 1];
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFromAncient(line.c_str(), out, sizeof out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

BENCHMARK_CAPTURE(Decode, TypicalLine, kTypical);
BENCHMARK_CAPTURE(DecodeReused, TypicalLine, kTypical);
// As the reader has it: the codes in the trailing parameter of a message.
const std::string kMessage = ":ann!a@host PRIVMSG #lobby :";

BENCHMARK_CAPTURE(Ancient, TypicalLine, kMessage + kTypical);
BENCHMARK_CAPTURE(Decode, CodeHeavy4KiB, CodeHeavy());
BENCHMARK_CAPTURE(DecodeReused, CodeHeavy4KiB, CodeHeavy());
BENCHMARK_CAPTURE(Ancient, CodeHeavy4KiB, kMessage + CodeHeavy());

}  // namespace

BENCHMARK_MAIN();
