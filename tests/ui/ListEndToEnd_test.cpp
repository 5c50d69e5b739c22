// /list against real servers: the channels other users made, with their user
// counts, in the list window. ngircd answers a user's LIST with 100 channels
// at most, so the listing of 2 000 runs against InspIRCd.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/interface/BTableView.h"
#include "support/ModernNet.h"
#include "support/Ngircd.h"
#include "support/RawIrcClient.h"
#include "ui/ClientHarness.h"
#include "ui/Qelvo_ListWin.h"

using namespace qvclient;
using qvtest::WaitUntil;
using qvtest::WithLock;

namespace {

// The list window the router holds, or null.
Qelvo_ListWin* ListWindow(Client& client) {
  return client.Locked([&]() -> Qelvo_ListWin* {
    for (int32 i = 0; QvRoutedWindow* w = client.window()->Router().WindowAt(i); ++i)
      if (auto* l = dynamic_cast<Qelvo_ListWin*>(w)) return l;
    return nullptr;
  });
}

// Channel -> users, as the window shows them once the listing has ended;
// empty while it has not.
std::map<std::string, std::string> Listed(Qelvo_ListWin* w) {
  return WithLock(w, [&] {
    std::map<std::string, std::string> listed;
    if (w->IsListing()) return listed;
    for (int32 i = 0; i < w->Table()->CountRows(); ++i) listed[w->Table()->CellAt(i, 0)] = w->Table()->CellAt(i, 1);
    return listed;
  });
}

// Registers who and has it join channels, twenty a JOIN line (the most the
// server takes), waiting after each ten lines until the server has handled
// them.
bool JoinAll(RawIrcClient* who, const std::string& host, int port, const std::string& nick,
             const std::vector<std::string>& channels) {
  if (!who->Connect(host, port) || !who->Register(nick)) return false;
  int lines = 0;
  for (size_t at = 0; at < channels.size(); at += 20) {
    std::string join = "JOIN ";
    for (size_t i = at; i < at + 20 && i < channels.size(); ++i) join += (i > at ? "," : "") + channels[i];
    if (!who->SendLine(join)) return false;
    if (++lines % 10 == 0 || at + 20 >= channels.size()) {
      const std::string token = "joined-" + nick + "-" + std::to_string(lines);
      if (!who->SendLine("PING :" + token) || !who->WaitFor(token)) return false;
    }
  }
  return true;
}

class ListEndToEndNgircd : public NgircdClientTest {};

TEST_F(ListEndToEndNgircd, ChannelsWithTheirUsersAndTopics) {
  RawIrcClient bob, carl;
  ASSERT_TRUE(JoinAll(&bob, server.host(), server.port(), "bob", {"#one", "#two", "#other"}));
  ASSERT_TRUE(JoinAll(&carl, server.host(), server.port(), "carl", {"#two"}));
  ASSERT_TRUE(bob.SendLine("TOPIC #two :the \x02second\x02 one") && bob.WaitFor(" TOPIC "));

  Client client;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&client, server, "ann", {"/setpassword"}));
  ASSERT_TRUE(client.Type("/list"));
  ASSERT_TRUE(WaitUntil([&] { return ListWindow(client) != nullptr; }));
  Qelvo_ListWin* w = ListWindow(client);
  // ngircd's own channel too.
  const std::map<std::string, std::string> all{{"#one", "1"}, {"#two", "2"}, {"#other", "1"}, {"&SERVER", "0"}};
  ASSERT_TRUE(WaitUntil([&] { return Listed(w) == all; })) << testing::PrintToString(Listed(w));
  const std::string topic = WithLock(w, [&] {
    for (int32 i = 0; i < w->Table()->CountRows(); ++i)
      if (w->Table()->CellAt(i, 0) == "#two") return w->Table()->CellAt(i, 2);
    return std::string();
  });
  EXPECT_EQ(topic, "the second one");

  // With a mask the same window shows only what matches.
  ASSERT_TRUE(client.Type("/list #o*"));
  const std::map<std::string, std::string> some{{"#one", "1"}, {"#other", "1"}};
  ASSERT_TRUE(WaitUntil([&] { return Listed(w) == some; })) << testing::PrintToString(Listed(w));
  EXPECT_EQ(ListWindow(client), w);
}

// A network whose flood limits let a client join 2 000 channels at once.
class ListEndToEndModern : public ModernNetTest {
 protected:
  static void SetUpTestSuite() {
    ModernNet::Options options;
    options.threshold = 1000000;
    options.commandRate = 1000000;
    options.channelsPerUser = 2000;
    StartNet(options);
  }
};

TEST_F(ListEndToEndModern, TwoThousandChannelsWithTheirUserCounts) {
  // #c0 .. #c1999 made by one client; another joins the first ten, so
  // those have 2 users. (The services allow three clients an address.)
  constexpr int kChannels = 2000;
  std::vector<std::string> channels;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kChannels; ++i) {
    channels.push_back("#c" + std::to_string(i));
    expected[channels.back()] = i < 10 ? "2" : "1";
  }
  RawIrcClient maker, crowd;
  ASSERT_TRUE(JoinAll(&maker, net_->host(), net_->plainPort(), "maker", channels));
  ASSERT_TRUE(JoinAll(&crowd, net_->host(), net_->plainPort(), "crowd", {channels.begin(), channels.begin() + 10}));

  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(&client, net_->host(), net_->plainPort(), "lister", {"/setpassword"}));
  ASSERT_TRUE(client.Type("/list"));
  ASSERT_TRUE(WaitUntil([&] { return ListWindow(client) != nullptr; })) << client.Text();
  Qelvo_ListWin* w = ListWindow(client);
  ASSERT_TRUE(WaitUntil([&] { return Listed(w).size() == expected.size(); }, Millis(60000)))
      << Listed(w).size();
  EXPECT_EQ(Listed(w), expected);
  EXPECT_EQ(WithLock(w, [&] { return std::string(w->Title()); }), "Channels (2000)");
}

}  // namespace
