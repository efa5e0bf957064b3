// ObjtWriter: the OBJT chunk layout (see the header).
#include "tools/gamefile/ObjtWriter.h"

#include <algorithm>

namespace gamefile {

namespace {

// Writes a list of object slots, then each object's record followed directly by its event table.
// The table nests three levels of offsets: event types, the events of a type, and the action of an
// event. Each level reserves its slots first and points them at Here() just before the target is
// written, so the order of these calls decides what an offset names.
constexpr uint32_t kPhysicsVersion = 6;
constexpr uint32_t kPhysicsFullVersion = 9;
constexpr uint32_t kActionCodeIdAt = 32;

// The event type is the index into the outer list, so the list runs to the highest type used:
// events of types 0 and 3 give four lists, and those for 1 and 2 hold a count of 0.
void WriteEventTable(Chunk& c, const ObjtObject& o) {
  int32_t types = 0;
  for (const ObjtEvent& e : o.events) types = std::max(types, e.type + 1);
  const std::vector<uint32_t> lists = c.ReserveList(static_cast<uint32_t>(types));
  for (int32_t t = 0; t < types; ++t) {
    std::vector<const ObjtEvent*> mine;
    for (const ObjtEvent& e : o.events) {
      if (e.type == t) mine.push_back(&e);
    }
    c.SetRef(lists[static_cast<size_t>(t)], c.Here());
    const std::vector<uint32_t> entries = c.ReserveList(static_cast<uint32_t>(mine.size()));
    for (size_t i = 0; i < mine.size(); ++i) {
      c.SetRef(entries[i], c.Here());
      c.I32(mine[i]->subtype);
      // The action list: one action, whose record carries the code id at byte 32.
      c.U32(1);
      const uint32_t action = c.Reserve32();
      c.SetRef(action, c.Here());
      c.Zeros(kActionCodeIdAt);
      c.I32(mine[i]->codeId);
    }
  }
}

}  // namespace

Chunk& WriteOBJT(GameFileWriter& writer, const std::vector<std::optional<ObjtObject>>& objects, uint32_t version) {
  Chunk& c = writer.AddChunk("OBJT");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i].has_value()) {
      c.SetU32(slots[i], 0);
      continue;
    }
    const ObjtObject& o = *objects[i];
    c.SetRef(slots[i], c.Here());
    if (o.name.has_value()) c.String(*o.name); else c.U32(0);
    c.U32(o.spriteWord).U32(o.visible).U32(o.managed).U32(o.solid).I32(o.depth).U32(o.persistent);
    c.I32(o.parent).I32(o.mask);
    if (version >= kPhysicsVersion) {
      c.U32(o.usesPhysics).U32(o.sensor).I32(o.shape).F32(o.density).F32(o.restitution).I32(o.collisionGroup);
      // The point count stands before the version 9 fields, but the points themselves come after
      // them.
      c.F32(o.linearDamping).F32(o.angularDamping).I32(static_cast<int32_t>(o.points.size()));
      if (version >= kPhysicsFullVersion) c.F32(o.friction).U32(o.awake).U32(o.kinematic);
      for (const auto& [px, py] : o.points) c.F32(px).F32(py);
    }
    WriteEventTable(c, o);
  }
  return c;
}

}  // namespace gamefile
