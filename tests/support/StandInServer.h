// Stand-ins for the server window: one recorder (Recording) over the
// looper kind a test needs, and the ways to drive it from the test thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/QelvoEvents.h"
#include "platform/app/BLooper.h"
#include "platform/app/BMessage.h"
#include "platform/app/BMessenger.h"
#include "platform/kernel/kernel.h"
#include "support/Fixtures.h"

namespace qvtest {

// Runs the function behind "fn" on the stand-in's thread.
inline constexpr uint32 kCall = 'TCAL';

// One message the stand-in got, by its fields.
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
  std::vector<BMessage> events;  // the same messages, whole
  bool gone = false;

  std::vector<BMessage> Events() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
  bool IsGone() {
    std::lock_guard<std::mutex> g(m);
    return gone;
  }
  // Waits (bounded) until at least n messages have come.
  bool WaitForCount(size_t n, Millis bound = kTestWait) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, bound, [&] { return posted.size() >= n; });
  }
  // Waits until a message of the code whose RAW holds text (any, text
  // empty) has come; returns a copy.
  std::optional<BMessage> WaitFor(uint32 code, const std::string& text, Millis bound = kTestWait) {
    std::optional<BMessage> found;
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, bound, [&] {
      for (const BMessage& e : events) {
        const char* raw = nullptr;
        e.FindString(QELVO_RAW, &raw);
        if (e.what == code && (text.empty() || (raw && std::string(raw).find(text) != std::string::npos))) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

// The one recorder every stand-in is made of, over the looper kind it stands
// for (a plain looper for the link's tests, a routed window for the
// router's): records every message it gets, may react to each on its own
// thread, runs functions there for the test, and can answer every QeSM's
// echo as the server window does once a line is queued.
template <class Base>
class Recording : public Base {
 public:
  template <class... Args>
  explicit Recording(std::shared_ptr<PostLog> log, Args&&... args)
      : Base(std::forward<Args>(args)...), log_(std::move(log)) {}
  ~Recording() override {
    {
      std::lock_guard<std::mutex> g(log_->m);
      log_->gone = true;
    }
    log_->cv.notify_all();
  }

  // Reacts to each recorded message on the stand-in's thread, before it is
  // recorded; set before Run.
  std::function<void(BMessage*)> onMessage;
  // Answers a QeSM's echo to the window named in it (set by the window
  // tests, which know the window's type; the window must outlive it).
  std::function<void(const void* window, const std::string& echo)> answerEcho;
  std::atomic<bool> answerEchoes{false};

  // The RAW of every event it got to show (QeRC, QeMM), in order.
  std::vector<std::string> Got() {
    std::lock_guard<std::mutex> g(log_->m);
    std::vector<std::string> raws;
    for (const Posted& p : log_->posted)
      if (p.what == QeRC || p.what == QeMM) raws.push_back(p.raw);
    return raws;
  }
  // Every message it got so far, whole.
  std::vector<BMessage> Events() { return log_->Events(); }
  // Waits (bounded) until it has got n events to show.
  bool WaitForGot(size_t n) {
    std::unique_lock<std::mutex> g(log_->m);
    return log_->cv.wait_for(g, kTestWait, [&] {
      size_t got = 0;
      for (const Posted& p : log_->posted) got += p.what == QeRC || p.what == QeMM;
      return got >= n;
    });
  }

  void MessageReceived(BMessage* message) override {
    if (message->what == kBarrier) return;
    void* fn = nullptr;
    if (message->what == kCall && message->FindPointer("fn", &fn) == B_OK) {
      (*static_cast<std::function<void()>*>(fn))();
      return;
    }
    if (onMessage) onMessage(message);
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
      log_->events.push_back(*message);
    }
    log_->cv.notify_all();
    if (answerEchoes.load() && answerEcho && p.what == QeSM && p.window && !p.echo.empty())
      answerEcho(p.window, p.echo);
  }

 private:
  std::shared_ptr<PostLog> log_;
};

// A plain looper standing in for the server window (QeSM send requests,
// QeRW and QeNW notices, the reader's events).
class StandInServer : public Recording<BLooper> {
 public:
  explicit StandInServer(std::shared_ptr<PostLog> log, int32 capacity = 0)
      : Recording(std::move(log), "STANDIN:LOCK", B_NORMAL_PRIORITY, capacity) {}
};

// A message that runs fn on the stand-in's thread; fn must outlive it.
inline BMessage CallMessage(std::function<void()>* fn) {
  BMessage call(kCall);
  call.AddPointer("fn", fn);
  return call;
}

// Runs fn on the looper's thread and waits until it has returned.
inline bool CallOn(BLooper* looper, std::function<void()> fn) {
  BMessage call = CallMessage(&fn), reply;
  return BMessenger(looper).SendMessage(&call, &reply, kBound, kBound) == B_OK;
}

// Asks the stand-in to quit and waits (bounded) until it has deleted itself
// and its thread has ended.
inline bool QuitStandIn(BLooper* looper, const std::shared_ptr<PostLog>& log) {
  const thread_id t = looper->Thread();
  BMessenger(looper).SendMessage(B_QUIT_REQUESTED);
  if (!WaitUntil([&] { return log->IsGone(); })) return false;
  wait_for_thread(t, nullptr);
  return true;
}

}  // namespace qvtest
