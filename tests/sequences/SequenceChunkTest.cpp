// The SEQN chunk through the whole loader: header values, message and moment keyframes, the track
// tree in its stored order, keys of every kind with embedded curves, link tags, and the damaged
// or unknown records the checker refuses before any reader runs. Also the track tree operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Run/GameFile.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/SeqnWriter.h"
#include "sequences/SequenceTestKit.h"

namespace {

using gamefile::Chunk;

using TrackShape = gamefile::SeqnTrack;
using SequenceShape = gamefile::SeqnSequence;
using gamefile::SeqnPlainTrack;
// Writes the start frame and length that open each keyframe record. The caller appends the payload
// straight after it, and the layout of that payload depends on the kind of keyframe.
constexpr auto Keyframe = gamefile::WriteSeqnKeyframe;

// Gives each test an unloaded runner and captures the debug console. The image is a member rather
// than a local of Load, so its bytes are still there while a test inspects what was loaded.
class SequenceChunk : public ::testing::Test {
 protected:
  // The unload comes first so that nothing a previous test loaded is found by index or name here.
  // The previous console is kept because it is a process-wide pointer that TearDown has to put
  // back.
  void SetUp() override {
    RunnerUnloadGame();
    GameHeader_SetInAWindow(false);
    Error_ClearLast();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  // Unloading runs while the capture is still installed, so anything printed by it lands in
  // debug_. The global must be restored before the fixture dies, because it holds the address of a
  // member.
  void TearDown() override {
    RunnerUnloadGame();
    Error_ClearLast();
    g_DebugConsole = saved_;
  }
  // Code_Load and then ProcessChunks get the same buffer, and the result is that of ProcessChunks.
  // Each call replaces image_, so a test that loads more than once unloads the game first.
  bool Load(const std::vector<SequenceShape>& sequences) {
    image_ = seq_test::BuildSequenceGame(sequences);
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    return ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size()));
  }
  // Follows nextSibling only, so it lists one level of the tree in list order. Children need a
  // second call with firstChild, and an empty level gives an empty vector.
  static std::vector<std::string> Names(CSequenceBaseTrack* first) {
    std::vector<std::string> out;
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) out.push_back(t->name);
    return out;
  }
  std::vector<uint8_t> image_;
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

// Records stored as A, B, G come out as G, B, A, and the children X, Y as Y, X, so every level is
// reversed and not just the top one.
TEST_F(SequenceChunk, HeaderTracksInReverseOrderAndSnappedMessages) {
  SequenceShape s;
  // The later message is written first on purpose. After loading, 59.9 is at index 0 and the other
  // at index 1, so the store is ordered by frame and not by record. 59.9999 is close enough to a
  // whole frame to become 60, while 59.9 is left alone.
  s.messages = [](Chunk& c) {
    c.I32(2);
    Keyframe(c, 59.9999f, 3.0f);
    c.I32(1).String("end");
    Keyframe(c, 59.9f, 3.0f);
    c.I32(1).String("late");
  };
  TrackShape group = SeqnPlainTrack("GMGroupTrack", "G", {SeqnPlainTrack("GMGroupTrack", "X"), SeqnPlainTrack("GMGroupTrack", "Y")});
  s.tracks = {SeqnPlainTrack("GMGroupTrack", "A"), SeqnPlainTrack("GMGroupTrack", "B"), group};
  ASSERT_TRUE(Load({s})) << Error_LastMessage();
  CSequence* seq = CSequenceManager::GetSequence(0);
  ASSERT_NE(seq, nullptr);
  EXPECT_TRUE(seq->fromGameFile);
  EXPECT_EQ(seq->name, "seq0");
  EXPECT_EQ(Sequence_Find("seq0"), 0);
  EXPECT_EQ(Sequence_Find("SEQ0"), -1);
  // Starts at a value that is not the expected kind, so the check below passes only if the lookup
  // really writes its output.
  int32_t kind = -1;
  EXPECT_EQ(Asset_FindByName("seq0", &kind), 0);
  EXPECT_EQ(kind, kAssetKindSequence);
  EXPECT_STREQ(Asset_GetName(0, kAssetKindSequence), "seq0");
  EXPECT_EQ(seq->xOrigin, 12.0f);
  EXPECT_EQ(seq->yOrigin, -4.0f);
  EXPECT_EQ(Names(seq->firstTrack), (std::vector<std::string>{"G", "B", "A"}));
  EXPECT_EQ(Names(seq->firstTrack->firstChild), (std::vector<std::string>{"Y", "X"}));
  EXPECT_EQ(seq->firstTrack->firstChild->parent, seq->firstTrack);
  ASSERT_EQ(seq->messageKeyframes.GetKeyframeCount(), 2);
  EXPECT_EQ(seq->messageKeyframes.keyframes[1]->frame, 60.0f);
  EXPECT_EQ(seq->messageKeyframes.keyframes[0]->frame, 59.9f);
  // The record gave a length of 3, but a message keyframe ends up with length 0.
  EXPECT_EQ(seq->messageKeyframes.keyframes[0]->length, 0.0f);
  EXPECT_EQ(seq->firstTrack->GetNumKeyframes(), 0);
}

// What the loader makes lives for the whole game: it is registered in the oldest generation, and
// what is made after the load is young again.
TEST_F(SequenceChunk, WhatTheLoaderMakesIsOldAndWhatComesAfterIsYoung) {
  SequenceShape s;
  s.tracks = {SeqnPlainTrack("GMGroupTrack", "A")};
  ASSERT_TRUE(Load({s})) << Error_LastMessage();
  CSequence* loaded = CSequenceManager::GetSequence(0);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->generation, kGCOldestGeneration);
  ASSERT_NE(loaded->firstTrack, nullptr);
  EXPECT_EQ(loaded->firstTrack->generation, kGCOldestGeneration);
  // Created after the load has finished, so it must start in generation 0 even though the loader
  // was registering objects in the oldest generation a moment before.
  CSequence* made = CSequenceManager::CreateSequence();
  EXPECT_EQ(made->generation, 0);
  CSequenceManager::DestroySequence(made);
  // A pass that refuses its image leaves new objects young all the same.
  EXPECT_FALSE(ProcessChunks(nullptr, 0));
  // The load raises the generation for new objects. If a refused pass returned without putting it
  // back to 0, everything made later would be registered as old.
  EXPECT_EQ(g_GCCurrentGeneration, 0);
}

TEST_F(SequenceChunk, KeysOfEveryKindAndEmbeddedCurves) {
  SequenceShape s;
  // A real track's payload opens with the interpolation and the keyframe count. Each key is then a
  // value, a word that is 1 when a curve is embedded, and a curve index that is written in both
  // cases.
  TrackShape real{"xxRealTrack", "pos", {}, {}, [](Chunk& c) {
                    c.I32(1).I32(2);  // interpolation, two keyframes
                    Keyframe(c, 0, 10);
                    c.F32(5).U32(0).I32(-1);
                    Keyframe(c, 20, 1);
                    c.F32(9).U32(1).I32(-1);  // an embedded curve follows
                    // One channel named "c" with two points, 1 at position 0 and 3 at position 1.
                    // Evaluating it at 0.5 therefore gives 1 + 0.5 x (3 - 1) = 2, which is checked
                    // below.
                    c.U32(0).I32(1).String("c").I32(0).I32(16).I32(2);
                    c.F32(0).F32(1).Zeros(16).F32(1).F32(3).Zeros(16);
                  }};
  // Text tracks carry no interpolation word, so the payload starts directly with the keyframe
  // count. The 2 after the string is the wrap word, chosen to show that not every nonzero value
  // counts as true.
  TrackShape text{"GMTextTrack", "t", {}, {}, [](Chunk& c) {
                    c.I32(1);
                    Keyframe(c, 0, 5);
                    c.String("hi").I32(2).I32(0x0102).I32(4).I32(1).I32(3);
                  }};
  // Stored as real then text, so the loaded list starts with the text track and the real one is
  // its sibling.
  s.tracks = {real, text};
  s.moments = [](Chunk& c) {
    c.I32(2);
    Keyframe(c, 4, 0);
    // Only "first" is kept as the event name, yet "second" has to be read past. Otherwise the next
    // keyframe record would be read from the wrong position and "third" would not be found.
    c.I32(2).String("first").String("second");  // both names are consumed
    Keyframe(c, 8, 0);
    c.I32(1).String("third");
  };
  ASSERT_TRUE(Load({s})) << Error_LastMessage();
  CSequence* seq = CSequenceManager::GetSequence(0);
  ASSERT_NE(seq, nullptr);
  CSequenceBaseTrack* t = seq->firstTrack;
  ASSERT_EQ(t->type, kSeqTrackText);
  // FirstKey returns a base pointer, so the cast also checks that the loader built the key class
  // belonging to the track type. A key of another class gives null.
  const auto* tk = dynamic_cast<const CTextTrackKey*>(t->keyframeStore->keyframes[0]->FirstKey());
  ASSERT_NE(tk, nullptr);
  EXPECT_EQ(tk->text, "hi");
  EXPECT_FALSE(tk->wrap);  // only the word 1 is true
  EXPECT_EQ(tk->alignment, 0x0102);
  EXPECT_EQ(tk->fontIndex, 4);
  CSequenceBaseTrack* r = t->nextSibling;
  ASSERT_EQ(r->type, kSeqTrackReal);
  EXPECT_EQ(r->interpolation, 1);
  ASSERT_EQ(r->GetNumKeyframes(), 2);
  const auto* k1 = dynamic_cast<const CRealTrackKey*>(r->keyframeStore->keyframes[1]->FirstKey());
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->value, 9.0f);
  ASSERT_NE(k1->embeddedCurve, nullptr);
  // An embedded curve belongs to its key and has no place in the table of curves, hence the index
  // of -1.
  EXPECT_EQ(k1->embeddedCurve->index, -1);
  EXPECT_FLOAT_EQ(k1->embeddedCurve->channels[0]->Evaluate(0.5f), 2.0f);
  ASSERT_EQ(seq->momentKeyframes.GetKeyframeCount(), 2);
  EXPECT_EQ(dynamic_cast<const CMomentEventKey*>(seq->momentKeyframes.keyframes[0]->FirstKey())->eventName, "first");
  EXPECT_EQ(dynamic_cast<const CMomentEventKey*>(seq->momentKeyframes.keyframes[1]->FirstKey())->eventName, "third");
}

// The writer lays chunks end to end, so a chunk whose size is not a multiple of 4 (a picture's, in
// practice) puts the next one off the word; the keys of a sequence after it are still padded from
// the image's start, as the loader reads them.
TEST_F(SequenceChunk, SequencesAfterAnOddSizedChunkLoad) {
  SequenceShape s;
  s.name = "seq0";
  TrackShape real{"xxRealTrack", "pos", {}, {}, [](Chunk& c) {
                    c.I32(1).I32(1);
                    Keyframe(c, 0, 10);
                    c.F32(5).U32(0).I32(-1);
                  }};
  s.tracks = {real};
  // These sizes cover every nonzero remainder modulo 4, so each way of being off the word is
  // tried.
  for (const int oddBytes : {1, 2, 3}) {
    RunnerUnloadGame();
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.rooms = {0};
    gamefile::WriteGEN8(w, h);
    // Must be added before the sequences are written, because chunks are laid out in the order
    // they are added and only an earlier chunk can shift SEQN.
    Chunk& odd = w.AddChunk("DAFL");
    for (int b = 0; b < oddBytes; ++b) odd.U8(7);
    gamefile::WriteSEQN(w, {s});
    w.AddStringChunk();
    w.AddChunk("OBJT").U32(0);
    image_ = w.Build();
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    ASSERT_TRUE(ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size())))
        << oddBytes << " bytes before: " << Error_LastMessage() << debug_.Take();
    CSequence* seq = CSequenceManager::GetSequence(0);
    ASSERT_NE(seq, nullptr);
    ASSERT_NE(seq->firstTrack, nullptr);
    ASSERT_EQ(seq->firstTrack->GetNumKeyframes(), 1);
    const auto* k = dynamic_cast<const CRealTrackKey*>(seq->firstTrack->keyframeStore->keyframes[0]->FirstKey());
    ASSERT_NE(k, nullptr);
    // Padding counted from any other base than the writer's would make the loader look for the
    // value at a different offset, so reading 5 shows that both sides agree.
    EXPECT_EQ(k->value, 5.0f) << oddBytes << " bytes before";
  }
}

TEST_F(SequenceChunk, LinkedTrackLoadsIntoTheStoreItNames) {
  // A graphic track's payload is the keyframe count, the keyframe and one integer for its key,
  // again without an interpolation word. Both tracks share it, so their keyframes collide at frame
  // 0.
  auto oneKey = [](Chunk& c) {
    c.I32(1);
    Keyframe(c, 0, 1);
    c.I32(7);
  };
  SequenceShape s;
  // Read in record order: B first (serial n), then A links to it.
  TrackShape b{"GMGraphicTrack", "B", {}, {}, oneKey};
  // The -1 only holds the place of the link target, which is filled in below once the serial is
  // known.
  s.tracks = {b, {"GMGraphicTrack", "A", {{kSeqTagLink, -1}}, {}, oneKey}};
  // The link names the serial the loader will give B: the next one.
  const int32_t serialOfB = [&] {
    // Serials are handed out in sequence as tracks are constructed, so this throwaway track
    // reveals the next one. No other track may be constructed between here and the load, or the
    // link would name the wrong track.
    auto* t = new CSequenceBaseTrack(kSeqTrackGroup);
    return t->serial + 1;
  }();
  s.tracks[1].tags[0].second = serialOfB;
  ASSERT_TRUE(Load({s})) << Error_LastMessage();
  CSequence* seq = CSequenceManager::GetSequence(0);
  CSequenceBaseTrack* a = seq->firstTrack;
  ASSERT_EQ(a->name, "A");
  ASSERT_EQ(a->GetLinkedTrack(), a->nextSibling);
  // Looks at A's own store, which stays empty because its keyframes went to B. GetNumKeyframes
  // below follows the link instead and so reports B's count.
  EXPECT_EQ(a->keyframeStore->GetKeyframeCount(), 0);
  // The keyframe at 0 met B's own at 0 and was refused; B holds one.
  EXPECT_EQ(a->GetNumKeyframes(), 1);
  EXPECT_EQ(a->nextSibling->GetNumKeyframes(), 1);
}

TEST_F(SequenceChunk, CheckerRefusesUnknownTypesAndDamage) {
  struct Case {
    const char* what;
    std::string typeName;
  };
  // The real-track test loads "xxRealTrack", so the first two characters are skipped without being
  // compared. "RealTrack" loses "Re" that way and no longer matches a known kind.
  const Case cases[] = {{"a name without its two leading characters", "RealTrack"},
                        {"an unknown kind", "GMWobbleTrack"},
                        {"no type name", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerUnloadGame();
    Error_ClearLast();
    SequenceShape s;
    s.tracks = {SeqnPlainTrack(c.typeName, "t")};
    EXPECT_FALSE(Load({s}));
    EXPECT_NE(Error_LastMessage().find("sequence 0"), std::string::npos) << Error_LastMessage();
    // A refusal must come before anything is registered, so slot 0 is still empty after the failed
    // load.
    EXPECT_EQ(CSequenceManager::GetSequence(0), nullptr);
  }
  RunnerUnloadGame();
  SequenceShape cut;
  // Announces 16,777,216 messages with no records behind the count. The load has to fail on the
  // size alone instead of reading past the data.
  cut.messages = [](Chunk& c) { c.I32(0x1000000); };
  EXPECT_FALSE(Load({cut}));
}

TEST(SequenceTracks, TreeOperationsKeepListsConsistent) {
  CSequence seq;
  auto* a = new CSequenceBaseTrack(kSeqTrackGroup);
  auto* b = new CSequenceBaseTrack(kSeqTrackGroup);
  auto* t = new CSequenceBaseTrack(kSeqTrackGroup);
  a->name = "A", b->name = "B", t->name = "T";
  auto names = [](CSequenceBaseTrack* first) {
    std::string out;
    for (CSequenceBaseTrack* x = first; x != nullptr; x = x->nextSibling) out += x->name;
    return out;
  };
  // The second argument selects the end: true appends and false puts the track in front. The three
  // calls give A, then AB, then TAB.
  seq.AddTrack(a, true);
  seq.AddTrack(b, true);
  seq.AddTrack(t, false);
  EXPECT_EQ(names(seq.firstTrack), "TAB");
  seq.AddTrack(t, true);  // already there: moves to the end
  EXPECT_EQ(names(seq.firstTrack), "ABT");
  EXPECT_EQ(seq.lastTrack, t);
  // A track has one owner at a time, so adding it to a new parent also unlinks it from the old
  // list. lastTrack must step back to B, or the next append would hang off a track that has left.
  a->AddChildTrack(t, true);  // leaves the sequence first
  EXPECT_EQ(names(seq.firstTrack), "AB");
  EXPECT_EQ(seq.lastTrack, b);
  EXPECT_EQ(t->parent, a);
  seq.RemoveTrack(t);  // not the sequence's: nothing
  EXPECT_EQ(a->firstChild, t);
  a->RemoveChildTrack(t);
  EXPECT_EQ(a->firstChild, nullptr);
  EXPECT_EQ(t->parent, nullptr);
  // Empties the sequence before it goes out of scope, so its destructor meets no tracks.
  seq.RemoveTrack(a);
  seq.RemoveTrack(b);
}

TEST(SequenceTracks, LinkChainsResolveToTheEndAndStopAtACycle) {
  auto* a = new CSequenceBaseTrack(kSeqTrackGraphic);
  auto* b = new CSequenceBaseTrack(kSeqTrackGraphic);
  auto* c = new CSequenceBaseTrack(kSeqTrackGraphic);
  c->keyframeStore->AddKeyframe(0, 1, false, {});
  c->keyframeStore->AddKeyframe(5, 1, false, {});
  // A link stores the serial of its target, not a pointer. Resolving therefore looks each track up
  // by serial on the way along the chain.
  a->tags[kSeqTagLink] = {kSeqTagLink, b->serial};
  b->tags[kSeqTagLink] = {kSeqTagLink, c->serial};
  EXPECT_EQ(CSequenceBaseTrack::ResolveKeyframeStore(a), c->keyframeStore);
  EXPECT_EQ(a->GetNumKeyframes(), 2);
  c->tags[kSeqTagLink] = {kSeqTagLink, a->serial};  // a cycle: stops before coming back to a
  EXPECT_EQ(CSequenceBaseTrack::ResolveKeyframeStore(a), c->keyframeStore);
  // The end of a cycle depends on where the walk begins. From a it goes a, b, c and ends at c;
  // from b it goes b, c, a and ends at a, whose own store is empty.
  EXPECT_EQ(CSequenceBaseTrack::ResolveKeyframeStore(b), a->keyframeStore);
  auto* group = new CSequenceBaseTrack(kSeqTrackGroup);
  EXPECT_EQ(group->GetNumKeyframes(), 0);
  EXPECT_EQ(TrackMap_Find(group->serial), group);
}

}  // namespace
