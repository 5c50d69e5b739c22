// The widget of a list view. Rows sit in chunks so that scattered inserts
// stay cheap; a batch with many row changes rebuilds the view once instead
// of signalling each row.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

#include "platform/interface/ChunkedSequence.h"
#include "platform/interface/DisplayChange.h"

class DisplayListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // As the window sent it: made Qt's own only when the view asks, so a big
  // list costs no conversion for the rows never shown. The bytes of every
  // row lie in one buffer: a reset takes the change's as it is.
  struct Row {
    uint32 id;
    rgb_color color;
    uint32 textAt, textLength;
    uint32 toolTipAt, toolTipLength;
    bool toolTipLater;  // to be asked for
  };

  explicit DisplayListModel(QObject* parent) : QAbstractListModel(parent) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // The view lays out a list by asking for every row's index: no calls
  // through the model's other virtuals on the way.
  QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // While bulk, changes are silent; EndBulk resets the view once.
  void BeginBulk();
  void EndBulk();
  bool IsBulk() const { return bulk_; }

  // rows' bytes are in text.
  void Insert(int32 index, const std::vector<DisplayRow>& rows, std::string& text);
  void Remove(int32 index, int32 count);
  void Replace(int32 index, const DisplayRow& row, const std::string& text);
  void Reset(const std::vector<DisplayRow>& rows, std::string& text);
  uint32 IdAt(int32 index) const;
  int32 IndexOfId(uint32 id) const;
  // Whether the row came without its tooltip.
  bool ToolTipLater(int32 index) const;

 private:
  // Takes text's bytes into bytes_ (moved when it holds none): how far
  // their offsets shift.
  uint32 Take(std::string& text);
  void Forget(const Row& row) { dead_ += row.textLength + row.toolTipLength; }
  // Drops the bytes no row refers to once they are most of the buffer.
  void Compact();

  ChunkedSequence<Row> rows_;
  std::string bytes_;
  size_t dead_ = 0;  // of bytes_, no row's
  bool bulk_ = false;
};

class DisplayListView : public QListView {
  Q_OBJECT

 public:
  explicit DisplayListView(QWidget* parent);

  DisplayListModel* Rows() const { return model_; }
  void BeginBulk();
  void EndBulk();
  void Apply(DisplayChange& change);
  void SetViewColor(rgb_color color);

  std::function<void(uint32 id)> onSelect;  // the user picked a row (0: none)
  std::function<void(uint32 id)> onInvoke;  // the user double-clicked a row
  // The pointer rests on a row sent without its tooltip: the window is to
  // send it again with it.
  std::function<void(uint32 id)> onToolTip;

 protected:
  bool viewportEvent(QEvent* event) override;

 private:
  void ShowSelection();
  // The answer to the tooltip asked for, when row is that one.
  void ShowAskedToolTip(int32 row);

  DisplayListModel* model_;
  uint32 selectedId_ = 0;  // the model's selection as last known
  // The row whose tooltip was asked for (0: none), and where the pointer
  // rested then (global).
  uint32 toolTipAsked_ = 0;
  QPoint toolTipAt_;
  bool toolTipAnswered_ = false;  // while bulk: shown at its end
  bool syncing_ = false;
};
