/*
 * Holds the command line parser to a table: each row's words are parsed and the action, the
 * verbose flag and the refused word compared, while a second test checks that the usage text names
 * the options.
 */
#include "ui/StartOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<const char*> args;  // after the program
  StartOptions::Action action;
  bool verbose;
  // The word refused, empty when none was. The "empty word" row expects "" too, so there the
  // action alone tells the refusal.
  const char* bad;
};

TEST(StartOptions, ReadsTheCommandLine) {
  using A = StartOptions::Action;
  // Of help and version the first one given wins, but an unknown word wins over both, even when it
  // comes later.
  const Case cases[] = {
      {"nothing", {}, A::kRun, false, ""},
      {"verbose", {"--verbose"}, A::kRun, true, ""},
      {"help", {"--help"}, A::kHelp, false, ""},
      {"short help", {"-h"}, A::kHelp, false, ""},
      {"version", {"--version"}, A::kVersion, false, ""},
      {"first of help and version", {"--version", "--help"}, A::kVersion, false, ""},
      {"unknown", {"--colour"}, A::kBad, false, "--colour"},
      {"unknown after help", {"--help", "-x"}, A::kBad, false, "-x"},
      {"a stray word", {"irc.example.org"}, A::kBad, false, "irc.example.org"},
      {"an option glued to a value", {"--version=2"}, A::kBad, false, "--version=2"},
      {"empty word", {""}, A::kBad, false, ""},
  };
  for (const Case& c : cases) {
    // Element 0 is the program's name, as in main, so the "nothing" row passes a count of 1.
    std::vector<const char*> argv = {"qelvo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    StartOptions o = ParseStartOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.action, c.action) << c.name;
    EXPECT_EQ(o.verbose, c.verbose) << c.name;
    EXPECT_EQ(o.bad, c.bad) << c.name;
  }
}

TEST(StartOptions, UsageNamesEveryOption) {
  std::string usage = StartUsage();
  for (const char* option : {"--verbose", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(usage.rfind("usage: qelvo", 0), 0u);
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
