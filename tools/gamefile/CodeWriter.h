// CodeWriter: writes the code chunk ("CODE"): a counted list of entry offsets, then the entries in
// the layout of the file's bytecode version. An older entry is {name offset, bytecode length,
// bytecode}; a newer one is {name offset, bytecode length, u16 locals, u16 argument word, offset
// of its bytecode counted from this field, start offset}, its bytecode laid out before the entries.
//
// Owns: the entry description below and its layouts; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct CodeEntry {
  std::string name;
  std::vector<uint32_t> words;   // the bytecode, as instruction and operand words
};

// `bytecodeAt` (when given) receives where each entry's first word stands in the chunk, the
// positions that occurrence lists (NameOccurrences::words) count from.
Chunk& WriteCODE(GameFileWriter& writer, const std::vector<CodeEntry>& entries, uint32_t version,
                 std::vector<uint32_t>* bytecodeAt = nullptr);

}  // namespace gamefile
