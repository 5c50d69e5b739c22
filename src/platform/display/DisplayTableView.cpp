/*
 * Shows a table whose cells lie row after row in one flat vector, with the number of titles as the
 * row width. Apply passes column, append and reset changes to the model, which keeps only whole
 * rows. Sorting is not done here: a click on a title goes out through onSort, and the new order
 * comes back as a TableReset that also sets the sort indicator and generation_.
 */
#include "platform/display/DisplayTableView.h"

#include <QHeaderView>
#include <algorithm>

namespace {

// A cell longer than this shows itself whole as its tooltip.
constexpr size_t kTipBytes = 40;

}  // namespace

int DisplayTableModel::rowCount(const QModelIndex& parent) const {
  // Without titles there is no row width to divide by. With 4 titles, 12 cells make 3 rows.
  if (parent.isValid() || titles_.empty()) return 0;
  return static_cast<int>(cells_.size() / titles_.size());
}

int DisplayTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant DisplayTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  // Row 2, column 1 of a table 4 wide is cell 2 * 4 + 1 = 9.
  const std::string& cell = cells_[static_cast<size_t>(index.row()) * titles_.size() + index.column()];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(cell);
    case Qt::ToolTipRole:
      return cell.size() > kTipBytes ? QVariant(QString::fromStdString(cell)) : QVariant();
    case Qt::TextAlignmentRole:
      // Each bit of numbers_ marks a column of numbers: 5, binary 101, aligns columns 0 and 2 to
      // the right. Columns from 31 on have no bit and keep the default.
      if (index.column() < 31 && (numbers_ >> index.column() & 1))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant DisplayTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(titles_.size()))
    return {};
  return titles_[static_cast<size_t>(section)];
}

void DisplayTableModel::SetColumns(std::vector<std::string>& titles, int32 numberColumns) {
  beginResetModel();
  titles_.clear();
  for (const std::string& t : titles) titles_.push_back(QString::fromStdString(t));
  numbers_ = numberColumns;
  // The old cells were laid out for the old number of columns and would fall into wrong rows.
  cells_.clear();
  endResetModel();
}

void DisplayTableModel::Append(std::vector<std::string>& cells) {
  if (titles_.empty()) return;
  const size_t width = titles_.size();
  // Division drops an incomplete last row: 10 cells at width 4 add 2 rows, and the last 2 cells
  // are ignored. The cells kept are moved out of the caller's vector.
  const size_t rows = cells.size() / width;
  if (rows == 0) return;
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows) - 1);
  cells_.insert(cells_.end(), std::make_move_iterator(cells.begin()),
                std::make_move_iterator(cells.begin() + static_cast<std::ptrdiff_t>(rows * width)));
  endInsertRows();
}

void DisplayTableModel::Reset(std::vector<std::string>& cells) {
  beginResetModel();
  cells_ = std::move(cells);
  // Cut to whole rows: 10 cells at width 4 leave 8.
  if (!titles_.empty()) cells_.resize(cells_.size() / titles_.size() * titles_.size());
  endResetModel();
}

DisplayTableView::DisplayTableView(QWidget* parent) : QTableView(parent), model_(new DisplayTableModel(this)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setShowGrid(false);
  // One height for every row: nothing is measured per row.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* titles = horizontalHeader();
  titles->setSectionsClickable(true);
  titles->setSortIndicatorShown(true);
  // -1 marks no column as sorted until a reset names one.
  titles->setSortIndicator(-1, Qt::AscendingOrder);
  titles->setStretchLastSection(true);
  titles->setDefaultSectionSize(160);
  // The model sorts; the indicator shows what it last did.
  connect(titles, &QHeaderView::sectionClicked, this, [this](int section) {
    if (onSort) onSort(section);
  });
  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // A row number means something only in the order it was read from, so the generation of the
    // last reset goes with it. Appends add at the end and shift no row, so they leave it
    // unchanged.
    if (index.isValid() && onInvoke) onInvoke(index.row(), generation_);
  });
}

// The same fields carry different things by kind: index is the mask of number columns for
// TableColumns but the sorted column for TableReset, where count is the generation and flag means
// descending.
void DisplayTableView::Apply(DisplayChange& c) {
  switch (c.kind) {
    case DisplayChange::TableColumns:
      // Comes before the resizing below, which needs the new sections to exist.
      model_->SetColumns(c.cells, c.index);
      // Numbers need little room; the last column takes the rest.
      for (int i = 0; i < model_->columnCount(); ++i)
        if (i < 31 && (c.index >> i & 1)) horizontalHeader()->resizeSection(i, 70);
      break;
    case DisplayChange::TableAppend:
      model_->Append(c.cells);
      break;
    case DisplayChange::TableReset:
      model_->Reset(c.cells);
      generation_ = c.count;
      horizontalHeader()->setSortIndicator(c.index, c.flag ? Qt::DescendingOrder : Qt::AscendingOrder);
      break;
    default:
      break;
  }
}

void DisplayTableView::SetViewColor(rgb_color color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(color.red, color.green, color.blue));
  setPalette(p);
}
