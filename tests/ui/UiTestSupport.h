// Helpers of the window tests: the stand-in server window run for them
// (support/StandInServer.h), event builders, and ways to drive a window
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
#include "support/StandInServer.h"

namespace qvtest {

// A running stand-in server and its log.
struct Server {
  std::shared_ptr<PostLog> log = std::make_shared<PostLog>();
  StandInServer* looper = nullptr;

  Server() {
    looper = new StandInServer(log);
    looper->answerEcho = [](const void* window, const std::string& echo) {
      BMessage answer(QeEC);
      answer.AddString(QELVO_MSG, echo);
      static_cast<QvRoutedWindow*>(const_cast<void*>(window))->PostMessage(&answer);
    };
    looper->Run();
  }
  // Windows are ended before their server; wait (bounded) until every
  // looper thread has finished, so none outlives the test.
  ~Server() {
    looper->Lock();
    looper->Quit();
    wait_for_all_threads(kBound);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Everything posted so far (after the server handled what was queued).
  std::vector<Posted> Posts() {
    Barrier(looper);
    std::lock_guard<std::mutex> g(log->m);
    return log->posted;
  }
  std::vector<Posted> TakePosts() {
    Barrier(looper);
    std::lock_guard<std::mutex> g(log->m);
    std::vector<Posted> out;
    out.swap(log->posted);
    log->events.clear();
    return out;
  }
  // Waits (bounded) until at least n messages have arrived.
  bool WaitForCount(size_t n) { return log->WaitForCount(n); }
  // The RAW of every send request, in order.
  std::vector<std::string> SentLines() {
    std::vector<std::string> lines;
    for (const Posted& p : Posts())
      if (p.what == QeSM) lines.push_back(p.raw);
    return lines;
  }
};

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
