/*
 * Drives the sign-on through scripted conversations with a server, without a socket or a clock.
 * Each script feeds Start, parsed server lines and WaitEnded into one SignOn and compares every
 * returned step: the lines to send, the text to show and whether the server line was consumed.
 * Earlier exchanges decide the later answers, so the order within a script matters. Separate tests
 * cover the size of SASL chunks, STS offers, the bound on endless lists, an object that was never
 * started and the loopback check.
 */
#include "net/SignOn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IrcMessage.h"
#include "core/Markup.h"

namespace {

using Lines = std::vector<std::string>;

// One exchange: what the server says (or "start", "wait": the caller's wait
// ran out), then exactly what goes out and pieces of what is shown, line by
// line; a server line the sign-on keeps to itself unless routed.
struct Exchange {
  std::string in;
  // Compared whole and in order, so an empty list asserts that nothing goes out.
  Lines sent;
  // A piece need only occur somewhere in the shown line at the same index, but the number of lines
  // must match, so an empty list asserts that nothing is shown.
  Lines shown = {};
  // Looked at only for server lines; true expects the step to leave the line unconsumed, as with
  // 001, which the sign-on acts on and still passes along.
  bool routed = false;
};

struct Case {
  // Becomes part of the generated test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  SignOnConfig config;
  std::vector<Exchange> script;
  // Alphabetical, unlike the request: one script asks for "multi-prefix away-notify batch
  // cap-notify" and ends with "away-notify batch cap-notify multi-prefix".
  std::string caps;  // the enabled set at the end
};

// The default host is loopback, which is what lets the scripts with an account use PLAIN while tls
// is false; with irc.example.net and no TLS the password is withheld and sasl is not requested.
// With neither an account nor a certificate, an offered sasl is passed over.
SignOnConfig Config(std::string account = "", std::string password = "", bool certificate = false,
                    bool tls = false, std::string host = "127.0.0.1") {
  SignOnConfig c;
  c.nick = "ann";
  c.user = "u";
  c.host = "h";
  c.server = "s";
  c.realName = "Ann Example";
  c.saslAccount = std::move(account);
  c.saslPassword = std::move(password);
  c.clientCertificate = certificate;
  c.linkIsTls = tls;
  c.serverHost = std::move(host);
  return c;
}

// NICK and USER go out along with CAP LS instead of waiting for its answer, so a server that
// ignores CAP can still reply with 001. This must stay above kStart and kCases, which copy it:
// globals in one file are initialized from top to bottom.
const Lines kRegistration = {"CAP LS 302", "NICK ann", "USER u h s :Ann Example"};
const Exchange kStart = {"start", kRegistration};
// MODE uses the nick that 001 names, so after a fallback to ann_ it becomes "MODE ann_ +i".
const Exchange kWelcome = {":srv 001 ann :Welcome", {"MODE ann +i"}, {}, true};

// Drops style codes so that expected pieces can be written as plain text, even where a code falls
// in the middle of one.
std::string Plain(const std::string& markup) {
  std::string out;
  for (size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] == QELVO_STYLE_ESCAPE) {
      ++i;  // the code letter; the codes used here have no parameters
      continue;
    }
    out += markup[i];
  }
  return out;
}

// A "*" before the list means more lines follow, so the request waits for the last one. CAP END
// waits until every request is answered and any login has finished. A refused group is split: four
// names become two and two, a refused pair becomes two single requests, and a single name refused
// is given up. A failed login still ends in CAP END, so the user gets on without it, and a
// repeated 904 is shown but sends nothing.
const Case kCases[] = {
    {"OldServerRegistersWithoutCap", Config(), {kStart, kWelcome}, ""},
    {"PasswordAfterCapLs",
     [] {
       // This is the server password, sent as PASS before NICK; it is separate from saslPassword,
       // which only goes out in AUTHENTICATE.
       SignOnConfig c = Config();
       c.password = "hunter2";
       return c;
     }(),
     {{"start", {"CAP LS 302", "PASS hunter2", "NICK ann", "USER u h s :Ann Example"}}},
     ""},
    {"UnknownCommandEndsNegotiation",
     Config(),
     {kStart, {":srv 421 ann CAP :Unknown command", {}}, {"wait", {}}, kWelcome},
     ""},
    {"MultiLineListThenRequestThenEnd",
     Config(),
     {kStart,
      {":srv CAP * LS * :batch unknown-cap sasl=PLAIN", {}},
      {":srv CAP * LS :away-notify multi-prefix cap-notify", {"CAP REQ :multi-prefix away-notify batch cap-notify"}},
      {":srv CAP ann ACK :multi-prefix away-notify batch cap-notify", {"CAP END"},
       {"Capabilities: away-notify batch cap-notify multi-prefix"}},
      kWelcome},
     "away-notify batch cap-notify multi-prefix"},
    {"NothingSupportedEndsAtOnce", Config(), {kStart, {":srv CAP * LS :foo bar", {"CAP END"}}}, ""},
    {"RefusedGroupIsAskedInHalves",
     Config(),
     {kStart,
      {":srv CAP * LS :multi-prefix server-time batch setname", {"CAP REQ :multi-prefix server-time setname batch"}},
      {":srv CAP ann NAK :multi-prefix server-time setname batch",
       {"CAP REQ :multi-prefix server-time", "CAP REQ :setname batch"}},
      {":srv CAP ann ACK :multi-prefix server-time", {}},
      {":srv CAP ann NAK :setname batch", {"CAP REQ :setname", "CAP REQ :batch"}},
      {":srv CAP ann NAK :setname", {}},
      {":srv CAP ann ACK :batch", {"CAP END"}, {"Capabilities:"}}},
     "batch multi-prefix server-time"},
    {"AckOfADisabledCap",
     Config(),
     {kStart,
      {":srv CAP * LS :batch setname", {"CAP REQ :setname batch"}},
      {":srv CAP ann ACK :setname -batch", {"CAP END"}, {"Capabilities: setname"}}},
     "setname"},
    {"SaslPlainLogsIn",
     Config("acct", "secret"),
     {kStart,
      {":srv CAP * LS :sasl=PLAIN,EXTERNAL batch", {"CAP REQ :batch sasl"}},
      {":srv CAP ann ACK :batch sasl", {"AUTHENTICATE PLAIN"}},
      {"AUTHENTICATE +", {"AUTHENTICATE YWNjdABhY2N0AHNlY3JldA=="}},
      {":srv 900 ann ann!u@h acct :You are now logged in as acct", {}, {"Logged in as acct"}},
      {":srv 903 ann :SASL authentication successful", {"CAP END"},
       {"SASL authentication successful", "Capabilities: batch sasl"}},
      kWelcome},
     "batch sasl"},
    {"SaslFailureEndsOnceAndNeverRetries",
     Config("acct", "wrong"),
     {kStart,
      {":srv CAP * LS :sasl", {"CAP REQ :sasl"}},
      {":srv CAP ann ACK :sasl", {"AUTHENTICATE PLAIN"}},
      {"AUTHENTICATE +", {"AUTHENTICATE YWNjdABhY2N0AHdyb25n"}},
      {":srv 904 ann :SASL authentication failed", {"CAP END"},
       {"SASL authentication failed; signing on without login", "Capabilities: sasl"}},
      {":srv 904 ann :SASL authentication failed", {}, {"SASL authentication failed"}},
      {"AUTHENTICATE +", {}},
      kWelcome},
     "sasl"},
    {"MechanismListThenFailure",
     Config("acct", "pw"),
     {kStart,
      {":srv CAP * LS :sasl", {"CAP REQ :sasl"}},
      {":srv CAP ann ACK :sasl", {"AUTHENTICATE PLAIN"}},
      {":srv 908 ann EXTERNAL :are available SASL mechanisms", {"CAP END"},
       {"EXTERNAL are available SASL mechanisms; signing on without login", "Capabilities: sasl"}},
      {":srv 904 ann :SASL authentication failed", {}, {"SASL authentication failed"}}},
     "sasl"},
    {"PlainNeverOverAPlainLinkElsewhere",
     Config("acct", "pw", false, false, "irc.example.net"),
     {{"start", kRegistration,
       {"SASL: the account's password is not sent over an unencrypted link to irc.example.net; signing on "
        "without login"}},
      {":srv CAP * LS :sasl batch", {"CAP REQ :batch"}}},
     ""},
    {"PlainOverTlsAnywhere",
     Config("acct", "pw", false, true, "irc.example.net"),
     {kStart, {":srv CAP * LS :sasl", {"CAP REQ :sasl"}}},
     ""},
    {"ExternalWithACertificateSendsAnEmptyPayload",
     Config("", "", true, true, "irc.example.net"),
     {kStart,
      {":srv CAP * LS :sasl=PLAIN,EXTERNAL", {"CAP REQ :sasl"}},
      {":srv CAP ann ACK :sasl", {"AUTHENTICATE EXTERNAL"}},
      {"AUTHENTICATE +", {"AUTHENTICATE +"}},
      {":srv 903 ann :SASL authentication successful", {"CAP END"}, {"successful", "Capabilities: sasl"}}},
     "sasl"},
    {"PasswordWinsOverTheCertificate",
     Config("acct", "pw", true, true),
     {kStart, {":srv CAP * LS :sasl", {"CAP REQ :sasl"}}, {":srv CAP ann ACK :sasl", {"AUTHENTICATE PLAIN"}}},
     "sasl"},
    {"MechanismNotOffered",
     Config("acct", "pw"),
     {kStart,
      {":srv CAP * LS :sasl=EXTERNAL batch", {"CAP REQ :batch"},
       {"SASL: the server takes EXTERNAL, not PLAIN; signing on without login"}}},
     ""},
    {"NoSaslOffered",
     Config("acct", "pw"),
     {kStart, {":srv CAP * LS :batch", {"CAP REQ :batch"}, {"SASL: the server offers no login"}}},
     ""},
    {"SaslRefused",
     Config("acct", "pw"),
     {kStart,
      {":srv CAP * LS :sasl", {"CAP REQ :sasl"}},
      {":srv CAP ann NAK :sasl", {"CAP END"}, {"SASL: the server refused it; signing on without login"}}},
     ""},
    {"UnexpectedChallengeIsAbortedOnce",
     Config("acct", "pw"),
     {kStart,
      {":srv CAP * LS :sasl", {"CAP REQ :sasl"}},
      {":srv CAP ann ACK :sasl", {"AUTHENTICATE PLAIN"}},
      {"AUTHENTICATE +", {"AUTHENTICATE YWNjdABhY2N0AHB3"}},
      {"AUTHENTICATE Zm9v", {"AUTHENTICATE *"}},
      {"AUTHENTICATE Zm9v", {}},
      {":srv 906 ann :SASL authentication aborted", {"CAP END"}, {"aborted; signing on without login", "Capabilities"}}},
     "sasl"},
    {"ListThatNeverEnds",
     Config(),
     {kStart,
      {":srv CAP * LS * :batch", {}},
      {"wait", {"CAP END"}, {"did not finish the capability negotiation in time"}},
      {":srv CAP * LS :setname", {}},
      {"wait", {}},
      kWelcome},
     ""},
    {"SaslWithoutAnswer",
     Config("acct", "pw"),
     {kStart,
      {":srv CAP * LS :sasl", {"CAP REQ :sasl"}},
      {":srv CAP ann ACK :sasl", {"AUTHENTICATE PLAIN"}},
      {"wait", {"AUTHENTICATE *", "CAP END"}, {"SASL: no answer from the server in time", "Capabilities"}}},
     "sasl"},
    {"LateAckStillEnables",
     Config(),
     {kStart,
      {":srv CAP * LS :batch", {"CAP REQ :batch"}},
      {"wait", {"CAP END"}, {"in time"}},
      {":srv CAP ann ACK :batch", {}}},
     "batch"},
    {"WelcomeDuringNegotiationEndsIt",
     Config(),
     {kStart, {":srv CAP * LS * :batch", {}}, kWelcome, {"wait", {}}, {":srv CAP * LS :x", {}}},
     ""},
    {"NickInUseTriesThenAsks",
     Config(),
     {kStart,
      {":srv 433 * ann :Nickname is already in use", {"NICK ann_"}, {"Nick ann is in use; trying ann_"}},
      {":srv 433 * ann_ :Nickname is already in use", {"NICK ann2"}, {"Nick ann_ is in use; trying ann2"}},
      {":srv 433 * ann2 :in use", {"NICK ann3"}, {"trying ann3"}},
      {":srv 436 * ann3 :collision", {"NICK ann4"}, {"trying ann4"}},
      {":srv 433 * ann4 :in use", {"NICK ann5"}, {"trying ann5"}},
      {":srv 433 * ann5 :in use", {"NICK ann6"}, {"trying ann6"}},
      {":srv 433 * ann6 :in use", {"NICK ann7"}, {"trying ann7"}},
      {":srv 433 * ann7 :in use", {"NICK ann8"}, {"trying ann8"}},
      {":srv 433 * ann8 :in use", {"NICK ann9"}, {"trying ann9"}},
      {":srv 433 * ann9 :in use", {}, {"Nick ann is in use; type /setnick <other> and /connect"}},
      {":srv 433 * ann9 :in use", {}}},
     ""},
    {"ErroneousNick",
     Config(),
     {kStart,
      {":srv 432 * ann :Erroneous Nickname", {"NICK ann_"},
       {"Nick ann is not allowed here (Erroneous Nickname); trying ann_"}}},
     ""},
    {"WelcomeNamesTheNickForMode",
     Config(),
     {kStart, {":srv 433 * ann :in use", {"NICK ann_"}, {"trying ann_"}}, {":srv 001 ann_ :Welcome", {"MODE ann_ +i"}, {}, true}},
     ""},
    {"NickInUseAfterWelcomeIsTheUsers",
     Config(),
     {kStart, kWelcome, {":srv 433 ann bob :Nickname is already in use", {}, {}, true},
      {":srv 001 ann :again", {}, {}, true}},
     ""},
    {"NewAndDelAfterRegistration",
     Config("acct", "pw"),
     {kStart,
      {":srv CAP * LS :cap-notify", {"CAP REQ :cap-notify"}, {"SASL: the server offers no login"}},
      {":srv CAP ann ACK :cap-notify", {"CAP END"}, {"Capabilities: cap-notify"}},
      kWelcome,
      {":srv CAP ann NEW :setname unknown-x sasl cap-notify", {"CAP REQ :setname"}},
      {":srv CAP ann ACK :setname", {}},
      {":srv CAP ann DEL :cap-notify unknown-x", {}}},
     "setname"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would dump the parameter's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SignOnScript : public testing::TestWithParam<Case> {};

TEST_P(SignOnScript, SendsAndShows) {
  const Case& c = GetParam();
  SignOn signOn(c.config);
  // The conversation so far, printed with a failed check because a wrong step often stems from an
  // earlier exchange.
  std::string record;
  for (const Exchange& x : c.script) {
    SignOnStep step;
    bool line = false;
    if (x.in == "start") {
      step = signOn.Start();
    } else if (x.in == "wait") {
      // Stands in for the caller's timer. The call gives up what is pending: a login under way is
      // aborted with "AUTHENTICATE *" before CAP END. A second call, or one after 001, sends
      // nothing.
      step = signOn.WaitEnded();
    } else {
      const std::optional<IrcMessage> parsed = ParseIrcMessage(x.in);
      // Stops the test on a script line that doesn't parse, since the optional is dereferenced
      // next.
      ASSERT_TRUE(parsed) << x.in;
      // Until 001, a refused nick (432, 433 or 436) leads to the next candidate: ann, ann_, then
      // ann2 to ann9. When ann9 is refused too, a hint is shown once and further refusals are
      // silent. After 001 a 433 belongs to the user's own command and is routed.
      step = signOn.Receive(*parsed);
      line = true;
    }
    // Recorded before the checks, so the transcript includes the exchange that fails.
    record += "<< " + x.in + "\n";
    for (const std::string& s : step.send) record += "   >> " + s + "\n";
    for (const std::string& s : step.show) record += "   [shown] " + Plain(s) + "\n";
    EXPECT_EQ(step.send, x.sent) << record;
    // Must be an ASSERT: the loop below indexes step.show by the size of x.shown.
    ASSERT_EQ(step.show.size(), x.shown.size()) << record;
    for (size_t i = 0; i < x.shown.size(); ++i)
      EXPECT_NE(Plain(step.show[i]).find(x.shown[i]), std::string::npos) << record;
    // Start and WaitEnded are given no server line, so consumed is not checked for them.
    if (line) {
      EXPECT_EQ(step.consumed, !x.routed) << record;
    }
  }
  // Checked apart from the shown "Capabilities:" line, because the set can change afterwards: a
  // late ACK adds a name and CAP DEL removes one.
  EXPECT_EQ(signOn.Caps().Names(), c.caps) << record;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SignOnScript, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The payload in 400-byte chunks; one of exactly 400 is followed by "+".
TEST(SignOnSasl, PayloadChunks) {
  // Lengths chosen around the 400 limit. 124 and 125 give 2*124+125+2 = 375 bytes, or 500 base64
  // characters, sent as 400 and 100. 100 and 98 give 300 bytes, or exactly 400 characters, so a
  // lone "+" of size 1 must follow to mark the end.
  struct Row {
    size_t account, password;  // base64 of account\0account\0password
    std::vector<size_t> chunks;
  } const rows[] = {{124, 125, {400, 100}}, {100, 98, {400, 1}}, {1, 1, {8}}};
  for (const Row& row : rows) {
    SignOn signOn(Config(std::string(row.account, 'a'), std::string(row.password, 'p')));
    signOn.Start();
    // Brings the sign-on to the point where it has asked for PLAIN; a "+" from the server is
    // answered with the payload only from there.
    for (const char* line : {":srv CAP * LS :sasl", ":srv CAP ann ACK :sasl"}) signOn.Receive(*ParseIrcMessage(line));
    const SignOnStep step = signOn.Receive(*ParseIrcMessage("AUTHENTICATE +"));
    std::vector<size_t> sizes;
    std::string joined;
    for (const std::string& s : step.send) {
      ASSERT_EQ(s.rfind("AUTHENTICATE ", 0), 0u) << s;
      const std::string chunk = s.substr(13);
      sizes.push_back(chunk.size());
      // The closing "+" is a marker and not payload, so it counts as a chunk but is left out of
      // the joined length.
      if (chunk != "+") joined += chunk;
    }
    EXPECT_EQ(sizes, row.chunks) << row.account << " " << row.password;
    // The first 2 is for the two NUL separators, the second rounds up to whole groups of three
    // bytes. For 1 and 1 that is (2+1+2+2)/3*4 = 8, padding included.
    EXPECT_EQ(joined.size(), (2 * row.account + row.password + 2 + 2) / 3 * 4);
  }
}

TEST(SignOnSts, OfferedPortOnAPlainLinkAndDurationOnTls) {
  // The same offer is read differently by link: a plain link takes only the port to move to, a TLS
  // link only the duration. In both, sts itself is never requested, so CAP REQ names batch alone.
  for (bool tls : {false, true}) {
    SignOn signOn(Config("", "", false, tls));
    signOn.Start();
    const SignOnStep step = signOn.Receive(*ParseIrcMessage(":srv CAP * LS :sts=port=6697,duration=300 batch"));
    ASSERT_TRUE(step.sts) << tls;
    const StsOffer want = tls ? StsOffer{std::nullopt, 300} : StsOffer{6697, std::nullopt};
    EXPECT_EQ(*step.sts, want);
    EXPECT_EQ(step.send, Lines{"CAP REQ :batch"});
  }
  // On a plain link a duration without a port gives nothing to act on, so no offer is reported.
  SignOn none(Config());
  none.Start();
  EXPECT_FALSE(none.Receive(*ParseIrcMessage(":srv CAP * LS :sts=duration=300")).sts);
}

// A list that goes on and on is kept only to a bound; asking still works.
TEST(SignOn, EndlessListIsBounded) {
  SignOn signOn(Config());
  signOn.Start();
  // None of these lines ends the list, so nothing may be sent yet, however many arrive.
  for (int i = 0; i < 5000; ++i)
    EXPECT_TRUE(signOn.Receive(*ParseIrcMessage(":srv CAP * LS * :x" + std::to_string(i) + " y" + std::to_string(i))).send.empty());
  // The bound was reached long before, so batch is no longer taken in and the negotiation ends
  // without a request.
  EXPECT_EQ(signOn.Receive(*ParseIrcMessage(":srv CAP * LS :batch")).send, Lines{"CAP END"});
  // The reverse order: a name that came before the bound was reached is kept and still requested
  // once the list ends.
  SignOn early(Config());
  early.Start();
  early.Receive(*ParseIrcMessage(":srv CAP * LS * :batch"));
  for (int i = 0; i < 5000; ++i) early.Receive(*ParseIrcMessage(":srv CAP * LS * :x" + std::to_string(i)));
  EXPECT_EQ(early.Receive(*ParseIrcMessage(":srv CAP * LS :z")).send, Lines{"CAP REQ :batch"});
}

TEST(SignOn, IdleTakesNothing) {
  // Without a configuration and without Start, every line is left to the caller, even 001 and the
  // ones a running sign-on would answer.
  SignOn idle;
  for (const char* line : {":srv CAP * LS :batch", ":srv 433 * ann :in use", "AUTHENTICATE +", ":srv 001 ann :hi"}) {
    const SignOnStep step = idle.Receive(*ParseIrcMessage(line));
    EXPECT_FALSE(step.consumed) << line;
    EXPECT_TRUE(step.send.empty()) << line;
  }
}

TEST(SignOn, LoopbackHosts) {
  // All of 127.x.x.x counts, as do the IPv6 forms, including the mapped IPv4 address, and
  // localhost in either letter case.
  for (const char* host : {"127.0.0.1", "127.45.6.7", "::1", "localhost", "LocalHost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  // The whole name has to match: a loopback address or localhost followed by more labels is an
  // ordinary host, and so is an empty name.
  for (const char* host : {"128.0.0.1", "10.0.0.1", "::2", "localhost.example.net", "127.0.0.1.example", "", "irc"})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

}  // namespace
