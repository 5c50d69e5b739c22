// Tab completion of the word before the caret in a typed line: a "/" word
// at the start of the line from the command words, a word that starts like
// a channel from the channel names, anything else from the nicks (those who
// spoke last first, then by name). Pure: the window hands in the names each
// time and keeps the Completer, which cycles while the line is still the
// one it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CaseMapping.h"

struct CompletionNick {
  std::string nick;
  uint64_t spoke = 0;  // when the nick last spoke, larger is later; 0: never
};

struct CompletionSources {
  CaseMapping mapping = CaseMapping::kRfc1459;  // nicks and channels
  std::string chanTypes = "#&";
  std::vector<CompletionNick> nicks;
  std::vector<std::string> channels;
  std::vector<std::string> commands;  // without the "/", folded as ASCII
};

// The names word may complete to, in the order Tab offers them. word is
// what stands before the caret back to the last blank; lineStart says
// nothing but blanks stands before it.
std::vector<std::string> CompletionCandidates(std::string_view word, bool lineStart,
                                              const CompletionSources& sources);

struct CompletionEdit {
  std::string text;
  size_t caret = 0;  // a byte offset into text
};

class Completer {
 public:
  // Tab (back: Shift+Tab) with the caret at a byte offset of text. Null
  // when nothing matches: the line stays as it is.
  std::optional<CompletionEdit> Complete(const std::string& text, size_t caret, bool back,
                                         const CompletionSources& sources);

 private:
  CompletionEdit Made() const;

  // The line this completer made last; another line starts anew.
  std::optional<CompletionEdit> last_;
  std::string before_;  // the line up to the word
  std::string after_;   // the line after the caret of the first Tab
  std::vector<std::string> matches_;
  size_t index_ = 0;
  bool nickAtStart_ = false;
};
