#include "platform/interface/BTextView.h"

#include <algorithm>
#include <cstring>

#include "platform/interface/DisplayChange.h"

namespace {

const text_run kDefaultRun = {0, BFont(false, 12.0f), rgb_color{0, 0, 0, 255}};

}  // namespace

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

text_run BTextView::StyleAt(int32 offset) const {
  if (runs_.empty()) return kDefaultRun;
  auto it = std::upper_bound(runs_.begin(), runs_.end(), offset,
                             [](int32 off, const text_run& r) { return off < r.offset; });
  if (it == runs_.begin()) return runs_.front();
  return *(it - 1);
}

// Turns the caller's runs into clean ones relative to the inserted text:
// offsets inside it, never decreasing, the first at 0.
void BTextView::InsertRuns(int32 offset, int32 length, const text_run_array* runs,
                           std::vector<text_run>* inserted) {
  text_run base = StyleAt(offset > 0 ? offset - 1 : 0);
  base.offset = 0;
  inserted->clear();
  int32 count = 0;
  if (runs && stylable_) count = std::clamp<int32>(runs->count, 0, B_MAX_TEXT_RUNS);
  if (count == 0 || runs->runs[0].offset > 0) inserted->push_back(base);
  int32 last = 0;
  for (int32 i = 0; i < count; ++i) {
    text_run r = runs->runs[i];
    r.offset = std::clamp<int32>(r.offset, last, length);
    if (r.offset >= length && length > 0) break;
    last = r.offset;
    AppendRun(inserted, r);
  }
  if (inserted->empty()) inserted->push_back(base);
}

void BTextView::Insert(int32 offset, const char* text, int32 length, const text_run_array* runs) {
  if (!text || length <= 0) return;
  int32 size = TextLength();
  offset = std::clamp<int32>(offset, 0, size);
  std::vector<text_run>& inserted = change_.runs;
  InsertRuns(offset, length, runs, &inserted);
  scrolledToEnd_ = false;
  length_ += length;
  lines_ += static_cast<int32>(std::count(text, text + length, '\n'));
  if (KeepsText()) text_.insert(static_cast<size_t>(offset), text, static_cast<size_t>(length));

  if (offset == size) {
    AppendRuns(&runs_, inserted, offset);
  } else {
    // In the middle: rebuild the runs around the new text.
    text_run after = StyleAt(offset);
    std::vector<text_run> merged;
    merged.reserve(runs_.size() + inserted.size() + 1);
    size_t i = 0;
    for (; i < runs_.size() && runs_[i].offset < offset; ++i) AppendRun(&merged, runs_[i]);
    AppendRuns(&merged, inserted, offset);
    after.offset = offset + length;
    AppendRun(&merged, after);
    for (; i < runs_.size(); ++i) {
      if (runs_[i].offset == offset) continue;  // continues as `after`
      text_run moved = runs_[i];
      moved.offset += length;
      AppendRun(&merged, moved);
    }
    runs_ = std::move(merged);
  }
  if (IsOnDisplay()) {
    // The text after an insert in the middle keeps its style there too.
    change_.kind = offset == size ? DisplayChange::TextAppend : DisplayChange::TextInsert;
    change_.view = ViewId();
    change_.index = offset;
    change_.flag = false;
    change_.text.assign(text, static_cast<size_t>(length));
    Emit(std::move(change_));
  }
}

void BTextView::SetText(const char* text, const text_run_array* runs) {
  SetText(text, text ? static_cast<int32>(std::strlen(text)) : 0, runs);
}

void BTextView::SetText(const char* text, int32 length, const text_run_array* runs) {
  text_.clear();
  runs_.clear();
  length_ = 0;
  lines_ = 0;
  scrolledToEnd_ = false;
  if (!text || length <= 0) length = 0;
  if (length > 0) {
    InsertRuns(0, length, runs, &runs_);
    length_ = length;
    lines_ = static_cast<int32>(std::count(text, text + length, '\n'));
    if (KeepsText()) text_.assign(text, static_cast<size_t>(length));
  }
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextReset, ViewId());
    c.text.assign(text ? text : "", static_cast<size_t>(length));
    c.runs = runs_;
    Emit(std::move(c));
  }
}

void BTextView::ScrollToSelection() {
  scrolledToEnd_ = true;
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::TextAppend, ViewId());
    c.flag = true;
    Emit(std::move(c));
  }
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
  DisplayChange all(DisplayChange::TextReset, ViewId());
  // The bytes go to the display, which keeps them from now on.
  all.text = std::move(text_);
  text_ = std::string();
  handedOver_ = true;
  all.runs = runs_;
  all.flag = scrolledToEnd_;
  out->push_back(std::move(all));
}
