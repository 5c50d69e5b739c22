#include "core/MessageTags.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"

namespace {

struct TimeCase {
  const char* value;
  std::optional<int64> micros;
};

TEST(ServerTime, Table) {
  const TimeCase cases[] = {
      {"2026-12-25T09:00:00.123Z", 1798189200123000},
      {"2026-12-25T09:00:00Z", 1798189200000000},
      {"1970-01-01T00:00:00.000Z", 0},
      {"2024-02-29T23:59:59.999999Z", 1709251199999999},
      {"2026-12-25T09:00:00.1Z", 1798189200100000},
      {"2026-12-25T09:00:00.123456789Z", 1798189200123456},
      {"9999-12-31T23:59:59.999999Z", QELVO_TIME_MAX},
      // Not times: a day the month lacks, out of range, other forms and zones.
      {"2025-02-29T00:00:00.000Z", std::nullopt},
      {"2026-13-01T00:00:00.000Z", std::nullopt},
      {"2026-00-01T00:00:00.000Z", std::nullopt},
      {"2026-04-31T00:00:00.000Z", std::nullopt},
      {"2026-12-25T24:00:00.000Z", std::nullopt},
      {"2026-12-25T09:60:00.000Z", std::nullopt},
      {"2026-12-25T09:00:60.000Z", std::nullopt},
      {"1969-12-31T23:59:59.999Z", std::nullopt},
      {"2026-12-25T09:00:00.Z", std::nullopt},
      {"2026-12-25T09:00:00.1234567890Z", std::nullopt},
      {"2026-12-25T09:00:00.12aZ", std::nullopt},
      {"2026-12-25T09:00:00.123", std::nullopt},
      {"2026-12-25T09:00:00.123+01:00", std::nullopt},
      {"2026-12-25 09:00:00.123Z", std::nullopt},
      {"2026-12-25t09:00:00.123z", std::nullopt},
      {"+026-12-25T09:00:00.123Z", std::nullopt},
      {"2026-1-25T09:00:00.123Z", std::nullopt},
      {"1798189200", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(ParseServerTime(c.value), c.micros) << c.value;
    if (c.micros) {
      EXPECT_EQ(ParseServerTime(FormatServerTime(*c.micros)), c.micros) << c.value;
    }
  }
}

TEST(LineTags, TableOfLines) {
  struct Case {
    const char* line;
    QvLineTags tags;
  };
  const Case cases[] = {
      {":bob!b@h PRIVMSG #a :hi", {}},
      {"@time=2026-12-25T09:00:00.123Z;account=bob :bob!b@h PRIVMSG #a :hi",
       {"2026-12-25T09:00:00.123Z", "bob", std::nullopt}},
      {"@batch=x1 :bob QUIT :a.srv b.srv", {std::nullopt, std::nullopt, "x1"}},
      // Escapes undone; the last of two wins; an entry without a value is "".
      {"@account=a\\:b\\sc\\\\d\\r\\n;batch=1;batch=2;unknown=z;+time=no PING x",
       {std::nullopt, "a;b c\\d\r\n", "2"}},
      {"@account;batch= PING x", {std::nullopt, "", ""}},
      // Nothing after the block is tags; only a block is no line.
      {":bob PRIVMSG #a :@account=evil", {}},
      {" @account=late PING x", {}},
      {"@account=x", {}},
      {"@time=x%\x06" "y :bob PRIVMSG #a :hi", {"x%\x06" "y", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLineTags(c.line), c.tags) << c.line;
}

// A tagged line gives the event it gives without tags, and the tags'
// fields: the time the tag's, else the arrival's.
TEST(LineTags, FieldsOfTheEvent) {
  const int64 arrival = 1798189200123000 + 30'000'000;  // half a minute after the tag's time
  struct Case {
    std::string line;
    int64 time;
    bool past;
    const char* account;
  };
  const Case cases[] = {
      {"@time=2026-12-25T09:00:00.123Z;account=bob :bob!b@h PRIVMSG #a :hi", 1798189200123000, false, "bob"},
      {"@time=2026-12-25T08:59:00.123Z :bob!b@h PRIVMSG #a :hi", 1798189140123000, true, nullptr},
      {"@time=2026-12-25T09:02:00.124Z :bob!b@h PRIVMSG #a :hi", 1798189320124000, true, nullptr},
      {"@time=2026-02-30T09:00:00.123Z :bob!b@h PRIVMSG #a :hi", arrival, false, nullptr},
      {":bob!b@h PRIVMSG #a :hi", arrival, false, nullptr},
  };
  for (const Case& c : cases) {
    std::string copy = c.line;
    BMessage event = ParseServerLine(copy.data());
    AddLineTags(&event, c.line, arrival);
    const char* sender = nullptr;
    const char* text = nullptr;
    EXPECT_EQ(event.FindString(QELVO_SENDER, &sender), B_OK) << c.line;
    EXPECT_STREQ(sender, "bob");
    EXPECT_EQ(event.FindString(QELVO_MSG, &text), B_OK) << c.line;
    EXPECT_STREQ(text, "hi");
    int64 time = 0;
    EXPECT_EQ(event.FindInt64(QELVO_TIME, &time), B_OK) << c.line;
    EXPECT_EQ(time, c.time) << c.line;
    EXPECT_EQ(event.HasField(QELVO_PAST), c.past) << c.line;
    const char* account = nullptr;
    event.FindString(QELVO_ACCOUNT, &account);
    EXPECT_STREQ(account, c.account) << c.line;
    EXPECT_FALSE(event.HasField(QELVO_BATCH)) << c.line;
  }
}

TEST(PastStamp, TodayThisYearOtherYear) {
  const char* zone = getenv("TZ");
  const std::string saved = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const int64 now = *ParseServerTime("2026-12-25T09:00:00Z");
  EXPECT_EQ(PastStamp(*ParseServerTime("2026-12-25T00:05:59Z"), now), "[00:05]");
  EXPECT_EQ(PastStamp(*ParseServerTime("2026-12-24T21:05:00Z"), now), "[12-24 21:05]");
  EXPECT_EQ(PastStamp(*ParseServerTime("2025-12-25T09:00:00Z"), now), "[2025-12-25 09:00]");
  setenv("TZ", "JST-9", 1);  // UTC+9: 06:05 of the same day as now there
  tzset();
  EXPECT_EQ(PastStamp(*ParseServerTime("2026-12-24T21:05:00Z"), now), "[06:05]");
  EXPECT_EQ(PastStamp(*ParseServerTime("2026-12-24T14:00:00Z"), now), "[12-24 23:00]");
  if (zone)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
