// Where a line of plain text holds something to click: a web or IRC address
// (http, https, irc, ircs, or a word starting "www."), or a channel name.
// Pure, no locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class LinkKind : uint8_t { kNone = 0, kUrl = 1, kChannel = 2 };

struct LinkSpan {
  size_t offset = 0;
  size_t length = 0;
  LinkKind kind = LinkKind::kNone;
  bool operator==(const LinkSpan&) const = default;
};

// A longer address is left plain rather than opened cut.
inline constexpr size_t QELVO_LINK_BYTES = 2048;
// A longer channel name is none (servers allow far fewer bytes).
inline constexpr size_t QELVO_CHANNEL_LINK_BYTES = 200;

// The links of text, in order and apart. An address starts where no letter
// or digit goes before it and runs to a blank, control byte, '<' or '>';
// trailing . , ; : ! ? ' " are not part of it, nor a ')' or ']' it did not
// open. A channel name is a word that starts with one of chantypes at the
// start of text or after a blank, and ends like an address (',' too); ""
// finds none.
std::vector<LinkSpan> FindLinks(std::string_view text, std::string_view chantypes = {});
