// DataWinTestAssets: further objects, tile layers, tilesets and shaders of a test's game (see the
// header).
#include "tools/datawin/DataWinTestAssets.h"

#include <stdexcept>

#include "tools/gamefile/BgndWriter.h"
#include "tools/gamefile/ShdrWriter.h"

namespace datawin {

// Appending keeps the game's own indices fixed: called on the builder's full table, the first
// extra object lands at index kGameObjectCount (26), the next at 27.
void DataWinTestAssets_AddObjects(const DataWinOptions& options, std::vector<std::optional<gamefile::ObjtObject>>& objects) {
  for (const DataWinObject& spec : options.objects) {
    gamefile::ObjtObject o;
    o.name = spec.name;
    // A sprite of -1 becomes the word 0xFFFFFFFF, just as for the game's own objects without a
    // sprite.
    o.spriteWord = static_cast<uint32_t>(spec.sprite);
    o.parent = spec.parent;
    objects.push_back(o);
  }
}

// Call it after Dw_Finish, which assigns room.layers as a whole and would drop layers added
// earlier.
void DataWinTestAssets_AddTileLayers(const DataWinRoom& spec, gamefile::RoomEntry& room, int32_t* nextLayer) {
  for (const DataWinTileLayer& t : spec.tileLayers) {
    // A 20 by 12 layer needs exactly 240 cells. Widening before multiplying keeps the product out
    // of int arithmetic.
    if (t.cells.size() != static_cast<size_t>(t.tilesWide) * static_cast<size_t>(t.tilesHigh))
      throw std::runtime_error("tile layer " + t.name + " has cells for another size");
    gamefile::RoomLayerRecord layer;
    layer.name = t.name;
    // The counter runs on through all rooms: if the first room's own layers take 1 to 3, its
    // single tile layer gets 4 and the next room starts at 5.
    layer.id = (*nextLayer)++;
    layer.depth = t.depth;
    layer.dataType = gamefile::kRoomLayerTiles;
    layer.tileset = t.tileset;
    layer.tilesWide = t.tilesWide;
    layer.tilesHigh = t.tilesHigh;
    layer.cellRuns = gamefile::EncodeTileRuns(t.cells);
    room.layers.push_back(layer);
  }
}

// The labels come from WriteTPAG, so the texture entries must be written first.
void DataWinTestAssets_WriteChunks(gamefile::GameFileWriter& w, const DataWinOptions& options,
                                   const std::vector<gamefile::Label>& spriteFirstFrames) {
  if (!options.tilesets.empty()) {
    std::vector<std::optional<gamefile::BgndTileset>> tilesets;
    for (const DataWinTileset& spec : options.tilesets) {
      if (spec.sprite < 0 || static_cast<size_t>(spec.sprite) >= spriteFirstFrames.size())
        throw std::runtime_error("tileset " + spec.name + " names no sprite");
      gamefile::BgndTileset t;
      t.name = spec.name;
      t.page = spriteFirstFrames[static_cast<size_t>(spec.sprite)];
      t.tileWidth = spec.tileWidth;
      t.tileHeight = spec.tileHeight;
      t.columns = spec.columns;
      t.tileCount = spec.tileCount;
      tilesets.push_back(t);
    }
    gamefile::WriteBGND(w, tilesets);
  }
  if (!options.shaders.empty()) {
    // The writer takes optional entries, so the plain list is copied into one where every slot is
    // filled.
    std::vector<std::optional<gamefile::ShdrShader>> shaders(options.shaders.begin(), options.shaders.end());
    gamefile::WriteSHDR(w, shaders);
  }
}

}  // namespace datawin
