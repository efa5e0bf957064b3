// Matrices, the 2D view and its visible bounds, the batcher's merging and the present's pacing
// rules, on the null device.
#include <gtest/gtest.h>

#include "GpuTestSupport.h"

namespace {

// Exercises the matrix builders, the view state, the vertex batcher, presenting, swap chain
// handling and device loss by driving the graphics globals and then comparing them with expected
// values. Where a test is about device traffic, it reads the null device's log, whose lines give
// each call's name and arguments. That log keeps growing during a test, so a count covers
// everything since the fixture's setup or the last explicit clear. Vertices only reach the log as
// a draw once the batcher is flushed, either directly or by a change of state. Taking the console
// text empties it, so each later check sees new messages only.
void ExpectMatrixNear(const float* got, const float* want) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "element " << i;
}

TEST(MatrixMath, OrthoGivesTheScalesAndDepthOffsetOrTheIdentity) {
  float m[16];
  Matrix_BuildOrtho(m, 640, 480, -16000, 16000);
  EXPECT_FLOAT_EQ(m[0], 2.0f / 640);
  EXPECT_FLOAT_EQ(m[5], 2.0f / 480);
  // The depth range is 16000 - (-16000) = 32000 long, and the offset 16000 / 32000 = 0.5 puts z =
  // 0 in the middle of the 0 to 1 depth range.
  EXPECT_FLOAT_EQ(m[10], 1.0f / 32000);
  EXPECT_FLOAT_EQ(m[14], 0.5f);
  EXPECT_EQ(m[15], 1.0f);
  float identity[16];
  Matrix_Identity(identity);
  // Zero width, zero height and equal near and far would each divide by zero, so the builder must
  // answer with the identity for them.
  const float degenerate[3][4] = {{0, 480, 1, 2}, {640, 0, 1, 2}, {640, 480, 3, 3}};
  for (const float* args : degenerate) {
    Matrix_BuildOrtho(m, args[0], args[1], args[2], args[3]);
    ExpectMatrixNear(m, identity);
  }
}

TEST(MatrixMath, RotationZOfNinetyTurnsXIntoMinusY) {
  float m[16];
  Matrix_BuildRotationZ(m, 90.0f);
  // Points are row vectors multiplied from the left, so x is built from elements 0, 4 and 12, with
  // the translation in the last row.
  const float x = 1.0f * m[0] + 0.0f * m[4] + m[12];
  const float y = 1.0f * m[1] + 0.0f * m[5] + m[13];
  EXPECT_NEAR(x, 0.0f, 1e-6f);
  EXPECT_NEAR(y, -1.0f, 1e-6f);
}

TEST(MatrixMath, SafeMultiplyMayWriteIntoItsLeftOperand) {
  float a[16], b[16], expected[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<float>(i + 1);
    b[i] = static_cast<float>(16 - i) * 0.5f;
  }
  Matrix_Multiply(expected, a, b);
  // The destination is also an input here. Writing the product straight into it would overwrite
  // elements of a row that are still needed for the rest of that row.
  Matrix_MultiplySafe(a, a, b);
  ExpectMatrixNear(a, expected);
}

TEST(MatrixMath, InverseOfSingularLeavesTheMatrix) {
  // An all-zero matrix has determinant 0: the call must report failure and leave its argument as
  // it was.
  float m[16] = {};
  EXPECT_FALSE(Matrix_Inverse(m));
  for (float v : m) EXPECT_EQ(v, 0.0f);
  float t[16];
  Matrix_BuildRotationZ(t, 30.0f);
  // With a translation added, the inverse has to undo the shift as well as the rotation, which a
  // mere transpose would not do.
  t[12] = 5.0f;
  float inverse[16];
  memcpy(inverse, t, sizeof t);
  ASSERT_TRUE(Matrix_Inverse(inverse));
  float product[16], identity[16];
  Matrix_Multiply(product, t, inverse);
  Matrix_Identity(identity);
  ExpectMatrixNear(product, identity);
}

TEST_F(GpuNullFixture, WorldTranslationKeepsBothProductsUpToDate) {
  float world[16];
  Matrix_Identity(world);
  world[12] = 10.0f;
  // Cleared first, so the equality at the end shows that setting the world matrix marks the
  // matrices and nothing else.
  g_StateManager.dirty = 0;
  Graphics_SetMatrix(kMatrixWorld, world);
  float wv[16], wvp[16];
  Matrix_Multiply(wv, world, Graphics_GetMatrixPtr(kMatrixView));
  Matrix_Multiply(wvp, wv, Graphics_GetMatrixPtr(kMatrixProjection));
  ExpectMatrixNear(Graphics_GetMatrixPtr(kMatrixWorldView), wv);
  ExpectMatrixNear(Graphics_GetMatrixPtr(kMatrixWorldViewProjection), wvp);
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyMatrices);
}

TEST_F(GpuNullFixture, SettingTheSameViewStillFlushesAndMarksTheFrustum) {
  GpuTest_ColourQuad(0, 0, 4, 4, 0, 0xFFFFFFFF);
  // Asking for the planes brings them up to date and clears the changed flag, so the flag seen
  // later can only come from setting the view.
  Graphics_GetFrustumPlanes();
  ASSERT_FALSE(g_MatrixStore.viewProjectionChanged);
  Graphics_SetMatrix(kMatrixView, Graphics_GetMatrixPtr(kMatrixView));
  EXPECT_TRUE(g_MatrixStore.viewProjectionChanged);
  // No explicit flush was made: the quad queued under the old view was drawn by the matrix call
  // itself.
  EXPECT_EQ(Calls("Draw").size(), 1u);
}

TEST_F(GpuNullFixture, MatricesWithoutADeviceAreIgnored) {
  GR_D3D_Shutdown();
  Graphics_ResetMatrices();
  float world[16];
  Matrix_BuildRotationZ(world, 45.0f);
  Graphics_SetMatrix(kMatrixWorld, world);
  // The reset left the identity, whose first element is 1; had the 45 degree rotation been stored,
  // it would be about 0.707.
  EXPECT_EQ(Graphics_GetMatrixPtr(kMatrixWorld)[0], 1.0f);
}

TEST_F(GpuNullFixture, ViewMapsTheRectangleOntoClipSpaceTopDown) {
  Graphics_SetView(0, 0, 64, 64, 0);
  const float* m = Graphics_GetMatrixPtr(kMatrixWorldViewProjection);
  auto clip = [m](float x, float y, int column) { return x * m[column] + y * m[4 + column] + m[12 + column]; };
  EXPECT_NEAR(clip(0, 0, 0), -1.0f, 1e-5f);
  EXPECT_NEAR(clip(0, 0, 1), 1.0f, 1e-5f);  // room top is clip top
  EXPECT_NEAR(clip(64, 64, 0), 1.0f, 1e-5f);
  EXPECT_NEAR(clip(64, 64, 1), -1.0f, 1e-5f);
}

TEST_F(GpuNullFixture, VisibleBoundsKeepTheMarginOrTurnWithTheAngle) {
  // So small an angle counts as no rotation, and the bounds stay the rectangle widened by 0.999 on
  // each side.
  Graphics_SetViewArea(10, 20, 100, 50, 0.0005f);
  const float* b = g_GraphicsFrame.visibleBounds;
  EXPECT_FLOAT_EQ(b[0], 10 - 0.999f);
  EXPECT_FLOAT_EQ(b[1], 20 - 0.999f);
  EXPECT_FLOAT_EQ(b[2], 110 + 0.999f);
  EXPECT_FLOAT_EQ(b[3], 70 + 0.999f);
  // A quarter turn swaps the extents: the 100 x 50 area covers 50 x 100 around the same centre, x
  // = 10 + 100 / 2 = 60. The pointer b still reads the live bounds, so it sees the new values.
  Graphics_SetViewArea(10, 20, 100, 50, 90.0f);
  EXPECT_NEAR(b[2] - b[0], 50.0f, 1e-3f);
  EXPECT_NEAR(b[3] - b[1], 100.0f, 1e-3f);
  EXPECT_NEAR((b[0] + b[2]) / 2, 60.0f, 1e-3f);  // centre kept
}

TEST_F(GpuNullFixture, ViewAreaFromACameraMatchesItsRectangle) {
  float view[16], projection[16];
  Matrix_BuildLookAt(view, 150, 100, -16000, 150, 100, 0, 0, 1, 0);
  // The negative height flips y, yet the area must come out with a positive one. Centred on (150,
  // 100), a 200 x 100 rectangle starts at 150 - 100 = 50 and 100 - 50 = 50.
  Matrix_BuildOrtho(projection, 200, -100, 1, 32000);
  Graphics_UpdateViewArea(view, projection, nullptr, nullptr);
  const float* a = g_GraphicsFrame.viewArea;
  EXPECT_NEAR(a[0], 50.0f, 1e-2f);
  EXPECT_NEAR(a[1], 50.0f, 1e-2f);
  EXPECT_NEAR(a[2], 200.0f, 1e-2f);
  EXPECT_NEAR(a[3], 100.0f, 1e-2f);
  // A perspective projection shows no fixed rectangle of the room, so the area's entries checked
  // here fall to 0.
  Matrix_BuildPerspective(projection, 200, 100, 1, 100);
  Graphics_UpdateViewArea(view, projection, nullptr, nullptr);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[4], 0.0f);
}

TEST_F(GpuNullFixture, QuadsOfOneTextureMergeOnceTheStagingHoldsThem) {
  auto quad = [] {
    // A textured vertex takes 24 bytes: position, colour and texture coordinates. In the log,
    // primitive 4 is the triangle list, followed by the vertex count.
    void* v = VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatTextured, 6);
    memset(v, 0, 6 * 24);
  };
  quad();
  quad();  // a fresh staging buffer holds ten vertices: the first quad goes alone
  VertexBuilder_Flush();
  const std::vector<std::string> first = Calls("Draw");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].substr(0, 8), "Draw 4 6");
  EXPECT_EQ(first[1].substr(0, 8), "Draw 4 6");
  HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  // The staging buffer has room for both quads by now, so 6 + 6 vertices leave in a single draw of
  // 12.
  quad();
  quad();
  VertexBuilder_Flush();
  ASSERT_EQ(Calls("Draw").size(), 1u);
  EXPECT_EQ(Calls("Draw")[0].substr(0, 9), "Draw 4 12");
}

TEST_F(GpuNullFixture, FansExpandAndStripsNeverContinue) {
  // A fan of n vertices becomes a list of n - 2 triangles: 5 vertices give 3 triangles, or 9 list
  // vertices.
  void* fan = VertexBuilder_AllocVerts(kPrimTriangleFan, nullptr, kVertexFormatColour, 5);
  memset(fan, 0, 5 * 16);
  // Two vertices make no triangle, so this request adds nothing to the draws, but the memory it
  // returns must still be writable.
  void* small = VertexBuilder_AllocVerts(kPrimTriangleFan, nullptr, kVertexFormatColour, 2);
  memset(small, 0, 2 * 16);
  // Appending one strip to another would create triangles joining the two, so each strip keeps a
  // draw of its own.
  for (int i = 0; i < 2; ++i) memset(VertexBuilder_AllocVerts(kPrimTriangleStrip, nullptr, kVertexFormatColour, 4), 0, 64);
  VertexBuilder_Flush();
  const std::vector<std::string> draws = Calls("Draw");
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].substr(0, 8), "Draw 4 9");
  EXPECT_EQ(draws[1].substr(0, 8), "Draw 5 4");
  EXPECT_EQ(draws[2].substr(0, 8), "Draw 5 4");
}

TEST_F(GpuNullFixture, AStateChangeBetweenTwoRequestsSplitsThem) {
  GpuTest_ColourQuad(0, 0, 4, 4, 0, 0xFFFFFFFF);
  // The first quad is still pending here. It has to be drawn before the new cull mode reaches the
  // device, or it would be drawn with a state set after it.
  g_RenderStateManager.SetRenderState(kRS_CullMode, 2);
  GpuTest_ColourQuad(0, 0, 4, 4, 0, 0xFFFFFFFF);
  VertexBuilder_Flush();
  const std::vector<std::string>& log = Log();
  std::vector<std::string> order;
  for (const std::string& line : log) {
    // Six characters are enough to tell the two calls apart and drop the arguments that don't
    // matter to the order.
    if (line.rfind("Draw", 0) == 0 || line.rfind("SetRasterizerState", 0) == 0) order.push_back(line.substr(0, 6));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Draw 4", "SetRas", "Draw 4"}));
  void* v = VertexBuilder_AllocVerts(kPrimTriangleList, nullptr, kVertexFormatColour, 6);
  memset(v, 0, 6 * 16);
  // Gives back the last 2 of the 6 vertices just requested, so the flush draws only 4.
  VertexBuilder_ReturnVerts(2);
  HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  VertexBuilder_Flush();
  EXPECT_EQ(Calls("Draw")[0].substr(0, 8), "Draw 4 4");
}

TEST_F(GpuNullFixture, PendingResetPresentsNothing) {
  const int32_t presents = g_PresentTiming.presentCounter;
  // While a reset is pending, a present must neither reach the device nor move the counter; once
  // the flag is lowered, the same call does both.
  g_Display.resetRequested = true;
  PresentM();
  EXPECT_EQ(g_PresentTiming.presentCounter, presents);
  EXPECT_TRUE(Calls("Present").empty());
  g_Display.resetRequested = false;
  PresentM();
  EXPECT_EQ(g_PresentTiming.presentCounter, presents + 1);
  EXPECT_EQ(GetMeasuredFramePeriod(), -1);
}

TEST_F(GpuNullFixture, FirstTimedFrameNeverWaitsThenFramesArePaced) {
  Present_SetFrameRate(true, 50);
  // Both display rates are fixed to the requested 50 so that the expected period, 1000000 / 50 =
  // 20000 microseconds, doesn't depend on the machine. The check below allows 1000 microseconds
  // less.
  g_PresentTiming.compositionRate = g_PresentTiming.refreshRate = 50.0f;
  const int64_t start = Timing_Time();
  EXPECT_TRUE(Timing_WaitForFrame());  // answers true only when it did not sleep
  EXPECT_FALSE(Timing_WaitForFrame());  // a whole period of 20 ms is left to wait
  EXPECT_GE(Timing_Time() - start, 19000);
  Present_SetFrameRate(false, 0);
  EXPECT_TRUE(Timing_WaitForFrame());  // no frame rate: never waits
  // Switching pacing off with a rate of 0 stores 60 rather than 0.
  EXPECT_EQ(g_PresentTiming.frameRate, 60);
}

TEST_F(GpuNullFixture, BlankWaitsFollowSyncedPresentsAndFrameStatisticsMeasureTheirSpacing) {
  // Nothing presented in step with the display yet: a blank wait has nothing to go by and is
  // skipped, without giving up blank timing.
  g_FrameState.timingMethod = 2;
  g_Display.sync = true;
  PresentM();
  EXPECT_EQ(debug.Take(), "");
  EXPECT_FALSE(g_PresentTiming.vsyncTimingUnsupported);
  EXPECT_EQ(Calls("Present"), (std::vector<std::string>{"Present 0"}));

  g_FrameState.timingMethod = 3;
  g_FrameState.swapInterval = 1;
  Present_SetFrameRate(false, 0);  // no pacing wait: only the presents matter here
  HostGpuFrameStatistics none;
  EXPECT_FALSE(HostGpu_GetFrameStatistics(GR_D3D_SwapChain(), &none));  // the last present did not sync
  PresentM();
  EXPECT_EQ(GetMeasuredFramePeriod(), 1000000 / 60);  // the first statistics give the frame rate's period
  HostGpuFrameStatistics first;
  ASSERT_TRUE(HostGpu_GetFrameStatistics(GR_D3D_SwapChain(), &first));
  PresentM();
  PresentM();
  HostGpuFrameStatistics last;
  ASSERT_TRUE(HostGpu_GetFrameStatistics(GR_D3D_SwapChain(), &last));
  // Exactly two presents lie between the two samples, which is why the measured period is the
  // elapsed time divided by 2.
  EXPECT_EQ(last.presentCount, first.presentCount + 2);
  const double micros = static_cast<double>(last.syncTime - first.syncTime) * 1e6 / static_cast<double>(last.frequency);
  EXPECT_EQ(GetMeasuredFramePeriod(), static_cast<int64_t>(micros / 2));
  // Sync times are raw counter ticks: the start count is subtracted before scaling to
  // microseconds, which puts the blank on the timer's own time base.
  EXPECT_EQ(g_PresentTiming.lastVerticalBlank,
            static_cast<int64_t>(static_cast<double>(last.syncTime - Timing_StartCount()) * 1e6 /
                                 static_cast<double>(last.frequency)));
  // A measured period needs both a nonzero swap interval and the matching timing method; taking
  // away either one gives -1 even though statistics exist.
  g_FrameState.swapInterval = 0;
  EXPECT_EQ(GetMeasuredFramePeriod(), -1);
  g_FrameState.swapInterval = 1;
  g_FrameState.timingMethod = 1;
  EXPECT_EQ(GetMeasuredFramePeriod(), -1);

  // With a blank seen, a wait lands on the next expected one and is counted in the ring.
  WaitForVBlanks(1);
  EXPECT_EQ(g_PresentTiming.waitCount, 1);
  EXPECT_EQ(debug.Take(), "");
  // A reset may change the display, so it must forget both the verdict that blank timing doesn't
  // work and the waits counted so far.
  g_PresentTiming.vsyncTimingUnsupported = true;
  GraphicsResetM();
  EXPECT_FALSE(g_PresentTiming.vsyncTimingUnsupported);
  EXPECT_EQ(g_PresentTiming.waitCount, 0);
  g_FrameState.swapInterval = 0;
  g_Display.sync = false;
  Present_SetFrameRate(true, 60);
}

TEST_F(GpuNullFixture, AntialiasLevelMustShareABitWithTheDevice) {
  SetAntialiasLevel(4);
  EXPECT_EQ(g_Display.antialias, 4);
  // The level is matched as a bit: 4 & (2 | 4 | 8) keeps 4, while 16 shares no bit with the
  // offered levels and becomes 0.
  SetAntialiasLevel(16);  // the null device offers 2, 4 and 8
  EXPECT_EQ(g_Display.antialias, 0);
  Display_RequestReset(2, true);
  EXPECT_TRUE(g_Display.resetRequested);
  EXPECT_TRUE(g_Display.sync);
}

}  // namespace

namespace {

TEST_F(GpuNullFixture, SwapChainResizesInPlaceButRebuildsWhenSyncChanges) {
  CreateSwapChain(nullptr, 32, 16, 0);
  EXPECT_EQ(Calls("ResizeSwapChain"), (std::vector<std::string>{"ResizeSwapChain 32 16"}));
  EXPECT_TRUE(Calls("CreateSwapChain").empty());
  SetVSync(true);
  // The size is unchanged from the previous call, so only the different sync setting can cause
  // this rebuild.
  CreateSwapChain(nullptr, 32, 16, 0);
  EXPECT_EQ(Calls("CreateSwapChain"), (std::vector<std::string>{"CreateSwapChain 32 16"}));
  EXPECT_EQ(debug.Take(), "VSync setting changed (was: 0, want: 1) - need to recreate swap chain\n");
  CreateSwapChain(nullptr, 0, 16, 0);
  EXPECT_EQ(debug.Take(), "Not recreating swapchain as requested dimensions (0) by (16) are invalid\n");
  // The refused request with width 0 leaves the existing chain and its recorded size alone.
  EXPECT_EQ(g_Display.swapChainWidth, 32);
}

// Exclusive fullscreen takes a swap chain made for it, and leaves it before that chain goes;
// borderless fullscreen and resets within a mode only resize.
TEST_F(GpuNullFixture, ExclusiveFullscreenRebuildsTheSwapChainOnEachChangeOfIt) {
  const auto rebuilds = [this] { return Calls("CreateSwapChain").size(); };
  Display_SetFullscreen(true, false);
  GR_D3D_Reset();
  EXPECT_EQ(rebuilds(), 1u);
  EXPECT_NE(debug.Take().find("Fullscreen state changed (was: 0, want: 1) - need to recreate swap chain\n"),
            std::string::npos);
  // Nothing about the mode changes here, so the reset keeps the swap chain and only sets the
  // exclusive state again.
  Display_RequestReset(0, false);
  GR_D3D_Reset();
  EXPECT_EQ(rebuilds(), 1u);
  SetVSync(true);  // a rebuild in exclusive fullscreen leaves it first, and the reset takes it again
  GR_D3D_Reset();
  EXPECT_EQ(rebuilds(), 2u);
  // In order: entering, the reset within the mode, then leaving and retaking around the rebuild
  // for the new sync setting.
  EXPECT_EQ(Calls("SetFullscreenState"),
            (std::vector<std::string>{"SetFullscreenState 1", "SetFullscreenState 1", "SetFullscreenState 0",
                                      "SetFullscreenState 1"}));
  // Neither the return to a window nor the step to borderless, logged as state 2, adds a rebuild.
  Display_SetFullscreen(false, false);
  GR_D3D_Reset();
  Display_SetFullscreen(true, true);
  GR_D3D_Reset();
  EXPECT_EQ(rebuilds(), 2u);
  EXPECT_EQ(Calls("SetFullscreenState").back(), "SetFullscreenState 2");
  EXPECT_EQ(debug.Take().find("Fullscreen state changed"), std::string::npos);
}

TEST_F(GpuNullFixture, ReporterNamesTheFileAndFallsSilentOnceTheDeviceIsLost) {
  GR_D3D_ReportHResult(0, "ok", "a/b.cpp", 1);  // success codes are not failures
  EXPECT_EQ(release.Take(), "");
  GR_D3D_ReportHResult(kHResultDeviceRemoved, "Present", "C:\\src\\Flip.cpp", 7);
  // Only the last path component is reported, with its leading backslash.
  EXPECT_EQ(debug.Take(),
            "Win32 function failed: HRESULT: 0x887a0005\n\nCall: Present at line 7 in file \\Flip.cpp\n"
            "Device lost - reason: 0x887a0005\n");
  GR_D3D_ReportHResult(kHResultFail, "later", "x.cpp", 2);
  // The release console hasn't been emptied since before the device-lost report, so this also
  // shows that report went to the debug console alone.
  EXPECT_EQ(release.Take(), "");
  EXPECT_EQ(debug.Take(), "");
}

}  // namespace

namespace {

TEST_F(GpuNullFixture, FrustumOfTheViewHoldsItsRectangle) {
  Graphics_SetView(0, 0, 64, 32, 0);
  const float(*planes)[4] = Graphics_GetFrustumPlanes();
  auto inside = [planes](float x, float y, float z) {
    for (int i = 0; i < 6; ++i) {
      // The plane normals point inward: a point is inside when its signed distance to all six is
      // not negative, give or take the tolerance for rounding.
      if (planes[i][0] * x + planes[i][1] * y + planes[i][2] * z + planes[i][3] < -1e-3f) return false;
    }
    return true;
  };
  EXPECT_TRUE(inside(1, 1, 0));
  EXPECT_TRUE(inside(63, 31, 0));
  EXPECT_FALSE(inside(-2, 10, 0));
  EXPECT_FALSE(inside(10, 34, 0));
  EXPECT_FALSE(inside(10, 10, -16002));  // behind the eye
}

TEST_F(GpuNullFixture, SettingTheSameSizeAgainChangesNothing) {
  g_GraphicsFrame.viewArea[0] = 5.0f;  // a marker a new view would overwrite
  Graphics_SetSize(64, 64);
  EXPECT_EQ(g_GraphicsFrame.viewArea[0], 5.0f);
  EXPECT_TRUE(Calls("SetViewport").empty());
  Graphics_SetSize(20, 10);
  EXPECT_EQ(Calls("SetViewport"), (std::vector<std::string>{"SetViewport 0 0 20 10"}));
  EXPECT_EQ(g_GraphicsFrame.viewArea[2], 20.0f);
}

TEST_F(GpuNullFixture, RecreatedDeviceKeepsDrawingIntoTheFrameTarget) {
  ASSERT_TRUE(Graphics_BeginFrame());
  RecreateDevice();
  ASSERT_NE(GR_D3D_Device(), nullptr);
  EXPECT_TRUE(g_Display.deviceReady);
  EXPECT_EQ(GR_D3D_GetRenderTarget(), GR_D3D_GetFrameTarget());
  // A new device has received none of the earlier state, so everything must be marked for sending
  // again before the next draw.
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyAll);
  GpuTest_ColourQuad(0, 0, 4, 4, 0, 0xFFFFFFFF);
  VertexBuilder_Flush();
  EXPECT_EQ(Calls("Draw").size(), 1u);
}

}  // namespace

namespace {

TEST_F(GpuNullFixture, FullscreenTakesTheDisplayAndWindowedReturnsToTheSavedSize) {
  Display_SetFullscreen(true, false);
  EXPECT_TRUE(g_Display.resetRequested);
  GR_D3D_Reset();
  EXPECT_FALSE(g_Display.resetRequested);
  EXPECT_EQ(Calls("SetFullscreenState"), (std::vector<std::string>{"SetFullscreenState 1"}));
  EXPECT_TRUE(g_Display.exclusiveActive);
  EXPECT_NE(debug.Take().find("Successfully set fullscreen state during resize\n"), std::string::npos);
  // Requested while still fullscreen, this is the size the window takes on its return: display,
  // swap chain and graphics size must all follow it.
  Display_RequestSize(40, 30);
  Display_SetFullscreen(false, false);
  GR_D3D_Reset();
  EXPECT_EQ(Calls("SetFullscreenState").back(), "SetFullscreenState 0");
  EXPECT_FALSE(g_Display.exclusiveActive);
  EXPECT_EQ(g_Display.currentWidth, 40);
  EXPECT_EQ(g_Display.swapChainHeight, 30);
  int32_t w = 0, h = 0;
  Graphics_GetSize(&w, &h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
}

}  // namespace

namespace {

TEST_F(GpuNullFixture, SurfaceFormatsWithAndWithoutADevice) {
  EXPECT_TRUE(GR_D3D_IsSurfaceFormatSupported(11));  // 4-bit RGBA: GL renders into it
  EXPECT_FALSE(GR_D3D_IsSurfaceFormatSupported(8));
  GR_D3D_Shutdown();
  struct Case {
    int32_t format;
    bool supported;
  };
  // Without a device the answers come from fixed defaults, and format 11, accepted a moment ago
  // with the device, is now refused.
  const Case cases[] = {{5, false}, {6, true}, {7, false}, {8, false}, {9, true}, {10, true},
                        {11, false}, {12, true}, {13, true}, {14, true}, {15, true}, {16, false}};
  for (const Case& c : cases) EXPECT_EQ(GR_D3D_IsSurfaceFormatSupported(c.format), c.supported) << c.format;
}

}  // namespace

namespace {

TEST_F(GpuFixtureBase, DisplayWithoutAWindowOrDeviceDoesNotStart) {
  // This fixture doesn't switch the null device on, so the missing window makes the start fail,
  // and the frame calls must then answer false.
  EXPECT_FALSE(GR_D3D_Init(nullptr, 64, 64, 0));
  EXPECT_EQ(release.Take(), "GR_D3D_Init: there is no window to display on\n");
  EXPECT_EQ(GR_D3D_Device(), nullptr);
  EXPECT_FALSE(Graphics_BeginFrame());
  EXPECT_FALSE(Graphics_EndFrame(true));
  GR_D3D_Clear(0, 1.0f, 0, 7);  // nothing to clear, nothing to crash
}

}  // namespace

namespace {

TEST_F(GpuNullFixture, TearingSwitchRebuildsTheSwapChainOnceAndLogsOnlyWhenActivated) {
  // The request is used up by one reset. The log isn't cleared in between, so a count still at 1
  // after the second reset means no further rebuild.
  g_Misc.winRecreateSwapChain = true;
  GraphicsResetM();
  EXPECT_EQ(Calls("CreateSwapChain").size(), 1u);
  EXPECT_EQ(debug.Take(), "");
  g_Misc.debugActivation = true;
  GraphicsResetM();
  EXPECT_EQ(Calls("CreateSwapChain").size(), 1u);  // asked once: the next reset only resizes
  EXPECT_NE(debug.Take().find("GraphicsResetM called with -1 -1\n"), std::string::npos);
}

}  // namespace
