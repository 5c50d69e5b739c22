// Tab completion of a typed line, as tables of key presses: what the line
// and caret are after each Tab.
#include "ui/Completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lists mix case and are out of order on purpose, so the order a case expects has to come from
// the completer, not from the order here.
CompletionSources Sources() {
  CompletionSources s;
  // bob spoke last, then Carl; the rest never.
  s.nicks = {{"alice", 0}, {"Bobby", 0}, {"bob", 9}, {"Carl", 4}, {"[dan]", 0}, {"ann", 0}, {"carla", 0}};
  s.channels = {"#qelvo", "#Qt", "&local", "#quiet"};
  // "join" stands twice for the case "commands once each": /j, /join, then /j again. If the
  // duplicate were kept, the third Tab would give /join a second time.
  s.commands = {"join", "j", "query", "quit", "Topic", "join"};
  return s;
}

struct Case {
  const char* name;
  std::string text;
  size_t caret;                  // std::string::npos: at the end
  std::vector<bool> presses;     // false: Tab, true: Shift+Tab
  // One entry for each press. An entry of "" ends the case, so it belongs last.
  std::vector<std::string> lines;  // after each press, "|" at the caret; "" none
  CaseMapping mapping = CaseMapping::kRfc1459;
};

// The caret must lie within the text, as substr throws past its end. The "|" is there even for an
// empty text, so no edit can pass for the "" that means none.
std::string WithCaret(const CompletionEdit& e) { return e.text.substr(0, e.caret) + "|" + e.text.substr(e.caret); }

TEST(Completion, TabsGiveTheseLines) {
  const Case cases[] = {
      {"nick at the start gets a colon", "al", std::string::npos, {false}, {"alice: |"}},
      {"case folded prefix", "AL", std::string::npos, {false}, {"alice: |"}},
      {"who spoke last first, then by name", "b", std::string::npos, {false, false, false}, {"bob: |", "Bobby: |", "bob: |"}},
      {"spoke before the rest", "c", std::string::npos, {false, false}, {"Carl: |", "carla: |"}},
      {"shift tab goes back", "a", std::string::npos, {false, false, true, true}, {"alice: |", "ann: |", "alice: |", "ann: |"}},
      {"first shift tab takes the last", "a", std::string::npos, {true}, {"ann: |"}},
      {"mid line a blank", "hi al", std::string::npos, {false}, {"hi alice |"}},
      {"rfc1459 folds braces", "{D", std::string::npos, {false}, {"[dan]: |"}},
      {"ascii does not", "{d", std::string::npos, {false}, {""}, CaseMapping::kAscii},
      {"the word before the caret, the rest kept", "al is here", 2, {false, false}, {"alice: |is here", "alice: |is here"}},
      {"no match", "zed", std::string::npos, {false}, {""}},
      {"empty word", "hi ", std::string::npos, {false}, {""}},
      {"channels by name", "#q", std::string::npos, {false, false, false, false}, {"#qelvo |", "#Qt |", "#quiet |", "#qelvo |"}},
      {"channel of another type", "go &L", std::string::npos, {false}, {"go &local |"}},
      {"commands once each", "/j", std::string::npos, {false, false, false}, {"/j |", "/join |", "/j |"}},
      {"command case folded", "  /TO", std::string::npos, {false}, {"  /Topic |"}},
      {"a slash mid line is text", "see /qu", std::string::npos, {false}, {""}},
      {"all commands from a bare slash", "/", std::string::npos, {false}, {"/j |"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionSources s = Sources();
    s.mapping = c.mapping;
    // A fresh completer for each case, because it remembers the cycle from one press to the next.
    Completer completer;
    std::string text = c.text;
    size_t caret = c.caret == std::string::npos ? text.size() : c.caret;
    // lines is indexed by press below, so a shorter table would be read past its end.
    ASSERT_EQ(c.presses.size(), c.lines.size());
    for (size_t i = 0; i < c.presses.size(); ++i) {
      auto edit = completer.Complete(text, caret, c.presses[i], s);
      EXPECT_EQ(edit ? WithCaret(*edit) : "", c.lines[i]) << "press " << i;
      if (!edit) break;
      // Each press gets the line and caret the last one left, which is how the completer can tell
      // that a cycle goes on.
      text = edit->text;
      caret = edit->caret;
    }
  }
}

// Typing after a completion starts a new one from the word then typed.
TEST(Completion, AnEditedLineStartsAnew) {
  CompletionSources s = Sources();
  Completer completer;
  auto first = completer.Complete("a", 1, false, s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "alice: ");
  std::string typed = first->text + "car";
  // Both Carl and carla match "car". Carl has spoken (4 against 0) and so comes first, with a
  // blank instead of a colon since the word is mid line.
  auto second = completer.Complete(typed, typed.size(), false, s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "alice: Carl ");
  // The same line again cycles on.
  auto third = completer.Complete(second->text, second->caret, false, s);
  // The caret now follows a blank, where a new completion would find an empty word and give
  // nothing. Getting carla shows that the cycle was remembered.
  ASSERT_TRUE(third);
  EXPECT_EQ(third->text, "alice: carla ");
}

}  // namespace
