// Gen8Writer: writes the game header chunk ("GEN8", or the older "GEN7" and "GENL") in the layout
// that its bytecode version selects.
//
// Owns: the header description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct Gen8Header {
  uint8_t debuggerOff = 0;
  uint8_t version = 17;
  // Names are pooled strings; an empty optional writes offset 0 ("none").
  std::optional<std::string> fileName = std::string("game");
  std::optional<std::string> configName = std::string("Default");
  std::optional<std::string> projectName = std::string("Game");
  std::optional<std::string> displayName = std::string("Game");   // version 10 and up
  int32_t firstInstanceId = 100000;
  int32_t secondIdCounter = 0;
  int32_t gameId = 0;
  uint32_t keptWords[4] = {};             // 0x18..0x27
  int32_t windowWidth = 640;              // version 8 and up, like everything below
  int32_t windowHeight = 480;
  uint32_t infoFlags = 0;
  uint32_t word48 = 0;
  uint8_t bytes4C[16] = {};
  uint64_t word5C = 0;
  uint64_t unused68 = 0;                  // version 11 and up
  uint64_t functionMask = ~0ull;          // version 12 and up
  uint32_t unused78 = 0;                  // version 13 and up
  uint32_t unused7C = 0;                  // version 14 and up
  std::vector<int32_t> rooms;             // the room order
  uint64_t identityCheck = 0;             // version 14 and up, like the frame rate
  uint64_t identityCandidates[4] = {};
  float frameRate = 60.0f;
};

// Adds the header chunk with the given tag and returns it.
Chunk& WriteGEN8(GameFileWriter& writer, const Gen8Header& header, const char* tag = "GEN8");

}  // namespace gamefile
