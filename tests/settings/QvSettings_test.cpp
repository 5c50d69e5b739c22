/*
 * Runs the settings store against real files and checks what each setter writes, what gets printed
 * and what a second store then loads. The fixture points XDG_CONFIG_HOME into a temporary
 * directory, so a store made in a test finds its file there. Tests capture stdout before they make
 * a store, because the store prints the path of its file, and they compare loaded values with the
 * defaults plus the few fields a case changes. Passwords are tried with no secret store and with a
 * fake one whose answers the test sets. The last test needs no file: it checks how a host name
 * becomes a settings key.
 */
#include "settings/QvSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/Charsets.h"
#include "settings/LoadQelvoSettings.h"
#include "support/Fixtures.h"

namespace {

using qvtest::ReadFile;
using qvtest::ScopedEnv;
using qvtest::TempDir;
using qvtest::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type bits and keeps the permission bits. A missing file gives 0, which
  // matches neither 0600 nor 0700, so the comparisons below fail on it too.
  return st.st_mode & 07777;
}

// Each test gets its own settings directory (not yet there) through
// XDG_CONFIG_HOME.
class QvSettingsTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without its
  // directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Prefs() const { return config_ + "/Qelvo.prefs"; }

  // The order of these members matters: they are initialised from top to bottom, the paths need
  // dir_ and xdg_ needs config_. They go in reverse, so xdg_ ends while the paths and the
  // directory object still exist.
  TempDir dir_{"qelvo-qvs"};
  const std::string root_ = dir_.Path(), config_ = dir_ / "config";
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_};
};

Qelvo_Settings Defaults() {
  Qelvo_Settings s;
  // Filled with junk first, so that a field SetDefaultQelvoSettings forgets holds 0x5a bytes and
  // not a zero that looks like a real default.
  std::memset(&s, 0x5a, sizeof s);
  SetDefaultQelvoSettings(&s);
  return s;
}

// Compares field by field, since the bytes behind a string's terminator and any padding may differ
// between equal settings. A field added to Qelvo_Settings must be added here as well, or the tests
// that rely on this function do not notice a wrong value in it.
void ExpectSame(const Qelvo_Settings& got, const Qelvo_Settings& want) {
  EXPECT_STREQ(got.nick, want.nick);
  EXPECT_STREQ(got.ircserver, want.ircserver);
  EXPECT_STREQ(got.name, want.name);
  EXPECT_STREQ(got.host, want.host);
  EXPECT_STREQ(got.user, want.user);
  EXPECT_STREQ(got.server, want.server);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.charset, want.charset);
  EXPECT_STREQ(got.password, want.password);
  EXPECT_STREQ(got.contact, want.contact);
  EXPECT_EQ(got.tls, want.tls);
  EXPECT_STREQ(got.tlsCert, want.tlsCert);
  EXPECT_STREQ(got.saslUser, want.saslUser);
  EXPECT_STREQ(got.saslPass, want.saslPass);
  EXPECT_EQ(got.sendBurst, want.sendBurst);
  EXPECT_EQ(got.sendInterval, want.sendInterval);
  EXPECT_EQ(got.scrollback, want.scrollback);
  EXPECT_STREQ(got.ignore, want.ignore);
  EXPECT_EQ(got.layout, want.layout);
  EXPECT_EQ(got.timestamps, want.timestamps);
}

TEST_F(QvSettingsTest, FirstRunCreatesFileAndLoadsDefaults) {
  testing::internal::CaptureStdout();
  QvSettings store("Qelvo.prefs", nullptr);
  Qelvo_Settings s;
  // With junk in the struct beforehand, the values checked below must come from the load.
  std::memset(&s, 0x5a, sizeof s);
  LoadQelvoSettings(&store, &s);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "Settings file: " + Prefs() + "\n");  // keys not set yet are no fault
  EXPECT_EQ(ReadFile(Prefs()), "");
  EXPECT_EQ(ModeOf(Prefs()), 0600u);
  // Nothing in the test made this directory, so its mode is the one the store chose when it
  // created it.
  EXPECT_EQ(ModeOf(config_), 0700u);
  EXPECT_STREQ(s.nick, "Qelvoer");
  EXPECT_STREQ(s.ircserver, "irc.libera.chat");
  EXPECT_STREQ(s.name, "Qelvo user");
  EXPECT_STREQ(s.host, "host");
  EXPECT_STREQ(s.user, "user");
  EXPECT_STREQ(s.server, "server");
  EXPECT_EQ(s.port, 6667);
  EXPECT_EQ(s.charset, B_UTF8_CONVERSION);
  EXPECT_STREQ(s.password, "");  // no PASS line unless one is set
  EXPECT_STREQ(s.contact, "qelvo-dev@lists.example.org");
  EXPECT_STREQ(s.saslUser, "");
  EXPECT_STREQ(s.saslPass, "");
  EXPECT_FALSE(store.UsedPlainFallback());
}

// What one run stores (through the store, or as raw file contents), the
// file it leaves, and what the next start loads.
TEST_F(QvSettingsTest, NextStartLoadsWhatWasStored) {
  const std::string longText(300, 'L');
  // Holds a blank at each end, a backslash, line breaks, control bytes and a two-byte UTF-8
  // character. In the file the value must stay on one line and keep its outer blanks: the line
  // breaks become \n and \r, the backslash is doubled, the outer blanks become \x20 and the tab
  // \x09, while the bytes c3 a9 stay as they are.
  const std::string odd = " a\\b\nc\rd\x01\x1b[31m\x7f\xc3\xa9\t ";
  struct Case {
    const char* name;
    std::function<void(QvSettings&)> set;
    std::string raw;   // written as the file when set is empty
    std::string file;  // the file afterwards, when not empty
    // Changes a copy of the defaults, so a case names just the fields it expects to differ, and
    // ExpectSame still checks that the others kept their default.
    std::function<void(Qelvo_Settings&)> want;
  };
  // USER and NAME load at most 127 bytes: the 300 letters of longText come back as 127. For 126
  // letters and a two-byte character the limit falls inside that character, so it is dropped whole
  // and 126 bytes remain.
  const std::vector<Case> cases = {
      {"nick ann", [](QvSettings& q) { EXPECT_TRUE(q.SetString("NICK", "ann")); }, "", "NICK string ann\n",
       [](Qelvo_Settings& s) { std::strcpy(s.nick, "ann"); }},
      {"empty string", [](QvSettings& q) { EXPECT_TRUE(q.SetString("NAME", "")); }, "", "NAME string\n",
       [](Qelvo_Settings& s) { s.name[0] = '\0'; }},
      {"port 7000", [](QvSettings& q) { EXPECT_TRUE(q.SetInt("PORT", 7000)); }, "", "PORT int32 7000\n",
       [](Qelvo_Settings& s) { s.port = 7000; }},
      {"charset 25", [](QvSettings& q) { EXPECT_TRUE(q.SetUInt32("CHARSET", 25)); }, "",
       "CHARSET uint32 25\n", [](Qelvo_Settings& s) { s.charset = 25; }},
      {"missing port", nullptr, "NICK string ann\n", "", [](Qelvo_Settings& s) { std::strcpy(s.nick, "ann"); }},
      {"long string cut to fit", nullptr, "USER string " + longText + "\n", "",
       [&](Qelvo_Settings& s) { std::strcpy(s.user, longText.substr(0, 127).c_str()); }},
      // 126 bytes, then a two-byte character that does not fit whole.
      {"cut between characters", nullptr, "NAME string " + std::string(126, 'a') + "\xc3\xa9z\n", "",
       [&](Qelvo_Settings& s) { std::strcpy(s.name, std::string(126, 'a').c_str()); }},
      {"odd bytes escaped", [&](QvSettings& q) { EXPECT_TRUE(q.SetString("NAME", odd.c_str())); }, "",
       "NAME string \\x20a\\\\b\\nc\\rd\\x01\\x1b[31m\\x7f\xc3\xa9\\x09\\x20\n",
       [&](Qelvo_Settings& s) { std::strcpy(s.name, odd.c_str()); }},
      {"every key", [](QvSettings& q) {
         for (const char* key : {"NICK", "IRCSERVER", "NAME", "HOST", "USER", "SERVER", "CONTACT", "SASLUSER"})
           EXPECT_TRUE(q.SetString(key, (std::string("v-") + key).c_str()));
         // A negative port is stored and loaded as it is; unlike the send pace and the scrollback
         // below, it is not moved to a bound.
         EXPECT_TRUE(q.SetInt("PORT", -1));
         EXPECT_TRUE(q.SetUInt32("CHARSET", 18));
         // NICK was already set by the loop. The expected file has the new value on its first
         // line, so setting a key again replaces its line in place and adds no second one.
         EXPECT_TRUE(q.SetString("NICK", "last"));
         // With no secret store given, the secret ends up as a plain string line in the file.
         EXPECT_TRUE(q.SetSecret("SASLPASS", "v-SASLPASS"));
       }, "",
       "NICK string last\nIRCSERVER string v-IRCSERVER\nNAME string v-NAME\nHOST string v-HOST\n"
       "USER string v-USER\nSERVER string v-SERVER\nCONTACT string v-CONTACT\nSASLUSER string v-SASLUSER\n"
       "PORT int32 -1\nCHARSET uint32 18\nSASLPASS string v-SASLPASS\n",
       [](Qelvo_Settings& s) {
         std::strcpy(s.nick, "last");
         std::strcpy(s.ircserver, "v-IRCSERVER");
         std::strcpy(s.name, "v-NAME");
         std::strcpy(s.host, "v-HOST");
         std::strcpy(s.user, "v-USER");
         std::strcpy(s.server, "v-SERVER");
         std::strcpy(s.contact, "v-CONTACT");
         std::strcpy(s.saslUser, "v-SASLUSER");
         std::strcpy(s.saslPass, "v-SASLPASS");
         s.port = -1;
         s.charset = 18;
       }},
      {"tls on and a client certificate", nullptr, "TLS uint32 1\nTLSCERT string /home/ann/irc.pem\n", "",
       [](Qelvo_Settings& s) {
         s.tls = 1;
         std::strcpy(s.tlsCert, "/home/ann/irc.pem");
       }},
      // Off by a slip would send in the clear: any number but 0 is on.
      {"tls any other number is on", nullptr, "TLS uint32 7\n", "", [](Qelvo_Settings& s) { s.tls = 1; }},
      {"tls off", nullptr, "TLS uint32 0\n", "", [](Qelvo_Settings& s) { s.tls = 0; }},
      {"send pace", nullptr, "SENDBURST uint32 20\nSENDINTERVAL uint32 0\n", "",
       [](Qelvo_Settings& s) {
         s.sendBurst = 20;
         // An interval of 0 is a valid value and is kept, whereas a burst of 0 is raised to 1 in
         // the next case.
         s.sendInterval = 0;
       }},
      // Out of bounds is the nearest bound: never a burst of none or a flood.
      {"send pace out of bounds", nullptr, "SENDBURST uint32 0\nSENDINTERVAL uint32 4000000000\n", "",
       [](Qelvo_Settings& s) {
         s.sendBurst = 1;
         // 4000000000 still fits a uint32, so it is read as a number and then lowered to 60000. A
         // number too big for its type is treated as not set instead, as the PORT line of the
         // hostile file shows.
         s.sendInterval = 60000;
       }},
      // Read whole, never cut: a cut mask would name someone else.
      {"ignore list", nullptr, "IGNORE string ann!*@* " + std::string(4000, 'x') + "\n", "",
       [](Qelvo_Settings& s) { std::snprintf(s.ignore, sizeof s.ignore, "ann!*@* %s", std::string(4000, 'x').c_str()); }},
      {"layout tabs, in any case", nullptr, "LAYOUT string TaBs\n", "",
       [](Qelvo_Settings& s) { s.layout = QELVO_LAYOUT_TABS; }},
      {"layout of another word is the windows", nullptr, "LAYOUT string tabsx\n", "",
       [](Qelvo_Settings& s) { s.layout = QELVO_LAYOUT_WINDOWS; }},
      {"time stamps with seconds, in any case", nullptr, "TIMESTAMPS string SeConds\n", "",
       [](Qelvo_Settings& s) { s.timestamps = QELVO_STAMPS_SECONDS; }},
      {"time stamps off", nullptr, "TIMESTAMPS string off\n", "",
       [](Qelvo_Settings& s) { s.timestamps = QELVO_STAMPS_OFF; }},
      {"time stamps of another word are on", nullptr, "TIMESTAMPS string secondsx\n", "",
       [](Qelvo_Settings& s) { s.timestamps = QELVO_STAMPS_ON; }},
      {"time stamps of a long word are on", nullptr, "TIMESTAMPS string off" + std::string(300, 'f') + "\n", "",
       [](Qelvo_Settings& s) { s.timestamps = QELVO_STAMPS_ON; }},
      {"send burst too big", nullptr, "SENDBURST uint32 100000\n", "", [](Qelvo_Settings& s) { s.sendBurst = 100; }},
      {"scrollback", nullptr, "SCROLLBACK uint32 250000\n", "", [](Qelvo_Settings& s) { s.scrollback = 250000; }},
      {"scrollback out of bounds", nullptr, "SCROLLBACK uint32 5\n", "", [](Qelvo_Settings& s) { s.scrollback = 100; }},
      {"scrollback too big", nullptr, "SCROLLBACK uint32 4000000000\n", "", [](Qelvo_Settings& s) { s.scrollback = 1000000; }},
      {"wrong types read as not set", nullptr, "PORT string 7000\nCHARSET int32 3\nNICK uint32 1\nHOST string h\n",
       "", [](Qelvo_Settings& s) { std::strcpy(s.host, "h"); }},
      {"hostile file: good keys still load", nullptr,
       std::string("\x00\xff\xfe\n", 4) + std::string(5 << 20, 'j') + "\nPORT int32 99999999999\nNICK string ann\n"
           "NICK string bob\nCHARSET uint32 7\nSERVER string cut",
       "", [](Qelvo_Settings& s) {
         // Of the two NICK lines the first one counts. PORT overflows int32 and SERVER has no
         // newline at its end, so both keep their defaults, and neither the binary bytes nor the
         // line of 5242880 letters stops the good lines after them from loading.
         std::strcpy(s.nick, "ann");
         s.charset = 7;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fails harmlessly from the second case on, when the directory is already there. The raw cases
    // need it, because they write the file before any store exists.
    mkdir(config_.c_str(), 0700);
    // The cases share one directory, so without this the keys of one case would still be in the
    // file for the next.
    unlink(Prefs().c_str());
    testing::internal::CaptureStdout();
    if (c.set) {
      // This store ends with the block, before the next one is made, just as a run ends before the
      // next start.
      QvSettings first("Qelvo.prefs", nullptr);
      c.set(first);
    } else {
      WriteFile(Prefs(), c.raw);
    }
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(Prefs()), c.file);
    }
    QvSettings next("Qelvo.prefs", nullptr);
    // Left uninitialised on purpose of the check: LoadQelvoSettings has to fill each field that
    // ExpectSame reads, whether or not the file has the key.
    Qelvo_Settings got;
    LoadQelvoSettings(&next, &got);
    std::string out = testing::internal::GetCapturedStdout();
    Qelvo_Settings want = Defaults();
    c.want(want);
    ExpectSame(got, want);
    // The letters come from the long line of the hostile file; a message may name a line by its
    // number but must not quote it.
    EXPECT_EQ(out.find("jjjj"), std::string::npos) << "no file contents in the diagnostics";
  }
}

TEST_F(QvSettingsTest, WrongTypeAndCutValuesAreReported) {
  mkdir(config_.c_str(), 0700);
  WriteFile(Prefs(), "PORT string 7000\nJUNK\n");
  testing::internal::CaptureStdout();
  QvSettings store("Qelvo.prefs", nullptr);
  int32 port = 1;
  EXPECT_FALSE(store.GetInt("PORT", &port));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(port, 1);
  // JUNK is reported by its line number while the file is read, so it comes before the complaint
  // about PORT, which appears when that key is asked for. The failed read leaves port at 1.
  EXPECT_EQ(out, "Settings file: " + Prefs() + "\n" + Prefs() + ":2: bad type, skipped\n" + Prefs() +
                     ": PORT has type string, not int32; not used\n");
}

TEST_F(QvSettingsTest, CharsetAboveTheTableIsShownAsError) {
  testing::internal::CaptureStdout();
  {
    QvSettings store("Qelvo.prefs", nullptr);
    // 25 lies past the last id of the table, 19. The store keeps the number without checking it,
    // so code that shows it must cope with an unknown id, as CharsetLabel does with its error
    // text.
    store.SetUInt32("CHARSET", 25);
  }
  QvSettings store("Qelvo.prefs", nullptr);
  uint32 charset = 0;
  EXPECT_TRUE(store.GetUInt32("CHARSET", &charset));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(charset, 25u);
  EXPECT_STREQ(CharsetLabel(charset), "ERROR!");
}

TEST_F(QvSettingsTest, RemovedFileIsNotCreatedAgain) {
  testing::internal::CaptureStdout();
  QvSettings store("Qelvo.prefs", nullptr);
  ASSERT_TRUE(store.SetString("NICK", "ann"));
  // The store has already opened and written the file, so the calls below meet a file that
  // vanished during the run and not one that was never made.
  ASSERT_EQ(unlink(Prefs().c_str()), 0);
  char nick[128] = "kept";
  int32 port = 1;
  uint32 charset = 2;
  // Ends the first capture and drops its text, so that the second one holds just what the failing
  // calls print.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(store.GetString("NICK", nick));
  EXPECT_FALSE(store.SetString("NICK", "bob"));
  EXPECT_FALSE(store.GetInt("PORT", &port));
  EXPECT_FALSE(store.SetInt("PORT", 7000));
  EXPECT_FALSE(store.GetUInt32("CHARSET", &charset));
  EXPECT_FALSE(store.SetUInt32("CHARSET", 3));
  EXPECT_FALSE(store.SetPassword("hunter2"));
  std::string out = testing::internal::GetCapturedStdout();
  std::string line = "settings: cannot open the settings file Qelvo.prefs\n";
  std::string want;
  // One line for each of the seven calls, three reads and four writes. The failed reads must also
  // leave the caller's variables alone, which the next checks confirm.
  for (int i = 0; i < 7; i++) want += line;
  EXPECT_EQ(out, want);
  EXPECT_STREQ(nick, "kept");
  EXPECT_EQ(port, 1);
  EXPECT_EQ(charset, 2u);
  EXPECT_NE(access(Prefs().c_str(), F_OK), 0);
}

// Runs body in a child with its stdout captured; returns {wait status, output}.
std::pair<int, std::string> RunInChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  // Text still in the stdio buffer would be copied by fork, and the child's own fflush would then
  // send it down the pipe as if the child had printed it.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    int code = body();
    fflush(stdout);
    // Leaves without running the exit handlers and static destructors copied from the test
    // process. It does not flush stdio either, which is why fflush comes first.
    _exit(code);
  }
  close(fds[1]);
  // Reads must not block: once the pipe is empty the loop has to go on to waitpid and the
  // deadline. Emptying the pipe on each turn also keeps a child that prints a lot from getting
  // stuck on a full pipe.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = -1;
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits without WNOHANG this time, to collect the killed child so that it does not stay
      // behind as a zombie.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child did not finish";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child may have written more between the last read and its exit, so the pipe is emptied
  // once again after the loop.
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return {status, out};
}

// A failed write names the key; the password itself never appears.
TEST_F(QvSettingsTest, FailedWritesAreReportedWithoutThePassword) {
  mkdir(config_.c_str(), 0700);
  WriteFile(Prefs(), "NAME string " + std::string(200, 'n') + "\n");
  // Done in a child because the signal setting and the file size limit hold for the whole process,
  // and an ordinary process cannot raise a hard limit again once it is lowered.
  auto [status, out] = RunInChild([] {
    QvSettings store("Qelvo.prefs", nullptr);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // The file is 213 bytes long (12 for the key and type, 200 letters, a newline), so writing it
    // out again with its NAME line passes 64. The limit does not apply to pipes, so the messages
    // still reach the parent.
    struct rlimit limit = {64, 64};  // the file cannot be written again: a full disk
    setrlimit(RLIMIT_FSIZE, &limit);
    // The chain stops at the first call that returns true, so all five run just when each one
    // fails. A single success makes the exit code 1.
    bool any = store.SetString("NICK", "ann") || store.SetInt("PORT", 7000) ||
               store.SetUInt32("CHARSET", 3) || store.SetString("PASSWORD", "hunter2") ||
               store.SetPassword("hunter2");
    return any ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
  const std::string cannot = "settings: cannot save ";
  const std::string in = " in " + Prefs() + "\n";
  EXPECT_NE(out.find(cannot + "NICK" + in), std::string::npos) << out;
  EXPECT_NE(out.find(cannot + "PORT" + in), std::string::npos) << out;
  EXPECT_NE(out.find(cannot + "CHARSET" + in), std::string::npos) << out;
  size_t first = out.find(cannot + "PASSWORD" + in);
  EXPECT_NE(first, std::string::npos) << out;
  // PASSWORD is written twice above, by SetString and by SetPassword, so a second message is
  // looked for behind the first.
  EXPECT_NE(out.find(cannot + "PASSWORD" + in, first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  // The failed writes must leave the old contents whole, not cut off at the limit.
  EXPECT_EQ(ReadFile(Prefs()), "NAME string " + std::string(200, 'n') + "\n");
}

// Without a secret store the password lives in the 0600 file, and the
// store says so once.
TEST_F(QvSettingsTest, PasswordWithoutSecretStoreFallsBackToTheFile) {
  testing::internal::CaptureStdout();
  {
    QvSettings store("Qelvo.prefs", nullptr);
    EXPECT_FALSE(store.TakePlainFallbackNotice());
    EXPECT_TRUE(store.SetPassword("hunter2"));
    EXPECT_TRUE(store.UsedPlainFallback());
    EXPECT_TRUE(store.TakePlainFallbackNotice());
    // Asking takes the notice away, while UsedPlainFallback goes on being true. The later write of
    // PASSWORD in the same store does not bring the notice back.
    EXPECT_FALSE(store.TakePlainFallbackNotice());
    EXPECT_TRUE(store.SetString("PASSWORD", "hunter3"));
    EXPECT_FALSE(store.TakePlainFallbackNotice());
  }
  EXPECT_EQ(ReadFile(Prefs()), "PASSWORD string hunter3\n");
  EXPECT_EQ(ModeOf(Prefs()), 0600u);
  QvSettings next("Qelvo.prefs", nullptr);
  Qelvo_Settings s;
  LoadQelvoSettings(&next, &s);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(s.password, "hunter3");
  // Reading a plain password counts as a fallback just as writing one does, so a new store has one
  // notice of its own to give.
  EXPECT_TRUE(next.UsedPlainFallback());
  EXPECT_TRUE(next.TakePlainFallbackNotice());
  // The shared start of both passwords is searched for, so neither may appear in the output.
  EXPECT_EQ(out.find("hunter"), std::string::npos) << out;
}

// What a keyring's answer leaves in the file: its mark, the password itself
// only when no keyring runs, nothing when one runs and says no; an empty
// password asks the keyring to remove its secret, never to store one.
TEST_F(QvSettingsTest, TheKeyringsAnswerDecidesWhatTheFileHolds) {
  // Stands in for a keyring: the test sets whether it can be reached and what it answers, and it
  // logs the calls it gets. The log has the key but not the value, and Lookup finds nothing, since
  // these cases do not read a password back.
  struct Answering : SecretStore {
    bool reachable = true, answer = true;
    std::vector<std::string> calls;
    bool Store(const char* key, const char*) override {
      calls.push_back(std::string("store ") + key);
      return answer;
    }
    bool Lookup(const char*, char*, size_t) override { return false; }
    bool Clear(const char* key) override {
      calls.push_back(std::string("clear ") + key);
      return answer;
    }
    bool Reachable() override { return reachable; }
  };
  struct Case {
    const char* name;
    const char* value;
    bool reachable, answer;
    const char* file;  // after "PASSWORD string old\n"
    // What SetPassword must return, and whether the store must then say it keeps the password in
    // plain text.
    bool set, fallback;
    std::vector<std::string> calls;
  };
  // An unreachable keyring is not called at all, hence the empty call lists. A refusal makes
  // SetPassword fail and keeps the old line, so the password does not slip into the file
  // unnoticed. Clearing succeeds in all three cases, even when the keyring refuses, because the
  // file then holds an empty password.
  const Case cases[] = {
      {"kept", "pw1", true, true, "PASSWORD secret secret-service\n", true, false, {"store PASSWORD"}},
      {"refused", "pw1", true, false, "PASSWORD string old\n", false, false, {"store PASSWORD"}},
      {"no keyring", "pw1", false, true, "PASSWORD string pw1\n", true, true, {}},
      {"cleared", "", true, true, "PASSWORD string\n", true, false, {"clear PASSWORD"}},
      {"cleared, refused", "", true, false, "PASSWORD string\n", true, false, {"clear PASSWORD"}},
      {"cleared, no keyring", "", false, true, "PASSWORD string\n", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mkdir(config_.c_str(), 0700);
    // Written anew for each case, so that an unchanged file can be told from a rewritten one.
    WriteFile(Prefs(), "PASSWORD string old\n");
    Answering keyring;
    keyring.reachable = c.reachable;
    keyring.answer = c.answer;
    testing::internal::CaptureStdout();
    QvSettings store("Qelvo.prefs", &keyring);
    EXPECT_EQ(store.SetPassword(c.value), c.set);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(Prefs()), c.file);
    EXPECT_EQ(store.UsedPlainFallback(), c.fallback);
    EXPECT_EQ(keyring.calls, c.calls);
    EXPECT_EQ(out.find("pw1"), std::string::npos) << out;
  }
}

// The file says the password is in a secret store nobody can reach: the
// default (none) applies, so connecting still works.
TEST_F(QvSettingsTest, UnreachableSecretGivesTheDefaultPassword) {
  mkdir(config_.c_str(), 0700);
  WriteFile(Prefs(), "PASSWORD secret secret-service\n");
  testing::internal::CaptureStdout();
  QvSettings store("Qelvo.prefs", nullptr);
  Qelvo_Settings s;
  LoadQelvoSettings(&store, &s);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(s.password, "");
  EXPECT_NE(out.find("settings: cannot read PASSWORD from the secret store, using the default\n"),
            std::string::npos) << out;
  // The file held just the mark and no password, so nothing was read in plain text and no fallback
  // is reported.
  EXPECT_FALSE(store.UsedPlainFallback());
}

TEST_F(QvSettingsTest, PathTooLongIsAFileThatCannotBeOpened) {
  // Each of the two names stays within the 255 bytes that common file systems allow for one name;
  // together they make a path of more than 500 bytes.
  std::string deep = root_ + "/" + std::string(250, 'd') + "/" + std::string(250, 'e');
  // Replaces the fixture's value for this test and ends before the fixture's own xdg_ does.
  ScopedEnv deepXdg("XDG_CONFIG_HOME", deep);
  testing::internal::CaptureStdout();
  QvSettings store("Qelvo.prefs", nullptr);
  Qelvo_Settings s;
  LoadQelvoSettings(&store, &s);
  EXPECT_FALSE(store.SetString("NICK", "ann"));
  std::string out = testing::internal::GetCapturedStdout();
  std::string want = "Settings file: " + deep + "/Qelvo.prefs\n";
  // SetString accounts for one of the 26 lines, as in the test with the removed file, which leaves
  // 25 for LoadQelvoSettings. The number has to change when the load asks the store for more or
  // fewer keys.
  for (int i = 0; i < 26; i++) want += "settings: cannot open the settings file Qelvo.prefs\n";
  EXPECT_EQ(out, want);
  ExpectSame(s, Defaults());
  EXPECT_NE(access((deep + "/Qelvo.prefs").c_str(), F_OK), 0);
}

}  // namespace

// Each server's pin has a key of its own, the same for any letter case, and
// no two hosts share one.
TEST(TlsPinKeyTest, OneKeyAHost) {
  // Letters are lowered, and a colon becomes an underscore with its two hex digits, 3a. The
  // underscore itself has to be escaped as well, as 5f: if it were kept, the hosts "a:b" and
  // "a_3ab" would both give "a_3ab".
  const struct {
    const char* server;
    const char* key;
  } cases[] = {
      {"irc.example.org", "TLSPIN.irc.example.org"},
      {"IRC.Example.ORG", "TLSPIN.irc.example.org"},
      {"127.0.0.1", "TLSPIN.127.0.0.1"},
      {"::1", "TLSPIN._3a_3a1"},
      {"a_b", "TLSPIN.a_5fb"},
      {"a:5fb", "TLSPIN.a_3a5fb"},
      {"", "TLSPIN."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TlsPinKey(c.server), c.key) << c.server;
    // The key must also be one the settings file accepts, even for an empty host name, where just
    // the prefix is left.
    EXPECT_TRUE(IsValidTypedKey(c.key, std::strlen(c.key))) << c.key;
  }
}
