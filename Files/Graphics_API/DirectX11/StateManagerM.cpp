// StateManagerM: the device state shadow and its apply step (see the header).
#include "Files/Graphics_API/DirectX11/StateManagerM.h"

#include <cstring>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "host/gpu/HostGpu.h"

// All dirty bits start set, so the first StateManager_Apply with a device present builds each
// state group. The null buffers are made by StateManager_Upload when their constants are first
// sent.
StateManagerRecord g_StateManager = {kStateDirtyAll, nullptr, nullptr, nullptr, nullptr};
// Zero until written, and GR_D3D_ResetStateShadow fills only part of it. A colourWriteMask still
// at 0, for instance, lets no colour channel through until kRS_ColorWriteEnable is set.
DeviceStateShadow g_DeviceState;
// Duplicates g_DeviceState.lighting, so the code that changes one must change the other: the
// kRS_Lighting case, the reset and the restore each do.
bool g_DeviceLighting = false;
uint32_t g_DeviceAmbientColour = 0;
DeviceLight g_DeviceLights[kMaxLights];

namespace {

// One slot, not a stack: a second save before the restore overwrites the first.
DeviceStateShadow g_DeviceStateSaved;

// Direct3D 11 values the shadow turns into.
constexpr uint32_t kD3DBlendZero = 1;
constexpr uint32_t kD3DBlendSrcAlpha = 5;
constexpr uint32_t kD3DBlendInvSrcAlpha = 6;
constexpr uint32_t kD3DBlendDestAlpha = 7;
constexpr uint32_t kD3DBlendInvDestAlpha = 8;
constexpr uint32_t kD3DComparisonAlways = 8;
constexpr uint32_t kD3DStencilKeep = 1;
constexpr uint32_t kD3DCullNone = 1;
constexpr uint32_t kD3DCullFront = 2;
constexpr uint32_t kD3DCullBack = 3;
constexpr uint32_t kD3DFillWireframe = 2;
constexpr uint32_t kD3DFillSolid = 3;
constexpr uint32_t kD3DAddressWrap = 1;
constexpr uint32_t kD3DAddressClamp = 3;
// The linear bits for min, mag and mip (0x10, 0x4, 0x1) plus the anisotropic bit 0x40.
constexpr uint32_t kD3DFilterAnisotropic = 0x55;

// Float states travel through the integer setters as raw bits, so this reinterprets rather than
// converts: 0x3F800000 gives 1.0.
float StateManager_Float(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Engine factors 2 to 11, 14 and 15 already carry Direct3D 11's numbers and pass through. The
// rest, 0, 12 and 13 among them, become zero.
uint32_t StateManager_BlendFactor(uint32_t engine) {
  return (engine >= 2 && engine <= 11) || engine == 14 || engine == 15 ? engine : kD3DBlendZero;
}

// Direct3D 11 rejects colour factors in the alpha half of a blend, so each is swapped for its
// alpha counterpart: 3 (source colour) becomes 5, 10 (inverse destination colour) becomes 8.
uint32_t StateManager_AlphaBlendFactor(uint32_t engine) {
  switch (engine) {
    case 3:
    case 5: return kD3DBlendSrcAlpha;
    case 4:
    case 6: return kD3DBlendInvSrcAlpha;
    case 7:
    case 9: return kD3DBlendDestAlpha;
    case 8:
    case 10: return kD3DBlendInvDestAlpha;
    default: return StateManager_BlendFactor(engine);
  }
}

// The table is needed because engine values 1 and 2 are in the opposite order to Direct3D 11's
// subtract (2) and reverse subtract (3). A value past the table means add.
uint32_t StateManager_BlendOp(uint32_t engine) {
  static const uint32_t kOps[] = {1, 3, 2, 4, 5};  // add, reverse subtract, subtract, min, max
  return engine < 5 ? kOps[engine] : 1;
}

// 0 and anything above 7 mean "always", so an unset function lets the test pass.
uint32_t StateManager_Comparison(uint32_t engine) { return engine >= 1 && engine <= 7 ? engine : kD3DComparisonAlways; }
uint32_t StateManager_StencilOp(uint32_t engine) { return engine >= 2 && engine <= 8 ? engine : kD3DStencilKeep; }

// Builds the Direct3D 11 filter value bit by bit: linear min and mag with point mip gives 0x10 +
// 0x4 = 0x14. A mip filter of 2 selects anisotropic filtering whatever min and mag say.
uint32_t StateManager_Filter(int stage) {
  const DeviceStateShadow& s = g_DeviceState;
  if (s.mipFilter[stage] == 2) return kD3DFilterAnisotropic;
  return (s.minFilter[stage] == 1 ? 0x10u : 0u) | (s.magFilter[stage] == 1 ? 0x4u : 0u) | (s.mipFilter[stage] == 1 ? 0x1u : 0u);
}

void StateManager_PutWord(uint8_t* out, int offset, uint32_t word) { memcpy(out + offset, &word, 4); }
void StateManager_PutFloat(uint8_t* out, int offset, float value) { memcpy(out + offset, &value, 4); }

// Made on first use (and again after a device loss released it), then filled whole.
void StateManager_Upload(HostGpuBuffer*& buffer, int size, const uint8_t* data, HostGpuShaderStage stage, int slot) {
  HostGpuDevice* device = GR_D3D_Device();
  // The pointer is taken by reference, so the new buffer is kept in g_StateManager and reused by
  // later uploads.
  if (buffer == nullptr) buffer = HostGpu_CreateBuffer(device, kHostGpuConstantBuffer, size, false);
  if (buffer == nullptr) return;
  HostGpu_UpdateBuffer(buffer, data, size);
  HostGpu_SetConstantBuffer(device, stage, slot, buffer);
}

// Slots are fixed by the built-in shaders: vertex stage 0 matrices, 1 fog, 2 lights, and pixel
// stage 0. The bits are only read here; StateManager_Apply clears them.
void StateManager_ApplyConstants(uint32_t dirty) {
  if (dirty & kStateDirtyMatrices) {
    uint8_t data[kMatrixBufferBytes];
    // Three 64-byte matrices fill the 192 bytes: world at 0, world-view at 64, and world-view with
    // projection at 128, multiplied here on each upload.
    memcpy(data, Graphics_GetMatrixPtr(kMatrixWorld), 64);
    memcpy(data + 64, Graphics_GetMatrixPtr(kMatrixWorldView), 64);
    float wvp[16];
    Matrix_Multiply(wvp, Graphics_GetMatrixPtr(kMatrixWorldView), Graphics_GetMatrixPtr(kMatrixProjection));
    memcpy(data + 128, wvp, 64);
    StateManager_Upload(g_StateManager.matrixBuffer, kMatrixBufferBytes, data, kHostGpuVertexStage, 0);
  }
  if (dirty & kStateDirtyFogConstants) {
    uint8_t data[kFogBufferBytes];
    StateManager_FillFogConstants(data);
    StateManager_Upload(g_StateManager.fogBuffer, kFogBufferBytes, data, kHostGpuVertexStage, 1);
  }
  if (dirty & kStateDirtyLightConstants) {
    uint8_t data[kLightBufferBytes];
    StateManager_FillLightConstants(data);
    StateManager_Upload(g_StateManager.lightBuffer, kLightBufferBytes, data, kHostGpuVertexStage, 2);
  }
  if (dirty & kStateDirtyPixelConstants) {
    uint8_t data[kPixelBufferBytes];
    StateManager_FillPixelConstants(data);
    StateManager_Upload(g_StateManager.pixelBuffer, kPixelBufferBytes, data, kHostGpuPixelStage, 0);
  }
}

void StateManager_ApplyObjects(uint32_t dirty) {
  HostGpuDevice* device = GR_D3D_Device();
  const DeviceStateShadow& s = g_DeviceState;
  if (dirty & kStateDirtyBlend) {
    HostGpuBlendDesc d;
    d.enable = s.blendEnable;
    d.source = StateManager_BlendFactor(s.srcBlend);
    d.destination = StateManager_BlendFactor(s.destBlend);
    d.op = StateManager_BlendOp(s.blendOp);
    // Without separate alpha the colour factors are used but still go through the alpha mapping,
    // so a srcBlend of 9 blends colour with 9 and alpha with 7.
    d.sourceAlpha = StateManager_AlphaBlendFactor(s.separateAlpha ? s.srcBlendAlpha : s.srcBlend);
    d.destinationAlpha = StateManager_AlphaBlendFactor(s.separateAlpha ? s.destBlendAlpha : s.destBlend);
    d.opAlpha = StateManager_BlendOp(s.separateAlpha ? s.blendOpAlpha : s.blendOp);
    d.writeMask = s.colourWriteMask & 0xF;
    HostGpu_SetBlendState(device, d);
  }
  if (dirty & kStateDirtyDepthStencil) {
    HostGpuDepthStencilDesc d;
    d.depthEnable = s.depthEnable;
    d.depthWrite = s.depthWrite;
    d.depthFunc = StateManager_Comparison(s.depthFunc);
    d.stencilEnable = s.stencilEnable;
    // The shadow holds 32-bit masks but the descriptor takes eight bits, so 0x1FF is sent as 0xFF.
    d.readMask = static_cast<uint8_t>(s.stencilReadMask);
    d.writeMask = static_cast<uint8_t>(s.stencilWriteMask);
    d.failOp = StateManager_StencilOp(s.stencilFail);
    d.depthFailOp = StateManager_StencilOp(s.stencilDepthFail);
    d.passOp = StateManager_StencilOp(s.stencilPass);
    d.func = StateManager_Comparison(s.stencilFunc);
    // The reference value goes beside the descriptor, not in it, which is why kRS_StencilRef marks
    // the depth-stencil group.
    HostGpu_SetDepthStencilState(device, d, s.stencilRef);
  }
  if (dirty & kStateDirtyRasterizer) {
    HostGpuRasterizerDesc d;
    d.fillMode = s.fillMode == 1 || s.fillMode == 2 ? kD3DFillWireframe : kD3DFillSolid;
    // 1 culls front faces and 2 back faces; any other value, including the 0 set by the reset,
    // culls nothing.
    d.cullMode = s.cullMode == 1 ? kD3DCullFront : s.cullMode == 2 ? kD3DCullBack : kD3DCullNone;
    // Not taken from the shadow: the scissor test stays on, so drawing is clipped to the device's
    // current scissor rectangle.
    d.scissorEnable = true;
    HostGpu_SetRasterizerState(device, d);
  }
  for (int stage = 0; stage < kSamplerStageCount; ++stage) {
    // Each stage has its own bit, so only changed samplers are rebuilt: stage 3 is 0x10 << 3 =
    // 0x80.
    if ((dirty & (kStateDirtySamplerBase << stage)) == 0) continue;
    HostGpuSamplerDesc d;
    d.filter = StateManager_Filter(stage);
    // Only 0 wraps; any other engine address value clamps.
    d.addressU = s.addressU[stage] == 0 ? kD3DAddressWrap : kD3DAddressClamp;
    d.addressV = s.addressV[stage] == 0 ? kD3DAddressWrap : kD3DAddressClamp;
    d.addressW = kD3DAddressClamp;
    d.mipBias = s.levelBias[stage];
    d.maxAnisotropy = s.maxAnisotropy[stage];
    d.minLevel = s.minLevel[stage];
    d.maxLevel = s.maxLevel[stage];
    HostGpu_SetSampler(device, stage, d);
  }
}

}  // namespace

// Touches only the shadow and the dirty bits; the device sees the result at the next
// StateManager_Apply. Values are not compared with the old ones, so writing the same value still
// marks its group.
void GR_D3D_SetRenderState(int index, uint32_t value) {
  DeviceStateShadow& s = g_DeviceState;
  uint32_t& dirty = g_StateManager.dirty;
  const bool on = value != 0;
  switch (index) {
    case kRS_ZEnable: s.depthEnable = on; dirty |= kStateDirtyDepthStencil; break;
    case kRS_FillMode: s.fillMode = value; dirty |= kStateDirtyRasterizer; break;
    case kRS_ZWriteEnable: s.depthWrite = on; dirty |= kStateDirtyDepthStencil; break;
    case kRS_AlphaTestEnable: s.alphaTestEnable = on; dirty |= kStateDirtyPixelConstants; break;
    case kRS_SrcBlend: s.srcBlend = value; dirty |= kStateDirtyBlend; break;
    case kRS_DestBlend: s.destBlend = value; dirty |= kStateDirtyBlend; break;
    case kRS_CullMode: s.cullMode = value; dirty |= kStateDirtyRasterizer; break;
    case kRS_ZFunc: s.depthFunc = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_AlphaRef: s.alphaRef = value; dirty |= kStateDirtyPixelConstants; break;
    case kRS_AlphaBlendEnable: s.blendEnable = on; dirty |= kStateDirtyBlend; break;
    // Both stages read this switch, from word 0 of the pixel buffer and word 1 of the fog buffer,
    // so both must be sent again.
    case kRS_FogEnable: s.fogEnable = on; dirty |= kStateDirtyPixelConstants | kStateDirtyFogConstants; break;
    case kRS_FogColor: s.fogColour = value; dirty |= kStateDirtyPixelConstants; break;
    case kRS_FogStart: s.fogStart = StateManager_Float(value); dirty |= kStateDirtyFogConstants; break;
    case kRS_FogEnd: s.fogEnd = StateManager_Float(value); dirty |= kStateDirtyFogConstants; break;
    case kRS_Lighting:
      s.lighting = on;
      g_DeviceLighting = on;
      // The lighting flag is the first word of the fog buffer, not part of the light buffer, hence
      // the fog bit.
      dirty |= kStateDirtyFogConstants;
      break;
    case kRS_ColorWriteEnable: s.colourWriteMask = value; dirty |= kStateDirtyBlend; break;
    case kRS_StencilEnable: s.stencilEnable = on; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilFail: s.stencilFail = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilZFail: s.stencilDepthFail = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilPass: s.stencilPass = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilFunc: s.stencilFunc = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilRef: s.stencilRef = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilReadMask: s.stencilReadMask = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_StencilWriteMask: s.stencilWriteMask = value; dirty |= kStateDirtyDepthStencil; break;
    case kRS_SeparateAlphaBlendEnable: s.separateAlpha = on; dirty |= kStateDirtyBlend; break;
    case kRS_SrcBlendAlpha: s.srcBlendAlpha = value; dirty |= kStateDirtyBlend; break;
    case kRS_DestBlendAlpha: s.destBlendAlpha = value; dirty |= kStateDirtyBlend; break;
    case kRS_BlendOp: s.blendOp = value; dirty |= kStateDirtyBlend; break;
    case kRS_BlendOpAlpha: s.blendOpAlpha = value; dirty |= kStateDirtyBlend; break;
    default: break;  // states the device does not use
  }
}

void GR_D3D_SetSamplerState(int stage, int index, uint32_t value) {
  // Keeps the stage inside the per-stage arrays and its dirty bit inside the sampler bits.
  if (stage < 0 || stage >= kSamplerStageCount) return;
  DeviceStateShadow& s = g_DeviceState;
  switch (index) {
    case kSS_MagFilter: s.magFilter[stage] = value; break;
    case kSS_MinFilter: s.minFilter[stage] = value; break;
    case kSS_AddressU: s.addressU[stage] = value; break;
    case kSS_AddressV: s.addressV[stage] = value; break;
    case kSS_MipFilter: s.mipFilter[stage] = value; break;
    case kSS_MinMip: s.minLevel[stage] = StateManager_Float(value); break;
    case kSS_MaxMip: s.maxLevel[stage] = StateManager_Float(value); break;
    case kSS_MipBias: s.levelBias[stage] = StateManager_Float(value); break;
    case kSS_MaxAniso: s.maxAnisotropy[stage] = value; break;
    // Returns rather than breaks, so an unknown state marks no sampler dirty.
    default: return;
  }
  // A stage without a texture samples nothing; binding one marks it (TexturesM).
  if (GR_D3D_GetStageTexture(stage) != nullptr) g_StateManager.dirty |= kStateDirtySamplerBase << stage;
}

// Resets only the fields listed; stencil, fog, samplers, blend operations and the write mask keep
// their values.
void GR_D3D_ResetStateShadow() {
  DeviceStateShadow& s = g_DeviceState;
  // 2 is "one" and 1 is "zero" in Direct3D 11, so the source would replace the destination if
  // blending were turned on.
  s.srcBlend = s.srcBlendAlpha = 2;
  s.destBlend = s.destBlendAlpha = 1;
  s.cullMode = 0;
  s.lighting = true;
  g_DeviceLighting = true;
  s.blendEnable = false;
  s.depthEnable = true;
  s.fillMode = 3;
  g_StateManager.dirty |= kStateDirtyRestored;
}

void GR_D3D_SaveStateShadow() { g_DeviceStateSaved = g_DeviceState; }

// Expects an earlier GR_D3D_SaveStateShadow; without one the zeroed copy is restored. Matrices and
// lights live outside the shadow, so their bits are not marked.
void GR_D3D_RestoreStateShadow() {
  g_DeviceState = g_DeviceStateSaved;
  g_DeviceLighting = g_DeviceState.lighting;
  g_StateManager.dirty |= kStateDirtyRestored;
}

void StateManager_Apply(bool withConstants) {
  const uint32_t dirty = g_StateManager.dirty;
  // Without a device the bits are kept, so the changes are applied once one exists.
  if (dirty == 0 || GR_D3D_Device() == nullptr) return;
  if (withConstants) StateManager_ApplyConstants(dirty);
  StateManager_ApplyObjects(dirty);
  // Constant groups stay pending until the built-in shaders next draw.
  g_StateManager.dirty = dirty & (withConstants ? 0u : kStateDirtyConstants);
}

// Sets no dirty bits: a released buffer is made and bound again only when its constant group is
// next dirty at a built-in draw.
void StateManager_ReleaseObjects() {
  for (HostGpuBuffer** buffer : {&g_StateManager.matrixBuffer, &g_StateManager.lightBuffer, &g_StateManager.pixelBuffer,
                                 &g_StateManager.fogBuffer}) {
    HostGpu_ReleaseBuffer(*buffer);
    *buffer = nullptr;
  }
}

void StateManager_FillFogConstants(uint8_t out[kFogBufferBytes]) {
  const DeviceStateShadow& s = g_DeviceState;
  const float range = s.fogEnd - s.fogStart;
  StateManager_PutWord(out, 0, s.lighting ? 1 : 0);
  StateManager_PutWord(out, 4, s.fogEnable ? 1 : 0);
  StateManager_PutFloat(out, 8, s.fogStart);
  // Stores the reciprocal so the shader can multiply: start 100 and end 300 give 1/200 = 0.005. An
  // empty or reversed range gives 1, which avoids dividing by zero.
  StateManager_PutFloat(out, 12, range > 0.0f ? 1.0f / range : 1.0f);
}

void StateManager_FillPixelConstants(uint8_t out[kPixelBufferBytes]) {
  const DeviceStateShadow& s = g_DeviceState;
  // Bytes 24 to 31 are written by nothing below, so this keeps stack contents out of the upload.
  memset(out, 0, kPixelBufferBytes);
  StateManager_PutWord(out, 0, s.fogEnable ? 1 : 0);
  // Red is the lowest byte: 0x00FF8000 puts 0 at offset 4, about 0.502 at 8 and 1.0 at 12.
  for (int c = 0; c < 3; ++c) StateManager_PutFloat(out, 4 + 4 * c, static_cast<float>((s.fogColour >> (8 * c)) & 0xFF) / 255.0f);
  StateManager_PutWord(out, 16, s.alphaTestEnable ? 1 : 0);
  // The engine's 0 to 255 reference becomes the shader's 0 to 1 scale, so 128 gives about 0.502.
  StateManager_PutFloat(out, 20, static_cast<float>(s.alphaRef) / 255.0f);
}

void StateManager_FillLightConstants(uint8_t out[kLightBufferBytes]) {
  memset(out, 0, kLightBufferBytes);
  for (int c = 0; c < 4; ++c) StateManager_PutFloat(out, 4 * c, static_cast<float>((g_DeviceAmbientColour >> (8 * c)) & 0xFF) / 255.0f);
  constexpr int kDirectionalTable = 16;
  // Ambient takes 16 bytes, then come two tables of eight 32-byte entries: directional at 16,
  // point at 272, ending at 528, which is kLightBufferBytes. Changing kMaxLights means changing
  // that size and the shaders' layout too.
  constexpr int kPointTable = 16 + kMaxLights * 32;
  // An unused entry points up with unit range and no colour.
  const float unused[8] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < kMaxLights; ++i) {
    const DeviceLight& light = g_DeviceLights[i];
    // Each light index has an entry in both tables, and at most one is live; the other gets the
    // unused values, so a light that changes kind leaves nothing behind.
    for (int table : {kDirectionalTable, kPointTable}) {
      float entry[8];
      memcpy(entry, unused, sizeof entry);
      // Any kind other than 1 counts as directional.
      const bool mine = light.enabled && ((table == kPointTable) == (light.kind == 1));
      if (mine) {
        entry[0] = light.x;
        entry[1] = light.y;
        entry[2] = light.z;
        entry[3] = light.range;
        for (int c = 0; c < 4; ++c) entry[4 + c] = static_cast<float>((light.colour >> (8 * c)) & 0xFF) / 255.0f;
        // The light colour has no alpha in its top byte, so the value the loop just wrote is
        // replaced by 1; unused entries have 0 here.
        entry[7] = 1.0f;
      }
      // Point light 2, for example, lands at 272 + 2 * 32 = 336.
      memcpy(out + table + i * 32, entry, sizeof entry);
    }
  }
}
