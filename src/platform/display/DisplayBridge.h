// The display as the model sees it: hands batches and alerts to the GUI
// thread as queued Qt events. Safe from any thread, before and after the GUI
// side has gone (then batches are dropped and alerts answered with -1).
#pragma once

#include <memory>
#include <mutex>

#include "platform/BDisplay.h"

class DisplayHost;
class QThread;

class DisplayBridge : public BDisplay {
 public:
  explicit DisplayBridge(DisplayHost* host);
  ~DisplayBridge() override;

  void Schedule(std::shared_ptr<DisplayQueue> queue) override;
  void ShowAlert(std::shared_ptr<AlertRequest> request) override;
  int32 RunAlert(std::shared_ptr<AlertRequest> request) override;
  bool IsDisplayThread() const override;
  // Asks the GUI thread to run the application's queued messages.
  void Wake();
  // GUI thread: nothing more reaches the host.
  void Close();
  // While refused (no event loop runs any more) alerts are answered -1 at once.
  void RefuseAlerts(bool refuse);

 private:
  mutable std::mutex m_;
  DisplayHost* host_;
  QThread* thread_;
  bool wakePending_ = false;
  bool refuseAlerts_ = false;
  friend class DisplayHost;
};
