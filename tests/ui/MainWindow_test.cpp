// The server window with the real router, windows and server link, headless,
// against a loopback test server that reads exactly what the client writes;
// what needs no connection (lines in, what each window shows, what is sent)
// through the protocol harness.
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Log.h"
#include "platform/storage/TypedKeyFile.h"
#include "settings/Charsets.h"
#include "support/ProtocolHarness.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::PlainText;
using qvtest::ProtocolHarness;
using qvtest::ReachedOrGone;
using testing::internal::CaptureStdout;

namespace {

const std::string E = "\x06";  // the style escape
const std::string C = "\x01";  // the CTCP delimiter
// These three hold markup, as LastLine compares it. Where the whole text of a window is searched,
// they go through PlainText first, since the view's text carries no style codes.
const std::string kNotSent = E + "BNot sent:" + E + "N not connected (type /connect)";
const std::string kDisconnected = E + "BDisconnected" + E + "N";
const std::string kConnectFailed = E + "BConnect failed" + E + "N";

// A file that cannot be opened reads as an empty string, so a test that expects an empty file has
// to check that it exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What the plain text of markup lines is in a text view.
std::string Shown(const std::vector<std::string>& markup) {
  std::string text;
  for (const std::string& line : markup) text += PlainText(line) + "\n";
  return text;
}

// The whole answer to /settings, line by line. The tests compare it as one block, so order and
// labels count. The parameters are the values that some test changes; the rest stands at its
// default here, so a new setting needs its line in this list at the place where the window shows
// it.
std::vector<std::string> SettingsBlock(const std::string& nick, const std::string& server,
                                       const std::string& port, const std::string& name,
                                       const std::string& host, const std::string& user,
                                       const std::string& local, const std::string& contact,
                                       const std::string& charset, const std::string& saslUser = "(none)",
                                       const std::string& saslPass = "(none)",
                                       const std::string& layout = "windows") {
  return {
      "Current settings:",
      E + "BNickname:" + E + "N\t" + nick,
      E + "BServer:" + E + "N\t" + server,
      E + "BPort:" + E + "N\t" + port,
      E + "BTLS:" + E + "N\toff",
      E + "BTrusted certificate:" + E + "N\t(none)",
      E + "BClient certificate:" + E + "N\t(none)",
      E + "BPassword:" + E + "N\t(none)",
      E + "BSASL account:" + E + "N\t" + saslUser,
      E + "BSASL password:" + E + "N\t" + saslPass,
      E + "BAuto-connect:" + E + "N\toff",
      E + "BAuto-join:" + E + "N\t(none)",
      E + "BHighlights:" + E + "N\t(none)",
      E + "BLogging:" + E + "N\toff",
      E + "BNotifications:" + E + "N\ton",
      E + "BTime stamps:" + E + "N\ton",
      E + "BAway:" + E + "N\tnot away",
      E + "BIgnoring:" + E + "N\t(nobody)",
      E + "BReal name:" + E + "N\t" + name,
      "The following settings might not have to be changed.",
      "Some servers demands it, others don't",
      E + "BLocal host:" + E + "N\t" + host,
      E + "BUser:" + E + "N\t" + user,
      E + "BLocal server:" + E + "N\t" + local,
      E + "BContact:" + E + "N\t" + contact,
      E + "BSend burst:" + E + "N\t5 lines",
      E + "BSend interval:" + E + "N\t2000 ms",
      E + "BLayout:" + E + "N\t" + layout,
      E + "BScrollback:" + E + "N\t10000 lines",
      "Charset encoding used when sending/receiving text. Use whatever",
      "your friends on IRC are using. Trial and error.",
      E + "BEncoding:" + E + "N\t" + charset,
  };
}

// Follows the settings at each start; the first and third lines are blank and still count when the
// text is compared.
const std::vector<std::string> kGreeting = {
    "", "Type /connect to connect to server", "", E + "I" + E + "CF4Read readme.Qelvo.txt for more commands"};

// Empty fixtures: ClientTest brings the server, the peer and Connect, and the three names just
// group the tests that use them.
class ServerWindowRouting : public ClientTest {};
class ServerWindowConnection : public ClientTest {};
class ServerWindowQuit : public ClientTest {};

// ---- start, settings and their commands

TEST(ServerWindow, FirstStartShowsTheDefaultsAndTheGreeting) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  // Capturing must begin before the client exists, because the path of the settings file is
  // printed while it starts.
  CaptureStdout();
  auto client = std::make_unique<Client>();
  ASSERT_TRUE(client->Settle());
  const std::string out = TakeStdout();
  EXPECT_NE(out.find("Settings file: " + env.SettingsFile() + "\n"), std::string::npos) << out;

  std::vector<std::string> lines =
      SettingsBlock("Qelvoer", "irc.libera.chat", "6667", "Qelvo user", "host", "user", "server",
                    "qelvo-dev@lists.example.org", "UTF8");
  lines.insert(lines.end(), kGreeting.begin(), kGreeting.end());
  // The text is compared whole, so an extra or a lost line fails. The last line is compared again
  // as markup, because the plain text would not show a wrong style.
  EXPECT_EQ(client->Text(), Shown(lines));
  EXPECT_EQ(client->LastLine(), lines.back());
  EXPECT_EQ(client->Title(), "Qelvo: not connected");
  EXPECT_STREQ(client->window()->GetTarget(), "Qelvo: not connected");
  EXPECT_EQ(client->CountWindows(), 0);
  // Nothing connects by itself.
  EXPECT_EQ(client->Locked([&] { return client->window()->Link().Generation(); }), 0);
  ASSERT_TRUE(client->Close(1));
  // Defaults are never written.
  EXPECT_TRUE(std::filesystem::exists(env.SettingsFile()));
  EXPECT_EQ(ReadFile(env.SettingsFile()), "");
}

// The highlight words: each once, each cut to its bound, at most so many;
// kept in the settings file for the next start; alone the command clears.
TEST(ServerWindow, HighlightWordsAreBoundedStoredAndCleared) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  // Forty words, w0 to w39, are typed with two blanks between them; the first 32 are expected
  // back, joined by one blank each.
  std::string many, kept;
  for (int i = 0; i < 40; ++i) {
    many += "w" + std::to_string(i) + "  ";
    if (i < 32) kept += (kept.empty() ? "w" : " w") + std::to_string(i);
  }
  {
    Client client;
    ASSERT_TRUE(client.Type("/sethighlights tea TEA " + std::string(70, 'x')));
    // TEA is tea again whatever its case, and the first spelling stays; the 70 x are cut to 64.
    EXPECT_EQ(client.LastLine(), SettingShown("Highlights:", "tea " + std::string(64, 'x')));
    ASSERT_TRUE(client.Type("/sethighlights " + many));
    EXPECT_EQ(client.LastLine(), SettingShown("Highlights:", kept));
  }
  Client again;
  // The first client ended with its block, so this one can know the words from the settings file
  // alone.
  ASSERT_TRUE(again.Settle());
  EXPECT_STREQ(again.window()->Settings().highlights, kept.c_str());
  EXPECT_NE(again.Text().find(PlainText(SettingShown("Highlights:", kept)) + "\n"), std::string::npos);
  ASSERT_TRUE(again.Type("/sethighlights"));
  EXPECT_EQ(again.LastLine(), SettingShown("Highlights:", "(none)"));
  EXPECT_STREQ(again.window()->Settings().highlights, "");
}

TEST(ServerWindow, SetCommandsShowStoreAndSurviveARestart) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  const std::string longName(200, 'x');
  // The steps run in this order on one client and build on each other: /setnick without a word
  // shows the ann of the step before, and a refused set such as latin leaves KOI8R in place. A
  // port is read up to its first other character, so 7000x gives 7000, and a name of 200 bytes is
  // cut to 127.
  struct Step {
    std::string typed;
    std::string shown;
  } const steps[] = {
      {"/setencoding", E + "BEncoding:" + E + "N\tUTF8"},  // no argument: the current set
      {"/setnick ann", E + "BNickname:" + E + "N\tann"},
      {"/setnick", E + "BNickname:" + E + "N\tann"},
      {"/SETSERVER irc.example.net", E + "BIRC Server:" + E + "N\tirc.example.net"},
      {"/setname Ann  Example", E + "BReal name:" + E + "N\tAnn  Example"},
      {"/setmyserver srv1", E + "BLocal server:" + E + "N\tsrv1"},
      {"/sethost h1", E + "BLocal host:" + E + "N\th1"},
      {"/setuser u1", E + "BUser:" + E + "N\tu1"},
      {"/setcontact ann@example.net", E + "BContact:" + E + "N\tann@example.net"},
      {"/setport 7000x", E + "BPort:" + E + "N\t7000"},
      {"/setport", E + "BPort:" + E + "N\t7000"},
      {"/setencoding koi8r", E + "BEncoding:" + E + "N\tKOI8R"},
      {"/setencoding", E + "BEncoding:" + E + "N\tKOI8R"},
      {"/setencoding latin", "Unknown character set; one of: " + CharsetKeywordList()},
      {"/setencoding", E + "BEncoding:" + E + "N\tKOI8R"},
      {"/setmyserver " + longName, E + "BLocal server:" + E + "N\t" + std::string(127, 'x')},
      {"/setmyserver srv1", E + "BLocal server:" + E + "N\tsrv1"},
      {"/setsasl acct", "Type /setsasl <account> <password>, or /setsasl alone for no login"},
      // Kept in the file (no keyring here), and said so once.
      {"/setsasl acct  s3%B cret", E + "BNote:" + E + "N no keyring answered; the password is kept in the settings file"},
      {"/setsasl acct  s3%B cret", E + "BSASL password:" + E + "N\t****"},
      {"/setlayout", E + "BLayout:" + E + "N\twindows"},
      {"/setlayout sideways", E + "BWindows or tabs?" + E + "N " + E + "Iusage: /setlayout windows|tabs  a window each, or one main window with a tree"},
      {"/setlayout TABS ", E + "IQelvo shows it from the next start"},
      {"/setlayout", E + "BLayout:" + E + "N\ttabs"},
      {"/foo", E + "BUnknown command (/foo)"},
  };
  {
    Client client;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.typed);
      ASSERT_TRUE(client.Type(s.typed));
      EXPECT_EQ(client.LastLine(), s.shown);
    }
    // The link itself must have taken the set, not just the text that is shown; the same 16 has to
    // come back after the restart below.
    EXPECT_EQ(client.window()->Link().GetEncoding(), 16u);
    EXPECT_EQ(client.Title(), "Qelvo: not connected");  // settings touch no title
    ASSERT_TRUE(client.Type("/settings"));
    const std::vector<std::string> block =
        SettingsBlock("ann", "irc.example.net", "7000", "Ann  Example", "h1", "u1", "srv1",
                      "ann@example.net", "KOI8R", "acct", "****", "tabs");
    const std::string text = client.Text();
    // The SASL password begins with s3, so even a shown beginning of it would be found.
    EXPECT_EQ(text.find("s3"), std::string::npos) << text;
    // Checked before the subtraction below: sizes are unsigned, and a text shorter than the block
    // would wrap round to a huge offset.
    ASSERT_GE(text.size(), Shown(block).size());
    EXPECT_EQ(text.substr(text.size() - Shown(block).size()), Shown(block));
  }
  // A new start reads what the commands wrote.
  Client again;
  ASSERT_TRUE(again.Settle());
  std::vector<std::string> lines = SettingsBlock("ann", "irc.example.net", "7000", "Ann  Example",
                                                 "h1", "u1", "srv1", "ann@example.net", "KOI8R", "acct", "****", "tabs");
  lines.insert(lines.end(), kGreeting.begin(), kGreeting.end());
  // At a start the note comes after the greeting, since the SASL password has just been read from
  // the file again.
  lines.push_back(E + "BNote:" + E + "N no keyring answered; the password is kept in the settings file");
  EXPECT_EQ(again.Text(), Shown(lines));
  EXPECT_EQ(again.window()->Link().GetEncoding(), 16u);
  EXPECT_STREQ(again.window()->Settings().saslPass, "s3%B cret");  // as typed
  // Alone it clears both.
  ASSERT_TRUE(again.Type("/setsasl"));
  EXPECT_EQ(again.LastLine(), E + "BSASL password:" + E + "N\t(none)");
  // Clearing takes the account along, although the reply names just the password.
  EXPECT_STREQ(again.window()->Settings().saslUser, "");
}

TEST(ServerWindow, PasswordIsTakenAsTypedNeverShownAndSentWithPass) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  const std::string password = "s3%Bcr%t-pw";  // '%' here is not markup
  // What the password would turn into if its % were read as the style escape. Both forms are
  // looked for, in the window and in the output, so a conversion on the way cannot hide a leak.
  const std::string escaped = "s3" + E + "Bcr" + E + "t-pw";
  const std::string hidden = E + "BPassword:" + E + "N\t****";
  const std::string none = E + "BPassword:" + E + "N\t(none)";
  const std::string note =
      E + "BNote:" + E + "N no keyring answered; the password is kept in the settings file";
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  // At this level the writer logs the lines it sends, PASS among them, so the masking of that line
  // is put to the test too.
  ScopedLogLevel trace(LogLevel::kTrace);
  CaptureStdout();
  {
    Client client;
    // No secret service: the fallback must be quick, not a wait for D-Bus.
    ASSERT_TRUE(client.Type("/setpassword " + password, nullptr, 3'000'000));
    const std::string text = client.Text();
    EXPECT_TRUE(ContainsInOrder(text, {PlainText(hidden) + "\n", PlainText(note) + "\n"})) << text;
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find(PlainText(escaped)), std::string::npos);
    ASSERT_TRUE(client.Type("/settings"));
    EXPECT_EQ(Count(client.Text(), PlainText(hidden)), 2u);  // the new one's, now
    EXPECT_EQ(Count(client.Text(), PlainText(note)), 1u);  // said once

    std::vector<std::string> registration;
    // A password adds one line to the usual three of a registration, so four are taken.
    Peer peer = ConnectClient(&client, &server, &registration, 4);
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(registration.size(), 4u);
    EXPECT_EQ(registration[0], "CAP LS 302");
    // The password comes before the nick and user lines, as IRC demands, and its % goes out
    // unchanged.
    EXPECT_EQ(registration[1], "PASS " + password);
    EXPECT_EQ(registration[2], "NICK Qelvoer");
  }
  // The client has ended with its block, so its writer has nothing left to log and the output is
  // complete.
  const std::string out = TakeStdout();
  EXPECT_EQ(out.find(password), std::string::npos) << out;
  EXPECT_EQ(out.find("%Bcr"), std::string::npos) << out;
  EXPECT_EQ(out.find(escaped), std::string::npos) << out;
  EXPECT_NE(out.find("writer: sending <PASS ****>"), std::string::npos) << out;
  // Kept in the file in the clear, as typed, since no keyring took it.
  EXPECT_NE(ReadFile(env.SettingsFile()).find("PASSWORD string " + password), std::string::npos);

  // The next start reads it back, says where it lives, and sends it again.
  Client again;
  ASSERT_TRUE(again.Settle());
  // The note is not tied to the command: this start gives it too, because it found the password in
  // the file.
  EXPECT_EQ(again.LastLine(), note);
  EXPECT_EQ(again.Text().find(password), std::string::npos);
  std::vector<std::string> registration;
  Peer peer = ConnectClient(&again, &server, &registration, 4);
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(registration.size(), 4u);
  EXPECT_EQ(registration[1], "PASS " + password);

  // Without an argument the password is cleared: no PASS at all.
  ASSERT_TRUE(again.Type("/setpassword"));
  EXPECT_TRUE(ContainsInOrder(again.Text(), {PlainText(none) + "\n"}));
  // The vector still holds the four lines of the connection before.
  registration.clear();
  // Typed while connected: the client leaves the old connection and makes a new one, which the
  // server accepts below.
  ASSERT_TRUE(again.Type("/connect"));
  Peer next(server.Accept());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(TakeRegistration(&next, 3, &registration));
  EXPECT_EQ(registration, (std::vector<std::string>{"CAP LS 302", "NICK Qelvoer", "USER user host server :Qelvo user"}));
  // The user mode waits for the welcome: a server refuses it before.
  std::vector<std::string> sent;
  // Sync has the client answer a PING and gives back what it sent before that answer, so an empty
  // list means that no MODE went out yet.
  ASSERT_TRUE(next.Sync(&sent));
  EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
  ASSERT_TRUE(next.Send(":srv 001 Qelvoer :Welcome"));
  ASSERT_TRUE(next.Sync(&sent));
  EXPECT_EQ(sent, (std::vector<std::string>{"MODE Qelvoer +i"}));
}

TEST(ServerWindow, EmptyPasswordSendsNoPass) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  std::filesystem::create_directories(env.ConfigDir());
  // Written before the client starts, as an entry with an empty value rather than no entry. It has
  // to count as no password just as an absent one does.
  ASSERT_TRUE(TypedKeyFile(env.SettingsFile().c_str()).Write("PASSWORD", TypedValue::String("")));
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  Client client;
  std::vector<std::string> registration;
  ASSERT_TRUE(client.Settle());
  EXPECT_NE(client.Text().find("Password:\t(none)\n"), std::string::npos);
  Peer peer = ConnectClient(&client, &server, &registration);
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(registration, (std::vector<std::string>{"CAP LS 302", "NICK Qelvoer", "USER user host server :Qelvo user"}));
  std::vector<std::string> more;
  // Nothing may follow the three lines while the welcome has not come, a late PASS included.
  ASSERT_TRUE(peer.Sync(&more));
  EXPECT_TRUE(more.empty());
}

TEST(ServerWindow, CharsetAboveTheTableShowsError) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  std::filesystem::create_directories(env.ConfigDir());
  ASSERT_TRUE(TypedKeyFile(env.SettingsFile().c_str()).Write("CHARSET", TypedValue::UInt32(25)));
  // A stored number beyond the table must neither stop the start nor pick some other set: the
  // window says ERROR! until a known keyword replaces it.
  const std::string shown = E + "BEncoding:" + E + "N\tERROR!";
  Client client;
  ASSERT_TRUE(client.Settle());
  EXPECT_NE(client.Text().find(PlainText(shown) + "\n"), std::string::npos);
  ASSERT_TRUE(client.Type("/setencoding"));
  EXPECT_EQ(client.LastLine(), shown);
  ASSERT_TRUE(client.Type("/setencoding iso2"));
  EXPECT_EQ(client.LastLine(), E + "BEncoding:" + E + "N\tISO2");
}

TEST(ServerWindow, ConnectRegistersInOrderAndSendsTypedLines) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  Client client;
  // Set before /connect, because the registration is made from the settings as they stand then; a
  // /setnick typed later sends nothing, as a case below shows.
  for (const char* typed :
       {"/setnick ann", "/setuser u1", "/sethost h1", "/setmyserver s1", "/setname ann b"})
    ASSERT_TRUE(client.Type(typed));
  std::vector<std::string> registration;
  Peer peer = ConnectClient(&client, &server, &registration);
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(registration, (std::vector<std::string>{"CAP LS 302", "NICK ann", "USER u1 h1 s1 :ann b"}));
  // The title follows the connection; the target does not and still reads as it did at the start.
  EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
  EXPECT_STREQ(client.window()->GetTarget(), "Qelvo: not connected");
  EXPECT_NE(client.Text().find("Connecting\n"), std::string::npos);

  // What reaches the server and what the window shows are checked apart. An unknown command is
  // shown and sends nothing, a raw line is sent as typed with an echo, and /join puts # before
  // lobby but leaves &local alone, since that is a channel name already.
  struct Typed {
    const char* typed;
    std::vector<std::string> sent;
    std::string shown;  // last line afterwards; empty: not looked at
  } const cases[] = {
      {"PRIVMSG bob :hi", {"PRIVMSG bob :hi"}, E + "B" + E + "Icommand:" + E + "B PRIVMSG bob :hi" + E + "N"},
      {"/join lobby", {"JOIN #lobby"}, ""},
      {"/j &local", {"JOIN &local"}, ""},
      {"/msg bob hi there", {"PRIVMSG bob :hi there"}, ">self< to <bob> :hi there"},
      {"/foo bar", {}, E + "BUnknown command (/foo)"},
      {"/setnick zed", {}, E + "BNickname:" + E + "N\tzed"},  // no NICK until the next connect
      {"   ", {}, ""},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(client.Type(c.typed));
    // Settle comes before Sync: the typed line must have been handled when the PING goes out, or
    // its output could come after the answer and be counted for the next case.
    ASSERT_TRUE(client.Settle());
    std::vector<std::string> sent;
    ASSERT_TRUE(peer.Sync(&sent));
    EXPECT_EQ(sent, c.sent);
    if (!c.shown.empty()) {
      EXPECT_EQ(client.LastLine(), c.shown);
    }
  }
  EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
  EXPECT_EQ(Count(client.Text(), PlainText(kNotSent)), 0u);

  // A raw QUIT too: a server that takes it and keeps the connection open
  // is left by the client itself.
  ASSERT_TRUE(client.Type("QUIT :bye now"));
  std::string line;
  ASSERT_TRUE(peer.Read(&line));
  EXPECT_EQ(line, "QUIT :bye now");
  // The test server does not close here, so the end of the connection proves that the client
  // closed it.
  EXPECT_TRUE(peer.socket().WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine() == kDisconnected; })) << client.LastLine();
  EXPECT_EQ(client.Title(), "Qelvo: not connected");
}

TEST(ServerWindow, PortOutsideTheRangeFailsToConnect) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  // Cut to 16 bits, port + 65536 would reach this server.
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  // "/setport 70000" cut would be 4464; listen there too when it is free.
  LoopbackServer at4464("127.0.0.1", 70000 - 65536);
  Client client;
  ASSERT_TRUE(client.Type("/setserver 127.0.0.1"));
  // With its upper bits dropped this number is the server's own port again, so a cut anywhere on
  // the way would connect and be seen.
  const std::string shifted = std::to_string(server.port() + 65536);
  // The window shows the number as it was read, valid or not: a word gives 0, and 99999999999
  // stops at 2147483647, the largest 32-bit int. None of the numbers lies between 1 and 65535, so
  // each /connect has to fail.
  struct Case {
    std::string typed;
    std::string port;
  } const cases[] = {
      {"/setport " + shifted, shifted},
      {"/setport 70000", "70000"},
      {"/setport 0", "0"},
      {"/setport -6667", "-6667"},
      {"/setport none", "0"},
      {"/setport 99999999999", "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(client.Type(c.typed));
    EXPECT_EQ(client.LastLine(), E + "BPort:" + E + "N\t" + c.port);
    ASSERT_TRUE(client.Type("/connect"));
    // The refusal stands there as soon as the typed line has been handled; no connect was waited
    // for.
    EXPECT_EQ(client.LastLine(), kConnectFailed);
    EXPECT_TRUE(ContainsInOrder(client.Text(), {"Connecting\nConnect failed\n"}));
    EXPECT_EQ(client.Title(), "Qelvo: not connected");
    // Generation gives 0 while there is no connection.
    EXPECT_EQ(client.Locked([&] { return client.window()->Link().Generation(); }), 0);
  }
  // Asked once after the whole loop: a connection made by one of the cases would still be waiting
  // to be accepted. A tenth of a second is left for it to arrive.
  EXPECT_FALSE(server.HasPending(Millis(100)));
  // The port may be in use on the machine that runs the test; then this half is left out.
  if (at4464.ok()) {
    EXPECT_FALSE(at4464.HasPending(Millis(0)));
  }
  // The right port still works afterwards.
  ASSERT_TRUE(client.Type("/setport " + std::to_string(server.port())));
  ASSERT_TRUE(client.Type("/connect"));
  // Kept open to the end: a closed peer would take the title back.
  TestSocket accepted = server.Accept();
  EXPECT_TRUE(accepted.ok());
  EXPECT_TRUE(WaitUntil([&] { return client.Title() == "Qelvo: 127.0.0.1"; })) << client.Title();
}

TEST(ServerWindow, LinesTypedWhileNotConnectedAreNotedOnce) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  // Not echoed as a command: nothing was sent.
  ASSERT_TRUE(client.Type("PRIVMSG bob :hi"));
  EXPECT_EQ(client.LastLine(), kNotSent);
  EXPECT_EQ(Count(client.Text(), PlainText(kNotSent)), 1u);
  EXPECT_EQ(client.Text().find("command:"), std::string::npos);

  // A line from a conversation window: noted once there, never echoed.
  BMessage open(QeNW);
  // The window is opened by message, so that a conversation exists without a server.
  open.AddString(QELVO_WINTARGET, "bob");
  ASSERT_EQ(client.window()->PostMessage(&open), B_OK);
  ASSERT_TRUE(client.Settle());
  Qelvo_MsgWin* bob = client.Find("bob");
  ASSERT_NE(bob, nullptr);
  // Taken once the window is open: from here on the server window must not grow.
  const int32 server = client.TextLength();
  // Commands get the same note as plain text, /quit too, since with no connection there is nothing
  // to send them to.
  for (const char* typed : {"hello", "/join lobby", "/quit", "/msg ann hi"}) {
    SCOPED_TRACE(typed);
    const int32 before = client.TextLength(bob);
    ASSERT_TRUE(client.Type(typed, bob));
    ASSERT_TRUE(client.Settle());
    // One note and its line end, to the byte; an echo of the typed words would make the text
    // longer.
    EXPECT_EQ(client.TextLength(bob), before + static_cast<int32>(PlainText(kNotSent).size() + 1));
    EXPECT_EQ(client.LastLine(bob), kNotSent);
  }
  EXPECT_EQ(client.TextLength(), server);
  EXPECT_EQ(client.Text(bob).find(">self<"), std::string::npos);
}

// ---- routing and dispatch of server lines

struct Expect {
  std::string window;  // "" is the server window
  std::string line;    // the markup it shows last
};

// One server line and what it must do. Empty fields differ in meaning: no replies and no shown
// lines are demands, checked like any other, while titles and members are looked at just where
// they are given.
struct RouteCase {
  const char* name;
  std::string line;                     // what the server sends
  std::vector<std::string> replies = {};  // what the client answers, exactly
  std::vector<Expect> shown = {};       // every window that shows something
  std::string opens = "";               // a window this line opens
  std::pair<std::string, std::string> rename = {};  // a window renamed (old, new)
  std::vector<std::pair<std::string, std::string>> titles = {};
  std::vector<std::pair<std::string, std::vector<std::string>>> members = {};
};

// The cases run from top to bottom on one client and share its windows and member lists, so a case
// cannot be moved or dropped by itself. The rename of ann to anna, for one, needs the query window
// that an earlier case opened, and later cases expect to find anna.
std::vector<RouteCase> RouteCases() {
  using V = std::vector<std::string>;
  // The answer carries the contact address of the settings, which the test sets before it feeds
  // the first line. It goes back as a NOTICE, with a CTCP delimiter on either side.
  const std::string version = "NOTICE ann :" + C + "VERSION Qelvo1.0 BeOSr4I qelvo@example.net" + C;
  // Members are listed by rank and then by name without regard to case. Of "@me +ann bob Carl" the
  // operator comes first, the voiced ann next, and then bob before Carl, where a comparison of
  // bytes would put the capital first. A renamed member moves to its new place: as robert, bob
  // comes after dave.
  return {
      {.name = "own join opens the channel window",
       .line = ":me!u@h JOIN :#lobby",
       .shown = {{"#lobby", E + "b" + E + "CF2JOIN <me>"}},
       .opens = "#lobby",
       .titles = {{"#lobby", "#lobby - <no topic>"}},
       .members = {{"#lobby", V{"me"}}}},
      {.name = "names fill the list by rank, then name, prefixes dropped",
       .line = ":srv 353 me = #lobby :@me +ann bob Carl",
       .members = {{"#lobby", V{"me", "ann", "bob", "Carl"}}}},
      {.name = "end of names",
       .line = ":srv 366 me #lobby :End of /NAMES list",
       .shown = {{"", "<srv> End of /NAMES list: #lobby"}}},
      {.name = "another nick's join of a channel we are not in opens nothing",
       .line = ":bob!b@h JOIN #dev",
       .shown = {{"", "<bob> #dev"}}},
      {.name = "own one-word join",
       .line = ":me!u@h JOIN #dev",
       .shown = {{"#dev", E + "b" + E + "CF2JOIN <me>"}},
       .opens = "#dev",
       .titles = {{"#dev", "#dev - <no topic>"}},
       .members = {{"#dev", V{"me"}}}},
      {.name = "another nick joins where we are",
       .line = ":bob!b@h JOIN #DEV",
       .shown = {{"#dev", E + "b" + E + "CF2JOIN <bob>"}},
       .members = {{"#dev", V{"bob", "me"}}}},
      {.name = "the same join again lists the member once",
       .line = ":BOB!b@h JOIN #dev",
       .shown = {{"#dev", E + "b" + E + "CF2JOIN <BOB>"}},
       .members = {{"#dev", V{"bob", "me"}}}},
      {.name = "channel text",
       .line = ":ann!a@h PRIVMSG #lobby :hello all",
       .shown = {{"#lobby", "<ann>\thello all"}}},
      {.name = "channel name in another case",
       .line = ":ann!a@h PRIVMSG #LOBBY :caps",
       .shown = {{"#lobby", "<ann>\tcaps"}}},
      {.name = "private message opens a query window",
       .line = ":carl!c@h PRIVMSG me :hi there",
       .shown = {{"carl", "<carl>\thi there"}},
       .opens = "carl",
       .titles = {{"carl", "carl"}}},
      {.name = "the same nick in another case",
       .line = ":CARL!c@h PRIVMSG me :again",
       .shown = {{"carl", "<CARL>\tagain"}}},
      {.name = "a second query window",
       .line = ":ann!a@h PRIVMSG me :psst",
       .shown = {{"ann", "<ann>\tpsst"}},
       .opens = "ann"},
      {.name = "action in a channel",
       .line = ":ann!a@h PRIVMSG #lobby :" + C + "ACTION waves" + C,
       .shown = {{"#lobby", E + "CF1* <ann>\twaves" + C + E + "N"}}},
      {.name = "action in a query",
       .line = ":carl!c@h PRIVMSG me :" + C + "ACTION nods" + C,
       .shown = {{"carl", E + "CF1* <carl>\tnods" + C + E + "N"}}},
      {.name = "ACTION without a blank is no action", .line = ":carl!c@h PRIVMSG me :" + C + "ACTION" + C},
      {.name = "unknown CTCP request", .line = ":carl!c@h PRIVMSG me :" + C + "TIME" + C},
      {.name = "topic",
       .line = ":ann!a@h TOPIC #lobby :Lobby talk",
       .shown = {{"#lobby", E + "BTOPIC <ann> Lobby talk"}},
       .titles = {{"#lobby", "#lobby Lobby talk"}}},
      {.name = "one-word topic",
       .line = ":ann!a@h TOPIC #lobby chat",
       .shown = {{"#lobby", E + "BTOPIC <ann> chat"}},
       .titles = {{"#lobby", "#lobby chat"}}},
      {.name = "332",
       .line = ":srv 332 me #dev :Dev talk",
       .shown = {{"#dev", E + "BTopic:" + E + "N Dev talk"}},
       .titles = {{"#dev", "#dev Dev talk"}}},
      {.name = "one-word 332",
       .line = ":srv 332 me #dev solo",
       .shown = {{"#dev", E + "BTopic:" + E + "N solo"}},
       .titles = {{"#dev", "#dev solo"}}},
      {.name = "332 naming no channel", .line = ":srv 332 me :no channel here", .shown = {{"", "<srv> no channel here"}}},
      {.name = "353 ending at the channel", .line = ":srv 353 me = #dev", .shown = {{"", "<srv> = #dev"}}},
      {.name = "channel mode",
       .line = ":ann!a@h MODE #lobby +m",
       .shown = {{"#lobby", E + "b" + E + "CF9<ann> sets mode +m"}}},
      {.name = "mode of a channel we are not in opens nothing",
       .line = ":ann!a@h MODE #modes +t",
       .shown = {{"", E + "b" + E + "CF9<ann> sets mode +t"}}},
      {.name = "topic of a channel we are not in opens nothing",
       .line = ":ann!a@h TOPIC #never :joined",
       .shown = {{"", "<ann> joined"}}},
      {.name = "user mode", .line = ":me MODE me :+i", .shown = {{"", E + "b" + E + "CF9<me> sets mode +i"}}},
      {.name = "notice", .line = ":ann!a@h NOTICE me :psst", .shown = {{"", E + "BNOTICE from <ann>:" + E + "N psst"}}},
      {.name = "numeric", .line = ":srv 001 me :Welcome to the test", .shown = {{"", "<srv> Welcome to the test"}}},
      {.name = "ERROR has no sender: shown raw",
       .line = "ERROR :Closing Link: me (test)",
       .shown = {{"", "ERROR :Closing Link: me (test)"}}},
      {.name = "NOTICE AUTH: shown raw",
       .line = "NOTICE AUTH :*** Looking up your hostname",
       .shown = {{"", "NOTICE AUTH :*** Looking up your hostname"}}},
      {.name = "PING", .line = "PING :irc.example", .replies = {"PONG irc.example"}},
      {.name = "PING without ':'", .line = "PING token42", .replies = {"PONG token42"}},
      {.name = "CTCP PING",
       .line = ":ann!a@h PRIVMSG me :" + C + "PING 915" + C,
       .replies = {"NOTICE ann :" + C + "PING 915" + C}},
      {.name = "CTCP PING without the closing byte",
       .line = ":ann!a@h PRIVMSG me :" + C + "PING 915",
       .replies = {"NOTICE ann :" + C + "PING 915" + C}},
      {.name = "CTCP PING to a channel",
       .line = ":ann!a@h PRIVMSG #lobby :" + C + "PING 7" + C,
       .replies = {"NOTICE ann :" + C + "PING 7" + C}},
      {.name = "VERSION", .line = ":ann!a@h PRIVMSG me :" + C + "VERSION" + C, .replies = {version}},
      {.name = "VERSIONS is answered as VERSION", .line = ":ann!a@h PRIVMSG me :" + C + "VERSIONS" + C, .replies = {version}},
      {.name = "version in small letters is not", .line = ":ann!a@h PRIVMSG me :" + C + "version" + C},
      {.name = "CLIENTINFO",
       .line = ":ann!a@h PRIVMSG me :" + C + "CLIENTINFO" + C,
       .replies = {"NOTICE ann :" + C + "CLIENTINFO VERSION PING CLIENTINFO ACTION" + C}},
      {.name = "a member joins",
       .line = ":dave!d@h JOIN :#lobby",
       .shown = {{"#lobby", E + "b" + E + "CF2JOIN <dave>"}},
       .members = {{"#lobby", V{"me", "ann", "bob", "Carl", "dave"}}}},
      {.name = "QUIT reaches the query and the channels the nick is in",
       .line = ":carl!c@h QUIT :gone",
       .shown = {{"#lobby", E + "BQUIT <carl> gone"}, {"carl", E + "b" + E + "CFCQUIT <carl> gone"}},
       .members = {{"#lobby", V{"me", "ann", "bob", "dave"}}, {"#dev", V{"bob", "me"}}}},
      {.name = "NICK renames the query window and the member",
       .line = ":ann!a@h NICK :anna",
       .shown = {{"#lobby", E + "BNICK <ann> -> <anna>"}, {"anna", E + "b" + E + "CF5<ann> changes nick to <anna>"}},
       .rename = {"ann", "anna"},
       .titles = {{"anna", "anna"}},
       .members = {{"#lobby", V{"me", "anna", "bob", "dave"}}}},
      {.name = "one-word NICK in every channel of the nick",
       .line = ":bob!b@h NICK robert",
       .shown = {{"#lobby", E + "BNICK <bob> -> <robert>"}, {"#dev", E + "BNICK <bob> -> <robert>"}},
       .members = {{"#lobby", V{"me", "anna", "dave", "robert"}}, {"#dev", V{"me", "robert"}}}},
      {.name = "the renamed query window is found by its new name",
       .line = ":anna!a@h PRIVMSG me :renamed",
       .shown = {{"anna", "<anna>\trenamed"}}},
      {.name = "KICK of a member",
       .line = ":me!u@h KICK #lobby robert :behave",
       .shown = {{"#lobby", E + "b" + E + "CFC<me> kicked <robert>, reason: behave"}},
       .members = {{"#lobby", V{"me", "anna", "dave"}}}},
      {.name = "KICK of us leaves the window open, saying so, its list empty",
       .line = ":op!o@h KICK #dev me :bye now",
       .shown = {{"#dev", E + "b" + E + "CFCYou were kicked from #dev by op (bye now)"}},
       .members = {{"#dev", V{}}}},
      {.name = "PART",
       .line = ":anna!a@h PART #lobby :later",
       .shown = {{"#lobby", E + "b" + E + "CF4PART <anna> (later)"}},
       .members = {{"#lobby", V{"me", "dave"}}}},
      {.name = "PART with the channel as text",
       .line = ":robert!b@h PART :#dev",
       .shown = {{"#dev", E + "b" + E + "CF4PART <robert>"}},
       .members = {{"#dev", V{}}}},
      {.name = "PART of a channel without a window opens none",
       .line = ":zed!z@h PART #nowhere",
       .shown = {{"", E + "CF4" + E + "B<zed> PART #nowhere"}}},
      {.name = "JOIN naming no channel", .line = ":bob!b@h JOIN"},
      {.name = "private message without a sender opens nothing",
       .line = "PRIVMSG zed :hi",
       .shown = {{"", "PRIVMSG zed :hi"}}},
      {.name = "nor does one to our own nick",
       .line = "PRIVMSG me :hi",
       .shown = {{"", "PRIVMSG me :hi"}}},
  };
}

TEST(ServerWindowProtocol, ServerLinesLandInTheirWindows) {
  ProtocolHarness h;
  ASSERT_TRUE(h.Type("/setnick me"));
  ASSERT_TRUE(h.Type("/setcontact qelvo@example.net"));

  CaptureStdout();
  std::vector<std::string> known;  // targets of the registered windows
  // Kept apart from known, which follows the renames: the output announces a window by the name it
  // opened with.
  std::vector<std::string> opened;
  for (const RouteCase& c : RouteCases()) {
    SCOPED_TRACE(c.name);
    h.Feed(c.line);
    // Compared in each case, so a line that should get no answer fails if one is sent.
    EXPECT_EQ(h.Sent(), c.replies);

    if (!c.opens.empty()) {
      known.push_back(c.opens);
      opened.push_back(c.opens);
    }
    if (!c.rename.first.empty()) {
      // The new name takes the place of the old one, and a search for the old must then find
      // nothing, or the window would be known twice.
      for (std::string& k : known)
        if (k == c.rename.first) k = c.rename.second;
      EXPECT_EQ(h.Find(c.rename.first), nullptr);
    }
    // Catches a window opened by a line that should not open one; the loop over the known names
    // alone would not see it.
    EXPECT_EQ(h.CountWindows(), static_cast<int32>(known.size()));
    std::vector<std::string> windows = {""};
    for (const std::string& k : known) {
      // Ends the test at once if it fails, because the checks below ask this window for its lines.
      ASSERT_NE(h.Find(k), nullptr) << k;
      windows.push_back(k);
    }

    for (const std::string& target : windows) {
      // Stays null for a window the case does not name, and such a window must have gained
      // nothing.
      const Expect* expected = nullptr;
      for (const Expect& s : c.shown)
        if (s.window == target) expected = &s;
      if (expected) {
        EXPECT_EQ(h.LastLine(target), expected->line) << "in <" << target << ">";
        // The markup was checked just before; this makes sure that the line is the single new one
        // there.
        EXPECT_EQ(h.Shown(target), std::vector<std::string>{PlainText(expected->line)}) << "in <" << target << ">";
      } else {
        EXPECT_EQ(h.Shown(target), std::vector<std::string>{}) << "in <" << target << ">";
      }
    }
    for (const auto& [target, title] : c.titles) EXPECT_EQ(h.Title(target), title);
    for (const auto& [channel, nicks] : c.members) EXPECT_EQ(h.Members(channel), nicks) << channel;
  }
  const std::string out = TakeStdout();
  std::vector<std::string> announced;
  for (const std::string& t : opened) announced.push_back("New window <" + t + ">\n");
  std::string missing;
  // Order is checked first and the number after it, because a search in order would let an extra
  // announcement pass.
  EXPECT_TRUE(ContainsInOrder(out, announced, &missing)) << missing;
  EXPECT_EQ(Count(out, "New window <"), opened.size());
}

// What the 005 lines say reaches the router, every window and the server
// window's own commands; a new connection starts from the defaults.
TEST(ServerWindowProtocol, FeaturesOfThe005ReachEveryWindow) {
  ProtocolHarness h;
  ASSERT_TRUE(h.Type("/setnick me"));
  h.Feed(":srv 001 me :Welcome");
  h.Feed(":me!u@h JOIN :#[dev]");  // opened before the 005: told of it later
  h.Feed(":srv 005 me PREFIX=(qaohv)~&@%+ STATUSMSG=~&@%+ CASEMAPPING=rfc1459 NICKLEN=9 TOPICLEN=10 "
         "NETWORK=Example\\x20Net :are supported by this server");
  // Under rfc1459 the characters { and } are the small forms of [ and ], so #{DEV} names the open
  // #[dev]. The prefixes of this server are known by now: ~ and & are dropped just as + is, and of
  // ann with user and host the nick alone is kept.
  h.Feed(":srv 353 me = #{DEV} :~me &ann!a@h.example +bob");
  EXPECT_EQ(h.Members("#[dev]"), (std::vector<std::string>{"me", "ann", "bob"}));
  EXPECT_EQ(h.CountWindows(), 1);

  // A message to the ops of the channel shows in it, marked.
  h.Feed(":bob!b@h PRIVMSG @#{dev} :ops only");
  EXPECT_EQ(h.Shown("#[dev]"), std::vector<std::string>{"<bob>\t[@#{dev}] ops only"});
  // The @ in front is a mark for the ops and no part of the name, so no further window opens for
  // it.
  EXPECT_EQ(h.CountWindows(), 1);

  // A topic longer than the server keeps is cut, and the user told.
  ASSERT_TRUE(h.Type("/topic 0123456789\xC3\xA9" "abc", "#[dev]"));
  // The ten digits fill TOPICLEN, so the cut falls just before the letter of two bytes.
  EXPECT_EQ(h.Sent(), std::vector<std::string>{"TOPIC #[dev] :0123456789"});
  EXPECT_EQ(h.Shown("#[dev]"), std::vector<std::string>{"Topic cut: this server keeps 10 bytes of a topic (TOPICLEN)"});
  ASSERT_TRUE(h.Type("/topic 012345678\xC3\xA9", "#[dev]"));  // never half a character
  // Nine digits and a letter of two bytes make 11. A cut at 10 would split the letter, so it is
  // dropped whole and nine bytes go out.
  EXPECT_EQ(h.Sent(), std::vector<std::string>{"TOPIC #[dev] :012345678"});

  // The network in the settings; a nick longer than NICKLEN is told.
  ASSERT_TRUE(h.Type("/settings"));
  // The network's line stands right behind the server's once a 005 has named it, and the \x20 in
  // the token is shown as a blank.
  std::vector<std::string> settings = h.Shown();
  ASSERT_GE(settings.size(), 4u);
  EXPECT_EQ(settings[2].rfind("Server:\t", 0), 0u);
  EXPECT_EQ(settings[3], "Network:\tExample Net");
  ASSERT_TRUE(h.Type("/setnick abcdefghij"));
  // Ten bytes against a limit of nine: the nick is set all the same, and the note leaves the
  // decision to the server.
  EXPECT_EQ(h.Shown(), (std::vector<std::string>{"Nickname:\tabcdefghij",
                                                "Note: this server takes nicknames of up to 9 bytes (NICKLEN); "
                                                "it may cut or refuse yours"}));

  // /join adds "#" only to what is no channel by the server's types.
  ASSERT_TRUE(h.Type("/join +extra"));
  // At this point + is no channel type, so the word is taken for a bare name and gets its #.
  EXPECT_EQ(h.Sent(), std::vector<std::string>{"JOIN #+extra"});
  h.Feed(":srv 005 me CHANTYPES=#+ :are supported by this server");
  // The new types must reach the commands of a conversation window as well as those of the server
  // window.
  for (const std::string window : {"", "#[dev]"}) {
    ASSERT_TRUE(h.Type("/join +extra", window));
    EXPECT_EQ(h.Sent(), std::vector<std::string>{"JOIN +extra"}) << window;
  }
}

// ---- losing and renewing the connection

// The client's connect bound, far past every bound of the harness: only
// giving the attempt up ends it in time.
void NeverGiveUpByItself(Client* client) {
  // To be called before /connect, so that the attempt starts with these limits.
  client->Locked([&] {
    client->window()->Link().SetTimeLimits(120'000'000, 30'000'000);
    return 0;
  });
}

bool Connecting(Client* client) {
  return client->Locked([&] { return client->window()->Link().IsConnecting(); });
}

TEST(ServerWindowConnecting, WindowStaysResponsiveWhileAConnectHangsAndQuitEndsIt) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  UnansweringServer hanging;
  ASSERT_TRUE(hanging.Fill());
  // Both rounds use the one hanging server, each with a client of its own; in the second an
  // attempt is replaced before the quit, so two of them have to be given up.
  for (const char* how : {"quit alert", "second /connect then quit"}) {
    SCOPED_TRACE(how);
    Client client;
    NeverGiveUpByItself(&client);
    ASSERT_TRUE(client.Type("/setserver 127.0.0.1"));
    ASSERT_TRUE(client.Type("/setport " + std::to_string(hanging.server.port())));
    // That this returns while the connect hangs is part of the test: the window's thread must not
    // wait for the connection.
    ASSERT_TRUE(client.Type("/connect"));
    // Handled at once, with its note, while the connect waits.
    ASSERT_TRUE(client.Type("PRIVMSG bob :hi"));
    EXPECT_EQ(client.LastLine(), kNotSent);
    EXPECT_TRUE(ContainsInOrder(client.Text(), {"Connecting\n", PlainText(kNotSent) + "\n"}));
    EXPECT_TRUE(Connecting(&client));
    // The title changes when a connection is made, not when one is tried.
    EXPECT_EQ(client.Title(), "Qelvo: not connected");
    if (std::string(how) != "quit alert") {
      ASSERT_TRUE(client.Type("/connect"));  // the same hang again, replacing the first
      EXPECT_TRUE(Connecting(&client));
    }
    // "Yes" gives the attempt up: every thread ends within the harness bound.
    EXPECT_TRUE(client.Close(1));
  }
}

TEST(ServerWindowConnecting, ASecondConnectReplacesTheAttemptBefore) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* first;  // where the replaced attempt goes
    bool hangs;
  } const cases[] = {{"to a server that never answers", true}, {"to a server that answers", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // Both servers are made anew in each round, and the first attempt goes to the one the case
    // names. The second attempt goes to the server made before the loop.
    UnansweringServer hanging;
    LoopbackServer answering;
    ASSERT_TRUE(c.hangs ? hanging.Fill() : answering.ok());
    const int firstPort = c.hangs ? hanging.server.port() : answering.port();
    Client client;
    NeverGiveUpByItself(&client);
    ASSERT_TRUE(client.Type("/setserver 127.0.0.1"));
    ASSERT_TRUE(client.Type("/setport " + std::to_string(firstPort)));
    // Queued together while the window is held: the first attempt's end is
    // handled only after the second /connect has replaced it.
    client.Locked([&] {
      // Posting does not wait, and the window cannot take a message before its lock is let go, so
      // the three lines stand in its queue in this order: connect, new port, connect.
      for (const std::string& typed : {std::string("/connect"),
                                       "/setport " + std::to_string(server.port()), std::string("/connect")}) {
        BMessage line = qvtest::TypedLine(client.window()->InputLine(), typed);
        EXPECT_EQ(client.window()->PostMessage(&line), B_OK);
      }
      return 0;
    });
    // The port was changed between the two commands, so what arrives here is the second attempt.
    Peer peer(server.Accept());
    ASSERT_TRUE(peer.ok());
    std::vector<std::string> registration;
    ASSERT_TRUE(TakeRegistration(&peer, 3, &registration));
    EXPECT_EQ(registration, (std::vector<std::string>{"CAP LS 302", "NICK Qelvoer",
                                                      "USER user host server :Qelvo user"}));
    // Both attempts' ends have been handled: the first one's changed nothing.
    ASSERT_TRUE(peer.Sync());
    EXPECT_FALSE(Connecting(&client));
    EXPECT_NE(client.Locked([&] { return client.window()->Link().Generation(); }), 0);
    EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
    // Two attempts were announced, yet the replaced one ends without a word: had its end been
    // taken for that of the second, "Connect failed" could stand here or the title could be wrong.
    EXPECT_EQ(Count(client.Text(), "Connecting\n"), 2u);
    EXPECT_EQ(client.Text().find("Connect failed"), std::string::npos);
    // A connection the first attempt made was closed with nothing written.
    if (!c.hangs && answering.HasPending()) {
      // Whether the first connect got as far as the server depends on timing. If it did, the
      // connection must have been closed without a single registration line.
      TestSocket stale = answering.Accept();
      std::string rest;
      EXPECT_TRUE(stale.WaitClosed(kTestWait, &rest));
      EXPECT_EQ(rest, "");
    }
    std::vector<std::string> sent;
    // A typed line shows in the end which connection the client writes to.
    ASSERT_TRUE(client.Type("PRIVMSG bob :now"));
    ASSERT_TRUE(peer.Sync(&sent));
    EXPECT_EQ(sent, (std::vector<std::string>{"PRIVMSG bob :now"}));
    EXPECT_TRUE(client.Close(1));
  }
}

TEST_F(ServerWindowConnection, ServerClosingIsShownAndAReconnectWorks) {
  Client& client = Connect();
  // No attempt of its own while the test runs: the user's /connect below.
  client.Locked([&] {
    client.window()->SetReconnectScale(1000);
    return 0;
  });
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  // The channel window has to be open before the loss, because the test goes on typing in it
  // afterwards.
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(peer.Send("ERROR :Closing Link: me (Bye)"));
  peer.socket().Close();

  ASSERT_TRUE(WaitUntil([&] { return client.Title() == "Qelvo: not connected"; }));
  ASSERT_TRUE(client.Settle());
  // This is one string, so the three lines must follow each other directly. The length of the wait
  // at the end is left open, since it is no concern of this test.
  EXPECT_TRUE(ContainsInOrder(client.Text(), {"ERROR :Closing Link: me (Bye)\n" + PlainText(kDisconnected) + "\n" +
                                                  "Reconnecting (attempt 1) in "}));
  EXPECT_TRUE(client.LastLine().StartsAs(E + "BReconnecting" + E + "N (attempt 1) in ")) << client.LastLine();
  EXPECT_EQ(Count(client.Text(), PlainText(kDisconnected)), 1u);
  // Back to 0 with the loss. A connection has a number other than 0, and the one made after it
  // gets a different number, by which late events are told apart.
  EXPECT_EQ(client.Locked([&] { return client.window()->Link().Generation(); }), 0);
  EXPECT_EQ(client.CountWindows(), 1);  // the channel window stays

  // A line typed now is not sent, and the window says so.
  Qelvo_MsgWin* lobby = client.Find("#lobby");
  ASSERT_NE(lobby, nullptr);
  ASSERT_TRUE(client.Type("still there?", lobby));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.LastLine(lobby), kNotSent);

  // "/connect" again: a new connection, registered again.
  std::vector<std::string> registration;
  ASSERT_TRUE(client.Type("/connect"));
  Peer second(server.Accept());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(TakeRegistration(&second, 3, &registration));
  // The nick is given again, in the line after CAP LS, as on the first connection.
  EXPECT_EQ(registration[1], "NICK Qelvoer");
  EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
  // Typed in the same channel window as before the loss; it writes to the new connection without
  // having been opened again.
  ASSERT_TRUE(client.Type("hello again", lobby));
  std::vector<std::string> sent;
  // Settle before Sync here as well, because the line passes from the channel window to the server
  // window before it is sent.
  ASSERT_TRUE(client.Settle());
  ASSERT_TRUE(second.Sync(&sent));
  EXPECT_EQ(sent, (std::vector<std::string>{"PRIVMSG #lobby :hello again"}));
}

TEST_F(ServerWindowConnection, QuitClosesAConnectionTheServerKeepsOpen) {
  Client& client = Connect();
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  ASSERT_TRUE(peer.Sync());
  Qelvo_MsgWin* lobby = client.Find("#lobby");
  ASSERT_NE(lobby, nullptr);

  // The server reads the QUIT and never closes: the client does.
  ASSERT_TRUE(client.Type("/quit", lobby));
  std::string line;
  ASSERT_TRUE(peer.Read(&line));
  // Without words of its own /quit sends this text; with "/quit bye" in the next test the word
  // takes its place.
  EXPECT_EQ(line, "QUIT :Qelvo");
  EXPECT_TRUE(peer.socket().WaitClosed());
  ASSERT_TRUE(WaitUntil([&] { return client.Title() == "Qelvo: not connected"; }));
  ASSERT_TRUE(client.Settle());
  // No "Reconnecting" line follows, unlike after a loss caused by the server: after a /quit the
  // client does not come back by itself.
  EXPECT_EQ(client.LastLine(), kDisconnected);
  EXPECT_EQ(Count(client.Text(), PlainText(kDisconnected)), 1u);
  EXPECT_EQ(client.Locked([&] { return client.window()->Link().Generation(); }), 0);
}

TEST_F(ServerWindowConnection, QuitCheckLeavesALaterConnectionAlone) {
  Client& client = Connect();
  Peer& first = peer;

  // The server closes at once: one "Disconnected", from the loss.
  ASSERT_TRUE(client.Type("/quit bye"));
  ASSERT_TRUE(client.Settle());  // the QUIT is queued, its check armed
  std::string line;
  ASSERT_TRUE(first.Read(&line));
  EXPECT_EQ(line, "QUIT :bye");
  first.socket().Close();
  // Waits until the loss has been handled, so that the /connect below starts from a client without
  // a connection.
  ASSERT_TRUE(WaitUntil([&] { return client.Title() == "Qelvo: not connected"; }));

  // Reconnected before the check is due.
  ASSERT_TRUE(client.Type("/connect"));
  Peer second(server.Accept());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(TakeRegistration(&second, 3));
  // Delayed posts are handled in deadline order: once this typed line is
  // shown, the check of the first connection has been handled too.
  BMessage typed = qvtest::TypedLine(client.window()->InputLine(), "/setcontact after the check");
  // This delay must stay longer than that of the check which /quit arms. Were it shorter, the
  // typed line would be handled first, and the test would pass without the check having run.
  ASSERT_EQ(client.window()->PostDelayed(&typed, 2'500'000), B_OK);
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine() == E + "BContact:" + E + "N\tafter the check"; }))
      << client.LastLine();
  // A closed connection would make the socket readable with an end of stream, so nothing to read
  // means that it is still open.
  EXPECT_FALSE(second.socket().Readable(Millis(0)));  // not closed
  EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
  EXPECT_EQ(Count(client.Text(), PlainText(kDisconnected)), 1u);
  std::vector<std::string> sent;
  // A second QUIT, meant for the first connection but written to this one, would turn up here.
  ASSERT_TRUE(second.Sync(&sent));
  EXPECT_TRUE(sent.empty());
}

TEST_F(ServerWindowConnection, EventsOfAnOlderConnectionAreIgnored) {
  Client& client = Connect();
  // The loss at the end is not tried again while the test runs.
  client.Locked([&] {
    client.window()->SetReconnectScale(1000);
    return 0;
  });
  Peer& first = peer;
  // An event from a reader carries the number of its connection. This one is kept to build late
  // events of the first connection further down.
  const int32 old = client.Locked([&] { return client.window()->Link().Generation(); });
  ASSERT_NE(old, 0);

  ASSERT_TRUE(client.Type("/connect"));  // drops the first connection
  Peer second(server.Accept());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(TakeRegistration(&second, 3));
  EXPECT_TRUE(first.socket().WaitClosed());
  const int32 now = client.Locked([&] { return client.window()->Link().Generation(); });
  // Were the two numbers alike, an old event could not be told from a new one and the rest of the
  // test would mean nothing.
  ASSERT_NE(now, old);
  ASSERT_TRUE(client.Settle());
  // Measured after Settle, with the lines of the reconnect in place, so that later growth can come
  // from the stale events alone.
  const int32 length = client.TextLength();

  // As the old reader would deliver them: to the router's messenger, waiting.
  BMessenger router(&client.window()->Router(), client.window());
  BMessage lost(QeDC);
  lost.AddInt32(QELVO_CONN, old);
  BMessage reply;
  // Waiting for the reply makes sure that one event has been handled before the next goes out.
  ASSERT_EQ(router.SendMessage(&lost, &reply, kBound, kBound), B_OK);
  // Taken for a current line, this one would be shown somewhere; the text length and the number of
  // windows below would give it away.
  std::string line = ":ann!a@h PRIVMSG #old :stale";
  BMessage stale = qvtest::FromServer(line.c_str());
  stale.AddInt32(QELVO_CONN, old);
  ASSERT_EQ(router.SendMessage(&stale, &reply, kBound, kBound), B_OK);
  // An answered PING shows nothing in any window, so its PONG has to be looked for on the other
  // side: the exact list read from the second server at the end rules it out.
  line = "PING :stale";
  BMessage ping = qvtest::FromServer(line.c_str());
  ping.AddInt32(QELVO_CONN, old);
  ASSERT_EQ(router.SendMessage(&ping, &reply, kBound, kBound), B_OK);
  ASSERT_TRUE(client.Settle());

  EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
  EXPECT_EQ(client.TextLength(), length);
  EXPECT_EQ(client.CountWindows(), 0);
  EXPECT_EQ(client.Locked([&] { return client.window()->Link().Generation(); }), now);
  std::vector<std::string> sent;
  ASSERT_TRUE(client.Type("PRIVMSG bob :current"));
  ASSERT_TRUE(second.Sync(&sent));
  EXPECT_EQ(sent, (std::vector<std::string>{"PRIVMSG bob :current"}));

  // The current connection's loss still counts.
  BMessage current(QeDC);
  current.AddInt32(QELVO_CONN, now);
  // The same event as the first one above, but with the present number; that it works here shows
  // that the number made the difference.
  ASSERT_EQ(router.SendMessage(&current, &reply, kBound, kBound), B_OK);
  EXPECT_EQ(client.Title(), "Qelvo: not connected");
  EXPECT_TRUE(ContainsInOrder(client.Text(), {PlainText(kDisconnected) + "\nReconnecting (attempt 1) in "}));
  // The loss was told by message while the socket was still up, so the client has to close it by
  // itself.
  EXPECT_TRUE(second.socket().WaitClosed());
}

// ---- conversation windows the user closes

// Automatic answers go out as one well-formed line each, or not at all.
TEST(ServerWindowProtocol, AutomaticAnswersAreWellFormedOrNotSent) {
  ProtocolHarness h;
  ASSERT_TRUE(h.Type("/setcontact me@example.net"));
  // The common start of most CTCP cases; behind it comes the request with as many delimiters as
  // the case wants.
  const std::string ask = ":ann!a@h PRIVMSG me :";
  const std::string to = "NOTICE ann :" + C;
  const std::string version = to + "VERSION Qelvo1.0 BeOSr4I me@example.net" + C;
  // A token needs a ':' in the answer when it is empty, has a blank in it or starts with a colon.
  // An IRC line has room for 510 bytes before its CR LF: "PONG " and 504 bytes make 509 and go
  // out, while one more blank at the end brings the ':' along and makes 5 + 1 + 505 = 511, so no
  // answer is sent rather than a cut one.
  struct Case {
    // A CTCP request runs to the next delimiter or to the end of the line. What stands behind that
    // delimiter, such as tail, is left out, and the answer gets its closing delimiter even where
    // the question had none.
    std::string line;
    std::vector<std::string> replies;
  } const cases[] = {
      {"PING :irc.example", {"PONG irc.example"}},
      {"PING irc.example", {"PONG irc.example"}},
      {"PING :", {"PONG :"}},
      {"PING ", {"PONG :"}},
      {"PING", {"PONG :"}},
      {"PING :two words", {"PONG :two words"}},
      {"PING ::colon", {"PONG ::colon"}},
      {":srv PING :" + std::string(504, 't'), {"PONG " + std::string(504, 't')}},
      {":srv PING :" + std::string(504, 't') + " ", {}},  // 511 bytes with its ':'
      {ask + C + "PING 915" + C, {to + "PING 915" + C}},
      {ask + C + "PING 915", {to + "PING 915" + C}},
      {ask + C + "PING" + C, {to + "PING" + C}},
      {ask + C + "PING", {to + "PING" + C}},
      {ask + C + "PING " + C, {to + "PING" + C}},
      {ask + C + "PING a  b :c " + C, {to + "PING a  b :c " + C}},
      {ask + C + "PING 1" + C + C, {to + "PING 1" + C}},
      {ask + C + "PING 1" + C + "tail" + C, {to + "PING 1" + C}},
      {ask + C + "PINGS 1" + C, {}},
      {ask + C + "VERSION", {version}},
      {ask + C + "VERSION" + C, {version}},
      {ask + C + "CLIENTINFO", {to + "CLIENTINFO VERSION PING CLIENTINFO ACTION" + C}},
      {"::ann PRIVMSG me :" + C + "VERSION" + C, {}},  // the target would be a trailing text
      {": PRIVMSG me :" + C + "VERSION" + C, {}},
  };
  CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    h.Feed(c.line);
    EXPECT_EQ(h.Sent(), c.replies);
  }
  TakeStdout();
}

// /windows: every window in the order they opened, the server window first,
// each with what the user has not seen yet; typed in a conversation window,
// the list shows there.
TEST_F(ServerWindowRouting, WindowsListsEveryWindowWithItsUnreadLines) {
  Client& client = Connect();
  // The windows open in the order of these three lines, which gives them the numbers 2 to 4 in the
  // list further down; the twelve lines for #lobby do not change its place.
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  ASSERT_TRUE(peer.Send(":ann!a@h PRIVMSG Qelvoer :hi"));
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#dev"));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(peer.Send(":bob!b@h PRIVMSG #lobby :line " + std::to_string(i)));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  Qelvo_MsgWin* lobby = client.Find("#lobby");
  Qelvo_MsgWin* ann = client.Find("ann");
  Qelvo_MsgWin* dev = client.Find("#dev");
  ASSERT_TRUE(lobby && ann && dev);
  // Each opened off the ones before it, none on top of another.
  for (auto [w, spot] : {std::pair{lobby, 50.0f}, {ann, 80.0f}, {dev, 110.0f}}) {
    // Each window opens 30 further to the right and 30 further down than the one before it: 50,
    // 80, 110.
    const BRect frame = Client::OnWindow(w, [&] { return w->Frame(); });
    EXPECT_EQ(frame.left, spot) << w->GetTarget();
    EXPECT_EQ(frame.top, spot) << w->GetTarget();
  }
  // The user looks at ann's window; a line of #dev mentions them.
  BMessage looked(B_WINDOW_ACTIVATED);
  // With this message ann's window counts as looked at, so its unread lines go to 0; the other
  // windows get none and keep theirs.
  looked.AddBool("active", true);
  ASSERT_EQ(ann->PostMessage(&looked), B_OK);
  Client::OnWindow(dev, [&] {
    // Adds an unread mention without adding a line of text, which is why the count for #dev below
    // is one higher than its lines.
    dev->NoteActivity(true);
    return 0;
  });
  ASSERT_TRUE(client.Settle());
  // Every line came while no one looked: each is unread.
  auto lines = [&](Qelvo_MsgWin* w) {
    // A shown line ends in a line end, so counting those counts the lines, the window's own JOIN
    // line among them.
    const std::string text = client.Text(w);
    return std::to_string(std::count(text.begin(), text.end(), '\n'));
  };
  const std::string lobbyLines = lines(lobby);
  const std::string devLines = std::to_string(std::stoi(lines(dev)) + 1);
  // Guards against an empty window, for which "0 unread" would match without proving anything.
  EXPECT_NE(lobbyLines, "0");

  ASSERT_TRUE(client.Type("/windows", ann));
  ASSERT_TRUE(client.Settle());
  const std::string text = client.Text(ann);
  const size_t at = text.find("Windows:\n1 Qelvo: 127.0.0.1 (");
  ASSERT_NE(at, std::string::npos) << text;
  // How many lines are unread in the server window is not fixed here, so its entry is skipped: the
  // search finds the end of it, and 9 is the length of " unread)" with its line end.
  const std::string rest = text.substr(text.find(" unread)\n", at) + 9);
  // The rest is compared to its last byte, so a fifth entry would fail. Mentions are named for
  // #dev alone, since the other windows have none.
  EXPECT_EQ(rest, "2 #lobby (" + lobbyLines + " unread)\n3 ann (0 unread)\n4 #dev (" + devLines +
                      " unread, 1 mention)\n");
  // Asked in the server window, it shows there (posted back to itself: waited for).
  ASSERT_TRUE(client.Type("/windows"));
  EXPECT_TRUE(WaitUntil([&] { return client.LastLine().text.rfind("4 #dev (", 0) == 0; })) << client.Text();
}

TEST_F(ServerWindowRouting, AClosedWindowLeavesTheRegistryAndItsLinesGoToTheServerWindow) {
  Client& client = Connect();
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));  // the nick of the settings
  ASSERT_TRUE(peer.Send(":ann!a@h PRIVMSG Qelvoer :hi"));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  Qelvo_MsgWin* lobby = client.Find("#lobby");
  Qelvo_MsgWin* ann = client.Find("ann");
  ASSERT_TRUE(lobby && ann);
  // Taken while both windows surely exist. A messenger can be asked later whether its window is
  // still there, which cannot be done through a pointer to a deleted window.
  BMessenger oldLobby(lobby), oldAnn(ann);

  // The close box of the channel window while the server keeps talking
  // there. Its PART goes to the server window before its notice to the
  // router, so it has left once the router let the window go. Once its
  // close begins the router may let it go at any moment: only the
  // messengers reach it from here on.
  ASSERT_EQ(oldLobby.SendMessage(B_QUIT_REQUESTED), B_OK);
  // The lines below are sent once the router has let the window go, so none of them can land in
  // it.
  ASSERT_TRUE(WaitUntil([&] { return client.CountWindows() == 1; }));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(peer.Send(":bob!b@h PRIVMSG #lobby :line " + std::to_string(i)));
  std::vector<std::string> sent;
  ASSERT_TRUE(peer.Sync(&sent));
  // One PART and nothing else: the closing window sends it, and the lines that come in afterwards
  // cause no answer.
  EXPECT_EQ(sent, (std::vector<std::string>{"PART #lobby"}));
  ASSERT_TRUE(WaitUntil([&] { return !oldLobby.IsValid(); }));  // its thread has ended
  ASSERT_TRUE(client.Settle());
  // We left the channel: no window opens for it again, and its lines show
  // in the server window, every one.
  EXPECT_EQ(client.Find("#lobby"), nullptr);
  EXPECT_EQ(client.CountWindows(), 1);
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back("<bob>\tline " + std::to_string(i) + "\n");
  // Searched in order and in full, so a line lost while the window went away would break the
  // chain.
  EXPECT_TRUE(ContainsInOrder(client.Text(), lines));
  ASSERT_TRUE(peer.Send(":bob!b@h PRIVMSG #lobby :after"));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.LastLine(), "<bob>\tafter");
  // Joining again opens a fresh window.
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  ASSERT_TRUE(peer.Send(":bob!b@h PRIVMSG #lobby :welcome back"));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  Qelvo_MsgWin* fresh = client.Find("#lobby");
  ASSERT_NE(fresh, nullptr);
  // The window has a thread of its own; the barrier waits until it has taken the lines passed to
  // it, before the last one is read.
  ASSERT_TRUE(Barrier(fresh));
  EXPECT_EQ(client.LastLine(fresh), "<bob>\twelcome back");
  EXPECT_EQ(client.CountWindows(), 2);

  // A query window sends nothing when closed.
  ASSERT_EQ(oldAnn.SendMessage(B_QUIT_REQUESTED), B_OK);
  ASSERT_TRUE(WaitUntil([&] { return !oldAnn.IsValid(); }));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.CountWindows(), 1);
  EXPECT_EQ(client.Find("ann"), nullptr);
  // Emptied first, since it still holds the PART of the channel window.
  sent.clear();
  ASSERT_TRUE(peer.Sync(&sent));
  EXPECT_TRUE(sent.empty());
}

TEST_F(ServerWindowQuit, YesWhileWindowsAreClosingByThemselves) {
  Client& client = Connect();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#c" + std::to_string(i)));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  ASSERT_EQ(client.CountWindows(), 8);
  std::vector<Qelvo_MsgWin*> windows;
  // The pointers are collected before anything closes, because a search by name could fail once
  // the first windows begin to go.
  for (int i = 0; i < 8; ++i) windows.push_back(client.Find("#c" + std::to_string(i)));
  // Half of them are closed by the user as the application quits.
  for (int i = 0; i < 8; i += 2) ASSERT_EQ(windows[i]->PostMessage(B_QUIT_REQUESTED), B_OK);
  EXPECT_TRUE(client.Close(1));  // every window thread ends, none is touched twice
}

// ---- closing the server window

TEST_F(ServerWindowQuit, YesWhileConnectedSendsQuitThenClosesEverything) {
  Client& client = Connect();
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#a"));
  ASSERT_TRUE(peer.Send(":ann!a@h PRIVMSG me :hi"));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  ASSERT_EQ(client.CountWindows(), 2);

  // At this level the writer logs what it sends, and the order checked below needs that line.
  ScopedLogLevel trace(LogLevel::kTrace);
  CaptureStdout();
  ASSERT_TRUE(client.Close(1));  // every thread has ended
  const std::string out = TakeStdout();
  std::string missing;
  // The QUIT goes out before the windows are taken down; otherwise it might not be sent at all. Of
  // the windows the one opened last goes first, so ann is #0 and #a is #1.
  EXPECT_TRUE(ContainsInOrder(out,
                              {"Quit requested\n", "writer: sending <QUIT :Qelvo for BeOS>\n",
                               "IRC-HANDLER POWERING DOWN\n", "Removing win #0 (ann) OK\n",
                               "Removing win #1 (#a) OK\n", "Closed all windows.\n", "Quit processed\n"},
                              &missing))
      << missing << "\n" << out;
  std::string line;
  // The client is gone by now, but what it sent waits in the socket's buffer and can still be
  // read.
  ASSERT_TRUE(peer.Read(&line));
  EXPECT_EQ(line, "QUIT :Qelvo for BeOS");
  std::string rest;
  EXPECT_TRUE(peer.socket().WaitClosed(kTestWait, &rest));
  // Nothing comes behind the QUIT, not even the PART that a channel window sends when the user
  // closes it by itself.
  EXPECT_EQ(rest, "");
}

TEST_F(ServerWindowQuit, YesWhileNotConnectedWritesNothing) {
  // The exact output of a quit with no connection and no conversation window: no line from a
  // writer and no window taken down.
  const std::string expected =
      "Quit requested\nIRC-HANDLER POWERING DOWN\nClosed all windows.\nQuit processed\n";
  {
    SCOPED_TRACE("never connected");
    Client client;
    ASSERT_TRUE(client.Settle());
    CaptureStdout();
    ASSERT_TRUE(client.Close(1));
    EXPECT_EQ(TakeStdout(), expected);
  }
  {
    SCOPED_TRACE("after the server closed the connection");
    Client client;
    Peer peer = ConnectClient(&client, &server);
    ASSERT_TRUE(peer.ok());
    // Not tried again while the test runs.
    client.Locked([&] {
      client.window()->SetReconnectScale(1000);
      return 0;
    });
    peer.socket().ShutdownWrite();  // end of stream; this side still reads
    ASSERT_TRUE(WaitUntil([&] { return client.Text().find(PlainText(kDisconnected)) != std::string::npos; }));
    // Lets the rest of the loss be handled before the capture begins, so that its output does not
    // mix with that of the quit.
    ASSERT_TRUE(client.Settle());
    CaptureStdout();
    ASSERT_TRUE(client.Close(1));
    // The lost reader's goodbye comes from its own thread, at any point.
    std::string out = TakeStdout();
    const std::string bye = "reader: connection lost\n";
    // Taken out wherever it stands; if it was printed before the capture began, there is nothing
    // to take out.
    if (size_t at = out.find(bye); at != std::string::npos) out.erase(at, bye.size());
    EXPECT_EQ(out, expected);
    std::string rest;
    EXPECT_TRUE(peer.socket().WaitClosed(kTestWait, &rest));
    // The server's side shut down just its sending half and could still receive, so an empty rest
    // means that no QUIT was written to the lost connection.
    EXPECT_EQ(rest, "");
    // Nor was a new connection made on the way out.
    EXPECT_FALSE(server.HasPending(Millis(0)));
  }
}

TEST_F(ServerWindowQuit, NoChangesNothing) {
  Client& client = Connect();
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#a"));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  // Noted so that a line added by the refused quit would be seen.
  const int32 length = client.TextLength();

  CaptureStdout();
  // The argument is the answer to the quit question: 0 is No, and the 1 used in the other tests is
  // Yes.
  ASSERT_TRUE(client.Close(0));
  ASSERT_TRUE(client.Settle());
  // Not even "Quit requested" is printed, which comes first in the output after a Yes.
  EXPECT_EQ(TakeStdout(), "");
  EXPECT_FALSE(client.closed());
  EXPECT_EQ(client.Title(), "Qelvo: 127.0.0.1");
  EXPECT_EQ(client.TextLength(), length);
  EXPECT_EQ(client.CountWindows(), 1);
  std::vector<std::string> sent;
  ASSERT_TRUE(peer.Sync(&sent));
  EXPECT_TRUE(sent.empty());  // no QUIT
  // Unchanged titles and counts are not enough: a line typed in the window must still reach the
  // server over the old connection.
  Qelvo_MsgWin* a = client.Find("#a");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(client.Type("still here", a));
  ASSERT_TRUE(client.Settle());
  ASSERT_TRUE(peer.Sync(&sent));
  EXPECT_EQ(sent, (std::vector<std::string>{"PRIVMSG #a :still here"}));
}

}  // namespace

// 005 UTF8ONLY: lines go out as UTF-8 whatever set was chosen, said once;
// a CHARSET token is shown with the line, not obeyed.
TEST_F(ServerWindowConnection, Utf8OnlyServerGetsUtf8WhateverTheSet) {
  // The set is chosen before the connection is made, so the first message shows it at work before
  // the 005 arrives.
  Client& client = Connect({"/setencoding ISO1"});
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN :#lobby"));
  ASSERT_TRUE(peer.Sync());
  Qelvo_MsgWin* lobby = client.Find("#lobby");
  ASSERT_NE(lobby, nullptr);
  std::vector<std::string> sent;
  ASSERT_TRUE(client.Type("caf\xC3\xA9", lobby));
  ASSERT_TRUE(client.Settle());
  ASSERT_TRUE(peer.Sync(&sent));
  // In the chosen set the last letter is the single byte E9. After the 005 the same typed word
  // goes out with C3 A9, the two bytes it was typed with.
  EXPECT_EQ(sent, (std::vector<std::string>{"PRIVMSG #lobby :caf\xE9"}));

  const std::string isupport = ":srv 005 Qelvoer UTF8ONLY CHARSET=ISO-8859-1 :are supported by this server";
  ASSERT_TRUE(peer.Send(isupport));
  // The same line a second time, to see that the note about UTF-8 is not repeated with it.
  ASSERT_TRUE(peer.Send(isupport));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(Count(client.Text(), "takes only UTF-8"), 1u) << client.Text();
  EXPECT_NE(client.Text().find("CHARSET=ISO-8859-1"), std::string::npos);

  sent.clear();
  ASSERT_TRUE(client.Type("caf\xC3\xA9", lobby));
  ASSERT_TRUE(client.Settle());
  ASSERT_TRUE(peer.Sync(&sent));
  EXPECT_EQ(sent, (std::vector<std::string>{"PRIVMSG #lobby :caf\xC3\xA9"}));
  ASSERT_TRUE(client.Type("/setencoding"));
  EXPECT_EQ(client.LastLine(), E + "BEncoding:" + E + "N\tISO1");  // the setting stays
}
