// Lights as scripts see them and as the built-in shaders receive them: directions handed back as
// given, colours with opaque alpha, the ambient word unchanged, range checks, and the lighting
// switch reaching the render state.
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using Lights = ShapesTest;

// Defines lights through the draw_light_* built-ins and follows them to the script's view, the
// device copy in g_DeviceLights and the shader values in g_LightState. draw_light_get returns
// seven numbers: enabled, kind (0 directional, 1 point), three for direction or position, range
// and colour. The shader copy of a direction has its sign reversed, so (0, 0, 2) is normalised to
// z = 1 and stored there as -1.
TEST_F(Lights, DirectionalLightReadsBackNormalisedAndOpaque) {
  Run("draw_light_define_direction", {0, 0, 0, 2, 16777215});
  EXPECT_EQ(Reals("draw_light_get", {0}), (std::vector<double>{0, 0, 0, 0, 1, 1, 4294967295.0}));
  // The device copy keeps the direction as given, normalised, and is marked for upload.
  EXPECT_EQ(g_DeviceLights[0].kind, 0);
  EXPECT_FLOAT_EQ(g_DeviceLights[0].z, 1.0f);
  EXPECT_NE(g_StateManager.dirty & kStateDirtyLightConstants, 0u);
  EXPECT_FLOAT_EQ(g_LightState.direction[0][2], -1.0f);
}

TEST_F(Lights, PointLightKeepsPositionAndRangeAndIsOffUntilEnabled) {
  Run("draw_light_define_point", {3, 10, 20, 30, 100, 0x123456});
  EXPECT_EQ(Reals("draw_light_get", {3}), (std::vector<double>{0, 1, 10, 20, 30, 100, static_cast<double>(0xFF123456u)}));
  EXPECT_FALSE(g_DeviceLights[3].enabled);
  // Defining a light does not switch it on; this call changes element 0 from 0 to 1.
  Run("draw_light_enable", {3, 1});
  EXPECT_EQ(Reals("draw_light_get", {3})[0], 1.0);
  EXPECT_TRUE(g_DeviceLights[3].enabled);
  EXPECT_FLOAT_EQ(g_DeviceLights[3].range, 100.0f);
}

TEST_F(Lights, EveryColourByteSurvivesTheRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    // Over the loop each of the three bytes takes all 256 values, and the middle one runs
    // backwards so that swapped bytes show: b = 1 gives 0x01FE01.
    const uint32_t colour = static_cast<uint32_t>(b) | static_cast<uint32_t>(255 - b) << 8 | static_cast<uint32_t>(b) << 16;
    Run("draw_light_define_point", {1, 0, 0, 0, 1, static_cast<double>(colour)});
    EXPECT_EQ(Reals("draw_light_get", {1})[6], static_cast<double>(colour | 0xFF000000u)) << b;
  }
}

TEST_F(Lights, IndicesOutsideZeroToSevenAreRefused) {
  for (const char* name : {"draw_light_define_point", "draw_light_define_direction", "draw_light_enable"}) {
    for (double index : {8.0, -1.0}) {
      Error_ClearLast();
      // Enough values for the longest of the three calls; the index is refused whatever follows
      // it.
      ScriptArgs args{index, 1, 1, 1, 1, 1};
      ScriptResult r;
      CallInto(r, name, args);
      EXPECT_EQ(LastError(), "Light index out of range - must be between 0 and 7 (inclusive)") << name << index;
    }
  }
  Error_ClearLast();
  Run("draw_light_get", {8});
  EXPECT_EQ(LastError(), "draw_light_get() - light index out of range");
  Run("draw_light_get", {1, 2});
  EXPECT_EQ(LastError(), "draw_light_get() - wrong number of arguments - should take light index");
}

TEST_F(Lights, AmbientWordAndLightingSwitchReadBackAsGiven) {
  EXPECT_EQ(Real("draw_get_lighting"), 0.0);
  EXPECT_EQ(Real("draw_light_get_ambient"), static_cast<double>(0xFF000000u));
  Run("draw_light_define_ambient", {0x00FF00});
  // Unlike a light's colour, the ambient word gets no opaque alpha: 0x00FF00 comes back as 65280.
  EXPECT_EQ(Real("draw_light_get_ambient"), 65280.0);
  Run("draw_set_lighting", {1});
  EXPECT_EQ(Real("draw_get_lighting"), 1.0);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_Lighting), 1u);
}

}  // namespace
}  // namespace shapes_test
