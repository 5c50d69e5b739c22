// A question with up to three buttons. Go shows it and blocks the calling
// thread (a window's) until the user picks a button; the display and the
// other windows keep running meanwhile. Without a display Go answers at once
// with the headless answer (tests set it).
#pragma once

#include <string>

#include "platform/interface/InterfaceDefs.h"

class BAlert {
 public:
  BAlert(const char* title, const char* text, const char* button0,
         const char* button1 = nullptr, const char* button2 = nullptr,
         button_width width = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT);
  ~BAlert();
  BAlert(const BAlert&) = delete;
  BAlert& operator=(const BAlert&) = delete;

  // Returns the index of the chosen button (-1 when the display went away
  // first), then deletes the alert: create it with new and do not touch it
  // after Go.
  int32 Go();
  // The same; clicksAtAnswer gets how many close-box clicks the display had
  // taken when the answer was given (see B_QUIT_REQUESTED's "click"): those
  // up to it came while the alert was on its way or up.
  int32 Go(int32* clicksAtAnswer);

  const char* Title() const { return title_.c_str(); }
  const char* Text() const { return text_.c_str(); }
  int32 CountButtons() const { return count_; }
  const char* ButtonLabel(int32 index) const;

  // What Go answers when no display is installed (default 0).
  static void SetHeadlessAnswer(int32 index);
  static int32 HeadlessAnswer();

 private:
  std::string title_;
  std::string text_;
  std::string buttons_[3];
  int32 count_ = 0;
  button_width width_;
  alert_type type_;
};
