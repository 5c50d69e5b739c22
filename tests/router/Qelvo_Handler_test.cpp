#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "core/QelvoEvents.h"
#include "platform/app/BLooper.h"
#include "router/Qelvo_Handler.h"
#include "support/Fixtures.h"
#include "support/StandInWindows.h"

namespace {

using qvtest::Barrier;
using qvtest::RecordingWindow;
using qvtest::RoutedStandIn;
using qvtest::WaitUntil;

// A router on a stand-in server window of its own, welcomed as "me".
class Routing {
 public:
  Routing() {
    server_ = new RoutedStandIn(&alive_);
    server_->Show();
    // The welcome tells the router the user's nick.
    Feed(":srv 001 me :Welcome");
    Settle();
  }
  // Closes every window as the router does at the end, then the server.
  ~Routing() {
    BMessage qt(QeQT);
    OnThread([&] { server_->Router().MessageReceived(&qt); });
    server_->PostMessage(B_QUIT_REQUESTED);
    EXPECT_TRUE(WaitUntil([&] { return alive_ == 0; })) << "windows left open";
  }
  Routing(const Routing&) = delete;
  Routing& operator=(const Routing&) = delete;

  // Feeds one server line the way the reader does.
  void Feed(const char* line) {
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", line);
    BMessage event = ParseServerLine(buf);
    if (event.what != QeRC) return;
    server_->PostMessage(&event);
  }
  // Every line fed has been routed, and what went to the server window
  // itself has been handled there.
  void Settle() {
    ASSERT_TRUE(Barrier(server_));
    ASSERT_TRUE(Barrier(server_));
  }
  // Runs fn on the server's thread and waits for it.
  void OnThread(std::function<void()> fn) { ASSERT_TRUE(qvtest::CallOn(server_, std::move(fn))); }

  RoutedStandIn* server() const { return server_; }
  int alive() const { return alive_; }

 private:
  std::atomic<int> alive_{0};
  RoutedStandIn* server_ = nullptr;
};

class RouterTest : public ::testing::Test {
 protected:
  void Feed(const char* line) { routing_.Feed(line); }
  void Settle() { routing_.Settle(); }

  Routing routing_;
  RoutedStandIn* server_ = routing_.server();
};

struct RouteCase {
  const char* name;
  std::vector<const char*> setup;  // lines fed first
  const char* line;
  const char* window;  // null: the server window
  bool channel;
};

const std::vector<const char*> kLobby = {":me!u@h JOIN :#lobby"};
const std::vector<const char*> kQueryAnn = {":ann!a@h PRIVMSG me :psst"};
const std::vector<const char*> kChat = {":ME JOIN :#chat"};

const RouteCase kRouteCases[] = {
    {"text of a channel not joined", {}, ":ann!a@h PRIVMSG #lobby :hello", nullptr, false},
    {"own JOIN opens the channel", {}, ":me!u@h JOIN :#lobby", "#lobby", true},
    {"text of a joined channel", kLobby, ":ann!a@h PRIVMSG #lobby :hello", "#lobby", true},
    {"private message opens a query", {}, ":ann!a@h PRIVMSG me :psst", "ann", false},
    {"the same query, any case", kQueryAnn, ":ANN PRIVMSG me :again", "ann", false},
    {"no sender", {}, "PRIVMSG bob :no sender", nullptr, false},
    {"no sender, to me", {}, "PRIVMSG me :no sender, to me", nullptr, false},
    {"a sender named like a channel", {}, ":#evil PRIVMSG me :a sender named like a channel", nullptr,
     false},
    {"our own, echoed", kQueryAnn, ":me!u@h PRIVMSG ann :our own, echoed", "ann", false},
    {"our own, no window", {}, ":me!u@h PRIVMSG zoe :our own, no window", nullptr, false},
    {"server notice", {}, ":srv NOTICE me :server notice", nullptr, false},
    {"notice without a sender", {}, "NOTICE AUTH :*** Looking up your hostname", nullptr, false},
    {"another's JOIN opens nothing", {}, ":bob JOIN :#chat", nullptr, false},
    {"own JOIN in another case", {}, ":ME JOIN :#chat", "#chat", true},
    {"another's JOIN where we are", kChat, ":bob JOIN :#chat", "#chat", true},
    {"channel without ':'", {}, ":me JOIN #other", "#other", true},
    {"PART", kLobby, ":bob PART #lobby :bye", "#lobby", true},
    {"PART opens nothing", {}, ":bob PART #nowindow :bye", nullptr, false},
    {"PART with the channel only in the text", kChat, ":bob PART :#chat", "#chat", true},
    {"KICK of a channel not joined", {}, ":op KICK #kicked bob :flooding", nullptr, false},
    {"KICK", {":me JOIN #other"}, ":op KICK #other bob :flooding", "#other", true},
    {"MODE of a channel not joined", {}, ":ann MODE #moded +o bob", nullptr, false},
    {"channel MODE", kLobby, ":ann MODE #lobby +o bob", "#lobby", true},
    {"user MODE", {}, ":ann MODE ann +i", nullptr, false},
    {"TOPIC of a channel not joined", {}, ":ann TOPIC #topical :never joined", nullptr, false},
    {"TOPIC", kLobby, ":ann TOPIC #lobby :new topic", "#lobby", true},
    {"332", kLobby, ":srv 332 me #lobby :All about it", "#lobby", true},
    {"332 of a channel not joined", {}, ":srv 332 me #elsewhere :not joined", nullptr, false},
    {"332 naming no channel", kLobby, ":srv 332 me nochannel", nullptr, false},
    {"353 before the JOIN", {}, ":srv 353 me = &local :@ann bob", nullptr, false},
    {"own JOIN of a '&' channel", {}, ":me JOIN &local", "&local", true},
    {"353", {":me JOIN &local"}, ":srv 353 me = &local :@ann bob", "&local", true},
    {"353 without a blank after the name", {}, ":srv 353 me = #ended", nullptr, false},
    {"366", kLobby, ":srv 366 me #lobby :End of /NAMES list.", nullptr, false},
    {"001", {}, ":srv 001 me :Welcome", nullptr, false},
    {"ERROR", {}, "ERROR :Closing Link", nullptr, false},
    {"a target of colons only", {}, ":ann!a@h PRIVMSG ::: :colons only", "ann", false},
    {"text of an odd channel not joined", {}, ":x PRIVMSG #::weird :t", nullptr, false},
    {"own JOIN of an odd channel", {}, ":me JOIN #::weird", "#::weird", true},
    {"text of an odd channel joined", {":me JOIN #::weird"}, ":x PRIVMSG #::weird :t", "#::weird", true},
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.line; }

// Each row is a test of its own on a router of its own: only its setup
// lines came before.
class EachEventLandsInItsWindow : public ::testing::TestWithParam<RouteCase> {};

TEST_P(EachEventLandsInItsWindow, Row) {
  const RouteCase& c = GetParam();
  Routing routing;
  RoutedStandIn* server = routing.server();
  for (const char* line : c.setup) routing.Feed(line);
  routing.Settle();
  const size_t opened = server->OpenedCount();
  const size_t serverHad = server->Got().size();
  RecordingWindow* had = c.window ? server->Opened(c.window) : nullptr;
  // The window has handled what its setup brought it.
  if (had) {
    ASSERT_TRUE(Barrier(had));
  }
  const size_t windowHad = had ? had->Got().size() : 0;

  routing.Feed(c.line);
  routing.Settle();
  if (!c.window) {
    ASSERT_TRUE(server->WaitForGot(serverHad + 1));
    EXPECT_EQ(server->Got().back(), c.line);
    EXPECT_EQ(server->OpenedCount(), opened);  // opens nothing
    return;
  }
  RecordingWindow* w = server->Opened(c.window);
  ASSERT_NE(w, nullptr);
  // Opened by this line, or by its setup; nothing else.
  EXPECT_EQ(server->OpenedCount(), opened + (had ? 0 : 1));
  if (had) {
    EXPECT_EQ(w, had);
  }
  EXPECT_EQ(w->channel, c.channel);
  ASSERT_TRUE(w->WaitForGot(windowHad + 1));
  EXPECT_EQ(w->Got().back(), c.line);
  EXPECT_EQ(server->Got().size(), serverHad);  // not the server window too
}

INSTANTIATE_TEST_SUITE_P(RouterTest, EachEventLandsInItsWindow, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(RouterTest, QuitAndNickReachOnlyTheWindowsOfTheNick) {
  Feed(":me JOIN #a");
  Feed(":ann PRIVMSG me :hi");
  Feed(":me JOIN #b");
  Feed(":bob JOIN #a");
  Feed(":srv 353 me = #b :@carl +BOB eve");
  Settle();
  ASSERT_EQ(server_->OpenedCount(), 3u);
  RecordingWindow* a = server_->Opened("#a");
  RecordingWindow* ann = server_->Opened("ann");
  RecordingWindow* b = server_->Opened("#b");
  ASSERT_TRUE(WaitUntil([&] { return a->Got().size() == 2 && ann->Got().size() == 1 && b->Got().size() == 2; }));
  size_t serverHad = server_->Got().size();
  const char* lines[] = {
      ":bob QUIT :gone",     // #a and #b
      ":ann NICK anna",      // the query only
      ":carl NICK :karl",    // #b
      ":KARL QUIT :later",   // #b, under its new name, any case
      ":eve!e@h KICK #b me", // we are out of #b
      ":op KICK #b eve :x",  // #b
      ":eve QUIT :kicked",   // nowhere now
      ":dave QUIT :never seen",
      ":me NICK :myself",    // #a: we are still there
  };
  for (const char* l : lines) Feed(l);
  Settle();
  const std::vector<std::string> inA = {":me JOIN #a", ":bob JOIN #a", ":bob QUIT :gone", ":me NICK :myself"};
  const std::vector<std::string> inAnn = {":ann PRIVMSG me :hi", ":ann NICK anna"};
  const std::vector<std::string> inB = {":me JOIN #b",          ":srv 353 me = #b :@carl +BOB eve",
                                        ":bob QUIT :gone",      ":carl NICK :karl",
                                        ":KARL QUIT :later",    ":eve!e@h KICK #b me",
                                        ":op KICK #b eve :x"};
  ASSERT_TRUE(WaitUntil([&] {
    return a->Got().size() >= inA.size() && ann->Got().size() >= inAnn.size() && b->Got().size() >= inB.size();
  }));
  EXPECT_EQ(a->Got(), inA);
  EXPECT_EQ(ann->Got(), inAnn);
  EXPECT_EQ(b->Got(), inB);
  // Every one of them reaches the server window as well.
  ASSERT_TRUE(WaitUntil([&] { return server_->Got().size() == serverHad + 7; }));
  // The router follows its own nick: a JOIN of the new one opens a window.
  Feed(":myself JOIN #c");
  Settle();
  EXPECT_NE(server_->Opened("#c"), nullptr);
}

TEST_F(RouterTest, QueryWindowsOfStrangersAreBounded) {
  routing_.OnThread([&] { server_->Router().SetUnaskedBounds(3, QELVO_UNASKED_PERIOD, 1000); });
  size_t serverHad = server_->Got().size();
  for (int i = 0; i < 12; ++i) Feed((":n" + std::to_string(i) + " PRIVMSG me :hello " + std::to_string(i)).c_str());
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 3u);
  // Nothing is lost: the rest show in the server window, then one summary.
  ASSERT_TRUE(WaitUntil([&] { return server_->Got().size() == serverHad + 10; }));
  std::vector<std::string> got = server_->Got();
  for (int i = 3; i < 12; ++i)
    EXPECT_EQ(got[serverHad + i - 3], ":n" + std::to_string(i) + " PRIVMSG me :hello " + std::to_string(i));
  EXPECT_EQ(got.back(),
            "9 private messages from new senders: n3, n4, n5, n6, n7, n8, n9, n10, \xE2\x80\xA6; "
            "type /query <nick> to open");
  // Whom the user wrote to or asked for is never refused.
  routing_.OnThread([&] { server_->Router().NoteSentLine("PRIVMSG chan,#x,n20 :hi"); });
  Feed(":n20 PRIVMSG me :answer");
  BMessage nw(QeNW);
  nw.AddString(QELVO_WINTARGET, "n21");
  server_->PostMessage(&nw);
  Feed(":N21 PRIVMSG me :there you are");
  Feed(":chan PRIVMSG me :me too");
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 6u);
  for (const char* t : {"n20", "n21", "chan"}) EXPECT_NE(server_->Opened(t), nullptr) << t;
  // A second burst has a summary of its own.
  Feed(":late PRIVMSG me :x");
  ASSERT_TRUE(WaitUntil([&] {
    return server_->Got().back() == "1 private message from new senders: late; type /query <nick> to open";
  }));
}

TEST_F(RouterTest, StrangersOpenAtMostSoManyAtOnce) {
  routing_.OnThread([&] { server_->Router().SetUnaskedBounds(100, QELVO_UNASKED_PERIOD, 2); });
  Feed(":ann PRIVMSG me :1");
  Feed(":bob PRIVMSG me :2");
  Feed(":cyd PRIVMSG me :3");
  Settle();
  ASSERT_EQ(server_->OpenedCount(), 2u);
  // Closing one makes room for the next.
  RecordingWindow* ann = server_->Opened("ann");
  ann->PostMessage(B_QUIT_REQUESTED);
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 1; }));
  Feed(":cyd PRIVMSG me :4");
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 3u);
  EXPECT_NE(server_->Opened("cyd"), nullptr);
}

TEST_F(RouterTest, QueryOnRequestOnlyOnce) {
  BMessage nw(QeNW);
  nw.AddString(QELVO_WINTARGET, "carl");
  server_->PostMessage(&nw);
  server_->PostMessage(&nw);
  BMessage none(QeNW);  // without the field: nothing
  server_->PostMessage(&none);
  Settle();
  EXPECT_EQ(server_->OpenedCount(), 1u);
  ASSERT_NE(server_->Opened("carl"), nullptr);
  // Asked for again, the open window comes to the front.
  ASSERT_TRUE(Barrier(server_->Opened("carl")));
  EXPECT_EQ(server_->Opened("carl")->activations.load(), 2);
  int32 n = 0;
  routing_.OnThread([&] { n = server_->Router().CountWindows(); });
  EXPECT_EQ(n, 1);
}

// With server-time the welcome comes tagged; it still names the nick.
TEST_F(RouterTest, TaggedWelcomeNamesTheNick) {
  Feed("@time=2026-01-01T00:00:00.000Z :srv 001 me_ :Welcome");
  Settle();
  std::string own;
  routing_.OnThread([&] { own = server_->Router().OwnNick(); });
  EXPECT_EQ(own, "me_");
}

// A window is told the user's nick (and the highlight words) before its
// first event and again when the nick changes; a name brings its window
// forward, folded as the server folds.
TEST_F(RouterTest, WindowsLearnTheMentionWordsAndANameShowsItsWindow) {
  Feed(":me JOIN #lobby");
  Settle();
  RecordingWindow* w = server_->Opened("#lobby");
  ASSERT_NE(w, nullptr);
  auto told = [w] {
    std::vector<std::string> nicks;
    for (const BMessage& e : w->Events()) {
      const char* nick = nullptr;
      if (e.what == QeMW && e.FindString(QELVO_OWNNICK, &nick) == B_OK) nicks.push_back(nick);
      if (e.what == QeRC && nicks.empty()) nicks.push_back("an event first");
    }
    return nicks;
  };
  ASSERT_TRUE(WaitUntil([&] { return !told().empty(); }));
  EXPECT_EQ(told(), std::vector<std::string>{"me"});
  Feed(":me!u@h NICK :me2");
  Feed(":bob!b@h NICK :bobby");
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return told().size() >= 2; }));
  EXPECT_EQ(told(), (std::vector<std::string>{"me", "me2"}));

  bool shown = false, none = true;
  routing_.OnThread([&] {
    shown = server_->Router().ShowWindow("#LOBBY");
    none = server_->Router().ShowWindow("#none");
  });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(none);
}

TEST_F(RouterTest, AClosedWindowIsForgottenAndReopenedFresh) {
  Feed(":ann PRIVMSG me :one");
  Settle();
  RecordingWindow* w = server_->Opened("ann");
  ASSERT_NE(w, nullptr);
  w->PostMessage(B_QUIT_REQUESTED);  // the user's close box
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 0; }));
  int32 n = -1;
  routing_.OnThread([&] { n = server_->Router().CountWindows(); });
  EXPECT_EQ(n, 0);
  // A QeRW for a window that is not registered changes nothing.
  BMessage stale(QeRW);
  stale.AddPointer(QELVO_WINTARGET, w);
  server_->PostMessage(&stale);
  Feed(":ann PRIVMSG me :two");
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 1; }));
  EXPECT_EQ(server_->OpenedCount(), 2u);
}

TEST_F(RouterTest, ShutdownClosesNewestFirstAndPrintsIt) {
  Feed(":me JOIN #a");
  Feed(":ann PRIVMSG me :hi");
  Feed(":me JOIN #b");
  Feed(":me JOIN #\x1b]0;owned\x07\x08\xe2\x80\xae");
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 4; }));
  testing::internal::CaptureStdout();
  BMessage qt(QeQT);
  routing_.OnThread([&] { server_->Router().MessageReceived(&qt); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "IRC-HANDLER POWERING DOWN\n"
            "Removing win #0 (#^[]0;owned^G^H\\xE2\\x80\\xAE) OK\n"
            "Removing win #1 (#b) OK\n"
            "Removing win #2 (ann) OK\n"
            "Removing win #3 (#a) OK\n"
            "Closed all windows.\n");
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 0; }));
}

TEST_F(RouterTest, UserCloseDuringShutdownIsSafe) {
  // Many windows closing by themselves while the router closes them all.
  for (int i = 0; i < 40; ++i) {
    char line[64];
    snprintf(line, sizeof line, ":me JOIN #c%d", i);
    Feed(line);
  }
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 40; }));
  std::vector<RecordingWindow*> half;
  for (int i = 0; i < 40; i += 2) {
    char t[16];
    snprintf(t, sizeof t, "#c%d", i);
    half.push_back(server_->Opened(t));
  }
  for (auto* w : half) w->PostMessage(B_QUIT_REQUESTED);
  BMessage qt(QeQT);
  testing::internal::CaptureStdout();
  routing_.OnThread([&] { server_->Router().MessageReceived(&qt); });
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(WaitUntil([&] { return routing_.alive() == 0; }));
}

TEST_F(RouterTest, LongTargetsNeverOverflow) {
  std::string longNick(600, 'n');
  std::string line = ":" + longNick + " PRIVMSG me :hi";
  Feed(line.c_str());
  std::string chan = ":x JOIN #" + std::string(200, 'c');
  Feed(chan.c_str());
  std::string exact = ":" + std::string(127, 'e') + " PRIVMSG me :fits";
  Feed(exact.c_str());
  Settle();
  // Too long for a window's target: shown in the server window instead.
  EXPECT_EQ(server_->OpenedCount(), 1u);
  EXPECT_NE(server_->Opened(std::string(127, 'e').c_str()), nullptr);
}

}  // namespace

namespace {

// After a 005, the channel types and the case mapping decide which window a
// line goes to.
TEST_F(RouterTest, ChannelTypesAndCaseMappingFromThe005) {
  // Until told: '#' and '&' only, rfc1459 folding.
  Feed(":me!u@h JOIN :+plus");
  Feed(":me!u@h JOIN :#[a]");
  Feed(":x!x@h PRIVMSG #{A} :folded");
  Settle();
  EXPECT_EQ(server_->Opened("+plus"), nullptr);
  RecordingWindow* bracket = server_->Opened("#[a]");
  ASSERT_NE(bracket, nullptr);
  ASSERT_TRUE(bracket->WaitForGot(2));
  EXPECT_EQ(bracket->Got().back(), ":x!x@h PRIVMSG #{A} :folded");

  Feed(":srv 005 me CHANTYPES=#+ CASEMAPPING=ascii STATUSMSG=@+ :are supported by this server");
  Feed(":me!u@h JOIN :+plus");
  Feed(":me!u@h JOIN :&amp");  // no longer a channel: shown in the server window
  Feed(":x!x@h PRIVMSG #{A} :not the same under ascii");
  Feed(":x!x@h PRIVMSG #[A] :the same");
  Feed(":srv 353 me = +plus :@ann bob");
  Settle();
  RecordingWindow* plus = server_->Opened("+plus");
  ASSERT_NE(plus, nullptr);
  EXPECT_TRUE(plus->channel);
  EXPECT_EQ(server_->Opened("&amp"), nullptr);
  ASSERT_TRUE(bracket->WaitForGot(3));
  EXPECT_EQ(bracket->Got().back(), ":x!x@h PRIVMSG #[A] :the same");
  ASSERT_TRUE(plus->WaitForGot(2));
  EXPECT_EQ(plus->Got().back(), ":srv 353 me = +plus :@ann bob");
  // The nick index folds by the mapping too.
  routing_.OnThread([&] {
    EXPECT_EQ(server_->Router().WindowsOf("ANN").size(), 1u);
    EXPECT_TRUE(server_->Router().WindowsOf("{ann}").empty());
  });
  // A message to the ranks of a channel goes to the channel, marked.
  size_t had = plus->Got().size();
  Feed(":bob!b@h PRIVMSG @+plus :ops only");
  Settle();
  ASSERT_TRUE(plus->WaitForGot(had + 1));
  EXPECT_EQ(plus->Got().back(), ":bob!b@h PRIVMSG @+plus :ops only");
  EXPECT_EQ(server_->Opened("bob"), nullptr);  // no query window
}

// away-notify, account-notify, chghost and setname reach the channel
// windows listing the sender, not the server window or a query.
TEST_F(RouterTest, MemberNewsReachTheChannelsOfTheMember) {
  Feed(":me JOIN #a");
  Feed(":me JOIN #b");
  Feed(":srv 353 me = #a :@+bob ann");
  Feed(":bob!b@h JOIN #b");
  Feed(":bob!b@h PRIVMSG me :hi");
  Settle();
  RecordingWindow* a = server_->Opened("#a");
  RecordingWindow* b = server_->Opened("#b");
  RecordingWindow* query = server_->Opened("bob");
  ASSERT_TRUE(a && b && query);
  ASSERT_TRUE(a->WaitForGot(2) && b->WaitForGot(2) && query->WaitForGot(1));
  const size_t serverHad = server_->Got().size();
  for (const char* line : {":bob!b@h AWAY :lunch", ":bob!b@h ACCOUNT bobby", ":bob!b@h CHGHOST b new.host",
                           ":bob!b@h SETNAME :Bob", ":ann!a@h AWAY"})
    Feed(line);
  Feed(":zed!z@h AWAY :nobody knows zed");
  Feed(":zed!z@h SETNAME :Zed");  // no window holds zed: news for none
  Settle();
  ASSERT_TRUE(a->WaitForGot(7) && b->WaitForGot(6));
  const std::vector<std::string> inA = a->Got(), inB = b->Got();
  EXPECT_EQ(std::vector<std::string>(inA.begin() + 2, inA.end()),
            (std::vector<std::string>{":bob!b@h AWAY :lunch", ":bob!b@h ACCOUNT bobby", ":bob!b@h CHGHOST b new.host",
                                      ":bob!b@h SETNAME :Bob", ":ann!a@h AWAY"}));
  EXPECT_EQ(std::vector<std::string>(inB.begin() + 2, inB.end()),
            (std::vector<std::string>{":bob!b@h AWAY :lunch", ":bob!b@h ACCOUNT bobby", ":bob!b@h CHGHOST b new.host",
                                      ":bob!b@h SETNAME :Bob"}));
  // The query with bob hears bob's news too.
  ASSERT_TRUE(query->WaitForGot(5));
  const std::vector<std::string> inQuery = query->Got();
  EXPECT_EQ(std::vector<std::string>(inQuery.begin() + 1, inQuery.end()),
            (std::vector<std::string>{":bob!b@h AWAY :lunch", ":bob!b@h ACCOUNT bobby", ":bob!b@h CHGHOST b new.host",
                                      ":bob!b@h SETNAME :Bob"}));
  EXPECT_EQ(server_->Got().size(), serverHad);
}

}  // namespace
