/*
 * Turns the argument list into one StartOptions value and supplies the usage text. The scan runs
 * left to right and ends at the first word it does not know; after --help or --version it goes on,
 * so a later --verbose still counts.
 */
#include "ui/StartOptions.h"

#include <cstring>

StartOptions ParseStartOptions(int argc, const char* const* argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--verbose") == 0) {
      options.verbose = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      // Only a run still undecided is changed: "--help --version" stays kHelp, while "--help
      // --foo" ends as kBad.
      if (options.action == StartOptions::Action::kRun) options.action = StartOptions::Action::kHelp;
    } else if (std::strcmp(a, "--version") == 0) {
      if (options.action == StartOptions::Action::kRun) options.action = StartOptions::Action::kVersion;
    } else {
      // Qt's own options are not offered: a stray word is a mistake to show.
      options.action = StartOptions::Action::kBad;
      options.bad = a;
      return options;
    }
  }
  return options;
}

std::string StartUsage() {
  return "usage: qelvo [--verbose] [--help] [--version]\n"
         "A graphical IRC client; its settings are kept in ~/.config/Qelvo.prefs, and /help in\n"
         "a window lists its commands.\n"
         "  --verbose   print every line received and sent (also QELVO_VERBOSE=1)\n"
         "  --help      print this and exit\n"
         "  --version   print the version and exit\n";
}
