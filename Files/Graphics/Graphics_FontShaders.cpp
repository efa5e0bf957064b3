// Graphics_FontShaders: the engine's own GLSL 330 sources of the three SDF text shaders, used when
// the game file carries none of that name. The distance field is in the texture's alpha (0.5 on
// the glyph's edge); vl_SDF_Dist_UV scales texture-space derivatives into distance units, so the
// edge stays one pixel soft at any scale.
// Threads: none (constant text).
#include <cstring>

#include "Files/Graphics/Graphics_FontSDF.h"

namespace {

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

#define VL_SDF_PIXEL_COMMON                                                   \
  "in vec4 v_Colour;\n"                                                       \
  "in vec2 v_TexCoord;\n"                                                     \
  "out vec4 out_Colour;\n"                                                    \
  "uniform sampler2D gm_BaseTexture;\n"                                       \
  "uniform vec2 vl_SDF_Dist_UV;\n"                                            \
  "float vl_SdfSoftness() {\n"                                                \
  "  vec2 d = fwidth(v_TexCoord) * vl_SDF_Dist_UV;\n"                         \
  "  return max(length(d), 0.001);\n"                                         \
  "}\n"

constexpr const char* kFontSdfPixel =
    VL_SDF_PIXEL_COMMON
    "void main() {\n"
    "  float dist = texture(gm_BaseTexture, v_TexCoord).a;\n"
    "  float w = vl_SdfSoftness();\n"
    "  float a = smoothstep(0.5 - w, 0.5 + w, dist);\n"
    "  out_Colour = vec4(v_Colour.rgb, v_Colour.a * a);\n"
    "}\n";

constexpr const char* kFontSdfEffectPixel =
    VL_SDF_PIXEL_COMMON
    "uniform float vl_SDF_DrawGlow;\n"
    "uniform vec2 vl_SDF_Glow_MinMax;\n"
    "uniform vec4 vl_SDF_Glow_Col;\n"
    "uniform float vl_SDF_DrawOutline;\n"
    "uniform float vl_SDF_Outline_Thresh;\n"
    "uniform vec4 vl_SDF_Outline_Col;\n"
    "uniform float vl_SDF_Core_Thresh;\n"
    "uniform vec4 vl_SDF_Core_Col;\n"
    "void main() {\n"
    "  float dist = texture(gm_BaseTexture, v_TexCoord).a;\n"
    "  float w = vl_SdfSoftness();\n"
    "  vec4 c = vec4(0.0);\n"
    "  if (vl_SDF_DrawGlow > 0.5) {\n"
    "    float g = smoothstep(vl_SDF_Glow_MinMax.x, vl_SDF_Glow_MinMax.y, dist);\n"
    "    c = vec4(vl_SDF_Glow_Col.rgb, vl_SDF_Glow_Col.a * g);\n"
    "  }\n"
    "  if (vl_SDF_DrawOutline > 0.5) {\n"
    "    float o = smoothstep(vl_SDF_Outline_Thresh - w, vl_SDF_Outline_Thresh + w, dist);\n"
    "    c = mix(c, vec4(vl_SDF_Outline_Col.rgb, vl_SDF_Outline_Col.a), o);\n"
    "  }\n"
    "  float k = smoothstep(vl_SDF_Core_Thresh - w, vl_SDF_Core_Thresh + w, dist);\n"
    "  c = mix(c, vec4(vl_SDF_Core_Col.rgb * v_Colour.rgb, vl_SDF_Core_Col.a), k);\n"
    "  out_Colour = vec4(c.rgb, c.a * v_Colour.a);\n"
    "}\n";

constexpr const char* kFontSdfBlurPixel =
    VL_SDF_PIXEL_COMMON
    "uniform vec2 vl_SDF_Blur_MinMax;\n"
    "uniform vec4 vl_SDF_Blur_Col;\n"
    "void main() {\n"
    "  float dist = texture(gm_BaseTexture, v_TexCoord).a;\n"
    "  float a = smoothstep(vl_SDF_Blur_MinMax.x, vl_SDF_Blur_MinMax.y, dist);\n"
    "  out_Colour = vec4(vl_SDF_Blur_Col.rgb, vl_SDF_Blur_Col.a * a * v_Colour.a);\n"
    "}\n";

#undef VL_SDF_PIXEL_COMMON

}  // namespace

const char* Font_SDFShaderSource(const char* name, bool vertex) {
  if (name == nullptr) return nullptr;
  const char* pixel = nullptr;
  if (strcmp(name, "__qn_sdf_shader") == 0) pixel = kFontSdfPixel;
  else if (strcmp(name, "__qn_sdf_effect_shader") == 0) pixel = kFontSdfEffectPixel;
  else if (strcmp(name, "__qn_sdf_blur_shader") == 0) pixel = kFontSdfBlurPixel;
  if (pixel == nullptr) return nullptr;
  return vertex ? kFontSdfVertex : pixel;
}
