#include "core/NumericText.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "1d 2h 3m 4s", leaving out the parts that are naught.
std::string Duration(const std::string& seconds) {
  if (!AllDigits(seconds)) return seconds;
  long long left = std::strtoll(seconds.c_str(), nullptr, 10);
  if (left == 0) return "0s";
  std::string out;
  for (auto [size, unit] : {std::pair<long long, const char*>{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}}) {
    if (left < size) continue;
    out += (out.empty() ? "" : " ") + std::to_string(left / size) + unit;
    left %= size;
  }
  return out;
}

// The parameters from..to (not included), one space between each.
std::string Joined(const std::vector<std::string>& p, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < p.size(); ++i) out += (i > from ? " " : "") + p[i];
  return out;
}

}  // namespace

bool IsNumericCommand(const std::string& command) {
  return command.size() == 3 && AllDigits(command);
}

std::string LocalTimeText(int64 seconds) {
  const time_t when = static_cast<time_t>(seconds);
  tm at{};
  if (!localtime_r(&when, &at)) return std::to_string(seconds);
  char out[64];
  snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
           at.tm_hour, at.tm_min, at.tm_sec);
  return out;
}

std::string LocalTimeText(const std::string& seconds) {
  if (!AllDigits(seconds)) return seconds;
  return LocalTimeText(static_cast<int64>(std::strtoll(seconds.c_str(), nullptr, 10)));
}

std::string NumericText(const IrcMessage& message) {
  if (!IsNumericCommand(message.command)) return {};
  const std::vector<std::string>& p = message.params;
  const size_t n = p.size();
  if (n < 2) return {};
  const int code = std::atoi(message.command.c_str());
  switch (code) {
    // 301 me nick :away text
    case 301:
      if (n >= 3) return p[1] + " is away: " + p[2];
      break;
    // 311 me nick user host * :real name
    case 311:
      if (n >= 6) return p[1] + " is " + p[2] + "@" + p[3] + " (" + p[5] + ")";
      break;
    // 312 me nick server :server info
    case 312:
      if (n >= 4) return p[1] + " is on " + p[2] + " (" + p[3] + ")";
      break;
    // 317 me nick idle signon :seconds idle, signon time
    case 317:
      if (n >= 4) {
        std::string text = p[1] + " has been idle " + Duration(p[2]);
        if (n >= 5 && AllDigits(p[3])) text += ", signed on at " + LocalTimeText(p[3]);
        return text;
      }
      break;
    // 319 me nick :@#ops #lobby
    case 319:
      if (n >= 3) return p[1] + " is on " + p[2];
      break;
    // 330 me nick account :is logged in as
    case 330:
      if (n >= 4) return p[1] + " is logged in as " + p[2];
      break;
    // 331 me #chan :No topic is set
    case 331:
      if (n >= 3) return "No topic is set in " + p[1];
      break;
    // 332 me #chan :topic
    case 332:
      if (n >= 3) return "Topic of " + p[1] + ": " + p[2];
      break;
    // 333 me #chan nick!user@host 1700000000
    case 333:
      if (n >= 3)
        return "Topic of " + p[1] + " set by " + SplitIrcSource(p[2]).nick +
               (n >= 4 ? " at " + LocalTimeText(p[3]) : "");
      break;
    // 353 me = #chan :@ann +bob carl
    case 353:
      if (n >= 4) return "Names " + p[2] + ": " + p[3];
      break;
    // 401 me nick :No such nick/channel
    case 401:
      return "No such nick: " + p[1];
    // 403 me #chan :No such channel
    case 403:
      return "No such channel: " + p[1];
    default:
      break;
  }
  // An error gives its reason first, "Cannot join channel (+i): #club", as
  // does the end of a list, "End of /WHOIS list: ann".
  const bool reasonFirst = (code >= 400 && code < 600) || p[n - 1].rfind("End of", 0) == 0;
  if (reasonFirst && n >= 3) {
    std::string reason = p[n - 1];
    if (!reason.empty() && reason.back() == '.') reason.pop_back();  // a colon follows
    return reason + ": " + Joined(p, 1, n - 1);
  }
  return Joined(p, 1, n);
}
