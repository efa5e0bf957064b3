// Virtual keys: contacts in the frame copy of the pointer slots become key and button edges, the
// shown keys become triangles, and the table travels in saved games.
#include <memory>

#include "Files/Buffer/Buffer.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/IO/IO_Host.h"
#include "InputTestKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

using input_test::InputTest;

class VirtualKeyTest : public InputTest {
 protected:
  // A contact in the copy the main loop takes before the frame; the update consumes it.
  static void Touch(int32_t x, int32_t y) {
    for (PointerSlot& s : g_PointerTablePrevious) {
      if (PointerSlot_Active(s)) continue;
      s = PointerSlot{kPointerMoved, x, y, 0, 1};
      return;
    }
  }
};

TEST_F(VirtualKeyTest, RectangleTakesItsLeftEdgeButNotItsRight) {
  VirtualKey_Add(10, 0, 5, 5, 'A');
  struct Case {
    int32_t x;
    bool down;
  };
  for (const Case& c : {Case{9, false}, Case{10, true}, Case{14, true}, Case{15, false}}) {
    Touch(c.x, 2);
    IO_Update();
    EXPECT_EQ(IO_KeyDown('A'), c.down) << c.x;
    IO_Update();
  }
}

// A size that takes a key's far edge past the int32 range ends the key at the range's end: it
// neither wraps round to cover the other side nor loses the part it does cover.
TEST_F(VirtualKeyTest, KeysReachingPastTheIntRangeEndAtItsEnd) {
  struct Case {
    int32_t x, y, width, height;
    int32_t touchX, touchY;
    bool down;
  };
  for (const Case& c : {Case{10, 0, INT32_MAX, 5, 100000, 2, true}, Case{0, 10, 5, INT32_MAX, 2, 100000, true},
                        Case{-10, 0, INT32_MIN, 5, -5, 2, false}, Case{0, -10, 5, INT32_MIN, 2, -5, false},
                        Case{INT32_MAX, 0, 10, 5, 100000, 2, false}}) {
    VirtualKey_RemoveAll();
    VirtualKey_Add(c.x, c.y, c.width, c.height, 'A');
    Touch(c.touchX, c.touchY);
    IO_Update();
    EXPECT_EQ(IO_KeyDown('A'), c.down) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    IO_Update();
  }
}

TEST_F(VirtualKeyTest, ContactPressesOnceHoldsAndReleasesWhenItLeaves) {
  VirtualKey_Add(0, 0, 10, 10, 'A');
  Touch(5, 5);
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed('A'));
  EXPECT_TRUE(IO_KeyDown('A'));
  Touch(6, 6);
  IO_Update();
  EXPECT_FALSE(IO_KeyPressed('A'));
  EXPECT_TRUE(IO_KeyDown('A'));
  IO_Update();
  EXPECT_TRUE(IO_KeyReleased('A'));
  EXPECT_FALSE(IO_KeyDown('A'));
}

TEST_F(VirtualKeyTest, TheThirtyThirdKeyNeverReacts) {
  for (int32_t i = 0; i < 32; ++i) VirtualKey_Add(100, 100, 1, 1, 'A');
  ASSERT_EQ(VirtualKey_Add(0, 0, 10, 10, 'B'), 32);
  VirtualKey_SetShown(32, true);
  Touch(5, 5);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown('B'));
  EXPECT_FALSE(IO_KeyPressed('B'));
}

TEST_F(VirtualKeyTest, KeyCodesOutsideTheKeysAndButtonsOutsideOneToFiveAreIgnored) {
  VirtualKey_Add(0, 0, 10, 10, 300);
  VirtualKey_Add(0, 0, 10, 10, -3);
  VirtualKey_Add(0, 0, 10, 10, 0);  // a mouse button slot whose button is still 0
  Touch(5, 5);
  IO_Update();
  for (int32_t k = 0; k < kIOKeyCount; ++k) EXPECT_FALSE(IO_KeyPressed(k)) << k;
  for (int32_t b = 1; b <= kIOButtonCount; ++b) EXPECT_FALSE(IO_ButtonPressed(b, 0)) << b;
}

TEST_F(VirtualKeyTest, RemoveAllEmptiesTheTable) {
  VirtualKey_Add(0, 0, 10, 10, 'A');
  VirtualKey_Add(0, 0, 10, 10, 'B');
  VirtualKey_RemoveAll();
  Touch(5, 5);
  IO_Update();
  EXPECT_FALSE(IO_KeyDown('A'));
  EXPECT_EQ(VirtualKey_Add(0, 0, 1, 1, 'C'), 0);
}

TEST_F(VirtualKeyTest, ShownKeysBecomeTwoWhiteTrianglesInWindowPixels) {
  VirtualKey_SetDrawHooks([] { return VirtualKeyView{200, 100, 100, 50, 0, 0}; }, nullptr);
  VirtualKey_Add(10, 10, 20, 10, 'A');
  VirtualKey_Add(0, 0, 5, 5, 'B');  // not shown
  VirtualKey_SetShown(0, true);
  std::unique_ptr<VirtualKeyVertex[]> v(new VirtualKeyVertex[kVirtualKeySlots * kVirtualKeyVertsPerKey]);
  ASSERT_EQ(VirtualKey_BuildVertices(v.get()), kVirtualKeyVertsPerKey);
  EXPECT_FLOAT_EQ(v[0].x, 20.0f);
  EXPECT_FLOAT_EQ(v[0].y, 20.0f);
  EXPECT_FLOAT_EQ(v[2].x, 60.0f);
  EXPECT_FLOAT_EQ(v[2].y, 40.0f);
  EXPECT_FLOAT_EQ(v[0].z, 0.5f);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  VirtualKey_SetDrawHooks(nullptr, nullptr);
}

TEST_F(VirtualKeyTest, SavedSectionKeepsKeysFlagsAndRefusesWrongTagsCutsAndOversizedTables) {
  VirtualKey_Add(1, 2, 3, 4, 'A');
  VirtualKey_SetShown(0, true);
  IBuffer buffer(64, eBuffer_Grow, 1);
  ASSERT_TRUE(VirtualKey_Serialise(&buffer));
  const int32_t used = buffer.used;
  VirtualKey_RemoveAll();
  buffer.Seek(0, 0);
  ASSERT_TRUE(VirtualKey_CheckSection(&buffer));
  buffer.Seek(0, 0);
  ASSERT_TRUE(VirtualKey_Deserialise(&buffer));
  const VirtualKey* k = VirtualKey_Get(0);
  EXPECT_EQ(k->flags, kVirtualKeyInUse | kVirtualKeyShown);
  EXPECT_EQ(k->x2, 4);
  EXPECT_EQ(k->keyCode, 'A');

  std::unique_ptr<IBuffer> cut(IBuffer::FromBytes(buffer.data, used - 1, 1));
  EXPECT_FALSE(VirtualKey_CheckSection(cut.get()));
  IBuffer oversized(64, eBuffer_Grow, 1);
  oversized.WriteNumber(eBuffer_S32, 854);
  oversized.WriteNumber(eBuffer_S32, kVirtualKeySlots + 1);
  for (int32_t i = 0; i < (kVirtualKeySlots + 1) * 11; ++i) oversized.WriteNumber(eBuffer_S32, 0);
  oversized.Seek(0, 0);
  EXPECT_FALSE(VirtualKey_Deserialise(&oversized));
  IBuffer wrongTag(8, eBuffer_Grow, 1);
  wrongTag.WriteNumber(eBuffer_S32, 855);
  wrongTag.Seek(0, 0);
  EXPECT_FALSE(VirtualKey_Deserialise(&wrongTag));
  EXPECT_EQ(VirtualKey_Get(0)->keyCode, 'A');  // a refused section leaves the table
}

// Shown keys on the real device: white where the GUI rectangle maps into the window, through a
// bracket that leaves the game's matrices, viewport and states as they were.
class VirtualKeyDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    InputTest::ResetInput();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  }
  void TearDown() override {
    VirtualKey_SetDrawHooks(nullptr, nullptr);
    InputTest::ResetInput();
    GpuRenderFixture::TearDown();
  }
};

TEST_F(VirtualKeyDraw, ShownKeyIsDrawnWhiteInWindowPixelsAndTheGamesStateIsKept) {
  // A GUI of 32 x 32 over the 64 x 64 window: GUI (4, 8)-(12, 16) covers window (8, 16)-(24, 32).
  VirtualKey_SetDrawHooks([] { return VirtualKeyView{kSize, kSize, 32, 32, 0, 0}; }, IOHost_DrawVirtualKeys);
  VirtualKey_Add(4, 8, 8, 8, 'A');
  VirtualKey_Add(20, 20, 4, 4, 'B');  // not shown
  VirtualKey_SetShown(0, true);
  // The game's own drawing set-up: a view of another area, a viewport of part of the frame, depth
  // testing on.
  Graphics_SetViewport(0, 0, 32, 32);
  Graphics_SetView(100, 100, 10, 10, 0);
  g_RenderStateManager.SetRenderState(kRS_ZEnable, 1);
  float projection[16];
  Graphics_GetMatrix(kMatrixProjection, projection);

  VirtualKey_DrawAll();
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(8, 16), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(FramePixel(23, 31), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(FramePixel(24, 31), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(FramePixel(8, 32), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(FramePixel(41, 41), (std::vector<int>{0, 0, 0, 255}));  // the hidden key

  float after[16];
  Graphics_GetMatrix(kMatrixProjection, after);
  EXPECT_EQ(memcmp(projection, after, sizeof after), 0);
  int32_t viewport[4];
  Graphics_GetViewport(viewport);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_ZEnable), 1u);
  g_RenderStateManager.SetRenderState(kRS_ZEnable, 0);
}

}  // namespace
