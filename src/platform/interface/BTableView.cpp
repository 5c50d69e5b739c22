/*
 * Stores the table as one flat vector of cell strings, row after row, and keeps that vector itself
 * in sort order. AddRows appends cells and, when a sort column is set, lets Reorder merge the new
 * rows in; SortBy reorders them all. Both then resend the table through EmitReset, which raises
 * generation_ so that HandleDisplayMessage can recognise a click on an older arrangement. An
 * unsorted append sends just the new cells and keeps the generation, because the earlier rows keep
 * their indexes.
 */
#include "platform/interface/BTableView.h"

#include <algorithm>
#include <numeric>

#include "platform/interface/BWindow.h"
#include "platform/interface/DisplayChange.h"

namespace {

// CellAt returns a reference, so its answer for a cell out of range has to be a string that
// outlives the call.
const std::string kNoCell;

// The value of a number cell; one that is none sorts below every number.
int64 NumberOf(const std::string& cell) {
  int64 value = 0;
  size_t i = 0;
  if (cell.empty()) return -1;
  for (; i < cell.size() && cell[i] >= '0' && cell[i] <= '9'; ++i) {
    // Stops before value * 10 + 9 could overflow. Numbers this large all become INT64_MAX and sort
    // as equal.
    if (value > (INT64_MAX - 9) / 10) return INT64_MAX;
    value = value * 10 + (cell[i] - '0');
  }
  // Only leading digits count: "12 KB" gives 12, while "abc" and "-5" start with none and give -1.
  return i == 0 ? -1 : value;
}

// ASCII case ignored, then the bytes decide.
int CompareText(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text begins the other, the shorter comes first: "file" before "files".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Reached when the texts differ at most in case. "File" then sorts before "file" by its bytes,
  // and only identical texts compare equal.
  return a.compare(b);
}

}  // namespace

BTableView::BTableView(BRect frame, const char* name, std::vector<Column> columns, uint32 resizingMode,
                       uint32 flags)
    : BView(frame, name, resizingMode, flags), columns_(std::move(columns)) {
  // CountRows and Reorder divide by the number of columns, so there must be at least one.
  if (columns_.empty()) columns_.push_back(Column{});
  kind_ = ViewKind::TableView;
}

BTableView::~BTableView() { delete invocation_; }

int32 BTableView::CountRows() const { return static_cast<int32>(cells_.size() / columns_.size()); }

const std::string& BTableView::CellAt(int32 row, int32 column) const {
  if (row < 0 || row >= CountRows() || column < 0 || column >= CountColumns()) return kNoCell;
  return cells_[static_cast<size_t>(row) * columns_.size() + static_cast<size_t>(column)];
}

// Needs a sort column to be set, as sortColumn_ is used as an index. It sorts row numbers first
// and moves the strings once at the end.
void BTableView::Reorder(size_t firstNew) {
  // Rows before firstNew are in order already; the new ones are sorted and
  // merged behind the equal old ones. Numbers are read once, not per compare.
  const size_t width = columns_.size();
  const size_t count = cells_.size() / width;
  const size_t column = static_cast<size_t>(sortColumn_);
  const bool numbers = columns_[column].kind == ColumnKind::kNumber;
  std::vector<int64> values;
  if (numbers) {
    values.resize(count);
    for (size_t r = 0; r < count; ++r) values[r] = NumberOf(cells_[r * width + column]);
  }
  auto before = [&](size_t a, size_t b) {
    int order;
    if (numbers)
      order = values[a] < values[b] ? -1 : values[a] > values[b];
    else
      order = CompareText(cells_[a * width + column], cells_[b * width + column]);
    // Descending turns the test around instead of reversing the result, so equal rows keep their
    // order in both directions.
    return descending_ ? order > 0 : order < 0;
  };
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  const auto middle = order.begin() + static_cast<std::ptrdiff_t>(std::min(firstNew, count));
  // Old keys 1, 3, 5 and new keys 4, 3 with firstNew 3: the tail is sorted to 3, 4, then the merge
  // gives 1, 3, 3, 4, 5. With firstNew 0 the sort does all the work.
  std::stable_sort(middle, order.end(), before);
  std::inplace_merge(order.begin(), middle, order.end(), before);
  std::vector<std::string> sorted;
  sorted.reserve(cells_.size());
  // Each old row number occurs once in order, so no cell is moved from twice.
  for (size_t r : order)
    for (size_t k = 0; k < width; ++k) sorted.push_back(std::move(cells_[r * width + k]));
  cells_.swap(sorted);
}

void BTableView::AddRows(std::vector<std::vector<std::string>> rows) {
  if (rows.empty()) return;
  const size_t width = columns_.size();
  const size_t first = cells_.size();
  cells_.reserve(first + rows.size() * width);
  for (std::vector<std::string>& row : rows) {
    // Rows are found by multiplying with the width, so one row of another length would shift all
    // the cells after it.
    row.resize(width);
    for (std::string& cell : row) cells_.push_back(std::move(cell));
  }
  if (sortColumn_ < 0) {
    if (!IsOnDisplay()) return;
    DisplayChange c(DisplayChange::TableAppend, ViewId());
    c.cells.assign(cells_.begin() + static_cast<std::ptrdiff_t>(first), cells_.end());
    Emit(std::move(c));
    return;
  }
  // first counts cells, Reorder wants a row: 12 old cells in 3 columns make the first new row 4.
  Reorder(first / width);
  EmitReset();
}

void BTableView::MakeEmpty() {
  cells_.clear();
  EmitReset();
}

void BTableView::SortBy(int32 column, bool descending) {
  if (column < 0 || column >= CountColumns()) return;
  // AddRows keeps the rows sorted, so asking for the present order again leaves nothing to do.
  if (column == sortColumn_ && descending == descending_) return;
  sortColumn_ = column;
  descending_ = descending;
  Reorder(0);
  EmitReset();
}

void BTableView::SetInvocationMessage(BMessage* message) {
  if (message == invocation_) return;
  delete invocation_;
  invocation_ = message;
}

DisplayChange BTableView::ResetChange() const {
  DisplayChange c(DisplayChange::TableReset, ViewId());
  c.cells = cells_;
  c.index = sortColumn_;
  c.flag = descending_;
  c.count = generation_;
  return c;
}

void BTableView::EmitReset() {
  // Counted off the display as well, so the number follows each reset of the rows.
  ++generation_;
  if (IsOnDisplay()) Emit(ResetChange());
}

void BTableView::Describe(std::vector<DisplayChange>* out) const {
  BView::Describe(out);
  DisplayChange columns(DisplayChange::TableColumns, ViewId());
  for (size_t i = 0; i < columns_.size(); ++i) {
    columns.cells.push_back(columns_[i].title);
    // One bit per number column: columns 0 and 2 give 1 + 4 = 5. The limit keeps the shift clear
    // of the sign bit.
    if (columns_[i].kind == ColumnKind::kNumber && i < 31) columns.index |= int32(1) << i;
  }
  out->push_back(std::move(columns));
  out->push_back(ResetChange());
}

bool BTableView::HandleDisplayMessage(BMessage* message) {
  if (message->what == B_TABLE_SORT) {
    int32 column = -1;
    if (message->FindInt32("column", &column) != B_OK || column < 0 || column >= CountColumns()) return true;
    // The same title again turns the order around; numbers start with the
    // biggest.
    const bool descending = column == sortColumn_
                                ? !descending_
                                : columns_[static_cast<size_t>(column)].kind == ColumnKind::kNumber;
    SortBy(column, descending);
    return true;
  }
  if (message->what != B_TABLE_INVOKED) return false;
  // Without a "row" in the message the -1 stays and fails the range check below.
  int32 row = -1, generation = -1;
  message->FindInt32("row", &row);
  message->FindInt32("generation", &generation);
  // A row of rows since moved or dropped is not the one clicked.
  if (generation != generation_ || row < 0 || row >= CountRows()) return true;
  if (invocation_ && Window()) {
    BMessage copy(*invocation_);
    copy.AddInt32("row", row);
    Window()->DispatchMessage(&copy, Window());
  }
  return true;
}
