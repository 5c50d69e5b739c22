// The widget of a text control: a label left of the divider, a line edit
// right of it. Enter hands the typed text to onEnter.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "platform/rgb_color.h"

class QLabel;
class QLineEdit;

class DisplayInputLine : public QWidget {
  Q_OBJECT

 public:
  explicit DisplayInputLine(QWidget* parent);

  QLineEdit* Line() const { return line_; }
  QLabel* Label() const { return label_; }
  void SetLabel(const std::string& text, float divider, int labelAlign, int textAlign);
  void SetText(const std::string& text);
  void SetViewColor(rgb_color color);

  std::function<void(const QString&)> onEnter;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  QLabel* label_;
  QLineEdit* line_;
  int divider_ = 0;
};
