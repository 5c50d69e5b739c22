// One row of a list view. The list does not own its items.
#pragma once

#include <string>

#include "platform/interface/BRect.h"
#include "platform/interface/rgb_color.h"
#include "platform/kernel/kernel.h"

class BView;

class BListItem {
 public:
  explicit BListItem(uint32 outlineLevel = 0, bool expanded = true);
  virtual ~BListItem();
  BListItem(const BListItem&) = delete;
  BListItem& operator=(const BListItem&) = delete;

  bool IsSelected() const { return selected_; }
  void Select() { selected_ = true; }
  void Deselect() { selected_ = false; }
  uint32 OutlineLevel() const { return outlineLevel_; }
  bool IsExpanded() const { return expanded_; }
  void SetExpanded(bool expanded) { expanded_ = expanded; }
  float Height() const { return height_; }
  void SetHeight(float height) { height_ = height; }

  // Draws the row into owner within frame. The list calls it when the item
  // is added (or invalidated) and shows the strings it draws as the row.
  virtual void DrawItem(BView* owner, BRect frame, bool complete = false);
  // The text shown when the pointer rests on the row ("" none); read when
  // the row goes to the display, so a change shows once it is drawn anew.
  virtual std::string ToolTip() const { return {}; }
  // The same, appended to out: a list of many rows reads them all into one
  // buffer. Items with tooltips may do it without a string of their own.
  virtual void AppendToolTip(std::string* out) const { out->append(ToolTip()); }
  // Fetches early what drawing and the tooltip read beyond the item itself:
  // a list about to show many rows asks a few rows ahead.
  virtual void Prefetch() const {}

  // Kit-internal: the id the display knows the row by (never 0).
  uint32 ItemId() const { return id_; }

 private:
  friend class BListView;
  uint32 id_;
  uint32 outlineLevel_;
  bool expanded_;
  bool selected_ = false;
  float height_ = 16.0f;
  std::string shown_;  // what DrawItem drew, as the display shows it
  rgb_color shownColor_ = {0, 0, 0, 255};  // the colour it drew the text in
};
