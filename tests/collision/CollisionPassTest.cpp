// The per-step collision pass and move_and_collide, as scripts and the step see them.
#include "collision/CollisionTestKit.h"

#include <algorithm>

#include "Files/Object/Event.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Layers.h"

// The compiled game of this test program: the events the fixture made.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace collision_test {
namespace {

class CollisionPassTest : public CollisionTest {
 protected:
  // obj_a and obj_b each have a Collision event with the other; the events log self, other and
  // self's position when they run.
  void StartPair(bool solidB) {
    const int32_t onA = Code([this](CInstance* self, QnObjectBase* other) { Note("a", self, other); });
    const int32_t onB = Code([this](CInstance* self, QnObjectBase* other) { Note("b", self, other); });
    StartGame({ObjS("obj_a", kSquare, {{kEventCollision, 1, onA}}), ObjS("obj_b", kSquare, {{kEventCollision, 0, onB}}, solidB)});
  }
  void Note(const char* who, CInstance* self, QnObjectBase* other) {
    log_.push_back(std::string(who) + " with " + std::to_string(static_cast<CInstance*>(other)->id) + " at " +
                   std::to_string(static_cast<int>(self->x)));
  }
  // One step's motion: previous positions, then a move by (dx, 0).
  static void Step(CInstance* i, float dx) {
    i->xprevious = i->x, i->yprevious = i->y;
    i->SetPosition(i->x + dx, i->y);
  }
};

TEST_F(CollisionPassTest, EachEventRunsOncePerStepForAMeetingPair) {
  StartPair(false);
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 30.0f, 0.0f);
  for (int step = 0; step < 3; ++step) {
    log_.clear();
    Step(a, 10.0f);
    HandleCollision();
    if (step == 0) {
      EXPECT_TRUE(log_.empty()) << "not yet overlapping";
    } else {
      EXPECT_EQ(log_, (std::vector<std::string>{"a with " + std::to_string(b->id) + " at " + std::to_string(static_cast<int>(a->x)),
                                                 "b with " + std::to_string(a->id) + " at 30"}))
          << "step " << step;
    }
  }
}

TEST_F(CollisionPassTest, WithASolidBothStandAtTheirPreviousPositionsWhenTheEventsRun) {
  StartPair(true);
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 20.0f, 0.0f);
  log_.clear();
  Step(a, 10.0f);   // 0 -> 10, meets b at 20
  Step(b, -2.0f);   // 20 -> 18
  HandleCollision();
  std::sort(log_.begin(), log_.end());  // which of the two is found first is the tree's to decide
  EXPECT_EQ(log_, (std::vector<std::string>{"a with " + std::to_string(b->id) + " at 0", "b with " + std::to_string(a->id) + " at 20"}));
  EXPECT_EQ(a->x, 0.0f);
  EXPECT_EQ(b->x, 20.0f);
}

// An instance put on a UI layer leaves collision space 0 for space 1, and its entry goes with it:
// instances of space 0 no longer meet it, wherever it stood when it was moved.
TEST_F(CollisionPassTest, AnInstanceMovedToAnotherCollisionSpaceLeavesTheFormerSpace) {
  StartPair(false);
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 0.0f, 0.0f);
  HandleCollision();  // both have entries in the tree of space 0
  CLayerManager::AddLayer(room_, 10, "hud", kLayerTypeUIView);
  BuiltinCall add;
  add.Text("hud").Real(b->id);
  Call("layer_add_instance", nullptr, add);
  ASSERT_EQ(b->GetCollisionSpace(), 1);
  Step(b, 100.0f);
  HandleCollision();
  Step(b, -100.0f);  // back where it met a, but in the other space
  Step(a, 1.0f);
  log_.clear();
  HandleCollision();
  EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST_F(CollisionPassTest, TheStepRunsThePass) {
  StartPair(false);
  CInstance* a = At(0, 0.0f, 0.0f);
  At(1, 8.0f, 0.0f);
  log_.clear();
  a->SetPosition(1.0f, 0.0f);
  Run_Update();
  EXPECT_EQ(log_.size(), 2u);
}

// With the integer-collision option a solid pair is moved once more after its events: an instance
// on a path takes its next path step then, instead of standing at its previous position.
TEST_F(CollisionPassTest, IntegerReMoveStepsThePathOfAnInstanceOnOne) {
  StartPair(true);
  g_Options.integerBoundingBoxes = true;  // after the load, which takes the game's options
  Path_FreeAll();
  const int32_t p = Path_Add();
  Path_Get(p)->SetClosed(false);
  Path_Get(p)->AddPoint(0.0f, 0.0f, 100.0f);
  Path_Get(p)->AddPoint(100.0f, 0.0f, 100.0f);
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 40.0f, 0.0f);
  a->StartPath(p, 2.0f, 1.0f, 0.0f, false, 0);
  a->xprevious = a->x, a->yprevious = a->y;
  a->path_state->path_positionprevious = a->path_state->path_position;
  EXPECT_FALSE(a->AdvancePath());  // one step along, no end reached
  b->xprevious = 40.0f;
  b->SetPosition(10.0f, 0.0f);  // the solid jumps onto a
  log_.clear();
  HandleCollision();
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_EQ(b->x, 40.0f);
  EXPECT_EQ(a->x, 2.0f) << "the re-move took the next path step";
  EXPECT_FLOAT_EQ(a->path_state->path_position, 0.02f);
  Path_FreeAll();
}

class MoveAndCollideTest : public CollisionTest {
 protected:
  std::vector<int32_t> Hits(const RValue& v) {
    std::vector<int32_t> ids;
    if (RValue_Kind(&v) != VALUE_ARRAY || v.pRefArray == nullptr) return {-999};
    for (int32_t i = 0; i < v.pRefArray->length; ++i) ids.push_back(HitId(v.pRefArray->items[i]));
    return ids;
  }
};

TEST_F(MoveAndCollideTest, AlreadyOverlappingAnswersThatInstanceAndStays) {
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_wall", kSquare)});
  CInstance* me = At(0, 0.0f, 0.0f);
  CInstance* wall = At(1, 8.0f, 0.0f);
  BuiltinCall call;
  call.Real(5.0).Real(0.0).Real(1.0);
  EXPECT_EQ(Hits(Call("move_and_collide", me, call)), std::vector<int32_t>{wall->id});
  EXPECT_EQ(me->x, 0.0f);
  EXPECT_EQ(me->y, 0.0f);
}

TEST_F(MoveAndCollideTest, TinyMovesAndNoOneAnswerEmpty) {
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_wall", kSquare)});
  CInstance* me = At(0, 0.0f, 0.0f);
  At(1, 100.0f, 0.0f);
  const struct {
    double dx;
    double obj;
  } cases[] = {{0.000001, 1.0}, {50.0, -4.0}};
  for (const auto& c : cases) {
    BuiltinCall call;
    call.Real(c.dx).Real(0.0).Real(c.obj);
    EXPECT_EQ(Hits(Call("move_and_collide", me, call)), std::vector<int32_t>{}) << c.dx << " " << c.obj;
    EXPECT_EQ(me->x, 0.0f);
  }
}

TEST_F(MoveAndCollideTest, StopsAtAWallAndSlidesAlongIt) {
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_wall", kSquare)});
  CInstance* me = At(0, 0.0f, 0.0f);
  CInstance* wall = At(1, 40.0f, 0.0f);
  BuiltinCall free;
  free.Real(20.0).Real(0.0).Real(1.0);
  EXPECT_EQ(Hits(Call("move_and_collide", me, free)), std::vector<int32_t>{});
  EXPECT_EQ(me->x, 20.0f);
  BuiltinCall blocked;
  blocked.Real(20.0).Real(0.0).Real(1.0);
  const std::vector<int32_t> hits = Hits(Call("move_and_collide", me, blocked));
  EXPECT_EQ(hits, std::vector<int32_t>{wall->id});
  EXPECT_LE(me->x + kSquareSize, 40.0f);  // never inside the wall
  EXPECT_NE(me->y, 0.0f);  // slid off the straight line
  BuiltinCall noSelf;
  noSelf.Real(1.0).Real(0.0).Real(1.0);
  Call("move_and_collide", nullptr, noSelf);
  EXPECT_EQ(LastReport(), "Error:: move_and_collide::current self is not an instance");
}

// The interpreter and method calls hand a built-in their own slots: self and other as the target
// are read, never written back into the caller's argument.
TEST_F(MoveAndCollideTest, SelfAndOtherAsTargetLeaveTheArgumentAsGiven) {
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_wall", kSquare)});
  CInstance* me = At(0, 0.0f, 0.0f);
  CInstance* wall = At(1, 40.0f, 0.0f);
  const BuiltinFunction body = Function_GetEntry(Function_FindBuiltIn("move_and_collide"))->function;
  for (double target : {-1.0, -2.0}) {
    BuiltinCall call;
    call.Real(20.0).Real(0.0).Real(target);
    body(call.result, me, wall, call.Count(), call.Args());
    EXPECT_EQ(RValue_Kind(&call.Args()[2]), VALUE_REAL) << target;
    EXPECT_EQ(call.Args()[2].val, target);
  }
}

}  // namespace
}  // namespace collision_test

namespace collision_test {
namespace {

class MoveRandomTest : public CollisionTest {};

TEST_F(MoveRandomTest, StaysPutWhenNoPlaceIsFreeAndLandsFreeOtherwise) {
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_floor", AddSprite(200, 200, 0, 0, kCollisionKindBox), {}, true)});
  Room()->width = 100, Room()->height = 100;
  CInstance* me = At(0, 50.0f, 50.0f);
  CInstance* floor = At(1, -50.0f, -50.0f);  // a solid covering the whole room
  BuiltinCall call;
  call.Real(0).Real(0);
  Call("move_random", me, call);
  EXPECT_EQ(me->x, 50.0f);
  EXPECT_EQ(me->y, 50.0f);
  floor->SetPosition(1000.0f, 1000.0f);
  BuiltinCall snapped;
  snapped.Real(8).Real(8);
  Call("move_random", me, snapped);
  EXPECT_EQ(std::fmod(me->x, 8.0f), 0.0f);
  EXPECT_LE(me->x, 100.0f - kSquareSize);
}

}  // namespace
}  // namespace collision_test
