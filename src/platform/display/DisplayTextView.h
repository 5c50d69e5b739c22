// The widget of a text view: styled runs appended at the end of the document
// in one edit block per batch, so a flood costs only what it adds. Once
// shown, its document is the only store of the view's text (the model keeps
// offsets and runs only).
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

class QMouseEvent;

// Opens an address the user clicked (a run with link 1); the desktop's
// browser by default (QDesktopServices). Tests put a recorder here.
std::function<void(const std::string& url)>& LinkOpener();

class DisplayTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit DisplayTextView(QWidget* parent);

  void Append(const std::string& text, const std::vector<text_run>& runs);
  void Reset(const std::string& text, const std::vector<text_run>& runs);
  // Inserts at a byte offset of the UTF-8 text (clamped to its end).
  void Insert(int32 offset, const std::string& text, const std::vector<text_run>& runs);
  void ScrollToEnd();
  // By pages of the visible height: negative up, positive down.
  void ScrollPage(int pages);
  // Copies the selected text, if any, to the clipboard.
  void CopySelection();
  void SetTabWidth(float pixels);
  void SetViewColor(rgb_color color);
  void SetTextInset(float pixels);

  std::function<void(const std::string& name)> onName;  // a click on a name (link 2)

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const QTextCharFormat& Format(const text_run& run);
  void InsertAt(QTextCursor& cursor, const std::string& text, const std::vector<text_run>& runs);

  // Keyed by every field of a run that shows: colour, bold, slant and size
  // in the first word; the flags and background in the second.
  QHash<std::pair<quint64, quint64>, QTextCharFormat> formats_;
  qreal basePointSize_;
  QPoint pressedAt_;  // where the left button went down, to tell a click from a drag
  bool pressed_ = false;
  bool overLink_ = false;
  Qt::CursorShape cursorOffLink_ = Qt::IBeamCursor;
};
