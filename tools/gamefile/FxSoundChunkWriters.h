// FxSoundChunkWriters: writes the effect definitions ("FEDS"), the particle emitters and systems
// ("PSEM", "PSYS"), and the sounds and audio groups ("SOND", "AUDO", "AGRP"), plus the data file
// of an audio group of its own and a small WAV image to put in it.
//
// Owns: the descriptions below and their layouts; nothing else. Absent records (an empty
// optional) write offset 0, as the readers' placeholders expect.
// Threads: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

// ---- Effects ----

struct FedsDefinition {
  std::string name;  // the key the effect is looked up by
  std::string info;  // its JSON description
};
Chunk& WriteFEDS(GameFileWriter& writer, const std::vector<FedsDefinition>& definitions);

// ---- Particle systems ----

// One PSEM record: the emitter and the particle type made for it. The region is given by its
// centre and size, as the file stores it.
struct PsemEmitter {
  std::optional<std::string> name;  // empty optional writes offset 0
  uint32_t enabled = 1;
  int32_t mode = 0;  // 0 stream, 1 burst
  float number = 1.0f;
  uint32_t relative = 0;
  float delayMin = 0.0f, delayMax = 0.0f;
  int32_t delayUnit = 0;
  float intervalMin = 0.0f, intervalMax = 0.0f;
  int32_t intervalUnit = 0;
  int32_t distribution = 0;
  int32_t regionShape = 0;
  float centreX = 0.0f, centreY = 0.0f, width = 0.0f, height = 0.0f;
  int32_t sprite = -1;
  int32_t particleShape = 0;
  float frame = 0.0f;
  uint32_t animate = 0, stretch = 0, randomFrame = 0;
  uint32_t colours[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // alpha in the top byte
  uint32_t additive = 0;
  float lifeMin = 100.0f, lifeMax = 100.0f;
  float xscale = 1.0f, yscale = 1.0f;
  float sizeXMin = 1.0f, sizeXMax = 1.0f, sizeYMin = 1.0f, sizeYMax = 1.0f;
  float sizeXIncr = 0.0f, sizeYIncr = 0.0f, sizeXWiggle = 0.0f, sizeYWiggle = 0.0f;
  float speedMin = 0.0f, speedMax = 0.0f, speedIncr = 0.0f, speedWiggle = 0.0f;
  float gravityAmount = 0.0f, gravityDirection = 270.0f;
  float directionMin = 0.0f, directionMax = 0.0f, directionIncr = 0.0f, directionWiggle = 0.0f;
  float orientMin = 0.0f, orientMax = 0.0f, orientIncr = 0.0f, orientWiggle = 0.0f;
  uint32_t orientRelative = 0;
  int32_t deathType = -1, deathNumber = 0, stepType = -1, stepNumber = 0;
};
Chunk& WritePSEM(GameFileWriter& writer, const std::vector<std::optional<PsemEmitter>>& emitters);

struct PsysSystem {
  std::optional<std::string> name;
  int32_t xorigin = 0, yorigin = 0;
  int32_t drawOrder = 0;  // 0 old to new
  uint32_t globalSpace = 0;
  std::vector<int32_t> emitters;  // indices into the PSEM table
};
Chunk& WritePSYS(GameFileWriter& writer, const std::vector<std::optional<PsysSystem>>& systems);

// ---- Sounds and audio groups ----

struct SondSound {
  std::string name;
  uint32_t kind = 0;  // 0 an uncompressed image decoded into a device buffer
  std::optional<std::string> fileName;
  float gain = 1.0f;
  int32_t group = 0;      // the audio group whose AUDO table holds the data
  int32_t dataIndex = 0;  // the entry of that table
  float duration = -1.0f;
};
Chunk& WriteSOND(GameFileWriter& writer, const std::vector<std::optional<SondSound>>& sounds);

struct AgrpGroup {
  std::string name;
  std::string fileName;
};
Chunk& WriteAGRP(GameFileWriter& writer, const std::vector<std::optional<AgrpGroup>>& groups);

// Each entry is a complete sound file image.
Chunk& WriteAUDO(GameFileWriter& writer, const std::vector<std::vector<uint8_t>>& images);

// An audio group's own data file: an 8-byte header, then one AUDO chunk whose offsets count from
// the start of this file.
std::vector<uint8_t> AudioGroupFile_Build(const std::vector<std::vector<uint8_t>>& images);

// A RIFF WAVE image: mono, 16-bit, at `rate` Hz, `frames` frames of one constant level.
std::vector<uint8_t> WaveImage_Build(int32_t frames, int32_t rate = 48000, int16_t level = 0x1000);

}  // namespace gamefile
