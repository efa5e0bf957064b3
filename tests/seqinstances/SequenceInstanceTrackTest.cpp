// Its own binary: loading a game with objects resets the variable-name table that the struct
// prototypes of the other sequence tests were built with.
// Instance tracks: the sequence makes its instances at the first update, shows each only while its
// key is active, and destroys the ones it made when its element goes; an instance given by
// sequence_instance_override_object is shown in their place and survives the sequence.
#include <string>
#include <vector>

#include "builtinvars/BuiltinVarsTestKit.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "sequences/SequenceTestKit.h"

// The compiled game of this binary: the event tests' functions stand in for compiled events.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace {

using instances_test::Obj;

class SequenceInstanceTracks : public builtinvars_test::BuiltinVarsTest {
 protected:
  void SetUp() override {
    BuiltinVarsTest::SetUp();
    seq_test::EnsureBuiltins();
    CLayerManager::Init();
    LayerFunctions_Reset();
    Sequence_Shutdown();
  }
  void TearDown() override {
    if (room_ != nullptr) {
      CLayerManager::FlushDeferredDestroys(room_);
      CLayerManager::CleanUpRoomLayers(room_);
    }
    Sequence_Shutdown();
    LayerFunctions_Reset();
    BuiltinVarsTest::TearDown();
  }
  // A sequence of 20 frames, one per step, whose instance track shows object 0 from 5 to 10,
  // played by an element at (x, y).
  int32_t Element(double x = 0, double y = 0) {
    CSequence* seq = CSequenceManager::CreateSequence();
    seq->length = 20;
    seq->loopMode = 1;
    seq->playbackSpeed = 1;
    seq->playbackSpeedType = 1;
    auto* track = new CSequenceBaseTrack(kSeqTrackInstance);
    seq->AddTrack(track, true);
    auto* key = new CInstanceTrackKey;
    key->channel = 0;
    key->objectIndex = 0;
    track->keyframeStore->AddKeyframe(5, 5, false, {key});
    RValue v;
    RValue_InitObject(&v, seq);
    return static_cast<int32_t>(seq_test::Call("layer_sequence_create").Str("Things").Real(x).Real(y).Value(v).RunReal());
  }
  std::vector<CInstance*> OfObject(int32_t object) {
    std::vector<CInstance*> out;
    for (CInstance* i = room_->activeFirst; i != nullptr; i = i->next_active) {
      if (i->object_index == object) out.push_back(i);
    }
    return out;
  }
  static bool Visible(const CInstance* i) { return (i->instFlags & kInstanceVisible) != 0; }
};

TEST_F(SequenceInstanceTracks, MadeAtFirstUpdateShownWhileActiveDestroyedWithTheElement) {
  StartGame({Obj("obj_actor", -1, {{kEventDestroy, 0, Logs("destroy")}, {kEventCleanUp, 0, Logs("clean up")}})});
  Room();
  CLayerManager::AddLayer(room_, 0, "Things", kLayerTypeRoom);
  const int32_t el = Element();
  ASSERT_GE(el, 0) << Error_LastMessage();
  EXPECT_TRUE(OfObject(0).empty());
  Sequence_UpdateRoom(room_);
  ASSERT_EQ(OfObject(0).size(), 1u);
  CInstance* actor = OfObject(0)[0];
  EXPECT_FALSE(Visible(actor)) << "head 1: before its key";
  EXPECT_NE(actor->instFlags & kInstanceInSequence, 0u);
  for (int step = 2; step <= 6; ++step) Sequence_UpdateRoom(room_);
  EXPECT_TRUE(Visible(actor)) << "head 6: inside its key";
  // A mirrored element: the scales reach the instance (the script set them), the angle does not.
  seq_test::Call("layer_sequence_xscale").Real(el).Real(-1).Run();
  Sequence_UpdateRoom(room_);
  EXPECT_FLOAT_EQ(actor->image_xscale, -1);
  EXPECT_FLOAT_EQ(actor->image_yscale, 1);
  EXPECT_FLOAT_EQ(actor->image_angle, 0);
  seq_test::Call("layer_sequence_x").Real(el).Real(40).Run();
  Sequence_UpdateRoom(room_);
  EXPECT_FLOAT_EQ(actor->x, 40) << "the element's position reaches it";
  for (int step = 9; step <= 11; ++step) Sequence_UpdateRoom(room_);
  EXPECT_FALSE(Visible(actor)) << "head 11: past its key";
  EXPECT_EQ(OfObject(0).size(), 1u) << "made once";

  seq_test::Call("layer_sequence_destroy").Real(el).Run();
  CLayerManager::FlushDeferredDestroys(room_);
  EXPECT_EQ(log_, (std::vector<std::string>{"destroy", "clean up"}));
  EXPECT_NE(actor->instFlags & kInstanceDestroyed, 0u);
}

TEST_F(SequenceInstanceTracks, OverrideInstanceIsShownAndSurvives) {
  StartGame({Obj("obj_actor"), Obj("obj_stand_in", -1, {{kEventDestroy, 0, Logs("stand-in destroyed")}})});
  Room();
  CLayerManager::AddLayer(room_, 0, "Things", kLayerTypeRoom);
  CInstance* standIn = Create(1);
  const int32_t el = Element();
  seq_test::Call get("layer_sequence_get_instance");
  RValue& instance = get.Real(el).Run();
  ASSERT_EQ(RValue_Kind(&instance), VALUE_OBJECT);
  seq_test::Call("sequence_instance_override_object").Value(instance).Real(0).Real(standIn->id).Run();
  EXPECT_EQ(Error_LastMessage(), "");
  for (int step = 1; step <= 6; ++step) Sequence_UpdateRoom(room_);
  EXPECT_TRUE(OfObject(0).empty()) << "the object is not made";
  EXPECT_TRUE(Visible(standIn));
  EXPECT_EQ(standIn->sequence_instance, instance.pObj);
  seq_test::Call("layer_sequence_destroy").Real(el).Run();
  CLayerManager::FlushDeferredDestroys(room_);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(standIn->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(standIn->instFlags & kInstanceInSequence, 0u);
}

// On an ordinary room layer the made instance stands at the element's position without a position
// track; the layer walk leaves it to the sequence, which draws it once; and a script's visible
// stands until its key starts or ends.
TEST_F(SequenceInstanceTracks, MadeInstanceStandsAtTheElementIsDrawnOnceAndKeepsItsVisible) {
  StartGame({Obj("obj_actor", -1, {{kEventDraw, 0, Logs("draw")}})});
  Room();
  CLayerManager::AddLayer(room_, 0, "Things", kLayerTypeRoom);
  const int32_t el = Element(50, 60);
  ASSERT_GE(el, 0) << Error_LastMessage();
  for (int step = 1; step <= 6; ++step) Sequence_UpdateRoom(room_);
  ASSERT_EQ(OfObject(0).size(), 1u);
  CInstance* actor = OfObject(0)[0];
  EXPECT_FLOAT_EQ(actor->x, 50);
  EXPECT_FLOAT_EQ(actor->y, 60);

  log_.clear();
  Room_DrawLayers(DrawArea{0, 0, 640, 480}, kLayerMaskViews);
  EXPECT_EQ(log_, (std::vector<std::string>{"draw"})) << "drawn by its sequence only";

  Write(actor, "visible", 0.0);
  Sequence_UpdateRoom(room_);
  EXPECT_FALSE(Visible(actor)) << "head 7: the key goes on; the script's visible stands";
  Write(actor, "visible", 1.0);
  for (int step = 8; step <= 11; ++step) Sequence_UpdateRoom(room_);
  EXPECT_FALSE(Visible(actor)) << "head 11: its key ended";
  for (int step = 12; step <= 25; ++step) Sequence_UpdateRoom(room_);
  EXPECT_TRUE(Visible(actor)) << "head 5 of the second loop: its key started again";
}

}  // namespace
