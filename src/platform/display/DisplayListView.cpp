/*
 * Keeps a list's rows as offsets into one shared byte buffer and shows them through a Qt list
 * view. The view's Apply hands each change to the model, which signals Qt row by row or, between
 * BeginBulk and EndBulk, stays silent until one reset. The selection and an awaited tooltip are
 * remembered by row id, not by position, so they survive rows moving and resets. While syncing_ is
 * set, selection changes come from the window's side and are not reported back through onSelect.
 */
#include "platform/display/DisplayListView.h"

#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QToolTip>
#include <algorithm>

int DisplayListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_.Size();
}

QModelIndex DisplayListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || row >= rows_.Size() || column != 0 || parent.isValid()) return {};
  return createIndex(row, column);
}

namespace {

// A change's offsets count from the start of its own text, so they are shifted by where that text
// landed: offset 10 with base 500 becomes 510.
DisplayListModel::Row RowOf(const DisplayRow& r, uint32 base) {
  return DisplayListModel::Row{r.id,          r.color,         r.textAt + base, r.textLength,
                               r.toolTipAt + base, r.toolTipLength, r.toolTipLater};
}

// Below this many bytes no row refers to, the buffer is left as it is.
constexpr size_t kDeadBytes = 64 * 1024;

}  // namespace

// Strings are built on each request from the row's slice of the buffer; nothing converted is kept.
QVariant DisplayListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.Size()) return {};
  const Row& row = rows_.At(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromUtf8(bytes_.data() + row.textAt, row.textLength);
    case Qt::ForegroundRole:
      // Alpha is no transparency here: rows draw opaque.
      return QColor(row.color.red, row.color.green, row.color.blue);
    case Qt::ToolTipRole:
      if (row.toolTipLength == 0) return {};
      return QString::fromUtf8(bytes_.data() + row.toolTipAt, row.toolTipLength);
    default:
      return {};
  }
}

void DisplayListModel::BeginBulk() {
  if (bulk_) return;
  bulk_ = true;
  beginResetModel();
}

void DisplayListModel::EndBulk() {
  if (!bulk_) return;
  bulk_ = false;
  endResetModel();
}

// With no rows left nothing refers to the old bytes, so the buffer can be replaced by a move,
// which leaves the caller's text without its content. Otherwise the text is appended, and base
// must be read before that.
uint32 DisplayListModel::Take(std::string& text) {
  if (rows_.Empty()) {
    bytes_ = std::move(text);
    dead_ = 0;
    return 0;
  }
  const auto base = static_cast<uint32>(bytes_.size());
  bytes_ += text;
  return base;
}

void DisplayListModel::Compact() {
  // Both bounds must be met: at least 64 KiB dead and at least half the buffer. With 100 KiB dead,
  // a buffer of 300 KiB stays and one of 200 KiB is rewritten.
  if (dead_ < kDeadBytes || dead_ * 2 < bytes_.size()) return;
  std::vector<Row> all = rows_.Flatten();
  std::string kept;
  kept.reserve(bytes_.size() - dead_);
  for (Row& row : all) {
    // Each row's text and tooltip are packed side by side: a text of 5 bytes and a tooltip of 3,
    // the first in the buffer, lie at 0 and 5, and the next row starts at 8.
    const uint32 at = static_cast<uint32>(kept.size());
    kept.append(bytes_, row.textAt, row.textLength);
    kept.append(bytes_, row.toolTipAt, row.toolTipLength);
    row.textAt = at;
    row.toolTipAt = at + row.textLength;
  }
  bytes_ = std::move(kept);
  dead_ = 0;
  rows_.Assign(std::move(all));
}

void DisplayListModel::Insert(int32 index, const std::vector<DisplayRow>& rows, std::string& text) {
  if (rows.empty()) return;
  // An index out of range goes to the nearest end instead of being refused.
  index = std::clamp(index, 0, rows_.Size());
  int32 n = static_cast<int32>(rows.size());
  // Qt wants the last row inclusive, and the announcement before the rows change: 3 rows inserted
  // at 2 are rows 2 to 4.
  if (!bulk_) beginInsertRows(QModelIndex(), index, index + n - 1);
  const uint32 base = Take(text);
  for (int32 i = 0; i < n; ++i)
    rows_.Insert(index + i, RowOf(rows[i], base));
  if (!bulk_) endInsertRows();
}

void DisplayListModel::Remove(int32 index, int32 count) {
  if (index < 0 || index >= rows_.Size() || count <= 0) return;
  // The count is cut at the end of the list: of 10 rows, removing 5 from row 8 removes 2.
  count = std::min(count, rows_.Size() - index);
  if (!bulk_) beginRemoveRows(QModelIndex(), index, index + count - 1);
  // The lengths are read from the rows, so they must be counted as dead before Erase takes the
  // rows away.
  for (int32 i = index; i < index + count; ++i) Forget(rows_.At(i));
  rows_.Erase(index, count);
  if (rows_.Empty()) {
    bytes_.clear();
    dead_ = 0;
  }
  Compact();
  if (!bulk_) endRemoveRows();
}

void DisplayListModel::Replace(int32 index, const DisplayRow& row, const std::string& text) {
  if (index < 0 || index >= rows_.Size()) return;
  // The old row's bytes stay in the buffer as dead ones; the new text goes to the end even if it
  // is the same.
  Forget(rows_.At(index));
  const auto base = static_cast<uint32>(bytes_.size());
  bytes_ += text;
  rows_.At(index) = RowOf(row, base);
  Compact();
  if (!bulk_) emit dataChanged(this->index(index), this->index(index));
}

void DisplayListModel::Reset(const std::vector<DisplayRow>& rows, std::string& text) {
  if (!bulk_) beginResetModel();
  // The rows go first, because Take moves the new text in only when there are none.
  rows_.Clear();
  bytes_.clear();
  dead_ = 0;
  const uint32 base = Take(text);
  for (const DisplayRow& r : rows) rows_.PushBack(RowOf(r, base));
  if (!bulk_) endResetModel();
}

uint32 DisplayListModel::IdAt(int32 index) const {
  if (index < 0 || index >= rows_.Size()) return 0;
  return rows_.At(index).id;
}

bool DisplayListModel::ToolTipLater(int32 index) const {
  return index >= 0 && index < rows_.Size() && rows_.At(index).toolTipLater;
}

int32 DisplayListModel::IndexOfId(uint32 id) const {
  // 0 is what IdAt gives for no row, so it never matches one.
  if (id == 0) return -1;
  return rows_.FindIf([id](const Row& r) { return r.id == id; });
}

DisplayListView::DisplayListView(QWidget* parent) : QListView(parent), model_(new DisplayListModel(this)) {
  setModel(model_);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A click selects but leaves the keys with the input line.
  setFocusPolicy(Qt::NoFocus);
  // Selected rows are drawn white on black, the rest black.
  QPalette p = palette();
  p.setColor(QPalette::Highlight, Qt::black);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Only the user's own picks go on to onSelect.
    if (syncing_) return;
    QModelIndexList picked = selectionModel()->selectedIndexes();
    selectedId_ = picked.isEmpty() ? 0 : model_->IdAt(picked.first().row());
    if (onSelect) onSelect(selectedId_);
  });
  connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    uint32 id = model_->IdAt(index.row());
    if (id && onInvoke) onInvoke(id);
  });
}

void DisplayListView::BeginBulk() { model_->BeginBulk(); }

void DisplayListView::EndBulk() {
  if (!model_->IsBulk()) return;
  // The reset makes Qt drop its selection; syncing_ keeps that from being reported as the user's,
  // and ShowSelection then picks the remembered row again.
  syncing_ = true;
  model_->EndBulk();
  syncing_ = false;
  ShowSelection();
  if (toolTipAnswered_) {
    toolTipAnswered_ = false;
    // The row is looked up anew, since later changes of the batch may have moved it.
    ShowAskedToolTip(model_->IndexOfId(toolTipAsked_));
  }
}

// Selects the row with selectedId_, or nothing if it is gone. It leaves syncing_ false even when
// Apply had set it, so Apply must change nothing after calling it.
void DisplayListView::ShowSelection() {
  syncing_ = true;
  int32 row = model_->IndexOfId(selectedId_);
  if (row < 0) {
    selectionModel()->clearSelection();
  } else {
    QModelIndex index = model_->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
  syncing_ = false;
}

void DisplayListView::Apply(DisplayChange& c) {
  // Row removals and resets move or drop the selection inside Qt; the
  // model's own selection follows in ListSelect changes.
  syncing_ = true;
  switch (c.kind) {
    case DisplayChange::ListInsert:
      model_->Insert(c.index, c.rows, c.text);
      break;
    case DisplayChange::ListRemove:
      model_->Remove(c.index, c.count);
      break;
    case DisplayChange::ListReplace:
      if (!c.rows.empty()) {
        model_->Replace(c.index, c.rows.front(), c.text);
        // A replaced row may be the answer to onToolTip, now with its tooltip.
        ShowAskedToolTip(c.index);
      }
      break;
    case DisplayChange::ListReset:
      model_->Reset(c.rows, c.text);
      selectedId_ = model_->IdAt(c.index);
      if (!model_->IsBulk()) ShowSelection();
      break;
    case DisplayChange::ListSelect:
      // Turned into an id at once, while the index is valid: if row 3 is selected and a row is
      // then inserted at 0, the id still names the right row.
      selectedId_ = model_->IdAt(c.index);
      if (!model_->IsBulk()) ShowSelection();
      break;
    default:
      break;
  }
  syncing_ = false;
}

bool DisplayListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid() && model_->ToolTipLater(index.row())) {
      toolTipAsked_ = model_->IdAt(index.row());
      toolTipAt_ = help->globalPos();
      if (onToolTip) onToolTip(toolTipAsked_);
      return true;
    }
    // The pointer now rests elsewhere, so an answer still to come for the earlier row is not
    // shown.
    toolTipAsked_ = 0;
  }
  return QListView::viewportEvent(event);
}

void DisplayListView::ShowAskedToolTip(int32 row) {
  if (toolTipAsked_ == 0 || model_->IdAt(row) != toolTipAsked_) return;
  // Rows have no settled place in the view until the reset, so EndBulk calls this again.
  if (model_->IsBulk()) {
    toolTipAnswered_ = true;
    return;
  }
  toolTipAsked_ = 0;
  // Shown where it was asked for, while the pointer stays on the row.
  const QModelIndex index = model_->index(row);
  const QRect rect = visualRect(index);
  // The row may have moved or scrolled away from the asked point while the answer was coming.
  if (!rect.contains(viewport()->mapFromGlobal(toolTipAt_))) return;
  const QString text = index.data(Qt::ToolTipRole).toString();
  if (!text.isEmpty()) QToolTip::showText(toolTipAt_, text, viewport(), rect);
}

void DisplayListView::SetViewColor(rgb_color color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(color.red, color.green, color.blue));
  setPalette(p);
}
