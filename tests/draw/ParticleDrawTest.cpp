// Particles on the GL device: the ring effect drawn by the room's layer walk through the built-in
// shape texture, tinted, over the room's background.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "draw/RoomDrawKit.h"
#include "gpu/GpuTestSupport.h"

namespace {

// Draws particles into the test frame and reads pixels back. SetUp builds an empty square room
// with fresh cameras, layers and particle state, and makes it current. Two tests add a background,
// create particles and let Room_DrawPass walk the layers, while the blend state test calls
// ParticleSystem_Draw directly.
class ParticleDraw : public GpuRenderFixture {
 protected:
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    Room_DrawReset();
    CCameraManager::Reset();
    CLayerManager::Init();
    // The built-in images are registered before the shape textures are set up, so they are there
    // to build from.
    BuiltinImages_Register(BuiltinImages_Table());
    Particle_Reset();
    Particle_InitShapeTextures();
    GameSpeed_SetFPS(30);
    g_FrameState.fps = 30;
    room_.width = kSize;
    room_.height = kSize;
    room_.clearViewBackground = false;
    CurrentRoom = &room_;
  }
  // The layers are cleaned up while room_ is still current. CurrentRoom is cleared afterwards
  // because it points into the fixture, which is destroyed after each test.
  void TearDown() override {
    Particle_Shutdown();
    CLayerManager::CleanUpRoomLayers(&room_);
    CurrentRoom = nullptr;
    CCameraManager::Reset();
    GR_Surface_Reset();
    Room_DrawReset();
    GpuRenderFixture::TearDown();
  }
  // Colours are 0xBBGGRR. Lower depths draw over higher ones, so depth 1000 keeps the background
  // behind layers of smaller depth.
  void Background(uint32_t colour) {
    RoomDrawKit_ColourBackground(&room_, CLayerManager::AddLayer(&room_, 1000, nullptr, kLayerTypeRoom), colour);
  }
  std::vector<int> Pixel(int x, int y) { return FramePixel(x, y); }
  CRoom room_;
};

TEST_F(ParticleDraw, ARedRingShowsOnItsRimAndTheBackgroundAtItsCentre) {
  Background(0x00FF00);
  Effect_CreateAbove(1, 32, 32, 1, 0x0000FF);
  ParticleSystem_FlushDepths();
  for (int i = 0; i < 4; ++i) ParticleSystem_UpdateAll();
  Room_DrawPass();
  const std::vector<int> centre = Pixel(32, 32);
  ASSERT_EQ(centre.size(), 4u);
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[1], 255);
  EXPECT_EQ(centre[2], 0);
  // The rim at four fifths of the radius (a 64-pixel ring after four steps of growth).
  for (const auto& at : std::vector<std::pair<int, int>>{{57, 32}, {6, 32}, {32, 57}}) {
    const std::vector<int> rim = Pixel(at.first, at.second);
    EXPECT_GT(rim[0], 120) << at.first << "," << at.second;
    EXPECT_LT(rim[1], 120) << at.first << "," << at.second;
    EXPECT_EQ(rim[2], 0);
  }
}

TEST_F(ParticleDraw, DrawOrderDecidesWhetherNewerParticlesCoverOlderOnes) {
  Background(0x000000);
  const int32_t sys = ParticleSystem_CreateOnLayer(-1, true, -1);
  const int32_t square = ParticleType_Create();
  ParticleType_Get(square)->shape = 2;
  // Both particles share one point and no update runs, so only the draw order decides which colour
  // shows.
  ParticleSystem_CreateParticlesColour(sys, 32, 32, square, 0x0000FF, 1);  // older: red
  ParticleSystem_CreateParticlesColour(sys, 32, 32, square, 0xFF0000, 1);  // newer: blue
  struct Case {
    bool oldToNew;
    std::vector<int> centre;
  } cases[] = {{true, {0, 0, 255}}, {false, {255, 0, 0}}};
  // Each pass redraws the opaque black background first, so the second case does not see the first
  // one's pixels. Old to new draws blue last, giving {0, 0, 255}.
  for (const Case& c : cases) {
    ParticleSystem_Get(sys)->oldToNew = c.oldToNew;
    Room_DrawPass();
    const std::vector<int> p = Pixel(32, 32);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 3), c.centre) << c.oldToNew;
  }
}

TEST_F(ParticleDraw, AnAdditiveTypeLeavesTheBlendStatesAsTheyWere) {
  const int32_t sys = ParticleSystem_CreateOnLayer(-1, true, -1);
  const int32_t additive = ParticleType_Create();
  const int32_t plain = ParticleType_Create();
  ParticleType_Get(additive)->additive = true;
  ParticleType_Get(additive)->shape = 1;
  ParticleType_Get(plain)->shape = 1;
  uint32_t before[4];
  const int states[4] = {6, 7, 34, 35};
  // The values are taken before the draw, so the test holds whatever the states were set to.
  for (int i = 0; i < 4; ++i) before[i] = g_RenderStateManager.GetRenderState(states[i]);
  // Additive, plain, additive reads the same in either draw order: the blend switches both ways,
  // and the last particle is additive, so the states must also be put back after the final one.
  ParticleSystem_CreateParticlesAt(sys, 10, 10, additive, 1);
  ParticleSystem_CreateParticlesAt(sys, 10, 10, plain, 1);
  ParticleSystem_CreateParticlesAt(sys, 10, 10, additive, 1);
  ParticleSystem_Draw(sys, 0xFFFFFF, 1.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_RenderStateManager.GetRenderState(states[i]), before[i]) << states[i];
}

}  // namespace
