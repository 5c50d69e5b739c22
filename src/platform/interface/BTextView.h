// Styled text: bytes of UTF-8 with style runs over them. Appending at the end
// costs only the length of what is appended. Change it with the window locked.
//
// One store for the text: while no display shows the view (headless, or its
// window not shown yet) the model keeps the bytes and Text() reads them.
// When its window goes on a display the bytes move to it in one change, and
// from then on every insert goes there and nowhere else: the display's
// text view is the store, and the model keeps only what inserting and
// styling need (the length, the line count and the runs, neighbours with
// equal styles merged). Text() is then empty; a shown view is read on the
// display.
//
// With a line limit the oldest lines leave as new ones come, here and on the
// display alike (the display's text view holds the same limit), so offsets
// mean the same on both sides.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/interface/BView.h"
#include "platform/interface/DisplayChange.h"
#include "platform/interface/TextRuns.h"
#include "platform/kernel/TimeStamp.h"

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

  // The bytes, while the model keeps them (see above); else empty.
  const char* Text() const { return text_.c_str() + head_; }
  int32 TextLength() const { return length_; }
  // True once the bytes have gone to a display (Text() is empty from then).
  bool IsTextOnDisplay() const { return handedOver_; }

  // Inserts length bytes of text at offset (kept inside the text). The runs'
  // offsets count from the start of the inserted text; without runs the text
  // takes the style in force at offset. A text view that is not stylable
  // keeps one style. Its lines came at micros (µs since the epoch; 0: now).
  void Insert(int32 offset, const char* text, int32 length, const text_run_array* runs = nullptr,
              int64 micros = 0);
  // Replaces all text; a null text empties the view.
  void SetText(const char* text, const text_run_array* runs = nullptr);
  void SetText(const char* text, int32 length, const text_run_array* runs = nullptr);
  // At most this many line feeds are kept (0: no limit): past it the oldest
  // lines leave, at once and with every insert after.
  void SetMaxLines(int32 lines);
  int32 MaxLines() const { return maxLines_; }
  // Shows the end of the text (where the caret stays in a read-only view).
  void ScrollToSelection();
  // True once ScrollToSelection ran after the last change of the text.
  bool IsScrolledToEnd() const { return scrolledToEnd_; }
  // Looks for the lines that hold needle (ASCII letters in either case):
  // B_TEXT_FOUND comes to the window with them, from the display where it
  // keeps the text, else at once from here.
  void FindLines(const char* needle);
  static constexpr int32 kFoundLines = 500;

  void Draw(BRect updateRect) override;

  // The runs of the whole text: absolute offsets, in order, first at 0,
  // neighbours with equal styles merged. Empty when the text is.
  int32 CountRuns() const { return static_cast<int32>(runs_.size()); }
  text_run RunAt(int32 index) const;
  // The style in force at a byte offset.
  text_run StyleAt(int32 offset) const;
  // How many line feeds the text holds.
  int32 CountLines() const { return lines_; }
  // When the line that ends with the given line feed came (µs), while the
  // model keeps the bytes; else 0.
  int64 TimeOfLine(int32 line) const;
  // How the display stamps each line with its time (Off by default).
  void SetStampMode(StampMode mode);
  StampMode GetStampMode() const { return stampMode_; }

 protected:
  void Describe(std::vector<DisplayChange>* out) const override;

 private:
  void InsertRuns(int32 offset, int32 length, const text_run_array* runs,
                  std::vector<text_run>* inserted);
  // The model keeps the bytes only until they are handed to a display.
  bool KeepsText() const { return !handedOver_; }
  // Drops the oldest lines past the limit.
  void Trim();
  // Rebuilds the runs and line ends from logical runs, base_ back to 0.
  void Rebuild(std::vector<text_run>&& runs);
  DisplayChange LimitChange() const;

  mutable std::string text_;        // moved out by Describe; Text() starts at head_
  mutable size_t head_ = 0;         // bytes of text_ that left at the limit
  mutable bool handedOver_ = false;
  int32 length_ = 0;
  int32 lines_ = 0;
  int32 maxLines_ = 0;
  // Stored offsets are base_ more than the text's: dropping the oldest lines
  // only raises base_ and pops from the front.
  int32 base_ = 0;
  // A run as kept: its stored offset and its style in styles_. A long log
  // holds many runs but few styles.
  struct StoredRun {
    int32 offset;
    uint32 style;
  };
  std::deque<StoredRun> runs_;
  std::vector<text_run> styles_;  // offsets 0
  std::unordered_map<text_run_style, uint32, text_run_style::Hash> styleIds_;
  uint32 StyleId(const text_run& run);
  // Appends a run at its stored offset, merged as AppendRun merges.
  void AppendStored(const text_run& run);
  // Forgets styles no run uses any more.
  void CompactStyles();
  text_run Unpack(const StoredRun& r) const;
  std::deque<int32> ends_;  // just past each line feed, stored
  // The time of each line feed, while the model keeps the bytes; then the
  // display keeps them.
  mutable std::deque<int64> times_;
  StampMode stampMode_ = StampMode::Off;
  // Reused for every insert: a change the display queue merges leaves its
  // buffers here, so a flood of appends allocates nothing per line.
  DisplayChange change_;
  BRect textRect_;
  float tabWidth_ = 28.0f;
  bool editable_ = true;
  bool stylable_ = false;
  bool scrolledToEnd_ = false;
};
