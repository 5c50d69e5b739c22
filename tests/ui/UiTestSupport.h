// Helpers of the window tests: the stand-in server window run for them
// (RunningStandIn, support/StandInWindows.h), event builders, and ways to drive a window
// from the test thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/ConvertToRuns.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "platform/app/BLooper.h"
#include "platform/app/BMessage.h"
#include "platform/app/BMessenger.h"
#include "platform/interface/BTextControl.h"
#include "platform/interface/BTextView.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/kernel/kernel.h"
#include "router/QvRoutedWindow.h"
#include "support/Fixtures.h"
#include "support/ShownLine.h"
#include "support/StandInWindows.h"

namespace qvtest {

// An event as the reader builds it from a server line.
inline BMessage FromServer(const char* line) {
  std::string copy(line);
  return ParseServerLine(copy.data());
}

// An event with the given fields; null fields are left out.
inline BMessage Event(int32 type, const char* sender, const char* receiver, const char* msg) {
  BMessage event(QeRC);
  event.AddInt32(QELVO_TYPE, type);
  QvAddString(&event, QELVO_SENDER, sender);
  QvAddString(&event, QELVO_RECEIVER, receiver);
  QvAddString(&event, QELVO_MSG, msg);
  return event;
}

// The plain text a line of markup shows.
inline std::string PlainText(const std::string& markup) {
  auto styled = std::make_unique<StyledText>();
  ConvertToRuns(markup.c_str(), styled.get());
  return std::string(styled->text, styled->length);
}

// What Enter in the input line posts: the display sets the typed text, then
// the control's message runs on the window's thread.
inline BMessage TypedLine(BTextControl* input, const std::string& text) {
  BMessage typed(B_CONTROL_INVOKED);
  typed.AddInt32("view", input->ViewId());
  typed.AddString("text", text);
  return typed;
}

// Ends a window: from the test thread with the lock held, as the router does.
template <class W>
void EndWindow(W* window) {
  if (!window) return;
  window->Lock();
  window->Quit();
}

template <class W>
struct WindowDeleter {
  void operator()(W* window) const { EndWindow(window); }
};
template <class W>
using WindowPtr = std::unique_ptr<W, WindowDeleter<W>>;

// True when text is well-formed UTF-8 (no character cut off).
inline bool IsWholeUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace qvtest
