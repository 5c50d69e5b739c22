// Any bytes as one server line: a numeric reply's text is there exactly when
// the line is a numeric with something past the receiver, holds no line
// break or NUL, and is made of the line's own parameters (times written out
// aside): never longer than they are by more than its phrase and times.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/IrcMessage.h"
#include "core/NumericText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<IrcMessage> parsed = ParseIrcMessage(line);
  if (!parsed) return 0;
  const std::string text = NumericText(*parsed);
  const bool numeric = IsNumericCommand(parsed->command);
  if (!numeric || parsed->params.size() < 2) {
    if (!text.empty()) __builtin_trap();
    return 0;
  }
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) __builtin_trap();
  size_t given = 0;
  for (const std::string& p : parsed->params) given += p.size() + 1;
  // The longest phrase ("has been idle", "signed on at") and two times.
  if (text.size() > given + 96) __builtin_trap();
  // Past the receiver, the first parameter is always in the text, but for
  // the names' channel kind ("=").
  if (text.find(parsed->params[1]) == std::string::npos && parsed->command != "353") __builtin_trap();
  return 0;
}
