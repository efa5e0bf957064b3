// The SPRT chunk through the whole loader: entry layouts by version, the stored box and masks, the
// embedded sequence, and the damaged entries the checker refuses before any reader runs. Also the
// sprite table and the sprite built-ins that read records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "ConsoleCapture.h"
#include "sprites/SpriteTestKit.h"
#include "tools/gamefile/Gen8Writer.h"

namespace {

using gamefile::Chunk;
using gamefile::GameFileWriter;
using gamefile::Label;
using sprite_test::Call;

// Builds small game images in memory, loads them through Code_Load and ProcessChunks, and checks
// the sprite table that results. A test fills EntryShape values, BuildGame lays out the optional
// sequence and nine-slice blocks of each one followed by its SPRT entry, and the fixture's Load
// passes the bytes on. For damaged files a callback overwrites one word of the finished image, and
// the whole load must fail with a matching message. The loaded game, the last error and the debug
// console are global, so the fixture resets them around each test.
struct EntryShape {
  std::string name = "spr";
  int32_t width = 16, height = 16;
  int32_t left = 2, right = 9, bottom = 7, top = 1;  // stored in this order
  int32_t originX = 3, originY = 4;
  int32_t version = 0;  // 0: unversioned
  int32_t frames = 2;
  int32_t masks = 0;
  float sequenceOriginX = -1, sequenceOriginY = -1;  // negative: no sequence
  bool spriteFramesTrack = false;
  bool nineSlice = false;
  bool countAt60 = false;  // unversioned: word 56 holds 0 and the count follows at 60
  bool messages = false;   // two broadcast-message keyframes in the sequence
};

// Writes one entry at the chunk's end; its body follows the header directly.
void WriteEntry(Chunk& c, const EntryShape& e, Label sequence, Label nine) {
  // Fourteen words come before the part that depends on the version: the name fills bytes 0 to 3,
  // the box sits at 12, 16, 20 and 24, the origin at 48 and 52. The damage cases address words by
  // these offsets, so a field added here would shift them.
  c.String(e.name).I32(e.width).I32(e.height).I32(e.left).I32(e.right).I32(e.bottom).I32(e.top);
  c.I32(1).I32(0).I32(1).I32(2).I32(1).I32(e.originX).I32(e.originY);
  if (e.version == 0) {
    if (e.countAt60) c.I32(0);
    c.I32(e.frames);
  } else {
    // The -1 stands in word 56, where an unversioned entry has its frame count or a 0. The frame
    // count then moves with the version: offset 76 for version 1, 80 for version 2 and 84 from
    // version 3 on.
    c.I32(-1).I32(e.version).I32(0).F32(15.0f).I32(1);
    if (e.version >= 2) c.Ref(sequence);
    if (e.version >= 3) c.Ref(nine);
    c.I32(e.frames);
  }
  for (int32_t f = 0; f < e.frames; ++f) c.U32(0);
  c.I32(e.masks);
  // Both edges of the box count as inside and rows are rounded up to whole bytes: left 2 and right
  // 9 give (8 + 7) / 8 = 1 byte, top 1 and bottom 7 give 7 rows, so one mask takes 7 bytes.
  const int32_t rowBytes = (e.right - e.left + 1 + 7) / 8, rows = e.bottom - e.top + 1;
  for (int32_t m = 0; m < e.masks; ++m) {
    for (int32_t b = 0; b < rowBytes * rows; ++b) c.U8(static_cast<uint8_t>(m == 0 && b == 0 ? 0x80 : 0));
  }
  while (c.Size() % 4 != 0) c.U8(0);
}

void WriteSequence(Chunk& c, const EntryShape& e) {
  c.U32(0);                                          // the word before the record
  c.U32(0).I32(0).F32(12.0f).I32(1).F32(8.0f);       // name, loop, speed, type, length
  // The casts drop the fraction: 16.7 and 8.2 are stored as 16 and 8.
  c.I32(static_cast<int32_t>(e.sequenceOriginX)).I32(static_cast<int32_t>(e.sequenceOriginY));  // origin
  c.F32(1.0f).U32(0).U32(0);                         // volume and two stored words
  if (e.messages) {
    c.I32(2);
    // Written ahead of the earlier key and with a length of 3, so the load has something to sort,
    // to snap and to reset.
    c.F32(7.9999f).F32(3.0f).U32(0).U32(0).I32(1).I32(0).I32(1).String("end");  // snaps to the length, 8
    c.F32(2.0f).F32(1.0f).U32(0).U32(0).I32(1).I32(0).I32(1).String("two");
  } else {
    c.I32(0);  // message keyframes
  }
  c.I32(e.spriteFramesTrack ? 1 : 0);
  if (e.spriteFramesTrack) {
    c.String("GMSpriteFramesTrack").U32(0).I32(0).I32(0).U32(0).I32(0).I32(0).I32(0);
    c.I32(2);                                                  // two keyframes
    c.F32(0.0f).F32(2.0f).U32(0).U32(0).I32(1).I32(0).I32(3);  // frame 0 shows image 3
    c.F32(2.0f).F32(1.0f).U32(0).U32(0).I32(1).I32(0).I32(1);
  }
  c.I32(0).I32(0);  // events, moments
}

// The damage callback runs last, on the built image, so it changes nothing but the words it writes
// and can ask the writer where a chunk starts.
std::vector<uint8_t> BuildGame(const std::vector<EntryShape>& entries,
                               const std::function<void(std::vector<uint8_t>&, GameFileWriter&)>& damage = nullptr) {
  GameFileWriter w;
  gamefile::Gen8Header h;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
  // Keyframe data of sequence tracks is aligned to the image: the chunk's payload must be too.
  Chunk& c = w.AddChunk("SPRT");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntryShape& e = entries[i];
    // Declared inside the loop so that a label of one entry can't reach the next; an entry without
    // the blocks passes them on unset.
    Label sequence, nine;
    if (e.sequenceOriginX >= 0) {
      sequence = c.Here();
      WriteSequence(c, e);
    }
    if (e.nineSlice) {
      nine = c.Here();
      // Four borders of 8, the enabled flag, then the five tile modes 0, 1, 0, 2, 0; the load test
      // looks at indices 1 and 3.
      c.I32(8).I32(8).I32(8).I32(8).I32(1).I32(0).I32(1).I32(0).I32(2).I32(0);
    }
    // The slot is filled only now because the entry begins after its sequence and nine-slice
    // blocks, not before them.
    c.SetRef(slots[i], c.Here());
    WriteEntry(c, e, sequence, nine);
  }
  w.AddStringChunk();
  w.AddChunk("OBJT").U32(0);
  std::vector<uint8_t> image = w.Build();
  EXPECT_EQ(w.PayloadOffset(c) % 4, 0u);
  if (damage) damage(image, w);
  return image;
}

class SpriteChunk : public ::testing::Test {
 protected:
  void SetUp() override {
    RunnerUnloadGame();
    GameHeader_SetInAWindow(false);
    Error_ClearLast();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    RunnerUnloadGame();
    Error_ClearLast();
    // Put back before debug_ is destroyed with the fixture, or the global would point at a dead
    // object.
    g_DebugConsole = saved_;
  }
  bool Load(std::vector<uint8_t>& image) {
    // The fixture keeps its own copy, so the address given to both loader calls stays valid until
    // the next Load or the end of the fixture, past the unload in TearDown.
    image_ = image;
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    return ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size()));
  }
  std::vector<uint8_t> image_;
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(SpriteChunk, VersionOneAndFiveEntriesLoadWithTheirBoxesFramesAndMasks) {
  EntryShape v1;
  v1.name = "old";
  v1.version = 1;
  v1.frames = 3;
  v1.masks = 3;
  EntryShape v5;
  v5.name = "new";
  v5.version = 5;
  v5.frames = 3;
  v5.masks = 1;
  v5.sequenceOriginX = 16.7f;
  v5.sequenceOriginY = 8.2f;
  v5.nineSlice = true;
  EntryShape plain;  // unversioned, count at 56
  plain.name = "plain";
  plain.masks = 0;
  EntryShape at60 = plain;
  at60.name = "at60";
  at60.countAt60 = true;
  at60.frames = 5;
  std::vector<uint8_t> image = BuildGame({v1, v5, plain, at60});
  ASSERT_TRUE(Load(image)) << Error_LastMessage();

  EXPECT_EQ(Sprite_Count(), 4);
  EXPECT_EQ(Sprite_FileCount(), 4);
  // Five frames are found only if the 0 in word 56 sends the reader on to word 60.
  EXPECT_EQ(Sprite_Get(3)->frameCount, 5);
  EXPECT_EQ(Sprite_Get(2)->frameCount, 2);
  EXPECT_EQ(Sprite_Find("new"), 1);
  EXPECT_STREQ(Sprite_GetName(0), "old");
  const CSprite* a = Sprite_Get(0);
  const CSprite* b = Sprite_Get(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->frameCount, 3);
  EXPECT_EQ(b->frameCount, 3);
  EXPECT_FLOAT_EQ(a->playbackSpeed, 15.0f);
  EXPECT_TRUE(a->masksPerFrame);
  EXPECT_FALSE(b->masksPerFrame);
  EXPECT_TRUE(Sprite_Get(2)->storedMasks.empty());
  // The box left 2, right 9, bottom 7, top 1 gives masks of 7 rows of 1 byte.
  const CSpriteMask* m = a->GetMask(4);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rows, 7);
  EXPECT_EQ(m->rowBytes, 1);
  // Frame 4 of 3 wraps to 1, hence the second stored mask.
  EXPECT_EQ(m, &a->storedMasks[1]);
  // The embedded sequence decides the origin whatever the header said.
  EXPECT_EQ(a->originX, 3);
  EXPECT_EQ(b->originX, 16);
  EXPECT_EQ(b->originY, 8);
  ASSERT_NE(b->sequence, nullptr);
  EXPECT_FLOAT_EQ(b->sequence->playbackSpeed, 12.0f);
  ASSERT_NE(b->nineSlice, nullptr);
  EXPECT_TRUE(b->nineSlice->enabled);
  EXPECT_EQ(b->nineSlice->tileMode[1], 1);
  EXPECT_EQ(b->nineSlice->tileMode[3], 2);

  const char* sides[] = {"sprite_get_bbox_left", "sprite_get_bbox_top", "sprite_get_bbox_right", "sprite_get_bbox_bottom"};
  const double expected[] = {2, 1, 9, 7};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Call(sides[k]).Real(1).RunReal(), expected[k]) << sides[k];
  EXPECT_EQ(Call("sprite_get_xoffset").Real(1).RunReal(), 16.0);
  EXPECT_EQ(Call("sprite_get_yoffset").Real(1).RunReal(), 8.0);
  // 12 is the speed of the embedded sequence; the header of the same entry says 15.
  EXPECT_EQ(Call("sprite_get_speed").Real(1).RunReal(), 12.0);
}

TEST_F(SpriteChunk, SpriteFramesTrackOfTheEmbeddedSequenceLandsInItsKeyframeStore) {
  EntryShape e;
  e.version = 3;
  e.sequenceOriginX = 1;
  e.sequenceOriginY = 2;
  e.spriteFramesTrack = true;
  e.messages = true;
  std::vector<uint8_t> image = BuildGame({e});
  ASSERT_TRUE(Load(image)) << Error_LastMessage();
  const CSprite* s = Sprite_Get(0);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->sequence, nullptr);
  const CKeyFrameStore& keys = s->sequence->firstTrackKeyframes;
  ASSERT_EQ(keys.GetKeyframeCount(), 2);
  EXPECT_EQ(s->sequence->firstTrackType, kSequenceTrackSpriteFrames);
  const auto* first = dynamic_cast<const CSpriteFramesTrackKey*>(keys.keyframes[0]->FirstKey());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->imageIndex, 3);
  EXPECT_TRUE(s->hasFrameKeys);
  // Message keys: sorted by frame, a frame just short of the end snapped onto it, length 0.
  const CKeyFrameStore& messages = s->sequence->messageKeyframes;
  ASSERT_EQ(messages.GetKeyframeCount(), 2);
  EXPECT_EQ(messages.keyframes[0]->frame, 2.0f);
  EXPECT_EQ(messages.keyframes[1]->frame, 8.0f);
  EXPECT_EQ(messages.keyframes[1]->length, 0.0f);

  Call info("sprite_get_info");
  info.Real(0).Run();
  ASSERT_EQ(RValue_Kind(&info.result), static_cast<uint32_t>(VALUE_OBJECT));
  RValue* list = QnObjectBase_FindMemberByName(info.result.pObj, "messages");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(RValue_Kind(list), static_cast<uint32_t>(VALUE_ARRAY));
  // Index 1 is the key at frame 8, although it was written first: the list follows the frames, not
  // the file.
  RValue* text = QnObjectBase_FindMemberByName(list->pRefArray->items[1].pObj, "message");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(RValue_StringOrEmpty(text), "end");
  RValue* frames = QnObjectBase_FindMemberByName(info.result.pObj, "frame_info");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_Kind(frames), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_EQ(frames->pRefArray->length, 2);
}

TEST_F(SpriteChunk, DamagedEntriesRefuseTheWholeFile) {
  struct Case {
    const char* what;
    std::function<void(EntryShape&)> edit;
    std::function<void(std::vector<uint8_t>&, GameFileWriter&)> damage;
    const char* message;
  };
  // Returns a callback that overwrites one word of the first entry. The payload starts 8 bytes
  // after the chunk header; its first word is the entry count, the next the entry's offset from
  // the start of the image. 0x7FFFFFF0 is still positive as a signed number, but times 4 it no
  // longer fits 32 bits, so a size check done in 32 bits would wrap.
  auto wordAt = [](uint32_t entryOffset) {
    return [entryOffset](std::vector<uint8_t>& b, GameFileWriter& w) {
      const uint32_t payload = w.ChunkHeaderOffset("SPRT") + 8;
      const uint32_t entry = GameFile_U32(b.data() + payload + 4);
      GameFile_PutU32(b.data() + entry + entryOffset, 0x7FFFFFF0u);
    };
  };
  const Case cases[] = {
      {"frame count runs past the chunk", nullptr, wordAt(56), "runs past the end of the file"},
      {"mask count runs past the chunk", [](EntryShape& e) { e.masks = 1; }, wordAt(56 + 4 + 2 * 4),
       "masks of sprite 0 run past the end of the file"},
      {"reversed box", [](EntryShape& e) { e.right = 1; }, nullptr, "reversed bounding box"},
      {"box grown after its masks were written", [](EntryShape& e) { e.masks = 1; }, wordAt(20),
       "masks of sprite 0 run past the end of the file"},
      {"entry offset past the image", nullptr,
       [](std::vector<uint8_t>& b, GameFileWriter& w) { GameFile_PutU32(b.data() + w.ChunkHeaderOffset("SPRT") + 12, 0xFFFFFF00u); },
       "out of range"},
      {"sequence block damaged", [](EntryShape& e) { e.version = 3, e.sequenceOriginX = 1, e.sequenceOriginY = 1, e.spriteFramesTrack = true; },
       [](std::vector<uint8_t>& b, GameFileWriter& w) {
         // The track count of the sequence record (the first record of the chunk's body).
         const uint32_t seq = w.ChunkHeaderOffset("SPRT") + 8 + 8 + 4;
         // The 8 past the payload start skips the count and the single slot, the 4 the word before
         // the record. The track count is at 0x2C only while no messages are written, since their
         // keyframes would push it back.
         GameFile_PutU32(b.data() + seq + 0x2C, 0x10000);
       },
       "sequence block of sprite 0 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the unload and the clear, a sprite or message left by the previous case could decide
    // the checks below.
    RunnerUnloadGame();
    Error_ClearLast();
    EntryShape e;
    if (c.edit) c.edit(e);
    std::vector<uint8_t> image = BuildGame({e}, c.damage);
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error_LastMessage().find(c.message), std::string::npos) << Error_LastMessage();
    EXPECT_EQ(Sprite_Get(0), nullptr);
  }
}

TEST_F(SpriteChunk, DeletionAndGettersKeepFileSpritesAndReportOnlyWhereTheyShould) {
  std::vector<uint8_t> image = BuildGame({EntryShape{}});
  ASSERT_TRUE(Load(image)) << Error_LastMessage();
  EXPECT_EQ(Call("sprite_delete").Real(0).RunReal(), -1.0);
  EXPECT_NE(Sprite_Get(0), nullptr);

  // The checks that follow need an empty message to start from: width and number stay silent about
  // index 99 while height reports it, though all three return -1.
  Error_ClearLast();
  EXPECT_EQ(Call("sprite_get_width").Real(99).RunReal(), -1.0);
  EXPECT_EQ(Call("sprite_get_number").Real(99).RunReal(), -1.0);
  EXPECT_TRUE(Error_LastMessage().empty()) << Error_LastMessage();
  EXPECT_EQ(Call("sprite_get_height").Real(99).RunReal(), -1.0);
  EXPECT_EQ(Error_LastMessage(), "sprite_get_height argument 1 invalid reference to (sprite) - requested 99 max is 1");

  // A run-time slot is named after its index, deleted for good, and its index never reused.
  const int32_t made = Sprite_AddNew(nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(Sprite_Find("__newsprite1"), 1);
  EXPECT_EQ(Call("sprite_delete").Real(made).RunReal(), 1.0);
  EXPECT_EQ(Sprite_Get(made), nullptr);
  EXPECT_STREQ(Sprite_GetName(made), "<undefined>");
  EXPECT_EQ(Sprite_Find("__newsprite1"), -1);
  // The deleted slot still counts, so the next sprite gets index 2 and an old index can't come to
  // name a new sprite.
  EXPECT_EQ(Sprite_Count(), 2);
  EXPECT_EQ(Sprite_AddNew("again"), 2);
  EXPECT_EQ(Call("sprite_exists").Real(made).RunReal(), 0.0);
}

}  // namespace
