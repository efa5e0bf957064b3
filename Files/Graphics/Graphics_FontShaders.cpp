// Graphics_FontShaders: the engine's own GLSL 330 sources of the three SDF text shaders
// ("__qn_sdf_shader", "__qn_sdf_effect_shader", "__qn_sdf_blur_shader"), and their wiring as
// private programs of the vertex batcher, which the SDF passes use while no shader layer supplies
// the game file's shaders of those names.
//
// The distance field is in the texture's alpha (0.5 on the glyph's edge); vl_SDF_Dist_UV scales
// texture-space derivatives into distance units, so the edge stays about a pixel soft at any
// scale. The uniforms live in one std140 block, "PSConstants1", laid out as FontSDFBlock.
// Threads: main thread only.
#include <cstring>

#include "Files/Graphics/Graphics_FontSDF.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

namespace {

// Shared by the three passes, which differ only in their pixel stage. The position is multiplied
// from the left as a row vector, which goes with the row_major layout; changing one without the
// other would transpose the transform.
constexpr const char* kFontSdfVertex =
    "layout(std140, row_major) uniform VSConstants0 {\n"
    "  mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat;\n"
    "};\n"
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TexCoord;\n"
    "out vec4 v_Colour;\n"
    "out vec2 v_TexCoord;\n"
    "void vl_main() {\n"
    "  gl_Position = vec4(in_Position, 1.0) * worldviewprojmat;\n"
    "  v_Colour = in_Colour;\n"
    "  v_TexCoord = in_TexCoord;\n"
    "}\n";

// Each pixel source declares the whole block, even members it doesn't read, so one FontSDFBlock
// fits all three programs. The softness is the field's change across one screen pixel: a 512x512
// texture with spread 8 gets a vl_SDF_Dist_UV of 25.6, so at one texel per pixel each axis gives
// 0.05 and the length is about 0.07. The lower clamp keeps the two smoothstep edges apart, since
// GLSL leaves equal edges undefined.
#define VL_SDF_PIXEL_COMMON                                                   \
  "layout(std140) uniform PSConstants1 {\n"                                   \
  "  vec4 vl_SDF_Glow_Col;\n"                                                 \
  "  vec4 vl_SDF_Outline_Col;\n"                                              \
  "  vec4 vl_SDF_Core_Col;\n"                                                 \
  "  vec4 vl_SDF_Blur_Col;\n"                                                 \
  "  vec2 vl_SDF_Dist_UV;\n"                                                  \
  "  vec2 vl_SDF_Glow_MinMax;\n"                                              \
  "  vec2 vl_SDF_Blur_MinMax;\n"                                              \
  "  float vl_SDF_DrawGlow;\n"                                                \
  "  float vl_SDF_DrawOutline;\n"                                             \
  "  float vl_SDF_Outline_Thresh;\n"                                          \
  "  float vl_SDF_Core_Thresh;\n"                                             \
  "};\n"                                                                      \
  "in vec4 v_Colour;\n"                                                       \
  "in vec2 v_TexCoord;\n"                                                     \
  "out vec4 out_Colour;\n"                                                    \
  "uniform sampler2D simpleTexture;\n"                                        \
  "float vl_SdfSoftness() {\n"                                                \
  "  vec2 d = fwidth(v_TexCoord) * vl_SDF_Dist_UV;\n"                         \
  "  return clamp(length(d), 0.001, 0.5);\n"                                  \
  "}\n"

// Coverage rises around the fixed edge 0.5, so with a softness of 0.07 a distance of 0.43 is
// clear, 0.5 is half covered and 0.57 is solid.
constexpr const char* kFontSdfPixel =
    VL_SDF_PIXEL_COMMON
    "void main() {\n"
    "  float dist = texture(simpleTexture, v_TexCoord).a;\n"
    "  float w = vl_SdfSoftness();\n"
    "  float a = smoothstep(0.5 - w, 0.5 + w, dist);\n"
    "  out_Colour = vec4(v_Colour.rgb, v_Colour.a * a);\n"
    "}\n";

// Layers are built from the back: glow, outline, then core. Each mix replaces the colour and alpha
// beneath instead of blending over them, so a half-transparent outline doesn't show the glow
// through it. A lower threshold reaches further out: with spread 8 and no thickness the core sits
// at 0.5 and an outline distance of 2 at 0.375. The vertex colour tints the core alone, but its
// alpha fades the whole result.
constexpr const char* kFontSdfEffectPixel =
    VL_SDF_PIXEL_COMMON
    "void main() {\n"
    "  float dist = texture(simpleTexture, v_TexCoord).a;\n"
    "  float w = vl_SdfSoftness();\n"
    "  vec4 c = vec4(0.0);\n"
    "  if (vl_SDF_DrawGlow > 0.5) {\n"
    "    float g = smoothstep(vl_SDF_Glow_MinMax.x, vl_SDF_Glow_MinMax.y, dist);\n"
    "    c = vec4(vl_SDF_Glow_Col.rgb, vl_SDF_Glow_Col.a * g);\n"
    "  }\n"
    "  if (vl_SDF_DrawOutline > 0.5) {\n"
    "    float o = smoothstep(vl_SDF_Outline_Thresh - w, vl_SDF_Outline_Thresh + w, dist);\n"
    "    c = mix(c, vl_SDF_Outline_Col, o);\n"
    "  }\n"
    "  float k = smoothstep(vl_SDF_Core_Thresh - w, vl_SDF_Core_Thresh + w, dist);\n"
    "  c = mix(c, vec4(vl_SDF_Core_Col.rgb * v_Colour.rgb, vl_SDF_Core_Col.a), k);\n"
    "  out_Colour = vec4(c.rgb, c.a * v_Colour.a);\n"
    "}\n";

// The ramp comes from the softness setting, not from screen derivatives: softness 4 at spread 8
// with no thickness runs from 0.375 to 0.625. Of the vertex colour only alpha counts, so the
// shadow fades with the text but keeps its own colour.
constexpr const char* kFontSdfBlurPixel =
    VL_SDF_PIXEL_COMMON
    "void main() {\n"
    "  float dist = texture(simpleTexture, v_TexCoord).a;\n"
    "  float a = smoothstep(vl_SDF_Blur_MinMax.x, vl_SDF_Blur_MinMax.y, dist);\n"
    "  out_Colour = vec4(vl_SDF_Blur_Col.rgb, vl_SDF_Blur_Col.a * a * v_Colour.a);\n"
    "}\n";

#undef VL_SDF_PIXEL_COMMON

// The std140 layout of "PSConstants1".
struct FontSDFBlock {
  // Members go from largest to smallest, so std140 needs no padding between them: vec4s from byte
  // 0, vec2s from 64, floats from 88.
  float glowColour[4];
  float outlineColour[4];
  float coreColour[4];
  float blurColour[4];
  float distUV[2];
  float glowMinMax[2];
  float blurMinMax[2];
  float drawGlow;
  float drawOutline;
  float outlineThreshold;
  float coreThreshold;
};
// Checks the size only; swapping two members of equal size would still pass, so keep the order the
// same as in the GLSL block.
static_assert(sizeof(FontSDFBlock) == 104, "the block's std140 layout");

// Indexed by pass number, so the order must stay plain, effects, blur.
const char* const kFontSdfPixelSources[kFontSDFPassCount] = {kFontSdfPixel, kFontSdfEffectPixel, kFontSdfBlurPixel};

struct FontShaderState {
  int32_t handles[kFontSDFPassCount] = {-1, -1, -1};
};
FontShaderState g_FontShaders;

// The apply hook of the engine's slots, called by Font_BeginSDFPass once the uniforms are filled
// and by Font_EndSDFPass with -1.
void FontShaders_Apply(int32_t pass, const FontSDFUniforms& u) {
  if (pass < 0 || pass >= kFontSDFPassCount) {
    VertexBuilder_UsePrivateProgram(-1, nullptr, 0);
    return;
  }
  // Filled member by member because FontSDFUniforms has a different order. The block starts
  // uninitialised, so a member added to it must be copied here too.
  FontSDFBlock block;
  memcpy(block.glowColour, u.glowColour, sizeof block.glowColour);
  memcpy(block.outlineColour, u.outlineColour, sizeof block.outlineColour);
  memcpy(block.coreColour, u.coreColour, sizeof block.coreColour);
  memcpy(block.blurColour, u.blurColour, sizeof block.blurColour);
  memcpy(block.distUV, u.distUV, sizeof block.distUV);
  memcpy(block.glowMinMax, u.glowMinMax, sizeof block.glowMinMax);
  memcpy(block.blurMinMax, u.blurMinMax, sizeof block.blurMinMax);
  block.drawGlow = u.drawGlow;
  block.drawOutline = u.drawOutline;
  block.outlineThreshold = u.outlineThreshold;
  block.coreThreshold = u.coreThreshold;
  VertexBuilder_UsePrivateProgram(g_FontShaders.handles[pass], &block, static_cast<int32_t>(sizeof block));
}

}  // namespace

// The result points to a string literal, so the caller must not free it.
const char* Font_SDFShaderSource(const char* name, bool vertex) {
  if (name == nullptr) return nullptr;
  const char* pixel = nullptr;
  if (strcmp(name, "__qn_sdf_shader") == 0) pixel = kFontSdfPixel;
  else if (strcmp(name, "__qn_sdf_effect_shader") == 0) pixel = kFontSdfEffectPixel;
  else if (strcmp(name, "__qn_sdf_blur_shader") == 0) pixel = kFontSdfBlurPixel;
  // Tested before the stage is chosen, so an unknown name gives null for the vertex stage too,
  // although that source is common to all.
  if (pixel == nullptr) return nullptr;
  return vertex ? kFontSdfVertex : pixel;
}

// Font_InitSDFShaders runs this first and then overwrites the slots for which the game file has a
// usable shader; calling it afterwards would put the engine's hooks back over those.
void Font_UseEngineSDFShaders() {
  for (int32_t pass = 0; pass < kFontSDFPassCount; ++pass) {
    g_FontShaders.handles[pass] = VertexBuilder_AddPrivateProgram(kFontSdfVertex, kFontSdfPixelSources[pass]);
    // Base stage 0 is the stage whose filters Font_BeginSDFPass saves and switches to linear for
    // the pass.
    Font_SetSDFShader(pass, FontSDFShader{true, 0, FontShaders_Apply});
  }
}
