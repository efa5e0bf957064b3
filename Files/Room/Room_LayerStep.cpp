// Room_LayerStep: the once-a-step animation of a room's layers: offsets scroll by the layers'
// speeds; background and sprite elements advance their frame and wrap it once into the sprite's
// frames; tilemaps advance the animation frame of their tile set.
//
// Does not: draw, nor drive sprites whose frames a sequence holds.
// Threads: main thread only.
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"

namespace {

constexpr int32_t kLayerStepSpeedPerFrame = 1;
constexpr float kLayerStepMicroseconds = 1000000.0f;

// One wrap only: an advance of more than the frame count leaves the index past it.
float LayerStep_WrapOnce(float index, int32_t frames) {
  const auto n = static_cast<float>(frames);
  if (index >= n) return index - n;
  if (index < 0) return index + n;
  return index;
}

void LayerStep_Background(LayerBackgroundData* d, float fps) {
  if (d->speed_type == kLayerStepSpeedPerFrame) {
    d->image_index += d->image_speed;
  } else if (fps != 0) {
    d->image_index += d->image_speed / fps;
  }
  d->image_index = LayerStep_WrapOnce(d->image_index, Layer_SpriteFrameCount(d->sprite_index));
}

// A sprite's playback speed is in frames per second (speed type 0) or frames per game frame.
void LayerStep_Sprite(CLayerSpriteElement* e, float fps) {
  const CSprite* s = Sprite_Get(e->sprite_index);
  if (fps == 0 || s == nullptr) return;
  const float per = s->playbackSpeedType == 0 ? fps : 1.0f;
  e->image_index += s->playbackSpeed / per * e->image_speed;
  e->image_index = LayerStep_WrapOnce(e->image_index, Layer_SpriteFrameCount(e->sprite_index));
}

// A tile set whose frame length is 0 has no animation rate: its frames stay as they are rather
// than running to infinity.
void LayerStep_Tilemap(CLayerTilemapElement* t, float fps) {
  const CBackground* b = Background_Data(t->tileset);
  if (b == nullptr || b->framesPerTile <= 0 || b->frameLength <= 0 || fps == 0) return;
  const float advance = kLayerStepMicroseconds / static_cast<float>(b->frameLength) / fps;
  t->frame = std::fmod(t->frame + advance, static_cast<float>(b->framesPerTile));
}

}  // namespace

int32_t Layer_SpriteFrameCount(int32_t sprite) {
  const CSprite* s = Sprite_Get(sprite);
  if (s == nullptr) return 0;
  if (s->kind == kSpriteKindSkeleton && s->skeleton == nullptr) return 1;
  return s->frameCount;
}

void CRoom::UpdateLayers() {
  for (CLayer* layer = layerFirst; layer != nullptr; layer = layer->next) {
    const auto fps = static_cast<float>(GameSpeed_GetFPS());
    layer->xoffset += layer->hspeed;
    layer->yoffset += layer->vspeed;
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
      if (e->type == kLayerElementBackground) {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        if (b->data != nullptr) LayerStep_Background(b->data, fps);
      } else if (e->type == kLayerElementSprite) {
        LayerStep_Sprite(static_cast<CLayerSpriteElement*>(e), fps);
      } else if (e->type == kLayerElementTilemap) {
        LayerStep_Tilemap(static_cast<CLayerTilemapElement*>(e), fps);
      } else if (e->type == kLayerElementInstance && layer->type == kLayerTypeRoom) {
        // Deactivated instances' elements sit at the tail of a type-1 layer: nothing animates past.
        const CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
        if (i != nullptr && (i->instFlags & kInstanceDeactivated) != 0) break;
      }
    }
  }
}
