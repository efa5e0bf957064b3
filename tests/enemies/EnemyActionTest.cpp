// Vision, route pruning and roaming goals, the attacks, the state frame and the AI controller, run
// on the fixture game with the player moved by the driver.
#include "Files/Object/MPGrid.h"
#include "Files/Run/Run_Room.h"
#include "enemies/EnemyTestKit.h"

namespace enemies_test {
namespace {

std::string g_ShownMessage;
void ShowMessageStub(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  g_ShownMessage = argc > 0 ? RValue_StringOrEmpty(&args[0]) : "";
}

int32_t IndexOf(const GValue& v) {
  return v.Kind() == VALUE_REF ? RefValue_IndexOf(v.v.v64) : v.Int();
}

class EnemyActionTest : public EnemyTest {
 protected:
  void SetUp() override {
    EnemyTest::SetUp();
    g_ShownMessage.clear();
    Function_Replace("show_message", ShowMessageStub);
    Run_PendingRoom = kPendingRoomNone;
  }
  void TearDown() override {
    Run_PendingRoom = kPendingRoomNone;
    EnemyTest::TearDown();
  }

  // A guard at (100, 100) facing right with a cone of lines rays over +-angle.
  CInstance* ConeGuard(double lines, double angle) {
    CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 100);
    SetVar(g, g_EnemyVars.direction, 0);
    SetVar(g, g_EnemyVars.visionConeLines, lines);
    SetVar(g, g_EnemyVars.visionConeAngle, angle);
    return g;
  }

  // A path through the points, speed 100.
  GValue PathOf(std::initializer_list<std::pair<double, double>> points) {
    GValue p = GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add, {});
    for (const auto& [x, y] : points) GameCode_Call(nullptr, nullptr, g_EnemyFns.path_add_point, {p, x, y, 100});
    return p;
  }
  static double PathCount(const GValue& p) {
    return GameCode_Call(nullptr, nullptr, g_EnemyFns.path_get_number, {p}).Real();
  }
  static double PointX(const GValue& p, int i) {
    return GameCode_Call(nullptr, nullptr, g_EnemyFns.path_get_point_x, {p, i}).Real();
  }
};

TEST_F(EnemyActionTest, ConeSeesATargetTouchedOnlyByItsOuterRay) {
  // F - 60 points down-right (y grows downward); the player sits on that ray alone.
  Player(175, 230);
  CInstance* g = ConeGuard(4, 60);
  EXPECT_TRUE(Run(vls_Script_qorin_check_vision_los, g, {}).Truth());
  MovePlayer(100, 300);  // straight down: outside the cone
  EXPECT_FALSE(Run(vls_Script_qorin_check_vision_los, g, {}).Truth());
  EXPECT_TRUE(g_ShownMessage.empty());
  EXPECT_EQ(Run_PendingRoom, kPendingRoomNone);
}

TEST_F(EnemyActionTest, OddConeLineCountShowsTheMessageAndEndsTheGame) {
  Player(175, 230);
  CInstance* g = ConeGuard(3, 60);
  Run(vls_Script_qorin_check_vision_los, g, {});
  EXPECT_EQ(g_ShownMessage, "Error:\nSet visionConeLines to an even number >= 2 in object obj_ai_guard");
  EXPECT_EQ(Run_PendingRoom, kPendingRoomEndGame);
}

TEST_F(EnemyActionTest, RectangleVisionIsBlockedByAWallOnTheEyeLine) {
  Player(250, 100);
  CInstance* s = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 100, 100);
  SetVar(s, g_EnemyVars.direction, 0);
  EXPECT_TRUE(Run(vls_Script_qorin_check_vision_los, s, {}).Truth());
  Wall(180, 100);
  EXPECT_FALSE(Run(vls_Script_qorin_check_vision_los, s, {}).Truth());
  // A kind with no vision shape answers undefined.
  SetVar(s, g_EnemyVars.vision, 3);
  EXPECT_TRUE(Run(vls_Script_qorin_check_vision_los, s, {}).IsUndefined());
}

TEST_F(EnemyActionTest, PruningKeepsTheEndsOfAStraightRunAndEveryPointWhenOff) {
  Player(600, 400);
  CInstance* e = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 24, 24);
  GValue straight = PathOf({{24, 24}, {72, 24}, {120, 24}, {168, 24}, {216, 24}});
  Run(vls_Script_qorin_prune_path, e, {straight});
  ASSERT_EQ(PathCount(straight), 2);
  EXPECT_DOUBLE_EQ(PointX(straight, 0), 24);
  EXPECT_DOUBLE_EQ(PointX(straight, 1), 216);

  // Around a wall the point before the first blocked strip stays.
  Wall(168, 72);
  GValue bend = PathOf({{24, 24}, {72, 24}, {120, 24}, {120, 72}, {120, 120}, {168, 120}, {216, 120}});
  Run(vls_Script_qorin_prune_path, e, {bend});
  // From (24, 24) the strips clear the wall up to (168, 120); the strip to (216, 120) grazes it.
  ASSERT_EQ(PathCount(bend), 3);
  EXPECT_DOUBLE_EQ(PointX(bend, 1), 168);
  EXPECT_DOUBLE_EQ(PointX(bend, 2), 216);

  SetGlobal(g_EnemyVars.prunePaths, GValue::Bool(false));
  GValue kept = PathOf({{24, 24}, {72, 24}, {120, 24}, {168, 24}});
  Run(vls_Script_qorin_prune_path, e, {kept});
  EXPECT_EQ(PathCount(kept), 4);
}

TEST_F(EnemyActionTest, RoamingGoalSearchEndsWhenNoGoalIsReachable) {
  Player(600, 400);
  CInstance* e = Enemy(kObjSkeleton, vls_Object_obj_ai_skeleton_Create_0, 100, 100);
  const int32_t grid = MPGrid_Create(0, 0, 13, 10, 48, 48);
  MPGrid_AddRectangle(grid, 0, 0, kRoomWidth, kRoomHeight);  // every cell blocked
  SetGlobal(g_EnemyVars.aiGrid, grid);
  GValue before = Var(e, g_EnemyVars.behaviourPath);
  Run(vls_Script_qorin_roam_new_path, e, {16, 16, 624, 464, GValue::Ref(0x1000000, kObjWall)});
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.targetPathPoint), 1);
  EXPECT_DOUBLE_EQ(Num(e, g_EnemyVars.nextPathPoint), 2);

  // With the grid open the route starts at the enemy and ends at a drawn goal inside the area.
  MPGrid_ClearAll(grid);
  Run(vls_Script_qorin_roam_new_path, e, {16, 16, 624, 464, GValue::Ref(0x1000000, kObjWall)});
  const GValue path = Var(e, g_EnemyVars.behaviourPath);
  ASSERT_GE(PathCount(path), 2);
  EXPECT_DOUBLE_EQ(PointX(path, 0), 100);
}

TEST_F(EnemyActionTest, GuardMeleeTakesABlockChargeOrHurtsAndShakes) {
  CInstance* p = Player(120, 100);
  SetVar(p, g_EnemyVars.state, 6);
  SetVar(p, g_EnemyVars.hurtAlarm, 0);
  SetVar(p, g_EnemyVars.hurtTime, 30);
  CInstance* control = At(kEnemyObjectControl, 0, 0);
  SetVar(control, g_EnemyVars.shakeTime, 20);
  SetVar(control, g_EnemyVars.shakeAlarm, 1);
  CInstance* g = ConeGuard(10, 35);
  SetGlobal(g_EnemyVars.playerHp, 10);
  SetGlobal(g_EnemyVars.playerBlock, 2);

  Run(vls_Script_melee_target, g, {});
  EXPECT_DOUBLE_EQ(Global(g_EnemyVars.playerBlock).Real(), 1);
  EXPECT_DOUBLE_EQ(Global(g_EnemyVars.playerHp).Real(), 10);
  EXPECT_EQ(Count(kEnemyObjectBlockEffect), 1);
  EXPECT_EQ(CLayerManager::GetLayerFromName(Room(), "FX")->id, First(kEnemyObjectBlockEffect)->layer);
  EXPECT_EQ(p->alarm[0], -1);

  SetGlobal(g_EnemyVars.playerBlock, 0);
  Run(vls_Script_melee_target, g, {});
  EXPECT_DOUBLE_EQ(Global(g_EnemyVars.playerHp).Real(), 8.5);
  EXPECT_EQ(Count(kEnemyObjectHitEffect), 1);
  EXPECT_EQ(p->alarm[0], 30);
  EXPECT_DOUBLE_EQ(Num(control, g_EnemyVars.shake), 0.5);
  EXPECT_EQ(control->alarm[1], 20);

  // Out of range: nothing changes.
  MovePlayer(300, 100);
  Run(vls_Script_melee_target, g, {});
  EXPECT_DOUBLE_EQ(Global(g_EnemyVars.playerHp).Real(), 8.5);
}

TEST_F(EnemyActionTest, RoamShotMakesABulletAlongItsAim) {
  Player(300, 140);
  CInstance* r = Enemy(kObjRoam, vls_Object_obj_ai_roam_Create_0, 100, 100);
  Error_ClearLast();
  Run(vls_Script_shoot_target, r, {});
  // The bullet's struct is built as new builds it: its constructor's own check passes.
  EXPECT_EQ(Error_LastMessage(), "");
  ASSERT_EQ(Count(kEnemyObjectBullet), 1);
  CInstance* b = First(kEnemyObjectBullet);
  EXPECT_DOUBLE_EQ(Num(b, g_EnemyVars.speed), 6);
  EXPECT_DOUBLE_EQ(Num(b, g_EnemyVars.dmg), 1);
  EXPECT_NEAR(Num(b, g_EnemyVars.direction), Num(b, g_EnemyVars.image_angle), 1e-4);
  const GValue los = Run(vls_Script_qorin_get_weapon_los, r, {});
  EXPECT_NEAR(Num(b, g_EnemyVars.direction), GameCode_Element(los, 4).Real(), 1e-4);
  EXPECT_NEAR(b->x, GameCode_Element(los, 1).Real(), 1e-3);
}

TEST_F(EnemyActionTest, StepFrameDiesSkipsTheStartStateAndSendsAPathlessChaserBack) {
  Player(600, 400);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 300, 300);
  const GValue melee = Method(vls_Script_melee_target);
  Run(vls_Script_qorin_step_logic, g, {melee});
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 1);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.lastState), 0);

  SetVar(g, g_EnemyVars.hp, 0);
  Run(vls_Script_qorin_step_logic, g, {melee});
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.state), 5);
  EXPECT_DOUBLE_EQ(Num(g, g_EnemyVars.lastState), 1);
  EXPECT_EQ(g->mask_index, kEnemySpriteDeadMask);

  // The player's heavy attack writes state 2 on a sentry, which has no chase route.
  CInstance* s = Enemy(kObjSentry, vls_Object_obj_ai_sentry_Create_0, 500, 100);
  SetVar(s, g_EnemyVars.state, 2);
  Run(vls_Script_qorin_step_logic, s, {Method(vls_Script_shoot_target)});
  EXPECT_DOUBLE_EQ(Num(s, g_EnemyVars.state), 1);
}

TEST_F(EnemyActionTest, ControllerGridTogglesAndRestart) {
  Room()->width = 1366;
  Room()->height = 768;
  Wall(100, 100);
  CInstance* c = At(kObjObstacle, 0, 0);
  vls_Object_obj_ai_control_Create_0(c, c);
  CGrid* grid = MPGrid_Get(IndexOf(Global(g_EnemyVars.aiGrid)));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->columns, 28);
  EXPECT_EQ(grid->rows, 16);
  int32_t blocked = 0;
  for (int32_t i = 0; i < grid->columns * grid->rows; ++i) blocked += grid->cells[i] != 0;
  EXPECT_GE(blocked, 1);  // the wall's cells, and no others
  EXPECT_LE(blocked, 4);
  EXPECT_EQ(grid->Cell(5, 5), 0);

  vls_Object_obj_ai_control_Other_2(c, c);
  EXPECT_FALSE(Global(g_EnemyVars.debug).Truth());
  EXPECT_TRUE(Global(g_EnemyVars.spritesType).Eq(1));
  vls_Object_obj_ai_control_KeyPress_84(c, c);
  EXPECT_TRUE(Global(g_EnemyVars.debug).Truth());
  vls_Object_obj_ai_control_KeyPress_84(c, c);
  EXPECT_FALSE(Global(g_EnemyVars.debug).Truth());

  testing::internal::CaptureStdout();
  vls_Object_obj_ai_control_KeyPress_82(c, c);
  const std::string out = testing::internal::GetCapturedStdout();
  // The fixture has no room table, so the restart itself is refused after the line.
  EXPECT_EQ(out.rfind("restarted\n", 0), 0u) << out;
  EXPECT_EQ(out.find("restarted", 1), std::string::npos);
}

}  // namespace
}  // namespace enemies_test
