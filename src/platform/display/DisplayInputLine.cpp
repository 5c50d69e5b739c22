#include "platform/display/DisplayInputLine.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>

#include "platform/interface/InterfaceDefs.h"

namespace {

// How long the caret blinks after the last key or focus.
int g_blinkForMs = 10'000;
// The flash time the platform gave, while the caret rests (0: blinking).
int g_restedFlashTime = 0;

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
    : QWidget(parent), label_(new QLabel(this)), line_(new QLineEdit(this)), rest_(new QTimer(this)) {
  setAutoFillBackground(true);
  rest_->setSingleShot(true);
  rest_->setInterval(g_blinkForMs);
  connect(rest_, &QTimer::timeout, this, [this] { Rest(); });
  line_->installEventFilter(this);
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

void DisplayInputLine::SetBlinkFor(int ms) { g_blinkForMs = std::max(1, ms); }

bool DisplayInputLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == line_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn ||
                           event->type() == QEvent::InputMethod))
    Awake();
  return QWidget::eventFilter(watched, event);
}

void DisplayInputLine::Awake() {
  if (g_restedFlashTime > 0) {
    QGuiApplication::styleHints()->setCursorFlashTime(g_restedFlashTime);
    g_restedFlashTime = 0;
  }
  rest_->start();
}

// The flash time is the application's: only the line that has the focus
// (the one whose caret blinks) lets it rest.
void DisplayInputLine::Rest() {
  if (!line_->hasFocus() || g_restedFlashTime > 0) return;
  QStyleHints* hints = QGuiApplication::styleHints();
  if (hints->cursorFlashTime() <= 0) return;
  g_restedFlashTime = hints->cursorFlashTime();
  hints->setCursorFlashTime(0);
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
