// Qelvo: a graphical IRC client.
#include <csignal>

#include "platform/display/QelvoDisplay.h"
#include "ui/Qelvo_App.h"

int main(int argc, char** argv) {
  // A peer that resets the connection must not end the process.
  signal(SIGPIPE, SIG_IGN);
  {
    Qelvo_App app;
    auto display = QelvoDisplay::Attach(&app, argc, argv);
    app.Run();
  }
  return 0;
}
