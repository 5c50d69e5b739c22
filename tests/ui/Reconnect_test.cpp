// A lost link comes back: the waits between attempts, the JOIN lines that
// take the channels back, and the whole client against a real ngircd that
// is stopped and started again on its port.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"
#include "settings/QvSettings.h"
#include "ui/Reconnect.h"

using namespace qvclient;

namespace {

// bigtime_t counts microseconds, so the wait column below reads as seconds times this.
constexpr bigtime_t kSecond = 1000000;
const std::string kE = "\x06";  // the style escape

// Jitter runs from 0 to 1 and moves the wait by up to a fifth either way: attempt 1 has a base of
// 2 s, giving 1.6 s at jitter 0, 2 s at 0.5 and 2.4 s at 1. Values outside are held to the ends,
// so 7.0 turns the 5 s of attempt 2 into 6 s and -1.0 turns it into 4 s. Attempt 0 counts as 1,
// and attempt 40 keeps the 120 s of attempt 6. The scale multiplies last: 5 s at 0.01 is 50000.
TEST(ReconnectDelay, BacksOffThenHoldsWithJitter) {
  struct Row {
    int32 attempt;
    double jitter, scale;
    bigtime_t wait;
  } const rows[] = {
      {1, 0.5, 1, 2 * kSecond},     {2, 0.5, 1, 5 * kSecond},   {3, 0.5, 1, 15 * kSecond},
      {4, 0.5, 1, 30 * kSecond},    {5, 0.5, 1, 60 * kSecond},  {6, 0.5, 1, 120 * kSecond},
      {40, 0.5, 1, 120 * kSecond},  {0, 0.5, 1, 2 * kSecond},   {1, 0.0, 1, 1600000},
      {1, 1.0, 1, 2400000},         {6, 0.0, 1, 96 * kSecond},  {6, 1.0, 1, 144 * kSecond},
      {2, 0.5, 0.01, 50000},        {2, 7.0, 1, 6 * kSecond},   {2, -1.0, 1, 4 * kSecond},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "attempt " << r.attempt << " jitter " << r.jitter << " scale " << r.scale);
    // The match is exact, to the microsecond, so a change in how the product is rounded shows
    // here.
    EXPECT_EQ(ReconnectDelay(r.attempt, r.jitter, r.scale), r.wait);
  }
}

// Keys in a JOIN belong to channels by position, so keyed channels must stand before the others or
// a key would land on the wrong one. Within each group the given order stays.
TEST(JoinLines, KeyedFirstAndCutToTheLineLength) {
  // 61 characters with the '#': after "JOIN " it cannot fit the 20 allowed in its row, so that
  // channel is left out while the short one after it is still joined.
  const std::string longName = "#" + std::string(60, 'x');
  struct Row {
    const char* name;
    std::vector<ChannelKey> channels;
    // The longest line allowed, without its line end: IRC's usual 512 bytes less CR LF make 510.
    // In the "cut" row "JOIN #aa,#bb" fills all 12, so ",#cc" starts a new line. A key counts as
    // well: "JOIN #a,#b k1,k2" needs 16, and at 15 the second channel moves on together with its
    // key.
    size_t most;
    std::vector<std::string> lines;
  } const rows[] = {
      {"none", {}, 510, {}},
      {"one", {{"#a", ""}}, 510, {"JOIN #a"}},
      {"keyed go first", {{"#a", ""}, {"#b", "kb"}, {"#c", ""}, {"#d", "kd"}}, 510, {"JOIN #b,#d,#a,#c kb,kd"}},
      {"cut", {{"#aa", ""}, {"#bb", ""}, {"#cc", ""}}, 12, {"JOIN #aa,#bb", "JOIN #cc"}},
      {"cut with keys", {{"#a", "k1"}, {"#b", "k2"}, {"#c", ""}}, 16, {"JOIN #a,#b k1,k2", "JOIN #c"}},
      {"a key pushes its channel on", {{"#a", "k1"}, {"#b", "k2"}}, 15, {"JOIN #a k1", "JOIN #b k2"}},
      {"too long for any line", {{longName, ""}, {"#a", ""}}, 20, {"JOIN #a"}},
      {"exactly the length", {{"#ab", ""}}, 8, {"JOIN #ab"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<std::string> lines = JoinLines(r.channels, r.most);
    EXPECT_EQ(lines, r.lines);
    for (const std::string& line : lines) EXPECT_LE(line.size(), r.most) << line;
  }
}

// The second word's keys are matched by position, empty entries included. In "#a,,#b k1,k2,k3" the
// empty channel uses up k2 and is dropped, so #b gets k3; in "#a,#b ,k2" the empty first key
// leaves #a without one. Spaces around and between the two words do not matter.
TEST(ParseChannelList, ChannelsWithTheKeysOfTheFirst) {
  struct Row {
    const char* text;
    std::vector<ChannelKey> channels;
  } const rows[] = {
      {"", {}},
      {"#a", {{"#a", ""}}},
      {"  #a,#b   k1  ", {{"#a", "k1"}, {"#b", ""}}},
      {"#a,,#b k1,k2,k3", {{"#a", "k1"}, {"#b", "k3"}}},
      {"#a,#b ,k2", {{"#a", ""}, {"#b", "k2"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::vector<ChannelKey> channels = ParseChannelList(r.text);
    // Fatal on purpose: the loop below indexes both vectors by the same i.
    ASSERT_EQ(channels.size(), r.channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
      EXPECT_EQ(channels[i].channel, r.channels[i].channel);
      EXPECT_EQ(channels[i].key, r.channels[i].key);
    }
  }
}

// The words are matched whatever their case, anywhere in the text. An ordinary closing reason or
// an empty text is no ban, so the attempts go on.
TEST(IsBanError, BansOnly) {
  struct Row {
    const char* text;
    bool ban;
  } const rows[] = {
      {"Closing link: (x@y) [K-lined: go away]", true},
      {"Closing Link: x[y] (G-Lined)", true},
      {"Closing link: (x@y) [z-lined]", true},
      {"You are BANNED from this server", true},
      {"Closing link: (x@y) [Quit: bye]", false},
      {"Closing link: (x@y) [Ping timeout: 120 seconds]", false},
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsBanError(r.text), r.ban) << r.text;
}

// A scripted server ends the link with an ERROR: one naming a ban ends the
// attempts, any other is followed by a new connection.
class ReconnectAfterError : public ClientTest {};

// The rows share one client, and each ends by accepting a new link, which the next row then uses.
// The ban row therefore has to reconnect by command, or the second row would have no link to lose.
TEST_F(ReconnectAfterError, BanStopsOtherwiseReconnects) {
  struct Row {
    const char* error;
    bool again;
  } const rows[] = {
      {"ERROR :Closing link: (ann@127.0.0.1) [K-lined: go away]", false},
      {"ERROR :Closing link: (ann@127.0.0.1) [Quit: restarting]", true},
  };
  Client& client = Connect();
  client.Locked([&] {
    // Brings the first wait of about 2 s down to about 2 ms.
    client.window()->SetReconnectScale(0.001);
    return 0;
  });
  for (const Row& r : rows) {
    SCOPED_TRACE(r.error);
    ASSERT_TRUE(peer.Send(":srv 001 ann :Welcome"));
    ASSERT_TRUE(peer.Sync());
    // Searching from here keeps the "Disconnected" of the first row from satisfying the wait in
    // the second.
    const int32 before = client.TextLength();
    ASSERT_TRUE(peer.Send(r.error));
    peer.socket().Close();
    ASSERT_TRUE(WaitUntil([&] { return client.Text().find("Disconnected", before) != std::string::npos; }))
        << client.Text();
    // What follows "Disconnected" may still be on its way to the window; without this the copy
    // below could miss the line that tells whether it reconnects.
    ASSERT_TRUE(client.Settle());
    const std::string after = client.Text().substr(before);
    if (!r.again) {
      EXPECT_NE(after.find("Not reconnecting:"), std::string::npos) << after;
      EXPECT_EQ(after.find("Reconnecting ("), std::string::npos) << after;
      // Back by the user's word only.
      ASSERT_TRUE(client.Type("/reconnect"));
    } else {
      EXPECT_NE(after.find("Reconnecting (attempt 1) in "), std::string::npos) << after;
      EXPECT_NE(after.find("s: the server closed the link: Closing link: (ann@127.0.0.1) [Quit: restarting]"),
                std::string::npos)
          << after;
    }
    // Succeeds only if the client really connects again: by itself after the plain ERROR, by the
    // typed command after the ban.
    peer = Peer(server.Accept());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(TakeRegistration(&peer, 3));
  }
}

// "/server host [port] [tls]": the settings, then a connect; an open link
// is left with a QUIT first.
class ServerCommand : public ClientTest {};

TEST_F(ServerCommand, SetsAndConnectsLeavingTheOpenLinkWithQuit) {
  Client& client = Connect();
  ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
  ASSERT_TRUE(peer.Sync());
  // Covers a missing host, a port of zero, one above 65535, one that is no number, and a word too
  // many.
  for (const char* bad : {"/server", "/server 127.0.0.1 0", "/server 127.0.0.1 70000", "/server 127.0.0.1 x",
                          "/server 127.0.0.1 1 2", "/server 127.0.0.1 tls tls"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(client.Type(bad));
    EXPECT_TRUE(client.LastLine().StartsAs(kE + "BNot connected:" + kE + "N")) << client.LastLine();
  }
  // A refused command must leave the settings as they were, not half changed.
  EXPECT_EQ(client.Locked([&] { return client.window()->Settings().port; }), server.port());

  ASSERT_TRUE(client.Type("/server 127.0.0.1 " + std::to_string(server.port())));
  std::string line;
  // The next line on the old link has to be the QUIT, which also shows that the refused commands
  // sent nothing there.
  ASSERT_TRUE(peer.Read(&line));
  EXPECT_EQ(line, "QUIT :Qelvo for BeOS");
  Peer next(server.Accept());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(TakeRegistration(&next, 3));
  EXPECT_EQ(client.Locked([&] { return client.window()->Settings().tls; }), 0u);
  // The new link is one to keep: lost, it is tried again (not within the test).
  client.Locked([&] {
    // Stretches the first wait to at least 1600 s, so no attempt of its own reaches the listening
    // server and gets mistaken for a connection made by the commands below.
    client.window()->SetReconnectScale(1000);
    return 0;
  });
  next.socket().Close();
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find("Reconnecting (attempt 1) in ") != std::string::npos; }))
      << client.Text();

  // "tls" alone: TLS on, its usual port.
  ASSERT_TRUE(client.Type("/server 127.0.0.1 tls"));
  // Only the settings are looked at here, so nothing has to listen on that port.
  EXPECT_EQ(client.Locked([&] { return client.window()->Settings().port; }), 6697);
  EXPECT_EQ(client.Locked([&] { return client.window()->Settings().tls; }), 1u);

  // Over TLS on the port given: the server's first bytes are a TLS hello.
  ASSERT_TRUE(client.Type("/server 127.0.0.1 " + std::to_string(server.port()) + " tls"));
  // Taken as a bare socket, since the test speaks no TLS and only looks at what arrives.
  TestSocket hello = server.Accept();
  ASSERT_TRUE(hello.ok());
  std::string bytes;
  ASSERT_TRUE(hello.ReadExact(1, &bytes));
  // 0x16 is the record type of a TLS handshake; a plain IRC registration would begin with a
  // letter.
  EXPECT_EQ(bytes[0], '\x16');
}

// AUTOCONNECT connects at start, AUTOJOIN is joined after the welcome, and
// the channels open at quit are kept there for the next start.
TEST(StartUp, AutoConnectJoinsAndKeepsTheChannelsOpenAtQuit) {
  // Both clients below run on this one environment, which is how the second finds the settings
  // typed into the first.
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  {
    Client client;
    for (const std::string& typed : {std::string("/setserver 127.0.0.1"), "/setport " + std::to_string(server.port())})
      ASSERT_TRUE(client.Type(typed));
    // The order matters: a bare "/setautojoin" empties the list, and the last row leaves the value
    // the second client starts with.
    struct Row {
      const char* typed;
      std::string shown;
    } const rows[] = {
        {"/setautoconnect maybe", kE + "BAuto-connect on or off?" + kE + "N "},
        {"/setautoconnect on", kE + "BAuto-connect:" + kE + "N\ton"},
        {"/setautojoin #x key", kE + "BAuto-join:" + kE + "N\t#x key"},
        {"/setautojoin", kE + "BAuto-join:" + kE + "N\t(none)"},
        {"/setautojoin #a,#b key1", kE + "BAuto-join:" + kE + "N\t#a,#b key1"},
    };
    for (const Row& r : rows) {
      ASSERT_TRUE(client.Type(r.typed));
      EXPECT_TRUE(client.LastLine().StartsAs(r.shown)) << r.typed << ": " << client.LastLine();
    }
    ASSERT_TRUE(client.Close(1));
  }
  {
    Client client;  // connects by itself
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(TakeRegistration(&peer, 3));
    ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
    std::vector<std::string> sent;
    // Collects what the client sent in answer to the welcome; the JOIN is expected ahead of the
    // MODE.
    ASSERT_TRUE(peer.Sync(&sent));
    EXPECT_EQ(sent, (std::vector<std::string>{"JOIN #a,#b key1", "MODE Qelvoer +i"}));
    // The server confirms #a, never #b, and adds #c, which was not in the list, so the channels
    // open at quit differ from those set.
    for (const char* joined : {":Qelvoer!u@h JOIN :#a", ":Qelvoer!u@h JOIN :#c"}) ASSERT_TRUE(peer.Send(joined));
    ASSERT_TRUE(peer.Sync());
    ASSERT_TRUE(WaitUntil([&] { return client.CountWindows() == 2; }));
    ASSERT_TRUE(client.Close(1));
  }
  QvSettings store("Qelvo.prefs", nullptr);
  char autojoin[512] = "";
  ASSERT_TRUE(store.GetString("AUTOJOIN", autojoin));
  // #b is gone because it never opened, and #c is added. The keyed channel stands first, so that
  // key1 still belongs to #a when the list is parsed again.
  EXPECT_STREQ(autojoin, "#a,#c key1");
}

// ---- against a real server

class ReconnectNgircd : public NgircdClientTest {};

TEST_F(ReconnectNgircd, ComesBackAndRejoinsInTheSameWindows) {
  Client client;
  ASSERT_NO_FATAL_FAILURE(ConnectReconnectingSoon(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/join #open"));
  ASSERT_TRUE(client.Type("/join #locked sekrit"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#open") && client.FindChannel("#locked"); }));
  // Kept across the outage, to be compared with the windows found after the rejoin.
  Qelvo_ChanWin* open = client.FindChannel("#open");
  Qelvo_ChanWin* locked = client.FindChannel("#locked");
  RawIrcClient dan;
  ASSERT_TRUE(dan.Connect(server.host(), server.port()) && dan.Register("dan") && dan.SendLine("JOIN #open"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(&client, open) == std::vector<std::string>{"ann", "dan"}; }));

  server.Stop();
  for (Qelvo_ChanWin* w : {open, locked})
    ASSERT_TRUE(WaitUntil([&] { return client.Text(w).find("Disconnected \u2014 reconnecting") != std::string::npos; }))
        << client.Text(w);
  ASSERT_TRUE(server.Restart()) << server.error();
  for (Qelvo_ChanWin* w : {open, locked})
    ASSERT_TRUE(WaitUntil([&] { return client.Text(w).find("Reconnected") != std::string::npos; })) << client.Text(w);
  // Rejoined in the same windows, with only the new link's names: dan has
  // not come back.
  for (Qelvo_ChanWin* w : {open, locked})
    ASSERT_TRUE(WaitUntil([&] { return SettledMembers(&client, w) == std::vector<std::string>{"ann"}; }))
        << testing::PrintToString(Client::Members(w));
  EXPECT_EQ(client.FindChannel("#open"), open);
  EXPECT_EQ(client.FindChannel("#locked"), locked);
  EXPECT_EQ(client.CountWindows(), 2);
  // The notice is given once per outage, however many attempts it takes.
  EXPECT_EQ(Count(client.Text(open), "Disconnected \u2014 reconnecting"), 1u);
  EXPECT_NE(client.Text().find("Reconnecting (attempt 1) in "), std::string::npos) << client.Text();
  RawIrcClient bob;
  // Asks the server itself: 319 lists the channels ann is in, so the rejoin is not judged by the
  // client's windows alone.
  ASSERT_TRUE(bob.Connect(server.host(), server.port()) && bob.Register("bob") && bob.SendLine("WHOIS ann"));
  std::string line;
  ASSERT_TRUE(bob.WaitFor(" 319 bob ann :", &line));
  EXPECT_NE(line.find("#open"), std::string::npos) << line;
  EXPECT_NE(line.find("#locked"), std::string::npos) << line;

  // A JOIN of an open channel goes to its window; no second one opens.
  ASSERT_TRUE(bob.SendLine("JOIN #open"));
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(&client, open) == std::vector<std::string>{"ann", "bob"}; }));
  ASSERT_TRUE(client.Type("/join #open"));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.CountWindows(), 2);
}

TEST_F(ReconnectNgircd, DisconnectStopsAndReconnectRejoinsWithTheKey) {
  Client client;
  ASSERT_NO_FATAL_FAILURE(ConnectReconnectingSoon(&client, server, "ann"));
  ASSERT_TRUE(client.Type("/join #open"));
  // Joined without a key, so the one used after the outage can only come from the MODE set below.
  ASSERT_TRUE(client.Type("/join #locked"));
  ASSERT_TRUE(WaitUntil([&] { return client.FindChannel("#open") && client.FindChannel("#locked"); }));
  Qelvo_ChanWin* locked = client.FindChannel("#locked");
  // The key as the channel's MODE shows it.
  ASSERT_TRUE(client.Type("/mode +k sekrit", locked));
  ASSERT_TRUE(WaitUntil([&] { return client.Text(locked).find("+k sekrit") != std::string::npos; }))
      << client.Text(locked);

  server.Stop();
  // A second attempt shows that the first failed and the retries are running when they are
  // stopped.
  ASSERT_TRUE(WaitUntil([&] { return client.Text().find("Reconnecting (attempt 2)") != std::string::npos; }))
      << client.Text();
  ASSERT_TRUE(client.Type("/disconnect"));
  ASSERT_TRUE(client.Settle());
  // Counted after the client has settled, as the mark that must not rise once the server is back.
  const size_t attempts = Count(client.Text(), "Reconnecting (");
  EXPECT_NE(client.Text().find("Not reconnecting"), std::string::npos);

  // The server is back and a second client is in, keyed channel first:
  // still no attempt.
  ASSERT_TRUE(server.Restart()) << server.error();
  // The restarted server starts without the channels, so dan creates #locked, becomes its operator
  // and can set the key before ann returns.
  RawIrcClient dan;
  ASSERT_TRUE(dan.Connect(server.host(), server.port()) && dan.Register("dan"));
  ASSERT_TRUE(dan.SendLine("JOIN #locked") && dan.WaitFor(" JOIN "));
  ASSERT_TRUE(dan.SendLine("MODE #locked +k sekrit") && dan.WaitFor(" MODE #locked +k"));
  ASSERT_TRUE(dan.SendLine("JOIN #open") && dan.WaitFor(" JOIN :#open"));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(Count(client.Text(), "Reconnecting ("), attempts) << client.Text();
  EXPECT_EQ(client.Text().find("Welcome", client.Text().rfind("Not reconnecting")), std::string::npos);

  // /reconnect goes at once and takes both channels back, the key with it.
  ASSERT_TRUE(client.Type("/reconnect"));
  std::string line;
  // The first line dan sees from ann must be the JOIN of #locked, as keyed channels go first;
  // without the right key the server would refuse it.
  ASSERT_TRUE(dan.WaitFor(":ann!", &line));
  EXPECT_NE(line.find(" JOIN :#locked"), std::string::npos) << line;
  ASSERT_TRUE(WaitUntil([&] { return SettledMembers(&client, locked) == std::vector<std::string>{"ann", "dan"}; }))
      << testing::PrintToString(Client::Members(locked));
  ASSERT_TRUE(WaitUntil(
      [&] { return SettledMembers(&client, client.FindChannel("#open")) == std::vector<std::string>{"ann", "dan"}; }));
  EXPECT_EQ(client.FindChannel("#locked"), locked);

  // /connect on an open link leaves it with a QUIT first.
  ASSERT_TRUE(client.Type("/connect"));
  ASSERT_TRUE(dan.WaitFor(" QUIT ", &line));
  // rfind from position 0 matches only at the start, so the QUIT must come from ann.
  EXPECT_EQ(line.rfind(":ann!", 0), 0u) << line;
}

}  // namespace
