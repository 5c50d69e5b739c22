// What the whole-client benchmarks do as the user: find the server
// window's input line, type a line into it and press Enter.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "ui/MainWindow.h"

namespace bench {

inline void Type(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &release);
}

// The input line of the shown server window that is not connected yet, with
// the loopback server's address typed in (the caller types /connect), and
// that window; null while there is none.
inline QLineEdit* AimServerWindow(int port, QWidget** window) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isHidden() || w->windowTitle() != QELVO_NOT_CONNECTED) continue;
    if (auto* edit = w->findChild<QLineEdit*>()) {
      *window = w;
      Type(edit, "/setserver 127.0.0.1");
      Type(edit, QStringLiteral("/setport %1").arg(port));
      return edit;
    }
  }
  return nullptr;
}

}  // namespace bench
