// Room_DrawSequence: drawing a sequence layer element from its evaluated nodes. Tracks are drawn in
// list order under the world matrix of each node; graphic tracks draw their key's sprite at the
// frame the sequence gives it, sequence tracks draw their sub-sequence at its local head, text
// tracks their framed text, instance and particle tracks what the sequence instance made for their
// path, and clip masks clip their subject to their mask with the stencil buffer.
//
// Owns: the clip-mask depth (0 between elements). Shares the evaluation stack with the
// evaluation, so the paths the drawing looks up are the ones the evaluation stored.
// Threads: main thread only, inside the draw pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Stencil and alpha-test values by the device's numbering.
constexpr uint32_t kSeqDrawCmpEqual = 3, kSeqDrawCmpGreater = 5;
constexpr uint32_t kSeqDrawStencilKeep = 1, kSeqDrawStencilIncrement = 7, kSeqDrawStencilDecrement = 8;
// Bits 0, 1 and 20 of the instance flags; any one of them set is enough to leave the instance
// undrawn.
constexpr uint32_t kSeqDrawInstanceNotDrawn = 0x100003;

struct SequenceDrawState {
  // Raised by one around each mask pass and lowered again after it, so it is not raised while the
  // subject itself is drawn.
  int32_t clipDepth = 0;
};
SequenceDrawState g_SeqDraw;

// What stays the same through one element's draw. Sub-sequences are handed the same context, so
// their instances and particles are looked up in the outer element's sequence instance.
struct SeqDrawContext {
  const CLayer* layer;
  CLayerSequenceElement* element;
  CSequenceInstance* instance;
};

// Declared ahead because the walk is recursive: sub-sequences and clip masks call back into it.
void SeqDraw_Tracks(const SeqDrawContext& ctx, TrackEvalNode* nodes, float head, float lastHead, float direction,
                    CSequenceBaseTrack* first, const CSequence* sequence, int32_t nesting);

// world = m x world for the scope of the object.
class SeqDrawWorld {
 public:
  explicit SeqDrawWorld(const float m[16]) {
    Graphics_GetMatrix(kMatrixWorld, saved_);
    float w[16];
    // m goes on the left, so it applies to local coordinates before the world matrix already set;
    // nested scopes therefore compose from parent to child.
    Matrix_Multiply(w, m, saved_);
    Graphics_SetMatrix(kMatrixWorld, w);
  }
  // Puts back the saved matrix rather than dividing m out, so scopes must end in the reverse order
  // of their start, as local objects do.
  ~SeqDrawWorld() { Graphics_SetMatrix(kMatrixWorld, saved_); }
  SeqDrawWorld(const SeqDrawWorld&) = delete;
  SeqDrawWorld& operator=(const SeqDrawWorld&) = delete;

 private:
  float saved_[16];
};

// Colour of a node's drawing: (multiply + add) times the element's blend, and the alpha likewise.
void SeqDraw_Colour(const TrackEvalNode* node, const CLayerSequenceElement* e, uint32_t* colour, float* alpha) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const float blend = static_cast<float>((e->image_blend >> (8 * c)) & 0xFFu);
    // The clamp comes before the shift so that a bright add cannot spill into the next channel's
    // bits. Multiply 0.5, add 0.25 and a blend byte of 200 give 0.75 x 200 = 150.
    const float v = std::clamp((node->colourMultiply[c] + node->colourAdd[c]) * blend, 0.0f, 255.0f);
    out |= static_cast<uint32_t>(v) << (8 * c);
  }
  *colour = out;
  *alpha = std::max(0.0f, std::min(1.0f, (node->colourMultiply[3] + node->colourAdd[3]) * e->image_alpha));
}

// The key that covers the head, or null when none does; callers take null as nothing to draw. The
// optional outputs are written only when a key is found.
const CKeyframe* SeqDraw_ActiveKey(const CSequenceBaseTrack* track, float head, const CSequence* sequence,
                                   const CKeyFrameStore** storeOut = nullptr, int32_t* indexOut = nullptr) {
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(track);
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, head, sequence->length);
  if (k < 0) return nullptr;
  if (storeOut != nullptr) *storeOut = store;
  if (indexOut != nullptr) *indexOut = k;
  return store->keyframes[static_cast<size_t>(k)];
}

// Works out r, the sprite frames passed per frame of the enclosing sequence E, and multiplies it
// by the time spent in the key. The position is then wrapped, by the sprite's own sequence when it
// has one and by a plain modulo otherwise. An evaluated image index overrides all of this.
float SeqDraw_SpriteFrame(const CSprite* sprite, const TrackEvalNode* node, const CKeyframe* key, const CSequence* E,
                          float head, float lastHead) {
  if (sprite->frameCount < 2) return 0.0f;
  // Time since the key's start, held within the key: for a key at 10 with length 20, head 15 gives
  // 5 and head 40 gives 20.
  const float t = std::min(std::max(head, key->frame), key->frame + key->length) - key->frame;
  const CSequence* S = sprite->sequence;
  float r = 0.0f;
  if (S != nullptr) {
    if (E->playbackSpeed != 0.0f) {
      // With a non-zero type the speed counts per game frame, so the game speed turns it into a
      // rate per second first. Speed 0.5 at 60 FPS under an E speed of 30 gives r = 1; with type
      // 0, speed 15 under 30 gives 0.5. An E speed of 0 leaves r at 0, which also avoids the
      // division.
      r = S->playbackSpeedType != 0 ? S->playbackSpeed * static_cast<float>(GameSpeed_GetFPS()) / E->playbackSpeed
                                    : S->playbackSpeed / E->playbackSpeed;
    }
  } else if (sprite->playbackSpeedType != 0) {
    r = sprite->playbackSpeed;
  } else if (E->playbackSpeed != 0.0f) {
    r = sprite->playbackSpeed / E->playbackSpeed;
  }
  float p = r * t;
  // With image speed evaluated, the node's speedFrames takes the place of the time in the key; a
  // negative value keeps the key time.
  if ((node->evalFlags & kSeqEvalImageSpeed) != 0 && node->speedFrames >= 0.0f) p = r * node->speedFrames;
  if ((node->evalFlags & kSeqEvalImageIndex) != 0) {
    // Clamped, not wrapped: index 9.5 on an 8-frame sprite gives 7. A fraction within the range is
    // kept.
    return std::clamp(node->imageindex, 0.0f, static_cast<float>(sprite->frameCount - 1));
  }
  if (S != nullptr) {
    float dir = head < lastHead ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    // Only the wrapped position matters here; the direction and the two flags are needed for the
    // call and then dropped.
    Sequence_HandleHeadWrap(S, &p, &dir, &finished, &wrapped);
    const CSequenceBaseTrack* first = S->firstTrack;
    if (first == nullptr || first->type != kSeqTrackSpriteFrames) return 0.0f;
    const CKeyFrameStore* store = first->keyframeStore;
    const int32_t k = KeyFrameStore_GetKeyIndexAt(store, p, S->length);
    // A position that no frame key covers gives -1, unlike the 0 for a sequence without a frames
    // track; SeqDraw_Graphic hands either on to Draw as it is.
    if (k < 0) return -1.0f;
    const auto* fk = dynamic_cast<const CSpriteFramesTrackKey*>(store->keyframes[static_cast<size_t>(k)]->FirstKey());
    return fk != nullptr ? static_cast<float>(fk->imageIndex) : -1.0f;
  }
  const int32_t n = sprite->frameCount;
  int32_t f = static_cast<int32_t>(std::trunc(p)) % n;
  // The remainder keeps the sign of a negative position: with 4 frames, -1.5 truncates to -1 and
  // becomes 3.
  if (f < 0) f += n;
  return static_cast<float>(f);
}

// Placement comes from the node's matrix, which SeqDraw_Tracks has already put into the world
// matrix; only the sprite's origin and the layer's offset are passed as a position.
void SeqDraw_Graphic(const SeqDrawContext& ctx, const TrackEvalNode* node, const CSequenceBaseTrack* track,
                     const CSequence* E, float head, float lastHead) {
  const CKeyframe* key = SeqDraw_ActiveKey(track, head, E);
  if (key == nullptr) return;
  const auto* k = dynamic_cast<const CGraphicTrackKey*>(key->FirstKey());
  CSprite* sprite = k != nullptr ? Sprite_Get(k->spriteIndex) : nullptr;
  if (sprite == nullptr) return;
  uint32_t colour;
  float alpha;
  SeqDraw_Colour(node, ctx.element, &colour, &alpha);
  const float frame = SeqDraw_SpriteFrame(sprite, node, key, E, head, lastHead);
  const float x = static_cast<float>(sprite->originX) + ctx.layer->xoffset;
  const float y = static_cast<float>(sprite->originY) + ctx.layer->yoffset;
  // A nine-slice sprite stretches its slices itself: the node's scale leaves the world matrix and
  // becomes the sprite's own.
  const float* m = node->matrix;
  // The lengths of the matrix's first two rows give the scale whatever the rotation. They are
  // never negative, so a mirrored node keeps its mirroring in the world matrix.
  const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]), sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
  // The tolerance keeps rounding in the square roots from sending unscaled sprites down the
  // nine-slice path, with its extra world matrix change.
  auto scaled = [](float s) { return s < 0.999f || s > 1.001f; };
  if (sprite->nineSlice != nullptr && sprite->nineSlice->enabled && sx > 0.0f && sy > 0.0f && (scaled(sx) || scaled(sy))) {
    float unscale[16];
    Matrix_Identity(unscale);
    unscale[0] = 1.0f / sx;
    unscale[5] = 1.0f / sy;
    SeqDrawWorld world(unscale);
    // The position is multiplied by the scale because the unscale matrix divides it again: x = 16
    // at scale 2 is passed as 32, becomes 16, and the node's scale takes it to 32 as for any other
    // sprite.
    sprite->Draw(frame, x * sx, y * sy, sx, sy, 0.0f, colour, alpha);
    return;
  }
  sprite->Draw(frame, x, y, 1.0f, 1.0f, 0.0f, colour, alpha);
}

void SeqDraw_Text(const SeqDrawContext& ctx, const TrackEvalNode* node, const CSequenceBaseTrack* track,
                  const CSequence* E, float head) {
  const CKeyframe* key = SeqDraw_ActiveKey(track, head, E);
  const auto* k = key != nullptr ? dynamic_cast<const CTextTrackKey*>(key->FirstKey()) : nullptr;
  if (k == nullptr) return;
  uint32_t colour;
  float alpha;
  SeqDraw_Colour(node, ctx.element, &colour, &alpha);
  const uint64_t m = node->setMask;
  // One mask bit covers both frame dimensions. Without it both go out as -1, and spacings whose
  // bits are clear go out as 0, so stale node values are not used.
  const bool frame = (m & (1ull << kSeqParamFrameSize)) != 0;
  auto spacing = [m](int32_t bit, float v) { return (m & (1ull << bit)) != 0 ? v : 0.0f; };
  Text_DrawFramed(k->text.c_str(), k->fontIndex, colour, alpha, frame ? static_cast<int32_t>(node->frameSizeX) : -1,
                  frame ? static_cast<int32_t>(node->frameSizeY) : -1, k->alignment, k->wrap, k->wrapMode,
                  spacing(kSeqParamCharSpacing, node->charSpacing), spacing(kSeqParamLineSpacing, node->lineSpacing),
                  spacing(kSeqParamParagraphSpacing, node->paragraphSpacing), node->textEffects, 0);
}

// Instances are drawn under an identity world matrix, so the element's and the track's transforms
// are not applied on top of the instance's own position. The matrix is replaced, not multiplied,
// hence the manual save and restore instead of SeqDrawWorld.
void SeqDraw_Instances(const SeqDrawContext& ctx, const CSequenceBaseTrack* track, const CSequence* E, float head) {
  const CKeyframe* key = SeqDraw_ActiveKey(track, head, E);
  if (key == nullptr || ctx.instance == nullptr) return;
  float identity[16], saved[16];
  Matrix_Identity(identity);
  Graphics_GetMatrix(kMatrixWorld, saved);
  Graphics_SetMatrix(kMatrixWorld, identity);
  // By index: a Draw event may change the keyframe's channels.
  for (size_t c = 0; c < key->channels.size(); ++c) {
    const CSequenceKey* channel = key->channels[c];
    // SeqDraw_Tracks has already pushed the track; the key and channel complete the path that the
    // stored entries are compared with.
    SequenceEvalStack_Push(key);
    SequenceEvalStack_Push(channel);
    int32_t id = -1;
    for (const SequenceInstanceEntry& e : ctx.instance->instancesByPath) {
      if (TrackPath_MatchesStack(e.path)) id = e.instanceId;
    }
    // Popped straight after the lookup, so the early continue below leaves the stack balanced.
    SequenceEvalStack_Pop();
    SequenceEvalStack_Pop();
    CInstance* q = id >= 0 ? InstanceIdMap_Find(id) : nullptr;
    if (q == nullptr || (q->instFlags & kInstanceDrawnBySequence) == 0 || (q->instFlags & kInstanceVisible) == 0 ||
        (q->instFlags & kSeqDrawInstanceNotDrawn) != 0)
      continue;
    // An object with a Draw event draws through that event alone; the sprite is drawn only when
    // there is none.
    if (Object_FindEvent(Object_Find(q->object_index), kEventDraw, 0)) {
      PerformEventCatching(q, q, kEventDraw, 0);
    } else if (CSprite* sprite = Sprite_Get(q->sprite_index)) {
      sprite->DrawInstance(q);
    }
  }
  Graphics_SetMatrix(kMatrixWorld, saved);
}

// Unlike instances, the system is drawn with the node's world matrix still in place and takes the
// node's colour and alpha.
void SeqDraw_Particles(const SeqDrawContext& ctx, const TrackEvalNode* node, CSequenceBaseTrack* track) {
  if (ctx.instance == nullptr) return;
  SequenceEvalStack_Push(track);
  int32_t system = -1;
  for (const SequenceParticleEntry& e : ctx.instance->particlesByPath) {
    if (TrackPath_MatchesStack(e.path)) system = e.system;
  }
  SequenceEvalStack_Pop();
  // Still -1 when no stored path matched.
  if (system < 0) return;
  uint32_t colour;
  float alpha;
  SeqDraw_Colour(node, ctx.element, &colour, &alpha);
  ParticleSystem_Draw(system, colour, alpha);
}

// Shifts the tracks by minus the origin before the outer matrix applies, so an element scales and
// turns about its sequence's origin: with origin (100, 50), that point lands on the element's
// position. Sub-sequences are drawn with skipOrigin set.
void SeqDraw_WithOrigin(const SeqDrawContext& ctx, TrackEvalNode* nodes, float head, float lastHead, float direction,
                        const CSequence* sequence, bool skipOrigin, int32_t nesting) {
  if (!skipOrigin && (sequence->xOrigin != 0.0f || sequence->yOrigin != 0.0f)) {
    float t[16];
    Matrix_Identity(t);
    t[12] = -sequence->xOrigin;
    t[13] = -sequence->yOrigin;
    SeqDrawWorld world(t);
    SeqDraw_Tracks(ctx, nodes, head, lastHead, direction, sequence->firstTrack, sequence, nesting);
    return;
  }
  SeqDraw_Tracks(ctx, nodes, head, lastHead, direction, sequence->firstTrack, sequence, nesting);
}

// Maps the parent's head to a local head in the sub-sequence and draws its tracks with the node's
// children as their evaluated nodes.
void SeqDraw_SubSequence(const SeqDrawContext& ctx, TrackEvalNode* node, const CSequenceBaseTrack* track,
                         const CSequence* E, float head, float lastHead, int32_t nesting) {
  // Stops the recursion when a sequence contains itself, directly or through others.
  if (nesting >= kSequenceMaxNesting) return;
  const CKeyframe* key = SeqDraw_ActiveKey(track, head, E);
  const auto* k = key != nullptr ? dynamic_cast<const CSequenceTrackKey*>(key->FirstKey()) : nullptr;
  CSequence* sub = k != nullptr ? CSequenceManager::GetSequence(k->sequence) : nullptr;
  if (sub == nullptr) return;
  // Key, channel and sub-sequence are pushed in this order so that paths below match the
  // evaluation's; the three pops at the end must balance them.
  SequenceEvalStack_Push(key);
  SequenceEvalStack_Push(k);
  SequenceEvalStack_Push(sub);
  float rate = 1.0f;
  // Sub-sequence frames per parent frame: speed 30 inside a parent of speed 60 gives 0.5 when the
  // parent's type is 0. A parent speed of 0 leaves the rate at 1.
  if (E->playbackSpeed != 0.0f) rate = E->playbackSpeedType != 0 ? sub->playbackSpeed : sub->playbackSpeed / E->playbackSpeed;
  if ((node->evalFlags & kSeqEvalImageSpeed) != 0) rate *= node->imagespeed;
  // The key's last whole frame: a key at 10 with length 20 ends at 29, so at rate 0.5 the local
  // head stops at 9.5 before wrapping.
  const float end = key->frame + key->length - 1.0f;
  float local = (std::min(std::max(head, key->frame), end) - key->frame) * rate;
  const float localLast = (std::min(std::max(lastHead, key->frame), end) - key->frame) * rate;
  float dir = head < lastHead ? -1.0f : 1.0f;
  bool finished = false, wrapped = false;
  Sequence_HandleHeadWrap(sub, &local, &dir, &finished, &wrapped);
  SeqDraw_WithOrigin(ctx, node->firstChild, local, localLast, dir, sub, true, nesting + 1);
  SequenceEvalStack_Pop();
  SequenceEvalStack_Pop();
  SequenceEvalStack_Pop();
}

// The mask is written to the stencil only, with colour and depth writes off. The alpha test drops
// fully transparent pixels, so the mask takes the shape of its sprites and not of their quads. The
// caller must restore these states.
void SeqDraw_SetClipStates(uint32_t pass) {
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(kRS_AlphaTestEnable, 1);
  rs.SetRenderState(kRS_AlphaRef, 0);
  rs.SetRenderState(kRS_AlphaFunc, kSeqDrawCmpGreater);
  rs.SetRenderState(kRS_ColorWriteEnable, 0);
  rs.SetRenderState(kRS_ZWriteEnable, 0);
  rs.SetRenderState(kRS_StencilPass, pass);
}

// A mask or subject track's own children, under its node's matrix.
void SeqDraw_Part(const SeqDrawContext& ctx, CSequenceBaseTrack* part, TrackEvalNode* node, const CSequence* E,
                  float head, float lastHead, float direction, int32_t nesting) {
  if (part == nullptr || node == nullptr) return;
  // SeqDraw_Tracks never sees the part itself, only its children, so its place in the path and its
  // matrix are supplied here.
  SequenceEvalStack_Push(part);
  {
    SeqDrawWorld world(node->matrix);
    SeqDraw_Tracks(ctx, node->firstChild, head, lastHead, direction, part->firstChild, E, nesting);
  }
  SequenceEvalStack_Pop();
}

// Three passes. The mask raises the stencil where it equals the depth, the subject is drawn where
// it equals depth + 1, and the mask is drawn again to lower it. At depth 0 that is 0 to 1, subject
// at 1, then 1 to 0. The equal test also makes overlapping mask sprites count once, since a pixel
// already raised no longer matches.
void SeqDraw_ClipMask(const SeqDrawContext& ctx, TrackEvalNode* node, CSequenceBaseTrack* track, const CSequence* E,
                      float head, float lastHead, float direction, int32_t nesting) {
  CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
  TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
  TrackEvalNode* n = node->firstChild;
  for (CSequenceBaseTrack* c = track->firstChild; c != nullptr; c = c->nextSibling) {
    // These tracks have no node, so the node pointer must not advance for them. The first mask and
    // the first subject are the ones used.
    if (SequenceTrack_IsParameterKind(c->type) || !SequenceTrack_IsEnabled(c)) continue;
    if (c->type == kSeqTrackClipMaskMask && mask == nullptr) mask = c, maskNode = n;
    if (c->type == kSeqTrackClipMaskSubject && subject == nullptr) subject = c, subjectNode = n;
    if (n != nullptr) n = n->next;
  }
  RenderStateManager& rs = g_RenderStateManager;
  const bool outermost = g_SeqDraw.clipDepth == 0;
  // Only the outermost clip mask saves the states, and it alone pops them at the end.
  if (outermost) rs.PushStates();
  SeqDraw_SetClipStates(kSeqDrawStencilIncrement);
  rs.SetRenderState(kRS_StencilEnable, 1);
  rs.SetRenderState(kRS_StencilFunc, kSeqDrawCmpEqual);
  rs.SetRenderState(kRS_StencilRef, static_cast<uint32_t>(g_SeqDraw.clipDepth));
  ++g_SeqDraw.clipDepth;
  SeqDraw_Part(ctx, mask, maskNode, E, head, lastHead, direction, nesting);
  --g_SeqDraw.clipDepth;
  if (g_SeqDraw.clipDepth == 0) {
    // Brings back the values from before the push so that the subject is visible. Inside another
    // mask's pass this is skipped, and colour writes stay off.
    for (int s : {kRS_ColorWriteEnable, kRS_ZWriteEnable, kRS_AlphaTestEnable, kRS_AlphaRef, kRS_AlphaFunc})
      rs.SetRenderState(s, rs.PeekPrevState(s));
  }
  rs.SetRenderState(kRS_StencilRef, static_cast<uint32_t>(g_SeqDraw.clipDepth + 1));
  rs.SetRenderState(kRS_StencilPass, kSeqDrawStencilKeep);
  SeqDraw_Part(ctx, subject, subjectNode, E, head, lastHead, direction, nesting);
  // The reference is still depth + 1, which is what the mask's pixels hold, so each is lowered
  // once.
  SeqDraw_SetClipStates(kSeqDrawStencilDecrement);
  ++g_SeqDraw.clipDepth;
  SeqDraw_Part(ctx, mask, maskNode, E, head, lastHead, direction, nesting);
  --g_SeqDraw.clipDepth;
  if (outermost) rs.PopStates(true);
}

// Walks the tracks and their evaluated nodes side by side. A track without a node is not drawn.
void SeqDraw_Tracks(const SeqDrawContext& ctx, TrackEvalNode* nodes, float head, float lastHead, float direction,
                    CSequenceBaseTrack* first, const CSequence* sequence, int32_t nesting) {
  TrackEvalNode* node = nodes;
  for (CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) {
    if (SequenceTrack_IsParameterKind(t->type) || !SequenceTrack_IsEnabled(t)) continue;
    TrackEvalNode* mine = node;
    // Advances before the visibility test because a hidden track still has a node; otherwise the
    // next track would be drawn with the hidden one's matrix.
    if (node != nullptr) node = node->next;
    if (!SequenceTrack_IsVisible(t)) continue;
    SequenceEvalStack_Push(t);
    // Mask and subject tracks are drawn by SeqDraw_ClipMask, which sets the stencil states they
    // need.
    if (mine != nullptr && t->type != kSeqTrackClipMaskMask && t->type != kSeqTrackClipMaskSubject) {
      SeqDrawWorld world(mine->matrix);
      switch (t->type) {
        case kSeqTrackGraphic: SeqDraw_Graphic(ctx, mine, t, sequence, head, lastHead); break;
        case kSeqTrackSequence: SeqDraw_SubSequence(ctx, mine, t, sequence, head, lastHead, nesting); break;
        case kSeqTrackClipMask: SeqDraw_ClipMask(ctx, mine, t, sequence, head, lastHead, direction, nesting); break;
        case kSeqTrackInstance: SeqDraw_Instances(ctx, t, sequence, head); break;
        case kSeqTrackText: SeqDraw_Text(ctx, mine, t, sequence, head); break;
        case kSeqTrackParticle: SeqDraw_Particles(ctx, mine, t); break;
        default: break;
      }
      // Still inside this track's world scope, so children inherit its matrix. A clip mask has
      // already drawn its own children.
      if (t->firstChild != nullptr && t->type != kSeqTrackClipMask) {
        SeqDraw_Tracks(ctx, mine->firstChild, head, lastHead, direction, t->firstChild, sequence, nesting);
      }
    }
    SequenceEvalStack_Pop();
  }
}

}  // namespace

void Layer_DrawSequenceElement(const DrawArea&, const CLayer* layer, CLayerSequenceElement* element) {
  if (element == nullptr) return;
  // The update comes before the lookups so that the head position and nodes read below are this
  // frame's.
  Sequence_UpdateElement(element, true);
  CSequenceInstance* instance = SequenceInstance_Get(element->seq_instance);
  const CSequence* seq = instance != nullptr ? CSequenceManager::GetSequence(instance->sequence) : nullptr;
  if (seq == nullptr || instance->activeTracks == nullptr) return;
  float m[16];
  Matrix_Identity(m);
  const bool placed = element->image_angle != 0.0f || element->x != 0.0f || element->y != 0.0f ||
                      element->image_xscale != 1.0f || element->image_yscale != 1.0f;
  if (placed) TrackEvalNode_ComposeMatrix(m, element->x, element->y, element->image_xscale, element->image_yscale,
                                          element->image_angle, 0.0f, 0.0f);
  const SeqDrawContext ctx{layer, element, instance};
  // A neutral placement leaves the world matrix alone (and the batch unflushed).
  std::optional<SeqDrawWorld> world;
  // The optional keeps the scope open until the function returns, which a local inside the if
  // would not.
  if (placed) world.emplace(m);
  // The sequence is the root of each path looked up below it.
  SequenceEvalStack_Push(seq);
  SeqDraw_WithOrigin(ctx, instance->activeTracks, instance->headPosition, instance->lastHeadPosition,
                     instance->headDirection, seq, false, 0);
  SequenceEvalStack_Pop();
}

int32_t Sequence_ClipMaskDepth() { return g_SeqDraw.clipDepth; }
