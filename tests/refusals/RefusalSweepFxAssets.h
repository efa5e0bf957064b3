// The sweep game's effect, particle-system and audio-group assets: chunks its data file holds
// beside the game's own, loaded at start as a player's game loads them, and the data file of its
// second audio group.
//   - effect "sweep_fx": a script effect built by the game's struct constructor, with a float
//     parameter and a parameter of three floats;
//   - particle system "ps_sweep" (asset 0): one burst emitter;
//   - audio groups 0 "audiogroup_default" and 1 "audiogroup_sweep" (file "audiogroup1.dat"), a
//     sound in each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/gamefile/FxSoundChunkWriters.h"
#include "tools/gamefile/GameFileWriter.h"

namespace refusal_sweep_fx {

inline constexpr const char* kEffect = "sweep_fx";
inline constexpr const char* kParticleSystem = "ps_sweep";
inline constexpr int32_t kSweepGroup = 1;
inline constexpr const char* kSweepGroupFile = "audiogroup1.dat";
inline constexpr int32_t kSoundFrames = 480;

inline void AddChunks(gamefile::GameFileWriter& w) {
  gamefile::WriteFEDS(w, {{kEffect, R"({"name":"sweep_fx","type":"effect","scriptname":"scr_qorin_attacks_gml_Struct",)"
                                    R"("parameters":[{"name":"g_Strength","type":"float","elements":1,"default":1},)"
                                    R"({"name":"g_Tint","type":"float","elements":3,"defaults":[1,0.5,0.25]}]})"}});

  gamefile::PsemEmitter ring;
  ring.name = "ps_sweep_ring";
  ring.mode = 1;  // burst
  ring.number = 3;
  ring.width = 20;
  ring.height = 10;
  ring.particleShape = 6;
  ring.lifeMin = ring.lifeMax = 5;
  gamefile::WritePSEM(w, {ring});
  gamefile::PsysSystem system;
  system.name = kParticleSystem;
  system.emitters = {0};
  gamefile::WritePSYS(w, {system});

  gamefile::SondSound inDefault{"snd_sweep_default", 0, {}, 1.0f, 0, 0, kSoundFrames / 48000.0f};
  gamefile::SondSound inSweep{"snd_sweep_group", 0, {}, 1.0f, kSweepGroup, 0, kSoundFrames / 48000.0f};
  gamefile::WriteSOND(w, {inDefault, inSweep});
  gamefile::WriteAGRP(w, {gamefile::AgrpGroup{"audiogroup_default", "audiogroup_default.dat"},
                          gamefile::AgrpGroup{"audiogroup_sweep", kSweepGroupFile}});
  gamefile::WriteAUDO(w, {gamefile::WaveImage_Build(kSoundFrames)});
}

// The second group's data file, in the game's folder.
inline void WriteGroupFile(const std::filesystem::path& folder) {
  const std::vector<uint8_t> bytes = gamefile::AudioGroupFile_Build({gamefile::WaveImage_Build(kSoundFrames)});
  std::ofstream(folder / kSweepGroupFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace refusal_sweep_fx
