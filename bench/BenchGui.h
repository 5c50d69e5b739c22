// What the GUI benchmarks share: one Qt display for the program (offscreen
// unless QT_QPA_PLATFORM says otherwise) and running the GUI thread's events
// until a view is settled, where Qt is; waiting for a window to catch up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "platform/app/BLooper.h"
#include "platform/app/BMessage.h"
#include "platform/app/BMessenger.h"

#if __has_include(<QApplication>)
#include <QApplication>
#include <QElapsedTimer>

#include "platform/display/QelvoDisplay.h"
#define QELVO_BENCH_GUI 1
#endif

namespace bench {

// Until the window has handled everything posted to it before.
inline void WaitForWindow(BLooper* win) {
  BMessage ping(QvFourCC("QvBP")), reply;
  BMessenger(win).SendMessage(&ping, &reply);
}

#ifdef QELVO_BENCH_GUI

// The program's display, made on first use; name is argv[0] to Qt.
inline QelvoDisplay* GuiDisplay(const char* name) {
  static QelvoDisplay* display = [name] {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    return new QelvoDisplay(nullptr, argc, argv);
  }();
  return display;
}

// Runs the GUI thread's events until done() holds and a pass finds nothing
// more to do (or 20 s have gone); the longest single pass goes to *step (ns).
inline void Settle(const std::function<bool()>& done, int64_t* step) {
  QElapsedTimer bound;
  bound.start();
  for (;;) {
    QElapsedTimer pass;
    pass.start();
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents);
    const int64_t took = pass.nsecsElapsed();
    *step = std::max(*step, took);
    if ((done() && took < 200'000) || bound.elapsed() > 20000) return;
  }
}
#endif

}  // namespace bench
