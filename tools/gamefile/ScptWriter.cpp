// ScptWriter: the SCPT and GLOB chunk layouts (see the header).
#include "tools/gamefile/ScptWriter.h"

namespace gamefile {

Chunk& WriteSCPT(GameFileWriter& writer, const std::vector<std::optional<ScptScript>>& scripts) {
  Chunk& c = writer.AddChunk("SCPT");
  const std::vector<uint32_t> list = c.ReserveList(static_cast<uint32_t>(scripts.size()));
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (!scripts[i].has_value()) continue;  // the placeholder stays 0: an empty entry
    c.SetRef(list[i], c.Here());
    if (scripts[i]->name.has_value()) {
      c.String(*scripts[i]->name);
    } else {
      c.U32(0);
    }
    c.I32(scripts[i]->codeId);
  }
  return c;
}

Chunk& WriteGLOB(GameFileWriter& writer, const std::vector<int32_t>& codeIds) {
  Chunk& c = writer.AddChunk("GLOB");
  c.U32(static_cast<uint32_t>(codeIds.size()));
  for (int32_t id : codeIds) c.I32(id);
  return c;
}

}  // namespace gamefile
