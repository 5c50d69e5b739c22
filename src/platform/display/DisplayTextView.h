// The widget of a text view: styled runs appended at the end of the document
// in one edit block per batch, so a flood costs only what it adds. Once
// shown, its document is the only store of the view's text (the model keeps
// offsets and runs only). With a line limit the document drops its oldest
// lines as the model does.
//
// Scrolled up by the user, the view stays on the lines it shows while others
// arrive or leave, and a bar at its bottom says newer lines wait below. A
// marker line shows where the user last read: the end of the text when the
// window last lost focus; it goes once the user scrolls past it.
//
// Each line's time is drawn in a column left of the text, not in it: the
// text, its selection and copies stay the lines alone. A block keeps its
// line's time in its user state (seconds from a base of the view's own).
#pragma once

#include <QHash>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/interface/TextRuns.h"
#include "platform/kernel/TimeStamp.h"

class QPushButton;
class QMouseEvent;

// Opens an address the user clicked (a run with link 1); the desktop's
// browser by default (QDesktopServices). Tests put a recorder here.
std::function<void(const std::string& url)>& LinkOpener();

class DisplayTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit DisplayTextView(QWidget* parent);

  // skipped: lines that came before text but left on the way (more than
  // the limit keeps came at once): nothing shown so far stays.
  // times: of each line feed of text (µs); those missing came now.
  void Append(const std::string& text, const std::vector<text_run>& runs, int64_t skipped = 0,
              const std::vector<int64_t>& times = {});
  void Reset(const std::string& text, const std::vector<text_run>& runs, int64_t skipped = 0,
             const std::vector<int64_t>& times = {});
  // Inserts at a byte offset of the UTF-8 text (clamped to its end).
  void Insert(int32 offset, const std::string& text, const std::vector<text_run>& runs,
              const std::vector<int64_t>& times = {});
  // The time stamps' column: none when Off.
  void SetStampMode(StampMode mode);
  StampMode GetStampMode() const { return stampMode_; }
  // The stamp the column shows before the document's line (block) n; ""
  // for none.
  std::string StampOfLine(int n) const;
  // The column's width in pixels (0 without one).
  int StampWidth() const { return stampWidth_; }
  // To the end, unless the user has scrolled up.
  void ScrollToEnd();
  // Line feeds kept at most (0: no limit).
  void SetMaxLines(int32 lines);
  // By pages of the visible height: negative up, positive down.
  void ScrollPage(int pages);
  // Copies the selected text, if any, to the clipboard.
  void CopySelection();
  // Whether the view follows the end (the user has not scrolled up).
  bool IsFollowing() const { return follow_; }
  // Line feeds ever taken in since the last reset, the dropped ones too.
  int64_t LinesReceived() const { return received_; }
  // The document's line (block) where the read marker is drawn above, or -1.
  int ReadMarkerLine() const;
  void SetTabWidth(float pixels);
  void SetViewColor(rgb_color color);
  void SetTextInset(float pixels);

  std::function<void(const std::string& name)> onName;  // a click on a name (link 2)
  // The newest limit lines that hold needle (any case), oldest first; the
  // count of older ones in *more.
  std::vector<std::string> LinesWith(const std::string& needle, int limit, int* more) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A window's (de)activation reaches its children as these events.
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const QTextCharFormat& Format(const text_run& run);
  void InsertAt(QTextCursor& cursor, const std::string& text, const std::vector<text_run>& runs);

  // Where the view stands, to come back to after lines left at the top.
  struct Anchor {
    int block = 0;
    int line = 0;  // the visual line within it
  };
  Anchor TopAnchor() const;
  // Counts what a change took in and dropped; a view scrolled up stays on
  // its lines.
  void Changed(const Anchor& before, int blocksBefore, int64_t added, int64_t gone = 0);
  // Drops the oldest lines past the limit.
  void Trim();
  void SetValue(int value);
  void Scrolled(int value);
  void PlaceBar();
  void CheckReadMarker();
  // Gives count blocks from the given one the times of times, in order.
  void StampBlocks(int first, int count, const std::vector<int64_t>& times);
  int StateOf(int64_t micros);
  int64_t MicrosOf(int state) const;
  void PlaceStamps();
  void PaintStamps(QWidget* area);
  friend class StampColumn;

  // Keyed by every field of a run that shows: colour, bold, slant and size
  // in the first word; the flags and background in the second.
  QHash<std::pair<quint64, quint64>, QTextCharFormat> formats_;
  qreal basePointSize_;
  int32 maxLines_ = 0;
  bool follow_ = true;
  bool adjusting_ = false;  // the view moves itself: not the user scrolling
  int64_t received_ = 0;
  int64_t dropped_ = 0;     // lines that left at the top since the last reset
  int64_t readMarker_ = -1;  // in received lines: the marker goes above this one
  QPushButton* newLinesBar_ = nullptr;
  QWidget* stamps_ = nullptr;  // the column of time stamps
  StampMode stampMode_ = StampMode::Off;
  int stampWidth_ = 0;
  int64_t stampBase_ = INT64_MIN;  // seconds; a state counts from it (unset: MIN)
  QPoint pressedAt_;  // where the left button went down, to tell a click from a drag
  bool pressed_ = false;
  bool overLink_ = false;
  Qt::CursorShape cursorOffLink_ = Qt::IBeamCursor;
};
