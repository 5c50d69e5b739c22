// The GUI thread's end of the display: applies each window's batches to its
// Qt window, opens alerts, and runs the application's messages when woken.
#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <vector>

#include "platform/AlertRequest.h"
#include "platform/DisplayChange.h"

class BApplication;
class DisplayBridge;
class DisplayWindow;
class QMessageBox;
class QSocketNotifier;

class DisplayHost : public QObject {
  Q_OBJECT

 public:
  explicit DisplayHost(std::shared_ptr<DisplayBridge> bridge);
  ~DisplayHost() override;

  void SetApplication(BApplication* app) { app_ = app; }
  int32 RunAlert(std::shared_ptr<AlertRequest> request);
  // Answers every open alert with -1 and closes it.
  void CancelAlerts();
  // Takes and applies whatever the bridge holds now.
  void TakeWork();

  DisplayWindow* Window(int32 id) const;
  int64_t BatchesApplied() const { return batches_; }

 private:
  void ApplyBatch(int32 windowId, std::vector<DisplayChange> batch);
  void OpenAlert(std::shared_ptr<AlertRequest> request);
  QMessageBox* BuildAlert(const AlertRequest& request);

  std::shared_ptr<DisplayBridge> bridge_;
  QSocketNotifier* notifier_;
  BApplication* app_ = nullptr;
  std::map<int32, DisplayWindow*> windows_;
  std::vector<std::pair<QPointer<QMessageBox>, std::shared_ptr<AlertRequest>>> alerts_;
  int64_t batches_ = 0;
};
