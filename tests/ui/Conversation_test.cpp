// What a conversation shows and where replies go, through the real server
// window, router and conversation windows on the protocol harness: a kick of
// our own nick, the topic at join and "/topic", and the replies to typed
// requests (WHOIS, NAMES, errors naming a target, services' notices).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NumericText.h"
#include "support/ProtocolHarness.h"
#include "ui/MainWindow.h"
#include "ui/Qelvo_ChanWin.h"

namespace {

using qvtest::ProtocolHarness;
using Lines = std::vector<std::string>;
// What a step showed, window by window ("" the server window), plain.
using Seen = std::vector<std::pair<std::string, std::string>>;

// "me" in #lobby (with op and bob) and #dev, a query with ann open.
class Conversation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.Type("/setnick me"));
    for (const char* line : {":srv 001 me :Welcome", ":me!u@h JOIN :#lobby", ":srv 353 me = #lobby :me @op bob",
                             ":srv 366 me #lobby :End of /NAMES list.", ":me!u@h JOIN :#dev",
                             ":ann!a@h PRIVMSG me :hi"})
      h.Feed(line);
    ASSERT_NE(h.FindChannel("#lobby"), nullptr);
    ASSERT_NE(h.FindChannel("#dev"), nullptr);
    ASSERT_NE(h.Find("ann"), nullptr);
  }
  Seen Shown() const { return h.Last().shown; }

  ProtocolHarness h;
};

TEST_F(Conversation, AKickOfOurNickLeavesTheWindowOutOfTheChannel) {
  h.Feed(":op!o@h KICK #lobby me :enough");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "You were kicked from #lobby by op (enough)"}})) << h.Record();
  EXPECT_EQ(h.Members("#lobby"), Lines{});
  EXPECT_TRUE(h.FindChannel("#lobby")->Kicked());

  // Typed text goes nowhere, and says why; commands still work.
  ASSERT_TRUE(h.Type("hello?", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{});
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "You are not in #lobby (kicked); /join #lobby to rejoin"}}));
  ASSERT_TRUE(h.Type("/whois op", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{"WHOIS op"});

  // Back in: the window talks again.
  h.Feed(":me!u@h JOIN :#lobby");
  EXPECT_FALSE(h.FindChannel("#lobby")->Kicked());
  ASSERT_TRUE(h.Type("back", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{"PRIVMSG #lobby :back"});

  // Kicked without a reason, then closed: no PART for a channel we are not in.
  h.Feed(":op!o@h KICK #lobby ME");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "You were kicked from #lobby by op"}}));
  ASSERT_TRUE(h.Close("#lobby"));
  EXPECT_EQ(h.Sent(), Lines{});
  EXPECT_EQ(h.Find("#lobby"), nullptr);
  // Another member's kick is the line it always was; the window stays in.
  h.Feed(":op!o@h KICK #dev bob :later");
  EXPECT_EQ(Shown(), (Seen{{"#dev", "<op> kicked <bob>, reason: later"}}));
  EXPECT_FALSE(h.FindChannel("#dev")->Kicked());
  ASSERT_TRUE(h.Close("#dev"));
  EXPECT_EQ(h.Sent(), Lines{"PART #dev"});
}

TEST_F(Conversation, TheTopicAtJoinAndWhoSetItShowOnSlashTopic) {
  ASSERT_TRUE(h.Type("/topic", "#dev"));
  EXPECT_EQ(Shown(), (Seen{{"#dev", "No topic is set"}}));
  EXPECT_EQ(h.Sent(), Lines{});

  h.Feed(":srv 332 me #dev :Dev talk");
  EXPECT_EQ(Shown(), (Seen{{"#dev", "Topic: Dev talk"}}));
  EXPECT_EQ(h.Title("#dev"), "#dev Dev talk");
  h.Feed(":srv 333 me #dev ann!a@h.example 1700000000");
  const std::string when = LocalTimeText(1700000000);
  EXPECT_EQ(Shown(), (Seen{{"#dev", "set by ann at " + when}}));
  ASSERT_TRUE(h.Type("/topic", "#dev"));
  EXPECT_EQ(Shown(), (Seen{{"#dev", "Topic: Dev talk (set by ann at " + when + ")"}}));
  EXPECT_EQ(h.Sent(), Lines{});

  // A change keeps its line and is who set it now.
  h.Feed("@time=2023-11-14T22:13:20.000Z :bob!b@h TOPIC #dev :Release day");
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].second.find("TOPIC <bob> Release day"), std::string::npos) << h.Record();
  ASSERT_TRUE(h.Type("/topic", "#dev"));
  EXPECT_EQ(Shown(), (Seen{{"#dev", "Topic: Release day (set by bob at " + when + ")"}}));
  // Setting it is as it was.
  ASSERT_TRUE(h.Type("/topic Ship it", "#dev"));
  EXPECT_EQ(h.Sent(), Lines{"TOPIC #dev :Ship it"});
  h.Feed(":srv 331 me #dev :No topic is set");
  EXPECT_EQ(Shown(), (Seen{{"#dev", "No topic is set"}}));
  ASSERT_TRUE(h.Type("/topic", "#dev"));
  EXPECT_EQ(Shown(), (Seen{{"#dev", "No topic is set"}}));
}

TEST_F(Conversation, WhoisRepliesGoWhereItWasTyped) {
  ASSERT_TRUE(h.Type("/whois carl", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{"WHOIS carl"});
  const std::vector<std::pair<std::string, std::string>> replies = {
      {":srv 311 me carl c host.example * :Carl Real", "<srv> carl is c@host.example (Carl Real)"},
      {":srv 312 me carl irc.example :The Server", "<srv> carl is on irc.example (The Server)"},
      {":srv 319 me carl :#dev @#lobby", "<srv> carl is on #dev @#lobby"},
      {":srv 301 me carl :gone fishing", "<srv> carl is away: gone fishing"},
      {":srv 330 me carl carl_acct :is logged in as", "<srv> carl is logged in as carl_acct"},
      {":srv 317 me carl 3725 1700000000 :seconds idle, signon time",
       "<srv> carl has been idle 1h 2m 5s, signed on at " + LocalTimeText(1700000000)},
      {":srv 671 me carl :is using a secure connection", "<srv> carl is using a secure connection"},
      {":srv 318 me carl :End of WHOIS list.", "<srv> End of WHOIS list: carl"},
  };
  for (const auto& [line, shown] : replies) {
    h.Feed(line);
    EXPECT_EQ(Shown(), (Seen{{"#lobby", shown}})) << line;
  }
  // Once it has ended, no window asked.
  h.Feed(":srv 311 me carl c host.example * :Carl Real");
  EXPECT_EQ(Shown(), (Seen{{"", "<srv> carl is c@host.example (Carl Real)"}}));

  // A nick that does not exist: the error and the end where it was typed.
  ASSERT_TRUE(h.Type("/whois zed", "ann"));
  h.Feed(":srv 401 me zed :No such nick/channel");
  EXPECT_EQ(Shown(), (Seen{{"ann", "<srv> No such nick: zed"}}));
  h.Feed(":srv 318 me zed :End of WHOIS list");
  EXPECT_EQ(Shown(), (Seen{{"ann", "<srv> End of WHOIS list: zed"}}));
  h.Feed(":srv 401 me zed :No such nick/channel");
  EXPECT_EQ(Shown(), (Seen{{"", "<srv> No such nick: zed"}}));

  // A window closed before its reply: the reply goes to the server window.
  ASSERT_TRUE(h.Type("/whois carl", "ann"));
  ASSERT_TRUE(h.Close("ann"));
  h.Feed(":srv 311 me carl c host.example * :Carl Real");
  EXPECT_EQ(Shown(), (Seen{{"", "<srv> carl is c@host.example (Carl Real)"}}));
}

TEST_F(Conversation, ErrorsGoToTheirTargetsWindowElseWhereTheLineWasTyped) {
  const struct {
    const char* typedIn;
    const char* typed;  // null: nothing typed before the line
    const char* line;
    Seen shown;
  } cases[] = {
      {"#lobby", "/msg zed hi", ":srv 401 me zed :No such nick/channel", {{"#lobby", "<srv> No such nick: zed"}}},
      {"ann", "/join club", ":srv 473 me #club :Cannot join channel (+i)",
       {{"ann", "<srv> Cannot join channel (+i): #club"}}},
      {"ann", nullptr, ":srv 404 me #dev :Cannot send to channel", {{"#dev", "<srv> Cannot send to channel: #dev"}}},
      {"#lobby", nullptr, ":srv 401 me ann :No such nick/channel", {{"ann", "<srv> No such nick: ann"}}},
      {"#lobby", nullptr, ":srv 441 me bob #dev :They aren't on that channel",
       {{"#dev", "<srv> They aren't on that channel: bob #dev"}}},
      {"#lobby", nullptr, ":srv 403 me #gone :No such channel", {{"", "<srv> No such channel: #gone"}}},
      {"#lobby", nullptr, ":srv 433 me bob :Nickname is already in use", {{"", "<srv> Nickname is already in use: bob"}}},
      // Away, in answer to a message to a nick without a window.
      {"#dev", "/msg carl ping", ":srv 301 me carl :at lunch", {{"#dev", "<srv> carl is away: at lunch"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.typed) ASSERT_TRUE(h.Type(c.typed, c.typedIn));
    h.Feed(c.line);
    EXPECT_EQ(Shown(), c.shown) << h.Record();
  }
}

TEST_F(Conversation, TypedNamesAreListedWhereTyped) {
  // For a channel with a window: listed where typed, and the list filled.
  ASSERT_TRUE(h.Type("/names #dev", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{"NAMES #dev"});
  h.Feed(":srv 353 me = #dev :@me +bob carl");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<srv> Names #dev: @me +bob carl"}})) << h.Record();
  EXPECT_EQ(h.Members("#dev"), (Lines{"me", "bob", "carl"}));
  h.Feed(":srv 366 me #dev :End of /NAMES list.");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<srv> End of /NAMES list: #dev"}}));

  // In the channel's own window: listed there as well.
  ASSERT_TRUE(h.Type("/names #dev", "#dev"));
  EXPECT_EQ(h.Sent(), Lines{"NAMES #dev"});
  h.Feed(":srv 353 me = #dev :@me +bob carl dan");
  EXPECT_EQ(Shown(), (Seen{{"#dev", "<srv> Names #dev: @me +bob carl dan"}}));
  EXPECT_EQ(h.Members("#dev"), (Lines{"me", "bob", "carl", "dan"}));
  h.Feed(":srv 366 me #dev :End of /NAMES list.");
  EXPECT_EQ(Shown(), (Seen{{"#dev", "<srv> End of /NAMES list: #dev"}}));

  // A channel we are not in: only where typed, in two replies.
  ASSERT_TRUE(h.Type("/names #far", "ann"));
  EXPECT_EQ(h.Sent(), Lines{"NAMES #far"});
  h.Feed(":srv 353 me = #far :x y");
  h.Feed(":srv 353 me = #far :z");
  EXPECT_EQ(Shown(), (Seen{{"ann", "<srv> Names #far: z"}}));
  h.Feed(":srv 366 me #far :End of /NAMES list.");
  EXPECT_EQ(Shown(), (Seen{{"ann", "<srv> End of /NAMES list: #far"}}));
  EXPECT_EQ(h.CountWindows(), 3);

  // Names nobody typed for fill the list and show nothing, as ever.
  h.Feed(":srv 353 me = #dev :@me eve");
  EXPECT_EQ(Shown(), Seen{});
  h.Feed(":srv 366 me #dev :End of /NAMES list.");
  EXPECT_EQ(Shown(), (Seen{{"", "<srv> End of /NAMES list: #dev"}}));
}

TEST_F(Conversation, ServicesAnswerWhereTheUserWroteToThem) {
  ASSERT_TRUE(h.Type("/msg NickServ identify sekrit", "#dev"));
  h.Feed(":NickServ!s@services. NOTICE me :You are now identified");
  EXPECT_EQ(Shown(), (Seen{{"#dev", "NOTICE from <NickServ>: You are now identified"}}));
  // Another sender's notice, and a service the user never wrote to.
  h.Feed(":bob!b@h NOTICE me :psst");
  EXPECT_EQ(Shown(), (Seen{{"", "NOTICE from <bob>: psst"}}));
  h.Feed(":ChanServ!s@services. NOTICE me :Welcome");
  EXPECT_EQ(Shown(), (Seen{{"", "NOTICE from <ChanServ>: Welcome"}}));
  // The last window it was written from wins.
  ASSERT_TRUE(h.Type("/msg nickserv info", "ann"));
  h.Feed(":NickServ!s@services. NOTICE me :Information");
  EXPECT_EQ(Shown(), (Seen{{"ann", "NOTICE from <NickServ>: Information"}}));
}

TEST_F(Conversation, AnInvitationShowsInTheServerWindowAndWhereTheUserIs) {
  ASSERT_TRUE(h.Type("hello", "#dev"));
  h.Feed(":op!o@h INVITE me :#club");
  const std::string told = "<op> invites you to #club; type /join #club";
  EXPECT_EQ(Shown(), (Seen{{"", told}, {"#dev", told}})) << h.Record();
  // Typing in the server window last: shown there only.
  ASSERT_TRUE(h.Type("/whois bob"));
  h.Feed(":op!o@h INVITE me :#club");
  EXPECT_EQ(Shown(), (Seen{{"", told}}));
}

TEST_F(Conversation, PendingRequestsAreBounded) {
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(h.Type("/whois nick" + std::to_string(i), "#lobby"));
  h.Feed(":srv 318 me nick0 :End of WHOIS list");
  EXPECT_EQ(Shown(), (Seen{{"", "<srv> End of WHOIS list: nick0"}}));
  h.Feed(":srv 318 me nick99 :End of WHOIS list");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<srv> End of WHOIS list: nick99"}}));
  // A few for one target.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.Type("/whois carl", "#dev"));
  int inDev = 0;
  for (int i = 0; i < 10; ++i) {
    h.Feed(":srv 318 me carl :End of WHOIS list");
    inDev += Shown() == Seen{{"#dev", "<srv> End of WHOIS list: carl"}};
  }
  EXPECT_EQ(inDev, static_cast<int>(QELVO_REQUESTS_PER_TARGET));
}

}  // namespace
