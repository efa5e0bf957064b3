// SequenceInstance: one playing copy of a sequence (head, direction, speed, pause and finish
// state), the instance table, the head arithmetic shared with sprites' own sequences, and the
// per-step update that advances sequence elements and hands the messages and moments their heads
// crossed to scripts.
//
// Owns: the instance table (each entry a collector root) and the message and moment queues.
// Does not: evaluate tracks (SequenceEval) or run their outputs (SequenceOutputs); the update
// calls both.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include <vector>

#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceEval.h"

class CRoom;
struct CLayerSequenceElement;
struct CSequenceKey;

// What an instance made for its audio, instance and particle tracks, one entry per track path.
struct SequenceAudioEntry {
  TrackPath path;
  int32_t sound = -1;
  int32_t direction = 1;  // the sign of the head direction the sound started with
  int32_t emitter = -1;
};
struct SequenceInstanceEntry {
  TrackPath path;
  const CSequenceKey* key = nullptr;
  int32_t objectIndex = -1;  // an object still to be created (an override)
  int32_t instanceId = -1;
  bool owned = false;        // made by the sequence, destroyed with it
  int8_t shown = -1;         // whether its key was the active one at the last evaluation; -1 before
};
struct SequenceParticleEntry {
  TrackPath path;
  const CSequenceKey* key = nullptr;
  int32_t system = -1;
};

constexpr int32_t kObjectKindSequenceInstance = 9;

class CSequenceInstance : public CSequenceBaseClass {
 public:
  CSequenceInstance();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void PreFree() override;

  int32_t id = -1;
  TrackEvalNode* activeTracks = nullptr;
  int32_t sequence = -1;
  float headPosition = 0;
  float lastHeadPosition = 0;
  float headDirection = 1;
  float speedScale = 1;
  float volume = 1;
  bool paused = false;
  bool finished = false;
  bool started = false;
  bool wrapped = false;
  int32_t elementID = -1;
  std::vector<SequenceAudioEntry> audioByPath;
  std::vector<SequenceInstanceEntry> instancesByPath;
  std::vector<SequenceParticleEntry> particlesByPath;

  void Pause();
  void Resume();
};

CSequenceInstance* SequenceInstance_Get(int32_t id);
CSequenceInstance* SequenceInstance_Create();
void SequenceInstance_Destroy(CSequenceInstance* instance);

// Applies the sequence's loop mode to a moved head. `finished` is set false first; `wrapped` is
// only ever set true. A null sequence leaves every output untouched. `speed` is the factor the
// head's step was scaled by beside `direction`: only its sign counts, so that a head played
// backwards turns inwards at an end and finishes at its start.
void Sequence_HandleHeadWrap(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped,
                             float speed = 1.0f);

// The element's placement: T(-sequence origin) x S x Rz(angle) x T(position + layer offset); the
// identity when all of them are neutral.
void Sequence_ElementMatrix(const CLayerSequenceElement* element, const CSequence* sequence, float M[16]);
// Advances and wraps one element's instance and queues what its head crossed; with drawRefresh
// only an element a script changed is brought up to date, without moving the head.
void Sequence_UpdateElement(CLayerSequenceElement* element, bool drawRefresh);
// The step's update of every sequence element of the room, then the broadcasts and the moments.
void Sequence_UpdateRoom(CRoom* room);
// Runs the sequence method of the event on every playing instance of the room.
void Sequence_PerformEvent(CRoom* room, int32_t type, int32_t subtype);
void Sequence_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);
// Queues the broadcast-message keys of a sprite's own sequence that its head crossed moving from
// lastHead to head; the step broadcasts them after the Step event as "sprite event"s.
void Sequence_CollectMessageEvents(const CSequence* sequence, int32_t elementId, double fps, float speedMultiplier,
                                   float direction, float lastHead, float head);
void Sequence_BroadcastSpriteMessages();
void Sequence_ClearPendingMessages();
// The image a sprite-frames track shows at a head position (interpolated between keyframes), -1
// when no keyframe is in force there.
float Sequence_SpriteFrameAt(const CKeyFrameStore* store, float head);

// The ds_map of the sequence broadcast running now, -1 outside one (event_data reads it).
int32_t Sequence_EventDataMap();
// Empties the instance table and the queues.
void SequenceInstance_Shutdown();
