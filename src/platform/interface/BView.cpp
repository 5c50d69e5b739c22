/*
 * Keeps a tree of views with their frames and colours, and reports changes to the display through
 * the window. Adding a child links and attaches it, then sends a description of its subtree;
 * removing one tells window and display before the link is cut. Frames are relative to the parent
 * while the display gets window coordinates, so moving or resizing a view sends new geometry for
 * its whole subtree. Off the display, the setters only change fields.
 */
#include "platform/interface/BView.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/interface/BScrollView.h"
#include "platform/interface/BWindow.h"
#include "platform/interface/DisplayChange.h"

namespace {
// Atomic, so that views built on different threads still get different ids. They start at 1, clear
// of the -1 that Describe uses for no parent.
std::atomic<int32> g_nextViewId{1};
}  // namespace

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name),
      kind_(ViewKind::Plain),
      id_(g_nextViewId.fetch_add(1)),
      frame_(frame),
      resizingMode_(resizingMode),
      flags_(flags),
      font_(*be_plain_font) {}

BView::~BView() {
  // Done first, while the view is still linked, so that window and display drop it.
  if (parent_) parent_->RemoveChild(this);
  for (BView* child : children_) {
    // With parent_ cleared, the child's destructor does not call RemoveChild here, which would
    // erase from children_ during this loop.
    child->parent_ = nullptr;
    child->window_ = nullptr;
    delete child;
  }
}

void BView::AddChild(BView* child) {
  // A refused child is left untouched and stays the caller's; one that has a parent must be
  // removed from it first.
  if (!child || child == this || child->parent_) return;
  child->parent_ = this;
  children_.push_back(child);
  // Comes before the description, as the subtree needs its window to emit later changes.
  child->AttachTo(window_);
  if (IsOnDisplay()) {
    std::vector<DisplayChange> changes;
    child->DescribeTree(&changes);
    for (auto& c : changes) Emit(std::move(c));
  }
}

bool BView::RemoveChild(BView* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  if (window_) {
    window_->ForgetView(child);
    if (IsOnDisplay()) Emit(DisplayChange(DisplayChange::ViewRemove, child->id_));
  }
  children_.erase(it);
  child->parent_ = nullptr;
  // Clears the window in the whole subtree, so later changes to it send nothing until it is added
  // again.
  child->AttachTo(nullptr);
  return true;
}

BView* BView::ChildAt(int32 index) const {
  if (index < 0 || index >= CountChildren()) return nullptr;
  return children_[index];
}

// Searches depth first, this view before its children, so the first of several equal names wins.
BView* BView::FindView(const char* name) const {
  if (!name) return nullptr;
  if (std::strcmp(Name(), name) == 0) return const_cast<BView*>(this);
  for (BView* child : children_)
    if (BView* found = child->FindView(name)) return found;
  return nullptr;
}

const BView* BView::FindById(int32 id) const {
  if (id_ == id) return this;
  for (BView* child : children_)
    if (const BView* found = child->FindById(id)) return found;
  return nullptr;
}

void BView::AttachTo(BWindow* window) {
  window_ = window;
  for (BView* child : children_) child->AttachTo(window);
}

void BView::MoveTo(float x, float y) {
  if (x == frame_.left && y == frame_.top) return;
  frame_.OffsetTo(x, y);
  EmitGeometryTree();
}

void BView::ResizeTo(float width, float height) {
  float dw = width - frame_.Width();
  float dh = height - frame_.Height();
  if (dw == 0 && dh == 0) return;
  frame_.right = frame_.left + width;
  frame_.bottom = frame_.top + height;
  // Children take their new frames before anything is sent, so the display gets only final
  // positions.
  for (BView* child : children_) child->ParentResized(dw, dh);
  EmitGeometryTree();
}

// Takes the growth of the parent. If it grew by 50, a child following left and right widens by 50,
// one following only right moves by 50, and one following only left stays.
void BView::ParentResized(float dw, float dh) {
  uint32 mode = resizingMode_ & B_FOLLOW_MASK;
  float oldW = frame_.Width(), oldH = frame_.Height();
  bool left = mode & B_FOLLOW_LEFT, right = mode & B_FOLLOW_RIGHT;
  if (left && right) {
    frame_.right += dw;
  } else if (right) {
    frame_.OffsetBy(dw, 0);
  }
  bool top = mode & B_FOLLOW_TOP, bottom = mode & B_FOLLOW_BOTTOM;
  if (top && bottom) {
    frame_.bottom += dh;
  } else if (bottom) {
    frame_.OffsetBy(0, dh);
  }
  // Only a change of this view's own size reaches its children; after a mere move their frames,
  // relative to it, still hold.
  float cw = frame_.Width() - oldW, ch = frame_.Height() - oldH;
  if (cw != 0 || ch != 0)
    for (BView* child : children_) child->ParentResized(cw, ch);
}

BRect BView::WindowRect() const {
  BRect r = frame_;
  for (const BView* p = parent_; p; p = p->parent_) r.OffsetBy(p->frame_.left, p->frame_.top);
  return r;
}

BRect BView::DisplayRect() const {
  // A scrolled view's widget brings its own scroll bars: it takes the
  // scroll view's place.
  if (parent_ && parent_->kind_ == ViewKind::ScrollView &&
      static_cast<const BScrollView*>(parent_)->Target() == this)
    return parent_->WindowRect();
  return WindowRect();
}

void BView::EmitGeometryTree() const {
  if (!IsOnDisplay()) return;
  DisplayChange c(DisplayChange::ViewGeometry, id_);
  c.rect = DisplayRect();
  Emit(std::move(c));
  for (BView* child : children_) child->EmitGeometryTree();
}

void BView::Draw(BRect updateRect) { (void)updateRect; }

void BView::Invalidate(BRect rect) { (void)rect; }

void BView::SetViewColor(rgb_color color) {
  viewColor_ = color;
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::ViewColor, id_);
    c.color = color;
    Emit(std::move(c));
  }
}

void BView::FillRect(BRect rect, pattern_kind pattern) {
  (void)rect;
  (void)pattern;
}

void BView::DrawString(const char* text) {
  if (capture_ && text) capture_->append(text);
  // Each call overwrites the colour while the texts add up, so the last string drawn decides it.
  if (captureColor_ && text) *captureColor_ = highColor_;
}

void BView::DrawString(const char* text, BPoint where) {
  MovePenTo(where);
  DrawString(text);
}

void BView::MakeFocus(bool focus) {
  if (window_) window_->SetFocus(this, focus);
}

bool BView::IsFocus() const { return window_ && window_->CurrentFocus() == this; }

bool BView::IsOnDisplay() const { return window_ && window_->IsOnDisplay(); }

void BView::Emit(DisplayChange&& change) const {
  if (window_) window_->Emit(std::move(change));
}

void BView::Describe(std::vector<DisplayChange>* out) const {
  DisplayChange c(DisplayChange::ViewCreate, id_);
  // A direct child of the topmost view gets -1, like the topmost view itself; a deeper view names
  // its parent's id.
  c.parent = (parent_ && parent_->parent_) ? parent_->id_ : -1;
  c.viewKind = kind_;
  c.text = Name();
  c.rect = DisplayRect();
  c.index = static_cast<int32>(flags_);
  out->push_back(std::move(c));
  DisplayChange color(DisplayChange::ViewColor, id_);
  color.color = viewColor_;
  out->push_back(std::move(color));
}

void BView::DescribeTree(std::vector<DisplayChange>* out) const {
  // Parents come before their children, so a parent id in the list refers to a view already
  // described.
  Describe(out);
  for (BView* child : children_) child->DescribeTree(out);
}

bool BView::HandleDisplayMessage(BMessage* message) {
  (void)message;
  return false;
}
