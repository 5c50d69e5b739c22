/*
 * Checks the logger by capturing standard output and comparing it with what each level setting
 * should let through. The first test logs one line at each of four levels under several settings;
 * the second has eight threads log at once and then parses the captured text back, line by line.
 * The level is shared by the whole process, so both tests change it through a scoped object that
 * puts it back.
 */
#include "platform/kernel/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LevelCase {
  LogLevel set;
  const char* printed;  // which of error, warning, info, trace come out
};

TEST(Log, PrintsOnlyUpToTheLevelSet) {
  ASSERT_EQ(SetLogLevel(LogLevel::kInfo), LogLevel::kInfo);  // the default
  const LevelCase cases[] = {
      {LogLevel::kError, "e\n"},
      {LogLevel::kWarning, "e\nw\n"},
      {LogLevel::kInfo, "e\nw\ni\n"},
      {LogLevel::kTrace, "e\nw\ni\nt 7 <x>\n"},
  };
  for (const LevelCase& c : cases) {
    ScopedLogLevel level(c.set);
    EXPECT_EQ(LogEnabled(LogLevel::kTrace), c.set == LogLevel::kTrace);
    testing::internal::CaptureStdout();
    Log(LogLevel::kError, "e");
    Log(LogLevel::kWarning, "w");
    Log(LogLevel::kInfo, "i");
    Log(LogLevel::kTrace, "t %d <%s>", 7, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << static_cast<int>(c.set);
  }
  EXPECT_FALSE(LogEnabled(LogLevel::kTrace));  // restored
}

// Lines from many threads, short and longer than any fixed buffer, each
// come out whole.
TEST(Log, LinesFromSeveralThreadsAreNeverMixed) {
  ScopedLogLevel level(LogLevel::kTrace);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  const std::string tail(3000, 'z');
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &tail] {
      for (int i = 0; i < kLines; ++i) {
        // Odd lines carry the 3000-character tail and even ones are short, so long and short
        // writes compete within each thread and between threads.
        if (i % 2)
          Log(LogLevel::kTrace, "thread %d line %d <%s>", t, i, tail.c_str());
        else
          Log(LogLevel::kInfo, "thread %d line %d", t, i);
      }
    });
  // All threads must be done before the capture is taken, or their last lines would be missing
  // from it.
  for (std::thread& thread : threads) thread.join();
  const std::string out = testing::internal::GetCapturedStdout();

  std::vector<int> next(kThreads, 0);
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d%n", &t, &i, &used), 2) << line.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    EXPECT_EQ(line.substr(static_cast<size_t>(used)), i % 2 ? " <" + tail + ">" : "")
        << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
