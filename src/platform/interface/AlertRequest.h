// An alert on its way to the display and the answer coming back. Shared by
// the waiting thread and the display; the first answer counts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/interface/InterfaceDefs.h"

// Close-box clicks the display has taken so far; counted on its thread, the
// same thread that answers alerts, so the two are ordered exactly.
inline std::atomic<int32>& CloseBoxClicks() {
  static std::atomic<int32> clicks{0};
  return clicks;
}

struct AlertRequest {
  int32 windowId = -1;  // the window that asks (-1: none)
  std::string title;
  std::string text;
  std::string buttons[3];
  int32 buttonCount = 0;
  button_width width = B_WIDTH_AS_USUAL;
  alert_type type = B_INFO_ALERT;

  void Answer(int32 index) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (answered_) return;
      answered_ = true;
      answer_ = index;
      clicksAtAnswer_ = CloseBoxClicks().load();
    }
    cv_.notify_all();
  }
  bool IsAnswered() {
    std::lock_guard<std::mutex> g(m_);
    return answered_;
  }
  int32 Wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return answered_; });
    return answer_;
  }
  // CloseBoxClicks() when the answer was given.
  int32 ClicksAtAnswer() {
    std::lock_guard<std::mutex> g(m_);
    return clicksAtAnswer_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool answered_ = false;
  int32 answer_ = -1;
  int32 clicksAtAnswer_ = 0;
};
