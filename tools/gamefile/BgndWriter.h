// BgndWriter: writes the background chunk ("BGND") with tilesets: the list (empty slots write
// offset 0), then per tileset {name, three zero words, texture page entry, version 2, tile width and
// height, separators and borders, columns, frames per tile, tile count, sprite -1, frame length},
// then its frame table (frames per tile words for each tile).
//
// Owns: the tileset description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct BgndTileset {
  std::string name;
  Label page;  // its texture page entry
  int32_t tileWidth = 16, tileHeight = 16;
  int32_t columns = 1;
  int32_t tileCount = 1;  // tile 0, the empty tile, included
  int64_t frameLength = 0;
};

// Each tile shows one frame: tile k's frame word is k.
Chunk& WriteBGND(GameFileWriter& writer, const std::vector<std::optional<BgndTileset>>& tilesets);

}  // namespace gamefile
