// The enemies' Draw events on the null graphics device: the bars' rectangles read back from the
// open vertex batch, and the debug view drawn without a report.
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_MatrixStack.h"
#include "enemies/EnemyTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace enemies_test {
namespace {

class EnemyDrawTest : public EnemyTest {
 protected:
  void SetUp() override {
    EnemyTest::SetUp();
    Timing_Init();
    GpuTest_ResetGlobals();
    GR_D3D_UseNullDevice(true);
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    Draw_ResetState();
    MatrixStack_Reset();
    VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatTextured, 4096);
    VertexBuilder_ReturnVerts(4096);
  }
  void TearDown() override {
    Draw_ResetState();
    MatrixStack_Reset();
    GpuTest_ResetGlobals();
    EnemyTest::TearDown();
  }

  // The x bounds of the open batch's vertices (filled shapes batch as untextured quads of the
  // 24-byte format) whose y lies within [y1, y2].
  static bool BarBounds(float y1, float y2, float* left, float* right) {
    int32_t count = 0, prim = 0;
    uint32_t format = 0;
    const void* v = VertexBuilder_PeekBatch(&count, &prim, &format);
    if (v == nullptr || format != kVertexFormatTextured) return false;
    const auto* t = static_cast<const DrawTexturedVertex*>(v);
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
      if (t[i].y < y1 - 0.01f || t[i].y > y2 + 0.01f) continue;
      *left = any ? std::min(*left, t[i].x) : t[i].x;
      *right = any ? std::max(*right, t[i].x) : t[i].x;
      any = true;
    }
    return any;
  }
};

TEST_F(EnemyDrawTest, GuardBarsShowHalfHealthAndHalfStunAboveItsMask) {
  Player(600, 400);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 100);
  SetVar(g, g_EnemyVars.maxHp, 10);
  SetVar(g, g_EnemyVars.hp, 5);
  SetVar(g, g_EnemyVars.stunAmt, 150);
  vls_Object_obj_ai_guard_Draw_0(g, g);
  float left = 0, right = 0;
  ASSERT_TRUE(BarBounds(72, 75, &left, &right));
  EXPECT_NEAR(left, 84, 1);
  EXPECT_NEAR(right, 100, 1.5);  // 50 % of the 32-pixel bar from the left (filled rectangles reach x2 + 1)
  ASSERT_TRUE(BarBounds(77, 79, &left, &right));
  EXPECT_NEAR(left, 84, 1);
  EXPECT_NEAR(right, 100, 1.5);
}

TEST_F(EnemyDrawTest, FullHealthDrawsNoBarAndTheDebugViewLeavesGreenOrRed) {
  Player(150, 100);
  CInstance* g = Enemy(kObjGuard, vls_Object_obj_ai_guard_Create_0, 100, 100);
  SetVar(g, g_EnemyVars.direction, 0);
  vls_Object_obj_ai_guard_Draw_0(g, g);
  float left = 0, right = 0;
  EXPECT_FALSE(BarBounds(72, 79, &left, &right));

  SetGlobal(g_EnemyVars.debug, GValue::Bool(true));
  Run(vls_Script_qorin_set_state, g, {GValue::Int64(2)});
  Error_ClearLast();
  vls_Object_obj_ai_guard_Draw_0(g, g);
  const double colour = GameCode_Call(nullptr, nullptr, g_EnemyFns.draw_get_color, {}).Real();
  EXPECT_TRUE(colour == 65280 || colour == 255) << colour;
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(EnemyDrawTest, HelpLineSitsAboveTheBottomOfViewZeroCamerasPort) {
  // View 0 holds camera 2; the port of view 2 is 720 high, so the line starts at (16, 688).
  Room()->views[0].camera = 2;
  Room()->views[2].hport = 720;
  CInstance* c = At(kObjObstacle, 0, 0);
  vls_Object_obj_ai_control_Draw_64(c, c);
  int32_t count = 0, prim = 0;
  uint32_t format = 0;
  const auto* t = static_cast<const DrawTexturedVertex*>(VertexBuilder_PeekBatch(&count, &prim, &format));
  ASSERT_GT(count, 0);
  float x1 = 1e9f, y1 = 1e9f;
  for (int32_t i = 0; i < count; ++i) x1 = std::min(x1, t[i].x), y1 = std::min(y1, t[i].y);
  EXPECT_NEAR(x1, 16, 2);
  EXPECT_NEAR(y1, 688, 4);
  EXPECT_EQ(GameCode_Call(nullptr, nullptr, g_EnemyFns.draw_get_color, {}).Real(), 16777215);
}

TEST_F(EnemyDrawTest, RotatedRectangleFillsItsTurnedCorners) {
  Run(vls_Script_draw_rectangle_rotated, nullptr, {100, 100, 0, -10, 50, 10, 90});
  int32_t count = 0, prim = 0;
  uint32_t format = 0;
  const auto* t = static_cast<const DrawTexturedVertex*>(VertexBuilder_PeekBatch(&count, &prim, &format));
  ASSERT_EQ(count, 6);  // two filled triangles when the outline flag is left out
  ASSERT_EQ(prim, kPrimTriangleList);
  float x1 = 1e9f, x2 = -1e9f, y1 = 1e9f, y2 = -1e9f;
  for (int32_t i = 0; i < count; ++i) {
    x1 = std::min(x1, t[i].x), x2 = std::max(x2, t[i].x);
    y1 = std::min(y1, t[i].y), y2 = std::max(y2, t[i].y);
  }
  // Pointing up the screen: x 90 to 110, y 50 to 100 (the triangle drawing adds its one-pixel offset).
  EXPECT_NEAR(x2 - x1, 20, 0.01);
  EXPECT_NEAR(y2 - y1, 50, 0.01);
  EXPECT_NEAR(x1, 90, 1.01);
  EXPECT_NEAR(y1, 50, 1.01);
}

}  // namespace
}  // namespace enemies_test
