/*
 * Formats each message into a 512-byte stack buffer, or a heap string when it is longer, and
 * writes it with its line end in one call. An atomic level filters messages before any formatting;
 * a mutex covers only the write.
 */
#include "platform/kernel/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::atomic<int> gLevel{static_cast<int>(LogLevel::kInfo)};
std::mutex gWrite;

}  // namespace

LogLevel SetLogLevel(LogLevel level) {
  // The swap is atomic, so the value returned is exactly the one replaced, which ScopedLogLevel
  // later restores.
  return static_cast<LogLevel>(gLevel.exchange(static_cast<int>(level)));
}

bool LogEnabled(LogLevel level) {
  return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed);
}

void Log(LogLevel level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  char small[512];
  std::string large;
  const char* text = small;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args; the second pass for long text needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small - 1, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  size_t length = static_cast<size_t>(n);
  if (length >= sizeof small - 1) {
    large.resize(length + 1);
    std::vsnprintf(large.data(), length + 1, format, again);
    // The newline replaces the terminating null: 600 characters make 601 bytes, newline at index
    // 600.
    large[length] = '\n';
    text = large.data();
  } else {
    small[length] = '\n';
  }
  va_end(again);
  // One write under the lock: a line from another thread never lands inside.
  std::lock_guard<std::mutex> hold(gWrite);
  std::fwrite(text, 1, length + 1, stdout);
  if (level != LogLevel::kTrace) std::fflush(stdout);
}
