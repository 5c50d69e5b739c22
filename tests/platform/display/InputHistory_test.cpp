// Up and Down over the typed lines, as a table of key presses and the line
// each one shows.
#include "platform/display/InputHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Step {
  char key;          // 'a': Enter of line, 'u': Up, 'd': Down
  std::string line;  // for 'a' what is sent; for 'u'/'d' what shows after ("=": unchanged)
};

TEST(InputHistory, UpAndDownShowTheseLines) {
  struct Case {
    const char* name;
    size_t most;
    std::string typing;  // what stands in the line at the first Up
    std::vector<Step> steps;
  } cases[] = {
      {"empty: nothing to walk", 100, "draft", {{'u', "="}, {'d', "="}}},
      {"newest first, the typing kept", 100, "draft",
       {{'a', "one"}, {'a', "two"}, {'u', "two"}, {'u', "one"}, {'u', "="}, {'d', "two"}, {'d', "draft"}, {'d', "="}}},
      {"empty and repeated lines kept once", 100, "",
       {{'a', "one"}, {'a', ""}, {'a', "one"}, {'u', "one"}, {'u', "="}}},
      {"a line sent ends the walk", 100, "",
       {{'a', "one"}, {'a', "two"}, {'u', "two"}, {'u', "one"}, {'a', "three"}, {'u', "three"}, {'u', "two"}}},
      {"the oldest go past the bound", 2, "",
       {{'a', "1"}, {'a', "2"}, {'a', "3"}, {'u', "3"}, {'u', "2"}, {'u', "="}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputHistory history(c.most);
    std::string shown = c.typing;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.key == 'a') {
        history.Add(s.line);
        shown = c.typing;
        continue;
      }
      std::optional<std::string> next = s.key == 'u' ? history.Older(shown) : history.Newer();
      EXPECT_EQ(next ? *next : "=", s.line) << "step " << i;
      if (next) shown = *next;
    }
  }
}

TEST(InputHistory, KeepsAHundredByDefault) {
  InputHistory history;
  for (int i = 0; i < 150; ++i) history.Add("line " + std::to_string(i));
  EXPECT_EQ(history.Size(), 100u);
  std::optional<std::string> oldest;
  for (std::optional<std::string> up; (up = history.Older(""));) oldest = up;
  EXPECT_EQ(oldest, "line 50");
}

}  // namespace
