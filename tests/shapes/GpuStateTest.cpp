// The GPU state built-ins: blend modes and equations in their two numberings, fog, colour mask,
// stencil checks, samplers across stages, the state snapshot as a ds_map and back, scissor and
// depth, and the count errors scripts see.
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Support/DS_Map.h"
#include "shapes/ShapesTestKit.h"

namespace shapes_test {
namespace {

using GpuState = ShapesTest;

// Drives the gpu_* built-ins as a script would and compares what the getters hand back with the
// raw numbers held in g_RenderStateManager. The two sides often differ, since the setters
// translate, pack or fill in values, so many cases check both. Each test builds on the state its
// own earlier calls left behind, which makes the order of the calls part of the check. The last
// error outlives the call that raised it, so tests that expect an empty text clear it first.
uint32_t RS(int32_t state) { return g_RenderStateManager.GetRenderState(state); }

TEST_F(GpuState, BlendModesReadBackByTheirFactorsOnly) {
  struct Case {
    // The mode passed to the setter and the mode the getter is expected to report, which need not
    // agree.
    double mode, readBack;
    // The engine numbers expected afterwards: source factor, destination factor and equation.
    uint32_t src, dest, equation;
  };
  // The getter looks only at the factors. Mode 5 stores 5 and 2 like mode 1 and so reads back as
  // 1, although its equation is 2 and not 0. Mode 4 stores 2 and 2, which match no reported mode,
  // so it gives -1. Mode 9 ends with the states of mode 0.
  for (const Case& c : {Case{0, 0, 5, 6, 0}, Case{1, 1, 5, 2, 0}, Case{2, 2, 5, 4, 0}, Case{3, 3, 1, 4, 0},
                        Case{4, -1, 2, 2, 3}, Case{5, 1, 5, 2, 2}, Case{9, 0, 5, 6, 0}}) {
    // Sets all four factors to 1 first, so that no case can pass on what the previous one left
    // behind.
    Run("gpu_set_blendmode_ext_sepalpha", {1, 1, 1, 1});
    // The setter's own result is -1 even when it succeeds.
    EXPECT_EQ(Real("gpu_set_blendmode", {c.mode}), -1.0);
    EXPECT_EQ(Real("gpu_get_blendmode"), c.readBack) << c.mode;
    EXPECT_EQ(RS(kRS_SrcBlend), c.src) << c.mode;
    EXPECT_EQ(RS(kRS_DestBlendAlpha), c.dest) << c.mode;
    EXPECT_EQ(RS(kRS_BlendOpAlpha), c.equation) << c.mode;
    EXPECT_EQ(RS(33), 0u) << c.mode;
  }
  // An array of two stands for both pairs: {2, 9} becomes the colour factors and is repeated for
  // alpha.
  Run("gpu_set_blendmode_ext", ScriptArgs().A({2, 9}));
  EXPECT_EQ(Reals("gpu_get_blendmode_ext_sepalpha"), (std::vector<double>{2, 9, 2, 9}));
  Run("gpu_set_blendmode_ext", ScriptArgs().A({2}));
  EXPECT_EQ(LastError(), "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
}

TEST_F(GpuState, BlendEquationsTranslateBetweenScriptAndEngineNumbering) {
  // Script value 2 is stored as 4, in the colour and the alpha operation alike; the getter
  // translates it back.
  Run("gpu_set_blendequation", {2});
  EXPECT_EQ(RS(kRS_BlendOp), 4u);
  EXPECT_EQ(RS(kRS_BlendOpAlpha), 4u);
  EXPECT_EQ(Real("gpu_get_blendequation"), 2.0);
  // Separate values are translated one by one: 3 is stored as 1 and 5 as 2. State 33 is 1 after
  // this call, while the blend modes above leave it at 0.
  Run("gpu_set_blendequation_sepalpha", {3, 5});
  EXPECT_EQ(RS(kRS_BlendOp), 1u);
  EXPECT_EQ(RS(kRS_BlendOpAlpha), 2u);
  EXPECT_EQ(RS(33), 1u);
  EXPECT_EQ(Reals("gpu_get_blendequation_sepalpha"), (std::vector<double>{3, 5}));
  Run("gpu_set_blendequation", {77});
  EXPECT_EQ(Real("gpu_get_blendequation"), 1.0);  // unknown script values are add
}

TEST_F(GpuState, FogChangesColourAndRangeOnlyWhenEnabled) {
  // The colour gains opaque alpha on its way in: 255 is 0x000000FF and reads back as 0xFF0000FF,
  // which is 4278190335.
  Run("gpu_set_fog", {1, 255, 10, 100});
  EXPECT_EQ(Reals("gpu_get_fog"), (std::vector<double>{1, 4278190335.0, 10, 100}));
  // Switching fog off changes only the first value; the colour and the range passed along with it
  // are dropped, and the earlier ones stay.
  Run("gpu_set_fog", {0, 0xFF00, 1, 2});
  EXPECT_EQ(Reals("gpu_get_fog"), (std::vector<double>{0, 4278190335.0, 10, 100}));
  // One array of four is accepted in place of four arguments. Colour 0 reads back as 0xFF000000,
  // which is 4278190080.
  Run("gpu_set_fog", ScriptArgs().A({1, 0, 5, 6}));
  EXPECT_EQ(Reals("gpu_get_fog"), (std::vector<double>{1, 4278190080.0, 5, 6}));
  Run("gpu_set_fog", {1, 2});
  EXPECT_EQ(LastError(), "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
}

TEST_F(GpuState, ColourWriteMaskIsFourBits) {
  // The first argument is bit 0 and the fourth is bit 3, so {1, 0, 1, 0} gives 1 + 4 = 5, and {0,
  // 1, 0, 1} below gives 2 + 8 = 10. Both spellings of the name reach the same state.
  Run("gpu_set_colourwriteenable", {1, 0, 1, 0});
  EXPECT_EQ(RS(kRS_ColorWriteEnable), 5u);
  EXPECT_EQ(Reals("gpu_get_colorwriteenable"), (std::vector<double>{1, 0, 1, 0}));
  Run("gpu_set_colorwriteenable", ScriptArgs().A({0, 1, 0, 1}));
  EXPECT_EQ(RS(kRS_ColorWriteEnable), 10u);
  // An array of the wrong length is refused before anything is written, so the mask stays at 10.
  Run("gpu_set_colourwriteenable", ScriptArgs().A({1, 1, 1}));
  EXPECT_EQ(LastError(), "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
  EXPECT_EQ(RS(kRS_ColorWriteEnable), 10u);
}

TEST_F(GpuState, StencilOperationsAndComparisonsAreChecked) {
  // The values just outside the accepted range of 1 to 8.
  for (double op : {0.0, 9.0}) {
    Error_ClearLast();
    Run("gpu_set_stencil_pass", {op});
    EXPECT_EQ(LastError(), "Invalid argument stencil_op - should be one of the stencilop_* constants") << op;
  }
  // Both ends of the range are accepted. The clear is needed because the refusals above left their
  // text behind.
  for (double op : {1.0, 8.0}) {
    Error_ClearLast();
    Run("gpu_set_stencil_pass", {op});
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Real("gpu_get_stencil_pass"), op);
  }
  Run("gpu_set_stencil_func", {9});
  EXPECT_EQ(LastError(), "Invalid argument cmp_func - should be one of the cmpfunc_* constants");
  Run("gpu_set_stencil_ref", {77});
  EXPECT_EQ(Real("gpu_get_stencil_ref"), 77.0);
}

TEST_F(GpuState, SamplerSettersReachEveryStageAndExtFormsOneStage) {
  // Repeat on is stored as address mode 0, for both axes and in all eight stages.
  Run("gpu_set_texrepeat", {1});
  for (int stage = 0; stage < 8; ++stage) {
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, kSS_AddressU), 0u) << stage;
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, kSS_AddressV), 0u) << stage;
  }
  EXPECT_EQ(Real("gpu_get_texrepeat"), 1.0);
  // The _ext forms take the stage first. Stage 3 changes while stage 2 keeps the 1 set for all of
  // them.
  Run("gpu_set_tex_repeat_ext", {3, 0});
  EXPECT_EQ(Real("gpu_get_tex_repeat_ext", {3}), 0.0);
  EXPECT_EQ(Real("gpu_get_tex_repeat_ext", {2}), 1.0);
  Run("gpu_set_tex_mip_bias_ext", {2, 0.5});
  EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {2}), 0.5);
  Run("gpu_set_tex_max_aniso", {4});
  EXPECT_EQ(Real("gpu_get_tex_max_aniso"), 4.0);
  // Out of range: a debug-console line, no script error, nothing changes.
  Error_ClearLast();
  // Drops the console output so far, so that the search below can only find the line from this
  // call.
  debug.Take();
  Run("gpu_set_tex_max_aniso", {17});
  EXPECT_EQ(LastError(), "");
  EXPECT_NE(debug.Take().find("gpu_set_tex_max_aniso() - value must be between 1 and 16"), std::string::npos);
  EXPECT_EQ(Real("gpu_get_tex_max_aniso"), 4.0);
  // Stage 8 is one past the last; the getter answers -1 and raises no script error.
  EXPECT_EQ(Real("gpu_get_tex_max_aniso_ext", {8}), -1.0);
  EXPECT_EQ(LastError(), "");
  // The error text uses the spelling without underscores, whichever spelling was called.
  Run("gpu_get_tex_mip_bias", {1});
  EXPECT_EQ(LastError(), "gpu_get_texmipbias() - shouldn't take any parameters");
}

TEST_F(GpuState, StateMapRestoresEveryStateItHolds) {
  ScriptResult map;
  ScriptArgs none;
  CallInto(map, "gpu_get_state", none);
  ASSERT_EQ(map.Kind(), VALUE_REF);
  // The low 32 bits of the reference are the map's index, which GetDsMap and DsMap_DestroyAt take
  // below.
  const auto index = static_cast<int32_t>(map.v.v64);
  // The filter of stage 5 is read and then flipped, so the restore has a visible effect whichever
  // value it started with.
  const double filter5 = Real("gpu_get_tex_filter_ext", {5});
  Run("gpu_set_texfilter_ext", {5, filter5 == 0.0 ? 1.0 : 0.0});
  Run("gpu_set_fog", {1, 0x00FF00, 3, 4});
  Run("gpu_set_blendmode", {4});
  Run("gpu_set_tex_mip_bias", {2.5});
  Run("gpu_set_colourwriteenable", {0, 0, 0, 1});
  ScriptArgs set;
  // Passes the reference itself; the last step of this test passes the bare index as a number.
  set.V(map.v);
  ScriptResult r;
  CallInto(r, "gpu_set_state", set);
  EXPECT_EQ(LastError(), "");
  // These are the values from before the snapshot, not those set after it; 15 is the mask with all
  // four bits on.
  EXPECT_EQ(RS(kRS_FogEnable), 0u);
  EXPECT_EQ(Real("gpu_get_blendmode"), 0.0);
  EXPECT_EQ(Real("gpu_get_tex_filter_ext", {5}), filter5);
  EXPECT_EQ(Real("gpu_get_tex_mip_bias_ext", {7}), 0.0);
  EXPECT_EQ(RS(kRS_ColorWriteEnable), 15u);

  // A stage past 7 is ignored; the bare prefix is stage 0.
  CDS_Map* m = GetDsMap(index);
  ASSERT_NE(m, nullptr);
  // With the map emptied, only the three keys added below can affect the states.
  m->Clear();
  // Puts 1 in every stage, so that a 0 written from the map shows up.
  Run("gpu_set_texfilter", {1});
  m->AddStringKey("magfilter12", 0, nullptr);
  m->AddStringKey("minfilter", 0, nullptr);
  m->AddStringKey("FogEnable", 1, nullptr);
  CallInto(r, "gpu_set_state", set);
  // Still 1, so the key for stage 12 did not land on stage 0.
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, kSS_MagFilter), 1u);
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, kSS_MinFilter), 0u);
  EXPECT_EQ(RS(kRS_FogEnable), 0u);  // keys are case-sensitive
  DsMap_DestroyAt(index);
  Run("gpu_set_state", {static_cast<double>(index)});
  EXPECT_EQ(LastError(), "gpu_set_state() - ds_map index is invalid");
}

TEST_F(GpuState, ScissorNeedsAllFourMembersAndReadsBackTheLastSet) {
  Run("gpu_set_scissor", {1, 2, 30, 40});
  ScriptResult s;
  ScriptArgs none;
  CallInto(s, "gpu_get_scissor", none);
  ASSERT_EQ(s.Kind(), VALUE_OBJECT);
  for (auto [name, value] : {std::pair{"x", 1}, {"y", 2}, {"w", 30}, {"h", 40}}) {
    RValue* m = Struct_TryGetMember(s.v.pObj, name, nullptr);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(RValue_RealOf(m), value) << name;
  }
  // A struct without h changes nothing.
  QnObjectBase* partial = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(partial);
  partial->AddIntByName("x", 0, 0);
  partial->AddIntByName("y", 0, 0);
  partial->AddIntByName("w", 10, 0);
  ScriptArgs args;
  RValue object;
  RValue_InitObject(&object, partial);
  object.flags = 0;
  args.V(object);
  ScriptResult r;
  CallInto(r, "gpu_set_scissor", args);
  // The width is still 30 and not the 10 of the incomplete struct, so the members are not applied
  // one at a time.
  EXPECT_EQ(g_GraphicsFrame.deviceScissor[2], 30);
}

TEST_F(GpuState, DepthCullAndFlushRoundTrip) {
  Run("gpu_set_depth", {123.5});
  EXPECT_EQ(Real("gpu_get_depth"), 123.5);
  // Depth has no effect on a vertex until something is drawn, so a rectangle is batched to carry
  // it.
  Run("draw_rectangle", {0, 0, 4, 4, 0});
  EXPECT_FLOAT_EQ(TexturedBatch()[0].z, 123.5f);
  EXPECT_EQ(Real("draw_flush"), 0.0);
  int32_t count = 0, prim = 0;
  uint32_t format = 0;
  // After the flush there is no batch left to peek at, hence the null.
  EXPECT_EQ(VertexBuilder_PeekBatch(&count, &prim, &format), nullptr);
  EXPECT_EQ(Real("gpu_get_sprite_cull"), 1.0);
  Run("gpu_set_sprite_cull", {0});
  EXPECT_EQ(Real("gpu_get_sprite_cull"), 0.0);
  // The flag is stored the other way round: culling set to 0 makes spriteCullOff true.
  EXPECT_TRUE(g_DrawState.spriteCullOff);
  EXPECT_TRUE(Sprite_CullingOff());
  Run("gpu_set_sprite_cull", {1});
  EXPECT_FALSE(Sprite_CullingOff());
}

TEST_F(GpuState, PopPutsBackTheStatesAndWorldMatrixOfThePush) {
  const std::vector<double> scale = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  Run("matrix_set", ScriptArgs().R(2).A(scale));
  Run("gpu_set_zfunc", {3});
  Run("gpu_push_state");
  // Overwrites the matrix and the comparison after the push, so only the pop can bring the old
  // values back.
  Run("matrix_set", ScriptArgs().R(2).A(std::vector<double>(16, 1.0)));
  Run("gpu_set_zfunc", {7});
  Run("gpu_pop_state");
  EXPECT_EQ(Reals("matrix_get", {2}), scale);
  EXPECT_EQ(Real("gpu_get_zfunc"), 3.0);
}

TEST_F(GpuState, TextureFlushFreesDeviceTexturesUntilTheyAreUsedAgain) {
  std::vector<uint32_t> texels(16, 0xFFFFFFFF);
  const int32_t id = GR_Texture_CreateFromPixels(4, 4, texels.data(), 64, kSurfaceFormatRGBA8, 0);
  D3DTexture* t = GR_Texture_GetD3DTexture(id);
  ASSERT_NE(t, nullptr);
  // The device texture must exist before the flush, or its disappearance could not be seen.
  PrepareD3DTexture(t);
  ASSERT_NE(t->texture, nullptr);
  EXPECT_EQ(Real("draw_texture_flush"), 0.0);
  EXPECT_EQ(t->texture, nullptr);
  EXPECT_NE(GR_D3D_GetFrameTarget()->texture, nullptr);  // kept across resets, so kept here
  // The record outlives the flush, and preparing it again builds a new device texture under the
  // same pointer.
  PrepareD3DTexture(t);
  EXPECT_NE(t->texture, nullptr);
}

TEST_F(GpuState, CountErrorsNameTheBuiltIn) {
  struct Case {
    const char* name;
    int argc;
    const char* error;
    // What the call's result holds after the refusal: 0 for some getters, -1 for the other
    // entries.
    double initial;
  };
  // The texts are matched exactly, including those that name another spelling than the one called:
  // gpu_get_colourwriteenable reports itself as gpu_get_colorwriteenable_r.
  const Case cases[] = {
      {"gpu_get_zfunc", 1, "gpu_get_zfunc() - shouldn't take any arguments", 0},
      {"gpu_get_blendmode_ext", 2, "gpu_get_blendmode_ext() - shouldn't take any arguments", -1},
      {"gpu_get_colourwriteenable", 1, "gpu_get_colorwriteenable_r() - shouldn't take any arguments", 0},
      {"gpu_get_tex_mip_filter_ext", 0, "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index",
       -1},
      {"gpu_set_zwriteenable", 2, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)",
       -1},
      {"gpu_set_blendmode_ext_sepalpha", 3, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters", -1},
      {"gpu_set_texfilter_ext", 1, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", -1},
      {"gpu_set_state", 0, "gpu_set_state() - wrong number of arguments - should take ds_map", -1},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    ScriptArgs args;
    for (int i = 0; i < c.argc; ++i) args.R(1);
    ScriptResult r;
    CallInto(r, c.name, args);
    EXPECT_EQ(LastError(), c.error) << c.name;
    EXPECT_EQ(r.Real(), c.initial) << c.name;
  }
}

}  // namespace
}  // namespace shapes_test
