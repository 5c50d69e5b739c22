/*
 * Drives CtcpGuard with times given by hand instead of a clock, and checks which requests are
 * answered, when the summary is due and what it says. Request builds up a burst of held back
 * requests, SummaryDue tells when to report it, and TakeBurst hands it over and clears it.
 */
#include "core/CtcpGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = CtcpGuard::Verdict;
// Times are in microseconds, so the requests at 1, 2 and 3 come practically at once.
constexpr int64_t kSecond = 1000000;

struct Request {
  int64_t at;
  std::string sender;
  Verdict verdict;
};

struct Case {
  const char* name;
  std::vector<Request> requests;
  int64_t summaryDue;  // of the last burst begun; 0 when none
  uint64_t ignored;
  size_t senders;
};

// At most four answers lie within 20 s. In the sliding row the answer at 0 has left by 20 s, so c
// gets in; 10, 11, 12 and 20 then fill the window, and d is held back at 21. The answer at 10
// leaves at 30, which lets e in. The summary is due when the oldest answer leaves, not 20 s after
// the first refusal: refused at 19 s, due at 20 s.
TEST(CtcpGuardTest, AnswersFourInAnyWindowAndCountsTheRest) {
  const Verdict A = Verdict::kAnswer, F = Verdict::kIgnoredFirst, I = Verdict::kIgnored;
  const std::vector<Case> cases = {
      {"four at once are answered", {{0, "a", A}, {0, "b", A}, {0, "c", A}, {0, "d", A}}, 0, 0, 0},
      {"the fifth is held back until the window reopens",
       {{0, "a", A}, {1, "a", A}, {2, "a", A}, {3, "a", A}, {4, "b", F}, {5, "b", I}, {6, "c", I}},
       20 * kSecond, 3, 2},
      {"the window slides: the oldest answer leaving it lets one more in",
       {{0, "a", A},
        {10 * kSecond, "a", A},
        {11 * kSecond, "a", A},
        {12 * kSecond, "a", A},
        {19 * kSecond, "b", F},
        {20 * kSecond, "c", A},
        {21 * kSecond, "d", I},
        {30 * kSecond, "e", A}},
       20 * kSecond, 2, 2},
      {"one sender asking over and over counts once",
       {{0, "a", A}, {0, "a", A}, {0, "a", A}, {0, "a", A}, {0, "z", F}, {0, "z", I}, {0, "z", I}},
       20 * kSecond, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtcpGuard guard;
    for (const Request& r : c.requests) EXPECT_EQ(guard.Request(r.at, r.sender), r.verdict) << r.at;
    if (c.summaryDue) {
      EXPECT_EQ(guard.SummaryDue(), c.summaryDue);
    }
    const CtcpGuard::Burst burst = guard.TakeBurst();
    EXPECT_EQ(burst.ignored, c.ignored);
    EXPECT_EQ(burst.senders, c.senders);
    EXPECT_FALSE(burst.moreSenders);
  }
}

TEST(CtcpGuardTest, ANewBurstAfterTheSummaryIsToldAgain) {
  CtcpGuard guard(2 * kSecond);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(guard.Request(0, "a"), Verdict::kAnswer);
  EXPECT_EQ(guard.Request(1, "b"), Verdict::kIgnoredFirst);
  EXPECT_EQ(guard.Request(2, "c"), Verdict::kIgnored);
  EXPECT_EQ(guard.SummaryDue(), 2 * kSecond);
  EXPECT_EQ(guard.TakeBurst().ignored, 2u);
  // Taken once: nothing more until a request is held back again.
  EXPECT_EQ(guard.TakeBurst().ignored, 0u);
  // At 3 s the answers given at 0 are outside the 2 s window, so four more fit before d is held
  // back.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(guard.Request(3 * kSecond, "a"), Verdict::kAnswer);
  EXPECT_EQ(guard.Request(3 * kSecond, "d"), Verdict::kIgnoredFirst);
  EXPECT_EQ(guard.SummaryDue(), 5 * kSecond);
  const CtcpGuard::Burst burst = guard.TakeBurst();
  EXPECT_EQ(burst.ignored, 1u);
  EXPECT_EQ(CtcpGuard::SummaryLine(burst), "Ignored 1 CTCP request from 1 sender");
}

TEST(CtcpGuardTest, SendersAreCountedOnlyToTheBound) {
  CtcpGuard guard;
  for (int i = 0; i < 4; ++i) guard.Request(0, "a");
  const size_t flood = CtcpGuard::kSenderBound * 3;
  // The window is already full, so each of these different senders is held back. The count of
  // requests runs on to the end, while the count of senders stops at the bound.
  for (size_t i = 0; i < flood; ++i) guard.Request(1, "n" + std::to_string(i));
  const CtcpGuard::Burst burst = guard.TakeBurst();
  EXPECT_EQ(burst.ignored, flood);
  EXPECT_EQ(burst.senders, CtcpGuard::kSenderBound);
  EXPECT_TRUE(burst.moreSenders);
  EXPECT_EQ(CtcpGuard::SummaryLine(burst), "Ignored 3000 CTCP requests from 1000+ senders");
  EXPECT_EQ(CtcpGuard::SummaryLine({37, 12, false}), "Ignored 37 CTCP requests from 12 senders");
}

}  // namespace
