// The widget of a text control: a label left of the divider, a line edit
// right of it. Enter empties the line at once and hands the typed text to
// onEnter with the Enter's number, so typing goes on while the window is busy;
// the window's answer to that Enter shows only if nothing was typed since.
// The caret stops blinking after a while without typing (every blink wakes
// the GUI thread) and blinks again at the next key or focus.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/interface/rgb_color.h"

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
  // answers: the Enter this text answers (0: set on purpose, always shown).
  void SetText(const std::string& text, int32_t answers = 0);
  void SetViewColor(rgb_color color);

  std::function<void(const QString&, int32_t seq)> onEnter;

  // How long a caret blinks after the last key or focus (lines made later).
  static void SetBlinkFor(int ms);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Layout();
  void Awake();
  void Rest();
  QLabel* label_;
  QLineEdit* line_;
  QTimer* rest_;
  int divider_ = 0;
  int32_t enters_ = 0;
  bool typedSinceEnter_ = false;
};
