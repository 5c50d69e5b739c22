// Cost of turning a line into styled runs, of the wire charset conversion and
// the reading rule, and of cutting a long message.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AncientFormat.h"
#include "net/MessageSplit.h"
#include "net/WireLine.h"
#include "ui/ConvertToRuns.h"
#include "platform/text/TextEncoding.h"
#include "platform/text/WireText.h"

namespace {

// Measures markup to styled runs for one short chat line with a nick, two emphasised words and
// plain text. The StyledText is made once before the loop, so its allocation stays out of the
// figure.
void BM_ConvertToRuns_TypicalLine(benchmark::State& state) {
  // The literals are split after each \x06 because a hex escape takes in every hex digit that
  // follows: written in one piece, \x06b or \x06CF2 would be read as a single, different escape.
  const char* line =
      "\x06" "b\x06" "CF2<ann>\x06" "N\tsee \x06" "Bthis\x06" "B and \x06" "CF4that\x06" "CXA over there, "
      "it is quite a normal line of chat";
  auto out = std::make_unique<StyledText>();
  for (auto _ : state) {
    ConvertToRuns(line, out.get());
    benchmark::DoNotOptimize(out->runs.count);
  }
}
BENCHMARK(BM_ConvertToRuns_TypicalLine);

void BM_ConvertToRuns_4KiBOfEscapes(benchmark::State& state) {
  std::string line;
  const char* codes[] = {"\x06" "B", "\x06" "I", "\x06" "CF4", "\x06" "CA9x", "\x06" "N", "\x06" "CXA"};
  // The comma joins both appends into the loop's one statement, so an 'x' follows each code. One
  // round of the six codes with their 'x' is 25 bytes: 163 rounds make 4075, and five more codes
  // bring the line to exactly 4095. The resize below matters only if the codes are changed.
  for (int i = 0; line.size() < 4095; ++i) line += codes[i % 6], line += 'x';
  line.resize(4095);
  auto out = std::make_unique<StyledText>();
  for (auto _ : state) {
    ConvertToRuns(line.c_str(), out.get());
    benchmark::DoNotOptimize(out->runs.count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ConvertToRuns_4KiBOfEscapes);

void BM_ConvertFromAncient_TypicalLine(benchmark::State& state) {
  // The split after \x03 keeps the colour digits 04 out of the hex escape; h, a space and p are no
  // hex digits, so the other codes need none.
  const char* line = ":ann!a@host PRIVMSG #lobby :\x02hello\x02 there \x03" "04,01red\x03 and \x0Fplain text";
  char out[4096];
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFromAncient(line, out, sizeof out));
}
BENCHMARK(BM_ConvertFromAncient_TypicalLine);

// A received coloured line the whole way a window takes it: charset to
// UTF-8, wire codes to markup, markup to runs.
void BM_WireLineToRuns_TypicalColouredLine(benchmark::State& state) {
  const std::string line =
      ":ann!a@host PRIVMSG #lobby :\x02hello\x02 there \x03" "04,01red\x03 and \x1Ditalic\x1D \x0Fplain text";
  // Both buffers and the runs are allocated once and overwritten in each round, so only the
  // conversions are timed. utf8 holds the step in between; markup is what ConvertToRuns reads.
  auto utf8 = std::make_unique<char[]>(QELVO_READ_TEXT_SIZE);
  auto markup = std::make_unique<char[]>(QELVO_READ_TEXT_SIZE);
  auto out = std::make_unique<StyledText>();
  for (auto _ : state) {
    MarkupFromWireLine(line.data(), static_cast<int32>(line.size()), B_UTF8_CONVERSION, utf8.get(), markup.get());
    ConvertToRuns(markup.get(), out.get());
    benchmark::DoNotOptimize(out->runs.count);
  }
}
BENCHMARK(BM_WireLineToRuns_TypicalColouredLine);

// A 400-byte chat line in the wire set, with some non-ASCII in it.
std::string WireLine(uint32 encoding) {
  // Three two-byte characters for SJIS (13 bytes a piece); any other encoding gets the Latin-1
  // words (11 bytes).
  std::string piece = encoding == B_SJIS_CONVERSION ? "hello \x82\xA0\x82\xA2\x82\xA4 " : "caf\xE9 na\xEFve ";
  std::string line = ":ann!a@host PRIVMSG #lobby :";
  while (line.size() + piece.size() <= 400) line += piece;
  // Only whole pieces are added, so no two-byte character is cut; 'x' fills the rest. After the
  // 28-byte prefix, 28 SJIS pieces reach 392 bytes and take 8 of them, 33 Latin-1 pieces reach 391
  // and take 9.
  line.resize(400, 'x');
  return line;
}

void ToUtf8(benchmark::State& state, uint32 encoding) {
  std::string line = WireLine(encoding);
  char out[4096];
  for (auto _ : state) {
    // Both lengths go in by address and come back changed, dstLen as the number of bytes written,
    // so they are set anew for each conversion.
    int32 srcLen = static_cast<int32>(line.size()), dstLen = sizeof out - 1;
    convert_to_utf8(encoding, line.data(), &srcLen, out, &dstLen);
    benchmark::DoNotOptimize(dstLen);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

// The UTF-8 input is made from the wire line by one untimed conversion, so both directions work on
// the same text. utf8Len then holds its real length, which is more than 400 as the non-ASCII
// characters take more bytes in UTF-8.
void FromUtf8(benchmark::State& state, uint32 encoding) {
  std::string wire = WireLine(encoding);
  char utf8[4096];
  int32 srcLen = static_cast<int32>(wire.size()), utf8Len = sizeof utf8;
  convert_to_utf8(encoding, wire.data(), &srcLen, utf8, &utf8Len);
  char out[1024];
  for (auto _ : state) {
    // inLen is a copy because the call gets its address; utf8Len must stay intact for the next
    // round and for the byte count at the end.
    int32 inLen = utf8Len, dstLen = 1021;
    convert_from_utf8(encoding, utf8, &inLen, out, &dstLen);
    benchmark::DoNotOptimize(dstLen);
  }
  // Counts the UTF-8 bytes read, not the wire bytes written, so the rate is per byte of input as
  // in ToUtf8.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8Len));
}

BENCHMARK_CAPTURE(ToUtf8, ISO1_400B, B_ISO1_CONVERSION);
BENCHMARK_CAPTURE(ToUtf8, SJIS_400B, B_SJIS_CONVERSION);
BENCHMARK_CAPTURE(FromUtf8, ISO1_400B, B_ISO1_CONVERSION);
BENCHMARK_CAPTURE(FromUtf8, SJIS_400B, B_SJIS_CONVERSION);

// The reading rule against the plain ISO1 conversion of the same 400-byte
// line: all ASCII, Latin-1 (not UTF-8, so read as ISO1 after the check),
// UTF-8 (kept as it is), and Latin-1 under UTF8 (the CP1252 fallback).
std::string ReadLine(const char* kind) {
  // Held as a std::string so that == compares the characters and not two pointers. A kind other
  // than "ascii" or "utf8" gives the Latin-1 line.
  const std::string k = kind;
  std::string piece = k == "ascii" ? "hello there " : k == "utf8" ? "caf\xC3\xA9 na\xC3\xAFve " : "caf\xE9 na\xEFve ";
  std::string line = ":ann!a@host PRIVMSG #lobby :";
  while (line.size() + piece.size() <= 400) line += piece;
  // Padding after whole pieces keeps the "utf8" line valid: a sequence cut at byte 400 would make
  // it a line that is not UTF-8 and so measure the other case. The ASCII pieces of 12 bytes fill
  // the 372 bytes after the prefix exactly.
  line.resize(400, 'x');
  return line;
}

// Runs DecodeWireText or the plain conversion with the same arguments and buffers, so two rows
// that differ only in rule show what the check costs.
void Read(benchmark::State& state, uint32 set, const char* kind, bool rule) {
  const std::string line = ReadLine(kind);
  char out[4096];
  for (auto _ : state) {
    int32 srcLen = static_cast<int32>(line.size()), dstLen = sizeof out - 1;
    if (rule)
      DecodeWireText(set, line.data(), &srcLen, out, &dstLen);
    else
      convert_to_utf8(set, line.data(), &srcLen, out, &dstLen);
    benchmark::DoNotOptimize(dstLen);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

// The ASCII and Latin-1 lines under ISO1 come as such pairs; the last three rows have the rule
// only.
BENCHMARK_CAPTURE(Read, ConvertISO1_Ascii_400B, B_ISO1_CONVERSION, "ascii", false);
BENCHMARK_CAPTURE(Read, RuleISO1_Ascii_400B, B_ISO1_CONVERSION, "ascii", true);
BENCHMARK_CAPTURE(Read, ConvertISO1_Latin1_400B, B_ISO1_CONVERSION, "latin1", false);
BENCHMARK_CAPTURE(Read, RuleISO1_Latin1_400B, B_ISO1_CONVERSION, "latin1", true);
BENCHMARK_CAPTURE(Read, RuleISO1_Utf8_400B, B_ISO1_CONVERSION, "utf8", true);
BENCHMARK_CAPTURE(Read, RuleUTF8_Utf8_400B, B_UTF8_CONVERSION, "utf8", true);
BENCHMARK_CAPTURE(Read, RuleUTF8_Latin1_400B, B_UTF8_CONVERSION, "latin1", true);

// A 2 KiB message of words in UTF-8 cut into relayed lines.
void BM_SplitMessage_2KiB(benchmark::State& state) {
  // Each piece is 19 bytes with one-, two- and three-byte characters; 108 of them make 2052 bytes,
  // and the rate below uses that real size.
  std::string text;
  while (text.size() < 2048) text += "caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 words ";
  std::vector<MessagePiece> pieces;
  for (auto _ : state) {
    SplitMessage(60, "PRIVMSG", "#lobby", text, B_UTF8_CONVERSION, &pieces);
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitMessage_2KiB);

// Linear in length: the same ISO1 conversion over growing lines.
void BM_ToUtf8_ISO1_Length(benchmark::State& state) {
  // Every byte is a non-ASCII one that becomes two in UTF-8, so the longest line, 4096 bytes,
  // fills the 8192 of out exactly. A longer range needs a larger buffer.
  std::string line(static_cast<size_t>(state.range(0)), '\xE9');
  char out[8192];
  for (auto _ : state) {
    int32 srcLen = static_cast<int32>(line.size()), dstLen = sizeof out;
    convert_to_utf8(B_ISO1_CONVERSION, line.data(), &srcLen, out, &dstLen);
    benchmark::DoNotOptimize(dstLen);
  }
  // Gives the library the N of this run for fitting the times to a straight line.
  state.SetComplexityN(state.range(0));
}
// The lengths are 64, 256, 1024 and 4096.
BENCHMARK(BM_ToUtf8_ISO1_Length)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
