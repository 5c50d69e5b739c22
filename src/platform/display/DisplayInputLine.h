// The widget of a text control: a label left of the divider, a line edit
// right of it. Enter empties the line at once and hands the typed text to
// onEnter with the Enter's number, so typing goes on while the window is busy;
// the window's answer to that Enter shows only if nothing was typed since.
// Tab asks the window to complete the word before the caret (its answer is
// dropped the same way); Up and Down walk the lines sent from here; Ctrl
// with a letter the window gave types that letter's text; Page Up/Down and
// Ctrl+C with nothing selected here go to the window's text.
// The caret stops blinking after a while without typing (every blink wakes
// the GUI thread) and blinks again at the next key or focus.
#pragma once

#include <QHash>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/display/InputHistory.h"
#include "platform/interface/rgb_color.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QTimer;

class DisplayInputLine : public QWidget {
  Q_OBJECT

 public:
  explicit DisplayInputLine(QWidget* parent);

  QLineEdit* Line() const { return line_; }
  QLabel* Label() const { return label_; }
  void SetLabel(const std::string& text, float divider, int labelAlign, int textAlign);
  // answers: the Enter or Tab this text answers (0: set on purpose, always
  // shown); caret: a byte offset into text, -1 to leave it to the line.
  void SetText(const std::string& text, int32_t answers = 0, int32_t caret = -1);
  // What Ctrl with letter types; empty: the key's own use.
  void SetKeyText(char letter, const std::string& text);
  void SetViewColor(rgb_color color);

  std::function<void(const QString&, int32_t seq)> onEnter;
  // Tab: the line, the caret as a byte offset into its UTF-8, Shift+Tab.
  std::function<void(const QString&, int32_t caret, bool back, int32_t seq)> onTab;
  std::function<void(int pages)> onPage;
  std::function<void()> onCopy;

  // How long a caret blinks after the last key or focus (lines made later).
  static void SetBlinkFor(int ms);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Layout();
  void Awake();
  void Rest();
  bool Key(QKeyEvent* key);
  QLabel* label_;
  QLineEdit* line_;
  QTimer* rest_;
  int divider_ = 0;
  int32_t requests_ = 0;  // the Enters and Tabs, counted together
  bool typedSinceRequest_ = false;
  QHash<int, QString> keys_;  // by Qt key
  InputHistory history_;
};
