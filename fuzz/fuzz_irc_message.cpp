// Any bytes as one line: what parses must be well formed and read back equal
// once written; what is written never holds a line break or NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/IrcMessage.h"

namespace {

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\0\r\n", 3)) != s.npos; }

void CheckWellFormed(const IrcMessage& m) {
  if (m.command.empty() || m.command.find(' ') != std::string::npos) __builtin_trap();
  if (m.command.front() == ':' || m.command.front() == '@') __builtin_trap();
  if (m.source.find(' ') != std::string::npos) __builtin_trap();
  for (size_t i = 0; i + 1 < m.params.size(); ++i) {
    const std::string& p = m.params[i];
    if (p.empty() || p.front() == ':' || p.find(' ') != std::string::npos) __builtin_trap();
  }
  for (size_t i = 0; i < m.tags.size(); ++i) {
    const std::string& key = m.tags[i].first;
    if (key.empty() || key.find_first_of(std::string_view(" ;=\0\r\n", 6)) != std::string::npos) __builtin_trap();
    for (size_t j = 0; j < i; ++j)
      if (m.tags[j].first == key) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::optional<IrcMessage> parsed = ParseIrcMessage(line);
  if (parsed) {
    if (HasLineBreakOrNul(line)) __builtin_trap();
    CheckWellFormed(*parsed);

    std::string written = SerializeIrcMessage(*parsed);
    if (HasLineBreakOrNul(written)) __builtin_trap();
    std::optional<IrcMessage> again = ParseIrcMessage(written);
    if (!again || !(*again == *parsed)) __builtin_trap();
    // Written once more, the line is the same: the form is settled.
    if (SerializeIrcMessage(*again) != written) __builtin_trap();
  }

  // The bytes as free-form pieces of a message: whatever they hold, the line
  // written has no break, and unless the source has a space (which would end
  // it early) the command reads back.
  IrcMessage made;
  size_t cut = size / 4;
  made.tags.emplace_back(std::string(line.substr(0, cut)), std::string(line.substr(cut, cut)));
  made.source.assign(line.substr(2 * cut, cut / 2));
  made.command = "PRIVMSG";
  made.params = {"#c", std::string(line.substr(2 * cut + cut / 2))};
  std::string written = SerializeIrcMessage(made);
  if (HasLineBreakOrNul(written)) __builtin_trap();
  std::optional<IrcMessage> back = ParseIrcMessage(written);
  if (made.source.find(' ') == std::string::npos && (!back || back->command != "PRIVMSG")) __builtin_trap();
  // The tag's value reads back as it was, but for NUL; its key as cleaned.
  if (back && !back->tags.empty()) {
    std::string value;
    for (char c : made.tags[0].second)
      if (c != '\0') value += c;
    if (back->tags.size() != 1 || back->tags[0].second != value) __builtin_trap();
  }
  return 0;
}
