#include "ui/LineDecor.h"

#include <algorithm>
#include <vector>

#include "core/Links.h"
#include "core/Mentions.h"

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

void ColourNick(StyledText* line, int32 from, std::string_view nick, uint8 index) {
  if (nick.empty() || index == 0 || line->runs.count == 0) return;
  const std::string_view text(line->text, static_cast<size_t>(line->length));
  text_run_array& array = line->runs;
  for (size_t at = text.find(nick, static_cast<size_t>(std::max<int32>(from, 0))); at != std::string_view::npos;
       at = text.find(nick, at + 1)) {
    const size_t end = at + nick.size();
    if ((at > 0 && IsNickByte(text[at - 1])) || (end < text.size() && IsNickByte(text[end]))) continue;
    std::vector<text_run> runs(array.runs, array.runs + array.count);
    const int32 start = static_cast<int32>(at);
    bool inLink = false;
    for (size_t i = 0; i < runs.size(); ++i) {
      const int32 runEnd = i + 1 < runs.size() ? runs[i + 1].offset : line->length;
      if (runs[i].link != 0 && runs[i].offset < static_cast<int32>(end) && runEnd > start) inLink = true;
    }
    if (inLink) continue;
    SplitAt(&runs, start);
    // As with links, the line feed after a nick at the end stays plain.
    SplitAt(&runs, static_cast<int32>(end));
    for (text_run& r : runs)
      if (r.offset >= start && r.offset < static_cast<int32>(end)) r.nick = index;
    std::vector<text_run> merged;
    for (const text_run& r : runs) AppendRun(&merged, r);
    if (merged.size() > static_cast<size_t>(QELVO_MAX_RUNS)) return;
    array.count = static_cast<int32>(merged.size());
    for (size_t i = 0; i < merged.size(); ++i) array.runs[i] = merged[i];
    return;
  }
}
