/*
 * Gathers a window's changes into an ordered batch and folds new ones into it where the result
 * stays the same, so a busy window sends fewer of them. Push merges or appends under the lock and
 * asks the display to come once per batch; Take hands over the batch and allows the next request.
 * Apart from resets, which clear out older entries, merging looks only at the last pending change.
 */
#include "platform/interface/DisplayQueue.h"

#include <algorithm>

#include "platform/interface/BDisplay.h"

namespace {

// Only changes to the text itself count; settings such as TextLimit or TextTabWidth must outlive a
// reset.
bool IsTextChange(const DisplayChange& c) {
  return c.kind == DisplayChange::TextAppend || c.kind == DisplayChange::TextReset ||
         c.kind == DisplayChange::TextInsert;
}

bool IsRowChange(const DisplayChange& c) {
  switch (c.kind) {
    case DisplayChange::ListInsert:
    case DisplayChange::ListRemove:
    case DisplayChange::ListReplace:
    case DisplayChange::ListReset:
    // A selection can go too, because ListReset carries its own selected row in index.
    case DisplayChange::ListSelect:
      return true;
    default:
      return false;
  }
}

}  // namespace

DisplayQueue::DisplayQueue(int32 windowId, std::shared_ptr<BDisplay> display)
    : windowId_(windowId), display_(std::move(display)) {}

// Folds change into what is pending, under the lock; true when it was.
bool DisplayQueue::Merge(DisplayChange& change) {
  if (change.kind == DisplayChange::TextReset || change.kind == DisplayChange::ListReset) {
    // Everything earlier of that view's text or rows is superseded.
    bool text = change.kind == DisplayChange::TextReset;
    std::erase_if(pending_, [&](const DisplayChange& c) {
      return c.view == change.view && (text ? IsTextChange(c) : IsRowChange(c));
    });
    // False although entries were dropped: the reset itself still has to be queued by Push.
    return false;
  }
  if (pending_.empty()) return false;
  DisplayChange& last = pending_.back();
  // Folding past a change of another view would alter the order, so two appends to view 5 with one
  // to view 6 between them stay apart.
  if (last.view != change.view) return false;
  switch (change.kind) {
    case DisplayChange::TextAppend: {
      if (last.kind != DisplayChange::TextAppend && last.kind != DisplayChange::TextReset) return false;
      // The new runs count from the start of their own text: after 10 pending bytes, offset 3 must
      // become 13.
      int32 base = static_cast<int32>(last.text.size());
      last.text += change.text;
      AppendRuns(&last.runs, change.runs, base);
      last.times.insert(last.times.end(), change.times.begin(), change.times.end());
      last.flag = last.flag || change.flag;
      if (!change.text.empty()) last.limit = change.limit;
      last.skipped += change.skipped;
      return true;
    }
    case DisplayChange::ListInsert: {
      // Only rows that continue the pending block fit: 3 rows inserted at 4 can take an insert at
      // 7, but not one at 5.
      if (last.kind != DisplayChange::ListInsert ||
          change.index != last.index + static_cast<int32>(last.rows.size()))
        return false;
      // The rows' bytes follow the earlier ones'.
      const auto base = static_cast<uint32>(last.text.size());
      last.text += change.text;
      for (DisplayRow row : change.rows) {
        row.textAt += base;
        row.toolTipAt += base;
        last.rows.push_back(row);
      }
      return true;
    }
    case DisplayChange::ListRemove:
      if (last.kind != DisplayChange::ListRemove) return false;
      // Later rows move up after a removal: 2 rows removed at 5, then 1 more at 5, equal 3 removed
      // at 5.
      if (change.index == last.index) {
        last.count += change.count;
        return true;
      }
      // The new block ends where the pending one began: 2 rows at 5, then 2 at 3, become 4 at 3.
      if (change.index + change.count == last.index) {
        last.index = change.index;
        last.count += change.count;
        return true;
      }
      return false;
    case DisplayChange::ListSelect:
      if (last.kind != DisplayChange::ListSelect && last.kind != DisplayChange::ListReset)
        return false;
      // In both kinds index is the selected row, so a pending reset simply takes on the newer
      // selection.
      last.index = change.index;
      return true;
    case DisplayChange::ControlText:
      // An answer to an Enter may be dropped by the display: it must not
      // take a text set on purpose with it.
      if (last.kind != change.kind || (change.index != 0 && change.index != last.index))
        return false;
      last = std::move(change);
      return true;
    case DisplayChange::ViewGeometry:
    case DisplayChange::WindowTitle:
    case DisplayChange::WindowFrame:
      if (last.kind != change.kind) return false;
      last = std::move(change);
      return true;
    default:
      return false;
  }
}

void DisplayQueue::Push(DisplayChange&& change) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!Merge(change)) pending_.push_back(std::move(change));
    // Set until the next Take, so a hundred pushes in between cause a single Schedule.
    if (!scheduled_) {
      scheduled_ = true;
      schedule = true;
    }
  }
  // Called after m_ is released, so the display can call Take without waiting for this Push.
  // shared_from_this requires the queue to be owned by a shared_ptr.
  if (schedule && display_) display_->Schedule(shared_from_this());
}

std::vector<DisplayChange> DisplayQueue::Take() {
  std::vector<DisplayChange> batch;
  std::lock_guard<std::mutex> g(m_);
  batch.swap(pending_);
  // Cleared under the same lock as the swap: a later push sees an empty batch and schedules anew,
  // so no change is left waiting without a request.
  scheduled_ = false;
  return batch;
}
