// Graphics_Light: the eight lights of 3D drawing, the ambient colour and the lighting switch.
// The state is kept twice: the script-side record (read back by draw_light_get and uploaded as
// the lighting uniforms of user shaders when one is applied) and the device copy the built-in
// shaders' light buffer is filled from (g_DeviceLights, g_DeviceAmbientColour of the state manager).
// Every change of the device copy marks the light constants dirty.
// Owns: the script-side record. Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kLightCount = 8;
constexpr int32_t kLightDirectional = 0;
constexpr int32_t kLightPoint = 1;

struct LightScriptState {
  float enabled[kLightCount];
  int32_t kind[kLightCount];
  float direction[kLightCount][4];      // directional: (-dx, -dy, -dz, 1); point: zeros
  float positionRange[kLightCount][4];  // point: (x, y, z, range); directional: zeros
  float colour[kLightCount][4];         // bytes x 0.003921569, alpha 1
  bool lightingEnabled;
  uint32_t ambient;  // the word as the script gave it
};
extern LightScriptState g_LightState;

// Device-copy setters; the directional and point setters ignore an index above 7, and the enable
// setter relies on its caller's check.
void GR_Light_SetDirectional(int32_t index, float dx, float dy, float dz, uint32_t colour);
void GR_Light_SetPoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
void GR_Light_Enable(int32_t index, bool enable);
void GR_Light_SetAmbient(uint32_t colour);

// Both copies; the direction is normalised here and the colour given alpha 255. Index 0..7.
void Light_DefineDirection(int32_t index, float dx, float dy, float dz, uint32_t colour);
void Light_DefinePoint(int32_t index, float x, float y, float z, float range, uint32_t colour);
void Light_Enable(int32_t index, bool enable);
void Light_DefineAmbient(uint32_t colour);
void Light_SetLighting(bool on);
// The colour word stored for a light: each channel x 255 truncated.
uint32_t Light_GetColourWord(int32_t index);

// Both copies as at process start (test fixtures).
void Light_ResetState();
