#include "ui/LineDecor.h"

#include <vector>

#include "core/Links.h"

namespace {

// Splits the runs at offset so that one starts there; the new run draws as
// the one it was cut from.
void SplitAt(std::vector<text_run>* runs, int32 offset) {
  size_t i = 0;
  while (i + 1 < runs->size() && (*runs)[i + 1].offset <= offset) ++i;
  if ((*runs)[i].offset == offset) return;
  text_run cut = (*runs)[i];
  cut.offset = offset;
  runs->insert(runs->begin() + static_cast<std::ptrdiff_t>(i) + 1, cut);
}

}  // namespace

void DecorateLine(StyledText* line, std::string_view chantypes, bool mention) {
  text_run_array& array = line->runs;
  std::vector<text_run> runs(array.runs, array.runs + array.count);
  for (const LinkSpan& span : FindLinks(std::string_view(line->text, static_cast<size_t>(line->length)), chantypes)) {
    std::vector<text_run> marked = runs;
    const int32 start = static_cast<int32>(span.offset);
    const int32 end = static_cast<int32>(span.offset + span.length);
    SplitAt(&marked, start);
    // A link at the very end still gets a plain run after it: the line
    // feed the window appends is no part of it.
    SplitAt(&marked, end);
    for (text_run& r : marked)
      if (r.offset >= start && r.offset < end) r.link = static_cast<uint8>(span.kind);
    if (marked.size() > static_cast<size_t>(QELVO_MAX_RUNS)) break;
    runs = std::move(marked);
  }
  if (mention) {
    for (text_run& r : runs) {
      r.painted = true;
      r.background = QELVO_MENTION_COLOR;
      r.font = BFont(true, r.font.Size(), r.font.Shear());
    }
  }
  // Styles that now draw alike (a mention makes bold and plain one) merge.
  std::vector<text_run> merged;
  for (const text_run& r : runs) AppendRun(&merged, r);
  array.count = static_cast<int32>(merged.size());
  for (size_t i = 0; i < merged.size(); ++i) array.runs[i] = merged[i];
}
