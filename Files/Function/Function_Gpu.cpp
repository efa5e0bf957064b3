// Function_Gpu: the GPU state built-ins (blending, alpha test, depth, culling, colour mask, fog,
// stencil, scissor, per-stage sampling, push and pop of the whole state and its snapshot as a
// ds_map), draw_flush and draw_texture_flush, and the registration of the "3D.." family.
//
// The built-ins only read and write the render-state manager's values, in Direct3D 11's numbering
// of blend factors, comparisons and stencil operations; the device layer turns them into GL state.
// Setters answer the real -1; getters answer their initial value after a count error.
// Threads: main thread only; the state map is touched under "DsMutex".
#include "Files/Function/Function_Gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_MatrixStack.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Room/Room_DrawTilemap.h"
#include "Files/Run/GameHeader.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// Bounds the loops that write one value to all stages, the stage check of the "_ext" forms and the
// per-stage keys gpu_get_state writes. Valid stages run from 0 to this count less one.
constexpr int32_t kGpuStages = kSamplerStageCount;
// Fills the top byte of the fog colour whatever the script passed there, so 0x00FF8040 is stored
// as 0xFFFF8040.
constexpr uint32_t kGpuFogOpaque = 0xFF000000u;
constexpr uint32_t kGpuDebugCategoryGraphics = 4;
// Both ends are allowed: 1 and 16 pass, 0 and 17 are refused.
constexpr int32_t kGpuAnisoMin = 1, kGpuAnisoMax = 16;

// Blend factors, comparisons and stencil operations in Direct3D 11's numbering.
constexpr uint32_t kGpuBlendZero = 1, kGpuBlendOne = 2, kGpuBlendInvSrcColour = 4, kGpuBlendSrcAlpha = 5, kGpuBlendInvSrcAlpha = 6;
// Both ends are inclusive. The setters that use these limits refuse a number outside them before
// anything reaches the manager.
constexpr int32_t kGpuCompareFirst = 1, kGpuCompareLast = 8;
constexpr int32_t kGpuStencilOpFirst = 1, kGpuStencilOpLast = 8;
// Engine blend equations: 0 add, 1 reverse subtract, 2 subtract, 3 minimum, 4 maximum.
constexpr uint32_t kGpuEquationAdd = 0, kGpuEquationSubtract = 2, kGpuEquationMin = 3;
// Script equation n (1..5) is engine kGpuScriptToEngine[n]; others are add.
constexpr uint32_t kGpuScriptToEngine[6] = {0, 0, 4, 1, 3, 2};
// The inverse of the table above, indexed by engine equation: script 2 is engine 4, and entry 4
// here is 2 again. Change the two tables together, or a getter will answer another equation than
// the one that was set.
constexpr int32_t kGpuEngineToScript[5] = {1, 3, 5, 4, 2};

// The state word that says whether alpha blends apart from colour. The setters that give colour
// and alpha the same values write 0 to it; the "_sepalpha" setters write 1.
constexpr int32_t kGpuRS_SepAlphaEnable = 33;

// ---- Types -----------------------------------------------------------------------------------

struct GpuStateKey {
  // For a render state this is the whole map key. For a sampler state it is a prefix, and the
  // stage number follows it, as in "addressu3".
  const char* key;
  // The index handed to the manager. Whether it counts render states or sampler states depends on
  // the table the row stands in, so a row can't be moved between the two tables.
  int32_t state;
  // True when the 32-bit state word holds the bit pattern of a float. A wrong flag would turn 1.0
  // into 1065353216 on the way out, since the bits 0x3F800000 would be read as an integer.
  bool isFloat;
};

// The render states a state map holds, in the order gpu_get_state writes them.
constexpr GpuStateKey kGpuRenderKeys[] = {
    {"blendenable", kRS_AlphaBlendEnable, false}, {"ztestenable", kRS_ZEnable, false},
    {"zfunc", kRS_ZFunc, false},                  {"zwriteenable", kRS_ZWriteEnable, false},
    {"fogenable", kRS_FogEnable, false},          {"fogcolor", kRS_FogColor, false},
    {"fogstart", kRS_FogStart, true},             {"fogend", kRS_FogEnd, true},
    {"cullmode", kRS_CullMode, false},            {"srcblend", kRS_SrcBlend, false},
    {"destblend", kRS_DestBlend, false},          {"srcblendalpha", kRS_SrcBlendAlpha, false},
    {"destblendalpha", kRS_DestBlendAlpha, false}, {"sepalphaenable", kGpuRS_SepAlphaEnable, false},
    {"colorwriteenable", kRS_ColorWriteEnable, false}, {"alphatestenable", kRS_AlphaTestEnable, false},
    {"alphatestref", kRS_AlphaRef, false},        {"alphatestfunc", kRS_AlphaFunc, false},
    {"stencilenable", kRS_StencilEnable, false},  {"stencilfunc", kRS_StencilFunc, false},
    {"stencilref", kRS_StencilRef, false},        {"stencilreadmask", kRS_StencilReadMask, false},
    {"stencilwritemask", kRS_StencilWriteMask, false}, {"stencilfail", kRS_StencilFail, false},
    {"stencilzfail", kRS_StencilZFail, false},    {"stencilpass", kRS_StencilPass, false},
};

// Sampler states by id, as gpu_get_state writes them.
constexpr GpuStateKey kGpuSamplerKeys[] = {
    {"magfilter", kSS_MagFilter, false}, {"minfilter", kSS_MinFilter, false}, {"addressu", kSS_AddressU, false},
    {"addressv", kSS_AddressV, false},   {"mipfilter", kSS_MipFilter, false}, {"mipmip", kSS_MinMip, true},
    {"maxmip", kSS_MaxMip, true},        {"mipbias", kSS_MipBias, true},      {"maxaniso", kSS_MaxAniso, false},
    {"mipenable", kSS_MipEnable, false},
};
// The order gpu_set_state tests the prefixes in.
constexpr int32_t kGpuSamplerPrefixOrder[] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9};

// One sampler family: its state, whether the value is a float, its getter's initial result and
// its four count-error texts.
struct GpuSamplerFamily {
  // Also tells the families apart: the anisotropy range check compares this field with
  // kSS_MaxAniso.
  int32_t state;
  bool isFloat;
  // The answer that stands when the getter is given a wrong number of arguments or a stage out of
  // range.
  double initial;
  // The four texts are complete messages, printed through "%s", so a percent sign in them would
  // need no escaping.
  const char* setError;
  const char* setExtError;
  const char* getError;
  const char* getExtError;
};

// An integer family: the filter number goes to the manager as the script gave it, with no folding
// to 0 or 1 as gpu_set_texfilter does.
constexpr GpuSamplerFamily kSamplerMipFilter = {
    kSS_MipFilter, false, -1.0, "gpu_set_texmipfilter() - should be passed a single parameter",
    "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
    "gpu_get_texmipfilter() - shouldn't take any arguments",
    "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"};
// A float family, so fractions and negative values survive: a bias of -0.5 is stored as the word
// 0xBF000000 and read back as -0.5.
constexpr GpuSamplerFamily kSamplerMipBias = {
    kSS_MipBias, true, -1.0, "gpu_set_texmipbias() - should be passed a single parameter",
    "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
    "gpu_get_texmipbias() - shouldn't take any parameters",
    "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"};
// The mip limits are floats as well, so a script can set a level between two mips, such as 1.5.
constexpr GpuSamplerFamily kSamplerMinMip = {
    kSS_MinMip, true, -1.0, "gpu_set_texminmip() - should be passed a single parameter",
    "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
    "gpu_get_texminmip() - shouldn't take any parameters",
    "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"};
constexpr GpuSamplerFamily kSamplerMaxMip = {
    kSS_MaxMip, true, -1.0, "gpu_set_texmaxmip() - should be passed a single parameter",
    "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
    "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index"};
// The one family whose value is range-checked before it is stored, in GpuFn_AnisoOk.
constexpr GpuSamplerFamily kSamplerMaxAniso = {
    kSS_MaxAniso, false, -1.0, "gpu_set_texmaxaniso() - should be passed a single parameter",
    "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
    "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"};
// Read as an integer rather than as a bool, so the getter hands back the number that was set and
// not merely 1 or 0.
constexpr GpuSamplerFamily kSamplerMipEnable = {
    kSS_MipEnable, false, -1.0, "gpu_set_texmipenable() - should be passed a single parameter",
    "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
    "gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index"};

// ---- File-local helpers ----------------------------------------------------------------------

RenderStateManager& Gpu_RS() { return g_RenderStateManager; }

// Releases what the result held before overwriting it. The built-ins call this first with their
// failure answer, so that an early return leaves a valid number behind, and the getters call it
// again once the real value is known.
void GpuFn_SetReal(RValue& result, double d) {
  RValue_Free(&result);
  RValue_InitReal(&result, d);
  result.flags = 0;
}

uint32_t GpuFn_FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Undoes GpuFn_FloatBits. A word that was stored as an integer must not come through here.
float GpuFn_BitsFloat(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// An integer word is converted as unsigned, so 0xFFFFFFFF comes out as 4294967295 and not as -1. A
// double holds each 32-bit value exactly.
double GpuFn_WordValue(uint32_t word, bool isFloat) {
  return isFloat ? static_cast<double>(GpuFn_BitsFloat(word)) : static_cast<double>(word);
}

// The low 32 bits of a script number truncated through 64 bits, so that colour words above 2^31
// keep their bits; non-numbers and numbers beyond 64 bits give 0 rather than an undefined cast.
uint32_t GpuFn_TruncWord(double d) {
  // This is 2 to the power 63, which a double holds exactly. The test below is written as a
  // negated "inside the range" because comparisons with NaN are false, so NaN takes the zero
  // branch too.
  constexpr double kInt64Limit = 9223372036854775808.0;
  if (!(d > -kInt64Limit && d < kInt64Limit)) return 0;
  // The steps through 64 bits give negative numbers their two's complement: -1.0 becomes
  // 0xFFFFFFFF, while 4278190335.0 stays 0xFF0000FF. A direct cast of a negative double to an
  // unsigned type would be undefined. Fractions are cut towards zero.
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

// A number from a map entry or an array element as a state word: the float's bits, or its low
// 32 bits.
uint32_t GpuFn_ValueWord(const RValue* v, bool isFloat) {
  const double d = RValue_RealOf(v);
  // The double is narrowed to float before its bits are taken, so 0.5 gives 0x3F000000. Taking the
  // low half of the double's own bits would give something unrelated.
  if (isFloat) return GpuFn_FloatBits(static_cast<float>(d));
  return GpuFn_TruncWord(d);
}

// Reports the error itself, so callers just return on false. They must have put their failure
// answer in the result beforehand, because this function doesn't touch it.
bool GpuFn_CountIs(int argc, int want, const char* error) {
  if (argc == want) return true;
  Error_Show("%s", error);
  return false;
}

// Single-state getter: the state as it is or as 1/0.
void GpuFn_GetState(RValue& result, int argc, int32_t state, bool asBool, const char* name) {
  // Zero stands as the answer after a count error; otherwise the line at the end replaces it.
  GpuFn_SetReal(result, 0.0);
  if (argc != 0) {
    Error_Show("%s() - shouldn't take any arguments", name);
    return;
  }
  const uint32_t v = Gpu_RS().GetRenderState(state);
  // As a bool, a nonzero word counts as on, so an enable state stored as 5 is reported as 1.
  // Otherwise the unsigned word is answered as it is.
  GpuFn_SetReal(result, asBool ? (v != 0 ? 1.0 : 0.0) : static_cast<double>(v));
}

// Single-state setter reading an integer (or a bool as 0/1).
void GpuFn_SetState(RValue& result, int argc, RValue* args, int32_t state, bool asBool, const char* error) {
  // The answer is -1 on success as well as on failure, so a script can't tell the two apart by it.
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, error)) return;
  // With asBool the stored word is exactly 0 or 1. Without it the signed integer is reinterpreted
  // as unsigned: -1 is stored as 0xFFFFFFFF, which suits masks with all bits set.
  const uint32_t v = asBool ? (QnGetBool(args, 0) ? 1u : 0u) : static_cast<uint32_t>(QnGetInt32(args, 0));
  Gpu_RS().SetRenderState(state, v);
}

// Works like GpuFn_SetState but refuses numbers outside lo to hi, both included. After a refusal
// the state keeps its former value.
void GpuFn_SetRanged(RValue& result, int argc, RValue* args, int32_t state, int32_t lo, int32_t hi, const char* error,
                     const char* rangeError) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, error)) return;
  const int32_t v = QnGetInt32(args, 0);
  // Compared as signed numbers, before the cast below, so a negative argument fails the lower
  // bound instead of turning into a large unsigned word.
  if (v < lo || v > hi) {
    Error_Show("%s", rangeError);
    return;
  }
  Gpu_RS().SetRenderState(state, static_cast<uint32_t>(v));
}

// Gives colour and alpha the same factors and equation, and marks them as not separate. Writing
// all seven states means nothing from an earlier "_sepalpha" call stays behind. gpu_get_blendmode
// also relies on the equal factors to recognise a mode.
void GpuFn_SetBlendPair(uint32_t source, uint32_t destination, uint32_t equation) {
  RenderStateManager& rs = Gpu_RS();
  rs.SetRenderState(kRS_SrcBlend, source);
  rs.SetRenderState(kRS_DestBlend, destination);
  rs.SetRenderState(kRS_BlendOp, equation);
  rs.SetRenderState(kRS_SrcBlendAlpha, source);
  rs.SetRenderState(kRS_DestBlendAlpha, destination);
  rs.SetRenderState(kRS_BlendOpAlpha, equation);
  rs.SetRenderState(kGpuRS_SepAlphaEnable, 0);
}

// The range test guards the table index. Script 2 gives engine 4 (maximum), while 0, 6 or a
// negative number falls back to add.
uint32_t GpuFn_ScriptEquation(int32_t script) {
  return script >= 1 && script <= 5 ? kGpuScriptToEngine[script] : kGpuEquationAdd;
}

// An engine value outside the table answers 0, which is not one of the script equations 1 to 5, so
// a caller can tell it from a real one. Engine 2 (subtract) answers 5.
double GpuFn_EngineEquation(uint32_t engine) { return engine < 5 ? kGpuEngineToScript[engine] : 0.0; }

// The n values of a setter that takes n numbers or one array of them (min elements at least, or
// exactly when exact); false after reporting the array or count error.
bool GpuFn_ReadValues(int argc, RValue* args, int32_t n, bool exact, double out[4], const char* arrayError,
                      const char* countError) {
  // A single argument is taken to be the array form. That is unambiguous only while n is greater
  // than 1, as it is in the present callers, which ask for 2 or 4.
  if (argc == 1) {
    const RValue* a = &args[0];
    const bool isArray = a->kind == VALUE_ARRAY && a->pRefArray != nullptr;
    // With exact false a longer array passes and its extra elements are ignored: for n = 2, three
    // elements are accepted and one is refused.
    if (!isArray || (exact ? a->pRefArray->length != n : a->pRefArray->length < n)) {
      Error_Show("%s", arrayError);
      return false;
    }
    // The output has room for four values, so n must not exceed 4. On a false return it stays
    // unfilled and must not be read.
    for (int32_t i = 0; i < n; ++i) out[i] = RValue_RealOf(&a->pRefArray->items[i]);
    return true;
  }
  if (argc != n) {
    Error_Show("%s", countError);
    return false;
  }
  for (int32_t i = 0; i < n; ++i) out[i] = QnGetReal(args, i);
  return true;
}

// A stage index of an "_ext" form; above 7 (as unsigned) makes the built-in do nothing.
bool GpuFn_Stage(RValue* args, int32_t* stage) {
  *stage = QnGetInt32(args, 0);
  return static_cast<uint32_t>(*stage) < static_cast<uint32_t>(kGpuStages);
}

// The plain setters write each stage alike, which lets the plain getters answer from stage 0.
// After an "_ext" call on another stage, stage 0 no longer speaks for that one.
void GpuFn_SamplerAll(int32_t state, uint32_t value) {
  for (int32_t s = 0; s < kGpuStages; ++s) Gpu_RS().SetSamplerState(s, state, value);
}

// Gives the state word in the form the family's isFloat flag promises. GpuFn_SamplerGet decodes
// with the same flag, so a value makes the round trip.
uint32_t GpuFn_SamplerValue(const GpuSamplerFamily& f, RValue* args, int n) {
  return f.isFloat ? GpuFn_FloatBits(QnGetFloat(args, n)) : static_cast<uint32_t>(QnGetInt32(args, n));
}

// Lets the other families through unchecked. A refused anisotropy goes to the debug console rather
// than to Error_Show, and the caller then leaves the sampler as it was.
bool GpuFn_AnisoOk(const GpuSamplerFamily& f, uint32_t value) {
  if (f.state != kSS_MaxAniso) return true;
  // Back to signed, because GpuFn_SamplerValue returned the argument as unsigned; -1 then fails
  // the lower bound.
  const auto v = static_cast<int32_t>(value);
  if (v >= kGpuAnisoMin && v <= kGpuAnisoMax) return true;
  g_DebugConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
  return false;
}

// Serves the plain setters of the sampler families: it checks the count, encodes the value once
// and writes it to all stages.
void GpuFn_SamplerSet(const GpuSamplerFamily& f, RValue& result, int argc, RValue* args) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, f.setError)) return;
  const uint32_t v = GpuFn_SamplerValue(f, args, 0);
  // The value is checked once, before the loop over the stages, so a refused one changes none of
  // them.
  if (GpuFn_AnisoOk(f, v)) GpuFn_SamplerAll(f.state, v);
}

void GpuFn_SamplerSetExt(const GpuSamplerFamily& f, RValue& result, int argc, RValue* args) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 2, f.setExtError)) return;
  int32_t stage;
  // A stage out of range ends the call without a message and before the value argument is read.
  // The result stays -1.
  if (!GpuFn_Stage(args, &stage)) return;
  const uint32_t v = GpuFn_SamplerValue(f, args, 1);
  if (GpuFn_AnisoOk(f, v)) Gpu_RS().SetSamplerState(stage, f.state, v);
}

// Shared by both getter forms: the plain one passes stage 0 and the "_ext" one passes the script's
// number unchecked. The range test therefore belongs here, and a stage of 8 or -1 answers the
// family's initial value.
void GpuFn_SamplerGet(const GpuSamplerFamily& f, RValue& result, int32_t stage) {
  GpuFn_SetReal(result, f.initial);
  if (static_cast<uint32_t>(stage) >= static_cast<uint32_t>(kGpuStages)) return;
  // Decoded by the family's flag: a bias word of 0x3F000000 is answered as 0.5, a filter word of 2
  // as 2.
  GpuFn_SetReal(result, GpuFn_WordValue(Gpu_RS().GetSamplerState(stage, f.state), f.isFloat));
}

}  // namespace

// ---- Single render states --------------------------------------------------------------------

#define VL_GPU_GETTER(fn, state, asBool, name) \
  static VL_GPU_BUILTIN(fn) { GpuFn_GetState(result, argc, state, asBool, name); }
// The expansion uses result, argc and args, the parameter names VL_GPU_BUILTIN declares. asBool
// decides whether the stored word is folded to 0 or 1 or keeps the script's integer.
#define VL_GPU_SETTER(fn, state, asBool, error) \
  static VL_GPU_BUILTIN(fn) { GpuFn_SetState(result, argc, args, state, asBool, error); }

namespace {

// The five enable states are answered as 1 or 0; the rest answer their raw number. That holds even
// where the setter keeps the integer: after gpu_set_blendenable(3) the getter says 1.
VL_GPU_GETTER(F_GpuGetBlendEnable, kRS_AlphaBlendEnable, true, "gpu_get_blendenable")
VL_GPU_GETTER(F_GpuGetZTestEnable, kRS_ZEnable, true, "gpu_get_ztestenable")
VL_GPU_GETTER(F_GpuGetZWriteEnable, kRS_ZWriteEnable, true, "gpu_get_zwriteenable")
VL_GPU_GETTER(F_GpuGetAlphaTestEnable, kRS_AlphaTestEnable, true, "gpu_get_alphatestenable")
VL_GPU_GETTER(F_GpuGetStencilEnable, kRS_StencilEnable, true, "gpu_get_stencil_enable")
VL_GPU_GETTER(F_GpuGetZFunc, kRS_ZFunc, false, "gpu_get_zfunc")
VL_GPU_GETTER(F_GpuGetCullMode, kRS_CullMode, false, "gpu_get_cullmode")
VL_GPU_GETTER(F_GpuGetAlphaTestRef, kRS_AlphaRef, false, "gpu_get_alphatestref")
VL_GPU_GETTER(F_GpuGetBlendModeSrc, kRS_SrcBlend, false, "gpu_get_blendmode_src")
VL_GPU_GETTER(F_GpuGetBlendModeDest, kRS_DestBlend, false, "gpu_get_blendmode_dest")
VL_GPU_GETTER(F_GpuGetBlendModeSrcAlpha, kRS_SrcBlendAlpha, false, "gpu_get_blendmode_srcalpha")
VL_GPU_GETTER(F_GpuGetBlendModeDestAlpha, kRS_DestBlendAlpha, false, "gpu_get_blendmode_destalpha")
VL_GPU_GETTER(F_GpuGetStencilFunc, kRS_StencilFunc, false, "gpu_get_stencil_func")
VL_GPU_GETTER(F_GpuGetStencilRef, kRS_StencilRef, false, "gpu_get_stencil_ref")
VL_GPU_GETTER(F_GpuGetStencilReadMask, kRS_StencilReadMask, false, "gpu_get_stencil_read_mask")
VL_GPU_GETTER(F_GpuGetStencilWriteMask, kRS_StencilWriteMask, false, "gpu_get_stencil_write_mask")
VL_GPU_GETTER(F_GpuGetStencilFail, kRS_StencilFail, false, "gpu_get_stencil_fail")
VL_GPU_GETTER(F_GpuGetStencilDepthFail, kRS_StencilZFail, false, "gpu_get_stencil_depth_fail")
VL_GPU_GETTER(F_GpuGetStencilPass, kRS_StencilPass, false, "gpu_get_stencil_pass")

VL_GPU_SETTER(F_GpuSetBlendEnable, kRS_AlphaBlendEnable, false,
              "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)")
VL_GPU_SETTER(F_GpuSetZTestEnable, kRS_ZEnable, false,
              "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)")
VL_GPU_SETTER(F_GpuSetZWriteEnable, kRS_ZWriteEnable, true,
              "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)")
VL_GPU_SETTER(F_GpuSetAlphaTestEnable, kRS_AlphaTestEnable, true,
              "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)")
VL_GPU_SETTER(F_GpuSetAlphaTestRef, kRS_AlphaRef, false,
              "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)")
VL_GPU_SETTER(F_GpuSetZFunc, kRS_ZFunc, false, "gpu_set_zfunc() - should be passed a single parameter")
VL_GPU_SETTER(F_GpuSetCullMode, kRS_CullMode, false, "gpu_set_cullmode() - should be passed a single parameter")
VL_GPU_SETTER(F_GpuSetStencilEnable, kRS_StencilEnable, true,
              "gpu_set_stencil_enable() - should be passed a single parameter")
VL_GPU_SETTER(F_GpuSetStencilRef, kRS_StencilRef, false, "gpu_set_stencil_ref() - should be given a single parameter")
VL_GPU_SETTER(F_GpuSetStencilReadMask, kRS_StencilReadMask, false,
              "gpu_set_stencil_read_mask() - should be given a single parameter")
VL_GPU_SETTER(F_GpuSetStencilWriteMask, kRS_StencilWriteMask, false,
              "gpu_set_stencil_write_mask() - should be given a single parameter")

constexpr const char* kGpuCmpFuncError = "Invalid argument cmp_func - should be one of the cmpfunc_* constants";
constexpr const char* kGpuStencilOpError = "Invalid argument stencil_op - should be one of the stencilop_* constants";

// Comparison numbers 1 to 8 are accepted. 0 or 9 shows the cmpfunc error and the previous
// comparison stays in force.
VL_GPU_BUILTIN(F_GpuSetStencilFunc) {
  GpuFn_SetRanged(result, argc, args, kRS_StencilFunc, kGpuCompareFirst, kGpuCompareLast,
                  "gpu_set_stencil_func() - should be given a single parameter", kGpuCmpFuncError);
}
// The operation for pixels that fail the stencil test. Like its two siblings below it accepts 1 to
// 8.
VL_GPU_BUILTIN(F_GpuSetStencilFail) {
  GpuFn_SetRanged(result, argc, args, kRS_StencilFail, kGpuStencilOpFirst, kGpuStencilOpLast,
                  "gpu_set_stencil_fail() - should be passed a single parameter", kGpuStencilOpError);
}
// The operation for pixels that pass the stencil test but fail the depth test.
VL_GPU_BUILTIN(F_GpuSetStencilDepthFail) {
  GpuFn_SetRanged(result, argc, args, kRS_StencilZFail, kGpuStencilOpFirst, kGpuStencilOpLast,
                  "gpu_set_stencil_depth_fail() - should be passed a single parameter", kGpuStencilOpError);
}
// The operation for pixels that pass both the stencil test and the depth test.
VL_GPU_BUILTIN(F_GpuSetStencilPass) {
  GpuFn_SetRanged(result, argc, args, kRS_StencilPass, kGpuStencilOpFirst, kGpuStencilOpLast,
                  "gpu_set_stencil_pass() - should be passed a single parameter", kGpuStencilOpError);
}

// ---- Blending --------------------------------------------------------------------------------

VL_GPU_BUILTIN(F_GpuSetBlendMode) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
  // Each mode is a source factor, a destination factor and an equation, used for colour and alpha
  // alike. 0 and numbers outside 1 to 5 land in the default, ordinary alpha blending.
  switch (QnGetInt32(args, 0)) {
    case 1: GpuFn_SetBlendPair(kGpuBlendSrcAlpha, kGpuBlendOne, kGpuEquationAdd); break;
    case 2: GpuFn_SetBlendPair(kGpuBlendSrcAlpha, kGpuBlendInvSrcColour, kGpuEquationAdd); break;
    case 3: GpuFn_SetBlendPair(kGpuBlendZero, kGpuBlendInvSrcColour, kGpuEquationAdd); break;
    // With the minimum equation Direct3D and GL ignore the factors, so one and one are neutral
    // choices.
    case 4: GpuFn_SetBlendPair(kGpuBlendOne, kGpuBlendOne, kGpuEquationMin); break;
    // Shares its factors with mode 1 and differs from it by the equation alone.
    case 5: GpuFn_SetBlendPair(kGpuBlendSrcAlpha, kGpuBlendOne, kGpuEquationSubtract); break;
    default: GpuFn_SetBlendPair(kGpuBlendSrcAlpha, kGpuBlendInvSrcAlpha, kGpuEquationAdd); break;
  }
}

VL_GPU_BUILTIN(F_GpuGetBlendMode) {
  GpuFn_SetReal(result, -1.0);
  if (argc != 0) {
    Error_Show("gpu_get_blendmode() - shouldn't take any arguments");
    return;
  }
  const RenderStateManager& rs = Gpu_RS();
  const uint32_t s = rs.GetRenderState(kRS_SrcBlend), d = rs.GetRenderState(kRS_DestBlend);
  // The numbered modes use the same factors for colour and alpha. If they differ, no mode
  // describes the state and -1 stands.
  if (s != rs.GetRenderState(kRS_SrcBlendAlpha) || d != rs.GetRenderState(kRS_DestBlendAlpha)) return;
  double mode = -1.0;
  // The mode is worked out from the factors; the equations aren't consulted. The pairs (source,
  // destination) map as (5, 6) to 0, (5, 2) to 1, (5, 4) to 2 and (1, 4) to 3, and other pairs
  // answer -1.
  if (s == kGpuBlendZero) mode = d == kGpuBlendInvSrcColour ? 3.0 : -1.0;
  else if (s == kGpuBlendSrcAlpha)
    mode = d == kGpuBlendOne ? 1.0 : d == kGpuBlendInvSrcColour ? 2.0 : d == kGpuBlendInvSrcAlpha ? 0.0 : -1.0;
  GpuFn_SetReal(result, mode);
}

// Changes the equations and leaves the blend factors as they are, so it can follow
// gpu_set_blendmode. In the other order its effect is lost, because gpu_set_blendmode writes the
// equations too.
VL_GPU_BUILTIN(F_GpuSetBlendEquation) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_blendequation() - should be passed a single parameter")) return;
  // Translated once to the engine's numbering, so colour and alpha get the same equation: script 3
  // is stored as 1 in both.
  const uint32_t e = GpuFn_ScriptEquation(QnGetInt32(args, 0));
  Gpu_RS().SetRenderState(kRS_BlendOp, e);
  Gpu_RS().SetRenderState(kRS_BlendOpAlpha, e);
  Gpu_RS().SetRenderState(kGpuRS_SepAlphaEnable, 0);
}

// The first argument is the colour equation, the second the alpha one. With (1, 4) the engine
// values 0 (add) and 3 (minimum) are stored, and alpha is marked as separate.
VL_GPU_BUILTIN(F_GpuSetBlendEquationSepAlpha) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 2, "gpu_set_blendequation() - should be passed two parameters")) return;
  Gpu_RS().SetRenderState(kRS_BlendOp, GpuFn_ScriptEquation(QnGetInt32(args, 0)));
  Gpu_RS().SetRenderState(kRS_BlendOpAlpha, GpuFn_ScriptEquation(QnGetInt32(args, 1)));
  Gpu_RS().SetRenderState(kGpuRS_SepAlphaEnable, 1);
}

VL_GPU_BUILTIN(F_GpuGetBlendEquation) {
  GpuFn_SetReal(result, 0.0);
  if (argc != 0) {
    Error_Show("gpu_get_blendequation() - shouldn't take any arguments");
    return;
  }
  // Answers the colour equation alone; gpu_get_blendequation_sepalpha gives both.
  GpuFn_SetReal(result, GpuFn_EngineEquation(Gpu_RS().GetRenderState(kRS_BlendOp)));
}

VL_GPU_BUILTIN(F_GpuGetBlendEquationSepAlpha) {
  GpuFn_SetReal(result, -1.0);
  if (argc != 0) {
    Error_Show("gpu_get_blendequation_sepalpha() - shouldn't take any arguments");
    return;
  }
  // The placeholder number is released before the array is built in its place. The array holds
  // colour, then alpha, in script numbering, so its values fit the two parameters of the matching
  // setter.
  RValue_Free(&result);
  Array_CreateReals(&result, 2, GpuFn_EngineEquation(Gpu_RS().GetRenderState(kRS_BlendOp)),
                    GpuFn_EngineEquation(Gpu_RS().GetRenderState(kRS_BlendOpAlpha)));
}

// Takes the factors as Direct3D numbers from two arguments or from an array of at least two
// elements. The equations are left alone, unlike in gpu_set_blendmode.
VL_GPU_BUILTIN(F_GpuSetBlendModeExt) {
  GpuFn_SetReal(result, -1.0);
  double v[4];
  if (!GpuFn_ReadValues(argc, args, 2, false, v, "gpu_set_blendmode_ext() - invalid array (must be 2 values)",
                        "gpu_set_blendmode_ext() - should be passed two parameters"))
    return;
  // Both values were read before this point, so a bad array or count leaves the blend state
  // unchanged.
  const uint32_t s = GpuFn_TruncWord(v[0]);
  const uint32_t d = GpuFn_TruncWord(v[1]);
  RenderStateManager& rs = Gpu_RS();
  rs.SetRenderState(kRS_SrcBlend, s);
  rs.SetRenderState(kRS_SrcBlendAlpha, s);
  rs.SetRenderState(kRS_DestBlend, d);
  rs.SetRenderState(kRS_DestBlendAlpha, d);
  rs.SetRenderState(kGpuRS_SepAlphaEnable, 0);
}

VL_GPU_BUILTIN(F_GpuSetBlendModeExtSepAlpha) {
  GpuFn_SetReal(result, -1.0);
  double v[4];
  if (!GpuFn_ReadValues(argc, args, 4, true, v, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)",
                        "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"))
    return;
  // This order must match the parameters and the array that gpu_get_blendmode_ext_sepalpha
  // returns, so that a script can save the factors and hand them back.
  const int32_t states[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
  for (int i = 0; i < 4; ++i) Gpu_RS().SetRenderState(states[i], GpuFn_TruncWord(v[i]));
  // Marks alpha as separate even when the two pairs happen to be equal; the flag follows the call
  // used, not the values.
  Gpu_RS().SetRenderState(kGpuRS_SepAlphaEnable, 1);
}

// Reads n render states into an array in the order given. The local buffer holds four values, so n
// must not exceed 4.
void GpuFn_StatesArray(RValue& result, int argc, const int32_t* states, int32_t n, const char* name) {
  GpuFn_SetReal(result, -1.0);
  if (argc != 0) {
    Error_Show("%s() - shouldn't take any arguments", name);
    return;
  }
  double v[4];
  for (int32_t i = 0; i < n; ++i) v[i] = Gpu_RS().GetRenderState(states[i]);
  // Frees the -1 placeholder, since the array takes over the result. After a count error that
  // number is what the script receives.
  RValue_Free(&result);
  Array_CreateRealsFrom(&result, n, v);
}

VL_GPU_BUILTIN(F_GpuGetBlendModeExt) {
  // Only the colour pair is answered; the separate alpha factors need the "_sepalpha" form.
  const int32_t states[2] = {kRS_SrcBlend, kRS_DestBlend};
  GpuFn_StatesArray(result, argc, states, 2, "gpu_get_blendmode_ext");
}

VL_GPU_BUILTIN(F_GpuGetBlendModeExtSepAlpha) {
  // The same order as in the setter, so the returned array can be passed straight back to it.
  const int32_t states[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
  GpuFn_StatesArray(result, argc, states, 4, "gpu_get_blendmode_ext_sepalpha");
}

// ---- Colour mask, fog, depth, culling, scissor -------------------------------------------------

VL_GPU_BUILTIN(F_GpuSetColourWriteEnable) {
  GpuFn_SetReal(result, -1.0);
  double v[4];
  if (!GpuFn_ReadValues(argc, args, 4, true, v, "gpu_set_colourwriteenable() - invalid array (must be 4 values)",
                        "gpu_set_colourwriteenable() - should be passed four parameters"))
    return;
  uint32_t mask = 0;
  // Value i becomes bit i, which in Direct3D's mask is red 1, green 2, blue 4 and alpha 8. For
  // (true, false, true, true) the mask is 1 + 4 + 8 = 13.
  for (int i = 0; i < 4; ++i) mask |= (v[i] != 0.0 ? 1u : 0u) << i;
  Gpu_RS().SetRenderState(kRS_ColorWriteEnable, mask);
}

VL_GPU_BUILTIN(F_GpuGetColourWriteEnable) {
  GpuFn_SetReal(result, 0.0);
  if (argc != 0) {
    Error_Show("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
    return;
  }
  const uint32_t mask = Gpu_RS().GetRenderState(kRS_ColorWriteEnable);
  RValue_Free(&result);
  // Unpacks the bits in the order the setter packs them: a mask of 13 comes back as [1, 0, 1, 1].
  // The array can be passed to the setter as it is.
  Array_CreateReals(&result, 4, (mask & 1) ? 1.0 : 0.0, (mask & 2) ? 1.0 : 0.0, (mask & 4) ? 1.0 : 0.0,
                    (mask & 8) ? 1.0 : 0.0);
}

VL_GPU_BUILTIN(F_GpuSetFog) {
  GpuFn_SetReal(result, -1.0);
  double v[4];
  if (!GpuFn_ReadValues(argc, args, 4, true, v, "gpu_set_fog() - invalid array (must be 4 values)",
                        "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"))
    return;
  // Truncated to an integer before the test, so an enable value of 0.5 counts as off.
  const uint32_t enable = GpuFn_TruncWord(v[0]);
  Gpu_RS().SetRenderState(kRS_FogEnable, enable);
  // Turning fog off leaves the colour and the range untouched. gpu_get_fog goes on answering the
  // earlier ones, and the new values passed with this call are dropped.
  if (enable == 0) return;
  // The forced top byte shows up in the getter: a colour of 0x0000FF is answered as 0xFF0000FF, or
  // 4278190335.
  Gpu_RS().SetRenderState(kRS_FogColor, GpuFn_TruncWord(v[1]) | kGpuFogOpaque);
  // Start and end are floats kept as bits, because the manager stores integer words. gpu_get_fog
  // and the fog rows of the state map decode them the same way.
  Gpu_RS().SetRenderState(kRS_FogStart, GpuFn_FloatBits(static_cast<float>(v[2])));
  Gpu_RS().SetRenderState(kRS_FogEnd, GpuFn_FloatBits(static_cast<float>(v[3])));
}

// Takes no notice of the argument count. The array follows the setter's parameters (enable,
// colour, start, end), so it can be saved and passed back whole.
VL_GPU_BUILTIN(F_GpuGetFog) {
  const RenderStateManager& rs = Gpu_RS();
  RValue_Free(&result);
  Array_CreateReals(&result, 4, rs.GetRenderState(kRS_FogEnable) != 0 ? 1.0 : 0.0,
                    static_cast<double>(rs.GetRenderState(kRS_FogColor)),
                    static_cast<double>(GpuFn_BitsFloat(rs.GetRenderState(kRS_FogStart))),
                    static_cast<double>(GpuFn_BitsFloat(rs.GetRenderState(kRS_FogEnd))));
}

VL_GPU_BUILTIN(F_GpuSetDepth) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)")) return;
  // The depth goes to the drawing code rather than to the render-state manager, which is why
  // gpu_get_state has no key for it.
  Draw_SetDepth(static_cast<float>(QnGetReal(args, 0)));
}

VL_GPU_BUILTIN(F_GpuGetDepth) {
  GpuFn_SetReal(result, 0.0);
  if (argc != 0) {
    Error_Show("gpu_get_depth() - shouldn't take any arguments");
    return;
  }
  GpuFn_SetReal(result, GR_GetCurrentDepth());
}

VL_GPU_BUILTIN(F_GpuSetSpriteCull) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_sprite_cull() - should be given a single parameter")) return;
  // The stored switch has the opposite sense: the script says whether to cull, the field says
  // whether culling is off. gpu_set_sprite_cull(true) stores false.
  g_DrawState.spriteCullOff = !QnGetBool(args, 0);
  // Sprite drawing and tilemaps each test their own copy of the switch.
  Sprite_SetCullingOff(g_DrawState.spriteCullOff);
  Tilemap_SetCullingOff(g_DrawState.spriteCullOff);
}

VL_GPU_BUILTIN(F_GpuGetSpriteCull) {
  GpuFn_SetReal(result, 0.0);
  if (argc != 0) {
    Error_Show("gpu_get_sprite_cull() - shouldn't take any arguments");
    return;
  }
  // Turns the stored "off" switch round again, so the script reads back the sense it set.
  GpuFn_SetReal(result, g_DrawState.spriteCullOff ? 0.0 : 1.0);
}

VL_GPU_BUILTIN(F_GpuSetScissor) {
  GpuFn_SetReal(result, -1.0);
  int32_t r[4];
  // The struct form takes the members x, y, w and h, the same ones gpu_get_scissor returns, so a
  // saved scissor can be restored with one argument.
  if (argc == 1 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr) {
    static const char* const kMembers[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
      RValue* m = Struct_TryGetMember(args[0].pObj, kMembers[i], nullptr);
      // A missing member ends the call without a message. The numbers read so far sit in a local
      // array, so the scissor isn't left half changed.
      if (m == nullptr) return;
      r[i] = RValue_Int32Of(m);
    }
  } else if (argc == 4) {
    for (int i = 0; i < 4; ++i) r[i] = QnGetInt32(args, i);
  } else {
    // Other argument shapes are ignored without a message; the result is -1 and the scissor stays.
    return;
  }
  // Vertices already batched were meant for the old rectangle, so they must be drawn before the
  // scissor moves. With the two calls swapped they would be clipped by the new one.
  VertexBuilder_Flush();
  GR_D3D_SetScissor(r[0], r[1], r[2], r[3]);
}

VL_GPU_BUILTIN(F_GpuGetScissor) {
  // Each call makes a new plain struct. Its members are copies of the numbers, so editing them has
  // no effect until the struct is passed to gpu_set_scissor.
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  RValue_Free(&result);
  RValue_InitObject(&result, object);
  result.flags = 0;
  // The rectangle comes from the frame's own record and not from the render-state manager; the
  // four elements are x, y, width and height.
  const int32_t* s = g_GraphicsFrame.deviceScissor;
  object->AddIntByName("x", s[0], 0);
  object->AddIntByName("y", s[1], 0);
  object->AddIntByName("w", s[2], 0);
  object->AddIntByName("h", s[3], 0);
}

// ---- Samplers --------------------------------------------------------------------------------

VL_GPU_BUILTIN(F_GpuSetTexFilter) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_texfilter() - should be passed a single parameter")) return;
  // Folded to exactly 1 or 0, because the getters compare the stored word with 1.
  const uint32_t v = QnGetBool(args, 0) ? 1 : 0;
  // Magnification and minification are switched together, so the getters need to look at the
  // magnification filter alone.
  GpuFn_SamplerAll(kSS_MagFilter, v);
  GpuFn_SamplerAll(kSS_MinFilter, v);
}

VL_GPU_BUILTIN(F_GpuSetTexFilterExt) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 2, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"))
    return;
  int32_t stage;
  // As in the other "_ext" forms, a bad stage changes nothing, shows no message and leaves the
  // first answer in place.
  if (!GpuFn_Stage(args, &stage)) return;
  const uint32_t v = QnGetBool(args, 1) ? 1 : 0;
  Gpu_RS().SetSamplerState(stage, kSS_MagFilter, v);
  Gpu_RS().SetSamplerState(stage, kSS_MinFilter, v);
}

VL_GPU_BUILTIN(F_GpuGetTexFilter) {
  GpuFn_SetReal(result, 0.0);
  if (!GpuFn_CountIs(argc, 0, "gpu_get_texfilter() - shouldn't take any arguments")) return;
  // Stage 0 answers for all of them, which is right after the plain setter; gpu_get_texfilter_ext
  // asks about one stage.
  GpuFn_SetReal(result, Gpu_RS().GetSamplerState(0, kSS_MagFilter) == 1 ? 1.0 : 0.0);
}

VL_GPU_BUILTIN(F_GpuGetTexFilterExt) {
  GpuFn_SetReal(result, 0.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index")) return;
  int32_t stage;
  if (!GpuFn_Stage(args, &stage)) return;
  GpuFn_SetReal(result, Gpu_RS().GetSamplerState(stage, kSS_MagFilter) == 1 ? 1.0 : 0.0);
}

VL_GPU_BUILTIN(F_GpuSetTexRepeat) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_texrepeat() - should be passed a single parameter")) return;
  // The sense is reversed here: address mode 0 repeats the texture and 1 is used for not
  // repeating, so true is stored as 0.
  const uint32_t v = QnGetBool(args, 0) ? 0 : 1;
  // Both axes get the same mode, so the getters can answer from the U axis alone.
  GpuFn_SamplerAll(kSS_AddressU, v);
  GpuFn_SamplerAll(kSS_AddressV, v);
}

VL_GPU_BUILTIN(F_GpuSetTexRepeatExt) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 2, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"))
    return;
  int32_t stage;
  if (!GpuFn_Stage(args, &stage)) return;
  // The same reversal as in gpu_set_texrepeat, applied to one stage.
  const uint32_t v = QnGetBool(args, 1) ? 0 : 1;
  Gpu_RS().SetSamplerState(stage, kSS_AddressU, v);
  Gpu_RS().SetSamplerState(stage, kSS_AddressV, v);
}

VL_GPU_BUILTIN(F_GpuGetTexRepeat) {
  GpuFn_SetReal(result, 0.0);
  if (!GpuFn_CountIs(argc, 0, "gpu_get_texrepeat() - shouldn't take any arguments")) return;
  // Mode 0 is the repeating one, so the comparison undoes the setter's reversal. Any other address
  // mode is answered as not repeating.
  GpuFn_SetReal(result, Gpu_RS().GetSamplerState(0, kSS_AddressU) == 0 ? 1.0 : 0.0);
}

VL_GPU_BUILTIN(F_GpuGetTexRepeatExt) {
  GpuFn_SetReal(result, 0.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index")) return;
  int32_t stage;
  if (!GpuFn_Stage(args, &stage)) return;
  GpuFn_SetReal(result, Gpu_RS().GetSamplerState(stage, kSS_AddressU) == 0 ? 1.0 : 0.0);
}

// Makes the four built-ins of one family, pasting Name into theirs: TexMipBias yields
// F_GpuSetTexMipBias, F_GpuSetTexMipBiasExt and the two getters. The getters set the initial value
// themselves on a count error; otherwise GpuFn_SamplerGet does so and checks the stage.
#define VL_GPU_SAMPLER_FAMILY(Name, family)                                                        \
  VL_GPU_BUILTIN(F_GpuSet##Name) {                                                                 \
    GpuFn_SamplerSet(family, result, argc, args);                                                  \
  }                                                                                                \
  VL_GPU_BUILTIN(F_GpuSet##Name##Ext) {                                                            \
    GpuFn_SamplerSetExt(family, result, argc, args);                                               \
  }                                                                                                \
  VL_GPU_BUILTIN(F_GpuGet##Name) {                                                                 \
    if (argc != 0) {                                                                               \
      GpuFn_SetReal(result, (family).initial);                                                     \
      Error_Show("%s", (family).getError);                                                         \
      return;                                                                                      \
    }                                                                                              \
    GpuFn_SamplerGet(family, result, 0);                                                     \
  }                                                                                                \
  VL_GPU_BUILTIN(F_GpuGet##Name##Ext) {                                                            \
    if (argc != 1) {                                                                               \
      GpuFn_SetReal(result, (family).initial);                                                     \
      Error_Show("%s", (family).getExtError);                                                      \
      return;                                                                                      \
    }                                                                                              \
    GpuFn_SamplerGet(family, result, QnGetInt32(args, 0));                                   \
  }

// The order of these lines has no effect on the script-side indices; the table of rows further
// down fixes those.
VL_GPU_SAMPLER_FAMILY(TexMipFilter, kSamplerMipFilter)
VL_GPU_SAMPLER_FAMILY(TexMipBias, kSamplerMipBias)
VL_GPU_SAMPLER_FAMILY(TexMinMip, kSamplerMinMip)
VL_GPU_SAMPLER_FAMILY(TexMaxMip, kSamplerMaxMip)
VL_GPU_SAMPLER_FAMILY(TexMaxAniso, kSamplerMaxAniso)
VL_GPU_SAMPLER_FAMILY(TexMipEnable, kSamplerMipEnable)

// ---- Whole state -----------------------------------------------------------------------------

VL_GPU_BUILTIN(F_GpuPushState) {
  // Saves the states for a later gpu_pop_state, so the two calls belong in pairs. Neither built-in
  // writes the result.
  Gpu_RS().PushStates();
}

VL_GPU_BUILTIN(F_GpuPopState) {
  Gpu_RS().PopStates(true);
}

VL_GPU_BUILTIN(F_GpuGetState) {
  // Held until the return, so that no other thread can touch the maps between creating this one
  // and adding its last entry.
  DsLock lock;
  RValue_Free(&result);
  RValue_InitReal(&result, -1.0);
  result.flags = 0;
  const int32_t index = CreateDsMap();
  CDS_Map* map = GetDsMap(index);
  // If the new map can't be looked up, the -1 set above is the answer.
  if (map == nullptr) return;
  const RenderStateManager& rs = Gpu_RS();
  for (const GpuStateKey& k : kGpuRenderKeys) {
    // Float states are decoded before they go into the map, so the script sees a fog start of 100
    // rather than its bit pattern. GpuFn_ApplyStateEntry encodes them again by the same flag.
    map->AddStringKey(k.key, GpuFn_WordValue(rs.GetRenderState(k.state), k.isFloat), nullptr);
  }
  // Ample for the present names: the longest prefix has 9 characters, and one digit and the
  // terminator make 11.
  char key[32];
  for (const GpuStateKey& k : kGpuSamplerKeys) {
    // Ten sampler states over eight stages give 80 entries, from "magfilter0" to "mipenable7".
    for (int32_t stage = 0; stage < kGpuStages; ++stage) {
      snprintf(key, sizeof key, "%s%d", k.key, stage);
      map->AddStringKey(key, GpuFn_WordValue(rs.GetSamplerState(stage, k.state), k.isFloat), nullptr);
    }
  }
  // The number turns into a map reference only when the map is full. Each call creates another
  // map, and nothing here destroys it; that is left to the script that receives the reference.
  result.v64 = RefValue_Make(kRefTypeDsMap, index);
  result.kind = VALUE_REF;
}

// The state a map key names: a render state, or a sampler prefix followed by a decimal stage.
void GpuFn_ApplyStateEntry(const DsMapEntry* e) {
  // Entries whose key isn't a string are skipped, so a script may keep other data in the same map.
  if (RValue_Kind(&e->key) != VALUE_STRING || e->key.pRefString == nullptr) return;
  const char* key = e->key.pRefString->text;
  if (key == nullptr) return;
  for (const GpuStateKey& k : kGpuRenderKeys) {
    // The whole name must match. A prefix test would mistake "srcblendalpha" for "srcblend", which
    // comes earlier in the table.
    if (strcmp(key, k.key) == 0) {
      Gpu_RS().SetRenderState(k.state, GpuFn_ValueWord(&e->value, k.isFloat));
      return;
    }
  }
  for (int32_t order : kGpuSamplerPrefixOrder) {
    const GpuStateKey& k = kGpuSamplerKeys[order];
    const size_t n = strlen(k.key);
    // No sampler name is the beginning of another, so at most one prefix fits a key. A new name
    // has to keep that up, or the order of the tests would decide which state is set.
    if (strncmp(key, k.key, n) != 0) continue;
    // The digits after the prefix are the stage: "addressu3" gives 3. With no digits strtol
    // returns 0, so a bare "addressu" sets stage 0.
    const auto stage = static_cast<int32_t>(strtol(key + n, nullptr, 10));
    Gpu_RS().SetSamplerState(stage, k.state, GpuFn_ValueWord(&e->value, k.isFloat));
    return;
  }
}

VL_GPU_BUILTIN(F_GpuSetState) {
  GpuFn_SetReal(result, -1.0);
  if (!GpuFn_CountIs(argc, 1, "gpu_set_state() - wrong number of arguments - should take ds_map")) return;
  // Taken before the index is resolved and kept while the entries are walked, so the map can't be
  // changed or destroyed by another thread in between.
  DsLock lock;
  const int32_t index = QnGetRef(args, 0, kRefTypeDsMap, g_DsMaps.count, nullptr, true, true);
  CDS_Map* map = GetDsMap(index);
  if (map == nullptr) {
    Error_Show("gpu_set_state() - ds_map index is invalid");
    return;
  }
  // Entries are applied one by one, and states the map doesn't mention keep their values. A script
  // can therefore pass a small map with just the states it wants to change.
  map->ForEach([](const DsMapEntry* e) { GpuFn_ApplyStateEntry(e); });
}

VL_GPU_BUILTIN(F_DrawFlush) {
  GpuFn_SetReal(result, 0.0);
  // Sends the batched vertices on now instead of waiting for the next state change or a full
  // batch.
  VertexBuilder_Flush();
}

VL_GPU_BUILTIN(F_DrawTextureFlush) {
  GpuFn_SetReal(result, 0.0);
  // The batch may still refer to textures that are about to be released, so it has to be drawn
  // first.
  VertexBuilder_Flush();
  // Textures marked to stay keep their device objects; the others are made again on demand.
  GR_Texture_ReleaseDeviceTextures(false);
  // The pointer and the size are tested before the first element is read, so a game without a
  // header counts as not quiet and the event is logged.
  const bool quiet = g_GameHeader.header != nullptr && g_GameHeader.headerSize > 0 && g_GameHeader.header[0] != 0;
  if (!quiet) Debug_LogEvent(kGpuDebugCategoryGraphics, "Flushed all textures");
}

// ---- Registration ----------------------------------------------------------------------------

struct GpuRow {
  // Two spellings may share one function, as "colour" and "color" do, but each has its own row and
  // so its own index.
  const char* name;
  // The built-in keeps its own argument check where it has one, beside the count registered here.
  BuiltinFunction function;
  // Built-ins that take either an array or separate numbers need -1, because a fixed count would
  // rule out one of the two forms.
  int32_t argCount;  // -1 for any number
};

// The family's names in the order that fixes their indices for compiled games: the matrices, the
// two flushes, the single-state getters, the single-state setters, the sampler families, the whole
// state and scissor, the lights.
constexpr GpuRow kGpuRows[] = {
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, -1},
    {"matrix_build_lookat", F_MatrixBuildLookAt, -1},
    {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, -1},
    {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, -1},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, -1},
    {"matrix_get", F_MatrixGet, -1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_multiply", F_MatrixMultiply, -1},
    {"matrix_inverse", F_MatrixInverse, -1},
    {"matrix_transform_vertex", F_MatrixTransformVertex, -1},
    {"matrix_stack_push", F_MatrixStackPush, -1},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},

    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},

    {"gpu_get_blendenable", F_GpuGetBlendEnable, 0},
    {"gpu_get_ztestenable", F_GpuGetZTestEnable, 0},
    {"gpu_get_zwriteenable", F_GpuGetZWriteEnable, 0},
    {"gpu_get_alphatestenable", F_GpuGetAlphaTestEnable, 0},
    {"gpu_get_stencil_enable", F_GpuGetStencilEnable, 0},
    {"gpu_get_zfunc", F_GpuGetZFunc, 0},
    {"gpu_get_cullmode", F_GpuGetCullMode, 0},
    {"gpu_get_alphatestref", F_GpuGetAlphaTestRef, 0},
    {"gpu_get_blendmode_src", F_GpuGetBlendModeSrc, 0},
    {"gpu_get_blendmode_dest", F_GpuGetBlendModeDest, 0},
    {"gpu_get_blendmode_srcalpha", F_GpuGetBlendModeSrcAlpha, 0},
    {"gpu_get_blendmode_destalpha", F_GpuGetBlendModeDestAlpha, 0},
    {"gpu_get_stencil_func", F_GpuGetStencilFunc, 0},
    {"gpu_get_stencil_ref", F_GpuGetStencilRef, 0},
    {"gpu_get_stencil_read_mask", F_GpuGetStencilReadMask, 0},
    {"gpu_get_stencil_write_mask", F_GpuGetStencilWriteMask, 0},
    {"gpu_get_stencil_fail", F_GpuGetStencilFail, 0},
    {"gpu_get_stencil_depth_fail", F_GpuGetStencilDepthFail, 0},
    {"gpu_get_stencil_pass", F_GpuGetStencilPass, 0},
    {"gpu_get_blendequation", F_GpuGetBlendEquation, 0},
    {"gpu_get_blendequation_sepalpha", F_GpuGetBlendEquationSepAlpha, 0},
    {"gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0},
    {"gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_blendmode", F_GpuGetBlendMode, 0},
    {"gpu_get_fog", F_GpuGetFog, 0},
    {"gpu_get_depth", F_GpuGetDepth, 0},
    {"gpu_get_sprite_cull", F_GpuGetSpriteCull, 0},

    {"gpu_set_blendenable", F_GpuSetBlendEnable, 1},
    {"gpu_set_ztestenable", F_GpuSetZTestEnable, 1},
    {"gpu_set_zwriteenable", F_GpuSetZWriteEnable, 1},
    {"gpu_set_alphatestenable", F_GpuSetAlphaTestEnable, 1},
    {"gpu_set_alphatestref", F_GpuSetAlphaTestRef, 1},
    {"gpu_set_zfunc", F_GpuSetZFunc, 1},
    {"gpu_set_cullmode", F_GpuSetCullMode, 1},
    {"gpu_set_stencil_enable", F_GpuSetStencilEnable, 1},
    {"gpu_set_stencil_func", F_GpuSetStencilFunc, 1},
    {"gpu_set_stencil_fail", F_GpuSetStencilFail, 1},
    {"gpu_set_stencil_depth_fail", F_GpuSetStencilDepthFail, 1},
    {"gpu_set_stencil_pass", F_GpuSetStencilPass, 1},
    {"gpu_set_stencil_ref", F_GpuSetStencilRef, 1},
    {"gpu_set_stencil_read_mask", F_GpuSetStencilReadMask, 1},
    {"gpu_set_stencil_write_mask", F_GpuSetStencilWriteMask, 1},
    {"gpu_set_blendmode", F_GpuSetBlendMode, 1},
    {"gpu_set_blendequation", F_GpuSetBlendEquation, 1},
    {"gpu_set_blendequation_sepalpha", F_GpuSetBlendEquationSepAlpha, 2},
    {"gpu_set_blendmode_ext", F_GpuSetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendModeExtSepAlpha, -1},
    {"gpu_set_colourwriteenable", F_GpuSetColourWriteEnable, -1},
    {"gpu_set_colorwriteenable", F_GpuSetColourWriteEnable, -1},
    {"gpu_set_fog", F_GpuSetFog, -1},
    {"gpu_set_depth", F_GpuSetDepth, 1},
    {"gpu_set_sprite_cull", F_GpuSetSpriteCull, 1},

    {"gpu_set_tex_filter", F_GpuSetTexFilter, 1},
    {"gpu_set_texfilter", F_GpuSetTexFilter, 1},
    {"gpu_get_tex_filter", F_GpuGetTexFilter, 0},
    {"gpu_get_texfilter", F_GpuGetTexFilter, 0},
    {"gpu_set_tex_filter_ext", F_GpuSetTexFilterExt, 2},
    {"gpu_set_texfilter_ext", F_GpuSetTexFilterExt, 2},
    {"gpu_get_tex_filter_ext", F_GpuGetTexFilterExt, 1},
    {"gpu_get_texfilter_ext", F_GpuGetTexFilterExt, 1},
    {"gpu_set_tex_repeat", F_GpuSetTexRepeat, 1},
    {"gpu_set_texrepeat", F_GpuSetTexRepeat, 1},
    {"gpu_get_tex_repeat", F_GpuGetTexRepeat, 0},
    {"gpu_get_texrepeat", F_GpuGetTexRepeat, 0},
    {"gpu_set_tex_repeat_ext", F_GpuSetTexRepeatExt, 2},
    {"gpu_set_texrepeat_ext", F_GpuSetTexRepeatExt, 2},
    {"gpu_get_tex_repeat_ext", F_GpuGetTexRepeatExt, 1},
    {"gpu_get_texrepeat_ext", F_GpuGetTexRepeatExt, 1},
    {"gpu_set_tex_mip_filter", F_GpuSetTexMipFilter, 1},
    {"gpu_get_tex_mip_filter", F_GpuGetTexMipFilter, 0},
    {"gpu_set_tex_mip_filter_ext", F_GpuSetTexMipFilterExt, 2},
    {"gpu_get_tex_mip_filter_ext", F_GpuGetTexMipFilterExt, 1},
    {"gpu_set_tex_mip_bias", F_GpuSetTexMipBias, 1},
    {"gpu_get_tex_mip_bias", F_GpuGetTexMipBias, 0},
    {"gpu_set_tex_mip_bias_ext", F_GpuSetTexMipBiasExt, 2},
    {"gpu_get_tex_mip_bias_ext", F_GpuGetTexMipBiasExt, 1},
    {"gpu_set_tex_min_mip", F_GpuSetTexMinMip, 1},
    {"gpu_get_tex_min_mip", F_GpuGetTexMinMip, 0},
    {"gpu_set_tex_min_mip_ext", F_GpuSetTexMinMipExt, 2},
    {"gpu_get_tex_min_mip_ext", F_GpuGetTexMinMipExt, 1},
    {"gpu_set_tex_max_mip", F_GpuSetTexMaxMip, 1},
    {"gpu_get_tex_max_mip", F_GpuGetTexMaxMip, 0},
    {"gpu_set_tex_max_mip_ext", F_GpuSetTexMaxMipExt, 2},
    {"gpu_get_tex_max_mip_ext", F_GpuGetTexMaxMipExt, 1},
    {"gpu_set_tex_max_aniso", F_GpuSetTexMaxAniso, 1},
    {"gpu_get_tex_max_aniso", F_GpuGetTexMaxAniso, 0},
    {"gpu_set_tex_max_aniso_ext", F_GpuSetTexMaxAnisoExt, 2},
    {"gpu_get_tex_max_aniso_ext", F_GpuGetTexMaxAnisoExt, 1},
    {"gpu_set_tex_mip_enable", F_GpuSetTexMipEnable, 1},
    {"gpu_get_tex_mip_enable", F_GpuGetTexMipEnable, 0},
    {"gpu_set_tex_mip_enable_ext", F_GpuSetTexMipEnableExt, 2},
    {"gpu_get_tex_mip_enable_ext", F_GpuGetTexMipEnableExt, 1},

    {"gpu_push_state", F_GpuPushState, 0},
    {"gpu_pop_state", F_GpuPopState, 0},
    {"gpu_get_state", F_GpuGetState, 0},
    {"gpu_set_state", F_GpuSetState, 1},
    {"gpu_set_scissor", F_GpuSetScissor, -1},
    {"gpu_get_scissor", F_GpuGetScissor, 0},

    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_get", F_DrawLightGet, 1},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
};
// Stops the build when a row is added or lost by accident. It can't notice two rows changing
// places, which would also shift the indices; new names belong where no existing row moves.
static_assert(std::size(kGpuRows) == 127, "the family registers 127 names");

}  // namespace

// Registers the whole family and puts the drawing colour, the alpha and the matrix stack into
// their starting state.
void Gpu_RegisterBuiltins() {
  // Drawing starts in opaque white once the 3D family is in place.
  Draw_SetColour(0xFFFFFF);
  Draw_SetAlpha(1.0f);
  // Registered strictly in table order, because the order of these calls gives the names their
  // indices.
  for (const GpuRow& row : kGpuRows) Function_Add(row.name, row.function, row.argCount);
  // Gives the stack behind the matrix_stack_* functions a defined starting state.
  MatrixStack_Clear();
}
