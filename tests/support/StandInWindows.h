// The stand-in server window as the router and the windows' tests need it,
// made of the one recorder of support/StandInServer.h:
//   - RunningStandIn: a running stand-in looper that answers echoes to the
//     routed window that asked, for tests of one real window;
//   - RoutedStandIn: a routed window whose looper runs the real router, as
//     the server window's does, recording what reaches it to show (QeMM),
//     and opening RecordingWindows that record what the router posts them.
#pragma once

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "router/Qelvo_Handler.h"
#include "router/QvRoutedWindow.h"
#include "router/QvWindowFactory.h"
#include "support/Fixtures.h"
#include "support/StandInServer.h"

namespace qvtest {

// A running stand-in server; windows are ended before it.
struct RunningStandIn {
  std::shared_ptr<PostLog> log = std::make_shared<PostLog>();
  StandInServer* looper = nullptr;

  RunningStandIn() {
    looper = new StandInServer(log);
    looper->answerEcho = [](const void* window, const std::string& echo) {
      BMessage answer(QeEC);
      answer.AddString(QELVO_MSG, echo);
      static_cast<QvRoutedWindow*>(const_cast<void*>(window))->PostMessage(&answer);
    };
    looper->Run();
  }
  // Waits (bounded) until every looper thread has finished, so none
  // outlives the test.
  ~RunningStandIn() {
    looper->Lock();
    looper->Quit();
    wait_for_all_threads(kBound);
  }
  RunningStandIn(const RunningStandIn&) = delete;
  RunningStandIn& operator=(const RunningStandIn&) = delete;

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

// A conversation window that records what it gets and closes as a routed
// window does: announced once, then only when the router lets it go.
class RecordingWindow : public Recording<QvRoutedWindow> {
 public:
  RecordingWindow(BRect frame, const char* target, bool channel, BLooper* server,
                  std::atomic<int>* alive)
      : Recording(std::make_shared<PostLog>(), frame, target, B_TITLED_WINDOW, 0),
        channel(channel), server_(server), alive_(alive) {
    snprintf(target_, sizeof target_, "%s", target);
    if (alive_) ++*alive_;
  }
  ~RecordingWindow() override {
    if (alive_) --*alive_;
  }
  char* GetTarget() override { return target_; }
  // Asked to come to the front (Activate) so many times.
  std::atomic<int> activations{0};
  void DispatchMessage(BMessage* m, BHandler* h) override {
    if (m->what == B_WINDOW_ACTIVATE_NOTICE) ++activations;
    Recording::DispatchMessage(m, h);
  }
  bool QuitRequested() override {
    switch (NextCloseStep()) {
      case CloseStep::kBegin: {
        BMessage rw(QeRW);
        rw.AddPointer(QELVO_WINTARGET, static_cast<QvRoutedWindow*>(this));
        return MayQuitAfterNotice(server_->PostMessage(&rw) == B_OK);
      }
      case CloseStep::kQuitNow:
        return true;
      default:
        return false;
    }
  }

  const bool channel;

 private:
  char target_[QV_TARGET_BYTES];
  BLooper* server_;
  std::atomic<int>* alive_;
};

// The server window for the router's tests. alive counts the windows it
// opened that still exist.
class RoutedStandIn : public Recording<QvRoutedWindow>, public QvWindowFactory {
 public:
  explicit RoutedStandIn(std::atomic<int>* alive)
      : Recording(std::make_shared<PostLog>(), BRect(0, 0, 100, 100), "Qelvo: not connected",
                  B_TITLED_WINDOW, 0),
        alive_(alive),
        router_(this, nullptr, this) {
    AddHandler(&router_);
  }
  char* GetTarget() override { return title_; }
  void DispatchMessage(BMessage* m, BHandler* h) override {
    switch (m->what) {
      case QeRC:
      case QeNW:
      case QeRW:
      case QeQT:
        router_.MessageReceived(m);
        break;
      default:
        Recording::DispatchMessage(m, h);
    }
  }
  QvRoutedWindow* NewQueryWindow(BRect f, const char* t) override {
    return Made(new RecordingWindow(f, t, false, this, alive_), t);
  }
  QvRoutedWindow* NewChannelWindow(BRect f, const char* t) override {
    return Made(new RecordingWindow(f, t, true, this, alive_), t);
  }
  // The newest window opened for target (it may have closed since: only
  // the test knows).
  RecordingWindow* Opened(const char* target) {
    std::lock_guard<std::mutex> g(openedLock_);
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it)
      if (strcasecmp(it->first.c_str(), target) == 0) return it->second;
    return nullptr;
  }
  size_t OpenedCount() {
    std::lock_guard<std::mutex> g(openedLock_);
    return opened_.size();
  }
  Qelvo_Handler& Router() { return router_; }

 private:
  RecordingWindow* Made(RecordingWindow* w, const char* target) {
    std::lock_guard<std::mutex> g(openedLock_);
    opened_.emplace_back(target, w);
    return w;
  }

  char title_[QV_TARGET_BYTES] = "Qelvo: not connected";
  std::atomic<int>* alive_;
  Qelvo_Handler router_;
  std::mutex openedLock_;
  std::vector<std::pair<std::string, RecordingWindow*>> opened_;
};

}  // namespace qvtest
