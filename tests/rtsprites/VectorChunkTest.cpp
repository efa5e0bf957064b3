// Vector entries of the SPRT chunk: a kind 3 entry loads its shape with the entry's own box and
// origin, and damaged vector data refuses the whole file before any reader runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "tools/gamefile/Gen8Writer.h"

namespace {

using gamefile::Chunk;
using gamefile::GameFileWriter;

// A kind 3 body: format word 4, no page entries, one frame showing a red rectangle of two
// triangles over (0, 0)-(20, 10), no masks. `badIndex` names a point the rectangle does not have.
void WriteSvgBody(Chunk& c, bool badIndex) {
  auto f = [&](float v) { c.F32(v); };
  c.I32(4).U32(0);                   // W, no texture page entries
  c.U32(1).I32(0).U32(1).U32(0);     // one frame -> shape 0, one shape, its unread word
  f(0), f(20), f(0), f(10), c.U32(1);
  c.U32(1).U32(0).U32(1).U32(1).U32(0xFF0000FFu);
  c.U32(0).U32(0).I32(-1).U32(4).U32(0).U32(0).U32(2).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  f(0), f(0), f(20), f(0), f(20), f(10), f(0), f(10);
  c.U32(0).U32(1).U32(2).U32(0).U32(2).U32(badIndex ? 7 : 3);
  c.U32(0).I32(0).I32(0);            // no masks
}

std::vector<uint8_t> BuildVectorGame(bool badIndex) {
  GameFileWriter w;
  gamefile::Gen8Header h;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
  Chunk& c = w.AddChunk("SPRT");
  const std::vector<uint32_t> slots = c.ReserveList(1);
  c.SetRef(slots[0], c.Here());
  c.String("spr_vec").I32(20).I32(10).I32(1).I32(18).I32(9).I32(2);  // name, size, box l r b t
  c.I32(1).I32(0).I32(1).I32(0).I32(0).I32(5).I32(6);                // flags, origin (5, 6)
  c.I32(-1).I32(1).I32(kSpriteKindVectorSvg).F32(30.0f).I32(0);
  WriteSvgBody(c, badIndex);
  w.AddStringChunk();
  w.AddChunk("OBJT").U32(0);
  return w.Build();
}

class VectorChunk : public ::testing::Test {
 protected:
  void SetUp() override {
    RunnerUnloadGame();
    GameHeader_SetInAWindow(false);
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    RunnerUnloadGame();
    g_DebugConsole = saved_;
  }
  bool Load(std::vector<uint8_t> image) {
    image_ = std::move(image);
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    return ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size()));
  }
  std::vector<uint8_t> image_;
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(VectorChunk, SvgEntryLoadsItsShapeAndKeepsTheStoredBox) {
  ASSERT_TRUE(Load(BuildVectorGame(false)));
  const CSprite* s = Sprite_Get(Sprite_Find("spr_vec"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, kSpriteKindVectorSvg);
  ASSERT_NE(s->vectorData, nullptr);
  EXPECT_EQ(s->frameCount, 1);
  EXPECT_EQ(s->vectorData->shapes[0]->triVertexTotal, 6);
  EXPECT_EQ(s->bbox.left, 1);  // from the entry, not the shape
  EXPECT_EQ(s->originX, 5);
}

TEST_F(VectorChunk, DamagedVectorDataRefusesTheFile) { EXPECT_FALSE(Load(BuildVectorGame(true))); }

}  // namespace
