// Physics particles: single particles and their deletion, groups with their ids, angles and
// ranges, particle data written to buffers, and the settings of the particle system.
#include <gtest/gtest.h>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/RValue_Convert.h"
#include "physics/PhysicsTestKit.h"

namespace physics_test {
namespace {

// Creates particles singly and in groups through the built-ins, then checks them through counts,
// buffers and the world's own particle arrays. A group is built in stages: begin sets its place
// and look, a shape call or a run of points gives its outline, and end makes it and answers its
// id. Deletions show in the particle count after the next step, so tests step before counting what
// is left.
class PhysicsParticleTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    StartWorld({Obj("oEmitter")});
  }
  void TearDown() override {
    // Buffers live in the engine's table, not in the fixture, so those a test made are freed here.
    for (int32_t b : buffers_) FreeBuffer(b);
    PhysicsTest::TearDown();
  }
  // Answers the new particle's index. The colour 0x0000FF is red, since built-in colours keep red
  // in the lowest byte; the buffer test relies on this.
  static double Particle(double x, double y, double category) {
    return Call(nullptr, "physics_particle_create", {0, x, y, 0, 0, 0x0000FF, 1, category});
  }
  // Begins a group at (x, y) turned by angle and gives it a box of the half extents.
  static double BoxGroup(double x, double y, double angle, double halfWidth, double halfHeight) {
    Call(nullptr, "physics_particle_group_begin", {0, 0, x, y, angle, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
    Call(nullptr, "physics_particle_group_box", {halfWidth, halfHeight});
    return Call(nullptr, "physics_particle_group_end");
  }
  int32_t NewBuffer() {
    const int32_t b = CreateBuffer(64, eBuffer_Grow, 1);
    buffers_.push_back(b);
    return b;
  }
  std::vector<int32_t> buffers_;
};

TEST_F(PhysicsParticleTest, DeletedParticlesKeepTheirIndexUntilTheNextStep) {
  EXPECT_EQ(Particle(10, 20, 3), 0.0);
  EXPECT_EQ(Particle(30, 40, 0), 1.0);
  EXPECT_EQ(Particle(50, 60, 3), 2.0);
  Call(nullptr, "physics_particle_delete", {1});
  EXPECT_EQ(Call(nullptr, "physics_particle_count"), 3.0);
  Steps(1);
  EXPECT_EQ(Call(nullptr, "physics_particle_count"), 2.0);
  Error_ClearLast();
  Call(nullptr, "physics_particle_delete", {7});
  EXPECT_EQ(Error_LastMessage(), "index<m_count && index>=0");
}

TEST_F(PhysicsParticleTest, ParticleDataGoesToTheBufferAndItsPositionStays) {
  Particle(10, 20, 3);
  Particle(30, 40, 0);
  const int32_t b = NewBuffer();
  IBuffer* buffer = GetBuffer(b);
  // The call answers -1 even when it succeeds, so the test judges it by the buffer. Its size comes
  // from 2 particles x (4 + 4 + 4) bytes = 24.
  EXPECT_EQ(Call(nullptr, "physics_particle_get_data", {static_cast<double>(b), 2 + 8}), -1.0);
  EXPECT_EQ(buffer->position, 0);
  EXPECT_EQ(buffer->used, 24);  // two floats and a colour word per particle
  RValue v;
  buffer->Peek(0, eBuffer_F32, &v);
  EXPECT_NEAR(v.val, 10.0, 1e-4);
  buffer->Peek(4, eBuffer_F32, &v);
  EXPECT_NEAR(v.val, 20.0, 1e-4);
  buffer->Peek(8, eBuffer_U32, &v);
  // Red moves from the lowest byte to the third: 0x0000FF with alpha 1 is written as 0xFFFF0000.
  EXPECT_EQ(RValue_ToReal(&v), static_cast<double>(0xFFFF0000u));  // alpha, red, green, blue

  // Registered with two arguments: a call that passes two reads no third.
  Call(nullptr, "physics_particle_get_data_particle", {1, static_cast<double>(b)});
  EXPECT_EQ(buffer->position, 0);
  Call(nullptr, "physics_particle_get_data_particle", {1, static_cast<double>(b), 16});
  buffer->Peek(0, eBuffer_S32, &v);
  // Offset 0 held particle 0's x of 10, so reading 0 shows that the three-argument call wrote
  // there; particle 1 has category 0.
  EXPECT_EQ(RValue_ToReal(&v), 0.0);
  Error_ClearLast();
  Call(nullptr, "physics_particle_get_data", {12345, 2});
  EXPECT_EQ(Error_LastMessage(), "Illegal Buffer Index");
}

TEST_F(PhysicsParticleTest, GroupsKeepTheirAnglesIdsAndRanges) {
  const double g0 = BoxGroup(100, 100, 30, 20, 20);
  EXPECT_EQ(g0, 0.0);
  // The angle changes sign on the way back: a group begun at 30 reads as -30.
  EXPECT_NEAR(Call(nullptr, "physics_particle_group_get_angle", {g0}), -30.0, 1e-3);
  EXPECT_NEAR(Call(nullptr, "physics_particle_group_get_x", {g0}), 100.0, 1e-3);
  const double n0 = Call(nullptr, "physics_particle_group_count", {g0});
  EXPECT_GT(n0, 0.0);
  const double g1 = BoxGroup(300, 100, 0, 10, 10);
  EXPECT_EQ(g1, 1.0);
  const double n1 = Call(nullptr, "physics_particle_group_count", {g1});

  Call(nullptr, "physics_particle_group_join", {g0, g0});  // joining a group with itself changes nothing
  EXPECT_EQ(Call(nullptr, "physics_particle_group_count", {g0}), n0);
  // The first group receives the particles of the second. Group 0 is left empty and its slot
  // becomes free, which the next group made then takes.
  Call(nullptr, "physics_particle_group_join", {g1, g0});
  EXPECT_EQ(Call(nullptr, "physics_particle_group_count", {g1}), n0 + n1);
  EXPECT_EQ(Call(nullptr, "physics_particle_group_count", {g0}), 0.0);
  EXPECT_EQ(BoxGroup(0, 0, 0, 5, 5), 0.0);  // the freed slot is taken again

  Call(nullptr, "physics_particle_group_delete", {0});
  EXPECT_EQ(BoxGroup(0, 0, 0, 5, 5), 0.0);
  const CPhysicsParticles& p = World()->particles;
  for (const auto& g : p.groups) {
    if (g == nullptr) continue;
    // A group owns the particles from first up to but not including last, and each of those must
    // name the group's slot. The pointer difference is that slot's index; free slots are null and
    // were skipped.
    for (int32_t i = g->first; i < g->last; ++i) EXPECT_EQ(p.group[static_cast<size_t>(i)], &g - p.groups.data());
  }
}

TEST_F(PhysicsParticleTest, ABoxOfZeroWidthIsOnePixelWide) {
  Call(nullptr, "physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
  Call(nullptr, "physics_particle_group_box", {0, 10});
  // The shape is read while the group is still pending, before any end call. A half width of 0
  // became 1 pixel, which is 1 x 0.1 = 0.1 world units.
  EXPECT_NEAR(World()->particles.pending.half.x, 1.0f * kScale, 1e-6f);
}

TEST_F(PhysicsParticleTest, PolygonsOfFewerThanThreePointsMakeAndDeleteNothing) {
  Call(nullptr, "physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
  Call(nullptr, "physics_particle_group_polygon");
  Call(nullptr, "physics_particle_group_add_point", {0, 0});
  Call(nullptr, "physics_particle_group_add_point", {10, 0});
  EXPECT_EQ(Call(nullptr, "physics_particle_group_end"), -1.0);

  Particle(5, 5, 0);
  const double list = Call(nullptr, "ds_list_create");
  // The list is flat, x then y, so four numbers are two points. Adding 0 and 10 later gives the
  // third point, (0, 10), and a triangle that takes the particle.
  for (double d : {0.0, 0.0, 10.0, 10.0}) Call(nullptr, "ds_list_add", {list, d});
  Call(nullptr, "physics_particle_delete_region_poly", {list});
  Steps(1);
  EXPECT_EQ(Call(nullptr, "physics_particle_count"), 1.0);
  for (double d : {0.0, 10.0}) Call(nullptr, "ds_list_add", {list, d});
  Call(nullptr, "physics_particle_delete_region_poly", {list});
  Steps(1);
  EXPECT_EQ(Call(nullptr, "physics_particle_count"), 0.0);
  Call(nullptr, "ds_list_destroy", {list});
}

TEST_F(PhysicsParticleTest, ParticlesFallAndRestOnFixtures) {
  CInstance* ground = Create(0, 100.0f, 200.0f);
  Call(nullptr, "physics_fixture_bind", {static_cast<double>(BoxFixture(200.0f, 10.0f, 0.0f)), static_cast<double>(ground->id)});
  Call(nullptr, "physics_particle_set_radius", {2});
  EXPECT_NEAR(Call(nullptr, "physics_particle_get_radius"), 2.0, 1e-4);
  Particle(100, 150, 0);
  Steps(120);
  // The ground's top is at 200 - 10 = 190, and a particle of radius 2 rests with its centre at
  // 188. Stored positions are in world units, hence the division.
  EXPECT_NEAR(World()->particles.position[0].y / kScale, 188.0f, 0.5f);
  Call(nullptr, "physics_particle_delete_region_circle", {100, 188, 5});
  Steps(1);
  EXPECT_EQ(Call(nullptr, "physics_particle_count"), 0.0);
}

TEST_F(PhysicsParticleTest, WithoutAWorldEachBuiltInNamesItselfOrItsTabledName) {
  room_->physicsWorld.reset();
  // The expected text starts with the name the error table holds, which for this call is the
  // radius setter's.
  Call(nullptr, "physics_particle_set_density", {1});
  EXPECT_EQ(Error_LastMessage(), "physics_particle_set_radius() The current room does not have a physics world representation");
  Call(nullptr, "physics_particle_count");
  EXPECT_EQ(Error_LastMessage(), "physics_particle_count() The current room does not have a physics world representation");
  Call(nullptr, "physics_particle_group_get_ang_vel", {0});
  EXPECT_EQ(Error_LastMessage(), "physics_particle_group_get_x() The current room does not have a physics world representation");
}

}  // namespace
}  // namespace physics_test
