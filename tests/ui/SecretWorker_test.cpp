// A password saved while the keyring asks the user: the server window goes on
// taking lines, and the answer decides where the password lives. The keyring
// here is a stand-in whose "prompt" the test answers: a real keyring's prompt
// cannot be answered from a test.
#include "ui/SecretWorker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "support/Fixtures.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::PlainText;
using qvtest::ReadFile;

namespace {

// Store and Clear wait for the test's answer, as a keyring's prompt waits
// for the user (bounded, so a broken test cannot hang).
class PromptingKeyring : public SecretStore {
 public:
  bool Store(const char* key, const char* secret) override { return Ask("store " + std::string(key) + " " + secret); }
  bool Lookup(const char*, char*, size_t) override { return false; }
  bool Clear(const char* key) override { return Ask("clear " + std::string(key)); }
  void CancelWaits() override {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
    changed_.notify_all();
  }

  // Waits until a call is asking; returns what it asks ("" after the bound).
  std::string Asked() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(30), [&] { return !asking_.empty(); });
    return asking_;
  }
  void Answer(bool yes) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = yes;
    answered_ = true;
    changed_.notify_all();
  }

 private:
  bool Ask(std::string what) {
    std::unique_lock<std::mutex> hold(lock_);
    asking_ = std::move(what);
    answered_ = false;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::seconds(60), [&] { return answered_ || cancelled_; });
    asking_.clear();
    return answered_ && answer_ && !cancelled_;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::string asking_;
  bool answered_ = false;
  bool answer_ = false;
  bool cancelled_ = false;
};

struct Keyring {
  PromptingKeyring store;
  Keyring() { SetDefaultSecretStore(&store); }
  ~Keyring() { SetDefaultSecretStore(nullptr); }
};

const std::string E(1, '\x06');

TEST(SecretWorker, TheWindowGoesOnWhileTheKeyringAsksAndTheAnswerDecides) {
  struct Case {
    const char* name;
    bool yes;
    const char* file;   // what the settings file holds of the password
    bool noteShown;     // "not saved" said
  };
  const Case cases[] = {
      {"the user lets it in", true, "PASSWORD secret secret-service\n", false},
      {"the user says no", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientEnv env;
    ASSERT_TRUE(env.ok());
    Keyring keyring;
    Client client;
    ASSERT_TRUE(client.Type("/setpassword pa55-word"));
    EXPECT_EQ(keyring.store.Asked(), "store PASSWORD pa55-word");
    // The prompt is up: lines typed meanwhile are taken at once.
    ASSERT_TRUE(client.Type("/setnick zed"));
    EXPECT_EQ(client.LastLine(), E + "BNickname:" + E + "N\tzed");
    EXPECT_EQ(client.window()->Settings().password, std::string("pa55-word"));
    keyring.store.Answer(c.yes);
    const std::string note = "the keyring did not keep the password; it is used until Qelvo quits, not saved";
    ASSERT_TRUE(qvtest::WaitUntil([&] {
      std::string file = ReadFile(env.SettingsFile());
      return c.yes ? file.find("PASSWORD") != std::string::npos : client.Text().find(note) != std::string::npos;
    }));
    ASSERT_TRUE(client.Settle());
    std::string file = ReadFile(env.SettingsFile());
    EXPECT_EQ(file.find("pa55-word"), std::string::npos) << file;
    if (*c.file) EXPECT_NE(file.find(c.file), std::string::npos) << file;
    EXPECT_EQ(client.Text().find(note) != std::string::npos, c.noteShown) << client.Text();
    EXPECT_EQ(client.Text().find("pa55-word"), std::string::npos);
    EXPECT_EQ(client.Text().find("kept in the settings file"), std::string::npos);
  }
}

// Clearing the password removes the keyring's secret (it must not create a
// keyring), and a window closed while the keyring still asks ends at once.
TEST(SecretWorker, ClearingRemovesAndClosingEndsAWaitingPrompt) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Keyring keyring;
  {
    Client client;
    ASSERT_TRUE(client.Type("/setpassword"));
    EXPECT_EQ(keyring.store.Asked(), "clear PASSWORD");
    keyring.store.Answer(true);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return ReadFile(env.SettingsFile()).find("PASSWORD") != std::string::npos; }));
    EXPECT_NE(ReadFile(env.SettingsFile()).find("PASSWORD string"), std::string::npos);
    ASSERT_TRUE(client.Type("/setsasl ann s4sl-pw"));
    EXPECT_EQ(keyring.store.Asked(), "store SASLPASS s4sl-pw");
    // The client closes (its destructor answers the quit alert) with the
    // prompt still up.
  }
  EXPECT_EQ(ReadFile(env.SettingsFile()).find("s4sl-pw"), std::string::npos);
}

}  // namespace
