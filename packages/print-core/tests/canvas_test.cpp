/*
 * Checks a one-bit canvas of fixed width through its packed bytes: eight dots to a byte, the
 * leftmost in the top bit, rows one after another. Drawing below the current height adds rows, and
 * trimming takes trailing white ones off again. Height and bytes are checked together, since
 * growth has to keep them in step.
 */
#include <gtest/gtest.h>

#include "kavdron_print_core/canvas.hpp"

namespace {

using kavdron_print_core::Canvas;

TEST(Canvas, SetGrowsDownwardAndDropsDotsOutside) {
  Canvas c(16);
  EXPECT_EQ(c.height(), 0u);
  c.set(0, 5);
  EXPECT_EQ(c.height(), 6u);
  ASSERT_EQ(c.bits().size(), 12u);
  // Width 16 takes 2 bytes a row, so row 5 starts at byte 10.
  EXPECT_EQ(c.bits()[10], 0x80);
  c.set(8, 0);
  EXPECT_EQ(c.bits()[1], 0x80);
  const auto before = c.bits();
  c.set(16, 0);
  c.set(-1, 0);
  c.set(0, -1);
  c.set(16, 40);  // outside to the right: no growth either
  EXPECT_EQ(c.bits(), before);
  EXPECT_EQ(c.height(), 6u);
  c.set(15, 1);
  EXPECT_EQ(c.bits()[3], 0x01);
}

TEST(Canvas, FillRectMatchesDotByDot) {
  struct Case {
    int x, y, w, h;
  };
  const Case cases[] = {{3, 2, 10, 4}, {-5, -3, 9, 6}, {20, 1, 30, 2}, {0, 0, 0, 5},
                        {0, 0, 5, -1}, {40, 0, 5, 5}, {-10, 0, 5, 5}, {2, -9, 3, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << "," << k.y << " " << k.w << "x" << k.h);
    Canvas fast(32), slow(32);
    fast.fill_rect(k.x, k.y, k.w, k.h);
    // A rectangle wholly outside, such as x from -10 to -6, must leave both canvases at height 0.
    for (int y = k.y; y < k.y + k.h; ++y)
      for (int x = k.x; x < k.x + k.w; ++x) slow.set(x, y);
    EXPECT_EQ(fast.height(), slow.height());
    EXPECT_EQ(fast.bits(), slow.bits());
  }
}

TEST(Canvas, TrimDropsOnlyTrailingWhiteRows) {
  Canvas c(8);
  c.set(0, 2);
  c.grow_to(10);
  c.trim_bottom();
  EXPECT_EQ(c.height(), 3u);
  EXPECT_EQ(c.bits().size(), 3u);

  Canvas blank(8);
  blank.grow_to(50);
  blank.trim_bottom();
  EXPECT_EQ(blank.height(), 0u);
  EXPECT_TRUE(blank.bits().empty());
}

}  // namespace
