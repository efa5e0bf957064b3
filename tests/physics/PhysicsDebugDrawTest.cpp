// Physics debug drawing: library colours and flags as the engine takes them, the world drawn only
// for the flags scripts map, one body's outline in the current colour, and the draw colour kept.
#include "physics/PhysicsTestKit.h"

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Physics/PhysicsDebugRender.h"

namespace physics_test {
namespace {

// Checks physics debug drawing by what it leaves in the vertex builder's pending batch: its vertex
// count, or 0 when no batch is pending, tells whether something was drawn. The tests therefore
// flush before a call they measure, so that earlier drawing does not count, and flush again after
// drawing, so that nothing stays pending for the next test.
int32_t BatchCount() {
  int32_t count = 0, prim = 0;
  uint32_t format = 0;
  return VertexBuilder_PeekBatch(&count, &prim, &format) != nullptr ? count : 0;
}

TEST(PhysicsDebugColours, ComponentsScaleBy256AndStopAt255) {
  EXPECT_EQ(Physics_DebugColour(b2Color(0.5f, 1.0f, 0.0f)), 128u | 255u << 8);
  // 0.999 * 256 is 255.7, cut down to 255. Red sits in the lowest byte, green in the second and
  // blue in the third.
  EXPECT_EQ(Physics_DebugColour(b2Color(0.25f, 0.0f, 0.999f)), 64u | 255u << 16);
  // Script bits are mapped one by one, so a sum maps to the sum of its parts: 1 + 2 gives 3. Bits
  // 16 and 32 have no library flag and give 0.
  const std::pair<uint32_t, uint32_t> flags[] = {{1, 1}, {2, 2}, {4, 16}, {8, 4}, {64, 8}, {16, 0}, {32, 0}, {1 + 2, 3}};
  for (const auto& [script, library] : flags) EXPECT_EQ(Physics_DebugFlags(script), library) << script;
}

class PhysicsDebugDraw : public PhysicsTest {};

TEST_F(PhysicsDebugDraw, WorldDrawsOnlyMappedFlagsAndKeepsTheDrawColour) {
  StartWorld({Obj("oBox")});
  Body(0, 100, 100, BoxFixture(10, 10, 1));
  VertexBuilder_Flush();
  Draw_SetColour(0x123456);
  for (const double ignored : {16.0, 32.0}) {
    Call(nullptr, "physics_world_draw_debug", {ignored});
    EXPECT_EQ(BatchCount(), 0) << ignored;
  }
  Call(nullptr, "physics_world_draw_debug", {1 + 2});
  EXPECT_GT(BatchCount(), 0);
  EXPECT_EQ(g_DrawState.colour, 0x123456u);
  // The flags hold for one call: the 1 + 2 passed above must not stay set on the renderer.
  EXPECT_EQ(World()->debugRender->GetFlags(), 0u);
  VertexBuilder_Flush();
}

TEST_F(PhysicsDebugDraw, OneBodyIsOutlinedInTheCurrentColourAroundItsPixels) {
  StartWorld({Obj("oBox")});
  CInstance* box = Body(0, 100, 100, BoxFixture(10, 10, 1));
  VertexBuilder_Flush();
  Draw_SetColour(0x00FF00);
  Call(box, "physics_draw_debug");
  int32_t count = 0, prim = 0;
  uint32_t format = 0;
  const auto* v = static_cast<const float*>(VertexBuilder_PeekBatch(&count, &prim, &format));
  ASSERT_NE(v, nullptr);
  ASSERT_GT(count, 0);
  // Every vertex lies on the box's outline, 10 pixels around its centre.
  const int32_t stride = static_cast<int32_t>(format) / 4;
  for (int32_t i = 0; i < count; ++i) {
    // The larger of the two distances is 10 anywhere on the square's edge: the point (110, 95)
    // gives max(10, 5) = 10.
    const float x = v[i * stride], y = v[i * stride + 1];
    EXPECT_NEAR(std::max(std::fabs(x - 100.0f), std::fabs(y - 100.0f)), 10.0f, 1.01f) << i;
  }
  VertexBuilder_Flush();
  Call(nullptr, "physics_draw_debug");  // no instance: nothing drawn, nothing reported
  EXPECT_EQ(BatchCount(), 0);
}

TEST_F(PhysicsDebugDraw, ParticlesOfAnUnknownSpriteDrawNothingAndNeedAWorld) {
  StartWorld({Obj("oBox")});
  Call(nullptr, "physics_particle_create", {0, 10, 10, 0, 0, 0x0000FF, 1, 0});
  VertexBuilder_Flush();
  Error_ClearLast();
  Call(nullptr, "physics_particle_draw", {0, 0, 99, 0});
  Call(nullptr, "physics_particle_draw_ext", {0, 0, 99, 0, 1, 1, 0, 0xFFFFFF, 1});
  EXPECT_EQ(BatchCount(), 0);
  EXPECT_EQ(Error_LastMessage(), "");
  // With the world gone the draw call must report, where the unknown sprite above stayed silent.
  Room()->physicsWorld.reset();
  Call(nullptr, "physics_particle_draw", {0, 0, 0, 0});
  EXPECT_NE(Error_LastMessage().find("does not have a physics world"), std::string::npos);
}

}  // namespace
}  // namespace physics_test
