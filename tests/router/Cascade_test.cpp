/*
 * Checks where a new window goes when others are open: it tries its own spot, then steps 30 right
 * and down until a spot is free. A spot counts as taken when an open window has the same top left
 * corner, whatever its size. Once every spot that fits on the screen is taken, placement goes on
 * from the newest window and wraps to the first.
 */
#include "router/Cascade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Given as left, top, right, bottom, so this window is 350 wide and 250 high.
const BRect kQuery(50, 50, 400, 300);
const BRect kScreen(0, 0, 1023, 767);

BRect At(float x, float y, const BRect& size = kQuery) {
  BRect r = size;
  r.OffsetTo(x, y);
  return r;
}

TEST(Cascade, ANewWindowNeverLiesExactlyOnAnOpenOne) {
  const BRect kChannel(50, 50, 550, 400);
  struct Case {
    const char* name;
    BRect frame;
    // Ordered oldest to newest; the order matters once all spots are taken.
    std::vector<BRect> open;
    BRect screen;
    BRect want;
  } const cases[] = {
      {"nothing open: its own spot", kQuery, {}, kScreen, kQuery},
      {"one there: a step on", kQuery, {kQuery}, kScreen, At(80, 80)},
      {"a channel window there counts too", kQuery, {kChannel}, kScreen, At(80, 80)},
      {"two steps taken", kQuery, {kQuery, At(80, 80)}, kScreen, At(110, 110)},
      {"a gap is filled first", kQuery, {kQuery, At(110, 110)}, kScreen, At(80, 80)},
      {"moved windows elsewhere leave the spot free", kQuery, {At(51, 50), At(300, 20)}, kScreen, kQuery},
      {"the size stays", kChannel, {kChannel}, kScreen, At(80, 80, kChannel)},
      // 767 - 250 - 50 = 467 of room below: 15 steps fit, the 16th would leave.
      {"the last step that fits", kQuery, [] {
         std::vector<BRect> open;
         // Fills 50 to 470, so the next spot is 500, whose bottom edge of 750 still fits within
         // 767.
         for (int i = 0; i < 15; ++i) open.push_back(At(50 + 30 * i, 50 + 30 * i));
         return open;
       }(), kScreen, At(500, 500)},
      {"past the last step: back to the first", kQuery, [] {
         std::vector<BRect> open;
         // Also takes 500; a further step to 530 would end at 780, below the screen.
         for (int i = 0; i < 16; ++i) open.push_back(At(50 + 30 * i, 50 + 30 * i));
         return open;
       }(), kScreen, kQuery},
      // A small screen: three spots (50, 80, 110 down) before the bottom.
      {"all spots taken: on from the newest, wrapping", kQuery, {kQuery, At(80, 80), At(110, 110)},
       BRect(0, 0, 800, 360), kQuery},
      {"all taken, newest in the middle", kQuery, {At(110, 110), kQuery, At(80, 80)},
       BRect(0, 0, 800, 360), At(110, 110)},
      {"not even one step fits: its own spot", kQuery, {kQuery}, BRect(0, 0, 300, 200), kQuery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BRect got = CascadeFrame(c.frame, c.open, c.screen);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.Width(), c.frame.Width());
    EXPECT_EQ(got.Height(), c.frame.Height());
  }
}

}  // namespace
