/*
 * Keeps the rows of a single-selection list and reports their changes to the display. Capture runs
 * an item's DrawItem and stores the text and colour in the item; PutRow later copies them into a
 * DisplayChange, so sending a row again needs no new drawing. Single edits and bulk inserts go out
 * as insert, remove or replace changes, while merging, sorting and emptying resend the list
 * through EmitReset. selected_ points at the one selected item, and code that changes it also
 * updates that item's own flag. Reports from the display arrive in HandleDisplayMessage and name
 * rows by item id, not by index.
 */
#include "platform/interface/BListView.h"

#include <algorithm>
#include <iterator>

#include "platform/interface/BWindow.h"
#include "platform/interface/ChunkedSequence.h"
#include "platform/interface/DisplayChange.h"

BListView::BListView(BRect frame, const char* name, list_view_type type, uint32 resizingMode,
                     uint32 flags)
    : BView(frame, name, resizingMode, flags),
      type_(type),
      items_(std::make_unique<ChunkedSequence<BListItem*>>()) {
  kind_ = ViewKind::ListView;
}

// Defined here because the header only declares ChunkedSequence, and unique_ptr needs the full
// type to destroy it.
BListView::~BListView() { delete invocation_; }

namespace {

// Rows added in bulk lie scattered in memory, in no order the list has: the
// next ones are fetched while this one is drawn.
constexpr size_t kAhead = 16;
// What a row's text and tooltip take, about: a change's buffer is sized once.
constexpr size_t kRowBytes = 24;
// Up to this many rows at once go with their tooltips; more go without,
// and the display asks for a row's when the pointer rests on it.
constexpr size_t kRowsWithToolTips = 256;

// Asks for the memory at bytes 0, 64 and 128 of the item. A prefetch is a hint that does not
// fault, so an item shorter than that does no harm.
void Prefetch(const BListItem* item) {
  const char* at = reinterpret_cast<const char*>(item);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  __builtin_prefetch(at + 128);
}

// The item kAhead on, and what the one halfway there reads beyond itself
// (fetched kAhead / 2 rows ago).
void PrefetchAhead(const std::vector<BListItem*>& items, size_t i) {
  // At i = 10 this requests item 26 and calls Prefetch() on item 18, whose own memory was
  // requested at i = 2. The virtual call has to read the item itself, so it comes later than the
  // request for it. Near the end the bounds checks drop first one step, then the other.
  if (i + kAhead < items.size()) Prefetch(items[i + kAhead]);
  if (i + kAhead / 2 < items.size()) items[i + kAhead / 2]->Prefetch();
}

}  // namespace

// Points the view's draw capture at the item's shown_ and shownColor_ while DrawItem runs, then
// switches it off again. PutRow sends what the last Capture stored, so a row must be captured
// before it is first sent and again after its look changes.
void BListView::Capture(BListItem* item) {
  // The row shows what the item draws; drawing here must not leave traces.
  // It draws as not selected: the display marks the selection its own way.
  rgb_color high = HighColor();
  BPoint pen = PenLocation();
  const bool selected = item->IsSelected();
  item->Deselect();
  // Clears what the previous drawing left, so old text does not stay in front of the new.
  item->shown_.clear();
  item->shownColor_ = rgb_color{0, 0, 0, 255};
  SetDrawCapture(&item->shown_, &item->shownColor_);
  // Rectangle edges are inclusive: a height of 16 gives a bottom of 15, which covers 16 pixels.
  item->DrawItem(this, BRect(0, 0, Bounds().Width(), item->Height() - 1), true);
  SetDrawCapture(nullptr);
  if (selected) item->Select();
  SetHighColor(high);
  MovePenTo(pen);
}

bool BListView::AddItem(BListItem* item) { return AddItem(item, CountItems()); }

// An index equal to CountItems() appends. A null item or an index outside that range returns false
// before anything is touched.
bool BListView::AddItem(BListItem* item, int32 index) {
  if (!item || index < 0 || index > CountItems()) return false;
  // A new row joins unselected, since selected_ does not point at it even if its flag was left set
  // elsewhere.
  item->Deselect();
  Capture(item);
  items_->Insert(index, item);
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::ListInsert, ViewId());
    c.index = index;
    PutRow(&c, item);
    Emit(std::move(c));
  }
  return true;
}

bool BListView::AddList(const std::vector<BListItem*>& items, int32 index) {
  if (index < 0 || index > CountItems()) return false;
  // Nulls are looked for before the first insert, so a bad list is refused whole instead of being
  // added in part.
  for (BListItem* item : items)
    if (!item) return false;
  const bool shown = IsOnDisplay();
  DisplayChange c(DisplayChange::ListInsert, ViewId());
  c.index = index;
  if (shown) {
    c.rows.reserve(items.size());
    c.text.reserve(items.size() * kRowBytes);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    PrefetchAhead(items, i);
    BListItem* item = items[i];
    item->Deselect();
    Capture(item);
    // With index 5, three items go to 5, 6 and 7 and keep their order; c.index stays 5 for the
    // whole block.
    items_->Insert(index + static_cast<int32>(i), item);
    if (shown) PutRow(&c, item, items.size() <= kRowsWithToolTips);
  }
  // An empty list succeeds without sending a change.
  if (shown && !c.rows.empty()) Emit(std::move(c));
  return true;
}

// Captures only the new rows, then makes one pass over a flat copy of the list and the new items.
// Rows already listed keep their captured text. An empty items vector returns true and sends
// nothing, but a missing compare fails even then.
bool BListView::MergeList(const std::vector<BListItem*>& items, int (*compare)(const void*, const void*)) {
  if (!compare) return false;
  for (BListItem* item : items)
    if (!item) return false;
  if (items.empty()) return true;
  for (size_t i = 0; i < items.size(); ++i) {
    PrefetchAhead(items, i);
    items[i]->Deselect();
    Capture(items[i]);
  }
  std::vector<BListItem*> listed = items_->Flatten();
  std::vector<BListItem*> all;
  all.reserve(listed.size() + items.size());
  // On equal ones std::merge takes from the list first.
  auto less = [compare](BListItem* const& a, BListItem* const& b) { return compare(&a, &b) < 0; };
  // Relies on both inputs being ordered by compare already. Keys 1, 3, 3 in the list and 2, 3 in
  // items give 1, 2, 3, 3, 3, with the new 3 last.
  std::merge(listed.begin(), listed.end(), items.begin(), items.end(), std::back_inserter(all), less);
  items_->Assign(std::move(all));
  EmitReset();
  return true;
}

BListItem* BListView::RemoveItem(int32 index) {
  if (index < 0 || index >= CountItems()) return nullptr;
  // Read before the removal, because afterwards this index names the following row or none.
  BListItem* item = items_->At(index);
  RemoveItems(index, 1);
  return item;
}

bool BListView::RemoveItem(BListItem* item) {
  int32 index = IndexOf(item);
  if (index < 0) return false;
  return RemoveItems(index, 1);
}

bool BListView::RemoveItems(int32 index, int32 count) {
  if (index < 0 || index >= CountItems() || count <= 0) return false;
  // Cuts the count at the end of the list: with 10 rows, index 8 and count 5 remove 2. Subtracting
  // also avoids the overflow that index + count could have with a huge count.
  count = std::min(count, CountItems() - index);
  for (int32 i = index; i < index + count; ++i) {
    BListItem* item = items_->At(i);
    // The caller may delete an item once it is removed, so selected_ must not go on pointing at
    // it.
    if (item == selected_) selected_ = nullptr;
    item->Deselect();
  }
  items_->Erase(index, count);
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::ListRemove, ViewId());
    c.index = index;
    c.count = count;
    Emit(std::move(c));
  }
  return true;
}

void BListView::MakeEmpty() {
  if (selected_) selected_->Deselect();
  selected_ = nullptr;
  items_->Clear();
  EmitReset();
}

BListItem* BListView::ItemAt(int32 index) const {
  if (index < 0 || index >= CountItems()) return nullptr;
  return items_->At(index);
}

int32 BListView::CountItems() const { return items_->Size(); }

int32 BListView::IndexOf(const BListItem* item) const {
  if (!item) return -1;
  return items_->FindIf([item](const BListItem* i) { return i == item; });
}

// Searches the rows for the id the display uses. Id 0 is refused at once; HandleDisplayMessage
// starts from 0, so a message without an item ends up as -1 too.
int32 BListView::IndexOfId(uint32 id) const {
  if (id == 0) return -1;
  return items_->FindIf([id](const BListItem* i) { return i->id_ == id; });
}

void BListView::SortItems(int (*compare)(const void*, const void*)) {
  if (!compare || CountItems() < 2) return;
  std::vector<BListItem*> all = items_->Flatten();
  auto less = [compare](BListItem* const& a, BListItem* const& b) { return compare(&a, &b) < 0; };
  if (std::is_sorted(all.begin(), all.end(), less)) return;
  std::stable_sort(all.begin(), all.end(), less);
  // The selection stays with its item, not its index: selected_ is a pointer, and EmitReset works
  // out the new position.
  items_->Assign(std::move(all));
  EmitReset();
}

// With one selected row at most, only which = 0 can name one. The index is searched for on each
// call, because inserts, removals and sorting move rows.
int32 BListView::CurrentSelection(int32 which) const {
  if (which != 0 || !selected_) return -1;
  return IndexOf(selected_);
}

void BListView::Select(int32 index, bool extend) {
  (void)extend;  // one row at most
  BListItem* item = ItemAt(index);
  // An index out of range leaves the present selection as it is, and selecting the selected row
  // again sends nothing.
  if (!item || item == selected_) return;
  if (selected_) selected_->Deselect();
  item->Select();
  selected_ = item;
  EmitSelection();
}

void BListView::DeselectAll() {
  if (!selected_) return;
  selected_->Deselect();
  selected_ = nullptr;
  EmitSelection();
}

bool BListView::IsItemSelected(int32 index) const {
  BListItem* item = ItemAt(index);
  return item && item->IsSelected();
}

void BListView::SetInvocationMessage(BMessage* message) {
  // Setting the same message again must not delete it and then keep the dead pointer.
  if (message == invocation_) return;
  delete invocation_;
  invocation_ = message;
}

status_t BListView::Invoke() {
  if (!invocation_) return B_BAD_VALUE;
  if (!Window()) return B_BAD_HANDLER;
  // "index" goes into a copy, so the stored message stays as it was set for the next call. It is
  // -1 when no row is selected.
  BMessage copy(*invocation_);
  copy.AddInt32("index", CurrentSelection());
  return Window()->PostMessage(&copy);
}

void BListView::InvalidateItem(int32 index) {
  BListItem* item = ItemAt(index);
  if (!item) return;
  // Done off the display as well, so that RowText and a later Describe have the new text.
  Capture(item);
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::ListReplace, ViewId());
    c.index = index;
    PutRow(&c, item);
    Emit(std::move(c));
  }
}

const char* BListView::RowText(int32 index) const {
  BListItem* item = ItemAt(index);
  return item ? item->shown_.c_str() : nullptr;
}

rgb_color BListView::RowColor(int32 index) const {
  BListItem* item = ItemAt(index);
  return item ? item->shownColor_ : rgb_color{0, 0, 0, 255};
}

const char* BListView::RowToolTip(int32 index) const {
  BListItem* item = ItemAt(index);
  if (!item) return nullptr;
  rowToolTip_.clear();
  item->AppendToolTip(&rowToolTip_);
  return rowToolTip_.c_str();
}

// The rows of a change share one text buffer, and each row notes where its parts lie. If the
// buffer holds 10 bytes, text "abc" and tooltip "de" give textAt 10, length 3, toolTipAt 13,
// length 2. Offsets stay right when the buffer grows and moves, as pointers would not.
void BListView::PutRow(DisplayChange* c, const BListItem* item, bool toolTip) const {
  DisplayRow row{item->id_, item->shownColor_};
  row.textAt = static_cast<uint32>(c->text.size());
  c->text += item->shown_;
  row.textLength = static_cast<uint32>(c->text.size()) - row.textAt;
  row.toolTipAt = static_cast<uint32>(c->text.size());
  if (toolTip)
    item->AppendToolTip(&c->text);
  else
    row.toolTipLater = true;
  // Zero when the tooltip was left out; toolTipLater then tells this from a tooltip that is empty.
  row.toolTipLength = static_cast<uint32>(c->text.size()) - row.toolTipAt;
  c->rows.push_back(row);
}

void BListView::EmitReset() const {
  if (!IsOnDisplay()) return;
  DisplayChange c(DisplayChange::ListReset, ViewId());
  const std::vector<BListItem*> all = items_->Flatten();
  c.rows.reserve(all.size());
  c.text.reserve(all.size() * kRowBytes);
  const bool toolTips = all.size() <= kRowsWithToolTips;
  int32 selected = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    PrefetchAhead(all, i);
    const BListItem* item = all[i];
    if (item == selected_) selected = static_cast<int32>(i);
    PutRow(&c, item, toolTips);
  }
  // In a reset the index carries the selected row, -1 for none, so no separate ListSelect is
  // needed.
  c.index = selected;
  Emit(std::move(c));
}

void BListView::EmitSelection() const {
  if (!IsOnDisplay()) return;
  DisplayChange c(DisplayChange::ListSelect, ViewId());
  c.index = CurrentSelection();
  Emit(std::move(c));
}

// Builds the same kind of reset as EmitReset, but appends it to out behind the base view's changes
// instead of emitting it.
void BListView::Describe(std::vector<DisplayChange>* out) const {
  BView::Describe(out);
  DisplayChange c(DisplayChange::ListReset, ViewId());
  const bool toolTips = CountItems() <= static_cast<int32>(kRowsWithToolTips);
  int32 selected = -1;
  // FindIf serves as a plain walk here: the lambda returns false so that it reaches the last row.
  // Before PutRow adds a row, c.rows.size() is that row's index.
  items_->FindIf([&](const BListItem* item) {
    if (item == selected_) selected = static_cast<int32>(c.rows.size());
    PutRow(&c, item, toolTips);
    return false;
  });
  c.index = selected;
  out->push_back(std::move(c));
}

bool BListView::HandleDisplayMessage(BMessage* message) {
  if (message->what != B_LIST_SELECTED && message->what != B_LIST_INVOKED && message->what != B_LIST_TOOLTIP)
    return false;
  int32 id = 0;
  message->FindInt32("item", &id);
  // The message carries the id as int32; the cast back restores ids above 2147483647.
  int32 index = IndexOfId(static_cast<uint32>(id));
  if (message->what == B_LIST_TOOLTIP) {
    // The row as shown, now with its tooltip; gone meanwhile: nothing.
    if (index >= 0 && IsOnDisplay()) {
      DisplayChange c(DisplayChange::ListReplace, ViewId());
      c.index = index;
      PutRow(&c, items_->At(index));
      Emit(std::move(c));
    }
    return true;
  }
  // The display already shows the selection it reports: no echo.
  if (index < 0) {
    // A selection report that names no row of the list clears the selection; an invocation of such
    // a row does nothing.
    if (message->what == B_LIST_SELECTED && selected_) {
      selected_->Deselect();
      selected_ = nullptr;
    }
    return true;  // the row went away meanwhile
  }
  BListItem* item = items_->At(index);
  // An invocation selects its row as well, so a handler that asks for CurrentSelection() gets the
  // row that was invoked.
  if (item != selected_) {
    if (selected_) selected_->Deselect();
    item->Select();
    selected_ = item;
  }
  if (message->what == B_LIST_INVOKED && invocation_ && Window()) {
    BMessage copy(*invocation_);
    copy.AddInt32("index", index);
    // Dispatched directly, where Invoke() posts; the selection is already updated by then.
    Window()->DispatchMessage(&copy, Window());
  }
  return true;
}
