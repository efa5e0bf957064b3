// Pads through SDL itself: a virtual joystick with a common pad's vendor and product ids, which SDL
// does not take for a game controller, reaches the engine as a DirectInput-shaped device and finds
// its layout in SDL's own mapping list.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/HttpRequest.h"
#include "host/gamepad/HostGamepad.h"

namespace {

constexpr int32_t kFirstDInputSlot = 4;
constexpr int32_t kGpFace1 = 32769;
constexpr int32_t kGpFace3 = 32771;
constexpr int32_t kGpPadUp = 32781;

class HostGamepadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    GamepadMapping_LoadDatabase();
    Gamepad_SetBackend(HostGamepad_SDL());
    Gamepad_SetOptions(false, true);
    Gamepad_Init();
  }
  void TearDown() override {
    if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
    if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
    Gamepad_Shutdown();
    Gamepad_ResetBackends();
    Gamepad_SetBackend(nullptr);
    HostGamepad_Shutdown();
    GamepadMapping_FreeAll();
    LoadSave_FreeAllRequests();  // the connection events
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }

  // Attaches a plain joystick (no game-controller type) with the ids, the buttons and axes given.
  void Attach(uint16_t vendor, uint16_t product, int buttons, int axes) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.naxes = static_cast<Uint16>(axes);
    desc.name = "virtual pad";
    device_ = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device_, 0) << SDL_GetError();
    ASSERT_FALSE(SDL_IsGameController(device_));
    joystick_ = SDL_JoystickOpen(device_);
    ASSERT_NE(joystick_, nullptr) << SDL_GetError();
    Gamepad_DeviceChange();
  }
  // Holds one raw button alone and answers whether the pad reads the script constant as down.
  bool Reads(int raw, int32_t constant) {
    for (int b = 0; b < SDL_JoystickNumButtons(joystick_); ++b) SDL_JoystickSetVirtualButton(joystick_, b, b == raw);
    Gamepad_Update();
    CGamepad* pad = Gamepad_Get(kFirstDInputSlot);
    return pad != nullptr && pad->IsInputDown(Gamepad_TranslateButton(kFirstDInputSlot, constant));
  }

  int device_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

// The PS3 pad (054c:0268): the Linux rows of SDL's list give its raw buttons their standard places,
// those of the current driver (cross b0, square b3, pad up b13).
TEST_F(HostGamepadTest, KnownVendorAndProductGetSdlsLayoutWithoutAMappingFile) {
  Attach(0x054C, 0x0268, 17, 6);
  const CGamepad* pad = Gamepad_Get(kFirstDInputSlot);
  ASSERT_NE(pad, nullptr);
  ASSERT_NE(pad->mapping, nullptr) << "no layout for " << *pad->guidText;
  EXPECT_EQ(pad->mapping->name, "PS3 Controller");
  struct Case {
    int raw;
    int32_t constant;
  };
  for (const Case& c : {Case{0, kGpFace1}, Case{3, kGpFace3}, Case{13, kGpPadUp}}) {
    EXPECT_TRUE(Reads(c.raw, c.constant)) << "raw button " << c.raw;
  }
  EXPECT_FALSE(Reads(12, kGpPadUp)) << "raw 12 is no pad direction in that layout";
}

TEST_F(HostGamepadTest, UnknownVendorAndProductKeepTheRawButtons) {
  Attach(0x1234, 0x5678, 8, 2);
  const CGamepad* pad = Gamepad_Get(kFirstDInputSlot);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->mapping, nullptr);
  EXPECT_TRUE(Reads(2, kGpFace3));  // raw button 2 is the third face button unmapped
}

// Behind another window a DirectInput-shaped pad is not read: it keeps its last values and stays
// connected, even when unplugged meanwhile, until the game's window is in the foreground again.
TEST_F(HostGamepadTest, InTheBackgroundAPadKeepsItsValuesAndStaysConnected) {
  static bool s_foreground = true;
  Gamepad_SetWindowActiveCheck([] { return s_foreground; });
  Attach(0x1234, 0x5678, 8, 2);
  ASSERT_TRUE(Reads(2, kGpFace3));
  s_foreground = false;
  EXPECT_TRUE(Reads(5, kGpFace3));  // released in the background: still held
  CGamepad* pad = Gamepad_Get(kFirstDInputSlot);
  SDL_JoystickClose(joystick_);
  joystick_ = nullptr;
  SDL_JoystickDetachVirtual(device_);
  device_ = -1;
  Gamepad_Update();
  EXPECT_TRUE(pad->connected);
  s_foreground = true;
  Gamepad_Update();
  EXPECT_FALSE(pad->connected);
  Gamepad_SetWindowActiveCheck(nullptr);
}

}  // namespace
