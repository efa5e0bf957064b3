// The short-lived objects: a bullet bursting into red shrapnel that flies back the way it came, a
// bullet leaving the room without any, and shrapnel fading out over 19 steps.
#include <cmath>

#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using namespace world_code;

constexpr int32_t kBullet = 14;

using Effects = WorldTest;

// The number of pieces and their directions vary, so ranges are checked: 3 to 6 pieces, within 20
// degrees of 180, straight back for a bullet heading along 0. They start 6 pixels to the right of
// the bullet's x.
TEST_F(Effects, BulletOnAWallBurstsIntoRedShrapnelFlyingBack) {
  CInstance* bullet = At(kBullet, 100, 50);
  vls_Object_obj_enemy_bullet_Create_0(bullet, bullet);
  EXPECT_EQ(GameCode_Get(bullet, WV.image_blend).Real(), 255);
  vls_Object_obj_enemy_bullet_Collision_obj_obstacle_parent(bullet, bullet);
  // Destroying sets a flag, and the instance can still be read here.
  EXPECT_NE(bullet->instFlags & kInstanceDestroyed, 0u);
  const int32_t pieces = Count(kWorldObjectShrapnel);
  EXPECT_GE(pieces, 3);
  EXPECT_LE(pieces, 6);
  for (CInstance* i = Room()->activeFirst; i != nullptr; i = i->next_active) {
    // The active list holds other objects too, so they are passed over.
    if (i->object_index != kWorldObjectShrapnel) continue;
    EXPECT_FLOAT_EQ(i->x, 106);
    EXPECT_FLOAT_EQ(i->y, 50);
    const double dir = GameCode_Get(i, WV.direction).Real();
    EXPECT_GE(dir, 160);
    EXPECT_LE(dir, 200);
    EXPECT_FLOAT_EQ(static_cast<float>(GameCode_Get(i, WV.speed).Real()), 1.5f);
    EXPECT_EQ(GameCode_Get(i, WV.image_blend).Real(), 255);
  }
}

TEST_F(Effects, BulletLeavingTheRoomGoesWithoutShrapnel) {
  CInstance* bullet = At(kBullet, -20, 50);
  vls_Object_obj_enemy_bullet_Other_0(bullet, bullet);
  EXPECT_NE(bullet->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(Count(kWorldObjectShrapnel), 0);
}

TEST_F(Effects, ShrapnelFadesOutInItsNineteenthStep) {
  CInstance* piece = At(kWorldObjectShrapnel, 10, 10);
  int32_t steps = 0;
  // The cap of 40 turns shrapnel that never dies into a failed count instead of an endless loop.
  while ((piece->instFlags & kInstanceDestroyed) == 0 && steps < 40) {
    vls_Object_obj_shrapnel_Step_0(piece, piece);
    ++steps;
  }
  EXPECT_EQ(steps, 19);
}

}  // namespace
