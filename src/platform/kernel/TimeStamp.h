// The time stamp drawn before a line of a conversation, in local time.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"

enum class StampMode : uint8 { Off = 0, Minutes = 1, Seconds = 2 };

// "[HH:MM]" or "[HH:MM:SS]" of micros (µs since the epoch, before 1970 too:
// a time falls in the second it is in); "" when Off or the time is past
// what the clock can name.
std::string FormatStamp(int64 micros, StampMode mode);
// Whole seconds of micros, floored.
inline int64 StampSeconds(int64 micros) {
  return micros >= 0 ? micros / 1'000'000 : (micros + 1) / 1'000'000 - 1;
}
// Microseconds since the epoch, now.
int64 StampNow();
