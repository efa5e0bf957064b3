// The input tracker: the control names of each action per device kind, the connected-pad list kept
// from the runtime's connection events with the dead zone given on connection, and the end of a
// vibration with no pad left.
#include "Files/IO/Gamepad_Class.h"
#include "player/WorldTestKit.h"

namespace {

using world_test::WorldTest;
using namespace world_code;

class InputControl : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The pad table outlives the fixture, so it is emptied before and after each test to keep pads
    // from leaking between them.
    Gamepad_ResetTable();
    Gamepad_CreateTable(0);
    tracker_ = At(kWorldObjectInputControl, 0, 0);
    vls_Object_obj_input_control_Create_0(tracker_, tracker_);
    vls_Object_obj_input_control_Other_2(tracker_, tracker_);
  }
  void TearDown() override {
    Gamepad_ResetTable();
    WorldTest::TearDown();
  }
  // Plays one connection event as the runtime would report it. Each map entry carries a text or,
  // with a null text, a number.
  void Pad(const char* what, double slot) {
    RunAsync(vls_Object_obj_input_control_Other_75, tracker_, {{"event_type", 0, what}, {"pad_index", slot, nullptr}});
  }
  // Copies the script array in its own order, duplicates included, so tests can compare whole
  // lists.
  std::vector<double> Pads() {
    std::vector<double> slots;
    const GValue pads = Global(WV.gamepads);
    const int32_t n = WFn(tracker_, WF.array_length, {pads}).Int();
    for (int32_t i = 0; i < n; ++i) slots.push_back(GameCode_Element(pads, i).Real());
    return slots;
  }
  // Looks up in two steps: the action's value in the input struct is a row of inputText, and the
  // device kind is the column. For blockInput the row is 4, and kind 1 gives "Right Trigger".
  std::string Name(LinkNameRecord& action, int32_t kind) {
    const int32_t row = GameCode_GetOn(Var(tracker_, WV.input), action, tracker_).Int();
    return Text(GameCode_Element(GameCode_Element(Var(tracker_, WV.inputText), row), kind));
  }
  CInstance* tracker_ = nullptr;
};

// Kind 0 is keyboard and mouse; 1 and 2 are the two kinds of pad, which differ in their button
// names.
TEST_F(InputControl, NamesEachActionForEachDeviceKind) {
  struct Row {
    LinkNameRecord* action;
    const char* names[3];
  };
  const Row rows[] = {
      {&WV.moveInput, {"WASD", "Left Stick", "Left Stick"}},
      {&WV.attackInput, {"Left Click", "X", "\xE2\x96\xAF"}},
      {&WV.heavyInput, {"Right Click", "Y", "/\\"}},
      {&WV.dashInput, {"Space", "B", "O"}},
      {&WV.blockInput, {"Left Shift", "Right Trigger", "R2"}},
  };
  for (const Row& row : rows)
    for (int32_t kind = 0; kind < 3; ++kind) EXPECT_EQ(Name(*row.action, kind), row.names[kind]) << row.action->name << " " << kind;
  EXPECT_EQ(GameCode_GetOn(Var(tracker_, WV.input), WV.blockInput, tracker_).Real(), 4);
  EXPECT_EQ(Var(tracker_, WV.inputLastUsed).Real(), 0);
  EXPECT_TRUE(Pads().empty());
}

TEST_F(InputControl, ConnectionEventsKeepThePadListAndGiveTheDeadZone) {
  Pad("gamepad discovered", 0);
  Pad("gamepad discovered", 1);
  // Both slots are checked, since the dead zone is set per pad.
  EXPECT_FLOAT_EQ(Gamepad_Get(0)->axisDeadZone, 0.2f);
  EXPECT_FLOAT_EQ(Gamepad_Get(1)->axisDeadZone, 0.2f);
  Pad("gamepad lost", 0);
  EXPECT_EQ(Pads(), std::vector<double>{1});
  Pad("gamepad lost", 3);  // never listed
  // An unknown event type must leave the list alone, even for a listed slot.
  Pad("gamepad wobbled", 1);
  EXPECT_EQ(Pads(), std::vector<double>{1});
  Pad("gamepad discovered", 1);  // reported twice: listed twice
  EXPECT_EQ(Pads(), (std::vector<double>{1, 1}));
  EXPECT_EQ(Error_LastMessage(), std::string());
}

TEST_F(InputControl, VibrationEndWithNoPadLeftDoesNothing) {
  Pad("gamepad discovered", 0);
  Pad("gamepad lost", 0);
  // The alarm is run by hand with the list empty again, where reaching for a first pad would raise
  // a script error.
  vls_Object_obj_input_control_Alarm_0(tracker_, tracker_);
  EXPECT_EQ(Error_LastMessage(), std::string());
  EXPECT_TRUE(Pads().empty());
}

}  // namespace
