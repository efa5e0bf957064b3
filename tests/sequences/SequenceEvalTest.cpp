// Evaluating sequences into nodes: parameter tracks written into their owner's node, nodes kept
// from pass to pass, keys found at a head, matrices composed from a node's values, parents' values
// merged into children, sub-sequences evaluated at their local heads, particle tracks' systems,
// and the evaluation stack.
#include <gtest/gtest.h>

#include <cmath>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sound/AudioEffect_Struct.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "sequences/SequenceTestKit.h"

namespace {

// Builds a key holding one constant value for one channel. A parameter with several components
// needs one such key per channel in the same keyframe, as position does with x on 0 and y on 1.
CRealTrackKey* SeqEvalTest_RealKey(int32_t channel, float value) {
  auto* k = new CRealTrackKey;
  k->channel = channel;
  k->value = value;
  return k;
}

// Adds a parameter track under the track whose node it writes to. The name and hasName are set
// before the subtype is derived from them, since the subtype decides which node value is written.
// Interpolation 1 makes values ramp between keys.
CSequenceBaseTrack* SeqEvalTest_Param(CSequenceBaseTrack* owner, int32_t type, const char* name) {
  auto* p = new CSequenceBaseTrack(type);
  p->name = name;
  p->hasName = true;
  SequenceTrack_SetSubTypeFromName(p);
  p->interpolation = 1;
  owner->AddChildTrack(p, true);
  return p;
}

// Holds one empty sequence of 30 frames and an instance playing it. Tests add tracks, call
// Evaluate at chosen heads and read the nodes from instance_->activeTracks.
class SequenceEval : public ::testing::Test {
 protected:
  void SetUp() override {
    seq_test::EnsureBuiltins();
    // Clears out sequences left by other tests before a new one is made. The instance refers to
    // its sequence by index, so the sequence has to exist first.
    Sequence_Shutdown();
    Error_ClearLast();
    seq_ = CSequenceManager::CreateSequence();
    seq_->length = 30;
    instance_ = SequenceInstance_Create();
    instance_->sequence = seq_->index;
  }
  void TearDown() override {
    // Pushes and pops must balance over the whole test. A leftover entry would change the paths
    // that later evaluations compare with the stack.
    EXPECT_EQ(SequenceEvalStack_Count(), 0);
    Sequence_Shutdown();
  }
  // One pass over the sequence's tracks at the head, as an element at the origin would run it.
  void Evaluate(float head, float lastHead = -1) {
    // With an identity parent matrix, a node's matrix holds nothing but its own transform, so
    // tests can compare it directly with the node's values.
    float M[16];
    Matrix_Identity(M);
    SequenceEvalStack_Push(seq_);
    // The list head is passed by address so the pass can create, keep or drop the first node. A
    // negative lastHead stands for "same as head", so one-argument calls evaluate a head that has
    // not moved.
    Sequence_EvaluateTracks(nullptr, seq_, instance_, &instance_->activeTracks, instance_, M, nullptr,
                            seq_->firstTrack, head, lastHead < 0 ? head : lastHead, 1, false);
    SequenceEvalStack_Pop();
  }
  CSequence* seq_ = nullptr;
  CSequenceInstance* instance_ = nullptr;
};

TEST_F(SequenceEval, PositionTrackMovesItsGraphicTrackNode) {
  auto* graphic = new CSequenceBaseTrack(kSeqTrackGraphic);
  seq_->AddTrack(graphic, true);
  CSequenceBaseTrack* position = SeqEvalTest_Param(graphic, kSeqTrackReal, "position");
  ASSERT_EQ(position->subType, kSeqParamPosition);
  position->keyframeStore->AddKeyframe(0, 10, false, {SeqEvalTest_RealKey(0, 5), SeqEvalTest_RealKey(1, 50)});
  // The first key covers frames 0 to 10 and this one starts at 20, leaving a gap to ramp over.
  // Head 15 is halfway: x = 5 + 0.5 x 4 = 7 and y = 50 + 0.5 x 10 = 55. Head 25 is past the last
  // key and holds 9 and 60.
  position->keyframeStore->AddKeyframe(20, 1, false, {SeqEvalTest_RealKey(0, 9), SeqEvalTest_RealKey(1, 60)});
  struct Case {
    float head, posx, posy;
  } cases[] = {{5, 5, 50}, {15, 7, 55}, {25, 9, 60}};
  TrackEvalNode* first = nullptr;
  for (const Case& c : cases) {
    Evaluate(c.head);
    TrackEvalNode* node = instance_->activeTracks;
    ASSERT_NE(node, nullptr);
    if (first == nullptr) first = node;
    EXPECT_EQ(node, first) << "nodes are reused from pass to pass";
    EXPECT_EQ(node->track, graphic);
    EXPECT_FLOAT_EQ(node->posx, c.posx) << c.head;
    EXPECT_FLOAT_EQ(node->posy, c.posy) << c.head;
    EXPECT_FLOAT_EQ(node->matrix[12], c.posx);
    EXPECT_FLOAT_EQ(node->matrix[13], c.posy);
    // Compared for equality, so no other parameter may be marked. The mask describes the current
    // pass only, which the disabled track further down relies on.
    EXPECT_EQ(node->setMask, 1ull << kSeqParamPosition);
    EXPECT_EQ(node->next, nullptr) << "the parameter track gets no node";
    EXPECT_EQ(node->spriteIndex, -1);
  }
  position->interpolation = 0;
  // Without interpolation the gap holds the value of the key before it, so x stays 5 where the
  // ramp gave 7.
  Evaluate(15);
  EXPECT_FLOAT_EQ(instance_->activeTracks->posx, 5);
  // A disabled parameter track writes nothing (the node keeps its value, unmarked); a disabled
  // track gets no node at all.
  position->tags[kSeqTagDisable] = {kSeqTagDisable, -1};
  Evaluate(16);
  EXPECT_EQ(instance_->activeTracks->setMask, 0u);
  EXPECT_FLOAT_EQ(instance_->activeTracks->posx, 5);
  graphic->tags[kSeqTagDisable] = {kSeqTagDisable, -1};
  auto* second = new CSequenceBaseTrack(kSeqTrackGroup);
  seq_->AddTrack(second, true);
  Evaluate(17);
  // The new track's node comes first in the list, so the node of the disabled track is no longer
  // there.
  EXPECT_EQ(instance_->activeTracks->track, second);
}

TEST_F(SequenceEval, SecondPassAtTheSameHeadChangesNothing) {
  auto* graphic = new CSequenceBaseTrack(kSeqTrackGraphic);
  seq_->AddTrack(graphic, true);
  CSequenceBaseTrack* origin = SeqEvalTest_Param(graphic, kSeqTrackReal, "origin");
  origin->keyframeStore->AddKeyframe(0, 30, false, {SeqEvalTest_RealKey(0, 4), SeqEvalTest_RealKey(1, 2)});
  Evaluate(3);
  Evaluate(3);
  TrackEvalNode* node = instance_->activeTracks;
  EXPECT_FLOAT_EQ(node->xorigin, 4);
  // At scale 1 the origin moves the node back by its own amount, 0 - 4 = -4. The matrix is rebuilt
  // from the values on each pass; adding to the old one would leave -8 after the second.
  EXPECT_FLOAT_EQ(node->matrix[12], -4);
  EXPECT_FLOAT_EQ(node->lastEvalHead, 3);
}

TEST_F(SequenceEval, ClaimingTrackAppliesOnceAndParentsMerge) {
  auto* group = new CSequenceBaseTrack(kSeqTrackGroup);
  seq_->AddTrack(group, true);
  auto* child = new CSequenceBaseTrack(kSeqTrackGroup);
  group->AddChildTrack(child, true);
  auto colourKey = [](uint32_t c) {
    auto* k = new CColorTrackKey;
    k->channel = 0;
    k->colour = c;
    return k;
  };
  const uint32_t half = 0x80808080u;  // every channel 128/255
  // blend_multiply on the group and image_blend on the child both end up in colourMultiply, which
  // is what lets the two be multiplied together.
  SeqEvalTest_Param(group, kSeqTrackColour, "blend_multiply")->keyframeStore->AddKeyframe(0, 30, false, {colourKey(half)});
  CSequenceBaseTrack* own = SeqEvalTest_Param(child, kSeqTrackColour, "image_blend");
  own->keyframeStore->AddKeyframe(0, 30, false, {colourKey(half)});
  CSequenceBaseTrack* claim = SeqEvalTest_Param(child, kSeqTrackReal, "rotation");
  // Marks the track as one that applies its value a single time. The first pass writes the
  // rotation and sets its bit, and later passes leave the parameter alone.
  claim->claimsParameter = true;
  claim->keyframeStore->AddKeyframe(0, 30, false, {SeqEvalTest_RealKey(0, 45)});

  Evaluate(1);
  TrackEvalNode* parent = instance_->activeTracks;
  TrackEvalNode* node = parent->firstChild;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->parent, parent);
  const float h = 128.0f / 255.0f;
  EXPECT_NEAR(parent->colourMultiply[0], h, 1e-6);
  // Each side is 128/255, about 0.502, so the merged value is about 0.252. The parent has to be
  // evaluated first, since the child multiplies by the parent's finished value.
  EXPECT_NEAR(node->colourMultiply[0], h * h, 1e-6) << "own times the parent's";
  EXPECT_FLOAT_EQ(node->rotation, 45);
  EXPECT_NE(node->setMask & (1ull << kSeqParamRotation), 0u);

  // Claimed: the next pass skips the track, and without its own colour the parent's is copied.
  own->tags[kSeqTagDisable] = {kSeqTagDisable, -1};
  Evaluate(2);
  // Still the node fetched after the first pass. That works because nodes are kept between passes,
  // and the same reuse is why a cleared bit has to be checked here.
  EXPECT_EQ(node->setMask & (1ull << kSeqParamRotation), 0u);
  EXPECT_NEAR(node->colourMultiply[0], h, 1e-6);
}

TEST_F(SequenceEval, SubSequencePlaysAtItsLocalHead) {
  seq_->playbackSpeed = 30;
  CSequence* sub = CSequenceManager::CreateSequence();
  sub->length = 100;
  // Half the outer speed, so the inner head advances half a frame for every outer frame.
  sub->playbackSpeed = 15;
  auto* inner = new CSequenceBaseTrack(kSeqTrackGroup);
  sub->AddTrack(inner, true);
  auto* track = new CSequenceBaseTrack(kSeqTrackSequence);
  seq_->AddTrack(track, true);
  auto* key = new CSequenceTrackKey;
  key->channel = 0;
  key->sequence = sub->index;
  // Active from frame 10 to 30. The inner head counts from the start of this key and not from the
  // start of the outer sequence.
  track->keyframeStore->AddKeyframe(10, 20, false, {key});

  Evaluate(16, 15);
  TrackEvalNode* node = instance_->activeTracks;
  EXPECT_EQ(node->subSequence, sub);
  EXPECT_EQ(node->subSequenceIndex, sub->index);
  ASSERT_NE(node->firstChild, nullptr);
  EXPECT_EQ(node->firstChild->track, inner);
  EXPECT_FLOAT_EQ(node->firstChild->lastEvalHead, 3.0f) << "(16 - 10) x 15 / 30";
  // Backwards it still evaluates the active key.
  Evaluate(14, 15);
  // The head moved back from 15 to 14, and the inner head follows: (14 - 10) x 15 / 30 = 2.
  EXPECT_FLOAT_EQ(node->firstChild->lastEvalHead, 2.0f);
  Evaluate(40, 39);
  EXPECT_EQ(node->subSequence, nullptr) << "past its key";
}

TEST_F(SequenceEval, SequenceThatPlaysItselfStopsAtAFixedDepth) {
  auto* track = new CSequenceBaseTrack(kSeqTrackSequence);
  seq_->AddTrack(track, true);
  auto* key = new CSequenceTrackKey;
  key->channel = 0;
  // The key names the very sequence that contains it, so each level opens another one. Only a
  // depth limit ends the recursion.
  key->sequence = seq_->index;
  track->keyframeStore->AddKeyframe(0, 30, false, {key});
  Evaluate(5, 4);
  int32_t depth = 0;
  for (TrackEvalNode* n = instance_->activeTracks; n != nullptr; n = n->firstChild) ++depth;
  // The outermost node is not nested, so the chain holds that node plus one for each permitted
  // level.
  EXPECT_EQ(depth, kSequenceMaxNesting + 1);
}

TEST(SequenceKeys, KeyAtAHeadAndItsDuration) {
  CKeyFrameStore stretched;
  // Stretched keys ignore their written length of 1. Each one reaches to the next key, and the
  // last reaches to the end of the sequence, so head 25 of 30 still falls in key 2.
  for (float f : {0.0f, 10.0f, 20.0f}) stretched.AddKeyframe(f, 1, true, {});
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(&stretched, 25, 30), 2);
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(&stretched, 15, 30), 1);
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(&stretched, 5, 30), 0);
  // The duration leaves out the frame where the next key starts: 20 - 10 - 1 = 9. The last key is
  // measured against the sequence length, 30 - 20 - 1 = 9, and an index past the keys gives 0.
  EXPECT_EQ(KeyFrameStore_GetKeyDuration(&stretched, 1, 30), 9);
  EXPECT_EQ(KeyFrameStore_GetKeyDuration(&stretched, 2, 30), 9);
  EXPECT_EQ(KeyFrameStore_GetKeyDuration(&stretched, 3, 30), 0);

  CKeyFrameStore gap;
  gap.AddKeyframe(0, 5, false, {});
  gap.AddKeyframe(10, 20, false, {});
  // The keys cover 0 to 5 and 10 to 30, so frame 7 belongs to neither and gives -1.
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(&gap, 7, 30), -1);
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(&gap, 30, 30), 1) << "a head exactly at the end";
  // The end of a key is normally exclusive. Frame 30 counted as inside above only because it was
  // also the end of the sequence; with a length of 40 it is simply past the key.
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(&gap, 30, 40), -1);
  EXPECT_EQ(KeyFrameStore_GetKeyIndexAt(nullptr, 3, 30), -1);
}

TEST(SequenceNodeValues, ComposedMatrixMovesScalesAndRotatesAboutTheOrigin) {
  struct Case {
    float x, y, sx, sy, rot, ox, oy;
    float px, py;    // a point
    float wx, wy;    // where it lands
  } cases[] = {
      {10, 20, 1, 1, 0, 0, 0, 0, 0, 10, 20},
      {10, 20, 1, 1, 0, 5, 5, 0, 0, 5, 15},
      {10, 20, 2, 2, 0, 5, 5, 5, 5, 10, 20},
      {10, 20, 2, 2, 0, 5, 5, 6, 5, 12, 20},
      {0, 0, 1, 1, 90, 0, 0, 1, 0, 0, -1},
  };
  // Points are multiplied as rows, so the translation sits in m[12] and m[13]. The origin is taken
  // off before scaling: in the fourth case x = (6 - 5) x 2 + 10 = 12. In the last case 90 degrees
  // takes (1, 0) to (0, -1), which is upwards when y grows downwards.
  for (const Case& c : cases) {
    float m[16];
    Matrix_Identity(m);
    TrackEvalNode_ComposeMatrix(m, c.x, c.y, c.sx, c.sy, c.rot, c.ox, c.oy);
    const float wx = c.px * m[0] + c.py * m[4] + m[12];
    const float wy = c.px * m[1] + c.py * m[5] + m[13];
    EXPECT_NEAR(wx, c.wx, 1e-4) << c.x << "," << c.rot << "," << c.ox;
    EXPECT_NEAR(wy, c.wy, 1e-4) << c.x << "," << c.rot << "," << c.ox;
  }
}

TEST(SequenceNodeValues, StackAndPaths) {
  // The stack is shared by the whole process and may already have grown in an earlier test. The
  // first allocation, to 4 entries, can be checked only if it starts with no capacity.
  const int32_t startCapacity = SequenceEvalStack_Capacity();
  SequenceEvalStack_Pop();  // empty: nothing happens
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
  int a = 0, b = 0, c = 0;
  for (const void* p : {static_cast<const void*>(&a), static_cast<const void*>(&b), static_cast<const void*>(&c)})
    SequenceEvalStack_Push(p);
  if (startCapacity == 0) {
    EXPECT_EQ(SequenceEvalStack_Capacity(), 4);
  }
  TrackPath three;
  // Copies the current entries, so the path keeps all three after the stack has changed. One pop
  // is then enough for it to stop matching.
  TrackPath_Snapshot(&three);
  EXPECT_TRUE(TrackPath_MatchesStack(three));
  SequenceEvalStack_Pop();
  EXPECT_FALSE(TrackPath_MatchesStack(three));
  // Longer than the path assigned to it next, so the assignment has to drop the two extra entries
  // as well as overwrite the rest.
  TrackPath five{{&a, &b, &c, &a, &b}};
  TrackPath_Assign(&five, &three);
  // Assigning a path to itself must keep its items. Clearing the target before copying would lose
  // all three.
  TrackPath_Assign(&three, &three);
  EXPECT_EQ(five.items, three.items);
  EXPECT_EQ(three.items.size(), 3u);
  TrackPath_Free(&five);
  EXPECT_TRUE(five.items.empty());
  // One of the three pushes was already undone above, so two pops remain. The entries point at
  // locals of this test and must be gone before it returns.
  SequenceEvalStack_Pop();
  SequenceEvalStack_Pop();
}

TEST(SequenceParameterTracks, ImageSpeedIntegratesItsRow) {
  auto* track = new CSequenceBaseTrack(kSeqTrackReal);
  track->interpolation = 1;
  track->keyframeStore->AddKeyframe(0, 10, false, {SeqEvalTest_RealKey(0, 2)});
  float area = -1;
  // The area is value times frames, 2 x 5 = 10, starting from the given frame. An empty range such
  // as 4 to 4 still succeeds and gives 0.
  ASSERT_TRUE(SequenceRealTrack_IntegrateChannel(track, 0, 0, 5, &area));
  EXPECT_FLOAT_EQ(area, 10);
  ASSERT_TRUE(SequenceRealTrack_IntegrateChannel(track, 0, 4, 4, &area));
  EXPECT_FLOAT_EQ(area, 0);
  track->keyframeStore->AddKeyframe(20, 1, false, {SeqEvalTest_RealKey(0, 4)});
  // 2 to frame 10, then a ramp from 2 to 4 over 10..20: 20 + 30.
  ASSERT_TRUE(SequenceRealTrack_IntegrateChannel(track, 0, 0, 20, &area));
  EXPECT_FLOAT_EQ(area, 50);
  auto* empty = new CSequenceBaseTrack(kSeqTrackReal);
  // A track with no keys returns false rather than an area of 0, so a caller can tell "no value"
  // from "no movement".
  EXPECT_FALSE(SequenceRealTrack_IntegrateChannel(empty, 0, 0, 5, &area));
}

TEST(SequenceParameterTracks, NamesGiveParameters) {
  auto* track = new CSequenceBaseTrack(kSeqTrackReal);
  struct Case {
    const char* name;
    int32_t subType;
  } cases[] = {{"Position", 14}, {"image_angle", 8}, {"TEXTEFFECT_glowEnd", 27}, {"audioEffect_tremolo", 45}, {"nothing", 0}};
  // The same track is used for each name, so an unknown one must reset the subtype to 0 and not
  // keep the 45 of the name before it. The mixed-case entries show that case is ignored.
  for (const Case& c : cases) {
    track->name = c.name;
    track->hasName = true;
    SequenceTrack_SetSubTypeFromName(track);
    EXPECT_EQ(track->subType, c.subType) << c.name;
  }
}

}  // namespace


namespace {

// A particle track's system belongs to its key: entering the next key's asset destroys the first
// system and makes another, leaving every key destroys it, and the instance's teardown takes the
// rest.
TEST_F(SequenceEval, ParticleTrackSystemFollowsItsKeys) {
  CRoom room;
  CurrentRoom = &room;
  // Starts from no particle systems, because the count taken from ParticleSystem_All further down
  // must include only what this test makes.
  Particle_Reset();
  std::vector<CParticleSystemAsset*>& assets = ParticleSystemAssetTable();
  // The asset table may already hold entries, so the new assets are numbered from its current
  // size. Each index has to equal the asset's position in the table, since the keys refer to
  // assets by index.
  const auto first = static_cast<int32_t>(assets.size());
  for (int i = 0; i < 2; ++i) {
    auto* a = new CParticleSystemAsset;
    a->index = static_cast<int32_t>(assets.size());
    assets.push_back(a);
  }
  auto* track = new CSequenceBaseTrack(kSeqTrackParticle);
  seq_->AddTrack(track, true);
  for (int i = 0; i < 2; ++i) {
    auto* key = new CParticleTrackKey;
    key->channel = 0;
    key->particleSystemIndex = first + i;
    // The keys sit back to back, 0 to 5 and 5 to 10. Head 6 is thus already in the second one, and
    // head 12 is past both.
    track->keyframeStore->AddKeyframe(5.0f * static_cast<float>(i), 5, false, {key});
  }
  Evaluate(1);
  const int32_t s1 = instance_->activeTracks->particleSystem;
  ASSERT_TRUE(ParticleSystem_Exists(s1));
  EXPECT_FALSE(ParticleSystem_Get(s1)->automaticDraw) << "the sequence draws and updates it";
  EXPECT_EQ(ParticleSystem_Get(s1)->assetIndex, first);
  Evaluate(2);
  EXPECT_EQ(instance_->activeTracks->particleSystem, s1) << "kept while its key is active";
  Evaluate(6);
  const int32_t s2 = instance_->activeTracks->particleSystem;
  EXPECT_EQ(ParticleSystem_All().size(), 1u) << "the first key's system is gone";
  ASSERT_TRUE(ParticleSystem_Exists(s2));
  EXPECT_EQ(ParticleSystem_Get(s2)->assetIndex, first + 1);
  Evaluate(12);
  // With no active key the node gives up its handle as well as the system, so it cannot refer to a
  // system that no longer exists.
  EXPECT_EQ(instance_->activeTracks->particleSystem, -1);
  EXPECT_FALSE(ParticleSystem_Exists(s2));
  // Going back into the second key makes a new system, which gives the teardown below something
  // live to destroy.
  Evaluate(7);
  const int32_t s3 = instance_->activeTracks->particleSystem;
  ASSERT_TRUE(ParticleSystem_Exists(s3));
  SequenceInstance_Destroy(instance_);
  EXPECT_FALSE(ParticleSystem_Exists(s3)) << "torn down with the instance";
  // The assets go after the instance, so the system made from one of them has already been
  // destroyed.
  for (int i = 0; i < 2; ++i) ParticleSystemAsset_Destroy(first + i);
  Particle_Reset();
  // room is a local, so the global pointer is cleared before it goes out of scope.
  CurrentRoom = nullptr;
}

}  // namespace


namespace {

// A curve-driven key spreads its curve's 0..1 over the key's whole frames; a key naming no curve
// reports it and adds nothing.
TEST_F(SequenceEval, CurveDrivenKeysFollowTheirCurve) {
  TestConsoleCapture debug;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &debug;
  CAnimCurve* curve = CAnimCurveManager::CreateCurve();
  auto* ch = new CAnimCurveChannel;
  // The curve rises from 0 at its start to 100 at its end, so a value reads directly as the
  // percentage of the key that has passed.
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 100.0f}}) {
    auto* p = new CCurvePoint;
    p->posx = x;
    p->value = y;
    ch->points.push_back(p);
  }
  curve->channels.push_back(ch);
  auto* track = new CSequenceBaseTrack(kSeqTrackReal);
  track->interpolation = 1;
  auto* key = new CRealTrackKey;
  key->channel = 0;
  key->curveIndex = curve->index;
  // Of the 20.7 frames only 20 count. Head 20 is therefore (20 - 10) / 20 = 0.5 of the way and
  // gives 50, where the full length would give about 48.3. Past the end, head 40 holds 100.
  track->keyframeStore->AddKeyframe(10, 20.7f, false, {key});
  struct Case {
    float head, value;
  } cases[] = {{10, 0}, {20, 50}, {30, 100}, {40, 100}};
  for (const Case& c : cases) {
    float v = -1;
    ASSERT_TRUE(track->GetChannelValue(0, c.head, 60, &v)) << c.head;
    EXPECT_NEAR(v, c.value, 1e-3) << c.head;
  }
  // An edit of the curve reaches the track's rows.
  ch->points[1]->value = 200;
  // The point was written directly, so the change has to be announced. The earlier reads already
  // built rows from the old value, and they must be rebuilt for frame 30 to give 200.
  ch->points[1]->MarkChanged();
  {
    float v = -1;
    ASSERT_TRUE(track->GetChannelValue(0, 30, 60, &v));
    EXPECT_NEAR(v, 200, 1e-3);
  }
  auto* missing = new CRealTrackKey;
  missing->channel = 0;
  missing->curveIndex = 99;
  // Starts at 40, before the head tested below. If this key added samples they would replace the
  // 200 held from the first key.
  track->keyframeStore->AddKeyframe(40, 5, false, {missing});
  float v = -1;
  ASSERT_TRUE(track->GetChannelValue(0, 45, 60, &v));
  EXPECT_NEAR(v, 200, 1e-3) << "the missing curve adds no samples";
  EXPECT_NE(debug.text.find("Could not find anim curve.\n"), std::string::npos);
  // The global holds the address of the local capture, so the old console goes back before debug
  // is destroyed.
  g_DebugConsole = saved;
}

// A text track with origin 4 and a wrapped frame centres its node on the frame.
TEST_F(SequenceEval, TextOriginCentresTheFrame) {
  auto* text = new CSequenceBaseTrack(kSeqTrackText);
  seq_->AddTrack(text, true);
  auto* key = new CTextTrackKey;
  key->channel = 0;
  key->text = "hello";
  key->wrap = true;
  key->origin = 4;
  text->keyframeStore->AddKeyframe(0, 30, false, {key});
  CSequenceBaseTrack* frame = SeqEvalTest_Param(text, kSeqTrackReal, "frameSize");
  // Supplies the size the origin is worked out from: half of 100 and half of 20 give the 50 and 10
  // expected below.
  frame->keyframeStore->AddKeyframe(0, 30, false, {SeqEvalTest_RealKey(0, 100), SeqEvalTest_RealKey(1, 20)});
  CSequenceBaseTrack* glow = SeqEvalTest_Param(text, kSeqTrackReal, "texteffect_glowEnd");
  glow->keyframeStore->AddKeyframe(0, 30, false, {SeqEvalTest_RealKey(0, 8)});
  Evaluate(3);
  TrackEvalNode* node = instance_->activeTracks;
  EXPECT_FLOAT_EQ(node->xorigin, 50);
  EXPECT_FLOAT_EQ(node->yorigin, 10);
  EXPECT_FLOAT_EQ(node->textEffects->glowEnd, 8);
  // No track switches the glow on. Writing a glow value sets both flags by itself.
  EXPECT_TRUE(node->textEffects->glowEnable);
  EXPECT_TRUE(node->textEffects->enabled);
  EXPECT_EQ(node->textEffects->glowStart, 0) << "only its own value";
}

}  // namespace

namespace {

// An audio-effect track makes its effect on first evaluation and sets its parameters, ramping from
// the parameter's default before its first key.
TEST_F(SequenceEval, AudioEffectTrackSetsItsEffectsParameters) {
  auto* audio = new CSequenceBaseTrack(kSeqTrackAudio);
  seq_->AddTrack(audio, true);
  // The effect track is a child of the audio track, as other parameter tracks are of theirs, and
  // its name again decides its subtype.
  CSequenceBaseTrack* fx = SeqEvalTest_Param(audio, kSeqTrackAudioEffect, "audioEffect_gain");
  ASSERT_EQ(fx->subType, 38);
  auto* key = new CAudioEffectTrackKey;
  // The channel selects which parameter of the effect the key drives. Parameter 0 is the bypass
  // and has no key here, so it must keep its value of 0.
  key->channel = 1;
  key->value = 0.9f;
  fx->keyframeStore->AddKeyframe(10, 5, false, {key});
  Evaluate(5);
  ASSERT_NE(fx->effect, nullptr);
  EXPECT_EQ(fx->effect->Kind(), 2);
  EXPECT_NEAR(fx->effect->GetParam(1), 0.7, 1e-5) << "halfway from the default 0.5 to 0.9";
  Evaluate(20);
  // The key ends at frame 15, so head 20 is past it and the last value is held. It does not fall
  // back to the default.
  EXPECT_NEAR(fx->effect->GetParam(1), 0.9, 1e-5);
  EXPECT_EQ(fx->effect->GetParam(0), 0) << "bypass has no key";
  EXPECT_EQ(instance_->activeTracks->next, nullptr) << "the effect track gets no node";
}

}  // namespace
