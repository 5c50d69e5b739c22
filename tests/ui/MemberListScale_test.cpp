// The member list of a channel of 50 000: every nick of the names replies
// listed once, the highest ranks first as the server's PREFIX orders them,
// then by nick, whether the names come into an empty list or into one that
// has members already.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ServerFeatures.h"
#include "ui/ClientHarness.h"

using namespace qvclient;
using qvtest::Barrier;
using qvtest::FromServer;
using qvtest::RunningStandIn;
using qvtest::WindowPtr;

namespace {

constexpr int kNames = 50000;
const char* const kSymbols = "~&@%+";  // PREFIX=(qaohv)~&@%+, highest first

struct Member {
  int rank;  // 0 highest .. 5 none
  std::string nick;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Before(const Member& a, const Member& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  return std::lexicographical_compare(a.nick.begin(), a.nick.end(), b.nick.begin(), b.nick.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// The window lists exactly the members, by rank then nick.
void ExpectListedInOrder(Qelvo_ChanWin* win, std::vector<Member> members) {
  std::sort(members.begin(), members.end(), Before);
  const std::vector<std::string> listed = Client::Members(win);
  ASSERT_EQ(listed.size(), members.size());
  for (size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(listed[i], members[i].nick) << "row " << i;
}

TEST(MemberListScale, FiftyThousandNamesListedOnceByRankThenNick) {
  std::vector<Member> members;
  std::vector<std::string> names;  // as the replies carry them
  uint32_t state = 7;
  for (int i = 0; i < kNames; ++i) {
    std::string nick;
    for (int k = 0; k < 3 + i % 5; ++k) {
      state = state * 1103515245u + 12345u;
      nick += "abcdefghijKLMNOPQRSTuvwxyz"[(state >> 16) % 26];
    }
    nick += std::to_string(i);
    // Some hold several ranks (multi-prefix): the highest decides.
    const int rank = i % 11 < 5 ? i % 11 : 5;
    std::string prefixes = rank < 5 ? std::string(1, kSymbols[rank]) : "";
    if (rank < 4 && i % 3 == 0) prefixes += '+';
    members.push_back({rank, nick});
    names.push_back(prefixes + nick);
  }

  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win(new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#big", server.looper, nullptr));
  win->Show();
  ServerFeatures features;
  ApplyIsupportTokens(&features, SplitTokens("PREFIX=(qaohv)~&@%+"));
  BMessage announce(QeFS);
  announce.AddString(QELVO_MSG, IsupportTokens(features).c_str());
  win->PostMessage(&announce);

  // The first half into the empty list, the rest merged into it; a name
  // repeated in a later reply is listed once.
  auto post = [&](int from, int to) {
    std::string line;
    for (int i = from; i < to; ++i) {
      if (line.empty()) line = ":srv 353 me = #big :";
      line += names[i] + " ";
      if (line.size() > 400 || i + 1 == to) {
        BMessage event = FromServer(line.c_str());
        ASSERT_EQ(win->PostMessage(&event), B_OK);
        line.clear();
      }
    }
  };
  post(0, kNames / 2);
  ASSERT_TRUE(Barrier(win.get()));
  post(kNames / 2 - 10, kNames);
  ASSERT_TRUE(Barrier(win.get()));

  ASSERT_NO_FATAL_FAILURE(ExpectListedInOrder(win.get(), members));
  std::sort(members.begin(), members.end(), Before);
  // The rows show the highest rank's symbol.
  EXPECT_EQ(qvtest::WithLock(win.get(), [&] { return std::string(win->MemberList()->RowText(0)); }),
            "~" + members[0].nick);
  EXPECT_EQ(qvtest::WithLock(win.get(), [&] { return std::string(win->MemberList()->RowText(kNames - 1)); }),
            members.back().nick);
}

// A burst of nicks that differ only after their first eight bytes, and
// only in case before that, arriving in the reverse of their order: the
// rest of each nick decides.
TEST(MemberListScale, NicksSharingTheirFirstBytesSortByTheRest) {
  std::vector<Member> members;
  std::vector<std::string> lines;
  for (int i = 2999; i >= 0; --i) {
    std::string nick = (i % 2 ? "SameNick" : "samenick") + std::to_string(i % 1000);
    if (i >= 1000) nick += i >= 2000 ? "_" : "Z";
    const int rank = i % 7 == 0 ? 2 : 5;  // some ops, the rest none
    members.push_back({rank, nick});
    if (lines.empty() || lines.back().size() > 400) lines.push_back(":srv 353 me = #big :");
    lines.back() += (rank == 2 ? "@" : "") + nick + " ";
  }
  RunningStandIn server;
  WindowPtr<Qelvo_ChanWin> win(new Qelvo_ChanWin(BRect(50, 50, 550, 400), "#big", server.looper, nullptr));
  win->Show();
  // Held until all are queued: one burst.
  win->Lock();
  for (const std::string& line : lines) {
    BMessage event = FromServer(line.c_str());
    ASSERT_EQ(win->PostMessage(&event), B_OK);
  }
  win->Unlock();
  ASSERT_TRUE(Barrier(win.get()));
  ExpectListedInOrder(win.get(), members);
}

}  // namespace
