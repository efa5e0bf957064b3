// SeqnWriter: writes the sequences chunk ("SEQN") and the animation curves chunk ("ACRV"): each
// sequence's header, message keyframes, track tree (type name, name, tags, children, then the
// track's keyframe data), events and moment keyframes; each curve's channels and points, in the
// layout an embedded curve shares after its name word.
//
// Owns: the sequence and curve descriptions below and their layouts; nothing else. Keyframe data
// is written by the caller (WriteSeqnKeyframe writes a keyframe's header), as its shape depends on
// the track's type.
// Threads: none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

// One stored track: type name (empty writes offset 0), name, tags ({kind, serial}; the serial is
// written for link tags only), children, and the keyframe data after the writer's alignment.
struct SeqnTrack {
  std::string typeName;
  std::string name;
  std::vector<std::pair<int32_t, int32_t>> tags;
  std::vector<SeqnTrack> children;
  std::function<void(Chunk&)> keys;
};

struct SeqnSequence {
  std::string name;
  float length = 60;
  int32_t xOrigin = 12, yOrigin = -4;
  std::function<void(Chunk&)> messages = [](Chunk& c) { c.I32(0); };
  std::vector<SeqnTrack> tracks;
  std::function<void(Chunk&)> moments = [](Chunk& c) { c.I32(0); };
};

// The tag kind whose record carries the serial of the linked track.
constexpr int32_t kSeqnTagLink = 0;

SeqnTrack SeqnPlainTrack(std::string typeName, std::string name, std::vector<SeqnTrack> children = {});
// A keyframe header with one channel (channel 0); the caller writes the channel record's rest.
void WriteSeqnKeyframe(Chunk& c, float frame, float length);
// Slot i of the list holds sequence i; an empty slot writes offset 0.
Chunk& WriteSEQN(GameFileWriter& writer, const std::vector<std::optional<SeqnSequence>>& sequences);

struct AcrvPoint {
  float x = 0, value = 0;
  float inX = 0, inY = 0, outX = 0, outY = 0;   // bezier handles
};

struct AcrvChannel {
  std::optional<std::string> name;
  int32_t type = 0;   // 0 linear, 1 smooth, 2 bezier
  int32_t iterations = 16;
  std::vector<AcrvPoint> points;
};

struct AcrvCurve {
  std::optional<std::string> name;
  int32_t graphType = 0;
  std::vector<AcrvChannel> channels;
};

// A curve record without its name word: what a real track's key embeds.
void WriteAcrvCurveBody(Chunk& c, const AcrvCurve& curve);
Chunk& WriteACRV(GameFileWriter& writer, const std::vector<std::optional<AcrvCurve>>& curves);

}  // namespace gamefile
