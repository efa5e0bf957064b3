// DataWinTestAssets: the assets of DataWinOptions that a test's game holds beyond the game's own
// (further objects, tilesets, shaders, rooms' tile layers), written beside the game's.
//
// Owns: nothing; the builder calls these at the places their records go.
// Threads: none.
#pragma once

#include <optional>
#include <vector>

#include "tools/datawin/DataWinBuilder.h"
#include "tools/gamefile/GameFileWriter.h"
#include "tools/gamefile/ObjtWriter.h"
#include "tools/gamefile/RoomWriter.h"

namespace datawin {

// The options' objects after the game's.
void DataWinTestAssets_AddObjects(const DataWinOptions& options, std::vector<std::optional<gamefile::ObjtObject>>& objects);
// The room's tile layers after its own layers, their ids counted on from *nextLayer.
void DataWinTestAssets_AddTileLayers(const DataWinRoom& spec, gamefile::RoomEntry& room, int32_t* nextLayer);
// The BGND and SHDR chunks when the options hold tilesets or shaders; `spriteFirstFrames` gives
// each sprite's first texture page entry.
void DataWinTestAssets_WriteChunks(gamefile::GameFileWriter& w, const DataWinOptions& options,
                                   const std::vector<gamefile::Label>& spriteFirstFrames);

}  // namespace datawin
