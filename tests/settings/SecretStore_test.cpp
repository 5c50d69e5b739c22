// The password in a real Secret Service (a gnome-keyring-daemon of the
// test's own, on a D-Bus of its own, in a temp HOME), and without one. Every
// libsecret call runs in a child process, so no GLib state or thread is left
// in the test program, and each child is killed if it overruns.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/secrets/LibsecretStore.h"
#include "settings/LoadQelvoSettings.h"
#include "settings/QvSettings.h"
#include "support/Fixtures.h"

// GLib is not built with ThreadSanitizer and locks with raw futexes, so
// hand-offs between its own threads look like races to it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libsecret-1.so.0\n";
}

namespace {

using Clock = std::chrono::steady_clock;

using qvtest::ReadFile;
using qvtest::TempDir;
using qvtest::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool InPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}


using Env = std::map<std::string, std::string>;  // "" value: unset

void ApplyEnv(const Env& env) {
  for (const auto& [name, value] : env) {
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
}

// A program the test started; stopped (TERM, then KILL) by its pid when it
// goes out of scope.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Stop(); }

  // stdinText goes to its stdin, which is then closed; its stdout is kept
  // readable through Out() when captureOut; stderr goes to errPath.
  bool Start(const std::vector<std::string>& argv, const Env& env, const std::string& stdinText,
             bool captureOut, const std::string& errPath) {
    int in[2], out[2] = {-1, -1};
    if (pipe(in) != 0 || (captureOut && pipe(out) != 0)) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, even if it is killed
      ApplyEnv(env);
      dup2(in[0], 0);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(captureOut ? out[1] : devnull, 1);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err >= 0 ? err : devnull, 2);
      for (int fd = 3; fd < 256; fd++) close(fd);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    if (!stdinText.empty() && write(in[1], stdinText.data(), stdinText.size()) < 0) return false;
    close(in[1]);
    if (captureOut) {
      close(out[1]);
      out_ = out[0];
    }
    return pid_ > 0;
  }

  // The first line of its stdout, waiting at most timeout.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return std::string();
  }

  pid_t Pid() const { return pid_; }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A session bus of the test's own. It activates nothing, so no service of
// the machine can start on it.
class SessionBus {
 public:
  bool Start(const TempDir& dir) {
    std::string conf = dir / "bus.conf";
    WriteFile(conf,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:dir=" + (dir / "run") +
                  "</listen>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    if (!daemon_.Start({"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"}, {}, "", true,
                       dir / "dbus.log"))
      return false;
    address_ = daemon_.ReadLine(std::chrono::seconds(10));
    return !address_.empty();
  }
  const std::string& Address() const { return address_; }

 private:
  Process daemon_;
  std::string address_;
};

// Runs body in a child with env applied and stdout captured; returns the
// wait status and the output. Killed after 60 s.
std::pair<int, std::string> RunInChild(const Env& env, const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    ApplyEnv(env);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    int code = body();
    fflush(stdout);
    _exit(code);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  auto drain = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  };
  auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = -1;
  for (;;) {
    drain();
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      out += "\n(child killed: it did not finish in time)\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  drain();
  close(fds[0]);
  return {status, out};
}

#define CHILD_CHECK(cond)                                                  \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);          \
      return 1;                                                            \
    }                                                                      \
  } while (0)

// Waits (bounded) until someone owns the Secret Service's name on the bus.
// Whether the Secret Service answers with an unlocked default collection.
bool DefaultCollectionUnlocked(GDBusConnection* bus) {
  GVariant* alias = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
      nullptr);
  if (alias == nullptr) return false;
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  std::string collection = path ? path : "/";
  g_variant_unref(alias);
  if (collection == "/") return false;
  GVariant* locked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (locked == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(locked, "(v)", &value);
  const bool unlocked = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(locked);
  return unlocked;
}

bool WaitForSecretService() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::printf("no bus: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  // The name comes before the unlocked login collection: a store made in
  // between fails. Ready means the default collection is there, unlocked.
  bool ready = false;
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (!ready && Clock::now() < deadline) {
    ready = DefaultCollectionUnlocked(bus);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(bus);
  return ready;
}

// The keyring as the program installs it for settings made without a store.
struct DesktopKeyring {
  LibsecretStore store{"org.qelvo.Password", "Qelvo connection password"};
  DesktopKeyring() { SetDefaultSecretStore(&store); }
  ~DesktopKeyring() { SetDefaultSecretStore(nullptr); }
};

class SecretStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"home", "data", "config", "run"}) mkdir((tmp_ / dir).c_str(), 0700);
    env_ = {{"HOME", tmp_ / "home"},
            {"XDG_DATA_HOME", tmp_ / "data"},
            {"XDG_CONFIG_HOME", tmp_ / "config"},
            {"XDG_RUNTIME_DIR", tmp_ / "run"},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  std::string Prefs() const { return tmp_ / "config/Qelvo.prefs"; }

  // Starts a keyring on a bus of its own, unlocked with a test password.
  void StartKeyring() {
    if (!InPath("dbus-daemon") || !InPath("gnome-keyring-daemon"))
      GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed (packages dbus, gnome-keyring); "
                      "the Secret Service path is not tested";
    ASSERT_TRUE(bus_.Start(tmp_)) << ReadFile(tmp_ / "dbus.log");
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_.Address();
    ASSERT_TRUE(keyring_.Start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                               env_, "test-keyring-password", false, tmp_ / "keyring.log"));
  }

  TempDir tmp_;
  Env env_;
  SessionBus bus_;
  Process keyring_;
};

TEST_F(SecretStoreTest, PasswordLivesInTheKeyringNotInTheFile) {
  StartKeyring();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string prefs = Prefs();
  auto [status, out] = RunInChild(env_, [&] {
    CHILD_CHECK(WaitForSecretService());
    DesktopKeyring keyring;

    LibsecretStore direct("org.qelvo.Password", "Qelvo connection password");
    char got[128] = "untouched";
    CHILD_CHECK(direct.Store("PASSWORD", "first-pass"));
    CHILD_CHECK(direct.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "first-pass") == 0);
    CHILD_CHECK(direct.Store("PASSWORD", "second-pass"));
    CHILD_CHECK(direct.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "second-pass") == 0);
    char small[4];
    CHILD_CHECK(direct.Lookup("PASSWORD", small, sizeof small) && std::strcmp(small, "sec") == 0);
    CHILD_CHECK(direct.Clear("PASSWORD"));
    std::strcpy(got, "untouched");
    CHILD_CHECK(!direct.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "untouched") == 0);
    CHILD_CHECK(direct.Clear("PASSWORD"));

    // A password an earlier run had to keep in the file is replaced.
    mkdir((env_["XDG_CONFIG_HOME"]).c_str(), 0700);
    WriteFile(prefs, "NICK string ann\nPASSWORD string old-plain-pass\n");
    {
      QvSettings store("Qelvo.prefs");
      CHILD_CHECK(store.SetPassword("s3cret-pass"));
      CHILD_CHECK(!store.UsedPlainFallback());
      CHILD_CHECK(!store.TakePlainFallbackNotice());
    }
    std::string file = ReadFile(prefs);
    CHILD_CHECK(file == "NICK string ann\nPASSWORD secret secret-service\n");
    CHILD_CHECK(ModeOf(prefs) == 0600);

    QvSettings next("Qelvo.prefs");
    Qelvo_Settings s;
    LoadQelvoSettings(&next, &s);
    CHILD_CHECK(std::strcmp(s.password, "s3cret-pass") == 0);
    CHILD_CHECK(std::strcmp(s.nick, "ann") == 0);
    CHILD_CHECK(!next.TakePlainFallbackNotice());
    CHILD_CHECK(next.SetString("PASSWORD", "changed-pass"));
    std::strcpy(got, "");
    CHILD_CHECK(next.GetString("PASSWORD", got) && std::strcmp(got, "changed-pass") == 0);
    CHILD_CHECK(direct.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "changed-pass") == 0);

    // The SASL password is a second secret beside it, never in the file.
    CHILD_CHECK(next.SetSecret("SASLPASS", "sasl-s3cret"));
    CHILD_CHECK(ReadFile(prefs).find("SASLPASS secret secret-service\n") != std::string::npos);
    QvSettings fourth("Qelvo.prefs");
    LoadQelvoSettings(&fourth, &s);
    CHILD_CHECK(std::strcmp(s.saslPass, "sasl-s3cret") == 0);
    CHILD_CHECK(std::strcmp(s.password, "changed-pass") == 0);
    std::printf("OK\n");
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << "\n--- keyring log:\n"
                                                             << ReadFile(tmp_ / "keyring.log");
  EXPECT_NE(out.find("OK\n"), std::string::npos) << out;
  for (const char* secret : {"s3cret", "changed-pass", "old-plain", "sasl-s3cret"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << "printed: " << out;
    EXPECT_EQ(ReadFile(Prefs()).find(secret), std::string::npos);
  }
}

// Clearing the password removes the keyring's item instead of storing an
// empty one (which could make a keyring create a new collection).
TEST_F(SecretStoreTest, AnEmptyPasswordRemovesTheStoredOne) {
  StartKeyring();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string prefs = Prefs();
  auto [status, out] = RunInChild(env_, [&] {
    CHILD_CHECK(WaitForSecretService());
    LibsecretStore secrets("org.qelvo.Password", "Qelvo connection password");
    QvSettings store("Qelvo.prefs", &secrets);
    CHILD_CHECK(store.SetPassword("to-be-gone"));
    char got[64] = "";
    CHILD_CHECK(secrets.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "to-be-gone") == 0);
    CHILD_CHECK(store.SetPassword(""));
    std::strcpy(got, "untouched");
    CHILD_CHECK(!secrets.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "untouched") == 0);
    CHILD_CHECK(ReadFile(prefs) == "PASSWORD string\n");
    CHILD_CHECK(!store.UsedPlainFallback());
    std::printf("OK\n");
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out.find("to-be-gone"), std::string::npos) << out;
}

// A service that stops answering (the keyring frozen with SIGSTOP) costs
// one timeout, then the password goes to the file.
TEST_F(SecretStoreTest, StuckServiceTimesOut) {
  StartKeyring();
  if (IsSkipped() || HasFatalFailure()) return;
  auto [status, out] = RunInChild(env_, [&] {
    CHILD_CHECK(WaitForSecretService());
    LibsecretStore secrets("org.qelvo.Password", "Qelvo connection password", 1000000);
    CHILD_CHECK(secrets.Store("PASSWORD", "before-freeze"));
    kill(keyring_.Pid(), SIGSTOP);
    char got[128] = "untouched";
    CHILD_CHECK(!secrets.Lookup("PASSWORD", got, sizeof got) && std::strcmp(got, "untouched") == 0);
    QvSettings store("Qelvo.prefs", &secrets);
    CHILD_CHECK(store.SetPassword("frozen-pass"));
    CHILD_CHECK(store.UsedPlainFallback() && store.TakePlainFallbackNotice());
    CHILD_CHECK(ReadFile(Prefs()) == "PASSWORD string frozen-pass\n");
    kill(keyring_.Pid(), SIGCONT);
    std::printf("OK\n");
    return 0;
  });
  kill(keyring_.Pid(), SIGCONT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("no answer in time"), std::string::npos) << out;
}

// No Secret Service: the bus address points nowhere, there is no bus at
// all, or a bus where nobody provides the service. The password goes to
// the 0600 file, the store says so once, and the next start reads it back.
TEST_F(SecretStoreTest, WithoutSecretServiceFallsBackToTheFile) {
  struct Case {
    const char* name;
    std::string address;  // "" leaves DBUS_SESSION_BUS_ADDRESS unset
  };
  std::vector<Case> cases = {{"address points nowhere", "unix:path=" + (tmp_ / "run/no-such-socket")},
                             {"no bus address", ""}};
  SessionBus emptyBus;
  if (InPath("dbus-daemon") && emptyBus.Start(tmp_)) cases.push_back({"bus without the service", emptyBus.Address()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Prefs().c_str());
    Env env = env_;
    env["DBUS_SESSION_BUS_ADDRESS"] = c.address;
    auto [status, out] = RunInChild(env, [&] {
      DesktopKeyring keyring;
      {
        QvSettings store("Qelvo.prefs");
        CHILD_CHECK(store.SetPassword("fallback-pass"));
        CHILD_CHECK(store.UsedPlainFallback());
        CHILD_CHECK(store.TakePlainFallbackNotice());
        CHILD_CHECK(!store.TakePlainFallbackNotice());
      }
      CHILD_CHECK(ReadFile(Prefs()) == "PASSWORD string fallback-pass\n");
      CHILD_CHECK(ModeOf(Prefs()) == 0600);
      QvSettings next("Qelvo.prefs");
      Qelvo_Settings s;
      LoadQelvoSettings(&next, &s);
      CHILD_CHECK(std::strcmp(s.password, "fallback-pass") == 0);
      CHILD_CHECK(next.TakePlainFallbackNotice());

      // A file that points at the service: the default (none) applies.
      WriteFile(Prefs(), "PASSWORD secret secret-service\n");
      QvSettings third("Qelvo.prefs");
      LoadQelvoSettings(&third, &s);
      CHILD_CHECK(std::strcmp(s.password, "") == 0);
      std::printf("OK\n");
      return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("settings: no secret store answered"), std::string::npos) << out;
    EXPECT_EQ(out.find("fallback-pass"), std::string::npos) << out;
  }
}

}  // namespace
