// ObjtWriter: writes the object definitions chunk ("OBJT") in the layout that a bytecode version
// selects: the object list (empty slots write offset 0), each entry's fixed fields, its physics
// block and shape points from version 6 on, and its event table with one action per event.
//
// Owns: the object description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct ObjtEvent {
  int32_t type = 0;
  int32_t subtype = 0;
  int32_t codeId = -1;  // the code id of the event's one action (-1: no code)
};

struct ObjtObject {
  std::optional<std::string> name;   // empty optional writes offset 0 ("no name")
  uint32_t spriteWord = 0xFFFFFFFFu; // the raw sprite word (-1: none)
  bool visible = true;
  bool managed = false;
  bool solid = false;
  int32_t depth = 0;
  bool persistent = false;
  int32_t parent = -1;
  int32_t mask = -1;
  // Physics block (version 6 on; friction, awake and kinematic from version 9).
  bool usesPhysics = false;
  bool sensor = false;
  int32_t shape = 0;
  float density = 0.5f;
  float restitution = 0.1f;
  int32_t collisionGroup = 0;
  float linearDamping = 0.1f;
  float angularDamping = 0.1f;
  std::vector<std::pair<float, float>> points;
  float friction = 0.2f;
  bool awake = true;
  bool kinematic = false;
  std::vector<ObjtEvent> events;
};

// Adds the OBJT chunk; slot i of the list defines object index i, an empty slot none.
Chunk& WriteOBJT(GameFileWriter& writer, const std::vector<std::optional<ObjtObject>>& objects, uint32_t version);

}  // namespace gamefile
