/*
 * Shows a log of styled lines, kept as UTF-8 in chunks of full lines plus one open line, with Qt
 * layouts made only near the screen. Append, Reset and Insert pass text through Take, which files
 * a line at each line feed, and end in Changed, which settles position, scroll bar and repaint.
 * Layouts, selection, read marker and position go by absolute line numbers, a store index plus
 * dropped_, so trimming the front renumbers nothing. ForVisible is the walk shared by painting,
 * times and hit tests. A change to the store must erase the layouts it makes stale.
 */
#include "platform/display/DisplayTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLine>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>

#include "platform/interface/NickPalette.h"

namespace {

// The colour links are drawn in, whatever colour their text came in.
const QColor kLinkColor(0, 0, 204);

// Layouts kept beyond the screen's, in lines either way.
constexpr int64_t kLayoutsNear = 8;

// What a double click takes as one word: a nick, a channel, an address.
bool InWord(QChar c) {
  if (c.isLetterOrNumber()) return true;
  static const QString kMore = QStringLiteral("-_[]\\^{}|`#&@./:~%=?+");
  return kMore.contains(c);
}

}  // namespace

// The column beside the viewport where the lines' times are drawn.
class StampColumn : public QWidget {
 public:
  explicit StampColumn(DisplayTextView* view) : QWidget(view), view_(view) {
    setObjectName(QStringLiteral("timeStamps"));
  }

 protected:
  void paintEvent(QPaintEvent*) override { view_->PaintStamps(this); }

 private:
  DisplayTextView* view_;
};

// Hands out a reference to one function shared by all views: assigning to it replaces the way
// links open, and an empty function turns opening off, as mouseReleaseEvent tests it first.
std::function<void(const std::string& url)>& LinkOpener() {
  static std::function<void(const std::string&)> open = [](const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  return open;
}

DisplayTextView::DisplayTextView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::StyledPanel);
  // A click selects but leaves the keys with the input line.
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setMouseTracking(true);  // the cursor changes over links
  // A font sized in pixels reports a point size of -1, hence the fallback. Format scales the sizes
  // of runs from this.
  basePointSize_ = font().pointSizeF() > 0 ? font().pointSizeF() : 10.0;
  StyleOf(text_run{});  // style 0: plain text, also what is left when styles run out
  newLinesBar_ = new QPushButton(QStringLiteral("\u25BC new lines below"), this);
  newLinesBar_->setObjectName(QStringLiteral("newLinesBelow"));
  newLinesBar_->setFocusPolicy(Qt::NoFocus);
  newLinesBar_->setCursor(Qt::PointingHandCursor);
  newLinesBar_->hide();
  connect(newLinesBar_, &QPushButton::clicked, this, [this] {
    follow_ = true;
    ScrollToEnd();
  });
  verticalScrollBar()->setSingleStep(1);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { Scrolled(value); });
  stamps_ = new StampColumn(this);
  stamps_->hide();
}

DisplayTextView::~DisplayTextView() = default;

// ---- the store

DisplayTextView::LineRef DisplayTextView::Line(int64_t n) const {
  // Any n gets an answer: below 0 an empty line, at lineCount_ or beyond the open line, both with
  // stamp -1. The result points into the store and is good only until the store next changes.
  if (n < 0) return {"", 0, nullptr, 0, -1};
  if (n >= lineCount_)
    return {openText_.data(), static_cast<uint32>(openText_.size()), openRuns_.data(),
            static_cast<uint32>(openRuns_.size()), -1};
  // front_ counts lines already dropped but still held in the first chunk. With front_ at 5, line
  // kChunk - 5 is index 0 of the second chunk.
  const size_t at = front_ + static_cast<size_t>(n);
  const Chunk& c = chunks_[at / kChunk];
  const size_t i = at % kChunk;
  const uint32 from = i ? c.ends[i - 1] : 0, runsFrom = i ? c.runEnds[i - 1] : 0;
  return {c.bytes.data() + from, c.ends[i] - from, c.runs.data() + runsFrom, c.runEnds[i] - runsFrom,
          c.stamps[i]};
}

// Every chunk but the last holds exactly kChunk lines, counting dropped ones; Line finds its chunk
// by division and depends on it.
void DisplayTextView::PushLine(std::string_view text, const Run* runs, size_t count, int32 stamp) {
  if (chunks_.empty() || chunks_.back().ends.size() == kChunk) {
    // A chunk takes room for as many bytes and runs as the last one held,
    // and gives back what is left over once full: no doubling on the way.
    size_t bytes = 0, runCount = 0;
    if (!chunks_.empty()) {
      Chunk& full = chunks_.back();
      full.bytes.shrink_to_fit();
      full.runs.shrink_to_fit();
      // An eighth is added for growth: a full chunk of 8000 bytes makes the next reserve 9000.
      bytes = full.bytes.size() + full.bytes.size() / 8;
      runCount = full.runs.size() + full.runs.size() / 8;
    }
    Chunk& c = chunks_.emplace_back();
    c.bytes.reserve(bytes);
    c.runs.reserve(runCount);
    c.ends.reserve(kChunk);
    c.runEnds.reserve(kChunk);
    c.stamps.reserve(kChunk);
  }
  Chunk& c = chunks_.back();
  c.bytes.append(text);
  c.ends.push_back(static_cast<uint32>(c.bytes.size()));
  c.runs.insert(c.runs.end(), runs, runs + count);
  c.runEnds.push_back(static_cast<uint32>(c.runs.size()));
  c.stamps.push_back(stamp);
  ++lineCount_;
}

void DisplayTextView::PopLine() {
  if (lineCount_ == 0) return;
  Chunk& c = chunks_.back();
  c.ends.pop_back();
  c.runEnds.pop_back();
  c.stamps.pop_back();
  c.bytes.resize(c.ends.empty() ? 0 : c.ends.back());
  c.runs.resize(c.runEnds.empty() ? 0 : c.runEnds.back());
  --lineCount_;
  if (lineCount_ == 0) {
    // The last chunk may still hold dropped lines here, so the whole store is reset and not just
    // popped. This empties the open line too, which Insert has copied out before it pops.
    ClearStore();
  } else if (c.ends.empty()) {
    chunks_.pop_back();
  }
}

// Drops lines by moving front_, and frees a chunk once all its lines are gone: with front_ at
// kChunk - 1, dropping 2 frees one chunk and leaves front_ at 1. dropped_ is left to the caller.
void DisplayTextView::DropFront(int64_t count) {
  count = std::min(count, lineCount_);
  if (count == lineCount_) {
    // Every full line goes; the open one stays.
    chunks_.clear();
    front_ = 0;
    lineCount_ = 0;
    return;
  }
  lineCount_ -= count;
  front_ += static_cast<size_t>(count);
  while (front_ >= kChunk) {
    chunks_.pop_front();
    front_ -= kChunk;
  }
}

void DisplayTextView::ClearStore() {
  chunks_.clear();
  front_ = 0;
  lineCount_ = 0;
  openText_.clear();
  openRuns_.clear();
  openLastStart_ = 0;
}

// Opens a run at the end of the open line, stored as its distance from the run before. Take calls
// this ahead of any text, so the first run of a line starts at 0.
void DisplayTextView::AddOpenRun(uint16 style) {
  if (!openRuns_.empty() && openRuns_.back().style == style) return;  // it continues
  const auto start = static_cast<uint32>(openText_.size());
  uint32 gap = openRuns_.empty() ? start : start - openLastStart_;
  // A distance over 16 bits is split with filler runs of the preceding style. A run at 70000 after
  // one at 0 becomes gaps of 65535 and 4465, and PiecesOf joins the filler to its neighbour again.
  for (; gap > 0xFFFF; gap -= 0xFFFF) openRuns_.push_back({0xFFFF, openRuns_.back().style});
  openRuns_.push_back({static_cast<uint16>(gap), style});
  openLastStart_ = start;
}

void DisplayTextView::PiecesOf(const LineRef& l, std::vector<Piece>* out) const {
  out->clear();
  uint32 at = 0;
  for (uint32 r = 0; r < l.runCount; ++r) {
    // The gap is added even for a run then skipped as a continuation; otherwise every later start
    // would fall short.
    at += l.runs[r].gap;
    if (!out->empty() && out->back().style == l.runs[r].style) continue;
    out->push_back({std::min(at, l.size), l.runs[r].style});
  }
}

uint16 DisplayTextView::StyleOf(const text_run& given) {
  // Only what a format shows tells styles apart: colours draw opaque and a
  // background only when painted.
  text_run run = given;
  // Where a run sat is no part of its look, so the stored style does not keep it.
  run.offset = 0;
  run.color.alpha = 0;
  run.background = run.painted ? rgb_color{run.background.red, run.background.green, run.background.blue, 0}
                               : rgb_color{0, 0, 0, 0};
  const text_run_style key(run);
  auto it = styleIndex_.find(key);
  if (it != styleIndex_.end()) return it->second;
  // Past the last index (more new styles at once than it holds), text
  // draws plain.
  if (styles_.size() >= 0xFFFF) return 0;
  const auto style = static_cast<uint16>(styles_.size());
  styles_.push_back(run);
  // formats_ grows in step with styles_, since one index serves both. The empty entry is filled by
  // Format at first use.
  formats_.emplace_back();
  styleIndex_.emplace(key, style);
  return style;
}

// Renumbers the styles in the order the stored runs use them and forgets the rest. It rewrites
// runs in place, but an index held elsewhere, as in a Span, goes stale. SpansOf therefore calls it
// before making any. Layouts already made hold their own formats and stay valid.
void DisplayTextView::CompactStyles() {
  // 0xFFFF stands for a style not met yet. StyleOf never gives that index out, as it stops adding
  // at 0xFFFF styles.
  std::vector<uint16> moved(styles_.size(), 0xFFFF);
  std::vector<text_run> kept;
  const auto keep = [&](Run& r) {
    if (moved[r.style] == 0xFFFF) {
      moved[r.style] = static_cast<uint16>(kept.size());
      kept.push_back(styles_[r.style]);
    }
    r.style = moved[r.style];
  };
  Run plain{0, 0};
  keep(plain);  // style 0 stays plain text
  for (Chunk& c : chunks_)
    for (Run& r : c.runs) keep(r);
  for (Run& r : openRuns_) keep(r);
  styles_ = std::move(kept);
  styleIndex_.clear();
  for (size_t i = 0; i < styles_.size(); ++i) styleIndex_.emplace(text_run_style(styles_[i]), static_cast<uint16>(i));
  formats_.assign(styles_.size(), std::nullopt);
  // The limit follows what was kept, so the walk over all runs stays rare: 1000 styles kept give
  // 4096, 3000 give 6000.
  nextCompact_ = std::max<size_t>(4096, 2 * styles_.size());
}

std::vector<DisplayTextView::Span> DisplayTextView::SpansOf(const std::vector<text_run>& runs) {
  // Colours that change with every run cannot fill the table: those of
  // lines gone are forgotten.
  if (styles_.size() >= nextCompact_) CompactStyles();
  std::vector<Span> spans;
  spans.reserve(runs.size() + 1);
  // Text before the first run, or with none, is plain.
  if (runs.empty() || runs.front().offset > 0) spans.push_back({0, 0});
  // A first run at offset 4 gives spans at 0, plain, and at 4. Starts past the text or out of
  // order are left for Take to clamp.
  for (const text_run& r : runs) spans.push_back({std::max(0, r.offset), StyleOf(r)});
  return spans;
}

// Adds text to the open line, files it as a full line at each line feed and returns how many were
// filed. With "x" open, "ab\ncd" files "xab" and leaves "cd" open. Each span lasts to the start of
// the next.
int64_t DisplayTextView::Take(const char* text, int32 size, const std::vector<Span>& spans,
                              const std::vector<int32>& stamps) {
  // The open line changes: its layout is stale.
  layouts_.erase(dropped_ + lineCount_);
  int64_t feeds = 0;
  int32 now = -1;
  int32 start = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    // Never before the end of the previous span, so spans out of order cannot take the same bytes
    // twice.
    start = std::clamp(spans[i].start, start, size);
    const int32 end = i + 1 < spans.size() ? std::clamp(spans[i + 1].start, start, size) : size;
    for (int32 p = start; p < end;) {
      const void* feed = std::memchr(text + p, '\n', static_cast<size_t>(end - p));
      const int32 q = feed ? static_cast<int32>(static_cast<const char*>(feed) - text) : end;
      if (q > p) {
        AddOpenRun(spans[i].style);
        openText_.append(text + p, static_cast<size_t>(q - p));
      }
      if (!feed) break;
      int32 stamp;
      if (feeds < static_cast<int64_t>(stamps.size())) {
        stamp = stamps[static_cast<size_t>(feeds)];
      } else {
        // Line feeds beyond the given stamps get the present time, read once per call: three feeds
        // with two stamps leave the third to the clock.
        if (now < 0) now = StateOf(StampNow());
        stamp = now;
      }
      PushLine(openText_, openRuns_.data(), openRuns_.size(), stamp);
      openText_.clear();
      openRuns_.clear();
      openLastStart_ = 0;
      ++feeds;
      p = q + 1;
    }
    start = end;
  }
  return feeds;
}

// Turns a time into seconds from stampBase_, which the first time seen fixes, so that it fits the
// int32 kept with each line. That first time comes out as 2^30, with about 34 years of room either
// way; times outside stick at 0 or INT_MAX. The result is never negative, which leaves -1 free to
// mean no time.
int DisplayTextView::StateOf(int64_t micros) {
  const int64_t seconds = StampSeconds(micros);
  // A base in the middle of a state's range: times on either side fit.
  if (stampBase_ == INT64_MIN) stampBase_ = seconds - (int64_t(1) << 30);
  return static_cast<int>(std::clamp<int64_t>(seconds - stampBase_, 0, INT_MAX));
}

int64_t DisplayTextView::MicrosOf(int state) const { return (stampBase_ + state) * 1'000'000; }

// ---- taking text in

void DisplayTextView::Append(const std::string& text, const std::vector<text_run>& runs, int64_t skipped,
                             const std::vector<int64_t>& times) {
  // Empty text still counts when lines were skipped: the numbering has to move past them.
  if (text.empty() && skipped == 0) return;
  int64_t gone = 0;
  if (skipped > 0) {
    // All the lines held are older than the skipped ones and leave with them. With 100 full lines
    // held and 20 skipped, dropped_ rises by 120 and received_ by 20.
    gone = lineCount_ + skipped;
    received_ += skipped;
    ClearStore();
    layouts_.clear();
  }
  std::vector<int32> stamps;
  stamps.reserve(times.size());
  for (int64_t t : times) stamps.push_back(StateOf(t));
  const int64_t added = Take(text.data(), static_cast<int32>(text.size()), SpansOf(runs), stamps);
  // received_ moves in step with dropped_ + lineCount_, here as in Reset, Insert and Trim. The
  // read marker depends on this: set to received_, it names the next line to be filed.
  received_ += added;
  // Moved before Trim and Changed run, as both work from it.
  dropped_ += gone;
  Changed(added, Trim() + gone);
}

void DisplayTextView::Reset(const std::string& text, const std::vector<text_run>& runs, int64_t skipped,
                            const std::vector<int64_t>& times) {
  ClearStore();
  layouts_.clear();
  // A new text starts at its end, with no marks.
  received_ = skipped;
  // The first line held gets the number skipped, the same as if the lines before it had come and
  // gone.
  dropped_ = skipped;
  readMarker_ = -1;
  follow_ = true;
  selAnchor_ = selCursor_ = Spot{};
  newLinesBar_->hide();
  // Append returns at once on empty text, so the emptied view is settled here first.
  Changed(0, 0);
  Append(text, runs, 0, times);
}

// Rare (nothing appends in the middle of a log): the lines from the one
// the offset falls in are taken out and taken in again with the text.
void DisplayTextView::Insert(int32 offset, const std::string& text, const std::vector<text_run>& runs,
                             const std::vector<int64_t>& times) {
  if (text.empty()) return;
  int64_t line = 0, bytes = 0;
  offset = std::max(0, offset);
  while (line < lineCount_) {
    const int64_t size = Line(line).size;
    // The offset counts bytes from the first line held, with one for each line feed. With lines
    // "ab" and "cd", offset 2 is the end of the first and offset 3 the start of the second.
    if (offset <= bytes + size) break;
    bytes += size + 1;
    ++line;
  }
  const LineRef at = Line(line);
  // An offset beyond all text lands at the end of the open line.
  const int32 within = static_cast<int32>(std::min<int64_t>(offset - bytes, at.size));
  const int32 kept = at.stamp;
  // This may renumber the styles, so it comes before addLine copies any style index out of the
  // store.
  const std::vector<Span> inserted = SpansOf(runs);

  // The tail as one text with its spans and the stamps of its line feeds.
  std::string tail;
  std::vector<Span> spans;
  std::vector<int32> stamps;
  std::vector<Piece> pieces;
  // Appends bytes from..to of a line to the tail, with the spans that reach into them moved to
  // match. Cut from byte 2, a piece covering 0 to 5 starts at the base and one starting at 5
  // starts 3 bytes on.
  const auto addLine = [&](const LineRef& l, uint32 from, uint32 to) {
    const auto base = static_cast<int32>(tail.size());
    PiecesOf(l, &pieces);
    for (size_t r = 0; r < pieces.size(); ++r) {
      const uint32 s = std::max(pieces[r].start, from);
      const uint32 e = r + 1 < pieces.size() ? pieces[r + 1].start : l.size;
      if (std::min(e, to) > s) spans.push_back({base + static_cast<int32>(s - from), pieces[r].style});
    }
    tail.append(l.text + from, to - from);
  };
  addLine(at, 0, static_cast<uint32>(within));
  for (const Span& s : inserted)
    spans.push_back({static_cast<int32>(tail.size()) + std::clamp(s.start, 0, static_cast<int32>(text.size())), s.style});
  const int32 now = StateOf(StampNow());
  const int64_t added = std::count(text.begin(), text.end(), '\n');
  for (int64_t k = 0; k < added; ++k)
    stamps.push_back(k < static_cast<int64_t>(times.size()) ? StateOf(times[size_t(k)]) : now);
  tail += text;
  spans.push_back({static_cast<int32>(tail.size()), 0});  // a cut: the rest of the line
  addLine(at, static_cast<uint32>(within), at.size);
  if (line < lineCount_) {
    tail += '\n';
    // The line feed that ends the split line comes after those of the new text, so its own time
    // follows theirs; Take matches stamps to line feeds by order alone.
    stamps.push_back(kept);
    for (int64_t n = line + 1; n <= lineCount_; ++n) {
      const LineRef l = Line(n);
      addLine(l, 0, l.size);
      if (n < lineCount_) {
        tail += '\n';
        stamps.push_back(l.stamp);
      }
    }
  }
  // A cut span must not style the rest: drop empty or overlapped ones.
  std::vector<Span> clean;
  // Where two spans start at the same byte the later one stands: the plain cut gives way to the
  // first piece of the rest of the line.
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i + 1 < spans.size() && spans[i + 1].start <= spans[i].start) continue;
    clean.push_back(spans[i]);
  }
  while (lineCount_ > line) PopLine();
  // From here the text from line onward exists only in tail, and references taken from the store,
  // such as at, are dead.
  openText_.clear();
  openRuns_.clear();
  openLastStart_ = 0;
  std::erase_if(layouts_, [&](const auto& l) { return l.first >= dropped_ + line; });
  if (!follow_ && top_ > dropped_ + line) top_ += added;
  selAnchor_ = selCursor_ = Spot{};
  Take(tail.data(), static_cast<int32>(tail.size()), clean, stamps);
  received_ += added;
  Changed(added, Trim());
}

// Cuts the store to maxLines_ full lines, where 0 means no limit, and returns how many went. With
// a limit of 100 and 130 lines, 30 go and dropped_ rises by 30. The open line is not counted.
int64_t DisplayTextView::Trim() {
  const int64_t extra = lineCount_ - maxLines_;
  if (maxLines_ <= 0 || extra <= 0) return 0;
  DropFront(extra);
  dropped_ += extra;
  return extra;
}

// The last step of a change to the lines. Callers have already moved dropped_, so whatever is
// numbered below it has gone: its layouts are erased and a marker there is cleared.
void DisplayTextView::Changed(int64_t added, int64_t removed) {
  if (readMarker_ >= 0 && readMarker_ < dropped_) readMarker_ = -1;  // its line has left
  if (removed > 0) std::erase_if(layouts_, [&](const auto& l) { return l.first < dropped_; });
  if (!follow_) {
    // The lines shown stay where they are; gone ones leave the top line.
    if (top_ < dropped_) {
      top_ = dropped_;
      topSub_ = 0;
    }
    // Only full lines bring up the bar; text that merely lengthens the open line does not.
    if (added > 0 && !newLinesBar_->isVisible()) {
      PlaceBar();
      newLinesBar_->show();
    }
  }
  UpdateScroll();
  Repaint();
}

void DisplayTextView::SetMaxLines(int32 lines) {
  maxLines_ = std::max<int32>(0, lines);
  Changed(0, Trim());
}

// ---- laying out

const QTextCharFormat& DisplayTextView::Format(uint16 style) const {
  // Each style's format is made once and kept. It depends on the palette and the base size, so
  // changeEvent throws the kept ones away.
  if (formats_[style]) return *formats_[style];
  const text_run& run = styles_[style];
  QTextCharFormat& f = formats_[style].emplace();
  f.setFontWeight(run.font.IsBold() ? QFont::Bold : QFont::Normal);
  f.setFontItalic(run.font.Shear() > 90.5f);
  // Alpha is not opacity here: every colour draws opaque.
  f.setForeground(QColor(run.color.red, run.color.green, run.color.blue));
  // Size 12 means the view's own size and others scale from it: with a base of 10 points, size 18
  // draws at 15.
  if (run.font.Size() != 12.0f) f.setFontPointSize(basePointSize_ * run.font.Size() / 12.0);
  if (run.underline) f.setFontUnderline(true);
  if (run.strike) f.setFontStrikeOut(true);
  if (run.mono) {
    f.setFontFixedPitch(true);
    f.setFontFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
  }
  if (run.painted) f.setBackground(QColor(run.background.red, run.background.green, run.background.blue));
  if (run.nick != 0) {
    // From the palette that reads on what the nick is drawn over.
    const QColor base = palette().color(QPalette::Base);
    const rgb_color under =
        run.painted ? run.background : rgb_color{uint8(base.red()), uint8(base.green()), uint8(base.blue()), 255};
    const rgb_color c = NickColor(run.nick, under);
    f.setForeground(QColor(c.red, c.green, c.blue));
  }
  // Comes after the run's and the nick's colours so that a link's colour replaces both.
  if (run.link != 0) {
    f.setForeground(kLinkColor);
    f.setFontUnderline(true);
  }
  return f;
}

void DisplayTextView::Build(int64_t abs, QString* text, QList<QTextLayout::FormatRange>* ranges) const {
  const LineRef l = Line(abs - dropped_);
  std::vector<Piece> pieces;
  PiecesOf(l, &pieces);
  text->clear();
  ranges->clear();
  for (size_t r = 0; r < pieces.size(); ++r) {
    const uint32 from = pieces[r].start;
    const uint32 to = r + 1 < pieces.size() ? std::clamp(pieces[r + 1].start, from, l.size) : l.size;
    // Pieces count bytes, but format ranges count UTF-16 units, so each start is read off the text
    // built so far. A piece at byte 2, after one two-byte letter, starts at unit 1. Every piece
    // adds a range, even an empty one, which keeps both lists in step for the link loop below.
    const auto at = static_cast<int>(text->size());
    text->append(QString::fromUtf8(l.text + from, static_cast<qsizetype>(to - from)));
    ranges->push_back({at, static_cast<int>(text->size()) - at, Format(pieces[r].style)});
  }
  // A link may span runs of several styles: each carries the whole link's
  // text.
  for (size_t i = 0; i < pieces.size();) {
    const uint8 link = styles_[pieces[i].style].link;
    size_t j = i + 1;
    while (link != 0 && j < pieces.size() && styles_[pieces[j].style].link == link) ++j;
    if (link != 0) {
      const int from = (*ranges)[i].start, to = (*ranges)[j - 1].start + (*ranges)[j - 1].length;
      // The link number, a colon and the linked text, as in "2:nick". mouseReleaseEvent takes this
      // apart and expects a single digit before the colon.
      const QString anchor = QString::number(link) + ':' + text->mid(from, to - from);
      for (size_t k = i; k < j; ++k) {
        (*ranges)[k].format.setAnchor(true);
        (*ranges)[k].format.setAnchorHref(anchor);
      }
    }
    i = j;
  }
}

qreal DisplayTextView::TextWidth() const { return std::max<qreal>(1, viewport()->width() - 2 * margin_); }

// Returns the line's layout, making it if needed. It belongs to layouts_, so the pointer is good
// only until the entry is erased by a change to the line, a new width or Evict.
QTextLayout* DisplayTextView::LayoutOf(int64_t abs) const {
  const qreal width = TextWidth();
  if (width != layoutWidth_) {
    layouts_.clear();
    layoutWidth_ = width;
  }
  auto it = layouts_.find(abs);
  if (it != layouts_.end()) return it->second.get();
  QString text;
  QList<QTextLayout::FormatRange> ranges;
  Build(abs, &text, &ranges);
  auto layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTabStopDistance(tabWidth_);
  layout->setTextOption(option);
  layout->setFormats(ranges);
  layout->setCacheEnabled(false);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    // Each visual line sits below the one before, so the last one's y plus its height is the
    // height of the whole line, which HeightOf reads.
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return layouts_.emplace(abs, std::move(layout)).first->second.get();
}

qreal DisplayTextView::HeightOf(int64_t abs) const {
  const QTextLayout* l = LayoutOf(abs);
  // A layout with no visual lines still counts as one line high, so a walk down the view moves on
  // past it.
  if (l->lineCount() == 0) return fontMetrics().lineSpacing();
  const QTextLine last = l->lineAt(l->lineCount() - 1);
  return last.y() + last.height();
}

// The open line counts only once it has text. With dropped_ at 10 and 5 full lines the last is 14,
// or 15 with text in the open line. With no text at all it is dropped_ - 1, and loops up to it do
// nothing.
int64_t DisplayTextView::LastLine() const { return dropped_ + lineCount_ - (openText_.empty() ? 1 : 0); }

// Finds the line, and the visual line in it, to start from so that the last line ends at the
// bottom of the view. It adds up heights from the last line upward. With room for 100, three lines
// of 30 leave 10, so of a fourth line wrapped into three of 10 only the last shows: the answer is
// that line and 2.
std::pair<int64_t, int> DisplayTextView::EndPosition() const {
  const qreal room = viewport()->height() - 2 * margin_;
  const int64_t last = LastLine();
  qreal used = 0;
  for (int64_t abs = last; abs >= dropped_; --abs) {
    const qreal height = HeightOf(abs);
    if (used + height > room) {
      // Only its lower visual lines fit; a line taller than the view shows its end.
      const QTextLayout* l = LayoutOf(abs);
      int sub = l->lineCount();
      while (sub > 0 && used + l->lineAt(sub - 1).height() <= room) used += l->lineAt(--sub).height();
      // Nothing of this line fits, so the view starts at the line after it. The very last line has
      // none after it and shows its last visual line even so.
      if (sub == l->lineCount()) return abs == last ? std::pair{abs, std::max(0, sub - 1)} : std::pair{abs + 1, 0};
      return {abs, sub};
    }
    used += height;
  }
  return {dropped_, 0};
}

std::pair<int64_t, int> DisplayTextView::Position() const {
  // While the view follows, top_ and topSub_ may be out of date; read the position through this
  // method and not from the fields.
  if (follow_) return {endTop_, endSub_};
  return {top_, topSub_};
}

// Many windows may show at once: each keeps layouts only for about its
// screen of lines.
void DisplayTextView::Evict() {
  const int64_t page = verticalScrollBar()->pageStep() + 1;
  // The threshold lies well above what is kept, so the sweep runs now and then and not at every
  // step. With a page of 40 nothing goes until there are more than 96 layouts; then those from 8
  // above the top to 48 below it stay.
  if (static_cast<int64_t>(layouts_.size()) <= 2 * page + 2 * kLayoutsNear) return;
  const int64_t top = Position().first;
  std::erase_if(layouts_,
                [&](const auto& l) { return l.first < top - kLayoutsNear || l.first > top + page + kLayoutsNear; });
}

void DisplayTextView::UpdateScroll() {
  // Hidden, nothing is laid out: the lines wait for the view to show.
  if (!isVisible()) {
    scrollStale_ = true;
    return;
  }
  scrollStale_ = false;
  std::tie(endTop_, endSub_) = EndPosition();
  // A position below the end position would leave empty space under the last line.
  if (!follow_ && (top_ > endTop_ || (top_ == endTop_ && topSub_ > endSub_))) {
    top_ = endTop_;
    topSub_ = endSub_;
  }
  QScrollBar* bar = verticalScrollBar();
  // The bar counts lines held, not visual lines: 0 is the oldest one and the maximum is the line
  // at the top when the view is at its end.
  const int maximum = static_cast<int>(std::min<int64_t>(endTop_ - dropped_, INT_MAX));
  // Changing the bar makes it report a new value. Without this flag Scrolled would take that for
  // the user's move, resetting topSub_ and perhaps follow_.
  adjusting_ = true;
  bar->setRange(0, maximum);
  // A page keeps one line of the last in sight.
  const qreal room = viewport()->height() - 2 * margin_;
  // Room for 400 at a line spacing of 16 is 25 lines, which gives a page of 24.
  bar->setPageStep(std::max(1, static_cast<int>(room / std::max(1, fontMetrics().lineSpacing())) - 1));
  bar->setValue(follow_ ? maximum : static_cast<int>(std::clamp<int64_t>(top_ - dropped_, 0, maximum)));
  adjusting_ = false;
  Evict();
}

void DisplayTextView::Relayout() {
  layouts_.clear();
  UpdateScroll();
  Repaint();
}

void DisplayTextView::Repaint() {
  viewport()->update();
  if (stampWidth_ > 0) stamps_->update();
}

// ---- drawing

void DisplayTextView::ForVisible(const std::function<bool(int64_t, QTextLayout*, qreal)>& draw) const {
  // Calls draw for each line from the position down, until the view is full or draw returns false.
  auto [abs, sub] = Position();
  abs = std::max(abs, dropped_);
  const int64_t last = LastLine();
  const int height = viewport()->height();
  qreal y = margin_;
  for (; abs <= last && y < height; ++abs) {
    QTextLayout* l = LayoutOf(abs);
    // Only the first line can start part way in. Starting at a visual line whose y is 32, with a
    // margin of 4, its top is -28, and the visual lines before it fall above the view.
    const qreal shift = sub > 0 && sub < l->lineCount() ? l->lineAt(sub).y() : 0;
    sub = 0;
    const qreal top = y - shift;
    if (!draw(abs, l, top)) return;
    y = top + HeightOf(abs);
  }
}

// Puts the ends in order, whichever way the mouse went, and moves an end whose line has been
// dropped to the first line held. If both are gone they meet there and nothing is selected.
std::pair<DisplayTextView::Spot, DisplayTextView::Spot> DisplayTextView::Selection() const {
  Spot a = std::min(selAnchor_, selCursor_), b = std::max(selAnchor_, selCursor_);
  const Spot first{dropped_, 0};
  if (a < first) a = first;
  if (b < first) b = first;
  return {a, b};
}

void DisplayTextView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // The top margin stays clear: a line above the top visual line shows no sliver.
  painter.setClipRect(QRectF(0, margin_, viewport()->width(), viewport()->height() - margin_));
  const auto chosenSpan = Selection();
  const Spot from = chosenSpan.first, to = chosenSpan.second;
  QTextCharFormat chosen;
  chosen.setBackground(palette().brush(QPalette::Highlight));
  chosen.setForeground(palette().brush(QPalette::HighlightedText));
  const int marker = ReadMarkerLine();
  ForVisible([&](int64_t abs, QTextLayout* l, qreal top) {
    QList<QTextLayout::FormatRange> selected;
    if (from < to && abs >= from.line && abs <= to.line) {
      const int start = abs == from.line ? from.pos : 0;
      // A line feed inside the selection shows as a cell after the line.
      const int end = abs == to.line ? to.pos : static_cast<int>(l->text().size()) + 1;
      if (end > start) selected.push_back({start, end - start, chosen});
    }
    l->draw(&painter, QPointF(margin_, top), selected);
    if (marker >= 0 && abs == dropped_ + marker && top >= 0) {
      painter.setPen(QPen(QColor(220, 40, 40), 2));
      const int y = static_cast<int>(top) + 1;
      painter.drawLine(0, y, viewport()->width(), y);
    }
    return true;
  });
}

void DisplayTextView::SetStampMode(StampMode mode) {
  // Any other mode counts as Off, where the width of 0 closes the margin and hides the column.
  if (mode != StampMode::Minutes && mode != StampMode::Seconds) mode = StampMode::Off;
  stampMode_ = mode;
  const QString widest = mode == StampMode::Seconds ? QStringLiteral("[88:88:88]") : QStringLiteral("[88:88]");
  stampWidth_ = mode == StampMode::Off ? 0 : fontMetrics().horizontalAdvance(widest) + 8;
  setViewportMargins(stampWidth_, 0, 0, 0);
  stamps_->setVisible(stampWidth_ > 0);
  PlaceStamps();
  stamps_->update();
}

std::string DisplayTextView::StampOfLine(int n) const {
  // The line after the last line feed holds no time yet.
  if (n < 0 || n >= lineCount_) return {};
  const int32 state = Line(n).stamp;
  return state < 0 ? std::string() : FormatStamp(MicrosOf(state), stampMode_);
}

void DisplayTextView::PlaceStamps() {
  const QRect area = contentsRect();
  stamps_->setGeometry(area.left(), area.top(), stampWidth_, area.height());
}

// Only the lines on screen are looked at.
void DisplayTextView::PaintStamps(QWidget* area) {
  QPainter painter(area);
  const QColor base = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
  painter.fillRect(area->rect(), base);
  painter.setClipRect(QRectF(0, margin_, area->width(), area->height() - margin_));
  painter.setPen(QColor((base.red() + text.red()) / 2, (base.green() + text.green()) / 2,
                        (base.blue() + text.blue()) / 2));
  painter.setFont(font());
  // The column starts where the viewport does.
  const int shift = viewport()->geometry().top() - area->geometry().top();
  // Neighbours mostly came in the same second: formatted once.
  int shown = -1;
  QString stamp;
  ForVisible([&](int64_t abs, QTextLayout* l, qreal top) {
    const int64_t n = abs - dropped_;
    const int32 state = n < lineCount_ ? Line(n).stamp : -1;
    if (state >= 0) {
      if (state != shown) {
        stamp = QString::fromStdString(FormatStamp(MicrosOf(state), stampMode_));
        shown = state;
      }
      // The time sits on the baseline of the first visual line, level with its text even where a
      // run is larger. Wrapped visual lines get no time of their own.
      const qreal ascent = l->lineCount() > 0 ? l->lineAt(0).ascent() : fontMetrics().ascent();
      painter.drawText(QPointF(4, top + shift + ascent), stamp);
    }
    return true;
  });
}

// ---- scrolling

void DisplayTextView::scrollContentsBy(int, int) { Repaint(); }

void DisplayTextView::Scrolled(int value) {
  // UpdateScroll's own changes stop here; what passes is a move of the bar by other means.
  if (adjusting_) return;
  // Reaching the bottom takes up following again, and leaving it stops that.
  follow_ = value >= verticalScrollBar()->maximum();
  top_ = dropped_ + value;
  topSub_ = 0;
  if (follow_) newLinesBar_->hide();
  Evict();
  CheckReadMarker();
  Repaint();
}

void DisplayTextView::ScrollToEnd() {
  // Does nothing unless the view follows. To force a jump to the end, set follow_ first, as the
  // click on the bar does.
  if (!follow_ || !newLinesBar_) return;
  UpdateScroll();
  newLinesBar_->hide();
  CheckReadMarker();
  Repaint();
}

// Moves by visual lines and not by the bar's whole lines, so a wrapped line taller than the view
// can be paged through. Negative pages go up.
void DisplayTextView::ScrollPage(int pages) {
  if (pages == 0) return;
  // While hidden, the end position and the page step were left unset or old, and both are used
  // below.
  if (scrollStale_) UpdateScroll();
  auto [abs, sub] = Position();
  // A page is the scroll bar's page of visual lines.
  const int page = verticalScrollBar()->pageStep();
  const int64_t last = LastLine();
  for (int p = 0; p < std::abs(pages); ++p) {
    int left = page;
    if (pages > 0) {
      while (left > 0 && abs < last) {
        --left;
        if (++sub >= LayoutOf(abs)->lineCount()) {
          ++abs;
          sub = 0;
        }
      }
    } else {
      while (left > 0 && (abs > dropped_ || sub > 0)) {
        --left;
        if (sub == 0) {
          --abs;
          // One past the line's last visual line, as the decrement below follows: a line wrapped
          // into three is entered at index 2.
          sub = std::max(1, LayoutOf(abs)->lineCount());
        }
        --sub;
      }
    }
  }
  // Past the end position: the view follows again.
  follow_ = abs > endTop_ || (abs == endTop_ && sub >= endSub_);
  top_ = abs;
  topSub_ = sub;
  if (follow_) newLinesBar_->hide();
  // Sets the bar with adjusting_ on, so Scrolled does not reset the topSub_ just worked out.
  UpdateScroll();
  CheckReadMarker();
  Repaint();
}

// ---- the read marker and the bar

int DisplayTextView::ReadMarkerLine() const {
  if (readMarker_ < 0) return -1;
  const int64_t line = readMarker_ - dropped_;
  // At the end nothing is unread yet: nothing to mark.
  return line < lineCount_ ? static_cast<int>(line) : -1;
}

void DisplayTextView::CheckReadMarker() {
  const int line = ReadMarkerLine();
  // While the window is inactive the marker stays, even when new lines push it off the top;
  // otherwise it would be gone before the user came back.
  if (line < 0 || !window()->isActiveWindow()) return;
  // Scrolled past: the marker has gone above the top of the view.
  if (dropped_ + line < Position().first) {
    readMarker_ = -1;
    Repaint();
  }
}

void DisplayTextView::PlaceBar() {
  if (!newLinesBar_) return;
  const QRect area = viewport()->geometry();
  const int height = newLinesBar_->sizeHint().height();
  // bottom() is the last row inside the area, so one is added to set the bar flush with the edge.
  newLinesBar_->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
  newLinesBar_->raise();
}

bool DisplayTextView::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate) {
    // Read up to here: what comes while away shows below the marker.
    readMarker_ = received_;
    Repaint();
  } else if (event->type() == QEvent::WindowActivate) {
    CheckReadMarker();
  }
  return QAbstractScrollArea::event(event);
}

void DisplayTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
    // Nick colours follow the background; sizes follow the font.
    std::fill(formats_.begin(), formats_.end(), std::nullopt);
    Relayout();
  }
}

void DisplayTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  PlaceStamps();
  PlaceBar();
  UpdateScroll();
}

bool DisplayTextView::viewportEvent(QEvent* event) {
  // The bar coming or going changes the width the lines wrap in.
  if (event->type() == QEvent::Resize) {
    PlaceBar();
    UpdateScroll();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void DisplayTextView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  if (scrollStale_) UpdateScroll();
}

// ---- selecting, copying, links

DisplayTextView::Spot DisplayTextView::SpotAt(QPoint at) const {
  // Gives the place in the text nearest to a point. The walk notes each line's last visual line as
  // it passes, so a point below all text keeps the last one noted. A point above the text gets the
  // first visual line met.
  Spot spot{dropped_, 0};
  ForVisible([&](int64_t abs, QTextLayout* l, qreal top) {
    for (int i = 0; i < l->lineCount(); ++i) {
      const QTextLine line = l->lineAt(i);
      if (at.y() < top + line.y() + line.height() || i + 1 == l->lineCount()) {
        spot = {abs, line.xToCursor(at.x() - margin_)};
        if (at.y() < top + line.y() + line.height()) return false;
      }
    }
    if (l->lineCount() == 0) spot = {abs, 0};
    return true;
  });
  return spot;
}

QString DisplayTextView::LinkAt(QPoint at) const {
  QString anchor;
  ForVisible([&](int64_t, QTextLayout* l, qreal top) {
    for (int i = 0; i < l->lineCount(); ++i) {
      const QTextLine line = l->lineAt(i);
      const qreal y = at.y() - top - line.y(), x = at.x() - margin_;
      if (y < 0 || y >= line.height()) continue;
      // Unlike SpotAt, the point must lie on the text itself: the blank space after a line's end
      // is no link.
      if (x < line.x() || x >= line.x() + line.naturalTextWidth()) return false;
      // Asks for the character under the point and not the nearest gap, or the right half of a
      // link's last letter would count as outside it.
      const int pos = line.xToCursor(x, QTextLine::CursorOnCharacter);
      for (const QTextLayout::FormatRange& r : l->formats()) {
        if (pos >= r.start && pos < r.start + r.length) anchor = r.format.anchorHref();
      }
      return false;
    }
    return true;
  });
  return anchor;
}

QString DisplayTextView::TextOf(int64_t abs) const {
  const LineRef l = Line(abs - dropped_);
  return QString::fromUtf8(l.text, static_cast<qsizetype>(l.size));
}

std::string DisplayTextView::SelectedText() const {
  const auto [from, to] = Selection();
  if (!(from < to)) return {};
  QString out;
  for (int64_t abs = from.line; abs <= to.line && abs <= dropped_ + lineCount_; ++abs) {
    const QString line = TextOf(abs);
    const int start = abs == from.line ? std::min<int>(from.pos, line.size()) : 0;
    const int end = abs == to.line ? std::min<int>(to.pos, line.size()) : line.size();
    out += line.mid(start, std::max(0, end - start));
    if (abs < to.line) out += '\n';
  }
  return out.toStdString();
}

bool DisplayTextView::HasSelection() const {
  const auto [from, to] = Selection();
  return from < to;
}

void DisplayTextView::SelectAll() {
  selAnchor_ = {dropped_, 0};
  // The end lies in the open line even when that is empty, so the last full line's line feed is
  // selected with it.
  selCursor_ = {dropped_ + lineCount_, static_cast<int>(TextOf(dropped_ + lineCount_).size())};
  SetSelectionClipboard();
  Repaint();
}

void DisplayTextView::CopySelection() {
  if (HasSelection()) QApplication::clipboard()->setText(QString::fromStdString(SelectedText()));
}

void DisplayTextView::SetSelectionClipboard() {
  QClipboard* clipboard = QApplication::clipboard();
  // Where the platform has a separate mouse selection the text goes there, and the ordinary
  // clipboard is left as it was.
  if (clipboard->supportsSelection() && HasSelection())
    clipboard->setText(QString::fromStdString(SelectedText()), QClipboard::Selection);
}

void DisplayTextView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
    ScrollPage(event->key() == Qt::Key_PageUp ? -1 : 1);
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void DisplayTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  pressed_ = true;
  pressedAt_ = event->position().toPoint();
  const Spot at = SpotAt(pressedAt_);
  // With Shift the old anchor stays, so the click extends the selection.
  if (!(event->modifiers() & Qt::ShiftModifier)) selAnchor_ = at;
  selCursor_ = at;
  selecting_ = true;
  Repaint();
}

void DisplayTextView::mouseMoveEvent(QMouseEvent* event) {
  QPoint at = event->position().toPoint();
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    // Dragged past an edge, the view moves along.
    if (at.y() < 0 || at.y() >= viewport()->height()) {
      QScrollBar* bar = verticalScrollBar();
      // Scrolled runs within this call, so the SpotAt below already sees the new position. The
      // point is held to the edge to pick a line there.
      bar->setValue(bar->value() + (at.y() < 0 ? -1 : 1));
      at.setY(std::clamp(at.y(), 0, viewport()->height() - 1));
    }
    selCursor_ = SpotAt(at);
    Repaint();
  }
  const bool over = !LinkAt(at).isEmpty();
  if (over != overLink_) {
    overLink_ = over;
    viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::IBeamCursor);
  }
}

void DisplayTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QAbstractScrollArea::mouseReleaseEvent(event);
  pressed_ = false;
  selecting_ = false;
  SetSelectionClipboard();
  const QPoint at = event->position().toPoint();
  // A drag selects text; only a click follows a link.
  if ((at - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) return;
  const QString anchor = LinkAt(at);
  // A usable anchor has one digit, a colon and at least one character of text. 1 goes to
  // LinkOpener and 2 to onName.
  if (anchor.size() < 3 || anchor[1] != ':') return;
  const std::string text = anchor.mid(2).toStdString();
  if (anchor[0] == '1') {
    // A word that starts "www." opens over http.
    const bool www = anchor.mid(2, 4).compare(QStringLiteral("www."), Qt::CaseInsensitive) == 0;
    const std::string url = www ? "http://" + text : text;
    if (LinkOpener()) LinkOpener()(url);
  } else if (anchor[0] == '2' && onName) {
    onName(text);
  }
}

void DisplayTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  const Spot at = SpotAt(event->position().toPoint());
  const QString line = TextOf(at.line);
  // Grows both ways from the click. Between two characters that belong to no word, from and to
  // stay equal and nothing is selected.
  int from = std::min<int>(at.pos, line.size()), to = from;
  while (from > 0 && InWord(line[from - 1])) --from;
  while (to < line.size() && InWord(line[to])) ++to;
  selAnchor_ = {at.line, from};
  selCursor_ = {at.line, to};
  // The release that ends the double click is then passed over by mouseReleaseEvent, so it does
  // not follow the link once more.
  pressed_ = false;
  selecting_ = false;
  SetSelectionClipboard();
  Repaint();
}

void DisplayTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { CopySelection(); });
  copy->setEnabled(HasSelection());
  menu.addAction(QStringLiteral("Select All"), this, [this] { SelectAll(); });
  menu.exec(event->globalPos());
}

// ---- settings and queries

void DisplayTextView::SetTabWidth(float pixels) {
  tabWidth_ = std::max(1.0f, pixels);
  Relayout();
}

void DisplayTextView::SetViewColor(rgb_color color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(color.red, color.green, color.blue));
  setPalette(p);  // the palette change makes the formats anew: nick colours follow the background
}

void DisplayTextView::SetTextInset(float pixels) {
  margin_ = std::clamp<qreal>(pixels, 0, 40);
  Relayout();
}

std::vector<std::string> DisplayTextView::LinesWith(const std::string& needle, int limit, int* more) const {
  std::vector<std::string> lines;
  *more = 0;
  const QString want = QString::fromStdString(needle);
  // Runs to lineCount_ inclusive, as that index is the open line.
  for (int64_t n = 0; n <= lineCount_; ++n) {
    const LineRef l = Line(n);
    const QString text = QString::fromUtf8(l.text, static_cast<qsizetype>(l.size));
    if (!text.contains(want, Qt::CaseInsensitive)) continue;
    lines.push_back(text.toStdString());
  }
  // The newest are the ones wanted.
  if (static_cast<int>(lines.size()) > limit) {
    *more = static_cast<int>(lines.size()) - limit;
    // Lines were gathered oldest first, so the surplus goes from the front: 12 matches with a
    // limit of 10 drop the first 2 and set more to 2.
    lines.erase(lines.begin(), lines.begin() + *more);
  }
  return lines;
}

std::string DisplayTextView::LineText(int n) const {
  if (n < 0 || n > lineCount_) return {};
  const LineRef l = Line(n);
  return std::string(l.text, l.size);
}

std::string DisplayTextView::PlainText() const {
  std::string out;
  for (int64_t n = 0; n <= lineCount_; ++n) {
    const LineRef l = Line(n);
    out.append(l.text, l.size);
    if (n < lineCount_) out += '\n';
  }
  return out;
}

std::vector<DisplayTextView::Fragment> DisplayTextView::FragmentsOf(int n) const {
  std::vector<Fragment> out;
  if (n < 0 || n > lineCount_) return out;
  QString text;
  QList<QTextLayout::FormatRange> ranges;
  // Uses the same Build as the layouts, so the fragments carry the formats that are drawn.
  Build(dropped_ + n, &text, &ranges);
  for (const QTextLayout::FormatRange& r : ranges)
    if (r.length > 0) out.push_back({text.mid(r.start, r.length), r.format});
  return out;
}

int DisplayTextView::FirstVisibleLine() const { return static_cast<int>(Position().first - dropped_); }

QPoint DisplayTextView::PointOf(int n, int position) const {
  QPoint point(-1, -1);
  ForVisible([&](int64_t abs, QTextLayout* l, qreal top) {
    if (abs != dropped_ + n) return true;
    const QTextLine line = l->lineForTextPosition(position);
    if (line.isValid()) {
      // The middle of the character: edges at 30 and 38 give 34, plus the margin. A line not on
      // screen leaves the point at (-1, -1).
      const qreal x = (line.cursorToX(position) + line.cursorToX(position + 1)) / 2;
      point = QPoint(static_cast<int>(margin_ + x), static_cast<int>(top + line.y() + line.height() / 2));
    }
    return false;
  });
  return point;
}
