// SequenceEval: the evaluation stack, node values and the track walk (see the header).
#include "Files/Sequence/SequenceEval.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceOutputs.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Sprite/Sprite.h"

namespace {

// The origin is left out of the once-only claims because Sequence_EvaluateParameters zeroes
// xorigin and yorigin on every run. A claimed origin that was skipped on the next run would be
// lost instead of kept.
constexpr uint64_t kSeqEvalOriginBit = 1ull << kSeqParamOrigin;
constexpr int32_t kSeqEvalBusSlots = AudioBusStruct::kSlots;
// SeqEval_TextTrack scans the mask from the first of these bits to the last, so the text-effect
// parameters must keep consecutive indices with thickness lowest and shadow colour highest. In the
// name table further down they are 24 to 33.
constexpr int32_t kSeqEvalTextEffectFirstBit = kSeqParamThickness;
constexpr int32_t kSeqEvalTextEffectLastBit = kSeqParamShadowColour;

// State shared by the whole walk. The stack holds plain pointers and owns nothing; it spells out
// the path from the outermost track to the object being evaluated. Every push in the walk has its
// pop on the same level, so the stack is back at its earlier depth when a track is done.
struct SequenceEvalState {
  std::vector<const void*> stack;
  int32_t stackCapacity = 0;  // grows by doubling from 1, as the stack's contract says
  int32_t nesting = 0;        // sub-sequences entered on the current path
};
SequenceEvalState g_SeqEval;

// The bit must lie in 0..63, as a shift outside that range is undefined. Callers that start from a
// track's subType check the range first.
bool SeqEval_Has(uint64_t mask, int32_t bit) { return (mask & (1ull << bit)) != 0; }

// Wraps v into 0..m. The second fmod is there for negative input: v = -1 with m = 10 gives -1,
// then 9, then 9. A period of zero or less returns v unchanged, which avoids fmod by zero.
float SeqEval_FloatWrap(float v, float m) {
  if (m <= 0.0f || (v >= 0.0f && v < m)) return v;
  return std::fmod(std::fmod(v, m) + m, m);
}

// The index is not checked: pass one that came from a lookup in the same store and is not -1.
const CKeyframe* SeqEval_Keyframe(const CKeyFrameStore* store, int32_t i) {
  return store->keyframes[static_cast<size_t>(i)];
}

// Which track kinds a parameter accepts: 0 any, else the one track type.
int32_t SeqEval_ParameterKind(int32_t n) {
  // The result -1 means that the index is no parameter, and Sequence_EvaluateParameters then
  // ignores the track. This is also how a track with an unrecognised name, left at subType 0,
  // drops out.
  switch (n) {
    case kSeqParamRotation:
    case kSeqParamColourAdd:
    case kSeqParamColourMultiply:
    case kSeqParamPosition:
    case kSeqParamScale:
    case kSeqParamOrigin:
      return 0;
    case kSeqParamCoreColour:
    case kSeqParamGlowColour:
    case kSeqParamOutlineColour:
    case kSeqParamShadowColour:
      return kSeqTrackColour;
    case kSeqParamGain:
    case kSeqParamPitch:
    case kSeqParamFalloff:
    case kSeqParamImageSpeed:
    case kSeqParamImageIndex:
    case kSeqParamFrameSize:
    case kSeqParamCharSpacing:
    case kSeqParamLineSpacing:
    case kSeqParamParagraphSpacing:
    case kSeqParamThickness:
    case kSeqParamGlowStart:
    case kSeqParamGlowEnd:
    case kSeqParamOutlineDist:
    case kSeqParamShadowSoftness:
    case kSeqParamShadowOffset:
      return kSeqTrackReal;
    default:
      return n >= kSeqParamAudioBus && n <= kSeqParamAudioEffectLast ? kSeqTrackAudioEffect : -1;
  }
}

// The effect kinds of the audio-effect parameters, from index 35 on.
constexpr int32_t kSeqEvalEffectKinds[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};

// When the channel yields no value the target is left alone, so a node field passed in keeps what
// it held before. The null colour output means that a link chain ending in a colour track also
// changes nothing here.
void SeqEval_Channel(CSequenceBaseTrack* p, int32_t channel, float head, float length, float* target) {
  Sequence_EvaluateLinkedChannel(p, channel, head, length, target, nullptr);
}

// A packed colour (alpha in the high byte, red in the low one) into four components 0..1.
void SeqEval_Unpack(uint32_t c, float out[4]) {
  // For example 0xFF0000FF unpacks to red 1, green 0, blue 0, alpha 1.
  out[0] = static_cast<float>(c & 0xFFu) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFFu) / 255.0f;
  out[2] = static_cast<float>((c >> 16) & 0xFFu) / 255.0f;
  out[3] = static_cast<float>((c >> 24) & 0xFFu) / 255.0f;
}

// Returns the start colour when the track, or the end of its link chain, gives no colour.
uint32_t SeqEval_Colour(CSequenceBaseTrack* p, float head, float length, uint32_t start) {
  uint32_t c = start;
  Sequence_EvaluateLinkedChannel(p, 0, head, length, nullptr, &c);
  return c;
}

// A text-effect colour: the packed word without its alpha and the alpha as 0..1.
void SeqEval_EffectColour(CSequenceBaseTrack* p, float head, float length, uint32_t* colour, float* alpha) {
  // The clamp keeps the conversion to an unsigned byte defined. The product is cut, not rounded:
  // alpha 0.5 becomes 127 and reads back as about 0.498. Colour and alpha travel as one word so
  // that a single evaluation can replace both, and the word stored in colour afterwards has the
  // alpha in its high byte too.
  const auto a = static_cast<uint32_t>(std::clamp(*alpha, 0.0f, 1.0f) * 255.0f);
  const uint32_t c = SeqEval_Colour(p, head, length, (*colour & 0xFFFFFFu) | (a << 24));
  *colour = c;
  *alpha = static_cast<float>(c >> 24) / 255.0f;
}

// The audio track that owns an audio-effect track gets its bus on first need.
AudioBusStruct* SeqEval_OwnerBus(CSequenceBaseTrack* p) {
  // Only a track can carry the bus, so the parent's kind is checked before the cast. The result is
  // null when the parent is not a track or the bus could not be created, and callers must test for
  // that.
  QnObjectBase* owner = p->parent;
  if (owner == nullptr || owner->objectKind != kObjectKindSequenceTrack) {
    Error_ShowFromFrame("Error: eT_AudioEffect_Bus sequence track has NULL parent");
    return nullptr;
  }
  auto* track = static_cast<CSequenceBaseTrack*>(owner);
  if (track->bus == nullptr) {
    track->bus = AudioBus_Create();
    // The track now refers to another collected object, and such a store has to be reported to the
    // collector.
    if (track->bus != nullptr) GC_WriteBarrier(track, track->bus);
  }
  return track->bus;
}

// Reads each of the two bus values, lets the channel of the same number replace it, and writes it
// back. A channel without a value therefore writes back the current one.
void SeqEval_AudioBus(CSequenceBaseTrack* p, float head, float length) {
  AudioBusStruct* bus = SeqEval_OwnerBus(p);
  if (bus == nullptr) return;
  for (int32_t i = 0; i < 2; ++i) {
    auto v = static_cast<float>(bus->GetParamValues()[i]);
    SeqEval_Channel(p, i, head, length, &v);
    bus->SetParam(i, v);
  }
}

// The effect is created when its track is first evaluated and is put on the owner's bus at that
// moment; later runs just refresh its parameters. Effect and bus belong to the tracks, not to the
// node, so all nodes that evaluate the same track drive the same effect.
void SeqEval_AudioEffect(CSequenceBaseTrack* p, int32_t n, float head, float length) {
  if (p->effect == nullptr) {
    // The parameter index selects the effect kind by position: index 36 is entry 1 of the table,
    // which is kind 11. Table order and parameter order must stay in step.
    p->effect = AudioEffectStruct_Create(kSeqEvalEffectKinds[n - kSeqParamAudioEffectFirst], nullptr);
    if (p->effect == nullptr) return;
    GC_WriteBarrier(p, p->effect);
    if (AudioBusStruct* bus = SeqEval_OwnerBus(p)) {
      // The search runs from the highest slot down to 0 and takes the first empty one, so effect
      // tracks fill the bus from its end. If no slot is free, the effect stays on its track, still
      // receives its parameters, but is not on the bus.
      int32_t slot = kSeqEvalBusSlots - 1;
      while (slot >= 0 && bus->GetEffect(slot) != nullptr) --slot;
      if (slot >= 0) {
        bus->SetEffect(slot, p->effect);
      } else {
        Error_ShowFromFrame("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                   kSeqEvalBusSlots);
      }
    }
  }
  AudioEffectStruct* effect = p->effect;
  // Channel i drives effect parameter i. Seeding v with the present value means that parameters
  // without a channel keep theirs.
  const int32_t count = static_cast<int32_t>(effect->GetParamValues().size());
  for (int32_t i = 0; i < count; ++i) {
    auto v = static_cast<float>(effect->GetParam(i));
    SeqEval_Channel(p, i, head, length, &v);
    effect->SetParam(i, v);
  }
}

// The owning track's store (graphic and instance tracks) gives the key whose start the image
// speed integrates from.
void SeqEval_ImageSpeedFrames(CSequenceBaseTrack* p, TrackEvalNode* node, float head, float length) {
  // A value of -1 marks that no frame count is known, and SeqEval_CollectSpriteMessages then falls
  // back to the head's distance from the key. node->track must already be set, which the walk does
  // before it evaluates parameters.
  node->speedFrames = -1.0f;
  CSequenceBaseTrack* owner = node->track;
  if (owner == nullptr || (owner->type != kSeqTrackGraphic && owner->type != kSeqTrackInstance)) return;
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(owner);
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, head, length);
  if (k < 0) return;
  float area = 0.0f;
  // The area under the speed curve is the number of frames advanced: with a constant speed of 2, a
  // key starting at 10 and the head at 15, speedFrames becomes 10.
  if (SequenceRealTrack_IntegrateChannel(p, 0, SeqEval_Keyframe(store, k)->frame, head, &area)) node->speedFrames = area;
}

// Writes parameter n of track p into the node; false when n is not a parameter.
void SeqEval_Apply(CSequenceBaseTrack* p, int32_t n, TrackEvalNode* node, float head, float length) {
  // textEffects must exist here; TrackEvalNode_InitValues allocates it. Most cases evaluate
  // straight into the node field, so a channel without a value leaves the earlier number in place.
  TextEffectsBlock* fx = node->textEffects;
  switch (n) {
    case kSeqParamGain: SeqEval_Channel(p, 0, head, length, &node->gain); break;
    case kSeqParamPitch: SeqEval_Channel(p, 0, head, length, &node->pitch); break;
    case kSeqParamFalloff:
      SeqEval_Channel(p, 0, head, length, &node->falloffRef);
      SeqEval_Channel(p, 1, head, length, &node->falloffMax);
      SeqEval_Channel(p, 2, head, length, &node->falloffFactor);
      break;
    case kSeqParamRotation: SeqEval_Channel(p, 0, head, length, &node->rotation); break;
    // The two blend colours do not start from the node's earlier value but from their neutral
    // colours, zero for adding and opaque white for multiplying. A track without a colour at this
    // head thus has no effect.
    case kSeqParamColourAdd: SeqEval_Unpack(SeqEval_Colour(p, head, length, 0u), node->colourAdd); break;
    case kSeqParamColourMultiply:
      SeqEval_Unpack(SeqEval_Colour(p, head, length, 0xFFFFFFFFu), node->colourMultiply);
      break;
    case kSeqParamPosition:
      SeqEval_Channel(p, 0, head, length, &node->posx);
      SeqEval_Channel(p, 1, head, length, &node->posy);
      break;
    case kSeqParamScale:
      SeqEval_Channel(p, 0, head, length, &node->scalex);
      SeqEval_Channel(p, 1, head, length, &node->scaley);
      break;
    case kSeqParamOrigin:
      SeqEval_Channel(p, 0, head, length, &node->xorigin);
      SeqEval_Channel(p, 1, head, length, &node->yorigin);
      break;
    case kSeqParamImageSpeed:
      SeqEval_Channel(p, 0, head, length, &node->imagespeed);
      // The flag tells SeqEval_CollectSpriteMessages that speedFrames was worked out in this
      // evaluation. Sequence_EvaluateParameters clears it at the start of the next one.
      node->evalFlags |= kSeqEvalImageSpeed;
      SeqEval_ImageSpeedFrames(p, node, head, length);
      break;
    case kSeqParamImageIndex:
      SeqEval_Channel(p, 0, head, length, &node->imageindex);
      node->evalFlags |= kSeqEvalImageIndex;
      break;
    case kSeqParamFrameSize:
      SeqEval_Channel(p, 0, head, length, &node->frameSizeX);
      SeqEval_Channel(p, 1, head, length, &node->frameSizeY);
      break;
    case kSeqParamCharSpacing: SeqEval_Channel(p, 0, head, length, &node->charSpacing); break;
    case kSeqParamLineSpacing: SeqEval_Channel(p, 0, head, length, &node->lineSpacing); break;
    case kSeqParamParagraphSpacing: SeqEval_Channel(p, 0, head, length, &node->paragraphSpacing); break;
    case kSeqParamThickness: SeqEval_Channel(p, 0, head, length, &fx->thickness); break;
    case kSeqParamCoreColour: SeqEval_EffectColour(p, head, length, &fx->coreColour, &fx->coreAlpha); break;
    case kSeqParamGlowStart: SeqEval_Channel(p, 0, head, length, &fx->glowStart); break;
    case kSeqParamGlowEnd: SeqEval_Channel(p, 0, head, length, &fx->glowEnd); break;
    case kSeqParamGlowColour: SeqEval_EffectColour(p, head, length, &fx->glowColour, &fx->glowAlpha); break;
    case kSeqParamOutlineDist: SeqEval_Channel(p, 0, head, length, &fx->outlineDistance); break;
    case kSeqParamOutlineColour: SeqEval_EffectColour(p, head, length, &fx->outlineColour, &fx->outlineAlpha); break;
    case kSeqParamShadowSoftness: SeqEval_Channel(p, 0, head, length, &fx->dropShadowSoftness); break;
    case kSeqParamShadowOffset:
      SeqEval_Channel(p, 0, head, length, &fx->dropShadowOffsetX);
      SeqEval_Channel(p, 1, head, length, &fx->dropShadowOffsetY);
      break;
    case kSeqParamShadowColour:
      SeqEval_EffectColour(p, head, length, &fx->dropShadowColour, &fx->dropShadowAlpha);
      break;
    default:
      break;
  }
}

// The parent's values reach the child where the child did not set them, and combine where both did.
void SeqEval_MergeParent(TrackEvalNode* node, const TrackEvalNode* parent) {
  // P and O are the parameters set by the parent and by the node. The node's mask becomes their
  // union, so its own children see inherited parameters as set too. Run this once after each
  // parameter evaluation: on a second run nothing counts as parent-only any more, and the parent's
  // factors would be multiplied in again.
  const uint64_t P = parent->setMask, O = node->setMask;
  const uint64_t parentOnly = P & ~O;
  node->setMask = O | P;
  auto merged = [&](int32_t bit) { return SeqEval_Has(node->setMask, bit); };
  auto copied = [&](int32_t bit) { return SeqEval_Has(parentOnly, bit); };
  // With 0.5 on both the node and its parent a component becomes 0.25; with the parent alone it
  // becomes 0.5. Position, rotation and scale are not merged here, because they reach the child
  // through the matrix.
  if (merged(kSeqParamColourMultiply)) {
    for (int c = 0; c < 4; ++c)
      node->colourMultiply[c] = copied(kSeqParamColourMultiply) ? parent->colourMultiply[c]
                                                                 : node->colourMultiply[c] * parent->colourMultiply[c];
  }
  if (merged(kSeqParamColourAdd)) {
    for (int c = 0; c < 4; ++c)
      node->colourAdd[c] = copied(kSeqParamColourAdd) ? parent->colourAdd[c] : node->colourAdd[c] + parent->colourAdd[c];
  }
  // Copies the parent's value when just the parent set the parameter, otherwise adds or
  // multiplies. A parameter that neither set is left untouched.
  auto combine = [&](int32_t bit, float* own, float from, bool add) {
    if (!merged(bit)) return;
    *own = copied(bit) ? from : (add ? *own + from : *own * from);
  };
  combine(kSeqParamGain, &node->gain, parent->gain, false);
  combine(kSeqParamPitch, &node->pitch, parent->pitch, false);
  combine(kSeqParamFalloff, &node->falloffRef, parent->falloffRef, false);
  combine(kSeqParamFalloff, &node->falloffMax, parent->falloffMax, false);
  combine(kSeqParamFalloff, &node->falloffFactor, parent->falloffFactor, false);
  combine(kSeqParamImageSpeed, &node->imagespeed, parent->imagespeed, false);
  // Image indices add up: 2 on the node and 3 on the parent give 5.
  combine(kSeqParamImageIndex, &node->imageindex, parent->imageindex, true);
}

// The messages of a sprite's own sequence crossed since this node's previous evaluation.
void SeqEval_CollectSpriteMessages(TrackEvalNode* node, const CSprite* sprite, const CSequence* E,
                                   const CKeyFrameStore* store, CLayerSequenceElement* element, float head,
                                   float direction) {
  const CSequence* S = sprite->sequence;
  // An image index parameter fixes the frame directly, and a sprite with fewer than two frames
  // does not advance, so neither plays through messages.
  if (S == nullptr || (node->evalFlags & kSeqEvalImageIndex) != 0 || sprite->frameCount < 2) return;
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, head, E->length);
  if (k < 0 || E->playbackSpeed == 0.0f) return;
  const float frame = SeqEval_Keyframe(store, k)->frame;
  // The head is held within the key's span and then made relative to the key's start, giving the
  // time the sprite has been shown, in frames of the enclosing sequence.
  float t = std::min(std::max(head, frame), frame + KeyFrameStore_GetKeyDuration(store, k, E->length)) - frame;
  const double fps = GameSpeed_GetFPS();
  // Converts frames of the enclosing sequence into sprite frames. With speed type 0, a sprite
  // speed of 30 inside a sequence of speed 60 gives 0.5, so 10 frames become 5. With another type
  // the sprite's speed counts per game frame: 0.5 at 60 fps inside a sequence of speed 30 gives 1.
  // The zero test on E's speed above protects both divisions.
  const float factor = S->playbackSpeedType != 0 ? S->playbackSpeed * static_cast<float>(fps / E->playbackSpeed)
                                                 : S->playbackSpeed / E->playbackSpeed;
  t *= factor;
  // The integrated image speed replaces the plain distance, since it accounts for a speed that
  // changed along the way.
  if ((node->evalFlags & kSeqEvalImageSpeed) != 0 && node->speedFrames >= 0.0f) t = node->speedFrames * factor;
  float dir = direction;
  t = Sequence_WrapLocal(S, t, &dir);
  // The new position is stored before the test, so the next evaluation has a starting point. A
  // negative earlier position means that there is none yet, and no messages are collected for this
  // step.
  const float start = node->spriteLocalHead;
  node->spriteLocalHead = t;
  if (start < 0.0f || S->firstTrack == nullptr || S->firstTrack->type != kSeqTrackSpriteFrames) return;
  Sequence_CollectMessageEvents(S, element != nullptr ? element->id : -1, fps, S->playbackSpeed, direction, start, t);
}

void SeqEval_GraphicTrack(TrackEvalNode* node, CSequenceBaseTrack* t, const CSequence* E,
                          CLayerSequenceElement* element, float head, float direction, bool reevaluated) {
  // Reset first, so that each early exit below leaves the node without a sprite.
  node->spriteIndex = -1;
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(t);
  if (store == nullptr) return;
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, head, E->length);
  if (k < 0) return;
  const auto* key = dynamic_cast<const CGraphicTrackKey*>(SeqEval_Keyframe(store, k)->FirstKey());
  if (key == nullptr) return;
  const CSprite* sprite = Sprite_Get(key->spriteIndex);
  if (sprite == nullptr) return;
  node->spriteIndex = key->spriteIndex;
  // The sprite's origin is added to the track's own, which is correct only right after the
  // parameters were evaluated and the origin was zeroed. Adding it on a pass that reused the
  // values would pile up: an origin of 16 would become 32.
  if (reevaluated) {
    if ((node->evalFlags & kSeqEvalXOriginSet) == 0) node->xorigin += static_cast<float>(sprite->originX);
    if ((node->evalFlags & kSeqEvalYOriginSet) == 0) node->yorigin += static_cast<float>(sprite->originY);
  }
  // Runs on reused values too, because message collection tracks its own previous position in the
  // node.
  SeqEval_CollectSpriteMessages(node, sprite, E, store, element, head, direction);
}

void SeqEval_TextTrack(TrackEvalNode* node, CSequenceBaseTrack* t, float head, float length, bool reevaluated) {
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(t);
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, head, length);
  if (k < 0) return;
  const auto* key = dynamic_cast<const CTextTrackKey*>(SeqEval_Keyframe(store, k)->FirstKey());
  if (key == nullptr) return;
  const int32_t o = key->origin;
  // Origins form a grid of three columns and three rows, counted row by row; 0 is the top left and
  // needs no shift. For origin 5 and a 100 by 40 text, column 2 adds 100 to xorigin and row 1 adds
  // 20 to yorigin.
  if (o > 0 && o <= 8) {
    float w = node->frameSizeX, h = node->frameSizeY;
    // Text that does not wrap is aligned by its measured size; wrapped text uses the frame size
    // from the node.
    if (!key->wrap) {
      GR_Text_MeasureWithFont(key->text.c_str(), key->fontIndex, node->charSpacing, node->lineSpacing,
                              node->paragraphSpacing, &w, &h);
    }
    if (reevaluated) {
      if ((node->evalFlags & kSeqEvalXOriginSet) == 0) node->xorigin += static_cast<float>(o % 3) * w * 0.5f;
      if ((node->evalFlags & kSeqEvalYOriginSet) == 0) node->yorigin += static_cast<float>(o / 3) * h * 0.5f;
    }
  }
  TextEffectsBlock* fx = node->textEffects;
  // Cleared up front, so a node without text-effect parameters leaves with the block switched off
  // as a whole, whatever the flags of the single effects still say.
  fx->enabled = false;
  bool any = false;
  for (int32_t b = kSeqEvalTextEffectFirstBit; b <= kSeqEvalTextEffectLastBit; ++b) any = any || SeqEval_Has(node->setMask, b);
  if (!any) return;
  const uint64_t m = node->setMask;
  // A parameter that is set but still neutral does not switch effects on: thickness must be
  // non-zero, and the core colour must differ from opaque white. Likewise a glow, outline or
  // shadow colour by itself enables nothing; its distance, softness or offset has to be non-zero.
  fx->enabled = (SeqEval_Has(m, kSeqParamThickness) && fx->thickness != 0.0f) ||
                (SeqEval_Has(m, kSeqParamCoreColour) && ((fx->coreColour & 0xFFFFFFu) != 0xFFFFFFu || fx->coreAlpha != 1.0f));
  fx->glowEnable = (SeqEval_Has(m, kSeqParamGlowStart) && fx->glowStart != 0.0f) ||
                   (SeqEval_Has(m, kSeqParamGlowEnd) && fx->glowEnd != 0.0f);
  fx->outlineEnable = SeqEval_Has(m, kSeqParamOutlineDist) && fx->outlineDistance != 0.0f;
  fx->dropShadowEnable = (SeqEval_Has(m, kSeqParamShadowSoftness) && fx->dropShadowSoftness != 0.0f) ||
                         (SeqEval_Has(m, kSeqParamShadowOffset) &&
                          (fx->dropShadowOffsetX != 0.0f || fx->dropShadowOffsetY != 0.0f));
  fx->enabled = fx->enabled || fx->glowEnable || fx->outlineEnable || fx->dropShadowEnable;
}

// A sequence track is visited twice per pass. kOrigin runs before the node's matrix is composed,
// since the sub-sequence's origin goes into it; kEvaluate runs after the matrix has been
// multiplied into M, since the sub-sequence's tracks build on it.
enum class SeqEvalMode { kOrigin, kEvaluate };

void SeqEval_SequenceTrack(TrackEvalNode* node, CSequenceBaseTrack* t, CSequence* E, CSequenceInstance* instance,
                           CLayerSequenceElement* element, float M[16], float head, float lastHead, float direction,
                           bool reevaluated, bool force, SeqEvalMode mode) {
  if (mode == SeqEvalMode::kEvaluate) {
    // Cleared before the keys are examined, so a head that is over no key leaves no stale
    // sub-sequence in the node.
    node->subSequence = nullptr;
    node->subSequenceIndex = -1;
  }
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(t);
  if (store == nullptr) return;
  float speed = E->playbackSpeed, dir = direction;
  // A negative speed is the same movement as a positive one in the other direction, so the range
  // query receives a positive speed and a flipped direction.
  if (speed < 0.0f) {
    speed = -speed;
    dir = -dir;
  }
  int32_t first[2], last[2];
  store->GetKeysInRange(E->loopMode, speed, E->length, lastHead, head, dir, first, last, false, false);
  for (int r = 0; r < 2; ++r) {
    if (first[r] < 0) continue;
    // A range can run downwards when the head moves backwards. Both ends are included, which is
    // why the loop has no condition and stops only after handling last.
    const int32_t step = first[r] <= last[r] ? 1 : -1;
    for (int32_t i = first[r];; i += step) {
      const CKeyframe* kf = SeqEval_Keyframe(store, i);
      const auto* key = dynamic_cast<const CSequenceTrackKey*>(kf->FirstKey());
      CSequence* sub = key != nullptr ? CSequenceManager::GetSequence(key->sequence) : nullptr;
      if (sub != nullptr) {
        // Keyframe, key and sub-sequence go on the stack in this order, so a path recorded deeper
        // down names how it was reached. The three pops below must match on every way through this
        // block.
        SequenceEvalStack_Push(kf);
        SequenceEvalStack_Push(key);
        SequenceEvalStack_Push(sub);
        // A stretched key reaches to the next key, or to the end of the sequence if it is the
        // last: starting at 10 with the next key at 25, its extent is 15.
        float extent = kf->length;
        if (kf->stretch) {
          extent = (static_cast<size_t>(i) + 1 < store->keyframes.size() ? SeqEval_Keyframe(store, i + 1)->frame
                                                                         : E->length) - kf->frame;
        }
        // The query returns keys the head crossed, not just the one it is on. The test uses the
        // whole frame: a key at 10 with extent 5 is active at head 14.9 (frame 14) but not at
        // 15.2.
        const float whole = std::trunc(head);
        const bool active = kf->frame <= whole && whole < kf->frame + extent;
        if (active && mode == SeqEvalMode::kOrigin && reevaluated) {
          if ((node->evalFlags & kSeqEvalXOriginSet) == 0) node->xorigin += sub->xOrigin;
          if ((node->evalFlags & kSeqEvalYOriginSet) == 0) node->yorigin += sub->yOrigin;
        }
        // The nesting limit ends the recursion when a sequence contains itself, directly or
        // through others. Beyond it the node is left without a sub-sequence.
        if (active && mode == SeqEvalMode::kEvaluate && g_SeqEval.nesting < kSequenceMaxNesting) {
          node->subSequenceIndex = sub->index;
          node->subSequence = sub;
          GC_WriteBarrier(node, sub);
          // Both heads are limited to the key's span and made relative to its start, then scaled
          // by the speed ratio. For a key at 10, head 15, sub-sequence speed 30 and outer speed 60
          // (type 0), local is 5 * 0.5 = 2.5. Limiting localLast keeps time from before the key
          // out of the sub-sequence.
          float local = std::min(std::max(head, kf->frame), kf->frame + extent) - kf->frame;
          float localLast = std::min(std::max(lastHead, kf->frame), kf->frame + extent) - kf->frame;
          float rate = 1.0f;
          if (E->playbackSpeed != 0.0f) rate = E->playbackSpeedType != 0 ? sub->playbackSpeed : sub->playbackSpeed / E->playbackSpeed;
          local *= rate;
          localLast *= rate;
          float dir2 = lastHead > head ? -1.0f : 1.0f;
          local = Sequence_WrapLocal(sub, local, &dir2);
          ++g_SeqEval.nesting;
          // The sub-sequence's tracks get their nodes below this node, so they inherit its values
          // and its matrix like child tracks.
          Sequence_EvaluateTracks(element, sub, instance, &node->firstChild, node, M, t, sub->firstTrack, local,
                                  localLast, dir2, force);
          --g_SeqEval.nesting;
        }
        SequenceEvalStack_Pop();
        SequenceEvalStack_Pop();
        SequenceEvalStack_Pop();
      }
      if (i == last[r]) break;
    }
  }
}

// Nodes are kept between passes: the slot is the link that holds this position in the tree, and a
// node is made only when it is empty. Under an object that is not a node, the new node's parent
// stays null, which marks it as a root of the inheritance.
TrackEvalNode* SeqEval_NodeAt(TrackEvalNode** slot, QnObjectBase* parentObject) {
  if (*slot != nullptr) return *slot;
  auto* node = new TrackEvalNode;
  TrackEvalNode_InitValues(node);
  if (parentObject != nullptr && parentObject->objectKind == kObjectKindTrackEvalNode) {
    node->parent = static_cast<TrackEvalNode*>(parentObject);
  }
  if (parentObject != nullptr) GC_WriteBarrier(parentObject, node);
  *slot = node;
  return node;
}

}  // namespace

// ---- nodes ------------------------------------------------------------------------------------------

TrackEvalNode::TrackEvalNode() {
  // Registration hands the node to the collector. The numeric values are not set here;
  // TrackEvalNode_InitValues must follow before the node is evaluated.
  objectKind = kObjectKindTrackEvalNode;
  Sequence_SetupStruct(this);
  GC_RegisterObject(this);
}

TrackEvalNode::~TrackEvalNode() { delete textEffects; }

void TrackEvalNode::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void TrackEvalNode::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

bool TrackEvalNode::MarkReachable(uint32_t* reached, int32_t bits) {
  // False from the base ends the marking here. Parents and children refer to each other, so
  // without this stop the marking would go round in circles.
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  if (track != nullptr) {
    QnObjectBase::MarkObject(track, false);
    // subSequence is refreshed only while the node serves a sequence track. A node reused for
    // another kind of track may still hold an old pointer, which is therefore not followed.
    if (track->type == kSeqTrackSequence && subSequence != nullptr) QnObjectBase::MarkObject(subSequence, false);
  }
  if (next != nullptr) QnObjectBase::MarkObject(next, false);
  if (parent != nullptr) QnObjectBase::MarkObject(parent, false);
  if (firstChild != nullptr) QnObjectBase::MarkObject(firstChild, false);
  return true;
}

// ---- stack and paths --------------------------------------------------------------------------------

void SequenceEvalStack_Push(const void* object) {
  // The capacity is counted separately because a vector's own growth is up to the library. It goes
  // 1, 2, 4, 8, so three pushes report 4, and popping does not lower it.
  if (static_cast<int32_t>(g_SeqEval.stack.size()) >= g_SeqEval.stackCapacity) {
    g_SeqEval.stackCapacity = g_SeqEval.stackCapacity == 0 ? 1 : g_SeqEval.stackCapacity * 2;
    g_SeqEval.stack.reserve(static_cast<size_t>(g_SeqEval.stackCapacity));
  }
  g_SeqEval.stack.push_back(object);
}

void SequenceEvalStack_Pop() {
  // Popping an empty stack does nothing.
  if (!g_SeqEval.stack.empty()) g_SeqEval.stack.pop_back();
}

int32_t SequenceEvalStack_Count() { return static_cast<int32_t>(g_SeqEval.stack.size()); }
int32_t SequenceEvalStack_Capacity() { return g_SeqEval.stackCapacity; }
// The pointer is good until the next push, which may move the storage.
const void* const* SequenceEvalStack_Items() { return g_SeqEval.stack.data(); }

// Copies the pointers, not the objects, and replaces whatever the path held before.
void TrackPath_Snapshot(TrackPath* out) { out->items.assign(g_SeqEval.stack.begin(), g_SeqEval.stack.end()); }

void TrackPath_Free(TrackPath* path) {
  path->items.clear();
  path->items.shrink_to_fit();
}

void TrackPath_Assign(TrackPath* destination, const TrackPath* source) {
  if (destination == source) return;
  destination->items = source->items;
}

bool TrackPath_MatchesStack(const TrackPath& path) {
  // Paths match when they hold the same objects, by address, in the same order. The sizes are
  // compared first because this form of std::equal reads as many items from the stack as the path
  // has.
  return path.items.size() == g_SeqEval.stack.size() &&
         std::equal(path.items.begin(), path.items.end(), g_SeqEval.stack.begin());
}

// ---- node values ------------------------------------------------------------------------------------

void TrackEvalNode_InitValues(TrackEvalNode* node) {
  // Sets neutral values: factors 1, offsets 0. It may be called again on a node in use, as the old
  // text-effect block is deleted before a new one is made; pointers to the old block are then
  // invalid.
  std::fill(std::begin(node->matrix), std::end(node->matrix), 0.0f);
  node->posx = node->posy = node->rotation = 0.0f;
  node->scalex = node->scaley = 1.0f;
  std::fill(std::begin(node->colourMultiply), std::end(node->colourMultiply), 1.0f);
  std::fill(std::begin(node->colourAdd), std::end(node->colourAdd), 0.0f);
  node->xorigin = node->yorigin = 0.0f;
  node->gain = node->pitch = 1.0f;
  node->falloffRef = 100.0f;
  node->falloffMax = 10000.0f;
  node->falloffFactor = 1.0f;
  node->imageindex = 0.0f;
  node->imagespeed = 1.0f;
  // Playback heads start at 0, so -1 differs from the first one and forces the first evaluation.
  node->lastEvalHead = -1.0f;
  node->evalFlags = 0;
  node->onceMask = node->setMask = 0;
  node->speedFrames = 0.0f;
  node->frameSizeX = node->frameSizeY = 0.0f;
  node->charSpacing = node->lineSpacing = node->paragraphSpacing = 0.0f;
  delete node->textEffects;
  node->textEffects = new TextEffectsBlock;
  node->textEffects->outlineColour = 0xFF000000u;
}

void TrackEvalNode_ComposeMatrix(float m[16], float x, float y, float xscale, float yscale, float rotation,
                                 float xorigin, float yorigin) {
  // T(-origin) x S x R x T(position), written out: a row vector (px, py) becomes
  // ((px - ox) * sx, (py - oy) * sy) rotated, then moved.
  float r[16];
  // Origin (10, 0), scale 2, no rotation and position (100, 50) give a translation of (80, 50):
  // the origin point, scaled to 20, lands exactly on the position.
  Matrix_BuildRotationZ(r, rotation);
  const float c00 = r[0], c01 = r[1], c10 = r[4], c11 = r[5];
  float local[16] = {xscale * c00, xscale * c01, 0, 0, yscale * c10, yscale * c11, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float tx = -xorigin * xscale, ty = -yorigin * yscale;
  local[12] = tx * c00 + ty * c10 + x;
  local[13] = tx * c01 + ty * c11 + y;
  float out[16];
  // The product goes to a separate array because m is also an input. The result is m times the new
  // transform, so callers that want the transform alone pass an identity matrix.
  Matrix_Multiply(out, m, local);
  memcpy(m, out, sizeof out);
}

// ---- keys at a head ---------------------------------------------------------------------------------

float KeyFrameStore_KeyExtent(const CKeyFrameStore* store, int32_t i) {
  const CKeyframe* k = SeqEval_Keyframe(store, i);
  // How long the key covers the head. The last stretched key has no end here, so it covers
  // everything after its start; KeyFrameStore_GetKeyDuration bounds it by the sequence's end
  // instead.
  if (!k->stretch) return k->length;
  if (static_cast<size_t>(i) + 1 < store->keyframes.size()) return SeqEval_Keyframe(store, i + 1)->frame - k->frame;
  return std::numeric_limits<float>::max();
}

// Binary search for the key that covers x, or -1 for an empty or null store and for gaps. It
// relies on the keys being sorted by frame. With keys at 0, 10 and 20, each 5 long, x = 12 hits
// key 1 at once; x = 17 narrows to key 1, which ends at 15, and returns -1.
int32_t KeyFrameStore_GetKeyIndexAt(const CKeyFrameStore* store, float x, float end) {
  if (store == nullptr || store->keyframes.empty()) return -1;
  const auto count = static_cast<int32_t>(store->keyframes.size());
  auto covers = [store](int32_t i, float at) {
    const float f = SeqEval_Keyframe(store, i)->frame;
    // The start belongs to the key and the end does not, so of two adjoining keys just the later
    // one covers the shared frame.
    return f <= at && at < f + KeyFrameStore_KeyExtent(store, i);
  };
  int32_t lo = 0, hi = count, mid = count >> 1;
  while (mid != lo) {
    if (covers(mid, x)) return mid;
    if (SeqEval_Keyframe(store, mid)->frame <= x) lo = mid;
    else hi = mid;
    mid = (lo + hi) >> 1;
  }
  if (covers(mid, x)) return mid;
  // A head resting exactly on the end of the sequence would fall outside the last key's half-open
  // span. If that key ends there too, it still counts: a key at 50 with length 10 is found for x =
  // 60 and end = 60.
  if (mid == count - 1 && x == end && SeqEval_Keyframe(store, mid)->frame + KeyFrameStore_KeyExtent(store, mid) == end)
    return mid;
  return -1;
}

float KeyFrameStore_GetKeyDuration(const CKeyFrameStore* store, int32_t i, float end) {
  if (store == nullptr || i < 0 || static_cast<size_t>(i) >= store->keyframes.size()) return 0.0f;
  const CKeyframe* k = SeqEval_Keyframe(store, i);
  if (!k->stretch) return k->length;
  // For a stretched key this is the distance to its last own frame, one less than its extent: a
  // key at 10 followed by one at 20 gives 9. An index out of range gives 0.
  if (static_cast<size_t>(i) + 1 < store->keyframes.size()) return SeqEval_Keyframe(store, i + 1)->frame - k->frame - 1.0f;
  return end - k->frame - 1.0f;
}

// Brings a local time into the sequence according to its loop mode: 0 holds at the ends, 1 wraps,
// 2 bounces, and other modes leave it alone. Only the bounce writes the direction, and only when t
// was outside the sequence.
float Sequence_WrapLocal(const CSequence* sequence, float t, float* direction) {
  const float L = sequence->length;
  switch (sequence->loopMode) {
    case 0:
      return std::clamp(t, 0.0f, std::max(L, 0.0f));
    case 1:
      return (t < 0.0f || t >= L) ? SeqEval_FloatWrap(t, L) : t;
    case 2: {
      if (!(t < 0.0f || t >= L)) return t;
      // Length 10, t = 13: one full pass, remainder 3, odd, so the result is 7 moving backwards.
      // For t = 23 there are two passes and the result is 3 moving forwards. A negative t is
      // mirrored first, so -3 gives 3. The length test avoids a division by zero.
      if (t < 0.0f) t = -t;
      const int64_t n = L > 0.0f ? static_cast<int64_t>(std::trunc(t / L)) : 0;
      t = SeqEval_FloatWrap(t, L);
      if (n % 2 != 0) {
        t = L - t;
        *direction = -1.0f;
      } else {
        *direction = 1.0f;
      }
      return t;
    }
    default:
      return t;
  }
}

// ---- tracks -----------------------------------------------------------------------------------------

bool SequenceTrack_IsParameterKind(int32_t type) {
  // Splits a track's children in two: Sequence_EvaluateParameters handles these kinds as values of
  // their parent, and Sequence_EvaluateTracks skips them and gives the others nodes of their own.
  return type == kSeqTrackReal || type == kSeqTrackColour || type == kSeqTrackBool || type == kSeqTrackString ||
         type == kSeqTrackAudioEffect;
}

bool SequenceTrack_IsEnabled(const CSequenceBaseTrack* track) {
  return track->tags.empty() || track->tags.count(kSeqTagDisable) == 0;
}

bool SequenceTrack_IsVisible(const CSequenceBaseTrack* track) {
  // The walk in Sequence_EvaluateTracks does not consult this, so an invisible track and its
  // children are still evaluated; only a disabled one is skipped.
  return track->tags.empty() || track->tags.count(kSeqTagInvisible) == 0;
}

void SequenceTrack_SetSubTypeFromName(CSequenceBaseTrack* track) {
  struct Row {
    const char* name;
    int32_t subType;
  };
  // Several spellings share one number, and the comparison ignores case. The numbers are the
  // parameter indices that SeqEval_ParameterKind and the masks work with, so they must agree with
  // the kSeqParam constants.
  static constexpr Row kRows[] = {
      {"gain", 5}, {"pitch", 6}, {"falloff", 7}, {"rotation", 8}, {"image_angle", 8}, {"blend_add", 9},
      {"blend_multiply", 10}, {"image_blend", 10}, {"mask", 12}, {"subject", 13}, {"position", 14}, {"scale", 15},
      {"origin", 16}, {"image_speed", 17}, {"image_index", 18}, {"frameSize", 20}, {"frame_size", 20},
      {"characterSpacing", 21}, {"character_spacing", 21}, {"lineSpacing", 22}, {"line_spacing", 22},
      {"paragraphSpacing", 23}, {"paragraph_spacing", 23}, {"texteffect_thickness", 24},
      {"texteffect_coreColour", 25}, {"texteffect_glowStart", 26}, {"texteffect_glowEnd", 27},
      {"texteffect_glowColour", 28}, {"texteffect_outlineDist", 29}, {"texteffect_outlineColour", 30},
      {"textEffect_shadowSoftness", 31}, {"textEffect_shadowOffset", 32}, {"textEffect_shadowColour", 33},
      {"audioEffect_bus", 34}, {"audioEffect_bitcrusher", 35}, {"audioEffect_compressor", 36},
      {"audioEffect_delay", 37}, {"audioEffect_gain", 38}, {"audioEffect_hishelf", 39}, {"audioEffect_hpf2", 40},
      {"audioEffect_loshelf", 41}, {"audioEffect_lpf2", 42}, {"audioEffect_peakeq", 43},
      {"audioEffect_reverb1", 44}, {"audioEffect_tremolo", 45},
  };
  track->subType = 0;
  if (!track->hasName) return;
  for (const Row& row : kRows) {
    if (strcasecmp(row.name, track->name.c_str()) == 0) {
      track->subType = row.subType;
      return;
    }
  }
}

// Computes the area under a channel's sampled curve between two heads. False means that there is
// nothing to integrate, and out is then untouched; an empty or reversed interval is a valid result
// of 0.
bool SequenceRealTrack_IntegrateChannel(CSequenceBaseTrack* track, int32_t channel, float from, float to, float* out) {
  if (out == nullptr || track == nullptr || track->tags.count(kSeqTagDisable) != 0) return false;
  if (track->keyframeStore == nullptr || track->keyframeStore->GetKeyframeCount() == 0) return false;
  const std::vector<CSequenceBaseTrack::Sample>* row = track->ChannelRow(channel);
  if (row == nullptr || row->empty()) return false;
  const std::vector<CSequenceBaseTrack::Sample>& s = *row;
  const float d = to - from;
  if (d <= 0.0f) {
    *out = 0.0f;
    return true;
  }
  if (s.size() == 1) {
    *out = d * s[0].y;
    return true;
  }
  const bool linear = track->interpolation == 1;
  // Before the first sample its value is taken as constant, so this part is a rectangle; it is 0
  // when the interval starts later.
  float area = std::max((std::min(s[0].x, to) - from) * s[0].y, 0.0f);
  size_t i = 0;
  for (; i + 1 < s.size() && s[i].x < to; ++i) {
    const CSequenceBaseTrack::Sample& a = s[i];
    const CSequenceBaseTrack::Sample& b = s[i + 1];
    if (b.x > from) {
      float span = std::min(b.x, to) - a.x;
      if (span > 0.0f) {
        // When the interval begins inside this segment, the part before it is cut off and, for a
        // linear curve, the starting value moves along the slope. With samples (0, 1) and (10, 3)
        // and an interval from 5 to 10: slope 0.2, start 2, span 5, area 10 + 2.5 = 12.5.
        const float off = from - a.x;
        if (linear) {
          const float slope = b.x != a.x ? (b.y - a.y) / (b.x - a.x) : 0.0f;
          float start = a.y;
          if (off > 0.0f) {
            span -= off;
            start += slope * off;
          }
          area += start * span + 0.5f * slope * span * span;
        } else {
          // Without linear interpolation the earlier sample's value holds until the next one.
          if (off > 0.0f) span -= off;
          area += span * a.y;
        }
      }
    }
    if (to <= b.x) break;
  }
  if (i + 1 == s.size()) area += std::max((to - s[i].x) * s[i].y, 0.0f);
  *out = std::max(area, 0.0f);
  return true;
}

bool Sequence_EvaluateLinkedChannel(CSequenceBaseTrack* track, int32_t channel, float head, float length, float* out,
                                    uint32_t* colourOut) {
  // Follow the links to their end; a chain that comes back on itself stops at the repeat.
  CSequenceBaseTrack* at = track;
  // The comparison catches a chain that returns to its first track. A loop that forms further
  // along never meets that track, so the number of hops is also capped by the size of the track
  // map.
  for (int32_t hops = 0; hops < TrackMap_Size(); ++hops) {
    CSequenceBaseTrack* next = at->GetLinkedTrack();
    if (next == nullptr || next == track) break;
    at = next;
  }
  // The last track in the chain decides the kind of result. If the caller gave no output for that
  // kind, or there is no value at this head, the result is false and the outputs keep what they
  // held.
  if (at->type == kSeqTrackColour) {
    uint32_t c = 0;
    if (colourOut == nullptr || !at->EvaluateColour(head, length, &c)) return false;
    *colourOut = c;
    return true;
  }
  if (out == nullptr || (at->type != kSeqTrackReal && at->type != kSeqTrackAudioEffect)) return false;
  float v = 0.0f;
  if (!at->GetChannelValue(channel, head, length, &v)) return false;
  *out = v;
  return true;
}

// Fills the node from the parameter tracks below a track. setMask records what was applied in this
// run. onceMask records parameters held by a claim: they are applied once and then skipped, so the
// node keeps its value. Bits missing from `inherited` are parameters the parent drives itself, and
// they release the claim.
void Sequence_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                 uint32_t inherited) {
  node->xorigin = node->yorigin = 0.0f;
  node->setMask = 0;
  node->evalFlags = 0;
  const uint64_t c = static_cast<uint64_t>(inherited) & ~kSeqEvalOriginBit;
  node->onceMask &= c;
  uint64_t d = node->onceMask;
  for (CSequenceBaseTrack* p = track->firstChild; p != nullptr; p = p->nextSibling) {
    if (!SequenceTrack_IsParameterKind(p->type) || !SequenceTrack_IsEnabled(p)) continue;
    const int32_t n = p->subType;
    const bool bitInRange = n >= 0 && n < 64;
    // Traced for a claiming gain track: the first run finds its bit clear, sets it in d and
    // applies the value. The next run finds the bit set and skips the track, so the gain stays and
    // setMask no longer lists it. A track without a claim clears the bit and is applied on each
    // run.
    if (p->claimsParameter && bitInRange) {
      if (SeqEval_Has(d, n)) continue;
      if (!SeqEval_Has(node->setMask, n)) d |= 1ull << n;
    } else if (bitInRange) {
      d &= ~(1ull << n);
    }
    const int32_t kind = SeqEval_ParameterKind(n);
    if (kind < 0 || (kind != 0 && kind != p->type)) continue;
    // A claiming track gives way to an earlier sibling that already set the parameter, whereas one
    // without a claim overwrites it.
    if (p->claimsParameter && SeqEval_Has(node->setMask, n)) continue;
    // Bus and effect values go to the audio objects, not into the node. They leave setMask alone,
    // so they take no part in merging with the parent.
    if (n == kSeqParamAudioBus) {
      SeqEval_AudioBus(p, head, length);
    } else if (n >= kSeqParamAudioEffectFirst) {
      SeqEval_AudioEffect(p, n, head, length);
    } else {
      SeqEval_Apply(p, n, node, head, length);
      node->setMask |= 1ull << n;
    }
  }
  node->onceMask = c & d;
}

// Walks sibling tracks and, depth first, their children. Per track the order is: parameters,
// content origin, matrix, merge with the parent, content, children. M comes in holding the
// parent's transform and is the same again on return. `slot` follows the chain of nodes in step
// with the tracks.
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** slot, QnObjectBase* parentObject, float M[16],
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* firstTrack, float head,
                             float lastHead, float direction, bool force) {
  for (CSequenceBaseTrack* t = firstTrack; t != nullptr; t = t->nextSibling) {
    // A disabled track takes no node and does not advance the slot, and its children are skipped
    // along with it.
    if (SequenceTrack_IsParameterKind(t->type) || !SequenceTrack_IsEnabled(t)) continue;
    SequenceEvalStack_Push(t);
    TrackEvalNode* node = SeqEval_NodeAt(slot, parentObject);
    // Set on each pass, because a node belongs to a position in the chain and can serve another
    // track once a sibling is enabled or disabled.
    node->track = t;
    bool reevaluated = false;
    // At an unchanged head the node keeps its values and matrix, unless the caller forces a new
    // evaluation.
    if (force || !(head == node->lastEvalHead)) {
      // A parameter counts as inherited when the parent did not set it, or holds it by a claim. A
      // root has no parent to override it, so all bits are set.
      const uint64_t inherited = node->parent == nullptr ? ~0ull : (~node->parent->setMask) | node->parent->onceMask;
      Sequence_EvaluateParameters(t, head, sequence->length, node, static_cast<uint32_t>(inherited));
      node->lastEvalHead = head;
      reevaluated = true;
    }
    if (t->type == kSeqTrackGraphic) {
      SeqEval_GraphicTrack(node, t, sequence, element, head, direction, reevaluated);
    } else if (t->type == kSeqTrackSequence) {
      SeqEval_SequenceTrack(node, t, sequence, instance, element, M, head, lastHead, direction, reevaluated, force,
                            SeqEvalMode::kOrigin);
    } else if (t->type == kSeqTrackText) {
      SeqEval_TextTrack(node, t, head, sequence->length, reevaluated);
    }
    if (reevaluated) {
      // Composition multiplies into the matrix it is given, so it has to start from identity. The
      // origin must be complete by now, which is why the content steps above come first.
      Matrix_Identity(node->matrix);
      TrackEvalNode_ComposeMatrix(node->matrix, node->posx, node->posy, node->scalex, node->scaley, node->rotation,
                                  node->xorigin, node->yorigin);
      if (node->parent != nullptr) {
        // The parent's matrix already subtracts its origin. Adding that origin to the child's
        // translation cancels this, so a child at (0, 0) sits on the parent's position instead of
        // being shifted by the origin. Bit 0 of the parent track's traits turns this off.
        if (parentTrack == nullptr || (parentTrack->traits & 1) == 0) {
          node->matrix[12] += node->parent->xorigin;
          node->matrix[13] += node->parent->yorigin;
        }
        // The parent was merged before its children are visited, so values from further up arrive
        // through it.
        SeqEval_MergeParent(node, node->parent);
      }
    }
    // Kept to restore M for the next sibling, which must build on the parent's transform and not
    // on this track's.
    float saved[16];
    memcpy(saved, M, sizeof saved);
    Matrix_Multiply(M, node->matrix, saved);
    switch (t->type) {
      case kSeqTrackAudio:
        Sequence_EvaluateAudioTrack(element, sequence, instance, node, M, t, head, lastHead, direction);
        break;
      case kSeqTrackSequence:
        SeqEval_SequenceTrack(node, t, sequence, instance, element, M, head, lastHead, direction, reevaluated, force,
                              SeqEvalMode::kEvaluate);
        break;
      case kSeqTrackInstance:
        Sequence_EvaluateInstanceTrack(element, sequence, instance, node, M, t, head);
        break;
      case kSeqTrackParticle:
        Sequence_EvaluateParticleTrack(element, sequence, instance, node, M, t, head);
        break;
      default:
        break;
    }
    if (t->firstChild != nullptr) {
      // Passing `reevaluated` as force makes the children follow when this node changed, as their
      // merged values and origins depend on it even at an unchanged head.
      Sequence_EvaluateTracks(element, sequence, instance, &node->firstChild, node, M, t, t->firstChild, head, lastHead,
                              direction, reevaluated);
    }
    memcpy(M, saved, sizeof saved);
    slot = &node->next;
    SequenceEvalStack_Pop();
  }
}
