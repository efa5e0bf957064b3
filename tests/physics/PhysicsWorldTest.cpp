// The world of a room: stepping in sub-steps at its update speed, gravity, pausing, scales the
// world refuses, and the collision categories that object collision events turn into filtering.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "physics/PhysicsTestKit.h"
#include "tools/gamefile/PathTmlnWriter.h"

// Puts bodies into a room's physics world, advances it, and compares velocities, positions and
// collision filters with values worked out by hand. Most tests start a world, bind fixtures to
// instances and run whole engine steps; a few call the world's Update directly to isolate one
// frame. Objects are numbered by their place in the list given to StartWorld, and collision events
// name their partner by that number, so reordering a list changes who collides.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace physics_test {
namespace {

// An object that uses physics (so the game keeps its collision pairs), with its events.
instances_test::ObjtObject PObj(const std::string& name, std::vector<ObjtEvent> events = {}) {
  instances_test::ObjtObject o = Obj(name, -1, std::move(events));
  o.usesPhysics = true;
  return o;
}

class PhysicsWorldTest : public PhysicsTest {};

TEST_F(PhysicsWorldTest, AFallingBoxGainsGravityTimesFrameTimeEveryFrame) {
  StartWorld({PObj("oBox")});
  World()->SetGravity(0.0f, 9.0f);  // the room record's (0.5, 9.8) as the room keeps it
  CInstance* box = Body(0, 100.0f, 100.0f, BoxFixture(8.0f, 8.0f, 1.0f));
  Steps(1);
  const double v1 = Read(box, "phy_linear_velocity_y");
  Steps(1);
  // Gravity 9 over one frame adds 9 / 60 = 0.15 units a second, or 1.5 pixels a second at scale
  // 0.1. Measuring from v1 leaves the first frame out of the sum.
  EXPECT_NEAR(Read(box, "phy_linear_velocity_y") - v1, 1.5, 1e-3);
  EXPECT_EQ(Read(box, "phy_linear_velocity_x"), 0.0);
  EXPECT_GT(box->y, 100.0f);  // the instance follows its body

  // The built-in keeps fractions, so the 0.5 sideways pull now counts: 0.5 / 60 / 0.1 is about
  // 0.083 pixels a second per frame.
  Call(nullptr, "physics_world_gravity", {0.5, 9.8});
  const double x1 = Read(box, "phy_linear_velocity_x");
  Steps(1);
  EXPECT_NEAR(Read(box, "phy_linear_velocity_x") - x1, 0.5 / 60.0 / kScale, 1e-3);

  // An update speed of 0 stops the stepping, so the box hangs exactly where it was despite
  // gravity.
  Call(nullptr, "physics_world_update_speed", {0});
  const float y = box->y;
  Steps(2);
  EXPECT_EQ(box->y, y);
}

TEST_F(PhysicsWorldTest, SubStepsAdvanceOneFrameTimeWhateverTheUpdateSpeed) {
  StartWorld({PObj("oBox")});
  const double perFrame = 10.0 / 60.0 / kScale;  // gravity 10 for 1/60 s, in pixels per second
  float x = 0.0f;
  // The speeds cover one step per frame (60), two (120), a rate that is no whole multiple of the
  // frame rate (90) and one below it (30). Each must add the same 10 / 60 / 0.1, about 16.67
  // pixels a second.
  for (int32_t updateSpeed : {60, 120, 90, 30}) {
    World()->updateSpeed = updateSpeed;
    CInstance* box = Body(0, x, 0.0f, BoxFixture(4.0f, 4.0f, 1.0f));
    x += 100.0f;
    World()->Update(60, false);
    EXPECT_NEAR(Read(box, "phy_linear_velocity_y"), perFrame, 1e-3) << updateSpeed;
    box->instFlags |= kInstanceDestroyed;  // leaves the world at the next update
  }
}

TEST_F(PhysicsWorldTest, APausedWorldKeepsItsBodiesAndRaisesNoCollisionEvents) {
  int32_t events = 0;
  const int32_t hit = Code([&](CInstance*, QnObjectBase*) { ++events; });
  StartWorld({PObj("oBox", {{kEventCollision, 1, hit}}), PObj("oGround", {{kEventCollision, 0, hit}})});
  // The box's bottom is at 90 + 10 = 100 and the ground's top at 110 - 10 = 100, so they touch
  // from the start and two steps are enough to raise events.
  CInstance* box = Body(0, 100.0f, 90.0f, BoxFixture(10.0f, 10.0f, 1.0f));
  Body(1, 100.0f, 110.0f, BoxFixture(100.0f, 10.0f, 0.0f));
  Steps(2);
  EXPECT_GT(events, 0);  // resting on the ground
  Call(nullptr, "physics_pause_enable", {1});
  events = 0;
  const float y = box->y;
  Steps(3);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(box->y, y);
}

TEST_F(PhysicsWorldTest, ScalesThatAreNotPositiveNumbersMakeNoWorld) {
  // StartGame is used instead of StartWorld so that the room has no world until a valid scale
  // makes one.
  StartGame({PObj("oBox")});
  Room();
  for (double scale : {0.0, -0.5, std::numeric_limits<double>::infinity()}) {
    Error_ClearLast();
    Call(nullptr, "physics_world_create", {scale});
    EXPECT_EQ(room_->physicsWorld, nullptr) << scale;
    EXPECT_NE(Error_LastMessage().find("physics world scale must be a positive number"), std::string::npos);
  }
  Call(nullptr, "physics_world_create", {0.25});
  ASSERT_NE(room_->physicsWorld, nullptr);
  EXPECT_EQ(room_->physicsWorld->scale, 0.25f);
  EXPECT_EQ(room_->physicsWorld->world->GetGravity().y, 10.0f);
  Call(nullptr, "physics_world_create", {0.5});  // an existing world takes the new scale
  EXPECT_EQ(room_->physicsWorld->scale, 0.5f);
}

TEST_F(PhysicsWorldTest, OnlyObjectsWithCollisionEventsForEachOtherCollide) {
  const int32_t none = Code([](CInstance*, QnObjectBase*) {});
  StartWorld({PObj("oBox", {{kEventCollision, 1, none}}), PObj("oGround", {{kEventCollision, 0, none}}), PObj("oGhost")});
  const int32_t ground = BoxFixture(200.0f, 10.0f, 0.0f);
  Body(1, 200.0f, 200.0f, ground);
  CInstance* box = Body(0, 100.0f, 150.0f, BoxFixture(10.0f, 10.0f, 1.0f));
  // The ground spans x 0 to 400, so the ghost at 300 is above it too; what lets it through is the
  // filter, not its place. The box stops at 190 - 10 = 180.
  CInstance* ghost = Body(2, 300.0f, 150.0f, BoxFixture(10.0f, 10.0f, 1.0f));
  Steps(90);
  EXPECT_NEAR(box->y, 180.0f, 1.0f);  // resting on the ground's top at 190
  EXPECT_GT(ghost->y, 250.0f);        // no collision event: falls through
  const PhysicsCategorySlot* slots = World()->categories;
  // Two bodies collide when each one's category is in the other's mask, so both directions are
  // checked. The test is symmetric and holds whichever object took slot 0.
  EXPECT_EQ(slots[0].categoryBits & slots[1].maskBits, slots[0].categoryBits);
  EXPECT_EQ(slots[1].categoryBits & slots[0].maskBits, slots[1].categoryBits);
}

TEST_F(PhysicsWorldTest, TheThirtyThirdOwnerGetsNoCategoryAndCollidesWithNothing) {
  const int32_t none = Code([](CInstance*, QnObjectBase*) {});
  instances_test::ObjectList objects;
  // Every object has an event with itself, which makes it need a category of its own. The first 32
  // bodies use up all 32 bits of the filter.
  for (int32_t k = 0; k < 33; ++k) objects.push_back(PObj("o" + std::to_string(k), {{kEventCollision, k, none}}));
  StartWorld(objects);
  const int32_t f = BoxFixture(4.0f, 4.0f, 1.0f);
  for (int32_t k = 0; k < 32; ++k) Body(k, 20.0f * k, 0.0f, f);
  Error_ClearLast();
  CInstance* last = Body(32, 0.0f, 500.0f, f);
  EXPECT_NE(Error_LastMessage().find("Unable to assign a collision category for object o32.\nConsider using parenting to "
                                     "reduce collision overheads where possible."),
            std::string::npos);
  ASSERT_NE(last->physics_body, nullptr);
  // Running out of categories does not stop the body from being made. It gets index -1, and with
  // category and mask both 0 no pair can match.
  EXPECT_EQ(last->physics_body->category, -1);
  const PhysicsFixtureFilter* filter = last->physics_body->fixtures.at(0).filter.get();
  EXPECT_EQ(filter->categoryBits, 0u);
  EXPECT_EQ(filter->maskBits, 0u);
}

TEST_F(PhysicsWorldTest, AChildThatOnlyInheritsItsParentsEventsSharesItsCategory) {
  const int32_t none = Code([](CInstance*, QnObjectBase*) {});
  instances_test::ObjtObject child = PObj("oChild");
  // The child has no events of its own, so it shares its parent's category and uses up no further
  // bit. The wall has its own event and gets another; -7 is no object and gives -1.
  child.parent = 0;
  StartWorld({PObj("oParent", {{kEventCollision, 2, none}}), child, PObj("oWall", {{kEventCollision, 0, none}})});
  EXPECT_EQ(World()->AssignCollisionCategory(1), World()->AssignCollisionCategory(0));
  EXPECT_NE(World()->AssignCollisionCategory(2), World()->AssignCollisionCategory(0));
  EXPECT_EQ(World()->AssignCollisionCategory(-7), -1);
}

TEST_F(PhysicsWorldTest, AnInstanceMarkedDestroyedLosesItsBodyAtTheNextUpdate) {
  StartWorld({PObj("oBox")});
  CInstance* box = Body(0, 0.0f, 0.0f, BoxFixture(4.0f, 4.0f, 1.0f));
  ASSERT_NE(box->physics_body, nullptr);
  box->instFlags |= kInstanceDestroyed;
  World()->Update(60, false);
  EXPECT_EQ(box->physics_body, nullptr);
  EXPECT_EQ(World()->world->GetBodyCount(), 0);
}

TEST_F(PhysicsWorldTest, ADuplicatedWorldKeepsSettingsButNoBodies) {
  StartWorld({PObj("oBox")});
  Body(0, 0.0f, 0.0f, BoxFixture(4.0f, 4.0f, 1.0f));
  World()->SetGravity(1.0f, 2.0f);
  World()->iterations = 4;
  World()->paused = true;
  CPhysicsWorld copy(*World());
  EXPECT_EQ(copy.world->GetBodyCount(), 0);
  EXPECT_EQ(copy.iterations, 4);
  // The pause is not copied: the source is paused, yet the copy starts running.
  EXPECT_FALSE(copy.paused);
  EXPECT_EQ(copy.world->GetGravity().x, 1.0f);
  EXPECT_EQ(copy.scale, kScale);
}

TEST_F(PhysicsWorldTest, TheFamilyRegistersItsHundredNamesInOrder) {
  StartWorld({PObj("oBox")});
  const PhysicsFunctionRow* rows = Physics_FunctionRows();
  EXPECT_STREQ(rows[0].name, "physics_world_create");
  EXPECT_STREQ(rows[kPhysicsFunctionCount - 2].name, "physics_raycast");
  EXPECT_STREQ(rows[kPhysicsFunctionCount - 1].name, "physics_debug");
  // A name listed twice would enter the set once and leave it smaller than the row count.
  std::set<std::string> names;
  for (int32_t k = 0; k < kPhysicsFunctionCount; ++k) {
    ASSERT_NE(rows[k].name, nullptr) << k;
    names.insert(rows[k].name);
    EXPECT_GE(Function_FindBuiltIn(rows[k].name), 0) << rows[k].name;
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kPhysicsFunctionCount));
}

TEST_F(PhysicsWorldTest, AnInstanceLeavingTheRootsTakesItsBodyWithIt) {
  StartWorld({PObj("oBox")});
  CInstance* box = Body(0, 0.0f, 0.0f, BoxFixture(4.0f, 4.0f, 1.0f));
  // No world update runs here, so the body must go during this call itself.
  GC_RemoveRoot(box);
  EXPECT_EQ(box->physics_body, nullptr);
  EXPECT_EQ(World()->world->GetBodyCount(), 0);
}

TEST_F(PhysicsWorldTest, ANonDynamicBodyFollowsItsInstancesPath) {
  ASSERT_TRUE(CompiledLink_Load());
  // The game image is written by hand because this test needs a path beside its object. The
  // version 17 in the header and the one given to the object writer must agree.
  gamefile::GameFileWriter w;
  gamefile::Gen8Header h;
  h.version = 17;
  gamefile::WriteGEN8(w, h);
  w.AddChunk("CODE").U32(0);
  gamefile::WriteOBJT(w, {PObj("oLift")}, 17);
  gamefile::PathEntry path;
  path.name = "pLift";
  path.points = {{0.0f, 0.0f}, {100.0f, 0.0f}};
  gamefile::WritePATH(w, {path});
  w.AddStringChunk();
  ASSERT_TRUE(LoadImage(w.Build()));
  ObjectLists_Build();
  Room()->physicsWorld = std::make_unique<CPhysicsWorld>(kScale, 60);
  CInstance* lift = Body(0, 0.0f, 0.0f, BoxFixture(10.0f, 2.0f, 0.0f));
  // The lift moves along the path at 4 pixels a step, so five steps bring it to 20. Density 0
  // keeps its body from being dynamic, and the body is moved to match the instance.
  Call(lift, "path_start", {0, 4, 0, 1});
  Steps(5);
  EXPECT_NEAR(lift->x, 20.0f, 1e-3f);
  EXPECT_NEAR(lift->physics_body->body->GetPosition().x / kScale, 20.0f, 1e-3f);
  Call(nullptr, "physics_pause_enable", {1});
  Steps(2);  // paths still move a paused world's non-dynamic bodies
  // Two more steps while paused add 2 x 4 = 8 pixels: 20 + 8 = 28.
  EXPECT_NEAR(lift->physics_body->body->GetPosition().x / kScale, 28.0f, 1e-3f);
}

}  // namespace
}  // namespace physics_test
