// Any bytes as a nick and a line of markup (split at the first line feed):
// the nick's colour index is 1..16 under every mapping and the same for
// every folded variant of it; colouring the nick in the decorated line
// keeps its text and every other style, marks one stretch that is exactly
// the nick standing as a word outside links at or after the start given,
// and marks none only when there is no such place (or no room in the runs).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/Mentions.h"
#include "core/NickColours.h"
#include "ui/ConvertToRuns.h"
#include "ui/LineDecor.h"

namespace {

text_run RunOver(const StyledText& line, int32 offset) {
  int32 i = 0;
  while (i + 1 < line.runs.count && line.runs.runs[i + 1].offset <= offset) ++i;
  return line.runs.runs[i];
}

bool InLink(const StyledText& line, int32 start, int32 end) {
  for (int32 at = start; at < end; ++at)
    if (RunOver(line, at).link != 0) return true;
  return false;
}

bool AloneAt(std::string_view text, size_t at, std::string_view nick) {
  if (text.substr(at, nick.size()) != nick) return false;
  if (at > 0 && IsNickByte(text[at - 1])) return false;
  return at + nick.size() == text.size() || !IsNickByte(text[at + nick.size()]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t feed = input.find('\n');
  if (feed == std::string::npos) return 0;
  // The nick in a block of exactly its size, so a read past it is seen.
  const std::unique_ptr<char[]> block(new char[feed ? feed : 1]);
  memcpy(block.get(), data, feed);
  const std::string_view nick(block.get(), feed);
  for (CaseMapping mapping : {CaseMapping::kAscii, CaseMapping::kRfc1459, CaseMapping::kStrictRfc1459}) {
    const uint8_t index = NickColourIndex(nick, mapping);
    if (index < 1 || index > kNickColours) abort();
    std::string upper(nick);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (NickColourIndex(upper, mapping) != index || NickColourIndex(FoldName(mapping, nick), mapping) != index)
      abort();
  }

  auto line = std::make_unique<StyledText>();
  ConvertToRuns(input.c_str() + feed + 1, line.get());
  DecorateLine(line.get(), "#&", size % 2 == 0);
  auto before = std::make_unique<StyledText>(*line);
  const int32 from = static_cast<int32>(size % 7);
  ColourNick(line.get(), from, nick, 1 + static_cast<uint8>(size % 17));
  if (line->length != before->length || memcmp(line->text, before->text, static_cast<size_t>(line->length)) != 0)
    abort();
  if (line->runs.count < 1 || line->runs.count > QELVO_MAX_RUNS || line->runs.runs[0].offset != 0) abort();
  int32 start = -1, end = -1;
  for (int32 i = 0; i < line->runs.count; ++i) {
    const text_run& r = line->runs.runs[i];
    if (i > 0 && (r.offset <= line->runs.runs[i - 1].offset || r.DrawsLike(line->runs.runs[i - 1]))) abort();
    if (r.offset > line->length) abort();
    if (r.nick == 0) continue;
    if (start >= 0 && r.offset != end) abort();  // one stretch
    if (start < 0) start = r.offset;
    end = i + 1 < line->runs.count ? line->runs.runs[i + 1].offset : line->length;
  }
  for (int32 at = 0; at <= line->length; ++at) {
    text_run now = RunOver(*line, at);
    now.nick = 0;
    if (!now.DrawsLike(RunOver(*before, at))) abort();
  }
  const std::string_view text(line->text, static_cast<size_t>(line->length));
  // The first place the nick could be coloured, the slow way.
  int32 first = -1;
  for (size_t at = static_cast<size_t>(from); !nick.empty() && at + nick.size() <= text.size(); ++at)
    if (AloneAt(text, at, nick) && !InLink(*before, static_cast<int32>(at), static_cast<int32>(at + nick.size()))) {
      first = static_cast<int32>(at);
      break;
    }
  if (start >= 0) {
    if (start != first || end - start != static_cast<int32>(nick.size())) abort();
  } else if (first >= 0 && before->runs.count + 2 <= QELVO_MAX_RUNS) {
    abort();
  }
  return 0;
}
