// Any bytes as a received line, as three tag values and as a time: the tags
// an event carries are those of the message parser, read from the tag block
// alone; values written and read back are the same; a time is accepted only
// when it is one, and then lies in range and reads back from its own form.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/IrcMessage.h"
#include "core/MessageTags.h"
#include "core/QelvoEvents.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The form, by position: "YYYY-MM-DDThh:mm:ss" then "Z" or ".d{1,9}Z".
bool HasTheForm(std::string_view s) {
  if (s.size() < 20 || s.size() > 30) return false;
  for (size_t i = 0; i < 19; ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? !IsDigit(s[i]) : s[i] != want) return false;
  }
  if (s.size() == 20) return s[19] == 'Z';
  if (s[19] != '.' || s.back() != 'Z' || s.size() < 22) return false;
  for (size_t i = 20; i + 1 < s.size(); ++i)
    if (!IsDigit(s[i])) return false;
  return true;
}

int Number(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// What the C library makes of an accepted time: the same instant, and the
// same fields once normalised (so the date was a real one).
void CheckAgainstLibc(std::string_view s, int64 micros) {
  tm fields{};
  fields.tm_year = Number(s, 0, 4) - 1900;
  fields.tm_mon = Number(s, 5, 2) - 1;
  fields.tm_mday = Number(s, 8, 2);
  fields.tm_hour = Number(s, 11, 2);
  fields.tm_min = Number(s, 14, 2);
  fields.tm_sec = Number(s, 17, 2);
  tm asked = fields;
  const time_t seconds = timegm(&fields);
  if (static_cast<int64>(seconds) != micros / 1'000'000) __builtin_trap();
  if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon || fields.tm_mday != asked.tm_mday ||
      fields.tm_hour != asked.tm_hour || fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec)
    __builtin_trap();
  int64 fraction = 0, scale = 100000;
  for (size_t i = 20; i + 1 < s.size() && scale > 0; ++i, scale /= 10) fraction += (s[i] - '0') * scale;
  if (micros % 1'000'000 != fraction) __builtin_trap();
}

void CheckTime(std::string_view s) {
  const std::optional<int64> t = ParseServerTime(s);
  if (!t) return;
  if (!HasTheForm(s) || *t < 0 || *t > QELVO_TIME_MAX) __builtin_trap();
  CheckAgainstLibc(s, *t);
  const std::string again = FormatServerTime(*t);
  if (ParseServerTime(again) != t) __builtin_trap();
}

std::optional<std::string> TagOf(const IrcMessage& m, const char* key) {
  std::optional<std::string> value;
  for (const auto& [k, v] : m.tags)
    if (k == key) value = v;
  return value;
}

std::string WithoutNul(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\0') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckTime(line);

  // The line's tags: those the message parser reads, from the block alone.
  const QvLineTags tags = ReadLineTags(line);
  const size_t block = line.find(' ');
  if (line.empty() || line[0] != '@' || block == std::string_view::npos) {
    if (!(tags == QvLineTags{})) __builtin_trap();
  } else {
    for (const auto* value : {&tags.time, &tags.account, &tags.batch})
      if (*value && (*value)->size() > block) __builtin_trap();
    const std::string other = std::string(line.substr(0, block + 1)) + "PING :@account=x;batch=y";
    if (!(ReadLineTags(other) == tags)) __builtin_trap();
    if (const std::optional<IrcMessage> parsed = ParseIrcMessage(line)) {
      if (TagOf(*parsed, "time") != tags.time || TagOf(*parsed, "account") != tags.account ||
          TagOf(*parsed, "batch") != tags.batch)
        __builtin_trap();
    }
  }

  // The event's fields: a time always, the past flag only when far off.
  const int64 arrival = 1798189200123000;
  BMessage event(QeRC);
  AddLineTags(&event, line, arrival);
  int64 time = -1;
  if (event.FindInt64(QELVO_TIME, &time) != B_OK) __builtin_trap();
  const std::optional<int64> tagged = tags.time ? ParseServerTime(*tags.time) : std::nullopt;
  if (time != (tagged ? *tagged : arrival)) __builtin_trap();
  const bool far = time - arrival > QELVO_PAST_AFTER || arrival - time > QELVO_PAST_AFTER;
  if (event.HasField(QELVO_PAST) != far) __builtin_trap();

  // Three values written as tags read back the same, whatever they hold but
  // NUL (which no line carries).
  IrcMessage made;
  const size_t cut = size / 3;
  made.tags = {{"time", std::string(line.substr(0, cut))},
               {"account", std::string(line.substr(cut, cut))},
               {"batch", std::string(line.substr(2 * cut))}};
  made.command = "PRIVMSG";
  made.params = {"#c", "text"};
  const QvLineTags back = ReadLineTags(SerializeIrcMessage(made));
  if (back.time != WithoutNul(made.tags[0].second) || back.account != WithoutNul(made.tags[1].second) ||
      back.batch != WithoutNul(made.tags[2].second))
    __builtin_trap();
  return 0;
}
