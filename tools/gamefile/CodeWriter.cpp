// CodeWriter: the CODE chunk layouts (see the header).
#include "tools/gamefile/CodeWriter.h"

namespace gamefile {
namespace {

// Writes code entries in one of two layouts chosen by version, noting in starts where each entry's
// bytecode begins. The newer layout needs two passes, because an entry refers back to bytecode
// already written.
constexpr uint32_t kFormat15Version = 15;
constexpr uint32_t kBytecodeField = 12;   // where a newer entry's bytecode offset stands

}  // namespace

Chunk& WriteCODE(GameFileWriter& writer, const std::vector<CodeEntry>& entries, uint32_t version,
                 std::vector<uint32_t>* bytecodeAt) {
  Chunk& c = writer.AddChunk("CODE");
  const std::vector<uint32_t> list = c.ReserveList(static_cast<uint32_t>(entries.size()));
  std::vector<uint32_t> starts;
  if (version < kFormat15Version) {
    for (size_t i = 0; i < entries.size(); ++i) {
      c.SetRef(list[i], c.Here());
      c.String(entries[i].name).U32(static_cast<uint32_t>(4 * entries[i].words.size()));
      starts.push_back(c.Size());
      for (uint32_t word : entries[i].words) c.U32(word);
    }
  } else {
    for (const CodeEntry& entry : entries) {
      starts.push_back(c.Size());
      for (uint32_t word : entry.words) c.U32(word);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint32_t at = c.Size();
      c.SetRef(list[i], c.Here());
      c.String(entries[i].name).U32(static_cast<uint32_t>(4 * entries[i].words.size())).U16(0).U16(0);
      // The offset counts from this field, 12 bytes into the entry, and is negative since the
      // bytecode comes first: bytecode at 100 and an entry at 140 give 100 - 152 = -52. Hence the
      // signed casts before subtracting.
      c.I32(static_cast<int32_t>(starts[i]) - static_cast<int32_t>(at + kBytecodeField)).I32(0);
    }
  }
  if (bytecodeAt != nullptr) *bytecodeAt = starts;
  return c;
}

}  // namespace gamefile
