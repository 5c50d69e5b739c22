// Through a real bouncer: ZNC holds a channel on a real ngircd while the
// client is away; the client signs on through it, finds the channel, reads
// what was said meanwhile, and reattaches without losing or doubling lines.
#include <gtest/gtest.h>

#include <string>

#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "support/Znc.h"
#include "ui/ClientHarness.h"
#include "ui/Qelvo_ChanWin.h"

using namespace qvclient;

namespace {

TEST(BouncerZnc, SignsOnThroughItAndNeitherLosesNorDoublesLines) {
  QELVO_REQUIRE_NGIRCD();
  QELVO_REQUIRE_ZNC();
  Ngircd irc;
  ASSERT_TRUE(irc.ok()) << irc.error();
  RawIrcClient bob;
  ASSERT_TRUE(bob.Connect(irc.host(), irc.port()));
  ASSERT_TRUE(bob.Register("bob"));
  ASSERT_TRUE(bob.SendLine("JOIN #keep") && bob.WaitFor(" JOIN :#keep"));

  Znc::Options options;
  options.ircPort = irc.port();
  options.channels = {"#keep"};
  Znc znc(options);
  ASSERT_TRUE(znc.ok()) << znc.error();
  // The bouncer is in the channel before anyone attaches to it.
  ASSERT_TRUE(bob.WaitFor(":zq!")) << znc.Log();
  ASSERT_TRUE(bob.SendLine("PRIVMSG #keep :said before the attach"));

  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  for (const std::string& typed : {"/setserver " + znc.host(), "/setport " + std::to_string(znc.port()),
                                   std::string("/setnick zq"), "/setpassword " + znc.Pass(), std::string("/connect")})
    ASSERT_TRUE(client.Type(typed));
  // The channel the bouncer holds opens at sign-on, with what was said.
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#keep") != nullptr; })) << client.Text() << znc.Log();
  Qelvo_ChanWin* keep = client.FindChannel("#keep");
  ASSERT_TRUE(WaitUntil([&] { return client.Text(keep).find("said before the attach") != std::string::npos; }))
      << client.Text(keep);
  EXPECT_TRUE(client.Locked([&] { return client.window()->CapEnabled("server-time"); })) << client.Text();

  ASSERT_TRUE(bob.SendLine("PRIVMSG #keep :said while attached"));
  ASSERT_TRUE(WaitUntil([&] { return client.Text(keep).find("said while attached") != std::string::npos; }));

  // Away and back: what came meanwhile is played back, nothing twice.
  ASSERT_TRUE(client.Type("/disconnect"));
  ASSERT_TRUE(WaitUntil([&] { return client.Locked([&] { return client.window()->Link().Generation(); }) == 0; }));
  ASSERT_TRUE(bob.SendLine("PRIVMSG #keep :said while away"));
  ASSERT_TRUE(bob.SendLine("PING :sent") && bob.WaitFor("PONG"));
  ASSERT_TRUE(client.Type("/connect"));
  ASSERT_TRUE(WaitUntil([&] { return client.Text(keep).find("said while away") != std::string::npos; }))
      << client.Text(keep) << znc.Log();
  ASSERT_TRUE(bob.SendLine("PRIVMSG #keep :said after"));
  ASSERT_TRUE(WaitUntil([&] { return client.Text(keep).find("said after") != std::string::npos; }));
  const std::string text = client.Text(keep);
  for (const char* line : {"said before the attach", "said while attached", "said while away", "said after"})
    EXPECT_EQ(Count(text, line), 1) << line << "\n" << text;
  EXPECT_EQ(client.FindChannel("#keep"), keep);
  EXPECT_EQ(client.CountWindows(), 1);
}

}  // namespace
