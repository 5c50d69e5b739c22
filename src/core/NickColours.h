// Which colour a nick is drawn in: one of 16 picked by a hash of its folded
// name, so it looks the same in every window, run and build; the user's own
// nick has one of its own. The colours themselves are the display's
// (platform/interface/NickPalette.h): it draws on the background. Pure.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/CaseMapping.h"

inline constexpr int kNickColours = 16;
// The index of the user's own nick, past the hashed ones.
inline constexpr uint8_t kOwnNickColour = kNickColours + 1;

// 1..16, equal for names equal under mapping: FNV-1a over the folded bytes,
// then mixed, since its low bits hear only the low bits of each byte ("bob"
// and "rob" would always share a colour).
constexpr uint8_t NickColourIndex(std::string_view nick, CaseMapping mapping) {
  uint32_t h = FoldHash(mapping, nick);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return static_cast<uint8_t>(h % kNickColours + 1);
}
