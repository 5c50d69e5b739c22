#include "platform/display/DisplayHost.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include "platform/BApplication.h"
#include "platform/DisplayChange.h"
#include "platform/display/DisplayBridge.h"
#include "platform/display/DisplayWindow.h"

DisplayHost::DisplayHost(std::shared_ptr<DisplayBridge> bridge)
    : bridge_(std::move(bridge)),
      notifier_(new QSocketNotifier(bridge_->SignalFd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] { TakeWork(); });
  bridge_->SetHost(this);
}

DisplayHost::~DisplayHost() {
  bridge_->Close();
  CancelAlerts();
  for (auto& [id, w] : windows_) delete w;
}

DisplayWindow* DisplayHost::Window(int32 id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

void DisplayHost::TakeWork() {
  DisplayBridge::Work work = bridge_->Take();
  for (auto& queue : work.queues) ApplyBatch(queue->WindowId(), queue->Take());
  for (auto& alert : work.alerts) OpenAlert(std::move(alert));
  // exit, not quit: quit would first try to close every window.
  if (work.wake && app_ && !app_->DispatchPending()) QCoreApplication::exit(0);
}

void DisplayHost::ApplyBatch(int32 windowId, std::vector<DisplayChange> batch) {
  if (batch.empty()) return;
  ++batches_;
  DisplayWindow* w = Window(windowId);
  for (DisplayChange& c : batch) {
    if (c.kind == DisplayChange::WindowCreate && !w) {
      w = new DisplayWindow(windowId, c.port);
      windows_[windowId] = w;
    }
  }
  if (!w) return;
  w->ApplyBatch(batch);
  if (!batch.empty() && batch.back().kind == DisplayChange::WindowGone) {
    windows_.erase(windowId);
    w->hide();
    w->deleteLater();
  }
}

QMessageBox* DisplayHost::BuildAlert(const AlertRequest& request) {
  DisplayWindow* parent = Window(request.windowId);
  auto* box = new QMessageBox(parent);
  box->setObjectName("alert");
  box->setWindowTitle(QString::fromStdString(request.title));
  box->setText(QString::fromStdString(request.text));
  switch (request.type) {
    case B_INFO_ALERT:
    case B_IDEA_ALERT:
      box->setIcon(QMessageBox::Information);
      break;
    case B_WARNING_ALERT:
      box->setIcon(QMessageBox::Warning);
      break;
    case B_STOP_ALERT:
      box->setIcon(QMessageBox::Critical);
      break;
    default:
      break;
  }
  for (int32 i = 0; i < request.buttonCount && i < 3; ++i) {
    QPushButton* b = box->addButton(QString::fromStdString(request.buttons[i]), QMessageBox::ActionRole);
    b->setObjectName(QStringLiteral("button%1").arg(i));
    b->setProperty("qelvoIndex", i);
    if (i == 0) box->setEscapeButton(b);  // dismissing picks the first button
    if (i == request.buttonCount - 1) box->setDefaultButton(b);
  }
  return box;
}

namespace {
int32 ChosenIndex(QMessageBox* box) {
  QAbstractButton* b = box->clickedButton();
  if (!b) return 0;
  bool ok = false;
  int index = b->property("qelvoIndex").toInt(&ok);
  return ok ? index : 0;
}
}  // namespace

void DisplayHost::OpenAlert(std::shared_ptr<AlertRequest> request) {
  if (!request) return;
  std::erase_if(alerts_, [](const auto& a) { return !a.first || a.second->IsAnswered(); });
  QMessageBox* box = BuildAlert(*request);
  connect(box, &QMessageBox::finished, box, [box, request] {
    request->Answer(ChosenIndex(box));
    box->deleteLater();
  });
  // Gone with its window or the display before an answer: Go must return.
  connect(box, &QObject::destroyed, [request] { request->Answer(-1); });
  alerts_.emplace_back(box, request);
  // Modal to its own window at most: the other windows stay usable.
  box->open();
}

int32 DisplayHost::RunAlert(std::shared_ptr<AlertRequest> request) {
  QMessageBox* box = BuildAlert(*request);
  box->exec();
  int32 index = ChosenIndex(box);
  delete box;
  request->Answer(index);
  return index;
}

void DisplayHost::CancelAlerts() {
  auto alerts = std::move(alerts_);
  alerts_.clear();
  for (auto& [box, request] : alerts) {
    request->Answer(-1);
    if (box) delete box.data();
  }
}
