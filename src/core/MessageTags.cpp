/*
 * Turns the tags block at the head of a server line into event fields, and converts between UTC
 * text, microseconds since the epoch and local-time stamps. AddLineTags drives the reading:
 * ReadLineTags cuts the block into entries and unescapes the values it keeps, then ParseServerTime
 * checks the time before it is trusted over the arrival. The date arithmetic is done by hand in
 * UTC, while PastStamp and SameLocalDay go through the process's local zone. No state is kept
 * between calls.
 */
#include "core/MessageTags.h"

#include <time.h>

#include <cstdio>

#include "core/QelvoEvents.h"

namespace {

// The caller makes sure at + n lies within s, as no bound is checked here; *out is written only
// when all n bytes are digits.
bool Digits(std::string_view s, size_t at, size_t n, int* out) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1..12, since it indexes the table.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
int64 DaysFromCivil(int64 y, int64 m, int64 d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969: era
  // 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64 era = y / 400;
  const int64 yoe = y - era * 400;
  const int64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void Unescape(std::string_view value, std::string* out) {
  out->clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      *out += value[i];
      continue;
    }
    // A lone backslash at the end of the value is dropped.
    if (++i == value.size()) break;
    switch (value[i]) {
      case ':': *out += ';'; break;
      case 's': *out += ' '; break;
      case 'r': *out += '\r'; break;
      case 'n': *out += '\n'; break;
      default: *out += value[i]; break;
    }
  }
}

}  // namespace

std::optional<int64> ParseServerTime(std::string_view s) {
  // 2026-12-25T09:00:00Z is the shortest; nine digits of fraction the longest.
  if (s.size() < 20 || s.size() > 30 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s.back() != 'Z')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, &year) || !Digits(s, 5, 2, &month) || !Digits(s, 8, 2, &day) ||
      !Digits(s, 11, 2, &hour) || !Digits(s, 14, 2, &minute) || !Digits(s, 17, 2, &second))
    return std::nullopt;
  // The month's range is tested before DaysIn runs, which would otherwise read outside its table.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  int64 micros = 0;
  if (s.size() > 20) {
    // ".f...Z": one to nine digits.
    if (s[19] != '.' || s.size() == 21) return std::nullopt;
    // The first digit counts 100000 microseconds, so ".5" gives 500000. After six digits scale is
    // 0: digits seven to nine are still checked but add nothing.
    int64 scale = 100000;
    for (size_t i = 20; i + 1 < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      micros += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  const int64 days = DaysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 60'000'000 + second * 1'000'000LL + micros;
}

std::string FormatServerTime(int64 micros) {
  const int64 days = micros / 86'400'000'000LL;
  int64 rest = micros % 86'400'000'000LL;
  // Civil from days, the inverse of DaysFromCivil.
  const int64 z = days + 719468;
  const int64 era = z / 146097;
  const int64 doe = z - era * 146097;
  // The corrections take out leap days so that the last day of a cycle stays in its year: doe
  // 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, where 400 would be a year too far.
  const int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March: doy 306 gives mp 10, so January, day 1, and the year goes up by
  // one below.
  const int64 mp = (5 * doy + 2) / 153;
  const int64 d = doy - (153 * mp + 2) / 5 + 1;
  const int64 m = mp + (mp < 10 ? 3 : -9);
  const int64 y = yoe + era * 400 + (m <= 2);
  char out[160];
  snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(y),
           static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3'600'000'000LL),
           static_cast<long long>(rest / 60'000'000 % 60), static_cast<long long>(rest / 1'000'000 % 60),
           static_cast<long long>(rest % 1'000'000));
  return out;
}

QvLineTags ReadLineTags(std::string_view line) {
  QvLineTags tags;
  if (line.empty() || line[0] != '@') return tags;
  const size_t end = line.find(' ');
  if (end == std::string_view::npos) return tags;  // only tags: no line at all
  const std::string_view block = line.substr(1, end - 1);
  size_t start = 0;
  while (start <= block.size()) {
    size_t stop = block.find(';', start);
    if (stop == std::string_view::npos) stop = block.size();
    const std::string_view entry = block.substr(start, stop - start);
    start = stop + 1;
    const size_t equals = entry.find('=');
    const std::string_view key = entry.substr(0, equals);
    std::optional<std::string>* slot = key == "time"      ? &tags.time
                                       : key == "account" ? &tags.account
                                       : key == "batch"   ? &tags.batch
                                                          : nullptr;
    if (!slot) continue;
    // Emplacing afresh discards an earlier value of the same tag, and leaves a tag without '='
    // present but empty.
    slot->emplace();
    if (equals != std::string_view::npos) Unescape(entry.substr(equals + 1), &**slot);
  }
  return tags;
}

std::string PastStamp(int64 micros, int64 now) {
  const time_t when = static_cast<time_t>(StampSeconds(micros));
  const time_t today = static_cast<time_t>(now / 1'000'000);
  tm at{}, ref{};
  if (!localtime_r(&when, &at) || !localtime_r(&today, &ref)) return "[?]";
  char out[48];
  // tm_yday alone would match the same day of another year.
  if (at.tm_year == ref.tm_year && at.tm_yday == ref.tm_yday)
    snprintf(out, sizeof out, "[%02d:%02d]", at.tm_hour, at.tm_min);
  else if (at.tm_year == ref.tm_year)
    snprintf(out, sizeof out, "[%02d-%02d %02d:%02d]", at.tm_mon + 1, at.tm_mday, at.tm_hour, at.tm_min);
  else
    snprintf(out, sizeof out, "[%04d-%02d-%02d %02d:%02d]", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
             at.tm_hour, at.tm_min);
  return out;
}

bool SameLocalDay(int64 micros, int64 now) {
  const time_t when = static_cast<time_t>(StampSeconds(micros));
  const time_t today = static_cast<time_t>(now / 1'000'000);
  tm at{}, ref{};
  if (!localtime_r(&when, &at) || !localtime_r(&today, &ref)) return false;
  return at.tm_year == ref.tm_year && at.tm_yday == ref.tm_yday;
}

void AddLineTags(BMessage* event, std::string_view line, int64 arrival) {
  if (line.empty() || line[0] != '@') {
    event->AddInt64(QELVO_TIME, arrival);
    return;
  }
  const QvLineTags tags = ReadLineTags(line);
  std::optional<int64> time = tags.time ? ParseServerTime(*tags.time) : std::nullopt;
  event->AddInt64(QELVO_TIME, time ? *time : arrival);
  // Both directions count, so a server clock running ahead marks a line too. A tag 90 s off gives
  // 90,000,000 > 60,000,000 and is marked; exactly 60 s is not. An invalid time never marks the
  // line.
  if (time && (*time - arrival > QELVO_PAST_AFTER || arrival - *time > QELVO_PAST_AFTER))
    event->AddBool(QELVO_PAST, true);
  if (tags.account) event->AddString(QELVO_ACCOUNT, *tags.account);
  if (tags.batch) event->AddString(QELVO_BATCH, *tags.batch);
}
