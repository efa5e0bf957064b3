// Vector entries of the SPRT chunk, written by the game-file writer: kind 3 and kind 1 entries
// load their shapes with the entry's own box and origin, and damaged vector data refuses the
// whole file before any reader runs.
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
#include "tools/gamefile/VectorWriter.h"

namespace {

using gamefile::Chunk;
using gamefile::GameFileWriter;

// One red rectangle of two triangles over (0, 0)-(w, h); `badIndex` names a point it lacks.
gamefile::VectorShapeRecord RedRectangle(float w, float h, bool badIndex) {
  gamefile::VectorShapeRecord shape;
  shape.maxX = w, shape.maxY = h;
  shape.solidFills = {0xFF0000FFu};
  gamefile::VectorSubshapeRecord sub;
  sub.fill = 0;
  sub.points = {0, 0, w, 0, w, h, 0, h};
  sub.triangles = {0, 1, 2, 0, 2, badIndex ? 7u : 3u};
  shape.subshapes.push_back(sub);
  return shape;
}

std::vector<uint8_t> BuildVectorGame(bool badIndex) {
  GameFileWriter w;
  gamefile::Gen8Header h;
  h.rooms = {0};
  gamefile::WriteGEN8(w, h);
  Chunk& c = w.AddChunk("SPRT");
  const std::vector<uint32_t> slots = c.ReserveList(2);
  gamefile::VectorSpriteRecord svg;
  svg.name = "spr_vec";
  svg.kind = kSpriteKindVectorSvg;
  svg.width = 20, svg.height = 10, svg.left = 1, svg.right = 18, svg.bottom = 9, svg.top = 2, svg.originX = 5, svg.originY = 6;
  svg.data = gamefile::VectorSvgWords({RedRectangle(20, 10, badIndex)}, {0});
  c.SetRef(slots[0], c.Here());
  gamefile::WriteVectorSprite(c, svg);
  gamefile::VectorSpriteRecord swf = svg;
  swf.name = "spr_swf";
  swf.kind = kSpriteKindVectorSwf;
  swf.data = gamefile::VectorSwfWords({RedRectangle(400, 200, false)}, {{{0, 1, 0, 0, 0}}, {}}, 400, 200);
  c.SetRef(slots[1], c.Here());
  gamefile::WriteVectorSprite(c, swf);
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
  // The kind 1 entry: two timeline frames over one shape object.
  const CSprite* t = Sprite_Get(Sprite_Find("spr_swf"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, kSpriteKindVectorSwf);
  EXPECT_EQ(t->frameCount, 2);
  ASSERT_EQ(t->vectorData->objects.size(), 1u);
  EXPECT_EQ(t->vectorData->objects[0]->shape->triVertexTotal, 6);
}

TEST_F(VectorChunk, DamagedVectorDataRefusesTheFile) { EXPECT_FALSE(Load(BuildVectorGame(true))); }

}  // namespace
