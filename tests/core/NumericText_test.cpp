#include "core/NumericText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string TextOf(const std::string& line) {
  const std::optional<IrcMessage> parsed = ParseIrcMessage(line);
  return parsed ? NumericText(*parsed) : "(no line)";
}

TEST(NumericText, RepliesReadAsText) {
  const std::string at = LocalTimeText(1700000000);
  const struct {
    const char* line;
    std::string text;
  } cases[] = {
      {":srv 001 me :Welcome to IRC", "Welcome to IRC"},
      {":srv 004 me srv v1 iow ovb", "srv v1 iow ovb"},
      {":srv 005 me CHANTYPES=# NICKLEN=9 :are supported by this server",
       "CHANTYPES=# NICKLEN=9 are supported by this server"},
      {":srv 301 me ann :gone fishing", "ann is away: gone fishing"},
      {":srv 301 me ann", "ann"},  // too short for its phrase: as it came
      {":srv 311 me ann a h.example * :Ann Real", "ann is a@h.example (Ann Real)"},
      {":srv 317 me ann 0 1700000000 :seconds idle, signon time", "ann has been idle 0s, signed on at " + at},
      {":srv 317 me ann 90061 :seconds idle", "ann has been idle 1d 1h 1m 1s"},
      {":srv 317 me ann soon x :odd", "ann has been idle soon"},
      {":srv 318 me ann :End of /WHOIS list.", "End of /WHOIS list: ann"},
      {":srv 319 me ann :@#a #b", "ann is on @#a #b"},
      {":srv 330 me ann acct :is logged in as", "ann is logged in as acct"},
      {":srv 332 me #a :the topic", "Topic of #a: the topic"},
      {":srv 333 me #a bob!b@h 1700000000", "Topic of #a set by bob at " + at},
      {":srv 333 me #a bob", "Topic of #a set by bob"},
      {":srv 333 me #a bob notatime", "Topic of #a set by bob at notatime"},
      {":srv 353 me = #a :@ann +bob carl", "Names #a: @ann +bob carl"},
      {":srv 366 me #a :End of /NAMES list.", "End of /NAMES list: #a"},
      {":srv 401 me zed :No such nick/channel", "No such nick: zed"},
      {":srv 403 me #zed :No such channel", "No such channel: #zed"},
      {":srv 474 me #a :Cannot join channel (+b)", "Cannot join channel (+b): #a"},
      {":srv 421 me FOO :Unknown command", "Unknown command: FOO"},
      {":srv 451 me :You have not registered", "You have not registered"},
      {":srv 372 me :- motd line", "- motd line"},
      {":srv 372 me", ""},         // nothing past the receiver
      {":srv PRIVMSG me :hi", ""},  // no numeric
      {":srv 12 me :x", ""},
      {":srv 1234 me :x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.line), c.text) << c.line;
}

TEST(NumericText, LocalTimeOfNoTimeIsTheTextAsItCame) {
  EXPECT_EQ(LocalTimeText("12ab"), "12ab");
  EXPECT_EQ(LocalTimeText(""), "");
  EXPECT_EQ(LocalTimeText("99999999999999999999999"), "99999999999999999999999");
  EXPECT_EQ(LocalTimeText("1700000000"), LocalTimeText(int64{1700000000}));
  EXPECT_EQ(LocalTimeText(int64{1700000000}).size(), std::string("2023-11-14 22:13:20").size());
}

}  // namespace
