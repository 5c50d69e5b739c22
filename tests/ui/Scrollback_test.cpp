// How many lines a window keeps, through the whole client: /setscrollback
// keeps to its bounds, is stored, and reaches every window at once, those
// opened later and the next start too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/interface/BTextView.h"
#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

const std::string E = "\x06";  // the style escape

int32 MaxLines(Qelvo_MsgWin* w) {
  return Client::OnWindow(w, [&] { return w->TextView()->MaxLines(); });
}

// Three kinds of window are followed: pal is open before the change, bob opens after it, and a
// second client starts from the stored value.
TEST(ScrollbackCommand, KeepsToItsBoundsIsStoredAndReachesEveryWindow) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  // One answer serves numbers just outside the bounds, one too large for an integer, a negative
  // one and plain words.
  const std::string refused = E + "BOut of bounds:" + E + "N " + E +
                              "Iusage: /setscrollback <lines>  lines each window keeps (100-1000000)";
  {
    Client client;
    ASSERT_TRUE(client.Type("/query pal"));
    Qelvo_MsgWin* pal = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (pal = client.Find("pal")) != nullptr; }));
    EXPECT_EQ(MaxLines(pal), 10000);
    EXPECT_EQ(MaxLines(client.window()), 10000);

    const struct {
      std::string typed;
      std::string shown;
    } steps[] = {
        {"/setscrollback", SettingShown("Scrollback:", "10000 lines")},
        {"/setscrollback 99", refused},
        {"/setscrollback 1000001", refused},
        {"/setscrollback 99999999999999999999", refused},
        {"/setscrollback lots", refused},
        {"/setscrollback -100", refused},
        {"/setscrollback 100", SettingShown("Scrollback:", "100 lines")},
    };
    // The refused values come before the accepted 100, the lowest allowed.
    for (const auto& step : steps) {
      SCOPED_TRACE(step.typed);
      EXPECT_EQ(ShownAfter(client, step.typed), PlainLines({step.shown}));
    }
    EXPECT_EQ(MaxLines(client.window()), 100);
    // The server window has the new limit once the command is done; pal may take it up a little
    // later, so it is waited for.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return MaxLines(pal) == 100; }));
    ASSERT_TRUE(client.Type("/query bob"));
    Qelvo_MsgWin* bob = nullptr;
    ASSERT_TRUE(qvtest::WaitUntil([&] { return (bob = client.Find("bob")) != nullptr; }));
    EXPECT_EQ(MaxLines(bob), 100);

    // The server window keeps its last 100 lines.
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(client.Type("/setscrollback"));
    EXPECT_EQ(client.Locked([&] { return client.window()->TextView()->CountLines(); }), 100);
    EXPECT_EQ(client.Text(), PlainLines(std::vector<std::string>(100, SettingShown("Scrollback:", "100 lines"))));

    // Read while the client still runs: the value is stored by the command, not at quit.
    const std::string prefs = qvtest::ReadFile(env.SettingsFile());
    EXPECT_NE(prefs.find("SCROLLBACK uint32 100\n"), std::string::npos) << prefs;
  }
  Client again;
  ASSERT_TRUE(again.Settle());
  EXPECT_EQ(MaxLines(again.window()), 100);
}

}  // namespace
