// The widget of a table view: the rows as the model last handed them, kept
// as the model's strings and made Qt text only for the rows drawn. Rows are
// of one height and a batch of new rows is one insertion, so tens of
// thousands of rows cost the GUI thread little.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include "platform/interface/DisplayChange.h"

class DisplayTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit DisplayTableModel(QObject* parent) : QAbstractTableModel(parent) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void SetColumns(std::vector<std::string>& titles, int32 numberColumns);
  void Append(std::vector<std::string>& cells);
  void Reset(std::vector<std::string>& cells);

 private:
  std::vector<QString> titles_;
  int32 numbers_ = 0;  // bit i: column i holds numbers
  std::vector<std::string> cells_;
};

class DisplayTableView : public QTableView {
  Q_OBJECT

 public:
  explicit DisplayTableView(QWidget* parent);

  DisplayTableModel* Rows() const { return model_; }
  void Apply(DisplayChange& change);
  void SetViewColor(rgb_color color);

  std::function<void(int32 column)> onSort;                  // a click on a column's title
  std::function<void(int32 row, int32 generation)> onInvoke;  // a double click on a row

 private:
  DisplayTableModel* model_;
  int32 generation_ = 0;  // of the rows shown
};
