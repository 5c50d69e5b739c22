// The widget of a text view. Once shown, it is the only store of the
// view's text (the model keeps offsets and runs only), so it keeps its lines
// lean: UTF-8 text, a few bytes of style per run and a time per line, in
// chunks. Only the lines on screen are laid out (QTextLayout, kept while
// they stay near the screen), so a flood costs what it adds and no Qt
// object lives per line off screen. With a line limit the oldest lines
// leave as the model's do.
//
// The scroll bar counts lines: its value is the top line. Scrolled up by
// the user, the view stays on the lines it shows while others arrive or
// leave, and a bar at its bottom says newer lines wait below. A marker
// line shows where the user last read: the end of the text when the
// window last lost focus; it goes once the user scrolls past it.
//
// Each line's time is drawn in a column left of the text, not in it: the
// text, its selection and copies stay the lines alone.
#pragma once

#include <QAbstractScrollArea>
#include <QTextCharFormat>
#include <QTextLayout>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/interface/TextRuns.h"
#include "platform/kernel/TimeStamp.h"

class QPushButton;
class QMouseEvent;

// Opens an address the user clicked (a run with link 1); the desktop's
// browser by default (QDesktopServices). Tests put a recorder here.
std::function<void(const std::string& url)>& LinkOpener();

class DisplayTextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit DisplayTextView(QWidget* parent);
  ~DisplayTextView() override;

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
  // The stamp the column shows before line n; "" for none.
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
  // The line where the read marker is drawn above, or -1.
  int ReadMarkerLine() const;
  void SetTabWidth(float pixels);
  void SetViewColor(rgb_color color);
  void SetTextInset(float pixels);
  // A log is never edited by hand; kept for the view's interface.
  void SetEditable(bool editable) { editable_ = editable; }
  bool IsEditable() const { return editable_; }
  // Lines laid out and kept so: about those on screen, never all.
  size_t LayoutsKept() const { return layouts_.size(); }

  std::function<void(const std::string& name)> onName;  // a click on a name (link 2)
  // The newest limit lines that hold needle (any case), oldest first; the
  // count of older ones in *more.
  std::vector<std::string> LinesWith(const std::string& needle, int limit, int* more) const;

  // What the view holds, counted as a document's blocks: every line kept,
  // and the one after the last line feed (empty unless a line is open).
  int BlockCount() const { return static_cast<int>(lineCount_) + 1; }
  // Line n's text, without its line feed ("" past the end).
  std::string LineText(int n) const;
  // Every line with its line feed, then the open one.
  std::string PlainText() const;
  // Line n in pieces of one style each, as drawn; a link's piece carries
  // its anchor ("1:" or "2:" and the link's text) in its format.
  struct Fragment {
    QString text;
    QTextCharFormat format;
  };
  std::vector<Fragment> FragmentsOf(int n) const;
  // The line at the top of the view.
  int FirstVisibleLine() const;
  // The middle of character position (UTF-16) of line n in the viewport's
  // coordinates; (-1, -1) when it is off screen.
  QPoint PointOf(int n, int position) const;
  void SelectAll();
  bool HasSelection() const;
  // The selection's text, lines joined by line feeds.
  std::string SelectedText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A window's (de)activation reaches its children as these events.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // A run as kept: how far (bytes) past the run before it, or the line's
  // start, it starts, and its style (the link's kind among it). A gap too
  // wide for 16 bits goes in steps of runs that continue the style.
  struct Run {
    uint16 gap;
    uint16 style;
  };
  // A run decoded: where it starts in its line.
  struct Piece {
    uint32 start;
    uint16 style;
  };
  // Lines back to back; a chunk is full (kChunk lines) unless it is the last.
  struct Chunk {
    std::string bytes;
    std::vector<uint32> ends;     // each line's end in bytes
    std::vector<uint32> runEnds;  // each line's end in runs
    std::vector<Run> runs;
    std::vector<int32> stamps;    // seconds from stampBase_; -1: none
  };
  struct LineRef {
    const char* text;
    uint32 size;
    const Run* runs;
    uint32 runCount;
    int32 stamp;
  };
  // A position in the text: a line (counted from the first ever kept) and
  // a character in it (UTF-16).
  struct Spot {
    int64_t line = 0;
    int pos = 0;
    bool operator<(const Spot& o) const { return line < o.line || (line == o.line && pos < o.pos); }
    bool operator==(const Spot& o) const { return line == o.line && pos == o.pos; }
  };

  // A run of some text: where it starts there (bytes) and what it draws.
  struct Span {
    int32 start;
    uint16 style;
  };
  // The runs of a line, each where it starts, those continuing a style
  // merged.
  void PiecesOf(const LineRef& l, std::vector<Piece>* out) const;
  void AddOpenRun(uint16 style);
  LineRef Line(int64_t n) const;  // n: 0 .. lineCount_ (the open line last)
  void PushLine(std::string_view text, const Run* runs, size_t count, int32 stamp);
  void PopLine();
  void DropFront(int64_t count);
  void ClearStore();
  // Adds text in its spans at the end: full lines go to the store with the
  // stamps in order (now's for those missing), the rest stays open.
  // Returns the line feeds taken in.
  int64_t Take(const char* text, int32 size, const std::vector<Span>& spans, const std::vector<int32>& stamps);
  std::vector<Span> SpansOf(const std::vector<text_run>& runs);
  uint16 StyleOf(const text_run& given);
  // Forgets styles no kept line uses.
  void CompactStyles();
  const QTextCharFormat& Format(uint16 style) const;
  // The line's text and its styles' ranges, links carrying their anchors.
  void Build(int64_t abs, QString* text, QList<QTextLayout::FormatRange>* ranges) const;
  QTextLayout* LayoutOf(int64_t abs) const;
  qreal HeightOf(int64_t abs) const;
  qreal TextWidth() const;
  int64_t LastLine() const;  // the last line drawn (the open one when it holds text)
  // The top line and visual line within it: where the view is.
  std::pair<int64_t, int> Position() const;
  // Where the view is at the end.
  std::pair<int64_t, int> EndPosition() const;
  // Drops layouts of lines far from the screen.
  void Evict();
  // Syncs the scroll bar with the lines and the position.
  void UpdateScroll();
  void Relayout();
  void Repaint();
  void Changed(int64_t added, int64_t removed);
  int64_t Trim();
  void Scrolled(int value);
  void PlaceBar();
  void CheckReadMarker();
  int StateOf(int64_t micros);
  int64_t MicrosOf(int state) const;
  void PlaceStamps();
  void PaintStamps(QWidget* area);
  // Calls draw(abs, layout, top) for each line on screen, top to bottom,
  // until it returns false.
  void ForVisible(const std::function<bool(int64_t, QTextLayout*, qreal)>& draw) const;
  Spot SpotAt(QPoint at) const;
  QString LinkAt(QPoint at) const;
  QString TextOf(int64_t abs) const;
  std::pair<Spot, Spot> Selection() const;  // ordered, within the lines kept
  void SetSelectionClipboard();
  friend class StampColumn;

  static constexpr size_t kChunk = 128;
  std::deque<Chunk> chunks_;
  size_t front_ = 0;        // lines of the first chunk already gone
  int64_t lineCount_ = 0;   // full lines kept
  std::string openText_;    // after the last line feed
  std::vector<Run> openRuns_;
  uint32 openLastStart_ = 0;  // where the open line's last run starts

  std::vector<text_run> styles_;
  std::unordered_map<text_run_style, uint16, text_run_style::Hash> styleIndex_;
  size_t nextCompact_ = 4096;  // styles when unused ones are looked for
  mutable std::vector<std::optional<QTextCharFormat>> formats_;  // by style, made on demand
  mutable std::unordered_map<int64_t, std::unique_ptr<QTextLayout>> layouts_;
  mutable qreal layoutWidth_ = -1;  // the width the layouts were made for
  bool scrollStale_ = false;        // lines came while hidden
  int64_t endTop_ = 0;              // the end position, as last found
  int endSub_ = 0;

  qreal basePointSize_;
  qreal margin_ = 4;
  qreal tabWidth_ = 80;
  int32 maxLines_ = 0;
  bool follow_ = true;
  bool adjusting_ = false;  // the view moves itself: not the user scrolling
  bool editable_ = false;
  int64_t top_ = 0;    // the top line when not following
  int topSub_ = 0;     // and the visual line within it
  int64_t received_ = 0;
  int64_t dropped_ = 0;      // lines that left at the top since the last reset
  int64_t readMarker_ = -1;  // in received lines: the marker goes above this one
  QPushButton* newLinesBar_ = nullptr;
  QWidget* stamps_ = nullptr;  // the column of time stamps
  StampMode stampMode_ = StampMode::Off;
  int stampWidth_ = 0;
  int64_t stampBase_ = INT64_MIN;  // seconds; a state counts from it (unset: MIN)
  Spot selAnchor_, selCursor_;
  bool selecting_ = false;
  QPoint pressedAt_;  // where the left button went down, to tell a click from a drag
  bool pressed_ = false;
  bool overLink_ = false;
};
