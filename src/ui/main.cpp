// Qelvo: a graphical IRC client.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/Log.h"
#include "platform/display/QelvoDisplay.h"
#include "platform/secrets/LibsecretStore.h"
#include "ui/Qelvo_App.h"
#include "ui/StartOptions.h"

#ifndef QELVO_RELEASE
#define QELVO_RELEASE "unknown"
#endif

int main(int argc, char** argv) {
  StartOptions options = ParseStartOptions(argc, argv);
  switch (options.action) {
    case StartOptions::Action::kHelp:
      std::fputs(StartUsage().c_str(), stdout);
      return 0;
    case StartOptions::Action::kVersion:
      std::printf("Qelvo %s\n", QELVO_RELEASE);
      return 0;
    case StartOptions::Action::kBad:
      std::fprintf(stderr, "qelvo: unknown option \"%s\"\n%s", options.bad.c_str(), StartUsage().c_str());
      return 2;
    case StartOptions::Action::kRun:
      break;
  }
  // Before any window: one clear line where no display can be opened.
  std::string why;
  if (!QelvoDisplay::OpenApplication(argc, argv, &why)) {
    std::fprintf(stderr, "qelvo: cannot open a display (%s); it is a graphical program\n", why.c_str());
    return 1;
  }
  // A peer that resets the connection must not end the process, nor a log
  // that reaches a file size limit: both are errors to report.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // A line on stdout for every line received and sent, off unless asked for.
  const char* verbose = std::getenv("QELVO_VERBOSE");
  bool trace = options.verbose || (verbose && std::strcmp(verbose, "1") == 0);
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
