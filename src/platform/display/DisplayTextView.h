// The widget of a text view: styled runs appended at the end of the document
// in one edit block per batch, so a flood costs only what it adds. Once
// shown, its document is the only store of the view's text (the model keeps
// offsets and runs only).
#pragma once

#include <QHash>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <string>
#include <utility>
#include <vector>

#include "platform/interface/TextRuns.h"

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

 private:
  const QTextCharFormat& Format(const text_run& run);
  void InsertAt(QTextCursor& cursor, const std::string& text, const std::vector<text_run>& runs);

  // Keyed by every field of a run that shows: colour, bold, slant and size
  // in the first word; the flags and background in the second.
  QHash<std::pair<quint64, quint64>, QTextCharFormat> formats_;
  qreal basePointSize_;
};
