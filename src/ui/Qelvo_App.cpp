#include "ui/Qelvo_App.h"

#include "ui/MainWindow.h"

Qelvo_App::Qelvo_App() : BApplication(QELVO_SIGNATURE) {
  // The server window belongs to the platform once shown.
  auto* window = new MainWindow(BRect(40, 80, 640, 480));
  window->Show();
}

Qelvo_App::~Qelvo_App() = default;
