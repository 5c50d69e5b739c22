#include "platform/display/DisplayInputLine.h"

#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "platform/interface/InterfaceDefs.h"

namespace {
Qt::Alignment ToQt(int align) {
  switch (align) {
    case B_ALIGN_CENTER:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case B_ALIGN_RIGHT:
      return Qt::AlignRight | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}
}  // namespace

DisplayInputLine::DisplayInputLine(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), line_(new QLineEdit(this)) {
  setAutoFillBackground(true);
  line_->setMaxLength(32767);
  connect(line_, &QLineEdit::returnPressed, this, [this] {
    QString typed = line_->text();
    ++enters_;
    typedSinceEnter_ = false;
    line_->clear();
    if (onEnter) onEnter(typed, enters_);
  });
  // Only the user's edits: setText and clear do not count.
  connect(line_, &QLineEdit::textEdited, this, [this] { typedSinceEnter_ = true; });
  setFocusProxy(line_);
}

void DisplayInputLine::SetLabel(const std::string& text, float divider, int labelAlign, int textAlign) {
  label_->setText(QString::fromStdString(text));
  label_->setAlignment(ToQt(labelAlign));
  line_->setAlignment(ToQt(textAlign));
  divider_ = std::max(0, static_cast<int>(divider));
  Layout();
}

void DisplayInputLine::SetText(const std::string& text, int32_t answers) {
  if (answers != 0 && (answers != enters_ || typedSinceEnter_)) return;
  QString t = QString::fromStdString(text);
  if (line_->text() != t) line_->setText(t);
}

void DisplayInputLine::SetViewColor(rgb_color color) {
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(color.red, color.green, color.blue));
  setPalette(p);
}

void DisplayInputLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void DisplayInputLine::Layout() {
  int d = std::min(divider_, width());
  label_->setGeometry(0, 0, d, height());
  label_->setVisible(d > 0);
  line_->setGeometry(d, 0, width() - d, height());
}
