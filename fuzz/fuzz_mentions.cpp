// Any bytes as a nick, highlight words and a line of text (split at the
// first two line feeds): a mention found lies inside the text, stands alone
// (no nick byte on either side) and folds equal to the nick or a word; none
// found means no place in the text holds one so (checked the slow way).
// The words a "sethighlights" line makes are bounded, unique and blank-free.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/Mentions.h"

namespace {

bool AloneAt(std::string_view text, size_t at, std::string_view word, CaseMapping mapping) {
  if (word.empty() || at + word.size() > text.size()) return false;
  if (!FoldEquals(mapping, text.substr(at, word.size()), word)) return false;
  if (at > 0 && IsNickByte(text[at - 1])) return false;
  return at + word.size() == text.size() || !IsNickByte(text[at + word.size()]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\n');
  const size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
  if (second == std::string::npos) return 0;
  const std::string nick = input.substr(0, first);
  const std::vector<std::string> words = SplitHighlights(input.substr(first + 1, second - first - 1));
  if (words.size() > QELVO_HIGHLIGHT_WORDS) abort();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].empty() || words[i].size() > QELVO_HIGHLIGHT_BYTES) abort();
    for (char c : words[i])
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) abort();
    for (size_t j = 0; j < i; ++j)
      if (FoldEquals(CaseMapping::kAscii, words[i], words[j])) abort();
  }
  if (SplitHighlights(JoinHighlights(words)) != words) abort();

  // The text in a block of exactly its size, so a read past it is seen.
  const size_t length = size - second - 1;
  std::vector<char> block(data + second + 1, data + size);
  const std::string_view text(block.data(), length);
  const CaseMapping mapping = static_cast<CaseMapping>(size % 3);
  const auto found = FindMention(text, nick, words, mapping);
  bool any = false;
  for (size_t at = 0; at < text.size() && !any; ++at) {
    any = AloneAt(text, at, nick, mapping);
    for (const std::string& w : words) any = any || AloneAt(text, at, w, mapping);
  }
  if (found.has_value() != any) abort();
  if (found) {
    if (found->offset + found->length > text.size()) abort();
    bool matches = AloneAt(text, found->offset, nick, mapping) && found->length == nick.size();
    for (const std::string& w : words)
      matches = matches || (AloneAt(text, found->offset, w, mapping) && found->length == w.size());
    if (!matches) abort();
  }
  return 0;
}
