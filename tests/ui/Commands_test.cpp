// /help in each kind of window, against the command list of readme.Qelvo.txt:
// what /help shows is what the readme lists, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::WindowPtr;

namespace {

const std::string E = "\x06";  // the style escape
const BRect kFrame(50, 50, 500, 350);

// The sections of the readme's command list, by heading.
const char* const kEveryWindow = "Every window (server, channel and query windows)";
const char* const kChannelOnly = "Channel windows (also)";
const char* const kServerOnly = "The server window (also)";

// The usage line of each readme line naming a command, by section: the
// line without its indent and without the example after the description
// (set off by two blanks or more).
std::map<std::string, std::vector<std::string>> ReadmeUsage() {
  std::ifstream in(QELVO_SOURCE_DIR "/readme.Qelvo.txt");
  EXPECT_TRUE(in.good());
  std::map<std::string, std::vector<std::string>> sections;
  std::string heading, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') heading = line;
    if (line.rfind("  /", 0) != 0) continue;
    const size_t description = line.find_first_not_of(' ', line.find("  ", 2));
    const size_t example = line.find("  ", description);
    sections[heading].push_back(line.substr(2, example == std::string::npos ? example : example - 2));
  }
  return sections;
}

// The usage line of /word in the readme (in any section), or "" when none.
std::string Usage(const std::string& word) {
  for (const auto& [heading, lines] : ReadmeUsage())
    for (const std::string& usage : lines)
      if (usage.rfind("/" + word + " ", 0) == 0) return usage;
  return "";
}

enum class Kind { kQuery, kChannel, kServer };

// A server window and a query and a channel window beside it; the
// conversation windows are ended before the server window closes.
class CommandsTest : public ::testing::Test {
 protected:
  Qelvo_MsgWin* Window(Kind kind) {
    switch (kind) {
      case Kind::kQuery:
        return query_.get();
      case Kind::kChannel:
        return channel_.get();
      case Kind::kServer:
        break;
    }
    return client_.window();
  }
  // The lines typed shows in the window of kind, after an emptied text.
  std::string Shows(Kind kind, const std::string& typed) {
    Qelvo_MsgWin* w = Window(kind);
    EXPECT_TRUE(client_.Type("/clear", w));
    EXPECT_TRUE(client_.Type(typed, w));
    return client_.Text(w);
  }

  ClientEnv env_;
  Client client_;
  WindowPtr<Qelvo_MsgWin> query_{
      ShownWindow(new Qelvo_MsgWin(kFrame, "bob", client_.window(), nullptr))};
  WindowPtr<Qelvo_ChanWin> channel_{
      ShownWindow(new Qelvo_ChanWin(kFrame, "#lobby", client_.window(), nullptr))};

 private:
  template <class W>
  static W* ShownWindow(W* w) {
    w->Show();
    return w;
  }
};

TEST_F(CommandsTest, HelpListsEveryCommandOfTheWindowAsTheReadmeDoes) {
  const auto readme = ReadmeUsage();
  // Commands are listed in these sections only.
  ASSERT_EQ(readme.size(), 3u);
  for (const char* heading : {kEveryWindow, kChannelOnly, kServerOnly})
    ASSERT_TRUE(readme.count(heading)) << heading;
  const struct {
    Kind kind;
    const char* own;  // the readme section of the window's own commands
  } cases[] = {{Kind::kQuery, nullptr}, {Kind::kChannel, kChannelOnly}, {Kind::kServer, kServerOnly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own ? c.own : "query window");
    std::vector<std::string> usage;
    if (c.own) usage = readme.at(c.own);
    const std::vector<std::string>& every = readme.at(kEveryWindow);
    usage.insert(usage.end(), every.begin(), every.end());
    std::string expected;
    for (const std::string& u : usage) expected += "usage: " + u + "\n";
    for (const char* typed : {"/help", "/HELP   "}) {
      EXPECT_EQ(Shows(c.kind, typed), expected);
      // Styled as the usage part of the notes.
      EXPECT_EQ(client_.LastLine(Window(c.kind)), E + "Iusage: " + usage.back());
    }
  }
}

TEST_F(CommandsTest, HelpOfOneCommand) {
  const struct {
    Kind kind;
    const char* typed;
    const char* word;   // the command whose usage is shown, or null
    const char* shown;  // else what is shown
  } cases[] = {
      {Kind::kQuery, "/help join", "join", nullptr},
      {Kind::kQuery, "/Help /J", "j", nullptr},
      {Kind::kQuery, "/help help", "help", nullptr},
      {Kind::kQuery, "/help quit now", "quit", nullptr},
      {Kind::kQuery, "/help topic", nullptr, "Unknown command (/topic)"},
      {Kind::kQuery, "/help setnick", nullptr, "Unknown command (/setnick)"},
      {Kind::kQuery, "/help /", nullptr, "Unknown command (/)"},
      {Kind::kChannel, "/help KICK", "kick", nullptr},
      {Kind::kChannel, "/help whois", "whois", nullptr},
      {Kind::kChannel, "/help connect", nullptr, "Unknown command (/connect)"},
      {Kind::kServer, "/help setEncoding", "setencoding", nullptr},
      {Kind::kServer, "/help cls", "cls", nullptr},
      {Kind::kServer, "/help op", nullptr, "Unknown command (/op)"},
      {Kind::kServer, "/help bogus", nullptr, "Unknown command (/bogus)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    if (c.word) {
      const std::string usage = Usage(c.word);
      ASSERT_FALSE(usage.empty());
      EXPECT_EQ(Shows(c.kind, c.typed), "usage: " + usage + "\n");
      EXPECT_EQ(client_.LastLine(Window(c.kind)), E + "Iusage: " + usage);
    } else {
      EXPECT_EQ(Shows(c.kind, c.typed), std::string(c.shown) + "\n");
      EXPECT_EQ(client_.LastLine(Window(c.kind)), E + "B" + c.shown);
    }
  }
}

// The commands typed in a connected client: the server window, the channel
// window of #lobby and the query window of bob, against a loopback server
// that reads what goes out.
class TypedCommands : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Client& c = Connect();
    client = &c;
    ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
    ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
    ASSERT_TRUE(peer.Sync());
    ASSERT_TRUE(client->Type("/query bob"));
    ASSERT_TRUE(client->Settle());
    ASSERT_TRUE(peer.Sync());
    lobby = client->Find("#lobby");
    bob = client->Find("bob");
    ASSERT_NE(lobby, nullptr);
    ASSERT_NE(bob, nullptr);
  }
  Qelvo_MsgWin* Window(Kind kind) {
    return kind == Kind::kChannel ? lobby : kind == Kind::kQuery ? bob : client->window();
  }
  // Types typed into the window of kind; the lines that went out.
  std::vector<std::string> Sends(Kind kind, const std::string& typed) {
    EXPECT_TRUE(client->Type(typed, Window(kind)));
    EXPECT_TRUE(client->Settle());
    std::vector<std::string> sent;
    EXPECT_TRUE(peer.Sync(&sent));
    return sent;
  }
  // Types typed into w, which closes: reached by messenger, as it may go
  // at any moment, and waited for until it has ended.
  std::vector<std::string> SendsAndCloses(Qelvo_MsgWin* w, const std::string& typed) {
    BMessenger to(w);
    BMessage line = qvtest::TypedLine(w->InputLine(), typed);
    EXPECT_EQ(to.SendMessage(&line), B_OK);
    EXPECT_TRUE(qvtest::WaitUntilGone(to));
    EXPECT_TRUE(client->Settle());
    std::vector<std::string> sent;
    EXPECT_TRUE(peer.Sync(&sent));
    return sent;
  }
  // The window of target has opened (after our JOIN).
  Qelvo_MsgWin* Opened(const std::string& target) {
    EXPECT_TRUE(WaitUntil([&] { return client->Find(target) != nullptr; }));
    return client->Find(target);
  }

  Client* client = nullptr;
  Qelvo_MsgWin* lobby = nullptr;
  Qelvo_MsgWin* bob = nullptr;
};

using Lines = std::vector<std::string>;
const std::string kSelf = E + "CF1>self<\t";
const std::string kCtcp = "\x01";

std::string UsageShown(const std::string& word) { return E + "Iusage: " + Usage(word); }

TEST_F(TypedCommands, EachWordSendsItsLineAndShowsItsAnswer) {
  const struct {
    Kind kind;
    const char* typed;
    Lines sent;
    Kind shownIn;
    std::string shown;  // the last line of the window shownIn
  } cases[] = {
      {Kind::kQuery, "/me waves", {"PRIVMSG bob :" + kCtcp + "ACTION waves" + kCtcp}, Kind::kQuery,
       E + "CF1* <Qelvoer>\twaves" + E + "N"},
      {Kind::kChannel, "/ME waves  twice", {"PRIVMSG #lobby :" + kCtcp + "ACTION waves  twice" + kCtcp},
       Kind::kChannel, E + "CF1* <Qelvoer>\twaves  twice" + E + "N"},
      {Kind::kServer, "/me waves", {}, Kind::kServer,
       E + "BNo conversation here:" + E + "N /me is for a channel or query window"},
      {Kind::kChannel, "/me", {}, Kind::kChannel, UsageShown("me")},
      // To a target whose window is open: shown there; else where typed.
      {Kind::kChannel, "/msg bob hi there", {"PRIVMSG bob :hi there"}, Kind::kQuery, kSelf + "hi there"},
      {Kind::kChannel, "/msg carol hi", {"PRIVMSG carol :hi"}, Kind::kChannel, ">self< to <carol> :hi"},
      {Kind::kQuery, "/msg #LOBBY hi all", {"PRIVMSG #LOBBY :hi all"}, Kind::kChannel, kSelf + "hi all"},
      {Kind::kChannel, "/notice bob hi there", {"NOTICE bob :hi there"}, Kind::kQuery, "-> <bob> hi there"},
      {Kind::kServer, "/notice carol  two", {"NOTICE carol : two"}, Kind::kServer, "-> <carol>  two"},
      {Kind::kChannel, "/notice bob", {}, Kind::kChannel, UsageShown("notice")},
      {Kind::kChannel, "/notice bob ", {}, Kind::kChannel, UsageShown("notice")},
      // Secrets to services: masked on screen, sent as typed.
      {Kind::kChannel, "/msg NickServ identify secret123", {"PRIVMSG NickServ :identify secret123"}, Kind::kChannel,
       ">self< to <NickServ> :identify ****"},
      {Kind::kQuery, "/notice ChanServ IDENTIFY #lobby pw", {"NOTICE ChanServ :IDENTIFY #lobby pw"}, Kind::kQuery,
       "-> <ChanServ> IDENTIFY ****"},
      {Kind::kServer, "/msg NickServ set password hunter2", {"PRIVMSG NickServ :set password hunter2"},
       Kind::kServer, ">self< to <NickServ> :set password ****"},
      {Kind::kQuery, "/query bob back again", {"PRIVMSG bob :back again"}, Kind::kQuery, kSelf + "back again"},
      {Kind::kServer, "/nick zed  more", {"NICK zed"}, Kind::kServer, E + "BNickname:" + E + "N\tzed"},
      {Kind::kChannel, "/Nick Qelvoer", {"NICK Qelvoer"}, Kind::kChannel, E + "BNickname:" + E + "N\tQelvoer"},
      {Kind::kQuery, "/nick", {}, Kind::kQuery, UsageShown("nick")},
      {Kind::kQuery, "/ctcp bob time", {"PRIVMSG bob :" + kCtcp + "TIME" + kCtcp}, Kind::kQuery, ""},
      {Kind::kServer, "/ctcp bob Ping 123 4", {"PRIVMSG bob :" + kCtcp + "PING 123 4" + kCtcp}, Kind::kServer, ""},
      {Kind::kServer, "/ctcp bob", {}, Kind::kServer, UsageShown("ctcp")},
      {Kind::kServer, "/ctcp bob  ", {}, Kind::kServer, UsageShown("ctcp")},
      {Kind::kChannel, "/away gone to lunch", {"AWAY :gone to lunch"}, Kind::kChannel, ""},
      {Kind::kChannel, "/away", {"AWAY"}, Kind::kChannel, ""},
      {Kind::kQuery, "/back", {"AWAY"}, Kind::kQuery, ""},
      {Kind::kChannel, "/names", {"NAMES #lobby"}, Kind::kChannel, ""},
      {Kind::kServer, "/names #other", {"NAMES #other"}, Kind::kServer, ""},
      {Kind::kServer, "/names", {}, Kind::kServer, UsageShown("names")},
      {Kind::kQuery, "/names", {}, Kind::kQuery, UsageShown("names")},
      {Kind::kChannel, "/raw MOTD", {"MOTD"}, Kind::kChannel, E + "B" + E + "Icommand:" + E + "B MOTD" + E + "N"},
      {Kind::kServer, "/QUOTE WHO #lobby", {"WHO #lobby"}, Kind::kServer,
       E + "B" + E + "Icommand:" + E + "B WHO #lobby" + E + "N"},
      {Kind::kQuery, "/raw", {}, Kind::kQuery, UsageShown("raw")},
      {Kind::kQuery, "/quote", {}, Kind::kQuery, UsageShown("quote")},
      // A CR inside a typed line never starts a line of its own.
      {Kind::kChannel, "/msg bob a\rQUIT :x", {"PRIVMSG bob :aQUIT :x"}, Kind::kQuery, ""},
      {Kind::kQuery, "/raw PRIVMSG bob :b\rQUIT", {"PRIVMSG bob :bQUIT"}, Kind::kQuery, ""},
      {Kind::kChannel, "/me c\r\rQUIT", {"PRIVMSG #lobby :" + kCtcp + "ACTION cQUIT" + kCtcp}, Kind::kChannel, ""},
      // Still unknown.
      {Kind::kChannel, "/bogus x", {}, Kind::kChannel, E + "BUnknown command (/bogus)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(Sends(c.kind, c.typed), c.sent);
    if (!c.shown.empty()) {
      EXPECT_EQ(client->LastLine(Window(c.shownIn)), c.shown);
    }
  }
  // /query of a nick without a window opens one, which shows the text.
  EXPECT_EQ(Sends(Kind::kChannel, "/query dave hello dave"), Lines{"PRIVMSG dave :hello dave"});
  Qelvo_MsgWin* dave = client->Find("dave");
  ASSERT_NE(dave, nullptr);
  ASSERT_TRUE(client->Settle());
  EXPECT_EQ(client->LastLine(dave), kSelf + "hello dave");
  // Said in the query window of a services nick: masked there too.
  EXPECT_EQ(Sends(Kind::kServer, "/query NickServ identify pw"), Lines{"PRIVMSG NickServ :identify pw"});
  Qelvo_MsgWin* services = client->Find("nickserv");
  ASSERT_NE(services, nullptr);
  ASSERT_TRUE(client->Settle());
  EXPECT_EQ(client->LastLine(services), kSelf + "identify ****");
  ASSERT_TRUE(client->Type("ghost zed pw", services));
  ASSERT_TRUE(client->Settle());
  EXPECT_EQ(client->LastLine(services), kSelf + "ghost ****");
}

TEST_F(TypedCommands, PartAndCloseLeaveOnceAndCloseTheWindow) {
  // No channel in a query window, nor in the server window: the usage.
  EXPECT_EQ(Sends(Kind::kQuery, "/part"), Lines{});
  EXPECT_EQ(client->LastLine(bob), UsageShown("part"));
  EXPECT_EQ(Sends(Kind::kServer, "/part bye"), Lines{});
  EXPECT_EQ(client->LastLine(), UsageShown("part"));
  // A channel without a window: the PART alone.
  EXPECT_EQ(Sends(Kind::kServer, "/part #nowhere so long"), Lines{"PART #nowhere :so long"});
  EXPECT_EQ(client->CountWindows(), 2);

  // This channel, with the reason: one PART, and the window goes.
  EXPECT_EQ(SendsAndCloses(lobby, "/part see you all"), Lines{"PART #lobby :see you all"});
  EXPECT_EQ(client->CountWindows(), 1);

  // Another channel's window, from the server window.
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  lobby = Opened("#lobby");
  ASSERT_NE(lobby, nullptr);
  BMessenger other(lobby);
  EXPECT_EQ(Sends(Kind::kServer, "/part #LOBBY"), Lines{"PART #LOBBY"});
  EXPECT_TRUE(qvtest::WaitUntilGone(other));
  ASSERT_TRUE(client->Settle());
  EXPECT_EQ(client->CountWindows(), 1);

  // /close: as the close box, a PART for a channel only.
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  lobby = Opened("#lobby");
  ASSERT_NE(lobby, nullptr);
  EXPECT_EQ(SendsAndCloses(lobby, "/close"), Lines{"PART #lobby"});
  EXPECT_EQ(SendsAndCloses(bob, "/CLOSE"), Lines{});
  EXPECT_EQ(client->CountWindows(), 0);
}

TEST_F(TypedCommands, AwayShowsInTheSettingsAsTheServerConfirms) {
  const std::string away = qvtest::PlainText(SettingShown("Away:", "gone fishing"));
  const std::string back = qvtest::PlainText(SettingShown("Away:", "not away"));
  auto settings = [&] { return ShownAfter(*client, "/settings"); };
  EXPECT_NE(settings().find(back + "\n"), std::string::npos);
  EXPECT_EQ(Sends(Kind::kChannel, "/away gone fishing"), Lines{"AWAY :gone fishing"});
  ASSERT_TRUE(peer.Send(":srv 306 Qelvoer :You have been marked as being away"));
  ASSERT_TRUE(peer.Sync());
  EXPECT_NE(settings().find(away + "\n"), std::string::npos);
  EXPECT_EQ(Sends(Kind::kQuery, "/back"), Lines{"AWAY"});
  ASSERT_TRUE(peer.Send(":srv 305 Qelvoer :You are no longer marked as being away"));
  ASSERT_TRUE(peer.Sync());
  EXPECT_NE(settings().find(back + "\n"), std::string::npos);
}

class NickCommand : public ClientTest {};

TEST_F(NickCommand, NotConnectedItIsKeptForTheNextConnect) {
  Client& client = Connect({"/nick zed", "/settings"});
  EXPECT_EQ(registration[1], "NICK zed");
  EXPECT_EQ(client.window()->Settings().nick, std::string("zed"));
  EXPECT_EQ(client.Text().find("Not sent"), std::string::npos);
}

}  // namespace
