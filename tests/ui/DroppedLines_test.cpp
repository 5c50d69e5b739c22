// Lines that lack a part their kind needs: dropped by the first handler that
// needs it, with one warning for that handler however often they come, and
// nothing opened, shown or sent.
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
using testing::internal::GetCapturedStdout;

// The report text must hold ": line" right after the handler's name: the flood test cuts there to
// learn which handler each row belongs to.
struct DropCase {
  const char* name;
  std::string line;
  const char* report;  // how the one warning begins
};

// Kept apart from the text that follows, since a hex escape takes in every hex digit after it:
// "\x01ACTION" in one literal would read the A and C as part of the number.
const std::string C = "\x01";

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

// A channel window and a query window open, either of which a broken line
// might reach.
class DroppedLines : public testing::Test {
 protected:
  // The nick is set first so that the JOIN from "me" counts as our own and opens the channel
  // window. What opening the windows prints is captured and discarded. FeedDropped relies on the
  // count of two reached here.
  void SetUp() override {
    ASSERT_TRUE(h.Type("/setnick me"));
    CaptureStdout();
    h.Feed(":me!u@h JOIN #lobby");
    h.Feed(":ann!a@h PRIVMSG me :hi");
    GetCapturedStdout();
    ASSERT_EQ(h.CountWindows(), 2);
  }

  // Feeds line and expects nothing of it anywhere; returns what was printed.
  std::string FeedDropped(const std::string& line) {
    CaptureStdout();
    h.Feed(line);
    const std::string out = GetCapturedStdout();
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a string can't do.
    EXPECT_EQ(h.Last().shown.size(), 0u) << h.Record();
    EXPECT_EQ(h.Last().sent.size(), 0u) << h.Record();
    EXPECT_EQ(h.CountWindows(), 2);
    return out;
  }

  // New for each test, unlike the record of reports already made, which the tests clear
  // themselves.
  ProtocolHarness h;
};

TEST_F(DroppedLines, EachIsDroppedWithOneReport) {
  for (const DropCase& c : kDropCases) {
    SCOPED_TRACE(c.name);
    // Rows share handlers: without this the second JOIN row would print nothing, its handler
    // having reported on the first.
    QvForgetDropReports();
    const std::string out = FeedDropped(c.line);
    EXPECT_EQ(out.rfind(c.report, 0), 0u) << out;
    // Empty output would pass here, as npos equals size() - 1 wrapped round; the prefix check
    // above catches that case.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
    // The warning quotes the line in its SafeText form, so the CTCP rows can't be looked for by
    // their raw bytes.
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
    // "router: JOIN: line without its channel" gives "router: JOIN", the same as the row lacking a
    // sender, so the 18 rows come to 13 handlers.
    const std::string handler = std::string(c.report).substr(0, std::string(c.report).find(": line"));
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) handlers.push_back(handler);
  }
  // 360 lines fed, 13 warnings expected. With the loop below finding every handler, the equal
  // count leaves room for just one warning each.
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), handlers.size()) << out;
  for (const std::string& handler : handlers)
    EXPECT_NE(out.find(handler + ": line without"), std::string::npos) << handler;
}

}  // namespace
