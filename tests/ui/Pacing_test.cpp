// The pace of what the user types, through the whole client: a paste asks
// before it sends more than a few lines, waiting lines are told once, and
// QUIT overtakes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

// Kept apart from the text after it, because a hex escape takes in the hex digits that follow:
// written as one literal, the B of a bold code would become part of the number.
const std::string E = "\x06";  // the style escape

TEST(PacingCommands, SetTheirSettingsWithinBoundsAndStoreThem) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  const std::string burstRefused = E + "BOut of bounds:" + E + "N " + E +
                                   "Iusage: /setsendburst <lines>   lines sent at once before pacing (1-100)";
  const std::string intervalRefused =
      E + "BOut of bounds:" + E + "N " + E +
      "Iusage: /setsendinterval <ms>   milliseconds between paced lines (0-60000, 0 unpaced)";
  // The steps share one client, so values carry over: burst 20 is still shown after 0, 101 and a
  // word were refused, and interval 500 gives way to 0 and then 700.
  const struct {
    std::string typed;
    std::vector<std::string> shown;
  } steps[] = {
      {"/setsendburst", {SettingShown("Send burst:", "5 lines"), SettingShown("Send interval:", "2000 ms")}},
      {"/setsendburst 20", {SettingShown("Send burst:", "20 lines"), SettingShown("Send interval:", "2000 ms")}},
      {"/setsendburst 0", {burstRefused}},
      {"/setsendburst 101", {burstRefused}},
      {"/setsendburst many", {burstRefused}},
      {"/setsendinterval 500", {SettingShown("Send burst:", "20 lines"), SettingShown("Send interval:", "500 ms")}},
      {"/setsendinterval 60001", {intervalRefused}},
      {"/setsendinterval -1", {intervalRefused}},
      {"/setsendinterval soon", {intervalRefused}},
      {"/setsendinterval 0", {SettingShown("Send burst:", "20 lines"), SettingShown("Send interval:", "0 ms")}},
      {"/setsendinterval 700", {SettingShown("Send burst:", "20 lines"), SettingShown("Send interval:", "700 ms")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    EXPECT_EQ(ShownAfter(client, step.typed), PlainLines(step.shown));
    EXPECT_EQ(client.LastLine(), step.shown.back());
  }
  // The file must hold the last accepted values, 20 and 700, with no trace of the refused ones.
  const std::string prefs = qvtest::ReadFile(env.SettingsFile());
  EXPECT_NE(prefs.find("SENDBURST uint32 20\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("SENDINTERVAL uint32 700\n"), std::string::npos) << prefs;
}

class PacingTest : public ClientTest {
 protected:
  void TearDown() override {
    // The answer is set on the class, not on a client, so it would otherwise outlast the test and
    // answer the next one's alert.
    BAlert::SetHeadlessAnswer(0);
    ClientTest::TearDown();
  }

  // The number in each line lets ExpectLines check order as well as arrival: Paste(8, 8) holds 8
  // to 15.
  static std::string Paste(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += "PRIVMSG #c :" + std::to_string(i) + "\r\n";
    return text;
  }
  // Reads count lines and checks they are the pasted lines from..from+count.
  void ExpectLines(int from, int count) {
    std::string line;
    for (int i = from; i < from + count; ++i) {
      // A failed ASSERT leaves this helper, not the test that called it.
      ASSERT_TRUE(peer.Read(&line)) << line;
      ASSERT_EQ(line, "PRIVMSG #c :" + std::to_string(i));
    }
  }
};

TEST_F(PacingTest, APasteOfManyLinesGoesWholeOnYesAndStopsAfterAFewOnNo) {
  Client& client = Connect({"/setsendinterval 0"});
  BAlert::SetHeadlessAnswer(1);  // Yes
  ASSERT_TRUE(client.Type(Paste(0, 8)));
  ExpectLines(0, 8);
  BAlert::SetHeadlessAnswer(0);  // No
  ASSERT_TRUE(client.Type(Paste(8, 8)));
  // No still lets the first kPasteAsked lines out; the Sync below shows that none of the others
  // followed.
  ExpectLines(8, Qelvo_MsgWin::kPasteAsked);
  std::vector<std::string> more;
  ASSERT_TRUE(peer.Sync(&more));
  EXPECT_TRUE(more.empty()) << testing::PrintToString(more);
  // A paste of no more than the few asks nothing.
  ASSERT_TRUE(client.Type(Paste(20, Qelvo_MsgWin::kPasteAsked)));
  // The answer is still No, so a question here would not go unnoticed if it held lines back.
  ExpectLines(20, Qelvo_MsgWin::kPasteAsked);
}

TEST_F(PacingTest, WaitingLinesAreToldOnceAndThoseAQuitOvertookCounted) {
  // One line goes, the rest wait far longer than the test.
  Client& client = Connect({"/setsendburst 1", "/setsendinterval 60000"});
  BAlert::SetHeadlessAnswer(1);
  ASSERT_TRUE(client.Type(Paste(0, 9)));
  ExpectLines(0, 1);
  ASSERT_TRUE(client.Type("PRIVMSG #c :one more"));
  EXPECT_EQ(Count(client.Text(), " lines waiting to be sent\n"), 1u) << client.Text();
  // The answer to PING goes before them.
  std::vector<std::string> before;
  ASSERT_TRUE(peer.Sync(&before));
  EXPECT_TRUE(before.empty()) << testing::PrintToString(before);
  ASSERT_TRUE(client.Type("QUIT :bye"));
  std::string line;
  ASSERT_TRUE(peer.Read(&line));
  // QUIT is the next line read although nine were queued before it.
  EXPECT_EQ(line, "QUIT :bye");
  peer.socket().Close();
  EXPECT_TRUE(WaitUntil([&] { return client.Text().find("9 lines were not sent\n") != std::string::npos; }))
      << client.Text();
}

}  // namespace
