// The pace of what the user types, through the whole client: a paste asks
// before it sends more than a few lines, waiting lines are told once, and
// QUIT overtakes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

class PacingTest : public ClientTest {
 protected:
  void TearDown() override {
    BAlert::SetHeadlessAnswer(0);
    ClientTest::TearDown();
  }

  static std::string Paste(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += "PRIVMSG #c :" + std::to_string(i) + "\r\n";
    return text;
  }
  // Reads count lines and checks they are the pasted lines from..from+count.
  void ExpectLines(int from, int count) {
    std::string line;
    for (int i = from; i < from + count; ++i) {
      ASSERT_TRUE(peer.Read(&line)) << line;
      ASSERT_EQ(line, "PRIVMSG #c :" + std::to_string(i));
    }
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(PacingTest, APasteOfManyLinesGoesWholeOnYesAndStopsAfterAFewOnNo) {
  Client& client = Connect({"/setsendinterval 0"});
  BAlert::SetHeadlessAnswer(1);  // Yes
  ASSERT_TRUE(client.Type(Paste(0, 8)));
  ExpectLines(0, 8);
  BAlert::SetHeadlessAnswer(0);  // No
  ASSERT_TRUE(client.Type(Paste(8, 8)));
  ExpectLines(8, Qelvo_MsgWin::kPasteAsked);
  std::vector<std::string> more;
  ASSERT_TRUE(peer.Sync(&more));
  EXPECT_TRUE(more.empty()) << testing::PrintToString(more);
  // A paste of no more than the few asks nothing.
  ASSERT_TRUE(client.Type(Paste(20, Qelvo_MsgWin::kPasteAsked)));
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
  EXPECT_EQ(line, "QUIT :bye");
  peer.socket().Close();
  EXPECT_TRUE(WaitUntil([&] { return client.Text().find("9 lines were not sent\n") != std::string::npos; }))
      << client.Text();
}

}  // namespace
