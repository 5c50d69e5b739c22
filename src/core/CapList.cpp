#include "core/CapList.h"

#include "core/IrcMessage.h"

namespace {

// ASCII-only on purpose: subcommands are ASCII words.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::optional<uint64_t> Decimal(std::string_view text, uint64_t max) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<CapEntry> ParseCapList(std::string_view text) {
  std::vector<CapEntry> entries;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    std::string_view word = text.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    CapEntry entry;
    if (word[0] == '-') {
      entry.removed = true;
      word.remove_prefix(1);
    }
    const size_t equals = word.find('=');
    entry.name = std::string(word.substr(0, equals));
    if (equals != std::string_view::npos) entry.value = std::string(word.substr(equals + 1));
    if (entry.name.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string FormatCapList(const std::vector<CapEntry>& entries) {
  std::string text;
  for (const CapEntry& entry : entries) {
    if (!text.empty()) text += ' ';
    if (entry.removed) text += '-';
    text += entry.name;
    if (!entry.value.empty()) text += "=" + entry.value;
  }
  return text;
}

// :srv CAP <target> <subcommand> [*] :<list>
std::optional<CapReply> ParseCapReply(const IrcMessage& message) {
  if (!SameWord(message.command, "CAP") || message.params.size() < 3) return std::nullopt;
  static constexpr struct {
    const char* word;
    CapReply::Kind kind;
  } kKinds[] = {{"LS", CapReply::Kind::kLs},   {"LIST", CapReply::Kind::kList},
                {"ACK", CapReply::Kind::kAck}, {"NAK", CapReply::Kind::kNak},
                {"NEW", CapReply::Kind::kNew}, {"DEL", CapReply::Kind::kDel}};
  CapReply reply;
  bool known = false;
  for (const auto& k : kKinds)
    if (SameWord(message.params[1], k.word)) {
      reply.kind = k.kind;
      known = true;
    }
  if (!known) return std::nullopt;
  // Only LS and LIST come in several lines; the list is always the last.
  const bool listing = reply.kind == CapReply::Kind::kLs || reply.kind == CapReply::Kind::kList;
  reply.more = listing && message.params.size() >= 4 && message.params[2] == "*";
  reply.entries = ParseCapList(message.params.back());
  return reply;
}

std::vector<std::string> CapReqLines(const std::vector<std::string>& names) {
  static constexpr std::string_view kHead = "CAP REQ :";
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& name : names) {
    // "-name" would ask to disable name; '=' and ' ' would split it.
    if (name.empty() || name[0] == '-' || name.find_first_of(" =") != std::string::npos) continue;
    if (kHead.size() + name.size() > kCapLineMax) continue;
    if (!line.empty() && line.size() + 1 + name.size() > kCapLineMax) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (line.empty())
      line = std::string(kHead) + name;
    else
      line += " " + name;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string_view CapSet::Value(std::string_view name) const {
  auto it = caps_.find(name);
  return it == caps_.end() ? std::string_view() : std::string_view(it->second);
}

void CapSet::Disable(std::string_view name) {
  auto it = caps_.find(name);
  if (it != caps_.end()) caps_.erase(it);
}

std::string CapSet::Names() const {
  std::string names;
  for (const auto& [name, value] : caps_) {
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names;
}

std::vector<std::string> CapValueWords(std::string_view value) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    if (comma > at) words.emplace_back(value.substr(at, comma - at));
    at = comma + 1;
  }
  return words;
}

StsPolicy ParseStsValue(std::string_view value) {
  StsPolicy policy;
  for (const std::string& word : CapValueWords(value)) {
    const size_t equals = word.find('=');
    const std::string_view key = std::string_view(word).substr(0, equals);
    const std::string_view text =
        equals == std::string::npos ? std::string_view() : std::string_view(word).substr(equals + 1);
    if (key == "port") {
      const std::optional<uint64_t> port = Decimal(text, 65535);
      if (port && *port > 0) policy.port = static_cast<uint16_t>(*port);
    } else if (key == "duration") {
      policy.duration = Decimal(text, UINT64_MAX);
    } else if (key == "preload") {
      policy.preload = true;
    }
  }
  return policy;
}
