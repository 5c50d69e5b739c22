#include "ui/Qelvo_App.h"

#include "ui/MainWindow.h"

Qelvo_App::Qelvo_App() : BApplication(QELVO_SIGNATURE) {
  // The server window belongs to the platform once shown.
  auto* window = new MainWindow(BRect(40, 80, 640, 480));
  // Read before it runs: from then on its settings are its thread's.
  tabs_ = window->Settings().layout == QELVO_LAYOUT_TABS;
  window->Show();
}

Qelvo_App::~Qelvo_App() = default;
