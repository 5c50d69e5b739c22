// The application object: builds and shows the server window.
#pragma once

#include "platform/app/BApplication.h"

inline constexpr const char* QELVO_SIGNATURE = "application/x-vnd.Qelvo_App";

class Qelvo_App : public BApplication {
 public:
  Qelvo_App();
  ~Qelvo_App() override;

  // Whether the settings ask for one main window with a tree (LAYOUT tabs),
  // as they were at start.
  bool WantsTabs() const { return tabs_; }

 private:
  bool tabs_ = false;
};
