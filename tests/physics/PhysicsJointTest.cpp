// Joints: creation with unit conversions, numbered values, the gear rule, deletion with bodies
// and worlds, and the library preconditions that refuse a call instead of stopping the game.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "physics/PhysicsTestKit.h"

namespace physics_test {
namespace {

// Makes joints through the built-ins that game scripts call, steps the engine, and checks what the
// joints answer and when they cease to exist. Every test starts with three bodies in a row at y
// 100: the anchor at x 100, then a and b at 130 and 160. Joint ids come back as numbers for use in
// later calls. A refused creation answers -1, and the last error message, which tests clear where
// an older report could mislead, gives the reason.
class PhysicsJointTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    instances_test::ObjtObject o = Obj("oLink");
    o.usesPhysics = true;
    StartWorld({o});
    const int32_t f = BoxFixture(5.0f, 5.0f, 1.0f);
    // Density 0 makes the anchor's body static, so neither gravity nor a joint moves it; a and b
    // share one fixture of density 1.
    anchor = Body(0, 100.0f, 100.0f, BoxFixture(5.0f, 5.0f, 0.0f));
    a = Body(0, 130.0f, 100.0f, f);
    b = Body(0, 160.0f, 100.0f, f);
  }
  double Id(CInstance* i) const { return static_cast<double>(i->id); }
  // The joint turns about x's position. The limits are in degrees, and the 1 after them switches
  // them on, which code 21 reads back.
  double Revolute(CInstance* x, CInstance* y, double lower, double upper) {
    return Call(nullptr, "physics_joint_revolute_create",
                {Id(x), Id(y), x->x, x->y, lower, upper, 1, 0, 0, 0, 0});
  }

  CInstance* anchor = nullptr;
  CInstance* a = nullptr;
  CInstance* b = nullptr;
};

TEST_F(PhysicsJointTest, ValuesReadBackInRoomUnits) {
  const double rev = Revolute(anchor, a, -45, 45);
  ASSERT_GT(rev, 0.0);
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {rev, 19}), -45.0, 1e-4);
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {rev, 20}), 45.0, 1e-4);
  EXPECT_EQ(Call(nullptr, "physics_joint_get_value", {rev, 21}), 1.0);
  EXPECT_EQ(Call(nullptr, "physics_joint_get_value", {rev, 4}), 0.0);  // no step yet
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {rev, 0}), 100.0, 1e-3);

  const double dist = Call(nullptr, "physics_joint_distance_create", {Id(a), Id(b), 130, 100, 160, 100, 0});
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {dist, 15}), 30.0, 1e-3);
  // Reads answer pixels but writes take world units: the 30 above is 160 - 130 pixels, while the 2
  // written here becomes 2 / 0.1 = 20 pixels on the next read.
  Call(nullptr, "physics_joint_set_value", {dist, 15, 2});
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {dist, 15}), 20.0, 1e-4);
  EXPECT_EQ(Call(nullptr, "physics_joint_get_value", {dist, 25}), 0.0);
}

// A joint's reaction before its first step is 0, plus zero, even where a joint stepped before it
// left its solver values behind (its memory is reused); the steps after give a reaction.
TEST_F(PhysicsJointTest, AJointsReactionBeforeItsFirstStepIsZero) {
  Call(nullptr, "physics_world_gravity", {0, 10});
  struct Row {
    const char* name;
    std::function<double()> make;
  };
  // Each joint's bodies in the order that points its solver direction towards negative x or y.
  const Row rows[] = {
      {"distance", [&] { return Call(nullptr, "physics_joint_distance_create", {Id(a), Id(anchor), 130, 100, 100, 100, 0}); }},
      {"rope", [&] { return Call(nullptr, "physics_joint_rope_create", {Id(a), Id(anchor), 130, 100, 100, 100, 30, 0}); }},
      {"pulley",
       [&] {
         // The pulley's fixed points lie at y 150, below bodies made at y 100, so the direction in
         // y is 100 - 150 = -50.
         return Call(nullptr, "physics_joint_pulley_create", {Id(a), Id(b), 130, 150, 160, 150, 0, 0, 0, 0, 1, 0});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double stepped = row.make();
    ASSERT_GT(stepped, 0.0);
    Steps(2);
    Call(nullptr, "physics_joint_delete", {stepped});
    const double fresh = row.make();
    ASSERT_GT(fresh, 0.0);
    for (const double code : {4.0, 5.0, 6.0}) {
      const double v = Call(nullptr, "physics_joint_get_value", {fresh, code});
      EXPECT_EQ(v, 0.0) << "code " << code;
      // EXPECT_EQ accepts -0 as 0, so the sign needs its own check. From a to the anchor the
      // direction in x is 100 - 130 = -30, and a zero impulse times a negative number gives -0.
      EXPECT_FALSE(std::signbit(v)) << "code " << code;
    }
    Steps(5);
    const double x = Call(nullptr, "physics_joint_get_value", {fresh, 4});
    const double y = Call(nullptr, "physics_joint_get_value", {fresh, 5});
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
    EXPECT_GT(std::hypot(x, y), 0.0) << "gravity pulls on the joint";
    Call(nullptr, "physics_joint_delete", {fresh});
  }
}

// A length written while the joint's body sleeps takes effect: the write wakes the body.
TEST_F(PhysicsJointTest, ALengthWrittenWhileItsBodySleepsMovesTheBody) {
  Call(nullptr, "physics_world_gravity", {0, 0});  // the bodies rest where they are made
  struct Row {
    const char* name;
    double code;
    // The rows watch different bodies because the rope is not deleted: it still holds a while the
    // distance joint is tried on b.
    CInstance* body;
    std::function<double()> make;
  };
  const Row rows[] = {
      {"rope", 22, a,
       [&] { return Call(nullptr, "physics_joint_rope_create", {Id(anchor), Id(a), 100, 100, 130, 100, 30, 0}); }},
      {"distance", 15, b,
       [&] { return Call(nullptr, "physics_joint_distance_create", {Id(anchor), Id(b), 100, 100, 160, 100, 0}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double joint = row.make();
    ASSERT_GT(joint, 0.0);
    // Sixty steps are one second, longer than the half second of rest Box2D asks for before a body
    // sleeps. If the body were still awake, the write would prove nothing about waking it.
    Steps(60);
    ASSERT_EQ(Read(row.body, "phy_sleeping"), 1.0);
    Call(nullptr, "physics_joint_set_value", {joint, row.code, 2});  // 20 pixels at a scale of 0.1
    EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {joint, row.code}), 20.0, 1e-3);
    Steps(60);
    EXPECT_NEAR(std::hypot(row.body->x - anchor->x, row.body->y - anchor->y), 20.0, 0.5);
  }
}

TEST_F(PhysicsJointTest, ARopeKeepsItsAnchorsWithinItsLength) {
  Call(nullptr, "physics_world_gravity", {0, 10});
  // The rope is 50 pixels long but its ends start 30 apart, so a falls freely at first. Straight
  // below x 130 the rope goes taut after sqrt(2500 - 900) = 40 pixels, near y 140.
  const double rope = Call(nullptr, "physics_joint_rope_create", {Id(anchor), Id(a), 100, 100, 130, 100, 50, 0});
  ASSERT_GT(rope, 0.0);
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {rope, 22}), 50.0, 1e-3);
  Steps(120);
  const float dx = a->x - anchor->x;
  const float dy = a->y - anchor->y;
  EXPECT_LE(std::sqrt(dx * dx + dy * dy), 50.5f);
  EXPECT_GT(a->y, 130.0f);  // it swung down on the rope
}

TEST_F(PhysicsJointTest, GearsCoupleOnlyRevoluteAndPrismaticJointsAndGoBeforeThem) {
  const double rev1 = Revolute(anchor, a, 0, 0);
  const double rev2 = Revolute(anchor, b, 0, 0);
  const double dist = Call(nullptr, "physics_joint_distance_create", {Id(a), Id(b), 130, 100, 160, 100, 0});
  EXPECT_EQ(Call(nullptr, "physics_joint_gear_create", {Id(a), Id(b), rev1, dist, 1}), -1.0);
  const double gear = Call(nullptr, "physics_joint_gear_create", {Id(a), Id(b), rev1, rev2, 2});
  ASSERT_GT(gear, 0.0);
  // A Box2D gear keeps pointers to the two joints it couples, so it must be destroyed before
  // either of them. Deleting rev1 therefore takes the gear along, and rev2 stays usable.
  Call(nullptr, "physics_joint_delete", {rev1});
  Error_ClearLast();
  Call(nullptr, "physics_joint_get_value", {gear, 0});
  EXPECT_EQ(Error_LastMessage(), "A joint does not exist");
  Steps(2);  // the remaining joints step without the gear
  EXPECT_NE(PhysicsJoint_Find(static_cast<int32_t>(rev2)), nullptr);
  EXPECT_EQ(Call(nullptr, "physics_joint_gear_create", {Id(a), Id(b), rev1, rev2, 1}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "A joint does not exist");
}

TEST_F(PhysicsJointTest, AJointGoesWithEitherBodyAndWithTheWorld) {
  const double rev = Revolute(anchor, a, 0, 0);
  const double rev2 = Revolute(anchor, b, 0, 0);
  const double gear = Call(nullptr, "physics_joint_gear_create", {Id(a), Id(b), rev, rev2, 1});
  // Setting the flag removes nothing yet; the next step takes a's body and rev with it, and the
  // gear that depends on rev. rev2 links the anchor and b, so it stays.
  a->instFlags |= kInstanceDestroyed;
  Steps(1);
  Error_ClearLast();
  Call(nullptr, "physics_joint_get_value", {rev, 0});
  EXPECT_EQ(Error_LastMessage(), "A joint does not exist");
  EXPECT_EQ(PhysicsJoint_Find(static_cast<int32_t>(gear)), nullptr);
  EXPECT_NE(PhysicsJoint_Find(static_cast<int32_t>(rev2)), nullptr);
  // Destroying the world ends the last joint and also clears b's body pointer, which would
  // otherwise point at freed memory.
  room_->physicsWorld.reset();
  EXPECT_EQ(PhysicsJoint_Find(static_cast<int32_t>(rev2)), nullptr);
  EXPECT_EQ(b->physics_body, nullptr);
}

TEST_F(PhysicsJointTest, BuildersReportMissingInstancesAndBodies) {
  Error_ClearLast();
  EXPECT_EQ(Call(nullptr, "physics_joint_friction_create", {Id(a), 99999999, 0, 0, 1, 1, 0}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "Unable to find instance: 99999999");
  CInstance* plain = Create(0, 0.0f, 0.0f);
  EXPECT_EQ(Call(nullptr, "physics_joint_friction_create", {Id(a), Id(plain), 0, 0, 1, 1, 0}), -1.0);
  EXPECT_EQ(Error_LastMessage(), "physics_joint_pulley_create: An instance does not have an associated physics representation");
}

// Each of these would stop the process inside the library; the call is refused and the check
// hook (reporting here) names the condition.
TEST_F(PhysicsJointTest, LibraryPreconditionsRefuseTheCall) {
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* condition;
  };
  const std::vector<Case> cases = {
      {"physics_joint_revolute_create", {Id(a), Id(b), 0, 0, 45, -45, 1, 0, 0, 0, 0}, "lower <= upper"},
      {"physics_joint_distance_create", {Id(a), Id(a), 0, 0, 10, 0, 0}, "def->bodyA != def->bodyB"},
      {"physics_joint_pulley_create", {Id(a), Id(b), 0, 0, 50, 0, 0, 0, 0, 0, 0, 0}, "ratio > b2_epsilon"},
      {"physics_joint_friction_create", {Id(a), Id(b), 0, 0, -1, 1, 0}, "b2IsValid(force) && force >= 0.0f"},
      {"physics_joint_weld_create", {Id(a), Id(b), 0, 0, 0, 1, -2, 0}, "b2IsValid(damping) && damping >= 0.0f"},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    double r = 0.0;
    // Call takes an initializer list, which cannot be built from a vector at run time, so each
    // argument count has its own branch. The default reads args[0] to args[11] for the pulley's 12
    // arguments; a case of another length needs a new branch.
    switch (c.args.size()) {
      case 7: r = Call(nullptr, c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6]}); break;
      case 8: r = Call(nullptr, c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6], c.args[7]}); break;
      case 11:
        r = Call(nullptr, c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6], c.args[7],
                                   c.args[8], c.args[9], c.args[10]});
        break;
      default:
        r = Call(nullptr, c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6], c.args[7],
                                   c.args[8], c.args[9], c.args[10], c.args[11]});
    }
    EXPECT_EQ(r, -1.0) << c.name;
    EXPECT_EQ(Error_LastMessage(), c.condition) << c.name;
  }
  const double rev = Revolute(a, b, -10, 10);
  Call(nullptr, "physics_joint_set_value", {rev, 19, 20});  // lower above upper
  EXPECT_EQ(Error_LastMessage(), "lower <= upper");
  EXPECT_NEAR(Call(nullptr, "physics_joint_get_value", {rev, 19}), -10.0, 1e-4);
  // Box2D subtracts mass times centre squared from the inertia. A centre 10 pixels out is 1 world
  // unit, so 0.5 - 1 x 1 = -0.5, which fails the condition.
  Call(a, "physics_mass_properties", {1, 10, 0, 0.5});  // inertia below mass x centre squared
  EXPECT_EQ(Error_LastMessage(), "m_I > 0.0f");
  // Infinity is the invalid number used here because Call would turn NaN into undefined.
  Call(nullptr, "physics_world_gravity", {std::numeric_limits<double>::infinity(), 0});
  EXPECT_EQ(Error_LastMessage(), "b2IsValid(value)");
}

TEST_F(PhysicsJointTest, TheSilentHookRefusesWithoutAReport) {
  // Switches to the hook that reports nothing. The call is still refused with -1, and the kit's
  // SetUp installs the reporting hook again before the next test.
  Call(nullptr, "physics_debug", {0});
  Error_ClearLast();
  EXPECT_EQ(Revolute(a, b, 45, -45), -1.0);
  EXPECT_EQ(Error_LastMessage(), "");
}

}  // namespace
}  // namespace physics_test
