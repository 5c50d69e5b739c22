// Any target and text, as an echo of our own line may bring them: to anyone
// but services the text shows unchanged; to services it is the text, or a
// start of it cut after the secret's command words with " ****" for the
// rest, and the rest held something to hide.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ServiceSecrets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string_view target = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const std::string shown = MaskServicesSecret(target, text);
  if (!IsServicesNick(target)) {
    if (shown != text) abort();
    return 0;
  }
  if (shown == text) return 0;
  constexpr std::string_view kMask = " ****";
  if (shown.size() < kMask.size() || shown.compare(shown.size() - kMask.size(), kMask.size(), kMask) != 0) abort();
  const size_t kept = shown.size() - kMask.size();
  if (kept > text.size() || text.compare(0, kept, shown, 0, kept) != 0) abort();
  // What was hidden starts at a blank and is not all blanks.
  const std::string_view hidden = text.substr(kept);
  if (hidden.empty() || hidden[0] != ' ' || hidden.find_first_not_of(' ') == std::string_view::npos) abort();
  return 0;
}
