// PathTmlnWriter: writes the paths chunk ("PATH") and the timelines chunk ("TMLN"): their slot
// lists (empty slots write offset 0), each path's header and 12-byte points, and each
// timeline's moments with one action each.
//
// Owns: the path and timeline descriptions below and their layouts; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct PathPoint {
  float x = 0.0f;
  float y = 0.0f;
  float speed = 100.0f;
};

struct PathEntry {
  std::optional<std::string> name;  // empty optional writes offset 0
  int32_t kind = 0;                 // 1 smooth, anything else straight
  uint32_t closed = 0;
  int32_t precision = 4;
  std::vector<PathPoint> points;
  // Written as the point count when set, to build entries that claim more points than they hold.
  std::optional<uint32_t> pointCountWord;
};

struct TmlnMoment {
  int32_t step = 0;
  int32_t codeId = -1;   // the code id of the moment's one action (-1: no code)
  bool noActions = false;  // writes action list offset 0
};

struct TmlnEntry {
  std::optional<std::string> name;
  std::vector<TmlnMoment> moments;
  // Written as the moment count when set, to build entries that claim more moments than they hold.
  std::optional<uint32_t> momentCountWord;
};

Chunk& WritePATH(GameFileWriter& writer, const std::vector<std::optional<PathEntry>>& paths);
Chunk& WriteTMLN(GameFileWriter& writer, const std::vector<std::optional<TmlnEntry>>& timelines);

}  // namespace gamefile
