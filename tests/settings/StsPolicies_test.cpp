#include "settings/StsPolicies.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kNow = 1'800'000'000;

TEST(StsPolicies, StoredTextReadsBackAndSkipsWhatIsBadOrOver) {
  struct Case {
    const char* text;
    const char* kept;  // serialized after parsing
  };
  const Case cases[] = {
      {"", ""},
      {"irc.example.org 6697 1800000100", "irc.example.org 6697 1800000100"},
      {"IRC.Example.ORG 6697 1800000100", "irc.example.org 6697 1800000100"},
      {"a 6697 1800000000", ""},  // expires now: over
      {"a 0 1800000100;b 65536 1800000100;c 6697 x;d 6697;e  6697 1800000100", ""},
      {"a -1 1800000100;b 6697 -5;c +6697 1800000100", ""},
      {"a 6697 1800000100;A 7000 1800000200", "a 6697 1800000100"},  // the first entry of a host
      {";;a 6697 1800000100;garbage;", "a 6697 1800000100"},
      {"a 6697 99999999999999999999", ""},  // past int64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const StsPolicies p = StsPolicies::Parse(c.text, kNow);
    EXPECT_EQ(p.Serialize(), c.kept);
    EXPECT_EQ(StsPolicies::Parse(p.Serialize(), kNow).Entries(), p.Entries());
  }
}

TEST(StsPolicies, SetFindRenewRemoveAndBound) {
  StsPolicies p;
  p.Set("Irc.Example.Org", 6697, 300, kNow);
  ASSERT_TRUE(p.Find("irc.example.org", kNow));
  EXPECT_EQ(p.Find("IRC.EXAMPLE.ORG", kNow)->port, 6697);
  EXPECT_FALSE(p.Find("irc.example.org", kNow + 300));  // expired
  EXPECT_FALSE(p.Find("other.org", kNow));

  p.Set("irc.example.org", 7000, 600, kNow + 100);  // renewed, one entry
  ASSERT_EQ(p.Entries().size(), 1u);
  EXPECT_EQ(p.Entries()[0], (StsRecord{"irc.example.org", 7000, kNow + 700}));
  p.Set("irc.example.org", 7000, 0, kNow + 200);  // duration 0: gone
  EXPECT_TRUE(p.Entries().empty());

  p.Set("forever.org", 6697, INT64_MAX, kNow);
  EXPECT_EQ(p.Entries()[0].expires, kNow + StsPolicies::kLongestDuration);
  for (int i = 0; i < 40; ++i) p.Set("h" + std::to_string(i) + ".org", 6697, 1000 + i, kNow);
  EXPECT_EQ(p.Entries().size(), StsPolicies::kMostHosts);
  EXPECT_TRUE(p.Find("forever.org", kNow));   // the longest stays
  EXPECT_FALSE(p.Find("h0.org", kNow));       // the soonest to expire gave way
  EXPECT_TRUE(p.Find("h39.org", kNow));

  p.Set("bad host", 6697, 10, kNow);
  p.Set("semi;colon", 6697, 10, kNow);
  p.Set("ok.org", 0, 10, kNow);
  EXPECT_FALSE(p.Find("bad host", kNow) || p.Find("semi;colon", kNow) || p.Find("ok.org", kNow));
}

}  // namespace
