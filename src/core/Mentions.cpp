/*
 * Finds the first place where the user's nick or a highlight word stands alone in a line, and
 * turns the highlight setting into a list of words and back. The search tries whole words at each
 * possible start, folding by the mapping given, while the setting is split with ASCII folding for
 * repeats.
 */
#include "core/Mentions.h"

#include <algorithm>

#include "platform/text/Utf8.h"

namespace {

// Whether word stands alone at text[at ..].
bool WordAt(std::string_view text, size_t at, std::string_view word, CaseMapping mapping) {
  if (at + word.size() > text.size()) return false;
  if (!FoldEquals(mapping, text.substr(at, word.size()), word)) return false;
  if (at > 0 && IsNickByte(text[at - 1])) return false;
  const size_t end = at + word.size();
  return end == text.size() || !IsNickByte(text[end]);
}

// Blanks and control bytes part the words of the setting.
bool Separates(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

}  // namespace

std::optional<TextSpan> FindMention(std::string_view text, std::string_view ownNick,
                                    const std::vector<std::string>& highlights, CaseMapping mapping) {
  for (size_t at = 0; at < text.size(); ++at) {
    // A word starts only where the byte before does not carry one on.
    if (at > 0 && IsNickByte(text[at - 1])) continue;
    // The earliest position wins, whichever word matches there; at the same position the nick goes
    // before the highlights, and those go in list order.
    if (!ownNick.empty() && WordAt(text, at, ownNick, mapping)) return TextSpan{at, ownNick.size()};
    for (const std::string& word : highlights)
      if (!word.empty() && WordAt(text, at, word, mapping)) return TextSpan{at, word.size()};
  }
  return std::nullopt;
}

std::vector<std::string> SplitHighlights(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  // Only kept words count towards the limit, so repeats do not use it up.
  while (at < line.size() && words.size() < QELVO_HIGHLIGHT_WORDS) {
    while (at < line.size() && Separates(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && !Separates(line[end])) ++end;
    if (end == at) break;
    std::string_view word = line.substr(at, end - at);
    // Moves past the whole word before it is cut, so the tail of an overlong one is not read as
    // another word.
    at = end;
    word = word.substr(0, Utf8CutLength(word.data(), word.size(), QELVO_HIGHLIGHT_BYTES));
    if (word.empty()) continue;
    const bool known = std::any_of(words.begin(), words.end(), [word](const std::string& w) {
      return FoldEquals(CaseMapping::kAscii, w, word);
    });
    if (!known) words.emplace_back(word);
  }
  return words;
}

std::string JoinHighlights(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}
