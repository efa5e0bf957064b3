// DataWinArt: the game's pictures, drawn as pixel art by code: every sprite with its frames, in
// sprite index order, and the game font's glyph sheet.
//
// Owns: the look of the game. Sprite indices are fixed by DataWinBuilder.h's constants and by the
// order of the table in DataWinArt.cpp.
// Threads: none.
#pragma once

#include <string>
#include <vector>

#include "tools/datawin/PixelCanvas.h"
#include "tools/gamefile/SprtFontWriter.h"

namespace datawin {

struct ArtSprite {
  std::string name;
  int width = 0, height = 0;
  int originX = 0, originY = 0;
  // The collision box, inclusive; a mask sprite's box is its whole image.
  int left = 0, top = 0, right = 0, bottom = 0;
  std::vector<PixelCanvas> frames;
};

struct ArtFont {
  PixelCanvas sheet;
  std::vector<gamefile::FontGlyph> glyphs;  // positions inside the sheet
  int lineHeight = 0;
  int size = 0;
};

std::vector<ArtSprite> DataWinArt_Sprites();
// ASCII 32 to 126 from the system's DejaVu Sans at `kGameFontPixels`, plus the box glyph U+25AF
// that stands for any character the font lacks. Throws when the font file cannot be read.
ArtFont DataWinArt_Font(const char* fontFile);

constexpr int kGameFontPixels = 12;
constexpr char kGameFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace datawin
