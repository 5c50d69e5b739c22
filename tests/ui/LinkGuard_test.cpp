// The link's own watch: CTCP requests answered only up to the guard's bound,
// a silent link found dead and dropped, and the lag our PINGs measure.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/ParseServerLine.h"
#include "net/IrcReader.h"
#include "support/Ngircd.h"
#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

const std::string C = "\x01";

TEST(LinkGuardTest, ACtcpFloodGetsFourAnswersAndOneSummary) {
  ClientEnv env;
  LoopbackServer server;
  ASSERT_TRUE(env.ok());
  ASSERT_TRUE(server.ok());
  Client client;
  // The whole flood is one burst however slowly it is read; the test ends it.
  client.Locked([&] {
    client.window()->SetCtcpWindow(3'600'000'000);
    return 0;
  });
  Peer peer = ConnectClient(&client, &server);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Sync());

  // 500 senders asking at once, to us and to a whole channel, in one write.
  const char* asks[] = {"VERSION", "PING 77", "CLIENTINFO"};
  std::string flood;
  for (int i = 0; i < 500; ++i)
    flood += ":n" + std::to_string(i) + "!u@h PRIVMSG " + (i % 2 ? "#chan" : "me") + " :" + C + asks[i % 3] + C +
             "\r\n";
  ASSERT_TRUE(peer.socket().Send(flood));
  // The server's PING after the flood is still answered; every line before it read.
  std::vector<std::string> before;
  ASSERT_TRUE(peer.Sync(&before));
  size_t answers = 0;
  for (const std::string& line : before) answers += line.rfind("NOTICE n", 0) == 0;
  EXPECT_LE(answers, 4u) << testing::PrintToString(before);
  EXPECT_GE(answers, 1u) << testing::PrintToString(before);

  const std::string summary = "Ignored " + std::to_string(500 - answers) + " CTCP requests from " +
                              std::to_string(500 - answers) + " senders";
  EXPECT_EQ(client.Text().find("CTCP flood:"), std::string::npos) << client.Text();
  client.Locked([&] {
    client.window()->EndCtcpBurst();
    return 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find(summary) != std::string::npos; }))
      << client.Text();
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(Count(client.Text(), "CTCP flood:"), 1u) << client.Text();
}

TEST(LinkGuardTest, ASilentServerIsPingedDroppedAndReconnected) {
  ClientEnv env;
  LoopbackServer server;
  ASSERT_TRUE(env.ok());
  ASSERT_TRUE(server.ok());
  Client client;
  client.Locked([&] {
    client.window()->SetDeadLinkTimes(200000, 1000000);
    client.window()->SetReconnectScale(0.01);
    return 0;
  });
  Peer peer = ConnectClient(&client, &server);
  ASSERT_TRUE(peer.ok());
  const int32 generation = client.Locked([&] { return client.window()->Link().Generation(); });
  ASSERT_NE(generation, 0);
  // The server says nothing more, nor closes.
  std::vector<std::string> got;
  std::string line;
  while (peer.Read(&line) && line != "PING :qelvo-1") got.push_back(line);
  ASSERT_EQ(line, "PING :qelvo-1") << testing::PrintToString(got);
  EXPECT_TRUE(peer.socket().WaitClosed());
  // Lost as any link is: the client comes back on its own.
  Peer again(server.Accept());
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(TakeRegistration(&again, 3));
  ASSERT_TRUE(WaitUntil([&] {
    return ContainsInOrder(client.Text(), {"No answer from the server for 1 s; the link is dead", "Disconnected",
                                           "Reconnecting (attempt 1)"});
  })) << client.Text();
  ASSERT_TRUE(WaitUntil([&] {
    const int32 now = client.Locked([&] { return client.window()->Link().Generation(); });
    return now != 0 && now != generation;
  }));

  // What the old link's reader may still have had in flight changes nothing.
  char staleLine[] = ":srv NOTICE me :stale words";
  BMessage stale = ParseServerLine(staleLine);
  stale.AddInt32(QELVO_CONN, generation);
  BMessage lost(QeDC);
  lost.AddInt32(QELVO_CONN, generation);
  ASSERT_EQ(client.window()->PostMessage(&stale), B_OK);
  ASSERT_EQ(client.window()->PostMessage(&lost), B_OK);
  ASSERT_TRUE(client.Settle());
  const std::string text = client.Text();
  EXPECT_EQ(text.find("stale words"), std::string::npos) << text;
  EXPECT_EQ(Count(text, "Disconnected"), 1u) << text;
}

TEST(LinkGuardNgircd, LagShowsTheRoundTripOfOurPing) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Ngircd server;
  ASSERT_TRUE(server.ok()) << server.error();
  Client client;
  client.Type("/lag");
  EXPECT_NE(client.Text().find("none measured yet; not connected"), std::string::npos) << client.Text();
  // Pinged after a fifth of a second of silence; the server answers.
  client.Locked([&] {
    client.window()->SetDeadLinkTimes(200000, 30000000);
    return 0;
  });
  for (const std::string& typed : {"/setserver " + server.host(), "/setport " + std::to_string(server.port()),
                                   std::string("/setnick lagger"), std::string("/connect")})
    ASSERT_TRUE(client.Type(typed));
  const std::string welcome = "<" + server.name() + "> Welcome";
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find(welcome) != std::string::npos; })) << client.Text();
  ASSERT_TRUE(WaitUntil([&] { return client.Locked([&] { return client.window()->LastLag() >= 0; }); }));
  ASSERT_TRUE(client.Type("/lag"));
  const std::string shown = client.LastLine().text;
  EXPECT_TRUE(std::regex_match(shown, std::regex("Lag: [0-9]+ ms \\(measured [0-9]+ s ago\\)"))) << shown;
  // The answer is taken, not shown; the link stays up.
  EXPECT_EQ(client.Text().find("PONG"), std::string::npos) << client.Text();
  EXPECT_NE(client.Locked([&] { return client.window()->Link().Generation(); }), 0);
}

}  // namespace
