// /ignore and /unignore: their answers in every window, the list kept in the
// settings file across starts, and what an ignored sender no longer reaches:
// against a real ngircd with raw second clients, and a scripted server for
// the sources a real one does not send on demand.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::PlainText;

namespace {

const std::string C = "\x01";  // the CTCP delimiter

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What typed shows in w (a conversation window) once the server window's
// answer has reached it, after an emptied text.
std::string ShownIn(Client& client, Qelvo_MsgWin* w, const std::string& typed) {
  EXPECT_TRUE(client.Type("/clear", w));
  EXPECT_TRUE(client.Type(typed, w));
  EXPECT_TRUE(client.Settle());
  return client.Text(w);
}

TEST(IgnoreCommands, AnswersInTheWindowTypedAndTheListIsKept) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  {
    Client client;
    const struct {
      std::string typed;
      std::string shown;
    } steps[] = {
        {"/ignore", "Ignoring nobody\n"},
        {"/ignore ann", "Ignoring ann!*@*\n"},
        {"/IGNORE Ann", "Already ignoring ann!*@*\n"},
        {"/ignore *@*.spam.example  bob!b", "Ignoring *!*@*.spam.example\nIgnoring bob!b@*\n"},
        {"/ignore 100%B", "Ignoring 100%B!*@*\n"},
        {"/ignore a!b!c",
         "Not ignored: a!b!c: a mask is nick!user@host, with at most one '!' and one '@' in that order\n"},
        {"/ignore " + std::string(253, 'n'),
         "Not ignored: " + std::string(253, 'n') + ": a mask holds at most 256 bytes\n"},
        {"/unignore 100%B", "No longer ignoring 100%B!*@*\n"},
        {"/unignore 100%B", "Not ignoring 100%B!*@*\n"},
        {"/unignore", "Unignore whom? usage: /unignore <nick or mask>\n"},
        {"/ignore", "Ignoring: ann!*@* *!*@*.spam.example bob!b@*\n"},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.typed);
      EXPECT_EQ(ShownAfter(client, step.typed), step.shown);
    }
    EXPECT_NE(FileText(env.SettingsFile()).find("IGNORE string ann!*@* *!*@*.spam.example bob!b@*\n"),
              std::string::npos)
        << FileText(env.SettingsFile());

    // A conversation window posts to the server window, which answers there.
    ASSERT_TRUE(client.Type("/query carol"));
    ASSERT_TRUE(WaitUntil([&] { return client.Find("carol") != nullptr; }));
    Qelvo_MsgWin* query = client.Find("carol");
    EXPECT_EQ(ShownIn(client, query, "/ignore carol"), "Ignoring carol!*@*\n");
    EXPECT_EQ(ShownIn(client, query, "/ignore"), "Ignoring: ann!*@* *!*@*.spam.example bob!b@* carol!*@*\n");
    EXPECT_EQ(ShownIn(client, query, "/unignore ann"), "No longer ignoring ann!*@*\n");
    EXPECT_TRUE(client.Close(1));
  }
  // The next start reads the list back, and shows it with the settings.
  Client next;
  EXPECT_NE(next.Text().find("Ignoring:\t*!*@*.spam.example bob!b@* carol!*@*\n"), std::string::npos) << next.Text();
  EXPECT_EQ(ShownAfter(next, "/ignore BOB!b"), "Already ignoring bob!b@*\n");
}

TEST(IgnoreCommands, AStoredListWithBadWordsKeepsTheGoodOnesAndSaysSo) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  ASSERT_EQ(mkdir(env.ConfigDir().c_str(), 0700), 0);
  {
    std::ofstream out(env.SettingsFile());
    out << "IGNORE string ann a!b!c ann!*@* \\x01x bob\n";
  }
  Client client;
  EXPECT_NE(client.Text().find("Note: 3 words of the stored ignore list (IGNORE) left out"), std::string::npos)
      << client.Text();
  EXPECT_EQ(ShownAfter(client, "/ignore"), "Ignoring: ann!*@* bob!*@*\n");
}

TEST(IgnoreCommands, AFullListRefusesAndSaysWhy) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  // 256 masks of two letters in one line, answered one by one.
  std::string typed = "/ignore";
  for (int i = 0; i < 256; ++i) typed += std::string(" ") + static_cast<char>('a' + i / 16) + static_cast<char>('a' + i % 16);
  ASSERT_TRUE(client.Type(typed));
  EXPECT_EQ(client.LastLine().text, "Ignoring pp!*@*");
  EXPECT_EQ(ShownAfter(client, "/ignore zed"),
            "Not ignored: zed!*@*: the ignore list is full (256 masks, 2000 bytes); /unignore one first\n");
  EXPECT_EQ(ShownAfter(client, "/unignore aa"), "No longer ignoring aa!*@*\n");
  EXPECT_EQ(ShownAfter(client, "/ignore zed"), "Ignoring zed!*@*\n");
}

// ---- against a real server

bool Joined(RawIrcClient* who, const Ngircd& server, const std::string& nick, const std::string& channel) {
  return who->Connect(server.host(), server.port()) && who->Register(nick) && who->SendLine("JOIN " + channel) &&
         who->WaitFor(" 366 ");
}

class IgnoreNgircd : public NgircdClientTest {};

// mal is ignored: its messages, notices, actions, CTCP requests and invites
// reach no window and get no answer, while its joins and parts still keep
// the member list; bob, not ignored, marks how far the client has read.
TEST_F(IgnoreNgircd, AnIgnoredSenderIsNotHeardUntilUnignored) {
  RawIrcClient mal, bob;
  ASSERT_TRUE(Joined(&mal, server, "mal", "#lobby"));
  ASSERT_TRUE(Joined(&bob, server, "bob", "#lobby"));

  Client client;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&client, server, "ann", {"/setpassword"}));
  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#lobby") != nullptr; }));
  Qelvo_ChanWin* lobby = client.FindChannel("#lobby");
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby).size() == 3; }))
      << testing::PrintToString(Client::Members(lobby));

  ASSERT_TRUE(client.Type("/ignore mal"));
  EXPECT_EQ(client.LastLine().text, "Ignoring mal!*@*");

  // What mal says, then its part, then a word to bob: once bob has it, all
  // of it went to ann before bob's marker does.
  std::string line;
  for (const std::string& said : std::vector<std::string>{"PRIVMSG ann :psst", "PRIVMSG #lobby :hello all", "NOTICE ann :a notice", "NOTICE #lobby :a channel notice",
        "PRIVMSG #lobby :" + C + "ACTION waves" + C, "PRIVMSG ann :" + C + "VERSION" + C,
        "PRIVMSG ann :" + C + "PING 1" + C, "JOIN #den", "INVITE ann #den", "PART #lobby", "PRIVMSG bob :done"})
    ASSERT_TRUE(mal.SendLine(said)) << said;
  ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :done", &line));
  ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :marker"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby) == "<bob>\tmarker"; })) << client.LastLine(lobby);
  ASSERT_TRUE(client.Settle());

  EXPECT_EQ(client.Find("mal"), nullptr);
  EXPECT_EQ(client.CountWindows(), 1);
  const std::string text = client.Text();
  const std::string shown = client.Text(lobby) + text.substr(text.find("Ignoring mal!*@*"));
  for (const char* unseen : {"psst", "hello all", "a notice", "a channel notice", "waves", "VERSION", "PING", "#den"})
    EXPECT_EQ(shown.find(unseen), std::string::npos) << unseen << " in:\n" << shown;
  // The part still took mal off the list, and showed.
  const std::vector<std::string> members = SettledMembers(lobby);
  EXPECT_EQ(std::count(members.begin(), members.end(), "mal"), 0) << testing::PrintToString(members);
  EXPECT_NE(client.Text(lobby).find("PART <mal>"), std::string::npos) << client.Text(lobby);

  // Heard again: a message opens its window, and its CTCP is answered. The
  // first answer mal reads is that one: the requests before got none.
  ASSERT_TRUE(client.Type("/unignore mal"));
  EXPECT_EQ(client.LastLine().text, "No longer ignoring mal!*@*");
  ASSERT_TRUE(mal.SendLine("JOIN #lobby"));
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> now = SettledMembers(lobby);
    return std::count(now.begin(), now.end(), "mal") == 1;
  }));
  ASSERT_TRUE(mal.SendLine("PRIVMSG #lobby :back again"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby) == "<mal>\tback again"; })) << client.LastLine(lobby);
  ASSERT_TRUE(mal.SendLine("PRIVMSG ann :psst again"));
  ASSERT_TRUE(WaitUntil([&] { return client.Find("mal") != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(client.Find("mal")) == "<mal>\tpsst again"; }));
  ASSERT_TRUE(mal.SendLine("PRIVMSG ann :" + C + "PING 2" + C));
  do
    ASSERT_TRUE(mal.WaitFor(" NOTICE mal :", &line));
  while (line.rfind(":ann!", 0) != 0);
  EXPECT_NE(line.find("NOTICE mal :" + C + "PING 2" + C), std::string::npos) << line;
  EXPECT_TRUE(client.Close(1));
}

// ---- against a scripted server: sources a real one sends only now and then

class IgnoreSources : public ClientTest {};

// "/ignore *" ignores every user, never a server (a source without user and
// host) and never ourselves.
TEST_F(IgnoreSources, EveryoneIgnoredButServersAndOurselves) {
  Client& client = Connect({"/setnick me", "/ignore *"});
  ASSERT_TRUE(peer.Send(":srv 001 me :Welcome"));
  ASSERT_TRUE(peer.Sync());
  const struct {
    const char* line;
    const char* shown;  // null: nothing shown
  } cases[] = {
      {":irc.example.org NOTICE me :from the server", "from the server"},
      {":srv NOTICE * :*** Looking up your hostname", "*** Looking up your hostname"},
      {":ann!a@h NOTICE me :from a user", nullptr},
      {":ann!a@h PRIVMSG me :to me", nullptr},
      {":ann!a PRIVMSG me :no host", nullptr},
      {":ann@h PRIVMSG me :no user", nullptr},
      {":me!m@h PRIVMSG me :note to self", "note to self"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(client.Type("/clear"));
    std::vector<std::string> sent;
    ASSERT_TRUE(peer.Send(c.line));
    ASSERT_TRUE(peer.Sync(&sent));
    ASSERT_TRUE(client.Settle());
    EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
    if (c.shown)
      EXPECT_NE(client.Text().find(c.shown), std::string::npos) << client.Text();
    else
      EXPECT_EQ(client.Text(), "");
    EXPECT_EQ(client.CountWindows(), 0);
  }
}

}  // namespace
