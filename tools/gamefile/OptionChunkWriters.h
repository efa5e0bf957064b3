// OptionChunkWriters: writes the chunks that configure and bind the runtime: the options chunk
// ("OPTN"), the language table ("LANG"), the function and variable occurrence lists ("FUNC",
// "VARI") with the occurrence chains they describe, and the texture pages and their entries
// ("TXTR", "TPAG").
//
// Owns: the descriptions below and their layouts; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct OptnOptions {
  int32_t marker = -1;
  int32_t version = 2;
  uint64_t bits = 0;
  uint32_t windowColour = 0xFFFFFF;
  std::vector<std::pair<std::string, std::string>> constants;   // name, value
};
Chunk& WriteOPTN(GameFileWriter& writer, const OptnOptions& options);

struct LangLanguage {
  std::optional<std::string> name;
  std::optional<std::string> region;
  std::vector<std::optional<std::string>> texts;   // one per key; empty optional writes 0
};
Chunk& WriteLANG(GameFileWriter& writer, const std::vector<std::string>& keys, const std::vector<LangLanguage>& languages);

// One name and the places in a code chunk where it occurs. `words` are positions (in `code`) of
// the words that the loader patches: a call's operand word for FUNC, the word after the
// instruction word for VARI and for the older FUNC layout. The writer stores the chain distances
// into those words (VARI keeps each word's bits 28-31, or 29-31 in the older layout).
struct NameOccurrences {
  std::string name;
  int32_t kind = 0;     // VARI, version 15 and later: the instance kind
  int32_t id = 0;       // VARI, version 15 and later: the variable id
  Chunk* code = nullptr;
  std::vector<uint32_t> words;
};
Chunk& WriteFUNC(GameFileWriter& writer, const std::vector<NameOccurrences>& functions, uint32_t version);
Chunk& WriteVARI(GameFileWriter& writer, const std::vector<NameOccurrences>& variables, uint32_t version,
                 int32_t globalCount = 0, int32_t instanceCount = 0, int32_t localCount = 0);

struct TpagEntry {
  int16_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
  int16_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
  int16_t fullWidth = 0, fullHeight = 0;
  int16_t page = 0;
};
// The entries follow the list inside the chunk; `places` (when given) receives each entry's place.
Chunk& WriteTPAG(GameFileWriter& writer, const std::vector<TpagEntry>& entries, std::vector<Label>* places = nullptr);

struct TxtrPage {
  uint32_t flags = 0;
  uint32_t mips = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t groupIndex = 0;
  std::vector<uint8_t> data;   // empty: no image in the file (data offset 0), size 0
};
Chunk& WriteTXTR(GameFileWriter& writer, const std::vector<TxtrPage>& pages);

}  // namespace gamefile
