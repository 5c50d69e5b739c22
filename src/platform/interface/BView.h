// A rectangle of a window with children. Its state (frame, colours, focus)
// lives on the window's thread; change it with the window locked. Drawing
// calls keep the pen and colours but paint nothing: the display draws.
#pragma once

#include <string>
#include <vector>

#include "platform/interface/BFont.h"
#include "platform/app/BHandler.h"
#include "platform/interface/BRect.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/rgb_color.h"

class BWindow;
struct DisplayChange;
enum class ViewKind : uint8;

class BView : public BHandler {
 public:
  // frame is in the coordinates of the future parent.
  BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
  // Deletes the children still attached.
  ~BView() override;

  // The child's frame is in this view's coordinates. The view takes it.
  void AddChild(BView* child);
  // Detaches the child; the caller owns it again.
  bool RemoveChild(BView* child);
  int32 CountChildren() const { return static_cast<int32>(children_.size()); }
  BView* ChildAt(int32 index) const;
  BView* Parent() const { return parent_; }
  BWindow* Window() const { return window_; }
  // This view or a descendant with that name; null when none.
  BView* FindView(const char* name) const;

  BRect Frame() const { return frame_; }  // in the parent's coordinates
  BRect Bounds() const { return BRect(0, 0, frame_.Width(), frame_.Height()); }
  void MoveTo(float x, float y);
  void MoveTo(BPoint where) { MoveTo(where.x, where.y); }
  void MoveBy(float dx, float dy) { MoveTo(frame_.left + dx, frame_.top + dy); }
  // Children follow by their resizing modes.
  void ResizeTo(float width, float height);
  void ResizeBy(float dw, float dh) { ResizeTo(frame_.Width() + dw, frame_.Height() + dh); }
  uint32 ResizingMode() const { return resizingMode_; }
  void SetResizingMode(uint32 mode) { resizingMode_ = mode; }
  uint32 Flags() const { return flags_; }
  void SetFlags(uint32 flags) { flags_ = flags; }

  virtual void Draw(BRect updateRect);
  void Invalidate() { Invalidate(Bounds()); }
  void Invalidate(BRect rect);

  void SetViewColor(rgb_color color);
  void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { SetViewColor(rgb_color{r, g, b, a}); }
  rgb_color ViewColor() const { return viewColor_; }
  void SetHighColor(rgb_color color) { highColor_ = color; }
  void SetHighColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { highColor_ = rgb_color{r, g, b, a}; }
  rgb_color HighColor() const { return highColor_; }
  void SetLowColor(rgb_color color) { lowColor_ = color; }
  rgb_color LowColor() const { return lowColor_; }
  void SetFont(const BFont* font) { if (font) font_ = *font; }
  void GetFont(BFont* font) const { if (font) *font = font_; }

  void FillRect(BRect rect, pattern_kind pattern = B_SOLID_HIGH);
  void MovePenTo(BPoint where) { pen_ = where; }
  void MovePenTo(float x, float y) { pen_ = BPoint(x, y); }
  BPoint PenLocation() const { return pen_; }
  void DrawString(const char* text);
  void DrawString(const char* text, BPoint where);

  // Keyboard focus inside the window (one view at a time).
  virtual void MakeFocus(bool focus = true);
  bool IsFocus() const;

  // Kit-internal: the id the display knows this view by (unique per process).
  int32 ViewId() const { return id_; }

 protected:
  // Hands one change to the display when the window is shown on one.
  void Emit(DisplayChange&& change) const;
  bool IsOnDisplay() const;
  // Kit-internal: what the display needs to build this view (its kind and
  // state). Subclasses append their own state after the base's.
  virtual void Describe(std::vector<DisplayChange>* out) const;
  // Kit-internal: a message from the display for this view; true if used.
  virtual bool HandleDisplayMessage(BMessage* message);
  // Records DrawString texts into *sink while set (how list rows get text),
  // and into *color the high colour they were drawn in.
  void SetDrawCapture(std::string* sink, rgb_color* color = nullptr) {
    capture_ = sink;
    captureColor_ = color;
  }
  ViewKind kind_;

 private:
  friend class BWindow;
  friend class BScrollView;
  void AttachTo(BWindow* window);  // this view and its subtree
  void DescribeTree(std::vector<DisplayChange>* out) const;
  void EmitGeometryTree() const;
  BRect WindowRect() const;   // frame in window coordinates
  BRect DisplayRect() const;  // where the display places the widget
  const BView* FindById(int32 id) const;
  void ParentResized(float dw, float dh);

  int32 id_;
  BRect frame_;
  uint32 resizingMode_;
  uint32 flags_;
  BView* parent_ = nullptr;
  BWindow* window_ = nullptr;
  std::vector<BView*> children_;
  rgb_color viewColor_ = {255, 255, 255, 255};
  rgb_color highColor_ = {0, 0, 0, 255};
  rgb_color lowColor_ = {255, 255, 255, 255};
  BFont font_;
  BPoint pen_;
  std::string* capture_ = nullptr;
  rgb_color* captureColor_ = nullptr;
};
