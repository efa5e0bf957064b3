// Surfaces and the surface target stack: ids, nesting limits of the script stack and of the
// device's target levels, a new surface's first contents, and reading regions back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Platform/TBitmap.h"
#include "gpu/GpuTestSupport.h"

namespace {

// Exercises the surface functions on a real device: creating and freeing ids, nesting targets,
// resizing, reading pixels back and losing everything on a display reset. The surface table,
// target stack, id counter and last error are shared global state, so the fixture resets the
// surfaces on both sides of a test and clears the error before it; that is why tests can expect
// ids to start at 0. Tests that check pixels set a surface as target, may draw into it, reset the
// target and then copy a region into a TBitmap, which they destroy themselves.
class SurfaceRender : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    Error_ClearLast();
  }
  void TearDown() override {
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
  }
  // The quad starts at the origin and is flushed at once, so that it is submitted while the
  // caller's surface is still the target rather than after the reset that follows.
  void Fill(uint32_t colour, float size) {
    GpuTest_ColourQuad(0, 0, size, size, 0.5f, colour);
    VertexBuilder_Flush();
  }
};

TEST_F(SurfaceRender, IdsCountUpAndAreNotReusedAfterAFree) {
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8), 0);
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8), 1);
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8), 2);
  GR_Surface_Free(1, false);
  EXPECT_FALSE(GR_Surface_Exists(1));
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8), 3);
  // A freed id answers -1 for its width, so callers can tell it from a live surface.
  EXPECT_EQ(GR_Surface_GetWidth(1), -1);
  EXPECT_EQ(GR_Surface_GetWidth(3), 8);
  EXPECT_TRUE(GR_Surface_HasDepth(3));
}

// Setting the same surface again does not run into the device's eight levels, which the next test
// reaches with different surfaces. The limit met here is therefore the script stack's own,
// kSurfaceStackSize.
TEST_F(SurfaceRender, SeventeenNestedSetsOfOneSurfaceSucceedAndTheEighteenthIsRefused) {
  const int32_t s = GR_Surface_Create(16, 16, -1, kSurfaceFormatRGBA8);
  for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1)) << i;
  EXPECT_TRUE(Error_LastMessage().empty());
  EXPECT_FALSE(GR_Surface_SetTarget(0, s, -1));
  // This text begins with a capital S; the device's refusal in the next test uses a lower-case
  // one, so the exact comparison also shows which limit was hit.
  EXPECT_EQ(Error_LastMessage(),
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  // The refused set pushed nothing: as many resets as successful sets bring the target back to -1.
  for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_TRUE(GR_Surface_ResetTarget()) << i;
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  // Cleared so that the message checked below can only come from the extra reset.
  Error_ClearLast();
  EXPECT_FALSE(GR_Surface_ResetTarget());
  EXPECT_EQ(Error_LastMessage(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

TEST_F(SurfaceRender, RefusedDevicePushLeavesTheStackAsItWas) {
  std::vector<int32_t> ids;
  // Nine different surfaces: ids[0] to ids[7] fill the device's levels and ids[8] is the one
  // refused.
  for (int i = 0; i < 9; ++i) ids.push_back(GR_Surface_Create(4, 4, -1, kSurfaceFormatRGBA8));
  // Every set changes the target: the device has eight levels above its own.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, ids[i], -1)) << i;
  EXPECT_FALSE(GR_Surface_SetTarget(0, ids[8], -1));
  EXPECT_EQ(Error_LastMessage(),
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  // The script stack must not keep an entry for the refused set, or resets would no longer pair up
  // with the sets that succeeded.
  EXPECT_EQ(GR_Surface_StackDepth(), 8);
  EXPECT_EQ(GR_Surface_GetTarget(), ids[7]);
  // One reset per successful set; a ninth has nothing to pop and says so.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(GR_Surface_ResetTarget()) << i;
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(GR_D3D_RenderTargetLevel(), 0);
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  Error_ClearLast();
  EXPECT_FALSE(GR_Surface_ResetTarget());
  EXPECT_EQ(Error_LastMessage(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
}

TEST_F(SurfaceRender, NewSurfaceSetAndResetWithoutADrawReadsBackZero) {
  const int32_t s = GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  TBitmap* b = GR_Surface_Screenshot_Part(s, 0, 0, 8, 8);
  ASSERT_NE(b, nullptr);
  uint8_t* row = nullptr;
  int32_t pitch = 0;
  b->Lock(0, &row, &pitch);
  // Rows are 8 pixels of 4 bytes, so x counts 32 bytes; stepping by pitch allows for rows that are
  // not tightly packed.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(row[y * pitch + x], 0) << x << "," << y;
  b->Destroy();
}

TEST_F(SurfaceRender, TargetIsDrawnIntoAndTheViewportComesBack) {
  int32_t before[4];
  Graphics_GetViewport(before);
  const int32_t s = GR_Surface_Create(20, 10, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  int32_t during[4];
  Graphics_GetViewport(during);
  EXPECT_EQ(std::vector<int32_t>(during, during + 4), (std::vector<int32_t>{0, 0, 20, 10}));
  EXPECT_TRUE(GR_Surface_IsTarget(s));
  // The quad is larger than the 20 x 10 surface, so it reaches the last pixel, (19, 9), which is
  // read back below.
  Fill(0xFF00FF00u, 100);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  int32_t after[4];
  Graphics_GetViewport(after);
  EXPECT_EQ(std::vector<int32_t>(after, after + 4), std::vector<int32_t>(before, before + 4));
  EXPECT_FALSE(GR_Surface_IsTarget(s));
  TBitmap* b = GR_Surface_Screenshot_Part(s, 19, 9, 1, 1);
  ASSERT_NE(b, nullptr);
  uint8_t* row = nullptr;
  // A 1 x 1 bitmap has a single row, so the pitch is not needed.
  b->Lock(0, &row, nullptr);
  EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{0, 255, 0, 255}));
  b->Destroy();
}

TEST_F(SurfaceRender, ResizeOfASurfaceOnTheStackIsRefused) {
  const int32_t s = GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  EXPECT_FALSE(GR_Surface_Resize(s, 16, 16));
  EXPECT_NE(Error_LastMessage().find("It can not be resized until it has been removed"), std::string::npos);
  EXPECT_EQ(GR_Surface_GetWidth(s), 8);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  // The same surface can be resized once it is off the stack, and it keeps its format.
  EXPECT_TRUE(GR_Surface_Resize(s, 16, 4));
  EXPECT_EQ(GR_Surface_GetWidth(s), 16);
  EXPECT_EQ(GR_Surface_GetHeight(s), 4);
  EXPECT_EQ(GR_Surface_GetFormat(s), kSurfaceFormatRGBA8);
}

TEST_F(SurfaceRender, ApplicationSurfaceIsKeptFromAPlainFreeAndAnswersItsKeptSize) {
  g_ApplicationSurface.id = GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8);
  GR_Surface_Free(g_ApplicationSurface.id, false);
  EXPECT_TRUE(GR_Surface_Exists(g_ApplicationSurface.id));
  // The second argument forces the free; with false the application surface's id is left alone.
  GR_Surface_Free(g_ApplicationSurface.id, true);
  EXPECT_FALSE(GR_Surface_Exists(g_ApplicationSurface.id));
  g_ApplicationSurface.width = 640;
  // The application surface's id answers with the width kept in g_ApplicationSurface even though
  // the surface is gone, where another freed id gives -1.
  EXPECT_EQ(GR_Surface_GetWidth(g_ApplicationSurface.id), 640);
}

// Regions against a 100 x 100 surface filled red: what lies outside reads as zero.
TEST_F(SurfaceRender, ScreenshotOfARegionReadsZeroOutsideTheSurface) {
  const int32_t s = GR_Surface_Create(100, 100, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  Fill(0xFF0000FFu, 100);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  // The probe is in bitmap coordinates, so the surface pixel is (x + probeX, y + probeY). From
  // (50, 50), probe (49, 49) is the last surface pixel, (99, 99), and probe (50, 10) is (100, 60),
  // just outside. From (-10, -20), probe (9, 19) is (-1, -1) and probe (10, 20) is (0, 0).
  struct Case {
    int x, y, w, h;
    int probeX, probeY;
    int red;
  } cases[] = {
      {50, 50, 100, 100, 0, 0, 255},   {50, 50, 100, 100, 49, 49, 255}, {50, 50, 100, 100, 50, 10, 0},
      {50, 50, 100, 100, 10, 50, 0},   {-10, -20, 30, 30, 9, 19, 0},    {-10, -20, 30, 30, 10, 20, 255},
      {200, 200, 10, 10, 0, 0, 0},     {-50, 0, 20, 20, 19, 19, 0},
  };
  for (const Case& c : cases) {
    TBitmap* b = GR_Surface_Screenshot_Part(s, c.x, c.y, c.w, c.h);
    // A region wholly outside the surface still gives a bitmap of the full requested size, not
    // null.
    ASSERT_NE(b, nullptr) << c.x << "," << c.y;
    EXPECT_EQ(b->GetWidth(), c.w);
    EXPECT_EQ(b->GetHeight(), c.h);
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    b->Lock(0, &row, &pitch);
    // Red is the first of a pixel's four bytes, hence probeX * 4 with no further offset.
    EXPECT_EQ(row[c.probeY * pitch + c.probeX * 4], c.red) << c.x << "," << c.y << " at " << c.probeX << "," << c.probeY;
    b->Destroy();
  }
}

TEST_F(SurfaceRender, FormatNamesAndValidity) {
  EXPECT_STREQ(GR_Surface_FormatName(6), "surface_rgba8unorm");
  EXPECT_STREQ(GR_Surface_FormatName(9), "surface_r16float");
  EXPECT_STREQ(GR_Surface_FormatName(7), "surface_unknown");
  EXPECT_TRUE(GR_Surface_IsValidFormat(15));
  // Validity is not just an upper bound: 8 is refused although 15 is accepted.
  EXPECT_FALSE(GR_Surface_IsValidFormat(8));
  EXPECT_FALSE(GR_Surface_IsValidFormat(16));
}

}  // namespace

namespace {

TEST_F(SurfaceRender, DisplayResetFreesEverySurface) {
  const int32_t s = GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8);
  g_ApplicationSurface.id = GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8);
  ASSERT_TRUE(GR_D3D_Reset());
  EXPECT_FALSE(GR_Surface_Exists(s));
  // Unlike a plain free, the display reset does not spare the application surface, and its id
  // becomes a marker value.
  EXPECT_EQ(g_ApplicationSurface.id, kApplicationSurfaceFreed);
  // The counter goes on: a new surface never takes a freed id.
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, kSurfaceFormatRGBA8), 2);
}

}  // namespace
