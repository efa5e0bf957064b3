// A sprite's cull radius from the sizes and origin a game file gives it.
#include <gtest/gtest.h>

#include <climits>

#include "Files/Sprite/Sprite.h"

namespace {

TEST(SpriteBounds, CullRadiusReachesTheFarthestCornerAndStopsAtTheInt32Limit) {
  struct Case {
    int32_t width, height, originX, originY;
    int32_t expected;
  };
  const Case cases[] = {
      {4, 3, 0, 0, 5},
      {10, 10, 5, 5, 8},
      {1, 1, INT32_MAX, INT32_MAX, INT32_MAX},
      {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
  };
  for (const Case& c : cases) {
    CSprite s;
    s.width = c.width;
    s.height = c.height;
    s.originX = c.originX;
    s.originY = c.originY;
    s.ComputeCullRadius();
    EXPECT_EQ(s.cullRadius, c.expected) << c.width << "x" << c.height << " origin " << c.originX << "," << c.originY;
  }
}

}  // namespace
