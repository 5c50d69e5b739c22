/*
 * Turns the keys typed in one line edit into numbered requests to its window and shows the answers
 * that still fit. Enter and Tab raise requests_ and clear typedSinceRequest_; SetText drops an
 * answer whose number is not the latest or that comes after more typing. Keys reach Key through
 * the event filter, ahead of the line edit, and those Key does not take go on to it. The caret's
 * flash time belongs to the whole application, so the value to restore is kept file-wide and
 * shared by the Awake and Rest of all lines.
 */
#include "platform/display/DisplayInputLine.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "platform/interface/InterfaceDefs.h"
#include "platform/display/DisplayWindow.h"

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
  // Without the filter Tab would move the focus away and Key would never run.
  line_->installEventFilter(this);
  line_->setMaxLength(32767);
  connect(line_, &QLineEdit::returnPressed, this, [this] {
    // Copied before clear() empties the line. The number is raised before onEnter runs, so the
    // window's answer can carry it back.
    QString typed = line_->text();
    ++requests_;
    typedSinceRequest_ = false;
    // A paste of several lines is several lines sent.
    for (const QString& sent : typed.split(QLatin1Char('\n'))) {
      QString l = sent;
      if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
      history_.Add(l.toStdString());
    }
    line_->clear();
    if (onEnter) onEnter(typed, requests_);
  });
  // Only the user's edits: setText and clear do not count.
  connect(line_, &QLineEdit::textEdited, this, [this] { typedSinceRequest_ = true; });
  setFocusProxy(line_);
}

void DisplayInputLine::SetLabel(const std::string& text, float divider, int labelAlign, int textAlign) {
  label_->setText(QString::fromStdString(text));
  label_->setAlignment(ToQt(labelAlign));
  line_->setAlignment(ToQt(textAlign));
  divider_ = std::max(0, static_cast<int>(divider));
  Layout();
}

void DisplayInputLine::SetText(const std::string& text, int32_t answers, int32_t caret) {
  // An answer passes only while it belongs to the latest request and nothing was typed since: with
  // requests_ at 4, an answer to 3 is dropped. 0 skips both checks.
  if (answers != 0 && (answers != requests_ || typedSinceRequest_)) return;
  QString t = QString::fromStdString(text);
  // setText moves the caret to the end and drops the selection, so an unchanged text is left
  // alone.
  if (line_->text() != t) line_->setText(t);
  // The offset counts UTF-8 bytes but the line edit counts UTF-16 units, so the bytes before the
  // caret are decoded and measured: in a text starting with é, offset 2 gives position 1. An
  // offset past the end is cut to the text's size.
  if (caret >= 0)
    line_->setCursorPosition(static_cast<int>(
        QString::fromUtf8(text.data(), std::min<qsizetype>(caret, static_cast<qsizetype>(text.size()))).size()));
}

void DisplayInputLine::SetKeyText(char letter, const std::string& text) {
  if (letter < 'A' || letter > 'Z') return;
  // Qt numbers its letter keys in a row: C gives Qt::Key_A + 2, which is Qt::Key_C.
  const int key = Qt::Key_A + (letter - 'A');
  if (text.empty())
    keys_.remove(key);
  else
    keys_.insert(key, QString::fromStdString(text));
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
  // Before the line edit and focus moving see it.
  if (watched == line_ && event->type() == QEvent::KeyPress && Key(static_cast<QKeyEvent*>(event)))
    return true;
  return QWidget::eventFilter(watched, event);
}

// Returns true when the key was used here, which keeps it from the line edit. The keypad flag is
// masked out so that arrows and page keys from the keypad count as unmodified.
bool DisplayInputLine::Key(QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
      // Ctrl and Alt with Tab are the window manager's and the windows'.
      if (mods & (Qt::ControlModifier | Qt::AltModifier)) return false;
      const bool back = key->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
      const QString text = line_->text();
      ++requests_;
      typedSinceRequest_ = false;
      const auto caret = static_cast<int32_t>(text.left(line_->cursorPosition()).toUtf8().size());
      if (onTab) onTab(text, caret, back, requests_);
      return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (mods != Qt::NoModifier) return false;
      std::optional<std::string> shown =
          key->key() == Qt::Key_Up ? history_.Older(line_->text().toStdString()) : history_.Newer();
      if (shown) {
        line_->setText(QString::fromStdString(*shown));
        // setText does not emit textEdited, so the flag is set by hand; otherwise a late answer
        // could overwrite the recalled line.
        typedSinceRequest_ = true;
      }
      return true;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (mods != Qt::NoModifier) return false;
      if (onPage) onPage(key->key() == Qt::Key_PageUp ? -1 : 1);
      return true;
    default:
      break;
  }
  // Tested before keys_, so a text given for C does not displace copying while nothing is
  // selected.
  if (key->matches(QKeySequence::Copy) && !line_->hasSelectedText()) {
    if (onCopy) onCopy();
    return true;
  }
  if (mods != Qt::ControlModifier) return false;
  // Also ahead of keys_: a text given for W is never typed.
  if (key->key() == Qt::Key_W) {
    // As the close box of its own window (in one main window too): the
    // window's model decides.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
      if (qobject_cast<DisplayWindow*>(w)) {
        w->close();
        break;
      }
    return true;
  }
  auto it = keys_.constFind(key->key());
  if (it == keys_.constEnd()) return false;
  line_->insert(*it);
  typedSinceRequest_ = true;
  return true;
}

void DisplayInputLine::Awake() {
  if (g_restedFlashTime > 0) {
    QGuiApplication::styleHints()->setCursorFlashTime(g_restedFlashTime);
    g_restedFlashTime = 0;
  }
  // Starting a running timer begins its wait anew, so the caret rests only after a full interval
  // without keys.
  rest_->start();
}

// The flash time is the application's: only the line that has the focus
// (the one whose caret blinks) lets it rest.
void DisplayInputLine::Rest() {
  if (!line_->hasFocus() || g_restedFlashTime > 0) return;
  QStyleHints* hints = QGuiApplication::styleHints();
  // At 0 the caret does not blink anyway, and a saved 0 would read as "not resting".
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
