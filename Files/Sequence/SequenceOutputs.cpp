// SequenceOutputs: sounds, instances and particle systems of sequence tracks (see the header).
#include "Files/Sequence/SequenceOutputs.h"

#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Code/GC.h"
#include "Files/Object/Instance.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sound/AudioBus_Struct.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "Files/Sprite/Sprite.h"

namespace {

// Turns evaluated audio, instance and particle tracks into playing sounds, placed instances and
// running particle systems. Entries in the sequence instance are stored with a snapshot of the
// evaluation stack and found again by comparing against it, so preparing and evaluating must push
// the same objects in the same order. Emitters and instances are made by the preparation
// functions, and an evaluator that finds no entry skips that channel; particle systems are made on
// demand during evaluation. The evaluators bring entries in line with the key under the head, and
// the release and destroy functions undo that state to different degrees.
constexpr uint64_t kSeqOutPositionBit = 1ull << kSeqParamPosition;
constexpr uint64_t kSeqOutRotationBit = 1ull << kSeqParamRotation;
constexpr uint64_t kSeqOutScaleBit = 1ull << kSeqParamScale;
constexpr uint64_t kSeqOutColourBit = 1ull << kSeqParamColourMultiply;
constexpr uint64_t kSeqOutImageSpeedBit = 1ull << kSeqParamImageSpeed;
constexpr uint64_t kSeqOutImageIndexBit = 1ull << kSeqParamImageIndex;
// Set together when an evaluation binds an instance. Destruction clears both bits, but a plain
// release clears kInstanceInSequence alone.
constexpr uint32_t kSeqOutBoundFlags = 0x800000u | kInstanceInSequence;
constexpr int32_t kSeqOutNoInstance = -4;
constexpr int32_t kSeqOutAllObjects = -3;
// Splits the replacement argument of an override: 9999 is taken as an object index, 10000 as the
// id of an existing instance.
constexpr int32_t kSeqOutFirstInstanceId = 10000;
constexpr int32_t kSeqOutEffectSlots = AudioBusStruct::kSlots;
// Radians to degrees with the sign turned round: a matrix with M[0] = 0 and M[1] = 1 gives atan2 =
// pi/2 and so an angle of -90.
constexpr float kSeqOutRadToDeg = -57.2957763671875f;
constexpr float kSeqOutMirrorTolerance = 0.0001f;
constexpr int32_t kSeqOutPlayOnEmitter = 2;
constexpr int32_t kSeqOutLoopMode = 1;

// Returns the first entry whose stored path equals the current evaluation stack, or null. The
// pointer leads into the vector, so an insertion or erasure makes it invalid; code that runs
// scripts in between has to look the entry up again.
template <typename Entry>
Entry* SeqOut_Find(std::vector<Entry>& entries) {
  for (Entry& e : entries) {
    if (TrackPath_MatchesStack(e.path)) return &e;
  }
  return nullptr;
}

// The new entry takes the stack as it stands now for its path, so call this at the same stack
// depth as the later SeqOut_Find. Growth of the vector may move the other entries.
template <typename Entry>
Entry& SeqOut_Insert(std::vector<Entry>& entries) {
  entries.emplace_back();
  TrackPath_Snapshot(&entries.back().path);
  return entries.back();
}

// Negative ids mean "no instance" in the entries and are answered without a lookup. Callers go by
// id rather than a kept pointer because scripts may have destroyed the instance meanwhile.
CInstance* SeqOut_Instance(int32_t id) { return id >= 0 ? InstanceIdMap_Find(id) : nullptr; }

// Visits every key channel of every keyframe of a store with the keyframe and key on the path.
template <typename Fn>
void SeqOut_ForEachChannel(const CKeyFrameStore* store, Fn fn) {
  // Tracks without a store, such as groups and clip masks, simply have nothing to visit.
  if (store == nullptr) return;
  for (size_t i = 0; i < store->keyframes.size(); ++i) {
    const CKeyframe* k = store->keyframes[i];
    for (size_t c = 0; c < k->channels.size(); ++c) {
      const CSequenceKey* key = k->channels[c];
      // Keyframe first, then key: this order is part of the stored paths. The two pops below undo
      // it, so fn must leave the stack as it found it.
      SequenceEvalStack_Push(k);
      SequenceEvalStack_Push(key);
      fn(static_cast<int32_t>(i), key);
      SequenceEvalStack_Pop();
      SequenceEvalStack_Pop();
    }
  }
}

// The preparations' walk over a track list: each track on the path around its own work and its
// children; clip masks prepare their mask and subject first; sequence tracks recurse into their
// sub-sequences (to a fixed depth: a sequence may contain itself).
template <typename Fn>
void SeqOut_PrepareWalk(CSequenceBaseTrack* first, int32_t depth, Fn& work) {
  for (CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) {
    SequenceEvalStack_Push(t);
    work(t);
    if (t->type == kSeqTrackClipMask) {
      // Mask before subject, whatever their order among the children. The general child walk below
      // meets them again under the same path, so the work has to cope with repeated visits, as the
      // audio preparation does by looking for an entry first.
      for (int32_t kind : {kSeqTrackClipMaskMask, kSeqTrackClipMaskSubject}) {
        for (CSequenceBaseTrack* c = t->firstChild; c != nullptr; c = c->nextSibling) {
          if (c->type == kind) {
            SeqOut_PrepareWalk(c, depth, work);
            break;
          }
        }
      }
    }
    // Depth counts nested sequences, not child tracks, which recurse with the depth unchanged.
    // Without the limit a sequence that contains itself would recurse without end.
    if (t->type == kSeqTrackSequence && depth < kSequenceMaxNesting) {
      SeqOut_ForEachChannel(t->keyframeStore, [&](int32_t, const CSequenceKey* key) {
        const auto* k = dynamic_cast<const CSequenceTrackKey*>(key);
        CSequence* sub = k != nullptr && k->sequence != -1 ? CSequenceManager::GetSequence(k->sequence) : nullptr;
        if (sub == nullptr) return;
        // The sub-sequence goes on the path between the key that names it and its own tracks. Two
        // keys playing the same sequence therefore lead to different paths, and so to separate
        // entries.
        SequenceEvalStack_Push(sub);
        SeqOut_PrepareWalk(sub->firstTrack, depth + 1, work);
        SequenceEvalStack_Pop();
      });
    }
    SeqOut_PrepareWalk(t->firstChild, depth, work);
    SequenceEvalStack_Pop();
  }
}

// Creates on the given layer, or at depth 0 when layerId is -1. The result can be null, and
// creation runs scripts, so callers must not hold entry pointers across this call.
CInstance* SeqOut_CreateInstance(CSequenceInstance* instance, int32_t objectIndex, int32_t layerId) {
  CInstance* made = layerId != -1 ? Command_CreateInstanceLayer(objectIndex, 0, 0, layerId, instance, nullptr)
                                  : Command_CreateInstanceDepth(objectIndex, 0, 0, 0, instance, nullptr);
  if (made != nullptr) GC_WriteBarrier(instance, made);
  return made;
}

// The bus is made at first need and belongs to the track, so occurrences of the same track share
// it. It can still be null after the call if creation fails.
AudioBusStruct* SeqOut_TrackBus(CSequenceBaseTrack* track) {
  if (track->bus == nullptr) {
    track->bus = AudioBus_Create();
    if (track->bus != nullptr) GC_WriteBarrier(track, track->bus);
  }
  return track->bus;
}

// Resetting the sound to -1 is what lets the audio evaluator start it again, even within the same
// call.
void SeqOut_StopEntry(SequenceAudioEntry& e, CSequenceBaseTrack* track) {
  Audio_SoundStop(e.sound);
  e.sound = -1;
  if (track->bus != nullptr) Audio_BusClearEmitters(track->bus->GetBusId());
}

// Fills the bus from its highest slot downwards: the first effect child gets slot
// kSeqOutEffectSlots - 1, the next one the slot below. A track without effect children and without
// a bus is left as it is, so no bus is made for it.
void SeqOut_PlaceEffects(CSequenceBaseTrack* track, int32_t emitter) {
  int32_t slot = kSeqOutEffectSlots - 1;
  for (CSequenceBaseTrack* c = track->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->type != kSeqTrackAudioEffect || c->effect == nullptr) continue;
    AudioBusStruct* bus = SeqOut_TrackBus(track);
    if (bus == nullptr) return;
    if (slot < 0) {
      Error_ShowFromFrame("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                 kSeqOutEffectSlots);
      break;
    }
    // This runs at each evaluation of a playing sound, so a slot is written only when its effect
    // differs.
    if (bus->GetEffect(slot) != c->effect) bus->SetEffect(slot, c->effect);
    --slot;
  }
  if (AudioBusStruct* bus = track->bus) {
    // After the loop, slot is the highest one not filled. Clearing from there down removes effects
    // whose tracks are gone; when the slots are full it is -1 and nothing is cleared.
    for (int32_t s = slot; s >= 0; --s) {
      if (bus->GetEffect(s) != nullptr) bus->SetEffect(s, nullptr);
    }
    if (Audio_EmitterGetBusId(emitter) != bus->GetBusId()) Audio_EmitterSetBus(emitter, bus->GetBusId());
  }
}

// An instance's image index from its sprite's own sequence at a sprite-local position.
void SeqOut_ImageFromSpriteSequence(CInstance* q, const TrackEvalNode* node, const CSequence* E) {
  const CSprite* sprite = Sprite_Get(q->sprite_index);
  const CSequence* S = sprite != nullptr ? sprite->sequence : nullptr;
  // The speed of E is a divisor below, so zero has to leave here, and a negative frame count has
  // no position to convert.
  if (S == nullptr || node->speedFrames < 0.0f || E->playbackSpeed == 0.0f) return;
  // Converts frames of E into frames of the sprite's sequence. With type 0, speeds of 15 and 60
  // give 0.25, so 40 frames become 10. Otherwise the sprite's speed counts per game frame: 0.5 at
  // 60 FPS against 30 gives 0.5 * 60 / 30 = 1.
  const float factor = S->playbackSpeedType == 0
                           ? S->playbackSpeed / E->playbackSpeed
                           : S->playbackSpeed * static_cast<float>(GameSpeed_GetFPS() / E->playbackSpeed);
  float dir = 1.0f;
  const float t = Sequence_WrapLocal(S, node->speedFrames * factor, &dir);
  if (S->firstTrack == nullptr || S->firstTrack->type != kSeqTrackSpriteFrames || S->firstTrack->keyframeStore == nullptr)
    return;
  const CKeyFrameStore* store = S->firstTrack->keyframeStore;
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, t, S->length);
  const auto* key = k >= 0 ? dynamic_cast<const CSpriteFramesTrackKey*>(store->keyframes[static_cast<size_t>(k)]->FirstKey())
                           : nullptr;
  // No key at this position gives index -1 rather than keeping the previous image.
  q->image_index = key != nullptr ? static_cast<float>(key->imageIndex) : -1.0f;
}

void SeqOut_Colour(CInstance* q, const TrackEvalNode* node, const CLayerSequenceElement* element) {
  const uint32_t blend = element != nullptr ? element->image_blend : 0xFFFFFFFFu;
  const float alpha = element != nullptr ? element->image_alpha : 1.0f;
  const bool plainBlend = (blend & 0xFFFFFFu) == 0xFFFFFFu;
  // With no colour from the track and a neutral element, the instance keeps the blend and alpha
  // its scripts gave it.
  if ((node->setMask & kSeqOutColourBit) == 0 && plainBlend && alpha == 1.0f) return;
  uint32_t bytes[3];
  for (int c = 0; c < 3; ++c) {
    float v = node->colourMultiply[c];
    if (!plainBlend) v *= static_cast<float>((blend >> (8 * c)) & 0xFFu) / 255.0f;
    // Truncates instead of rounding: 0.5 becomes 127.5 and is stored as 127. Channel 0 ends up in
    // the lowest byte, matching the shift that reads the element's blend above.
    bytes[c] = static_cast<uint32_t>(v * 255.0f) & 0xFFu;
  }
  q->image_blend = (bytes[2] << 16) | (bytes[1] << 8) | bytes[0];
  q->UpdateSimpleDrawFlag();
  q->image_alpha = alpha * node->colourMultiply[3];
  q->UpdateSimpleDrawFlag();
}

// Takes the world matrix apart into angle, scale and position and writes them to the instance.
// Angle and scale are written only if the track or an element override sets them, so that
// otherwise the values set by scripts survive.
void SeqOut_DriveInstance(CInstance* q, const TrackEvalNode* node, const CLayerSequenceElement* element,
                          const CSequence* E, const float M[16]) {
  float angle = std::atan2(M[1], M[0]) * kSeqOutRadToDeg;
  float xscale = std::sqrt(M[0] * M[0] + M[1] * M[1]);
  float yscale = std::sqrt(M[4] * M[4] + M[5] * M[5]);
  // The row lengths above cannot be negative, so a mirrored axis shows up only as a negative
  // determinant. Mirroring both axes leaves it positive and comes out as a half turn instead.
  if (M[0] * M[5] - M[1] * M[4] < 0.0f) {
    // Decides which axis is mirrored. For x scale -1 and rotation 0, M[0] = -1 gives angle -180,
    // which differs from the node's 0: x is negated and the angle becomes -360, the same direction
    // as 0. With y mirrored the angle already agrees, and y is negated.
    if (std::fabs(angle - node->rotation) > kSeqOutMirrorTolerance) {
      xscale = -xscale;
      angle -= 180.0f;
    } else {
      yscale = -yscale;
    }
  }
  const uint64_t set = node->setMask;
  const uint64_t over = element != nullptr ? element->override_mask : 0;
  const CLayer* layer = element != nullptr ? element->layer : nullptr;
  const bool layerMoved = layer != nullptr && (layer->xoffset != 0.0f || layer->yoffset != 0.0f);
  // An instance on an ordinary room layer (not in a UI layer's space) always stands where its track puts it.
  const bool roomLayer = (q->instFlags & kInstanceSpace1) == 0;
  // In a UI layer's space the position is left to the instance unless the track, an override or a
  // layer offset asks for it.
  if (roomLayer || ((set | over) & kSeqOutPositionBit) != 0 || layerMoved)
    q->SetPosition(M[12], M[13]);
  if (((set | over) & kSeqOutRotationBit) != 0) q->SetImageAngle(angle);
  if (((set | over) & kSeqOutScaleBit) != 0) {
    q->SetImageXScale(xscale);
    q->SetImageYScale(yscale);
  }
  SeqOut_Colour(q, node, element);
  if ((set & kSeqOutImageSpeedBit) != 0) {
    q->image_speed = node->imagespeed;
    // An image speed without an image index leaves the frame to be worked out from the sprite's
    // own sequence. When the track also sets the index, that index is used instead.
    if ((set & kSeqOutImageIndexBit) == 0) SeqOut_ImageFromSpriteSequence(q, node, E);
  }
  if ((set & kSeqOutImageIndexBit) != 0) q->image_index = node->imageindex;
}

}  // namespace

// ---- preparation ------------------------------------------------------------------------------------

void SequenceInstance_PrepareAudio(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack) {
  if (instance == nullptr) return;
  auto work = [instance](CSequenceBaseTrack* t) {
    if (t->type != kSeqTrackAudio) return;
    SeqOut_ForEachChannel(t->keyframeStore, [instance](int32_t, const CSequenceKey* key) {
      const auto* k = dynamic_cast<const CAudioTrackKey*>(key);
      // An existing entry keeps its emitter, so preparing twice does not create a second one for
      // the same path.
      if (k == nullptr || k->soundIndex == -1 || SeqOut_Find(instance->audioByPath) != nullptr) return;
      const int32_t emitter = Audio_EmitterCreate();
      // Without an emitter no entry is made, and the evaluator then passes over this channel.
      if (!Audio_EmitterExists(emitter)) return;
      SequenceAudioEntry& e = SeqOut_Insert(instance->audioByPath);
      e.emitter = emitter;
    });
  };
  SeqOut_PrepareWalk(firstTrack, 0, work);
}

// Works in two modes. If filter matches a key's object, the entry for that path is replaced by one
// that records the replacement; otherwise missing instances are created. A filter of -1 matches
// nothing, because keys with object -1 are skipped beforehand.
void SequenceInstance_PrepareInstances(CSequenceInstance* instance, CSequenceBaseTrack* firstTrack, int32_t filter,
                                       int32_t replacement, int32_t layerId) {
  if (instance == nullptr) return;
  auto work = [=](CSequenceBaseTrack* t) {
    if (t->type != kSeqTrackInstance) return;
    SeqOut_ForEachChannel(t->keyframeStore, [=](int32_t, const CSequenceKey* key) {
      const auto* k = dynamic_cast<const CInstanceTrackKey*>(key);
      if (k == nullptr || k->objectIndex == -1) return;
      const int32_t o = k->objectIndex;
      std::vector<SequenceInstanceEntry>& entries = instance->instancesByPath;
      SequenceInstanceEntry* h = SeqOut_Find(entries);
      if (filter == kSeqOutAllObjects || filter == o) {
        if (h != nullptr) {
          // Copied out before the erasure, after which h no longer points at this entry.
          const bool owned = h->owned;
          const int32_t id = h->instanceId;
          entries.erase(entries.begin() + (h - entries.data()));
          // Destroy events run scripts that may change the entries: the old one is gone first.
          if (owned) {
            if (CInstance* q = SeqOut_Instance(id)) Instance_Destroy(q);
          }
        }
        SequenceInstanceEntry& e = SeqOut_Insert(instance->instancesByPath);
        e.key = key;
        // An existing instance is used as it is and not marked as owned, so teardown will unbind
        // but not destroy it. An object index is only noted here: after filter 5 and replacement
        // 12, the next creating pass makes an instance of object 12 where the key names 5.
        if (replacement >= kSeqOutFirstInstanceId) {
          e.instanceId = replacement;
        } else {
          e.objectIndex = replacement;
          e.owned = true;
        }
        return;
      }
      if (h != nullptr) {
        // An override left an object but no instance yet, so this pass creates it. Entries that
        // already have an instance stay unchanged.
        if (h->objectIndex >= 0 && h->instanceId < 0) {
          const int32_t object = h->objectIndex;
          const size_t at = static_cast<size_t>(h - entries.data());
          CInstance* made = SeqOut_CreateInstance(instance, object, layerId);
          // Creation runs scripts, which may have added entries: find the entry again by index.
          if (made != nullptr && at < instance->instancesByPath.size()) instance->instancesByPath[at].instanceId = made->id;
        }
        return;
      }
      // Created before the entry is inserted: scripts may change the vector during creation, and a
      // failure leaves no entry, so a later preparation can try again.
      CInstance* made = SeqOut_CreateInstance(instance, o, layerId);
      if (made == nullptr) return;
      SequenceInstanceEntry& e = SeqOut_Insert(instance->instancesByPath);
      e.key = key;
      e.instanceId = made->id;
      e.owned = true;
    });
  };
  SeqOut_PrepareWalk(firstTrack, 0, work);
}

// ---- release and teardown ---------------------------------------------------------------------------

void SequenceInstance_ReleaseInstances(CSequenceInstance* instance) {
  // The entries and their instance ids stay, which is how the next evaluation can find and bind
  // the same instances again.
  if (instance == nullptr) return;
  for (const SequenceInstanceEntry& e : instance->instancesByPath) {
    CInstance* q = SeqOut_Instance(e.instanceId);
    if (q == nullptr) continue;
    q->instFlags &= ~kInstanceInSequence;
    q->sequence_instance = nullptr;
  }
}

// Unlike the release functions this takes a non-null instance for granted. Entries and emitters
// are kept, with the sound set to -1 so that a new play starts afresh.
void SequenceInstance_StopAudio(CSequenceInstance* instance) {
  for (SequenceAudioEntry& e : instance->audioByPath) {
    Audio_SoundStop(e.sound);
    const int32_t bus = Audio_EmitterGetBusId(e.emitter);
    const AudioBusStruct* main = AudioBus_GetMain();
    // The main bus is not the track's own, so its emitters are left alone.
    if (main == nullptr || bus != main->GetBusId()) Audio_BusClearEmitters(bus);
    e.sound = -1;
  }
}

void SequenceInstance_PauseAudio(CSequenceInstance* instance) {
  for (const SequenceAudioEntry& e : instance->audioByPath) {
    // The sound id is kept while paused; resuming depends on it.
    if (e.sound >= 0 && !Audio_SoundIsPaused(e.sound)) Audio_SoundPause(e.sound);
  }
}

void SequenceInstance_ResumeAudio(CSequenceInstance* instance) {
  for (const SequenceAudioEntry& e : instance->audioByPath) {
    if (e.sound >= 0 && Audio_SoundIsPaused(e.sound)) Audio_SoundResume(e.sound);
  }
}

void SequenceInstance_ReleaseAudio(CSequenceInstance* instance) {
  if (instance == nullptr) return;
  // Once audio has ended (the end of a game, an abort) its sounds and emitters went with it: the
  // entries are only forgotten.
  const bool audioRuns = Audio_LibraryReady();
  for (SequenceAudioEntry& e : instance->audioByPath) {
    // Leaves the loop without an audio call; the entries are still cleared below.
    if (!audioRuns) break;
    Audio_SoundStop(e.sound);
    if (Audio_EmitterExists(e.emitter)) Audio_EmitterFree(e.emitter);
  }
  instance->audioByPath.clear();
  instance->audioByPath.shrink_to_fit();
}

void SequenceInstance_DestroyInstances(CSequenceInstance* instance) {
  if (instance == nullptr) return;
  // Destroy events run scripts that may touch this instance's entries: work on a copy.
  std::vector<SequenceInstanceEntry> entries = instance->instancesByPath;
  // The entries stay but lose their instances, so a script or evaluation that runs during the
  // destruction finds nothing to drive.
  for (SequenceInstanceEntry& e : instance->instancesByPath) e.instanceId = -1;
  for (const SequenceInstanceEntry& e : entries) {
    // Looked up at its turn, since the destroy event of an earlier entry may have removed this
    // instance too.
    CInstance* q = SeqOut_Instance(e.instanceId);
    if (q == nullptr) continue;
    // Unbound before destruction, so its destroy event no longer sees it tied to the sequence.
    // Instances that are not owned go on living, free of the sequence.
    q->instFlags &= ~kSeqOutBoundFlags;
    q->sequence_instance = nullptr;
    if (e.owned) Instance_Destroy(q);
  }
}

void SequenceInstance_DestroyParticleSystems(CSequenceInstance* instance) {
  if (instance == nullptr) return;
  for (const SequenceParticleEntry& e : instance->particlesByPath) {
    if (e.system >= 0) ParticleSystem_Destroy(e.system);
  }
  instance->particlesByPath.clear();
  instance->particlesByPath.shrink_to_fit();
}

void SequenceInstance_DestroyOutputs(CSequenceInstance* instance) {
  if (instance == nullptr) return;
  // Instances go first: their destroy events run while the sounds and particle systems still
  // exist.
  SequenceInstance_DestroyInstances(instance);
  for (SequenceAudioEntry& e : instance->audioByPath) {
    if (!Audio_EmitterExists(e.emitter)) continue;
    Audio_SoundStop(e.sound);
    Audio_EmitterFree(e.emitter);
    e.sound = e.emitter = -1;
  }
  SequenceInstance_DestroyParticleSystems(instance);
}

// ---- evaluators -------------------------------------------------------------------------------------

void Sequence_EvaluateAudioTrack(CLayerSequenceElement*, CSequence* E, CSequenceInstance* instance,
                                 TrackEvalNode* node, const float M[16], CSequenceBaseTrack* track, float head,
                                 float lastHead, float direction) {
  // The node reports no emitter and no sound unless an active channel is found below.
  node->emitter = node->sound = -1;
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(track);
  if (store == nullptr) return;
  const float gain = node->gain * instance->volume * E->volume;
  int32_t active = KeyFrameStore_GetKeyIndexAt(store, head, E->length);
  // While paused, finished or hidden, no keyframe counts as active, so the loop below stops
  // whatever these entries still play.
  if (instance->paused || instance->finished || !SequenceTrack_IsVisible(track)) active = -1;
  const float x = M[12], y = M[13];
  SeqOut_ForEachChannel(store, [&](int32_t i, const CSequenceKey* key) {
    // The path ends in track, keyframe, key, but only the last two are pushed here: the caller
    // must already have the track on the stack.
    SequenceAudioEntry* e = SeqOut_Find(instance->audioByPath);
    if (e == nullptr) return;
    if (i != active) {
      if (e->sound >= 0) SeqOut_StopEntry(*e, track);
      return;
    }
    const auto* k = dynamic_cast<const CAudioTrackKey*>(key);
    const CKeyframe* kf = store->keyframes[static_cast<size_t>(i)];
    // Stops the sound if playback turned round or the head moved against it. With direction 1, a
    // loop from head 50 back to 10 gives -40 and the sound restarts below at its new offset; a
    // head standing still gives 0 and lets it play on.
    if (e->sound >= 0 && (static_cast<float>(e->direction) * direction < 0.0f ||
                          (head - lastHead) * static_cast<float>(e->direction) < 0.0f)) {
      SeqOut_StopEntry(*e, track);
    }
    if (e->sound < 0 && k != nullptr) {
      e->direction = static_cast<int32_t>(direction);
      if (track->bus != nullptr) Audio_EmitterSetBus(e->emitter, track->bus->GetBusId());
      AudioPlaySoundParams params;
      Audio_InitPlaySoundParams(&params);
      params.kind = kSeqOutPlayOnEmitter;
      params.emitter = e->emitter;
      params.sound = k->soundIndex;
      params.gain = 1.0;
      params.loop = k->playbackMode == kSeqOutLoopMode;
      // Frames already played within the key, counted from its far end when going backwards. For a
      // key at 10 of length 20 and head 25 this is 15 forwards and 19 + 10 - 25 = 4 backwards.
      const float t = e->direction > 0 ? head - kf->frame : std::max(0.0f, kf->length - 1.0f + kf->frame - head);
      const float rate = instance->speedScale * E->playbackSpeed;
      // Turns frames into time: 15 frames at a rate of 30 give 0.5. A rate of zero cannot be
      // divided by and passes t through.
      params.offset = rate > 0.0f ? t / rate : t;
      // Placed before the sound starts, so that it does not begin at the emitter's former
      // position.
      Audio_EmitterSetPosition(e->emitter, x, y, 0);
      e->sound = Audio_SoundPlay(params);
    }
    if (e->sound >= 0 && Audio_EmitterExists(e->emitter)) {
      // Repeated at each evaluation, so a playing sound follows changes in gain, pitch, falloff
      // and position.
      Audio_EmitterSetGain(e->emitter, gain, 0);
      Audio_EmitterSetPitch(e->emitter, node->pitch);
      Audio_EmitterSetFalloff(e->emitter, node->falloffRef, node->falloffMax, node->falloffFactor);
      Audio_EmitterSetPosition(e->emitter, x, y, 0);
      SeqOut_PlaceEffects(track, e->emitter);
    }
    // With several channels on the keyframe, the last one that has an entry is what the node
    // reports.
    node->emitter = e->emitter;
    node->sound = e->sound;
  });
}

void Sequence_EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* E, CSequenceInstance* instance,
                                    TrackEvalNode* node, const float M[16], CSequenceBaseTrack* track, float head) {
  node->instanceId = kSeqOutNoInstance;
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(track);
  if (store == nullptr) return;
  const int32_t active = KeyFrameStore_GetKeyIndexAt(store, head, E->length);
  SeqOut_ForEachChannel(store, [&](int32_t i, const CSequenceKey*) {
    SequenceInstanceEntry* h = SeqOut_Find(instance->instancesByPath);
    CInstance* q = h != nullptr ? SeqOut_Instance(h->instanceId) : nullptr;
    if (q == nullptr) return;
    // Binds instances of inactive keyframes too, and does so at each evaluation, which undoes an
    // earlier SequenceInstance_ReleaseInstances.
    q->instFlags |= kSeqOutBoundFlags;
    q->sequence_instance = instance;
    GC_WriteBarrier(q, instance);
    // The key's start shows the instance and its end hides it; while the key stays as it was, the
    // instance's visible is its scripts' to set.
    const int8_t shown = i == active ? 1 : 0;
    if (h->shown != shown) {
      h->shown = shown;
      if (shown != 0) q->instFlags |= kInstanceVisible;
      else q->instFlags &= ~kInstanceVisible;
    }
    // Hidden instances stay bound but are not moved, scaled or coloured.
    if (shown == 0) return;
    node->instanceId = q->id;
    SeqOut_DriveInstance(q, node, element, E, M);
  });
}

void Sequence_EvaluateParticleTrack(CLayerSequenceElement*, CSequence* E, CSequenceInstance* instance,
                                    TrackEvalNode* node, const float M[16], CSequenceBaseTrack* track, float head) {
  node->particleSystem = -1;
  const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(track);
  const int32_t k = KeyFrameStore_GetKeyIndexAt(store, head, E->length);
  const auto* r = k >= 0 ? dynamic_cast<const CParticleTrackKey*>(store->keyframes[static_cast<size_t>(k)]->FirstKey())
                         : nullptr;
  // Pushed for the search and the insertion alike, so both use the same path. There is one entry
  // per track path, not one per key as with sounds and instances.
  SequenceEvalStack_Push(track);
  SequenceParticleEntry* e = SeqOut_Find(instance->particlesByPath);
  // A different key, or none, ends the old system; the entry itself is kept for the next one.
  if (e != nullptr && e->system >= 0 && e->key != r) {
    ParticleSystem_Destroy(e->system);
    e->system = -1;
  }
  if (r != nullptr && r->particleSystemIndex != -1) {
    if (e == nullptr) e = &SeqOut_Insert(instance->particlesByPath);
    if (e->system < 0) {
      const CParticleSystemAsset* asset = ParticleSystemAsset_Get(r->particleSystemIndex);
      const int32_t system = asset != nullptr ? asset->CreateInstance(-1, true, nullptr, -1) : -1;
      if (CParticleSystem* s = ParticleSystem_Get(system)) {
        // The evaluator updates the system itself further down, so its automatic update has to be
        // off or it would advance twice.
        s->automaticDraw = false;
        s->automaticUpdate = false;
      }
      e->system = system;
    }
    e->key = r;
    if (ParticleSystem_Exists(e->system)) {
      node->particleSystem = e->system;
      ParticleSystem_SetMatrix(e->system, M);
      // Playback has wrapped, so emitters begin again: delays are drawn anew, and enabled emitters
      // of mode 1 with no delay left burst at once.
      if (instance->wrapped) {
        CParticleSystem* s = ParticleSystem_Get(e->system);
        for (int32_t i = 0; s != nullptr && i < s->EmitterCount(); ++i) {
          CParticleEmitter* em = s->emitters[static_cast<size_t>(i)];
          ParticleEmitter_RandomiseDelay(em);
          if (em->exists && em->enabled && em->mode == 1 && !(em->delayLeft > 0)) {
            ParticleEmitter_Burst(e->system, i, em->type, em->number);
          }
        }
      }
      ParticleSystem_Update(e->system);
    }
  }
  // Reached on each path through the evaluator; a return added after the push would leave the
  // track on the stack and spoil later path comparisons.
  SequenceEvalStack_Pop();
}
