// The GUI thread's end of the display: applies each window's batches to its
// Qt window, opens alerts, and runs the application's messages when woken.
#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <vector>

#include "platform/AlertRequest.h"

class BApplication;
class DisplayBridge;
class DisplayWindow;
class QMessageBox;

class DisplayHost : public QObject {
  Q_OBJECT

 public:
  DisplayHost();
  ~DisplayHost() override;

  void SetBridge(DisplayBridge* bridge) { bridge_ = bridge; }
  void SetApplication(BApplication* app) { app_ = app; }
  int32 RunAlert(std::shared_ptr<AlertRequest> request);
  // Answers every open alert with -1 and closes it.
  void CancelAlerts();

  DisplayWindow* Window(int32 id) const;
  int64_t BatchesApplied() const { return batches_; }

 protected:
  bool event(QEvent* e) override;

 private:
  void ApplyBatch(int32 windowId, std::vector<struct DisplayChange> batch);
  void OpenAlert(std::shared_ptr<AlertRequest> request);
  QMessageBox* BuildAlert(const AlertRequest& request);

  DisplayBridge* bridge_ = nullptr;
  BApplication* app_ = nullptr;
  std::map<int32, DisplayWindow*> windows_;
  std::vector<std::pair<QPointer<QMessageBox>, std::shared_ptr<AlertRequest>>> alerts_;
  int64_t batches_ = 0;
};
