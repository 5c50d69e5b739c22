/*
 * Collects work for the GUI thread in work_ and makes an eventfd readable, so the thread watching
 * it knows to call Take. Take empties the whole collection at once, and one signal covers
 * everything added before it. Close is final: later work is dropped and alerts are answered -1.
 */
#include "platform/display/DisplayBridge.h"

#include <QGuiApplication>
#include <QScreen>

#include <QThread>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/display/DisplayHost.h"

DisplayBridge::DisplayBridge()
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_(QThread::currentThread()), screen_(0, 0, 1023, 767) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    // Right and bottom are inclusive, as in the fallback: 1024 pixels from 0 end at 1023.
    screen_ = BRect(r.left(), r.top(), r.right(), r.bottom());
  }
}

DisplayBridge::~DisplayBridge() {
  Close();
  if (fd_ >= 0) close(fd_);
}

void DisplayBridge::Signal() {
  // One write is enough, since the descriptor stays readable until Take reads it.
  if (signalled_ || fd_ < 0) return;
  signalled_ = true;
  uint64_t one = 1;
  // Cannot block: the counter only overflows after 2^64 - 1 unread signals.
  ssize_t n = write(fd_, &one, sizeof one);
  (void)n;
}

void DisplayBridge::Schedule(std::shared_ptr<DisplayQueue> queue) {
  std::lock_guard<std::mutex> g(m_);
  if (closed_) return;
  work_.queues.push_back(std::move(queue));
  Signal();
}

void DisplayBridge::ShowAlert(std::shared_ptr<AlertRequest> request) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (!closed_ && !refuseAlerts_) {
      work_.alerts.push_back(std::move(request));
      Signal();
      return;
    }
  }
  request->Answer(-1);
}

int32 DisplayBridge::RunAlert(std::shared_ptr<AlertRequest> request) {
  DisplayHost* host;
  {
    std::lock_guard<std::mutex> g(m_);
    host = closed_ || refuseAlerts_ ? nullptr : host_;
  }
  if (!host || !IsDisplayThread()) return -1;
  // The mutex is free by now, because the alert runs an event loop that may call Take meanwhile.
  return host->RunAlert(std::move(request));
}

bool DisplayBridge::IsDisplayThread() const { return QThread::currentThread() == thread_; }

void DisplayBridge::Wake() {
  std::lock_guard<std::mutex> g(m_);
  if (closed_) return;
  work_.wake = true;
  Signal();
}

DisplayBridge::Work DisplayBridge::Take() {
  uint64_t count;
  // Read before signalled_ is cleared; the other way round could swallow a newer signal. Work
  // added in between writes none but is taken below.
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> g(m_);
  signalled_ = false;
  Work out = std::move(work_);
  work_ = Work();
  return out;
}

void DisplayBridge::SetHost(DisplayHost* host) {
  std::lock_guard<std::mutex> g(m_);
  host_ = host;
}

void DisplayBridge::RefuseAlerts(bool refuse) {
  std::lock_guard<std::mutex> g(m_);
  refuseAlerts_ = refuse;
}

void DisplayBridge::Close() {
  std::vector<std::shared_ptr<AlertRequest>> waiting;
  {
    std::lock_guard<std::mutex> g(m_);
    closed_ = true;
    host_ = nullptr;
    waiting.swap(work_.alerts);
    work_ = Work();
  }
  // Answered outside the mutex. A second Close finds no alerts left.
  for (auto& r : waiting) r->Answer(-1);
}
