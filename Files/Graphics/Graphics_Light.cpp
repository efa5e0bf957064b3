// Graphics_Light: light state of 3D drawing (see the header).
#include "Files/Graphics/Graphics_Light.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

namespace {

constexpr float kLightStateByteToUnit = 0.003921569f;
constexpr uint32_t kLightStateOpaque = 0xFF000000u;
constexpr uint32_t kLightStateAmbientStart = 0xFF000000u;

LightScriptState Light_InitialState() {
  LightScriptState s;
  memset(&s, 0, sizeof s);
  s.ambient = kLightStateAmbientStart;
  return s;
}

void Light_StoreColour(int32_t index, uint32_t colour) {
  for (int c = 0; c < 4; ++c)
    g_LightState.colour[index][c] = static_cast<float>((colour >> (8 * c)) & 0xFF) * kLightStateByteToUnit;
}

// Both copies of the lights are read when a batch is drawn, not when its draws are queued: what is
// queued draws with the lights it was queued under before they change.
void Light_EndQueuedDraws() { VertexBuilder_Flush(); }

}  // namespace

LightScriptState g_LightState = Light_InitialState();

void GR_Light_SetDirectional(int32_t index, float dx, float dy, float dz, uint32_t colour) {
  if (static_cast<uint32_t>(index) >= kLightCount) return;
  DeviceLight& l = g_DeviceLights[index];
  l.kind = kLightDirectional;
  l.x = dx, l.y = dy, l.z = dz;
  l.colour = colour;
  g_StateManager.dirty |= kStateDirtyLightConstants;
}

void GR_Light_SetPoint(int32_t index, float x, float y, float z, float range, uint32_t colour) {
  if (static_cast<uint32_t>(index) >= kLightCount) return;
  DeviceLight& l = g_DeviceLights[index];
  l.kind = kLightPoint;
  l.x = x, l.y = y, l.z = z;
  l.range = range;
  l.colour = colour;
  g_StateManager.dirty |= kStateDirtyLightConstants;
}

void GR_Light_Enable(int32_t index, bool enable) {
  g_DeviceLights[index].enabled = enable;
  g_StateManager.dirty |= kStateDirtyLightConstants;
}

void GR_Light_SetAmbient(uint32_t colour) {
  g_DeviceAmbientColour = colour | kLightStateOpaque;
  g_StateManager.dirty |= kStateDirtyLightConstants;
}

void Light_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour) {
  Light_EndQueuedDraws();
  // A zero vector gives non-numbers, as the division says; scripts see them, nothing fails.
  const float inv = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
  dx *= inv, dy *= inv, dz *= inv;
  colour |= kLightStateOpaque;
  g_LightState.kind[index] = kLightDirectional;
  const float direction[4] = {-dx, -dy, -dz, 1.0f};
  memcpy(g_LightState.direction[index], direction, sizeof direction);
  memset(g_LightState.positionRange[index], 0, sizeof g_LightState.positionRange[index]);
  Light_StoreColour(index, colour);
  GR_Light_SetDirectional(index, dx, dy, dz, colour);
}

void Light_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour) {
  Light_EndQueuedDraws();
  colour |= kLightStateOpaque;
  g_LightState.kind[index] = kLightPoint;
  memset(g_LightState.direction[index], 0, sizeof g_LightState.direction[index]);
  const float position[4] = {x, y, z, range};
  memcpy(g_LightState.positionRange[index], position, sizeof position);
  Light_StoreColour(index, colour);
  GR_Light_SetPoint(index, x, y, z, range, colour);
}

// The setters end the queued draws only when the value changes: a script that sets the same light
// in every draw event keeps its batch.
void Light_Enable(int32_t index, bool enable) {
  if (g_LightState.enabled[index] == (enable ? 1.0f : 0.0f)) return;
  Light_EndQueuedDraws();
  g_LightState.enabled[index] = enable ? 1.0f : 0.0f;
  GR_Light_Enable(index, enable);
}

void Light_DefineAmbient(uint32_t colour) {
  if (g_LightState.ambient == colour) return;
  Light_EndQueuedDraws();
  g_LightState.ambient = colour;
  GR_Light_SetAmbient(colour);
}

void Light_SetLighting(bool on) {
  Light_EndQueuedDraws();
  g_LightState.lightingEnabled = on;
  g_RenderStateManager.SetRenderState(kRS_Lighting, on ? 1 : 0);
}

uint32_t Light_GetColourWord(int32_t index) {
  uint32_t word = 0;
  for (int c = 0; c < 4; ++c) {
    const auto byte = static_cast<uint32_t>(g_LightState.colour[index][c] * 255.0f);
    word |= (byte & 0xFF) << (8 * c);
  }
  return word;
}

void Light_ResetState() {
  g_LightState = Light_InitialState();
  memset(g_DeviceLights, 0, sizeof g_DeviceLights);
  g_DeviceAmbientColour = kLightStateAmbientStart;
  g_StateManager.dirty |= kStateDirtyLightConstants;
}
