// The time before every line, through the whole client: /settimestamps
// keeps to its words, is stored and reaches every window at once; a line
// the server stamped carries the server's time, and a line played back from
// today leaves its time to the column.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "core/MessageTags.h"
#include "platform/interface/BTextView.h"
#include "support/ClockZone.h"
#include "support/ProtocolHarness.h"
#include "ui/ClientHarness.h"
#include "ui/Qelvo_ChanWin.h"

using namespace qvclient;

namespace {

const std::string E = "\x06";  // the style escape

StampMode ModeOf(Qelvo_MsgWin* w) {
  return Client::OnWindow(w, [&] { return w->TextView()->GetStampMode(); });
}

TEST(TimestampsCommand, KeepsToItsWordsIsStoredAndReachesEveryWindow) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  const std::string refused = E + "BTime stamps on, off or with seconds?" + E + "N " + E +
                              "Iusage: /settimestamps on|off|seconds  a time before every line";
  {
    Client client;
    ASSERT_TRUE(client.Type("/query pal"));
    Qelvo_MsgWin* pal = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (pal = client.Find("pal")) != nullptr; }));
    EXPECT_EQ(ModeOf(pal), StampMode::Minutes);
    EXPECT_EQ(ModeOf(client.window()), StampMode::Minutes);

    const struct {
      std::string typed;
      std::string shown;
    } steps[] = {
        {"/settimestamps", SettingShown("Time stamps:", "on")},
        {"/settimestamps maybe", refused},
        {"/settimestamps on off", refused},
        {"/settimestamps SECONDS", SettingShown("Time stamps:", "seconds")},
        {"/settimestamps", SettingShown("Time stamps:", "seconds")},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.typed);
      EXPECT_EQ(ShownAfter(client, step.typed), PlainLines({step.shown}));
    }
    EXPECT_EQ(ModeOf(client.window()), StampMode::Seconds);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return ModeOf(pal) == StampMode::Seconds; }));
    std::string prefs = qvtest::ReadFile(env.SettingsFile());
    EXPECT_NE(prefs.find("TIMESTAMPS string seconds\n"), std::string::npos) << prefs;

    EXPECT_EQ(ShownAfter(client, "/settimestamps off"), PlainLines({SettingShown("Time stamps:", "off")}));
    EXPECT_TRUE(qvtest::WaitUntil([&] { return ModeOf(pal) == StampMode::Off; }));
    // A window opened later takes it too.
    ASSERT_TRUE(client.Type("/query bob"));
    Qelvo_MsgWin* bob = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (bob = client.Find("bob")) != nullptr; }));
    EXPECT_EQ(ModeOf(bob), StampMode::Off);
    prefs = qvtest::ReadFile(env.SettingsFile());
    EXPECT_NE(prefs.find("TIMESTAMPS string off\n"), std::string::npos) << prefs;
  }
  Client again;
  ASSERT_TRUE(again.Settle());
  EXPECT_EQ(ModeOf(again.window()), StampMode::Off);
  ASSERT_TRUE(again.Type("/settimestamps on"));
}

// "me" in #lobby with bob, the clock's zone UTC.
class StampedLines : public testing::Test {
 protected:
  void SetUp() override {
    zone_.Set("UTC");
    ASSERT_TRUE(h.Type("/setnick me"));
    for (const char* line : {":srv 001 me :Welcome", ":me!u@h JOIN :#lobby", ":srv 353 me = #lobby :me bob"})
      h.Feed(line);
    ASSERT_NE(h.FindChannel("#lobby"), nullptr);
  }
  // The time of the last line #lobby shows.
  int64 LastTime() {
    BTextView* text = h.FindChannel("#lobby")->TextView();
    return text->TimeOfLine(text->CountLines() - 1);
  }
  using Seen = std::vector<std::pair<std::string, std::string>>;
  Seen Shown() const { return h.Last().shown; }

  qvtest::ProtocolHarness h;
  qvtest::ClockZone zone_;
};

TEST_F(StampedLines, ALineTakesTheServersTimeAndTodaysPastLeavesItToTheColumn) {
  // Another day's line keeps its date in the text, and its time is the server's.
  h.Feed("@time=2020-01-02T03:04:05.678Z :bob!b@h PRIVMSG #lobby :old news");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "[2020-01-02 03:04] <bob>\told news"}}));
  EXPECT_EQ(LastTime(), *ParseServerTime("2020-01-02T03:04:05.678Z"));

  // Five minutes off the clock, on today's date either way.
  const int64 now = StampNow();
  const int64 offset = (now / 1'000'000) % 86400 >= 600 ? -300'000'000 : 300'000'000;
  const int64 today = now + offset;
  h.Feed("@time=" + FormatServerTime(today) + " :bob!b@h PRIVMSG #lobby :earlier");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", "<bob>\tearlier"}}));
  EXPECT_EQ(LastTime(), today);

  // A line without a tag: its arrival.
  const int64 before = StampNow();
  h.Feed(":bob!b@h PRIVMSG #lobby :now");
  EXPECT_GE(LastTime(), before);
  EXPECT_LE(LastTime(), StampNow());

  // Without the column the text shows today's time, as before there was one.
  ASSERT_TRUE(h.Type("/settimestamps off"));
  h.Feed("@time=" + FormatServerTime(today) + " :bob!b@h PRIVMSG #lobby :earlier");
  EXPECT_EQ(Shown(), (Seen{{"#lobby", PastStamp(today, StampNow()) + " <bob>\tearlier"}}));
  EXPECT_EQ(LastTime(), today);
  ASSERT_TRUE(h.Type("/settimestamps on"));
}

}  // namespace
