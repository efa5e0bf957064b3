// Nine-slice settings as scripts see them (the "NineSlice" struct's properties and the three
// built-ins), their lifetime while sprites hold them, and collision through the grid.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Struct.h"
#include "Files/Code/GC.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "NativePropertyKit.h"
#include "sprites/SpriteTestKit.h"

namespace {

using sprite_test::Call;

// Each test gets a one-entry sprite table, so id 0 is the fixture's sprite and other ids are
// missing, and a capturing console whose text starts empty. The helpers go through property slots
// rather than struct fields, so the checks and messages a script would meet are exercised too.
class NineSlice : public ::testing::Test {
 protected:
  void SetUp() override {
    sprite_test::EnsureBuiltins();
    Error_ClearLast();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    sprite_ = std::make_unique<CSprite>();
    sprite_->Clear();
    sprite_->width = sprite_->height = 32;
    sprite_->frameCount = 1;
    // The box's right and bottom are inclusive: 0 to 31 covers all 32 pixels.
    sprite_->bbox = {0, 0, 31, 31};
    CSprite* one = sprite_.get();
    Sprite_SetTable(&one, 1);
  }
  void TearDown() override {
    // The table is emptied while sprite_ is still alive, since the member is destroyed only after
    // TearDown returns.
    Sprite_SetTable(nullptr, 0);
    // debug_ dies with the fixture, so the global must stop pointing at it here.
    g_DebugConsole = saved_;
    Error_ClearLast();
  }
  // A property as compiled code reaches it: through its slot on the class prototype.
  static RValue* Slot(QnObjectBase* o, const char* name) {
    // The object's own members are looked at before its prototype's, so the nearest match wins;
    // null means the whole chain lacks the name.
    for (; o != nullptr; o = o->prototype) {
      if (RValue* slot = QnObjectBase_FindMemberByName(o, name)) return slot;
    }
    return nullptr;
  }
  // The result is made undefined before the lookup because a failed ASSERT returns only from this
  // helper: the calling test carries on and still reads or frees the value. Callers free the
  // arrays they get.
  static void Get(RValue* out, QnObjectBase* o, const char* name, int32_t index = kWholeValueIndex) {
    RValue_InitUndefined(out);
    out->flags = 0;
    RValue* slot = Slot(o, name);
    ASSERT_NE(slot, nullptr) << name;
    Property_Get(out, slot, o, index);
  }
  static void Set(QnObjectBase* o, const char* name, const RValue& v, int32_t index = kWholeValueIndex) {
    RValue* slot = Slot(o, name);
    ASSERT_NE(slot, nullptr) << name;
    Property_Set(slot, &v, o, index);
  }
  // Builds a script array by storing items from index 0 up, starting from undefined; an empty list
  // would leave the value undefined. The caller frees it.
  static void Modes(RValue* a, const std::vector<double>& values) {
    RValue_InitUndefined(a);
    a->flags = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      RValue item;
      RValue_InitReal(&item, values[i]);
      Array_SetElement(a, &item, nullptr, static_cast<int32_t>(i));
    }
  }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
  std::unique_ptr<CSprite> sprite_;
};

TEST_F(NineSlice, TileModeArrayIsCheckedItemByItemAndBadModesBecomeStretch) {
  Call create("sprite_nineslice_create");
  create.Run();
  ASSERT_EQ(RValue_Kind(&create.result), static_cast<uint32_t>(VALUE_OBJECT));
  QnObjectBase* ns = create.result.pObj;
  EXPECT_EQ(ns->objectKind, kObjectKindNineSlice);
  RValue fresh;
  Get(&fresh, ns, "tilemode");
  EXPECT_EQ(sprite_test::Reals(fresh), (std::vector<double>{0, 0, 0, 0, 0}));
  RValue_Free(&fresh);
  RValue enabled;
  Get(&enabled, ns, "enabled");
  EXPECT_EQ(RValue_ToReal(&enabled), 0.0);

  RValue modes;
  // 7 and -1 are outside the known modes, so positions 2 and 4 read back as 0 while 1, 2 and 3 are
  // kept. One message is printed for each bad item, in array order.
  Modes(&modes, {1, 2, 7, 3, -1});
  Set(ns, "tilemode", modes);
  RValue_Free(&modes);
  RValue back;
  Get(&back, ns, "tilemode");
  EXPECT_EQ(sprite_test::Reals(back), (std::vector<double>{1, 2, 0, 3, 0}));
  RValue_Free(&back);
  EXPECT_EQ(debug_.text, "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n"
                         "Invalid mode (-1) passed to tilemode property in nineslice, defaulting to stretch mode\n");

  RValue shortArray;
  // Four items are one too few. The array is refused as a whole, so slot 0 still holds the 1
  // written earlier, not 4.
  Modes(&shortArray, {4, 4, 4, 4});
  Set(ns, "tilemode", shortArray);
  RValue_Free(&shortArray);
  EXPECT_EQ(Error_LastMessage(), "Array passed to tilemode property is too small - should have 5 elements");
  EXPECT_EQ(static_cast<CNineSliceData*>(ns)->tileMode[0], 1);

  // The indexed form stores without a check; drawing and collision take such a mode as stretch.
  RValue nine;
  RValue_InitReal(&nine, 9);
  Set(ns, "tilemode", nine, 2);
  EXPECT_EQ(static_cast<CNineSliceData*>(ns)->tileMode[2], 9);
  EXPECT_EQ(static_cast<CNineSliceData*>(ns)->Mode(2), kNineSliceStretch);
  RValue past;
  // The valid indices are 0 to 4, so 5 is the first one past the end.
  Get(&past, ns, "tilemode", 5);
  EXPECT_EQ(Error_LastMessage(), "trying to access index 5 from an array with 5 elements");

  // Insets mark the mesh dirty; the enabled flag does not.
  auto* data = static_cast<CNineSliceData*>(ns);
  // The flag is cleared by hand so that the checks below see only what the next writes do to it.
  data->meshDirty = false;
  RValue one;
  RValue_InitReal(&one, 1);
  Set(ns, "enabled", one);
  EXPECT_FALSE(data->meshDirty);
  EXPECT_TRUE(data->enabled);
  Set(ns, "left", one);
  EXPECT_TRUE(data->meshDirty);
  EXPECT_EQ(data->left, 1);
}

TEST_F(NineSlice, SpriteBuiltinsAttachReturnAndRemoveTheSettings) {
  Call get("sprite_get_nineslice");
  // The fixture attaches no settings, yet the call returns an object that the sprite itself then
  // holds, still disabled.
  get.Real(0).Run();
  ASSERT_EQ(RValue_Kind(&get.result), static_cast<uint32_t>(VALUE_OBJECT));
  EXPECT_EQ(get.result.pObj, sprite_->nineSlice);
  EXPECT_FALSE(sprite_->nineSlice->enabled);

  Call remove("sprite_set_nineslice");
  // Passing -1 as the second argument detaches the settings. get.result still refers to the
  // object, which is attached again further down.
  EXPECT_EQ(remove.Real(0).Real(-1).RunReal(), -1.0);
  EXPECT_EQ(sprite_->nineSlice, nullptr);

  Call wrong("sprite_set_nineslice");
  wrong.Real(0).Real(5).Run();
  // Comparing the whole captured text also shows that the calls before this one printed nothing.
  EXPECT_EQ(debug_.text, "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");

  Call set("sprite_set_nineslice");
  set.Real(0).Value(get.result).Run();
  EXPECT_EQ(sprite_->nineSlice, get.result.pObj);

  Call missing("sprite_get_nineslice");
  missing.Real(3).Run();
  // The earlier message is still in the captured text, so this searches for the new one instead of
  // comparing everything.
  EXPECT_NE(debug_.text.find("Sprite id 3 not found\n"), std::string::npos);
}

// A sprite's nine-slice and a new one read their properties on the object as scripts read them.
TEST_F(NineSlice, PropertiesReadOnTheObjectAfterWrites) {
  const std::vector<std::string> names = {"left", "top", "right", "bottom", "enabled", "tilemode"};
  Call get("sprite_get_nineslice");
  get.Real(0).Run();
  ASSERT_EQ(RValue_Kind(&get.result), static_cast<uint32_t>(VALUE_OBJECT));
  native_props::ExpectEveryPropertyReads(get.result.pObj, names, "sprite's nine-slice");
  Call create("sprite_nineslice_create");
  create.Run();
  ASSERT_EQ(RValue_Kind(&create.result), static_cast<uint32_t>(VALUE_OBJECT));
  native_props::ExpectEveryPropertyReads(create.result.pObj, names, "new nine-slice");
}

// Each sprite holding the settings has a proxy of its own that points back to that sprite.
// Clearing one sprite drops its proxy and leaves the other's proxy and the shared object alone.
TEST_F(NineSlice, SettingsSharedByTwoSpritesOutliveOneOfThemBeingCleared) {
  auto other = std::make_unique<CSprite>();
  // Made as scripts make it, so it carries its class prototype, which the collection must keep too.
  Call create("sprite_nineslice_create");
  create.Run();
  auto* shared = static_cast<CNineSliceData*>(create.result.pObj);
  sprite_->SetNineSlice(shared);
  other->SetNineSlice(shared);
  sprite_->Clear();
  ASSERT_NE(sprite_->gcProxy, other->gcProxy);
  EXPECT_EQ(sprite_->gcProxy, nullptr);
  // The other sprite's proxy still reaches the settings, which nothing destroyed.
  ASSERT_NE(other->gcProxy, nullptr);
  EXPECT_EQ(other->gcProxy->sprite, other.get());
  ASSERT_EQ(other->nineSlice, shared);
  EXPECT_EQ(shared->objectKind, kObjectKindNineSlice);
  other->Clear();
  EXPECT_EQ(other->gcProxy, nullptr);
}

TEST_F(NineSlice, CollisionThroughTheGridHidesAndRepeats) {
  auto* n = new CNineSliceData;
  // Insets of 8 on a 32 x 32 sprite leave a centre from 8 to 23 on both axes: (2, 2) falls in a
  // corner and (16, 16) in the centre.
  n->left = n->top = n->right = n->bottom = 8;
  n->enabled = true;
  n->tileMode[kNineSliceSlotCentre] = kNineSliceHide;
  sprite_->SetNineSlice(n);
  // A null mask is solid; the hidden centre is not.
  EXPECT_TRUE(sprite_->PointInMask(nullptr, 2, 2, true, 1, 1));
  EXPECT_FALSE(sprite_->PointInMask(nullptr, 16, 16, true, 1, 1));
  // Blank edges keep only their first copy when drawn larger.
  n->tileMode[kNineSliceSlotCentre] = kNineSliceStretch;
  n->tileMode[kNineSliceSlotTop] = kNineSliceBlank;
  // The points are in unscaled sprite coordinates. At three times the width, x 4 lands at 12,
  // inside the top edge's first 16-pixel copy (8 to 23), while x 16 lands at 48, where only
  // repeats would be.
  EXPECT_TRUE(sprite_->PointInMask(nullptr, 4, 2, true, 3, 1));
  EXPECT_FALSE(sprite_->PointInMask(nullptr, 16, 2, true, 3, 1));
  sprite_->SetNineSlice(nullptr);
}

}  // namespace
