// Styled text: bytes of UTF-8 with style runs over them. Appending at the end
// costs only the length of what is appended. Change it with the window locked.
#pragma once

#include <string>
#include <vector>

#include "platform/interface/BView.h"
#include "platform/interface/TextRuns.h"

class BTextView : public BView {
 public:
  BTextView(BRect frame, const char* name, BRect textRect, uint32 resizingMode, uint32 flags);
  ~BTextView() override;

  void SetTextRect(BRect rect);
  BRect TextRect() const { return textRect_; }
  void SetTabWidth(float width);
  float TabWidth() const { return tabWidth_; }
  void MakeEditable(bool editable = true);
  bool IsEditable() const { return editable_; }
  void SetStylable(bool stylable);
  bool IsStylable() const { return stylable_; }

  const char* Text() const { return text_.c_str(); }
  int32 TextLength() const { return static_cast<int32>(text_.size()); }

  // Inserts length bytes of text at offset (kept inside the text). The runs'
  // offsets count from the start of the inserted text; without runs the text
  // takes the style in force at offset. A text view that is not stylable
  // keeps one style.
  void Insert(int32 offset, const char* text, int32 length, const text_run_array* runs = nullptr);
  // Replaces all text; a null text empties the view.
  void SetText(const char* text, const text_run_array* runs = nullptr);
  void SetText(const char* text, int32 length, const text_run_array* runs = nullptr);
  // Shows the end of the text (where the caret stays in a read-only view).
  void ScrollToSelection();
  // True once ScrollToSelection ran after the last change of the text.
  bool IsScrolledToEnd() const { return scrolledToEnd_; }

  void Draw(BRect updateRect) override;

  // The runs of the whole text: absolute offsets, in order, first at 0,
  // neighbours with equal styles merged. Empty when the text is.
  int32 CountRuns() const { return static_cast<int32>(runs_.size()); }
  const text_run& RunAt(int32 index) const { return runs_[index]; }
  // The style in force at a byte offset.
  text_run StyleAt(int32 offset) const;
  // How many line feeds the text holds.
  int32 CountLines() const;

 protected:
  void Describe(std::vector<DisplayChange>* out) const override;

 private:
  void InsertRuns(int32 offset, int32 length, const text_run_array* runs,
                  std::vector<text_run>* inserted);

  std::string text_;
  std::vector<text_run> runs_;
  BRect textRect_;
  float tabWidth_ = 28.0f;
  bool editable_ = true;
  bool stylable_ = false;
  bool scrolledToEnd_ = false;
};
