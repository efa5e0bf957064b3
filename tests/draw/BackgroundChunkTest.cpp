// The BGND chunk: what its checker refuses before any reader trusts the entries, and the tile
// layout a reader takes from an entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Run/GameFile.h"

namespace {

// An image holding: a name string, a texture page entry, one BGND entry and the chunk's list.
struct BgndImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);
  uint32_t name = 8, entry = 32, background = 64, list = 400;
  void U32(uint32_t at, uint32_t v) { memcpy(bytes.data() + at, &v, 4); }
  BgndImage(int32_t version, int32_t tiles, int32_t frames, uint32_t frameWords) {
    U32(name - 4, 2);
    memcpy(bytes.data() + name, "bg", 3);
    const int16_t tpe[11] = {0, 0, 32, 16, 0, 0, 32, 16, 32, 16, 0};
    memcpy(bytes.data() + entry, tpe, sizeof tpe);
    U32(background, name);
    U32(background + 16, entry);
    U32(background + 20, static_cast<uint32_t>(version));
    const int32_t layout[10] = {16, 16, 0, 0, 0, 0, 2, frames, tiles, -1};
    memcpy(bytes.data() + background + 24, layout, sizeof layout);
    for (uint32_t k = 0; k < frameWords; ++k) U32(background + 72 + 4 * k, k);
    U32(list, 1);
    U32(list + 4, background);
  }
  bool Check(std::string* why, uint32_t size) const {
    GameFileView view{bytes.data(), size, 17};
    return Background_CheckChunk(view, GameFileChunk{GameFile_Tag("BGND"), list, 8}, why);
  }
};

TEST(BackgroundChunk, CheckerVouchesForEntriesAndTheirTileFrames) {
  struct Case {
    const char* what;
    int32_t version, tiles, frames;
    uint32_t imageSize;  // the frame table ends at 64 + 72 + 4 x tiles x frames
    bool accepted;
  } cases[] = {
      {"table inside", 2, 4, 2, 400, true},
      {"table cut by the image end", 2, 4, 2, 64 + 72 + 31, false},
      {"huge product", 2, 0x10000, 0x10000, 512, false},
      {"negative count", 2, -1, 2, 512, false},
      {"version 1 has no table", 1, 0x7FFFFFFF, 0x7FFFFFFF, 512, true},
  };
  for (const Case& c : cases) {
    BgndImage image(c.version, c.tiles, c.frames, 8);
    std::string why;
    EXPECT_EQ(image.Check(&why, c.imageSize), c.accepted) << c.what << ": " << why;
  }
  BgndImage badEntry(2, 1, 1, 1);
  badEntry.U32(badEntry.background + 16, 505);  // a page entry running past the end
  std::string why;
  EXPECT_FALSE(badEntry.Check(&why, 512));
}

TEST(BackgroundChunk, ReaderTakesTheLayoutAndTheEntrySize) {
  BgndImage image(2, 4, 2, 8);
  std::string why;
  ASSERT_TRUE(image.Check(&why, 512)) << why;
  Background_Load(image.bytes.data() + image.list, 8, image.bytes.data());
  const CBackground* b = Background_Data(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 32);
  EXPECT_EQ(b->height, 16);
  EXPECT_EQ(b->tileColumns, 2);
  EXPECT_EQ(b->tileCount, 4);
  EXPECT_EQ(b->framesPerTile, 2);
  EXPECT_EQ(Background_TileFrame(b, 7), 7u);
  EXPECT_STREQ(Background_Name(0), "bg");
  EXPECT_STREQ(Background_Name(1), "<undefined>");
  Background_Clear();
  EXPECT_EQ(Background_Data(0), nullptr);
}

}  // namespace
