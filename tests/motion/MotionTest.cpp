// Speed and direction coupling, friction, motion_set, and following a path from the game file
// through whole steps with its end actions and End of Path event.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "motion/MotionTestKit.h"

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace motion_test {
namespace {

TEST_F(MotionTest, ComponentsAndDirectionStayInStep) {
  StartWith({Obj("oMover")});
  CInstance* i = Create(0);
  i->SetHSpeed(3.0f);
  i->SetVSpeed(4.0f);
  EXPECT_FLOAT_EQ(i->speed, 5.0f);
  EXPECT_NEAR(i->direction, 306.8699f, 1e-3);

  Call(i, "motion_set", {90, 2});
  EXPECT_EQ(i->hspeed, 0.0f);  // snapped from a cosine that is not exactly 0
  EXPECT_EQ(i->vspeed, -2.0f);
  EXPECT_EQ(i->direction, 90.0f);

  Call(i, "motion_set", {-90, 1});
  EXPECT_EQ(i->direction, 270.0f);
  EXPECT_EQ(i->vspeed, 1.0f);

  Call(i, "motion_add", {0, 1});
  EXPECT_EQ(i->hspeed, 1.0f);
  EXPECT_FLOAT_EQ(i->speed, std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(i->direction, 315.0f);
}

TEST_F(MotionTest, MotionSetOutsideAnInstanceReports) {
  StartWith({Obj("oMover")});
  Call(nullptr, "motion_set", {0, 1});
  EXPECT_NE(Error_LastMessage().find("motion_set() can only be called from an instance"), std::string::npos);
}

TEST_F(MotionTest, FrictionStopsTheInstanceWithoutTurningItRound) {
  StartWith({Obj("oMover")});
  CInstance* i = Create(0, 10.0f, 10.0f);
  i->SetSpeed(0.5f);
  i->friction = 1.0f;
  Steps(1);
  EXPECT_EQ(i->speed, 0.0f);
  EXPECT_EQ(i->hspeed, 0.0f);
  EXPECT_EQ(i->x, 10.0f);

  // Speed 3 with friction 1 moves 2 then 1, then stands.
  i->SetSpeed(3.0f);
  Steps(3);
  EXPECT_EQ(i->speed, 0.0f);
  EXPECT_FLOAT_EQ(i->x, 13.0f);
}

TEST_F(MotionTest, GravityAddsToTheComponentsEveryStep) {
  StartWith({Obj("oFaller")});
  CInstance* i = Create(0);
  i->gravity = 0.5f;  // direction 270: down
  Steps(2);
  EXPECT_NEAR(i->hspeed, 0.0f, 1e-6);  // cos(270) in single precision is not exactly 0
  EXPECT_FLOAT_EQ(i->vspeed, 1.0f);
  EXPECT_EQ(i->direction, 270.0f);
  EXPECT_FLOAT_EQ(i->y, 1.5f);  // 0.5 in step 1, 1.0 in step 2
}

struct PathRun {
  int32_t endAction;
  float speedAtEnd;
  int32_t indexAtEnd;
  float xAtEnd, yAtEnd;
};

class PathFollowTest : public MotionTest, public testing::WithParamInterface<PathRun> {};

TEST_P(PathFollowTest, ChunkPathIsFollowedStepByStep) {
  const PathRun run = GetParam();
  int32_t ends = 0;
  const int32_t create = Code([run](CInstance* self, QnObjectBase*) {
    Call(self, "path_start", {0, 50, static_cast<double>(run.endAction), 1});
  });
  const int32_t endOfPath = Code([&ends](CInstance*, QnObjectBase*) { ++ends; });
  StartWith({Obj("oWalker", -1, {ObjtEvent{kEventCreate, 0, create}, ObjtEvent{kEventOther, kOtherEndOfPath, endOfPath}})},
            {StraightPath({{0, 0}, {100, 0}, {100, 100}})});
  CInstance* i = Create(0, 30.0f, 40.0f);
  EXPECT_EQ(i->x, 0.0f);  // absolute: moved onto the path's start
  EXPECT_EQ(i->y, 0.0f);

  Steps(1);
  EXPECT_EQ(i->x, 50.0f);
  EXPECT_EQ(i->y, 0.0f);
  EXPECT_EQ(i->speed, 0.0f);
  EXPECT_EQ(i->direction, 0.0f);
  Steps(1);
  EXPECT_EQ(i->x, 100.0f);
  EXPECT_EQ(i->y, 0.0f);
  Steps(1);
  EXPECT_EQ(i->x, 100.0f);
  EXPECT_EQ(i->y, 50.0f);
  EXPECT_EQ(i->speed, 0.0f);
  EXPECT_EQ(i->direction, 270.0f);
  EXPECT_EQ(ends, 0);
  Steps(1);
  EXPECT_EQ(i->x, run.xAtEnd);
  EXPECT_EQ(i->y, run.yAtEnd);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(i->GetPathIndex(), run.indexAtEnd);
  EXPECT_EQ(i->GetPathSpeed(), run.speedAtEnd);
}

INSTANTIATE_TEST_SUITE_P(EndActions, PathFollowTest,
                         testing::Values(PathRun{0, 50.0f, -1, 100, 100}, PathRun{3, -50.0f, 0, 100, 100},
                                         PathRun{1, 50.0f, 0, 0, 0}));

TEST_F(MotionTest, ReversedPathRunsBackAndRestartedPathStartsOver) {
  StartWith({Obj("oWalker")}, {StraightPath({{0, 0}, {100, 0}})});
  CInstance* i = Create(0);
  i->StartPath(0, 50.0f, 1.0f, 0.0f, false, 3);
  Steps(2);
  EXPECT_EQ(i->x, 100.0f);
  Steps(1);
  EXPECT_EQ(i->x, 50.0f);
  EXPECT_EQ(i->direction, 180.0f);

  i->StartPath(0, 50.0f, 1.0f, 0.0f, false, 1);
  Steps(2);
  EXPECT_EQ(i->x, 0.0f);  // position 1 restarts at 0: the overshoot is clamped away
  Steps(1);
  EXPECT_EQ(i->x, 50.0f);
}

TEST_F(MotionTest, ContinuedOpenPathCarriesOnFromItsEnd) {
  StartWith({Obj("oWalker")}, {StraightPath({{0, 0}, {100, 0}})});
  CInstance* i = Create(0, 10.0f, 5.0f);
  i->StartPath(0, 50.0f, 1.0f, 0.0f, true, 2);
  Steps(2);
  EXPECT_EQ(i->x, 110.0f);  // the end: the origin moves on by the displacement, position back to 0
  EXPECT_EQ(i->GetPathOriginX(), 110.0f);
  Steps(1);
  EXPECT_EQ(i->x, 160.0f);
  EXPECT_EQ(i->y, 5.0f);
}

TEST_F(MotionTest, PathStartRefusesMissingPathsAndNegativeScales) {
  StartWith({Obj("oWalker")}, {StraightPath({{0, 0}, {100, 0}}), StraightPath({{5, 5}})});
  CInstance* i = Create(0);
  i->StartPath(1, 10.0f, 1.0f, 0.0f, true, 0);  // one point: length 0
  EXPECT_EQ(i->GetPathIndex(), -1);
  i->StartPath(0, 10.0f, -1.0f, 0.0f, true, 0);
  EXPECT_EQ(i->GetPathIndex(), -1);
  EXPECT_EQ(i->GetPathScale(), -1.0f);
  i->StartPath(0, 10.0f, 1.0f, 0.0f, true, 0);
  Call(i, "path_end");
  EXPECT_EQ(i->GetPathIndex(), -1);
  EXPECT_EQ(i->GetPathSpeed(), 10.0f);  // path_end leaves the other fields
  Call(i, "path_start", {7, 10, 0, 0});  // beyond the table: the range check refuses it
  EXPECT_EQ(i->GetPathIndex(), -1);
}

TEST_F(MotionTest, MoveSnapRoundsHalvesToEven) {
  StartWith({Obj("oMover")});
  CInstance* i = Create(0, 48.0f, 7.0f);
  Call(i, "move_snap", {32, 0});
  EXPECT_EQ(i->x, 64.0f);
  EXPECT_EQ(i->y, 7.0f);
  i->SetPosition(16.0f, 7.0f);
  Call(i, "move_snap", {32, 0});
  EXPECT_EQ(i->x, 0.0f);
  i->SetPosition(17.0f, 22.0f);
  Call(i, "move_snap", {0, 8});
  EXPECT_EQ(i->x, 17.0f);
  EXPECT_EQ(i->y, 24.0f);
}

// Wrapping moves an instance only once it stands beyond the margin, by the room's size plus
// twice the margin, and only on the axes asked for.
TEST_F(MotionTest, MoveWrapCrossesTheRoomBeyondTheMargin) {
  StartWith({Obj("oMover")});
  Room()->width = 640;
  Room()->height = 480;
  CInstance* i = Create(0, -20.0f, 500.0f);
  Call(i, "move_wrap", {1, 0, 10});
  EXPECT_EQ(i->x, 640.0f);
  EXPECT_EQ(i->y, 500.0f);
  Call(i, "move_wrap", {0, 1, 0});
  EXPECT_EQ(i->x, 640.0f);
  EXPECT_EQ(i->y, 20.0f);
  i->SetPosition(-5.0f, 300.0f);  // inside the margin: stays
  Call(i, "move_wrap", {1, 1, 10});
  EXPECT_EQ(i->x, -5.0f);
  EXPECT_EQ(i->y, 300.0f);
}

TEST_F(MotionTest, MoveTowardsPointKeepsTheDirectionJustComputed) {
  StartWith({Obj("oMover")});
  CInstance* i = Create(0, 0.0f, 0.0f);
  Call(i, "move_towards_point", {0, -30, 2});
  EXPECT_EQ(i->direction, 90.0f);
  EXPECT_EQ(i->vspeed, -2.0f);
  Call(i, "move_towards_point", {0, 0, 0});
  EXPECT_EQ(i->speed, 0.0f);
  EXPECT_EQ(i->hspeed, 0.0f);
  EXPECT_EQ(i->vspeed, 0.0f);
}

// A solid wall of 20 x 20 at x 20 and a 10 x 10 mover, their boxes from their sprites.
TEST_F(MotionTest, ContactAndOutsideMovesStopAtTheWall) {
  CSprite wallSprite, moverSprite;
  wallSprite.width = wallSprite.height = 20;
  wallSprite.bbox = {0.0f, 0.0f, 19.0f, 19.0f};
  moverSprite.width = moverSprite.height = 10;
  moverSprite.bbox = {0.0f, 0.0f, 9.0f, 9.0f};
  CSprite* table[] = {&moverSprite, &wallSprite};
  Sprite_SetTable(table, 2);
  auto wall = Obj("oWall");
  wall.solid = true;
  StartWith({Obj("oMover"), wall});
  Create(1, 20.0f, 0.0f)->SetSpriteIndex(1);
  CInstance* m = Create(0, 0.0f, 0.0f);
  m->SetSpriteIndex(0);

  Call(m, "move_contact_solid", {0, -1});
  EXPECT_EQ(m->x, 10.0f);  // its box now ends where the wall begins
  Call(m, "move_outside_solid", {0, 5});
  EXPECT_EQ(m->x, 10.0f);  // already free: no move
  Call(m, "move_contact_solid", {180, 4});
  EXPECT_EQ(m->x, 6.0f);

  m->SetPosition(15.0f, 0.0f);  // inside the wall
  Call(m, "move_contact_solid", {0, 0});
  EXPECT_EQ(m->x, 15.0f);
  Call(m, "move_outside_solid", {180, 0});
  EXPECT_EQ(m->x, 10.0f);
}

TEST_F(MotionTest, BounceReversesTheBlockedComponent) {
  CSprite sprite;
  sprite.width = sprite.height = 10;
  sprite.bbox = {0.0f, 0.0f, 9.0f, 9.0f};
  CSprite* table[] = {&sprite};
  Sprite_SetTable(table, 1);
  auto wall = Obj("oWall");
  wall.solid = true;
  StartWith({Obj("oBall"), wall});
  Create(1, 20.0f, 0.0f)->SetSpriteIndex(0);
  CInstance* ball = Create(0, 8.0f, 0.0f);
  ball->SetSpriteIndex(0);
  ball->SetHSpeed(4.0f);
  ball->SetVSpeed(30.0f);  // the way down is free
  Call(ball, "move_bounce_solid", {0});
  EXPECT_EQ(ball->hspeed, -4.0f);
  EXPECT_EQ(ball->vspeed, 30.0f);

  // Diagonally into an outside corner: both components turn.
  ball->SetPosition(8.0f, -13.0f);
  ball->SetHSpeed(4.0f);
  ball->SetVSpeed(4.0f);
  Call(ball, "move_bounce_solid", {0});
  EXPECT_EQ(ball->hspeed, -4.0f);
  EXPECT_EQ(ball->vspeed, -4.0f);
}

}  // namespace
}  // namespace motion_test

namespace motion_test {
namespace {

// In a room without a physics world: reads are undefined, writes report the room message; with
// no room at all a write succeeds without effect.
TEST_F(MotionTest, PhysicsVariablesWithoutAPhysicsWorld) {
  Variable_BuiltIn_Init();
  StartWith({Obj("oBody")});
  CInstance* i = Create(0);
  const int32_t slot = Variable_BuiltIn_Find("phy_speed_x");
  ASSERT_GT(slot, Variable_BuiltIn_Find("event_data"));
  ASSERT_LT(slot, Variable_BuiltIn_Find("display_aa"));
  const BuiltinVariableEntry* entry = Variable_BuiltIn_GetEntry(slot);
  RValue out;
  RValue_InitReal(&out, 7.0);
  EXPECT_TRUE(entry->getter(i, -1, &out));
  EXPECT_EQ(RValue_Kind(&out), static_cast<uint32_t>(VALUE_UNDEFINED));

  RValue value;
  RValue_InitReal(&value, 3.0);
  Error_ClearLast();
  EXPECT_FALSE(entry->setter(i, -1, &value));
  EXPECT_NE(Error_LastMessage().find("Can not set any physics properties as physics has not been in this room."),
            std::string::npos);
  CRoom* room = CurrentRoom;
  CurrentRoom = nullptr;
  EXPECT_TRUE(entry->setter(i, -1, &value));
  CurrentRoom = room;
  EXPECT_EQ(Variable_BuiltIn_GetEntry(Variable_BuiltIn_Find("phy_mass"))->setter, nullptr);
  Variable_BuiltIn_Free();
}

}  // namespace
}  // namespace motion_test
