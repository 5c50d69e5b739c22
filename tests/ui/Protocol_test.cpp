// Server lines through the real server window, router and conversation
// windows on the protocol harness: lines no sane server sends, and lines
// that lack a part their kind needs, which are dropped by the first handler
// that needs it with one warning for that handler however often they come,
// and open, show or send nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/EventNeeds.h"
#include "core/SafeText.h"
#include "support/ProtocolHarness.h"

namespace {

using qvtest::ProtocolHarness;
using testing::internal::CaptureStdout;
using Names = std::vector<std::string>;
using testing::internal::GetCapturedStdout;

struct DropCase {
  const char* name;
  std::string line;
  const char* report;  // how the one warning begins
};

const std::string E = "\x06";  // the style escape
const std::string C = "\x01";  // the CTCP delimiter

// Joined to #lobby as "me".
class HostileLines : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.Type("/setnick me"));
    h.Feed(":me!u@h JOIN :#lobby");
    ASSERT_NE(h.FindChannel("#lobby"), nullptr);
  }
  // Feeds lines; none of them is answered.
  void Feed(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      h.Feed(line);
      EXPECT_EQ(h.Sent(), Names{}) << line;
    }
  }

  ProtocolHarness h;
};

TEST_F(HostileLines, RepeatedJoinsListAMemberOnce) {
  Feed(Names(5000, ":bob!b@h JOIN :#lobby"));
  EXPECT_EQ(h.Members("#lobby"), (Names{"bob", "me"}));
  Feed({":bob!b@h PART #lobby"});
  EXPECT_EQ(h.Members("#lobby"), (Names{"me"}));
  // Names mixed with JOINs, and a NICK onto a nick that is listed.
  Feed({":srv 353 me = #lobby :ann @bob", ":ANN!a@h JOIN :#lobby", ":srv 353 me = #lobby :+Ann carl bob",
        ":srv 366 me #lobby :End", ":carl!c@h JOIN #lobby", ":carl!c@h NICK :BOB"});
  EXPECT_EQ(h.Members("#lobby"), (Names{"ann", "bob", "me"}));
  Feed({":bob!b@h PART #lobby", ":ann!a@h QUIT :x"});
  EXPECT_EQ(h.Members("#lobby"), (Names{"me"}));
}

TEST_F(HostileLines, NoWindowForOurOwnNickOrAChannelNeverJoined) {
  const int32 windows = h.CountWindows();
  const std::vector<std::pair<std::string, Names>> lines = {
      {"PRIVMSG me :x", {"PRIVMSG me :x"}},
      {":ann!a@h TOPIC #never :joined", {"<ann> joined"}},
      {":srv 332 me #never :topic", {"<srv> Topic of #never: topic"}},
      {":srv 353 me = #never :ann bob", {"<srv> Names #never: ann bob"}},
      {":ann!a@h KICK #never bob :x", {"<ann> bob :x"}},
      {":ann!a@h PRIVMSG #never :hi", {"<ann>\thi"}},
  };
  for (const auto& [line, shown] : lines) {
    h.Feed(line);
    EXPECT_EQ(h.Shown(), shown) << line;
    EXPECT_EQ(h.Last().shown.size(), shown.size()) << line;  // in the server window only
  }
  EXPECT_EQ(h.CountWindows(), windows);
  EXPECT_EQ(h.Find("me"), nullptr);
  EXPECT_EQ(h.Find("#never"), nullptr);
}

// Wire styles show in the window and end with the remote text: the nick of
// the next line, and the lines after, are plain.
TEST_F(HostileLines, WireStylesEndWithTheirText) {
  Feed({":bob!b@h PRIVMSG #lobby :\x02\x1F\x03" "4,2open"});
  EXPECT_EQ(h.LastLine("#lobby"), "<bob>\t" + E + "B" + E + "U" + E + "P04" + E + "Q02open" + E + "N");
  Feed({":bob!b@h PRIVMSG #lobby :\x01" "ACTION \x1D\x16waves\x01", ":bob!b@h PRIVMSG #lobby :next"});
  EXPECT_EQ(h.LastLine("#lobby"), "<bob>\tnext");
}

// The display's style escape sent by a remote user is shown as a character,
// never applied: no fake bold or coloured lines in any window.
TEST_F(HostileLines, RemoteStyleEscapesAreShownNeverApplied) {
  const std::string shown = "\xEF\xBF\xBD";  // what a received escape becomes
  Feed({":bob!b@h PRIVMSG #lobby :" + E + "BCF4fake notice" + E + "N"});
  EXPECT_EQ(h.LastLine("#lobby"), "<bob>\t" + shown + "BCF4fake notice" + shown + "N");
  Feed({"NOTICE AUTH :" + E + "B*** fake"});
  EXPECT_EQ(h.LastLine(), "NOTICE AUTH :" + shown + "B*** fake");
  // A wire bold code still styles: the client's own markup for it.
  Feed({":bob!b@h PRIVMSG #lobby :\x02" "bold"});
  const auto bold = h.LastLine("#lobby");
  EXPECT_NE(bold.shown.find("{bold "), std::string::npos) << bold;
  EXPECT_EQ(bold.text.find(shown), std::string::npos) << bold;
}

const DropCase kDropCases[] = {
    {"JOIN naming no channel", ":bob!b@h JOIN", "router: JOIN: line without its channel"},
    {"JOIN without a sender", "JOIN #lobby", "router: JOIN: line without its sender"},
    {"PART naming no channel", ":bob!b@h PART", "router: PART: line without its channel"},
    {"QUIT without a sender", "QUIT :bye", "router: QUIT: line without its sender"},
    {"NICK without the new nick", ":ann!a@h NICK", "router: NICK: line without its new nick"},
    {"KICK without the victim", ":op!o@h KICK #lobby", "router: KICK: line without its victim"},
    {"KICK without a sender", "KICK #lobby bob :out", "router: KICK: line without its sender"},
    {"MODE without modes", ":ann!a@h MODE #lobby", "router: MODE: line without its modes"},
    {"TOPIC without the topic", ":ann!a@h TOPIC #lobby", "router: TOPIC: line without its topic"},
    {"332 with only our nick", ":srv 332 me", "router: 332: line without its channel and topic"},
    {"353 with only our nick", ":srv 353 me", "router: 353: line without its channel and names"},
    {"private message without text", ":ann!a@h PRIVMSG me", "router: PRIVMSG: line without its text"},
    {"a stranger's private message without text opens no window", ":zed!z@h PRIVMSG me",
     "router: PRIVMSG: line without its text"},
    {"channel message without text", ":ann!a@h PRIVMSG #lobby", "router: PRIVMSG: line without its text"},
    {"NOTICE without text", ":srv NOTICE me", "router: NOTICE: line without its text"},
    {"CTCP request without a sender", "PRIVMSG me :" + C + "VERSION" + C,
     "server window: CTCP: line without its sender"},
    {"ACTION without a sender", "PRIVMSG #lobby :" + C + "ACTION waves" + C,
     "server window: CTCP: line without its sender"},
    {"numeric without text", ":srv 372 me", "message window: other: line without its text"},
};

// A query window open beside the channel window: either might be reached.
class DroppedLines : public HostileLines {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostileLines::SetUp());
    h.Feed(":ann!a@h PRIVMSG me :hi");
    ASSERT_EQ(h.CountWindows(), 2);
  }

  // Feeds line and expects nothing of it anywhere; returns what was printed.
  std::string FeedDropped(const std::string& line) {
    CaptureStdout();
    h.Feed(line);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(h.Last().shown.size(), 0u) << h.Record();
    EXPECT_EQ(h.Last().sent.size(), 0u) << h.Record();
    EXPECT_EQ(h.CountWindows(), 2);
    return out;
  }

};

TEST_F(DroppedLines, EachIsDroppedWithOneReport) {
  for (const DropCase& c : kDropCases) {
    SCOPED_TRACE(c.name);
    QvForgetDropReports();
    const std::string out = FeedDropped(c.line);
    EXPECT_EQ(out.rfind(c.report, 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
    EXPECT_NE(out.find(SafeText(c.line.c_str())), std::string::npos) << out;
  }
}

TEST_F(DroppedLines, AFloodOfThemReportsEachHandlerOnce) {
  QvForgetDropReports();
  std::string out;
  for (int i = 0; i < 20; ++i)
    for (const DropCase& c : kDropCases) out += FeedDropped(c.line);
  // Once a handler, whichever part the later lines lack.
  std::vector<std::string> handlers;
  for (const DropCase& c : kDropCases) {
    const std::string handler = std::string(c.report).substr(0, std::string(c.report).find(": line"));
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
  }
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), handlers.size()) << out;
  for (const std::string& handler : handlers)
    EXPECT_NE(out.find(handler + ": line without"), std::string::npos) << handler;
}

}  // namespace
