// The whole client, headless: against a real ngircd with raw second clients,
// and against a hostile loopback server that sends what no sane server does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/NickColours.h"
#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::PlainText;
using testing::internal::CaptureStdout;

namespace {

const std::string E = "\x06";  // the style escape
const std::string C = "\x01";  // the CTCP delimiter
const std::string kDisconnected = E + "BDisconnected" + E + "N";

// What follows the sender's prefix of a relayed line: "PRIVMSG #lobby :hi".
std::string AfterPrefix(const std::string& line) {
  if (line.empty() || line[0] != ':') return line;
  const size_t space = line.find(' ');
  return space == std::string::npos ? "" : line.substr(space + 1);
}

// The reason of a relayed QUIT; ngircd puts a client's own reason in quotes.
std::string QuitReason(const std::string& line) {
  std::string after = AfterPrefix(line);
  if (after.rfind("QUIT :", 0) != 0) return "not a QUIT: " + line;
  std::string reason = after.substr(6);
  if (reason.size() >= 2 && reason.front() == '"' && reason.back() == '"')
    reason = reason.substr(1, reason.size() - 2);
  return reason;
}

bool FromNick(const std::string& line, const std::string& nick) {
  return line.compare(0, nick.size() + 2, ":" + nick + "!") == 0;
}

// Reads until a line from nick that holds needle.
bool WaitFrom(RawIrcClient* who, const std::string& nick, const std::string& needle, std::string* line) {
  for (int i = 0; i < 200; ++i) {
    if (!who->WaitFor(needle, line)) return false;
    if (FromNick(*line, nick)) return true;
  }
  return false;
}

// Connects as Ann Example, with a contact; lines sent before the welcome
// would be refused while the client negotiates capabilities.
void ConnectAsAnnExample(Client* client, const Ngircd& server, const std::string& nick) {
  ConnectTo(client, server, nick, {"/setname Ann Example", "/setcontact ann@example.net"});
}

bool Joined(RawIrcClient* who, const Ngircd& server, const std::string& password,
            const std::string& nick, const std::string& channel) {
  return who->Connect(server.host(), server.port()) && who->Register(nick, password) &&
         who->SendLine("JOIN " + channel) && who->WaitFor(" JOIN ");
}

// ---- against a real server

using EndToEndNgircd = NgircdClientTest;

// Nick colours through the whole client and a real server: another user's
// lines in their nick's colour, the user's typed line and action in the own
// colour, the server's replies in none.
TEST_F(EndToEndNgircd, NicksInTheirColours) {
  Client client;
  ASSERT_TRUE(client.Type("/setpassword"));
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnExample(&client, server, "ann"));
  // Nothing the server said names a sender.
  EXPECT_TRUE(Client::OnWindow(client.window(), [&] {
    const BTextView* view = client.window()->TextView();
    for (int32 i = 0; i < view->CountRuns(); ++i)
      if (view->RunAt(i).nick != 0) return false;
    return true;
  }));

  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#lobby") != nullptr; }));
  Qelvo_ChanWin* lobby = client.FindChannel("#lobby");
  const std::string own = "{" + std::to_string(kOwnNickColour) + "}";
  const std::string bobs = "{" + std::to_string(NickColourIndex("bob", CaseMapping::kRfc1459)) + "}";
  auto marked = [&] { return Client::OnWindow(lobby, [&] { return qvtest::NickMarked(lobby->TextView()); }); };
  auto shows = [&](const std::string& line) {
    return Client::OnWindow(lobby, [&] {
      return ("\n" + qvtest::NickMarkedLines(lobby->TextView())).find("\n" + line + "\n") != std::string::npos;
    });
  };
  ASSERT_TRUE(WaitUntil([&] { return shows("JOIN <" + own + "ann{}>"); }))
      << Client::OnWindow(lobby, [&] { return qvtest::NickMarkedLines(lobby->TextView()); });

  RawIrcClient bob;
  ASSERT_TRUE(Joined(&bob, server, "", "bob", "#lobby"));
  ASSERT_TRUE(WaitUntil([&] { return shows("JOIN <" + bobs + "bob{}>"); })) << marked();
  ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :hi ann, bob here"));
  ASSERT_TRUE(WaitUntil([&] { return shows("<" + bobs + "bob{}>\thi ann, bob here"); })) << marked();

  std::string line;
  ASSERT_TRUE(client.Type("hi bob", lobby));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :hi bob", &line));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(marked(), ">" + own + "self{}<\thi bob");
  ASSERT_TRUE(client.Type("/me waves", lobby));
  ASSERT_TRUE(bob.WaitFor("ACTION waves", &line));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(marked(), "* <" + own + "ann{}>\twaves");
}

TEST_F(EndToEndNgircd, ChannelQueryCtcpNickQuit) {
  const std::string password;  // ngircd refuses any PASS when it has none
  RawIrcClient dan;  // watches #lobby throughout
  ASSERT_TRUE(Joined(&dan, server, password, "dan", "#lobby"));

  Client client;
  ASSERT_TRUE(client.Type("/setpassword"));  // no PASS line
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnExample(&client, server, "ann"));
  EXPECT_EQ(client.Title(), "Qelvo: " + server.host());
  const std::string welcome = "<" + server.name() + "> Welcome";
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find(welcome) != std::string::npos; })) << client.Text();

  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#lobby") != nullptr; }));
  Qelvo_ChanWin* lobby = client.FindChannel("#lobby");
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby) == std::vector<std::string>{"dan", "ann"}; }))
      << testing::PrintToString(Client::Members(lobby));
  std::string line;
  ASSERT_TRUE(WaitFrom(&dan, "ann", " JOIN ", &line));

  // A second user joins and talks.
  RawIrcClient bob;
  ASSERT_TRUE(Joined(&bob, server, password, "bob", "#lobby"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby) == std::vector<std::string>{"dan", "ann", "bob"}; }));
  EXPECT_EQ(client.LastLine(lobby), E + "b" + E + "CF2JOIN <bob>");
  ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :hello ann"));
  // It calls the user: drawn as a mention.
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby).shown == qvtest::ShownMarkup("<bob>\thello ann", true).shown; }))
      << client.LastLine(lobby);
  EXPECT_NE(client.Text(lobby).find("<bob>\thello ann\n"), std::string::npos);
  ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :" + C + "ACTION waves" + C));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby) == E + "CF1* <bob>\twaves" + C + E + "N"; }))
      << client.LastLine(lobby);

  ASSERT_TRUE(client.Type("hi bob", lobby));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :hi bob", &line));
  EXPECT_TRUE(FromNick(line, "ann")) << line;
  ASSERT_TRUE(client.Settle());  // the echo comes back once the line is queued
  EXPECT_EQ(client.LastLine(lobby), E + "CF1>self<\thi bob");

  // A private message opens a query window; its replies go to that nick.
  ASSERT_TRUE(bob.SendLine("PRIVMSG ann :psst"));
  ASSERT_TRUE(WaitUntil([&] { return client.Find("bob") != nullptr; }));
  Qelvo_MsgWin* query = client.Find("bob");
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(query) == "<bob>\tpsst"; }));
  EXPECT_EQ(client.Title(query), "bob");
  EXPECT_EQ(dynamic_cast<Qelvo_ChanWin*>(query), nullptr);
  ASSERT_TRUE(client.Type("psst yourself", query));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG bob :psst yourself", &line));
  EXPECT_TRUE(FromNick(line, "ann")) << line;

  // CTCP requests get their exact answers back at the asking client.
  struct Ctcp {
    std::string request;
    std::string answer;
  } const ctcps[] = {
      {C + "VERSION" + C, "NOTICE bob :" + C + "VERSION Qelvo1.0 BeOSr4I ann@example.net" + C},
      {C + "PING 1234567890" + C, "NOTICE bob :" + C + "PING 1234567890" + C},
      {C + "CLIENTINFO" + C, "NOTICE bob :" + C + "CLIENTINFO VERSION PING CLIENTINFO ACTION" + C},
  };
  for (const Ctcp& c : ctcps) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(bob.SendLine("PRIVMSG ann :" + c.request));
    ASSERT_TRUE(bob.WaitFor(" NOTICE bob :", &line));
    EXPECT_TRUE(FromNick(line, "ann")) << line;
    EXPECT_EQ(AfterPrefix(line), c.answer);
  }

  // NICK renames the member and the query window.
  ASSERT_TRUE(bob.SendLine("NICK bobby"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby) == std::vector<std::string>{"dan", "ann", "bobby"}; }));
  EXPECT_EQ(client.LastLine(lobby), E + "BNICK <bob> -> <bobby>");
  ASSERT_TRUE(WaitUntil([&] { return client.Find("bobby") == query; }));
  EXPECT_EQ(client.Find("bob"), nullptr);
  EXPECT_EQ(client.Title(query), "bobby");
  EXPECT_EQ(client.LastLine(query), E + "b" + E + "CF5<bob> changes nick to <bobby>");
  EXPECT_EQ(client.CountWindows(), 2);

  // QUIT leaves the member list and shows in the query window.
  ASSERT_TRUE(bob.SendLine("QUIT :see you"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby) == std::vector<std::string>{"dan", "ann"}; }));
  const auto quitLine = client.LastLine(lobby);
  EXPECT_TRUE(quitLine.StartsAs(E + "BQUIT <bobby> ")) << quitLine;
  EXPECT_NE(quitLine.text.find("see you"), std::string::npos) << quitLine;
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(query).StartsAs(E + "b" + E + "CFCQUIT <bobby> "); }))
      << client.LastLine(query);

  // "/quit" in a window sends the base command's line; the server then
  // closes the connection and the server window says so.
  ASSERT_TRUE(client.Type("/quit", lobby));
  ASSERT_TRUE(WaitFrom(&dan, "ann", " QUIT ", &line));
  EXPECT_EQ(QuitReason(line), "Qelvo");
  ASSERT_TRUE(WaitUntil([&] { return client.Title() == "Qelvo: not connected"; }));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine() == kDisconnected; })) << client.LastLine();
  EXPECT_NE(client.Text().find("\nERROR :"), std::string::npos);  // the server's reason, raw
  EXPECT_EQ(client.CountWindows(), 2);  // the windows stay open
  EXPECT_TRUE(client.Close(1));
}

// The typed commands of every window as another user on a real server sees
// them: an action, a query with its first words, a notice, a CTCP request,
// away and back, and a PART with its reason that closes the window.
TEST_F(EndToEndNgircd, TypedCommandsReachAnotherUser) {
  RawIrcClient dan;
  ASSERT_TRUE(Joined(&dan, server, "", "dan", "#lobby"));

  Client client;
  ASSERT_TRUE(client.Type("/setpassword"));
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnExample(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#lobby") != nullptr; }));
  Qelvo_ChanWin* lobby = client.FindChannel("#lobby");
  std::string line;
  ASSERT_TRUE(WaitFrom(&dan, "ann", " JOIN ", &line));

  ASSERT_TRUE(client.Type("/me waves at dan", lobby));
  ASSERT_TRUE(WaitFrom(&dan, "ann", " PRIVMSG #lobby ", &line));
  EXPECT_EQ(AfterPrefix(line), "PRIVMSG #lobby :" + C + "ACTION waves at dan" + C);
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.LastLine(lobby), E + "CF1* <ann>\twaves at dan" + E + "N");

  ASSERT_TRUE(client.Type("/query dan got a minute?", lobby));
  ASSERT_TRUE(WaitFrom(&dan, "ann", " PRIVMSG dan ", &line));
  EXPECT_EQ(AfterPrefix(line), "PRIVMSG dan :got a minute?");
  ASSERT_TRUE(client.Settle());
  Qelvo_MsgWin* query = client.Find("dan");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(client.LastLine(query), E + "CF1>self<\tgot a minute?");

  ASSERT_TRUE(client.Type("/notice dan heads up", lobby));
  ASSERT_TRUE(WaitFrom(&dan, "ann", " NOTICE dan ", &line));
  EXPECT_EQ(AfterPrefix(line), "NOTICE dan :heads up");
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.LastLine(query), "-> <dan> heads up");

  // A CTCP request, and its answer where answers show: the server window.
  ASSERT_TRUE(client.Type("/ctcp dan time", query));
  ASSERT_TRUE(WaitFrom(&dan, "ann", " PRIVMSG dan ", &line));
  EXPECT_EQ(AfterPrefix(line), "PRIVMSG dan :" + C + "TIME" + C);
  ASSERT_TRUE(dan.SendLine("NOTICE ann :" + C + "TIME teatime" + C));
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find("NOTICE from <dan>: TIME teatime\n") != std::string::npos; }))
      << client.Text();

  // Away as the server confirms it, in the settings block.
  ASSERT_TRUE(client.Type("/away at lunch", lobby));
  ASSERT_TRUE(WaitUntil([&] {
    return ShownAfter(client, "/settings").find(PlainText(SettingShown("Away:", "at lunch"))) != std::string::npos;
  }));
  ASSERT_TRUE(client.Type("/back", query));
  ASSERT_TRUE(WaitUntil([&] {
    return ShownAfter(client, "/settings").find(PlainText(SettingShown("Away:", "not away"))) != std::string::npos;
  }));

  // The window closes itself: reached by messenger.
  BMessenger lobbyLink(lobby);
  BMessage part = qvtest::TypedLine(lobby->InputLine(), "/part off to bed");
  ASSERT_EQ(lobbyLink.SendMessage(&part), B_OK);
  ASSERT_TRUE(WaitFrom(&dan, "ann", " PART ", &line));
  EXPECT_EQ(AfterPrefix(line), "PART #lobby :off to bed");
  ASSERT_TRUE(qvtest::WaitUntilGone(lobbyLink));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.CountWindows(), 1);  // the query window stays
  EXPECT_TRUE(client.Close(1));
}

// Mentions follow the nick the server knows (its welcome, a NICK of ours)
// and the words of /sethighlights; a click on a channel name in a window
// joins a channel the user is not in.
TEST_F(EndToEndNgircd, MentionsFollowTheNickAndWordsAndAChannelNameJoins) {
  RawIrcClient bob;
  ASSERT_TRUE(Joined(&bob, server, "", "bob", "#lobby"));

  Client client;
  ASSERT_TRUE(client.Type("/setpassword"));
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnExample(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/sethighlights tea"));
  EXPECT_EQ(client.LastLine(), E + "BHighlights:" + E + "N\ttea");
  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#lobby") != nullptr; }));
  Qelvo_ChanWin* lobby = client.FindChannel("#lobby");
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby).size() == 2; }));

  struct Said {
    std::string text;
    bool mention;
  };
  auto check = [&](const std::vector<Said>& said) {
    for (const Said& s : said) {
      SCOPED_TRACE(s.text);
      ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :" + s.text));
      const std::string plain = "<bob>\t" + s.text;
      ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby).text == plain; })) << client.LastLine(lobby);
      EXPECT_EQ(client.LastLine(lobby).shown, qvtest::ShownMarkup(plain, s.mention).shown);
    }
  };
  ASSERT_NO_FATAL_FAILURE(check({{"ann: hi", true}, {"annie?", false}, {"TEA time", true}, {"teapot", false}}));
  // The server renames us: the new nick calls, the old one no longer does.
  ASSERT_TRUE(client.Type("NICK anna"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby).text == "NICK <ann> -> <anna>"; })) << client.LastLine(lobby);
  ASSERT_NO_FATAL_FAILURE(check({{"hi Anna", true}, {"hi ann", false}}));
  // Alone it clears the words.
  ASSERT_TRUE(client.Type("/sethighlights"));
  EXPECT_EQ(client.LastLine(), E + "BHighlights:" + E + "N\t(none)");
  ASSERT_NO_FATAL_FAILURE(check({{"tea", false}}));

  // A click on "#other" in the lobby's text: the channel is joined and its
  // window opens; one on "#lobby" opens no other.
  BMessage click(B_TEXT_LINK_CLICKED);
  click.AddString("text", "#other");
  ASSERT_EQ(lobby->PostMessage(&click), B_OK);
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#other") != nullptr; }));
  BMessage again(B_TEXT_LINK_CLICKED);
  again.AddString("text", "#LOBBY");
  ASSERT_EQ(client.FindChannel("#other")->PostMessage(&again), B_OK);
  ASSERT_TRUE(client.Settle());
  ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :done"));
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine(lobby).text == "<bob>\tdone"; }));
  EXPECT_EQ(client.CountWindows(), 2);
  EXPECT_TRUE(client.Close(1));
}

// With the default settings text is UTF-8 both ways; a Latin-1 sender is
// still read right, and a chosen single-byte set is honoured on the way out.
TEST_F(EndToEndNgircd, Utf8BothWaysAndLatin1SendersReadRight) {
  Client client;
  ASSERT_TRUE(client.Type("/setpassword"));
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnExample(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#lobby") != nullptr; }));
  Qelvo_ChanWin* lobby = client.FindChannel("#lobby");
  RawIrcClient bob;
  ASSERT_TRUE(Joined(&bob, server, "", "bob", "#lobby"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(lobby) == std::vector<std::string>{"ann", "bob"}; }));

  struct Received {
    const char* name;
    std::string sent;
    std::string shown;
  } const received[] = {
      {"accents, emoji, CJK", "caf\xC3\xA9 \xE2\x98\x95 \xE6\xBC\xA2\xE5\xAD\x97", "caf\xC3\xA9 \xE2\x98\x95 \xE6\xBC\xA2\xE5\xAD\x97"},
      {"Latin-1 sender", "caf\xE9 cr\xE8me", "caf\xC3\xA9 cr\xC3\xA8me"},
      {"Windows-1252 quotes", "\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
  };
  for (const Received& r : received) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :" + r.sent));
    EXPECT_TRUE(WaitUntil([&] { return client.LastLine(lobby) == "<bob>\t" + r.shown; })) << client.LastLine(lobby);
  }

  std::string line;
  const std::string typed = "na\xC3\xAFve \xF0\x9F\x99\x82 \xE6\x97\xA5\xE6\x9C\xAC";
  ASSERT_TRUE(client.Type(typed, lobby));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :", &line));
  EXPECT_EQ(AfterPrefix(line), "PRIVMSG #lobby :" + typed);

  // A '%' that starts no markup goes out as typed.
  ASSERT_TRUE(client.Type("I am 100% sure: a%20b, 50%% off", lobby));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :I am", &line));
  EXPECT_EQ(AfterPrefix(line), "PRIVMSG #lobby :I am 100% sure: a%20b, 50% off");

  // A message too long for one relayed line goes out in pieces the server
  // relays whole, cut between characters, nothing lost; the link stays up.
  std::string longText;
  for (int i = 0; longText.size() < 900; ++i) longText += "caf\xC3\xA9 " + std::to_string(i) + " ";
  longText += "end";
  ASSERT_TRUE(client.Type(longText, lobby));
  std::string joined;
  int pieces = 0;
  while (joined.size() < longText.size()) {
    ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :", &line)) << joined;
    EXPECT_LE(line.size() + 2, 512u) << line;
    const std::string after = AfterPrefix(line);
    ASSERT_EQ(after.rfind("PRIVMSG #lobby :", 0), 0u) << line;
    joined += after.substr(16);
    ++pieces;
  }
  EXPECT_EQ(joined, longText);
  EXPECT_GE(pieces, 2);
  ASSERT_TRUE(client.Type("still here", lobby));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :still here", &line));

  // A set the user chose is what goes out; UTF-8 from others is still read.
  ASSERT_TRUE(client.Type("/setencoding latin1"));
  ASSERT_TRUE(client.Type("caf\xC3\xA9", lobby));
  ASSERT_TRUE(bob.WaitFor("PRIVMSG #lobby :caf", &line));
  EXPECT_EQ(AfterPrefix(line), "PRIVMSG #lobby :caf\xE9");
  ASSERT_TRUE(bob.SendLine("PRIVMSG #lobby :\xC3\xBC"));
  EXPECT_TRUE(WaitUntil([&] { return client.LastLine(lobby) == "<bob>\t\xC3\xBC"; })) << client.LastLine(lobby);
  EXPECT_TRUE(client.Close(1));
}

TEST(EndToEndNgircdPassword, ClosingTheServerWindowLeavesWithQuitForBeOS) {
  QELVO_REQUIRE_NGIRCD();
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  const std::string password = "s3%cret";  // set with the window's own command
  Ngircd server(Ngircd::Options{.password = password});
  ASSERT_TRUE(server.ok()) << server.error();
  RawIrcClient dan;
  ASSERT_TRUE(Joined(&dan, server, password, "dan", "#lobby"));

  Client client;
  ASSERT_TRUE(client.Type("/setpassword " + password));
  ASSERT_NO_FATAL_FAILURE(ConnectAsAnnExample(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/join #lobby"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(client.FindChannel("#lobby")) == std::vector<std::string>{"dan", "ann"}; }));
  ASSERT_TRUE(dan.SendLine("PRIVMSG ann :still there?"));
  ASSERT_TRUE(WaitUntil([&] { return client.Find("dan") != nullptr; }));

  CaptureStdout();
  ASSERT_TRUE(client.Close(1));  // "Yes"; every thread of the client has ended
  const std::string out = TakeStdout();
  std::string missing;
  EXPECT_TRUE(ContainsInOrder(out,
                              {"Quit requested\n", "IRC-HANDLER POWERING DOWN\n", "Removing win #0 (dan) OK\n",
                               "Removing win #1 (#lobby) OK\n", "Closed all windows.\n", "Quit processed\n"},
                              &missing))
      << missing << "\n" << out;
  // Closing a channel window at shutdown sends no PART: the QUIT comes first.
  std::string line;
  for (int i = 0; i < 100 && !(FromNick(line, "ann") && line.find(" QUIT ") != std::string::npos); ++i) {
    ASSERT_TRUE(dan.ReadLine(&line));
    EXPECT_EQ(line.find(" PART "), std::string::npos) << line;
  }
  EXPECT_TRUE(FromNick(line, "ann")) << line;
  EXPECT_EQ(QuitReason(line), "Qelvo for BeOS");
}

// ---- against a hostile server

// A connected client with nick "me", in channel #lobby.
class Hostile : public ClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClientTest::SetUp());
    client_ = &Connect({"/setnick me"});
    // These requests test the answers themselves and the writer's room, not
    // their rate: every one is answered (LinkGuard_test has the guard).
    client_->Locked([&] {
      client_->window()->SetCtcpWindow(0);
      return 0;
    });
    ASSERT_TRUE(peer_.Send(":me!u@h JOIN :#lobby"));
    ASSERT_TRUE(peer_.Sync());
    ASSERT_NE(client_->FindChannel("#lobby"), nullptr);
  }

  // Sends lines, then checks that the client answered exactly replies and
  // still answers; every window has handled its share afterwards.
  void Feed(const std::vector<std::string>& lines, const std::vector<std::string>& replies = {}) {
    for (const std::string& l : lines) ASSERT_TRUE(peer_.socket().Send(l + "\r\n"));
    std::vector<std::string> sent;
    ASSERT_TRUE(peer_.Sync(&sent));
    EXPECT_EQ(sent, replies);
    ASSERT_TRUE(client_->Settle());
    if (Qelvo_MsgWin* lobby = client_->Find("#lobby")) {
      ASSERT_TRUE(Barrier(lobby));
    }
  }

  Client* client_ = nullptr;
  Peer& peer_ = peer;
  LoopbackServer& server_ = server;
};

TEST_F(Hostile, CtcpRequestWithCarriageReturnPutsOneLineOnTheWire) {
  struct Case {
    std::string line;
    std::string prefix;  // the one answer begins so
    std::string suffix;  // and ends so
  } const cases[] = {
      {":ann PRIVMSG me :" + C + "PING 1\rQUIT :x" + C, "NOTICE ann :" + C + "PING 1", "QUIT :x" + C},
      {":ann PRIVMSG me :" + C + "PING 1\r\rQUIT :x", "NOTICE ann :" + C + "PING 1", "QUIT :x" + C},
      {":ann PRIVMSG #lobby :" + C + "PING \rPRIVMSG #lobby :owned" + C, "NOTICE ann :" + C + "PING ",
       "PRIVMSG #lobby :owned" + C},
      {"PING :a\rQUIT :x", "PONG :a", "QUIT :x"},
      {":ann\rQUIT PRIVMSG me :" + C + "VERSION" + C, "NOTICE ann", C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(peer_.Send(c.line));
    std::vector<std::string> sent;
    ASSERT_TRUE(peer_.Sync(&sent));
    ASSERT_EQ(sent.size(), 1u);  // Read() already split at CR LF
    const std::string& answer = sent[0];
    EXPECT_EQ(answer.find('\r'), std::string::npos);
    EXPECT_EQ(answer.find('\n'), std::string::npos);
    EXPECT_EQ(answer.rfind(c.prefix, 0), 0u) << answer;
    ASSERT_GE(answer.size(), c.suffix.size());
    EXPECT_EQ(answer.substr(answer.size() - c.suffix.size()), c.suffix) << answer;
  }
  // A NUL ends the line where it stands: nothing after it is answered.
  ASSERT_TRUE(peer_.socket().Send(":ann PRIVMSG me :" + C + "PING 1" + std::string(1, '\0') + "QUIT :x" + C + "\r\n"));
  std::vector<std::string> sent;
  ASSERT_TRUE(peer_.Sync(&sent));
  EXPECT_EQ(sent, (std::vector<std::string>{"NOTICE ann :" + C + "PING 1" + C}));
}

TEST_F(Hostile, LongLinesAreCutNotOverrun) {
  const auto fill = [](std::string head, size_t total, char c = 'x') {
    if (head.size() < total) head.append(total - head.size(), c);
    return head;
  };
  const std::string channel = fill(":bob!b@h PRIVMSG #lobby :", 4095);
  Feed({channel});
  const std::string shown = client_->LastLine(client_->Find("#lobby")).text;  // no style codes in it
  EXPECT_EQ(shown.size(), QELVO_LINE_BYTES - 1);
  EXPECT_EQ(shown.rfind("<bob>\txxx", 0), 0u);

  Feed({fill(":bob!b@h PRIVMSG me :", 4095)});
  ASSERT_NE(client_->Find("bob"), nullptr);
  EXPECT_EQ(client_->LastLine(client_->Find("bob")).text.size(), QELVO_LINE_BYTES - 1);

  // Sender-less lines are shown whole: the text view has room for them.
  const std::string raw = fill("NOTICE AUTH :", 4095);
  Feed({raw});
  EXPECT_EQ(client_->LastLine(), raw);

  // An automatic answer is one IRC line of at most 510 bytes: a longer one
  // is not sent at all, rather than cut into a wrong answer.
  Feed({"PING :" + std::string(505, 't')}, {"PONG " + std::string(505, 't')});
  Feed({"PING :" + std::string(506, 't')});
  Feed({fill("PING :", 4095, 't')});
  Feed({fill(":bob!b@h PRIVMSG me :" + C + "PING ", 4095, '9')});
  const std::string head = ":bob!b@h PRIVMSG me :" + C + "PING ";
  const std::string ping = "NOTICE bob :" + C + "PING ";
  Feed({head + std::string(509 - ping.size(), '9') + C}, {ping + std::string(509 - ping.size(), '9') + C});
  Feed({head + std::string(510 - ping.size(), '9') + C});
  // Past the longest line a server may send the whole line is dropped, its
  // tail too: a command there is never read.
  Feed({fill(":bob!b@h PRIVMSG #lobby :", 9000, 'y') + ":m!m@h JOIN #x"});
  EXPECT_EQ(client_->LastLine(), raw);
  EXPECT_EQ(client_->CountWindows(), 2);
}

TEST_F(Hostile, LinesOfOnlySeparators) {
  const std::string seps = " :!";
  std::vector<std::string> lines;
  for (size_t length = 1; length <= 4; ++length) {
    size_t combos = 1;
    for (size_t i = 0; i < length; ++i) combos *= seps.size();
    for (size_t n = 0; n < combos; ++n) {
      std::string line;
      for (size_t i = 0, k = n; i < length; ++i, k /= seps.size()) line += seps[k % seps.size()];
      lines.push_back(line);
    }
  }
  std::mt19937 random(7);
  for (char c : seps) lines.push_back(std::string(4095, c));
  std::string mixed;
  for (int i = 0; i < 4095; ++i) mixed += seps[random() % seps.size()];
  lines.push_back(mixed);
  Feed(lines);
  EXPECT_EQ(client_->CountWindows(), 1);
  EXPECT_EQ(client_->Title(), "Qelvo: 127.0.0.1");
  // Still routing as before.
  Feed({":ann!a@h PRIVMSG #lobby :after"});
  EXPECT_EQ(client_->LastLine(client_->Find("#lobby")), "<ann>\tafter");
}

TEST_F(Hostile, NamesReplyOfFiftyThousandNicks) {
  std::vector<std::string> nicks;
  for (int i = 0; i < 50000; ++i) {
    char nick[16];
    snprintf(nick, sizeof nick, "%c%05d", "nN"[i % 2], i);
    nicks.push_back(nick);
  }
  std::mt19937 random(11);
  std::shuffle(nicks.begin(), nicks.end(), random);
  std::vector<std::string> lines;
  for (size_t at = 0; at < nicks.size(); at += 59) {
    std::string line = ":srv 353 me = #lobby :";
    for (size_t i = at; i < std::min(at + 59, nicks.size()); ++i) {
      if (i % 7 == 0) line += "@";
      if (i % 11 == 0) line += "+";  // both: the member has both ranks
      line += nicks[i] + " ";
    }
    lines.push_back(line);
  }
  EXPECT_GE(lines.size(), 840u);
  lines.push_back(":srv 366 me #lobby :End of /NAMES list");
  Feed(lines);

  // By rank (ops, then voiced, then the rest), then by nick.
  std::vector<std::pair<int, std::string>> ranked;
  for (size_t i = 0; i < nicks.size(); ++i) ranked.emplace_back(i % 7 == 0 ? 0 : i % 11 == 0 ? 1 : 2, nicks[i]);
  ranked.emplace_back(2, "me");
  const auto order = [](const std::pair<int, std::string>& a, const std::pair<int, std::string>& b) {
    if (a.first != b.first) return a.first < b.first;
    return strcasecmp(a.second.c_str(), b.second.c_str()) < 0;
  };
  const auto names = [](const std::vector<std::pair<int, std::string>>& r) {
    std::vector<std::string> out;
    for (const auto& [rank, nick] : r) out.push_back(nick);
    return out;
  };
  std::sort(ranked.begin(), ranked.end(), order);
  std::vector<std::string> members = client_->Members("#lobby");
  ASSERT_EQ(members.size(), ranked.size());
  EXPECT_TRUE(members == names(ranked));

  // The same burst again adds nobody; a join after it lands in its place.
  Feed(std::vector<std::string>(lines.begin(), lines.begin() + 20));
  EXPECT_EQ(client_->Members("#lobby").size(), ranked.size());
  Feed({":N99999!z@h JOIN :#lobby"});
  ranked.insert(std::upper_bound(ranked.begin(), ranked.end(), std::make_pair(2, std::string("N99999")), order),
                {2, "N99999"});
  members = client_->Members("#lobby");
  ASSERT_EQ(members.size(), ranked.size());
  EXPECT_TRUE(members == names(ranked));
  EXPECT_EQ(client_->CountWindows(), 1);
}

// What the display shows: the list as it stands, with no later message to
// the window. A names burst ends with a 366, which goes to the server window,
// so the channel window must not wait for a next message of its own.
TEST_F(Hostile, NamesShowWithoutALaterMessageToTheWindow) {
  Qelvo_ChanWin* lobby = client_->FindChannel("#lobby");
  ASSERT_TRUE(peer_.Send(":srv 353 me = #lobby :ann @bob"));
  ASSERT_TRUE(peer_.Send(":srv 366 me #lobby :End of /NAMES list"));
  ASSERT_TRUE(peer_.Sync());
  ASSERT_TRUE(client_->Settle());
  EXPECT_TRUE(WaitUntil([&] { return Client::Members(lobby) == std::vector<std::string>{"bob", "ann", "me"}; }))
      << testing::PrintToString(Client::Members(lobby));
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    std::getline(in, key);
  }
  return -1;
}

TEST_F(Hostile, JoinPartFloodOfRandomNames) {
  std::mt19937 random(23);
  const auto name = [&](size_t length) {
    std::string n = "#";
    while (n.size() < length) n += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"[random() % 64];
    return n;
  };
  std::set<std::string> joined = {"#lobby"};  // folded like the router compares
  const auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> lines;
  std::vector<std::string> channels;
  for (int i = 0; i < 300; ++i) {
    const std::string who = ":u" + std::to_string(i) + "!x@h ";
    switch (random() % 6) {
      case 0:
      case 1: {  // our own JOIN opens a window by design
        const std::string c = name(2 + random() % 30);
        channels.push_back(c);
        joined.insert(fold(c));
        lines.push_back(":me!x@h JOIN :" + c);
        break;
      }
      case 5:  // another's JOIN of a channel we are not in opens none
        lines.push_back(who + "JOIN :" + name(2 + random() % 30) + "x");
        break;
      case 2:  // a PART of a channel without a window opens none
        lines.push_back(who + "PART " + name(2 + random() % 30) + " :bye");
        break;
      case 3:  // a PART of an open one does not close it
        if (!channels.empty()) lines.push_back(who + "PART " + channels[random() % channels.size()]);
        break;
      case 4:  // too long for a target: no window
        lines.push_back(who + "JOIN " + name(128 + random() % 200));
        break;
    }
  }
  const long before = ResidentKiB();
  Feed(lines);
  EXPECT_EQ(client_->CountWindows(), static_cast<int32>(joined.size()));
  // Again, with the names in other cases: nothing new opens.
  std::vector<std::string> again;
  for (const std::string& c : channels) again.push_back(":v!x@h JOIN " + fold(c));
  Feed(again);
  EXPECT_EQ(client_->CountWindows(), static_cast<int32>(joined.size()));
  const long after = ResidentKiB();
  printf("%zu windows: resident %ld KiB -> %ld KiB\n", joined.size(), before, after);
  // Each window costs its thread and views; a generous bound per window.
  EXPECT_LT(after - before, static_cast<long>(joined.size()) * 4096);
  // Every one of them ends with the client (TearDown waits for the threads).
}

// The server floods CTCP requests and stops reading: the automatic answers
// give way, the lines the user types get the room, and a line is echoed
// exactly when it was queued; the rest is marked as not sent.
TEST_F(Hostile, TypedLinesOutlastACtcpFloodFromAServerThatStopsReading) {
  Qelvo_MsgWin* lobby = client_->Find("#lobby");
  ASSERT_NE(lobby, nullptr);
  const auto droppedAnswers = [&] {
    return client_->Locked([&] { return client_->window()->Link().DroppedAnswers(); });
  };

  CaptureStdout();
  // Answers of about 480 bytes each, until some are refused.
  const std::string flood = ":" + std::string(400, 'h') + "!u@h PRIVMSG me :" + C + "VERSION" + C + "\r\n";
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += flood;
  for (int round = 0; round < 2000 && droppedAnswers() == 0; ++round) {
    ASSERT_TRUE(peer_.socket().Send(batch));
    // Once this is shown, the requests before it have been answered.
    const std::string mark = "batch " + std::to_string(round);
    ASSERT_TRUE(peer_.Send(":ann!a@h PRIVMSG #lobby :" + mark));
    ASSERT_TRUE(WaitUntil([&] { return client_->LastLine(lobby) == "<ann>\t" + mark; }));
  }
  ASSERT_GT(droppedAnswers(), 0u);

  // Typed lines in three ways, until the socket and the queue are full and
  // a line is refused; then some more.
  struct Typed {
    std::string raw;   // what the server should get
    std::string echo;  // how its window shows it sent
    Qelvo_MsgWin* window;
  };
  std::vector<Typed> typed;
  const std::string pad(380, 'p');
  const std::string notReading = E + "BNot sent:" + E + "N the server is not reading: ";
  int marked = 0;
  int after = 0;
  for (int i = 0; i < 20000 && after < 20; ++i) {
    const std::string text = "typed " + std::to_string(i) + " " + pad;
    Typed t;
    if (i % 3 == 0) {
      ASSERT_TRUE(client_->Type(text, lobby));
      t = {"PRIVMSG #lobby :" + text, E + "CF1>self<\t" + text, lobby};
    } else if (i % 3 == 1) {
      ASSERT_TRUE(client_->Type("/msg bob " + text, lobby));
      t = {"PRIVMSG bob :" + text, ">self< to <bob> :" + text, lobby};
    } else {
      ASSERT_TRUE(client_->Type("PRIVMSG carl :" + text));
      t = {"PRIVMSG carl :" + text, E + "B" + E + "Icommand:" + E + "B PRIVMSG carl :" + text + E + "N",
           client_->window()};
    }
    ASSERT_TRUE(client_->Settle());
    const auto shown = client_->LastLine(t.window);
    if (shown == t.echo) {
      typed.push_back(t);
    } else {
      ASSERT_EQ(shown, notReading + t.raw);
      ++marked;
    }
    if (marked > 0) ++after;
  }
  ASSERT_GT(marked, 0) << "the queue never filled";
  // Typed lines got the room the answers left: at least half the queue.
  EXPECT_GE(typed.size(), 49u);
  const uint32 dropped = droppedAnswers();

  // The server reads again: every echoed line arrives, in order, and no
  // marked one.
  std::vector<std::string> got;
  std::string line;
  while (got.size() < typed.size() && peer_.Read(&line))
    if (line.rfind("PRIVMSG ", 0) == 0) got.push_back(line);
  std::vector<std::string> before;
  ASSERT_TRUE(peer_.Sync(&before));
  for (const std::string& l : before)
    if (l.rfind("PRIVMSG ", 0) == 0) got.push_back(l);
  std::vector<std::string> echoed;
  for (const Typed& t : typed) echoed.push_back(t.raw);
  EXPECT_EQ(got, echoed);

  // The QUIT of the quit alert comes last.
  ASSERT_TRUE(client_->Close(1));
  std::string rest;
  ASSERT_TRUE(peer_.socket().WaitClosed(kTestWait, &rest));
  const std::string out = TakeStdout();
  EXPECT_EQ(rest, "QUIT :Qelvo for BeOS\r\n");
  EXPECT_NE(out.find("automatic answer dropped (" + std::to_string(dropped) + " so far)"), std::string::npos);
  fprintf(stderr, "typed %zu queued, %d marked; %u answers dropped\n", typed.size(), marked, dropped);
}

TEST_F(Hostile, LongNicksAndTargets) {
  const std::string nick600(600, 'n');
  const std::string nick511(511, 'n');
  const std::string chan200 = "#" + std::string(199, 'c');
  const std::string chan127 = "#" + std::string(126, 'k');
  const std::string chan128 = "#" + std::string(127, 'k');
  const std::string contact = "qelvo-dev@lists.example.org";

  // A sender too long for a query window's target: the server window.
  Feed({":" + nick600 + "!u@h PRIVMSG me :hi"});
  EXPECT_EQ(client_->CountWindows(), 1);
  EXPECT_EQ(client_->LastLine(), "<" + nick600 + ">\thi");
  // Its CTCP gets an answer only if that fits one line of 510 bytes.
  const std::string version = " :" + C + "VERSION Qelvo1.0 BeOSr4I " + contact + C;
  const std::string fits(510 - std::string("NOTICE ").size() - version.size(), 'n');
  Feed({":" + fits + "!u@h PRIVMSG me :" + C + "VERSION" + C}, {"NOTICE " + fits + version});
  Feed({":" + fits + "n!u@h PRIVMSG me :" + C + "VERSION" + C});
  Feed({":" + nick600 + "!u@h PRIVMSG me :" + C + "VERSION" + C});

  // As a member: kept to 511 bytes, found again under its whole nick.
  Qelvo_ChanWin* lobby = client_->FindChannel("#lobby");
  Feed({":" + nick600 + "!u@h JOIN :#lobby"});
  EXPECT_EQ(client_->Members(lobby), (std::vector<std::string>{"me", nick511}));
  Feed({":" + nick600 + "!u@h NICK :short"});
  EXPECT_EQ(client_->Members(lobby), (std::vector<std::string>{"me", "short"}));
  Feed({":short!u@h NICK " + nick600});
  EXPECT_EQ(client_->Members(lobby), (std::vector<std::string>{"me", nick511}));
  Feed({":" + nick600 + "!u@h QUIT :gone"});
  EXPECT_EQ(client_->Members(lobby), (std::vector<std::string>{"me"}));

  // A query window renamed to a long nick keeps 127 bytes.
  Feed({":ann!a@h PRIVMSG me :hi"});
  Qelvo_MsgWin* ann = client_->Find("ann");
  ASSERT_NE(ann, nullptr);
  Feed({":ann!a@h NICK :" + nick600});
  ASSERT_TRUE(Barrier(ann));
  EXPECT_EQ(client_->Title(ann), std::string(127, 'n'));
  EXPECT_EQ(client_->Find(std::string(127, 'n')), ann);

  // Targets of 200 bytes open nothing; 127 bytes do, 128 do not.
  const int32 windows = client_->CountWindows();
  Feed({":bob!b@h PRIVMSG " + chan200 + " :hi", ":bob!b@h JOIN :" + chan200, ":bob!b@h JOIN " + chan200,
        ":bob!b@h KICK " + chan200 + " me :x", ":bob!b@h TOPIC " + chan200 + " :t", ":bob!b@h MODE " + chan200 + " +m",
        ":bob!b@h PART " + chan200, ":srv 332 me " + chan200 + " :topic", ":srv 353 me = " + chan200 + " :a b",
        "PRIVMSG " + std::string(200, 'z') + " :no sender", ":bob!b@h PRIVMSG me :" + C + "ACTION " + chan200 + C,
        ":me!u@h JOIN :" + chan128});
  EXPECT_EQ(client_->CountWindows(), windows + 1);  // the ACTION opened bob's query window
  EXPECT_NE(client_->Find("bob"), nullptr);
  Feed({":bob!b@h JOIN :" + chan127});  // another's JOIN opens nothing
  EXPECT_EQ(client_->CountWindows(), windows + 1);
  Feed({":me!u@h JOIN :" + chan127});
  EXPECT_EQ(client_->CountWindows(), windows + 2);
  EXPECT_NE(client_->Find(chan127), nullptr);
  EXPECT_EQ(client_->Title(client_->Find(chan127)), chan127 + " - <no topic>");
}

TEST_F(Hostile, ControlsInNamesNeverReachTitlesRowsOrStdout) {
  // The C1 controls CSI and NEL, sent as UTF-8.
  const std::string osc = "\x1b]0;owned\x07";
  const std::string nick = "ev" + osc + "\x08il\xc2\x9b";
  const std::string chan = "#ch" + osc + "\xc2\x85";
  const std::string safeNick = "ev^[]0;owned^G^Hil\\xC2\\x9B";
  const std::string safeChan = "#ch^[]0;owned^G\\xC2\\x85";
  CaptureStdout();
  Feed({":me!u@h JOIN :" + chan, ":srv 353 me = " + chan + " :@" + nick + " me",
        ":" + nick + "!u@h PRIVMSG me :hi", ":" + nick + "!u@h TOPIC " + chan + " :top" + osc + "\x7f"});
  const int32 windows = client_->CountWindows();
  auto* query = dynamic_cast<Qelvo_MsgWin*>(client_->window()->Router().WindowAt(0));
  auto* channel = dynamic_cast<Qelvo_ChanWin*>(client_->window()->Router().WindowAt(1));
  if (windows == 3 && query && channel) {
    EXPECT_EQ(client_->Title(query), safeNick);
    // The topic is shown text: its controls as carets, without their style.
    EXPECT_EQ(client_->Title(channel), safeChan + " top^[]0;owned^G^?");
    // The row shows the nick made safe; the member keeps its nick.
    EXPECT_EQ(Client::OnWindow(channel, [&] { return std::string(channel->MemberList()->RowText(0)); }),
              "@" + safeNick);
    EXPECT_EQ(client_->Members(channel).size(), 2u);
    Feed({":" + nick + "!u@h NICK :n\x1b[31m"});
    EXPECT_TRUE(Barrier(query));
    EXPECT_EQ(client_->Title(query), "n^[[31m");
  }
  EXPECT_TRUE(client_->Close(1));
  const std::string out = TakeStdout();
  ASSERT_EQ(windows, 3);
  ASSERT_TRUE(query && channel);
  std::string missing;
  EXPECT_TRUE(ContainsInOrder(out,
                              {"New window <" + safeChan + ">\n", "New window <" + safeNick + ">\n",
                               "Removing win #0 (n^[[31m) OK\n", "Removing win #1 (" + safeChan + ") OK\n"},
                              &missing))
      << missing;
  // Nothing raw anywhere: the reader's and writer's lines follow the rule too.
  for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(out.find("\xC2\x85"), std::string::npos);
}

TEST_F(Hostile, StrangersOpenAFewQueryWindowsTheRestShowInTheServerWindow) {
  std::vector<std::string> lines, shown;
  for (int i = 0; i < 30; ++i) {
    lines.push_back(":n" + std::to_string(i) + "!u@h PRIVMSG me :hello " + std::to_string(i));
    if (i >= 10) shown.push_back("<n" + std::to_string(i) + ">\thello " + std::to_string(i) + "\n");
  }
  Feed(lines);
  EXPECT_EQ(client_->CountWindows(), 11);  // #lobby and ten queries
  EXPECT_NE(client_->Find("n9"), nullptr);
  EXPECT_EQ(client_->Find("n10"), nullptr);
  EXPECT_TRUE(ContainsInOrder(client_->Text(), shown));  // nothing lost
  const std::string summary =
      "20 private messages from new senders: n10, n11, n12, n13, n14, n15, n16, n17, \xE2\x80\xA6; "
      "type /query <nick> to open";
  ASSERT_TRUE(WaitUntil([&] { return client_->LastLine() == summary; }));
  // Whom the user asks for or writes to opens a window all the same.
  ASSERT_TRUE(client_->Type("/query n25"));
  ASSERT_TRUE(client_->Type("/msg n26 are you there?"));
  Feed({":n26!u@h PRIVMSG me :yes", ":n27!u@h PRIVMSG me :and me?"}, {"PRIVMSG n26 :are you there?"});
  EXPECT_EQ(client_->CountWindows(), 13);
  Qelvo_MsgWin* n26 = client_->Find("n26");
  ASSERT_NE(client_->Find("n25"), nullptr);
  ASSERT_NE(n26, nullptr);
  ASSERT_TRUE(Barrier(n26));
  EXPECT_EQ(client_->LastLine(n26), "<n26>\tyes");
  EXPECT_EQ(client_->Find("n27"), nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    return client_->LastLine() == "1 private message from new senders: n27; type /query <nick> to open";
  }));
}

TEST_F(Hostile, QuitAndNickGoOnlyWhereTheNickIs) {
  Feed({":me!u@h JOIN :#dev", ":srv 353 me = #dev :@me bob Carl", ":bob!b@h JOIN :#lobby",
        ":ann!a@h PRIVMSG me :hi", ":bob!b@h PRIVMSG me :yo"});
  Qelvo_MsgWin* lobby = client_->Find("#lobby");
  Qelvo_MsgWin* dev = client_->Find("#dev");
  Qelvo_MsgWin* ann = client_->Find("ann");
  Qelvo_MsgWin* bob = client_->Find("bob");
  ASSERT_TRUE(lobby && dev && ann && bob);
  using Set = std::set<QvRoutedWindow*>;
  const auto where = [&](const char* nick) {
    return client_->Locked([&] {
      std::vector<QvRoutedWindow*> v = client_->window()->Router().WindowsOf(nick);
      return Set(v.begin(), v.end());
    });
  };
  EXPECT_EQ(where("BOB"), (Set{lobby, dev, bob}));
  EXPECT_EQ(where("carl"), (Set{dev}));
  EXPECT_EQ(where("ann"), (Set{ann}));
  EXPECT_EQ(where("me"), (Set{lobby, dev}));
  EXPECT_EQ(where("zed"), Set{});
  Feed({":op!o@h KICK #lobby bob :out", ":carl!c@h NICK :karl", ":bob!b@h PART #dev"});
  EXPECT_EQ(where("bob"), (Set{bob}));
  EXPECT_EQ(where("carl"), Set{});
  EXPECT_EQ(where("karl"), (Set{dev}));
  EXPECT_EQ(client_->Members(dev->GetTarget()), (std::vector<std::string>{"me", "karl"}));

  // A netsplit: many QUITs, a few of them of members.
  std::vector<std::string> names = {":srv 353 me = #dev :"};
  std::vector<std::string> split;
  for (int i = 0; i < 2000; ++i) {
    if (i % 200 == 0) names[0] += " u" + std::to_string(i);
    split.push_back(":u" + std::to_string(i) + "!u@h QUIT :a.net b.net");
  }
  Feed(names);
  EXPECT_EQ(client_->Members(dev->GetTarget()).size(), 12u);
  const int32 annText = client_->TextLength(ann);
  Feed(split);
  EXPECT_EQ(client_->Members(dev->GetTarget()), (std::vector<std::string>{"me", "karl"}));
  EXPECT_EQ(where("u0"), Set{});
  EXPECT_EQ(client_->TextLength(ann), annText);
  // A closed window is gone from the index with it.
  BMessenger annGone(ann);
  ASSERT_EQ(ann->PostMessage(B_QUIT_REQUESTED), B_OK);
  ASSERT_TRUE(WaitUntil([&] { return !annGone.IsValid(); }));
  ASSERT_TRUE(client_->Settle());
  EXPECT_EQ(where("ann"), Set{});
}

}  // namespace
