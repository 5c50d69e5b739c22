// Whether a line said by someone else calls the user: their nick, or one of
// the words they asked to be told of, as a word of its own. Pure, no locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CaseMapping.h"

// The most words one asks to be told of, and the longest of them.
inline constexpr size_t QELVO_HIGHLIGHT_WORDS = 32;
inline constexpr size_t QELVO_HIGHLIGHT_BYTES = 64;

struct TextSpan {
  size_t offset = 0;
  size_t length = 0;
  bool operator==(const TextSpan&) const = default;
};

// Letters, digits and []\`_^{|}-: the bytes a nick is made of. A match with
// one of them on either side is part of a longer word ("ann" in "annie").
constexpr bool IsNickByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '[' ||
         c == ']' || c == '\\' || c == '`' || c == '_' || c == '^' || c == '{' || c == '|' || c == '}' ||
         c == '-';
}

// The first place in text where ownNick or one of highlights stands as a
// word, folded by mapping; none for an empty nick or word.
std::optional<TextSpan> FindMention(std::string_view text, std::string_view ownNick,
                                    const std::vector<std::string>& highlights, CaseMapping mapping);

// The words of a "sethighlights" line: split at blanks and control bytes, duplicates (folded
// the ascii way) dropped, at most QELVO_HIGHLIGHT_WORDS, each cut to
// QELVO_HIGHLIGHT_BYTES without splitting a UTF-8 character.
std::vector<std::string> SplitHighlights(std::string_view line);
// The words joined by single blanks, as the setting stores them.
std::string JoinHighlights(const std::vector<std::string>& words);
