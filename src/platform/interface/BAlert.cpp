/*
 * Carries a question from the calling thread to the installed display and brings back the chosen
 * index. Go copies the alert into a shared AlertRequest, then either has the display run it or
 * waits for its answer, and deletes the alert at the end. With no display, it returns the stored
 * headless answer and reports the current click count.
 */
#include "platform/interface/BAlert.h"

#include <atomic>
#include <memory>

#include "platform/app/BMessenger.h"
#include "platform/interface/BDisplay.h"
#include "platform/interface/BWindow.h"

namespace {
std::atomic<int32> g_headlessAnswer{0};
}  // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : title_(title ? title : ""), text_(text ? text : ""), width_(width), type_(type) {
  for (const char* label : {button0, button1, button2}) {
    // The first null label ends the list: with button1 null, button2 is dropped even if given.
    if (!label) break;
    buttons_[count_++] = label;
  }
}

BAlert::~BAlert() = default;

const char* BAlert::ButtonLabel(int32 index) const {
  if (index < 0 || index >= count_) return nullptr;
  return buttons_[index].c_str();
}

void BAlert::SetHeadlessAnswer(int32 index) { g_headlessAnswer.store(index); }

int32 BAlert::HeadlessAnswer() { return g_headlessAnswer.load(); }

int32 BAlert::Go() { return Go(nullptr); }

int32 BAlert::Go(int32* clicksAtAnswer) {
  int32 answer = HeadlessAnswer();
  int32 clicks = CloseBoxClicks().load();
  if (std::shared_ptr<BDisplay> display = BDisplay::Current()) {
    auto request = std::make_shared<AlertRequest>();
    request->windowId = BWindow::DisplayIdForThread(find_thread(nullptr));
    request->title = title_;
    request->text = text_;
    for (int32 i = 0; i < count_; ++i) request->buttons[i] = buttons_[i];
    request->buttonCount = count_;
    request->width = width_;
    request->type = type_;
    // On the display's own thread, Wait would block the very thread that has to give the answer.
    if (display->IsDisplayThread()) {
      answer = display->RunAlert(request);
    } else {
      display->ShowAlert(request);
      // The user may take long: windows this thread holds lines for show them.
      BWakeBatch::Flush();
      answer = request->Wait();
    }
    clicks = request->ClicksAtAnswer();
  }
  if (clicksAtAnswer) *clicksAtAnswer = clicks;
  delete this;
  return answer;
}
