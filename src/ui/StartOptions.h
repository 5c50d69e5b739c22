// The command line of the program: read before any window or display is
// made, so that --help and --version work anywhere.
#pragma once

#include <string>

struct StartOptions {
  enum class Action { kRun, kHelp, kVersion, kBad };
  Action action = Action::kRun;
  bool verbose = false;
  std::string bad;  // the option not understood, for kBad
};

// argv[0] is the program; the first --help or --version wins over what
// follows, an unknown option over all.
StartOptions ParseStartOptions(int argc, const char* const* argv);

// The usage text, ending in a line feed.
std::string StartUsage();
