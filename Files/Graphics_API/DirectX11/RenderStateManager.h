// RenderStateManager: the engine's fixed-function render state: 38 render states and, for each of
// 8 texture stages, 10 sampler states and the bound texture, with a stack of whole sets.
//
// Every state is kept twice: the current value (what callers last set) and the applied value
// (what was last handed to the device state shadow). A state is dirty exactly while the two
// differ, so setting a state and setting it back before a draw costs nothing downstream. The
// vertex batcher ends its open batch while anything is dirty and hands the dirty states over at
// the end of each flush.
// The stack also keeps the world matrix of each push, put back by the matching pop.
// Owns: current and applied states, the current textures and the state stack.
// Does not: talk to the device (StateManagerM does, from what ApplyDirty hands it).
// Threads: main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;

constexpr int kRenderStateCount = 38;
constexpr int kSamplerStageCount = 8;
constexpr int kSamplerStateCount = 10;
constexpr int kSamplerStateTotal = kSamplerStageCount * kSamplerStateCount;
// Sets the stack holds; one spare entry beyond them takes the copy of a push that overflows.
constexpr int kRenderStateStackSize = 32;

// Render-state indices the engine itself sets.
constexpr int kRS_ZEnable = 1;
constexpr int kRS_FillMode = 2;
constexpr int kRS_ZWriteEnable = 4;
constexpr int kRS_AlphaTestEnable = 5;
constexpr int kRS_SrcBlend = 6;
constexpr int kRS_DestBlend = 7;
constexpr int kRS_CullMode = 8;
constexpr int kRS_ZFunc = 9;
constexpr int kRS_AlphaRef = 10;
constexpr int kRS_AlphaFunc = 11;
constexpr int kRS_AlphaBlendEnable = 12;
constexpr int kRS_FogEnable = 13;
constexpr int kRS_FogColor = 15;
constexpr int kRS_FogStart = 17;
constexpr int kRS_FogEnd = 18;
constexpr int kRS_Lighting = 21;
constexpr int kRS_ColorWriteEnable = 24;
constexpr int kRS_StencilEnable = 25;
constexpr int kRS_StencilFail = 26;
constexpr int kRS_StencilZFail = 27;
constexpr int kRS_StencilPass = 28;
constexpr int kRS_StencilFunc = 29;
constexpr int kRS_StencilRef = 30;
constexpr int kRS_StencilReadMask = 31;
constexpr int kRS_StencilWriteMask = 32;
constexpr int kRS_SeparateAlphaBlendEnable = 33;
constexpr int kRS_SrcBlendAlpha = 34;
constexpr int kRS_DestBlendAlpha = 35;
constexpr int kRS_BlendOp = 36;
constexpr int kRS_BlendOpAlpha = 37;

constexpr int kSS_MagFilter = 0;
constexpr int kSS_MinFilter = 1;
constexpr int kSS_AddressU = 2;
constexpr int kSS_AddressV = 3;
constexpr int kSS_MipFilter = 4;
constexpr int kSS_MinMip = 5;
constexpr int kSS_MaxMip = 6;
constexpr int kSS_MipBias = 7;
constexpr int kSS_MaxAniso = 8;
constexpr int kSS_MipEnable = 9;

struct RenderStateSet {
  uint32_t renderStates[kRenderStateCount];
  uint32_t samplerStates[kSamplerStateTotal];
  D3DTexture* textures[kSamplerStageCount];
  float world[16];  // the world matrix at the push
};

class RenderStateManager {
 public:
  void Init();

  void SetRenderState(int index, uint32_t value) {
    if (currentRender[index] == value) return;
    const uint64_t bit = uint64_t{1} << index;
    if (value != appliedRender[index]) renderDirty |= bit;
    else renderDirty &= ~bit;
    currentRender[index] = value;
    UpdateAnyDirty();
  }
  uint32_t GetRenderState(int index) const {
    return index >= 0 && index < kRenderStateCount ? currentRender[index] : 0;
  }
  void SetSamplerState(int stage, int index, uint32_t value) {
    if (stage < 0 || stage >= kSamplerStageCount || index < 0 || index >= kSamplerStateCount) return;
    SetSamplerSlot(stage * kSamplerStateCount + index, value);
  }
  // What the device last took: the state of every draw still queued in the open batch.
  uint32_t GetAppliedRenderState(int index) const {
    return index >= 0 && index < kRenderStateCount ? appliedRender[index] : 0;
  }
  uint32_t GetSamplerState(int stage, int index) const;
  uint32_t GetAppliedSamplerState(int stage, int index) const;
  void SetStageTexture(int stage, D3DTexture* texture) {
    if (stage >= 0 && stage < kSamplerStageCount) currentTextures[stage] = texture;
  }
  D3DTexture* GetStageTexture(int stage) const {
    return stage >= 0 && stage < kSamplerStageCount ? currentTextures[stage] : nullptr;
  }
  void ForgetTexture(const D3DTexture* texture);

  void ApplyDirty();
  void ApplyAll();
  void PushStates();
  void PopStates(bool restoreTextures);
  // Back to the bottom of the stack with the set saved there, however many pushes are still open
  // or however far pops went below them: a game starts and ends on the set saved when it was
  // prepared. Nothing to restore before the first push.
  void PopToBase();
  uint32_t PeekPrevState(int index) const;
  int32_t StackDepth() const { return stackDepth; }
  // Render states 1 to 37 as 37 unsigned 32-bit items (the debugger's view); answers 37.
  int32_t WriteStates(class IBuffer* buffer) const;
  // Non-zero while anything waits to reach the device: the batcher does not continue its batch.
  uint64_t AnyDirty() const { return anyDirty; }
  uint64_t RenderDirty() const { return renderDirty; }

 private:
  void SetSamplerSlot(int slot, uint32_t value) {
    if (currentSampler[slot] == value) return;
    const uint64_t bit = uint64_t{1} << (slot & 63);
    uint64_t& word = samplerDirty[slot >> 6];
    if (value != appliedSampler[slot]) word |= bit;
    else word &= ~bit;
    currentSampler[slot] = value;
    UpdateAnyDirty();
  }
  void UpdateAnyDirty() { anyDirty = renderDirty | ((samplerDirty[0] | samplerDirty[1]) != 0 ? 1u : 0u); }

  uint64_t renderDirty = 0;
  uint64_t samplerDirty[2] = {0, 0};
  uint32_t appliedRender[kRenderStateCount] = {};
  uint32_t appliedSampler[kSamplerStateTotal] = {};
  D3DTexture* currentTextures[kSamplerStageCount] = {};
  uint32_t currentRender[kRenderStateCount] = {};
  uint32_t currentSampler[kSamplerStateTotal] = {};
  uint64_t anyDirty = 0;
  RenderStateSet stack[kRenderStateStackSize] = {};
  int32_t stackDepth = 0;
  bool baseSaved = false;  // entry 0 holds a pushed set
};

extern RenderStateManager g_RenderStateManager;

// The whole manager as at process start, stack and blend equations included (the end of a run,
// test fixtures): Init keeps the blend equations only across display resets of one game.
void RenderStateManager_Reset();

// Current "magfilter" of stage 0 is linear.
bool Graphics_IsInterpolating();
// "magfilter" and "minfilter" of every stage: linear when interpolating, else point.
void GR_D3D_ResetSamplerStates(bool interpolate);
// States 6 and 34 take the source factor, 7 and 35 the destination factor of the mode.
void Graphics_SetBlendMode(int32_t mode);
void Graphics_SetLighting(bool on);
