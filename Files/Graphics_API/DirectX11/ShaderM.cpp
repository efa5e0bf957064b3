// ShaderM: shader records, device shaders, selection and uniforms (see the header).
//
// Invariant: every device shader's uniform table indexes its one CPU block; a uniform's offset plus
// size lies inside it. The applied shader's device shader, when it has one, is in the table.
#include "Files/Graphics_API/DirectX11/ShaderM.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Event.h"
#include "Files/Object/Event_Context.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Sprite/Asset_Lookup.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// The fixed part of an entry: name offset at 0, kind word at 4, six further words from 8, vertex
// and pixel offsets at 32 and 36, attribute count at 40. The attribute name offsets follow
// directly at 44.
constexpr uint32_t kShdrEntryBaseBytes = 44;
// Top bit of the kind word. When set, a tail follows the attribute offsets: one word and, if that
// word is at least 1, four pairs of 32-bit values. Shader_Load masks the bit off before it stores
// the kind.
constexpr uint32_t kShdrExtendedBit = 0x80000000u;
constexpr uint32_t kShdrStageHeaderBytes = 52;
constexpr uint32_t kShdrConstantRecordBytes = 20;
constexpr uint32_t kShdrVariableRecordBytes = 32;
constexpr uint32_t kShdrSamplerRecordBytes = 12;
constexpr uint32_t kShdrInputRecordBytes = 20;
// Each uniform starts on a 16-byte boundary in the CPU block, and elements of narrow arrays lie 16
// bytes apart.
constexpr int32_t kShaderRegisterBytes = 16;

// Uniform classes as the setters see them.
constexpr int32_t kShaderClassScalar = 0;
constexpr int32_t kShaderClassVector = 1;
constexpr int32_t kShaderClassMatrixRows = 2;
constexpr int32_t kShaderClassMatrixTransposed = 5;

// Name k fills CShader::uniforms[k] in Shader_LookupBuiltIns, and DShader_LoadBuiltIns reads those
// slots through the kShaderUniform constants. A name added or moved here needs the same change in
// the constants, or values land in the wrong uniform.
constexpr const char* kShaderBuiltinUniformNames[kShaderBuiltinUniformCount] = {
    "vl_Matrices",      "vl_Lights_Direction", "vl_Lights_PosRange", "vl_Lights_Colour", "vl_AmbientColour",
    "vl_LightingEnabled", "vl_VS_FogEnabled",  "vl_PS_FogEnabled",   "vl_FogStart",      "vl_RcpFogRange",
    "vl_FogColour",     "vl_AlphaTestEnabled", "vl_AlphaRefValue"};

// The sampler of this name gets slot 0 in DShader_Build; the other samplers are numbered from 1.
constexpr const char* kShaderBaseTextureName = "vl_BaseTexture";

}  // namespace

// ---- Types ----------------------------------------------------------------------------------------

namespace {

// Copies of one stage's code and inputs. They outlive the program, so DeviceShader_RecreateAll can
// build it again without going back to the chunk.
struct DeviceShaderStage {
  std::string code;
  std::vector<ShaderInput> inputs;
};

// The CPU copy of the uniform values. The setters write here and DeviceShader_Prepare sends the
// values to the program.
struct DeviceShaderConstantBuffer {
  int32_t slot = 0;
  // Bytes in data. DShader_Build compares it with the newly computed total to decide whether the
  // old values can stay.
  int32_t size = 0;
  int32_t stage = 0;
  std::vector<uint8_t> data;
  // One flag for the whole block: a change to one uniform makes the next DeviceShader_Prepare send
  // all of them.
  bool dirty = true;
};

struct DeviceShaderSampler {
  std::string name;
  int32_t slot = 0;
  int32_t stage = 0;
  HostGpuUniformInfo info;
};

// One uniform as reflection gave it, with its place in the CPU block. Its position in
// DeviceShader::uniforms is the index the setters take.
struct DeviceShaderUniform {
  std::string name;
  int32_t buffer_index = 0;
  int32_t offset = 0;
  int32_t size = 0;
  int32_t cls = 0;
  int32_t columns = 1;
  int32_t rows = 1;
  // Array length. Zero counts as a single element in Shader_SetArray and keeps
  // DShader_SetUniformData out of its spaced-array path.
  int32_t elements = 0;
  HostGpuUniformInfo info;
};

struct DeviceShader {
  const CShader* owner = nullptr;
  // Null after DShader_Release and after a failed build. DeviceShader_RecreateAll looks for that
  // null, and DeviceShader_Prepare refuses to draw with it.
  HostGpuProgram* program = nullptr;
  DeviceShaderStage vertex, pixel;
  std::vector<std::string> attributeNames;
  std::vector<DeviceShaderConstantBuffer> buffers;
  std::vector<DeviceShaderSampler> samplers;
  std::vector<DeviceShaderUniform> uniforms;
  // Layouts already worked out for this shader's vertex inputs, by vertex-format word. The cache
  // must not be shared between shaders, as the inputs are not part of its key.
  ShaderInputLayoutCache layouts;
};

}  // namespace

// ---- File-local state -----------------------------------------------------------------------------

namespace {

struct ShaderState {
  // A shader's id is its position here. Empty slots stay null, so the ids after them do not shift.
  std::vector<std::unique_ptr<CShader>> table;
  // CShader::device_shader indexes this list. Records are only appended, and are removed all at
  // once in Shader_FreeAll, so an index stays good for as long as its shader lives.
  std::vector<std::unique_ptr<DeviceShader>> devices;
  std::vector<const char*> names;  // the asset lookups' view of the table; null for empty slots
  // The last shader asked for. It turns into the applied one in Shader_Apply, which is the only
  // place where a selection reaches drawing and the uniform setters.
  CShader* requested = nullptr;
  CShader* applied = nullptr;
  // True while requested and applied differ and Shader_Apply has still to run.
  bool changePending = false;
  int32_t textureStage = 0;
};
ShaderState g_Shaders;

}  // namespace

// ---- File-local helpers: the SHDR chunk -----------------------------------------------------------

namespace {

bool Shdr_Refuse(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats the reason and returns false, so that a check can refuse in a single return statement. A
// null why drops the text; a reason longer than 255 characters is cut.
bool Shdr_Refuse(std::string* why, const char* format, ...) {
  if (why != nullptr) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
  }
  return false;
}

// A stage's header, record tables and byte code inside the file; the input records' names too.
bool Shdr_CheckStage(const GameFileView& file, uint32_t i, uint32_t at, std::string* why) {
  if (!file.Holds(at, kShdrStageHeaderBytes)) return Shdr_Refuse(why, "stage data of shader %u is out of range", i);
  const uint8_t* h = file.image + at;
  // The three tables go together by position: record size, where the header keeps the count, and
  // where it keeps the offset. Position 3 is the input records, which are read again below.
  const uint32_t sizes[4] = {kShdrConstantRecordBytes, kShdrVariableRecordBytes, kShdrSamplerRecordBytes,
                             kShdrInputRecordBytes};
  const uint32_t countAt[4] = {4, 8, 12, 20};
  const uint32_t offsetAt[4] = {28, 32, 36, 44};
  for (int t = 0; t < 4; ++t) {
    const int32_t count = GameFile_I32(h + countAt[t]);
    const uint32_t offset = GameFile_U32(h + offsetAt[t]);
    if (count < 0) return Shdr_Refuse(why, "shader %u has a negative record count", i);
    // An empty list skips the range check, so its offset may hold anything. The sum is made in 64
    // bits because two large 32-bit values would wrap round to a small offset that seems to fit.
    if (count > 0 && !file.HoldsList(static_cast<uint64_t>(at) + offset, static_cast<uint64_t>(count), sizes[t])) {
      return Shdr_Refuse(why, "records of shader %u run past the end of the file", i);
    }
  }
  const int32_t inputs = GameFile_I32(h + 20);
  const uint64_t inputAt = static_cast<uint64_t>(at) + GameFile_U32(h + 44);
  // The loop may read these records without a check of its own, since the table pass above has
  // already shown that the whole input list lies in the file.
  for (int32_t k = 0; k < inputs; ++k) {
    const uint64_t name = static_cast<uint64_t>(at) + GameFile_U32(file.image + inputAt + kShdrInputRecordBytes * k);
    // The range test has to come before the cast: a sum above 32 bits would be cut down to some
    // other offset and the wrong text would be checked.
    if (name > UINT32_MAX || !file.IsTerminatedText(static_cast<uint32_t>(name))) {
      return Shdr_Refuse(why, "an input of shader %u has no name", i);
    }
  }
  const int32_t codeSize = GameFile_I32(h + 24);
  if (codeSize < 0 || !file.Holds(static_cast<uint64_t>(at) + GameFile_U32(h + 48), static_cast<uint64_t>(codeSize))) {
    return Shdr_Refuse(why, "code of shader %u runs past the end of the file", i);
  }
  return true;
}

// Checks one shader entry and what it points to. Shader_Load and Shdr_ReadStage follow the same
// offsets with no range checks, so a field they start to read needs its check here first.
bool Shdr_CheckEntry(const GameFileView& file, uint32_t i, uint32_t at, std::string* why) {
  if (!file.Holds(at, kShdrEntryBaseBytes)) return Shdr_Refuse(why, "shader %u at offset %u is out of range", i, at);
  const uint8_t* e = file.image + at;
  // Shader and attribute names are offsets from the start of the file, while a stage's own offsets
  // count from its header.
  if (!file.IsTerminatedText(GameFile_U32(e))) return Shdr_Refuse(why, "shader %u has no name", i);
  const int32_t attributes = GameFile_I32(e + 40);
  if (attributes < 0 || !file.HoldsList(static_cast<uint64_t>(at) + kShdrEntryBaseBytes, static_cast<uint64_t>(attributes), 4)) {
    return Shdr_Refuse(why, "attributes of shader %u run past the end of the file", i);
  }
  for (int32_t k = 0; k < attributes; ++k) {
    if (!file.IsTerminatedText(GameFile_U32(e + kShdrEntryBaseBytes + 4 * k))) {
      return Shdr_Refuse(why, "an attribute of shader %u has no name", i);
    }
  }
  // Just past the attribute offsets: with 2 attributes the tail begins at 44 + 8 = 52 bytes into
  // the entry.
  const uint64_t tail = static_cast<uint64_t>(at) + kShdrEntryBaseBytes + 4 * static_cast<uint64_t>(attributes);
  if ((GameFile_U32(e + 4) & kShdrExtendedBit) != 0) {
    if (!file.Holds(tail, 4)) return Shdr_Refuse(why, "shader %u is cut short", i);
    // The 32 bytes are the four pairs of 4-byte values that Shader_Load copies to blocks and
    // blockSizes. It reads them under the same condition, so the two tests must stay alike.
    if (GameFile_I32(file.image + tail) >= 1 && !file.Holds(tail + 4, 32)) return Shdr_Refuse(why, "shader %u is cut short", i);
  }
  const uint32_t vertex = GameFile_U32(e + 32);
  const uint32_t pixel = GameFile_U32(e + 36);
  // Only with both offsets set is either one read as stage data. An entry with neither passes the
  // check too, and Shader_Load then marks it as an invalid shader.
  if (vertex != 0 && pixel != 0) return Shdr_CheckStage(file, i, vertex, why) && Shdr_CheckStage(file, i, pixel, why);
  // One stage alone stands for the error text that says why the other is missing.
  if (vertex != 0 && !file.IsTerminatedText(vertex)) return Shdr_Refuse(why, "shader %u has an unterminated error", i);
  if (pixel != 0 && !file.IsTerminatedText(pixel)) return Shdr_Refuse(why, "shader %u has an unterminated error", i);
  return true;
}

// Turns a semantic name into a usage number, ignoring case. The number is the position in the list
// plus 1, so POSITION gives 1 and TEXCOORD gives 4; DShader_MakeLayout compares it with the
// kVertexUsage constants, which makes the order of the list matter. An unknown name counts as a
// texture coordinate.
uint32_t Shdr_UsageOf(const char* semantic) {
  static const char* const kNames[] = {"POSITION", "COLOR", "NORMAL", "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES",
                                       "PSIZE",    "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG"};
  for (uint32_t k = 0; k < std::size(kNames); ++k) {
    if (strcasecmp(semantic, kNames[k]) == 0) return k + 1;
  }
  return kVertexUsageTexcoord;
}

// A checked stage's code and inputs (location k for input record k).
void Shdr_ReadStage(const uint8_t* stage, DeviceShaderStage* out) {
  // Nothing is checked from here on: the stage must have passed Shdr_CheckStage. All offsets count
  // from the stage header.
  const int32_t inputs = GameFile_I32(stage + 20);
  const uint8_t* records = stage + GameFile_U32(stage + 44);
  out->inputs.clear();
  for (int32_t k = 0; k < inputs; ++k) {
    const uint8_t* r = records + kShdrInputRecordBytes * k;
    const char* semantic = reinterpret_cast<const char*>(stage + GameFile_U32(r));
    // A negative semantic index is taken as 0.
    out->inputs.push_back({Shdr_UsageOf(semantic), static_cast<uint32_t>(std::max(GameFile_I32(r + 4), 0)), k});
  }
  // Copied by its stored length, so the code needs no terminator.
  out->code.assign(reinterpret_cast<const char*>(stage + GameFile_U32(stage + 48)),
                   static_cast<size_t>(GameFile_I32(stage + 24)));
}

}  // namespace

// ---- File-local helpers: device shaders --------------------------------------------------------------

namespace {

// Null for no shader, for one that did not compile (device_shader is -1) and for an index past the
// list. Callers use that null as the test for a shader that can draw.
DeviceShader* DShader_Of(const CShader* shader) {
  if (shader == nullptr || shader->device_shader < 0 ||
      static_cast<size_t>(shader->device_shader) >= g_Shaders.devices.size()) {
    return nullptr;
  }
  return g_Shaders.devices[static_cast<size_t>(shader->device_shader)].get();
}

// Makes the program and the tables reflection gives; keeps the CPU block when its size is as before
// (values survive a device reset). 0, -1 (vertex stage) or -2 (pixel stage or link).
int32_t DShader_Build(DeviceShader* ds) {
  std::vector<HostGpuUniformInfo> infos;
  int failed = 0;
  ds->program = HostGpu_CreateUserProgram(GR_D3D_Device(), ds->vertex.code, ds->pixel.code, ds->attributeNames, &infos,
                                          &failed);
  // The failed stage only matters when no program came back: 0 becomes -1 and any other value -2,
  // which Shader_Compile turns into its vertex or pixel message.
  if (ds->program == nullptr) return failed == 0 ? -1 : -2;
  ds->samplers.clear();
  ds->uniforms.clear();
  // Slot 0 is kept for the base texture even when the shader has none. Samplers found in the order
  // a, vl_BaseTexture, b get slots 1, 0 and 2.
  int32_t nextStage = 1;
  int32_t total = 0;
  for (const HostGpuUniformInfo& info : infos) {
    if (info.type == kHostGpuUniformSampler) {
      DeviceShaderSampler s;
      s.name = info.name;
      s.slot = info.name == kShaderBaseTextureName ? 0 : nextStage++;
      s.stage = 1;
      s.info = info;
      HostGpu_SetProgramSampler(ds->program, info, s.slot);
      ds->samplers.push_back(s);
      // Samplers take no room in the CPU block and are not in the uniform table, so uniform
      // indices do not count them.
      continue;
    }
    DeviceShaderUniform u;
    u.name = info.name;
    u.offset = total;
    u.size = HostGpu_UniformBytes(info);
    u.columns = info.columns;
    u.rows = info.rows;
    u.elements = info.elements;
    u.cls = info.type == kHostGpuUniformMatrix ? kShaderClassMatrixRows
                                               : (info.columns == 1 ? kShaderClassScalar : kShaderClassVector);
    u.info = info;
    // Rounds the size up to whole 16-byte registers. Uniforms of 4, 12 and 64 bytes get offsets 0,
    // 16 and 32, and the total is 96.
    total += (u.size + kShaderRegisterBytes - 1) / kShaderRegisterBytes * kShaderRegisterBytes;
    ds->uniforms.push_back(u);
  }
  // On the first build there is no block yet, so this makes a zeroed one. A rebuild with the same
  // total leaves the old bytes in place.
  if (ds->buffers.size() != 1 || ds->buffers[0].size != total) {
    ds->buffers.assign(1, DeviceShaderConstantBuffer{});
    ds->buffers[0].size = total;
    ds->buffers[0].data.assign(static_cast<size_t>(total), 0);
  }
  // Needed even when the old bytes were kept, because the new program has not been given them yet.
  ds->buffers[0].dirty = true;
  return 0;
}

// Drops what belongs to the device and leaves the stages, attribute names and CPU block, which are
// what DShader_Build needs to bring the shader back with its values.
void DShader_Release(DeviceShader* ds) {
  HostGpu_ReleaseProgram(ds->program);
  ds->program = nullptr;
  ds->samplers.clear();
  ds->uniforms.clear();
  ds->layouts = ShaderInputLayoutCache();
}

// The applied shader's device shader and the uniform, when the index names one.
bool DShader_Uniform(int32_t index, DeviceShader** dsOut, DeviceShaderUniform** uOut) {
  // Indices count for the applied shader, not for one that is merely requested. The -1 that a
  // failed name lookup returns ends here and is refused quietly.
  if (index < 0 || g_Shaders.applied == nullptr) return false;
  DeviceShader* ds = DShader_Of(g_Shaders.applied);
  if (ds == nullptr || static_cast<size_t>(index) >= ds->uniforms.size()) return false;
  *dsOut = ds;
  *uOut = &ds->uniforms[static_cast<size_t>(index)];
  return true;
}

// Writes bytes into a uniform's CPU copy by its layout; false when refused.
bool DShader_SetUniformData(DeviceShader* ds, DeviceShaderUniform& u, const uint8_t* data, int32_t bytes) {
  DeviceShaderConstantBuffer& cb = ds->buffers[static_cast<size_t>(u.buffer_index)];
  uint8_t* at = cb.data.data() + u.offset;
  // Arrays with fewer than 4 columns arrive tightly packed but are stored one element to a
  // register, so they cannot be copied in one piece.
  if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
    const int32_t element = u.columns * 4;
    // Whole elements in the data. For a two-column array an element is 8 bytes, so 20 bytes hold 2
    // elements, written at 0 and 16, with 4 bytes left over.
    const int32_t k = bytes / element;
    if (k < 1) {
      g_ReleaseConsole->Output("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
      return false;
    }
    // The last element needs only its own bytes, not a full register: three one-column elements
    // take 2 * 16 + 4 = 36 bytes.
    if (static_cast<int64_t>(k) * kShaderRegisterBytes - kShaderRegisterBytes + element > u.size) {
      g_ReleaseConsole->Output("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
      return false;
    }
    for (int32_t i = 0; i < k; ++i) memcpy(at + i * kShaderRegisterBytes, data + i * element, static_cast<size_t>(element));
    // Bytes short of a whole element go to the start of the next register, as far as the uniform
    // reaches. In the example above the last 4 bytes land at offset 32.
    const int32_t left = bytes - k * element;
    const int32_t room = u.size - k * kShaderRegisterBytes;
    if (left > 0 && room > 0) memcpy(at + k * kShaderRegisterBytes, data + k * element, static_cast<size_t>(std::min(left, room)));
  } else if (g_Shaders.applied->kind == 1 && u.cls == kShaderClassMatrixTransposed && u.columns == u.rows &&
             u.columns >= 2 && u.columns <= 4) {
    const int32_t n = u.columns;
    const int32_t count = bytes / (n * n * 4);
    std::vector<uint8_t> out(static_cast<size_t>(count) * n * kShaderRegisterBytes, 0);
    const float* in = reinterpret_cast<const float*>(data);
    for (int32_t m = 0; m < count; ++m) {
      for (int32_t r = 0; r < n; ++r) {
        for (int32_t c = 0; c < n; ++c) {
          const float v = in[m * n * n + c * n + r];
          memcpy(out.data() + (static_cast<size_t>(m) * n + r) * kShaderRegisterBytes + 4 * c, &v, 4);
        }
      }
    }
    memcpy(at, out.data(), std::min(out.size(), static_cast<size_t>(u.size)));
  } else {
    // The built-in uniforms are loaded before every draw: unchanged values leave the buffer clean,
    // so it goes up only when something changed.
    const size_t n = static_cast<size_t>(std::min(bytes, u.size));
    // Leaves the flag as it was and does not clear it: an earlier change to this block may still
    // be waiting to go up.
    if (memcmp(at, data, n) == 0) return true;
    memcpy(at, data, n);
  }
  cb.dirty = true;
  return true;
}

// Writes at once, without a look at the open batch. Script values go through
// DShader_SetUniformBetweenDraws instead.
bool DShader_SetBytes(int32_t index, const void* data, int32_t bytes) {
  DeviceShader* ds = nullptr;
  DeviceShaderUniform* u = nullptr;
  if (!DShader_Uniform(index, &ds, &u)) return false;
  return DShader_SetUniformData(ds, *u, static_cast<const uint8_t*>(data), bytes);
}

// A value set between draws. The open batch uploads the uniforms only when it is drawn, so a write
// that changes a value it was queued with draws the batch first, with the old value; a write of the
// same value keeps the batch open. Never called while a batch draws (the built-ins load through
// DShader_SetBytes), so the flush here does not recurse.
bool DShader_SetBytesBetweenDraws(DeviceShader* ds, DeviceShaderUniform& u, const uint8_t* data, int32_t bytes) {
  int32_t queued = 0;
  int32_t prim = 0;
  uint32_t format = 0;
  VertexBuilder_PeekBatch(&queued, &prim, &format);
  // With nothing queued no draw depends on the old value, so it can be overwritten directly.
  if (queued == 0) return DShader_SetUniformData(ds, u, data, bytes);
  DeviceShaderConstantBuffer& cb = ds->buffers[static_cast<size_t>(u.buffer_index)];
  const size_t size = static_cast<size_t>(u.size);
  // Main thread only: the scratch copies are reused from one call to the next.
  static std::vector<uint8_t> before;
  static std::vector<uint8_t> after;
  // The whole uniform is saved, since the layout rules in DShader_SetUniformData decide which of
  // its bytes a write touches.
  before.assign(cb.data.data() + u.offset, cb.data.data() + u.offset + size);
  const bool wasDirty = cb.dirty;
  // Writes first and compares afterwards: only the stored form, after spacing and clipping, shows
  // whether the value really changed.
  if (!DShader_SetUniformData(ds, u, data, bytes)) return false;
  uint8_t* at = cb.data.data() + u.offset;
  if (memcmp(before.data(), at, size) == 0) {
    // The array path marks the block dirty even for equal bytes, so the flag is put back to avoid
    // a needless upload.
    cb.dirty = wasDirty;
    return true;
  }
  // The new bytes are set aside and the old ones put back for the flush. If the uniform holds 1.0
  // and 2.0 is set while vertices are queued, the block returns to 1.0, the batch draws, and then
  // 2.0 goes in.
  after.assign(at, at + size);
  memcpy(at, before.data(), size);
  cb.dirty = wasDirty;  // the device already holds the old bytes unless they were waiting
  VertexBuilder_Flush();
  memcpy(cb.data.data() + u.offset, after.data(), size);
  // The draw may have sent the old bytes and cleared the flag, so the new ones have to be marked
  // again.
  cb.dirty = true;
  return true;
}

bool DShader_SetUniformBetweenDraws(int32_t index, const void* data, int32_t bytes) {
  DeviceShader* ds = nullptr;
  DeviceShaderUniform* u = nullptr;
  if (!DShader_Uniform(index, &ds, &u)) return false;
  return DShader_SetBytesBetweenDraws(ds, *u, static_cast<const uint8_t*>(data), bytes);
}

// Built-ins that the shader does not declare have index -1 and are skipped. The count is in
// floats, 4 bytes each.
void DShader_SetBuiltInFloats(const CShader* s, int32_t which, const float* values, int32_t count) {
  if (s->uniforms[which] >= 0) DShader_SetBytes(s->uniforms[which], values, count * 4);
}

void DShader_SetBuiltInInt(const CShader* s, int32_t which, int32_t value) {
  if (s->uniforms[which] >= 0) DShader_SetBytes(s->uniforms[which], &value, 4);
}

// The lowest byte comes out first: with a scale of 1/255, 0x000000FF gives 1, 0, 0, 0.
void DShader_ColourFloats(uint32_t colour, float scale, float out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((colour >> (8 * c)) & 0xFF) * scale;
}

// The engine's state as the built-in uniforms of the applied shader.
void DShader_LoadBuiltIns(const CShader* s) {
  // Five matrices in the order the shader sees them: view, projection, world, world with view, and
  // world with view and projection. The last two are built from the earlier ones, so the three
  // reads must come first.
  float matrices[5][16];
  Graphics_GetMatrix(kMatrixView, matrices[0]);
  Graphics_GetMatrix(kMatrixProjection, matrices[1]);
  Graphics_GetMatrix(kMatrixWorld, matrices[2]);
  Matrix_Multiply(matrices[3], matrices[2], matrices[0]);
  Matrix_Multiply(matrices[4], matrices[3], matrices[1]);
  // 80 floats are the 5 matrices of 16, sent as one array.
  DShader_SetBuiltInFloats(s, kShaderUniformMatrices, &matrices[0][0], 80);
  // The lights as scripts defined them (the drawing layer's record), not the built-in shaders'
  // device copy.
  const LightScriptState& lights = g_LightState;
  float ambient[4];
  DShader_ColourFloats(lights.ambient, 1.0f / 255.0f, ambient);
  DShader_SetBuiltInFloats(s, kShaderUniformAmbientColour, ambient, 4);
  // Copies, because the scaling below must not change the scripts' light record.
  float direction[kLightCount][4], posRange[kLightCount][4];
  memcpy(direction, lights.direction, sizeof direction);
  memcpy(posRange, lights.positionRange, sizeof posRange);
  for (int i = 0; i < kLightCount; ++i) {
    // A light whose enabled value is 0 gets 0 as the fourth component of both its direction and
    // its position. Its colour is sent unchanged.
    direction[i][3] *= lights.enabled[i];
    posRange[i][3] *= lights.enabled[i];
  }
  DShader_SetBuiltInFloats(s, kShaderUniformLightsDirection, &direction[0][0], 4 * kLightCount);
  DShader_SetBuiltInFloats(s, kShaderUniformLightsPosRange, &posRange[0][0], 4 * kLightCount);
  DShader_SetBuiltInFloats(s, kShaderUniformLightsColour, &lights.colour[0][0], 4 * kLightCount);
  DShader_SetBuiltInInt(s, kShaderUniformLightingEnabled, lights.lightingEnabled ? 1 : 0);
  // The states the device took: while a batch draws they are the ones its draws were queued with
  // (a state set since waits for the end of that batch).
  const RenderStateManager& rs = g_RenderStateManager;
  const int32_t fog = rs.GetAppliedRenderState(kRS_FogEnable) != 0 ? 1 : 0;
  DShader_SetBuiltInInt(s, kShaderUniformVSFogEnabled, fog);
  DShader_SetBuiltInInt(s, kShaderUniformPSFogEnabled, fog);
  float fogStart = 0.0f, fogEnd = 0.0f;
  const uint32_t startWord = rs.GetAppliedRenderState(kRS_FogStart), endWord = rs.GetAppliedRenderState(kRS_FogEnd);
  // The state words carry the bits of a float, so they are copied and not converted: 0x3F800000
  // means 1.0, not about a billion.
  memcpy(&fogStart, &startWord, 4);
  memcpy(&fogEnd, &endWord, 4);
  DShader_SetBuiltInFloats(s, kShaderUniformFogStart, &fogStart, 1);
  // A start of 100 and an end of 300 give 1/200 = 0.005. An end at or before the start gives 1,
  // which avoids a division by zero and a negative range.
  const float rcp = fogEnd - fogStart > 0.0f ? 1.0f / (fogEnd - fogStart) : 1.0f;
  DShader_SetBuiltInFloats(s, kShaderUniformRcpFogRange, &rcp, 1);
  float fogColour[4];
  DShader_ColourFloats(rs.GetAppliedRenderState(kRS_FogColor), 0.003921569f, fogColour);
  DShader_SetBuiltInFloats(s, kShaderUniformFogColour, fogColour, 4);
  DShader_SetBuiltInInt(s, kShaderUniformAlphaTestEnabled,
                        static_cast<int32_t>(rs.GetAppliedRenderState(kRS_AlphaTestEnable)));
  // The reference is divided by 255 to become a fraction: 128 gives about 0.502.
  const float alphaRef = static_cast<float>(rs.GetAppliedRenderState(kRS_AlphaRef)) / 255.0f;
  DShader_SetBuiltInFloats(s, kShaderUniformAlphaRefValue, &alphaRef, 1);
}

// The report is headed by the shader only while it is made: a report that throws (a script's
// shader_set) leaves no context behind for the reports after it.
void DShader_ReportError(const CShader* s) {
  const EventShaderReportScope scope(s->error_in_pixel_stage ? EventShaderKind::kFragment : EventShaderKind::kVertex,
                                     s->name);
  Error_ShowText(s->error.c_str());
}

// One input layout for the inputs from a vertex-format word; false when an input finds nothing to
// read in the format (or the word is unknown).
bool DShader_MakeLayout(uint32_t word, const std::vector<ShaderInput>& inputs, HostGpuInputLayout* out, bool* mismatch) {
  *mismatch = false;
  *out = HostGpuInputLayout();
  auto add = [&](const ShaderInput& in, int components, HostGpuElementType type, int offset) {
    // Inputs past the device's attribute limit are dropped without counting as a mismatch.
    if (out->elementCount >= kHostGpuMaxAttributes) return;
    out->elements[out->elementCount++] = {in.location, components, type, offset};
  };
  if (word & kVertexFormatUserBit) {
    const VertexFormat* f = VertexFormat_Get(static_cast<int32_t>(word));
    // An unknown user format fails without setting mismatch, so Shader_GetInputLayout prints no
    // message for it.
    if (f == nullptr) return false;
    out->stride = static_cast<int>(f->stride);
    for (const ShaderInput& in : inputs) {
      const VertexFormatDeviceElement* found = nullptr;
      // Usage and semantic index must both agree, and the first matching element wins.
      for (const VertexFormatDeviceElement& e : f->device_elements) {
        if (e.usage == in.usage && e.semanticIndex == in.semanticIndex) found = &e;
        if (found != nullptr) break;
      }
      if (found == nullptr) {
        *mismatch = true;
        // Goes on to the remaining inputs; the mismatch alone makes the result false at the end.
        continue;
      }
      // Colour bytes are read as fractions from 0 to 1, UByte4 values stay whole numbers, and the
      // other kinds are floats.
      const HostGpuElementType type = found->kind == kVertexKindColour  ? kHostGpuElementUNorm8
                                      : found->kind == kVertexKindUByte4 ? kHostGpuElementUInt8
                                                                         : kHostGpuElementFloat;
      add(in, static_cast<int>(VertexFormat_ComponentCount(found->kind)), type, static_cast<int>(found->offset));
    }
  } else {
    struct Fixed {
      uint32_t usage;
      int components;
      HostGpuElementType type;
      int offset;
    };
    std::vector<Fixed> fixed;
    if (word == kVertexFormatColour) {
      fixed = {{kVertexUsagePosition, 3, kHostGpuElementFloat, 0}, {kVertexUsageColour, 4, kHostGpuElementUNorm8, 12}};
    } else if (word == kVertexFormatTextured) {
      // Textured vertices hold the texture coordinate first, then the colour and the position
      // last: 8 + 4 + 12 = 24 bytes.
      fixed = {{kVertexUsagePosition, 3, kHostGpuElementFloat, 12},
               {kVertexUsageColour, 4, kHostGpuElementUNorm8, 8},
               {kVertexUsageTexcoord, 2, kHostGpuElementFloat, 0}};
    } else if (word == kVertexFormatNormal) {
      fixed = {{kVertexUsagePosition, 3, kHostGpuElementFloat, 0},
               {kVertexUsageNormal, 3, kHostGpuElementFloat, 12},
               {kVertexUsageColour, 4, kHostGpuElementUNorm8, 24},
               {kVertexUsageTexcoord, 2, kHostGpuElementFloat, 28}};
    } else {
      return false;
    }
    // For the built-in formats the word is itself the vertex size in bytes.
    out->stride = static_cast<int>(word);
    for (const ShaderInput& in : inputs) {
      bool matched = false;
      for (const Fixed& f : fixed) {
        // These formats have one element of each usage, so an input with a semantic index above 0
        // finds nothing and counts as a mismatch.
        if (f.usage == in.usage && in.semanticIndex == 0) {
          add(in, f.components, f.type, f.offset);
          matched = true;
          break;
        }
      }
      if (!matched) *mismatch = true;
    }
  }
  // A shader without any inputs fails here too, with no mismatch set.
  return out->elementCount > 0 && !*mismatch;
}

}  // namespace

// ---- Public functions: the table ---------------------------------------------------------------------

bool Shader_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return Shdr_Refuse(why, "payload of %u bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // Dividing the room that is left avoids the overflow that count * 4 could have. A 12-byte chunk
  // has room for (12 - 4) / 4 = 2 shaders.
  if (count > (chunk.size - 4) / 4) return Shdr_Refuse(why, "list of %u shaders runs past the chunk", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    // A zero offset is an empty slot, which is allowed; Shader_Load leaves it null.
    if (at != 0 && !Shdr_CheckEntry(file, i, at, why)) return false;
  }
  return true;
}

// Replaces the whole table with the chunk's shaders. The names and stage pointers of each CShader
// point into image, so image has to stay in place until Shader_FreeAll.
bool Shader_Load(uint8_t* payload, uint32_t size, uint8_t* image) {
  // The open batch still draws with the applied shader, so it must be drawn before Shader_FreeAll
  // takes that shader away.
  VertexBuilder_Flush();
  Shader_FreeAll();
  const uint32_t count = size >= 4 ? GameFile_U32(payload) : 0;
  g_Shaders.table.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    const uint8_t* e = image + at;
    auto s = std::make_unique<CShader>();
    s->index = static_cast<int32_t>(i);
    s->name = reinterpret_cast<const char*>(image + GameFile_U32(e));
    const uint32_t kindWord = GameFile_U32(e + 4);
    s->kind = static_cast<int32_t>(kindWord & ~kShdrExtendedBit);
    for (int k = 0; k < 6; ++k) s->further[k] = GameFile_U32(e + 8 + 4 * k);
    const uint32_t vertex = GameFile_U32(e + 32), pixel = GameFile_U32(e + 36);
    s->vertex_data = vertex != 0 ? image + vertex : nullptr;
    s->pixel_data = pixel != 0 ? image + pixel : nullptr;
    const int32_t attributes = GameFile_I32(e + 40);
    for (int32_t k = 0; k < attributes; ++k) {
      s->attributes.emplace_back(reinterpret_cast<const char*>(image + GameFile_U32(e + kShdrEntryBaseBytes + 4 * k)));
    }
    // Uses the same sum as the tail in Shdr_CheckEntry.
    const uint8_t* tail = e + kShdrEntryBaseBytes + 4 * static_cast<size_t>(attributes);
    if ((kindWord & kShdrExtendedBit) != 0 && GameFile_I32(tail) >= 1) {
      for (int k = 0; k < 4; ++k) {
        s->blocks[k] = GameFile_U32(tail + 4 + 8 * k);
        s->blockSizes[k] = GameFile_I32(tail + 8 + 8 * k);
      }
    }
    // A false result without has_error means the entry had no stage data at all. Every other
    // failure has already left its own error text in Shader_Compile.
    if (!Shader_LookupBuiltIns(s.get()) && !s->has_error) {
      g_DebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", s->name);
      s->error = "Invalid shader";
      s->has_error = true;
    }
    // Shaders that failed stay in the table, so that their ids and names still resolve and
    // Shader_Apply can report the error. Moving the pointer does not move the CShader, so
    // DeviceShader::owner stays valid.
    g_Shaders.table[i] = std::move(s);
  }
  // Built only once the table is complete, as the lookups are handed the array itself and it must
  // not grow afterwards.
  g_Shaders.names.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    if (g_Shaders.table[i] != nullptr) g_Shaders.names[i] = g_Shaders.table[i]->name;
  }
  Asset_SetNames(kAssetKindShader, g_Shaders.names.data(), static_cast<int32_t>(count));
  return true;
}

// Checker and reader belong together under one tag: Shader_Load relies on Shader_CheckChunk having
// accepted the offsets it follows.
void Shader_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("SHDR"), Shader_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("SHDR"), kChunkPass2,
                          [](uint8_t* payload, uint32_t size, uint8_t* image) { Shader_Load(payload, size, image); });
}

// Makes the device shader when both stages are there. With just one, that pointer is taken as
// error text. With neither it returns false and leaves has_error alone, which Shader_Load
// recognises.
bool Shader_Compile(CShader* s) {
  // Set first, so that after any failure DShader_Of gives null and the lookups, setters and draws
  // all refuse this shader.
  s->device_shader = -1;
  if (s->vertex_data != nullptr && s->pixel_data != nullptr) {
    const int32_t result = DeviceShader_Create(s);
    if (result >= 0) {
      s->device_shader = result;
      return true;
    }
    s->has_error = true;
    s->error_in_pixel_stage = result == -2 ? 1 : 0;
    s->error = result == -2 ? "Pixel shader not compatible with this device" : "Vertex shader not compatible with this device";
    // The device's own log goes only to the debug console; the error shown later by Shader_Apply
    // is the fixed text above.
    const char* log = HostGpu_GetLastError();
    if (log != nullptr && *log != '\0') g_DebugConsole->Output("%s: %s\n", s->name, log);
    return false;
  }
  if (s->vertex_data != nullptr || s->pixel_data != nullptr) {
    s->has_error = true;
    // The flag names the stage whose slot holds the text, and it decides the heading of the
    // report.
    s->error_in_pixel_stage = s->pixel_data != nullptr ? 1 : 0;
    s->error = reinterpret_cast<const char*>(s->vertex_data != nullptr ? s->vertex_data : s->pixel_data);
  }
  return false;
}

bool Shader_LookupBuiltIns(CShader* s) {
  if (!Shader_Compile(s)) return false;
  s->base_texture_stage = Shader_GetSamplerIndex(s, kShaderBaseTextureName);
  // Names the shader does not use give -1, which the built-in setters skip.
  for (int32_t k = 0; k < kShaderBuiltinUniformCount; ++k) s->uniforms[k] = Shader_GetUniformIndex(s, kShaderBuiltinUniformNames[k]);
  return true;
}

CShader* Shader_Get(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_Shaders.table.size()) return nullptr;
  return g_Shaders.table[static_cast<size_t>(id)].get();
}

bool Shader_Exists(int32_t id) { return Shader_Get(id) != nullptr; }

// Never returns null: an unknown id, an empty slot or a missing name gives the placeholder text.
const char* Shader_GetName(int32_t id) {
  const CShader* s = Shader_Get(id);
  return s != nullptr && s->name != nullptr ? s->name : "<undefined>";
}

// Case matters, and of two shaders with the same name the lower id is found. A null name gives -1.
int32_t Shader_Find(const char* name) {
  for (size_t i = 0; i < g_Shaders.table.size(); ++i) {
    const CShader* s = g_Shaders.table[i].get();
    if (s != nullptr && name != nullptr && strcmp(s->name, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Appends the ids of the filled slots and leaves what the list already holds.
void Shader_ListIds(std::vector<int32_t>* list) {
  for (size_t i = 0; i < g_Shaders.table.size(); ++i) {
    if (g_Shaders.table[i] != nullptr) list->push_back(static_cast<int32_t>(i));
  }
}

// Counts empty slots too, so it is the upper bound for ids and not the number of usable shaders.
int32_t Shader_Count() { return static_cast<int32_t>(g_Shaders.table.size()); }

// ---- Public functions: selection ---------------------------------------------------------------------

void Shader_Set(CShader* s) {
  if (s == g_Shaders.requested) return;
  g_Shaders.requested = s;
  // Going back to the applied shader cancels the change: with A applied, setting B and then A
  // leaves nothing pending, so the batch need not be broken.
  g_Shaders.changePending = s != g_Shaders.applied;
}

void Shader_Apply() {
  // The queued vertices belong to the shader applied so far and must be drawn before it is
  // replaced.
  VertexBuilder_Flush();
  g_Shaders.applied = g_Shaders.requested;
  g_Shaders.changePending = false;
  CShader* s = g_Shaders.applied;
  if (s != nullptr && s->has_error) DShader_ReportError(s);
  if (s == nullptr) {
    g_Shaders.textureStage = 0;
    return;
  }
  g_Shaders.textureStage = s->base_texture_stage;
  // A shader that failed to compile has no device shader and so nowhere to put the values.
  if (DShader_Of(s) != nullptr) DShader_LoadBuiltIns(s);
}

// Selects by id, with -1 for no shader. An id outside the table is an error; an empty slot is
// ignored and the current selection stays.
void Shader_SetById(int32_t id) {
  if (id == -1) {
    if (g_Shaders.requested != nullptr) Shader_Set(nullptr);
  } else if (id < 0 || static_cast<size_t>(id) >= g_Shaders.table.size()) {
    Error_Show("Illegal shader handle");
    return;
  } else if (CShader* s = Shader_Get(id); s != nullptr) {
    Shader_Set(s);
  }
  // This also carries out a change that an earlier Shader_Set left pending, whatever id was given
  // here.
  if (g_Shaders.changePending) Shader_Apply();
}

void Shader_Reset() {
  VertexBuilder_Flush();
  Shader_SetById(-1);
}

CShader* Shader_GetRequested() { return g_Shaders.requested; }
CShader* Shader_GetApplied() { return g_Shaders.applied; }
bool Shader_ChangePending() { return g_Shaders.changePending; }
int32_t Shader_GetBatchTextureStage() { return g_Shaders.textureStage; }

// ---- Public functions: uniforms ----------------------------------------------------------------------

int32_t Shader_GetSamplerIndex(const CShader* s, const char* name) {
  const DeviceShader* ds = DShader_Of(s);
  if (ds == nullptr || name == nullptr) return -1;
  const std::string prefixed = std::string("sampler__") + name;
  for (const DeviceShaderSampler& sampler : ds->samplers) {
    if (sampler.name == name || sampler.name == prefixed) return sampler.slot;
  }
  return -1;
}

// Returns a position in the uniform table, which is valid only while this same shader is applied.
// The name is also tried with a leading underscore.
int32_t Shader_GetUniformIndex(const CShader* s, const char* name) {
  const DeviceShader* ds = DShader_Of(s);
  if (ds == nullptr || name == nullptr) return -1;
  const std::string prefixed = std::string("_") + name;
  for (size_t i = 0; i < ds->uniforms.size(); ++i) {
    if (ds->uniforms[i].name == name || ds->uniforms[i].name == prefixed) return static_cast<int32_t>(i);
  }
  return -1;
}

// The count is held between 1 and 4, so a count of 0 still writes one value and a count of 9 reads
// no further than values[3].
bool Shader_SetUniformF(int32_t uniform, int32_t count, const float values[4]) {
  return DShader_SetUniformBetweenDraws(uniform, values, std::clamp(count, 1, 4) * 4);
}

bool Shader_SetUniformI(int32_t uniform, int32_t count, const int32_t values[4]) {
  return DShader_SetUniformBetweenDraws(uniform, values, std::clamp(count, 1, 4) * 4);
}

namespace {

bool Shader_SetArray(const char* name, int32_t uniform, int32_t count, const void* values) {
  DeviceShader* ds = nullptr;
  DeviceShaderUniform* u = nullptr;
  if (!DShader_Uniform(uniform, &ds, &u) || count <= 0) return false;
  // The limit counts single values: an array of 8 four-column vectors takes 1 * 4 * 8 = 32. If
  // Error_Show returns, the write goes on and DShader_SetUniformData applies its own size limits.
  if (count > u->rows * u->columns * std::max(u->elements, 1)) Error_Show("%s: Array too large for shader", name);
  // Keeps count * 4 within the 32-bit byte count passed on below.
  if (static_cast<int64_t>(count) * 4 > INT32_MAX) return false;
  return DShader_SetBytesBetweenDraws(ds, *u, static_cast<const uint8_t*>(values), count * 4);
}

}  // namespace

bool Shader_SetUniformFArray(int32_t uniform, int32_t count, const float* values) {
  return Shader_SetArray("shader_set_uniform_f_array", uniform, count, values);
}

bool Shader_SetUniformIArray(int32_t uniform, int32_t count, const int32_t* values) {
  return Shader_SetArray("shader_set_uniform_i_array", uniform, count, values);
}

bool Shader_SetUniformMatrices(int32_t uniform, int32_t count, const float* matrices) {
  // A matrix is 16 floats or 64 bytes; the upper limit keeps count * 64 from overflowing.
  if (count <= 0 || count > INT32_MAX / 64) return false;
  return DShader_SetUniformBetweenDraws(uniform, matrices, count * 64);
}

// Reads the CPU copy, so a value not yet sent to the device is seen. Array elements come back with
// their 16-byte spacing. A null out only asks for the size; -1 means there is no such uniform.
int32_t Shader_ReadUniform(int32_t uniform, std::vector<uint8_t>* out) {
  DeviceShader* ds = nullptr;
  DeviceShaderUniform* u = nullptr;
  if (!DShader_Uniform(uniform, &ds, &u)) return -1;
  const uint8_t* at = ds->buffers[static_cast<size_t>(u->buffer_index)].data.data() + u->offset;
  if (out != nullptr) out->assign(at, at + u->size);
  return u->size;
}

// ---- Public functions: device shaders -----------------------------------------------------------------

int32_t DeviceShader_Create(const CShader* s) {
  // The record joins the list only after a successful build, so a failure uses up no index. Both
  // stage pointers must be set, which Shader_Compile checks before the call.
  auto ds = std::make_unique<DeviceShader>();
  ds->owner = s;
  Shdr_ReadStage(s->vertex_data, &ds->vertex);
  Shdr_ReadStage(s->pixel_data, &ds->pixel);
  ds->attributeNames = s->attributes;
  const int32_t result = DShader_Build(ds.get());
  if (result < 0) return result;
  g_Shaders.devices.push_back(std::move(ds));
  return static_cast<int32_t>(g_Shaders.devices.size() - 1);
}

void DeviceShader_ReleaseAll() {
  // The records stay in the list without their programs, so the indices held by the shaders still
  // fit when the programs are made again.
  for (std::unique_ptr<DeviceShader>& ds : g_Shaders.devices) DShader_Release(ds.get());
}

void DeviceShader_RecreateAll() {
  for (std::unique_ptr<DeviceShader>& ds : g_Shaders.devices) {
    // Programs that still exist are left alone. If a rebuild fails the program stays null, and
    // DeviceShader_Prepare returns false for that shader.
    if (ds->program == nullptr) DShader_Build(ds.get());
  }
}

const HostGpuInputLayout* Shader_GetInputLayout(uint32_t word, ShaderInputLayoutCache* cache,
                                                const std::vector<ShaderInput>& inputs) {
  std::vector<ShaderInputLayoutCache::Entry>& entries = cache->entries;
  // Draws in a row tend to share a format, so the last entry used is tried before the search.
  if (cache->last >= 0 && static_cast<size_t>(cache->last) < entries.size() &&
      entries[static_cast<size_t>(cache->last)].word == word) {
    const ShaderInputLayoutCache::Entry& e = entries[static_cast<size_t>(cache->last)];
    return e.valid ? &e.layout : nullptr;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].word != word) continue;
    cache->last = static_cast<int32_t>(i);
    return entries[i].valid ? &entries[i].layout : nullptr;
  }
  ShaderInputLayoutCache::Entry entry;
  entry.word = word;
  bool mismatch = false;
  // Failures are stored like successes: a bad pairing of shader and format is worked out, and its
  // message printed, once per cache and not at every draw.
  entry.valid = DShader_MakeLayout(word, inputs, &entry.layout, &mismatch);
  if (mismatch) {
    g_DebugConsole->Output("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
  }
  entries.push_back(entry);
  cache->last = static_cast<int32_t>(entries.size() - 1);
  // The pointer leads into the vector, and adding a further format may move the entries. Use it
  // before the next call on the same cache and do not keep it.
  return entries.back().valid ? &entries.back().layout : nullptr;
}

// Gets the applied shader ready for a draw in the given vertex format: built-ins loaded, layout
// found, changed uniforms sent. On false the caller must not use program, which is only set once a
// layout has been found.
bool DeviceShader_Prepare(uint32_t word, HostGpuProgram** program, const HostGpuInputLayout** layout) {
  const CShader* s = g_Shaders.applied;
  DeviceShader* ds = DShader_Of(s);
  if (ds == nullptr || ds->program == nullptr) return false;
  // The engine's state may have moved since the shader was applied (matrices, fog, lights).
  DShader_LoadBuiltIns(s);
  *layout = Shader_GetInputLayout(word, &ds->layouts, ds->vertex.inputs);
  if (*layout == nullptr) return false;
  *program = ds->program;
  for (DeviceShaderConstantBuffer& cb : ds->buffers) {
    if (!cb.dirty) continue;
    // Sends every uniform, as the one flag does not say which of them changed. It runs after the
    // built-ins are loaded, so their changes go up with this draw.
    for (const DeviceShaderUniform& u : ds->uniforms) {
      HostGpu_SetProgramUniform(ds->program, u.info, cb.data.data() + u.offset);
    }
    cb.dirty = false;
  }
  return true;
}

// Empties everything and is also the first step of a load. It does not flush, so a caller with an
// open batch must draw it first, as Shader_Load does.
void Shader_FreeAll() {
  // The lookups must let go of the name array before it is cleared.
  Asset_SetNames(kAssetKindShader, nullptr, 0);
  g_Shaders.names.clear();
  // Clearing the list would only drop the records; the device programs have to be released through
  // them first.
  DeviceShader_ReleaseAll();
  g_Shaders.devices.clear();
  g_Shaders.table.clear();
  // Both pointers lead into the table that was just cleared and would dangle otherwise.
  g_Shaders.requested = nullptr;
  g_Shaders.applied = nullptr;
  g_Shaders.changePending = false;
  g_Shaders.textureStage = 0;
}
