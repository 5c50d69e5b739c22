// What a conversation shows and where replies go, the whole client headless
// against a real ngircd with a raw second client: WHOIS and its error in the
// window typed in, /names listed there, and a kick of our nick with a
// reason that leaves the window out of the channel, not rejoined on a
// reconnect, and closed without a PART.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

class ConversationNgircd : public NgircdClientTest {};

bool Shows(Client* client, Qelvo_MsgWin* w, const std::string& needle) {
  return WaitUntil([&] { return client->Text(w).find(needle) != std::string::npos; });
}

// The lines who reads up to one holding needle, that one included.
bool LinesUntil(RawIrcClient* who, const std::string& needle, std::vector<std::string>* lines) {
  for (int i = 0; i < 500; ++i) {
    std::string line;
    if (!who->ReadLine(&line)) return false;
    lines->push_back(line);
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool AnyHolds(const std::vector<std::string>& lines, const std::string& needle) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

TEST_F(ConversationNgircd, RepliesWhereAskedAndAKickWithItsReason) {
  RawIrcClient op;  // first in both channels: their operator
  ASSERT_TRUE(op.Connect(server.host(), server.port()) && op.Register("op") && op.SendLine("JOIN #club,#open"));
  ASSERT_TRUE(op.WaitFor(" 366 op #open "));

  Client client;
  ASSERT_NO_FATAL_FAILURE(ConnectReconnectingSoon(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/join #club"));
  ASSERT_TRUE(client.Type("/join #open"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#club") && client.FindChannel("#open"); }));
  Qelvo_ChanWin* club = client.FindChannel("#club");
  Qelvo_ChanWin* open = client.FindChannel("#open");
  for (Qelvo_ChanWin* w : {club, open})
    ASSERT_TRUE(WaitUntil([&] { return SettledMembers(&client, w) == std::vector<std::string>{"ann", "op"}; }));
  const std::string from = "<" + server.name() + "> ";

  // WHOIS in the window it was typed in, to its end; none in the server window.
  ASSERT_TRUE(client.Type("/whois op", club));
  ASSERT_TRUE(Shows(&client, club, from + "End of WHOIS list: op")) << client.Text(club);
  EXPECT_NE(client.Text(club).find(from + "op is ~op@"), std::string::npos) << client.Text(club);
  EXPECT_NE(client.Text(club).find(from + "op is on "), std::string::npos) << client.Text(club);
  EXPECT_EQ(client.Text().find("op is ~op@"), std::string::npos) << client.Text();
  // A nick that is not there.
  ASSERT_TRUE(client.Type("/whois zed", open));
  ASSERT_TRUE(Shows(&client, open, from + "No such nick: zed")) << client.Text(open);
  EXPECT_EQ(client.Text().find("No such nick"), std::string::npos) << client.Text();

  // /names: listed where typed, and the member list as it was.
  ASSERT_TRUE(client.Type("/names #club", open));
  ASSERT_TRUE(Shows(&client, open, from + "Names #club: ann @op")) << client.Text(open);
  ASSERT_TRUE(Shows(&client, open, from + "End of NAMES list: #club")) << client.Text(open);
  EXPECT_EQ(SettledMembers(&client, club), (std::vector<std::string>{"ann", "op"}));
  EXPECT_EQ(client.Text().find("Names #club"), std::string::npos) << client.Text();

  // Kicked with a reason: one line, an empty list, typed text goes nowhere.
  ASSERT_TRUE(op.SendLine("KICK #club ann :too noisy"));
  ASSERT_TRUE(Shows(&client, club, "You were kicked from #club by op (too noisy)")) << client.Text(club);
  EXPECT_EQ(SettledMembers(&client, club), std::vector<std::string>{});
  ASSERT_TRUE(client.Type("anyone here?", club));
  EXPECT_EQ(client.LastLine(club).text, "You are not in #club (kicked); /join #club to rejoin");
  ASSERT_TRUE(client.Type("still here", open));
  std::vector<std::string> seen;
  ASSERT_TRUE(LinesUntil(&op, "PRIVMSG #open :still here", &seen));
  EXPECT_FALSE(AnyHolds(seen, "anyone here?")) << testing::PrintToString(seen);

  // A reconnect takes #open back, not #club, whose window stays kicked.
  server.Stop();
  ASSERT_TRUE(Shows(&client, open, "Disconnected \u2014 reconnecting")) << client.Text(open);
  ASSERT_TRUE(server.Restart()) << server.error();
  for (Qelvo_ChanWin* w : {open, club}) ASSERT_TRUE(Shows(&client, w, "Reconnected")) << client.Text(w);
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(&client, open) == std::vector<std::string>{"ann"}; }));
  RawIrcClient eve;
  ASSERT_TRUE(eve.Connect(server.host(), server.port()) && eve.Register("eve") && eve.SendLine("WHOIS ann"));
  std::string channels;
  ASSERT_TRUE(eve.WaitFor(" 319 eve ann :", &channels));
  EXPECT_NE(channels.find("#open"), std::string::npos) << channels;
  EXPECT_EQ(channels.find("#club"), std::string::npos) << channels;
  EXPECT_EQ(client.FindChannel("#club"), club);
  ASSERT_TRUE(client.Type("hello?", club));
  EXPECT_EQ(client.LastLine(club).text, "You are not in #club (kicked); /join #club to rejoin");

  // Closed: no PART, which the server would have refused (442) before
  // answering the WHOIS that follows.
  const size_t before = client.Text().size();
  BMessenger closeBox(club);
  ASSERT_EQ(closeBox.SendMessage(B_QUIT_REQUESTED), B_OK);
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#club") == nullptr; }));
  ASSERT_TRUE(client.Type("/whois eve"));
  ASSERT_TRUE(Shows(&client, nullptr, from + "End of WHOIS list: eve")) << client.Text();
  EXPECT_EQ(client.Text().find("#club", before), std::string::npos) << client.Text().substr(before);
  EXPECT_EQ(client.Text(open).find("not on that channel"), std::string::npos) << client.Text(open);
}

}  // namespace
