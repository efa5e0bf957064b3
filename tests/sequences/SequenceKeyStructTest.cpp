// Keyframes, key data and evaluation nodes as scripts see them: keyframe lists written whole and by
// index (and keyframes of another key class refused), channels by number, colour keys as
// [alpha, red, green, blue], message texts, node colours and matrices, and the built-ins that
// make keyframes and key data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "sequences/SequenceTestKit.h"

namespace {

using seq_test::Call;
using seq_test::ObjectAt;

// Drives sequence objects through their script-visible properties and compares the results with
// the C++ fields behind them or with the last error message. Objects come from the built-ins or
// from new, properties are written through the test kit or as whole arrays, and reads come back as
// plain lists of numbers. Tracks are then evaluated to show that the edits reach playback. The
// sequence state and the last error message are global, so both are cleared before and after a
// test. Within a test the last message stays until it is cleared or replaced, which makes the
// order of the checks matter.
class SequenceKeyStructs : public ::testing::Test {
 protected:
  void SetUp() override {
    seq_test::EnsureBuiltins();
    Sequence_Shutdown();
    Error_ClearLast();
  }
  void TearDown() override {
    Sequence_Shutdown();
    Error_ClearLast();
  }
  // The property read as compiled code reads it; index kWholeValueIndex reads the whole value.
  static std::vector<double> Reals(QnObjectBase* o, const char* name) {
    RValue out;
    RValue_InitUndefined(&out);
    out.flags = 0;
    Property_Get(&out, seq_test::Slot(o, name), o, kWholeValueIndex);
    std::vector<double> v;
    if (RValue_Kind(&out) == VALUE_ARRAY && out.pRefArray != nullptr) {
      for (int32_t i = 0; i < out.pRefArray->length; ++i) v.push_back(RValue_ToReal(&out.pRefArray->items[i]));
    } else {
      v.push_back(RValue_ToReal(&out));
    }
    RValue_Free(&out);
    return v;
  }
  // Gives null when the built-in's result is not an object, which is how a refused type shows
  // itself to the callers.
  static QnObjectBase* Made(const char* builtin, double type) {
    Call c(builtin);
    RValue& r = c.Real(type).Run();
    return RValue_Kind(&r) == VALUE_OBJECT ? r.pObj : nullptr;
  }
  // An empty list leaves v undefined, so the property would then be handed an undefined value and
  // not an array of length 0.
  static void SetRealArray(QnObjectBase* o, const char* name, std::vector<double> values) {
    RValue v{};
    RValue_InitUndefined(&v);
    // Goes from the highest index down, so the first write already reaches the array's full
    // length. The index is signed so that it can pass 0 and end the loop.
    for (int32_t i = static_cast<int32_t>(values.size()) - 1; i >= 0; --i) {
      RValue item;
      RValue_InitReal(&item, values[static_cast<size_t>(i)]);
      Array_SetElement(&v, &item, nullptr, i);
    }
    seq_test::Set(o, name, v, kWholeValueIndex);
    RValue_Free(&v);
  }
};

TEST_F(SequenceKeyStructs, BuiltinsMakeKeyframesAndKeyDataOfSupportedTypes) {
  QnObjectBase* k = Made("sequence_keyframe_new", kSeqTrackReal);
  ASSERT_NE(k, nullptr);
  EXPECT_STREQ(k->className, "SequenceKeyframe");
  QnObjectBase* d = Made("sequence_keyframedata_new", kSeqTrackColour);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->className, "SequenceColourKeyframeData");
  struct Case {
    const char* builtin;
    int32_t type;
  } refused[] = {{"sequence_keyframe_new", 19}, {"sequence_keyframedata_new", 8}, {"sequence_keyframe_new", 12}};
  for (const Case& c : refused) {
    // The cases expect the same text, so without this a message left by the previous case would
    // satisfy the check for a silent refusal.
    Error_ClearLast();
    EXPECT_EQ(Made(c.builtin, c.type), nullptr) << c.builtin << " " << c.type;
    EXPECT_EQ(Error_LastMessage(), "Unsupported keyframe type") << c.type;
  }
  // Running with no argument at all takes another path than an unsupported type, and reports its
  // own message.
  Call none("sequence_keyframe_new");
  none.Run();
  EXPECT_EQ(Error_LastMessage(), "sequencekeyframe_new() - requires a type parameter");
  // No sequence instance has been made in this test, so the first argument, 0, cannot name one.
  Call bad("sequence_instance_override_object");
  bad.Real(0).Real(0).Real(0).Run();
  EXPECT_EQ(Error_LastMessage(), "sequence_instance_override_object() - specified sequence instance is not valid");
}

TEST_F(SequenceKeyStructs, ColourKeyReadsAndWritesItsBytes) {
  QnObjectBase* d = Made("sequence_keyframedata_new", kSeqTrackColour);
  auto* key = static_cast<CColorTrackKey*>(d);
  key->colour = 0x80FF0000u;  // alpha 128, blue 255
  const std::vector<double> read = Reals(d, "colour");
  ASSERT_EQ(read.size(), 4u);
  // The division is done in float and then widened, giving 0.501960813999. Dividing as doubles
  // would give 0.501960784314 and fail the exact comparison.
  EXPECT_EQ(read[0], static_cast<double>(128.0f / 255.0f));
  EXPECT_EQ(read[0], 0.50196081399917603);
  EXPECT_EQ(read[1], 0);
  EXPECT_EQ(read[3], 1);
  // Components are scaled by 255, cut to an integer and reduced to a byte without clamping: 1.5
  // gives 382.5, then 382, whose low byte is 126. Both spellings of the property name reach the
  // same field.
  SetRealArray(d, "color", {1, 1.5, 0, 0});
  EXPECT_EQ(key->colour & 0xFFu, 126u);
  EXPECT_EQ(key->colour >> 24, 255u);
  // One component short: a whole write needs all four.
  SetRealArray(d, "color", {1, 1, 0});
  EXPECT_EQ(Error_LastMessage(), "Invalid array passed to color property");
  // Index 2 is green, held in bits 8 to 15. 0.5 times 255 is 127.5, and the fraction is dropped,
  // not rounded up.
  seq_test::SetReal(d, "color", 0.5, 2);
  EXPECT_EQ((key->colour >> 8) & 0xFFu, 127u);
  seq_test::SetReal(d, "color", 1, 4);
  EXPECT_EQ(Error_LastMessage(), "Specified array index 4 out of range trying to set colour track key value");
}

TEST_F(SequenceKeyStructs, KeyframeListsAndChannels) {
  auto* track = new CSequenceBaseTrack(kSeqTrackReal);
  QnObjectBase* k1 = Made("sequence_keyframe_new", kSeqTrackReal);
  QnObjectBase* k2 = Made("sequence_keyframe_new", kSeqTrackReal);
  // The frames run against the order of the list written below, so sorting by frame would put k1
  // first and be noticed.
  seq_test::SetReal(k1, "frame", 1);
  seq_test::SetReal(k2, "frame", 9);
  seq_test::SetArray(track, "keyframes", {k2, k1});
  EXPECT_EQ(ObjectAt(track, "keyframes", 0), k2) << "the array's order is kept";
  EXPECT_EQ(seq_test::GetArrayLength(track, "keyframes"), 2);
  // A keyframe of another key class is refused, whole or by index.
  QnObjectBase* foreign = Made("sequence_keyframe_new", kSeqTrackGraphic);
  seq_test::SetArray(track, "keyframes", {k1, foreign});
  EXPECT_EQ(Error_LastMessage(), "Invalid value found in keyframe array passed to keyframes property");
  seq_test::SetObject(track, "keyframes", foreign, 0);
  EXPECT_EQ(Error_LastMessage(), "Parameter passed to keyframes property is not a keyframe");
  // With two entries, index 0 or 1 overwrites and 2 appends. 5 would leave a gap, so it is
  // refused.
  seq_test::SetObject(track, "keyframes", k1, 5);
  EXPECT_EQ(Error_LastMessage(),
            "Array index 5 passed to keyframes property is invalid\nYou can only overwrite an existing entry or add a "
            "new one just following the existing entries");
  // After three refused writes the list is neither longer nor padded up to index 5.
  EXPECT_EQ(seq_test::GetArrayLength(track, "keyframes"), 2);

  // Channels by number, sorted; key data of another class refused.
  QnObjectBase* a = Made("sequence_keyframedata_new", kSeqTrackReal);
  QnObjectBase* b = Made("sequence_keyframedata_new", kSeqTrackReal);
  // Storing under a number also sets the key data's own "channel", which is why a reads back 2
  // below.
  seq_test::SetObject(k1, "channels", a, 2);
  seq_test::SetObject(k1, "channels", b, 0);
  EXPECT_EQ(ObjectAt(k1, "channels", 2), a);
  EXPECT_EQ(Reals(a, "channel"), std::vector<double>{2});
  EXPECT_EQ(ObjectAt(k1, "channels", 0), b);
  Error_ClearLast();
  EXPECT_EQ(ObjectAt(k1, "channels", 7), nullptr);
  EXPECT_EQ(Error_LastMessage(), "Channel with index 7 not found in keyframe");
  seq_test::SetObject(k1, "channels", Made("sequence_keyframedata_new", kSeqTrackBool), 1);
  EXPECT_EQ(Error_LastMessage(), "Parameter passed to channels property is not a keyframe channel");

  // The new keyframes drive the track.
  seq_test::SetReal(a, "value", 4);
  seq_test::SetReal(b, "value", 6);
  // k1 now spans frames 1 to 6, so position 3 falls inside it and channel 0 gives b's 6, not the 4
  // that a holds on channel 2.
  seq_test::SetReal(k1, "length", 5);
  float v = 0;
  ASSERT_TRUE(track->GetChannelValue(0, 3, 30, &v));
  EXPECT_FLOAT_EQ(v, 6);
  // A list written after the rows were built is seen by the next evaluation.
  seq_test::SetArray(track, "keyframes", {k2});
  QnObjectBase* c = Made("sequence_keyframedata_new", kSeqTrackReal);
  seq_test::SetReal(c, "value", 8);
  seq_test::SetObject(k2, "channels", c, 0);
  seq_test::SetArray(track, "keyframes", {k2});
  // Position 3 lies before k2's frame 9, yet the only keyframe in the list still supplies its
  // value.
  ASSERT_TRUE(track->GetChannelValue(0, 3, 30, &v));
  EXPECT_FLOAT_EQ(v, 8);
}

// Edits a script makes while a track plays reach its next evaluation: new key data given to a
// colour keyframe (new objects are newer than the rows built before them), key data made before
// the rows given to a real keyframe that had none, and keys found by the channel they were stored
// under, whatever their "channel" reads since.
TEST_F(SequenceKeyStructs, EditsOfAPlayingTrackReachItsNextEvaluation) {
  // The key data is created at the moment of the call. Where a call stands relative to an
  // evaluation therefore decides whether the object is older or newer than the rows.
  auto realKey = [](double value) {
    QnObjectBase* d = Made("sequence_keyframedata_new", kSeqTrackReal);
    seq_test::SetReal(d, "value", value);
    return d;
  };
  auto keyframe = [](int32_t type, double frame, double length) {
    QnObjectBase* k = Made("sequence_keyframe_new", type);
    seq_test::SetReal(k, "frame", frame);
    seq_test::SetReal(k, "length", length);
    return k;
  };
  auto* colours = new CSequenceBaseTrack(kSeqTrackColour);
  QnObjectBase* shade = keyframe(kSeqTrackColour, 0, 30);
  QnObjectBase* red = Made("sequence_keyframedata_new", kSeqTrackColour);
  static_cast<CColorTrackKey*>(red)->colour = 0xFF0000FFu;
  seq_test::SetObject(shade, "channels", red, 0);
  seq_test::SetArray(colours, "keyframes", {shade});
  uint32_t packed = 0;
  // This first evaluation builds the rows, so that green, made afterwards, is newer than they are.
  ASSERT_TRUE(colours->EvaluateColour(5, 30, &packed));
  EXPECT_EQ(packed, 0xFF0000FFu);
  QnObjectBase* green = Made("sequence_keyframedata_new", kSeqTrackColour);
  static_cast<CColorTrackKey*>(green)->colour = 0xFF00FF00u;
  // Replaces the key of channel 0 without writing the track's keyframe list again. The change has
  // to be noticed through the keyframe itself.
  seq_test::SetObject(shade, "channels", green, 0);
  ASSERT_TRUE(colours->EvaluateColour(6, 30, &packed));
  EXPECT_EQ(packed, 0xFF00FF00u) << "new key data in a playing keyframe";

  auto* bare = new CSequenceBaseTrack(kSeqTrackReal);
  float v = 0;
  // Must be made before the first evaluation of this track: the point is key data whose age alone
  // does not reveal that it was added later.
  QnObjectBase* early = realKey(5);
  QnObjectBase* empty = keyframe(kSeqTrackReal, 0, 10);
  seq_test::SetArray(bare, "keyframes", {empty});
  EXPECT_FALSE(bare->GetChannelValue(0, 6, 30, &v)) << "a keyframe without channels gives nothing";
  seq_test::SetObject(empty, "channels", early, 0);
  ASSERT_TRUE(bare->GetChannelValue(0, 6, 30, &v));
  EXPECT_FLOAT_EQ(v, 5) << "key data older than the rows";

  // Writing the key's own "channel" changes what it reads, not where the keyframe files it: it is
  // still found under 0 and not under 3.
  seq_test::SetReal(early, "channel", 3);
  EXPECT_EQ(ObjectAt(empty, "channels", 0), early);
  Error_ClearLast();
  EXPECT_EQ(ObjectAt(empty, "channels", 3), nullptr);
  EXPECT_EQ(Error_LastMessage(), "Channel with index 3 not found in keyframe");
  seq_test::SetReal(early, "value", 7);
  // Writing the list again brings the rows up to date, and even then the key counts as channel 0
  // although its "channel" reads 3.
  seq_test::SetArray(bare, "keyframes", {empty});
  ASSERT_TRUE(bare->GetChannelValue(0, 6, 30, &v));
  EXPECT_FLOAT_EQ(v, 7) << "still the key of channel 0";
  // A write of a key under its new number moves it there.
  seq_test::SetObject(empty, "channels", early, 3);
  EXPECT_EQ(ObjectAt(empty, "channels", 3), early);
}

// Reading a message key's texts whole gives an array that alone holds each text: freeing the array
// frees them (the sanitizer build's leak check sees any that stays).
TEST_F(SequenceKeyStructs, MessageTextsReadWholeAreHeldOnlyByTheirArray) {
  QnObjectBase* m = Made("sequence_keyframedata_new", kSeqKeyMessage);
  static_cast<CMessageEventKey*>(m)->events = {"first", "second"};
  // Repeated reads show that an earlier read, already freed, leaves no extra holder on the texts
  // of a later one.
  for (int read = 0; read < 3; ++read) {
    RValue out;
    RValue_InitUndefined(&out);
    out.flags = 0;
    Property_Get(&out, seq_test::Slot(m, "events"), m, kWholeValueIndex);
    ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
    ASSERT_EQ(out.pRefArray->length, 2);
    for (int32_t i = 0; i < 2; ++i) {
      const RValue* item = &out.pRefArray->items[i];
      ASSERT_EQ(RValue_Kind(item), VALUE_STRING);
      EXPECT_STREQ(RValue_StringOrEmpty(item), i == 0 ? "first" : "second");
      // A count of 2 would mean that something besides the array still holds the text, which would
      // then outlive the free below.
      EXPECT_EQ(item->pRefString->count, 1) << "text " << i;
    }
    RValue_Free(&out);
  }
}

TEST_F(SequenceKeyStructs, MessageTextsAndTextAlignment) {
  QnObjectBase* m = Made("sequence_keyframedata_new", kSeqKeyMessage);
  auto* key = static_cast<CMessageEventKey*>(m);
  key->events = {"a", "b"};
  RValue text;
  RValue_InitStringCopy(&text, "c");
  // Index 2 is just past the two existing texts and appends. The list then has three, so the write
  // at 4 skips 3 and is refused.
  seq_test::Set(m, "events", text, 2);
  seq_test::Set(m, "events", text, 4);
  // Can be freed before the check because the key keeps its texts as std::string copies.
  RValue_Free(&text);
  EXPECT_EQ(key->events, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Error_LastMessage(),
            "Array index 4 passed to events property is invalid\nYou can only overwrite an existing entry or add a new "
            "one just following the existing entries");
  QnObjectBase* t = Made("sequence_keyframedata_new", kSeqTrackText);
  // Horizontal alignment is the low byte, 2, and vertical the byte above it, 1.
  static_cast<CTextTrackKey*>(t)->alignment = 0x0102;
  EXPECT_EQ(Reals(t, "alignmentH"), std::vector<double>{2});
  EXPECT_EQ(Reals(t, "alignmentV"), std::vector<double>{1});
  // Only the low byte of 0x1FF is kept, 0xFF. With 3 in the vertical byte the field becomes
  // 0x03FF.
  seq_test::SetReal(t, "alignmentH", 0x1FF);
  seq_test::SetReal(t, "alignmentV", 3);
  EXPECT_EQ(static_cast<CTextTrackKey*>(t)->alignment, 0x03FF);
  // The mode is not kept as the number written: 2 reads back as 1.
  seq_test::SetReal(t, "wrapMode", 2);
  EXPECT_EQ(Reals(t, "wrapMode"), std::vector<double>{1});
}

TEST_F(SequenceKeyStructs, EvaluationNodeValues) {
  auto* node = new TrackEvalNode;
  // Gives the node its starting values, such as the multiply colour of all ones and the 1 on the
  // matrix diagonal checked below.
  TrackEvalNode_InitValues(node);
  EXPECT_STREQ(node->className, "SequenceEvalNode");
  EXPECT_EQ(Reals(node, "colourmultiply"), (std::vector<double>{1, 1, 1, 1}));
  // A single number is taken as a packed colour. The top byte 0x40 is 64 and lands last, at index
  // 3, as 64/255 or about 0.251; the 0xFF byte below it matches the 1 at index 0.
  seq_test::SetReal(node, "colourmultiply", static_cast<double>(0x40FF0000u));
  EXPECT_NEAR(node->colourMultiply[3], 64.0 / 255.0, 1e-6);
  EXPECT_EQ(node->colourMultiply[0], 1.0f);
  EXPECT_EQ(node->colourMultiply[1], 0.0f);
  // A write also sets the bit numbered after its parameter, recording that the node has been given
  // that value.
  EXPECT_NE(node->setMask & (1ull << kSeqParamColourMultiply), 0u);
  // The x position goes straight into the matrix's translation, element 12, and leaves the scale
  // in element 0 at 1.
  seq_test::SetReal(node, "posx", 10);
  EXPECT_EQ(node->matrix[12], 10.0f);
  EXPECT_EQ(node->matrix[0], 1.0f);
  EXPECT_NE(node->setMask & (1ull << kSeqParamPosition), 0u);
  // One number short of the 16 that a 4 by 4 matrix takes.
  SetRealArray(node, "matrix", std::vector<double>(15, 0.0));
  EXPECT_EQ(Error_LastMessage(), "Invalid array passed to matrix property");
  // Text-effect values belong to text nodes only: elsewhere writes are ignored and reads give 0.
  SetRealArray(node, "coreColour", {0.5, 1, 0, 0});
  EXPECT_EQ(Reals(node, "coreColour"), (std::vector<double>{0, 0, 0, 0}));
  // The node's track decides whether it counts as a text node, so the same write that was ignored
  // above is now kept.
  node->track = new CSequenceBaseTrack(kSeqTrackText);
  SetRealArray(node, "coreColour", {0.5, 1, 0, 0});
  EXPECT_EQ(Reals(node, "coreColour"), (std::vector<double>{0.5, 1, 0, 0}));
  EXPECT_EQ(Reals(node, "spriteIndex"), std::vector<double>{-1});
  EXPECT_EQ(seq_test::GetArrayLength(node, "activeTracks"), 0);
}

}  // namespace
