/*
 * Turns microseconds since the epoch into a bracketed local clock time, and reads the current time
 * in the same unit.
 */
#include "platform/kernel/TimeStamp.h"

#include <time.h>

#include <cstdio>

std::string FormatStamp(int64 micros, StampMode mode) {
  if (mode == StampMode::Off) return {};
  // Flooring matters before 1970: -1 µs gives second -1, not 0.
  const time_t when = static_cast<time_t>(StampSeconds(micros));
  tm at{};
  if (!localtime_r(&when, &at)) return {};
  char out[32];
  if (mode == StampMode::Seconds)
    std::snprintf(out, sizeof out, "[%02d:%02d:%02d]", at.tm_hour, at.tm_min, at.tm_sec);
  else
    std::snprintf(out, sizeof out, "[%02d:%02d]", at.tm_hour, at.tm_min);
  return out;
}

int64 StampNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}
