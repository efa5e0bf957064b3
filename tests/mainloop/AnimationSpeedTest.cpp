// The step's image animation through frames: a sprite's own speed (per second at the game's speed,
// or per game frame) scales image_speed, and a sprite whose own sequence gives its frames moves
// that sequence's head, holding uneven keyframes and broadcasting the sequence's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Map.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "mainloop/MainLoopTestKit.h"

namespace {

using mainloop_test::MainLoopTest;
using gamefile::ObjtEvent;
using instances_test::Obj;

constexpr double kGameSpeedFps = 0;

class AnimationSpeed : public MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    savedSpeed_ = g_GameSpeed.speed.load();
    if (Variable_BuiltIn_Find("event_data") < 0) Variable_BuiltIn_Init();
  }
  void TearDown() override {
    if (CSprite* s = Sprite_Get(sprite_)) s->sequence = nullptr;
    Sequence_Shutdown();
    Sprite_FreeAll();
    GameSpeed_SetFPS(savedSpeed_);
    MainLoopTest::TearDown();
  }
  // A game of one instance of oAnimated, showing a new sprite of four frames; frames are paced at
  // the game's speed so that the per-second speeds read it.
  CInstance* Start(std::vector<ObjtEvent> events = {}) {
    StartGame({Obj("oAnimated", -1, std::move(events))});
    AddRoom({0});
    sprite_ = Sprite_AddNew("spr_animated");
    Sprite_Get(sprite_)->frameCount = 4;
    Run_Start();
    Display_SetTimingMethod(0);
    CInstance* i = InstanceIdMap_Find(100000);
    i->SetSpriteIndex(sprite_);
    return i;
  }
  static std::string MapText(int32_t map, const char* key) {
    CDS_Map* m = GetDsMap(map);
    if (m == nullptr) return "<no map>";
    RValue k{};
    RValue_InitStringCopy(&k, key);
    DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    if (e == nullptr) return "<none>";
    return RValue_Kind(&e->value) == VALUE_STRING ? RValue_StringOrEmpty(&e->value)
                                                  : std::to_string(static_cast<int64_t>(RValue_ToReal(&e->value)));
  }
  int32_t sprite_ = -1;
  double savedSpeed_ = 0;
};

TEST_F(AnimationSpeed, TheSpritesOwnSpeedScalesImageSpeed) {
  struct Case {
    double spriteSpeed, speedType, gameSpeed;
    float imageSpeed;
    int32_t frames;
    float wantIndex;
    int32_t wantEnds;
  };
  const Case cases[] = {
      {15, 0, 60, 1, 2, 0.5f, 0},    // 15 a second in a 60 fps game: a quarter frame a step
      {15, 0, 30, 1, 2, 1.0f, 0},    // the same sprite at 30 fps: half a frame a step
      {2, 1, 60, 1, 1, 2.0f, 0},     // two frames a game frame, whatever the game's speed
      {2, 1, 30, 0.5f, 3, 3.0f, 0},  // image_speed scales both kinds
      {3, 1, 60, 1, 2, 2.0f, 1},     // 6 of 4 frames: wrapped once, Animation End once
      {30, 0, 60, -1, 1, 3.5f, 1},   // backwards below 0 wraps from the end
  };
  int32_t ends = 0;
  CInstance* i = Start({ObjtEvent{kEventOther, kOtherAnimationEnd, Code([&](CInstance*, QnObjectBase*) { ++ends; })}});
  for (const Case& c : cases) {
    Call("game_set_speed", {c.gameSpeed, kGameSpeedFps});
    Call("sprite_set_speed", {static_cast<double>(sprite_), c.spriteSpeed, c.speedType});
    i->image_index = 0;
    i->image_speed = c.imageSpeed;
    ends = 0;
    for (int32_t f = 0; f < c.frames; ++f) Run_Frame();
    EXPECT_FLOAT_EQ(i->image_index, c.wantIndex) << c.spriteSpeed << " " << c.speedType << " at " << c.gameSpeed;
    EXPECT_EQ(ends, c.wantEnds) << c.spriteSpeed << " " << c.speedType << " at " << c.gameSpeed;
  }
}

// A game speed of 0 is no rate to divide by: the game then runs at its measured rate (or the
// fallback before one is measured), and a per-second sprite advances by that, never by infinity.
// The first frame after the change has measured no pass yet: it runs at the fallback, 30, not at
// a rate measured from the clock's start.
TEST_F(AnimationSpeed, AGameSpeedOfNoneAdvancesAtTheMeasuredRate) {
  CInstance* i = Start();
  Call("sprite_set_speed", {static_cast<double>(sprite_), 15, 0});
  Call("game_set_speed", {0, kGameSpeedFps});
  Display_SetTimingMethod(2);
  for (int32_t f = 0; f < 3; ++f) {
    i->image_index = 0;
    Run_Frame();
    if (f == 0) {
      EXPECT_FLOAT_EQ(i->image_index, 0.5f);
      EXPECT_EQ(Call("game_get_speed", {kGameSpeedFps}), 30.0);
    }
    EXPECT_TRUE(std::isfinite(i->image_index)) << f;
    EXPECT_GT(i->image_index, 0.0f) << f;
    EXPECT_LT(i->image_index, 4.0f) << f;
  }
}

// A sprite whose own sequence gives three images over keyframes of lengths 2, 1 and 1, looping,
// one sequence frame a game frame, with a message at frame 2.
class SequenceSpriteAnimation : public AnimationSpeed {
 protected:
  CInstance* StartWithSequence(std::vector<ObjtEvent> events) {
    CInstance* i = Start(std::move(events));
    CSprite* s = Sprite_Get(sprite_);
    s->frameCount = 3;
    CSequence* seq = CSequenceManager::CreateSequence();
    seq->length = 4;
    seq->loopMode = 1;
    seq->playbackSpeed = 1;
    seq->playbackSpeedType = 1;
    auto* frames = new CSequenceBaseTrack(kSeqTrackSpriteFrames);
    seq->AddTrack(frames, true);
    const float starts[] = {0, 2, 3};
    const float lengths[] = {2, 1, 1};
    for (int32_t k = 0; k < 3; ++k) {
      auto* key = new CSpriteFramesTrackKey;
      key->channel = 0;
      key->imageIndex = k;
      frames->keyframeStore->AddKeyframe(starts[k], lengths[k], false, {key});
    }
    auto* message = new CMessageEventKey;
    message->channel = 0;
    message->events = {"swing"};
    seq->messageKeyframes.AddKeyframe(2, 0, false, {message});
    s->SetSequence(seq);
    Call("game_set_speed", {60, kGameSpeedFps});
    return i;
  }
};

TEST_F(SequenceSpriteAnimation, UnevenKeyframesHoldAndTheMessageReachesTheInstance) {
  std::vector<std::string> heard;
  int32_t ends = 0;
  CInstance* i = StartWithSequence(
      {ObjtEvent{kEventOther, kOtherAnimationEnd, Code([&](CInstance*, QnObjectBase*) { ++ends; })},
       ObjtEvent{kEventOther, kOtherBroadcastMessage, Code([&](CInstance* self, QnObjectBase*) {
                   RValue map;
                   ASSERT_TRUE(Variable_GetBuiltIn(self, Variable_BuiltIn_Find("event_data"), kWholeValueIndex, &map));
                   const auto index = static_cast<int32_t>(static_cast<uint32_t>(map.v64));
                   heard.push_back(MapText(index, "event_type") + "/" + MapText(index, "message") + "/" +
                                   MapText(index, "element_id"));
                   RValue_Free(&map);
                 })}});
  ASSERT_NE(CurrentRoom->instanceMap.Find(i->id), nullptr);
  const std::string element = std::to_string(static_cast<const CLayerElement*>(CurrentRoom->instanceMap.Find(i->id))->id);
  // Image 0 holds for two steps; the head's wrap at 4 is the animation's end; the message is heard
  // when the head leaves frame 2, once a loop.
  const float shown[] = {0.5f, 1, 2, 0, 0.5f, 1, 2};
  const size_t heardBy[] = {0, 0, 1, 1, 1, 1, 2};
  const int32_t endsBy[] = {0, 0, 0, 1, 1, 1, 1};
  for (int32_t f = 0; f < 7; ++f) {
    Run_Frame();
    EXPECT_FLOAT_EQ(i->image_index, shown[f]) << f;
    EXPECT_EQ(heard.size(), heardBy[f]) << f;
    EXPECT_EQ(ends, endsBy[f]) << f;
  }
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], "sprite event/swing/" + element);
  // A script's image index moves the head to the keyframe showing it: image 1 is the second key,
  // image 0 the first, whose two frames hold again.
  i->image_index = 1;
  Run_Frame();
  EXPECT_FLOAT_EQ(i->image_index, 2);
  i->image_index = 0;
  Run_Frame();
  EXPECT_FLOAT_EQ(i->image_index, 0.5f);
  EXPECT_EQ(ends, 1);
}

}  // namespace
