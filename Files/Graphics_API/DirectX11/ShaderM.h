// ShaderM: the game's shaders: the SHDR chunk's records (CShader), their device shaders (a linked
// GLSL program with CPU copies of its uniforms, its samplers and a cache of input layouts per
// vertex format), the shader selection state (requested and applied), and the input layouts of
// the built-in programs for user vertex formats.
//
// Each stage's byte code is GLSL 330 source. Uniforms and samplers come from the linker's
// reflection; their values live in one CPU block in the register layout (every vector element and
// matrix row starts a 16-byte register, the last element taking only its own bytes, so a float3[8]
// takes 124 bytes) and are sent when the program is bound for a draw after a change. Samplers take
// texture stages at link: "vl_BaseTexture" stage 0, the others from 1 in the linker's order.
// Vertex inputs take attribute locations in the order of the vertex stage's input-element records
// (and the entry's attribute names are bound to those locations).
//
// Owns: the shader table, the device-shader table, the selection state.
// Does not: draw (the batcher does, asking for the applied shader's program and layout).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/gpu/HostGpu.h"

struct GameFileView;
struct GameFileChunk;

constexpr int32_t kShaderBuiltinUniformCount = 13;

enum ShaderBuiltinUniform : int32_t {
  kShaderUniformMatrices = 0,
  kShaderUniformLightsDirection,
  kShaderUniformLightsPosRange,
  kShaderUniformLightsColour,
  kShaderUniformAmbientColour,
  kShaderUniformLightingEnabled,
  kShaderUniformVSFogEnabled,
  kShaderUniformPSFogEnabled,
  kShaderUniformFogStart,
  kShaderUniformRcpFogRange,
  kShaderUniformFogColour,
  kShaderUniformAlphaTestEnabled,
  kShaderUniformAlphaRefValue,
};

struct CShader {
  int32_t index = -1;
  const char* name = "";
  int32_t kind = 0;
  uint32_t further[6] = {};
  uint32_t blocks[4] = {};
  int32_t blockSizes[4] = {};
  const uint8_t* vertex_data = nullptr;
  const uint8_t* pixel_data = nullptr;
  std::string error;  // empty: none
  bool has_error = false;
  uint8_t error_in_pixel_stage = 0;
  std::vector<std::string> attributes;
  int32_t device_shader = -1;
  int32_t base_texture_stage = -1;
  int32_t uniforms[kShaderBuiltinUniformCount] = {};
  // Bytes of each stage's data (the checker bounds them inside the file).
  uint32_t vertex_size = 0;
  uint32_t pixel_size = 0;
};

// One vertex input a program reads: its semantic and the attribute location it reads it at.
struct ShaderInput {
  uint32_t usage;
  uint32_t semanticIndex;
  int32_t location;
};

// Input layouts made for vertex-format words, a failed word kept as invalid so that it is not tried
// again.
struct ShaderInputLayoutCache {
  struct Entry {
    uint32_t word;
    bool valid;
    HostGpuInputLayout layout;
  };
  std::vector<Entry> entries;
  int32_t last = -1;
};

// ---- Table -------------------------------------------------------------------------------------------

bool Shader_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
// The payload must have passed Shader_CheckChunk (or been made by the engine itself).
bool Shader_Load(uint8_t* payload, uint32_t size, uint8_t* image);
void Shader_RegisterChunkReaders();
bool Shader_Compile(CShader* shader);
bool Shader_LookupBuiltIns(CShader* shader);
CShader* Shader_Get(int32_t id);
bool Shader_Exists(int32_t id);
const char* Shader_GetName(int32_t id);
int32_t Shader_Find(const char* name);
void Shader_ListIds(std::vector<int32_t>* list);
int32_t Shader_Count();

// ---- Selection -----------------------------------------------------------------------------------------

void Shader_Set(CShader* shader);
void Shader_Apply();
// The rules of shader_set by table index: -1 asks for none, an index outside the table is
// reported ("Illegal shader handle"), an empty slot changes nothing, and a pending change is
// applied at once. Layers set their shader around their drawing through it.
void Shader_SetById(int32_t id);
// shader_reset: the batch is drawn, then no shader is asked for.
void Shader_Reset();
CShader* Shader_GetRequested();
CShader* Shader_GetApplied();
bool Shader_ChangePending();
// The texture stage the batcher binds its texture at: 0 without a user shader, -1 for one that has
// no base-texture sampler.
int32_t Shader_GetBatchTextureStage();

// ---- Uniforms -----------------------------------------------------------------------------------------

int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name);
int32_t Shader_GetUniformIndex(const CShader* shader, const char* name);
// The setters write into the applied shader's uniforms. A value that changes what the open batch
// was queued with draws that batch first; writing the value it already has keeps it open.
bool Shader_SetUniformF(int32_t uniform, int32_t count, const float values[4]);
bool Shader_SetUniformI(int32_t uniform, int32_t count, const int32_t values[4]);
bool Shader_SetUniformFArray(int32_t uniform, int32_t count, const float* values);
bool Shader_SetUniformIArray(int32_t uniform, int32_t count, const int32_t* values);
bool Shader_SetUniformMatrices(int32_t uniform, int32_t count, const float* matrices);
// Bytes of the uniform's CPU copy (its register layout); -1 when the applied shader has no such
// uniform. With out set, copies them there.
int32_t Shader_ReadUniform(int32_t uniform, std::vector<uint8_t>* out);

// ---- Device shaders -------------------------------------------------------------------------------------

// Index of a new device shader; -1 when the vertex stage cannot be made, -2 when the pixel stage
// cannot (the two stages are compiled, then linked; a link failure counts against the pixel stage).
int32_t DeviceShader_Create(const CShader* shader);
void DeviceShader_ReleaseAll();
void DeviceShader_RecreateAll();
// For the batcher: the program and input layout of the applied user shader for a vertex-format
// word, its constants sent; false when the layout cannot be made (nothing is bound then).
bool DeviceShader_Prepare(uint32_t formatWord, HostGpuProgram** program, const HostGpuInputLayout** layout);
const HostGpuInputLayout* Shader_GetInputLayout(uint32_t formatWord, ShaderInputLayoutCache* cache,
                                                const std::vector<ShaderInput>& inputs);

// Everything freed and the selection cleared (shutdown and test fixtures).
void Shader_FreeAll();

// ---- Built-ins -----------------------------------------------------------------------------------------

void Shader_InitFunctions();
