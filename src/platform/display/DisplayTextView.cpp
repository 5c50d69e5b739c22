#include "platform/display/DisplayTextView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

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
}

const QTextCharFormat& DisplayTextView::Format(const text_run& run) {
  quint64 size = static_cast<quint64>(std::clamp(run.font.Size(), 1.0f, 500.0f) * 4);
  bool italic = run.font.Shear() > 90.5f;
  quint64 key = (quint64(run.color.red) << 16) | (quint64(run.color.green) << 8) | run.color.blue;
  key |= quint64(run.font.IsBold()) << 24 | quint64(italic) << 25 | size << 26;
  quint64 more = quint64(run.underline) | quint64(run.strike) << 1 | quint64(run.mono) << 2 |
                 quint64(run.painted) << 3;
  if (run.painted)
    more |= (quint64(run.background.red) << 16 | quint64(run.background.green) << 8 | run.background.blue) << 4;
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
  for (size_t i = 0; i < runs.size(); ++i) {
    start = std::clamp(runs[i].offset, start, size);
    int32 end = i + 1 < runs.size() ? std::clamp(runs[i + 1].offset, start, size) : size;
    if (end > start)
      cursor.insertText(QString::fromUtf8(text.data() + start, end - start), Format(runs[i]));
    start = end;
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
}

void DisplayTextView::SetTextInset(float pixels) {
  document()->setDocumentMargin(std::clamp<qreal>(pixels, 0, 40));
}
