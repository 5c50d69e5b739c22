// Qelvo: a graphical IRC client.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/Log.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/secrets/LibsecretStore.h"
#include "ui/Qelvo_App.h"

int main(int argc, char** argv) {
  // A peer that resets the connection must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // A line on stdout for every line received and sent, off unless asked for.
  const char* verbose = std::getenv("QELVO_VERBOSE");
  bool trace = verbose && std::strcmp(verbose, "1") == 0;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--verbose") == 0) trace = true;
  if (trace) SetLogLevel(LogLevel::kTrace);
  LibsecretStore keyring("org.qelvo.Password", "Qelvo connection password");
  SetDefaultSecretStore(&keyring);
  {
    Qelvo_App app;
    auto display = QelvoDisplay::Attach(&app, argc, argv);
    display->UseTabs(app.WantsTabs());
    app.Run();
  }
  SetDefaultSecretStore(nullptr);
  return 0;
}
