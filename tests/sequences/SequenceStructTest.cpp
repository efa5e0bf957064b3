// Sequences, tracks and sequence instances as script structs: the range rules of their scalar
// properties, track lists rewritten in place or whole, and the writes that would make a track its
// own ancestor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "sequences/SequenceTestKit.h"

namespace {

// Drives sequence structs through the property slots that scripts use, then checks the native
// objects behind them. The fixture empties the sequence state around each test and swaps in a
// capturing debug console, so warnings are read with Take while refusals are read from the last
// error. Track lists are written as a whole array or at one index, and compared by walking the
// sibling chain from the first track. The parameter track tests skip the fixture and evaluate
// keyframes on bare tracks; the clip mask test inherits it for its reset and captured console.
class SequenceStructs : public ::testing::Test {
 protected:
  void SetUp() override {
    seq_test::EnsureBuiltins();
    Sequence_Shutdown();
    Error_ClearLast();
    // Saved before the swap: debug_ is destroyed with the fixture, so the global must get its old
    // console back in TearDown.
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    // Runs while the capture is still installed, so anything the shutdown prints goes there and
    // not to the real console.
    Sequence_Shutdown();
    g_DebugConsole = saved_;
    Error_ClearLast();
  }
  // Finds the slot along the prototype chain and reads it with the whole-value index, then
  // converts to a number. The name must be one the object or a prototype has.
  static double Real(QnObjectBase* o, const char* name) {
    RValue out;
    RValue_InitUndefined(&out);
    out.flags = 0;
    Property_Get(&out, seq_test::Slot(o, name), o, kWholeValueIndex);
    const double d = RValue_ToReal(&out);
    RValue_Free(&out);
    return d;
  }
  // Joins the names in sibling order, so one string comparison checks both which tracks are listed
  // and their order. It relies on the tests' one-letter names.
  static std::string TrackNames(CSequenceBaseTrack* first) {
    std::string out;
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) out += t->name;
    return out;
  }
  static CSequenceBaseTrack* Track(const char* name, int32_t type = kSeqTrackGroup) {
    auto* t = new CSequenceBaseTrack(type);
    t->name = name;
    return t;
  }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(SequenceStructs, ScalarRangesAndClassNames) {
  CSequence* seq = CSequenceManager::CreateSequence();
  EXPECT_STREQ(seq->className, "Sequence");
  // 3 is refused with a warning and the old 0 stays, while 2.9 below is accepted and loses its
  // fraction.
  seq_test::SetReal(seq, "loopmode", 3);
  EXPECT_EQ(debug_.Take(), "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n");
  EXPECT_EQ(Real(seq, "loopmode"), 0.0);
  seq_test::SetReal(seq, "loopmode", 2.9);
  EXPECT_EQ(Real(seq, "loopmode"), 2.0);
  // A negative length gives no refusal here: it reads back as 0, as the negative volume does
  // below.
  seq_test::SetReal(seq, "length", -4);
  EXPECT_EQ(Real(seq, "length"), 0.0);
  seq_test::SetReal(seq, "length", 60);
  seq_test::SetReal(seq, "volume", -1);
  EXPECT_EQ(Real(seq, "volume"), 0.0);
  // Index 0 is enough to fail, since a scalar property accepts just the whole-value index.
  seq_test::SetReal(seq, "xorigin", 1, 0);
  EXPECT_EQ(Error_LastMessage(), "trying to index a property which is not an array");

  CSequenceInstance* inst = SequenceInstance_Create();
  EXPECT_STREQ(inst->className, "SequenceInstance");
  // Must come before the head is moved: the limit is the length of the sequence the instance
  // plays, so 1e9 comes back as 60.
  inst->sequence = seq->index;
  seq_test::SetReal(inst, "headPosition", 1e9);
  EXPECT_EQ(Real(inst, "headPosition"), 60.0);
  // A direction of 0 would leave the head standing still; it reads back as 1.
  seq_test::SetReal(inst, "headDirection", 0);
  EXPECT_EQ(Real(inst, "headDirection"), 1.0);
  seq_test::SetReal(inst, "sequence", 77);
  EXPECT_EQ(debug_.Take(), "sequence property - specified sequence does not exist\n");

  EXPECT_STREQ(Track("r", kSeqTrackReal)->className, "SequenceRealTrack");
  // Kept in a named local because the Call's destructor frees the result that track is read from.
  seq_test::Call made("sequence_track_new");
  RValue& track = made.Real(kSeqTrackText).Run();
  ASSERT_EQ(RValue_Kind(&track), VALUE_OBJECT);
  EXPECT_EQ(Real(track.pObj, "type"), static_cast<double>(kSeqTrackText));
  seq_test::Call("sequence_track_new").Real(12).Run();
  EXPECT_EQ(Error_LastMessage(), "Unsupported track type");
  EXPECT_STREQ(Track("c", kSeqTrackColour)->className, "SequenceColourTrack");
  // A graphic track has no class name of its own here and carries the general one.
  EXPECT_STREQ(Track("g", kSeqTrackGraphic)->className, "SequenceTrack");
}

TEST_F(SequenceStructs, TrackListsRewriteInPlaceOrWhole) {
  CSequence* seq = CSequenceManager::CreateSequence();
  CSequenceBaseTrack* a = Track("a");
  CSequenceBaseTrack* b = Track("b");
  CSequenceBaseTrack* c = Track("c");
  seq_test::SetArray(seq, "tracks", {a, b, c});
  EXPECT_EQ(TrackNames(seq->firstTrack), "abc");
  // Reorders the same three tracks. TrackNames walks forward from the first, so lastTrack is
  // checked separately.
  seq_test::SetArray(seq, "tracks", {c, a, b});
  EXPECT_EQ(TrackNames(seq->firstTrack), "cab");
  EXPECT_EQ(seq->lastTrack, b);
  EXPECT_EQ(seq_test::GetArrayLength(seq, "tracks"), 3);

  CSequenceBaseTrack* d = Track("d");
  seq_test::SetObject(seq, "tracks", d, 1);  // d replaces a
  EXPECT_EQ(TrackNames(seq->firstTrack), "cdb");
  EXPECT_EQ(a->parent, nullptr);
  // The list holds three tracks, so index 3 is the one place past the end that is accepted; 9
  // would leave a gap and is refused.
  seq_test::SetObject(seq, "tracks", a, 3);  // just after the last: appended
  EXPECT_EQ(TrackNames(seq->firstTrack), "cdba");
  seq_test::SetObject(seq, "tracks", a, 9);
  EXPECT_NE(Error_LastMessage().find("Array index 9 passed to tracks property is invalid"), std::string::npos);

  // Tracks under tracks: a track may not become its own ancestor.
  seq_test::SetArray(c, "tracks", {d});
  // d was in the sequence's own list, and giving it to c takes it out there: "cdba" becomes "cba".
  EXPECT_EQ(TrackNames(seq->firstTrack), "cba");
  EXPECT_EQ(d->parent, c);
  Error_ClearLast();
  // c is already d's parent, so this would close a loop. The whole-array write names the entry,
  // while the single write below reports its parameter.
  seq_test::SetArray(d, "tracks", {c});
  EXPECT_EQ(Error_LastMessage(), "Entry 0 in array passed to tracks property is not a track");
  Error_ClearLast();
  seq_test::SetObject(d, "tracks", d, 0);
  EXPECT_EQ(Error_LastMessage(), "Parameter passed to tracks property is not a track");
  // Neither refused write changed the tree: d has no children and c still belongs to the sequence.
  EXPECT_EQ(d->firstChild, nullptr);
  EXPECT_EQ(c->parent, seq);
  // Writing the track already at a place keeps it there.
  seq_test::SetObject(seq, "tracks", b, 1);
  EXPECT_EQ(TrackNames(seq->firstTrack), "cba");
  EXPECT_EQ(b->parent, seq);

  // Hiding a track leaves its enabled property alone, so the two are stored apart.
  seq_test::SetReal(b, "visible", 0);
  EXPECT_EQ(Real(b, "visible"), 0.0);
  EXPECT_EQ(Real(b, "enabled"), 1.0);
  seq_test::SetReal(b, "visible", 1);
  EXPECT_EQ(Real(b, "visible"), 1.0);
}

}  // namespace

namespace {

CRealTrackKey* SeqTest_RealKey(float value) {
  auto* k = new CRealTrackKey;
  k->channel = 0;
  k->value = value;
  return k;
}

TEST(SequenceParameterTracks, RealTrackHoldsAndInterpolatesItsKeys) {
  auto* track = new CSequenceBaseTrack(kSeqTrackReal);
  track->interpolation = 1;
  track->keyframeStore->AddKeyframe(0, 10, false, {SeqTest_RealKey(5)});
  track->keyframeStore->AddKeyframe(20, 1, false, {SeqTest_RealKey(9)});
  struct Case {
    // The first key starts at 0 and lasts 10 frames, so it holds 5 until frame 10 and the blend to
    // 9 runs from 10 to 20. At 15 that is 5 + 0.5 * 4 = 7; blending from frame 0 would give 8.
    // Heads before the first key or after the last take the nearest key's value.
    float head, interpolated, stepped;
  } cases[] = {{5, 5, 5}, {15, 7, 5}, {25, 9, 9}, {-3, 5, 5}};
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so an evaluation that returned true without writing
    // would fail.
    float v = -1;
    track->interpolation = 1;
    ASSERT_TRUE(track->GetChannelValue(0, c.head, 30, &v));
    EXPECT_FLOAT_EQ(v, c.interpolated) << c.head;
    track->interpolation = 0;
    ASSERT_TRUE(track->GetChannelValue(0, c.head, 30, &v));
    EXPECT_FLOAT_EQ(v, c.stepped) << c.head;
  }
  // A keyframe added later is seen by the next evaluation.
  track->interpolation = 1;
  // Frame 10 gave 5 a moment ago, so reading 1 shows that the evaluation does not reuse an older
  // result.
  track->keyframeStore->AddKeyframe(10, 1, false, {SeqTest_RealKey(1)});
  float v = 0;
  ASSERT_TRUE(track->GetChannelValue(0, 10, 30, &v));
  EXPECT_FLOAT_EQ(v, 1.0f);
  // With the disable tag the evaluation returns false although keyframes cover frame 10.
  track->tags[kSeqTagDisable] = {kSeqTagDisable, -1};
  EXPECT_FALSE(track->GetChannelValue(0, 10, 30, &v));
}

TEST(SequenceParameterTracks, ColourTrackPacksItsChannels) {
  auto* track = new CSequenceBaseTrack(kSeqTrackColour);
  auto* key = new CColorTrackKey;
  key->channel = 0;
  key->colour = 0x80FF0000u;  // alpha 128, blue 255
  track->keyframeStore->AddKeyframe(0, 10, false, {key});
  uint32_t packed = 0;
  ASSERT_TRUE(track->EvaluateColour(3, 10, &packed));
  EXPECT_EQ(packed, 0x80FF0000u);
  // Without keyframes there is no colour to pack, and the call reports that by returning false.
  auto* empty = new CSequenceBaseTrack(kSeqTrackColour);
  EXPECT_FALSE(empty->EvaluateColour(3, 10, &packed));
}

}  // namespace

namespace {

class SequenceClipParts : public SequenceStructs {};

// A clip mask's parts are its first children of their type; a part of the wrong type, or one that
// would make the clip mask its own descendant, is refused.
TEST_F(SequenceClipParts, MaskAndSubjectWritesAndCycles) {
  auto* clip = new CSequenceBaseTrack(kSeqTrackClipMask);
  auto* mask = new CSequenceBaseTrack(kSeqTrackClipMaskMask);
  auto* other = new CSequenceBaseTrack(kSeqTrackClipMaskMask);
  // The clip has no mask yet, so the write adds one as its first child; the next write finds that
  // child and replaces it.
  seq_test::SetObject(clip, "mask", mask);
  EXPECT_EQ(clip->firstChild, mask);
  seq_test::SetObject(clip, "mask", other);
  EXPECT_EQ(clip->firstChild, other) << "replaces the first mask in place";
  EXPECT_EQ(mask->parent, nullptr);
  // The track is free again but still of the mask type, which the subject property refuses.
  seq_test::SetObject(clip, "subject", mask);
  EXPECT_EQ(Error_LastMessage(), "Attempting to set subject track to an invalid value");
  // The clip mask under its own mask part would be a cycle.
  other->AddChildTrack(new CSequenceBaseTrack(kSeqTrackGroup), true);
  auto* outer = new CSequenceBaseTrack(kSeqTrackClipMaskMask);
  // Makes clip the parent of outer, so that writing clip into outer's tracks below would close a
  // loop.
  clip->AddChildTrack(outer, true);
  Error_ClearLast();
  seq_test::SetObject(outer, "tracks", clip, 0);
  EXPECT_EQ(Error_LastMessage(), "Parameter passed to tracks property is not a track");
  // Renaming a track sets its parameter from the name.
  auto* real = new CSequenceBaseTrack(kSeqTrackReal);
  RValue name;
  // The value owns its copy of the text and is freed after the write. Going through the property
  // matters: assigning the field directly, as Track does, would bypass the setter that picks
  // subType.
  RValue_InitStringCopy(&name, "Position");
  seq_test::Set(real, "name", name, kWholeValueIndex);
  RValue_Free(&name);
  EXPECT_EQ(real->subType, 14);
}

}  // namespace
