// Sequence elements drawn on the real device: a graphic track placed by its position track, the
// element's scale applied after a script change (the draw refresh re-evaluates without moving the
// head), hidden tracks, the element's blend, and a clip mask's stencil.
#include <gtest/gtest.h>

#include <algorithm>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sprite/Sprite.h"
#include "gpu/GpuTestSupport.h"
#include "sequences/SequenceTestKit.h"
#include "text/TextTestKit.h"

namespace {

using seq_test::Call;

struct SeqDrawBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
};

class SequenceDraw : public GpuRenderFixture {
 protected:
  static constexpr int kW = 256, kH = 128;
  void SetUp() override {
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    seq_test::EnsureBuiltins();
    Sprite_FreeAll();
    g_DrawState = DrawState{};
    CLayerManager::Init();
    LayerFunctions_Reset();
    Sequence_Shutdown();
    Error_ClearLast();
    CurrentRoom = &room_;
    CLayerManager::AddLayer(&room_, 0, "Things", kLayerTypeRoom);
  }
  void TearDown() override {
    CLayerManager::FlushDeferredDestroys(&room_);
    CLayerManager::CleanUpRoomLayers(&room_);
    CLayerManager::FreeHeldLayers();
    CurrentRoom = nullptr;
    Sequence_Shutdown();
    Sprite_FreeAll();
    GR_Surface_Reset();
    LayerFunctions_Reset();
    g_DrawState = DrawState{};
    GpuRenderFixture::TearDown();
  }
  // An 8 x 8 sprite of one colour (0xBBGGRR), made from a surface.
  int32_t SolidSprite(double colour) {
    Call make("surface_create");
    make.Real(8).Real(8).Run();
    Call("surface_set_target").Value(make.result).Run();
    Call("draw_clear_alpha").Real(colour).Real(1).Run();
    Call("surface_reset_target").Run();
    Call made("sprite_create_from_surface");
    made.Value(make.result).Real(0).Real(0).Real(8).Real(8).Real(0).Real(0).Real(0).Real(0).Run();
    return Sprite_Count() - 1;
  }
  // A graphic track showing the sprite over 30 frames with one two-channel parameter track.
  static CSequenceBaseTrack* Graphic(int32_t sprite, const char* parameter, float a, float b) {
    auto* graphic = new CSequenceBaseTrack(kSeqTrackGraphic);
    auto* key = new CGraphicTrackKey;
    key->channel = 0;
    key->spriteIndex = sprite;
    graphic->keyframeStore->AddKeyframe(0, 30, false, {key});
    auto* p = new CSequenceBaseTrack(kSeqTrackReal);
    p->name = parameter;
    p->hasName = true;
    SequenceTrack_SetSubTypeFromName(p);
    graphic->AddChildTrack(p, true);
    auto* ka = new CRealTrackKey;
    ka->channel = 0;
    ka->value = a;
    auto* kb = new CRealTrackKey;
    kb->channel = 1;
    kb->value = b;
    p->keyframeStore->AddKeyframe(0, 30, false, {ka, kb});
    return graphic;
  }
  // A new element of the layer playing the sequence, advanced once.
  int32_t Play(CSequence* seq) {
    RValue seqValue;
    RValue_InitObject(&seqValue, seq);
    const auto el = static_cast<int32_t>(Call("layer_sequence_create").Str("Things").Real(0).Real(0).Value(seqValue).RunReal());
    Sequence_UpdateRoom(&room_);
    return el;
  }
  // A sequence with one graphic track showing the sprite over the whole timeline, placed by a
  // "position" track; played by a new element of the layer, which is advanced once.
  int32_t Place(int32_t sprite, float x, float y, CSequenceBaseTrack** graphicOut = nullptr) {
    CSequence* seq = CSequenceManager::CreateSequence();
    seq->length = 30;
    seq->loopMode = 1;
    seq->playbackSpeed = 1;
    seq->playbackSpeedType = 1;
    CSequenceBaseTrack* graphic = Graphic(sprite, "position", x, y);
    seq->AddTrack(graphic, true);
    if (graphicOut != nullptr) *graphicOut = graphic;
    return Play(seq);
  }
  // Draws the element into a fresh surface and gives the box of pixels whose red is above half.
  SeqDrawBox DrawRed(int32_t el, int channel = 0) {
    if (surface_ < 0) surface_ = GR_Surface_Create(kW, kH, -1, kSurfaceFormatRGBA8);
    EXPECT_TRUE(GR_Surface_SetTarget(0, surface_, -1));
    Graphics_SetView(0, 0, kW, kH, 0);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    CLayerElement* e = CLayerManager::GetElementFromID(&room_, el);
    EXPECT_NE(e, nullptr);
    if (e != nullptr) Layer_DrawSequenceElement(DrawArea{0, 0, kW, kH}, e->layer, static_cast<CLayerSequenceElement*>(e));
    VertexBuilder_Flush();
    EXPECT_EQ(SequenceEvalStack_Count(), 0);
    EXPECT_TRUE(GR_Surface_ResetTarget());
    SeqDrawBox box;
    TBitmap* b = GR_Surface_Screenshot_Part(surface_, 0, 0, kW, kH);
    EXPECT_NE(b, nullptr);
    if (b == nullptr) return box;
    uint8_t* row = nullptr;
    int32_t pitch = 0;
    b->Lock(0, &row, &pitch);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = row + y * pitch + x * 4;
        if (p[channel] < 128 || p[(channel + 1) % 3] >= 128) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
    }
    b->Destroy();
    return box;
  }
  CRoom room_;
  int32_t surface_ = -1;
};

TEST_F(SequenceDraw, PositionTrackPlacesTheSpriteAndTheElementScalesIt) {
  const int32_t red = SolidSprite(0x0000FF);
  const int32_t el = Place(red, 100, 50);
  ASSERT_GE(el, 0) << Error_LastMessage();
  SeqDrawBox box = DrawRed(el);
  EXPECT_EQ(box.left, 100);
  EXPECT_EQ(box.top, 50);
  EXPECT_EQ(box.right, 107);
  EXPECT_EQ(box.bottom, 57);
  EXPECT_EQ(box.count, 64);

  Call("layer_sequence_xscale").Real(el).Real(2).Run();
  box = DrawRed(el);
  EXPECT_EQ(box.left, 200);
  EXPECT_EQ(box.right, 215);
  EXPECT_EQ(box.top, 50);
  EXPECT_EQ(box.bottom, 57);
  EXPECT_EQ(Call("layer_sequence_get_headpos").Real(el).RunReal(), 1.0) << "the refresh does not move the head";
}

TEST_F(SequenceDraw, HiddenTrackAndElementBlend) {
  const int32_t white = SolidSprite(0xFFFFFF);
  CSequenceBaseTrack* graphic = nullptr;
  const int32_t el = Place(white, 10, 20, &graphic);
  // The element's blend tints the white sprite blue (0xBBGGRR).
  Call("layer_sequence_blend").Real(el).Real(0xFF0000).Run();
  SeqDrawBox blue = DrawRed(el, 2);
  EXPECT_EQ(blue.left, 10);
  EXPECT_EQ(blue.top, 20);
  EXPECT_EQ(blue.count, 64);
  EXPECT_EQ(DrawRed(el, 0).count, 0) << "no red left";

  graphic->tags[kSeqTagInvisible] = {kSeqTagInvisible, -1};
  EXPECT_EQ(DrawRed(el, 2).count, 0);
  EXPECT_EQ(Sequence_ClipMaskDepth(), 0);
}

// A text track draws its key's text with the built-in font where its node puts it, in the
// element's blend.
TEST_F(SequenceDraw, TextTrackDrawsItsTextAtItsNode) {
  TextTest_ResetAll();
  CSequence* seq = CSequenceManager::CreateSequence();
  seq->length = 30;
  seq->playbackSpeed = 1;
  seq->playbackSpeedType = 1;
  auto* text = new CSequenceBaseTrack(kSeqTrackText);
  seq->AddTrack(text, true);
  auto* key = new CTextTrackKey;
  key->channel = 0;
  key->text = "HH";
  text->keyframeStore->AddKeyframe(0, 30, false, {key});
  auto* position = new CSequenceBaseTrack(kSeqTrackReal);
  position->name = "position";
  position->hasName = true;
  SequenceTrack_SetSubTypeFromName(position);
  text->AddChildTrack(position, true);
  auto* px = new CRealTrackKey;
  px->channel = 0;
  px->value = 20;
  auto* py = new CRealTrackKey;
  py->channel = 1;
  py->value = 30;
  position->keyframeStore->AddKeyframe(0, 30, false, {px, py});
  const int32_t el = Play(seq);
  Call("layer_sequence_blend").Real(el).Real(0x00FF00).Run();
  const SeqDrawBox green = DrawRed(el, 1);
  EXPECT_GT(green.count, 0);
  EXPECT_GE(green.left, 20);
  EXPECT_GE(green.top, 30);
  EXPECT_LT(green.right, 60);
  TextTest_ResetAll();
}

// A clip mask shows its subject only where its mask drew, and the mask itself stays invisible.
TEST_F(SequenceDraw, ClipMaskShowsTheSubjectOnlyInsideTheMask) {
  const int32_t white = SolidSprite(0xFFFFFF);
  const int32_t red = SolidSprite(0x0000FF);
  // clip mask -> (mask -> white graphic at (4, 4)), (subject -> red graphic scaled to 16 x 16 at (0, 0)).
  CSequence* seq = CSequenceManager::CreateSequence();
  seq->length = 30;
  seq->playbackSpeed = 1;
  seq->playbackSpeedType = 1;
  auto* clip = new CSequenceBaseTrack(kSeqTrackClipMask);
  seq->AddTrack(clip, true);
  auto* mask = new CSequenceBaseTrack(kSeqTrackClipMaskMask);
  auto* subject = new CSequenceBaseTrack(kSeqTrackClipMaskSubject);
  clip->AddChildTrack(mask, true);
  clip->AddChildTrack(subject, true);
  mask->AddChildTrack(Graphic(white, "position", 4, 4), true);
  subject->AddChildTrack(Graphic(red, "scale", 2, 2), true);
  const int32_t el = Play(seq);
  CLayerElement* e = CLayerManager::GetElementFromID(&room_, el);
  ASSERT_NE(e, nullptr);

  GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
  Graphics_SetView(0, 0, kSize, kSize, 0);
  Layer_DrawSequenceElement(DrawArea{0, 0, kSize, kSize}, e->layer, static_cast<CLayerSequenceElement*>(e));
  VertexBuilder_Flush();
  EXPECT_EQ(Sequence_ClipMaskDepth(), 0);
  EXPECT_EQ(FramePixel(6, 6), (std::vector<int>{255, 0, 0, 255})) << "subject inside the mask";
  EXPECT_EQ(FramePixel(11, 11), (std::vector<int>{255, 0, 0, 255})) << "subject inside the mask";
  EXPECT_EQ(FramePixel(1, 1), (std::vector<int>{0, 0, 0, 255})) << "subject outside the mask";
  EXPECT_EQ(FramePixel(14, 14), (std::vector<int>{0, 0, 0, 255})) << "subject outside the mask";
  EXPECT_EQ(FramePixel(20, 20), (std::vector<int>{0, 0, 0, 255})) << "outside both";
}

}  // namespace
