// Rows of text under titled columns, shown sorted by one column as the user
// picks it (a click on its title). Rows are only added at the end or dropped
// all at once, as a listing that arrives in batches needs: each AddRows is
// one change for the display, whatever its size. Change it with the window
// locked.
#pragma once

#include <string>
#include <vector>

#include "platform/app/BMessage.h"
#include "platform/interface/BView.h"

class BTableView : public BView {
 public:
  enum class ColumnKind : uint8 { kText, kNumber };
  struct Column {
    std::string title;
    ColumnKind kind = ColumnKind::kText;
  };

  BTableView(BRect frame, const char* name, std::vector<Column> columns,
             uint32 resizingMode = B_FOLLOW_ALL_SIDES, uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  ~BTableView() override;

  int32 CountColumns() const { return static_cast<int32>(columns_.size()); }
  int32 CountRows() const;
  // The text of a cell; "" out of range.
  const std::string& CellAt(int32 row, int32 column) const;

  // Adds rows of CountColumns() cells each (missing cells are empty, extra
  // ones dropped). In the order given, or where they sort while sorted.
  void AddRows(std::vector<std::vector<std::string>> rows);
  void MakeEmpty();

  // Sorts by column, stable: text by its letters (ASCII case ignored),
  // numbers by value. Later rows go where they sort.
  void SortBy(int32 column, bool descending);
  int32 SortColumn() const { return sortColumn_; }  // -1: in the order added
  bool SortDescending() const { return descending_; }

  // The display names a row by its index among the rows of one generation,
  // which grows with every change that moves rows.
  int32 Generation() const { return generation_; }

  // Takes the message; a double click dispatches a copy to the window with
  // int32 "row", the row's index.
  void SetInvocationMessage(BMessage* message);

 protected:
  void Describe(std::vector<DisplayChange>* out) const override;
  bool HandleDisplayMessage(BMessage* message) override;

 private:
  // Puts the rows in the sort column's order; those before row firstNew
  // are in it already.
  void Reorder(size_t firstNew);
  void EmitReset();
  DisplayChange ResetChange() const;

  std::vector<Column> columns_;
  std::vector<std::string> cells_;  // row by row
  int32 sortColumn_ = -1;
  bool descending_ = false;
  int32 generation_ = 0;
  BMessage* invocation_ = nullptr;
};
