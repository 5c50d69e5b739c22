// Any bytes as a line of display markup: runs and text stay in their blocks
// and describe the text consistently; well-formed UTF-8 comes out
// well-formed, whatever escape or cut falls next to a character. The same
// bytes as wire text, through ConvertFromAncient first, give no more runs
// than the line's codes can make, and end plain.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/AncientFormat.h"
#include "ui/ConvertToRuns.h"
#include "platform/text/Utf8.h"

namespace {

void Check(const char* line, const StyledText& out) {
  size_t length = std::strlen(line);
  if (out.length < 0 || out.length > QELVO_RUN_TEXT_MAX || static_cast<size_t>(out.length) > 2 * length ||
      out.text[out.length] != '\0')
    abort();
  if (out.runs.count < 1 || out.runs.count > QELVO_MAX_RUNS || out.runs.runs[0].offset != 0) abort();
  for (int32 i = 1; i < out.runs.count; ++i) {
    const text_run& run = out.runs.runs[i];
    if (run.offset < out.runs.runs[i - 1].offset || run.offset > out.length) abort();
  }
  // No control byte is drawn: each shows as ^X (the client's tabs stay).
  for (int32 i = 0; i < out.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(out.text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) abort();
  }
  if (Utf8Valid(line, length) && !Utf8Valid(out.text, static_cast<size_t>(out.length))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The line in a block of exactly its size, so a read past the NUL is seen.
  auto line = std::make_unique<char[]>(size + 1);
  std::memcpy(line.get(), data, size);
  line[size] = '\0';
  static StyledText out;
  ConvertToRuns(line.get(), &out);
  Check(line.get(), out);

  const size_t length = std::strlen(line.get());
  auto markup = std::make_unique<char[]>(4 * length + 1);
  ConvertFromAncient(line.get(), markup.get(), 4 * length + 1);
  ConvertToRuns(markup.get(), &out);
  Check(markup.get(), out);
  // One run an escape at most, so the escapes' bound holds for the runs.
  int32 controls = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) ++controls;
  }
  if (out.runs.count - 1 > (controls == 0 ? 0 : 4 * controls + 1)) abort();
  // Nothing styled outlasts the line: the last run is plain, unless the
  // runs ran out before the plain code.
  const text_run& last = out.runs.runs[out.runs.count - 1];
  const text_run& base = out.runs.runs[0];
  if (out.runs.count < QELVO_MAX_RUNS && !last.DrawsLike(base)) abort();
  if (base.underline || base.strike || base.mono || base.painted || base.font.IsBold()) abort();
  if (std::memchr(out.text, QELVO_STYLE_ESCAPE, static_cast<size_t>(out.length))) abort();
  return 0;
}
