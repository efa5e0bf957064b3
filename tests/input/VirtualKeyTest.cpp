// Virtual keys: contacts in the frame copy of the pointer slots become key and button edges, the
// shown keys become triangles, and the table travels in saved games.
#include <memory>

#include "Files/Buffer/Buffer.h"
#include "InputTestKit.h"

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

}  // namespace
