// SequenceInstance: instances, head arithmetic, per-step update and broadcasts (see the header).
#include "Files/Sequence/SequenceInstance.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Sequence/AssetSlots.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceOutputs.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"

namespace {

constexpr int32_t kSeqLoopOnce = 0;
constexpr int32_t kSeqLoopRepeat = 1;
constexpr int32_t kSeqLoopPingPong = 2;

struct SeqMessageEntry {
  const CKeyframe* keyframe;
  int32_t elementId;
};
struct SeqMomentEntry {
  const CKeyframe* keyframe;
  int32_t instanceId;  // by id: a moment may destroy instances queued after it
};

struct SequencePlaybackState {
  std::vector<CSequenceInstance*> instances;
  int32_t live = 0;
  std::vector<SeqMessageEntry> messages;
  std::vector<SeqMomentEntry> moments;
  std::vector<SeqMessageEntry> spriteMessages;
  int32_t eventData = -1;
};
SequencePlaybackState g_SeqPlay;

// Queued keyframes are collector roots until their queue is emptied: a handler run for an earlier
// entry may take them out of their store and start a collection before their turn comes. The roots
// are counted holds: one keyframe may sit in several queues (a script may give one keyframe to
// several tracks) that are emptied at different times.
template <typename Entry>
void SeqPlay_Enqueue(std::vector<Entry>& queue, const Entry& e) {
  GC_HoldRoot(const_cast<CKeyframe*>(e.keyframe));
  queue.push_back(e);
}

template <typename Entry>
void SeqPlay_ClearQueue(std::vector<Entry>& queue) {
  for (const Entry& e : queue) GC_ReleaseRoot(const_cast<CKeyframe*>(e.keyframe));
  queue.clear();
}

float SeqPlay_FloatWrap(float v, float m) {
  if (m <= 0.0f || (v >= 0.0f && v < m)) return v;
  return std::fmod(std::fmod(v, m) + m, m);
}

const char* SeqPlay_EventName(int32_t type, int32_t subtype, bool instanceEvent) {
  if (type == kEventStep) {
    if (subtype == 0) return "event_step";
    if (subtype == 1) return "event_step_begin";
    if (subtype == 2) return "event_step_end";
    return nullptr;
  }
  if (!instanceEvent) {
    if (type == kEventOther && subtype == 75) return "event_async_system";
    if (type == kEventOther && subtype == kOtherBroadcastMessage) return "event_broadcast_message";
    return nullptr;
  }
  if (type == kEventCreate) return "event_create";
  if (type == kEventDestroy) return "event_destroy";
  if (type == kEventCleanUp) return "event_clean_up";
  return nullptr;
}

// Calls the method a member of a sequence or of a moment key holds, with the instance as self: a
// receiver the method was bound to is dropped first, so the instance is self whoever made it.
// Members that hold no method are skipped.
void SeqPlay_CallMember(QnObjectBase* holder, const char* name, CSequenceInstance* instance) {
  CScriptRef* callee = RValue_GetFunctionObject(QnObjectBase_FindMemberByName(holder, name));
  if (callee == nullptr) return;
  // The method may overwrite the member that held it; the root keeps it for its own call.
  GCRootScope rootCallee(callee);
  CScriptRef_ClearBoundSelf(callee);
  RValue function{};
  RValue_InitObject(&function, callee);
  RValue result{};
  RValue_InitUndefined(&result);
  Method_CallOnSelf(instance, &result, &function, 0, nullptr);
  RValue_Free(&result);
  RValue_Free(&function);
}

// The crossed keyframes of one store, walked in the order the head met them.
template <typename Fn>
void SeqPlay_Crossed(const CKeyFrameStore& store, const CSequence* seq, float speed, float dir, float from, float to,
                     bool wrapped, Fn fn) {
  if (store.GetKeyframeCount() == 0) return;
  if (speed < 0.0f) {
    speed = -speed;
    dir = -dir;
  }
  int32_t first[2], last[2];
  const float inverse = speed != 0.0f ? 1.0f / speed : 0.0f;
  store.GetKeysInRange(seq->loopMode, inverse, seq->length, from, to, dir, first, last, true, wrapped);
  for (int r = 0; r < 2; ++r) {
    if (first[r] < 0) continue;
    const int32_t step = first[r] <= last[r] ? 1 : -1;
    for (int32_t i = first[r];; i += step) {
      fn(store.keyframes[static_cast<size_t>(i)]);
      if (i == last[r]) break;
    }
  }
}

float SeqPlay_StepSpeed(const CSequence* seq, double fps) {
  if (seq->playbackSpeedType != 0) return seq->playbackSpeed;
  return fps > 0.0 ? static_cast<float>(seq->playbackSpeed / fps) : 0.0f;
}

void SeqPlay_BroadcastOne(int32_t elementId, const std::string& message, const char* eventType) {
  g_SeqPlay.eventData = CreateDsMap({{"event_type", 0, eventType},
                                     {"element_id", static_cast<double>(elementId), nullptr},
                                     {"message", 0, message.c_str()}});
  const DsEventMap made = DsEventMap_Of(g_SeqPlay.eventData);
  Sequence_PerformEvent(CurrentRoom, kEventOther, kOtherBroadcastMessage);
  EventPass_PerformListed(kEventOther, kOtherBroadcastMessage);
  // The handlers may have destroyed event_data and made a map of their own in its slot.
  DsEventMap_Release(made, true);
  g_SeqPlay.eventData = -1;
}

void SeqPlay_BroadcastMessages(std::vector<SeqMessageEntry>& queue, const char* eventType) {
  // Indexed: a handler may start or remove sequences, which never touches this queue mid-walk
  // except by appending.
  for (size_t i = 0; i < queue.size(); ++i) {
    const SeqMessageEntry e = queue[i];
    const auto* key = e.keyframe != nullptr ? dynamic_cast<const CMessageEventKey*>(e.keyframe->FirstKey()) : nullptr;
    if (key == nullptr) continue;
    const std::vector<std::string> texts = key->events;  // a handler may edit the key
    for (const std::string& text : texts) SeqPlay_BroadcastOne(e.elementId, text, eventType);
  }
}

// Each crossed moment runs what its key's "event" member holds now: the method bound at load, or
// whatever a script wrote there since. A key never bound holds -1 and runs nothing.
void SeqPlay_RunMoments() {
  for (size_t i = 0; i < g_SeqPlay.moments.size(); ++i) {
    const SeqMomentEntry e = g_SeqPlay.moments[i];
    CSequenceInstance* instance = SequenceInstance_Get(e.instanceId);
    if (e.keyframe == nullptr || instance == nullptr) continue;
    if (auto* key = dynamic_cast<CMomentEventKey*>(e.keyframe->FirstKey())) SeqPlay_CallMember(key, "event", instance);
  }
}

}  // namespace

// ---- instances --------------------------------------------------------------------------------------

CSequenceInstance::CSequenceInstance() {
  objectKind = kObjectKindSequenceInstance;
  Sequence_SetupStruct(this);
  GC_RegisterObject(this);
}

void CSequenceInstance::Free(bool recycle) {
  ReleaseMembers(recycle);
  delete this;
}

void CSequenceInstance::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

bool CSequenceInstance::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  if (CSequence* seq = CSequenceManager::GetSequence(sequence)) QnObjectBase::MarkObject(seq, false);
  if (activeTracks != nullptr) QnObjectBase::MarkObject(activeTracks, false);
  for (const SequenceInstanceEntry& e : instancesByPath) {
    if (e.instanceId < 0) continue;
    if (CInstance* q = InstanceIdMap_Find(e.instanceId)) QnObjectBase::MarkObject(q, false);
  }
  return true;
}

void CSequenceInstance::PreFree() {
  SequenceInstance_ReleaseAudio(this);
  QnObjectBase::PreFree();
}

void CSequenceInstance::Pause() {
  if (paused) return;
  paused = true;
  SequenceInstance_PauseAudio(this);
  SequenceInstance_ReleaseInstances(this);
}

void CSequenceInstance::Resume() {
  if (!paused) return;
  paused = false;
  SequenceInstance_ResumeAudio(this);
}

CSequenceInstance* SequenceInstance_Get(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_SeqPlay.instances.size()) return nullptr;
  return g_SeqPlay.instances[static_cast<size_t>(id)];
}

CSequenceInstance* SequenceInstance_Create() {
  const int32_t slot = AssetSlots_FreeSlot(g_SeqPlay.instances, g_SeqPlay.live);
  if (slot < 0) return nullptr;
  auto* instance = new CSequenceInstance;
  instance->id = slot;
  g_SeqPlay.instances[static_cast<size_t>(slot)] = instance;
  ++g_SeqPlay.live;
  GC_AddRoot(instance);
  return instance;
}

void SequenceInstance_Destroy(CSequenceInstance* instance) {
  if (instance == nullptr || SequenceInstance_Get(instance->id) != instance) return;
  SequenceInstance_DestroyOutputs(instance);
  g_SeqPlay.instances[static_cast<size_t>(instance->id)] = nullptr;
  --g_SeqPlay.live;
  GC_RemoveRoot(instance);
}

void SequenceInstance_Shutdown() {
  // The instances are freed by a later collection, after audio has ended: their sounds and
  // emitters go now, while it still runs.
  for (CSequenceInstance* instance : g_SeqPlay.instances) {
    if (instance == nullptr) continue;
    SequenceInstance_ReleaseAudio(instance);
    GC_RemoveRoot(instance);
  }
  g_SeqPlay.instances.clear();
  g_SeqPlay.live = 0;
  SeqPlay_ClearQueue(g_SeqPlay.messages);
  SeqPlay_ClearQueue(g_SeqPlay.moments);
  SeqPlay_ClearQueue(g_SeqPlay.spriteMessages);
}

int32_t Sequence_EventDataMap() { return g_SeqPlay.eventData; }

// ---- head arithmetic --------------------------------------------------------------------------------

void Sequence_HandleHeadWrap(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped,
                             float speed) {
  if (sequence == nullptr) return;
  *finished = false;
  const float len = sequence->length;
  // The way the head actually moves: a negative speed runs it against its direction.
  const float sign = speed < 0.0f ? -1.0f : 1.0f;
  const float moving = *direction * sign;
  switch (sequence->loopMode) {
    case kSeqLoopOnce:
      if (*head <= 0.0f) {
        *head = 0.0f;
        if (moving < 0.0f) *finished = *wrapped = true;
      } else if (*head >= len) {
        *head = len;
        if (moving > 0.0f) *finished = *wrapped = true;
      }
      break;
    case kSeqLoopRepeat:
      if (*head < 0.0f || *head >= len) {
        *wrapped = true;
        *head = SeqPlay_FloatWrap(*head, len);
      }
      break;
    case kSeqLoopPingPong:
      if (*head < 0.0f || *head >= len) {
        if (*head < 0.0f) *head = -*head;
        // A zero length has no second end to bounce from: the head stays where it is.
        const int64_t n = len > 0.0f ? static_cast<int64_t>(std::trunc(*head / len)) : 0;
        *head = SeqPlay_FloatWrap(*head, len);
        if (n % 2 != 0) {
          *head = len - *head;
          *direction = -sign;
        } else {
          *direction = sign;
        }
        *wrapped = true;
      }
      break;
    default:
      break;
  }
}

// ---- the step ---------------------------------------------------------------------------------------

void Sequence_ElementMatrix(const CLayerSequenceElement* element, const CSequence* seq, float M[16]) {
  const float lx = element->layer != nullptr ? element->layer->xoffset : 0.0f;
  const float ly = element->layer != nullptr ? element->layer->yoffset : 0.0f;
  Matrix_Identity(M);
  if (seq->xOrigin == 0.0f && seq->yOrigin == 0.0f && element->image_angle == 0.0f && element->x == 0.0f &&
      element->y == 0.0f && lx == 0.0f && ly == 0.0f && element->image_xscale == 1.0f && element->image_yscale == 1.0f)
    return;
  TrackEvalNode_ComposeMatrix(M, element->x + lx, element->y + ly, element->image_xscale, element->image_yscale,
                              element->image_angle, seq->xOrigin, seq->yOrigin);
}

void Sequence_UpdateElement(CLayerSequenceElement* element, bool drawRefresh) {
  if (element == nullptr) return;
  CSequenceInstance* instance = SequenceInstance_Get(element->seq_instance);
  if (instance == nullptr) return;
  const bool mayRun = element->override_mask != 0 || (!drawRefresh && !instance->finished && !(instance->paused && instance->started));
  if (!mayRun) return;
  const double fps = GameSpeed_GetFPS();
  instance->wrapped = false;
  if (!instance->started) {
    if (CSequence* first = CSequenceManager::GetSequence(instance->sequence)) {
      SequenceEvalStack_Push(first);
      SequenceInstance_PrepareInstances(instance, first->firstTrack, -1, -1,
                                        element->layer != nullptr ? element->layer->id : -1);
      SequenceInstance_PrepareAudio(instance, first->firstTrack);
      SequenceEvalStack_Pop();
    }
    instance->started = true;
  }
  // Preparing ran Create events, which may have removed this element's instance.
  if (SequenceInstance_Get(element->seq_instance) != instance) return;
  CSequence* seq = CSequenceManager::GetSequence(instance->sequence);
  if (seq == nullptr) return;
  SequenceEvalStack_Push(seq);
  const bool playing = !instance->paused && !instance->finished;
  instance->lastHeadPosition = instance->headPosition;
  if (!drawRefresh && playing) {
    const float step = SeqPlay_StepSpeed(seq, fps);
    instance->headPosition = instance->speedScale * instance->headDirection * step + instance->lastHeadPosition;
  }
  bool finished = false, wrapped = false;
  Sequence_HandleHeadWrap(seq, &instance->headPosition, &instance->headDirection, &finished, &wrapped,
                          instance->speedScale);
  instance->wrapped = wrapped;
  float M[16];
  Sequence_ElementMatrix(element, seq, M);
  Sequence_EvaluateTracks(element, seq, instance, &instance->activeTracks, instance, M, nullptr, seq->firstTrack,
                          instance->headPosition, instance->lastHeadPosition, instance->headDirection, false);
  if (!drawRefresh && playing) {
    float speed = SeqPlay_StepSpeed(seq, fps);
    if (instance->speedScale != 0.0f) speed *= instance->speedScale;
    const int32_t elementId = element->id;
    SeqPlay_Crossed(seq->messageKeyframes, seq, speed, instance->headDirection, instance->lastHeadPosition,
                    instance->headPosition, wrapped,
                    [elementId](const CKeyframe* k) { SeqPlay_Enqueue(g_SeqPlay.messages, SeqMessageEntry{k, elementId}); });
    const int32_t instanceId = instance->id;
    SeqPlay_Crossed(seq->momentKeyframes, seq, speed, instance->headDirection, instance->lastHeadPosition,
                    instance->headPosition, wrapped,
                    [instanceId](const CKeyframe* k) { SeqPlay_Enqueue(g_SeqPlay.moments, SeqMomentEntry{k, instanceId}); });
  }
  if (finished) {
    SequenceInstance_ReleaseInstances(instance);
    SequenceInstance_StopAudio(instance);
  }
  instance->finished = finished;
  element->override_mask = 0;
  SequenceEvalStack_Pop();
}

void Sequence_UpdateRoom(CRoom* room) {
  if (room == nullptr) return;
  SeqPlay_ClearQueue(g_SeqPlay.messages);
  SeqPlay_ClearQueue(g_SeqPlay.moments);
  // By index over a copy: the updates never change the list, but the broadcasts below may.
  const std::vector<int32_t> ids = room->sequenceElementIds;
  for (int32_t id : ids) {
    CLayerElement* e = CLayerManager::GetElementFromID(room, id);
    if (e != nullptr && e->type == kLayerElementSequence) Sequence_UpdateElement(static_cast<CLayerSequenceElement*>(e), false);
  }
  SeqPlay_BroadcastMessages(g_SeqPlay.messages, "sequence event");
  SeqPlay_RunMoments();
}

void Sequence_PerformEvent(CRoom* room, int32_t type, int32_t subtype) {
  const char* name = SeqPlay_EventName(type, subtype, false);
  if (room == nullptr || name == nullptr) return;
  const std::vector<int32_t> ids = room->sequenceElementIds;
  for (int32_t id : ids) {
    CLayerElement* e = CLayerManager::GetElementFromID(room, id);
    if (e == nullptr || e->type != kLayerElementSequence) continue;
    CSequenceInstance* instance = SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->seq_instance);
    if (instance == nullptr || instance->paused || instance->finished) continue;
    if (CSequence* seq = CSequenceManager::GetSequence(instance->sequence)) SeqPlay_CallMember(seq, name, instance);
  }
}

void Sequence_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype) {
  const char* name = SeqPlay_EventName(type, subtype, true);
  if (instance == nullptr || name == nullptr) return;
  if (CSequence* seq = CSequenceManager::GetSequence(instance->sequence)) SeqPlay_CallMember(seq, name, instance);
}

// ---- sprites' own sequences -------------------------------------------------------------------------

void Sequence_CollectMessageEvents(const CSequence* sequence, int32_t elementId, double fps, float speedMultiplier,
                                   float direction, float lastHead, float head) {
  if (sequence == nullptr) return;
  float speed = SeqPlay_StepSpeed(sequence, fps);
  if (speedMultiplier != 0.0f) speed *= speedMultiplier;
  SeqPlay_Crossed(sequence->messageKeyframes, sequence, speed, direction, lastHead, head, false,
                  [elementId](const CKeyframe* k) { SeqPlay_Enqueue(g_SeqPlay.spriteMessages, SeqMessageEntry{k, elementId}); });
}

void Sequence_BroadcastSpriteMessages() { SeqPlay_BroadcastMessages(g_SeqPlay.spriteMessages, "sprite event"); }

void Sequence_ClearPendingMessages() { SeqPlay_ClearQueue(g_SeqPlay.spriteMessages); }

float Sequence_SpriteFrameAt(const CKeyFrameStore* store, float head) {
  if (store == nullptr || store->keyframes.empty()) return -1.0f;
  const std::vector<CKeyframe*>& ks = store->keyframes;
  // The keyframe in force: the last one starting at or before the head, while the head is inside it.
  size_t at = ks.size();
  for (size_t i = 0; i < ks.size() && ks[i]->frame <= head; ++i) at = i;
  if (at == ks.size()) return -1.0f;
  const CKeyframe* k = ks[at];
  if (!k->stretch && head >= k->frame + k->length && !(k->length == 0.0f && head == k->frame)) return -1.0f;
  const auto* key = dynamic_cast<const CSpriteFramesTrackKey*>(k->FirstKey());
  const CKeyframe* n = at + 1 < ks.size() ? ks[at + 1] : nullptr;
  const auto* nextKey = n != nullptr ? dynamic_cast<const CSpriteFramesTrackKey*>(n->FirstKey()) : nullptr;
  if (key != nullptr && nextKey != nullptr) {
    return (head - k->frame) / (n->frame - k->frame) * static_cast<float>(nextKey->imageIndex - key->imageIndex) +
           static_cast<float>(key->imageIndex);
  }
  if (key != nullptr) {
    float end = k->frame + k->length;
    if (end == k->frame) end += 1.0f;
    return static_cast<float>(key->imageIndex) + (head - k->frame) / (end - k->frame);
  }
  return nextKey != nullptr ? static_cast<float>(nextKey->imageIndex) : -1.0f;
}
