// Audio_Noise: voices. A play request becomes a configured voice on its device source; the voice
// table grows up to the voice limit and, when full, gives up its lowest-priority voice. Also the
// per-sound and per-voice controls: stop, pause, gain, pitch, listener mask, position and loops.
//
// Owns: the voice records (through g_QnAL.voices); voice i always plays on source i. A voice has
// one owner at a time (a play, a queue or a sync group's track): handing it to another sound and
// deleting its record both go through QnAL_DetachVoice, so no record still names it afterwards.
// Does not: decode (decoding tasks of the engine core feed streamed voices) or report ends (the
// playback-end tracker does, once per play).
// Threads: main thread only; the device layer locks for itself.
#include <cfloat>
#include <cmath>

#include "Platform/ListGrowth.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioGroup.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/QnOpenAL/AL.h"
#include "QnAL/src/SyncGroup.h"

namespace {

// Turns play requests into sounding voices and controls them until they end. A request is copied
// into an AudioPlayRequest and validated, ChooseVoice finds a slot, Noise_Setup takes that slot
// from its last owner and configures the source, and Noise_Start sets it going. A stop ends in
// QnAL_ReleaseVoice, at once or, after a fade, from the tick. Ids from kVoiceIdThreshold up name
// one play; lower ids name a sound, and calls on them change the sound's record, its voices or
// both. Streamed voices take loop and seek changes as messages to their decoder, other voices
// through their source.
constexpr const char* kNoiseFile = "QnAL/src/Audio_Noise";
constexpr float kMinPitch = 0.00390625f;  // 1/256
constexpr float kMaxStreamedPitch = 4.0f;
constexpr float kMaxBufferPitch = 256.0f;
// Maximum distance for sounds that are not placed in the world; their source sits on the listener
// anyway.
constexpr float kPlainMaxDistance = 100000.0f;

#define NOISE_CHECK(action, function) Audio_CheckAL(action, kNoiseFile, function, __LINE__)

// True for 200000 to 299999. It judges the number alone, so it still recognises a queue's voice
// after the queue's record is gone.
bool IsQueueId(int32_t id) { return id >= 2 * kSoundIdSpan && id < 3 * kSoundIdSpan; }

QnAL_Result NoVoice() {
  return Audio_SetError(QnAL_InvalidSoundInstance, "Index did not map to an existing sound instance\n");
}
QnAL_Result NoSound() { return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio asset\n"); }
QnAL_Result NoEngine() {
  return Audio_SetError(QnAL_Uninitialised, "Audio engine is in an uninitialised state\n");
}

// The library's copy of one play request.
struct AudioPlayRequest {
  // Selects the branch in ConfigurePlacement: 0 plays on the listener, 1 at x, y, z with the
  // falloff values below, 2 on the emitter with the emitter's values.
  int32_t kind = 0;
  float x = 0, y = 0, z = 0;
  float falloffReference = 0, falloffMaximum = 0, falloffFactor = 1;
  AudioAsset* asset = nullptr;
  int32_t soundId = -1;
  AudioEmitter* emitter = nullptr;
  int32_t emitterIndex = -1;
  float priority = 0;
  bool loop = false;
  // An offset of -1 means none was asked for; StartPosition then takes the sound's own start
  // position.
  float gain = 1, offset = -1, pitch = 1;
  uint32_t listenerMask = 1;

  // Resolves both ids to records once, so that later steps work on pointers. It also resets gain,
  // offset, pitch and mask, so a caller with values of its own sets them afterwards.
  void SetSound(int32_t sound, int32_t emitterId, float prio, bool loops) {
    soundId = sound;
    asset = QnAL_FindSound(sound);
    emitterIndex = emitterId;
    emitter = QnAL_FindEmitter(emitterId);
    loop = loops;
    priority = prio;
    gain = 1.0f;
    offset = -1.0f;
    pitch = 1.0f;
    listenerMask = emitter ? emitter->listenerMask : 1;
  }

  // True when the request must not be played.
  bool Validate() const {
    if (!asset) return true;
    // Sounds of group 0 are prepared by QnAL_Init and pass without a check. For another group, a
    // missing registry counts as not loaded.
    if (asset->groupId != 0 && !(g_QnAL.groups && g_QnAL.groups->IsLoaded(asset->groupId))) {
      const char* name = nullptr;
      // The name is only for the log; if the call leaves it null, an empty string is printed.
      QnAL_AudioGetName(soundId, &name);
      AudioLog(kQnALLogError, "Error: Audio group for %s (%d) is not loaded\n", name ? name : "", asset->groupId);
      return true;
    }
    // Only a request of kind 2 depends on an emitter; the other kinds pass with none.
    if (kind != 2) return false;
    if (!emitter) {
      AudioLog(kQnALLogError, "Error: No emitter found for index %d\n", emitterIndex);
      return true;
    }
    return false;
  }
};

AudioPlayRequest Request_FromParams(const AudioPlaySoundParams& p) {
  AudioPlayRequest r;
  r.kind = static_cast<int32_t>(p.kind);
  r.SetSound(p.sound, p.emitter, static_cast<float>(p.priority), p.loop);
  // From here on SetSound's defaults are replaced, which is why it has to run first.
  r.gain = static_cast<float>(p.gain);
  r.offset = static_cast<float>(p.offset);
  r.pitch = static_cast<float>(p.pitch);
  r.listenerMask = p.listenerMask;
  r.x = p.x;
  r.y = p.y;
  r.z = p.z;
  r.falloffReference = p.falloffReference;
  r.falloffMaximum = p.falloffMaximum;
  r.falloffFactor = p.falloffFactor;
  return r;
}

// A request with default gain, pitch and offset and no emitter, used for queue and sync group
// voices. Its kind stays 0, so these voices play on the listener.
AudioPlayRequest Request_Plain(int32_t sound, float priority, bool loop) {
  AudioPlayRequest r;
  r.falloffMaximum = 1.0f;
  r.SetSound(sound, -1, priority, loop);
  return r;
}

// Multiplies the pitches of sound, voice and emitter and clips the product. Sound 2 times voice 3
// without an emitter is 6: a streamed voice gets 4 and a warning, any other keeps 6.
float ComputePitch(const AudioNoise* v) {
  const AudioAsset* a = QnAL_FindSound(v->soundId);
  const float p = (a ? a->pitch : 1.0f) * v->pitch * (v->emitter ? v->emitter->pitch : 1.0f);
  // A NaN product fails the comparison and so becomes the lower limit.
  const float lower = p > kMinPitch ? p : kMinPitch;
  const float upper = v->streamed ? kMaxStreamedPitch : kMaxBufferPitch;
  const float result = lower > upper ? upper : lower;
  if (result != p) {
    AudioLog(kQnALLogWarning, "Warning: Source pitch was clipped to %f\n", result);
    if (v->streamed && result == kMaxStreamedPitch)
      AudioLog(kQnALLogNote, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
  }
  return result;
}

// The test is for exactly -1, so an offset of 0 is a real request to begin at the start even when
// the sound has another start position.
float StartPosition(const AudioNoise* v) {
  if (v->pendingPosition != -1.0) return static_cast<float>(v->pendingPosition);
  const AudioAsset* a = QnAL_FindSound(v->soundId);
  return a ? static_cast<float>(a->startPosition) : 0.0f;
}

// The emitter's own bus goes before the main bus; null when there is neither.
MixerBus* BusOf(const AudioNoise* v) {
  if (v->emitter && v->emitter->bus) return v->emitter->bus;
  return g_AudioMixer ? g_AudioMixer->GetMainBus() : nullptr;
}

// Sets where the source is heard from. The source keeps its values from one play to the next, so
// each branch overwrites position, velocity and relativity left by the last one.
void ConfigurePlacement(const AudioNoise* v, const AudioPlayRequest& r) {
  const int32_t s = v->sourceName;
  if (r.kind == 0) {
    qnalSourcef(s, AL_MAX_DISTANCE, kPlainMaxDistance);
    NOISE_CHECK("Setting source max distance", "ConfigureSource");
    // Relative to the listener at position 0, so the sound stays with the listener however the
    // listener moves.
    qnalSourcei(s, AL_SOURCE_RELATIVE, 1);
    NOISE_CHECK("Setting source relativity", "ConfigureSource");
    qnalSource3f(s, AL_POSITION, 0, 0, 0);
    NOISE_CHECK("Setting source position", "ConfigureSource");
    qnalSource3f(s, AL_VELOCITY, 0, 0, 0);
    NOISE_CHECK("Setting source velocity", "ConfigureSource");
    return;
  }
  // An unknown kind leaves the placement of the source's last play.
  if (r.kind != 1 && r.kind != 2) return;
  // With an emitter, place and falloff come from it and the request's own are ignored; without
  // one, the request supplies them and the velocity is 0.
  const AudioEmitter* e = r.kind == 2 ? r.emitter : nullptr;
  qnalSourcef(s, AL_MAX_DISTANCE, e ? e->falloffMaximum : r.falloffMaximum);
  NOISE_CHECK("Setting source max distance", "ConfigureSource");
  qnalSourcei(s, AL_SOURCE_RELATIVE, 0);
  NOISE_CHECK("Setting source relativity", "ConfigureSource");
  if (e)
    qnalSource3f(s, AL_POSITION, e->position[0], e->position[1], e->position[2]);
  else
    qnalSource3f(s, AL_POSITION, r.x, r.y, r.z);
  NOISE_CHECK("Setting source position", "ConfigureSource");
  if (e)
    qnalSource3f(s, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
  else
    qnalSource3f(s, AL_VELOCITY, 0, 0, 0);
  NOISE_CHECK("Setting source velocity", "ConfigureSource");
  qnalSourcef(s, AL_REFERENCE_DISTANCE, e ? e->falloffReference : r.falloffReference);
  NOISE_CHECK("Setting source reference distance", "ConfigureSource");
  qnalSourcef(s, AL_ROLLOFF_FACTOR, e ? e->falloffFactor : r.falloffFactor);
  NOISE_CHECK("Setting source rolloff factor", "ConfigureSource");
  // The model is read when the voice is set up, so it follows the falloff model stored at that
  // moment.
  qnalSourcei(s, AL_DISTANCE_MODEL, QnAL_DistanceModelOf(g_QnAL.falloffModel));
  NOISE_CHECK("Setting source distance model", "ConfigureSource");
}

// Prepares the source in one of three ways: fed by a decoder, fed with a queue's stretches, or
// playing one finished buffer. Gain, pitch, bus, mask and placement are then set alike for all
// three. It reads the voice's fields, so Noise_Setup fills them first.
void ConfigureSource(AudioNoise* v, const AudioPlayRequest& r) {
  const int32_t s = v->sourceName;
  const AudioAsset* a = r.asset;
  if (a->NeedsStream()) {
    qnalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
    NOISE_CHECK("Setting source type", "ConfigureSource");
    // The decoding task follows the voice's loop state, so the source itself must not loop over
    // the pieces it is fed.
    qnalSourcei(s, AL_LOOPING, 0);
    NOISE_CHECK("Setting source loop state", "ConfigureSource");
    // Buffer 0 detaches what the last play left on the source, as in OpenAL, before the decoder
    // queues new data.
    qnalSourcei(s, AL_BUFFER, 0);
    NOISE_CHECK("Setting source buffer", "ConfigureSource");
    qnalSourcei(s, AL_NOTIFY_PROCESSED, 0);
    NOISE_CHECK("Setting buffer notifications", "ConfigureSource");
  } else if (a->isQueue) {
    // The buffer is not reset here as it is for a stream: the stretches already queued on this
    // voice are what it is about to play.
    qnalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
    NOISE_CHECK("Setting source type", "ConfigureSource");
    // Has the device note finished buffers for this source, so that QnAL_CollectQueueBuffers finds
    // them and can hand them back.
    qnalSourcei(s, AL_NOTIFY_PROCESSED, 1);
    NOISE_CHECK("Setting buffer notifications", "ConfigureSource");
  } else {
    qnalSourcei(s, AL_SOURCE_TYPE, AL_STATIC);
    NOISE_CHECK("Setting source type", "ConfigureSource");
    // A sound without a device buffer gets 0, no buffer; Noise_Start then refuses to start it.
    qnalSourcei(s, AL_BUFFER, a->deviceBuffer > 0 ? a->deviceBuffer : 0);
    NOISE_CHECK("Setting source buffer", "ConfigureSource");
    // After the buffer, since the offset is a place within it.
    qnalSourcef(s, AL_SEC_OFFSET, StartPosition(v));
    NOISE_CHECK("Setting source offset", "ConfigureSource");
    qnalSourcei(s, AL_LOOPING, r.loop ? 1 : 0);
    NOISE_CHECK("Setting source loop state", "ConfigureSource");
    qnalSourced(s, AL_LOOP_START, v->loopStart);
    NOISE_CHECK("Setting source loop start", "ConfigureSource");
    qnalSourced(s, AL_LOOP_END, v->loopEnd);
    NOISE_CHECK("Setting source loop end", "ConfigureSource");
    qnalSourcei(s, AL_NOTIFY_PROCESSED, 0);
    NOISE_CHECK("Setting buffer notifications", "ConfigureSource");
  }
  qnalSourcef(s, AL_GAIN, v->EffectiveGain());
  NOISE_CHECK("Setting source gain", "ConfigureSource");
  qnalSourcef(s, AL_PITCH, ComputePitch(v));
  NOISE_CHECK("Setting source pitch", "ConfigureSource");
  qnalSourcePointer(s, AL_SOURCE_BUS, BusOf(v));
  NOISE_CHECK("Setting source bus", "ConfigureSource");
  // This call names no source: the mask stands for the plays that follow until it is set again, so
  // it is set for this voice just before it may start.
  qnalSetPlayMask(static_cast<int32_t>(v->listenerMask));
  ConfigurePlacement(v, r);
}

// Gives the voice to a new play. r.asset must not be null, because its loop points and type are
// read; the callers make sure of it. The source is configured last, from the fields filled here.
void Noise_Setup(AudioNoise* v, const AudioPlayRequest& r) {
  // A queue taking its own voice back keeps the stretches on it; any other sound takes the voice
  // from its last owner first. An emitter link belongs to one play either way.
  if (v->soundId != r.soundId) QnAL_DetachVoice(v, 0);
  if (v->emitter) v->emitter->RemoveVoice(v);
  v->fading = false;
  // With the new id, ids kept by scripts for the last play no longer find this voice.
  v->voiceId = QnAL_NextVoiceId();
  // Only now, because QnAL_DetachVoice needs the old id to find the queue and then sets it to -1.
  v->soundId = r.soundId;
  v->priority = r.priority;
  // Queues do not loop, whatever the request says.
  v->loop = r.loop && !r.asset->isQueue;
  v->gain.Set(r.gain, 0);
  v->pendingPosition = r.offset;
  // Seeks are counted anew for each play; QnAL_AudioSetPlaybackPosition sends the count along with
  // the seek.
  v->rewinds = 0;
  v->pitch = r.pitch;
  v->listenerMask = r.listenerMask;
  // The voice gets its own copy of the loop points, so they can be changed for this play without
  // changing the sound.
  v->loopStart = r.asset->loopStart;
  v->loopEnd = r.asset->loopEnd;
  // Before ConfigureSource, which takes gain, pitch and bus from the voice's emitter.
  if (r.kind == 2 && r.emitter) r.emitter->AddVoice(v);
  ConfigureSource(v, r);
}

// Gives 0 when the query writes nothing, which matches none of the states its callers test for.
int32_t SourceState(const AudioNoise* v) {
  int32_t state = 0;
  qnalGetSourcei(v->sourceName, AL_SOURCE_STATE, &state);
  NOISE_CHECK("Getting source state", "Audio_GetSoundState");
  return state;
}

// Playing here means not yet ended: a paused or waiting source counts too. An inactive voice is
// answered without asking the device.
bool Noise_IsPlaying(const AudioNoise* v) {
  if (!v->active) return false;
  const int32_t s = SourceState(v);
  return s == AL_PLAYING || s == AL_PAUSED || s == AL_WAITING;
}

bool Noise_IsPaused(const AudioNoise* v) {
  if (!v->active) return false;
  const int32_t s = SourceState(v);
  if (s == AL_PAUSED) return true;
  if (s != AL_WAITING) return false;
  // A waiting source has not begun yet; what counts is the state it will enter after the wait. It
  // is paused if that state is AL_PAUSED.
  int32_t resume = 0;
  qnalGetSourcei(v->sourceName, AL_RESUME_STATE, &resume);
  NOISE_CHECK("Getting source pending state", "Audio_NoiseIsPaused");
  return resume == AL_PAUSED;
}

void Noise_Pause(AudioNoise* v) {
  // A fading voice is on its way out; pausing it would keep the fade from finishing and the tick
  // from taking the voice back.
  if (!v->active || v->fading) return;
  qnalSourcePause(v->sourceName);
  NOISE_CHECK("Pausing source", "Audio_PauseSoundNoise");
}

void Noise_Resume(AudioNoise* v) {
  if (!v->active || v->fading) return;
  // Another voice's play may have changed the mask since, so this voice's own is set again before
  // it sounds.
  qnalSetPlayMask(static_cast<int32_t>(v->listenerMask));
  qnalSourceResumev(1, &v->sourceName);
  NOISE_CHECK("Getting source state", "Audio_ResumeSoundNoise");
}

// Starts a voice that Noise_Setup has configured. It returns false and leaves the voice inactive
// when the sound is gone, a queue has nothing left to play, or a sound that is not streamed has no
// device buffer.
bool Noise_Start(AudioNoise* v) {
  AudioAsset* a = QnAL_FindSound(v->soundId);
  bool started = false;
  if (a && a->isQueue) {
    int32_t queued = 0, processed = 0;
    qnalGetSourcei(v->sourceName, AL_BUFFERS_QUEUED, &queued);
    qnalGetSourcei(v->sourceName, AL_BUFFERS_PROCESSED, &processed);
    // The queued count includes buffers already played: 5 queued and 5 processed leave nothing, 5
    // and 3 leave two to play.
    if (queued - processed > 0) {
      qnalSetPlayMask(static_cast<int32_t>(v->listenerMask));
      qnalSourcePlay(v->sourceName);
      NOISE_CHECK("Playing source", "Audio_StartSoundNoise");
      started = true;
    } else {
      AudioLog(kQnALLogError, "Error: Audio queue has no queued buffers\n");
    }
  } else if (a && a->NeedsStream()) {
    v->streamed = true;  // the task reads the voice's loop state and the pitch limit follows it
    if (AudioEngine* engine = AudioEngine::Get()) engine->AddDecodingTask(DecodingTask::Create(a, v));
    qnalSourcePlay(v->sourceName);
    NOISE_CHECK("Playing source", "Audio_StartSoundNoise");
    started = true;
  } else if (a && a->deviceBuffer > 0) {
    // Names the device buffer after its sound; QnAL_EngineGetDebugInfo reports this name.
    qnalBufferSetName(a->deviceBuffer, a->name.c_str());
    NOISE_CHECK("Setting source buffer name", "Audio_StartSoundNoise");
    qnalSourcePlay(v->sourceName);
    NOISE_CHECK("Playing source", "Audio_StartSoundNoise");
    started = true;
  }
  if (started) {
    // Also clears the flag a streamed play left on this slot, so later calls send changes to the
    // source and not to a decoder.
    v->streamed = a->NeedsStream();
    v->active = true;
  } else if (v->emitter) {
    // Undoes the link made by Noise_Setup, so the emitter does not keep a voice that never played.
    v->emitter->RemoveVoice(v);
  }
  return started;
}

AudioNoise* NewVoice() {
  // Room first: a refused allocation leaves no voice made and none listed.
  List_RoomForOneMore(g_QnAL.voices);
  auto* v = new AudioNoise();
  // The table's size before the append is the new slot's index, which ties voice i to source name
  // i. Voices are never removed singly, so the tie holds until the whole table is emptied.
  v->sourceIndex = static_cast<int32_t>(g_QnAL.voices.size());
  v->sourceName = QnAL_SourceName(v->sourceIndex);
  v->pendingPosition = 0.0;
  v->listenerMask = g_QnAL.globalListenerMask;
  g_QnAL.voices.push_back(v);
  return v;
}

// Tries, in this order, the queue's own voice, an idle voice, a new voice and the playing voice of
// lowest priority. Null means that the sound is not played.
AudioNoise* ChooseVoice(int32_t soundId, float priority) {
  AudioEngine* engine = AudioEngine::Get();
  AudioAsset* sound = QnAL_FindSound(soundId);
  if (!engine || !sound) return nullptr;
  const bool needsStream = sound->NeedsStream();
  if (sound->isQueue) {
    for (AudioNoise* v : g_QnAL.voices) {
      // A fading voice is passed over, so a queue that was stopped softly can play again at once
      // on another voice.
      if (!v || v->soundId != soundId || v->fading) continue;
      // The queue's idle voice is taken before any other because the stretches waiting on it
      // belong to the next play.
      if (!Noise_IsPlaying(v)) return v;
      AudioLog(kQnALLogError, "Error: Can only play one instance of each audio queue\n");
      return nullptr;
    }
  }
  for (AudioNoise* v : g_QnAL.voices) {
    // An idle queue voice with stretches on it is not free: another sound taking it would discard
    // audio that has yet to be played.
    if (IsQueueId(v->soundId)) {
      int32_t queued = 0;
      qnalGetSourcei(v->sourceName, AL_BUFFERS_QUEUED, &queued);
      NOISE_CHECK("Getting buffers queued", "Audio_GetSoundSourceToPlay");
      if (queued > 0) continue;
    }
    if (!v->active && !v->fading) return v;
  }
  // Both limits must hold, as a voice without a source name could not sound.
  if (g_QnAL.voices.size() < engine->GetMaxVoices() && g_QnAL.voices.size() < g_QnAL.sourceNames.size())
    return NewVoice();
  AudioNoise* choice = nullptr;
  float bar = priority;
  for (AudioNoise* v : g_QnAL.voices) {
    // The bar starts at the request's priority and drops with each find. A request of 5 against
    // voices of 3, 1 and 1 takes the first 1; against voices of 5 it takes none. A streamed voice
    // yields only to another sound that needs a stream.
    if (v->priority < bar && (!v->streamed || needsStream)) {
      choice = v;
      bar = v->priority;
    }
  }
  // Stopped at once, because the caller reconfigures this source next and cannot wait for a fade.
  if (choice) QnAL_StopVoice(choice, true);
  return choice;
}

// Runs fn on the voice named by a voice id, or on every voice of a sound id.
template <typename Fn>
void ForEachVoiceOfSound(int32_t soundId, Fn fn) {
  // Compares sound ids only, so callers deal with voice ids themselves. Ended and fading voices
  // keep their sound id and are visited too, so fn has to check for them.
  for (AudioNoise* v : g_QnAL.voices)
    if (v && v->soundId == soundId) fn(v);
}

// Sends a gain right away for changes without a ramp, instead of leaving it to the next tick.
void PushGain(AudioNoise* v) {
  if (!v->IsLive()) return;
  qnalSourcef(v->sourceName, AL_GAIN, v->EffectiveGain());
  NOISE_CHECK("Setting source gain", "QnAL_AudioSetGain");
}

void PushPitch(AudioNoise* v) {
  if (!v->active || v->fading) return;
  // Clipping happens only on the way to the device. The voice keeps the value it was given, and
  // QnAL_AudioGetPitch returns that one.
  qnalSourcef(v->sourceName, AL_PITCH, ComputePitch(v));
  NOISE_CHECK("Setting source pitch", "QnAL_AudioSetPitch");
}

// Loop points of a live voice, clipped as the sound's are.
void Noise_SetLoopStart(AudioNoise* v, double x) {
  if (!v->IsLive()) return;
  // Negative values and NaN become 0.
  double value = x > 0 ? x : 0.0;
  if (value != x) {
    AudioLog(kQnALLogWarning, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
  } else {
    float duration = 0.0f;
    if (QnAL_FindSound(v->soundId)) QnAL_AudioGetDuration(v->soundId, &duration);
    // A loop end of 0 means the end of the sound. With a duration of 10 and no loop end, a start
    // of 12 becomes 10; with a loop end of 4, a start of 6 becomes 4.
    const double limit = v->loopEnd > 0 ? v->loopEnd : duration;
    if (limit < value) value = limit;
    if (value != x)
      AudioLog(kQnALLogWarning, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
               x, value, limit);
  }
  v->loopStart = value;
  if (v->streamed) {
    // A streamed voice loops in its decoder, so the point goes there as a message and the source
    // is not told.
    if (AudioEngine* e = AudioEngine::Get()) e->PostDecodingMessage(v->voiceId, DecodingMessage::Seconds(1, value));
    return;
  }
  qnalSourced(v->sourceName, AL_LOOP_START, value);
  NOISE_CHECK("Setting source loop start", "SetLoopStart");
}

void Noise_SetLoopEnd(AudioNoise* v, double x) {
  if (!v->IsLive()) return;
  // Zero and below skip the loop start as the lower bound, so the end can be set back to 0. With a
  // loop start of 3, an end of 2 becomes 3 while an end of 0 stays 0.
  const double lo = x <= 0 ? 0.0 : v->loopStart;
  double value = x > lo ? x : lo;
  if (value != x) {
    AudioLog(kQnALLogWarning, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n",
             x, value, lo);
  } else {
    float duration = 0.0f;
    if (QnAL_FindSound(v->soundId)) QnAL_AudioGetDuration(v->soundId, &duration);
    // Reached only when the value was not raised above, so at most one of the two warnings is
    // logged. A sound that is gone leaves the duration at 0, which clips the end to 0.
    if (duration < x) value = duration;
    if (value != x)
      AudioLog(kQnALLogWarning, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n",
               x, value);
  }
  v->loopEnd = value;
  if (v->streamed) {
    if (AudioEngine* e = AudioEngine::Get()) e->PostDecodingMessage(v->voiceId, DecodingMessage::Seconds(2, value));
    return;
  }
  qnalSourced(v->sourceName, AL_LOOP_END, value);
  NOISE_CHECK("Setting source loop end", "SetLoopEnd");
}

// A sound's own loop points, before its voices take them.
double ClipSoundLoopStart(const AudioAsset* a, double x) {
  // Written as a negated test so that NaN lands here too and gives 0. A plain 0 is no clipping and
  // logs nothing.
  if (!(x > 0)) {
    if (x != 0)
      AudioLog(kQnALLogWarning, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
    return 0.0;
  }
  // Without a loop end the duration is the limit: with a duration of 8, a start of 9 becomes 8.
  const double limit = a->loopEnd > 0 ? a->loopEnd : a->duration;
  const double value = x < limit ? x : limit;
  if (value != x)
    AudioLog(kQnALLogWarning, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
             x, value, limit);
  return value;
}

// Keeps the end between the sound's loop start and its duration; 0 stays 0 and means no end point.
// NaN passes the first test and comes out as the duration.
double ClipSoundLoopEnd(const AudioAsset* a, double x) {
  const double lo = x <= 0 ? 0.0 : a->loopStart;
  if (x < lo) {
    AudioLog(kQnALLogWarning, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n",
             x, lo, lo);
    return lo;
  }
  const double value = x < a->duration ? x : a->duration;
  if (value != x)
    AudioLog(kQnALLogWarning, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x,
             value);
  return value;
}

// Serves both setters. A voice id changes one play only; a sound id changes the record, for later
// plays, and the voices that have the sound now.
QnAL_Result SetLoopPoint(int32_t id, double seconds, bool start) {
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    if (!v) return NoVoice();
    const AudioAsset* a = QnAL_FindSound(v->soundId);
    if (!a) return Audio_SetError(QnAL_Failed, "Sound instance did not map to a valid audio asset\n");
    if (a->isQueue) return Audio_SetError(QnAL_InvalidHandle, "Audio queues do not support looping operations\n");
    start ? Noise_SetLoopStart(v, seconds) : Noise_SetLoopEnd(v, seconds);
    return QnAL_Ok;
  }
  AudioAsset* a = QnAL_FindSound(id);
  if (!a) return NoSound();
  if (a->isQueue) return Audio_SetError(QnAL_InvalidHandle, "Audio queues do not support looping operations\n");
  // The duration is the upper bound for both points, so a sound without a known one cannot take
  // them.
  if (!(a->duration > 0)) return Audio_SetError(QnAL_Failed, "Audio asset did not have a valid duration\n");
  if (start)
    a->loopStart = ClipSoundLoopStart(a, seconds);
  else
    a->loopEnd = ClipSoundLoopEnd(a, seconds);
  // The voices receive the clipped value. Each then clips it again against its own other point,
  // which may differ from the sound's.
  const double value = start ? a->loopStart : a->loopEnd;
  ForEachVoiceOfSound(id, [&](AudioNoise* v) { start ? Noise_SetLoopStart(v, value) : Noise_SetLoopEnd(v, value); });
  return QnAL_Ok;
}

// Stretches still queued on a queue's voice whose source never started or has ended: a play and
// an immediate stop make the device count them finished, so that the collection hands them back.
// Both run under the context's lock, so no mix block starts between them and none is heard.
void HandBackUnplayedStretches(const AudioNoise* v) {
  int32_t queued = 0;
  qnalGetSourcei(v->sourceName, AL_BUFFERS_QUEUED, &queued);
  NOISE_CHECK("Getting buffers queued", "QnAL_QueueFree");
  // With nothing queued there is nothing to hand back, and the source is left alone.
  if (queued <= 0) return;
  {
    DeviceContext* c = qnalcGetCurrentContext();
    if (!c) return;
    AudioLock lock(c->lock);
    qnalSourcePlay(v->sourceName);
    qnalSourceStopImmediate(v->sourceName);
  }
  // The check comes after the lock is released, so an error is not logged while the mixer waits.
  NOISE_CHECK("Stopping source", "QnAL_QueueFree");
}

}  // namespace

// ---- Voice records -------------------------------------------------------------------------------

float AudioNoise::EffectiveGain() const {
  // A factor that is missing counts as 1. Voice 0.5, sound 0.8, no emitter and group 0.5 give 0.2.
  // Setup, direct pushes and the tick share this product, so they cannot disagree.
  const AudioAsset* a = QnAL_FindSound(soundId);
  float g = gain.Get() * (a ? a->gain.Get() : 1.0f) * (emitter ? emitter->gain.Get() : 1.0f);
  if (a && g_QnAL.groups)
    if (AudioGroup* group = g_QnAL.groups->Find(a->groupId)) g *= group->GetGain();
  return g;
}

// A voice keeps its old id after it has ended, so the active and fading tests are what make an
// ended play unfindable.
AudioNoise* QnAL_FindVoice(int32_t voiceId) {
  for (AudioNoise* v : g_QnAL.voices)
    if (v && v->voiceId == voiceId && v->active && !v->fading) return v;
  return nullptr;
}

// Does not touch the source, which must have stopped or been told to. The sound id stays, so that
// a queue finds its voice, and any stretches on it, again for the next play.
void QnAL_ReleaseVoice(AudioNoise* v) {
  v->active = false;
  v->fading = false;
  if (v->emitter) v->emitter->RemoveVoice(v);
}

// Null is accepted, so callers can pass the result of a lookup straight on.
void QnAL_StopVoice(AudioNoise* v, bool immediate) {
  // A voice that is not active has no play to stop. A play queue's voice that was never started,
  // or whose source ended, keeps the stretches queued on it since: the queue's next play plays
  // them. Marking it fading would hold it for ever, as the tick gives back active voices only.
  if (!v || !v->active) return;
  // A second soft stop changes nothing, while an immediate one cuts a running fade short.
  if (!immediate && v->fading) return;
  // A fading voice was marked and its decoder told when the fade began; doing it again would
  // repeat both for one play.
  if (!v->fading) {
    // Queue plays are not registered with the tracker by QnAL_AudioPlay, so no end is marked for
    // them.
    if (!IsQueueId(v->soundId) && g_PlaybackEndTracker) g_PlaybackEndTracker->MarkStopped(v->sourceIndex);
    if (v->streamed)
      if (AudioEngine* e = AudioEngine::Get()) e->PostDecodingMessage(v->voiceId, DecodingMessage::Flag(4, true));
  }
  if (immediate) {
    qnalSourceStopImmediate(v->sourceName);
    NOISE_CHECK("Stopping source", "Audio_StopSoundNoise");
    QnAL_ReleaseVoice(v);
    return;
  }
  bool stopped = false;
  // The device says whether the source is silent already. If not, the voice stays active, and the
  // tick releases it once the source has stopped.
  qnalSourceStop(v->sourceName, &stopped);
  NOISE_CHECK("Fading source", "Audio_StopSoundNoise");
  if (stopped) {
    QnAL_ReleaseVoice(v);
  } else {
    QnAL_MarkVoiceFading(v);
  }
}

void QnAL_MarkVoiceFading(AudioNoise* v) {
  v->fading = true;
  // The lowest finite priority, so ChooseVoice prefers a fading voice to any that is still wanted.
  v->priority = -FLT_MAX;
}

// The order counts: the source stops, unplayed stretches are turned into finished ones, the
// collection takes them, and the sound id goes last because the steps before it depend on it.
void QnAL_DetachVoice(AudioNoise* v, uint8_t shutdown) {
  QnAL_StopVoice(v, true);
  if (IsQueueId(v->soundId)) {
    HandBackUnplayedStretches(v);
    AudioAsset* queue = QnAL_FindSound(v->soundId);
    QnAL_CollectQueueBuffers(queue, v->soundId, v, shutdown);
    // Only the link to this voice is cut; the queue may already have moved on to another one.
    if (queue && queue->queueVoice == v) queue->queueVoice = nullptr;
  }
  if (v->emitter) v->emitter->RemoveVoice(v);
  // QnAL_FindSound gives null for -1, so the voice no longer belongs to a sound.
  v->soundId = -1;
}

void QnAL_ReleaseStoppedVoice(AudioNoise* v) {
  QnAL_ReleaseVoice(v);
  // A queue that took a new voice while this one faded out owns it no longer.
  if (!IsQueueId(v->soundId)) return;
  const AudioAsset* queue = QnAL_FindSound(v->soundId);
  // If the queue still names this voice, it keeps its sound id and stretches for the next play. If
  // the queue is gone or has another voice, this one is cleared for general use.
  if (!queue || queue->queueVoice != v) QnAL_DetachVoice(v, 0);
}

// ---- Play and stop -------------------------------------------------------------------------------

QnAL_Result QnAL_AudioPlay(const AudioPlaySoundParams* params, int32_t* outVoice) try {
  const AudioApiCall call;
  if (!params || !outVoice) return Audio_NullParameter();
  *outVoice = -1;
  const AudioPlayRequest r = Request_FromParams(*params);
  if (r.Validate()) return QnAL_Ok;
  AudioNoise* v = ChooseVoice(r.soundId, r.priority);
  if (!v) return QnAL_Ok;
  Noise_Setup(v, r);
  if (!Noise_Start(v)) return QnAL_Ok;
  // Registered only after the start succeeded, so a play that never began reports no end.
  if (!r.asset->isQueue && g_PlaybackEndTracker) {
    try {
      g_PlaybackEndTracker->Register(v->sourceIndex, v->voiceId, r.soundId);
    } catch (const std::bad_alloc&) {
      // The play fails, so no one holds its voice id: it must not keep sounding, nor its voice.
      if (v->streamed)
        if (AudioEngine* e = AudioEngine::Get()) e->PostDecodingMessage(v->voiceId, DecodingMessage::Flag(4, true));
      qnalSourceStopImmediate(v->sourceName);
      NOISE_CHECK("Stopping source", "Audio_PlaySound");
      QnAL_ReleaseVoice(v);
      // Passed on to the handler of the function, which returns the out-of-memory result; the
      // caller's voice id is still -1.
      throw;
    }
  }
  *outVoice = v->voiceId;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// The queue's voice for a new buffer: chosen and configured, not started.
AudioNoise* QnAL_ReserveQueueVoice(int32_t queueId) {
  const AudioPlayRequest r = Request_Plain(queueId, 10.0f, false);
  AudioNoise* v = ChooseVoice(queueId, r.priority);
  // The voice stays inactive. Once a stretch is queued on it, ChooseVoice no longer treats it as
  // free, so the caller queues one next.
  if (v && r.asset) Noise_Setup(v, r);
  return v;
}

// Returns 0 with a voice that is configured but not started, 1 when the request is refused and 2
// when no voice is free.
int32_t QnAL_PrepareSyncVoice(int32_t soundId, bool loop, AudioNoise** out, float* priorityBefore) {
  *out = nullptr;
  // The highest finite priority takes a voice from any lower one and, as it stays on the voice,
  // keeps other plays from taking it back.
  const AudioPlayRequest r = Request_Plain(soundId, FLT_MAX, loop);
  if (r.Validate()) return 1;
  AudioNoise* v = ChooseVoice(soundId, r.priority);
  if (!v) return 2;
  *priorityBefore = v->priority;
  // Set ahead of Noise_Setup, because ComputePitch chooses the upper pitch limit by this flag.
  v->streamed = r.asset->NeedsStream();
  Noise_Setup(v, r);
  // Active without having started, so ChooseVoice does not give the voice away while the group
  // waits.
  v->active = true;
  // A queue's track plays on the queue's voice: stretches queued while the group waits feed it.
  if (r.asset->isQueue) r.asset->queueVoice = v;
  *out = v;
  return 0;
}

// A soft stop. An id that names nothing is no error: the lookup gives null or the loop finds no
// voice.
QnAL_Result QnAL_AudioStop(int32_t id) try {
  const AudioApiCall call;
  if (id >= kVoiceIdThreshold)
    QnAL_StopVoice(QnAL_FindVoice(id), false);
  else
    ForEachVoiceOfSound(id, [](AudioNoise* v) { QnAL_StopVoice(v, false); });
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioStopAll(uint8_t immediate) try {
  const AudioApiCall call;
  for (AudioNoise* v : g_QnAL.voices) QnAL_StopVoice(v, immediate != 0);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// A sound id without voices succeeds and does nothing, whereas a voice id that has ended is an
// error; QnAL_AudioResume answers the same way.
QnAL_Result QnAL_AudioPause(int32_t id) try {
  const AudioApiCall call;
  if (id < kVoiceIdThreshold) {
    ForEachVoiceOfSound(id, Noise_Pause);
    return QnAL_Ok;
  }
  AudioNoise* v = QnAL_FindVoice(id);
  if (!v) return NoVoice();
  Noise_Pause(v);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioResume(int32_t id) try {
  const AudioApiCall call;
  if (id < kVoiceIdThreshold) {
    ForEachVoiceOfSound(id, Noise_Resume);
    return QnAL_Ok;
  }
  AudioNoise* v = QnAL_FindVoice(id);
  if (!v) return NoVoice();
  Noise_Resume(v);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioPauseAll() try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return NoEngine();
  // Groups go first, and only those that are playing; the voices are then paused one by one.
  for (int32_t i = 0; i < SyncGroup_Count(); ++i)
    if (SyncGroup* group = SyncGroup_Get(i); group && group->GetState() == kSyncPlaying) group->Pause();
  for (AudioNoise* v : g_QnAL.voices) Noise_Pause(v);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// Takes up every paused group and voice, also those that were paused singly before
// QnAL_AudioPauseAll.
QnAL_Result QnAL_AudioResumeAll() try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return NoEngine();
  for (int32_t i = 0; i < SyncGroup_Count(); ++i)
    if (SyncGroup* group = SyncGroup_Get(i); group && group->GetState() == kSyncPaused) group->Resume();
  for (AudioNoise* v : g_QnAL.voices) Noise_Resume(v);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Queries -------------------------------------------------------------------------------------

QnAL_Result QnAL_AudioExists(int32_t id, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    *out = v && Noise_IsPlaying(v);
  } else {
    *out = QnAL_FindSound(id) != nullptr;
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioIsPlaying(int32_t id, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = 0;
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    *out = v && Noise_IsPlaying(v);
  } else {
    ForEachVoiceOfSound(id, [&](AudioNoise* v) {
      // One playing voice is enough. Fading ones do not count, in line with QnAL_FindVoice, which
      // does not find them either.
      if (!v->fading && Noise_IsPlaying(v)) *out = 1;
    });
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioIsPaused(int32_t id, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = 0;
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    // An ended voice is an error here, unlike in QnAL_AudioIsPlaying, which answers 0 and
    // succeeds.
    if (!v) return NoVoice();
    *out = Noise_IsPaused(v);
  } else {
    ForEachVoiceOfSound(id, [&](AudioNoise* v) {
      if (!v->fading && Noise_IsPaused(v)) *out = 1;
    });
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetIdFromVoice(int32_t voice, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioNoise* v = QnAL_FindVoice(voice);
  if (!v) return NoVoice();
  *out = v->soundId;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Gain, pitch, mask ---------------------------------------------------------------------------

QnAL_Result QnAL_AudioGetGain(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    if (!v) return NoVoice();
    *out = v->gain.Get();
    return QnAL_Ok;
  }
  AudioAsset* a = QnAL_FindSound(id);
  if (!a) return NoSound();
  *out = a->gain.Get();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioSetGain(int32_t id, float gain, int32_t milliseconds) try {
  const AudioApiCall call;
  const float g = gain > 0.0f ? gain : 0.0f;  // NaN too
  GainRamp* ramp = nullptr;
  AudioNoise* voice = nullptr;
  if (id >= kVoiceIdThreshold) {
    voice = QnAL_FindVoice(id);
    if (!voice) return NoVoice();
    ramp = &voice->gain;
  } else {
    AudioAsset* a = QnAL_FindSound(id);
    if (!a) return NoSound();
    ramp = &a->gain;
  }
  ramp->Set(g, milliseconds > 0 ? milliseconds : 0);
  // With a ramp there is nothing to send yet; the tick advances it and sends the gains.
  if (milliseconds != 0) return QnAL_Ok;
  if (voice)
    PushGain(voice);
  else
    ForEachVoiceOfSound(id, PushGain);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetPitch(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    if (!v) return NoVoice();
    *out = v->pitch;
    return QnAL_Ok;
  }
  AudioAsset* a = QnAL_FindSound(id);
  if (!a) return NoSound();
  *out = a->pitch;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioSetPitch(int32_t id, float pitch) try {
  const AudioApiCall call;
  // Keeps the stored pitch above zero. The narrower range the device gets is applied by
  // ComputePitch.
  const float p = pitch >= FLT_MIN ? pitch : FLT_MIN;  // NaN too
  if (id >= kVoiceIdThreshold) {
    AudioNoise* v = QnAL_FindVoice(id);
    if (!v) return NoVoice();
    v->pitch = p;
    PushPitch(v);
    return QnAL_Ok;
  }
  AudioAsset* a = QnAL_FindSound(id);
  if (!a) return NoSound();
  a->pitch = p;
  // The sound's pitch is a factor in the pitch of its voices, so those already playing need a new
  // product.
  ForEachVoiceOfSound(id, PushPitch);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioGetListenerMask(int32_t id, uint32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (id < kVoiceIdThreshold) return QnAL_Ok;
  AudioNoise* v = QnAL_FindVoice(id);
  if (!v) return NoVoice();
  *out = v->listenerMask;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioSetListenerMask(int32_t id, uint32_t mask) try {
  const AudioApiCall call;
  AudioNoise* v = id >= kVoiceIdThreshold ? QnAL_FindVoice(id) : nullptr;
  if (!v) return NoVoice();
  // Kept on the voice too, because Noise_Resume sets the play mask from it.
  v->listenerMask = mask;
  qnalSourceSetListenerMask(v->sourceName, static_cast<int32_t>(mask));
  NOISE_CHECK("Setting source listener mask", "QnAL_AudioSetListenerMask");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Position and loops --------------------------------------------------------------------------

QnAL_Result QnAL_AudioGetPlaybackPosition(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioNoise* v = nullptr;
  if (id >= kVoiceIdThreshold) {
    v = QnAL_FindVoice(id);
  } else if (IsQueueId(id)) {
    for (AudioNoise* candidate : g_QnAL.voices)
      if (!v && candidate->soundId == id && !candidate->fading) v = candidate;
  } else if (id >= 0) {
    AudioAsset* a = QnAL_FindSound(id);
    if (!a) return NoSound();
    *out = static_cast<float>(a->startPosition);
    return QnAL_Ok;
  }
  // Negative ids fit none of the branches above and end here too.
  if (!v) return NoVoice();
  const AudioAsset* a = QnAL_FindSound(v->soundId);
  if (!a) return Audio_SetError(QnAL_Failed, "Sound instance did not map to a valid audio asset\n");
  // A waiting source has not moved yet, so the position it is to start from is reported: a pending
  // 2.5 gives 2.5, a pending -1 the sound's own start position.
  if (SourceState(v) != AL_WAITING) {
    qnalGetSourcef(v->sourceName, AL_SEC_OFFSET, out);
    NOISE_CHECK("Getting source offset", "QnAL_AudioGetPlaybackPosition");
    return QnAL_Ok;
  }
  *out = static_cast<float>(v->pendingPosition != -1.0 ? v->pendingPosition : a->startPosition);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_AudioSetPlaybackPosition(int32_t id, float seconds) try {
  const AudioApiCall call;
  if (!AudioEngine::Get()) return NoEngine();
  // Negative values and NaN become 0.
  const float position = seconds > 0.0f ? seconds : 0.0f;
  if (id < kVoiceIdThreshold) {
    if (IsQueueId(id)) return Audio_SetError(QnAL_InvalidHandle, "Audio queues do not support seek operations\n");
    AudioAsset* a = QnAL_FindSound(id);
    if (!a) return NoSound();
    // The end itself is refused: with a duration of 4, 3.9 is accepted and 4 is not. A sound
    // without a known duration accepts no position, not even 0.
    if (!(a->duration > position))
      return Audio_SetError(QnAL_InvalidValue, "Audio playback position cannot be greater than its duration\n");
    // Read by StartPosition when a play brings no offset of its own; sources already playing are
    // not moved.
    a->startPosition = position;
    return QnAL_Ok;
  }
  AudioNoise* v = QnAL_FindVoice(id);
  if (!v) return NoVoice();
  const AudioAsset* a = QnAL_FindSound(v->soundId);
  if (!a) return Audio_SetError(QnAL_Failed, "Sound instance did not map to a valid audio asset\n");
  if (a->isQueue) return Audio_SetError(QnAL_InvalidHandle, "Audio queues do not support seek operations\n");
  // Stored before the device is told, so that a voice still waiting reports the new position.
  v->pendingPosition = position;
  if (a->NeedsStream()) {
    // The device rewinds only a source that plays, is paused or waits; any other has let its
    // queue go, and its decoder stops without filling again.
    qnalSourceRestartQueue(v->sourceName);
    NOISE_CHECK("Invalidating source buffers", "QnAL_AudioSetPlaybackPosition");
    // The buffers decoded for the old position are dropped first, then the decoder is sent to the
    // new one. The message carries this play's count of seeks.
    AudioEngine::Get()->PostDecodingMessage(v->voiceId, DecodingMessage::Seek(position, ++v->rewinds));
  } else {
    qnalSourcef(v->sourceName, AL_SEC_OFFSET, position);
    NOISE_CHECK("Setting source offset", "QnAL_AudioSetPlaybackPosition");
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

namespace {

// A loop point of a sound asset, or of a live voice (0 for one that has ended).
QnAL_Result Noise_LoopPoint(int32_t id, double* out, double AudioAsset::*assetPoint, double AudioNoise::*voicePoint) {
  // The member pointers choose which point is read, so one body serves both getters:
  // QnAL_LoopGetEnd passes the loopEnd of the sound and of the voice.
  if (!out) return Audio_NullParameter();
  if (id < kVoiceIdThreshold) {
    AudioAsset* a = QnAL_FindSound(id);
    if (!a) return NoSound();
    *out = a->*assetPoint;
    return QnAL_Ok;
  }
  AudioNoise* v = QnAL_FindVoice(id);
  if (!v) return NoVoice();
  *out = v->IsLive() ? v->*voicePoint : 0.0;
  return QnAL_Ok;
}

}  // namespace

QnAL_Result QnAL_LoopGetStart(int32_t id, double* out) try {
  const AudioApiCall call;
  return Noise_LoopPoint(id, out, &AudioAsset::loopStart, &AudioNoise::loopStart);
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_LoopGetEnd(int32_t id, double* out) try {
  const AudioApiCall call;
  return Noise_LoopPoint(id, out, &AudioAsset::loopEnd, &AudioNoise::loopEnd);
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_LoopGetState(int32_t id, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  // Loop state belongs to a play, not to a sound, so a sound id gets the error for a missing
  // voice.
  AudioNoise* v = id >= kVoiceIdThreshold ? QnAL_FindVoice(id) : nullptr;
  if (!v) return NoVoice();
  *out = v->IsLive() && v->loop;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_LoopSetStart(int32_t id, double seconds) try {
  const AudioApiCall call;
  return SetLoopPoint(id, seconds, true);
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
QnAL_Result QnAL_LoopSetEnd(int32_t id, double seconds) try {
  const AudioApiCall call;
  return SetLoopPoint(id, seconds, false);
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_LoopSetState(int32_t id, uint8_t on) try {
  const AudioApiCall call;
  AudioNoise* v = id >= kVoiceIdThreshold ? QnAL_FindVoice(id) : nullptr;
  if (!v) return NoVoice();
  const AudioAsset* a = QnAL_FindSound(v->soundId);
  if (!a) return Audio_SetError(QnAL_Failed, "Sound instance did not map to a valid audio asset\n");
  if (a->isQueue) return Audio_SetError(QnAL_InvalidHandle, "Audio queues do not support looping operations\n");
  if (!v->IsLive()) return QnAL_Ok;
  v->loop = on != 0;
  if (v->streamed) {
    // ConfigureSource turned device looping off for a streamed voice, so the decoder has to learn
    // of the change instead.
    AudioEngine::Get()->PostDecodingMessage(v->voiceId, DecodingMessage::Flag(0, v->loop));
    return QnAL_Ok;
  }
  qnalSourcei(v->sourceName, AL_LOOPING, v->loop ? 1 : 0);
  NOISE_CHECK("Setting source loop state", "SetLoopState");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Voice limit ---------------------------------------------------------------------------------

QnAL_Result QnAL_EngineSetNumVoices(int32_t count) try {
  const AudioApiCall call;
  AudioEngine* engine = AudioEngine::Get();
  if (!engine) return NoEngine();
  // Clipped to 0 to 4096: 5000 becomes 4096 and -3 becomes 0, which leaves no voices at all.
  const int32_t n = count > 0 ? (count < kMaxVoiceLimit ? count : kMaxVoiceLimit) : 0;
  // An unchanged limit returns here, so playing sounds are not cut off for nothing.
  if (static_cast<uint64_t>(n) == engine->GetMaxVoices()) return QnAL_Ok;
  AudioLog(kQnALLogNote, "Setting audio channel count to %d\n", n);
  // Nothing may name a record deleted below: sync groups stop, and every voice leaves its queue
  // and emitter, handing back what it held.
  SyncGroup_StopAll();
  // Must come before the sources are deleted, since stopping a voice and handing back its
  // stretches are calls on its source.
  for (AudioNoise* v : g_QnAL.voices) QnAL_DetachVoice(v, 0);
  engine->SetMaxVoices(static_cast<uint64_t>(n));
  if (!g_QnAL.sourceNames.empty()) {
    qnalDeleteSources(static_cast<int32_t>(g_QnAL.sourceNames.size()), g_QnAL.sourceNames.data());
    NOISE_CHECK("Deleting sources", "QnAL_EngineSetNumVoices");
    g_QnAL.sourceNames.clear();
  }
  for (AudioNoise* v : g_QnAL.voices) {
    // An active ramp is still listed for the tick, so it is taken off before its memory goes.
    GainRamp_RemoveActive(&v->gain);
    delete v;
  }
  g_QnAL.voices.clear();
  // The tracker's records go by slot index, and the new voices will use the same indexes, so the
  // old records must not stay.
  if (g_PlaybackEndTracker) g_PlaybackEndTracker->FlushAll();
  // Only the sources are made here. The voice table stays empty, and NewVoice fills it again as
  // sounds are played.
  QnAL_CreateSources(n);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
