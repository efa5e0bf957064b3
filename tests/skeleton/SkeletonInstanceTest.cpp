// Skeleton instances as scripts see them: track frames and positions, event frames, user events
// as Other 59 with event_data, rewinding, skins, attachments and slot colours, bounds and
// collision kind 3, and the slot search, all through the built-ins on an instance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/TexturePages.h"
#include "Files/Object/Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"
#include "builtins/BuiltinTestKit.h"
#include "events/EventTestKit.h"
#include "files/FilesTestKit.h"
#include "skeleton/SkeletonTestKit.h"

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using gamefile::ObjtEvent;
using Arg = std::variant<double, std::string, std::vector<std::string>>;

constexpr double kSkeletonTestRed = 255;  // c_red

class SkeletonInstance : public events_test::EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    InitVLSFunctions();
    Skeleton_Reset();
    GameSpeed_SetFPS(60.0);
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    sprite_.kind = kSpriteKindSkeleton;
    sprite_.frameCount = kSpriteSkeletonFrameCount;
    sprite_.playbackSpeed = 1;
    sprite_.playbackSpeedType = 1;  // one frame per game frame
    sprite_.collisionKind = kCollisionKindSkeleton;
    sprite_.skeleton = SkeletonTest_Make(SkeletonTest_Json(), SkeletonTest_Atlas(), &texts_);
    ASSERT_TRUE(sprite_.skeleton->IsValid()) << sprite_.skeleton->LastError();
  }
  void TearDown() override {
    g_DebugConsole = savedDebug_;
    EventsTest::TearDown();
    Skeleton_Reset();
  }

  // One instance of an object with the given events, showing the skeleton sprite.
  CInstance* Start(std::vector<ObjtEvent> events = {}, float x = 0.0f, float y = 0.0f) {
    CSprite* table[] = {&sprite_};
    Sprite_SetTable(table, 1);
    sprite_.index = 0;
    StartGame({instances_test::Obj("oSkeleton", -1, std::move(events))});
    CInstance* i = Create(0, x, y);
    i->SetSpriteIndex(0);
    debug_.Take();
    return i;
  }

  // Calls a built-in with self; the result is the caller's to free.
  void Call(RValue* out, CInstance* self, const char* name, std::vector<Arg> args = {}) {
    std::vector<RValue> values(args.size());
    std::vector<RValue*> pointers;
    for (size_t k = 0; k < args.size(); ++k) {
      if (const double* d = std::get_if<double>(&args[k])) RValue_InitReal(&values[k], *d);
      else if (const std::string* s = std::get_if<std::string>(&args[k])) RValue_InitStringCopy(&values[k], s->c_str());
      else {
        RValue_InitReal(&values[k], 0);
        Array_CreateReals(&values[k], 0);
        for (const std::string& text : std::get<std::vector<std::string>>(args[k])) {
          RValue e;
          RValue_InitStringCopy(&e, text.c_str());
          Array_PushRValue(&values[k], &e);
          RValue_Free(&e);
        }
      }
      pointers.push_back(&values[k]);
    }
    RValue_InitUndefined(out);
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    Function_CallByIndex(self, self, *out, static_cast<int>(args.size()), index, pointers.data());
    for (RValue& v : values) RValue_Free(&v);
  }
  double Number(CInstance* self, const char* name, std::vector<Arg> args = {}) {
    RValue r;
    Call(&r, self, name, std::move(args));
    const double d = RValue_Kind(&r) == VALUE_REAL || RValue_Kind(&r) == VALUE_BOOL ? r.val : std::nan("");
    RValue_Free(&r);
    return d;
  }
  std::string Text(CInstance* self, const char* name, std::vector<Arg> args = {}) {
    RValue r;
    Call(&r, self, name, std::move(args));
    std::string s = RValue_Kind(&r) == VALUE_STRING ? RValue_StringOrEmpty(&r) : "<not a string>";
    RValue_Free(&r);
    return s;
  }
  // An array result as text: numbers and strings joined by commas.
  std::string Array(CInstance* self, const char* name, std::vector<Arg> args = {}) {
    RValue r;
    Call(&r, self, name, std::move(args));
    std::string out;
    for (int32_t k = 0; k < Array_ValueLength(&r); ++k) {
      const RValue* e = &r.pRefArray->items[k];
      if (!out.empty()) out += ",";
      if (RValue_Kind(e) == VALUE_STRING) out += "\"" + std::string(RValue_StringOrEmpty(e)) + "\"";
      else out += std::to_string(static_cast<int64_t>(std::lround(e->val)));
    }
    RValue_Free(&r);
    return out;
  }

  // A new ds_list's index.
  int32_t MakeList() {
    RValue r;
    Call(&r, nullptr, "ds_list_create");
    const int32_t index = RValue_Kind(&r) == VALUE_REF ? RefValue_IndexOf(r.v64) : static_cast<int32_t>(r.val);
    RValue_Free(&r);
    return index;
  }

  // The sprite's skeleton made anew from `json` over the test atlas.
  void UseSkeleton(const char* json) {
    delete sprite_.skeleton;
    sprite_.skeleton = SkeletonTest_Make(json, SkeletonTest_Atlas(), &texts_);
    ASSERT_TRUE(sprite_.skeleton->IsValid()) << sprite_.skeleton->LastError();
  }
  // An animation event's code that adds the event's name and a space to `raised`.
  static int32_t RecordEventName(std::string* raised) {
    return Code([raised](CInstance*, QnObjectBase*) {
      RValue v;
      if (DsMapFindValue(g_Skeleton.eventData, "name", &v)) *raised += std::string(RValue_StringOrEmpty(&v)) + " ";
      RValue_Free(&v);
    });
  }
  // image_index moved to `frame`, and the events that drawing then raises.
  struct Move {
    float frame;
    const char* raised;
  };

  CSprite sprite_;
  std::vector<uint8_t> texts_;
  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
};


TEST_F(SkeletonInstance, LayersCountTheDefaultAnimationsFramesAtTheSpritesSpeed) {
  EXPECT_FLOAT_EQ(sprite_.skeleton->FirstAnimationDuration(), 0.5f);  // "walk", the first
  CSprite* table[] = {&sprite_};
  Sprite_SetTable(table, 1);
  EXPECT_EQ(Layer_SpriteFrameCount(0), 30);  // at the game's 60 frames per second
  sprite_.playbackSpeedType = 0;
  sprite_.playbackSpeed = 30;
  EXPECT_EQ(Layer_SpriteFrameCount(0), 15);
  Sprite_SetTable(nullptr, 0);
}

TEST_F(SkeletonInstance, TrackFramesPositionsAndLengths) {
  CInstance* i = Start();
  i->image_speed = 0.0f;
  EXPECT_EQ(Number(i, "skeleton_animation_get_frames", {"walk"}), 30);
  Number(i, "skeleton_animation_set_position", {0.0, 1.25});
  EXPECT_NEAR(Number(i, "skeleton_animation_get_frame", {0.0}), 7.0, 1e-3);
  Number(i, "skeleton_animation_set_position", {0.0, -0.25});
  EXPECT_NEAR(Number(i, "skeleton_animation_get_frame", {0.0}), 22.0, 1e-3);
  Number(i, "skeleton_animation_set_frame", {0.0, 15.0});
  EXPECT_EQ(Number(i, "skeleton_animation_get_position", {0.0}), 0.5);
  EXPECT_EQ(Number(i, "skeleton_animation_get_position", {3.0}), -1);
  // A name the skeleton lacks restarts the current animation at frame 0.
  EXPECT_EQ(Number(i, "skeleton_animation_set", {"nosuch"}), 1);
  EXPECT_EQ(Number(i, "skeleton_animation_get_frame", {0.0}), 0);
  EXPECT_EQ(Text(i, "skeleton_animation_get"), "walk");
  debug_.Take();
  EXPECT_EQ(Number(i, "skeleton_animation_get_frames", {"nosuch"}), 0);
  EXPECT_EQ(debug_.Take(), "WARNING: Could not find animation \"nosuch\"\n");
  // The whole-number game speed counts: 59.9 gives 59 frames for a second.
  GameSpeed_SetFPS(59.9);
  EXPECT_EQ(Number(i, "skeleton_animation_get_frames", {"long"}), 59);
}

TEST_F(SkeletonInstance, EventFramesAreFoundByName) {
  CInstance* i = Start();
  EXPECT_EQ(Array(i, "skeleton_animation_get_event_frames", {"walk", "hit"}), "15");
  EXPECT_EQ(Array(i, "skeleton_animation_get_event_frames", {"walk", "miss"}), "-1");
  EXPECT_EQ(debug_.Take(), "WARNING: Could not find event with name \"miss\" in animation \"walk\"\n");
}

// A frame per step over two loops: Other 59 runs once per loop with the event's values, and the
// event's own map is freed without touching one the event made in its slot.
TEST_F(SkeletonInstance, UserEventsRunOncePerLoopWithTheirData) {
  struct Seen {
    std::string name, text;
    double track = -2, integer = 0, real = 0;
  };
  std::vector<Seen> seen;
  int32_t madeInEvent = -1;
  const int32_t event = Code([&](CInstance*, QnObjectBase*) {
    const int32_t map = g_Skeleton.eventData;
    Seen s;
    RValue v;
    if (DsMapFindValue(map, "name", &v)) s.name = RValue_StringOrEmpty(&v), RValue_Free(&v);
    if (DsMapFindValue(map, "string", &v)) s.text = RValue_StringOrEmpty(&v), RValue_Free(&v);
    if (DsMapFindValue(map, "track", &v)) s.track = v.val;
    if (DsMapFindValue(map, "integer", &v)) s.integer = v.val;
    if (DsMapFindValue(map, "float", &v)) s.real = v.val;
    seen.push_back(s);
    // ds_map_destroy(event_data); ds_map_create()
    DsMap_DestroyAt(map);
    madeInEvent = CreateDsMap();
  });
  CInstance* i = Start({ObjtEvent{kEventOther, kOtherAnimationEvent, event}});
  for (int32_t step = 0; step < 60; ++step) {
    i->image_index = static_cast<float>(step % 30);
    sprite_.DrawInstance(i);
    EXPECT_EQ(g_Skeleton.eventData, -1);
    if (step == 20) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NE(GetDsMap(madeInEvent), nullptr) << "the map the event made survives";
    }
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "hit");
  EXPECT_EQ(seen[0].text, "hit");
  EXPECT_EQ(seen[0].track, 0);
  EXPECT_EQ(seen[0].integer, 3);
  EXPECT_EQ(seen[0].real, 0.5);
}

// An event raised while the skeleton is posed may change the instance's sprite, which lets go of
// the record being posed: the pose and draw finish on it, and it is freed after them.
TEST_F(SkeletonInstance, EventsMayDropTheRecordBeingPosed) {
  for (const int32_t subtype : {kOtherAnimationUpdate, kOtherAnimationEvent}) {
    const int32_t drop = Code([](CInstance* self, QnObjectBase*) { self->SetSpriteIndex(-1); });
    CInstance* i = Start({ObjtEvent{kEventOther, subtype, drop}});
    for (int32_t frame = 0; frame < 20 && i->sprite_index == 0; ++frame) {
      i->image_index = static_cast<float>(frame);
      sprite_.DrawInstance(i);
    }
    EXPECT_EQ(i->sprite_index, -1) << subtype;
    EXPECT_EQ(i->skeleton, nullptr) << subtype;
    Reset();
    ResetEvents();
  }
}

// The step's image animation wraps image_index at the animation's length and carries the rest to
// the skeleton: a frame per step for two loops raises the user event twice.
TEST_F(SkeletonInstance, ImageAnimationRunsTheSkeletonOnOverTheLoop) {
  int32_t events = 0;
  const int32_t onEvent = Code([&](CInstance*, QnObjectBase*) { ++events; });
  CInstance* i = Start({ObjtEvent{kEventOther, kOtherAnimationEvent, onEvent}});
  sprite_.DrawInstance(i);
  for (int32_t step = 0; step < 60; ++step) {
    Run_AdvanceAnimation(i);
    sprite_.DrawInstance(i);
  }
  EXPECT_EQ(events, 2);
  EXPECT_NEAR(i->image_index, 0.0f, 1e-4);
  EXPECT_NEAR(i->GetSkeletonInstance()->state->tracks[0]->trackTime * 60.0f, 60.0f, 1e-3);
}

// Posing the same frame again (a new scale re-poses) does not deliver its events twice.
TEST_F(SkeletonInstance, ARePoseOfTheSameFrameDeliversNoEventTwice) {
  int32_t events = 0, updates = 0;
  const int32_t onEvent = Code([&](CInstance*, QnObjectBase*) { ++events; });
  const int32_t onUpdate = Code([&](CInstance*, QnObjectBase*) { ++updates; });
  CInstance* i = Start({ObjtEvent{kEventOther, kOtherAnimationEvent, onEvent}, ObjtEvent{kEventOther, kOtherAnimationUpdate, onUpdate}});
  for (int32_t frame = 0; frame <= 15; ++frame) {
    i->image_index = static_cast<float>(frame);
    sprite_.DrawInstance(i);
  }
  EXPECT_EQ(events, 1);
  i->image_xscale = 2.0f;
  sprite_.DrawInstance(i);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(updates, 17);  // Animation Update runs with every draw of the instance
}

// Frames are stepped by their difference; a step of half the animation or more is a jump.
TEST_F(SkeletonInstance, FramesStepTheTracksBothWays) {
  CInstance* i = Start();
  CSkeletonInstance* r = i->GetSkeletonInstance();
  const auto frameTo = [&](float f) {
    i->image_index = f;
    r->UpdateFromInstance(i);
  };
  frameTo(0.0f);
  frameTo(20.0f);
  frameTo(15.0f);  // back by 5 frames' worth of seconds
  EXPECT_NEAR(r->GetTrackPosition(0), 15.0f, 1e-3);
  frameTo(2.0f);
  frameTo(28.0f);  // going backwards past the start continues from the end
  EXPECT_NEAR(r->state->tracks[0]->trackTime * 60.0f, 28.0f, 1e-3);
  // Going forwards over the end runs on instead of jumping back a whole loop.
  frameTo(29.5f);
  frameTo(0.5f);
  EXPECT_NEAR(r->state->tracks[0]->trackTime * 60.0f, 30.5f, 1e-3);
  EXPECT_NEAR(r->GetTrackPosition(0), 0.5f, 1e-3);
}

// Moving image_index or the track's frame back is a rewind by hand, not a wrap of the loop: it
// raises no events, and playing on from where it lands raises those passed from there (the move
// from 0 to 16 is half the loop or more, a jump, so it plays forwards). The loop is 30 frames with
// "hit" at frame 15 and "edge" at 29.7.
TEST_F(SkeletonInstance, ARewindByHandRaisesNoEvents) {
  ASSERT_NO_FATAL_FAILURE(UseSkeleton(R"({"bones": [{"name": "root"}], "events": {"hit": {}, "edge": {}},
    "animations": {"swing": {"duration": 0.5, "events": [{"time": 0.25, "name": "hit"}, {"time": 0.495, "name": "edge"}]}}})"));
  std::string raised;
  CInstance* i = Start({ObjtEvent{kEventOther, kOtherAnimationEvent, RecordEventName(&raised)}});
  for (const Move m : {Move{0, ""}, Move{20, "hit "}, Move{15.5f, ""}, Move{0, ""}, Move{16, "hit "}, Move{29.8f, "edge "}}) {
    raised.clear();
    i->image_index = m.frame;
    sprite_.DrawInstance(i);
    EXPECT_EQ(raised, m.raised) << "moving to frame " << m.frame;
  }
  // Setting the track's frame back from 29.8 is the same rewind.
  raised.clear();
  Number(i, "skeleton_animation_set_frame", {0.0, 15.5});
  sprite_.DrawInstance(i);
  EXPECT_EQ(raised, "");
}

// A move shorter than half the animation is a plain move whichever way the last one went: back
// raises nothing it passes, and forward again raises what it crosses. The loop is 15 frames with
// "a" at frame 7.5 and "b" at 12.
TEST_F(SkeletonInstance, AShortMoveAgainstTheLastOneIsAPlainMove) {
  ASSERT_NO_FATAL_FAILURE(UseSkeleton(R"({"bones": [{"name": "root"}], "events": {"a": {}, "b": {}},
    "animations": {"run": {"duration": 0.25, "events": [{"time": 0.125, "name": "a"}, {"time": 0.2, "name": "b"}]}}})"));
  std::string raised;
  const std::vector<std::vector<Move>> paths = {
      {{0, ""}, {2, ""}, {1, ""}, {3, ""}},
      {{0, ""}, {6, ""}, {10, "a "}, {5, ""}, {8, "a "}, {13, "b "}},
      // Half the loop or more against the last move is still the wrap over the end.
      {{0, ""}, {6, ""}, {13, "a b "}, {2, ""}, {8, "a "}},
  };
  for (const std::vector<Move>& path : paths) {
    CInstance* i = Start({ObjtEvent{kEventOther, kOtherAnimationEvent, RecordEventName(&raised)}});
    std::string walk;
    for (const Move m : path) {
      walk += " " + std::to_string(static_cast<int32_t>(m.frame));
      raised.clear();
      i->image_index = m.frame;
      sprite_.DrawInstance(i);
      EXPECT_EQ(raised, m.raised) << "path" << walk;
    }
    EXPECT_NEAR(i->GetSkeletonInstance()->GetTrackPosition(0), path.back().frame, 1e-3) << "path" << walk;
    Reset();
    ResetEvents();
  }
}

TEST_F(SkeletonInstance, ZeroLengthAnimationsPoseTheirFirstFrame) {
  CInstance* i = Start();
  CSkeletonInstance* r = i->GetSkeletonInstance();
  EXPECT_FALSE(r->SetAnimation("still", true, i));
  i->image_index = 12.0f;
  r->UpdateFromInstance(i);
  EXPECT_FALSE(std::isnan(r->frame));
  EXPECT_EQ(r->GetTrackFrame(&sprite_, 0), 0.0f);
  EXPECT_EQ(Number(i, "skeleton_animation_get_position", {0.0}), -1);
}

TEST_F(SkeletonInstance, SkinsAttachmentsAndSlotColours) {
  CInstance* i = Start();
  EXPECT_EQ(Number(i, "skeleton_slot_colour_get", {"body"}), 4294967295.0);
  EXPECT_EQ(Number(i, "skeleton_slot_colour_set", {"body", kSkeletonTestRed, 1.0}), 1);
  EXPECT_EQ(Number(i, "skeleton_slot_colour_get", {"body"}), 4278190335.0);
  EXPECT_EQ(Number(i, "skeleton_slot_alpha_get", {"nosuch"}), 1);

  // A name the current skin lacks comes from the first other skin that has it.
  EXPECT_EQ(Number(i, "skeleton_attachment_set", {"body", "boxB"}), 1);
  EXPECT_EQ(Text(i, "skeleton_attachment_get", {"body"}), "boxB");
  EXPECT_EQ(Number(i, "skeleton_attachment_set", {"body", -1.0}), 1);
  EXPECT_EQ(Text(i, "skeleton_attachment_get", {"body"}), "");

  RValue skin;
  Call(&skin, i, "skeleton_skin_create", {"mix", std::vector<std::string>{"a", "b", "nope"}});
  ASSERT_EQ(RValue_Kind(&skin), VALUE_OBJECT);
  EXPECT_EQ(debug_.Take(), "Skin nope not found in skeleton\n");
  RValue* args[] = {&skin};
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(i, i, result, 1, Function_FindBuiltIn("skeleton_skin_set"), args);
  EXPECT_EQ(result.val, -1);
  Function_CallByIndex(i, i, result, 1, Function_FindBuiltIn("skeleton_skin_set"), args);
  EXPECT_EQ(static_cast<CSkeletonSkin*>(skin.pObj)->holderCount, 1);
  EXPECT_EQ(Text(i, "skeleton_skin_get"), "mix");
  // The mixed skin's entries: "box" from skin b replaces the setup attachment's lookup.
  EXPECT_EQ(Text(i, "skeleton_attachment_get", {"body"}), "box");
  EXPECT_EQ(Number(i, "skeleton_skin_set", {"default"}), 1);
  EXPECT_EQ(static_cast<CSkeletonSkin*>(skin.pObj)->holderCount, 0);
  RValue_Free(&skin);

  // Lists of the sprite's data.
  const int32_t list = MakeList();
  Number(nullptr, "skeleton_skin_list", {0.0, static_cast<double>(list)});
  EXPECT_EQ(g_DsLists.Get(list)->Size(), 3);
  EXPECT_EQ(sprite_.skeleton->GetSlotAttachmentNames("body"), (std::vector<std::string>{"box", "boxA", "boxB"}));
  EXPECT_TRUE(sprite_.skeleton->GetSlotAttachmentNames("nosuch").empty());
}

// A one-frame 16-pixel bitmap sprite "sprGem", sprite 1 beside the skeleton's: a custom
// attachment's source.
struct GemSprite {
  uint8_t entry[kTexturePageEntryBytes] = {};
  CSprite sprite;
  GemSprite() {
    std::vector<uint8_t> pixels(16 * 16 * 4, 255);
    const int32_t texture = GR_Texture_CreateFromPixels(16, 16, pixels.data(), 16 * 16 * 4, 6, 0);
    const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, static_cast<int16_t>(texture)};
    memcpy(entry, fields, sizeof entry);
    sprite.name = "sprGem";
    sprite.frames = {entry};
    sprite.frameCount = 1;
    sprite.index = 1;
  }
};

// Custom attachments from a bitmap sprite's frame: setting a sprite twice makes one, replacing keeps
// the slots that showed it, destroying takes it out of them.
TEST_F(SkeletonInstance, CustomAttachmentsFromSpriteFrames) {
  GemSprite gem;
  CInstance* i = Start();
  CSprite* table[] = {&sprite_, &gem.sprite};
  Sprite_SetTable(table, 2);
  CSkeletonInstance* r = i->GetSkeletonInstance();
  EXPECT_EQ(Number(i, "skeleton_attachment_set", {"body", 1.0}), 1);
  EXPECT_EQ(Number(i, "skeleton_attachment_set", {"top", 1.0}), 1);
  EXPECT_EQ(r->attachmentCount, 1);
  EXPECT_EQ(Text(i, "skeleton_attachment_get", {"top"}), "sprGem");
  EXPECT_EQ(Number(i, "skeleton_attachment_exists", {"sprGem"}), 1);
  EXPECT_EQ(Number(i, "skeleton_attachment_exists", {"box"}), 0);  // only custom attachments count
  // Replacing from frame 5 of a one-frame sprite takes frame 0 and keeps the slots showing it.
  EXPECT_EQ(Number(i, "skeleton_attachment_replace", {"sprGem", 1.0, 5.0, 0.0, 0.0, 2.0, 2.0, 0.0}), 1);
  EXPECT_EQ(r->attachmentCount, 1);
  EXPECT_EQ(r->skeleton->FindSlot("top")->attachment, r->attachments[0]);
  EXPECT_EQ(r->attachments[0]->scaleX, 2.0f);
  // A skeleton sprite is no attachment source.
  EXPECT_EQ(Number(i, "skeleton_attachment_create", {"bad", 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0}), -1);
  Number(i, "skeleton_attachment_destroy", {"sprGem"});
  EXPECT_EQ(r->attachmentCount, 0);
  EXPECT_EQ(Text(i, "skeleton_attachment_get", {"top"}), "");
  Number(i, "skeleton_attachment_destroy", {"sprGem"});
  EXPECT_EQ(debug_.Take(), "skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'sprGem'\n");
  Sprite_SetTable(nullptr, 0);
  GR_Texture_Shutdown();
}

// Each allocation of a custom attachment's making refused in turn: the call ends with the
// allocator's report and leaves no attachment, the two lists of attachments and their atlases
// the same length; unrefused, the same call makes it.
TEST_F(SkeletonInstance, RefusedCustomAttachmentLeavesNoneBehind) {
  GemSprite gem;
  CInstance* i = Start();
  CSprite* table[] = {&sprite_, &gem.sprite};
  Sprite_SetTable(table, 2);
  CSkeletonInstance* r = i->GetSkeletonInstance();
  // skeleton_attachment_create("sprGem", sprite 1, frame 0, at 0, 0, scale 1, 1, angle 0), with
  // the refusal armed at the built-in's door alone.
  const auto create = [i](int64_t allowed) {
    struct Held {
      RValue values[8];
      RValue result;
      ~Held() {
        MemoryManager_RefuseOnThisThreadAfter(-1);
        for (RValue& v : values) RValue_Free(&v);
        RValue_Free(&result);
      }
    } held;
    RValue_InitStringCopy(&held.values[0], "sprGem");
    const double reals[7] = {1, 0, 0, 0, 1, 1, 0};
    for (int k = 0; k < 7; ++k) RValue_InitReal(&held.values[k + 1], reals[k]);
    RValue_InitUndefined(&held.result);
    RValue* pointers[8];
    for (int k = 0; k < 8; ++k) pointers[k] = &held.values[k];
    const int32_t index = Function_FindBuiltIn("skeleton_attachment_create");
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    Function_CallByIndex(i, i, held.result, 8, index, pointers);
    return !MemoryManager_RefusalPending();  // read before the refusal is disarmed
  };
  int64_t refused = 0;
  {
    ReportsThrownAsInAGame reports;
    for (;; ++refused) {
      ASSERT_LT(refused, 5000) << "the call makes no end of allocations";
      SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
      Error_ClearLast();
      bool thrown = false, came = false;
      try {
        came = create(refused);
      } catch (const QnVLSException&) {
        thrown = came = true;
      }
      ASSERT_EQ(r->attachments.size(), r->attachmentAtlases.size());
      if (!came) break;
      EXPECT_TRUE(thrown);
      EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: ", 0), 0u) << Error_LastMessage();
      EXPECT_EQ(r->attachmentCount, 0);
      EXPECT_EQ(Number(i, "skeleton_attachment_exists", {"sprGem"}), 0);
    }
  }
  EXPECT_GT(refused, 3);
  EXPECT_EQ(r->attachmentCount, 1);
  EXPECT_EQ(Number(i, "skeleton_attachment_exists", {"sprGem"}), 1);
  Sprite_SetTable(nullptr, 0);
  GR_Texture_Shutdown();
}

// A copied record (instance_copy, draw_skeleton_instance) has the source's animation, skin, the
// attachments its slots show, mix times and frame.
TEST_F(SkeletonInstance, CopiesKeepWhatTheSourceShows) {
  CInstance* i = Start();
  CSkeletonInstance* r = i->GetSkeletonInstance();
  EXPECT_EQ(Number(i, "skeleton_animation_set", {"long"}), 1);
  Number(i, "skeleton_animation_mix", {"long", "walk", 0.25});
  Number(i, "skeleton_attachment_set", {"body", "boxB"});
  Number(i, "skeleton_skin_set", {"a"});
  Number(i, "skeleton_attachment_set", {"top", -1.0});
  i->image_index = 12.0f;
  r->UpdateFromInstance(i);
  std::unique_ptr<CSkeletonInstance> copy(CSkeletonInstance::MakeCopy(r));
  EXPECT_STREQ(copy->GetTrackAnimationName(0), "long");
  EXPECT_STREQ(copy->GetSkinName(), "a");
  EXPECT_STREQ(copy->GetAttachmentName("top"), "box");  // a slot that shows nothing keeps its setup attachment
  EXPECT_STREQ(copy->GetAttachmentName("body"), r->GetAttachmentName("body"));
  EXPECT_EQ(copy->frame, 12.0f);
  EXPECT_EQ(copy->stateData->GetMix(sprite_.skeleton->data->FindAnimation("long"), sprite_.skeleton->data->FindAnimation("walk")),
            0.25f);
}

TEST_F(SkeletonInstance, BoundsAndCollisionByBoundingBoxes) {
  CInstance* i = Start({}, 100.0f, 50.0f);
  i->image_angle = 90.0f;
  i->MarkBoxDirty();
  sprite_.DrawInstance(i);  // poses with y down
  EXPECT_EQ(Array(i, "skeleton_get_minmax"), "100,40,120,50");
  EXPECT_EQ(Number(i, "skeleton_get_num_bounds"), 1);
  EXPECT_EQ(Array(i, "skeleton_get_bounds", {0.0}), "4,\"hb\",100,50,100,40,120,40,120,50");
  EXPECT_EQ(Array(i, "skeleton_get_bounds", {1.0}), "0,\"\"");
  EXPECT_TRUE(i->CollisionPoint(110.0f, 45.0f, true));
  EXPECT_FALSE(i->CollisionPoint(105.0f, 55.0f, true));
  EXPECT_TRUE(i->CollisionLine(110.0f, 30.0f, 110.0f, 45.0f, true));
  EXPECT_TRUE(i->CollisionRectangle(105.0f, 30.0f, 115.0f, 45.0f, true));
  // Shapes wholly inside one another collide though no edges cross: a rectangle enclosing the
  // polygon without crossing an edge or its diagonal, and one inside it, either way round.
  EXPECT_TRUE(i->CollisionRectangle(0.0f, 0.0f, 121.0f, 300.0f, true));
  EXPECT_TRUE(i->CollisionRectangle(121.0f, 300.0f, 0.0f, 0.0f, true));
  EXPECT_TRUE(i->CollisionRectangle(104.0f, 44.0f, 106.0f, 46.0f, true));
  EXPECT_FALSE(i->CollisionRectangle(121.0f, 30.0f, 130.0f, 45.0f, true));
  // A sprite scaled to nothing covers nothing.
  CSkeletonInstance* r = i->GetSkeletonInstance();
  const float box[4] = {0, 0, 200, 200};
  EXPECT_FALSE(r->CollisionSpriteMask(0, 100, 50, 1, 1, 90, &sprite_, box, 0, 110, 45, 0, 1, 0));
  // Without bounding boxes there is nothing to report.
  EXPECT_EQ(Number(i, "skeleton_attachment_set", {"hitbox", -1.0}), 1);
  EXPECT_EQ(Array(i, "skeleton_get_minmax"), "0,0,0,0");
}

// A hitbox turned by right angles, by the instance or by its bone, has sides a rounding away from
// axis-parallel; segments that cross them meet it all the same, in the line, rectangle and
// skeleton-pair tests.
TEST_F(SkeletonInstance, RightAngleTurnsKeepEveryCrossingSegment) {
  auto hit = [this](const char* name, std::vector<Arg> args) {
    RValue r;
    Call(&r, nullptr, name, std::move(args));
    const int32_t id = RValue_Kind(&r) == VALUE_REF ? RefValue_IndexOf(r.v64) : -99;
    RValue_Free(&r);
    return id;
  };
  for (const int bone : {0, 90}) {
    const std::string json = std::string(R"({"skeleton": {"width": 32, "height": 32},
 "bones": [{"name": "root"}, {"name": "turn", "parent": "root", "rotation": )") + std::to_string(bone) + R"(}],
 "slots": [{"name": "hitbox", "bone": "turn", "attachment": "hb"}],
 "skins": [{"name": "default", "attachments": {"hitbox": {"hb": {"type": "boundingbox", "vertexCount": 4,
   "vertices": [-5, -10, 5, -10, 5, 10, -5, 10]}}}}],
 "animations": {"still": {}}})";
    UseSkeleton(json.c_str());
    CInstance* i = Start({}, 100.0f, 90.0f);
    CInstance* other = Create(0, 100.0f, 90.0f);  // the same hitbox, unturned, for the pair test
    other->SetSpriteIndex(0);
    for (const float angle : {0.0f, 90.0f, 180.0f, 270.0f}) {
      i->image_angle = angle;
      i->MarkBoxDirty();
      // Ten by twenty, or twenty by ten once turned a quarter, about (100, 90).
      const bool upright = (bone + static_cast<int>(angle)) % 180 == 0;
      const double hx = upright ? 5 : 10, hy = upright ? 10 : 5;
      SCOPED_TRACE("bone " + std::to_string(bone) + " angle " + std::to_string(angle));
      other->x = 400.0f;  // out of the way: only i can answer
      other->MarkBoxDirty();
      const double crossing[][4] = {
          {100 - hx - 10, 90, 100 + hx + 10, 91},  // across both long sides
          {100 - hx - 5, 85, 100 + hx + 5, 95},    // across them, slanting
          {100, 90 - hy - 10, 101, 90 + hy + 10},  // across both short sides
          {100 - hx, 90 + hy - 5, 100 - hx + 1, 90 - hy - 5},  // from a side out through an end
      };
      for (const auto& l : crossing) {
        EXPECT_EQ(hit("collision_line", {l[0], l[1], l[2], l[3], 0.0, 1.0, 0.0}), i->id) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
      }
      EXPECT_EQ(hit("collision_line", {100 + hx + 2, 70.0, 100 + hx + 3, 110.0, 0.0, 1.0, 0.0}), -4);
      EXPECT_EQ(hit("collision_rectangle", {100 - hx - 5, 89.0, 100.0, 91.0, 0.0, 1.0, 0.0}), i->id);
      // The pair: the other hitbox (unturned, half as wide as its bone makes it), moved so that
      // only its sides cross i's, then clear of it.
      const double otherHalf = bone == 0 ? 5 : 10;
      other->x = static_cast<float>(100 + hx + otherHalf - 1);
      other->MarkBoxDirty();
      EXPECT_TRUE(i->CollisionInstance(other, true));
      other->x = static_cast<float>(100 + hx + otherHalf + 1);
      other->MarkBoxDirty();
      EXPECT_FALSE(i->CollisionInstance(other, true));
      other->x = 100.0f;
      other->MarkBoxDirty();
    }
  }
}

// A motion grid takes a skeleton's own shape even without the precise flag: the corners of a
// turned hitbox's box stay open.
TEST_F(SkeletonInstance, GridCellsFollowTheTurnedHitbox) {
  CInstance* i = Start({}, 100.0f, 100.0f);
  i->image_angle = 45.0f;
  i->MarkBoxDirty();
  // The hitbox's corners turn to (100, 100), (107.1, 92.9), (121.2, 107.1) and (114.1, 114.1).
  const double grid = Number(nullptr, "mp_grid_create", {100.0, 92.0, 6.0, 6.0, 4.0, 4.0});
  Number(nullptr, "mp_grid_add_instances", {grid, 0.0, 0.0});
  std::string cells;
  for (double row = 0; row < 6; ++row) {
    for (double column = 0; column < 6; ++column) cells += Number(nullptr, "mp_grid_get_cell", {grid, column, row}) == -1 ? '#' : '.';
    cells += '/';
  }
  EXPECT_EQ(cells, ".##.../####../#####./.#####/..####/...##./");
  Number(nullptr, "mp_grid_destroy", {grid});
}

// Room coordinates grow downwards from the first pose on: the box and the tests read the same
// before the first draw as after it.
TEST_F(SkeletonInstance, TheFirstPoseAlreadyHasYDown) {
  CInstance* i = Start({}, 100.0f, 50.0f);
  EXPECT_EQ(Array(i, "skeleton_get_minmax"), "100,50,110,70");
  EXPECT_EQ(Array(i, "skeleton_get_bounds", {0.0}), "4,\"hb\",100,50,110,50,110,70,100,70");
  EXPECT_TRUE(i->CollisionPoint(105.0f, 60.0f, true));
  sprite_.DrawInstance(i);
  EXPECT_EQ(Array(i, "skeleton_get_minmax"), "100,50,110,70");
}

// A small skeleton whose hitbox lies wholly inside a big one's collides with it, both ways; moved
// out it does not.
TEST_F(SkeletonInstance, ASkeletonInsideAnotherCollides) {
  CInstance* big = Start({}, 100.0f, 50.0f);
  big->image_xscale = big->image_yscale = 4.0f;  // hitbox (100, 50)-(140, 130)
  big->MarkBoxDirty();
  CInstance* small = Create(0, 110.0f, 70.0f);   // hitbox (110, 70)-(120, 90)
  small->SetSpriteIndex(0);
  EXPECT_TRUE(big->CollisionInstance(small, true));
  EXPECT_TRUE(small->CollisionInstance(big, true));
  small->x = 150.0f;
  small->MarkBoxDirty();
  EXPECT_FALSE(big->CollisionInstance(small, true));
}

TEST_F(SkeletonInstance, SlotSearchListsTheUpperSlotFirst) {
  CInstance* i = Start({}, 100.0f, 100.0f);
  sprite_.DrawInstance(i);
  const int32_t list = MakeList();
  EXPECT_EQ(Array(i, "skeleton_find_slot", {120.0, 90.0, static_cast<double>(list)}), "\"top\",\"body\"");
  EXPECT_EQ(g_DsLists.Get(list)->Size(), 2);
  EXPECT_EQ(Array(i, "skeleton_find_slot", {10.0, 10.0, static_cast<double>(list)}), "");
}

TEST_F(SkeletonInstance, BuiltInsWithoutARecordAnswerTheirDefaults) {
  CInstance* i = Start();
  i->SetSpriteIndex(-1);
  EXPECT_EQ(Number(i, "skeleton_animation_set", {"walk"}), 0);
  EXPECT_EQ(Text(i, "skeleton_animation_get"), "");
  EXPECT_EQ(Text(i, "skeleton_skin_get"), "");
  EXPECT_EQ(Number(i, "skeleton_animation_get_frame", {0.0}), -1);
  EXPECT_EQ(Array(i, "skeleton_get_minmax"), "0,0,0,0");
  EXPECT_EQ(Array(i, "skeleton_animation_get_event_frames", {"walk", "hit"}), "-1");
  EXPECT_EQ(Array(i, "skeleton_find_slot", {0.0, 0.0, 0.0}), "");
}

class SkeletonFolders : public files_test::FilesTest {
 public:
  void TestBody() override {}
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  std::string Game() const { return game_; }
  using FilesTest::WriteFile;
};

// The test skeleton as a ".json" and ".atlas" pair in the bundle, for the built-ins that load
// sprites at run time.
class SkeletonFromFile : public SkeletonInstance {
 protected:
  void SetUp() override {
    folders_.Up();
    SkeletonInstance::SetUp();
    SkeletonFolders::WriteFile(folders_.Game() + "hero.json", SkeletonTest_Json());
    SkeletonFolders::WriteFile(folders_.Game() + "hero.atlas", SkeletonTest_Atlas());
    savedRelease_ = g_ReleaseConsole;
    g_ReleaseConsole = &release_;
  }
  void TearDown() override {
    g_ReleaseConsole = savedRelease_;
    Sprite_FreeAll();
    SkeletonInstance::TearDown();
    folders_.Down();
  }

  SkeletonFolders folders_;
  TestConsoleCapture release_;
  tagIConsole* savedRelease_ = nullptr;
};

// A skeleton sprite loaded into a slot keeps the slot's index and name: the instance showing it is
// the one draw_skeleton poses (the animation and skin stay), and reports name it.
TEST_F(SkeletonFromFile, LoadedSpritesKeepTheirSlotsIndexAndName) {
  for (const char* how : {"sprite_add", "sprite_replace"}) {
    CInstance* i = Start();
    // sprite_add answers the new sprite; sprite_replace answers 1 for a load, as a sprite reference.
    const bool add = std::string(how) == "sprite_add";
    const int32_t slot = add ? -1 : Sprite_AddNew("sprHero");
    std::vector<Arg> args = {"hero.json", 0.0, 0.0, 0.0, 0.0, 0.0};
    if (!add) args.insert(args.begin(), static_cast<double>(slot));
    RValue r;
    Call(&r, i, how, args);
    const int32_t answer = RValue_Kind(&r) == VALUE_REF ? RefValue_IndexOf(r.v64) : -2;
    RValue_Free(&r);
    if (!add) {
      EXPECT_EQ(answer, 1);
    }
    const int32_t s = add ? answer : slot;
    const CSprite* sp = Sprite_Get(s);
    ASSERT_NE(sp, nullptr) << how;
    ASSERT_EQ(sp->kind, kSpriteKindSkeleton) << how;
    EXPECT_EQ(sp->index, s) << how;
    EXPECT_STREQ(sp->name, Sprite_GetName(s)) << how;
    i->SetSpriteIndex(s);
    const double sprite = s;
    Number(i, "draw_skeleton", {sprite, "long", "b", 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 16777215.0, 1.0});
    EXPECT_EQ(Text(i, "skeleton_animation_get"), "long") << how;
    EXPECT_EQ(Text(i, "skeleton_skin_get"), "b") << how;
    release_.Take();
    EXPECT_EQ(Number(i, "skeleton_attachment_create", {"gem", sprite, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0}), -1) << how;
    EXPECT_EQ(release_.Take(), "ERROR: Sprite '" + std::string(Sprite_GetName(s)) +
                                   "' is not valid for use as an attachment (must be a bitmap)\n")
        << how;
  }
}

}  // namespace
