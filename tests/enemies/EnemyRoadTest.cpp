// The main road of an enemy, step by step in a walled room: patrolling to its flag and back,
// chasing a target that the driver moves, and attacking it in range.
#include "Files/Object/MPGrid.h"
#include "enemies/EnemyTestKit.h"

namespace enemies_test {
namespace {

constexpr int32_t kObjFlag = 15;

class EnemyRoadTest : public EnemyTest {
 protected:
  void SetUp() override {
    EnemyTest::SetUp();
    // Walls along the room's top and bottom rows, then the controller's grid over them.
    for (float x = 24; x < kRoomWidth; x += 48) {
      Wall(x, 24);
      Wall(x, kRoomHeight - 24);
    }
    control_ = At(kObjObstacle, 0, 0);
    vls_Object_obj_ai_control_Create_0(control_, control_);
    SetGlobal(g_EnemyVars.spritesType, GValue::Int64(1));
    GameCode_Call(nullptr, nullptr, g_EnemyFns.mp_potential_settings, {30, 10, 3, GValue::Bool(false)});
  }
  static void GuardAlarm(QnObjectBase* self, QnObjectBase* other, int alarm) {
    if (alarm == 0) vls_Object_obj_ai_guard_Alarm_0(self, other);
    if (alarm == 3) vls_Object_obj_ai_guard_Alarm_3(self, other);
  }
  CInstance* control_ = nullptr;
};

TEST_F(EnemyRoadTest, GuardPatrolsToItsFlagAndTurnsBack) {
  Player(600, 400);
  CInstance* flag = At(kObjFlag, 312, 216);
  SetVar(flag, g_EnemyVars.eId, 7);
  CInstance* other = At(kObjFlag, 120, 400);
  SetVar(other, g_EnemyVars.eId, 8);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 120, 216);
  SetVar(g, g_EnemyVars.eId, 7);  // as the placed instance's creation code gives it
  const GValue melee = Method(vls_Script_melee_target);
  bool reachedFlag = false;
  for (int32_t step = 0; step < 400 && !reachedFlag; ++step) {
    StepEnemy(g, melee, GuardAlarm);
    reachedFlag = std::fabs(g->x - 312) < 2 && std::fabs(g->y - 216) < 2;
  }
  ASSERT_TRUE(reachedFlag) << g->x << "," << g->y;
  EXPECT_EQ(Num(g, g_EnemyVars.flag), flag->id);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 1);
  for (int32_t step = 0; step < 20; ++step) StepEnemy(g, melee, GuardAlarm);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.goalX), 120);  // back toward its start
  EXPECT_LT(g->x, 312);
}

TEST_F(EnemyRoadTest, GuardChasesAMovingTargetAndHitsItInRange) {
  CInstance* p = Player(260, 240);
  SetVar(p, g_EnemyVars.state, 0);
  SetVar(p, g_EnemyVars.hurtAlarm, 0);
  SetVar(p, g_EnemyVars.hurtTime, 30);
  SetGlobal(g_EnemyVars.playerHp, 10);
  SetGlobal(g_EnemyVars.playerBlock, 0);
  // The guard patrols toward a flag beyond the player, so its cone comes to face the player.
  CInstance* flag = At(kObjFlag, 552, 240);
  SetVar(flag, g_EnemyVars.eId, 1);
  CInstance* s = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 72, 240);
  SetVar(s, g_EnemyVars.eId, 1);
  const GValue melee = Method(vls_Script_melee_target);
  StepEnemy(s, melee);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 1);
  for (int32_t step = 0; step < 40 && !Var(s, g_EnemyVars.state).Eq(2); ++step) StepEnemy(s, melee);
  ASSERT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 2);  // seen: the chase begins

  // The driver moves the target away once; the chase re-plans and closes in.
  MovePlayer(330, 260);
  bool attacked = false;
  for (int32_t step = 0; step < 600 && !attacked; ++step) {
    StepEnemy(s, melee);
    attacked = Global(g_EnemyVars.playerHp).Real() < 10;
  }
  ASSERT_TRUE(attacked) << s->x << "," << s->y << " state " << Num(s, g_EnemyVars.state);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 3);
  EXPECT_DOUBLE_EQ(Global(g_EnemyVars.playerHp).Real(), 8.5);
  EXPECT_EQ(p->alarm[0], 30);
  EXPECT_LT(PointDistanceOf(s, p), 36 + 16 * std::sqrt(2.0));  // range circle against the player's box

  // Out of reach again: the swing ends and the chase resumes.
  MovePlayer(600, 240);
  for (int32_t step = 0; step < 60; ++step) StepEnemy(s, melee);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 2);
}

TEST_F(EnemyRoadTest, DeadEnemyLeavesOneDeathEffectAndGoes) {
  Player(600, 400);
  CInstance* s = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 100, 240);
  SetVar(s, g_EnemyVars.hp, 0);
  const GValue melee = Method(vls_Script_melee_target);
  for (int32_t step = 0; step < 40 && (s->instFlags & kInstanceDestroyed) == 0; ++step) StepEnemy(s, melee);
  EXPECT_NE(s->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(Count(kEnemyObjectDeathEffect), 1);
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, HurtTintsOnceAndKnocksBackUnlessTheShortHurtKind) {
  Player(100, 240);
  struct Case {
    int32_t object;
    void (*create)(QnObjectBase*, QnObjectBase*);
    int32_t hurtSteps;
    bool knockBack;
  };
  // Object 7 is the kind with the short hurt and no knock-back.
  const Case cases[] = {{kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 6, false},
                        {kObjGuard, vls_Object_obj_ai_guard_Create_0, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    CInstance* e = Enemy(c.object, c.create, 200, 240);
    Run(vls_Script_qorin_set_state, e, {GValue::Int64(1)});
    Run(vls_Script_qorin_set_state, e, {GValue::Int64(4)});
    const GValue melee = Method(vls_Script_melee_target);
    StepEnemy(e, melee);
    EXPECT_EQ(e->alarm[3], c.hurtSteps);
    EXPECT_EQ(e->image_blend & 0xFFFFFFu, 0x5454FFu);  // merge_color(255, white, 0.33)
    EXPECT_FLOAT_EQ(e->x, c.knockBack ? 204.0f : 200.0f);
    e->image_blend = 0xFFFFFF;
    StepEnemy(e, melee);
    EXPECT_EQ(e->image_blend, 0xFFFFFFu);  // not tinted again while the alarm runs
    EXPECT_FLOAT_EQ(e->x, c.knockBack ? 208.0f : 200.0f);
    // The hurt alarm's event returns the enemy to the state it had.
    vls_Object_obj_ai_guard_Alarm_3(e, e);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.state), 1);
    EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.stunAmt), 0);
    EXPECT_EQ(e->image_blend & 0xFFFFFFu, 0xFFFFFFu);  // -1: no tint
  }
}

TEST_F(EnemyRoadTest, AlarmsEndTheChaseWithTheSecondAlertOnlyForItsKinds) {
  Player(600, 400);
  CInstance* g = Enemy(kObjGhoul, vls_Object_obj_ai_ghoul_Create_0, 300, 240);
  Run(vls_Script_qorin_set_state, g, {GValue::Int64(2)});
  vls_Object_obj_ai_ghoul_Alarm_0(g, g);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 1);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.lastState), 2);
  EXPECT_EQ(g->alarm[11], 60);

  CInstance* search = At(kObjRoam, 0, 0);
  search->xstart = 0;
  vls_Object_obj_ai_search_destroy_Create_0(search, search);
  Run(vls_Script_qorin_set_state, search, {GValue::Int64(2)});
  vls_Object_obj_ai_search_destroy_Alarm_0(search, search);
  EXPECT_EQ(search->alarm[11], -1);  // no second alert for this kind

  vls_Object_obj_ai_ghoul_Alarm_1(g, g);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.unstickCount), 1);
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, RoamerWalksItsRoutesInsideTheRoomAndOutOfWalls) {
  Player(600, 400);
  Wall(320, 240);
  CInstance* s = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 100, 240);
  const GValue melee = Method(vls_Script_melee_target);
  double travelled = 0;
  for (int32_t step = 0; step < 300; ++step) {
    StepEnemy(s, melee);
    travelled += std::hypot(s->x - s->xprevious, s->y - s->yprevious);
    // Goals lie in the roaming area (the sprite's origin inside the room). The potential step turns
    // by at most its largest turn a step, so at a route point near the edge the enemy swings a few
    // pixels past the area before it heads for the next point (up to 4.5 over 2,000 seeds).
    constexpr float kSwing = 8;
    ASSERT_GE(s->x, 16 - kSwing);
    ASSERT_LE(s->x, kRoomWidth - 16 + kSwing);
    ASSERT_GE(s->y, 16 - kSwing);
    ASSERT_LE(s->y, kRoomHeight - 16 + kSwing);
    if (step > 0) {  // the first step leaves the start state
      ASSERT_GE(Num(s, g_EnemyVars.targetPathPoint), 1);
    }
  }
  EXPECT_GT(travelled, 150);  // it keeps walking: new goals as the old ones are reached
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 1);
}

TEST_F(EnemyRoadTest, OfTwoRoamersInEachOtherWayTheLargerIdWaits) {
  Player(600, 400);
  CInstance* a = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 200, 240);
  CInstance* b = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 230, 240);
  ASSERT_LT(a->id, b->id);
  const GValue melee = Method(vls_Script_melee_target);
  StepEnemy(a, melee);
  StepEnemy(b, melee);
  // Routes toward each other, each walking to its last point.
  auto route = [&](CInstance* e, double toX) {
    const GValue p = Var(e, g_EnemyVars.behaviourPath);
    GameCode_Call(nullptr, nullptr, g_EnemyFns.path_clear_points, {p});
    GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add_point, {p, e->x, e->y, 100});
    GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add_point, {p, toX, 240, 100});
    SetVar(e, g_EnemyVars.targetPathPoint, 1);
    SetVar(e, g_EnemyVars.nextPathPoint, 1);
  };
  route(a, 400);
  route(b, 60);
  const float bx = b->x;
  StepEnemy(b, melee);
  EXPECT_FLOAT_EQ(b->x, bx);  // it waits
  EXPECT_GT(b->alarm[1], 0);
  EXPECT_FLOAT_EQ(static_cast<float>(Var(b, g_EnemyVars.image_speed).Real()), 0.18f);  // set before the wait began
  StepEnemy(b, melee);
  EXPECT_FLOAT_EQ(b->x, bx);
  EXPECT_DOUBLE_EQ(Var(b, g_EnemyVars.image_speed).Real(), 0);  // standing still during the wait
  StepEnemy(a, melee);
  EXPECT_EQ(a->alarm[1], -1);  // the smaller id does not give way
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, GhoulWalksItsFixedPathAndComesBackToWalkItAgain) {
  Player(600, 420);
  CInstance* g = Enemy(kObjGhoul, vls_Object_obj_ai_ghoul_Create_0, 100, 240);
  GValue fixed = GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add, {});
  GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add_point, {fixed, 100, 240, 100});
  GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add_point, {fixed, 250, 240, 100});
  SetVar(g, g_EnemyVars.followPath, fixed);  // as the placed instance's creation code gives it
  SetVar(g, g_EnemyVars.direction, 180);      // facing away from the player
  const GValue melee = Method(vls_Script_melee_target);
  float farthest = 0;
  bool back = false;
  for (int32_t step = 0; step < 400 && !back; ++step) {
    StepEnemy(g, melee);
    farthest = std::max(farthest, g->x);
    back = farthest > 245 && g->x < 104;
  }
  EXPECT_GT(farthest, 245);
  EXPECT_TRUE(back) << g->x;
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 1);
}

TEST_F(EnemyRoadTest, SentryAttacksAfterSeeingItsTargetInTwoStepsInARow) {
  CInstance* s = Enemy(kObjSentry, vls_Object_obj_ai_sentry_Create_0, 100, 240);
  SetVar(s, g_EnemyVars.direction, 0);
  Player(300, 240);
  const GValue shoot = Method(vls_Script_shoot_target);
  StepEnemy(s, shoot);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 1);
  StepEnemy(s, shoot);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.sightCount), 1);
  MovePlayer(300, 440);  // out of the cone for one step
  StepEnemy(s, shoot);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.sightCount), 0);
  MovePlayer(300, 240);
  StepEnemy(s, shoot);
  StepEnemy(s, shoot);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 3);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.sightCount), 0);
  EXPECT_FALSE(Var(s, g_EnemyVars.rotate).Truth());  // directional sprites: it never turns by itself
}

TEST_F(EnemyRoadTest, SearcherReplansOnlyWhenTheTargetMovesMoreThanACell) {
  Player(500, 240);
  CInstance* s = At(kObjRoam, 100, 240);
  s->xstart = 100, s->ystart = 240;
  vls_Object_obj_ai_search_destroy_Create_0(s, s);
  const GValue shoot = Method(vls_Script_shoot_target);
  StepEnemy(s, shoot);
  StepEnemy(s, shoot);  // plans on entry without updating the remembered target
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.targX), 500);
  MovePlayer(500, 288);  // exactly one cell: no re-plan
  StepEnemy(s, shoot);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.targY), 240);
  MovePlayer(500, 290);
  StepEnemy(s, shoot);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.targY), 290);
  const GValue path = Var(s, g_EnemyVars.behaviourPath);
  const double n = GameCode_Call(nullptr, nullptr, g_EnemyFns.path_get_number, {path}).Real();
  ASSERT_GE(n, 2);
  EXPECT_NEAR(GameCode_Call(nullptr, nullptr, g_EnemyFns.path_get_point_y, {path, n - 1}).Real(), 290, 30);
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, StepEventStartsTheFirstAlertWhenTheChaseBegins) {
  Player(220, 240);
  CInstance* flag = At(kObjFlag, 552, 240);
  SetVar(flag, g_EnemyVars.eId, 1);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 72, 240);
  SetVar(g, g_EnemyVars.eId, 1);
  for (int32_t step = 0; step < 40 && !Var(g, g_EnemyVars.state).Eq(2); ++step) {
    g->xprevious = g->x, g->yprevious = g->y;
    vls_Object_obj_ai_guard_Step_0(g, g);
  }
  ASSERT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 2);
  EXPECT_EQ(g->alarm[10], 60);
}

TEST_F(EnemyRoadTest, CleanUpDeletesBothPaths) {
  Player(600, 400);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 72, 240);
  const GValue behaviourPath = Var(g, g_EnemyVars.behaviourPath);
  const GValue chasePath = Var(g, g_EnemyVars.chasePath);
  auto count = [](const GValue& p) { return GameCode_Call(nullptr, nullptr, g_EnemyFns.path_get_number, {p}).Real(); };
  EXPECT_EQ(count(behaviourPath), 0);
  vls_Object_obj_ai_guard_CleanUp_0(g, g);
  EXPECT_EQ(count(behaviourPath), -1);
  EXPECT_EQ(count(chasePath), -1);
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, GuardWithoutAFlagStaysWhereItIs) {
  Player(600, 420);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 120, 240);
  SetVar(g, g_EnemyVars.eId, 99);  // no flag carries it
  const GValue melee = Method(vls_Script_melee_target);
  for (int32_t step = 0; step < 30; ++step) StepEnemy(g, melee);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.flag), -1);
  EXPECT_NEAR(g->x, 120, 2);
  EXPECT_NEAR(g->y, 240, 2);
  EXPECT_EQ(Error_LastMessage(), "");
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, AttackStrikesOncePerSwingThenWaitsOnItsFirstImage) {
  CInstance* p = Player(130, 240);
  SetVar(p, g_EnemyVars.state, 0);
  SetVar(p, g_EnemyVars.hurtAlarm, 0);
  SetVar(p, g_EnemyVars.hurtTime, 30);
  SetGlobal(g_EnemyVars.playerHp, 100);
  SetGlobal(g_EnemyVars.playerBlock, 0);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 240);
  SetVar(g, g_EnemyVars.direction, 0);
  Run(vls_Script_qorin_set_state, g, {GValue::Int64(3)});
  const GValue melee = Method(vls_Script_melee_target);
  auto hits = [] { return static_cast<int>(std::lround((100 - GameCode_GetGlobal(g_EnemyVars.playerHp).Real()) / 1.5)); };
  int32_t step = 0;
  for (; step < 200 && g->alarm[2] <= 0; ++step) StepEnemy(g, melee);
  ASSERT_GT(g->alarm[2], 0) << "the swing never ended";
  EXPECT_EQ(hits(), 1);  // one strike per swing
  EXPECT_EQ(g->alarm[2], 30);
  StepEnemy(g, melee);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.image_index), 0);  // held on the first image while waiting
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.image_speed), 0);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 3);
  // Out of reach during the wait: the animation is at its start, so the guard gives up at once.
  MovePlayer(400, 240);
  StepEnemy(g, melee);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 2);
  EXPECT_EQ(hits(), 1);
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, ChaserNudgesAnAttackingAllyOnlyNearWhereItStopped) {
  Player(500, 400);
  CInstance* a = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 240);
  CInstance* b = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 130, 240);
  SetVar(a, g_EnemyVars.direction, 0);
  Run(vls_Script_qorin_set_state, a, {GValue::Int64(2)});
  Run(vls_Script_qorin_set_state, b, {GValue::Int64(3)});
  SetVar(b, g_EnemyVars.stoppedX, 130);
  SetVar(b, g_EnemyVars.stoppedY, 240);
  const GValue melee = Method(vls_Script_melee_target);
  StepEnemy(a, melee);
  EXPECT_NEAR(b->x, 131, 1e-3);  // one pixel along the line from the chaser
  EXPECT_NEAR(b->y, 240, 1e-3);

  // 96 pixels or more from its stopping point, the ally is left alone.
  SetVar(b, g_EnemyVars.stoppedX, b->x - 96);
  const float before = b->x;
  a->SetPosition(100, 240);
  SetVar(a, g_EnemyVars.direction, 0);
  StepEnemy(a, melee);
  EXPECT_FLOAT_EQ(b->x, before);
}

}  // namespace
}  // namespace enemies_test

namespace enemies_test {
namespace {

TEST_F(EnemyRoadTest, TurnedSpriteSentryTurnsOneDegreeAStepByItself) {
  SetGlobal(g_EnemyVars.spritesType, GValue::Int64(0));
  Player(100, 460);  // behind it, out of the cone
  CInstance* s = Enemy(kObjSentry, vls_Object_obj_ai_sentry_Create_0, 100, 240);
  const GValue shoot = Method(vls_Script_shoot_target);
  StepEnemy(s, shoot);  // start state
  for (int32_t step = 0; step < 5; ++step) StepEnemy(s, shoot);
  EXPECT_TRUE(Var(s, g_EnemyVars.rotate).Truth());
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.angle), 5);
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.legsDir), 0);  // standing: the legs keep their facing
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 1);
}

}  // namespace
}  // namespace enemies_test
