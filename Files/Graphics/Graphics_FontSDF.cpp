// Graphics_FontSDF: the passes that draw signed-distance-field fonts (plain, with effects, and
// the blurred drop shadow) and the effect settings scripts read and write as structs.
//
// Owns: the three SDF shader slots with their uniform indices, the active pass and the two sampler
// states a pass replaced.
// Does not: compile shaders. Font_InitSDFShaders fills each slot with the game file's shader of
// that pass ("__qn_sdf_shader", "__qn_sdf_effect_shader", "__qn_sdf_blur_shader") from the
// shader table when it has one that compiled, else with the engine's own (Graphics_FontShaders).
// An empty slot draws its pass with the ordinary textured shader.
// Invariants: a slot names a game shader by its table index, never by pointer (the table can be
// reloaded); a pass starts only while no shader is applied, so ending it applies none again.
// A pass is active only between Font_BeginSDFPass and Font_EndSDFPass of one draw.
// Threads: main thread only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Struct.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_FontSDF.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"

namespace {

constexpr float kSdfThicknessLimit = 32.0f;
constexpr float kSdfDistanceLimit = 64.0f;
constexpr int kSdfFilterStates = 2;
constexpr uint32_t kSdfLinearFilter = 1;

// The game file's shader names, by pass.
const char* const kFontSDFGameShaderNames[kFontSDFPassCount] = {"__qn_sdf_shader", "__qn_sdf_effect_shader",
                                                                 "__qn_sdf_blur_shader"};

// The uniforms a game SDF shader is given, by their names in its source.
enum FontSDFUniformSlot : int32_t {
  kSdfUniformDistUV = 0,
  kSdfUniformDrawGlow,
  kSdfUniformGlowMinMax,
  kSdfUniformGlowCol,
  kSdfUniformDrawOutline,
  kSdfUniformOutlineThresh,
  kSdfUniformOutlineCol,
  kSdfUniformCoreThresh,
  kSdfUniformCoreCol,
  kSdfUniformBlurMinMax,
  kSdfUniformBlurCol,
  kSdfUniformCount
};
const char* const kFontSDFUniformNames[kSdfUniformCount] = {
    "vl_SDF_Dist_UV",        "vl_SDF_DrawGlow",  "vl_SDF_Glow_MinMax", "vl_SDF_Glow_Col",
    "vl_SDF_DrawOutline",    "vl_SDF_Outline_Thresh", "vl_SDF_Outline_Col", "vl_SDF_Core_Thresh",
    "vl_SDF_Core_Col",       "vl_SDF_Blur_MinMax", "vl_SDF_Blur_Col"};

// A slot filled from the game file's shader table.
struct FontSDFGameShader {
  int32_t shaderId = -1;
  int32_t uniforms[kSdfUniformCount] = {};
};

struct FontSDFState {
  FontSDFShader shaders[kFontSDFPassCount];
  FontSDFGameShader gameShaders[kFontSDFPassCount];
  int32_t activePass = -1;
  int32_t activeStage = 0;
  uint32_t savedFilters[kSdfFilterStates] = {};
  bool userShaderApplied = false;
  FontSDFUniforms uniforms;
};
FontSDFState g_FontSDF;

float FontSDF_Threshold(float d, float t) { return std::min(std::max(1.0f - (d * t + 0.5f), 0.001f), 0.9999f); }

void FontSDF_Colour(uint32_t colour, float alpha, float out[4]) {
  out[0] = static_cast<float>(colour & 0xFF) / 255.0f;
  out[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  out[3] = alpha;
}

// Members of an effects struct, in the order they are listed and read.
enum class FontFieldKind { kNumber, kColour, kBool };
struct FontEffectField {
  const char* name;
  const char* americanName;
  FontFieldKind kind;
  size_t offset;
  float low, high;  // clamp (low > high: none)
};

#define FONT_FIELD(n, a, k, m, lo, hi) {n, a, FontFieldKind::k, offsetof(FontEffects, m), lo, hi}
const FontEffectField kFontEffectFields[] = {
    FONT_FIELD("thickness", nullptr, kNumber, thickness, -kSdfThicknessLimit, kSdfThicknessLimit),
    FONT_FIELD("coreColour", "coreColor", kColour, coreColour, 1, 0),
    FONT_FIELD("coreAlpha", nullptr, kNumber, coreAlpha, 0, 1),
    FONT_FIELD("glowEnable", nullptr, kBool, glowEnable, 1, 0),
    FONT_FIELD("glowStart", nullptr, kNumber, glowStart, 0, kSdfDistanceLimit),
    FONT_FIELD("glowEnd", nullptr, kNumber, glowEnd, 0, kSdfDistanceLimit),
    FONT_FIELD("glowColour", "glowColor", kColour, glowColour, 1, 0),
    FONT_FIELD("glowAlpha", nullptr, kNumber, glowAlpha, 0, 1),
    FONT_FIELD("outlineEnable", nullptr, kBool, outlineEnable, 1, 0),
    FONT_FIELD("outlineDistance", nullptr, kNumber, outlineDistance, 0, kSdfDistanceLimit),
    FONT_FIELD("outlineColour", "outlineColor", kColour, outlineColour, 1, 0),
    FONT_FIELD("outlineAlpha", nullptr, kNumber, outlineAlpha, 0, 1),
    FONT_FIELD("dropShadowEnable", nullptr, kBool, dropShadowEnable, 1, 0),
    FONT_FIELD("dropShadowSoftness", nullptr, kNumber, dropShadowSoftness, 0, kSdfDistanceLimit),
    FONT_FIELD("dropShadowOffsetX", nullptr, kNumber, dropShadowOffsetX, 1, 0),
    FONT_FIELD("dropShadowOffsetY", nullptr, kNumber, dropShadowOffsetY, 1, 0),
    FONT_FIELD("dropShadowColour", "dropShadowColor", kColour, dropShadowColour, 1, 0),
    FONT_FIELD("dropShadowAlpha", nullptr, kNumber, dropShadowAlpha, 0, 1),
};
#undef FONT_FIELD

uint32_t FontSDF_ColourWord(const RValue* v) {
  const double d = RValue_ToReal(v);
  if (!(d >= 0.0)) return static_cast<uint32_t>(static_cast<int64_t>(d));
  return static_cast<uint32_t>(static_cast<uint64_t>(std::min(d, 4294967295.0)));
}

// Sets the uniform when the shader has it (a shader may leave any of them out).
void FontSDF_SetUniform(int32_t uniform, int32_t count, const float* values) {
  if (uniform < 0) return;
  float v[4] = {};
  for (int32_t i = 0; i < count; ++i) v[i] = values[i];
  Shader_SetUniformF(uniform, count, v);
}

// The apply hook of a slot holding a game shader: the pass's shader becomes the applied one with
// its uniforms, and at the end of the pass no shader is applied again.
void FontSDF_ApplyGameShader(int32_t pass, const FontSDFUniforms& u) {
  if (pass < 0 || pass >= kFontSDFPassCount) {
    Shader_Set(nullptr);
    Shader_Apply();
    return;
  }
  const FontSDFGameShader& g = g_FontSDF.gameShaders[pass];
  CShader* shader = Shader_Get(g.shaderId);
  if (shader == nullptr) return;
  Shader_Set(shader);
  Shader_Apply();
  const int32_t* at = g.uniforms;
  if (pass == 2) {
    FontSDF_SetUniform(at[kSdfUniformBlurMinMax], 2, u.blurMinMax);
    FontSDF_SetUniform(at[kSdfUniformBlurCol], 4, u.blurColour);
    return;
  }
  FontSDF_SetUniform(at[kSdfUniformDistUV], 2, u.distUV);
  if (pass != 1) return;
  FontSDF_SetUniform(at[kSdfUniformDrawGlow], 1, &u.drawGlow);
  FontSDF_SetUniform(at[kSdfUniformGlowMinMax], 2, u.glowMinMax);
  FontSDF_SetUniform(at[kSdfUniformGlowCol], 4, u.glowColour);
  FontSDF_SetUniform(at[kSdfUniformDrawOutline], 1, &u.drawOutline);
  FontSDF_SetUniform(at[kSdfUniformOutlineThresh], 1, &u.outlineThreshold);
  FontSDF_SetUniform(at[kSdfUniformOutlineCol], 4, u.outlineColour);
  FontSDF_SetUniform(at[kSdfUniformCoreThresh], 1, &u.coreThreshold);
  FontSDF_SetUniform(at[kSdfUniformCoreCol], 4, u.coreColour);
}

// Whether a shader is applied that is not one of our passes' (a script's or a layer's): SDF passes
// then draw through it without their own.
bool FontSDF_OtherShaderApplied() {
  return g_FontSDF.userShaderApplied || (g_FontSDF.activePass == -1 && Shader_GetApplied() != nullptr);
}

}  // namespace

// ---- effect settings -------------------------------------------------------------------------

void CFontVL::GetEffectsStruct(RValue* out) const {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  const auto* base = reinterpret_cast<const uint8_t*>(&effects);
  for (const FontEffectField& f : kFontEffectFields) {
    switch (f.kind) {
      case FontFieldKind::kNumber:
        object->AddRealByName(f.name, *reinterpret_cast<const float*>(base + f.offset), 0);
        break;
      case FontFieldKind::kColour:
        object->AddRealByName(f.name, *reinterpret_cast<const uint32_t*>(base + f.offset), 0);
        break;
      case FontFieldKind::kBool:
        object->AddBoolByName(f.name, *reinterpret_cast<const bool*>(base + f.offset) ? 1 : 0, 0);
        break;
    }
  }
  RValue_Free(out);
  RValue_InitObject(out, object);
}

void CFontVL::SetEffectsFromStruct(QnObjectBase* object) {
  if (object == nullptr) return;
  auto* base = reinterpret_cast<uint8_t*>(&effects);
  for (const FontEffectField& f : kFontEffectFields) {
    RValue* v = Struct_TryGetMember(object, f.name, nullptr);
    if (v == nullptr && f.americanName != nullptr) v = Struct_TryGetMember(object, f.americanName, nullptr);
    if (v == nullptr) continue;
    switch (f.kind) {
      case FontFieldKind::kNumber: {
        float value = static_cast<float>(RValue_ToReal(v));
        if (f.low <= f.high) value = std::clamp(value, f.low, f.high);
        *reinterpret_cast<float*>(base + f.offset) = value;
        break;
      }
      case FontFieldKind::kColour:
        *reinterpret_cast<uint32_t*>(base + f.offset) = FontSDF_ColourWord(v);
        break;
      case FontFieldKind::kBool:
        *reinterpret_cast<bool*>(base + f.offset) = RValue_ToBool(v);
        break;
    }
  }
}

// ---- shaders and passes ----------------------------------------------------------------------

void Font_SetSDFShader(int32_t pass, const FontSDFShader& shader) {
  if (pass >= 0 && pass < kFontSDFPassCount) g_FontSDF.shaders[pass] = shader;
}

void Font_SetUserShaderApplied(bool applied) { g_FontSDF.userShaderApplied = applied; }

const FontSDFUniforms& Font_SDFUniforms() { return g_FontSDF.uniforms; }
int32_t Font_ActiveSDFPass() { return g_FontSDF.activePass; }

void Font_InitSDFShaders() {
  g_FontSDF.activePass = -1;
  // The engine's own shaders stand in for any the game file lacks, or whose stages this device
  // could not compile, so SDF text still draws.
  Font_UseEngineSDFShaders();
  for (int32_t pass = 0; pass < kFontSDFPassCount; ++pass) {
    FontSDFGameShader& g = g_FontSDF.gameShaders[pass];
    g = FontSDFGameShader{};
    const int32_t id = Shader_Find(kFontSDFGameShaderNames[pass]);
    const CShader* shader = Shader_Get(id);
    if (shader == nullptr || shader->has_error || shader->device_shader < 0) continue;
    g.shaderId = id;
    for (int32_t k = 0; k < kSdfUniformCount; ++k) g.uniforms[k] = Shader_GetUniformIndex(shader, kFontSDFUniformNames[k]);
    Font_SetSDFShader(pass, FontSDFShader{true, std::max(shader->base_texture_stage, 0), FontSDF_ApplyGameShader});
  }
}

int32_t Font_SDFGameShader(int32_t pass) {
  return pass >= 0 && pass < kFontSDFPassCount ? g_FontSDF.gameShaders[pass].shaderId : -1;
}

bool Font_HasShadowPass(CFontVL* font, const FontEffects* effects) {
  if (font == nullptr || FontSDF_OtherShaderApplied() || !font->sdf) return false;
  const FontEffects& e = effects != nullptr ? *effects : font->effects;
  return e.enabled && e.dropShadowEnable;
}

void Font_BeginSDFPass(CFontVL* font, bool shadowPass, const FontEffects* effects) {
  if (font == nullptr) return;
  GR_Texture* t = GR_Texture_Exists(font->DrawTextureId());
  if (font->DrawTextureId() < 0 || t == nullptr || t->width == 0 || t->height == 0) return;
  if (font->IsFreeType() && font->sdfSpread != Font_CurrentSpread() && !Font_SetSpreadProperty(font->sdfSpread)) {
    g_DebugConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                           font->fontName != nullptr ? font->fontName : "unknown");
  }
  if (FontSDF_OtherShaderApplied()) return;
  const FontEffects& e = effects != nullptr ? *effects : font->effects;
  const int32_t pass = !e.enabled ? 0 : (shadowPass && e.dropShadowEnable ? 2 : 1);
  if (!g_FontSDF.shaders[pass].present || g_FontSDF.activePass != -1) return;
  const float s = static_cast<float>(std::max(font->sdfSpread, 1));
  const float k = 0.4f / s, th = 1.0f / (2.0f * s);
  FontSDFUniforms& u = g_FontSDF.uniforms;
  u = FontSDFUniforms{};
  u.distUV[0] = static_cast<float>(t->width) * k;
  u.distUV[1] = static_cast<float>(t->height) * k;
  if (pass == 1) {
    u.drawGlow = e.glowEnable ? 1.0f : 0.0f;
    u.glowMinMax[0] = FontSDF_Threshold(e.thickness + e.glowEnd, th);
    u.glowMinMax[1] = FontSDF_Threshold(e.thickness + e.glowStart, th);
    FontSDF_Colour(e.glowColour, e.glowAlpha, u.glowColour);
    u.drawOutline = e.outlineEnable ? 1.0f : 0.0f;
    u.outlineThreshold = FontSDF_Threshold(e.thickness + e.outlineDistance, th);
    FontSDF_Colour(e.outlineColour, e.outlineAlpha, u.outlineColour);
    u.coreThreshold = FontSDF_Threshold(e.thickness, th);
    FontSDF_Colour(e.coreColour, e.coreAlpha, u.coreColour);
  } else if (pass == 2) {
    u.blurMinMax[0] = FontSDF_Threshold(e.thickness + e.dropShadowSoftness * 0.5f, th);
    u.blurMinMax[1] = 1.0f - ((e.thickness - e.dropShadowSoftness * 0.5f) * th + 0.5f);
    FontSDF_Colour(e.dropShadowColour, e.dropShadowAlpha, u.blurColour);
  }
  const int stage = g_FontSDF.shaders[pass].baseStage;
  for (int i = 0; i < kSdfFilterStates; ++i) {
    g_FontSDF.savedFilters[i] = g_RenderStateManager.GetSamplerState(stage, i);
    g_RenderStateManager.SetSamplerState(stage, i, kSdfLinearFilter);
  }
  g_FontSDF.activeStage = stage;
  g_FontSDF.activePass = pass;
  if (g_FontSDF.shaders[pass].apply != nullptr) g_FontSDF.shaders[pass].apply(pass, u);
}

void Font_EndSDFPass() {
  if (g_FontSDF.activePass == -1) return;
  for (int i = 0; i < kSdfFilterStates; ++i) {
    g_RenderStateManager.SetSamplerState(g_FontSDF.activeStage, i, g_FontSDF.savedFilters[i]);
  }
  const FontSDFShader& shader = g_FontSDF.shaders[g_FontSDF.activePass];
  if (shader.apply != nullptr) shader.apply(-1, g_FontSDF.uniforms);
  g_FontSDF.activePass = -1;
}

void Font_ResetSDFForTests() { g_FontSDF = FontSDFState{}; }
