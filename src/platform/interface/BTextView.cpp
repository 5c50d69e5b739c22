/*
 * Keeps a styled text as line ends, style runs and a length and, until a display takes them, the
 * bytes and line times. Insert and SetText clean the caller's runs, update the model, send the
 * change when the view is shown, and last trim the oldest lines past the limit. Offsets in runs_
 * and ends_ are stored base_ higher than the text's own, so whoever reads them takes base_ off.
 * Describe hands bytes and times to the display for good; later inserts work from the runs, line
 * ends and length alone.
 */
#include "platform/interface/BTextView.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/app/BMessage.h"
#include "platform/interface/BWindow.h"
#include "platform/interface/DisplayChange.h"
#include "platform/interface/InterfaceDefs.h"

namespace {

const text_run kDefaultRun = {0, BFont(false, 12.0f), rgb_color{0, 0, 0, 255}};

}  // namespace

// Finds or makes the id for a run's style. Making one may first renumber the whole table through
// CompactStyles, so an id read before this call can be stale after it.
uint32 BTextView::StyleId(const text_run& run) {
  const text_run_style key(run);
  auto it = styleIds_.find(key);
  if (it != styleIds_.end()) return it->second;
  // Colours that change with every run cannot grow the table past what the
  // kept runs use.
  if (styles_.size() >= 1024 && styles_.size() > 2 * runs_.size()) CompactStyles();
  const auto id = static_cast<uint32>(styles_.size());
  // With the offset at 0 the table holds the style alone; Unpack puts each run's own offset back.
  text_run style = run;
  style.offset = 0;
  styles_.push_back(style);
  styleIds_.emplace(key, id);
  return id;
}

void BTextView::CompactStyles() {
  // UINT32_MAX marks a style that no run has used so far. New ids follow the order of first use:
  // runs with styles 5, 2, 5 come out as 0, 1, 0, and the unused styles are left behind.
  std::vector<uint32> moved(styles_.size(), UINT32_MAX);
  std::vector<text_run> kept;
  styleIds_.clear();
  for (StoredRun& r : runs_) {
    if (moved[r.style] == UINT32_MAX) {
      moved[r.style] = static_cast<uint32>(kept.size());
      kept.push_back(styles_[r.style]);
      styleIds_.emplace(text_run_style(kept.back()), moved[r.style]);
    }
    r.style = moved[r.style];
  }
  styles_ = std::move(kept);
}

text_run BTextView::Unpack(const StoredRun& r) const {
  text_run run = styles_[r.style];
  run.offset = r.offset;
  return run;
}

void BTextView::AppendStored(const text_run& run) {
  // The earlier run at this offset would cover no bytes, so the new one replaces it.
  if (!runs_.empty() && runs_.back().offset == run.offset) runs_.pop_back();
  // Has to come before the comparison below: StyleId may renumber the styles in runs_, and a style
  // read from back() earlier would then name another entry.
  const uint32 style = StyleId(run);
  if (!runs_.empty() && runs_.back().style == style) return;
  runs_.push_back({run.offset, style});
}

BTextView::BTextView(BRect frame, const char* name, BRect textRect, uint32 resizingMode,
                     uint32 flags)
    : BView(frame, name, resizingMode, flags), change_(DisplayChange::TextAppend), textRect_(textRect) {
  kind_ = ViewKind::TextView;
}

BTextView::~BTextView() = default;

void BTextView::SetTextRect(BRect rect) {
  textRect_ = rect;
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextRect, ViewId());
    c.rect = rect;
    Emit(std::move(c));
  }
}

void BTextView::SetTabWidth(float width) {
  tabWidth_ = width;
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextTabWidth, ViewId());
    c.number = width;
    Emit(std::move(c));
  }
}

void BTextView::MakeEditable(bool editable) {
  editable_ = editable;
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextEditable, ViewId());
    c.flag = editable;
    Emit(std::move(c));
  }
}

void BTextView::SetStylable(bool stylable) { stylable_ = stylable; }

void BTextView::SetStampMode(StampMode mode) {
  stampMode_ = mode;
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextStamps, ViewId());
    c.index = static_cast<int32>(mode);
    Emit(std::move(c));
  }
}

// Gives 0 for a line out of range, and for every line once Describe has emptied times_.
int64 BTextView::TimeOfLine(int32 line) const {
  return line >= 0 && size_t(line) < times_.size() ? times_[size_t(line)] : 0;
}

text_run BTextView::StyleAt(int32 offset) const {
  if (runs_.empty()) return kDefaultRun;
  // Widened first, as offset plus base_ may not fit in 32 bits.
  const int64_t stored = int64_t(offset) + base_;
  // Finds the first run that starts past the offset; the one before it is in force. With runs at 0
  // and 5, offset 4 gives the first and offset 5 the second.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), stored,
                             [](int64_t off, const StoredRun& r) { return off < r.offset; });
  text_run r = Unpack(it == runs_.begin() ? runs_.front() : *(it - 1));
  r.offset = std::max(0, r.offset - base_);
  return r;
}

text_run BTextView::RunAt(int32 index) const {
  text_run r = Unpack(runs_[static_cast<size_t>(index)]);
  r.offset -= base_;
  return r;
}

DisplayChange BTextView::LimitChange() const {
  DisplayChange c(DisplayChange::TextLimit, ViewId());
  c.index = maxLines_;
  return c;
}

void BTextView::SetMaxLines(int32 lines) {
  // A negative limit counts as none. Raising the limit does not bring back lines that have left.
  maxLines_ = std::max<int32>(0, lines);
  // The display trims by the same rule when it learns the limit.
  if (IsOnDisplay()) Emit(LimitChange());
  Trim();
}

void BTextView::Trim() {
  if (maxLines_ <= 0 || lines_ <= maxLines_) return;
  const size_t gone = static_cast<size_t>(lines_ - maxLines_);
  // The cut lies just past the last line feed to go. With line ends 2, 5, 7 and a limit of 2, one
  // line goes and the cut is 2: the length falls from 7 to 5, base_ rises by 2, and the ends 5 and
  // 7 now read as 3 and 5.
  const int32 cut = ends_[gone - 1] - base_;
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(gone));
  // times_ is empty once the display has the text while ends_ is not, hence the smaller count.
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(std::min(gone, times_.size())));
  lines_ -= static_cast<int32>(gone);
  length_ -= cut;
  base_ += cut;
  while (runs_.size() > 1 && runs_[1].offset <= base_) runs_.pop_front();
  // The first kept run may have started inside the dropped text. Raised to base_, it reads as
  // offset 0 again.
  if (!runs_.empty()) runs_.front().offset = base_;
  if (KeepsText()) {
    head_ += static_cast<size_t>(cut);
    // Shifting the bytes once they are as many as those kept costs each
    // byte once.
    if (head_ >= text_.size() - head_) {
      text_.erase(0, head_);
      head_ = 0;
    }
  }
  if (base_ >= (1 << 29)) {
    // Far from overflowing: stored offsets come back to the text's own.
    for (StoredRun& r : runs_) r.offset -= base_;
    for (int32& e : ends_) e -= base_;
    base_ = 0;
  }
}

// Takes runs at the text's own offsets and sets base_ to 0. ends_ shares base_, so the caller must
// have brought it to the text's own offsets too.
void BTextView::Rebuild(std::vector<text_run>&& runs) {
  base_ = 0;
  runs_.clear();
  for (const text_run& r : runs) AppendStored(r);
}

// Turns the caller's runs into clean ones relative to the inserted text:
// offsets inside it, never decreasing, the first at 0.
void BTextView::InsertRuns(int32 offset, int32 length, const text_run_array* runs,
                           std::vector<text_run>* inserted) {
  // Text without runs continues the style of the byte before it: an insert at 3, where a new run
  // starts, takes the style in force at 2. At offset 0 it takes the first run's style, or the
  // default when there are no runs.
  text_run base = StyleAt(offset > 0 ? offset - 1 : 0);
  base.offset = 0;
  inserted->clear();
  int32 count = 0;
  if (runs && stylable_) count = std::clamp<int32>(runs->count, 0, B_MAX_TEXT_RUNS);
  // Bytes ahead of the caller's first run need a style as well, so base covers them from 0.
  if (count == 0 || runs->runs[0].offset > 0) inserted->push_back(base);
  int32 last = 0;
  for (int32 i = 0; i < count; ++i) {
    text_run r = runs->runs[i];
    // An offset out of order is pulled up to the one before it: 0, 5, 3 in ten bytes become 0, 5,
    // 5. A run at or past the end has no bytes to style and ends the loop.
    r.offset = std::clamp<int32>(r.offset, last, length);
    if (r.offset >= length && length > 0) break;
    last = r.offset;
    AppendRun(inserted, r);
  }
  if (inserted->empty()) inserted->push_back(base);
}

void BTextView::Insert(int32 offset, const char* text, int32 length, const text_run_array* runs,
                       int64 micros) {
  if (!text || length <= 0) return;
  if (micros == 0) micros = StampNow();
  int32 size = TextLength();
  offset = std::clamp<int32>(offset, 0, size);
  std::vector<text_run>& inserted = change_.runs;
  // Reads the styles around the insert from runs_, so it has to run before they change.
  InsertRuns(offset, length, runs, &inserted);
  scrolledToEnd_ = false;
  length_ += length;
  const int32 newLines = static_cast<int32>(std::count(text, text + length, '\n'));
  lines_ += newLines;
  if (KeepsText()) text_.insert(head_ + static_cast<size_t>(offset), text, static_cast<size_t>(length));

  // At the end no stored offset moves: the new runs and line ends are added with base_ on top,
  // whatever the size of the text before them.
  if (offset == size) {
    for (text_run r : inserted) {
      r.offset += offset + base_;
      AppendStored(r);
    }
    for (const char* p = text; (p = static_cast<const char*>(memchr(p, '\n', size_t(text + length - p)))); ++p)
      ends_.push_back(base_ + offset + static_cast<int32>(p - text) + 1);
    if (KeepsText()) times_.insert(times_.end(), size_t(newLines), micros);
  } else {
    // In the middle: rebuild the runs around the new text.
    text_run after = StyleAt(offset);
    std::vector<text_run> merged;
    merged.reserve(runs_.size() + inserted.size() + 1);
    size_t i = 0;
    for (; i < runs_.size() && runs_[i].offset - base_ < offset; ++i) AppendRun(&merged, RunAt(int32(i)));
    AppendRuns(&merged, inserted, offset);
    // Gives the rest of the old text its style back. With runs at 0 and 3 and two bytes inserted
    // at 3, merged holds the run at 0, the inserted runs from 3, and the old second style at 5.
    after.offset = offset + length;
    AppendRun(&merged, after);
    for (; i < runs_.size(); ++i) {
      if (runs_[i].offset - base_ == offset) continue;  // continues as `after`
      text_run moved = RunAt(int32(i));
      moved.offset += length;
      AppendRun(&merged, moved);
    }
    // The line ends after the insert move by its length; its own join them.
    std::deque<int32> ends;
    size_t e = 0;
    // An end equal to offset belongs to a line feed just before the insert, so it stays.
    // Afterwards e is the number of lines that end before the new text, which is also where the
    // new times go.
    for (; e < ends_.size() && ends_[e] - base_ <= offset; ++e) ends.push_back(ends_[e] - base_);
    if (KeepsText())
      times_.insert(times_.begin() + static_cast<std::ptrdiff_t>(std::min(e, times_.size())), size_t(newLines), micros);
    for (int32 k = 0; k < length; ++k)
      if (text[k] == '\n') ends.push_back(offset + k + 1);
    for (; e < ends_.size(); ++e) ends.push_back(ends_[e] - base_ + length);
    ends_ = std::move(ends);
    Rebuild(std::move(merged));
  }
  if (IsOnDisplay()) {
    // The text after an insert in the middle keeps its style there too.
    change_.kind = offset == size ? DisplayChange::TextAppend : DisplayChange::TextInsert;
    change_.view = ViewId();
    // Counts in the text as it stood before Trim below, so the change is sent first.
    change_.index = offset;
    // change_ is reused, so this is set on every insert; a true flag is how ScrollToSelection asks
    // for the end of the text.
    change_.flag = false;
    change_.limit = maxLines_;
    change_.skipped = 0;
    change_.text.assign(text, static_cast<size_t>(length));
    change_.times.assign(size_t(newLines), micros);
    Emit(std::move(change_));
  }
  Trim();
}

void BTextView::SetText(const char* text, const text_run_array* runs) {
  SetText(text, text ? static_cast<int32>(std::strlen(text)) : 0, runs);
}

void BTextView::SetText(const char* text, int32 length, const text_run_array* runs) {
  text_.clear();
  head_ = 0;
  runs_.clear();
  styles_.clear();
  styleIds_.clear();
  ends_.clear();
  times_.clear();
  base_ = 0;
  length_ = 0;
  lines_ = 0;
  scrolledToEnd_ = false;
  if (!text || length <= 0) length = 0;
  std::vector<text_run> all;
  if (length > 0) {
    // runs_ is empty by now, so text without runs starts in the default style and not in that of
    // the text it replaces.
    InsertRuns(0, length, runs, &all);
    for (const text_run& r : all) AppendStored(r);
    length_ = length;
    for (int32 k = 0; k < length; ++k)
      if (text[k] == '\n') ends_.push_back(k + 1);
    lines_ = static_cast<int32>(ends_.size());
    if (KeepsText()) {
      text_.assign(text, static_cast<size_t>(length));
      times_.assign(ends_.size(), StampNow());
    }
  }
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextReset, ViewId());
    c.text.assign(text ? text : "", static_cast<size_t>(length));
    c.runs = std::move(all);
    c.times.assign(ends_.size(), StampNow());
    c.limit = maxLines_;
    Emit(std::move(c));
  }
  Trim();
}

void BTextView::ScrollToSelection() {
  scrolledToEnd_ = true;
  if (IsOnDisplay()) {
    // An append without text: it adds nothing and its flag asks the display to show the end.
    DisplayChange c(DisplayChange::TextAppend, ViewId());
    c.flag = true;
    c.limit = maxLines_;
    Emit(std::move(c));
  }
}

void BTextView::FindLines(const char* needle) {
  const std::string want = needle ? needle : "";
  // After the hand-over there are no bytes here to search, even if the window is off the display.
  if (IsOnDisplay() || !KeepsText()) {
    DisplayChange c(DisplayChange::TextFind, ViewId());
    c.text = want;
    Emit(std::move(c));
    return;
  }
  BMessage found(B_TEXT_FOUND);
  found.AddInt32("view", ViewId());
  found.AddString("text", want.c_str());
  // Folds ASCII letters only. The bytes of other UTF-8 characters pass unchanged and so have to
  // match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string folded = want;
  for (char& c : folded) c = lower(c);
  std::vector<std::string> lines;
  std::string_view text(Text());
  // The last line needs no line feed to be searched, and a line feed at the very end adds no empty
  // line.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    std::string lowered = line;
    for (char& c : lowered) c = lower(c);
    if (lowered.find(folded) != std::string::npos) lines.push_back(std::move(line));
    at = end + 1;
  }
  // The newest are the ones wanted.
  size_t more = lines.size() > size_t(kFoundLines) ? lines.size() - kFoundLines : 0;
  // With 620 matches more is 120: the first 120 are only counted, and the last 500 go out in text
  // order.
  for (size_t i = more; i < lines.size(); ++i) found.AddString("line", lines[i].c_str());
  found.AddInt32("more", static_cast<int32>(more));
  if (Window()) Window()->PostMessage(&found);
}

void BTextView::Draw(BRect updateRect) { (void)updateRect; }

void BTextView::Describe(std::vector<DisplayChange>* out) const {
  BView::Describe(out);
  DisplayChange tab(DisplayChange::TextTabWidth, ViewId());
  tab.number = tabWidth_;
  out->push_back(std::move(tab));
  DisplayChange rect(DisplayChange::TextRect, ViewId());
  rect.rect = textRect_;
  out->push_back(std::move(rect));
  DisplayChange editable(DisplayChange::TextEditable, ViewId());
  editable.flag = editable_;
  out->push_back(std::move(editable));
  if (maxLines_ > 0) out->push_back(LimitChange());
  DisplayChange stamps(DisplayChange::TextStamps, ViewId());
  stamps.index = static_cast<int32>(stampMode_);
  out->push_back(std::move(stamps));
  DisplayChange all(DisplayChange::TextReset, ViewId());
  // The bytes go to the display, which keeps them from now on.
  all.text = std::move(text_);
  // Bytes before head_ belong to lines that left at the limit. Runs, length and line ends no
  // longer count them, so sending them would shift each offset on the display.
  all.text.erase(0, head_);
  // A moved-from string has no promised content. Emptied, and with head_ at 0, it makes Text() an
  // empty string instead of a pointer past the end.
  text_ = std::string();
  head_ = 0;
  handedOver_ = true;
  all.times.assign(times_.begin(), times_.end());
  times_ = std::deque<int64>();
  // Copied, not moved: StyleAt and later inserts still need the runs here.
  for (int32 i = 0; i < CountRuns(); ++i) all.runs.push_back(RunAt(i));
  all.flag = scrolledToEnd_;
  all.limit = maxLines_;
  out->push_back(std::move(all));
}
