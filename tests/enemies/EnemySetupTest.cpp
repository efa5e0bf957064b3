// The enemy record after the Create events, sprites by direction, gradual rotation and the rotated
// rectangle test: what the state machine builds on.
#include "enemies/EnemyTestKit.h"

// Checks the data and helpers the enemy states rest on, one piece at a time and without stepping
// an enemy through its states. The link record is filled by the shared event-test helper, defined
// here at global scope. The fixture tests place a player before they create an enemy, since Create
// reads the player's position, then run a single script and compare its return value or the
// variables it left. The tests of pure geometry need no enemy, and the link-row test works on
// plain vectors without the fixture.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace enemies_test {
namespace {

TEST_F(EnemyTest, CreateLeavesEveryKindAtTheStartWithFullHealth) {
  Player(320, 240);
  struct Kind {
    int32_t object;
    void (*create)(QnObjectBase*, QnObjectBase*);
    bool sentry;
  };
  // The sentry flag picks which variables must exist: the four walking kinds own two paths, while
  // the sentry has none and carries rotate and sightCount instead.
  const Kind kinds[] = {{kObjGuard, vls_Object_obj_ai_guard_Create_0, false},
                        {kObjRoam, vls_Object_obj_ai_roam_Create_0, false},
                        {kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, false},
                        {kObjGhoul, vls_Object_obj_ai_ghoul_Create_0, false},
                        {kObjSentry, vls_Object_obj_ai_sentry_Create_0, true}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.object);
    CInstance* e = Enemy(k.object, k.create, 100, 100);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.state), 0);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.lastState), -1);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.targetPathPoint), -1);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.nextPathPoint), 0);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.hp), Num(e, g_EnemyVars.maxHp));
    // The remembered target starts at the player's x, so the player has to exist before the Create
    // event runs.
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.targX), 320);
    EXPECT_EQ(Has(e, g_EnemyVars.behaviourPath), !k.sentry);
    EXPECT_EQ(Has(e, g_EnemyVars.chasePath), !k.sentry);
    EXPECT_EQ(Has(e, g_EnemyVars.rotate), k.sentry);
    EXPECT_EQ(Has(e, g_EnemyVars.sightCount), k.sentry);
    // Six rows of nine entries, entry 8 the state's image speed.
    const GValue sprites = Var(e, g_EnemyVars.sprites);
    // Stops the test here if the value is no array, because the next lines follow its array
    // pointer.
    ASSERT_EQ(sprites.Kind(), VALUE_ARRAY);
    EXPECT_EQ(sprites.v.pRefArray->length, 6);
    EXPECT_EQ(GameCode_Element(sprites, 5).v.pRefArray->length, 9);
  }
  CInstance* sentry = First(kObjSentry);
  EXPECT_FALSE(Var(sentry, g_EnemyVars.rotate).Truth());
  EXPECT_DOUBLE_EQ(Num(sentry, g_EnemyVars.sightCount), 0);
  EXPECT_DOUBLE_EQ(Num(First(kObjGuard), g_EnemyVars.flag), -1);
  EXPECT_FALSE(Var(First(kObjGuard), g_EnemyVars.rotateOnSpot).Truth());  // spritesType 1
}

TEST_F(EnemyTest, RoamingAreaKeepsTheSpriteOriginInsideTheRoom) {
  Player(320, 240);
  CInstance* e = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 100, 100);
  // The margin is 16 pixels on each side: 624 and 464 are a 640 by 480 room less 16.
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.minX), 16);
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.minY), 16);
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.maxX), 624);
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.maxY), 464);
  EXPECT_FALSE(Has(First(kObjSkeleton), g_EnemyVars.flag));
}

TEST_F(EnemyTest, SpriteDirectionKeepsItsIndexNearTheBoundaries) {
  Player(320, 240);
  CInstance* e = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 100);
  struct Case {
    int64_t type;
    double spriteDir;
    double angle;
    bool exact;
    double expected;
  };
  // Near a boundary the index already held wins unless the exact flag is set. With type 1 the
  // boundary is 90: from index 0, 96 still gives 0 and 96.5 gives 4, but exact gives 4 at 90.5.
  // Type 2 has boundaries such as 45, where 46 keeps 0 and 48 gives 2. Type 3 switches right at
  // 22.5, and types 0 and -1 return the held index whatever the angle.
  const Case cases[] = {
      {1, 0, 83, false, 0},   {1, 0, 90, false, 0},   {1, 0, 96, false, 0},    {1, 0, 96.5, false, 4},
      {1, 0, 263.5, false, 4}, {1, 0, 270, false, 0}, {1, 4, 276, false, 4},   {1, 0, 276.5, false, 0},
      {1, 0, 89.5, true, 0},  {1, 4, 90, true, 4},    {1, 0, 90.5, true, 4},   {2, 0, 44, false, 0},
      {2, 0, 46, false, 0},   {2, 0, 48, false, 2},   {2, 0, 224, false, 0},   {2, 0, 222, false, 4},
      {2, 0, 315, false, 0},  {2, 0, 360, false, 0},  {2, 0, 46, true, 2},     {2, 6, 315, false, 6},
      {2, 6, 318, false, 0},  {3, 0, 22.4, false, 0}, {3, 0, 22.5, false, 1},  {3, 3, 337.5, false, 0},
      {3, 3, 360, false, 0},  {0, 5, 200, false, 5},  {-1, 3, 10, false, 3},
  };
  for (const Case& c : cases) {
    SetGlobal(g_EnemyVars.spritesType, GValue::Int64(c.type));
    // The held index is an input to the result, so each row sets it rather than inheriting the one
    // before.
    SetVar(e, g_EnemyVars.spriteDir, c.spriteDir);
    const double got = Run(vls_Script_qorin_get_sprite_dir, e, {c.angle, GValue::Bool(c.exact)}).Real();
    EXPECT_DOUBLE_EQ(got, c.expected) << "type " << c.type << " dir " << c.spriteDir << " angle " << c.angle;
  }
}

TEST_F(EnemyTest, SetSpriteMirrorsTheRightSpriteForLeftAndReportsAMissingRow) {
  Player(320, 240);
  CInstance* e = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 100);
  SetGlobal(g_EnemyVars.spritesType, GValue::Int64(1));
  // Direction 4 has no picture of its own: it shows sprite 23 with a negative x scale, and the
  // third argument becomes the image index.
  Run(vls_Script_qorin_set_sprite, e, {GValue::Int64(1), 4, 2});
  EXPECT_EQ(e->sprite_index, 23);
  EXPECT_FLOAT_EQ(e->image_xscale, -1.0f);
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.image_index), 2);
  // Facing right again must put the scale back to 1, or the mirroring of the previous call would
  // stay. The image index is left out here.
  Run(vls_Script_qorin_set_sprite, e, {GValue::Int64(3), 0});
  EXPECT_EQ(e->sprite_index, 19);
  EXPECT_FLOAT_EQ(e->image_xscale, 1.0f);
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.weaponInd), 0);

  // Rows run from 0 to 5, so state 6 is the first one past the end. Capture has to start before
  // the call, as the message goes to standard output while the index error lands in the report.
  testing::internal::CaptureStdout();
  Run(vls_Script_qorin_set_sprite, e, {GValue::Int64(6), 0, 0});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Undefined sprites for ENEMY_STATE 6 for obj_ai_guard"), std::string::npos);
  EXPECT_NE(LastReport().find("index out of bounds request 6 maximum size is 6"), std::string::npos) << LastReport();
}

TEST_F(EnemyTest, GradualRotateTurnsAlongTheShorterArc) {
  struct Case {
    double angle, step, target, expected;
  };
  // Covers wrapping and clamping: 350 toward 10 is 20 degrees through 0, so it gives 355; 355 with
  // step 10 stops at 0 instead of passing it. At exactly 180 apart the turn goes downward, 0 to
  // 355, and 360 counts as 0, giving 5.
  const Case cases[] = {{350, 5, 10, 355}, {355, 10, 0, 0},   {10, 5, 350, 5},
                        {0, 5, 180, 355},  {358, 5, 358, 358}, {360, 5, 10, 5}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Run(vls_Script_gradual_rotate, nullptr, {c.angle, c.step, c.target}).Real(), c.expected)
        << c.angle << " toward " << c.target;
  }
}

TEST_F(EnemyTest, RotatedRectangleCoversItsTurnedArea) {
  // Small boxes (the fixture's 16-pixel square, origin 0) probing inside and outside the rectangle
  // of pivot (100, 100), corners (0, -10) and (50, 10).
  struct Case {
    float x, y;
    double angle;
    bool hit;
  };
  // Unturned, the rectangle spans x 100 to 150 and y 90 to 110; at 90 degrees it points up the
  // screen, x 90 to 110 and y 50 to 100. The box at (130, 95) therefore hits at 0 and misses at
  // 90.
  const Case cases[] = {{130, 95, 0, true},  {155, 95, 0, false}, {130, 115, 0, false}, {95, 60, 90, true},
                        {95, 105, 90, false}, {115, 60, 90, false}, {130, 95, 90, false}};
  for (const Case& c : cases) {
    CInstance* probe = At(kObjObstacle, c.x, c.y);
    probe->sprite_index = 0;
    probe->mask_index = 0;
    const bool hit = Run(vls_Script_collision_rectangle_rotated, nullptr,
                         {100, 100, 0, -10, 50, 10, c.angle, GValue::Ref(0x1000000, kObjObstacle)})
                         .Truth();
    EXPECT_EQ(hit, c.hit) << c.x << "," << c.y << " at " << c.angle;
    // A probe left behind would be found by the next case: the first one, still at (130, 95),
    // would turn the second's expected miss into a hit.
    Delete(probe);
  }
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST(EnemyLinkRows, FixedRowsKeepTheirPlacesAndTheRestFollowTheFreeRow) {
  std::vector<LinkScriptRow> rows(200, LinkScriptRow{nullptr, nullptr, nullptr});
  const int32_t next = Enemy_FillLinkRows(rows.data(), 200, 40);
  // A refused fill returns -1, so this stops the test before any row is read.
  ASSERT_GT(next, 40);
  EXPECT_STREQ(rows[kEnemyRowBulletConstructor].name, "vls_Script_scr_qorin_attacks_gml_Struct");
  EXPECT_STREQ(rows[kEnemyRowShootTarget].name, "vls_Script_shoot_target");
  EXPECT_STREQ(rows[kEnemyRowMeleeTarget].name, "vls_Script_melee_target");
  bool sawGuardStep = false;
  for (int32_t r = 40; r < next; ++r) {
    // The rows from the free row up to the returned index must have no gaps.
    ASSERT_NE(rows[r].function, nullptr);
    sawGuardStep |= std::string(rows[r].name) == "vls_Object_obj_ai_guard_Step_0";
  }
  EXPECT_TRUE(sawGuardStep);
  // Too short a table, or free rows over the fixed ones, write nothing.
  std::vector<LinkScriptRow> small(20, LinkScriptRow{nullptr, nullptr, nullptr});
  EXPECT_EQ(Enemy_FillLinkRows(small.data(), 20, 19), -1);
  EXPECT_EQ(small[kEnemyRowShootTarget].name, nullptr);
  EXPECT_EQ(Enemy_FillLinkRows(rows.data(), 200, 10), -1);
}

}  // namespace
}  // namespace enemies_test
