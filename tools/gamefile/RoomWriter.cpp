// RoomWriter: the ROOM chunk layout (see the header).
#include "tools/gamefile/RoomWriter.h"

namespace gamefile {

namespace {

constexpr uint32_t kUnreadGapBytes = 16;   // between the physics flag and the gravity

}  // namespace

Chunk& WriteROOM(GameFileWriter& writer, const std::vector<std::optional<RoomEntry>>& rooms) {
  Chunk& c = writer.AddChunk("ROOM");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(rooms.size()));
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (!rooms[i].has_value()) {
      c.SetU32(slots[i], 0);
      continue;
    }
    const RoomEntry& r = *rooms[i];
    c.SetRef(slots[i], c.Here());
    c.String(r.name);
    if (r.caption.has_value()) c.String(*r.caption); else c.U32(0);
    c.I32(r.width).I32(r.height).I32(r.speed).U32(r.persistent ? 1 : 0);
    c.U32(0).U32(0);  // not read
    c.I32(r.creationCode);
    const uint32_t flags = (r.viewsEnabled ? 1u : 0u) | (r.clearViewBackground ? 2u : 0u) |
                           (r.clearDisplayBuffer ? 0u : 4u) |
                           (static_cast<uint32_t>(static_cast<uint16_t>(r.formatVersion)) << 16);
    c.U32(flags);
    const uint32_t backgrounds = c.Reserve32();
    const uint32_t views = c.Reserve32();
    const uint32_t instances = c.Reserve32();
    const uint32_t tiles = c.Reserve32();
    const uint32_t creationOrder = c.Reserve32();
    c.U32(0);  // no physics world
    c.Zeros(kUnreadGapBytes);
    c.F32(0.0f).F32(0.0f).F32(0.0f);
    const uint32_t layers = c.Reserve32();
    const uint32_t sequences = c.Reserve32();
    for (uint32_t list : {backgrounds, views, tiles, layers, sequences}) {
      c.SetRef(list, c.Here());
      c.U32(0);
    }
    c.SetRef(instances, c.Here());
    const std::vector<uint32_t> records = c.ReserveList(static_cast<uint32_t>(r.instances.size()));
    for (size_t k = 0; k < r.instances.size(); ++k) {
      const RoomInstanceRecord& n = r.instances[k];
      c.SetRef(records[k], c.Here());
      c.I32(n.x).I32(n.y).I32(n.objectIndex).I32(n.id).I32(n.creationCode);
      c.F32(n.xscale).F32(n.yscale).F32(n.imageSpeed).I32(n.imageIndex).U32(n.colour).F32(n.angle);
      c.I32(n.preCreateCode);
    }
    c.SetRef(creationOrder, c.Here());
    c.U32(static_cast<uint32_t>(r.instances.size()));
    for (const RoomInstanceRecord& n : r.instances) c.I32(n.id);
  }
  return c;
}

}  // namespace gamefile
