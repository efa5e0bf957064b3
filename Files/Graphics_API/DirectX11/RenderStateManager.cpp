// RenderStateManager: current and applied render state with its stack (see the header).
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"

#include <cstring>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// Setters elsewhere change only the current values and the dirty bits; ApplyDirty is the step that
// carries dirty values to the device shadow and records them as applied. The stack saves current
// values, and a pop replays them through the same setters, so only states that differ from the
// applied ones end up dirty. Init and ApplyAll mark everything dirty, which forces a full
// hand-over. The free functions at the end work on this one shared manager.
RenderStateManager g_RenderStateManager;

namespace {

// Every state is a raw 32-bit word, so float states are held as their IEEE 754 bit patterns rather
// than as converted integers.
constexpr uint32_t kRSFloatZero = 0x00000000u;
constexpr uint32_t kRSFloatOne = 0x3F800000u;
constexpr uint32_t kRSFloatSixteen = 0x41800000u;
// Marks the states Init leaves as they are. The stencil masks' default is the same bit pattern,
// so Init asks RenderState_KeptByInit, never compares with this value.
constexpr uint32_t kRSUnchanged = 0xFFFFFFFFu;
constexpr int kBlendZero = 1;
constexpr int kBlendInvSrcColor = 4;
constexpr int kBlendSrcAlpha = 5;
constexpr int kBlendInvSrcAlpha = 6;
constexpr int kBlendOne = 2;

// Defaults of Init; render states 0, 36 and 37 keep what they hold.
constexpr uint32_t kRenderStateDefaults[kRenderStateCount] = {
    kRSUnchanged, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, kRSFloatZero, kRSFloatOne,
    0,            0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 5, 6, kRSUnchanged, kRSUnchanged};
constexpr bool RenderState_KeptByInit(int index) { return index == 0 || index == 36 || index == 37; }
constexpr uint32_t kSamplerStateDefaults[kSamplerStateCount] = {1, 1, 1, 1, 1, kRSFloatZero, kRSFloatSixteen,
                                                                 kRSFloatZero, 16, 2};

}  // namespace

// Leaves the stack and its depth alone. Current and applied end up equal, so the dirty bits set at
// the end are what makes the next ApplyDirty send the values.
void RenderStateManager::Init() {
  for (int i = 0; i < kRenderStateCount; ++i) {
    if (RenderState_KeptByInit(i)) {
      // A change still waiting for one of the kept states is dropped here, as current goes back to
      // applied.
      currentRender[i] = appliedRender[i];
    } else {
      currentRender[i] = kRenderStateDefaults[i];
      appliedRender[i] = kRenderStateDefaults[i];
    }
  }
  for (int slot = 0; slot < kSamplerStateTotal; ++slot) {
    currentSampler[slot] = appliedSampler[slot] = kSamplerStateDefaults[slot % kSamplerStateCount];
  }
  for (D3DTexture*& texture : currentTextures) texture = nullptr;
  // One bit per state: (1 << 38) - 1 sets bits 0 to 37.
  renderDirty = (uint64_t{1} << kRenderStateCount) - 1;
  samplerDirty[0] = ~uint64_t{0};
  // The 80 sampler slots fill the first word and 16 bits of the second, so this mask is 0xFFFF.
  samplerDirty[1] = (uint64_t{1} << (kSamplerStateTotal - 64)) - 1;
  UpdateAnyDirty();
}

uint32_t RenderStateManager::GetSamplerState(int stage, int index) const {
  if (stage < 0 || stage >= kSamplerStageCount || index < 0 || index >= kSamplerStateCount) return 0;
  return currentSampler[stage * kSamplerStateCount + index];
}

uint32_t RenderStateManager::GetAppliedSamplerState(int stage, int index) const {
  if (stage < 0 || stage >= kSamplerStageCount || index < 0 || index >= kSamplerStateCount) return 0;
  return appliedSampler[stage * kSamplerStateCount + index];
}

// Clears the pointer from the stack as well, including entries above the current depth, so that a
// later pop with textures binds null instead of a stale pointer.
void RenderStateManager::ForgetTexture(const D3DTexture* texture) {
  if (texture == nullptr) return;
  for (D3DTexture*& current : currentTextures) {
    if (current == texture) current = nullptr;
  }
  for (RenderStateSet& set : stack) {
    for (D3DTexture*& slot : set.textures) {
      if (slot == texture) slot = nullptr;
    }
  }
}

void RenderStateManager::ApplyDirty() {
  if (renderDirty != 0) {
    for (int i = 0; i < kRenderStateCount; ++i) {
      if ((renderDirty >> i) & 1) {
        GR_D3D_SetRenderState(i, currentRender[i]);
        appliedRender[i] = currentRender[i];
      }
    }
    renderDirty = 0;
  }
  if ((samplerDirty[0] | samplerDirty[1]) != 0) {
    for (int slot = 0; slot < kSamplerStateTotal; ++slot) {
      // Slot 73, for example, is bit 9 of word 1, and goes out as stage 7, sampler state 3.
      if ((samplerDirty[slot >> 6] >> (slot & 63)) & 1) {
        GR_D3D_SetSamplerState(slot / kSamplerStateCount, slot % kSamplerStateCount, currentSampler[slot]);
        appliedSampler[slot] = currentSampler[slot];
      }
    }
    samplerDirty[0] = samplerDirty[1] = 0;
  }
  anyDirty = 0;
}

// Sends every state whether or not it differs from the applied value.
void RenderStateManager::ApplyAll() {
  renderDirty = (uint64_t{1} << kRenderStateCount) - 1;
  samplerDirty[0] = ~uint64_t{0};
  samplerDirty[1] = (uint64_t{1} << (kSamplerStateTotal - 64)) - 1;
  ApplyDirty();
}

void RenderStateManager::PushStates() {
  RenderStateSet& entry = stack[stackDepth];
  memcpy(entry.renderStates, currentRender, sizeof currentRender);
  memcpy(entry.samplerStates, currentSampler, sizeof currentSampler);
  memcpy(entry.textures, currentTextures, sizeof currentTextures);
  Graphics_GetMatrix(kMatrixWorld, entry.world);
  // Entry 0 now holds a real set, which PopToBase needs before it may restore it.
  if (stackDepth == 0) baseSaved = true;
  // The depth stops at 31 so that the next push still indexes inside the array. A push made at 31
  // overwrites entry 31 and leaves the depth as it was, so the following pop reads entry 30.
  if (stackDepth < kRenderStateStackSize - 1) {
    ++stackDepth;
  } else {
    g_DebugConsole->Output("GPU state stack has run out of space\n");
  }
}

void RenderStateManager::PopStates(bool restoreTextures) {
  // Taken before the depth changes, because a pop at depth 0 reads entry 0 too and must be told
  // apart from a matched one.
  const bool pushed = stackDepth > 0;
  if (pushed) {
    --stackDepth;
  } else {
    g_DebugConsole->Output("Attempting to drop below bottom of GPU state stack\n");
  }
  const RenderStateSet& entry = stack[stackDepth];
  // Only a pushed entry holds a world matrix; an unpushed bottom entry would set a zero matrix.
  if (pushed && memcmp(entry.world, Graphics_GetMatrixPtr(kMatrixWorld), sizeof entry.world) != 0) {
    Graphics_SetMatrix(kMatrixWorld, entry.world);
  }
  for (int i = 0; i < kRenderStateCount; ++i) SetRenderState(i, entry.renderStates[i]);
  for (int slot = 0; slot < kSamplerStateTotal; ++slot) SetSamplerSlot(slot, entry.samplerStates[slot]);
  if (restoreTextures) {
    // Vertices already queued belong to the textures bound until now, so they are drawn before the
    // stages change.
    VertexBuilder_Flush();
    for (int stage = 0; stage < kSamplerStageCount; ++stage) GR_D3D_SetTexture(stage, entry.textures[stage]);
  }
}

void RenderStateManager::PopToBase() {
  if (!baseSaved) return;
  // Depth 1 makes the pop land on entry 0 and count as matched, so the world matrix comes back
  // too; textures stay as they are. baseSaved remains set, so this can be repeated.
  stackDepth = 1;
  PopStates(false);
}

// Reads the set saved by the latest push without popping it. A result of 0 can be a stored value,
// an empty stack or an index out of range.
uint32_t RenderStateManager::PeekPrevState(int index) const {
  if (stackDepth < 1) {
    g_DebugConsole->Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  if (index < 0 || index >= kRenderStateCount) return 0;
  return stack[stackDepth - 1].renderStates[index];
}

// Writes current values, including those not yet applied.
int32_t RenderStateManager::WriteStates(IBuffer* buffer) const {
  constexpr int32_t kWrittenStates = kRenderStateCount - 1;
  for (int i = 1; i < kRenderStateCount; ++i) {
    RValue value;
    // A 64-bit integer holds every unsigned 32-bit value exactly, such as a stencil mask of
    // 0xFFFFFFFF.
    RValue_InitInt64(&value, currentRender[i]);
    buffer->Write(eBuffer_U32, &value);
  }
  return kWrittenStates;
}

// Leaves all values zero with nothing marked dirty, so the defaults are in place only after Init.
void RenderStateManager_Reset() {
  g_RenderStateManager = RenderStateManager();
}

bool Graphics_IsInterpolating() { return g_RenderStateManager.GetSamplerState(0, kSS_MagFilter) == 1; }

void GR_D3D_ResetSamplerStates(bool interpolate) {
  const uint32_t filter = interpolate ? 1 : 0;
  for (int stage = 0; stage < kSamplerStageCount; ++stage) {
    g_RenderStateManager.SetSamplerState(stage, kSS_MagFilter, filter);
    g_RenderStateManager.SetSamplerState(stage, kSS_MinFilter, filter);
  }
}

// Any mode other than 1, 2 or 3 gets source alpha with inverse source alpha. Mode 3, for example,
// stores source 1 and destination 4. Colour and alpha take the same factors; the blend equations
// are not touched.
void Graphics_SetBlendMode(int32_t mode) {
  int source = kBlendSrcAlpha;
  int destination = kBlendInvSrcAlpha;
  if (mode == 1) destination = kBlendOne;
  else if (mode == 2) destination = kBlendInvSrcColor;
  else if (mode == 3) source = kBlendZero, destination = kBlendInvSrcColor;
  g_RenderStateManager.SetRenderState(kRS_SrcBlend, static_cast<uint32_t>(source));
  g_RenderStateManager.SetRenderState(kRS_SrcBlendAlpha, static_cast<uint32_t>(source));
  g_RenderStateManager.SetRenderState(kRS_DestBlend, static_cast<uint32_t>(destination));
  g_RenderStateManager.SetRenderState(kRS_DestBlendAlpha, static_cast<uint32_t>(destination));
}

void Graphics_SetLighting(bool on) { g_RenderStateManager.SetRenderState(kRS_Lighting, on ? 1 : 0); }
