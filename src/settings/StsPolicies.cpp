#include "settings/StsPolicies.h"

#include <algorithm>
#include <charconv>

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool GoodHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == 0x7f) return false;
  return true;
}

// Digits only, the whole of text, within [low, high].
template <typename T>
std::optional<T> Number(std::string_view text, T low, T high) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+')
    return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(by, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

StsPolicies StsPolicies::Parse(std::string_view text, int64_t now) {
  StsPolicies policies;
  for (std::string_view entry : Split(text, ';')) {
    const std::vector<std::string_view> words = Split(entry, ' ');
    if (words.size() != 3 || !GoodHost(words[0])) continue;
    const auto port = Number<int32_t>(words[1], 1, 65535);
    const auto expires = Number<int64_t>(words[2], 0, INT64_MAX);
    if (!port || !expires || *expires <= now) continue;
    const std::string host = Lower(words[0]);
    if (policies.Find(host, now)) continue;  // the first entry of a host counts
    policies.entries_.push_back({host, *port, *expires});
  }
  while (policies.entries_.size() > kMostHosts) {
    auto first = std::min_element(policies.entries_.begin(), policies.entries_.end(),
                                  [](const StsRecord& a, const StsRecord& b) { return a.expires < b.expires; });
    policies.entries_.erase(first);
  }
  return policies;
}

std::string StsPolicies::Serialize() const {
  std::string out;
  for (const StsRecord& p : entries_) {
    if (!out.empty()) out += ';';
    out += p.host + ' ' + std::to_string(p.port) + ' ' + std::to_string(p.expires);
  }
  return out;
}

std::optional<StsRecord> StsPolicies::Find(std::string_view host, int64_t now) const {
  const std::string key = Lower(host);
  for (const StsRecord& p : entries_)
    if (p.host == key && p.expires > now) return p;
  return std::nullopt;
}

void StsPolicies::Set(std::string_view host, int32_t port, int64_t duration, int64_t now) {
  if (!GoodHost(host) || port < 1 || port > 65535 || duration < 0) return;
  const std::string key = Lower(host);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const StsRecord& p) { return p.host == key || p.expires <= now; }),
                 entries_.end());
  if (duration == 0) return;
  duration = std::min(duration, kLongestDuration);
  if (entries_.size() >= kMostHosts) {
    auto first = std::min_element(entries_.begin(), entries_.end(),
                                  [](const StsRecord& a, const StsRecord& b) { return a.expires < b.expires; });
    entries_.erase(first);
  }
  entries_.push_back({key, port, now + duration});
}
