// The rigid-body block of the debugger's instance record: the same values, in the same units, as
// the phy_* variables that scripts read on that instance.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Files/Buffer/Buffer.h"
#include "Files/Debug/Debug_GameData.h"
#include "physics/PhysicsTestKit.h"

namespace physics_test {
namespace {

// Byte offset of the block in the record, and its layout: u32 words are flags, the rest floats.
constexpr int32_t kPhysicsBlockAt = 224;
struct PhysicsField {
  const char* variable;
  bool isWord;
};
constexpr PhysicsField kPhysicsFields[] = {
    {"phy_active", true},         {"phy_fixed_rotation", true},   {"phy_angular_velocity", false},
    {"phy_linear_velocity_x", false}, {"phy_linear_velocity_y", false}, {"phy_speed_x", false},
    {"phy_speed_y", false},       {"phy_position_x", false},      {"phy_position_y", false},
    {"phy_rotation", false},      {"phy_bullet", true},           {"phy_com_x", false},
    {"phy_com_y", false},         {"phy_dynamic", true},          {"phy_kinematic", true},
    {"phy_inertia", false},       {"phy_mass", false},            {"phy_sleeping", true},
};

class PhysicsDebuggerRecordTest : public PhysicsTest {
 protected:
  static double FieldOf(const Buffer_Standard& b, int32_t n, bool isWord) {
    const int32_t at = kPhysicsBlockAt + n * 4;
    if (isWord) {
      uint32_t v;
      memcpy(&v, b.data + at, 4);
      return v;
    }
    float f;
    memcpy(&f, b.data + at, 4);
    return f;
  }
};

TEST_F(PhysicsDebuggerRecordTest, TheRecordCarriesTheBodyAsThePhyVariablesReadIt) {
  StartWorld({[] {
    instances_test::ObjtObject o = Obj("oBody");
    o.usesPhysics = true;
    return o;
  }()});
  CInstance* body = Body(0, 100.0f, 50.0f, BoxFixture(8.0f, 4.0f, 2.0f));
  Write(body, "phy_linear_velocity_x", 30.0);
  Write(body, "phy_angular_velocity", 45.0);
  Write(body, "phy_bullet", 1.0);
  Write(body, "phy_rotation", 30.0);

  Buffer_Standard b(512, eBuffer_Grow, 1);
  Debug_WriteInstance(&b, body);
  int32_t n = 0;
  for (const PhysicsField& field : kPhysicsFields) {
    EXPECT_NEAR(FieldOf(b, n, field.isWord), Read(body, field.variable), 1e-3) << field.variable;
    ++n;
  }
  // The set values come through, so the comparison above is not between zeros.
  EXPECT_NEAR(FieldOf(b, 3, false), 30.0, 1e-3);
  EXPECT_NEAR(FieldOf(b, 2, false), 45.0, 1e-3);
  EXPECT_EQ(FieldOf(b, 10, true), 1.0);
  EXPECT_NEAR(FieldOf(b, 7, false), 100.0, 1e-3);
  EXPECT_GT(FieldOf(b, 16, false), 0.0);

  // Without a world the scaled values read undefined, so they are sent as 0; the body's own stay.
  std::unique_ptr<CPhysicsWorld> world = std::move(room_->physicsWorld);
  Buffer_Standard worldless(512, eBuffer_Grow, 1);
  Debug_WriteInstance(&worldless, body);
  EXPECT_EQ(FieldOf(worldless, 7, false), 0.0);
  EXPECT_NEAR(FieldOf(worldless, 2, false), 45.0, 1e-3);
  room_->physicsWorld = std::move(world);
}

}  // namespace
}  // namespace physics_test
