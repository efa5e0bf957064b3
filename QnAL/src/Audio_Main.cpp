// Audio_Main: QnAL_Init, QnAL_Quit, QnAL_Tick and the engine-wide queries (see the header).
#include "QnAL/src/Audio_Main.h"

#include <algorithm>
#include <cmath>

#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioGroup.h"
#include "QnAL/src/SyncGroup.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/GainRamp.h"
#include "QnAL/src/QnOpenAL/AL.h"

// Starts, ticks and stops the library around one global state and answers engine-wide queries.
// Starting makes the context, engine, mixer, listener and end tracker before it opens the device,
// then generates the sources; stopping closes the device before it frees them. A tick first
// releases voices whose sources have stopped, then sends listener, emitter and gain values to the
// device, and last moves finished queue buffers into two lists in g_QnAL. The calls near the end
// drain those lists, so a caller polls them to learn what came back. Functions that return
// QnAL_Result turn std::bad_alloc into the out-of-memory result.
QnALState g_QnAL;

namespace {

constexpr const char* kMainFile = "QnAL/src/Audio_Main";
constexpr int32_t kDefaultSources = 128;
// Starts at 400001, above kVoiceIdThreshold, so the range check in QnAL_FindSound refuses voice
// ids.
int32_t g_NextVoiceId = kFirstVoiceId;

// A macro, because __LINE__ has to expand at the failing call; inside a function it would name one
// fixed line.
#define QNAL_CHECK(action, function) Audio_CheckAL(action, kMainFile, function, __LINE__)

// Clearing the names afterwards makes a second call return at once and lets QnAL_SourceName answer
// -1 for each index.
void DeleteSources(const char* function) {
  if (g_QnAL.sourceNames.empty()) return;
  qnalDeleteSources(static_cast<int32_t>(g_QnAL.sourceNames.size()), g_QnAL.sourceNames.data());
  QNAL_CHECK("Deleting sources", function);
  g_QnAL.sourceNames.clear();
}

void PushListener() {
  AudioListener* l = g_QnAL.listener;
  if (!l) return;
  qnalListenerfv(AL_POSITION, l->position);
  QNAL_CHECK("Setting listener position", "QnAL_Tick");
  qnalListenerfv(AL_VELOCITY, l->velocity);
  QNAL_CHECK("Setting listener velocity", "QnAL_Tick");
  // Six floats in OpenAL's order: the forward vector, then the up vector. The listener's default
  // is forward (0, 0, 1) and up (0, 1, 0).
  qnalListenerfv(AL_ORIENTATION, l->orientation);
  QNAL_CHECK("Setting listener orientation", "QnAL_Tick");
}

// Takes the finished decoding tasks from the engine's pool and, for each failed one, ends the
// voice it was feeding, which would otherwise wait for data that no longer comes.
void HandleFailedDecodingTasks() {
  AudioEngine* engine = AudioEngine::Get();
  if (!engine || !engine->Pool()) return;
  std::list<DecodingTask> finished = engine->Pool()->TakeFinishedTasks();
  for (DecodingTask& task : finished) {
    // Tasks that ended well are skipped and go away with the local list.
    if (task.GetState() != kTaskFailed) continue;
    AudioLog(kQnALLogError, "Error: %s", task.GetErrorText().c_str());
    for (AudioNoise* voice : g_QnAL.voices) {
      // The task's id is compared with the voice id, not with a sound id. A voice that has since
      // been given to another play carries a new id, so a late failure cannot stop that play.
      if (!voice || !voice->active || voice->fading || voice->voiceId != task.GetSoundId()) continue;
      // The tracker is addressed by the voice's slot index, the device by the source name.
      if (g_PlaybackEndTracker) g_PlaybackEndTracker->MarkStopped(voice->sourceIndex);
      qnalSourceStopImmediate(voice->sourceName);
      QNAL_CHECK("Stopping source", "HandleFailedDecodingTask");
      QnAL_ReleaseVoice(voice);
      // Voice ids are handed out one by one, so no second voice can match.
      break;
    }
  }
}

void ReopenOutputAfterChange() {
  if (!DeviceChanged()) return;
  DeviceContext* c = g_QnAL.context;
  if (!c || !c->device) return;
  qnalcCloseDevice(c->device);
  // Cleared before the open, so the context does not keep pointing at the closed device while the
  // new one is being made.
  SetContextDevice(c, nullptr);
  SetContextDevice(c, qnalcOpenDevice(nullptr));
  if (g_AudioMixer) {
    // The new device may run at another rate than the old one, so the mixer is given the current
    // format again.
    const DeviceFormat format = AudioMixer_CurrentFormat();
    g_AudioMixer->SetSampleRate(&format);
  }
}

// Each play queue's first voice that is not fading gives up its finished buffers.
void CollectQueueBuffers() {
  for (size_t slot = 0; slot < g_QnAL.playQueues.size(); ++slot) {
    AudioAsset* queue = g_QnAL.playQueues[slot];
    if (!queue) continue;
    // The inverse of the split in QnAL_FindSound: slot 3 gives 2 * 100000 + 3 = 200003.
    const int32_t queueId = 2 * kSoundIdSpan + static_cast<int32_t>(slot);
    for (AudioNoise* voice : g_QnAL.voices) {
      // A fading voice is passed over here. When its source has stopped, its release clears the
      // mark or detaches it, and its buffers are collected then.
      if (!voice || voice->fading || voice->soundId != queueId) continue;
      QnAL_CollectQueueBuffers(queue, queueId, voice, 0);
      break;
    }
  }
}

// Voices on emitters follow the emitter's place.
void FollowEmitters() {
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice || !voice->IsLive() || !voice->emitter) continue;
    const AudioEmitter* e = voice->emitter;
    // The coordinates go over by value, so a moved emitter has to be sent again;
    // ConfigurePlacement sent the place the voice started from.
    qnalSource3f(voice->sourceName, AL_POSITION, e->position[0], e->position[1], e->position[2]);
    QNAL_CHECK("Setting source position", "QnAL_Tick");
    qnalSource3f(voice->sourceName, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
    QNAL_CHECK("Setting source velocity", "QnAL_Tick");
  }
}

}  // namespace

// Reading the error also clears it, as in OpenAL. A check therefore has to follow its call
// directly, or it reports an earlier call's error under the wrong action.
int32_t Audio_CheckAL(const char* action, const char* file, const char* function, int line) {
  const int32_t error = qnalGetError();
  if (error != AL_NO_ERROR)
    AudioLog(kQnALLogError, "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: %d\n",
             error, qnalGetErrorName(error), action, file, function, line);
  return error;
}

// Splits an id into a table and a slot: 42 is assets[42], 100005 is bufferSounds[5], 200003 is
// playQueues[3] and 300000 is streams[0]. An emptied slot holds null, so the caller gets null for
// it as well.
AudioAsset* QnAL_FindSound(int32_t id) {
  // Voice ids (and anything above them) name no sound.
  if (id < 0 || id >= kVoiceIdThreshold) return nullptr;
  // After the range check kind can be 0 to 3 only, so the last arm below stands for kind 0 alone.
  const int32_t kind = id / kSoundIdSpan, slot = id % kSoundIdSpan;
  const std::vector<AudioAsset*>& table = kind == 1   ? g_QnAL.bufferSounds
                                          : kind == 2 ? g_QnAL.playQueues
                                          : kind == 3 ? g_QnAL.streams
                                                      : g_QnAL.assets;
  // A table is often shorter than its span of ids, so a slot past its end gives null instead of
  // reading beyond it.
  return static_cast<size_t>(slot) < table.size() ? table[static_cast<size_t>(slot)] : nullptr;
}

int32_t QnAL_SourceName(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_QnAL.sourceNames.size()) return -1;
  return g_QnAL.sourceNames[static_cast<size_t>(index)];
}

int32_t QnAL_NextVoiceId() { return g_NextVoiceId++; }

// After this the next id is 400001 again, so an id kept from before may name a new voice.
void QnAL_ResetVoiceIds() { g_NextVoiceId = kFirstVoiceId; }

// Overwrites the name list, so the old names must have been deleted first. n must not be negative,
// as the cast would make it a huge size; 0 leaves the list empty and does not ask the device.
void QnAL_CreateSources(int32_t n) {
  g_QnAL.sourceNames.assign(static_cast<size_t>(n), 0);
  if (n > 0) qnalGenSources(n, g_QnAL.sourceNames.data());
  QNAL_CHECK("Generating sources", "Audio_CreateSources");
}

// Takes the list of finished device buffers that the context keeps for this voice's source and
// frees the stretch behind each. The shutdown flag is only copied into the events.
void QnAL_CollectQueueBuffers(AudioAsset* queue, int32_t queueId, AudioNoise* voice, uint8_t shutdown) {
  if (!voice) return;
  // A null queue counts as one without events, so its buffer ids still reach the runner through
  // releasedStretchBuffers.
  const bool post = queue && queue->queueEvents;
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return;
  std::deque<int32_t> finished;
  {
    // The lock covers only the moving out of the list; the stretches are freed after it is let go,
    // so mixing is not held up by that work.
    AudioLock lock(c->lock);
    auto it = c->processedIds.find(voice->sourceName);
    if (it == c->processedIds.end()) return;
    finished.swap(it->second);
    c->processedIds.erase(it);
  }
  for (int32_t deviceId : finished) {
    const int32_t bufferId = QnAL_StretchRelease(deviceId);
    // The runner holds the buffer for each stretch: it is given back whether or not events are.
    if (post)
      g_QnAL.queueEvents.push_back({queueId, bufferId, shutdown});
    else if (bufferId != -1)
      g_QnAL.releasedStretchBuffers.push_back(bufferId);
  }
}

// ---- Start and stop ------------------------------------------------------------------------------

QnAL_Result QnAL_Init() try {
  const AudioApiCall call;
  if (!g_QnAL.context) {
    g_QnAL.context = qnalcCreateContext(nullptr);
    qnalcMakeContextCurrent(g_QnAL.context);
  }
  // Init also runs when Create reports false but an engine is already there.
  if (AudioEngine::Create() || AudioEngine::Get()) AudioEngine::Get()->Init();
  if (!g_AudioMixer) g_AudioMixer = new AudioMixer();
  if (!g_QnAL.listener) g_QnAL.listener = new AudioListener();
  if (!g_PlaybackEndTracker) g_PlaybackEndTracker = new PlaybackEndTracker();
  // The device's mixer thread starts with the device and reads the context, the mixer, the engine
  // and the tracker through plain pointers: it may start only once all of them are made. QnAL_Quit
  // closes the device before it unmakes any of them.
  if (!g_QnAL.context->device) SetContextDevice(g_QnAL.context, qnalcOpenDevice(nullptr));
  // These names cap the voice table too: ChooseVoice makes no voice without a source name for it.
  QnAL_CreateSources(kDefaultSources);
  // The context's model to begin with; voices placed in the world get their own from the stored
  // falloff model in ConfigurePlacement.
  qnalDistanceModel(AL_INVERSE_DISTANCE);
  QNAL_CHECK("Setting distance model", "QnAL_Init");
  if (g_QnAL.listener) {
    *g_QnAL.listener = AudioListener{};
    PushListener();
  } else {
    Audio_SetError(QnAL_Uninitialised, "Audio listener has not been initialised\n");
  }
  // Group 0 lives in the game file: its sounds are ready as soon as the library is.
  for (AudioAsset* a : g_QnAL.assets)
    if (a && a->groupId == 0) AudioAsset_Prepare(a);
  if (g_QnAL.groups)
    if (AudioGroup* group0 = g_QnAL.groups->Find(0)) group0->SetState(kGroupLoaded);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

void QnAL_StopAllInputs();

// Undoes QnAL_Init in an order where nothing is freed while something still uses it. Pointers are
// set to null and tables emptied, because the tests in QnAL_Init rely on that to build everything
// anew.
QnAL_Result QnAL_Quit() try {
  const AudioApiCall call;
  // A report thrown from a check here would leave the library half gone, and from the
  // destructors it runs would end the process.
  AudioLogNoThrow noThrow;
  SyncGroup_FreeAll();
  QnAL_StopAllInputs();
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice || !voice->active) continue;
    // Stopped directly instead of through QnAL_StopVoice: no end is marked, as the tracker is
    // deleted below.
    qnalSourceStopImmediate(voice->sourceName);
    QNAL_CHECK("Stopping source", "QnAL_AudioStopAll");
    QnAL_ReleaseVoice(voice);
  }
  if (g_QnAL.context && g_QnAL.context->device) {
    qnalcCloseDevice(g_QnAL.context->device);
    SetContextDevice(g_QnAL.context, nullptr);
  }
  if (AudioEngine::Get() && !g_QnAL.sourceNames.empty()) DeleteSources("Audio_DeleteSources");
  if (AudioEngine* engine = AudioEngine::Get()) {
    engine->Shutdown();
    AudioEngine::Destroy();
  }
  if (g_QnAL.context) {
    // OpenAL does not allow the current context to be destroyed, so it is made non-current first.
    qnalcMakeContextCurrent(nullptr);
    qnalcDestroyContext(g_QnAL.context);
    g_QnAL.context = nullptr;
  }
  delete g_QnAL.listener;
  g_QnAL.listener = nullptr;
  for (AudioEmitter* e : g_QnAL.emitters) {
    // The ramp may still be on the list that GainRamp_UpdateActive works through; deleting the
    // emitter first would leave a dangling pointer there.
    GainRamp_RemoveActive(&e->gain);
    delete e;
  }
  g_QnAL.emitters.clear();
  // Groups first: they hand back their images and touch their assets while they go.
  delete g_QnAL.groups;
  g_QnAL.groups = nullptr;
  // The stretches have a table of their own that no sound id reaches, so they must be named here
  // to be freed.
  for (auto* table : {&g_QnAL.assets, &g_QnAL.bufferSounds, &g_QnAL.stretches, &g_QnAL.playQueues, &g_QnAL.streams}) {
    for (AudioAsset* a : *table) AudioAsset_Delete(a);
    table->clear();
  }
  g_QnAL.assetNames.clear();
  g_QnAL.assetByName.clear();
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice) continue;
    GainRamp_RemoveActive(&voice->gain);
    delete voice;
  }
  g_QnAL.voices.clear();
  g_QnAL.queueEvents.clear();
  g_QnAL.releasedStretchBuffers.clear();
  delete g_AudioMixer;
  g_AudioMixer = nullptr;
  delete g_PlaybackEndTracker;
  g_PlaybackEndTracker = nullptr;
  // Settings a game made are not the next start's.
  g_QnAL.falloffModel = 0;
  g_QnAL.globalListenerMask = 1;
  // Zero means not set: the first tick of the next start takes its own time as the epoch.
  g_QnAL.epoch = 0;
  g_QnAL.tickTime = 0;
  // An error code left unread belongs to the ended library.
  qnalGetError();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Tick ----------------------------------------------------------------------------------------

QnAL_Result QnAL_Tick() try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  ReopenOutputAfterChange();
  if (g_PlaybackEndTracker) g_PlaybackEndTracker->Flush();
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice || !voice->active) continue;
    // Zero is not AL_STOPPED, so a query that writes nothing leaves the voice as it is.
    int32_t state = 0;
    qnalGetSourcei(voice->sourceName, AL_SOURCE_STATE, &state);
    QNAL_CHECK("Getting source state", "QnAL_Tick");
    // Fading voices are still active, so this is also where a finished fade gives its voice back.
    if (state == AL_STOPPED) QnAL_ReleaseStoppedVoice(voice);
  }
  if (g_QnAL.groups) g_QnAL.groups->Update();
  AudioEngine::Get()->UpdateSyncGroups();
  const int64_t now = Audio_NowNs();
  // The epoch keeps the time of the first tick, while tickTime moves on with each one.
  if (g_QnAL.epoch == 0) g_QnAL.epoch = now;
  g_QnAL.tickTime = now;
  g_AudioTickTime = now;
  // Seeds the mix clock until the first block sets it; a block's own time is never overwritten.
  int64_t unset = 0;
  g_MixClock.epoch.compare_exchange_strong(unset, g_QnAL.epoch, std::memory_order_relaxed);
  PushListener();
  FollowEmitters();
  HandleFailedDecodingTasks();
  // Before the gain loop, so that this tick's ramp values reach the device in this tick.
  GainRamp_UpdateActive();
  for (AudioNoise* voice : g_QnAL.voices) {
    if (!voice || !voice->active || voice->fading) continue;
    // The gain is worked out afresh from voice, sound, emitter and group, so a change to one of
    // them needs no push of its own. Fading voices are left to their fade.
    qnalSourcef(voice->sourceName, AL_GAIN, voice->EffectiveGain());
    QNAL_CHECK("Setting source gain", "QnAL_Tick");
  }
  // After the release loop, so a queue's voice whose fade has just ended gives up its buffers in
  // the same tick.
  CollectQueueBuffers();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Does no work of its own; it only reports whether the engine exists.
QnAL_Result QnAL_SubTick() try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Queries -------------------------------------------------------------------------------------

QnAL_Result QnAL_EngineIsAvailable(uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = 1;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EngineSetDebugMode(int32_t on) try {
  const AudioApiCall call;
  AudioEngine* engine = AudioEngine::Get();
  if (!engine) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  engine->SetDebugMode(on != 0);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Hands out a pointer into the engine's own buffer, not a copy. The caller reads it and then calls
// QnAL_EngineReleaseDebugSignal.
QnAL_Result QnAL_EngineAcquireDebugSignal(QnAL_DebugSignal* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioEngine* engine = AudioEngine::Get();
  if (!engine) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  if (!engine->GetDebugMode()) return Audio_SetError(QnAL_NotAllowed, "Debug mode is not enabled\n");
  AudioBuffer* front = engine->AcquireDebugSignal();
  *out = {front->Data(), front->Frames(), front->Channels()};
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Debug mode must still be on here; otherwise the call is refused and the engine's release does
// not run.
QnAL_Result QnAL_EngineReleaseDebugSignal() try {
  const AudioApiCall call;
  AudioEngine* engine = AudioEngine::Get();
  if (!engine) return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
  if (!engine->GetDebugMode()) return Audio_SetError(QnAL_NotAllowed, "Debug mode is not enabled\n");
  engine->ReleaseDebugSignal();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EngineGetDebugInfoCount(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return Audio_SetError(QnAL_Uninitialised, "Audio context has not been initialised\n");
  AudioLock lock(c->lock);
  *out = static_cast<int32_t>(c->sources.size());
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// The caller's array needs room for as many entries as QnAL_EngineGetDebugInfoCount gives, since
// no size is passed. The two calls lock separately, so the number of sources must not change
// between them.
QnAL_Result QnAL_EngineGetDebugInfo(QnAL_DebugInfo* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c) return Audio_SetError(QnAL_Uninitialised, "The audio context has not been initialised\n");
  AudioLock lock(c->lock);
  static constexpr int32_t kStateCodes[][2] = {{AL_INITIAL, 0}, {AL_WAITING, 1}, {AL_PLAYING, 2},
                                               {AL_PAUSED, 3},  {AL_STOPPING, 4}, {AL_STOPPED, 5}};
  for (size_t i = 0; i < c->sources.size(); ++i) {
    const DeviceSource* s = c->sources[i];
    const DeviceBuffer* b = s->currentBuffer;
    QnAL_DebugInfo& d = out[i];
    d.sourceId = s->id;
    d.bufferId = b ? b->id : -1;
    // The name is borrowed from the device buffer and is valid only as long as that buffer keeps
    // it.
    d.bufferName = b && !b->name.empty() ? b->name.c_str() : "none";
    d.syncMasterId = s->syncMaster ? s->syncMaster->id : -1;
    d.queuedBuffers = s->queued;
    // Gain 0.5 gives 32767, as the cast drops the fraction. The cap is the largest float below
    // 2^31; a larger one would overflow the cast.
    d.gain65535 = static_cast<int32_t>(std::min(s->gain * 65535.0f, 2147483520.0f));
    d.sampleOffset = s->framePosition;
    // Frame 22050 at 44100 Hz gives 0.5 seconds. The frequency test keeps a buffer without a rate
    // from dividing by zero.
    d.seconds = b && b->frequency > 0 ? static_cast<float>(s->framePosition) / static_cast<float>(b->frequency) : 0.0f;
    // Stays 0, the code of AL_INITIAL, when the state is not in the table.
    d.state = 0;
    for (const auto& [al, code] : kStateCodes)
      if (s->state == al) d.state = code;
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EngineGetSampleRate(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  DeviceContext* c = qnalcGetCurrentContext();
  if (!c || !c->device) return Audio_SetError(QnAL_Uninitialised, "Audio output device has not been initialised\n");
  *out = c->device->frequency;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
QnAL_Result QnAL_DbToLin(double db, double* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = std::pow(10.0, db / 20.0);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// 1 gives 0 dB and 0.1 gives -20 dB; 0 gives minus infinity and a negative value NaN.
QnAL_Result QnAL_LinToDb(double lin, double* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = 20.0 * std::log10(lin);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioPopEndedEvent(QnAL_EndedEvent* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // Filled locally first, so the caller's event stays untouched when there is none to take.
  QnAL_EndedEvent event{};
  if (!g_PlaybackEndTracker || !g_PlaybackEndTracker->Pop(&event)) return QnAL_NoMoreData;
  *out = event;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Take-next calls whose producers come with the queue, group and input calls ----------------

QnAL_Result QnAL_QueueGetNumEvents(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = static_cast<int32_t>(g_QnAL.queueEvents.size());
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// With three events waiting and a count of 2, the two oldest are written and one stays. The number
// written is not reported, so the caller asks QnAL_QueueGetNumEvents first.
QnAL_Result QnAL_QueueGetEvents(QnAL_QueueEvent* out, int32_t count) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  for (int32_t i = 0; i < count && !g_QnAL.queueEvents.empty(); ++i) {
    out[i] = g_QnAL.queueEvents.front();
    g_QnAL.queueEvents.pop_front();
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_QueuePopReleasedBuffer(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (g_QnAL.releasedStretchBuffers.empty()) return QnAL_NoMoreData;
  *out = g_QnAL.releasedStretchBuffers.front();
  g_QnAL.releasedStretchBuffers.pop_front();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_GroupPopLoadedEvent(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // A missing registry gives -1, the same answer as no group waiting.
  const int32_t id = g_QnAL.groups ? g_QnAL.groups->TakeLoadedGroup() : -1;
  if (id < 0) return QnAL_NoMoreData;
  *out = id;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Passes one block to the caller, who frees it. QnAL_Quit leaves this list alone, so the call
// still works after it.
QnAL_Result QnAL_GroupPopReleasedData(void** out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (g_QnAL.releasedBlocks.empty()) return QnAL_NoMoreData;
  *out = g_QnAL.releasedBlocks.front();
  g_QnAL.releasedBlocks.pop_front();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
