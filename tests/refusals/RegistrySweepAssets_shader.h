// What the sweep's game holds for the shader, tileset and inherited-event rows: a shader with a
// uniform of each kind the uniform setters take and a sampler, a tileset and a tile layer of it in
// the first room, and an object whose parent has a draw event.
#pragma once

#include "tools/datawin/DataWinBuilder.h"

namespace refusal_sweep_kit {

// Every uniform takes part in the colour, so that the compiler keeps it.
constexpr const char* kSweepShaderPixel =
    "in vec4 v_Colour;\n"
    "in vec2 v_Uv;\n"
    "uniform vec4 u_Tint;\n"
    "uniform vec3 u_Offsets[4];\n"
    "uniform int u_Counts[2];\n"
    "uniform mat4 u_Bones[2];\n"
    "uniform sampler2D u_Extra;\n"
    "uniform sampler2D vl_BaseTexture;\n"
    "out vec4 fragColour;\n"
    "void main() {\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int i = 0; i < 4; ++i) sum += u_Offsets[i];\n"
    "  vec4 bones = u_Bones[0] * vec4(1.0) + u_Bones[1] * vec4(1.0);\n"
    "  float counts = float(u_Counts[0] + u_Counts[1]);\n"
    "  fragColour = v_Colour * u_Tint * texture(vl_BaseTexture, v_Uv)\n"
    "      + 0.0001 * (vec4(sum, counts) + bones + texture(u_Extra, v_Uv));\n"
    "}\n";

constexpr int32_t kSweepSignSprite = 52;  // the game's sign
constexpr int32_t kSweepTileSprite = 9;   // the game's 48-pixel wall: nine 16-pixel tiles

inline void AddShaderTileAssets(datawin::DataWinOptions& options) {
  options.shaders.push_back({"sh_sweep", {gamefile::kShdrVertexColourUv, {"POSITION", "COLOR", "TEXCOORD"}}, {kSweepShaderPixel, {}}, false});
  options.tilesets.push_back({"ts_sweep", kSweepTileSprite, 16, 16, 3, 9});
  datawin::DataWinTileLayer tiles;
  tiles.tilesWide = 4;
  tiles.tilesHigh = 4;
  for (uint32_t k = 0; k < 16; ++k) tiles.cells.push_back(k % 9);
  options.rooms.front().tileLayers.push_back(tiles);
  options.objects.push_back({"obj_sweep_sign", kSweepSignSprite, datawin::kObjSign});
}

}  // namespace refusal_sweep_kit
