// The structs of sequences and animation curves read back as scripts read them: every class's
// native properties through compiled code's member read and through the struct built-ins, after
// writes through variable_struct_set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "NativePropertyKit.h"
#include "sequences/SequenceTestKit.h"

namespace {

using Names = std::vector<std::string>;

// Both tests start and end with the sequence and curve managers shut down and the last error
// cleared, so indices, live objects or errors left by other tests in the same process can't change
// what a property reads as.
class SequencePropertyReads : public ::testing::Test {
 protected:
  void SetUp() override {
    seq_test::EnsureBuiltins();
    Sequence_Shutdown();
    AnimCurve_Shutdown();
    Error_ClearLast();
  }
  void TearDown() override {
    Sequence_Shutdown();
    AnimCurve_Shutdown();
    Error_ClearLast();
  }
  // Runs a built-in by name and hands back the object it makes. Every argument goes in as a real,
  // so a track type is passed as a number. The Call ends with this function and no root is pushed
  // here, so a caller that keeps the object across further allocations must root it itself.
  static QnObjectBase* Made(const char* builtin, std::vector<double> args = {}) {
    seq_test::Call c(builtin);
    for (double d : args) c.Real(d);
    RValue& r = c.Run();
    // The kind is checked before pObj is touched, because a result of another kind has no object
    // pointer to read. Such a result comes back as null.
    return RValue_Kind(&r) == VALUE_OBJECT ? r.pObj : nullptr;
  }
};

const Names kTrackNames = {"type",    "name",   "subType", "traits",      "tracks",
                           "visible", "enabled", "linked", "linkedTrack", "keyframes"};
// Takes the first list by value, so appending leaves the shared kTrackNames as it was.
// With(kTrackNames, {"interpolation"}) gives 10 + 1 = 11 names.
Names With(Names names, const Names& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// Builds one table of 35 cases (7 written out, 14 track types, 14 kinds of key data), then checks
// them all in the loop at the end. A new native property is covered only once its name is added to
// the right list here.
TEST_F(SequencePropertyReads, EveryClassReadsItsPropertiesOnTheObject) {
  struct Case {
    std::string what;
    // A function rather than a ready object: filling the table creates nothing, and each object
    // comes into being only when its case is run.
    std::function<QnObjectBase*()> make;
    Names names;
  };
  // Both spellings of the colour names are listed, since each is a property name of its own that
  // scripts may read.
  const Names kNodeNames = {
      "matrix",        "posx",          "posy",           "rotation",         "scalex",         "scaley",
      "xorigin",       "yorigin",       "gain",           "pitch",            "falloffRef",     "falloffMax",
      "falloffFactor", "colormultiply", "colourmultiply", "coloradd",         "colouradd",      "imageindex",
      "imagespeed",    "spriteIndex",   "emitterIndex",   "soundIndex",       "instanceID",     "particleSystemID",
      "sequenceID",    "sequence",      "frameSizeX",     "frameSizeY",       "characterSpacing", "lineSpacing",
      "paragraphSpacing", "effectsEnabled", "thickness",  "coreColor",        "coreColour",     "glowEnabled",
      "glowStart",     "glowEnd",       "glowColor",      "glowColour",       "outlineEnabled", "outlineDist",
      "outlineColor",  "outlineColour", "dropShadowEnabled", "shadowSoftness", "shadowOffsetX", "shadowOffsetY",
      "shadowColor",   "shadowColour",  "track",          "parent",           "activeTracks"};
  std::vector<Case> cases = {
      {"sequence",
       [] { return Made("sequence_create"); },
       {"name", "loopmode", "playbackSpeed", "playbackSpeedType", "length", "xorigin", "yorigin", "volume",
        "messageEventKeyframes", "momentKeyframes", "tracks"}},
      {"sequence instance",
       [] {
         CSequenceInstance* inst = SequenceInstance_Create();
         CSequence* seq = CSequenceManager::CreateSequence();
         seq->length = 60;  // room for the head to move
         // The instance refers to its sequence by index, not by pointer, so the sequence has to
         // exist before this line.
         inst->sequence = seq->index;
         return inst;
       },
       {"sequence", "headPosition", "headDirection", "speedScale", "volume", "paused", "finished", "activeTracks",
        "elementID", "async_load", "event_data"}},
      {"keyframe", [] { return Made("sequence_keyframe_new", {kSeqTrackReal}); },
       {"frame", "length", "stretch", "disabled", "channels"}},
      {"evaluation node",
       [] {
         auto* node = new TrackEvalNode;
         TrackEvalNode_InitValues(node);
         node->track = new CSequenceBaseTrack(kSeqTrackText);  // text-effect values live on text nodes only
         return node;
       },
       kNodeNames},
      {"curve", [] { return Made("animcurve_create"); }, {"name", "channels"}},
      {"curve channel", [] { return Made("animcurve_channel_new"); }, {"name", "type", "iterations", "points"}},
      {"curve point", [] { return Made("animcurve_point_new"); }, {"posx", "value"}},
  };
  // Real, colour and audio-effect tracks add "interpolation" and clip masks add "mask" and
  // "subject"; the other ten types have just the shared names.
  const std::pair<int32_t, Names> tracks[] = {
      {kSeqTrackGraphic, kTrackNames},
      {kSeqTrackAudio, kTrackNames},
      {kSeqTrackReal, With(kTrackNames, {"interpolation"})},
      {kSeqTrackColour, With(kTrackNames, {"interpolation"})},
      {kSeqTrackBool, kTrackNames},
      {kSeqTrackString, kTrackNames},
      {kSeqTrackSequence, kTrackNames},
      {kSeqTrackClipMask, With(kTrackNames, {"mask", "subject"})},
      {kSeqTrackGroup, kTrackNames},
      {kSeqTrackSpriteFrames, kTrackNames},
      {kSeqTrackInstance, kTrackNames},
      {kSeqTrackText, kTrackNames},
      {kSeqTrackParticle, kTrackNames},
      {kSeqTrackAudioEffect, With(kTrackNames, {"interpolation"})},
  };
  for (const auto& [type, names] : tracks) {
    // The init-capture copies the type, which is needed because the lambda runs long after this
    // loop has ended, and C++17 can't capture a structured binding by its plain name. The explicit
    // double avoids a narrowing error inside the braces.
    cases.push_back({"track of type " + std::to_string(type),
                     [type = type] { return Made("sequence_track_new", {double(type)}); }, names});
  }
  // The message and moment kinds are not track types, but they go through the same
  // SequenceKey_Create call, so they share this table.
  const std::pair<int32_t, Names> keys[] = {
      {kSeqTrackAudioEffect, {"channel", "value", "curve"}},
      {kSeqTrackAudio, {"channel", "soundIndex", "emitterIndex", "playbackMode"}},
      {kSeqTrackBool, {"channel", "value"}},
      {kSeqTrackColour, {"channel", "color", "colour", "curve"}},
      {kSeqTrackGraphic, {"channel", "spriteIndex"}},
      {kSeqTrackInstance, {"channel", "objectIndex"}},
      {kSeqKeyMessage, {"channel", "events"}},
      {kSeqTrackParticle, {"channel", "particleSystemIndex"}},
      {kSeqTrackReal, {"channel", "value", "curve"}},
      {kSeqTrackSequence, {"channel", "sequence"}},
      {kSeqTrackSpriteFrames, {"channel", "imageIndex"}},
      {kSeqTrackString, {"channel", "value"}},
      {kSeqTrackText, {"channel", "text", "wrap", "wrapMode", "alignmentV", "alignmentH", "origin", "fontIndex"}},
      {kSeqKeyMoment, {"channel"}},
  };
  for (const auto& [type, names] : keys) {
    // Made directly: the built-in makes no audio-effect key data.
    cases.push_back({"key data of type " + std::to_string(type),
                     [type = type] {
                       CSequenceKey* key = SequenceKey_Create(type);
                       SequenceKey_EnsureStruct(key);
                       return key;
                     },
                     names});
  }
  // Properties that hold objects read as -1 when they hold none and take no real.
  const Names objectValued = {"curve", "keyframes", "mask", "subject"};
  // The object-valued names are matched by name across all cases: "keyframes" applies to every
  // track, "curve" to the real, colour and audio-effect keys.
  for (const Case& c : cases) native_props::ExpectEveryPropertyReads(c.make(), c.names, c.what, objectValued);
}

// Texts, lists and objects written as a script writes them read back through every path.
TEST_F(SequencePropertyReads, WrittenTextsListsAndObjectsReadBack) {
  QnObjectBase* seq = Made("sequence_create");
  QnObjectBase* track = Made("sequence_track_new", {kSeqTrackReal});
  QnObjectBase* curve = Made("animcurve_create");
  QnObjectBase* channel = Made("animcurve_channel_new");
  // Comes before the roots are pushed, so a failed creation leaves the test with pushes and pops
  // still balanced.
  ASSERT_TRUE(seq && track && curve && channel);
  // These are plain C++ pointers, and the strings, arrays and writes below may allocate, so the
  // four objects are rooted to survive a collection.
  for (QnObjectBase* o : {seq, track, curve, channel}) GC_PushRoot(o);
  native_props::Held text, list, single;
  RValue_InitStringCopy(&text.v, "intro");
  RValue_InitObject(&single.v, track);
  Array_SetElement(&list.v, &single.v, nullptr, 0);
  native_props::WriteBuiltin(seq, "name", text.v);
  native_props::WriteBuiltin(seq, "tracks", list.v);
  native_props::WriteBuiltin(track, "name", text.v);
  native_props::WriteBuiltin(curve, "name", text.v);
  RValue_InitObject(&single.v, channel);
  // The same list is reused after it was written to "tracks": element 0 now holds the channel. The
  // sequence is read only later and must still show the track, so the test also fails if the
  // sequence sees changes made to the script's array after the write.
  Array_SetElement(&list.v, &single.v, nullptr, 0);
  native_props::WriteBuiltin(curve, "channels", list.v);
  RValue_InitObject(&single.v, track);
  // The expected text comes from describing the very object that was written, so the comparison
  // doesn't depend on how an object is printed.
  const std::string trackText = native_props::Describe(single.v);
  RValue_InitObject(&single.v, channel);
  const std::string channelText = native_props::Describe(single.v);
  EXPECT_EQ(native_props::ExpectReadsAgree(seq, "name", "sequence"), "string \"intro\"");
  // A list of one element reads as that element's text in brackets, with no separator.
  EXPECT_EQ(native_props::ExpectReadsAgree(seq, "tracks", "sequence"), "[" + trackText + "]");
  EXPECT_EQ(native_props::ExpectReadsAgree(track, "name", "track"), "string \"intro\"");
  EXPECT_EQ(native_props::ExpectReadsAgree(curve, "name", "curve"), "string \"intro\"");
  EXPECT_EQ(native_props::ExpectReadsAgree(curve, "channels", "curve"), "[" + channelText + "]");
  // Must match the four pushes above. The checks use EXPECT, which carries on after a mismatch, so
  // this line is reached even when a read is wrong.
  GC_PopRoots(4);
}

}  // namespace
