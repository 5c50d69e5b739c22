/*
 * Works out how long to wait before a reconnect, packs channels into JOIN lines, reads a channel
 * list back from text, and spots ban texts. The functions share no state and do no input or
 * output, so the caller keeps the attempt count and supplies the jitter.
 */
#include "ui/Reconnect.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr bigtime_t kSecond = 1000000;
constexpr bigtime_t kWaits[] = {2 * kSecond, 5 * kSecond, 15 * kSecond, 30 * kSecond, 60 * kSecond};
constexpr bigtime_t kLaterWait = 120 * kSecond;
constexpr double kJitter = 0.2;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed: std::tolower is undefined for a negative char other than
  // EOF, and a byte of 0x80 or above may be one.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string LineOf(const std::vector<const ChannelKey*>& group) {
  std::string names, keys;
  for (const ChannelKey* c : group) {
    if (!names.empty()) names += ',';
    names += c->channel;
    if (c->key.empty()) continue;
    if (!keys.empty()) keys += ',';
    keys += c->key;
  }
  return "JOIN " + names + (keys.empty() ? "" : " " + keys);
}

}  // namespace

bigtime_t ReconnectDelay(int32 attempt, double jitter, double scale) {
  const int32 count = static_cast<int32>(sizeof kWaits / sizeof kWaits[0]);
  const bigtime_t base = attempt < 1 ? kWaits[0] : attempt <= count ? kWaits[attempt - 1] : kLaterWait;
  jitter = std::clamp(jitter, 0.0, 1.0);
  // Maps jitter 0..1 onto 0.8..1.2: a 5 s wait becomes 4 s at 0 and 6 s at 1.
  const double factor = 1.0 + kJitter * (2.0 * jitter - 1.0);
  return static_cast<bigtime_t>(static_cast<double>(base) * std::max(scale, 0.0) * factor);
}

std::vector<std::string> JoinLines(const std::vector<ChannelKey>& channels, size_t most) {
  std::vector<const ChannelKey*> ordered;
  for (const ChannelKey& c : channels)
    if (!c.key.empty()) ordered.push_back(&c);
  for (const ChannelKey& c : channels)
    if (c.key.empty()) ordered.push_back(&c);
  std::vector<std::string> lines;
  std::vector<const ChannelKey*> group;
  for (const ChannelKey* c : ordered) {
    if (c->channel.empty()) continue;
    group.push_back(c);
    // Measured with the new channel in place, as its key lengthens the line too. On overflow the
    // channel comes out again, the line is finished without it, and it opens the next group.
    if (LineOf(group).size() <= most) continue;
    group.pop_back();
    if (!group.empty()) lines.push_back(LineOf(group));
    group = {c};
    if (LineOf(group).size() > most) group.clear();
  }
  if (!group.empty()) lines.push_back(LineOf(group));
  return lines;
}

std::vector<ChannelKey> ParseChannelList(std::string_view text) {
  auto word = [&text]() {
    const size_t from = std::min(text.find_first_not_of(' '), text.size());
    text.remove_prefix(from);
    const size_t length = std::min(text.find(' '), text.size());
    const std::string_view taken = text.substr(0, length);
    text.remove_prefix(length);
    return taken;
  };
  auto split = [](std::string_view list) {
    std::vector<std::string> items;
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      items.emplace_back(list.substr(0, comma));
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return items;
  };
  // The first declarator is complete before the second starts, so names take the first word and
  // keys the next.
  const std::vector<std::string> names = split(word()), keys = split(word());
  std::vector<ChannelKey> channels;
  // An empty name is skipped but still uses up its key: "#a,,#b k1,k2,k3" gives #b the key k3.
  for (size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty()) channels.push_back({names[i], i < keys.size() ? keys[i] : ""});
  return channels;
}

bool IsBanError(std::string_view text) {
  const std::string lower = Lower(text);
  for (const char* word : {"k-line", "g-line", "z-line", "banned"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}
