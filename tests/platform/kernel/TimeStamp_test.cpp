#include "platform/kernel/TimeStamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "support/ClockZone.h"

namespace {

// The clock's zone for one test, put back after.
class ZoneTest : public testing::Test {
 protected:
  void Zone(const char* zone) { zone_.Set(zone); }

 private:
  qvtest::ClockZone zone_;
};

struct StampCase {
  const char* zone;
  int64 micros;
  StampMode mode;
  const char* shown;
};

using FormatStampTest = ZoneTest;

TEST_F(FormatStampTest, Table) {
  constexpr int64 kSecond = 1'000'000, kDay = 86'400 * kSecond;
  const StampCase cases[] = {
      {"UTC", 0, StampMode::Minutes, "[00:00]"},
      {"UTC", 0, StampMode::Seconds, "[00:00:00]"},
      {"UTC", 0, StampMode::Off, ""},
      {"UTC", kDay / 2, StampMode::Minutes, "[12:00]"},
      {"UTC", kDay - 1, StampMode::Minutes, "[23:59]"},
      {"UTC", kDay - 1, StampMode::Seconds, "[23:59:59]"},
      {"UTC", kDay, StampMode::Seconds, "[00:00:00]"},
      // 2023-11-14T22:13:20.999999Z: the fraction never rounds up.
      {"UTC", 1'700'000'000 * kSecond + 999'999, StampMode::Seconds, "[22:13:20]"},
      // Before 1970 a time falls in the second it is in.
      {"UTC", -1, StampMode::Seconds, "[23:59:59]"},
      {"UTC", -kSecond, StampMode::Seconds, "[23:59:59]"},
      {"UTC", -kSecond - 1, StampMode::Seconds, "[23:59:58]"},
      {"UTC", -kDay / 2, StampMode::Minutes, "[12:00]"},
      // Local time: two hours east of UTC (POSIX writes the sign the other way).
      {"UTC-2", 0, StampMode::Minutes, "[02:00]"},
      {"UTC-2", kDay - 1, StampMode::Seconds, "[01:59:59]"},
      {"UTC+5:30", 0, StampMode::Minutes, "[18:30]"},
  };
  for (const StampCase& c : cases) {
    Zone(c.zone);
    EXPECT_EQ(FormatStamp(c.micros, c.mode), c.shown) << c.zone << " " << c.micros;
  }
}

}  // namespace
