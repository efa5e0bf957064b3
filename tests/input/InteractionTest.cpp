// The interaction built-ins as scripts call them: the special key and button codes, the key map,
// the high-score table and the virtual-key handles.
#include "InputTestKit.h"
#include "OffscreenMainWindow.h"
#include "builtins/BuiltinTestKit.h"
#include "Files/Option/Option.h"
#include "Files/Run/HighScore.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Platform/MemoryManager.h"
#include "host/window/HostDisplay.h"
#include "host/window/HostWindow.h"
#include "tools/gamefile/OptionChunkWriters.h"

namespace {

using input_test::InputTest;

// What Real answers for a built-in that gives no result.
constexpr double kNoResult = -12345.0;

class InteractionTest : public InputTest {
 protected:
  static void SetUpTestSuite() {
    // The function table is global and outlives the single tests, so it is filled once for the
    // suite, while SetUp resets the input and the scores for each test.
    InitVLSFunctions();  // every family once, as start-up registers them
  }
  void SetUp() override {
    InputTest::SetUp();
    HighScore_Clear();
  }
  static BuiltinFunction Fn(const char* name) {
    const BuiltinFunctionEntry* e = Function_GetEntry(Function_FindBuiltIn(name));
    return e != nullptr ? e->function : nullptr;
  }
  // Arguments are pushed in script order. An undefined result becomes kNoResult, so a built-in
  // that answers nothing cannot pass for one that answers 0.
  static double Real(const char* name, std::initializer_list<double> args) {
    BuiltinCall call;
    for (double a : args) call.Real(a);
    const RValue& result = call.Run(Fn(name));
    return RValue_Kind(&result) == VALUE_UNDEFINED ? kNoResult : RValue_RealOf(&result);
  }
};

TEST_F(InteractionTest, KeyboardCheckSpecialCodes) {
  struct Case {
    int32_t key;
    double idle, holdingA;
  };
  // Code 0 asks whether no key is down and code 1 whether any is, so their answers swap once A is
  // held. Codes outside the key range answer 0 instead of indexing the state.
  const Case cases[] = {{0, 1, 0}, {1, 0, 1}, {'A', 0, 1}, {'B', 0, 0}, {256, 0, 0}, {-1, 0, 0}};
  // The idle column has to be checked before A goes down, as both passes read the same live state.
  for (const Case& c : cases) EXPECT_EQ(Real("keyboard_check", {double(c.key)}), c.idle) << c.key;
  IO_OnKeyDown('A');
  IO_Update();
  for (const Case& c : cases) EXPECT_EQ(Real("keyboard_check", {double(c.key)}), c.holdingA) << c.key;
  EXPECT_EQ(Real("keyboard_check_pressed", {1}), 1.0);
  EXPECT_TRUE(IO_KeyboardCheck('A'));
  EXPECT_FALSE(IO_KeyboardCheck(-5));
}

TEST_F(InteractionTest, KeyPressedAndReleasedInOneFrameReadsAsTheAcceptanceSays) {
  IO_OnKeyDown('K');
  IO_OnKeyUp('K');
  IO_Update();
  EXPECT_EQ(Real("keyboard_check", {'K'}), 0.0);
  EXPECT_EQ(Real("keyboard_check_pressed", {'K'}), 1.0);
  EXPECT_EQ(Real("keyboard_check_released", {'K'}), 1.0);
}

TEST_F(InteractionTest, MouseCheckButtonSpecialCodes) {
  // Code -1 stands for any button and 0 for no button, so with nothing held they answer 0 and 1,
  // and the press of button 2 swaps them.
  EXPECT_EQ(Real("mouse_check_button", {-1}), 0.0);
  EXPECT_EQ(Real("mouse_check_button", {0}), 1.0);
  IO_OnMouseDown(2, 0, 0);
  IO_Update();
  EXPECT_EQ(Real("mouse_check_button", {-1}), 1.0);
  EXPECT_EQ(Real("mouse_check_button", {0}), 0.0);
  EXPECT_EQ(Real("mouse_check_button", {2}), 1.0);
  EXPECT_EQ(Real("mouse_check_button", {6}), 0.0);
  EXPECT_EQ(Real("device_mouse_check_button", {0, 2}), 1.0);
  // The button belongs to device 0, so another device must not report it.
  EXPECT_EQ(Real("device_mouse_check_button", {3, 2}), 0.0);
}

TEST_F(InteractionTest, KeyMapBuiltinsAndClears) {
  Real("keyboard_set_map", {'A', 'B'});
  EXPECT_EQ(Real("keyboard_get_map", {'A'}), 'B');
  Real("keyboard_unset_map", {});
  EXPECT_EQ(Real("keyboard_get_map", {'A'}), 'A');
  EXPECT_EQ(Real("keyboard_get_map", {999}), 999);
  IO_OnKeyDown('Q');
  IO_Update();
  // The clear works on the current state, so the key reads as up without another update.
  Real("keyboard_clear", {'Q'});
  EXPECT_EQ(Real("keyboard_check", {'Q'}), 0.0);
}

TEST_F(InteractionTest, HighScoreInsertsAfterEqualScoresAndGuardsItsPlaces) {
  Real("highscore_clear", {});
  BuiltinCall add;
  for (int32_t s : {50, 40, 30, 20}) {
    BuiltinCall call;
    call.Text(("p" + std::to_string(s)).c_str()).Real(s).Run(Fn("highscore_add"));
  }
  BuiltinCall tie;
  // The table holds 50, 40, 30, 20. The new 30 goes behind the equal score in place 3, so it takes
  // place 4 and the 20 moves down to place 5.
  tie.Text("tie").Real(30).Run(Fn("highscore_add"));
  BuiltinCall name4;
  name4.Real(4);
  EXPECT_STREQ(RValue_StringOrEmpty(&name4.Run(Fn("highscore_name"))), "tie");
  EXPECT_EQ(Real("highscore_value", {3}), 30.0);
  // Places run from 1 to 10. Just outside them, at 0 and 11, the value is 0 and the name is empty,
  // whereas an unused place inside gives the default name.
  EXPECT_EQ(Real("highscore_value", {0}), 0.0);
  EXPECT_EQ(Real("highscore_value", {11}), 0.0);
  BuiltinCall outside;
  outside.Real(11);
  EXPECT_STREQ(RValue_StringOrEmpty(&outside.Run(Fn("highscore_name"))), "");
  BuiltinCall defaultName;
  defaultName.Real(10);
  EXPECT_STREQ(RValue_StringOrEmpty(&defaultName.Run(Fn("highscore_name"))), "<nobody>");
}

// Names too long to sit inside their text: every move of an entry would allocate if it copied.
TEST_F(InteractionTest, RefusedHighScoreAddLeavesTheTableAsItWas) {
  Real("highscore_clear", {});
  for (int32_t place = 1; place <= kHighScorePlaces; ++place) {
    BuiltinCall call;
    // Place 1 gets 100 and place 10 gets 10, so the table is full and the newcomer's 55 belongs
    // between the 60 in place 5 and the 50 in place 6.
    call.Text(("the player in place " + std::to_string(place)).c_str()).Real(110 - 10 * place).Run(Fn("highscore_add"));
  }
  // The whole table is read through the built-ins into one text, so any changed name or score
  // shows up in a single comparison.
  auto table = [this] {
    std::string all;
    for (int32_t place = 1; place <= kHighScorePlaces; ++place) {
      BuiltinCall name;
      name.Real(place);
      all += std::string(RValue_StringOrEmpty(&name.Run(Fn("highscore_name")))) + "=" +
             std::to_string(Real("highscore_value", {static_cast<double>(place)})) + " ";
    }
    return all;
  };
  const std::string before = table();
  int64_t refused = 0;
  // Each round lets a growing number of allocations through and refuses the next: first the very
  // first one, then the second, and so on. The loop ends when the add completes without reaching
  // the refusal, so every allocation it makes has been refused once.
  for (;; ++refused) {
    BuiltinCall call;
    call.Text("a newcomer with a long name").Real(55);
    // The arguments are built before the refusal is armed, so their own allocations are not
    // counted.
    MemoryManager_RefuseOnThisThreadAfter(refused);
    bool threw = false;
    try {
      call.Run(Fn("highscore_add"));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // This must be read before disarming. If the refusal is still pending, the call never made
    // that many allocations.
    const bool came = !MemoryManager_RefusalPending();
    // The refusal is lifted before the checks because reading the table builds strings and
    // allocates as well.
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) break;
    EXPECT_TRUE(threw) << "allocation " << refused;
    EXPECT_EQ(table(), before) << "allocation " << refused << " refused";
  }
  // Without at least one refused allocation the loop would have proved nothing.
  EXPECT_GT(refused, 0);
  BuiltinCall sixth;
  sixth.Real(6);
  EXPECT_STREQ(RValue_StringOrEmpty(&sixth.Run(Fn("highscore_name"))), "a newcomer with a long name");
  // The newcomer pushed places 6 to 9 down by one and the old 10 off the end, so place 10 now
  // holds the 20.
  EXPECT_EQ(Real("highscore_value", {10}), 20.0);
}

TEST_F(InteractionTest, VirtualKeyHandlesAreSlotsPlusOneAndBadHandlesAreReported) {
  EXPECT_EQ(Real("virtual_key_add", {0, 0, 10, 10, 'A'}), 1.0);
  EXPECT_EQ(Real("virtual_key_add", {0, 0, 10, 10, 'B'}), 2.0);
  Real("virtual_key_show", {2});
  // Handle 2 is slot 1, and showing a key adds a flag without disturbing the in-use one.
  EXPECT_EQ(VirtualKey_Get(1)->flags, kVirtualKeyInUse | kVirtualKeyShown);
  Real("virtual_key_delete", {1});
  EXPECT_EQ(VirtualKey_Get(0)->flags, 0);
  // The deleted slot 0 is the first free one, so the next key gets handle 1 again.
  EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 'C'}), 1.0);
  struct Case {
    const char* name;
    double handle;
  };
  // The slot is the handle minus one, and for -2147483648 that subtraction would overflow 32 bits,
  // so each of the three built-ins has to reject the handle before computing the slot.
  for (const Case& c : {Case{"virtual_key_hide", 0}, Case{"virtual_key_show", 129},
                        Case{"virtual_key_delete", -2147483648.0}, Case{"virtual_key_show", -2147483648.0},
                        Case{"virtual_key_hide", -2147483648.0}}) {
    // The old message is cleared so that the one found below must come from this call.
    Error_ClearLast();
    Real(c.name, {c.handle});
    EXPECT_NE(Error_LastMessage().find("Illegal virtual key handle"), std::string::npos) << c.name << " " << c.handle;
  }
  // The refused calls must not have touched a real slot: the key added last is still in use and
  // not shown.
  EXPECT_EQ(VirtualKey_Get(0)->flags, kVirtualKeyInUse);
  Error_ClearLast();
}

TEST_F(InteractionTest, FullVirtualKeyTableAnswersMinusOne) {
  // Each add must give the next handle, and a wrong one stops the test at once. When every slot is
  // taken, the answer is -1 rather than a handle.
  for (int32_t i = 0; i < kVirtualKeySlots; ++i) ASSERT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 'A'}), i + 1.0);
  EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 'A'}), -1.0);
}

// The desktop as a test sets it: the focus and the cursor on the screen.
struct FakeDesktop {
  bool focused = false;
  int32_t cursorX = 0, cursorY = 0;
};
// The callbacks below capture nothing, so they read the desktop from this shared object, which
// each case overwrites.
FakeDesktop s_desktop;
const HostDesktop kFakeDesktop = {[](const HostWindow*) { return s_desktop.focused; },
                                  [](int32_t* x, int32_t* y) {
                                    *x = s_desktop.cursorX;
                                    *y = s_desktop.cursorY;
                                    return true;
                                  }};

// Each frame of a game that asks for it reads the mouse from the system cursor, but only while
// its window has the focus; otherwise the position the window's messages left stands.
TEST_F(InteractionTest, MouseFollowsTheSystemCursorOnlyWhenTheOptionsAskAndTheWindowHasTheFocus) {
  constexpr uint64_t kMouseFromSystemCursor = 1ull << 36;
  ASSERT_TRUE(OffscreenMainWindow_Create(320, 240));
  int32_t left = 0, top = 0;
  // The fake cursor is in screen coordinates, so the window's corner is needed to place it: left +
  // 30 and top + 40 must come back as 30 and 40 inside the window.
  HostWindow_GetPosition(Window_GetHandle(), &left, &top);
  HostWindow_SetDesktop(&kFakeDesktop);
  // The start-up's hook: the system cursor in the window's client coordinates while it is in front.
  g_IOHooks.pollCursor = [](int32_t* x, int32_t* y) { return HostWindow_GetCursorInClient(Window_GetHandle(), x, y); };
  struct Case {
    uint64_t bits;
    bool focused;
    bool followsCursor;
  };
  // The cursor is followed when the option bit and the focus are both present; the other two cases
  // each take one of them away.
  const Case cases[] = {{kMouseFromSystemCursor, true, true}, {kMouseFromSystemCursor, false, false}, {0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " focused " << c.focused);
    gamefile::GameFileWriter w;
    gamefile::OptnOptions options;
    options.bits = c.bits;
    // The options go through the real loader as a chunk in a built file image. The payload offset
    // is asked for after Build has laid the image out, and the length passed on is what remains
    // from there to its end.
    gamefile::Chunk& chunk = gamefile::WriteOPTN(w, options);
    std::vector<uint8_t> image = w.Build();
    const uint32_t at = w.PayloadOffset(chunk);
    ASSERT_TRUE(Option_Load(image.data() + at, static_cast<uint32_t>(image.size()) - at, image.data()));
    s_desktop = FakeDesktop{c.focused, left + 30, top + 40};
    // The position left by messages differs from the cursor's, so the result tells which of the
    // two was used.
    g_PendingInput.mouseX = 5;
    g_PendingInput.mouseY = 6;
    IO_Update();
    EXPECT_EQ(Real("window_mouse_get_x", {}), c.followsCursor ? 30.0 : 5.0);
    EXPECT_EQ(Real("window_mouse_get_y", {}), c.followsCursor ? 40.0 : 6.0);
  }
  // The options and the desktop are global, so they are put back for the tests that follow, and
  // the window goes last.
  Option_Reset();
  HostWindow_SetDesktop(nullptr);
  OffscreenMainWindow_Destroy();
}

}  // namespace
