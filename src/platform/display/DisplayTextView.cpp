#include "platform/display/DisplayTextView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cstring>

#include "platform/interface/NickPalette.h"

namespace {

// The colour links are drawn in, whatever colour their text came in.
const QColor kLinkColor(0, 0, 204);

// A link's anchor is its kind's digit, ':', then its text.
QString LinkAnchor(uint8 kind, const std::string& text, int32 start, int32 end) {
  return QString::number(kind) + ':' + QString::fromUtf8(text.data() + start, end - start);
}

}  // namespace

std::function<void(const std::string& url)>& LinkOpener() {
  static std::function<void(const std::string&)> open = [](const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  return open;
}

DisplayTextView::DisplayTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setUndoRedoEnabled(false);  // the log only grows; an undo stack would double it
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setFrameShape(QFrame::StyledPanel);
  // A click selects but leaves the keys with the input line.
  setFocusPolicy(Qt::NoFocus);
  basePointSize_ = font().pointSizeF() > 0 ? font().pointSizeF() : 10.0;
  newLinesBar_ = new QPushButton(QStringLiteral("\u25BC new lines below"), this);
  newLinesBar_->setObjectName(QStringLiteral("newLinesBelow"));
  newLinesBar_->setFocusPolicy(Qt::NoFocus);
  newLinesBar_->setCursor(Qt::PointingHandCursor);
  newLinesBar_->hide();
  connect(newLinesBar_, &QPushButton::clicked, this, [this] {
    follow_ = true;
    ScrollToEnd();
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { Scrolled(value); });
  // The edit's own paging moves from its caret, which a log never moves:
  // from the top it cannot page at all. The bar pages by itself.
  disconnect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, nullptr);
  viewport()->setMouseTracking(true);  // the cursor changes over links
}

const QTextCharFormat& DisplayTextView::Format(const text_run& run) {
  quint64 size = static_cast<quint64>(std::clamp(run.font.Size(), 1.0f, 500.0f) * 4);
  bool italic = run.font.Shear() > 90.5f;
  quint64 key = (quint64(run.color.red) << 16) | (quint64(run.color.green) << 8) | run.color.blue;
  key |= quint64(run.font.IsBold()) << 24 | quint64(italic) << 25 | size << 26;
  quint64 more = quint64(run.underline) | quint64(run.strike) << 1 | quint64(run.mono) << 2 |
                 quint64(run.painted) << 3 | quint64(run.link != 0) << 4;
  if (run.painted)
    more |= (quint64(run.background.red) << 16 | quint64(run.background.green) << 8 | run.background.blue) << 5;
  more |= quint64(run.nick) << 29;
  const std::pair<quint64, quint64> both(key, more);
  auto it = formats_.find(both);
  if (it != formats_.end()) return *it;
  QTextCharFormat f;
  f.setFontWeight(run.font.IsBold() ? QFont::Bold : QFont::Normal);
  f.setFontItalic(italic);
  // Alpha is not opacity here: every colour draws opaque.
  f.setForeground(QColor(run.color.red, run.color.green, run.color.blue));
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
  if (run.link != 0) {
    f.setForeground(kLinkColor);
    f.setFontUnderline(true);
  }
  return *formats_.insert(both, f);
}

void DisplayTextView::Append(const std::string& text, const std::vector<text_run>& runs, int64_t skipped) {
  if (text.empty() && skipped == 0) return;
  const Anchor before = TopAnchor();
  int blocks = document()->blockCount();
  int64_t gone = 0;
  if (skipped > 0) {
    gone = blocks - 1 + skipped;
    received_ += skipped;
    document()->clear();
    blocks = document()->blockCount();
  }
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  InsertAt(cursor, text, runs);
  cursor.endEditBlock();
  Trim();
  Changed(before, blocks, std::count(text.begin(), text.end(), '\n'), gone);
}

void DisplayTextView::InsertAt(QTextCursor& cursor, const std::string& text,
                               const std::vector<text_run>& runs) {
  const int32 size = static_cast<int32>(text.size());
  if (runs.empty()) {
    cursor.insertText(QString::fromUtf8(text.data(), size), Format(text_run{}));
  }
  int32 start = 0;
  QString anchor;  // of the link the runs are in
  int32 linkEnd = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    start = std::clamp(runs[i].offset, start, size);
    int32 end = i + 1 < runs.size() ? std::clamp(runs[i + 1].offset, start, size) : size;
    if (end <= start) continue;
    if (runs[i].link == 0) {
      cursor.insertText(QString::fromUtf8(text.data() + start, end - start), Format(runs[i]));
    } else {
      // A link may span runs of several styles: each carries the whole
      // link's text, up to the line's end.
      if (start >= linkEnd) {
        size_t j = i + 1;
        while (j < runs.size() && runs[j].link == runs[i].link) ++j;
        linkEnd = j < runs.size() ? std::clamp(runs[j].offset, start, size) : size;
        const void* feed = std::memchr(text.data() + start, '\n', linkEnd - start);
        if (feed) linkEnd = static_cast<int32>(static_cast<const char*>(feed) - text.data());
        anchor = LinkAnchor(runs[i].link, text, start, linkEnd);
      }
      const int32 cut = std::clamp(linkEnd, start, end);
      QTextCharFormat f = Format(runs[i]);
      f.setAnchor(true);
      f.setAnchorHref(anchor);
      if (cut > start) cursor.insertText(QString::fromUtf8(text.data() + start, cut - start), f);
      if (end > cut) {
        text_run after = runs[i];
        after.link = 0;
        cursor.insertText(QString::fromUtf8(text.data() + cut, end - cut), Format(after));
      }
    }
    start = end;
  }
}

void DisplayTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    pressedAt_ = event->position().toPoint();
  }
  QPlainTextEdit::mousePressEvent(event);
}

void DisplayTextView::mouseMoveEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseMoveEvent(event);
  const bool over = !anchorAt(event->position().toPoint()).isEmpty();
  if (over != overLink_) {
    overLink_ = over;
    if (over) {
      cursorOffLink_ = viewport()->cursor().shape();
      viewport()->setCursor(Qt::PointingHandCursor);
    } else {
      viewport()->setCursor(cursorOffLink_);
    }
  }
}

void DisplayTextView::mouseReleaseEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  const QPoint at = event->position().toPoint();
  // A drag selects text; only a click follows a link.
  if ((at - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) return;
  const QString anchor = anchorAt(at);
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

// Rare (nothing appends in the middle of a log): the byte offset is found by
// walking the blocks, each one's UTF-8 length and its line feed.
void DisplayTextView::Insert(int32 offset, const std::string& text, const std::vector<text_run>& runs) {
  if (text.empty()) return;
  QTextDocument* doc = document();
  int position = -1;
  int64_t bytes = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    const QString line = block.text();
    const int64_t length = line.toUtf8().size();
    if (offset <= bytes + length) {
      position = block.position() +
                 static_cast<int>(QString::fromUtf8(line.toUtf8().left(static_cast<qsizetype>(offset - bytes))).size());
      break;
    }
    bytes += length + 1;
  }
  const Anchor before = TopAnchor();
  const int blocks = doc->blockCount();
  QTextCursor cursor(doc);
  if (position < 0) {
    cursor.movePosition(QTextCursor::End);
  } else {
    cursor.setPosition(position);
  }
  cursor.beginEditBlock();
  InsertAt(cursor, text, runs);
  cursor.endEditBlock();
  Trim();
  Changed(before, blocks, std::count(text.begin(), text.end(), '\n'));
}

void DisplayTextView::Reset(const std::string& text, const std::vector<text_run>& runs, int64_t skipped) {
  document()->clear();
  // A new text starts at its end, with no marks.
  received_ = skipped;
  dropped_ = skipped;
  readMarker_ = -1;
  follow_ = true;
  newLinesBar_->hide();
  Append(text, runs);
}

DisplayTextView::Anchor DisplayTextView::TopAnchor() const {
  const QTextBlock top = firstVisibleBlock();
  if (!top.isValid()) return {};
  return {top.blockNumber(), std::max(0, verticalScrollBar()->value() - top.firstLineNumber())};
}

void DisplayTextView::Changed(const Anchor& before, int blocksBefore, int64_t added, int64_t gone) {
  received_ += added;
  const int64_t removed = std::max<int64_t>(0, blocksBefore + added - document()->blockCount()) + gone;
  dropped_ += removed;
  if (readMarker_ >= 0 && readMarker_ < dropped_) readMarker_ = -1;  // its line has left
  if (follow_) return;
  if (removed > 0) {
    // The lines shown stay where they are; gone ones leave the top line.
    const int64_t block = before.block - removed;
    SetValue(block < 0 ? 0 : document()->findBlockByNumber(static_cast<int>(block)).firstLineNumber() + before.line);
  }
  if (added > 0 && !newLinesBar_->isVisible()) {
    PlaceBar();
    newLinesBar_->show();
  }
}

void DisplayTextView::SetValue(int value) {
  QScrollBar* bar = verticalScrollBar();
  adjusting_ = true;
  // The same number may now mean other lines: moving away and back makes
  // the view take it up anew.
  if (bar->value() == value) bar->setValue(value > bar->minimum() ? value - 1 : value + 1);
  bar->setValue(value);
  adjusting_ = false;
}

void DisplayTextView::Scrolled(int value) {
  if (adjusting_) return;
  follow_ = value >= verticalScrollBar()->maximum();
  if (follow_) newLinesBar_->hide();
  CheckReadMarker();
}

void DisplayTextView::ScrollToEnd() {
  if (!follow_ || !newLinesBar_) return;
  QScrollBar* bar = verticalScrollBar();
  adjusting_ = true;
  bar->setValue(bar->maximum());
  adjusting_ = false;
  newLinesBar_->hide();
  CheckReadMarker();
}

void DisplayTextView::SetMaxLines(int32 lines) {
  const Anchor before = TopAnchor();
  const int blocks = document()->blockCount();
  maxLines_ = std::max<int32>(0, lines);
  Trim();
  Changed(before, blocks, 0);
}

// By hand, not by the document's own block limit: that one walks to its cut
// block by block, laying out each on the way.
void DisplayTextView::Trim() {
  QTextDocument* doc = document();
  // The last block is the empty one after the last line feed.
  const int extra = doc->blockCount() - 1 - maxLines_;
  if (maxLines_ <= 0 || extra <= 0) return;
  QTextCursor cursor(doc);
  cursor.setPosition(doc->findBlockByNumber(extra).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

int DisplayTextView::ReadMarkerLine() const {
  if (readMarker_ < 0) return -1;
  const int64_t line = readMarker_ - dropped_;
  // At the end nothing is unread yet: nothing to mark.
  return line < document()->blockCount() - 1 ? static_cast<int>(line) : -1;
}

void DisplayTextView::CheckReadMarker() {
  const int line = ReadMarkerLine();
  if (line < 0 || !window()->isActiveWindow()) return;
  // Scrolled past: the marker has gone above the top of the view.
  if (line < firstVisibleBlock().blockNumber()) {
    readMarker_ = -1;
    viewport()->update();
  }
}

void DisplayTextView::PlaceBar() {
  if (!newLinesBar_) return;
  const QRect area = viewport()->geometry();
  const int height = newLinesBar_->sizeHint().height();
  newLinesBar_->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
  newLinesBar_->raise();
}

bool DisplayTextView::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate) {
    // Read up to here: what comes while away shows below the marker.
    readMarker_ = received_;
    viewport()->update();
  } else if (event->type() == QEvent::WindowActivate) {
    CheckReadMarker();
  }
  return QPlainTextEdit::event(event);
}

void DisplayTextView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  PlaceBar();
  ScrollToEnd();
}

void DisplayTextView::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  const int line = ReadMarkerLine();
  if (line < 0) return;
  // Only the lines on screen are looked at: laying out others costs memory.
  const int height = viewport()->height();
  QTextBlock block = firstVisibleBlock();
  if (!block.isValid() || block.blockNumber() > line) return;
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
  while (block.isValid() && top <= height && block.blockNumber() < line) {
    top += blockBoundingRect(block).height();
    block = block.next();
  }
  if (!block.isValid() || block.blockNumber() != line || top > height) return;
  QPainter painter(viewport());
  painter.setPen(QPen(QColor(220, 40, 40), 2));
  const int y = static_cast<int>(top) + 1;
  painter.drawLine(0, y, viewport()->width(), y);
}

void DisplayTextView::ScrollPage(int pages) {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() + pages * bar->pageStep());
}

void DisplayTextView::CopySelection() {
  if (textCursor().hasSelection()) copy();
}

void DisplayTextView::SetTabWidth(float pixels) { setTabStopDistance(std::max(1.0f, pixels)); }

void DisplayTextView::SetViewColor(rgb_color color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(color.red, color.green, color.blue));
  setPalette(p);
  formats_.clear();  // nick colours follow the background
}

void DisplayTextView::SetTextInset(float pixels) {
  document()->setDocumentMargin(std::clamp<qreal>(pixels, 0, 40));
}

std::vector<std::string> DisplayTextView::LinesWith(const std::string& needle, int limit, int* more) const {
  std::vector<std::string> lines;
  *more = 0;
  const QString want = QString::fromStdString(needle);
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const QString text = b.text();
    if (!text.contains(want, Qt::CaseInsensitive)) continue;
    lines.push_back(text.toStdString());
  }
  // The newest are the ones wanted.
  if (static_cast<int>(lines.size()) > limit) {
    *more = static_cast<int>(lines.size()) - limit;
    lines.erase(lines.begin(), lines.begin() + *more);
  }
  return lines;
}
