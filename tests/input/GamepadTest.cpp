// Gamepads over fake back ends: reading with threshold and dead zone, the script constants per slot
// kind, connection events, and the mapping database with DirectInput-shaped devices.
#include <algorithm>
#include <cstring>

#include "Files/IO/Gamepad_Backends.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Support/DS_Map.h"
#include "Platform/MemoryManager.h"
#include "InputTestKit.h"
#include "builtins/BuiltinTestKit.h"

namespace {

// Scripts the hardware for the whole suite: a test writes here, then drives the pads through
// Gamepad_DeviceChange, IO_Update or Gamepad_Update and reads the outcome through the script
// functions. plugged and xinput answer for slots 0 to 3, devices is what enumeration returns, and
// the one dstate answers whichever device is polled. motors runs the other way and records the
// levels sent out.
struct FakePads {
  bool plugged[4] = {};
  HostXInputState xinput[4];
  uint16_t motors[4][2] = {};
  std::vector<HostDInputDevice> devices;
  HostDInputState dstate;
};
// Captureless lambdas can reach only state with static storage, hence one shared instance; SetUp
// replaces it so that nothing carries over between tests.
FakePads g_fake;

// The initialisers are matched by position, so their order has to follow HostGamepadBackend.
const HostGamepadBackend kFakeBackend = {
    [] { return true; },
    [](int32_t i, HostXInputState* out) {
      // An empty slot answers false and leaves *out untouched. The index is used unchecked and
      // must stay within the four slots.
      if (!g_fake.plugged[i]) return false;
      *out = g_fake.xinput[i];
      return true;
    },
    [](int32_t, int32_t* subtype) { return *subtype = 1, true; },
    [](int32_t i, uint16_t l, uint16_t r) { g_fake.motors[i][0] = l, g_fake.motors[i][1] = r; },
    [] { return true; },
    [] { return g_fake.devices; },
    [](const uint8_t*, HostDInputState* out) { return *out = g_fake.dstate, kHostPollOk; },
    [](int32_t, uint32_t*, uint32_t*, uint32_t*) { return false; },
};

struct PostedEvent {
  int32_t kind;
  std::string type;
  double pad;
};

// Runs the real pad code and script functions over the fake. Posted reads connection events
// straight from the request list, while Call and Text go through the function registry as a script
// would.
class GamepadTest : public input_test::InputTest {
 protected:
  static void SetUpTestSuite() {
    InitVLSFunctions();  // every family once, as start-up registers them
  }
  // The fake, the mapping list, the back end and the options are all in place before Gamepad_Init
  // runs, and the request list is emptied so that Posted sees just this test's events.
  void SetUp() override {
    InputTest::SetUp();
    g_fake = FakePads{};
    LoadSave_FreeAllRequests();
    // The mapping list only grows, and registration loads it only when the registry was empty:
    // rows a test adds would otherwise stay in front of the database for every later test.
    GamepadMapping_FreeAll();
    GamepadMapping_LoadDatabase();
    Gamepad_SetBackend(&kFakeBackend);
    Gamepad_SetOptions(false, true);
    Gamepad_Init();
  }
  // The pads shut down while the fake is still installed; after that the back end is taken out.
  void TearDown() override {
    Gamepad_Shutdown();
    Gamepad_ResetBackends();
    Gamepad_SetBackend(nullptr);
    GamepadMapping_FreeAll();
    LoadSave_FreeAllRequests();
    InputTest::TearDown();
  }
  // The entry found is dereferenced at once, so the name has to be registered by SetUpTestSuite.
  static BuiltinFunction Fn(const char* name) { return Function_GetEntry(Function_FindBuiltIn(name))->function; }
  // An undefined result becomes -1.0, which keeps a function that returned nothing apart from one
  // that returned 0.
  static double Call(const char* name, std::initializer_list<double> args) {
    BuiltinCall call;
    for (double a : args) call.Real(a);
    const RValue& result = call.Run(Fn(name));
    return RValue_Kind(&result) == VALUE_UNDEFINED ? -1.0 : RValue_RealOf(&result);
  }
  static std::string Text(const char* name, double slot) {
    BuiltinCall call;
    call.Real(slot);
    return RValue_StringOrEmpty(&call.Run(Fn(name)));
  }
  // The events posted so far, in the order the list keeps them (oldest first).
  static std::vector<PostedEvent> Posted() {
    std::vector<PostedEvent> out;
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
      // This cast holds only for requests that carry an async event record, which is why the list
      // must start empty in each test.
      const auto* e = static_cast<const AsyncEventRecord*>(r->userData);
      RValue type, pad;
      RValue_InitUndefined(&type);
      RValue_InitUndefined(&pad);
      DsMapFindValue(e->map, "event_type", &type);
      DsMapFindValue(e->map, "pad_index", &pad);
      out.push_back({e->kind, RValue_StringOrEmpty(&type), RValue_RealOf(&pad)});
      // The pad index is a plain number with nothing to release, so the type string alone is
      // freed.
      RValue_Free(&type);
    }
    return out;
  }
  // The device change makes the pads look at the slot at once, so a caller needs no IO_Update
  // before reading it.
  static void Plug(int32_t slot) {
    g_fake.plugged[slot] = true;
    Gamepad_DeviceChange();
  }
};

// Each state is scanned twice, so four scans see two changes. The repeated scans must post
// nothing, which leaves exactly two events.
TEST_F(GamepadTest, PlugThenUnplugPostsOneDiscoveredThenOneLost) {
  EXPECT_EQ(Gamepad_Count(), kXInputSlots + kDInputSlots);
  Plug(0);
  Gamepad_DeviceChange();
  g_fake.plugged[0] = false;
  Gamepad_DeviceChange();
  Gamepad_DeviceChange();
  const std::vector<PostedEvent> events = Posted();
  // Asserted rather than expected, because the lines below index both entries.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 75);
  EXPECT_EQ(events[0].type, "gamepad discovered");
  EXPECT_EQ(events[0].pad, 0.0);
  EXPECT_EQ(events[1].type, "gamepad lost");
  EXPECT_EQ(events[1].pad, 0.0);
}

TEST_F(GamepadTest, FreshPadsReportNoButtonsUntilConnected) {
  EXPECT_EQ(Call("gamepad_button_count", {0}), 0.0);
  // Slot 5 lies past the four XInput slots, so both kinds of pad are covered while unconnected.
  EXPECT_EQ(Call("gamepad_axis_count", {5}), 0.0);
  Plug(0);
  EXPECT_EQ(Call("gamepad_button_count", {0}), 16.0);
  EXPECT_EQ(Text("gamepad_get_description", 0), "XInput STANDARD GAMEPAD");
  EXPECT_EQ(Text("gamepad_get_guid", 0), "none");
  EXPECT_EQ(Text("gamepad_get_mapping", 0), "no mapping");
  EXPECT_EQ(Text("gamepad_get_guid", 40), "device index out of range");
}

TEST_F(GamepadTest, TriggersSticksAndConstantsOfAnXInputSlot) {
  Plug(0);
  // The pair sits either side of half a byte's range: 128 / 255 is just over 0.5 and 127 / 255
  // just under.
  g_fake.xinput[0].leftTrigger = 128;
  g_fake.xinput[0].rightTrigger = 127;
  g_fake.xinput[0].thumbLY = 32767;
  g_fake.xinput[0].buttons = 0x1000;
  IO_Update();  // polls the pads
  EXPECT_EQ(Call("gamepad_button_check", {0, 32775}), 1.0);  // left trigger at 128
  EXPECT_EQ(Call("gamepad_button_check", {0, 32776}), 0.0);  // right trigger at 127
  EXPECT_EQ(Call("gamepad_button_check", {0, 32769}), 1.0);  // a
  // Pressed needs the button down now and up before; a single IO_Update has run since the bit was
  // set.
  EXPECT_EQ(Call("gamepad_button_check_pressed", {0, 32769}), 1.0);
  EXPECT_EQ(Call("gamepad_button_check", {0, 32799}), 0.0);  // no guide on this shape
  // The idle x axis is not quite 0 because the range -32768 to 32767 is lopsided: (0 + 32768) /
  // 65535 * 2 - 1 = 1 / 65535.
  EXPECT_FLOAT_EQ(static_cast<float>(Call("gamepad_axis_value", {0, 32785})), 1.0f / 65535.0f);
  // The vertical axis is flipped: a stick pushed fully up, 32767, reads -1.
  EXPECT_FLOAT_EQ(static_cast<float>(Call("gamepad_axis_value", {0, 32786})), -1.0f);
  // The constant that read 0 as a button is still answered as an axis, so it gives the idle x
  // value again.
  EXPECT_FLOAT_EQ(static_cast<float>(Call("gamepad_axis_value", {0, 32799})), 1.0f / 65535.0f);  // axis 0
  Call("gamepad_set_vibration", {0, 1.0, 0.5});
  Gamepad_Update();
  EXPECT_EQ(g_fake.motors[0][0], 65535);
  // 0.5 * 65535 is 32767.5, and the fraction is dropped.
  EXPECT_EQ(g_fake.motors[0][1], 32767);
}

TEST_F(GamepadTest, PadsInTheBackgroundKeepTheirValuesAndStayConnected) {
  // Static so that the captureless check can read it; it is back to true before the test ends.
  static bool s_active = true;
  Gamepad_SetWindowActiveCheck([] { return s_active; });
  Plug(0);
  g_fake.xinput[0].buttons = 0x1000;
  IO_Update();
  s_active = false;
  // The pad is pulled and its button released while the window is inactive, so the next update
  // must change neither the connection nor the button.
  g_fake.plugged[0] = false;
  g_fake.xinput[0].buttons = 0;
  IO_Update();
  EXPECT_EQ(Call("gamepad_is_connected", {0}), 1.0);
  EXPECT_EQ(Call("gamepad_button_check", {0, 32769}), 1.0);
  s_active = true;
  // No device change is announced here: the first update with the window active notices the
  // missing pad by itself.
  IO_Update();
  EXPECT_EQ(Call("gamepad_is_connected", {0}), 0.0);
  Gamepad_SetWindowActiveCheck(nullptr);
}

TEST_F(GamepadTest, DeadZoneRescalesAxesAndRefusesValuesOutsideZeroToOne) {
  // Slot 4 is marked connected by hand and its axes are written directly, so no device or poll
  // takes part.
  CGamepad* pad = Gamepad_Get(4);
  pad->connected = true;
  Call("gamepad_set_axis_deadzone", {4, 0.2});
  struct Case {
    float raw, read;
  };
  // What lies beyond the zone is stretched back to the full range: (0.6 - 0.2) / (1 - 0.2) = 0.5,
  // and -1 stays -1. A value inside the zone or right on its edge reads 0.
  for (const Case& c : {Case{0.1f, 0.0f}, Case{0.6f, 0.5f}, Case{-1.0f, -1.0f}, Case{0.2f, 0.0f}}) {
    pad->currentAxes[0] = c.raw;
    EXPECT_NEAR(Call("gamepad_axis_value", {4, 0}), c.read, 1e-6) << c.raw;
  }
  Error_ClearLast();
  // A refused value must leave the stored zone as it was, here still 0 for slot 0.
  Call("gamepad_set_axis_deadzone", {0, 1.5});
  EXPECT_NE(Error_LastMessage().find("Axis dead zone is outside the accepted range"), std::string::npos);
  EXPECT_FLOAT_EQ(static_cast<float>(Call("gamepad_get_axis_deadzone", {0})), 0.0f);
  Error_ClearLast();
}

// A raw code is an index with flags on top. For a button read kRawAxisAsButton picks an axis half,
// positive unless the negative flag is set; for a value read the same flag picks a button.
TEST_F(GamepadTest, RawCodesReadAxisHalvesAsButtonsAndButtonsAsAxesWithinTheirCounts) {
  CGamepad* pad = Gamepad_Get(4);
  pad->connected = true;
  pad->currentAxes[1] = -0.5f;
  EXPECT_TRUE(pad->IsInputDown(kRawAxisAsButton | kRawAxisNegativeHalf | 1));
  EXPECT_FALSE(pad->IsInputDown(kRawAxisAsButton | 1));
  pad->currentButtons[3] = 1.0f;
  EXPECT_FLOAT_EQ(pad->GetInputValue(kRawAxisAsButton | 3), 1.0f);
  EXPECT_FLOAT_EQ(pad->GetInputValue(kRawAxisAsButton | kDInputButtons), 0.0f);  // beyond the buttons
  // -1 has every bit set, both flags included, yet must read as not down.
  EXPECT_FALSE(pad->IsInputDown(-1));
}

// A model that no mapping row knows: it keeps its raw buttons, axes and hats.
TEST_F(GamepadTest, PidVidDeviceGetsItsGuidAndDescription) {
  HostDInputDevice d;
  d.instanceGuid[0] = 9;
  // The product GUID layout DirectInput uses for such devices: vendor 0x054C and product 0x1234,
  // low byte first, with PIDVID in the last six bytes.
  const uint8_t pidvid[16] = {0x4C, 0x05, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 'P', 'I', 'D', 'V', 'I', 'D'};
  memcpy(d.productGuid, pidvid, 16);
  d.vendor = 0x054C;
  d.product = 0x1234;
  d.productName = "Odd Controller";
  d.buttonCount = 12;
  d.axisCount = 4;
  d.hatCount = 1;
  // The list holds a copy, so later changes to d do not reach the fake.
  g_fake.devices = {d};
  Gamepad_DeviceChange();
  // The text is 03 and three zero bytes, then vendor and product, each low byte first and followed
  // by two zero bytes.
  EXPECT_EQ(Text("gamepad_get_guid", 4), "030000004c0500003412000000000000");
  EXPECT_EQ(Text("gamepad_get_description", 4), "Odd Controller");
  // The hat angle is in hundredths of a degree, so 9000 points right and becomes bit 2. Axis value
  // 500 reads 0.5, and the high bit of a button byte means held.
  g_fake.dstate.pov[0] = 9000;
  g_fake.dstate.axes[0] = 500;
  g_fake.dstate.buttons[2] = 0x80;
  Gamepad_Update();
  EXPECT_EQ(Call("gamepad_is_connected", {4}), 1.0);
  EXPECT_EQ(Call("gamepad_hat_value", {4, 0}), 2.0);
  EXPECT_FLOAT_EQ(static_cast<float>(Call("gamepad_axis_value", {4, 0})), 0.5f);
  EXPECT_EQ(Call("gamepad_button_check", {4, 2}), 1.0);
  d.vendor = 0;
  uint8_t guid[16];
  // With a vendor of 0 the leading byte turns from 03 to 05, while 4c05 still appears, taken from
  // the product GUID.
  DInput_MakeDeviceGuid(d.productGuid, 0, 0x1234, guid);
  EXPECT_EQ(GamepadMapping_GuidText(guid), "050000004c0500003412000000000000");
}

// Angles go to the nearest of eight directions: 4500 is up and right, 1 + 2 = 3, and 35999 wraps
// round to up. A low word of 0xFFFF means centred whatever the high word holds.
TEST_F(GamepadTest, PovWordsBecomeHatBits) {
  struct Case {
    uint32_t pov;
    int32_t hat;
  };
  for (const Case& c : {Case{0, 1}, Case{4500, 3}, Case{9000, 2}, Case{35999, 1}, Case{0xFFFFFFFF, 0}, Case{0x1234FFFF, 0}})
    EXPECT_EQ(DInput_PovToHat(c.pov), c.hat) << c.pov;
}

TEST_F(GamepadTest, MappedHalfAxisBindingsCountOnlyOnTheirSide) {
  std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse("00,Test,dpdown:+a2,lefttrigger:a1,righty:a3~,platform:Windows"));
  ASSERT_NE(m, nullptr);
  float axes[4] = {0, 0, 1.0f, 0.5f};
  const float buttons[1] = {0};
  EXPECT_EQ(getMappedPadValueForMappingInput(m.get(), 13, axes, 4, buttons, 1, nullptr, 0), 1.0f);
  axes[2] = -1.0f;
  EXPECT_EQ(getMappedPadValueForMappingInput(m.get(), 13, axes, 4, buttons, 1, nullptr, 0), 0.0f);
  axes[1] = 0.0f;
  // A trigger bound to a whole axis is moved from -1..1 to 0..1, so an axis at rest gives 0.5.
  EXPECT_EQ(getMappedPadValueForMappingInput(m.get(), 6, axes, 4, buttons, 1, nullptr, 0), 0.5f);
  // The tilde inverts the axis: 0.5 reads as -0.5.
  EXPECT_EQ(getMappedPadValueForMappingInput(m.get(), 25, axes, 4, buttons, 1, nullptr, 0), -0.5f);
  const std::string text = m->ToString();
  EXPECT_NE(text.find("righty:a3~"), std::string::npos);
  // Writing a mapping out and parsing it again must keep the half-axis and inversion flags.
  std::unique_ptr<GamepadMapping> again(GamepadMapping_Parse(text.c_str()));
  EXPECT_EQ(again->bindings[25].flags, m->bindings[25].flags);
  EXPECT_EQ(again->bindings[13].flags, m->bindings[13].flags);
}

TEST_F(GamepadTest, ParserRulesForCommasFieldsAndNumbers) {
  struct Case {
    const char* text;
    bool parses;
    int32_t aIndex;  // the binding of "a", -1 unbound
  };
  const Case cases[] = {
      {"guid,name", false, -1},
      {"guid,name,", true, -1},
      {"guid,name,a:b3", true, 3},
      {"guid,name,x:b1,broken,a:b3", true, -1},     // a field without ':' ends the parse
      {"guid,name,a:,nothing:b2,a:b4", true, 4},     // empty values and unknown keys are skipped
      {"guid,name,a:b99999999999", true, -1},        // an index beyond 32 bits binds nothing
      {"guid,name,a:q1", true, -1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<GamepadMapping> m(GamepadMapping_Parse(c.text));
    ASSERT_EQ(m != nullptr, c.parses) << c.text;
    if (m) {
      EXPECT_EQ(m->bindings[0].index, c.aIndex) << c.text;
    }
  }
  std::unique_ptr<GamepadMapping> linux(GamepadMapping_Parse("g,n,platform:LINUX"));
  // The platform name is accepted in capitals too.
  EXPECT_EQ(linux->platform, 6);
}

TEST_F(GamepadTest, DatabaseLookupTakesTheNewestRowOfThisPlatform) {
  const uint8_t guid[16] = {0x03, 0, 0, 0, 0x30, 0x0f, 0, 0, 0x0a, 0x01, 0, 0, 0, 0, 0, 0};
  const GamepadMapping* quoted = GamepadMapping_Find(guid);
  ASSERT_NE(quoted, nullptr);
  EXPECT_EQ(quoted->name, "3 In 1 Conversion Box");
  // Mixes both line endings, a comment, a blank line and a last row without a line end. The first
  // row repeats the GUID found above.
  const char text[] = "# comment\r\n\r\n03000000300f00000a01000000000000,Newer,a:b0\n030000003,Other,platform:Linux";
  // The length leaves out the terminating zero. The count is of rows added, so the Linux row
  // counts as well.
  EXPECT_EQ(GamepadMapping_AddFromText(text, sizeof text - 1), 2);
  EXPECT_EQ(GamepadMapping_Find(guid)->name, "Newer");
}

TEST_F(GamepadTest, MappedDeviceGetsTheStandardLayoutThenItsUnusedRawButtons) {
  CGamepad* pad = Gamepad_Get(4);
  pad->TestMapping("g,n,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,leftstick:b8,"
                   "rightstick:b9,-leftx:b4,+leftx:b9,dpup:h0.1");
  float buttons[12] = {};
  buttons[4] = 1.0f;   // back... and leftx's minus half
  buttons[11] = 1.0f;  // unused by the mapping: standard button 29
  const float axes[2] = {0.25f, 0.0f};
  const int32_t hats[1] = {1};
  Gamepad_ApplyMapping(axes, 2, buttons, 12, hats, 1, pad);
  // Raw buttons 0 to 9 are bound, which leaves 10 and 11 to follow the 28 standard entries: 28 + 2
  // = 30, with raw 11 at 29.
  EXPECT_EQ(pad->buttonCount, 30);
  // No binding names a raw axis, so both follow the four standard ones and raw axis 0 lands at 4.
  EXPECT_EQ(pad->axisCount, 4 + 2);
  EXPECT_EQ(pad->currentButtons[4], 1.0f);   // leftshoulder
  EXPECT_EQ(pad->currentButtons[12], 1.0f);  // dpup from the hat
  EXPECT_EQ(pad->currentButtons[29], 1.0f);  // raw button 11
  EXPECT_EQ(pad->currentAxes[0], -1.0f);     // leftx from its minus-half button
  EXPECT_EQ(pad->currentAxes[4], 0.25f);     // raw axis 0, unused by the mapping
}

TEST_F(GamepadTest, TestMappingBelongsToThePadAndRemoveDropsIt) {
  BuiltinCall call;
  call.Real(4).Text("abc,Mine,a:b1");
  call.Run(Fn("gamepad_test_mapping"));
  // The text is rebuilt from the parsed mapping, not echoed: the platform is filled in and a comma
  // closes the row.
  EXPECT_NE(Text("gamepad_get_mapping", 4).find("abc,Mine,platform:Windows,a:b1,"), std::string::npos);
  Call("gamepad_remove_mapping", {4});
  EXPECT_EQ(Text("gamepad_get_mapping", 4), "no mapping");
}

// A file of rows is added whole or not at all: a refusal part-way adds none of its rows.
TEST_F(GamepadTest, RefusedMappingFileAddsNoneOfItsRows) {
  const std::string rows =
      "0300000011110000aaaa000000000000,First Pad Of The File,a:b0,b:b1,platform:Linux,\n"
      "0300000022220000bbbb000000000000,Second Pad Of The File,a:b0,b:b1,platform:Linux,\n";
  ASSERT_TRUE(LoadSave_WriteSaveFile("pads.txt", rows.data(), static_cast<int32_t>(rows.size())));
  auto all = [] {
    BuiltinCall call;
    return std::string(RValue_StringOrEmpty(&call.Run(Fn("gamepad_get_hardware_mappings"))));
  };
  const std::string before = all();
  int64_t refused = 0;
  // Each round lets one more allocation through before refusing the next, until the call finishes
  // with the refusal still pending. Every point of failure is visited in turn.
  for (;; ++refused) {
    BuiltinCall call;
    call.Text("pads.txt");
    MemoryManager_RefuseOnThisThreadAfter(refused);
    try {
      call.Run(Fn("gamepad_add_hardware_mapping_from_file"));
    } catch (const std::bad_alloc&) {
    }
    // Read before the refusal is switched off, which in turn must happen before all() allocates
    // for itself.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) break;
    EXPECT_EQ(all(), before) << "allocation " << refused << " refused";
  }
  // Guards against a loop that passes because hardly any allocation was ever refused.
  EXPECT_GT(refused, 4);
  const std::string after = all();
  EXPECT_NE(after.find("First Pad Of The File"), std::string::npos);
  EXPECT_NE(after.find("Second Pad Of The File"), std::string::npos);
  LoadSave_DeleteSaveFile("pads.txt");
}

// A refused allocation while the new mapping is read fails the call alone: the pad keeps the
// mapping it had, and the half-read one is not kept (the sanitizer's leak check sees it).
TEST_F(GamepadTest, RefusedTestMappingKeepsThePadsMapping) {
  BuiltinCall first;
  first.Real(4).Text("abc,Mine,a:b1");
  first.Run(Fn("gamepad_test_mapping"));
  const std::string before = Text("gamepad_get_mapping", 4);
  int64_t refused = 0;
  // The break skips the increment, so refused ends as the number of rounds that hit a refusal.
  for (bool came = true; came; ++refused) {
    BuiltinCall call;
    call.Real(4).Text("def,Another Pad With A Long Name,a:b2,b:b3,leftx:a0");
    MemoryManager_RefuseOnThisThreadAfter(refused);
    bool threw = false;
    try {
      call.Run(Fn("gamepad_test_mapping"));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) break;
    // Here the exception has to reach the caller; the file test above does not ask for that.
    EXPECT_TRUE(threw) << "allocation " << refused;
    EXPECT_EQ(Text("gamepad_get_mapping", 4), before) << "allocation " << refused << " refused";
  }
  EXPECT_GT(refused, 1);
  // The last round ran without a refusal, so the new mapping must now have replaced the old.
  EXPECT_NE(Text("gamepad_get_mapping", 4).find("def,Another Pad"), std::string::npos);
}

}  // namespace
