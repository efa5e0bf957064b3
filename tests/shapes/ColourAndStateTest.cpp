// Colour built-ins and the draw state as scripts see them: channel arithmetic without masking,
// HSV conversions on the 0..255 scale, merge rounding, and the alpha and circle-precision rules.
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using ColourAndState = ShapesTest;

TEST_F(ColourAndState, ColourBuiltinsComputeChannelsHueAndMerges) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
  };
  const Case cases[] = {
      {"make_colour_rgb", {255, 255, 255}, 16777215},
      {"make_colour_rgb", {256, 0, 0}, 256},  // channels are not masked
      {"make_colour_rgb", {0, 0, -1}, -65536},
      {"make_color_rgb", {1, 2, 3}, 3 * 65536 + 2 * 256 + 1},
      {"make_colour_hsv", {0, 0, 255}, 16777215},
      {"make_colour_hsv", {0, 255, 255}, 255},
      {"make_colour_hsv", {300, 255, 255}, 255},  // hue clamped to 255, which is 360 degrees
      {"make_colour_hsv", {85, 255, 255}, 65280},
      {"merge_colour", {0, 16777215, 0.5}, 8421504},  // 127.5 rounds to the even 128
      {"merge_colour", {0, 255, 2.0}, 254},           // the amount is not clamped; low byte kept
      {"merge_colour", {0, 255, 1e30}, 0},            // beyond 64 bits a channel gives 0
      {"colour_get_hue", {65280}, 85},
      {"colour_get_hue", {0x808080}, 0},
      {"colour_get_saturation", {0x808080}, 0},
      {"colour_get_value", {0x0000FF}, 255},
      {"colour_get_red", {0x123456}, 0x56},
      {"colour_get_green", {0x123456}, 0x34},
      {"color_get_blue", {0x123456}, 0x12},
  };
  for (const Case& c : cases) {
    ScriptArgs args;
    for (double d : c.args) args.R(d);
    ScriptResult r;
    CallInto(r, c.name, args);
    EXPECT_EQ(r.Real(), c.expected) << c.name << "(" << c.args[0] << ", ...)";
  }
}

TEST_F(ColourAndState, AlphaIsKeptAsAByteAndStaysOutOfTheColour) {
  Run("draw_set_colour", {0x00FF00});
  Run("draw_set_alpha", {2});
  EXPECT_EQ(Real("draw_get_alpha"), 1.0);
  Run("draw_set_alpha", {0.5});
  EXPECT_EQ(g_DrawState.alphaByte, 127);
  EXPECT_EQ(Real("draw_get_alpha"), static_cast<double>(127.0f / 255.0f));
  EXPECT_EQ(Real("draw_get_colour"), 0x00FF00);
  EXPECT_EQ(Draw_GetColour(), 0x7F00FF00u);
  Run("draw_set_alpha", {std::nan("")});
  EXPECT_EQ(g_DrawState.alphaByte, 0);
  Run("draw_set_alpha", {-3});
  EXPECT_EQ(Real("draw_get_alpha"), 0.0);
}

TEST_F(ColourAndState, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
  for (auto [given, kept] : {std::pair{0, 4}, {5, 4}, {63, 60}, {64, 64}, {100, 64}, {-8, 4}, {24, 24}}) {
    Run("draw_set_circle_precision", {static_cast<double>(given)});
    EXPECT_EQ(Real("draw_get_circle_precision"), kept) << given;
    // The tables close the circle: the last entry lands back on the first.
    EXPECT_NEAR(g_DrawState.circleCos[kept], 1.0f, 1e-5f) << given;
    EXPECT_NEAR(g_DrawState.circleSin[kept], 0.0f, 1e-5f) << given;
  }
}

TEST_F(ColourAndState, QuadColoursCarryTheCornerTagInRedAndBlueLowBits) {
  uint32_t q[4];
  Draw_GetQuadColours(0xFFFFFF, 1.0f, q);
  for (uint32_t c : q) EXPECT_EQ(c, 0xFFFFFFFFu);
  Draw_GetQuadColours(0x123456, 1.5f, q);
  for (uint32_t c : q) EXPECT_EQ(c, 0xFF123456u);
  Run("shader_enable_corner_id", {1});
  Draw_GetQuadColours(0xFFFFFF, 1.0f, q);
  EXPECT_EQ(q[0], 0xFFFEFFFEu);
  EXPECT_EQ(q[1], 0xFFFEFFFFu);
  EXPECT_EQ(q[2], 0xFFFFFFFEu);
  EXPECT_EQ(q[3], 0xFFFFFFFFu);
}

TEST_F(ColourAndState, ColourAliasesShareOneBody) {
  for (auto [a, b] : {std::pair{"draw_set_color", "draw_set_colour"}, {"merge_color", "merge_colour"},
                      {"draw_vertex_texture_color", "draw_vertex_texture_colour"},
                      {"gpu_set_colorwriteenable", "gpu_set_colourwriteenable"}, {"gpu_set_tex_filter", "gpu_set_texfilter"}}) {
    const BuiltinFunctionEntry* first = Function_GetEntry(Function_FindBuiltIn(a));
    const BuiltinFunctionEntry* second = Function_GetEntry(Function_FindBuiltIn(b));
    ASSERT_NE(first, nullptr) << a;
    ASSERT_NE(second, nullptr) << b;
    EXPECT_EQ(first->function, second->function) << a;
  }
}

TEST_F(ColourAndState, ThreeDFamilyRegistersInItsFixedOrder) {
  // The family's first and last names and a run in the middle keep their relative indices.
  const int32_t first = Function_FindBuiltIn("matrix_build_identity");
  ASSERT_GE(first, 0);
  EXPECT_EQ(Function_FindBuiltIn("matrix_stack_is_empty"), first + 16);
  EXPECT_EQ(Function_FindBuiltIn("draw_texture_flush"), first + 17);
  EXPECT_EQ(Function_FindBuiltIn("draw_flush"), first + 18);
  EXPECT_EQ(Function_FindBuiltIn("gpu_get_blendenable"), first + 19);   // 29 single-state getters
  EXPECT_EQ(Function_FindBuiltIn("gpu_set_blendenable"), first + 48);   // 25 single-state setters
  EXPECT_EQ(Function_FindBuiltIn("gpu_set_tex_filter"), first + 73);    // 40 sampler names
  EXPECT_EQ(Function_FindBuiltIn("gpu_push_state"), first + 113);
  EXPECT_EQ(Function_FindBuiltIn("draw_light_define_direction"), first + 119);
  EXPECT_EQ(Function_FindBuiltIn("draw_get_lighting"), first + 126);
  // It comes right after the interaction family and before the particles.
  EXPECT_LT(Function_FindBuiltIn("keyboard_check"), first);
}

}  // namespace
}  // namespace shapes_test
