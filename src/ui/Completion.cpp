/*
 * Finds the names that a typed word can become and steps through them on repeated Tabs. Complete
 * cuts the line into before_, the word and after_, CompletionCandidates lists the matches, and
 * Made joins the parts around the match at index_. The result is kept in last_, and the next call
 * cycles only when text and caret both equal it, so the caller has to put both into the line
 * unchanged.
 */
#include "ui/Completion.h"

#include <algorithm>

namespace {

bool StartsFolded(CaseMapping mapping, std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && FoldEquals(mapping, name.substr(0, prefix.size()), prefix);
}

// Each name once, as folded; the first spelling stays.
void Unique(CaseMapping mapping, std::vector<std::string>* names) {
  std::vector<std::string> out;
  for (std::string& n : *names) {
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return FoldEquals(mapping, o, n); });
    if (!seen) out.push_back(std::move(n));
  }
  *names = std::move(out);
}

// By folded name; spellings that fold alike keep a fixed order.
bool NameBefore(CaseMapping mapping, const std::string& a, const std::string& b) {
  const std::string fa = FoldName(mapping, a), fb = FoldName(mapping, b);
  return fa != fb ? fa < fb : a < b;
}

void SortByName(CaseMapping mapping, std::vector<std::string>* names) {
  std::stable_sort(names->begin(), names->end(),
                   [mapping](const std::string& a, const std::string& b) { return NameBefore(mapping, a, b); });
}

}  // namespace

std::vector<std::string> CompletionCandidates(std::string_view word, bool lineStart,
                                              const CompletionSources& sources) {
  std::vector<std::string> out;
  if (word.empty()) return out;
  if (word[0] == '/') {
    // A "/" elsewhere in the line is text (a path, a smiley).
    if (!lineStart) return out;
    for (const std::string& c : sources.commands)
      if (StartsFolded(CaseMapping::kAscii, c, word.substr(1))) out.push_back("/" + c);
    // Sorting first decides which spelling Unique keeps: of "Ann" and "ann", the one with the
    // lower bytes, "Ann".
    SortByName(CaseMapping::kAscii, &out);
    Unique(CaseMapping::kAscii, &out);
    return out;
  }
  if (sources.chanTypes.find(word[0]) != std::string::npos) {
    for (const std::string& c : sources.channels)
      if (StartsFolded(sources.mapping, c, word)) out.push_back(c);
    SortByName(sources.mapping, &out);
    Unique(sources.mapping, &out);
    return out;
  }
  std::vector<const CompletionNick*> nicks;
  for (const CompletionNick& n : sources.nicks)
    if (StartsFolded(sources.mapping, n.nick, word)) nicks.push_back(&n);
  const CaseMapping mapping = sources.mapping;
  // For nicks that fold alike the latest speaker sorts first, so Unique keeps that spelling.
  std::stable_sort(nicks.begin(), nicks.end(), [mapping](const CompletionNick* a, const CompletionNick* b) {
    if (a->spoke != b->spoke) return a->spoke > b->spoke;
    return NameBefore(mapping, a->nick, b->nick);
  });
  for (const CompletionNick* n : nicks) out.push_back(n->nick);
  Unique(mapping, &out);
  return out;
}

std::optional<CompletionEdit> Completer::Complete(const std::string& text, size_t caret, bool back,
                                                  const CompletionSources& sources) {
  caret = std::min(caret, text.size());
  if (last_ && last_->text == text && last_->caret == caret && !matches_.empty()) {
    const size_t n = matches_.size();
    // Adding n before taking 1 keeps the unsigned index from wrapping: with 3 matches, back from 0
    // gives (0 + 3 - 1) % 3 = 2.
    index_ = back ? (index_ + n - 1) % n : (index_ + 1) % n;
    last_ = Made();
    return last_;
  }
  // Forgotten before the search, so a Tab that finds nothing leaves no line to cycle from.
  last_.reset();
  size_t start = caret;
  while (start > 0 && text[start - 1] != ' ') --start;
  const std::string_view word = std::string_view(text).substr(start, caret - start);
  // In "  /jo" the first non-blank is at 2 and start is 2: true. In "hi bo" it is 0 against 3:
  // false.
  const bool lineStart = text.find_first_not_of(' ') >= start;
  matches_ = CompletionCandidates(word, lineStart, sources);
  if (matches_.empty()) return std::nullopt;
  before_ = text.substr(0, start);
  after_ = text.substr(caret);
  // word[0] exists here, since an empty word has no matches and returned above.
  nickAtStart_ = lineStart && word[0] != '/' && sources.chanTypes.find(word[0]) == std::string::npos;
  index_ = back ? matches_.size() - 1 : 0;
  last_ = Made();
  return last_;
}

CompletionEdit Completer::Made() const {
  std::string suffix = nickAtStart_ ? ": " : " ";
  // A blank after the caret already parts the word from what follows.
  const bool blankAfter = !after_.empty() && after_[0] == ' ';
  if (blankAfter) suffix.pop_back();
  CompletionEdit edit;
  edit.text = before_ + matches_[index_] + suffix;
  // Measured before after_ is added. For "an" completed to "ann" before " hi", the text so far is
  // "ann:" (4 bytes) and the caret goes to 5, past the blank already there.
  edit.caret = edit.text.size() + (blankAfter ? 1 : 0);
  edit.text += after_;
  return edit;
}
