// The ROOM chunk reader and its checker, on game files made with the game-file writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Room/Room.h"
#include "Files/Room/Room_Load.h"
#include "Files/Run/GameFile.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/RoomWriter.h"

namespace {

// A built game file together with the place of its ROOM chunk, so that a test can overwrite single
// words of the image or misstate the chunk's size without building the file again.
struct RoomFile {
  std::vector<uint8_t> bytes;
  uint32_t payload = 0;  // of the ROOM chunk
  uint32_t size = 0;
};

// An empty optional makes a room index without an entry. The chunk reference is used again after
// the string chunk has been added and the file built, so it relies on the writer keeping its
// chunks in place.
RoomFile BuildRoomFile(const std::vector<std::optional<gamefile::RoomEntry>>& rooms) {
  gamefile::GameFileWriter w;
  gamefile::WriteGEN8(w, gamefile::Gen8Header{});
  const gamefile::Chunk& chunk = gamefile::WriteROOM(w, rooms);
  w.AddStringChunk();
  RoomFile f;
  f.bytes = w.Build();
  f.payload = w.PayloadOffset(chunk);
  f.size = chunk.Size();
  return f;
}

// Offsets count from the start of the file, not of the chunk, as do the offsets stored in the
// image; a stored one can therefore be passed straight back in as the next position.
uint32_t U32At(const RoomFile& f, uint32_t at) { return GameFile_U32(f.bytes.data() + at); }
void PutU32(RoomFile& f, uint32_t at, uint32_t v) { GameFile_PutU32(f.bytes.data() + at, v); }

// Takes the chunk's size from the RoomFile and not from the bytes, which lets a case shorten the
// chunk by changing that field alone.
bool Check(const RoomFile& f, std::string* why) {
  const GameFileView view{f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), 17};
  return Room_CheckChunk(view, GameFileChunk{GameFile_Tag("ROOM"), f.payload, f.size}, why);
}

// The single default instance gives the damage cases an instance list and a record to break.
gamefile::RoomEntry OneInstanceRoom() {
  gamefile::RoomEntry r;
  r.name = "room_a";
  r.instances.push_back(gamefile::RoomInstanceRecord{});
  return r;
}

class RoomChunkTest : public ::testing::Test {
 protected:
  // The loaded rooms are process-wide; this keeps them from reaching the next test.
  void TearDown() override { Room_Init(); }
};

TEST_F(RoomChunkTest, EntriesBecomeRoomDefinitionsByIndex) {
  gamefile::RoomEntry a;
  a.name = "room_a";
  a.caption = "A caption";
  a.width = 800;
  a.height = 600;
  a.speed = 60;
  a.persistent = true;
  gamefile::RoomInstanceRecord placed;
  placed.x = 10;
  placed.y = -20;
  // The file has no object chunk, so the reader has to keep this index as a plain number without
  // looking the object up.
  placed.objectIndex = 2;
  placed.id = 100005;
  placed.xscale = 2.0f;
  placed.yscale = 3.0f;
  placed.imageSpeed = 0.5f;
  placed.imageIndex = 4;
  // The top byte is set so that a reader that dropped it, or kept only the colour's lower 24 bits,
  // would be noticed.
  placed.colour = 0x80112233u;
  placed.angle = 45.0f;
  gamefile::RoomInstanceRecord none;
  none.objectIndex = -1;  // makes no instance
  none.id = 100006;
  a.instances = {placed, none};
  gamefile::RoomEntry b;
  b.name = "room_b";
  RoomFile f = BuildRoomFile({a, std::nullopt, b});
  std::string why;
  ASSERT_TRUE(Check(f, &why)) << why;

  const std::vector<uint8_t> before = f.bytes;
  ASSERT_TRUE(Room_Load(f.bytes.data() + f.payload, f.bytes.data(), static_cast<uint32_t>(f.bytes.size())));
  EXPECT_EQ(f.bytes, before);  // the image is read, not patched
  ASSERT_EQ(Room_Count(), 3);
  // The missing entry still takes up index 1, so room_b stays at 2 and the count is 3.
  EXPECT_FALSE(Room_Exists(1));
  EXPECT_STREQ(Room_Name(1), "<undefined>");
  EXPECT_STREQ(Room_Name(2), "room_b");
  const CRoom* d = Room_Get(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "room_a");
  EXPECT_EQ(d->width, 800);
  EXPECT_EQ(d->height, 600);
  EXPECT_EQ(d->speed, 60);
  EXPECT_TRUE(d->persistent);
  EXPECT_EQ(d->creationCode, nullptr);  // this program has no compiled code
  ASSERT_TRUE(d->records != nullptr);
  // Every stored record is kept, the one that makes no instance too: the room start skips it.
  ASSERT_EQ(d->records->size(), 2u);
  EXPECT_EQ((*d->records)[1].objectIndex, -1);
  const RoomInstanceDefinition& i = (*d->records)[0];
  EXPECT_EQ(i.x, 10.0f);
  EXPECT_EQ(i.y, -20.0f);
  EXPECT_EQ(i.objectIndex, 2);
  EXPECT_EQ(i.id, 100005);
  EXPECT_EQ(i.xscale, 2.0f);
  EXPECT_EQ(i.yscale, 3.0f);
  EXPECT_EQ(i.imageSpeed, 0.5f);
  EXPECT_EQ(i.imageIndex, 4);
  EXPECT_EQ(i.colour, 0x80112233u);
  EXPECT_EQ(i.angle, 45.0f);
  EXPECT_FALSE(Room_Get(2)->persistent);
  // A room without instances gets no record list at all, not an empty one, so users of records
  // must test the pointer first.
  EXPECT_TRUE(Room_Get(2)->records == nullptr);

  // A second load replaces the rooms instead of adding to them.
  RoomFile g = BuildRoomFile({b});
  ASSERT_TRUE(Room_Load(g.bytes.data() + g.payload, g.bytes.data(), static_cast<uint32_t>(g.bytes.size())));
  EXPECT_EQ(Room_Count(), 1);
  EXPECT_STREQ(Room_Name(0), "room_b");
}

TEST_F(RoomChunkTest, DamagedChunkIsRefusedWithTheFault) {
  struct Case {
    const char* name;
    void (*damage)(RoomFile& f);
    const char* message;
  };
  // The damage follows the stored offsets: the payload starts with the room count, the word at
  // payload + 4 leads to the first entry, and the entry's instance field leads to a list that
  // again has its count first and then the record offsets. Two values are chosen to overflow
  // 32-bit sums: 0xFFFFFFFE plus 4 wraps to 2, and 0x40000000 records of 4 offset bytes each wrap
  // to 0, so a check that adds or multiplies in 32 bits would let them through.
  const Case cases[] = {
      {"count past the chunk", [](RoomFile& f) { PutU32(f, f.payload, 1000); }, "list of 1000 rooms runs past"},
      {"chunk without a count", [](RoomFile& f) { f.size = 3; }, "holds no count"},
      {"entry past the end", [](RoomFile& f) { PutU32(f, f.payload + 4, static_cast<uint32_t>(f.bytes.size()) - 8); },
       "room 0: entry at offset"},
      {"name out of range", [](RoomFile& f) { PutU32(f, U32At(f, f.payload + 4) + kRoomEntryName, 0xFFFFFFF0u); },
       "room 0: name"},
      {"no name", [](RoomFile& f) { PutU32(f, U32At(f, f.payload + 4) + kRoomEntryName, 0); }, "room 0: name"},
      {"instance list out of range",
       [](RoomFile& f) { PutU32(f, U32At(f, f.payload + 4) + kRoomEntryInstances, 0xFFFFFFFEu); },
       "room 0: instance list at offset"},
      {"instance count past the end",
       [](RoomFile& f) { PutU32(f, U32At(f, U32At(f, f.payload + 4) + kRoomEntryInstances), 0x40000000u); },
       "room 0: instance list of 1073741824 records"},
      {"instance record past the end",
       [](RoomFile& f) {
         const uint32_t list = U32At(f, U32At(f, f.payload + 4) + kRoomEntryInstances);
         // The smallest possible overrun: a record placed here ends exactly one byte after the end
         // of the file.
         PutU32(f, list + 4, static_cast<uint32_t>(f.bytes.size()) - kRoomInstanceBytes + 1);
       },
       "room 0: instance record 0 at offset"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh file, and the file must pass first, so that the refusal below can
    // only come from the damage.
    RoomFile f = BuildRoomFile({OneInstanceRoom()});
    std::string why;
    ASSERT_TRUE(Check(f, &why)) << c.name << ": " << why;
    c.damage(f);
    EXPECT_FALSE(Check(f, &why)) << c.name;
    EXPECT_NE(why.find(c.message), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
