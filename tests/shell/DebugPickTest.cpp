// The debugger's pick under the mouse: once per press, the first live instance of the active list
// that holds the mouse's room point.
#include "ShellTestKit.h"

#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Sprite/Sprite.h"
#include "Win32/Shell.h"

namespace shell_test {
namespace {

class DebugPick : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Debug_ResetPick();
    g_Debugger.pickedInstance = -1;
    sprite_.width = sprite_.height = 10;
    sprite_.bbox = SpriteBox{0, 0, 9, 9};
    sprite_.frameCount = 1;  // rectangle collision: the box is the shape
    table_[0] = &sprite_;
    Sprite_SetTable(table_, 1);
    IO_ClearMouseDevice(0);
  }
  void TearDown() override {
    Sprite_SetTable(nullptr, 0);
    IO_ClearMouseDevice(0);
    g_Window.mouseX = g_Window.mouseY = 0;
    g_ApplicationSurface = ApplicationSurfaceState();
    Debug_ResetPick();
    g_Debugger.pickedInstance = -1;
    ShellTest::TearDown();
  }
  CInstance* Boxed(float x, float y) {
    CInstance* i = Create(0, x, y);
    i->sprite_index = 0;
    i->instFlags |= kInstanceBoxDirty;
    return i;
  }
  static void Left(bool down) { g_Input.buttonDown[0][0] = down ? 1 : 0; }

  CSprite sprite_;
  CSprite* table_[1] = {};
};

TEST_F(DebugPick, APressPicksTheEarlierOfTwoOverlappingInstancesOncePerPress) {
  StartGame({instances_test::Obj("obj_box", -1, {})});
  Room()->width = Room()->height = 100;
  // The game's window (and so its application surface) is the room's size.
  g_ApplicationSurface.width = g_ApplicationSurface.height = 100;
  CInstance* first = Boxed(10, 10);
  CInstance* second = Boxed(15, 15);
  g_Window.mouseX = g_Window.mouseY = 17;  // over both

  Left(true);
  Debug_PickInstanceUnderMouse();
  EXPECT_EQ(g_Debugger.pickedInstance, first->id);
  g_Debugger.pickedInstance = 123;
  Debug_PickInstanceUnderMouse();  // still held: no new pick
  EXPECT_EQ(g_Debugger.pickedInstance, 123);

  first->instFlags |= kInstanceDeactivated;
  Left(false);
  Debug_PickInstanceUnderMouse();
  EXPECT_EQ(g_Debugger.pickedInstance, 123);
  Left(true);
  Debug_PickInstanceUnderMouse();
  EXPECT_EQ(g_Debugger.pickedInstance, second->id);

  g_Window.mouseX = g_Window.mouseY = 90;  // over nothing: the pick is cleared
  Left(false);
  Debug_PickInstanceUnderMouse();
  Left(true);
  Debug_PickInstanceUnderMouse();
  EXPECT_EQ(g_Debugger.pickedInstance, -1);
}

}  // namespace
}  // namespace shell_test
