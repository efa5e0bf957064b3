// StateManagerM: the device state shadow in Direct3D 11 terms (blend, depth-stencil, rasterizer,
// eight samplers) and the values the built-in shaders read, turned into device state right before
// each draw.
//
// The render-state manager writes engine states into the shadow, each write marking its group
// dirty; StateManager_Apply rebuilds only the dirty groups, and uploads the constant groups only
// when the built-in shaders draw (a user shader takes the same values as its own uniforms), so
// those stay pending until a built-in draw.
// Owns: the shadow, its saved copy, the dirty flags, the constant buffers.
// Threads: main thread only.
#pragma once

#include <cstdint>

struct HostGpuBuffer;

constexpr uint32_t kStateDirtyMatrices = 0x1;
constexpr uint32_t kStateDirtyBlend = 0x2;
constexpr uint32_t kStateDirtyDepthStencil = 0x4;
constexpr uint32_t kStateDirtyRasterizer = 0x8;
constexpr uint32_t kStateDirtySamplerBase = 0x10;  // << stage
constexpr uint32_t kStateDirtySamplers = 0xFF0;
constexpr uint32_t kStateDirtyPixelConstants = 0x1000;
constexpr uint32_t kStateDirtyFogConstants = 0x2000;
constexpr uint32_t kStateDirtyLightConstants = 0x4000;
constexpr uint32_t kStateDirtyConstants = 0x7001;
constexpr uint32_t kStateDirtyRestored = 0x3FFE;
constexpr uint32_t kStateDirtyAll = 0xFFFFFFFFu;

// Byte sizes of the constant buffers, in the built-in shaders' layout.
constexpr int kMatrixBufferBytes = 192;
constexpr int kFogBufferBytes = 16;
constexpr int kLightBufferBytes = 528;
constexpr int kPixelBufferBytes = 32;
constexpr int kMaxLights = 8;

struct DeviceStateShadow {
  uint32_t srcBlend, destBlend, srcBlendAlpha, destBlendAlpha, blendOp, blendOpAlpha;
  uint32_t colourWriteMask;
  // Off, alpha blends with the colour's factors and operation; on, with its own.
  bool separateAlpha;
  bool blendEnable, depthEnable;
  uint32_t depthFunc;
  bool depthWrite, lighting;
  uint32_t cullMode, fillMode;
  uint32_t magFilter[8], minFilter[8], mipFilter[8], addressU[8], addressV[8];
  float minLevel[8], maxLevel[8], levelBias[8];
  uint32_t maxAnisotropy[8];
  bool alphaTestEnable;
  uint32_t alphaRef;
  bool fogEnable;
  uint32_t fogColour;
  float fogStart, fogEnd;
  bool stencilEnable;
  uint32_t stencilRef, stencilReadMask, stencilWriteMask, stencilFunc, stencilFail, stencilDepthFail, stencilPass;
};

// One light of the drawing layer's light state, as the light buffer takes it.
struct DeviceLight {
  bool enabled;
  int32_t kind;  // 0 directional, 1 point
  float x, y, z, range;
  uint32_t colour;  // 0x00BBGGRR
};

struct StateManagerRecord {
  uint32_t dirty;
  HostGpuBuffer* matrixBuffer;
  HostGpuBuffer* lightBuffer;
  HostGpuBuffer* pixelBuffer;
  HostGpuBuffer* fogBuffer;
};

extern StateManagerRecord g_StateManager;
extern DeviceStateShadow g_DeviceState;
// The lighting switch as the batcher reads it to choose lit shaders.
extern bool g_DeviceLighting;
// The light state the light buffer is filled from (the drawing layer writes it and marks 0x4000).
extern uint32_t g_DeviceAmbientColour;
extern DeviceLight g_DeviceLights[kMaxLights];

void GR_D3D_SetRenderState(int index, uint32_t value);
void GR_D3D_SetSamplerState(int stage, int index, uint32_t value);
void GR_D3D_ResetStateShadow();
void GR_D3D_SaveStateShadow();
void GR_D3D_RestoreStateShadow();
void StateManager_Apply(bool withConstants);
void StateManager_ReleaseObjects();

// The constant buffers' contents as the built-in shaders read them (also what the uploads send).
void StateManager_FillFogConstants(uint8_t out[kFogBufferBytes]);
void StateManager_FillPixelConstants(uint8_t out[kPixelBufferBytes]);
void StateManager_FillLightConstants(uint8_t out[kLightBufferBytes]);
