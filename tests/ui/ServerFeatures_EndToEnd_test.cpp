// The whole client against a real modern network (InspIRCd with namesx and
// uhnames, CASEMAPPING=rfc1459): what its 005 lines say shows in the member
// list and in which window a line lands. One network for the suite; fresh
// nicks and channels per test. And against a scripted server, for what the
// real one cannot be made to say: another line length, and a second server
// with other features.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ModernNet.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

class ModernFeatures : public ModernNetTest {
 protected:
  void SetUp() override {
    ModernNetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(env.ok());
  }

  // The whole client, registered as nick.
  void Connect(Client* client, const std::string& nick) {
    for (const std::string& typed : {"/setserver " + net_->host(), "/setport " + std::to_string(net_->plainPort()),
                                     "/setnick " + nick, std::string("/connect")})
      ASSERT_TRUE(client->Type(typed));
    ASSERT_TRUE(WaitUntil([&] { return client->Text().find("<" + std::string(ModernNet::kServerName) + "> Welcome") !=
                                       std::string::npos; }))
        << client->Text();
  }
  bool Raw(RawIrcClient* who, const std::string& nick) {
    return who->Connect(net_->host(), net_->plainPort()) && who->Register(nick);
  }

  // The rows of a channel window as they show, once it has handled what
  // reached it.
  static std::vector<std::string> Rows(Qelvo_ChanWin* w) {
    std::vector<std::string> rows;
    if (!w || !qvtest::Barrier(w)) return rows;
    Client::OnWindow(w, [&] {
      for (int32 i = 0; i < w->MemberList()->CountItems(); ++i) rows.push_back(w->MemberList()->RowText(i));
      return 0;
    });
    return rows;
  }

  ClientEnv env;
};


TEST_F(ModernFeatures, RanksShowAndFollowTheModesAnotherClientSets) {
  RawIrcClient opal;
  ASSERT_TRUE(Raw(&opal, "opal"));
  ASSERT_TRUE(opal.SendLine("JOIN #ranks"));
  ASSERT_TRUE(opal.WaitFor(" 366 "));

  Client client;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, "rankme"));
  ASSERT_TRUE(client.Type("/join #ranks"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#ranks") != nullptr; }));
  Qelvo_ChanWin* ranks = client.FindChannel("#ranks");
  ASSERT_TRUE(WaitUntil([&] { return Rows(ranks) == std::vector<std::string>{"@opal", "rankme"}; }))
      << testing::PrintToString(Rows(ranks));

  // Each change shows as the row's symbol and place; a member keeps a rank
  // the server's names would hide behind a higher one.
  struct Step {
    const char* mode;
    std::vector<std::string> rows;
  };
  const Step steps[] = {
      {"+v rankme", {"@opal", "+rankme"}},
      {"+o rankme", {"@opal", "@rankme"}},
      {"-o opal", {"@rankme", "opal"}},
      {"-o rankme", {"+rankme", "opal"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.mode);
    // opal may take its own rank away only while it holds it; the last two
    // are set by rankme, an operator by then.
    const bool byUs = std::string(step.mode) == "-o opal" || std::string(step.mode) == "-o rankme";
    if (byUs)
      ASSERT_TRUE(client.Type(std::string("/mode ") + step.mode, ranks));
    else
      ASSERT_TRUE(opal.SendLine(std::string("MODE #ranks ") + step.mode));
    // Relayed as "MODE #ranks +v :rankme".
    const std::string mode = step.mode;
    ASSERT_TRUE(opal.WaitFor("MODE #ranks " + mode.substr(0, mode.find(' '))));
    EXPECT_TRUE(WaitUntil([&] { return Rows(ranks) == step.rows; })) << testing::PrintToString(Rows(ranks));
  }

  // The network's name, from its 005, in the settings.
  ASSERT_TRUE(client.Type("/settings"));
  EXPECT_NE(client.Text().find(std::string("Network:\t") + ModernNet::kNetwork + "\n"), std::string::npos);
}

TEST_F(ModernFeatures, NamesThatFoldTogetherAreOneWindowAndOneMember) {
  Client client;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, "foldme"));
  ASSERT_TRUE(client.Type("/join #[fold]"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#[fold]") != nullptr; }));
  Qelvo_ChanWin* fold = client.FindChannel("#[fold]");

  // Another joins with the other brackets: the same channel to the server,
  // and to us.
  RawIrcClient bob;
  ASSERT_TRUE(Raw(&bob, "[bob]"));
  ASSERT_TRUE(bob.SendLine("JOIN #{FOLD}"));
  ASSERT_TRUE(bob.WaitFor(" 366 "));
  ASSERT_TRUE(WaitUntil([&] { return Rows(fold) == std::vector<std::string>{"@foldme", "[bob]"}; }))
      << testing::PrintToString(Rows(fold));
  ASSERT_TRUE(bob.SendLine("PRIVMSG #{fold} :hello from the other side"));
  EXPECT_TRUE(WaitUntil([&] { return client.LastLine(fold) == "<[bob]>\thello from the other side"; }))
      << client.Text(fold);
  // The nick folds too: {BOB} is [bob].
  ASSERT_TRUE(bob.SendLine("NICK {BOB}"));
  EXPECT_TRUE(WaitUntil([&] { return Rows(fold) == std::vector<std::string>{"@foldme", "{BOB}"}; }))
      << testing::PrintToString(Rows(fold));
  EXPECT_EQ(client.CountWindows(), 1);
}

// LINELEN bounds the lines a long message is cut into; a new connection
// forgets what the last server said.
class ScriptedFeatures : public ClientTest {};

TEST_F(ScriptedFeatures, LineLengthFollowsThe005AndANewConnectionStartsOver) {
  Client& client = Connect({"/setnick me"});
  const auto features = [&] { return client.Locked([&] { return client.window()->Router().Features(); }); };
  ASSERT_TRUE(peer.Send(":srv 001 me :Welcome"));
  ASSERT_TRUE(peer.Send(":srv 005 me LINELEN=1024 NETWORK=Loop :are supported by this server"));
  ASSERT_TRUE(peer.Send(":me!u@h JOIN :#c"));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(features().network, "Loop");
  Qelvo_MsgWin* channel = client.Find("#c");
  ASSERT_NE(channel, nullptr);

  // 723 bytes relayed behind ":me!u@h ": one line of 1024, two of 512.
  const std::string text(700, 'x');
  const auto sentFor = [&](Peer* to) {
    std::vector<std::string> sent;
    if (!client.Type(text, channel) || !client.Settle() || !to->Sync(&sent)) return std::vector<std::string>{"?"};
    return sent;
  };
  EXPECT_EQ(sentFor(&peer), std::vector<std::string>{"PRIVMSG #c :" + text});

  ASSERT_TRUE(client.Type("/connect"));
  Peer again(server.Accept());
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(TakeRegistration(&again, 3));
  ASSERT_TRUE(again.Send(":srv 001 me :Welcome"));
  ASSERT_TRUE(again.Send(":me!u@h JOIN :#c"));
  ASSERT_TRUE(again.Sync());
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(features(), ServerFeatures());
  std::vector<std::string> sent = sentFor(&again);
  ASSERT_EQ(sent.size(), 2u) << testing::PrintToString(sent);
  EXPECT_EQ(sent[0].size() + sent[1].size(), 2 * std::string("PRIVMSG #c :").size() + text.size());
}

}  // namespace
