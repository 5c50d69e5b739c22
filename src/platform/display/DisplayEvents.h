// The queued events that carry the model's requests to the GUI thread.
#pragma once

#include <QEvent>
#include <memory>

#include "platform/AlertRequest.h"
#include "platform/DisplayQueue.h"

struct DisplayEvents {
  static QEvent::Type BatchType();
  static QEvent::Type AlertType();
  static QEvent::Type WakeType();
};

class BatchEvent : public QEvent {
 public:
  explicit BatchEvent(std::shared_ptr<DisplayQueue> q) : QEvent(DisplayEvents::BatchType()), queue(std::move(q)) {}
  std::shared_ptr<DisplayQueue> queue;
};

// An alert never shown (its event dropped) is answered -1, so Go returns.
class AlertEvent : public QEvent {
 public:
  explicit AlertEvent(std::shared_ptr<AlertRequest> r) : QEvent(DisplayEvents::AlertType()), request(std::move(r)) {}
  ~AlertEvent() override {
    if (request) request->Answer(-1);
  }
  std::shared_ptr<AlertRequest> request;
};

class WakeEvent : public QEvent {
 public:
  WakeEvent() : QEvent(DisplayEvents::WakeType()) {}
};
