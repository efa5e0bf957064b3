// The render-state manager and the device state shadow it feeds, on the null device.
#include <gtest/gtest.h>

#include "Files/Buffer/Buffer.h"
#include "GpuTestSupport.h"

namespace {

// Render and sampler states are 32-bit words, so a float state is set and compared by its bit
// pattern; memcpy copies the bits without breaking the aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The constant blocks are plain bytes, so a copy reads the float at any offset whatever its
// alignment.
float WordAsFloat(const uint8_t* p) {
  float f;
  memcpy(&f, p, sizeof f);
  return f;
}

// The first 31 pushes fit in silence; the 32nd reports and leaves the depth at 31, so the values 1
// to 31 stay stored and 32 does not displace the top one. The pop then gives back 31, and the
// entry below it, read by PeekPrevState, holds 30.
TEST_F(GpuNullFixture, StackOf32PushesOverflowsOnceAndPopRestoresThe31st) {
  RenderStateManager& rs = g_RenderStateManager;
  for (uint32_t i = 1; i <= 32; ++i) {
    rs.SetRenderState(kRS_AlphaRef, i);
    rs.PushStates();
    if (i < 32) {
      EXPECT_EQ(debug.text, "") << i;
    }
  }
  EXPECT_EQ(debug.Take(), "GPU state stack has run out of space\n");
  EXPECT_EQ(rs.StackDepth(), 31);
  // 99 differs from every pushed value, so the 31 read after the pop can only have come from the
  // stack.
  rs.SetRenderState(kRS_AlphaRef, 99);
  rs.PopStates(false);
  EXPECT_EQ(rs.GetRenderState(kRS_AlphaRef), 31u);
  EXPECT_EQ(rs.PeekPrevState(kRS_AlphaRef), 30u);
}

// The first pop leaves the 9 in entry zero. The second finds depth 0, reports, keeps the depth at
// 0 rather than -1, and still loads entry zero over the 3. PeekPrevState on the empty stack
// answers 0 with a message of its own.
TEST_F(GpuNullFixture, PopOnAnEmptyStackReportsAndRestoresEntryZero) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_SrcBlend, 9);
  rs.PushStates();
  rs.PopStates(false);
  rs.SetRenderState(kRS_SrcBlend, 3);
  rs.PopStates(false);
  EXPECT_EQ(debug.Take(), "Attempting to drop below bottom of GPU state stack\n");
  EXPECT_EQ(rs.StackDepth(), 0);
  EXPECT_EQ(rs.GetRenderState(kRS_SrcBlend), 9u);
  EXPECT_EQ(rs.PeekPrevState(kRS_SrcBlend), 0u);
  EXPECT_EQ(debug.Take(), "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
}

// A state counts as dirty only while it differs from the value last applied. Cull mode starts at 0
// and AddressU at 1, so going to 2 and back, or to 0 and back, leaves the flush no rasterizer
// state to send.
TEST_F(GpuNullFixture, StateSetAndSetBackBeforeADrawStaysClean) {
  RenderStateManager& rs = g_RenderStateManager;
  ASSERT_EQ(rs.AnyDirty(), 0u);
  rs.SetRenderState(kRS_CullMode, 2);
  EXPECT_NE(rs.AnyDirty(), 0u);
  rs.SetRenderState(kRS_CullMode, 0);
  EXPECT_EQ(rs.AnyDirty(), 0u);
  rs.SetSamplerState(3, kSS_AddressU, 0);
  EXPECT_EQ(rs.AnyDirty(), 1u);  // sampler changes show as bit 0
  rs.SetSamplerState(3, kSS_AddressU, 1);
  EXPECT_EQ(rs.AnyDirty(), 0u);
  VertexBuilder_Flush();
  EXPECT_TRUE(Calls("SetRasterizerState").empty());
}

// 38, 8 and 10 are the first indices past the render states, the sampler stages and the states of
// one sampler. The last two checks read valid entries, which must still hold their defaults.
TEST_F(GpuNullFixture, OutOfRangeGettersAnswerZeroAndSettersChangeNothing) {
  RenderStateManager& rs = g_RenderStateManager;
  EXPECT_EQ(rs.GetRenderState(38), 0u);
  EXPECT_EQ(rs.GetSamplerState(8, 0), 0u);
  EXPECT_EQ(rs.GetSamplerState(0, 10), 0u);
  rs.SetSamplerState(8, 0, 5);
  rs.SetSamplerState(0, 10, 5);
  EXPECT_EQ(rs.AnyDirty(), 0u);
  EXPECT_EQ(rs.GetSamplerState(0, kSS_MaxMip), FloatBits(16.0f));
  EXPECT_EQ(rs.GetRenderState(kRS_StencilFunc), 8u);
}

TEST_F(GpuNullFixture, InitKeepsStatesZeroAndTheTwoBlendEquations) {
  RenderStateManager& rs = g_RenderStateManager;
  for (int i : {0, kRS_BlendOp, kRS_BlendOpAlpha}) rs.SetRenderState(i, 3);
  rs.SetRenderState(kRS_ZEnable, 1);
  // Applying first means Init starts from values already in force, not from changes still pending.
  rs.ApplyDirty();
  rs.Init();
  EXPECT_EQ(rs.GetRenderState(0), 3u);
  EXPECT_EQ(rs.GetRenderState(kRS_BlendOp), 3u);
  EXPECT_EQ(rs.GetRenderState(kRS_BlendOpAlpha), 3u);
  EXPECT_EQ(rs.GetRenderState(kRS_ZEnable), 0u);
  // The stencil masks start open: their default shares the bit pattern of the kept-state marker.
  EXPECT_EQ(rs.GetRenderState(kRS_StencilReadMask), 0xFFFFFFFFu);
  EXPECT_EQ(rs.GetRenderState(kRS_StencilWriteMask), 0xFFFFFFFFu);
}

// The pushed set still names the texture when it is freed. FreeD3DTexture has to take it out of
// the saved entries too, or the pop would bind a dangling pointer.
TEST_F(GpuNullFixture, FreedTextureLeavesPushedSetsAndPopBindsNothingThere) {
  D3DTexture* texture = D3DTexture_Create(4, 4, 0, 0, kSurfaceFormatRGBA8);
  ASSERT_NE(texture, nullptr);
  GR_D3D_SetTexture(2, texture);
  g_RenderStateManager.PushStates();
  FreeD3DTexture(texture);
  // With the white texture on the stage, a null read afterwards can only be the work of the pop.
  GR_D3D_SetTexture(2, GR_D3D_GetWhiteTexture());
  g_RenderStateManager.PopStates(true);
  EXPECT_EQ(GR_D3D_GetStageTexture(2), nullptr);
}

TEST_F(GpuNullFixture, BlendModesSetColourAndAlphaFactors) {
  struct Case {
    int32_t mode;
    uint32_t source, destination;
  };
  // Each row is mode, source factor, destination factor. Mode 7 expects the same pair as mode 0.
  const Case cases[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}};
  for (const Case& c : cases) {
    Graphics_SetBlendMode(c.mode);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SrcBlend), c.source) << c.mode;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SrcBlendAlpha), c.source) << c.mode;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlend), c.destination) << c.mode;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_DestBlendAlpha), c.destination) << c.mode;
  }
}

// The fill functions read the device shadow, so ApplyDirty must carry the states there first. Fog
// colour 0x00FF8000 is unpacked from its low byte up: 0x00 gives 0 at offset 4, 0x80 gives 128/255
// at 8 and 0xFF gives 1 at 12.
TEST_F(GpuNullFixture, ConstantsFollowTheShadow) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_FogStart, FloatBits(50.0f));
  rs.SetRenderState(kRS_FogEnd, FloatBits(50.0f));
  rs.SetRenderState(kRS_AlphaRef, 128);
  rs.SetRenderState(kRS_FogColor, 0x00FF8000);
  rs.ApplyDirty();
  uint8_t fog[kFogBufferBytes];
  StateManager_FillFogConstants(fog);
  EXPECT_EQ(WordAsFloat(fog + 8), 50.0f);
  EXPECT_EQ(WordAsFloat(fog + 12), 1.0f);  // fog end not past fog start
  uint8_t pixel[kPixelBufferBytes];
  StateManager_FillPixelConstants(pixel);
  EXPECT_EQ(WordAsFloat(pixel + 20), 128 / 255.0f);
  EXPECT_EQ(WordAsFloat(pixel + 4), 0.0f);
  EXPECT_EQ(WordAsFloat(pixel + 8), 128 / 255.0f);
  EXPECT_EQ(WordAsFloat(pixel + 12), 1.0f);
}

// A quad drawn and flushed, then the cull mode set to `cullMode` and a second quad: a render-state
// change makes the second flush apply the blend state as it stands.
void DrawAcrossAStateChange(uint32_t cullMode) {
  GpuTest_ColourQuad(0, 0, 8, 8, 0, 0xFF0000FF);
  VertexBuilder_Flush();
  // The mode passed has to differ from the one in force, or nothing turns dirty; that is why a
  // second call in the same test passes 0 after 1.
  g_RenderStateManager.SetRenderState(kRS_CullMode, cullMode);
  GpuTest_ColourQuad(0, 0, 8, 8, 0, 0xFF0000FF);
  VertexBuilder_Flush();
}

// Colour factors 12 and 13 both arrive as 1, the device's number for a zero factor, and blend
// operation 1 arrives as 3. In the alpha places factor 3 becomes 5 and factor 10 becomes 8.
TEST_F(GpuNullFixture, BlendFactorsTwelveAndThirteenReachTheDeviceAsZero) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_SrcBlend, 12);
  rs.SetRenderState(kRS_DestBlend, 13);
  rs.SetRenderState(kRS_SeparateAlphaBlendEnable, 1);
  rs.SetRenderState(kRS_SrcBlendAlpha, 3);
  rs.SetRenderState(kRS_DestBlendAlpha, 10);
  rs.SetRenderState(kRS_BlendOp, 1);
  DrawAcrossAStateChange(1);
  const std::vector<std::string> blends = Calls("SetBlendState");
  ASSERT_FALSE(blends.empty());
  // enable, source, destination, op, alpha source, alpha destination, alpha op, mask
  EXPECT_EQ(blends.back(), "SetBlendState 1 1 1 3 5 8 1 f");
}

// With separate alpha blending off, alpha blends with the colour's factors and operation.
TEST_F(GpuNullFixture, AlphaTakesTheColourFactorsUnlessSeparateAlphaIsOn) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_AlphaBlendEnable, 1);
  rs.SetRenderState(kRS_SrcBlend, 2);
  rs.SetRenderState(kRS_DestBlend, 6);
  rs.SetRenderState(kRS_SrcBlendAlpha, 5);
  rs.SetRenderState(kRS_DestBlendAlpha, 6);
  DrawAcrossAStateChange(1);
  std::vector<std::string> blends = Calls("SetBlendState");
  ASSERT_FALSE(blends.empty());
  EXPECT_EQ(blends.back(), "SetBlendState 1 2 6 1 2 6 1 f");
  // Only the switch changes here. The alpha factors 5 and 6 were stored all along, and now replace
  // the colour pair 2 and 6 in the alpha places.
  rs.SetRenderState(kRS_SeparateAlphaBlendEnable, 1);
  DrawAcrossAStateChange(0);
  blends = Calls("SetBlendState");
  EXPECT_EQ(blends.back(), "SetBlendState 1 2 6 1 5 6 1 f");
}

TEST_F(GpuNullFixture, SamplerOfAStageWithoutTextureWaitsForTheTexture) {
  // Starting from no dirty bits, the bit of stage 5 can only be raised by the calls below: not by
  // the sampler change, since the stage has no texture yet, but by binding one.
  g_StateManager.dirty = 0;
  GR_D3D_SetSamplerState(5, kSS_AddressU, 0);
  EXPECT_EQ(g_StateManager.dirty & (kStateDirtySamplerBase << 5), 0u);
  D3DTexture* texture = D3DTexture_Create(2, 2, 0, 0, kSurfaceFormatRGBA8);
  GR_D3D_SetTexture(5, texture);
  EXPECT_NE(g_StateManager.dirty & (kStateDirtySamplerBase << 5), 0u);
  StateManager_Apply(true);
  EXPECT_EQ(Calls("SetSampler").back(), "SetSampler 5 1 1 3");
  FreeD3DTexture(texture);
}

// Apply(false) sends everything except the constants and leaves just their bits set. Apply(true)
// then uploads four constant buffers and clears those bits too.
TEST_F(GpuNullFixture, ConstantsStayPendingUntilTheBuiltInShadersDraw) {
  g_StateManager.dirty = kStateDirtyAll;
  StateManager_Apply(false);
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyConstants);
  EXPECT_TRUE(Calls("SetConstantBuffer").empty());
  StateManager_Apply(true);
  EXPECT_EQ(g_StateManager.dirty, 0u);
  EXPECT_EQ(Calls("SetConstantBuffer").size(), 4u);
  StateManager_Apply(true);  // nothing dirty: nothing at all
  EXPECT_EQ(Calls("SetConstantBuffer").size(), 4u);
}

// The restore must also bring back g_DeviceLighting, which is held outside the shadow, and mark
// the device objects dirty, since the device may still hold what was set after the save.
TEST_F(GpuNullFixture, RestoringTheShadowReappliesEveryObject) {
  GR_D3D_SaveStateShadow();
  GR_D3D_SetRenderState(kRS_Lighting, 0);
  EXPECT_FALSE(g_DeviceLighting);
  g_StateManager.dirty = 0;
  GR_D3D_RestoreStateShadow();
  EXPECT_EQ(g_StateManager.dirty, kStateDirtyRestored);
  EXPECT_EQ(g_DeviceLighting, g_DeviceState.lighting);
}

}  // namespace

namespace {

// State 0 is left out, so state n sits at index n - 1 of the values read back. 37 words of 4 bytes
// take 148 of the buffer's 256.
TEST_F(GpuNullFixture, WrittenStatesAreRenderStatesOneToThirtySeven) {
  g_RenderStateManager.SetRenderState(kRS_StencilRef, 77);
  IBuffer buffer(256, 1, 1);
  EXPECT_EQ(g_RenderStateManager.WriteStates(&buffer), 37);
  // Writing left the position at the end, so reading has to start again from the front.
  buffer.Seek(0, 0);
  std::vector<double> read;
  for (int i = 0; i < 37; ++i) {
    RValue v;
    RValue_InitUndefined(&v);
    buffer.Read(eBuffer_U32, &v);
    read.push_back(RValue_RealOf(&v));
  }
  EXPECT_EQ(read[kRS_StencilRef - 1], 77.0);
  EXPECT_EQ(read[kRS_StencilFunc - 1], 8.0);
  EXPECT_EQ(read[kRS_ZWriteEnable - 1], 1.0);
}

}  // namespace
