// The message tags an event carries on: the server's time of a line, the
// sender's account and the batch the line belongs to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/app/BMessage.h"
#include "platform/kernel/TimeStamp.h"
#include "platform/kernel/kernel.h"

// The largest time a "time" tag can name: 9999-12-31T23:59:59.999999Z, in
// microseconds since the epoch.
inline constexpr int64 QELVO_TIME_MAX = 253402300799999999;

// A line whose server time is further than this from its arrival is a line
// from the past (a played-back history), shown with its time.
inline constexpr int64 QELVO_PAST_AFTER = 60'000'000;

// A "time" tag's value, "YYYY-MM-DDThh:mm:ss[.f...]Z" in UTC from 1970 to
// 9999 (at most nine digits of fraction, the first six kept), as microseconds
// since the epoch; nullopt for anything else: another form, a zone other
// than Z, a day the month lacks, a second past 59.
std::optional<int64> ParseServerTime(std::string_view value);
// The form above with six digits of fraction; micros in 0..QELVO_TIME_MAX.
std::string FormatServerTime(int64 micros);

// The tags of a line that the events carry, their values unescaped as the
// server sent them (not display markup).
struct QvLineTags {
  std::optional<std::string> time, account, batch;

  bool operator==(const QvLineTags&) const = default;
};
// Reads the tags block at the start of line ('@' first, ended by a space),
// as ParseIrcMessage reads tags: the last of several values wins. Nothing
// after the block is read: a line without one has no tags.
QvLineTags ReadLineTags(std::string_view line);

// How a line of the past shows its time, in local time: "[21:05]" on the
// day of now, "[12-24 21:05]" in the year of now, "[2025-12-24 21:05]" else.
std::string PastStamp(int64 micros, int64 now);
// Whether micros falls on the local day of now (PastStamp's "[21:05]" form).
bool SameLocalDay(int64 micros, int64 now);

// Adds the tag fields to the event of line (the line as it came, before it
// was made markup), which arrived at arrival: QELVO_TIME, the tag's time
// when valid, else arrival; QELVO_PAST when the two are further apart than
// QELVO_PAST_AFTER; QELVO_ACCOUNT and QELVO_BATCH when tagged.
void AddLineTags(BMessage* event, std::string_view line, int64 arrival);
