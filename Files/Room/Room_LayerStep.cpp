// Room_LayerStep: the once-a-step animation of a room's layers: offsets scroll by the layers'
// speeds; background and sprite elements advance their frame and wrap it once into the sprite's
// frames, or, when the sprite has its own sequence, move the sequence's head and take the frame
// its sprite-frames track shows there (queueing the messages the head crossed); tilemaps advance
// the animation frame of their tile set.
//
// Does not: draw.
// Threads: main thread only.
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "Files/Background/Background_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceTrack.h"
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

// A sprite with its own sequence: the head moves through the sequence and the frame is the one
// its sprite-frames track shows there, -1 where no key covers the head.
void LayerStep_SequenceSprite(CLayerSpriteElement* e, const CSprite* s, float fps) {
  const CSequence* seq = s->sequence;
  const float per = s->playbackSpeedType != 0 ? 1.0f : fps;
  const float last = e->sequence_position;
  if (per != 0) e->sequence_position += s->playbackSpeed / per * e->sequence_direction * e->image_speed;
  bool finished = false, wrapped = false;
  Sequence_HandleHeadWrap(seq, &e->sequence_position, &e->sequence_direction, &finished, &wrapped,
                          s->playbackSpeed * e->image_speed);
  const CSequenceBaseTrack* first = seq->firstTrack;
  if (first != nullptr && first->type == kSeqTrackSpriteFrames && first->GetNumKeyframes() > 0) {
    const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(first);
    const int32_t k = KeyFrameStore_GetKeyIndexAt(store, e->sequence_position, seq->length);
    const auto* key =
        k >= 0 ? dynamic_cast<const CSpriteFramesTrackKey*>(store->keyframes[static_cast<size_t>(k)]->FirstKey()) : nullptr;
    e->image_index = key != nullptr ? static_cast<float>(key->imageIndex) : -1.0f;
  } else {
    e->image_index = -1.0f;
  }
  Sequence_CollectMessageEvents(seq, e->id, fps, e->image_speed, e->sequence_direction, last, e->sequence_position);
}

// A sprite's playback speed is in frames per second (speed type 0) or frames per game frame.
void LayerStep_Sprite(CLayerSpriteElement* e, float fps) {
  const CSprite* s = Sprite_Get(e->sprite_index);
  if (s != nullptr && s->sequence != nullptr) {
    LayerStep_SequenceSprite(e, s, fps);
    return;
  }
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
  if (s->kind == kSpriteKindSkeleton) {
    // The default animation's length in frames, at the sprite's speed or the game's.
    const double perSecond = s->playbackSpeedType == 1 ? GameSpeed_GetFPS() : s->playbackSpeed;
    return static_cast<int32_t>(s->skeleton->FirstAnimationDuration() * perSecond);
  }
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
