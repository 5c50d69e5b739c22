#include "platform/display/DisplayTextView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cstring>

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
  if (run.link != 0) {
    f.setForeground(kLinkColor);
    f.setFontUnderline(true);
  }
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
