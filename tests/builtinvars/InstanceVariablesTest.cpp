// Built-in instance variables read and written by slot as compiled code does: position and the
// speed/direction coupling, alarms, flag writes, image, path and timeline state, depth, identity
// and the read-only report.
#include <cmath>

#include "BuiltinVarsTestKit.h"
#include "Files/Code/Code_Error.h"

// The compiled game of this test program.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using builtinvars_test::BuiltinVarsTest;
using instances_test::Obj;

// Slot numbers are the addresses compiled code uses, so this test pins the order of the table and
// not just the presence of the names. Inserting or moving an entry shifts each slot after it.
TEST_F(BuiltinVarsTest, InstanceBlockComesFirstAndGlobalsFollowTheBoundary) {
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
  EXPECT_EQ(Variable_BuiltIn_Find("y"), 1);
  EXPECT_LT(Variable_BuiltIn_Find("drawn_by_sequence"), g_FirstGlobalBuiltInIndex);
  // The boundary is the slot of the first global variable itself, so a slot belongs to the
  // instance block when it is strictly below g_FirstGlobalBuiltInIndex.
  EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), g_FirstGlobalBuiltInIndex);
  EXPECT_EQ(Variable_BuiltIn_Find("argument15"), Variable_BuiltIn_Find("argument0") + 15);
  // The platform's six read-only variables follow the audio ones, the rollback session's six
  // follow them, and the live-wallpaper pair closes the global block.
  EXPECT_EQ(Variable_BuiltIn_Find("os_type"), Variable_BuiltIn_Find("audio_bus_main") + 1);
  EXPECT_EQ(Variable_BuiltIn_Find("rollback_current_frame"), Variable_BuiltIn_Find("browser_height") + 1);
  EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_config"), Variable_BuiltIn_Find("rollback_api_server") + 1);
  EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_subscription_data"), Variable_BuiltIn_Count() - 1);
}

TEST_F(BuiltinVarsTest, PlatformSystemVariablesAreReadOnly) {
  const std::pair<const char*, double> values[] = {{"os_type", 0}, {"os_device", -1}, {"os_browser", -1}};
  for (const auto& [name, expected] : values) {
    const int32_t index = Variable_BuiltIn_Find(name);
    ASSERT_GE(index, 0) << name;
    RValue v;
    RValue_InitUndefined(&v);
    // The read passes a null self, which works here because these slots lie in the global block
    // and need no instance. A null setter in the table entry is what marks them read-only.
    ASSERT_TRUE(Variable_GetBuiltIn(nullptr, index, 0, &v));
    EXPECT_EQ(RValue_ToReal(&v), expected) << name;
    EXPECT_EQ(Variable_BuiltIn_GetEntry(index)->setter, nullptr) << name;
  }
  RValue version;
  RValue_InitUndefined(&version);
  ASSERT_TRUE(Variable_GetBuiltIn(nullptr, Variable_BuiltIn_Find("os_version"), 0, &version));
  EXPECT_GT(RValue_ToReal(&version), 65536.0);  // a kernel of major version 1 or more
}

TEST_F(BuiltinVarsTest, PositionAndMotionCoupleThroughTheSetters) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* i = Place(0);
  EXPECT_TRUE(Write(i, "x", 12.5));
  EXPECT_TRUE(Write(i, "y", -3));
  EXPECT_FLOAT_EQ(i->x, 12.5f);
  EXPECT_EQ(Read(i, "y"), -3.0);
  // A position write has to raise this flag as well as store the coordinate.
  EXPECT_NE(i->instFlags & kInstanceBoxDirty, 0u);

  Write(i, "hspeed", 3);
  Write(i, "vspeed", -4);
  // The components 3 and -4 give a speed of sqrt(9 + 16) = 5. Since y grows downwards, a negative
  // vspeed points up, and the direction is atan2(4, 3), about 53.13 degrees.
  EXPECT_DOUBLE_EQ(Read(i, "speed"), 5.0);
  EXPECT_NEAR(Read(i, "direction"), 53.13, 0.01);

  // Writing hspeed with its own value changes nothing.
  Write(i, "direction", 10);
  // The two values are kept for an exact comparison. Working speed and direction out again from
  // the rounded components could change their last bits, so an unchanged hspeed must leave both
  // alone.
  const double speedBefore = Read(i, "speed");
  const double directionBefore = Read(i, "direction");
  Write(i, "hspeed", Read(i, "hspeed"));
  EXPECT_EQ(Read(i, "speed"), speedBefore);
  EXPECT_EQ(Read(i, "direction"), directionBefore);

  // A negative angle wraps into the circle: -90 becomes 270, straight down, so vspeed equals the
  // whole speed of 5. The hspeed check allows practically no rounding residue, which a plain
  // cosine of 270 degrees in radians would leave.
  Write(i, "direction", -90);
  EXPECT_DOUBLE_EQ(Read(i, "direction"), 270.0);
  EXPECT_DOUBLE_EQ(Read(i, "vspeed"), Read(i, "speed"));
  EXPECT_DOUBLE_EQ(Read(i, "hspeed"), 0.0);
}

TEST_F(BuiltinVarsTest, AlarmIndexOutsideTheTwelveUsesAlarmZero) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* i = Place(0);
  Write(i, "alarm", 7.9, 3);
  EXPECT_EQ(i->alarm[3], 7);  // truncated
  // Valid indices run from 0 to 11, so 12 is the first one outside. The write lands in alarm 0,
  // reads at 12 and -1 come from there too, and alarm 3 keeps its 7.
  Write(i, "alarm", 5, 12);
  EXPECT_EQ(i->alarm[0], 5);
  EXPECT_EQ(Read(i, "alarm", 12), 5.0);
  EXPECT_EQ(Read(i, "alarm", -1), 5.0);
  EXPECT_EQ(Read(i, "alarm", 3), 7.0);
}

// The flags do not share one rule: -1 switches visible on but timeline_running off. Each of these
// two is first put in the opposite state, so the later read proves that the write changed it.
TEST_F(BuiltinVarsTest, FlagWritesFollowTheirRounding) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* i = Place(0);
  Write(i, "visible", 0);
  EXPECT_EQ(Read(i, "visible"), 0.0);
  Write(i, "visible", -1);  // any non-zero rounded value sets it
  EXPECT_EQ(Read(i, "visible"), 1.0);
  Write(i, "timeline_running", 1);
  EXPECT_EQ(Read(i, "timeline_running"), 1.0);
  Write(i, "timeline_running", -1);  // only a rounded value above 0.5 sets it
  EXPECT_EQ(Read(i, "timeline_running"), 0.0);
  Write(i, "persistent", 0.4);  // rounds to 0
  EXPECT_EQ(Read(i, "persistent"), 0.0);
}

TEST_F(BuiltinVarsTest, ImageSingleAndSpriteChangesKeepTheImageConsistent) {
  CSprite four;
  four.frameCount = 4;
  four.width = 16;
  four.height = 8;
  CSprite two;
  two.frameCount = 2;
  CSprite* table[] = {&four, &two};
  Sprite_SetTable(table, 2);
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* i = Place(0);
  Write(i, "sprite_index", 0);
  Write(i, "image_index", 3);
  // A negative image_single lets the animation run again at speed 1 without moving the current
  // frame. A value of 0 or more, such as the 2 below, selects that frame and sets the speed to 0.
  Write(i, "image_single", -1);
  EXPECT_EQ(Read(i, "image_speed"), 1.0);
  EXPECT_EQ(Read(i, "image_index"), 3.0);
  Write(i, "image_single", 2);
  EXPECT_EQ(Read(i, "image_speed"), 0.0);
  EXPECT_EQ(Read(i, "image_single"), 2.0);
  Write(i, "image_index", 3);
  Write(i, "image_xscale", 2);
  // The width read is scaled: 16 pixels times an image_xscale of 2 gives 32.
  EXPECT_EQ(Read(i, "sprite_width"), 32.0);
  EXPECT_EQ(Read(i, "image_number"), 4.0);
  // Index 3 fits the four frames of the first sprite but not the two of this one, so the sprite
  // change puts it back to 0.
  Write(i, "sprite_index", 1);  // fewer frames than the image index
  EXPECT_EQ(Read(i, "image_index"), 0.0);
  EXPECT_EQ(Read(i, "sprite_index"), 1.0);
  EXPECT_EQ(ReadKind(i, "sprite_index"), VALUE_REF);
}

TEST_F(BuiltinVarsTest, PathAndTimelineReadDefaultsUntilTheirRecordIsMade) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* i = Place(0);
  EXPECT_EQ(Read(i, "path_scale"), 1.0);
  EXPECT_EQ(Read(i, "timeline_speed"), -1.0);
  EXPECT_EQ(Read(i, "timeline_position"), -1.0);
  EXPECT_EQ(Read(i, "path_index"), -1.0);
  // The first path write makes the record, and from then on path_scale comes from its zeroed field
  // instead of the default 1. The timeline does likewise below: its speed reads -1 before the
  // record exists and 1 after.
  Write(i, "path_speed", 2);
  EXPECT_EQ(Read(i, "path_scale"), 0.0);
  Write(i, "timeline_position", 0);
  EXPECT_EQ(Read(i, "timeline_speed"), 1.0);
  // A position above the end of the path is clamped, so 1.5 is stored as 1.
  Write(i, "path_position", 1.5);
  EXPECT_EQ(Read(i, "path_position"), 1.0);
  Write(i, "path_endaction", 2.5);  // halves to even
  EXPECT_EQ(Read(i, "path_endaction"), 2.0);
}

TEST_F(BuiltinVarsTest, DepthWritesListTheInstanceOnceAndOnlyOnChange) {
  ASSERT_TRUE(Load({Obj("obj_a")}));
  CInstance* i = Place(0);
  // Writing the depth the instance already has must not list it. The two real changes that follow,
  // to 10 and then 20, share a single entry.
  Write(i, "depth", i->depth);
  EXPECT_TRUE(DepthChangedList().empty());
  Write(i, "depth", 10);
  Write(i, "depth", 20);
  EXPECT_EQ(DepthChangedList().size(), 1u);
  EXPECT_EQ(Read(i, "depth"), 20.0);
  i->instFlags |= kInstanceSpace1;  // on a UI layer
  // With the layer flag set the write is refused as a whole: the error is reported and the depth
  // stays at 20.
  Write(i, "depth", 5);
  EXPECT_EQ(Error_LastMessage(), "Can't set depth on instance on ui layers");
  EXPECT_EQ(Read(i, "depth"), 20.0);
}

TEST_F(BuiltinVarsTest, IdentityReadsReferencesAndReadOnlyWritesReport) {
  ASSERT_TRUE(Load({Obj("obj_a"), Obj("obj_b")}));
  CInstance* i = Place(1);
  EXPECT_EQ(ReadKind(i, "id"), VALUE_REF);
  EXPECT_EQ(Read(i, "id"), static_cast<double>(i->id));
  EXPECT_EQ(Read(i, "object_index"), 1.0);
  // A refused write returns false, leaves the name of the variable in the error text and does not
  // touch the value, as the next read of id confirms.
  EXPECT_FALSE(Write(i, "id", 5));
  EXPECT_EQ(Error_LastMessage(), "unable to set built in variable id\n");
  EXPECT_EQ(Read(i, "id"), static_cast<double>(i->id));
  EXPECT_FALSE(Write(i, "image_number", 5));
  EXPECT_EQ(Error_LastMessage(), "unable to set built in variable image_number\n");
  // A struct as self has no id and no instance fields to read.
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  EXPECT_EQ(Read(s, "id"), -1.0);
  RValue out;
  // The getter must refuse this slot, because a plain struct is not a CInstance and has no x field
  // at the place the slot would read.
  EXPECT_FALSE(Variable_GetBuiltIn(s, Slot("x"), kWholeValueIndex, &out));
  s->FreeObject(false);
}

TEST_F(BuiltinVarsTest, CompiledEventCodeSeesItsOwnInstanceThroughTheSlots) {
  double seenX = 0.0;
  double seenEventType = -1.0;
  // The lambda captures the two locals by reference, so they must outlive the step event performed
  // below. The read after the write checks that event code sees its own change at once: 10 + 4 =
  // 14.
  const int32_t step = Code([&](CInstance* self, QnObjectBase*) {
    Write(self, "x", Read(self, "x") + 4);
    seenX = Read(self, "x");
    seenEventType = Read(self, "event_type");
  });
  StartGame({Obj("obj_a", -1, {{kEventStep, kStepNormal, step}})});
  CInstance* i = Create(0, 10, 0);
  PerformStepEvent(kStepNormal);
  EXPECT_EQ(seenX, 14.0);
  EXPECT_EQ(seenEventType, kEventStep);
  EXPECT_FLOAT_EQ(i->x, 14.0f);
}

}  // namespace
