// BgndWriter: the BGND chunk layout (see the header).
#include "tools/gamefile/BgndWriter.h"

namespace gamefile {

// Reserves one list slot per tileset, then writes each present one at the current position and
// points its slot there; an empty one is skipped but still occupies its index.
Chunk& WriteBGND(GameFileWriter& writer, const std::vector<std::optional<BgndTileset>>& tilesets) {
  constexpr int32_t kTiledVersion = 2;
  Chunk& c = writer.AddChunk("BGND");
  const std::vector<uint32_t> list = c.ReserveList(static_cast<uint32_t>(tilesets.size()));
  for (size_t i = 0; i < tilesets.size(); ++i) {
    if (!tilesets[i].has_value()) continue;
    const BgndTileset& t = *tilesets[i];
    c.SetRef(list[i], c.Here());
    c.String(t.name).Zeros(12).Ref(t.page).I32(kTiledVersion);
    c.I32(t.tileWidth).I32(t.tileHeight).I32(0).I32(0).I32(0).I32(0);
    c.I32(t.columns).I32(1).I32(t.tileCount).I32(-1).U64(static_cast<uint64_t>(t.frameLength));
    // One word per tile: a tileCount of 3 writes 0, 1, 2.
    for (int32_t k = 0; k < t.tileCount; ++k) c.U32(static_cast<uint32_t>(k));
  }
  return c;
}

}  // namespace gamefile
