// /help in each kind of window, against the command list of readme.Qelvo.txt:
// what /help shows is what the readme lists, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::WindowPtr;

namespace {

const std::string E = "\x06";  // the style escape
const BRect kFrame(50, 50, 500, 350);

// The sections of the readme's command list, by heading.
const char* const kEveryWindow = "Every window (server, channel and query windows)";
const char* const kChannelOnly = "Channel windows (also)";
const char* const kServerOnly = "The server window (also)";

// The usage line of each readme line naming a command, by section: the
// line without its indent and without the example after the description
// (set off by two blanks or more).
std::map<std::string, std::vector<std::string>> ReadmeUsage() {
  std::ifstream in(QELVO_SOURCE_DIR "/readme.Qelvo.txt");
  EXPECT_TRUE(in.good());
  std::map<std::string, std::vector<std::string>> sections;
  std::string heading, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') heading = line;
    if (line.rfind("  /", 0) != 0) continue;
    const size_t description = line.find_first_not_of(' ', line.find("  ", 2));
    const size_t example = line.find("  ", description);
    sections[heading].push_back(line.substr(2, example == std::string::npos ? example : example - 2));
  }
  return sections;
}

// The usage line of /word in the readme (in any section), or "" when none.
std::string Usage(const std::string& word) {
  for (const auto& [heading, lines] : ReadmeUsage())
    for (const std::string& usage : lines)
      if (usage.rfind("/" + word + " ", 0) == 0) return usage;
  return "";
}

enum class Kind { kQuery, kChannel, kServer };

// A server window and a query and a channel window beside it; the
// conversation windows are ended before the server window closes.
class CommandsTest : public ::testing::Test {
 protected:
  Qelvo_MsgWin* Window(Kind kind) {
    switch (kind) {
      case Kind::kQuery:
        return query_.get();
      case Kind::kChannel:
        return channel_.get();
      case Kind::kServer:
        break;
    }
    return client_.window();
  }
  // The lines typed shows in the window of kind, after an emptied text.
  std::string Shows(Kind kind, const std::string& typed) {
    Qelvo_MsgWin* w = Window(kind);
    EXPECT_TRUE(client_.Type("/clear", w));
    EXPECT_TRUE(client_.Type(typed, w));
    return client_.Text(w);
  }

  ClientEnv env_;
  Client client_;
  WindowPtr<Qelvo_MsgWin> query_{
      ShownWindow(new Qelvo_MsgWin(kFrame, "bob", client_.window(), nullptr))};
  WindowPtr<Qelvo_ChanWin> channel_{
      ShownWindow(new Qelvo_ChanWin(kFrame, "#lobby", client_.window(), nullptr))};

 private:
  template <class W>
  static W* ShownWindow(W* w) {
    w->Show();
    return w;
  }
};

TEST_F(CommandsTest, HelpListsEveryCommandOfTheWindowAsTheReadmeDoes) {
  const auto readme = ReadmeUsage();
  // Commands are listed in these sections only.
  ASSERT_EQ(readme.size(), 3u);
  for (const char* heading : {kEveryWindow, kChannelOnly, kServerOnly})
    ASSERT_TRUE(readme.count(heading)) << heading;
  const struct {
    Kind kind;
    const char* own;  // the readme section of the window's own commands
  } cases[] = {{Kind::kQuery, nullptr}, {Kind::kChannel, kChannelOnly}, {Kind::kServer, kServerOnly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own ? c.own : "query window");
    std::vector<std::string> usage;
    if (c.own) usage = readme.at(c.own);
    const std::vector<std::string>& every = readme.at(kEveryWindow);
    usage.insert(usage.end(), every.begin(), every.end());
    std::string expected;
    for (const std::string& u : usage) expected += "usage: " + u + "\n";
    for (const char* typed : {"/help", "/HELP   "}) {
      EXPECT_EQ(Shows(c.kind, typed), expected);
      // Styled as the usage part of the notes.
      EXPECT_EQ(client_.LastLine(Window(c.kind)), E + "Iusage: " + usage.back());
    }
  }
}

TEST_F(CommandsTest, HelpOfOneCommand) {
  const struct {
    Kind kind;
    const char* typed;
    const char* word;   // the command whose usage is shown, or null
    const char* shown;  // else what is shown
  } cases[] = {
      {Kind::kQuery, "/help join", "join", nullptr},
      {Kind::kQuery, "/Help /J", "j", nullptr},
      {Kind::kQuery, "/help help", "help", nullptr},
      {Kind::kQuery, "/help quit now", "quit", nullptr},
      {Kind::kQuery, "/help topic", nullptr, "Unknown command (/topic)"},
      {Kind::kQuery, "/help setnick", nullptr, "Unknown command (/setnick)"},
      {Kind::kQuery, "/help /", nullptr, "Unknown command (/)"},
      {Kind::kChannel, "/help KICK", "kick", nullptr},
      {Kind::kChannel, "/help whois", "whois", nullptr},
      {Kind::kChannel, "/help connect", nullptr, "Unknown command (/connect)"},
      {Kind::kServer, "/help setEncoding", "setencoding", nullptr},
      {Kind::kServer, "/help cls", "cls", nullptr},
      {Kind::kServer, "/help op", nullptr, "Unknown command (/op)"},
      {Kind::kServer, "/help bogus", nullptr, "Unknown command (/bogus)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    if (c.word) {
      const std::string usage = Usage(c.word);
      ASSERT_FALSE(usage.empty());
      EXPECT_EQ(Shows(c.kind, c.typed), "usage: " + usage + "\n");
      EXPECT_EQ(client_.LastLine(Window(c.kind)), E + "Iusage: " + usage);
    } else {
      EXPECT_EQ(Shows(c.kind, c.typed), std::string(c.shown) + "\n");
      EXPECT_EQ(client_.LastLine(Window(c.kind)), E + "B" + c.shown);
    }
  }
}

}  // namespace
