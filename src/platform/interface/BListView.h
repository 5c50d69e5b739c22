// A list of rows, single selection. Rows are kept in chunks so that adding or
// removing one at any index stays cheap in lists of many thousands. Change it
// with the window locked; the display gets the changes in batches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/BListItem.h"
#include "platform/app/BMessage.h"
#include "platform/interface/BView.h"

template <typename T>
class ChunkedSequence;

class BListView : public BView {
 public:
  BListView(BRect frame, const char* name, list_view_type type = B_SINGLE_SELECTION_LIST,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE | B_FRAME_EVENTS);
  // Does not delete the items.
  ~BListView() override;

  bool AddItem(BListItem* item);                // at the end
  bool AddItem(BListItem* item, int32 index);  // 0 .. CountItems()
  // Inserts items in order at index (0 .. CountItems()): one change for
  // the display however many they are.
  bool AddList(const std::vector<BListItem*>& items, int32 index);
  // Merges items, in order by compare as the list is, into the list, each
  // after the items that sort equal to it: one reset for the display, cheaper
  // than many scattered inserts once the items are many.
  bool MergeList(const std::vector<BListItem*>& items, int (*compare)(const void*, const void*));
  BListItem* RemoveItem(int32 index);          // null when out of range
  bool RemoveItem(BListItem* item);
  bool RemoveItems(int32 index, int32 count);
  // Removes every item without deleting them.
  void MakeEmpty();

  BListItem* ItemAt(int32 index) const;  // null when out of range
  BListItem* FirstItem() const { return ItemAt(0); }
  BListItem* LastItem() const { return ItemAt(CountItems() - 1); }
  int32 CountItems() const;
  bool IsEmpty() const { return CountItems() == 0; }
  int32 IndexOf(const BListItem* item) const;  // -1 when absent
  bool HasItem(const BListItem* item) const { return IndexOf(item) >= 0; }

  // compare gets pointers to two item pointers, like qsort's; the sort is
  // stable and leaves an ordered list (and the display) untouched.
  void SortItems(int (*compare)(const void*, const void*));

  list_view_type ListType() const { return type_; }
  // The index of the selected item, -1 when none.
  int32 CurrentSelection(int32 which = 0) const;
  void Select(int32 index, bool extend = false);
  void DeselectAll();
  bool IsItemSelected(int32 index) const;

  // Takes the message; sent to the window on a double click or Invoke.
  void SetInvocationMessage(BMessage* message);
  BMessage* InvocationMessage() const { return invocation_; }
  uint32 InvocationCommand() const { return invocation_ ? invocation_->what : 0; }
  // Posts a copy of the invocation message to the window, with "index".
  status_t Invoke();

  // Asks the item to draw itself again (its shown text may have changed).
  void InvalidateItem(int32 index);
  // What row index shows: the strings its DrawItem drew, the colour it drew
  // them in, and its tooltip (valid until the next call).
  const char* RowText(int32 index) const;
  rgb_color RowColor(int32 index) const;
  const char* RowToolTip(int32 index) const;

 protected:
  void Describe(std::vector<DisplayChange>* out) const override;
  bool HandleDisplayMessage(BMessage* message) override;

 private:
  void Capture(BListItem* item);
  // Appends item's row to c, its text and tooltip (without toolTip: a
  // note to ask for it) to c's text.
  void PutRow(DisplayChange* c, const BListItem* item, bool toolTip = true) const;
  void EmitReset() const;
  void EmitSelection() const;
  int32 IndexOfId(uint32 id) const;

  list_view_type type_;
  std::unique_ptr<ChunkedSequence<BListItem*>> items_;
  BListItem* selected_ = nullptr;
  BMessage* invocation_ = nullptr;
  mutable std::string rowToolTip_;  // RowToolTip's answer
};
