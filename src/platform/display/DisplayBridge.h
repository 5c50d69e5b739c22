// The display as the model sees it. Work for the GUI thread (batches to
// fetch, alerts to open, a wake-up for the application) is queued here under
// our own mutex and signalled through an eventfd that the GUI thread
// watches; no Qt object crosses threads. Safe from any thread, also after
// the GUI side has gone (batches are then dropped, alerts answered -1).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/interface/BDisplay.h"

class DisplayHost;
class QThread;

class DisplayBridge : public BDisplay {
 public:
  // Made on the GUI thread.
  DisplayBridge();
  ~DisplayBridge() override;

  void Schedule(std::shared_ptr<DisplayQueue> queue) override;
  void ShowAlert(std::shared_ptr<AlertRequest> request) override;
  int32 RunAlert(std::shared_ptr<AlertRequest> request) override;
  bool IsDisplayThread() const override;
  BRect ScreenFrame() const override { return screen_; }
  // Asks the GUI thread to run the application's queued messages.
  void Wake();

  // GUI thread. The descriptor to watch; readable while work waits.
  int SignalFd() const { return fd_; }
  struct Work {
    std::vector<std::shared_ptr<DisplayQueue>> queues;
    std::vector<std::shared_ptr<AlertRequest>> alerts;
    bool wake = false;
  };
  Work Take();
  // The host that runs alerts on the GUI thread itself (null: none).
  void SetHost(DisplayHost* host);
  // While refused (no event loop runs any more) alerts are answered -1 at once.
  void RefuseAlerts(bool refuse);
  // Nothing more is taken; waiting and later alerts are answered -1.
  void Close();

 private:
  void Signal();  // with m_ held

  mutable std::mutex m_;
  int fd_;
  QThread* thread_;
  Work work_;
  bool signalled_ = false;
  bool refuseAlerts_ = false;
  bool closed_ = false;
  DisplayHost* host_ = nullptr;  // used on the GUI thread only
  BRect screen_;  // the primary screen's available area when made
};
