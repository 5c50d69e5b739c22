// The pace of the user's lines against a real server that drops a client
// sending faster than it allows: a paste reaches the channel whole while
// the client stays connected; the same lines unpaced get a raw client
// dropped, so the limit is real.
#include <gtest/gtest.h>

#include <string>

#include "support/ModernNet.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"
#include "ui/Qelvo_ChanWin.h"

using namespace qvclient;

namespace {

class PacingEndToEnd : public ModernNetTest {
 protected:
  // No fakelag: past 20 commands' penalty the server drops the client; the
  // penalty drains once a second.
  static void SetUpTestSuite() {
    ModernNet::Options strict;
    strict.threshold = 20;
    strict.commandRate = 100000;
    strict.fakelag = false;
    StartNet(strict);
  }
  void TearDown() override { BAlert::SetHeadlessAnswer(0); }

  static constexpr int kLines = 50;
};

TEST_F(PacingEndToEnd, APasteReachesTheChannelWholeWhereUnpacedLinesAreDropped) {
  RawIrcClient watcher;
  ASSERT_TRUE(watcher.Connect(net_->host(), net_->plainPort()) && watcher.Register("watch3"));
  ASSERT_TRUE(watcher.SendLine("JOIN #pace3") && watcher.WaitFor(" JOIN "));

  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  // Five at once, then ten a second: within what this server allows.
  for (const std::string& typed :
       {"/setserver " + net_->host(), "/setport " + std::to_string(net_->plainPort()), std::string("/setnick pacer3"),
        std::string("/setsendburst 5"), std::string("/setsendinterval 100"), std::string("/connect")})
    ASSERT_TRUE(client.Type(typed));
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find("Welcome") != std::string::npos; })) << client.Text();
  ASSERT_TRUE(client.Type("/join #pace3"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#pace3") != nullptr; }));
  ASSERT_TRUE(watcher.WaitFor(":pacer3!"));

  std::string paste;
  for (int i = 0; i < kLines; ++i) paste += "paced " + std::to_string(i) + "\n";
  BAlert::SetHeadlessAnswer(1);  // Yes, send them all
  ASSERT_TRUE(client.Type(paste, client.FindChannel("#pace3")));
  std::string line;
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(watcher.WaitFor(" PRIVMSG #pace3 :paced ", &line)) << "line " << i;
    ASSERT_NE(line.find(":pacer3!"), std::string::npos) << line;
    ASSERT_EQ(line.substr(line.find(":paced ") + 7), std::to_string(i)) << line;
  }
  EXPECT_TRUE(client.Locked([&] { return client.window()->Link().IsConnected(); }));
  // Still registered: the server answers it.
  ASSERT_TRUE(client.Type("PRIVMSG #pace3 :still here"));
  ASSERT_TRUE(watcher.WaitFor(":still here", &line)) << line;

  // The same lines sent at once overrun the limit.
  RawIrcClient flooder;
  ASSERT_TRUE(flooder.Connect(net_->host(), net_->plainPort()) && flooder.Register("flood3"));
  ASSERT_TRUE(flooder.SendLine("JOIN #pace3") && flooder.WaitFor(" JOIN "));
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += "PRIVMSG #pace3 :unpaced " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(flooder.socket().Send(burst));
  EXPECT_TRUE(flooder.WaitFor("Excess Flood", &line)) << line;
  ASSERT_TRUE(watcher.WaitFor(" QUIT ", &line));
  EXPECT_NE(line.find("Excess Flood"), std::string::npos) << line;
}

}  // namespace
