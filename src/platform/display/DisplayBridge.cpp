#include "platform/display/DisplayBridge.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/display/DisplayEvents.h"
#include "platform/display/DisplayHost.h"

QEvent::Type DisplayEvents::BatchType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type DisplayEvents::AlertType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type DisplayEvents::WakeType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

DisplayBridge::DisplayBridge(DisplayHost* host) : host_(host), thread_(host->thread()) {
  // Registered here, on the GUI thread, before any other thread asks.
  DisplayEvents::BatchType();
  DisplayEvents::AlertType();
  DisplayEvents::WakeType();
}

DisplayBridge::~DisplayBridge() = default;

void DisplayBridge::Schedule(std::shared_ptr<DisplayQueue> queue) {
  std::lock_guard<std::mutex> g(m_);
  if (host_) QCoreApplication::postEvent(host_, new BatchEvent(std::move(queue)));
}

void DisplayBridge::ShowAlert(std::shared_ptr<AlertRequest> request) {
  std::lock_guard<std::mutex> g(m_);
  if (!host_ || refuseAlerts_) {
    request->Answer(-1);
    return;
  }
  QCoreApplication::postEvent(host_, new AlertEvent(std::move(request)));
}

int32 DisplayBridge::RunAlert(std::shared_ptr<AlertRequest> request) {
  DisplayHost* host;
  {
    std::lock_guard<std::mutex> g(m_);
    host = host_;
  }
  if (!host) return -1;
  return host->RunAlert(std::move(request));
}

bool DisplayBridge::IsDisplayThread() const { return QThread::currentThread() == thread_; }

void DisplayBridge::Wake() {
  std::lock_guard<std::mutex> g(m_);
  if (!host_ || wakePending_) return;
  wakePending_ = true;
  QCoreApplication::postEvent(host_, new WakeEvent());
}

void DisplayBridge::RefuseAlerts(bool refuse) {
  std::lock_guard<std::mutex> g(m_);
  refuseAlerts_ = refuse;
}

void DisplayBridge::Close() {
  std::lock_guard<std::mutex> g(m_);
  host_ = nullptr;
}
