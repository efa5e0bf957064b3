// ScptWriter: writes the script table chunk ("SCPT"): the script list (empty slots write offset
// 0), then each script's entry {name offset, code id}; and the global-initialisation chunk
// ("GLOB"), a counted list of code ids.
//
// Owns: the script description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct ScptScript {
  std::optional<std::string> name;  // empty optional writes offset 0 ("no name")
  int32_t codeId = 0;               // bit 31 marks a constructor
};

Chunk& WriteSCPT(GameFileWriter& writer, const std::vector<std::optional<ScptScript>>& scripts);
Chunk& WriteGLOB(GameFileWriter& writer, const std::vector<int32_t>& codeIds);

}  // namespace gamefile
