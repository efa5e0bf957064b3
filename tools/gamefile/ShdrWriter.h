// ShdrWriter: writes the shader chunk ("SHDR"): the shader list (empty slots write offset 0), then
// per shader its stages and its entry {name, kind 1, six zero words, vertex stage, pixel stage, no
// attribute names}. A stage is a 52-byte header, its input records (a name relative to the stage,
// index 0), the input names and the stage's GLSL text.
//
// Owns: the shader description below and its layout; nothing else.
// Threads: none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/gamefile/GameFileWriter.h"

namespace gamefile {

struct ShdrStage {
  std::string code;
  std::vector<std::string> inputs;  // semantic names ("POSITION", "COLOR", ...), index 0 each
};

struct ShdrShader {
  std::string name;
  ShdrStage vertex, pixel;
  bool vertexOnly = false;  // no pixel stage: the vertex word points at vertex.code as the error text
};

// Vertex stages of the shape a game's shaders take (inputs "POSITION", "COLOR", "TEXCOORD"): the
// position through the world-view-projection matrix, the texture coordinate out as v_Uv, and with
// the second the colour out as v_Colour.
extern const char* const kShdrVertexUv;
extern const char* const kShdrVertexColourUv;

// Adds the chunk. With `lastStage`, the place of the stage written last (a test damages it).
Chunk& WriteSHDR(GameFileWriter& writer, const std::vector<std::optional<ShdrShader>>& shaders,
                 Label* lastStage = nullptr);

// A game file holding the SHDR chunk alone, for the shader loader called on it directly: where the
// payload starts and how long it is, and where the stage written last starts.
struct ShdrFile {
  std::vector<uint8_t> bytes;
  uint32_t payload = 0, payloadSize = 0, lastStage = 0;
};
ShdrFile BuildShdrFile(const std::vector<ShdrShader>& shaders);

}  // namespace gamefile
