// Conversation logs of the whole client against a scripted server (names no
// real server would let through): each window's lines in its own file,
// plain text behind an ISO 8601 time, hostile names kept inside the logs
// folder, and nothing kept while logging is off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/Fixtures.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::PlainText;
using qvtest::ReadFile;

namespace {

namespace fs = std::filesystem;

// Every file under dir, relative to it.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Logging, EachConversationHasItsFileAndHostileNamesStayInside) {
  ClientEnv env;
  LoopbackServer server;
  ASSERT_TRUE(env.ok());
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_TRUE(client.Type("/log"));
  EXPECT_EQ(PlainText(client.LastLine().text), "Logging is off: /setlogging on in the server window keeps logs");
  ASSERT_TRUE(client.Type("/setlogging on"));
  EXPECT_EQ(client.LastLine().text, "Logging:\ton, in " + env.LogsDir());
  Peer peer = ConnectClient(&client, &server);
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
  ASSERT_TRUE(peer.Send(":srv 005 Qelvoer NETWORK=Test.Net CASEMAPPING=rfc1459 :are supported"));
  ASSERT_TRUE(peer.Send(":Qelvoer!u@h JOIN #Qelvo"));
  // The literal is split after \x03 because the hex escape would otherwise take the 4 as one more
  // digit; the nick with \x01 below is split before its b for the same reason.
  ASSERT_TRUE(peer.Send(":ann!u@h PRIVMSG #Qelvo :hello \x02there\x02 \x03" "4red"));
  for (const char* nick : {"../x", ".hidden", "a\x01" "b"})
    ASSERT_TRUE(peer.Send(std::string(":") + nick + "!u@h PRIVMSG Qelvoer :from " + nick));
  ASSERT_TRUE(peer.Sync());
  ASSERT_TRUE(client.Settle());
  Qelvo_MsgWin* channel = client.Find("#qelvo");
  ASSERT_TRUE(channel);
  ASSERT_TRUE(client.Type("/log", channel));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(PlainText(client.LastLine(channel).text), "Log: " + env.LogsDir() + "/test.net/#qelvo.log");
  ASSERT_TRUE(client.Close(1));  // quitting writes what is pending

  const std::string logs = env.LogsDir();
  // A leading dot and a slash are escaped, a later dot is not: ../x becomes %2E.%2Fx, and the
  // control byte in the third nick becomes %01.
  std::vector<std::string> files = FilesUnder(logs);
  for (const char* want : {"test.net/#qelvo.log", "test.net/%2E.%2Fx.log", "test.net/%2Ehidden.log",
                           "test.net/a%01b.log"})
    EXPECT_NE(std::find(files.begin(), files.end(), want), files.end()) << want << " in " << testing::PrintToString(files);
  // A match of "%2E.." cannot start where one of ".." does, so the two searches agree just when
  // both find nothing: this holds if the path has no ".." in it.
  for (const std::string& f : files) EXPECT_EQ(f.find(".."), f.find("%2E..")) << f;
  // Taken as a path, ../x would land here from the network's folder, and one folder higher from
  // the logs folder itself.
  EXPECT_FALSE(fs::exists(fs::path(logs) / "x.log"));
  EXPECT_FALSE(fs::exists(fs::path(logs).parent_path() / "x.log"));

  const std::string chat = ReadFile(logs + "/test.net/#qelvo.log");
  // The time carries its offset from UTC, and the bold and colour codes of the message are gone
  // from the text.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d <ann> hello there red\n)");
  EXPECT_TRUE(std::regex_search(chat, line)) << chat;
  // The cast keeps bytes of 0x80 and above from counting as negative where char is signed.
  for (char c : chat) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << chat;
  struct stat st;
  ASSERT_EQ(stat((logs + "/test.net").c_str(), &st), 0);
  // Compared exactly, so that one bit for group or others fails: 0700 for the folder, 0600 for the
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((logs + "/test.net/#qelvo.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logging, OffKeepsNothing) {
  ClientEnv env;
  LoopbackServer server;
  ASSERT_TRUE(env.ok());
  ASSERT_TRUE(server.ok());
  {
    // The client ends with this block, so whatever it would write on closing is on disk before the
    // check below.
    Client client;
    Peer peer = ConnectClient(&client, &server);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Send(":srv 001 Qelvoer :Welcome"));
    ASSERT_TRUE(peer.Send(":ann!u@h PRIVMSG Qelvoer :not kept"));
    ASSERT_TRUE(peer.Sync());
    ASSERT_TRUE(client.Settle());
  }
  EXPECT_FALSE(fs::exists(env.LogsDir()));
}

}  // namespace
