// What today's protocol words and tags show, through the real server window,
// router and conversation windows on the protocol harness: lines of the past
// with their time, the server's echo of our messages, host and name changes,
// invitations, netsplit and netjoin summaries, standard replies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "core/MessageTags.h"
#include "support/ClockZone.h"
#include "support/ProtocolHarness.h"
#include "ui/MainWindow.h"

namespace {

using qvtest::ProtocolHarness;
using Lines = std::vector<std::string>;
// What a step showed, window by window ("" the server window), plain.
using Seen = std::vector<std::pair<std::string, std::string>>;

const std::string C = "\x01";  // the CTCP delimiter

// "me" in #lobby (with bob and carl) and #other (with carl), the clock's
// zone UTC.
class ModernLines : public testing::Test {
 protected:
  void SetUp() override {
    zone_.Set("UTC");
    ASSERT_TRUE(h.Type("/setnick me"));
    for (const char* line : {":srv 001 me :Welcome", ":me!u@h JOIN :#lobby", ":srv 353 me = #lobby :me bob carl",
                             ":me!u@h JOIN :#other", ":srv 353 me = #other :me carl"})
      h.Feed(line);
    ASSERT_NE(h.FindChannel("#lobby"), nullptr);
    ASSERT_NE(h.FindChannel("#other"), nullptr);
  }
  void EchoMessageOn() {
    // As the sign-on leaves it once the server has acknowledged the caps.
    h.Server()->Router().SetCapEnabled("echo-message", true);
    h.Server()->Router().SetCapEnabled("server-time", true);
  }
  Seen Shown() const { return h.Last().shown; }

  ProtocolHarness h;
  qvtest::ClockZone zone_;
};

TEST_F(ModernLines, LinesOfThePastShowTheirTimeAndLiveOnesDoNot) {
  h.Feed("@time=2020-01-02T03:04:05.678Z :bob!b@h PRIVMSG #lobby :old news");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "[2020-01-02 03:04] <bob>\told news"}}));
  // Tagged with the time it arrived, or untagged: no time shown.
  h.Feed("@time=" + FormatServerTime(StampNow()) + " :bob!b@h PRIVMSG #lobby :now");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<bob>\tnow"}}));
  // A line without a sender, shown as it came, gets its time too.
  h.Feed("@time=2020-01-02T03:04:05.678Z NOTICE AUTH :from then");
  EXPECT_EQ(Shown(), (Seen{{"", "[2020-01-02 03:04] NOTICE AUTH :from then"}}));
  // A time that is none is the arrival's; a tag never reads as the source.
  h.Feed("@time=2020-02-30T03:04:05.678Z;account=:evil!e@h :bob!b@h PRIVMSG #lobby :hi");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<bob>\thi"}}));
}

TEST_F(ModernLines, WithoutEchoMessageOurLinesShowWhenQueued) {
  ASSERT_TRUE(h.Type("hello", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{"PRIVMSG #lobby :hello"});
  EXPECT_EQ(Shown(), (Seen{{"#lobby", ">self<\thello"}}));
}

TEST_F(ModernLines, WithEchoMessageOurLinesShowOnceWhenEchoed) {
  EchoMessageOn();
  ASSERT_TRUE(h.Type("hello", "#lobby"));
  EXPECT_EQ(h.Sent(), Lines{"PRIVMSG #lobby :hello"});
  EXPECT_EQ(Shown(), Seen{});
  h.Feed("@time=" + FormatServerTime(StampNow()) + " :me!u@h PRIVMSG #lobby :hello");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", ">self<\thello"}}));

  // To a nick without a query window: where it was typed; no window opens.
  const int32 windows = h.CountWindows();
  ASSERT_TRUE(h.Type("/msg bob psst", "#other"));
  EXPECT_EQ(h.Sent(), Lines{"PRIVMSG bob :psst"});
  EXPECT_EQ(Shown(), Seen{});
  h.Feed(":me!u@h PRIVMSG bob :psst");
  EXPECT_EQ(Shown(), (Seen{{"#other", ">self< to <bob> :psst"}}));
  EXPECT_EQ(h.CountWindows(), windows);
  // A secret told to services shows masked when echoed, too.
  ASSERT_TRUE(h.Type("/msg NickServ identify pw", "#other"));
  EXPECT_EQ(h.Sent(), Lines{"PRIVMSG NickServ :identify pw"});
  h.Feed(":me!u@h PRIVMSG NickServ :identify pw");
  EXPECT_EQ(Shown(), (Seen{{"#other", ">self< to <NickServ> :identify ****"}}));
  EXPECT_EQ(h.CountWindows(), windows);
  // With a query window: there, never in a window of our own nick.
  h.Feed(":bob!b@h PRIVMSG me :yes?");
  ASSERT_NE(h.Find("bob"), nullptr);
  ASSERT_TRUE(h.Type("this", "bob"));
  h.Feed(":me!u@h PRIVMSG bob :this");
  EXPECT_EQ(Shown(), (Seen{{"bob", ">self<\tthis"}}));
  h.Feed(":me!u@h NOTICE bob :fyi");
  EXPECT_EQ(Shown(), (Seen{{"bob", "NOTICE to <bob>: fyi"}}));
  h.Feed(":me!u@h PRIVMSG #lobby :" + C + "ACTION waves" + C);
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "* <me>\twaves"}}));
  EXPECT_EQ(h.Find("me"), nullptr);

  // The echo of our automatic answers and of our requests: nothing shown,
  // nothing answered.
  h.Feed(":bob!b@h PRIVMSG me :" + C + "VERSION" + C);
  ASSERT_EQ(h.Sent().size(), 1u);
  h.Feed(":me!u@h " + h.Sent()[0]);
  EXPECT_EQ(Shown(), Seen{});
  h.Feed(":me!u@h PRIVMSG bob :" + C + "VERSION" + C);
  EXPECT_EQ(Shown(), Seen{});
  EXPECT_EQ(h.Sent(), Lines{});

  // Taken back (CAP DEL): shown when queued again.
  h.Server()->Router().SetCapEnabled("echo-message", false);
  ASSERT_TRUE(h.Type("again", "#lobby"));
  EXPECT_EQ(Shown(), (Seen{{"#lobby", ">self<\tagain"}}));
}

TEST_F(ModernLines, HostAndNameChangesShowWhereThePersonIs) {
  h.Feed(":carl!c@old CHGHOST carl2 :new.example");  // as InspIRCd sends it
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<carl> changed host to carl2@new.example"},
                            {"#other", "<carl> changed host to carl2@new.example"}}));
  h.Feed(":bob!b@h SETNAME :Bob Builder");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<bob> changed real name to: Bob Builder"}}));
  h.Feed(":zed!z@h SETNAME :Nobody Here");
  EXPECT_EQ(Shown(), Seen{});
  // Away and account news: for the member list, no line.
  h.Feed(":bob!b@h AWAY :lunch");
  h.Feed(":bob!b@h ACCOUNT bob");
  EXPECT_EQ(Shown(), Seen{});
  // Our own: the server window hears of it too.
  h.Feed(":me!u@h CHGHOST u cloak.example");
  EXPECT_EQ(Shown(), (Seen{{"", "<me> changed host to u@cloak.example"},
                            {"#lobby", "<me> changed host to u@cloak.example"},
                            {"#other", "<me> changed host to u@cloak.example"}}));
}

TEST_F(ModernLines, Invitations) {
  h.Feed(":ann!a@h INVITE me :#secret");
  EXPECT_EQ(Shown(), (Seen{{"", "<ann> invites you to #secret; type /join #secret"}}));
  h.Feed(":carl!c@h INVITE dave #lobby");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<carl> invited <dave> to #lobby"}}));
  h.Feed(":carl!c@h INVITE dave #elsewhere");
  EXPECT_EQ(Shown(), (Seen{{"", "<carl> invited <dave> to #elsewhere"}}));
}

TEST_F(ModernLines, NetsplitAndNetjoinShowOneSummaryPerChannel) {
  h.Feed(":bob!b@h PRIVMSG me :hi");  // a query window with bob
  ASSERT_NE(h.Find("bob"), nullptr);
  h.Feed("BATCH +s1 netsplit a.example b.example");
  h.Feed("@batch=s1 :bob!b@h QUIT :a.example b.example");
  // The query shows its QUIT as ever; the channels only lose the member.
  EXPECT_EQ(Shown(), (Seen{{"bob", "QUIT <bob> a.example b.example"}}));
  h.Feed("@batch=s1 :carl!c@h QUIT :a.example b.example");
  EXPECT_EQ(Shown(), Seen{});
  EXPECT_EQ(h.Members("#lobby"), Lines{"me"});
  EXPECT_EQ(h.Members("#other"), Lines{"me"});
  h.Feed("BATCH -s1");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "Netsplit a.example <-> b.example: 2 quit: bob, carl"},
                            {"#other", "Netsplit a.example <-> b.example: 1 quit: carl"}}));

  h.Feed("@time=2020-01-02T03:04:05.678Z BATCH +j1 netjoin a.example b.example");
  for (const char* nick : {"bob", "carl"}) h.Feed("@batch=j1 :" + std::string(nick) + "!x@h JOIN #lobby");
  EXPECT_EQ(h.Members("#lobby"), (Lines{"bob", "carl", "me"}));
  h.Feed("BATCH -j1");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "Netjoin a.example <-> b.example: 2 joined: bob, carl"}}));

  // Many: the names cut short, the count whole.
  h.Feed("BATCH +s2 netsplit a.example b.example");
  for (int i = 0; i < 12; ++i) h.Feed("@batch=s2 :n" + std::to_string(i) + "!x@h JOIN #other");
  for (int i = 0; i < 12; ++i) h.Feed("@batch=s2 :n" + std::to_string(i) + "!x@h QUIT :split");
  h.Feed("BATCH -s2");
  EXPECT_EQ(Shown(), (Seen{{"#other", "Netsplit a.example <-> b.example: 12 quit: n0, n1, n2, n3, n4, n5, n6, "
                                       "n7, n8, n9, \xE2\x80\xA6 and 2 more"}}));
}

TEST_F(ModernLines, OtherBatchesShowTheirLinesAndNestedOnesEndWithTheirParent) {
  h.Feed(":irc.modern.test BATCH +h1 chathistory :#lobby");  // as InspIRCd sends it
  h.Feed("@batch=h1;time=2020-01-02T03:04:05.678Z :bob!b@h PRIVMSG #lobby :earlier");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "[2020-01-02 03:04] <bob>\tearlier"}}));
  h.Feed("@batch=h1 BATCH +s3 netsplit a.example b.example");
  h.Feed("@batch=s3 :carl!c@h QUIT :a.example b.example");
  EXPECT_EQ(Shown(), Seen{});
  h.Feed(":irc.modern.test BATCH :-h1");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "Netsplit a.example <-> b.example: 1 quit: carl"},
                            {"#other", "Netsplit a.example <-> b.example: 1 quit: carl"}}));
  // A QUIT naming no open batch is shown as ever.
  h.Feed("@batch=s3 :bob!b@h QUIT :gone");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "QUIT <bob> gone"}}));
}

TEST_F(ModernLines, BatchesNeverEndedAreShownAtABound) {
  // Endless batches: the oldest end once too many are open.
  for (size_t i = 0; i < QELVO_BATCHES_OPEN + 5; ++i) {
    const std::string ref = "x" + std::to_string(i);
    h.Feed("BATCH +" + ref + " netjoin a.example b.example");
    h.Feed("@batch=" + ref + " :u" + std::to_string(i) + "!x@h JOIN #lobby");
  }
  int summaries = 0;
  for (size_t i = 0; i < 5; ++i) {
    // Each new one past the bound ended the oldest, which showed its summary.
    h.Feed("BATCH +y" + std::to_string(i) + " chathistory #lobby");
    summaries += static_cast<int>(Shown().size());
  }
  EXPECT_EQ(summaries, 5);
  // One that runs on: a summary every QELVO_BATCH_LINES lines.
  h.Feed("BATCH +long netsplit a.example b.example");
  for (int64 i = 0; i < QELVO_BATCH_LINES; ++i) h.Feed(":w" + std::to_string(i) + "!x@h JOIN #other");
  for (int64 i = 0; i < QELVO_BATCH_LINES; ++i) h.Feed("@batch=long :w" + std::to_string(i) + "!x@h QUIT :split");
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].first, "#other");
  EXPECT_EQ(Shown()[0].second.rfind("Netsplit a.example <-> b.example: 1000 quit: w0, w1, ", 0), 0u);
  // The rest when the connection ends: all but the 5 + 5 + 1 ended by newer ones.
  h.Post(BMessage(QeDC), "(connection lost)");
  size_t netjoins = 0;
  for (const auto& [window, line] : Shown())
    if (line.rfind("Netjoin", 0) == 0) ++netjoins;
  EXPECT_EQ(netjoins, QELVO_BATCHES_OPEN + 5 - 11);
}

TEST_F(ModernLines, StandardRepliesInTheWindowTheyAreAbout) {
  h.Feed(":srv FAIL JOIN CHANNEL_FULL #lobby :Channel is full");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "FAIL JOIN: Channel is full"}}));
  h.Feed(":srv WARN JOIN SOON #nowhere :Not yet");
  EXPECT_EQ(Shown(), (Seen{{"", "WARN JOIN: Not yet"}}));
  h.Feed(":srv FAIL * ACCOUNT_REQUIRED :Log in first");
  EXPECT_EQ(Shown(), (Seen{{"", "FAIL: Log in first"}}));
  h.Feed("NOTE REHASH DONE :Reloaded");
  EXPECT_EQ(Shown(), (Seen{{"", "NOTE REHASH: Reloaded"}}));
}

}  // namespace
