// Graphics_FontSDF: the seam between the SDF passes of text drawing and the shader layer. A pass
// (0 plain, 1 effects, 2 drop-shadow blur) draws through the shader in its slot; the slot's apply
// hook receives the pass's uniform values when the pass starts and -1 when it ends (to set the
// shader and its "vl_SDF_*" uniforms, and to put the previous shader back).
// Threads: main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kFontSDFPassCount = 3;

// Uniform values of a pass, named after the shaders' uniforms.
struct FontSDFUniforms {
  float distUV[2] = {};          // vl_SDF_Dist_UV
  float drawGlow = 0;            // vl_SDF_DrawGlow
  float glowMinMax[2] = {};      // vl_SDF_Glow_MinMax
  float glowColour[4] = {};      // vl_SDF_Glow_Col
  float drawOutline = 0;         // vl_SDF_DrawOutline
  float outlineThreshold = 0;    // vl_SDF_Outline_Thresh
  float outlineColour[4] = {};   // vl_SDF_Outline_Col
  float coreThreshold = 0;       // vl_SDF_Core_Thresh
  float coreColour[4] = {};      // vl_SDF_Core_Col
  float blurMinMax[2] = {};      // vl_SDF_Blur_MinMax
  float blurColour[4] = {};      // vl_SDF_Blur_Col
};

using FontSDFApply = void (*)(int32_t pass, const FontSDFUniforms& uniforms);

struct FontSDFShader {
  bool present = false;
  int baseStage = 0;  // the sampler stage of the shader's base texture
  FontSDFApply apply = nullptr;
};

void Font_SetSDFShader(int32_t pass, const FontSDFShader& shader);
// Counts as a script's shader applied (SDF passes then draw without their own) besides the shader
// layer's own applied shader; for tests without a shader table.
void Font_SetUserShaderApplied(bool applied);
// The shader-table index of the game file's shader the pass draws with; -1 for the engine's own.
int32_t Font_SDFGameShader(int32_t pass);
const FontSDFUniforms& Font_SDFUniforms();
int32_t Font_ActiveSDFPass();
// The engine's own GLSL 330 source of "__qn_sdf_shader", "__qn_sdf_effect_shader" or
// "__qn_sdf_blur_shader" (vertex when vertex is true), used when the game file has none; null for
// another name.
const char* Font_SDFShaderSource(const char* name, bool vertex);
// Fills every pass's slot with the engine's own shaders (private programs of the batcher).
void Font_UseEngineSDFShaders();
void Font_ResetSDFForTests();
