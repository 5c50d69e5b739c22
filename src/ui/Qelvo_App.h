// The application object: builds and shows the server window.
#pragma once

#include "platform/app/BApplication.h"

inline constexpr const char* QELVO_SIGNATURE = "application/x-vnd.Qelvo_App";

class Qelvo_App : public BApplication {
 public:
  Qelvo_App();
  ~Qelvo_App() override;
};
