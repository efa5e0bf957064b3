// Global built-in variables read and written by slot: arguments of the running call, the legacy
// score display and its events, room properties, input text, the working directory and the
// read-only report.
#include <limits>
#include <string>

#include "BuiltinVarsTestKit.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/View_Mapping.h"
#include "Files/Run/Run_Command.h"
#include "Files/Script/Script_Table.h"

namespace {

using builtinvars_test::BuiltinVarsTest;
using instances_test::Obj;

// The argument globals of a script call in progress, put back afterwards.
struct ArgumentScope {
  // The argument global points straight into this array, so writes to argument0 or argument[1]
  // land here, and the scope must outlive every read made through it.
  RValue values[3];
  RValue* savedArgs;
  int32_t savedCount;
  // The old pointer and count are saved in the initializer list, before the body redirects them.
  // The values become 10, 20 and 30 for arguments 0 to 2.
  ArgumentScope() : savedArgs(g_ScriptArguments), savedCount(g_ScriptArgumentCount) {
    for (int n = 0; n < 3; ++n) RValue_InitReal(&values[n], 10.0 * (n + 1));
    g_ScriptArguments = values;
    g_ScriptArgumentCount = 3;
  }
  ~ArgumentScope() {
    for (RValue& v : values) RValue_Free(&v);
    g_ScriptArguments = savedArgs;
    g_ScriptArgumentCount = savedCount;
  }
};

TEST_F(BuiltinVarsTest, ArgumentsOfTheRunningCall) {
  ArgumentScope call;
  EXPECT_EQ(Read(nullptr, "argument_count"), 3.0);
  EXPECT_EQ(Read(nullptr, "argument1"), 20.0);
  // With three arguments passed, argument3 is the first one missing. The named form reads as
  // undefined, while the indexed form below fails with an error for the same position.
  EXPECT_EQ(ReadKind(nullptr, "argument3"), VALUE_UNDEFINED);
  EXPECT_EQ(Read(nullptr, "argument", 2), 30.0);
  // Cleared so that the message checked below can only come from the indexed read.
  Error_ClearLast();
  RValue out;
  EXPECT_FALSE(Variable_GetBuiltIn(nullptr, Slot("argument"), 3, &out));
  EXPECT_EQ(Error_LastMessage(), "illegal access of argument, argument is not provided to script");
  EXPECT_TRUE(WriteGlobal("argument0", 7));
  EXPECT_EQ(Read(nullptr, "argument", 0), 7.0);
  EXPECT_TRUE(WriteGlobal("argument", 8, 1));
  EXPECT_EQ(Read(nullptr, "argument1"), 8.0);
  // Past the passed arguments there is no slot to write.
  EXPECT_FALSE(WriteGlobal("argument5", 1));
  EXPECT_FALSE(WriteGlobal("argument_count", 1));
  EXPECT_EQ(Error_LastMessage(), "unable to set built in variable argument_count\n");
}

TEST_F(BuiltinVarsTest, LivesAndHealthRaiseTheirEventsOnlyWhenTheyRunOut) {
  const int32_t noLives = Logs("no lives");
  const int32_t noHealth = Logs("no health");
  StartGame({Obj("obj_a", -1, {{kEventOther, kOtherNoMoreLives, noLives}, {kEventOther, kOtherNoMoreHealth, noHealth}})});
  // The instance must exist before the writes, since its handlers are what fill the log.
  Create(0);
  // The event belongs to the step from above zero to zero or below. Going 1 to 0 raises it, and 0
  // to -1 does not because lives had already run out. Health goes from 0.5 straight to -2 and
  // raises its event once.
  WriteGlobal("lives", 1);
  WriteGlobal("lives", 0);
  WriteGlobal("lives", -1);
  EXPECT_EQ(Read(nullptr, "lives"), -1.0);
  WriteGlobal("health", 0.5);
  WriteGlobal("health", -2);
  EXPECT_EQ(log_, (std::vector<std::string>{"no lives", "no health"}));
  // The score is kept as a whole number, so 2.5 reads back as 2. This value cannot tell truncation
  // from rounding halves to even, as both give 2.
  WriteGlobal("score", 2.5);
  EXPECT_EQ(Read(nullptr, "score"), 2.0);
}

TEST_F(BuiltinVarsTest, TransitionKindIsAlwaysPutBackToZero) {
  // The write reports success although the value is dropped, so callers cannot detect it from the
  // result.
  EXPECT_TRUE(WriteGlobal("transition_kind", 5));
  EXPECT_EQ(Read(nullptr, "transition_kind"), 0.0);
}

TEST_F(BuiltinVarsTest, RoomSpeedRefusesValuesThatRoundToZero) {
  Error_ClearLast();
  // Rounding only decides whether the value is accepted: 0.4 rounds to 0 and is refused, 0.6
  // rounds to 1 and passes, yet the speed is stored as about 0.6 and not as 1.
  EXPECT_FALSE(WriteGlobal("room_speed", 0.4));
  EXPECT_EQ(Error_LastMessage(), "Trying to set the room speed to a value <= 0.");
  EXPECT_TRUE(WriteGlobal("room_speed", 0.6));
  EXPECT_NEAR(Read(nullptr, "room_speed"), 0.6, 1e-6);
  // An infinite rate would make frames take no time; the speed stays.
  EXPECT_FALSE(WriteGlobal("room_speed", std::numeric_limits<double>::infinity()));
  EXPECT_EQ(Error_LastMessage(), "Trying to set the room speed to a value that is not a finite number.");
  EXPECT_NEAR(Read(nullptr, "room_speed"), 0.6, 1e-6);
  WriteGlobal("room_speed", 60);
}

TEST_F(BuiltinVarsTest, RoomPropertiesAndInstanceEnumeration) {
  // No room is loaded yet. The -1 is the variable's own answer, because Read gives -12345 when a
  // read is refused.
  EXPECT_EQ(Read(nullptr, "instance_count"), -1.0);
  EXPECT_EQ(Read(nullptr, "room_width"), -1.0);
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* a = Place(0);
  CInstance* b = Place(0);
  room_->width = 640;
  EXPECT_EQ(Read(nullptr, "instance_count"), 2.0);
  // Indexes follow the order of placement. With two instances the valid ones are 0 and 1, so 2 and
  // -1 fall just outside and give noone instead of an error.
  EXPECT_EQ(Read(nullptr, "instance_id", 1), static_cast<double>(b->id));
  EXPECT_EQ(Read(nullptr, "instance_id", 0), static_cast<double>(a->id));
  EXPECT_EQ(Read(nullptr, "instance_id", 2), static_cast<double>(kNoOneInstance));
  EXPECT_EQ(Read(nullptr, "instance_id", -1), static_cast<double>(kNoOneInstance));
  EXPECT_EQ(Read(nullptr, "room_width"), 640.0);
  WriteGlobal("room_height", 480.5);
  EXPECT_EQ(room_->height, 480);
  WriteGlobal("view_visible", 1, 9);  // an index above 7 selects view 0
  EXPECT_TRUE(room_->views[0].visible);
  EXPECT_EQ(Read(nullptr, "view_visible", 0), 1.0);
  // View positions keep their fraction, unlike the port sizes below. 12.5 is exact in a float, so
  // plain equality is enough here.
  WriteGlobal("view_xview", 12.5, 9);
  EXPECT_EQ(room_->views[0].xview, 12.5f);
  EXPECT_EQ(Read(nullptr, "view_xview", 9), 12.5);
  WriteGlobal("view_wport", 2.5, 3);  // halves to even
  EXPECT_EQ(room_->views[3].wport, 2);
  WriteGlobalText("room_caption", "Level 1");
  EXPECT_EQ(ReadText(nullptr, "room_caption"), "Level 1");
  WriteGlobal("room_caption", 4);  // not a string: no caption
  EXPECT_EQ(ReadText(nullptr, "room_caption"), "");
  // Both pointers must be cleared after the delete: TearDown walks room_ when it is not null, and
  // the built-ins must see that there is no current room. Without a room, view_xview answers -1
  // but view_camera answers 0.
  delete room_;
  room_ = nullptr;
  CurrentRoom = nullptr;
  EXPECT_EQ(Read(nullptr, "view_xview", 0), -1.0);
  EXPECT_EQ(Read(nullptr, "view_camera", 0), 0.0);
}

TEST_F(BuiltinVarsTest, KeyboardStringKeepsAtMost1024Characters) {
  // The text repeats one character, so this checks the length limit but not which end is cut off.
  WriteGlobalText("keyboard_string", std::string(2000, 'k'));
  EXPECT_EQ(ReadText(nullptr, "keyboard_string"), std::string(1024, 'k'));
  // These are three bytes but two characters, so a conversion that treated each byte as a
  // character would change the text.
  WriteGlobalText("keyboard_string", "h\xC3\xA9");  // decoded and encoded again
  EXPECT_EQ(ReadText(nullptr, "keyboard_string"), "h\xC3\xA9");
  WriteGlobal("keyboard_string", 3);  // any other kind empties it
  EXPECT_EQ(ReadText(nullptr, "keyboard_string"), "");
  // The value is dropped rather than clamped or wrapped; cut down to eight bits, 300 would have
  // read back as 44.
  WriteGlobal("keyboard_key", 300);  // ignored
  EXPECT_EQ(Read(nullptr, "keyboard_key"), 0.0);
}

TEST_F(BuiltinVarsTest, MouseOfAnInstanceOnAUiLayerIsInGuiSpace) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* onRoomLayer = Place(0);
  CInstance* onUiLayer = Place(0);
  // The flags are set directly, so the test needs no UI layer of its own.
  onUiLayer->instFlags |= kInstanceSpace1 | kInstanceSpace2;
  room_->width = 640;
  room_->height = 480;
  // The GUI is half the window's size and shifted by (3, 7): window (101, 51) is GUI (53.5, 32.5).
  float toGui[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 3, 7, 0, 1};
  Input_SetWindowToGuiTransform(toGui);
  g_Input.deviceX[0] = 101;
  g_Input.deviceY[0] = 51;
  EXPECT_EQ(Read(onUiLayer, "mouse_x"), 53.5);
  EXPECT_EQ(Read(onUiLayer, "mouse_y"), 32.5);
  // The expected value comes from the view mapping itself, so the check holds whatever the room's
  // views are set to.
  EXPECT_EQ(Read(onRoomLayer, "mouse_x"), ViewsMouseGetX(0));
  EXPECT_EQ(Read(onRoomLayer, "mouse_y"), ViewsMouseGetY(0));
  EXPECT_EQ(Read(nullptr, "mouse_x"), ViewsMouseGetX(0));  // no instance: through the views
  // The transform and device position are global input state, so they are put back for the tests
  // that follow.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Input_SetWindowToGuiTransform(identity);
  g_Input.deviceX[0] = g_Input.deviceY[0] = 0;
}

TEST_F(BuiltinVarsTest, WorkingDirectoryEndsInItsSeparatorAndIsSetOncePerRun) {
  // Everything after the last separator is cut and the separator is kept in the style it was
  // given, a backslash here and a forward slash below.
  Variable_SetWorkingDirectory("C:\\game\\data.win");
  EXPECT_EQ(ReadText(nullptr, "working_directory"), "C:\\game\\");
  Variable_SetWorkingDirectory("/elsewhere/data.win");
  EXPECT_EQ(ReadText(nullptr, "working_directory"), "C:\\game\\");
  // Resetting the run state is what lets the directory be set again; until then the second path
  // was ignored.
  Variable_BuiltIn_ResetRunState();
  Variable_SetWorkingDirectory("/games/demo/data.win");
  EXPECT_EQ(ReadText(nullptr, "working_directory"), "/games/demo/");
}

TEST_F(BuiltinVarsTest, ConstantsAndErrorState) {
  // NaN compares unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(Read(nullptr, "NaN")));
  EXPECT_TRUE(std::isinf(Read(nullptr, "infinity")));
  EXPECT_EQ(ReadKind(nullptr, "undefined"), VALUE_UNDEFINED);
  EXPECT_EQ(ReadKind(nullptr, "pointer_null"), VALUE_PTR);
  EXPECT_EQ(ReadText(nullptr, "caption_health"), "Health: ");
  EXPECT_EQ(ReadText(nullptr, "game_display_name"), "Made with Vorlane");
  // Cleared first so that the 1 read back is the result of the write. The value is stored as a
  // flag: 0.5 counts as true and reads as 1, where truncation would have given 0.
  g_ErrorOccurred = false;
  WriteGlobal("error_occurred", 0.5);
  EXPECT_EQ(Read(nullptr, "error_occurred"), 1.0);
  EXPECT_FALSE(WriteGlobal("NaN", 1));
  EXPECT_EQ(Error_LastMessage(), "unable to set built in variable NaN\n");
  // The flag is global, so it is lowered again before the next test.
  g_ErrorOccurred = false;
}

}  // namespace
