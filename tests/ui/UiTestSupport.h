// Helpers of the window tests: a stand-in for the server window that records
// what windows post to it, event builders, and ways to drive a window from
// the test thread.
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

#include "core/ConvertToRuns.h"
#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "platform/BLooper.h"
#include "platform/BMessage.h"
#include "platform/BMessenger.h"
#include "platform/BTextControl.h"
#include "platform/BTextView.h"
#include "platform/InterfaceDefs.h"
#include "platform/kernel.h"
#include "router/QvRoutedWindow.h"

namespace qvtest {

inline constexpr bigtime_t kWait = 5'000'000;  // every wait is bounded
inline constexpr uint32 kBarrier = 'BARR';

// One message a window posted to the server window.
struct Posted {
  uint32 what = 0;
  int32 type = -1;        // "QELVO:TYPE", -1 when absent
  std::string raw;        // "QELVO:RAW" (QeSM)
  std::string echo;       // "QELVO:ECHO" (QeSM)
  const void* window = nullptr;  // "QELVO:WINTARGET" pointer (QeRW)
  std::string nick;       // "QELVO:WINTARGET" string (QeNW)
};

// The records outlive the looper, which deletes itself when it quits.
struct PostLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Posted> posted;
};

// Stands in for the server window: records every QeSM, QeRW and QeNW. A
// test may give it a reaction to each message on its own thread, or have it
// answer every QeSM's echo as the server window does once a line is queued
// (the window that typed it must outlive the answer).
class StandInServer : public BLooper {
 public:
  explicit StandInServer(std::shared_ptr<PostLog> log)
      : BLooper("STANDIN:LOCK"), log_(std::move(log)) {}

  std::function<void(BMessage*)> onMessage;
  std::atomic<bool> answerEchoes{false};

  void MessageReceived(BMessage* message) override {
    if (message->what == kBarrier) return;
    Posted p;
    p.what = message->what;
    message->FindInt32(QELVO_TYPE, &p.type);
    const char* s = nullptr;
    if (message->FindString(QELVO_RAW, &s) == B_OK) p.raw = s;
    s = nullptr;
    if (message->FindString(QELVO_ECHO, &s) == B_OK) p.echo = s;
    s = nullptr;
    if (message->FindString(QELVO_WINTARGET, &s) == B_OK) p.nick = s;
    void* w = nullptr;
    if (message->FindPointer(QELVO_WINTARGET, &w) == B_OK) p.window = w;
    {
      std::lock_guard<std::mutex> g(log_->m);
      log_->posted.push_back(p);
    }
    log_->cv.notify_all();
    if (answerEchoes.load() && p.what == QeSM && p.window && !p.echo.empty()) {
      BMessage answer(QeEC);
      answer.AddString(QELVO_MSG, p.echo);
      static_cast<QvRoutedWindow*>(const_cast<void*>(p.window))->PostMessage(&answer);
    }
    if (onMessage) onMessage(message);
  }

 private:
  std::shared_ptr<PostLog> log_;
};

// Waits until the looper has handled everything queued before this call.
inline bool Barrier(BLooper* looper) {
  BMessenger to(looper);
  BMessage ping(kBarrier), reply;
  return to.SendMessage(&ping, &reply, kWait, kWait) == B_OK;
}

// The same through a messenger, for a looper that may have quit meanwhile:
// true when it answered or is gone (which also means it handled the queue).
inline bool ReachedOrGone(const BMessenger& to, bigtime_t bound = kWait) {
  BMessage ping(kBarrier), reply;
  const status_t st = to.SendMessage(&ping, &reply, bound, bound);
  return st == B_OK || st == B_BAD_PORT_ID;
}

// Waits (bounded) until the looper behind to has ended.
inline bool WaitUntilGone(const BMessenger& to, bigtime_t bound = kWait) {
  const bigtime_t deadline = system_time() + bound;
  while (to.IsValid()) {
    if (system_time() >= deadline) return false;
    snooze(1000);
  }
  return true;
}

// A running stand-in server and its log.
struct Server {
  std::shared_ptr<PostLog> log = std::make_shared<PostLog>();
  StandInServer* looper = nullptr;

  Server() {
    looper = new StandInServer(log);
    looper->Run();
  }
  // Windows are ended before their server; wait (bounded) until every
  // looper thread has finished, so none outlives the test.
  ~Server() {
    looper->Lock();
    looper->Quit();
    wait_for_all_threads(kWait);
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
    return out;
  }
  // Waits (bounded) until at least n messages have arrived.
  bool WaitForCount(size_t n) {
    std::unique_lock<std::mutex> g(log->m);
    return log->cv.wait_for(g, std::chrono::microseconds(kWait),
                            [&] { return log->posted.size() >= n; });
  }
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
