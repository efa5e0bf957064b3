// RoomWriter: writes the rooms chunk ("ROOM"): the room list (empty slots write offset 0), each
// entry's fixed fields, and its instance records. Backgrounds, views, tiles, the creation order,
// layers and sequences are written as empty lists; physics as off.
//
// Owns: the room description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct RoomInstanceRecord {
  int32_t x = 0;
  int32_t y = 0;
  int32_t objectIndex = 0;   // negative: the record makes no instance
  int32_t id = 100000;
  int32_t creationCode = -1;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float imageSpeed = 1.0f;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFFu;  // blend colour in the low 24 bits, alpha in the top byte
  float angle = 0.0f;
  int32_t preCreateCode = -1;
};

struct RoomEntry {
  std::string name;
  std::optional<std::string> caption;  // empty optional writes offset 0 ("no caption")
  int32_t width = 640;
  int32_t height = 480;
  int32_t speed = 30;
  bool persistent = false;
  int32_t creationCode = -1;
  bool viewsEnabled = false;
  bool clearViewBackground = true;
  bool clearDisplayBuffer = true;
  int16_t formatVersion = 4;
  std::vector<RoomInstanceRecord> instances;
};

// Adds the ROOM chunk; slot i of the list defines room index i, an empty slot none.
Chunk& WriteROOM(GameFileWriter& writer, const std::vector<std::optional<RoomEntry>>& rooms);

}  // namespace gamefile
