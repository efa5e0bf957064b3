// SprtFontWriter: writes the sprites chunk ("SPRT") in its version-1 entry layout (no embedded
// sequence, no nine-slice block), bitmap and skeleton kinds, and the fonts chunk ("FONT") in the
// layout of bytecode 17 on. Skeleton texts are stored scrambled as docs/skeleton-format.md says.
//
// Owns: the sprite and font descriptions below and their layouts; nothing else. Frames and font
// images are texture page entries written by WriteTPAG, named here by their places.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct SprtSprite {
  std::string name;
  int32_t width = 0, height = 0;
  int32_t left = 0, right = 0, bottom = 0, top = 0;  // the collision box, inclusive
  bool transparent = true, smooth = false, preload = true;
  int32_t bboxMode = 2;        // 2: the box above as given
  int32_t collisionKind = 0;   // 0: the box is the shape (no masks written)
  int32_t originX = 0, originY = 0;
  float speed = 60.0f;
  int32_t speedType = 0;       // 0: frames per second, 1: frames per game frame
  std::vector<Label> frames;   // texture page entries (skeleton sprites: the atlas pages)
  // Skeleton sprites (kind 2): the JSON and atlas texts, written scrambled, the skeleton data
  // version (1: one page of three integers, 2 or 3: a page table) and per atlas page its width,
  // height and a third value.
  bool skeleton = false;
  int32_t skeletonVersion = 3;
  std::string skeletonJson;
  std::string skeletonAtlas;
  std::vector<std::vector<int32_t>> atlasPages;
};
// Scrambles (or unscrambles: the scheme is its own inverse) stored skeleton text.
void ScrambleSkeletonText(std::string* text);
Chunk& WriteSPRT(GameFileWriter& writer, const std::vector<std::optional<SprtSprite>>& sprites);

struct FontGlyph {
  int16_t character = 0;
  int16_t x = 0, y = 0, w = 0, h = 0;  // inside the font's texture page entry
  int16_t shift = 0, offset = 0;
};

struct FontEntry {
  std::string name;
  std::string face;
  float size = 12.0f;
  bool bold = false, italic = false;
  int32_t first = 32;
  int32_t last = 127;
  int32_t antialias = 0;       // stored as level + 1 in the range word
  Label page;                  // texture page entry holding every glyph
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t ascenderOffset = 0, ascender = 0, lineHeight = 0;
  std::vector<FontGlyph> glyphs;  // in character order
};
Chunk& WriteFONT(GameFileWriter& writer, const std::vector<FontEntry>& fonts);

}  // namespace gamefile
