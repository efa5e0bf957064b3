// Contacts as collision events: one event per instance and frame, the contact points and normals
// the events see, sensors, and fixtures and bodies that go while their contacts wait.
#include <gtest/gtest.h>

#include "physics/PhysicsTestKit.h"

namespace physics_test {
namespace {

instances_test::ObjtObject CObj(const std::string& name, std::vector<ObjtEvent> events) {
  instances_test::ObjtObject o = Obj(name, -1, std::move(events));
  o.usesPhysics = true;
  return o;
}

struct Seen {
  int32_t events = 0;
  double points = 0.0;
  double normalY = 0.0;
  double pointY = 0.0;
};

class PhysicsContactTest : public PhysicsTest {
 protected:
  // A box resting on a ground of the other object, each with a collision event for the other that
  // records what it sees.
  void StartBoxOnGround(int32_t updateSpeed, bool sensor = false) {
    const int32_t onBox = Code([this](CInstance* self, QnObjectBase*) { Record(self, &box_); });
    const int32_t onGround = Code([this](CInstance* self, QnObjectBase*) { Record(self, &ground_); });
    StartWorld({CObj("oBox", {{kEventCollision, 1, onBox}}), CObj("oGround", {{kEventCollision, 0, onGround}})}, updateSpeed);
    const int32_t f = BoxFixture(10.0f, 10.0f, 1.0f);
    if (sensor) Call(nullptr, "physics_fixture_set_sensor", {static_cast<double>(f), 1});
    box = Body(0, 100.0f, 180.0f, f);
    ground = Body(1, 100.0f, 200.0f, BoxFixture(100.0f, 10.0f, 0.0f));
  }
  static void Record(CInstance* self, Seen* seen) {
    ++seen->events;
    seen->points = Read(self, "phy_collision_points");
    seen->normalY = Read(self, "phy_col_normal_y", 0);
    seen->pointY = Read(self, "phy_collision_y", 0);
  }

  // The box settles and its island sleeps; the pair still raises its events every frame, with the
  // points of one recording per sub-step, before, as and after it falls asleep.
  void ExpectEventsEveryFrameThroughSleep(int32_t updateSpeed) {
    StartBoxOnGround(updateSpeed);
    Steps(3);
    int32_t asleepFor = 0;
    for (int32_t frame = 0; frame < 120; ++frame) {
      SCOPED_TRACE(frame);
      box_ = ground_ = Seen{};
      Steps(1);
      ASSERT_EQ(box_.events, 1);
      ASSERT_EQ(ground_.events, 1);
      EXPECT_EQ(box_.points, updateSpeed == 60 ? 2.0 : 4.0);
      EXPECT_NEAR(box_.normalY, 1.0, 1e-5);
      EXPECT_NEAR(box_.pointY, 190.0, 0.5);
      if (Read(box, "phy_sleeping") == 1) ++asleepFor;
    }
    EXPECT_GT(asleepFor, 30) << "the box never slept";
  }

  CInstance* box = nullptr;
  CInstance* ground = nullptr;
  Seen box_;
  Seen ground_;
};

TEST_F(PhysicsContactTest, ARestingBoxRaisesOneEventPerInstancePerFrame) {
  StartBoxOnGround(60);
  Steps(3);
  box_ = ground_ = Seen{};
  Steps(1);
  EXPECT_EQ(box_.events, 1);
  EXPECT_EQ(ground_.events, 1);
  EXPECT_EQ(box_.points, 2.0);
  EXPECT_NEAR(box_.normalY, 1.0, 1e-5);  // from the box towards the ground
  EXPECT_NEAR(ground_.normalY, -1.0, 1e-5);
  EXPECT_NEAR(box_.pointY, 190.0, 0.5);
}

TEST_F(PhysicsContactTest, ARestingPairKeepsRaisingItsEventsWhileItsBodiesSleep) {
  ExpectEventsEveryFrameThroughSleep(60);
}

TEST_F(PhysicsContactTest, ARestingPairKeepsItsManifoldPerSubStepWhileItsBodiesSleep) {
  ExpectEventsEveryFrameThroughSleep(120);
}

TEST_F(PhysicsContactTest, TwoSubStepsGiveAPairTwoManifoldsInItsOneEvent) {
  StartBoxOnGround(120);
  Steps(3);
  box_ = ground_ = Seen{};
  Steps(1);
  EXPECT_EQ(box_.events, 1);
  EXPECT_EQ(box_.points, 4.0);
  EXPECT_NEAR(ground_.normalY, -1.0, 1e-5);
}

TEST_F(PhysicsContactTest, ContactVariablesOutsideAnEventAreUnsetAndNegativeIndicesAreRefused) {
  StartBoxOnGround(60);
  Steps(2);
  EXPECT_EQ(Read(box, "phy_collision_points"), 0.0);
  EXPECT_EQ(ReadKind(box, "phy_collision_x", 0), static_cast<uint32_t>(VALUE_UNSET));
  Error_ClearLast();
  ReadKind(box, "phy_collision_x");
  EXPECT_EQ(Error_LastMessage(), "Invalid index passed to phy_collision_x " + std::to_string(kWholeValueIndex));
}

TEST_F(PhysicsContactTest, ASensorRaisesItsEventsOnlyWhenTheOverlapBegins) {
  StartBoxOnGround(60, true);
  Call(nullptr, "physics_world_gravity", {0, 0});
  Write(box, "phy_position_y", 195.0);  // overlapping the ground
  Steps(1);
  EXPECT_EQ(box_.events, 1);
  EXPECT_EQ(ground_.events, 1);
  Steps(5);
  EXPECT_EQ(box_.events, 1);
}

TEST_F(PhysicsContactTest, AFixtureRemovedDuringAnEventTakesItsWaitingContactsWithIt) {
  int32_t groundEvents = 0;
  const int32_t onBox = Code([](CInstance* self, QnObjectBase* other) {
    // The first pair's event takes the ground's only fixture: the second pair must not raise.
    Call(self, "physics_remove_fixture", {static_cast<double>(static_cast<CInstance*>(other)->id), 0});
  });
  const int32_t onGround = Code([&](CInstance*, QnObjectBase*) { ++groundEvents; });
  StartWorld({CObj("oBox", {{kEventCollision, 1, onBox}}), CObj("oGround", {{kEventCollision, 0, onGround}})});
  const int32_t f = BoxFixture(10.0f, 10.0f, 1.0f);
  Body(0, 50.0f, 180.0f, f);
  Body(0, 150.0f, 180.0f, f);
  CInstance* g = Body(1, 100.0f, 200.0f, BoxFixture(100.0f, 10.0f, 0.0f));
  Steps(1);
  EXPECT_EQ(groundEvents, 1);
  EXPECT_TRUE(g->physics_body->fixtures.empty());
  Steps(2);  // nothing left to touch
  EXPECT_EQ(groundEvents, 1);
}

TEST_F(PhysicsContactTest, AnInstanceChangedDuringAnEventLeavesNoContactBehind) {
  int32_t events = 0;
  const int32_t onBox = Code([&](CInstance* self, QnObjectBase*) {
    ++events;
    // Rebuilding destroys the body while the other pairs of this update still wait.
    self->RebuildPhysicsBody(CurrentRoom);
  });
  const int32_t onGround = Code([&](CInstance*, QnObjectBase*) { ++events; });
  StartWorld({CObj("oBox", {{kEventCollision, 1, onBox}}), CObj("oGround", {{kEventCollision, 0, onGround}})});
  const int32_t f = BoxFixture(10.0f, 10.0f, 1.0f);
  CInstance* a = Body(0, 100.0f, 180.0f, f);
  Body(1, 100.0f, 200.0f, BoxFixture(100.0f, 10.0f, 0.0f));
  Steps(1);
  EXPECT_EQ(a->physics_body, nullptr);  // no sprite: the rebuilt body is not made again
  EXPECT_LE(events, 2);
  events = 0;
  Steps(2);
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace physics_test
