// Whom the user does not want to hear from: masks of nick!user@host, where
// '*' stands for any run of bytes and '?' for one byte, compared as the
// server folds names (its CASEMAPPING). A typed word is widened to a full
// mask: "ann" is ann!*@*, "ann!u" ann!u@*, "u@host" and "@host" *!u@host
// and *!*@host. Pure: no I/O, no globals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CaseMapping.h"

// The bounds of the list: masks, bytes of one mask, and bytes of the list as
// stored (the masks and a blank between each two), which then fits one line
// of the settings file however it is escaped.
inline constexpr size_t QELVO_IGNORE_MASKS_MAX = 256;
inline constexpr size_t QELVO_IGNORE_MASK_BYTES = 256;
inline constexpr size_t QELVO_IGNORE_TEXT_MAX = 2000;

// Whether name matches mask, '*' and '?' as wildcards, the other bytes
// equal once folded by mapping. Greedy, going back only to the last '*':
// at most mask.size() * name.size() steps whatever the mask.
bool WildcardMatch(std::string_view mask, std::string_view name, CaseMapping mapping);

enum class IgnoreMaskFault {
  kEmpty,    // nothing typed
  kTooLong,  // longer than QELVO_IGNORE_MASK_BYTES once widened
  kBadByte,  // a blank, a control byte or DEL
  kMarks,    // more than one '!' or '@', or a '!' after the '@'
};

// The full mask a typed word stands for, or why it is none.
struct IgnoreMaskResult {
  std::optional<std::string> mask;
  IgnoreMaskFault fault = IgnoreMaskFault::kEmpty;
};
IgnoreMaskResult FullIgnoreMask(std::string_view typed);

// What a fault is, for the line that refuses the mask.
const char* IgnoreMaskFaultText(IgnoreMaskFault fault);

// The masks the user ignores, in the order they were added, no two the same
// once folded.
class IgnoreList {
 public:
  enum class Change {
    kAdded,
    kAlready,   // the same mask is there: nothing changed
    kFull,      // a bound would be passed: nothing changed
    kRemoved,
    kNotThere,  // no such mask: nothing changed
    kBadMask,   // the typed word is no mask: fault says why
  };
  struct Answer {
    Change change = Change::kBadMask;
    std::string mask;  // the full mask the word stood for
    IgnoreMaskFault fault = IgnoreMaskFault::kEmpty;
  };

  Answer Add(std::string_view typed, CaseMapping mapping);
  Answer Remove(std::string_view typed, CaseMapping mapping);

  // Whether any mask matches nick!user@host.
  bool Matches(std::string_view nick, std::string_view user, std::string_view host, CaseMapping mapping) const;

  bool Empty() const { return masks_.empty(); }
  const std::vector<std::string>& Masks() const { return masks_; }
  // The stored form: the masks separated by one blank.
  std::string Text() const;
  size_t TextBytes() const { return textBytes_; }

  // The list a stored text holds: its words as Add takes them, in order.
  // Words that are no mask, repeats and words past a bound are left out,
  // and counted in *dropped when it is given.
  static IgnoreList FromText(std::string_view text, CaseMapping mapping, size_t* dropped = nullptr);

 private:
  long Find(std::string_view mask, CaseMapping mapping) const;

  std::vector<std::string> masks_;
  size_t textBytes_ = 0;
};
