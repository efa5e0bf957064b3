// PathTmlnWriter: the PATH and TMLN chunk layouts (see the header).
#include "tools/gamefile/PathTmlnWriter.h"

namespace gamefile {

namespace {

// Writes paths and timelines as slot lists followed by their records. A path keeps its points
// inline, whereas a timeline has a table of steps and list offsets, with the action lists placed
// behind it. Absent entries are skipped, which leaves the zero that ReserveList put in their slot.
constexpr uint32_t kTimelineActionCodeIdAt = 32;

void WriteName(Chunk& c, const std::optional<std::string>& name) {
  if (name) c.String(*name);
  else c.U32(0);
}

}  // namespace

Chunk& WritePATH(GameFileWriter& writer, const std::vector<std::optional<PathEntry>>& paths) {
  Chunk& c = writer.AddChunk("PATH");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i]) continue;
    const PathEntry& p = *paths[i];
    c.SetRef(slots[i], c.Here());
    WriteName(c, p.name);
    c.I32(p.kind).U32(p.closed).I32(p.precision);
    // The override changes the count word alone: two points with an override of 5 write 5,
    // followed by 24 bytes of points.
    c.U32(p.pointCountWord.value_or(static_cast<uint32_t>(p.points.size())));
    for (const PathPoint& pt : p.points) c.F32(pt.x).F32(pt.y).F32(pt.speed);
  }
  return c;
}

Chunk& WriteTMLN(GameFileWriter& writer, const std::vector<std::optional<TmlnEntry>>& timelines) {
  Chunk& c = writer.AddChunk("TMLN");
  const std::vector<uint32_t> slots = c.ReserveList(static_cast<uint32_t>(timelines.size()));
  for (size_t i = 0; i < timelines.size(); ++i) {
    if (!timelines[i]) continue;
    const TmlnEntry& t = *timelines[i];
    c.SetRef(slots[i], c.Here());
    WriteName(c, t.name);
    c.U32(t.momentCountWord.value_or(static_cast<uint32_t>(t.moments.size())));
    std::vector<uint32_t> lists;
    for (const TmlnMoment& m : t.moments) {
      c.I32(m.step);
      // The positions are kept because the 8-byte moment rows must stay contiguous; the lists they
      // refer to are written in a second pass.
      lists.push_back(c.Reserve32());
    }
    // The action lists follow the moment table: a count of one and one action record.
    for (size_t m = 0; m < t.moments.size(); ++m) {
      if (t.moments[m].noActions) continue;
      c.SetRef(lists[m], c.Here());
      c.U32(1);
      const uint32_t action = c.Reserve32();
      c.SetRef(action, c.Here());
      // The zeros put the code id at byte 32, making the action record 36 bytes long.
      c.Zeros(kTimelineActionCodeIdAt);
      c.I32(t.moments[m].codeId);
    }
  }
  return c;
}

}  // namespace gamefile
