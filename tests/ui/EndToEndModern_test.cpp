// The capabilities' effects against a real modern network (InspIRCd with
// services): what the server sends for them, read by raw clients, and what
// the whole client shows once it has asked for them itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/IrcMessage.h"
#include "core/MessageTags.h"
#include "support/ModernNet.h"
#include "support/RawIrcClient.h"
#include "platform/interface/BListView.h"
#include "ui/ClientHarness.h"
#include "ui/Qelvo_ChanWin.h"
#include "ui/QvListItem.h"

using namespace qvclient;

namespace {

// One network for the suite; each test uses nicks and channels of its own.
class EndToEndModern : public ModernNetTest {
 protected:
  // A raw client registered with the capabilities it asked for.
  bool Raw(RawIrcClient* who, const std::string& nick, const std::string& caps) {
    if (!who->Connect(net_->host(), net_->plainPort())) return false;
    if (!caps.empty() && !(who->SendLine("CAP REQ :" + caps) && who->SendLine("CAP END"))) return false;
    return who->Register(nick);
  }

};


// The lines the window tests assume, as this server sends them.
TEST_F(EndToEndModern, WhatTheServerSends) {
  RawIrcClient watcher, bob;
  ASSERT_TRUE(Raw(&watcher, "watcher1", "chghost invite-notify setname server-time batch"));
  ASSERT_TRUE(Raw(&bob, "bob1", ""));
  ASSERT_TRUE(watcher.SendLine("JOIN #raw1") && watcher.WaitFor(" JOIN "));
  ASSERT_TRUE(bob.SendLine("JOIN #raw1") && bob.WaitFor(" JOIN "));
  std::string line;
  ASSERT_TRUE(watcher.WaitFor(":bob1!", &line));

  // Every line carries the server's time, which reads as a time.
  ASSERT_EQ(line.rfind("@", 0), 0u) << line;
  const QvLineTags tags = ReadLineTags(line);
  ASSERT_TRUE(tags.time) << line;
  EXPECT_TRUE(ParseServerTime(*tags.time)) << *tags.time;

  ASSERT_TRUE(bob.SendLine("SETNAME :Bob Builder"));
  ASSERT_TRUE(watcher.WaitFor(" SETNAME ", &line));
  EXPECT_NE(line.find(":bob1!"), std::string::npos) << line;
  EXPECT_NE(line.find(" SETNAME :Bob Builder"), std::string::npos) << line;

  ASSERT_TRUE(bob.SendLine(std::string("OPER ") + ModernNet::kOperName + " " + ModernNet::kOperPassword));
  ASSERT_TRUE(bob.WaitFor(" 381 "));
  ASSERT_TRUE(bob.SendLine("CHGHOST bob1 new.example"));
  ASSERT_TRUE(watcher.WaitFor(" CHGHOST ", &line));
  EXPECT_NE(line.find(":bob1!"), std::string::npos) << line;
  EXPECT_NE(line.find(" CHGHOST bob1 :new.example"), std::string::npos) << line;  // the host trailing

  RawIrcClient carl;
  ASSERT_TRUE(Raw(&carl, "carl1", "batch server-time"));
  ASSERT_TRUE(watcher.SendLine("INVITE carl1 #raw1"));
  ASSERT_TRUE(carl.WaitFor(" INVITE carl1 :#raw1", &line)) << line;

  // The channel's history, played back on join: a batch of lines that
  // carry their first time.
  ASSERT_TRUE(watcher.SendLine("MODE #raw1 +H 10:1d") && watcher.WaitFor(" MODE #raw1 "));
  ASSERT_TRUE(bob.SendLine("PRIVMSG #raw1 :for the record") && watcher.WaitFor(":for the record", &line));
  const std::optional<std::string> said = ReadLineTags(line).time;
  ASSERT_TRUE(carl.SendLine("JOIN #raw1"));
  ASSERT_TRUE(carl.WaitFor(" BATCH ", &line));
  std::optional<IrcMessage> opened = ParseIrcMessage(line);
  ASSERT_TRUE(opened && opened->params.size() == 3) << line;
  EXPECT_EQ(opened->params[1], "chathistory") << line;
  EXPECT_EQ(opened->params[2], "#raw1") << line;
  const std::string batch = opened->params[0].substr(1);
  ASSERT_TRUE(carl.WaitFor(":for the record", &line));
  const QvLineTags played = ReadLineTags(line);
  EXPECT_EQ(played.batch, batch) << line;
  // Kept to the second.
  ASSERT_TRUE(played.time && said) << line;
  EXPECT_EQ(*ParseServerTime(*played.time) / 1000000, *ParseServerTime(*said) / 1000000) << line;
  ASSERT_TRUE(carl.WaitFor(" BATCH ", &line));
  const std::optional<IrcMessage> closed = ParseIrcMessage(line);
  ASSERT_TRUE(closed && !closed->params.empty()) << line;
  EXPECT_EQ(closed->params[0], "-" + batch) << line;
}

TEST_F(EndToEndModern, TheClientShowsWhatItsCapabilitiesBring) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  for (const std::string& typed :
       {"/setserver " + net_->host(), "/setport " + std::to_string(net_->plainPort()), std::string("/setnick ann2"),
        std::string("/setpassword"), std::string("/connect")})
    ASSERT_TRUE(client.Type(typed));
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find("Welcome") != std::string::npos; })) << client.Text();
  // Negotiated at sign-on, before the welcome.
  for (const char* cap : {"echo-message", "chghost", "setname", "away-notify", "account-notify", "invite-notify"})
    EXPECT_TRUE(client.Locked([&] { return client.window()->Router().CapEnabled(cap); })) << cap;

  ASSERT_TRUE(client.Type("/join #e2e2"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#e2e2") != nullptr; }));
  Qelvo_ChanWin* channel = client.FindChannel("#e2e2");
  RawIrcClient bob;
  ASSERT_TRUE(Raw(&bob, "bob2", ""));
  ASSERT_TRUE(bob.SendLine("JOIN #e2e2") && bob.WaitFor(" JOIN "));
  ASSERT_TRUE(WaitUntil([&] { return client.Members(channel) == std::vector<std::string>{"ann2", "bob2"}; }));

  // Our line shows once, when the server has echoed it.
  ASSERT_TRUE(client.Type("hello bob", channel));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #e2e2 :hello bob"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(channel) == "\x06" "CF1>self<\thello bob"; }))
      << client.LastLine(channel);
  const std::string text = client.Text(channel);
  EXPECT_EQ(text.find(">self<\thello bob"), text.rfind(">self<\thello bob")) << text;

  ASSERT_TRUE(bob.SendLine(std::string("OPER ") + ModernNet::kOperName + " " + ModernNet::kOperPassword));
  ASSERT_TRUE(bob.WaitFor(" 381 "));
  ASSERT_TRUE(bob.SendLine("CHGHOST bob2 moved.example"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(channel).text.find("<bob2> changed host to ") == 0; }))
      << client.LastLine(channel);
  EXPECT_NE(client.LastLine(channel).text.find("@moved.example"), std::string::npos);

  ASSERT_TRUE(bob.SendLine("SETNAME :Bob the Second"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(channel).text == "<bob2> changed real name to: Bob the Second"; }))
      << client.LastLine(channel);
  // Away: the member's row only (dimmed, the reason in its tooltip), no line.
  const size_t before = client.Text(channel).size();
  ASSERT_TRUE(bob.SendLine("AWAY :at lunch"));
  const auto bobTip = [&] {
    return Client::OnWindow(channel, [&] {
      for (int32 i = 0; i < channel->MemberList()->CountItems(); ++i) {
        auto* row = static_cast<QvListItem*>(channel->MemberList()->ItemAt(i));
        if (std::string(row->Nick()) == "bob2") return row->ToolTip();
      }
      return std::string();
    });
  };
  ASSERT_TRUE(WaitUntil([&] { return bobTip().find("at lunch") != std::string::npos; })) << bobTip();
  EXPECT_NE(bobTip().find("moved.example"), std::string::npos) << bobTip();
  EXPECT_NE(bobTip().find("Bob the Second"), std::string::npos) << bobTip();
  EXPECT_EQ(client.Text(channel).size(), before);

  ASSERT_TRUE(bob.SendLine("JOIN #bobs2") && bob.WaitFor(" JOIN :#bobs2"));
  ASSERT_TRUE(bob.SendLine("INVITE ann2 #bobs2"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine().text == "<bob2> invites you to #bobs2; type /join #bobs2"; }))
      << client.LastLine();
  EXPECT_TRUE(client.Close(1));
}

}  // namespace
