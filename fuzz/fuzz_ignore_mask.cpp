// Ignore masks from the user and the settings file: the matcher gives the
// answer of a plain table-filling matcher; a mask without wildcards matches
// its own text in any letter case the server folds alike; "*" matches all;
// a stored list reads back the same, within its bounds, each mask full.
//
// Input: a byte choosing the case mapping, then "mask\nname"; the whole
// input is also read as a stored list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/IgnoreMask.h"

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

// match[i][j]: mask[i..] matches name[j..].
bool ReferenceMatch(std::string_view mask, std::string_view name, CaseMapping mapping) {
  const size_t m = mask.size(), n = name.size();
  std::vector<std::vector<char>> match(m + 1, std::vector<char>(n + 1, 0));
  match[m][n] = 1;
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n + 1; j-- > 0;) {
      if (mask[i] == '*')
        match[i][j] = match[i + 1][j] || (j < n && match[i][j + 1]);
      else if (j < n && (mask[i] == '?' || FoldChar(mapping, mask[i]) == FoldChar(mapping, name[j])))
        match[i][j] = match[i + 1][j + 1];
    }
  }
  return match[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const CaseMapping mapping = static_cast<CaseMapping>(data[0] % 3);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = text.find('\n');
  const std::string_view mask = text.substr(0, cut);
  const std::string_view name = cut == text.npos ? std::string_view() : text.substr(cut + 1);

  const bool got = WildcardMatch(mask, name, mapping);
  if (mask.size() <= 64 && name.size() <= 256) Require(got == ReferenceMatch(mask, name, mapping));
  Require(WildcardMatch("*", name, mapping));
  if (mask.find_first_of("*?") == mask.npos) {
    Require(WildcardMatch(mask, mask, mapping));
    Require(WildcardMatch(mask, FoldName(mapping, mask), mapping));
  }

  // A typed word widened: one '!', then one '@', and it matches what it names.
  const IgnoreMaskResult full = FullIgnoreMask(mask);
  if (full.mask) {
    const std::string& m = *full.mask;
    const size_t bang = m.find('!'), at = m.find('@');
    Require(bang != m.npos && at != m.npos && bang < at && m.find('!', bang + 1) == m.npos &&
            m.find('@', at + 1) == m.npos && m.size() <= QELVO_IGNORE_MASK_BYTES);
    Require(FullIgnoreMask(m).mask == m);
    if (mask.find_first_of("*?!@") == mask.npos) {
      IgnoreList one;
      Require(one.Add(mask, mapping).change == IgnoreList::Change::kAdded);
      Require(one.Matches(mask, "any", "where", mapping));
    }
  }

  size_t dropped = 0;
  const IgnoreList list = IgnoreList::FromText(text, mapping, &dropped);
  Require(list.Masks().size() <= QELVO_IGNORE_MASKS_MAX);
  const std::string stored = list.Text();
  Require(stored.size() <= QELVO_IGNORE_TEXT_MAX && stored.size() == list.TextBytes());
  for (const std::string& m : list.Masks()) Require(FullIgnoreMask(m).mask == m);
  const IgnoreList again = IgnoreList::FromText(stored, mapping, &dropped);
  Require(dropped == 0 && again.Masks() == list.Masks());
  return 0;
}
