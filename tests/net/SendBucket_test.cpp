/*
 * Table tests for the pacing of outgoing lines and for telling urgent lines from the rest. Each
 * pacing case configures a fresh bucket and replays its takes in order, so an expected answer
 * depends on the takes before it: 0 lets the line go, anything else is the wait until the next
 * token.
 */
#include "net/SendBucket.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(SendBucket, BurstThenOneLineAnInterval) {
  struct Case {
    const char* name;
    uint32 burst;
    bigtime_t interval;
    // (now, what Take answers)
    std::vector<std::pair<bigtime_t, bigtime_t>> takes;
  };
  // A nonzero answer spends nothing. With burst 3 and interval 100, three takes at 0 empty the
  // bucket; by 250 two tokens are earned and 50 counts towards the next, hence two zeros, a wait
  // of 50, and a zero at 300.
  const Case cases[] = {
      {"unpaced never waits", 5, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"the burst goes at once, then the next token's wait", 3, 100,
       {{1000, 0}, {1000, 0}, {1000, 0}, {1000, 100}, {1050, 50}, {1100, 0}, {1100, 100}}},
      {"a wait answered takes no token", 1, 100, {{0, 0}, {10, 90}, {10, 90}, {100, 0}, {100, 100}}},
      {"idle time earns no more than the burst", 2, 100, {{0, 0}, {0, 0}, {100000, 0}, {100000, 0}, {100000, 100}}},
      {"the part of an interval already earned counts", 3, 100,
       {{0, 0}, {0, 0}, {0, 0}, {250, 0}, {250, 0}, {250, 50}, {300, 0}}},
      {"earning starts at the first line after a full bucket", 1, 100, {{500, 0}, {550, 50}, {600, 0}}},
      {"a burst of none is one", 0, 100, {{0, 0}, {0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendBucket bucket;
    bucket.Configure(c.burst, c.interval);
    for (size_t i = 0; i < c.takes.size(); ++i)
      EXPECT_EQ(bucket.Take(c.takes[i].first), c.takes[i].second) << "take " << i << " at " << c.takes[i].first;
  }
}

TEST(SendBucket, UrgentLinesAreTheLinkAndSignOnOnes) {
  // The command has to match as a whole word, ignoring letter case, so PONGS fails; MODE counts
  // only with +i on a nick.
  const std::pair<const char*, bool> cases[] = {
      {"PONG :irc.example.org", true},
      {"pong x", true},
      {"PING :qelvo-3", true},
      {"QUIT", true},
      {"QUIT :bye", true},
      {"CAP LS 302", true},
      {"AUTHENTICATE PLAIN", true},
      {"PASS s3cr%t", true},
      {"NICK ann", true},
      {"USER u h s :Ann", true},
      {"MODE ann +i", true},
      {"MODE #lobby +i", false},
      {"MODE ann +w", false},
      {"MODE ann", false},
      {"PRIVMSG #c :PONG", false},
      {"PONGS", false},
      {"NICKSERV identify x", false},
      {"JOIN #c", false},
      {"", false},
  };
  for (const auto& [line, urgent] : cases) EXPECT_EQ(IsUrgentLine(line), urgent) << line;
  EXPECT_FALSE(IsUrgentLine(nullptr));
}

}  // namespace
