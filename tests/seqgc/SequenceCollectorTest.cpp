// Sequence objects under the collector (its own binary: the end-of-run release frees the struct
// prototypes that other sequence tests keep): keyframes, keys, curves and evaluation nodes live
// while their sequence or instance holds them or a script value does, and go once nothing does.
#include "gc/GCFixture.h"

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"

namespace {

class SequenceCollector : public GCFixture {
 protected:
  void TearDown() override {
    Sequence_Shutdown();
    GCFixture::TearDown();
  }
  static CRealTrackKey* Key(int32_t channel, float value) {
    auto* k = new CRealTrackKey;
    k->channel = channel;
    k->value = value;
    return k;
  }
};

TEST_F(SequenceCollector, KeyframesAndKeysLiveWhileSomethingHoldsThem) {
  CSequence* seq = CSequenceManager::CreateSequence();
  auto* track = new CSequenceBaseTrack(kSeqTrackReal);
  seq->AddTrack(track, true);
  CRealTrackKey* first = Key(0, 1);
  first->curveEmbedded = true;
  first->embeddedCurve = new CAnimCurve;
  ASSERT_TRUE(track->keyframeStore->AddKeyframe(0, 5, false, {first}));
  CKeyframe* keyframe = track->keyframeStore->keyframes[0];
  CRealTrackKey* held = Key(1, 2);
  keyframe->InsertKey(held);
  Store(global_, "held", held);  // a script keeps it
  CRealTrackKey* dropped = Key(1, 3);
  keyframe->InsertKey(dropped);  // replaces the held key in channel 1
  CRealTrackKey* kept = Key(1, 4);
  keyframe->InsertKey(kept);  // replaces the dropped one
  auto* message = new CMessageEventKey;
  message->channel = 0;
  seq->messageKeyframes.AddKeyframe(3, 0, false, {message});
  auto* orphan = new CKeyframe;

  GC_Collect(4);
  for (const QnObjectBase* o : std::initializer_list<const QnObjectBase*>{
           seq, track, keyframe, first, first->embeddedCurve, held, kept, message, seq->messageKeyframes.keyframes[0]})
    EXPECT_TRUE(Alive(o));
  EXPECT_FALSE(Alive(dropped));
  EXPECT_FALSE(Alive(orphan));
  EXPECT_EQ(keyframe->channels.size(), 2u);
  float v = 0;
  ASSERT_TRUE(track->GetChannelValue(1, 2, 10, &v));
  EXPECT_FLOAT_EQ(v, 4);

  // The sequence leaves its table and the script lets its key go: everything goes.
  CSequenceManager::DestroySequence(seq);
  Store(global_, "held", nullptr);
  GC_Collect(4);
  EXPECT_FALSE(Alive(track));
  EXPECT_FALSE(Alive(keyframe));
  EXPECT_FALSE(Alive(held));
  EXPECT_FALSE(Alive(message));
}

TEST_F(SequenceCollector, EvaluationNodesLiveWithTheirInstance) {
  CSequence* seq = CSequenceManager::CreateSequence();
  seq->length = 10;
  auto* group = new CSequenceBaseTrack(kSeqTrackGroup);
  seq->AddTrack(group, true);
  group->AddChildTrack(new CSequenceBaseTrack(kSeqTrackGroup), true);
  CSequenceInstance* instance = SequenceInstance_Create();
  instance->sequence = seq->index;
  float M[16];
  Matrix_Identity(M);
  SequenceEvalStack_Push(seq);
  Sequence_EvaluateTracks(nullptr, seq, instance, &instance->activeTracks, instance, M, nullptr, seq->firstTrack, 1, 0,
                          1, false);
  SequenceEvalStack_Pop();
  TrackEvalNode* node = instance->activeTracks;
  ASSERT_NE(node, nullptr);
  TrackEvalNode* child = node->firstChild;
  ASSERT_NE(child, nullptr);
  GC_Collect(4);
  EXPECT_TRUE(Alive(node));
  EXPECT_TRUE(Alive(child));
  SequenceInstance_Destroy(instance);
  GC_Collect(4);
  EXPECT_FALSE(Alive(node));
  EXPECT_FALSE(Alive(child));
  EXPECT_TRUE(Alive(group)) << "the sequence still holds its tracks";
}

}  // namespace
