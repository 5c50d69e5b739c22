/*
 * Keeps the installed display behind a lock; Current returns a shared pointer, so the display a
 * caller holds outlives a later Install.
 */
#include "platform/interface/BDisplay.h"

#include <mutex>

#include "platform/interface/BWindow.h"

namespace {
std::mutex g_displayLock;
std::shared_ptr<BDisplay> g_display;
}  // namespace

BDisplay::~BDisplay() = default;

void BDisplay::Install(std::shared_ptr<BDisplay> display) {
  {
    std::lock_guard<std::mutex> g(g_displayLock);
    g_display = std::move(display);
  }
  // Current takes the same mutex, so the lock above must be released first.
  if (Current()) BWindow::NotifyDisplayAttached();
}

std::shared_ptr<BDisplay> BDisplay::Current() {
  std::lock_guard<std::mutex> g(g_displayLock);
  return g_display;
}

BRect BDisplay::CurrentScreenFrame() {
  std::shared_ptr<BDisplay> display = Current();
  return display ? display->ScreenFrame() : BRect(0, 0, 1023, 767);
}
