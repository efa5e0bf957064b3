// The keyboard and mouse passes over the input state: event order, the under-the-mouse forms and
// the enter and leave tracking.
#include "events/EventTestKit.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/Sprite/Sprite.h"
#include "InputTestKit.h"

// The compiled game of this binary: the event kit's table of test events.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using events_test::EventsTest;
using instances_test::Obj;

// The handlers StartGame installs append to log_, so each test compares one ordered list. The pass
// functions read the state that IO_Update publishes, which is why the tests feed input, update,
// and then run the pass.
class InputPassTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    input_test::InputTest::ResetInput();
    sprite_.width = sprite_.height = 10;
    // The box edges are inclusive: an instance at (100, 100) covers 100 to 109 on both axes, so a
    // mouse at (105, 105) hits it and one at (0, 0) does not.
    sprite_.bbox = SpriteBox{0, 0, 9, 9};
    table_[0] = &sprite_;
    // The global table now points into this fixture, so TearDown has to unhook it before the
    // fixture is destroyed.
    Sprite_SetTable(table_, 1);
  }
  void TearDown() override {
    input_test::InputTest::ResetInput();
    g_ApplicationSurface = ApplicationSurfaceState();
    Sprite_SetTable(nullptr, 0);
    EventsTest::TearDown();
  }
  // The object index must come from an earlier StartGame, and the room must be the current one.
  CInstance* Boxed(int32_t object, float x, float y) {
    Room()->width = Room()->height = 400;
    // The game's window (and so its application surface) is the room's size: window pixels are
    // room pixels.
    g_ApplicationSurface.width = g_ApplicationSurface.height = 400;
    CInstance* i = Create(object, x, y);
    i->sprite_index = 0;
    // The sprite was assigned after creation, so the box has to be marked stale for the mouse test
    // to use the sprite's size.
    i->instFlags |= kInstanceBoxDirty;
    return i;
  }
  // The id tells apart two instances of one object, which plain Logs could not do.
  int32_t LogsId(const std::string& name) {
    return Code([this, name](CInstance* self, QnObjectBase*) { log_.push_back(name + " " + std::to_string(self->id)); });
  }
  static std::string Id(const CInstance* i) { return std::to_string(i->id); }
  // This moves the pending position, which the passes see after the next IO_Update.
  static void MouseAt(int32_t x, int32_t y) {
    g_PendingInput.mouseX = x;
    g_PendingInput.mouseY = y;
  }

  CSprite sprite_;
  CSprite* table_[1] = {};
};

TEST_F(InputPassTest, KeyPressedAndReleasedInOneFrameRaisesItsThreeEventsInOrder) {
  StartGame({Obj("obj_keys", -1,
                 {{kEventKeyboard, 'Z', Logs("keyboard")},
                  {kEventKeyPress, 'Z', Logs("press")},
                  {kEventKeyRelease, 'Z', Logs("release")}})});
  Create(0);
  // Both messages arrive before one update, so the key is already up when the pass runs, yet the
  // held-key event is still raised once, ahead of the press and the release.
  IO_OnKeyDown('Z');
  IO_OnKeyUp('Z');
  IO_Update();
  PerformKeyboardEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"keyboard", "press", "release"}));
}

TEST_F(InputPassTest, PlayedBackAnyKeyFlagsRaiseTheAnyKeyForms) {
  StartGame({Obj("obj_any", -1, {{kEventKeyPress, kKeyAny, Logs("press any")}})});
  Create(0);
  // The flag is set straight in the current state with no key behind it, as a recording can do, so
  // the any-key event has to come from the flag alone. An IO_Update here would recompute the
  // state.
  g_Input.anyKeyPressed = 1;
  PerformKeyboardEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"press any"}));
}

TEST_F(InputPassTest, ButtonEventsUnderTheMouseComeBeforeTheirGlobalForms) {
  StartGame({Obj("obj_btn", -1,
                 {{kEventMouse, kMouseLeftPressed, LogsId("pressed")},
                  {kEventMouse, kMouseGlobalLeftPressed, LogsId("glob pressed")},
                  {kEventMouse, kMouseLeftHeld, LogsId("held")},
                  {kEventMouse, kMouseNoButton, LogsId("none")}})});
  CInstance* under = Boxed(0, 100, 100);
  CInstance* away = Boxed(0, 300, 300);
  MouseAt(105, 105);
  IO_Update();
  PerformMouseEvents();
  // With no button down, the no-button event goes to the instance under the mouse; the one at
  // (300, 300) stays silent.
  EXPECT_EQ(log_, (std::vector<std::string>{"none " + Id(under)}));
  log_.clear();
  IO_OnMouseDown(1, 105, 105);
  IO_Update();
  PerformMouseEvents();
  // The press goes first to the instance under the mouse, then its global form goes to both
  // instances, and the held event follows in the same frame. The no-button event is absent because
  // a button is down.
  EXPECT_EQ(log_, (std::vector<std::string>{"pressed " + Id(under), "glob pressed " + Id(under),
                                            "glob pressed " + Id(away), "held " + Id(under)}));
}

TEST_F(InputPassTest, EnterAndLeaveFollowTheMouseAndLeaveOnlyListenersAreTracked) {
  StartGame({Obj("obj_enter", -1, {{kEventMouse, kMouseEnter, LogsId("enter")}}),
             Obj("obj_leave", -1, {{kEventMouse, kMouseLeave, LogsId("leave")}})});
  CInstance* a = Boxed(0, 100, 100);
  CInstance* b = Boxed(1, 100, 100);
  MouseAt(0, 0);
  IO_Update();
  PerformMouseEvents();
  EXPECT_TRUE(log_.empty());
  MouseAt(105, 105);
  IO_Update();
  PerformMouseEvents();
  // The second instance has no enter handler and logs nothing, but the pass has to note that the
  // mouse is over it, or the later leave could not be raised.
  EXPECT_EQ(log_, (std::vector<std::string>{"enter " + Id(a)}));
  log_.clear();
  // The mouse has not moved, so neither event may repeat.
  IO_Update();
  PerformMouseEvents();
  EXPECT_TRUE(log_.empty());
  MouseAt(0, 0);
  IO_Update();
  PerformMouseEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"leave " + Id(b)}));
}

TEST_F(InputPassTest, WheelEventsAreListed) {
  StartGame({Obj("obj_wheel", -1, {{kEventMouse, kMouseWheelUp, Logs("up")}, {kEventMouse, kMouseWheelDown, Logs("down")}})});
  Create(0);
  IO_OnWheelUp();
  IO_Update();
  PerformMouseEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{"up"}));
}

// Legacy joystick 1: pushed left with buttons 1 and 3 down; joystick 2 absent.
const HostGamepadBackend kJoystickBackend = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    [](int32_t index, uint32_t* x, uint32_t* y, uint32_t* buttons) {
      // Index 0 is the first joystick; answering false for the others keeps event 36 quiet. The
      // mask 0x5 is binary 101, so bits 0 and 2 give buttons 1 and 3 while button 2 stays up.
      if (index != 0) return false;
      *x = 100, *y = 32767, *buttons = 0x5;
      return true;
    },
};

TEST_F(InputPassTest, LegacyJoystickRaisesDirectionThenButtonEventsEveryStep) {
  StartGame({Obj("obj_joy", -1,
                 {{kEventMouse, 16, Logs("left")},
                  {kEventMouse, 17, Logs("right")},
                  {kEventMouse, 21, Logs("button 1")},
                  {kEventMouse, 22, Logs("button 2")},
                  {kEventMouse, 23, Logs("button 3")},
                  {kEventMouse, 36, Logs("joystick 2")}})});
  Create(0);
  Gamepad_ResetBackends();
  Gamepad_SetBackend(&kJoystickBackend);
  // The state is the same in both steps, so a pass that reported changes alone would log the
  // second step as empty.
  Joystick_Step();
  Joystick_Step();
  Gamepad_ResetBackends();
  Gamepad_SetBackend(nullptr);
  const std::vector<std::string> once = {"left", "button 1", "button 3"};
  std::vector<std::string> twice = once;
  // The copy source is a separate vector because inserting a vector's own range into itself is not
  // allowed.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(log_, twice);
}

}  // namespace
