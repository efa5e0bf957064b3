// BuiltinShadersM: the built-in shaders' sources (see the header).
//
// Matrices are declared row_major and multiplied as row vectors (v * M), the engine's own
// convention, so the constant buffer holds them exactly as the matrix store does.
#include "Files/Graphics_API/DirectX11/BuiltinShadersM.h"

namespace {

// Holds the GLSL text of the built-in vertex and pixel stages and hands it out by index. Two
// macros paste a shared opening into the stages: the vertex one declares constant blocks, outputs
// and the fog factor, the pixel one takes those outputs in and supplies vl_Finish for the alpha
// test and fog blend. Three tables pair a vertex stage with its pixel stages by position, so their
// entries must keep the same order. A varying that both stages declare needs the same name and
// type in each, or GL won't link the pair.
#define VL_VS_COMMON                                                                                   \
  "layout(std140, row_major) uniform VSConstants0 {\n"                                                  \
  "  mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat;\n"                                        \
  "};\n"                                                                                                \
  "layout(std140) uniform VSConstants1 {\n"                                                             \
  "  int lightingenable; int fogenable; float fogstart; float rcpfogrange;\n"                            \
  "};\n"                                                                                                \
  "in vec3 in_Position;\n"                                                                              \
  "in vec4 in_Colour;\n"                                                                                \
  "out vec4 v_Colour;\n"                                                                                \
  "out vec2 v_TexCoord;\n"                                                                              \
  "out float v_Fog;\n"                                                                                  \
  "float vl_FogFactor(vec4 p) {\n"                                                                      \
  "  return fogenable != 0 ? ((p * worldviewmat).z - fogstart) * rcpfogrange : 0.0;\n"                  \
  "}\n"

// The fog factor leaves this stage unclamped, so it interpolates linearly over a triangle that
// crosses the fog start; vl_Finish clamps it per pixel. With fogstart 100 and rcpfogrange 0.01, a
// view depth of 150 gives 0.5 and a depth of 50 gives -0.5, which ends as no fog. The entry point
// is vl_main, so a main that calls or renames it has to be supplied before linking.
constexpr const char* kVertexUnlit =
    VL_VS_COMMON
    "in vec2 in_TexCoord;\n"
    "void vl_main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  v_Fog = vl_FogFactor(p);\n"
    "  v_TexCoord = in_TexCoord;\n"
    "  v_Colour = in_Colour;\n"
    "}\n";

// A point light at the vertex itself has no direction to light it from: it adds nothing rather
// than a division by zero.
constexpr const char* kVertexLit =
    VL_VS_COMMON
    "struct VLLight { vec3 posdir; float range; vec4 diffusecol; };\n"
    "layout(std140) uniform VSConstants2 {\n"
    "  vec4 ambientcol; VLLight m_dirlights[8]; VLLight m_pointlights[8];\n"
    "};\n"
    "in vec2 in_TexCoord;\n"
    "in vec3 in_Normal;\n"
    "void vl_main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  v_Fog = vl_FogFactor(p);\n"
    "  v_TexCoord = in_TexCoord;\n"
    "  v_Colour = in_Colour;\n"
    "  if (lightingenable != 0) {\n"
    "    vec3 n = normalize(in_Normal * mat3(worldmat));\n"
    "    vec3 q = (p * worldmat).xyz;\n"
    "    vec3 sum = vec3(0.0);\n"
    "    for (int k = 0; k < 8; ++k) {\n"
    "      sum += max(dot(-n, m_dirlights[k].posdir), 0.0) * m_dirlights[k].diffusecol.rgb;\n"
    "      vec3 v = q - m_pointlights[k].posdir;\n"
    "      float d = length(v);\n"
    "      if (d < m_pointlights[k].range && d > 0.0) {\n"
    "        sum += max(dot(-n, v / d), 0.0) * m_pointlights[k].diffusecol.rgb;\n"
    "      }\n"
    "    }\n"
    "    v_Colour = vec4(min(sum * in_Colour.rgb + ambientcol.rgb, vec3(1.0)), in_Colour.a);\n"
    "  }\n"
    "}\n";

// For vertices without texture coordinates: in_TexCoord is not declared, so the vertex layout need
// not supply it. v_TexCoord still gets a value because the shared opening declares it as an
// output, and an unwritten output would be undefined.
constexpr const char* kVertexColour =
    VL_VS_COMMON
    "void vl_main() {\n"
    "  vec4 p = vec4(in_Position, 1.0);\n"
    "  gl_Position = p * worldviewprojmat;\n"
    "  v_Fog = vl_FogFactor(p);\n"
    "  v_TexCoord = vec2(0.0);\n"
    "  v_Colour = in_Colour;\n"
    "}\n";

// The alpha test drops a pixel whose alpha equals the reference: with alpharef 0.5, alpha 0.5 is
// discarded and 0.51 stays. Fog moves the colour towards the fog colour and leaves alpha alone:
// red 0.8 with fog red 0.4 and v_Fog 0.25 gives 0.8 + 0.25 * (0.4 - 0.8) = 0.7. The block is two
// 16-byte std140 rows, the pads filling the second, and has to match the bytes in the constant
// buffer.
#define VL_PS_COMMON                                                                                   \
  "layout(std140) uniform PSConstants0 {\n"                                                             \
  "  int ps_fogenable; float fogcolr; float fogcolg; float fogcolb;\n"                                  \
  "  int alphatestenable; float alpharef; float pad0; float pad1;\n"                                    \
  "};\n"                                                                                                \
  "in vec4 v_Colour;\n"                                                                                 \
  "in vec2 v_TexCoord;\n"                                                                               \
  "in float v_Fog;\n"                                                                                   \
  "out vec4 out_Colour;\n"                                                                              \
  "vec4 vl_Finish(vec4 c) {\n"                                                                          \
  "  if (alphatestenable != 0 && alpharef >= c.a) discard;\n"                                           \
  "  if (ps_fogenable != 0) c.rgb = c.rgb + clamp(v_Fog, 0.0, 1.0) * (vec3(fogcolr, fogcolg, fogcolb) - c.rgb);\n" \
  "  return c;\n"                                                                                       \
  "}\n"

// Texture and vertex colour are multiplied before vl_Finish, so the alpha test sees the product:
// texture alpha 0.5 times vertex alpha 0.5 is 0.25, which a reference of 0.3 discards.
constexpr const char* kPixelTextured =
    VL_PS_COMMON
    "uniform sampler2D simpleTexture;\n"
    "void main() { out_Colour = vl_Finish(texture(simpleTexture, v_TexCoord) * v_Colour); }\n";

// Has no sampler, so the draw doesn't depend on which texture is bound.
constexpr const char* kPixelColour =
    VL_PS_COMMON
    "void main() { out_Colour = vl_Finish(v_Colour); }\n";

// The same pixel stages for draws with the alpha test and fog both off, where vl_Finish returns its
// colour unchanged: a software rasterizer runs the switches' code on every pixel whatever their
// values, so leaving it out is most of a textured pixel's cost there.
constexpr const char* kPixelTexturedPlain =
    "in vec4 v_Colour;\n"
    "in vec2 v_TexCoord;\n"
    "out vec4 out_Colour;\n"
    "uniform sampler2D simpleTexture;\n"
    "void main() { out_Colour = texture(simpleTexture, v_TexCoord) * v_Colour; }\n";
// Leaves out v_TexCoord and v_Fog although the vertex stage writes them: GL lets a vertex output
// go unread, so the same vertex source links with this stage and with kPixelColour.
constexpr const char* kPixelColourPlain =
    "in vec4 v_Colour;\n"
    "out vec4 out_Colour;\n"
    "void main() { out_Colour = v_Colour; }\n";
#undef VL_VS_COMMON
#undef VL_PS_COMMON

// Entry 3 repeats entry 0. Lit and unlit differ in the vertex stage alone, so both go with the
// textured pixel stage below.
constexpr const char* kVertexSources[kBuiltinShaderCount] = {kVertexUnlit, kVertexLit, kVertexColour, kVertexUnlit};
// Entry 2 is the untextured one, matching kVertexColour, which has no real texture coordinates to
// offer.
constexpr const char* kPixelSources[kBuiltinShaderCount] = {kPixelTextured, kPixelTextured, kPixelColour,
                                                            kPixelTextured};
// Each entry must be the plain twin of the one at the same place in kPixelSources, or a draw would
// change its look when fog and alpha test go off.
constexpr const char* kPlainPixelSources[kBuiltinShaderCount] = {kPixelTexturedPlain, kPixelTexturedPlain,
                                                                 kPixelColourPlain, kPixelTexturedPlain};

}  // namespace

// Gives nullptr for an index outside 0 to 3, so a caller that passes the shader number 4 instead
// of index 3 gets no source. The text is static and must not be freed.
const char* BuiltinShader_VertexSource(int index) {
  return index >= 0 && index < kBuiltinShaderCount ? kVertexSources[index] : nullptr;
}

// Same range rule as the vertex lookup; use the same index for both to get stages that belong
// together.
const char* BuiltinShader_PixelSource(int index) {
  return index >= 0 && index < kBuiltinShaderCount ? kPixelSources[index] : nullptr;
}

// Valid only while both switches are off: this source never reads PSConstants0, so turning fog or
// the alpha test on would have no effect until the draw goes back to the full source.
const char* BuiltinShader_PlainPixelSource(int index) {
  return index >= 0 && index < kBuiltinShaderCount ? kPlainPixelSources[index] : nullptr;
}
