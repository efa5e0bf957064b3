// Audio_Main: the library frame: its global state, start, stop and the per-frame tick, the
// engine-wide queries, and the check that follows every device-layer call.
//
// Owns: the sound tables (assets, buffer sounds, play queues, streams), the play queues' stretches,
// the voice table and the device source names, the emitter table, the listener, the falloff
// model, the pending queue events and the two tick clocks. The voice counter lives for the whole
// run.
// Threads: main thread only; the device layer and the engine core guard what they share.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "QnAL/QnAL.h"

struct AudioAsset;
struct AudioNoise;
struct AudioEmitter;
struct DeviceContext;

struct AudioListener {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float orientation[6] = {0, 0, 1, 0, 1, 0};
  float gain = 1.0f;
};

class AudioGroupRegistry;

struct QnALState {
  std::vector<AudioAsset*> assets;
  std::vector<std::string> assetNames;
  std::unordered_map<std::string, int32_t> assetByName;
  std::vector<AudioAsset*> bufferSounds;
  std::vector<AudioAsset*> playQueues;
  std::vector<AudioAsset*> streams;
  // Stretches queued on play queues: records like buffer sounds', kept apart so that no sound id
  // ever names one; each is released only by its queue's collection.
  std::vector<AudioAsset*> stretches;
  std::vector<AudioNoise*> voices;
  std::vector<int32_t> sourceNames;  // voice i plays on source sourceNames[i]
  std::vector<AudioEmitter*> emitters;
  AudioListener* listener = nullptr;
  DeviceContext* context = nullptr;
  std::deque<QnAL_QueueEvent> queueEvents;
  // Buffer ids of the stretches that queues without events gave back, for the runner's holds.
  std::deque<int32_t> releasedStretchBuffers;
  int32_t falloffModel = 0;
  uint32_t globalListenerMask = 1;
  AudioGroupRegistry* groups = nullptr;
  // Group images the library no longer needs; outlives QnAL_Quit so the runner can free them.
  std::deque<void*> releasedBlocks;
  int64_t epoch = 0;
  int64_t tickTime = 0;
};
extern QnALState g_QnAL;

// Each kind of sound has kSoundIdSpan ids, the kind's base plus a slot. Slots are reused lowest
// first, so an id kept after its sound was freed names the next sound of that kind: a call by it
// acts on that live sound, never on a record of another kind or on a queue's stretch.
constexpr int32_t kSoundIdSpan = 100000;
constexpr int32_t kFirstVoiceId = 400001;
constexpr int32_t kVoiceIdThreshold = 400000;
// The voice limit is memory taken at once: every voice's device source record (and its name) is
// made when the limit is set, not when a sound plays, and lives until the limit changes, so an
// unbounded script number (audio_channel_num(2147483647)) would exhaust memory before any sound
// is heard. The device makes no source but a voice's; the deferred log lines are sized by this
// bound, and setting a new limit deletes the old sources in time quadratic in their count.
constexpr int32_t kMaxVoiceLimit = 4096;

// The generic lookup by sound id: assets, buffer sounds, play queues and streams.
AudioAsset* QnAL_FindSound(int32_t id);
// Device source name of a voice slot, -1 when there is none.
int32_t QnAL_SourceName(int32_t index);
// Issues the next voice id (never reused within a run).
int32_t QnAL_NextVoiceId();
// The emitter in use with this id, else null.
AudioEmitter* QnAL_FindEmitter(int32_t id);
// The voice with this id, or null (fading voices are no longer found by id).
AudioNoise* QnAL_FindVoice(int32_t voiceId);
// Stops a voice softly or at once; releases it when its source is done. A voice that is not active
// has nothing to stop: a play queue's keeps the stretches queued on it for the queue's next play.
void QnAL_StopVoice(AudioNoise* voice, bool immediate);
void QnAL_ReleaseVoice(AudioNoise* voice);
// A voice whose source fades out: no play finds it by its id, the next play of its sound (a play
// queue's too) gets another voice, and it is the first to be taken. The tick releases it once its
// source has stopped.
void QnAL_MarkVoiceFading(AudioNoise* voice);
// A voice has one owner at a time. Stops the voice at once and takes it from every record that
// names it: the queue it played takes back its stretches, played or not (as queue events with this
// shutdown flag), and its link, and its emitter lets go. A sync group's track needs nothing: it
// holds the voice only under the voice id it recorded, and the next owner gives the voice a new one.
void QnAL_DetachVoice(AudioNoise* voice, uint8_t shutdown);
// Releases a voice whose source has stopped; detaches it when its queue has moved on to another.
void QnAL_ReleaseStoppedVoice(AudioNoise* voice);
// A stretch of a buffer for a play queue, with its own device buffer; null (error set) when the
// device refuses it.
AudioAsset* QnAL_StretchCreate(const void* data, int32_t bufferId, int32_t bytesPerSample, int32_t rate, int32_t offset,
                               int32_t length, int32_t layout);
// Frees the stretch that plays from this device buffer; its buffer id, or -1 when no stretch does.
int32_t QnAL_StretchRelease(int32_t deviceBuffer);
// A new record in the lowest empty slot of a sound table; null when every slot up to the limit is
// taken. A kind of sound has kSoundIdSpan ids: the id of a slot past them would name the next
// kind's sound.
AudioAsset* QnAL_TakeSoundSlot(std::vector<AudioAsset*>& table, int32_t* slot, size_t limit = kSoundIdSpan);
// Builds what a voice plays from (device buffer, or the image kept for decoding).
void AudioAsset_Prepare(AudioAsset* asset);
void AudioAsset_FreeDeviceBuffer(AudioAsset* asset);
void AudioAsset_Delete(AudioAsset* asset);
// Device distance model of the stored falloff model, -1 (logged) for an unknown one.
int32_t QnAL_DistanceModelOf(int32_t model);
// Generates the source names for the voice limit.
void QnAL_CreateSources(int32_t count);
// Each play queue hands back its finished buffers (as queue events when it asks for them).
void QnAL_CollectQueueBuffers(AudioAsset* queue, int32_t queueId, AudioNoise* voice, uint8_t shutdown);

// After each device-layer call: logs a pending error with the action and place; never changes
// the caller's result. Returns the error (0 for none).
int32_t Audio_CheckAL(const char* action, const char* file, const char* function, int line);
