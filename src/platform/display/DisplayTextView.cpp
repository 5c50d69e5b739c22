#include "platform/display/DisplayTextView.h"

#include <QFontDatabase>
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

void DisplayTextView::Append(const std::string& text, const std::vector<text_run>& runs) {
  if (text.empty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  InsertAt(cursor, text, runs);
  cursor.endEditBlock();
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
  QTextCursor cursor(doc);
  if (position < 0) {
    cursor.movePosition(QTextCursor::End);
  } else {
    cursor.setPosition(position);
  }
  cursor.beginEditBlock();
  InsertAt(cursor, text, runs);
  cursor.endEditBlock();
}

void DisplayTextView::Reset(const std::string& text, const std::vector<text_run>& runs) {
  document()->clear();
  Append(text, runs);
}

void DisplayTextView::ScrollToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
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
