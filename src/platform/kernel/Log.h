// Diagnostics on stdout, one line a call. Errors, warnings and notes are
// printed by default; traces (a line for every line received or sent) only
// when asked for, since a slow terminal pays for each one.
//
//   Log(LogLevel::kWarning, "settings: cannot open %s", path);
//   if (LogEnabled(LogLevel::kTrace)) { ...build the text...; Log(LogLevel::kTrace, ...); }
//
// Safe from any thread: a line is written whole, never mixed with another.
#pragma once

enum class LogLevel { kError, kWarning, kInfo, kTrace };

// Prints the formatted text and a line end when level is enabled. Notes and
// worse are flushed at once; traces wait for the stream's buffer.
void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The most detailed level printed (kInfo unless set); returns the one before.
LogLevel SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

// Sets the level for a scope and restores the one before.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(LogLevel level) : previous_(SetLogLevel(level)) {}
  ~ScopedLogLevel() { SetLogLevel(previous_); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  LogLevel previous_;
};
