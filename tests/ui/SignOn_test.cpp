// Signing on, the whole client: against a real modern network (InspIRCd with
// Anope services) and ngircd, and against a scripted loopback server for
// what no real server does (no CAP at all, a list that never ends, a
// payload of exact sizes, every nick taken).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/Log.h"
#include "support/ModernNet.h"
#include "support/Ngircd.h"
#include "support/Process.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using testing::internal::CaptureStdout;

namespace {

// Out of reach for tests not about the wait: their negotiation never ends by it.
constexpr bigtime_t kNoWaitEnd = 3'600'000'000;

// The lambda returns 0 because Locked passes back what its lambda returns. Call this before
// "/connect", so that the wait is in place when the negotiation starts.
void SetCapWait(Client* client, bigtime_t wait) {
  client->Locked([&] {
    client->window()->SetCapWait(wait);
    return 0;
  });
}

// Copies the names out while the window is locked, so callers compare a set of their own. The
// values are dropped and a std::set is ordered, so two results are equal whatever order the server
// listed the capabilities in.
std::set<std::string> EnabledCaps(Client* client) {
  return client->Locked([&] {
    std::set<std::string> names;
    for (const auto& [name, value] : client->window()->Caps().All()) names.insert(name);
    return names;
  });
}

// Searches the whole text shown so far, not just what is new. A second wait for the same words
// would therefore succeed at once; tests that connect twice count the welcomes instead.
bool WaitForText(Client* client, const std::string& needle) {
  return WaitUntil([&] { return client->Text().find(needle) != std::string::npos; });
}

// ---- against the real modern network, one for the whole suite

class SignOnModernNet : public ModernNetTest {
 protected:
  void SetUp() override {
    ModernNetTest::SetUp();
    // A skip or a fatal failure in the base class returns from that function alone, so it has to
    // be asked about here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(env.ok());
  }

  // Types the settings and "/connect", then waits for the welcome.
  void SignOnAs(Client* client, const std::string& nick, const std::vector<std::string>& typed = {}) {
    // Set before "/connect" is typed, so a slow test network can't end the negotiation early and
    // change which capabilities get enabled.
    SetCapWait(client, kNoWaitEnd);
    // A failing ASSERT leaves this helper but not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE or ask HasFatalFailure afterwards.
    for (const std::string& line : typed) ASSERT_TRUE(client->Type(line));
    for (const std::string& line : {"/setserver " + net_->host(), "/setport " + std::to_string(net_->plainPort()),
                                    "/setnick " + nick, std::string("/connect")})
      ASSERT_TRUE(client->Type(line));
    ASSERT_TRUE(WaitForText(client, "Welcome to the ModernNet")) << client->Text() << net_->Log();
  }

  // An account named after nick, registered by a raw client that then leaves.
  void RegisterAccount(const std::string& nick, const std::string& password) {
    // The raw client must hold the nick itself, since NickServ registers the nick that sends the
    // command. The account then bears that nick's name.
    RawIrcClient owner;
    ASSERT_TRUE(owner.Connect(net_->host(), net_->plainPort()));
    ASSERT_TRUE(owner.Register(nick));
    ASSERT_TRUE(owner.SendLine("PRIVMSG NickServ :REGISTER " + password + " " + nick + "@example.org"));
    std::string line;
    // The answer is awaited before QUIT, so the account exists by the time a test logs in to it.
    ASSERT_TRUE(owner.WaitFor(" registered", &line)) << net_->Log();
    ASSERT_TRUE(owner.SendLine("QUIT"));
    // Waits until the server has closed the link. Without this, a client signing on with the same
    // nick straight afterwards could find it still in use.
    owner.socket().WaitClosed();
  }

  ClientEnv env;
};


TEST_F(SignOnModernNet, EnablesWhatTheServerOffersOfWhatTheClientAsks) {
  // What the server offers, as a raw client reads it.
  RawIrcClient probe;
  ASSERT_TRUE(probe.Connect(net_->host(), net_->plainPort()));
  ASSERT_TRUE(probe.SendLine("CAP LS 302"));
  std::set<std::string> offered;
  // A list too long for one line comes in several, and a "*" before the colon says that more
  // follow: "CAP * LS * :batch" goes round again, "CAP * LS :batch" is the last.
  for (bool more = true; more;) {
    std::string line;
    ASSERT_TRUE(probe.WaitFor(" LS ", &line));
    more = line.find(" LS * :") != std::string::npos;
    // The space added at the end closes the last word, so the loop below finds it like the others.
    std::string list = line.substr(line.find(" :") + 2) + " ";
    // Cuts each word at its "=", if it has one. For "batch sasl=PLAIN " the first word ends at 5
    // and gives "batch"; the second runs from 6 to 16 with "=" at 10 and gives "sasl". The smaller
    // of the two ends is taken because the "=" found may belong to a later word, and an empty word
    // between two spaces is passed over.
    for (size_t at = 0, end; (end = list.find(' ', at)) != std::string::npos; at = end + 1)
      if (end > at) offered.insert(list.substr(at, std::min(end, list.find('=', at)) - at));
  }
  probe.Close();
  // What both sides know, less "sasl": it is offered, but this client has no account set and so
  // must not ask for it.
  std::set<std::string> expected;
  for (const std::string& cap : SignOnSupportedCaps())
    if (offered.count(cap) && cap != "sasl") expected.insert(cap);
  // The ones this network is set up with, whatever the list says.
  for (const char* cap : {"multi-prefix", "userhost-in-names", "server-time", "message-tags", "echo-message",
                          "away-notify", "account-notify", "extended-join", "account-tag", "chghost", "setname",
                          "invite-notify", "batch", "inspircd.org/standard-replies", "cap-notify"})
    EXPECT_TRUE(expected.count(cap)) << cap << " not offered: " << testing::PrintToString(offered);

  Client client;
  ASSERT_NO_FATAL_FAILURE(SignOnAs(&client, "capann"));
  // Compared as whole sets, so a capability enabled beyond the expected ones fails the test just
  // as a lacking one does. SignOnAs has seen the welcome by now, so the negotiation is over.
  EXPECT_EQ(EnabledCaps(&client), expected);
  EXPECT_TRUE(client.Locked([&] { return client.window()->CapEnabled("cap-notify"); }));
  EXPECT_FALSE(client.Locked([&] { return client.window()->CapEnabled("sasl"); }));  // no account set
  EXPECT_NE(client.Text().find("Capabilities: "), std::string::npos);
  // The user mode, sent after the welcome, is taken.
  ASSERT_TRUE(WaitForText(&client, "<capann> sets mode +i")) << client.Text();
}

TEST_F(SignOnModernNet, SaslPlainLogsInWithoutShowingThePassword) {
  const std::string password = "correct-horse-7";
  ASSERT_NO_FATAL_FAILURE(RegisterAccount("saslann", password));
  // Trace level makes the writer log the lines it sends, which is where a password could show up.
  // It is raised before the client exists, so the whole sign-on is covered.
  ScopedLogLevel trace(LogLevel::kTrace);
  CaptureStdout();
  {
    Client client;
    // Called bare, without ASSERT_NO_FATAL_FAILURE: that macro would return from the test with the
    // capture of stdout still running. The check below ends the capture first and then returns.
    SignOnAs(&client, "saslann", {"/setsasl saslann " + password});
    if (HasFatalFailure()) {
      TakeStdout();
      return;
    }
    EXPECT_TRUE(ContainsInOrder(client.Text(), {"Logged in as saslann\n", "Capabilities: ", "Welcome to the ModernNet"}))
        << client.Text();
    EXPECT_TRUE(client.Locked([&] { return client.window()->CapEnabled("sasl"); }));
    EXPECT_EQ(client.Text().find(password), std::string::npos);
  }
  // Taken after the inner block, when the client is destroyed, so what it logs while closing is
  // searched too.
  const std::string out = TakeStdout();
  EXPECT_EQ(out.find(password), std::string::npos) << out;
  // A log without any traffic would pass the search above as well. The masked line proves that the
  // sending was logged and its argument hidden.
  EXPECT_NE(out.find("writer: sending <AUTHENTICATE ****>"), std::string::npos) << out;
}

TEST_F(SignOnModernNet, WrongPasswordIsShownOnceAndRegistrationGoesOn) {
  ASSERT_NO_FATAL_FAILURE(RegisterAccount("wrongann", "the-right-one"));
  Client client;
  // The nick differs from the account's name, so the check of OwnNick at the end shows that
  // registration went on under the nick asked for and not under the account.
  ASSERT_NO_FATAL_FAILURE(SignOnAs(&client, "wrongcli", {"/setsasl wrongann not-the-right-one"}));
  const std::string text = client.Text();
  EXPECT_TRUE(ContainsInOrder(text, {"SASL authentication failed; signing on without login\n", "Welcome"})) << text;
  // Counted, because a refused login could be reported both by the server's own line and by the
  // client's.
  EXPECT_EQ(Count(text, "authentication failed"), 1) << text;
  EXPECT_EQ(text.find("Logged in as"), std::string::npos) << text;
  EXPECT_EQ(client.Locked([&] { return client.window()->Router().OwnNick(); }), "wrongcli");
}

TEST_F(SignOnModernNet, NickInUseRegistersWithAnUnderscore) {
  // The holder lives to the end of the test and keeps the nick taken all that time.
  RawIrcClient holder;
  ASSERT_TRUE(holder.Connect(net_->host(), net_->plainPort()));
  ASSERT_TRUE(holder.Register("heldnick"));
  Client client;
  ASSERT_NO_FATAL_FAILURE(SignOnAs(&client, "heldnick"));
  EXPECT_TRUE(ContainsInOrder(client.Text(), {"Nick heldnick is in use; trying heldnick_\n", "Welcome"}))
      << client.Text();
  // The router knows the nick in use on this connection, while the settings keep the one the user
  // chose. A later connect can thus ask for "heldnick" again.
  EXPECT_EQ(client.Locked([&] { return client.window()->Router().OwnNick(); }), "heldnick_") << client.Text();
  EXPECT_STREQ(client.window()->Settings().nick, "heldnick");  // the setting stays
  // The mode change names the nick with the underscore, so MODE was sent for the nick the server
  // accepted; one sent for "heldnick" would concern the holder.
  ASSERT_TRUE(WaitForText(&client, "<heldnick_> sets mode +i")) << client.Text();
}

// ngircd refuses a MODE before registration (451): sent after 001 it is set.
class SignOnNgircd : public NgircdClientTest {};

TEST_F(SignOnNgircd, UserModeIsSetAfterTheWelcome) {
  Client client;
  SetCapWait(&client, kNoWaitEnd);
  for (const std::string& line : {"/setserver " + server.host(), "/setport " + std::to_string(server.port()),
                                  std::string("/setnick modeann"), std::string("/connect")})
    ASSERT_TRUE(client.Type(line));
  ASSERT_TRUE(WaitForText(&client, "<modeann> sets mode +i")) << client.Text();
  // Looked for after the mode line has arrived. A MODE sent too early would have been refused
  // before the welcome, so its 451 would already be in the text here.
  EXPECT_EQ(client.Text().find(" 451 "), std::string::npos) << client.Text();
  EXPECT_EQ(client.Text().find("not registered"), std::string::npos) << client.Text();
}

// ---- against a scripted server

class SignOnScripted : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.ok());
    ASSERT_TRUE(server.ok());
  }
  // Connects with the commands typed first; the first count lines written.
  std::vector<std::string> Connect(const std::vector<std::string>& typed, bigtime_t capWait = kNoWaitEnd,
                                   size_t count = 3) {
    // The wait goes in first, since the connection starts with the last line typed below.
    SetCapWait(&client, capWait);
    for (const std::string& line : typed) EXPECT_TRUE(client.Type(line));
    for (const std::string& line : {std::string("/setserver 127.0.0.1"), "/setport " + std::to_string(server.port()),
                                    std::string("/connect")})
      EXPECT_TRUE(client.Type(line));
    // The client connects to the loopback port and Accept takes that connection; from here on peer
    // plays the server's side.
    peer = Peer(server.Accept());
    std::vector<std::string> lines;
    // Stops at the first line that doesn't come. The caller's comparison then fails and prints the
    // lines that did arrive.
    for (size_t i = 0; i < count; ++i) {
      std::string line;
      if (!peer.Read(&line)) break;
      lines.push_back(line);
    }
    return lines;
  }
  // A failed read gives a text that no expected line equals, so the EXPECT_EQ around the call
  // reports it without a check of its own.
  std::string Next() {
    std::string line;
    return peer.Read(&line) ? line : "(nothing: " + line + ")";
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The environment is there before the client starts and outlives it, and the server is
  // listening before a test types "/connect".
  ClientEnv env;
  LoopbackServer server;
  Client client;
  Peer peer;
};

// What the client writes on connecting with no settings typed, in this order. CAP LS goes first so
// that a server that knows it holds registration open until CAP END.
const std::vector<std::string> kRegistration = {"CAP LS 302", "NICK Qelvoer", "USER user host server :Qelvo user"};

// The scripted server never answers CAP LS. The welcome alone must end the negotiation, since the
// wait of an hour can't run out here.
TEST_F(SignOnScripted, ServerWithoutCapRegistersAsBefore) {
  EXPECT_EQ(Connect({}), kRegistration);
  ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
  EXPECT_EQ(Next(), "MODE Qelvoer +i");
  // Sync gathers what the client has sent up to now. Nothing after MODE means that no late CAP END
  // went to a server that has already welcomed it.
  std::vector<std::string> more;
  ASSERT_TRUE(peer.Sync(&more));
  EXPECT_TRUE(more.empty()) << testing::PrintToString(more);
  EXPECT_TRUE(EnabledCaps(&client).empty());
}

// The wait is 100'000 microseconds, a tenth of a second. The "*" in the LS line promises more that
// never comes, so the client neither asks for the two capabilities it has heard of nor keeps
// registration open: CAP END is the next line.
TEST_F(SignOnScripted, AListThatNeverEndsIsGivenUpAtTheWait) {
  EXPECT_EQ(Connect({}, 100'000), kRegistration);
  ASSERT_TRUE(peer.Send(":srv CAP * LS * :multi-prefix batch"));
  EXPECT_EQ(Next(), "CAP END");
  ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
  EXPECT_EQ(Next(), "MODE Qelvoer +i");
  // Reading MODE on the server's side says nothing about what the window has shown by then, so the
  // client settles before its text is read.
  ASSERT_TRUE(client.Settle());
  EXPECT_NE(client.Text().find("did not finish the capability negotiation in time"), std::string::npos);
  EXPECT_TRUE(EnabledCaps(&client).empty());
}

TEST_F(SignOnScripted, UnknownCapCommandReleasesRegistration) {
  EXPECT_EQ(Connect({}), kRegistration);
  ASSERT_TRUE(peer.Send(":srv 421 * CAP :Unknown command"));
  std::vector<std::string> sent;
  ASSERT_TRUE(peer.Sync(&sent));
  EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);  // no CAP END to a server without CAP
  ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
  EXPECT_EQ(Next(), "MODE Qelvoer +i");
  ASSERT_TRUE(client.Settle());
  // The 421 answers a command the user never typed, so it stays out of the window.
  EXPECT_EQ(client.Text().find("Unknown command"), std::string::npos);
}

// The payload is account, NUL, account, NUL, password, and base64 turns 3 bytes into 4. Row one:
// 124 + 1 + 124 + 1 + 125 = 375 bytes make 500 characters, sent as 400 and 100. Row two: 100 + 1 +
// 100 + 1 + 98 = 300 bytes make exactly 400. A full chunk means that more follows, so a lone "+"
// has to end it.
TEST_F(SignOnScripted, AuthenticateSendsThePayloadIn400ByteChunks) {
  struct Row {
    size_t account, password;  // base64 of account\0account\0password: 500, 400 bytes
    std::vector<size_t> chunks;
  } const rows[] = {{124, 125, {400, 100}}, {100, 98, {400, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.account);
    // Lets go of the previous row's connection before the same client connects again.
    peer = Peer();
    Connect({"/setsasl " + std::string(row.account, 'a') + " " + std::string(row.password, 'p')});
    ASSERT_TRUE(peer.Send(":srv CAP * LS :sasl=PLAIN"));
    EXPECT_EQ(Next(), "CAP REQ :sasl");
    ASSERT_TRUE(peer.Send(":srv CAP Qelvoer ACK :sasl"));
    EXPECT_EQ(Next(), "AUTHENTICATE PLAIN");
    // The server's "+" is its go-ahead; the client holds the payload back until it has come.
    ASSERT_TRUE(peer.Send("AUTHENTICATE +"));
    for (size_t chunk : row.chunks) {
      const std::string line = Next();
      ASSERT_EQ(line.rfind("AUTHENTICATE ", 0), 0u) << line;
      // A 0 in the table stands for the closing "+". For the others, 13 is the length of
      // "AUTHENTICATE " with its space, so the rest of the line is the chunk.
      if (chunk == 0)
        EXPECT_EQ(line, "AUTHENTICATE +");
      else
        EXPECT_EQ(line.size() - 13, chunk) << line;
    }
    ASSERT_TRUE(peer.Send(":srv 903 Qelvoer :SASL authentication successful"));
    // CAP END waits for the outcome of the login. Sent earlier, it would let registration finish
    // before the account is known.
    EXPECT_EQ(Next(), "CAP END");
    ASSERT_TRUE(client.Type("/setsasl"));
  }
}

TEST_F(SignOnScripted, EveryNickTakenEndsWithOneQuestion) {
  EXPECT_EQ(Connect({}), kRegistration);
  // Ends the capability negotiation first, so the lines read below are nothing but the answers to
  // the refused nicks.
  ASSERT_TRUE(peer.Send(":srv 421 * CAP :Unknown command"));
  std::vector<std::string> tried;
  std::string nick = "Qelvoer";
  // Each refusal names the nick tried last, as a server would. Nine rounds use up the candidates:
  // one with an underscore, then the digits 2 to 9.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(peer.Send(":srv 433 * " + nick + " :Nickname is already in use"));
    const std::string line = Next();
    ASSERT_EQ(line.rfind("NICK ", 0), 0u) << line;
    nick = line.substr(5);
    tried.push_back(nick);
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"Qelvoer_", "Qelvoer2", "Qelvoer3", "Qelvoer4", "Qelvoer5", "Qelvoer6",
                                             "Qelvoer7", "Qelvoer8", "Qelvoer9"}));
  // The tenth refusal finds no candidate left. The client must stay silent on the wire and ask the
  // user instead of going round again.
  ASSERT_TRUE(peer.Send(":srv 433 * " + nick + " :Nickname is already in use"));
  std::vector<std::string> more;
  ASSERT_TRUE(peer.Sync(&more));
  EXPECT_TRUE(more.empty()) << testing::PrintToString(more);
  ASSERT_TRUE(client.Settle());
  // Names the nick from the settings, not "Qelvoer9", the last one tried: the user knows the first
  // and has never seen the others chosen.
  const std::string ask = "Nick Qelvoer is in use; type /setnick <other> and /connect";
  EXPECT_EQ(client.LastLine(), ask);
  EXPECT_EQ(Count(client.Text(), ask), 1);
  EXPECT_STREQ(client.window()->Settings().nick, "Qelvoer");
}

}  // namespace

// ---- over TLS, on a network that also asks for it (strict transport security)

class SignOnModernTls : public SignOnModernNet {
 protected:
  // Hides the base fixture's function of the same name. GoogleTest calls this one for the suite,
  // so its tests get a network started with the sts option.
  static void SetUpTestSuite() {
    ModernNet::Options options;
    options.sts = true;
    StartNet(options);
  }

  // The settings of a user who trusts the test network's certificate.
  std::vector<std::string> Trusting(const std::string& nick) const {
    // The server comes before "/trust", because a fingerprint is kept for the server set at that
    // moment.
    return {"/setserver " + net_->host(), "/setnick " + nick, "/trust " + net_->fingerprint()};
  }
  // Good for a client's first connect only: the welcome of an earlier one would still be in the
  // text and end the wait at once.
  void ConnectAndWelcome(Client* client) {
    ASSERT_TRUE(client->Type("/connect"));
    ASSERT_TRUE(WaitForText(client, "Welcome to the ModernNet")) << client->Text() << net_->Log();
  }
};

TEST_F(SignOnModernTls, NewUserSignsOnOverTlsWithAnAccount) {
  const std::string password = "tls-horse-9";
  ASSERT_NO_FATAL_FAILURE(RegisterAccount("tlsann", password));
  Client client;
  SetCapWait(&client, kNoWaitEnd);
  for (const std::string& line : Trusting("tlsann")) ASSERT_TRUE(client.Type(line));
  for (const std::string& line : {"/setport " + std::to_string(net_->tlsPort()), std::string("/settls on"),
                                  "/setsasl tlsann " + password})
    ASSERT_TRUE(client.Type(line));
  ASSERT_NO_FATAL_FAILURE(ConnectAndWelcome(&client));
  EXPECT_TRUE(ContainsInOrder(client.Text(), {"Logged in as tlsann\n", "Welcome to the ModernNet"})) << client.Text();
  for (const char* cap : {"sasl", "server-time", "echo-message", "multi-prefix", "away-notify", "batch"})
    EXPECT_TRUE(client.Locked([&] { return client.window()->CapEnabled(cap); })) << cap;
  // The link is on TLS from the start, so there is nothing to upgrade and no word about the policy
  // belongs in the window.
  EXPECT_EQ(client.Text().find("Strict transport security"), std::string::npos) << client.Text();
  EXPECT_EQ(client.Text().find(password), std::string::npos);
}

TEST_F(SignOnModernTls, ExternalLogsInWithAClientCertificate) {
  // The client has not started yet, so the directory may not exist, and the certificate is written
  // into it.
  std::filesystem::create_directories(env.ConfigDir());
  std::string error;
  ASSERT_TRUE(ModernNet::MakeCertificate(env.ConfigDir(), "me", "certann", "", &error)) << error;
  Client client;
  SetCapWait(&client, kNoWaitEnd);
  for (const std::string& line : Trusting("certann")) ASSERT_TRUE(client.Type(line));
  for (const std::string& line : {"/setport " + std::to_string(net_->tlsPort()), std::string("/settls on"),
                                  "/setcert " + env.ConfigDir() + "/me.pem"})
    ASSERT_TRUE(client.Type(line));
  // No account has the certificate yet: refused once, signed on all the same.
  ASSERT_NO_FATAL_FAILURE(ConnectAndWelcome(&client));
  EXPECT_EQ(Count(client.Text(), "SASL authentication failed"), 1) << client.Text();
  // The account made and the certificate the link presents added to it.
  ASSERT_TRUE(client.Type("PRIVMSG NickServ :REGISTER cert-pass-1 certann@example.org"));
  // Each answer is awaited before the next command: the certificate can be added only once the
  // account exists.
  ASSERT_TRUE(WaitForText(&client, "Nickname certann registered")) << client.Text();
  ASSERT_TRUE(client.Type("PRIVMSG NickServ :CERT ADD"));
  ASSERT_TRUE(WaitForText(&client, "to certann's certificate list")) << client.Text();
  // Typed raw, shown once: as the server echoed it.
  EXPECT_EQ(Count(client.Text(), "CERT ADD"), 1) << client.Text();

  ASSERT_TRUE(client.Type("/connect"));
  // The first welcome is still in the text, so the second connect is known by the count reaching
  // 2.
  ASSERT_TRUE(WaitUntil([&] { return Count(client.Text(), "Welcome to the ModernNet") == 2; })) << client.Text();
  // Starts from the line about the certificate list, so the login found must come after it and
  // belongs to the second connect.
  EXPECT_TRUE(ContainsInOrder(client.Text(), {"to certann's certificate list", "Logged in as certann\n",
                                              "Welcome to the ModernNet"}))
      << client.Text();
}

TEST_F(SignOnModernTls, PlainLinkIsUpgradedAndThePolicyKept) {
  Client client;
  SetCapWait(&client, kNoWaitEnd);
  // By name: the server tells its policy only to a client that named it (SNI).
  for (const std::string& line : Trusting("stsann")) ASSERT_TRUE(client.Type(line));
  ASSERT_TRUE(client.Type("/setserver localhost"));
  // Typed a second time because the fingerprint given in Trusting belongs to the address set
  // there, and the server is now called localhost.
  ASSERT_TRUE(client.Type("/trust " + net_->fingerprint()));
  ASSERT_TRUE(client.Type("/setport " + std::to_string(net_->plainPort())));
  ASSERT_NO_FATAL_FAILURE(ConnectAndWelcome(&client));
  const std::string tls = std::to_string(net_->tlsPort());
  EXPECT_TRUE(ContainsInOrder(client.Text(), {"the server asks for TLS; reconnecting on port " + tls + "\n",
                                              "Welcome to the ModernNet"}))
      << client.Text();
  // One welcome means that the link in the clear was left before registration finished on it; the
  // user is welcomed over TLS alone.
  EXPECT_EQ(Count(client.Text(), "Welcome to the ModernNet"), 1) << client.Text();
  // Kept over TLS: the host, the TLS port and when the policy ends.
  ASSERT_TRUE(WaitUntil([&] {
    // The last part of the entry is the time the policy ends, which differs from run to run, so
    // the match stops at the space before it.
    return ReadWholeFile(env.SettingsFile()).find("STS string localhost " + tls + " ") != std::string::npos;
  })) << ReadWholeFile(env.SettingsFile());

  // The next connect in the clear goes to TLS at once; the settings stay.
  ASSERT_TRUE(client.Type("/connect"));
  ASSERT_TRUE(WaitUntil([&] { return Count(client.Text(), "Welcome to the ModernNet") == 2; })) << client.Text();
  // Still the one from the first connect: the second did not go out in the clear to be told the
  // policy again.
  EXPECT_EQ(Count(client.Text(), "reconnecting on port"), 1) << client.Text();
  EXPECT_NE(client.Text().find("localhost is reached only over TLS, on port " + tls + "\n"), std::string::npos)
      << client.Text();
  // The policy overrides the port and TLS for the connection without writing them into the user's
  // settings.
  EXPECT_EQ(client.window()->Settings().port, net_->plainPort());
  EXPECT_EQ(client.window()->Settings().tls, 0u);
}
