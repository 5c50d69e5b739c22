// Any bytes as a line of display markup: runs and text stay in their blocks
// and describe the text consistently.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ConvertToRuns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The line in a block of exactly its size, so a read past the NUL is seen.
  auto line = std::make_unique<char[]>(size + 1);
  std::memcpy(line.get(), data, size);
  line[size] = '\0';
  static StyledText out;
  ConvertToRuns(line.get(), &out);

  size_t length = std::strlen(line.get());
  if (out.length < 0 || out.length > QELVO_RUN_TEXT_MAX || static_cast<size_t>(out.length) > length ||
      out.text[out.length] != '\0')
    abort();
  if (out.runs.count < 1 || out.runs.count > QELVO_MAX_RUNS || out.runs.runs[0].offset != 0) abort();
  for (int32 i = 1; i < out.runs.count; ++i) {
    const text_run& run = out.runs.runs[i];
    if (run.offset < out.runs.runs[i - 1].offset || run.offset > out.length) abort();
  }
  for (int32 i = 0; i < out.length; ++i)
    if (out.text[i] == '\x01' || out.text[i] == '\0') abort();
  return 0;
}
