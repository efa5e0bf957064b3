// Audio_Listener: the one listener and the emitters as the library's calls reach them, and the
// falloff model with its device distance model.
//
// Owns: the emitter records (through g_QnAL.emitters; freed only by QnAL_Quit) and the listener.
// Does not: push the listener or the emitters' positions to the device: the tick does.
// Threads: main thread only.
#include <cfloat>
#include <cmath>
#include <memory>

#include "Platform/ListGrowth.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

constexpr const char* kListenerFile = "QnAL/src/Audio_Listener";
constexpr int32_t kFalloffModels = 9;
// The position in this table is the model number callers use, so reordering it changes what their
// numbers mean. Model 0 is AL_NONE, 4 is AL_LINEAR_DISTANCE_CLAMPED and 8 is
// AL_EXPONENT_DISTANCE_SCALED. An entry added here needs kFalloffModels raised with it, as the
// range checks use that count.
constexpr int32_t kDistanceModels[kFalloffModels] = {
    AL_NONE,          AL_INVERSE_DISTANCE,          AL_INVERSE_DISTANCE_CLAMPED,
    AL_LINEAR_DISTANCE, AL_LINEAR_DISTANCE_CLAMPED, AL_EXPONENT_DISTANCE,
    AL_EXPONENT_DISTANCE_CLAMPED, AL_INVERSE_DISTANCE_SCALED, AL_EXPONENT_DISTANCE_SCALED};

// This is a macro and not a function so that __LINE__ gives the line of the AL call being checked.
#define LISTENER_CHECK(action, function) Audio_CheckAL(action, kListenerFile, function, __LINE__)

QnAL_Result NoEmitter() { return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio emitter\n"); }

// QnAL_Ok from here means g_QnAL.listener is not null, which the listener calls rely on when they
// dereference it. The only valid index is 0, and a missing listener is reported ahead of a bad
// index.
QnAL_Result CheckListener(int32_t index) {
  if (!g_QnAL.listener) return Audio_SetError(QnAL_Uninitialised, "Audio listener has not been initialised\n");
  if (index != 0) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio listener\n");
  return QnAL_Ok;
}

// Brings a new or reused record to its starting state. The gain leaves the active ramps before the
// record is overwritten, so that no ramp is still running on a gain that has been reset underneath
// it. The caller sets inUse afterwards, since the overwrite covers that field too.
void ResetEmitter(AudioEmitter* e) {
  GainRamp_RemoveActive(&e->gain);
  MixerBus* bus = e->bus;  // the bus's emitter list still holds it: moving needs to know
  *e = AudioEmitter{};
  e->bus = bus;
  e->gain.Init(1.0f);
  // The global mask is copied at this moment. A later change of the global mask does not reach
  // this emitter.
  e->listenerMask = g_QnAL.globalListenerMask;
  // Attaching comes last because it needs the old bus pointer restored above to take the emitter
  // off that bus. Without a mixer the emitter simply keeps the pointer it had.
  if (g_AudioMixer) g_AudioMixer->AttachEmitterToMain(e);
}

// Runs fn on each voice of the emitter that is active, not fading and has a source.
template <typename Fn>
void ForLiveVoices(AudioEmitter* e, Fn fn) {
  // Entries may be null and are passed over. A voice that is not live gets none of the device
  // updates the setters send through here, though the new value is still stored in the emitter.
  for (AudioNoise* v : e->voices)
    if (v && v->IsLive()) fn(v);
}

}  // namespace

// Ids are indexes into g_QnAL.emitters. A freed record stays in the list, so the ids after it do
// not shift, and it reads as not found until QnAL_EmitterCreate reuses it. From then on the old id
// names the new emitter.
AudioEmitter* QnAL_FindEmitter(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= g_QnAL.emitters.size()) return nullptr;
  AudioEmitter* e = g_QnAL.emitters[static_cast<size_t>(id)];
  return e && e->inUse ? e : nullptr;
}

// Gives the AL constant for a model number without touching the device. An unknown model is logged
// and answered with -1, whereas QnAL_EngineSetFalloffModel reports it through Audio_SetError.
int32_t QnAL_DistanceModelOf(int32_t model) {
  if (model < 0 || model >= kFalloffModels) {
    AudioLog(kQnALLogError, "Audio falloff is an unknown model\n");
    return -1;
  }
  return kDistanceModels[model];
}

// ---- Emitters ------------------------------------------------------------------------------------

QnAL_Result QnAL_EmitterCreate(int32_t* outId) try {
  const AudioApiCall call;
  if (!outId) return Audio_NullParameter();
  // The lowest freed record is reused before the list grows. With records 0, 1 and 2 and 1 freed,
  // the new id is 1; with none freed, a fourth record is added and the id is 3.
  for (size_t i = 0; i < g_QnAL.emitters.size(); ++i) {
    AudioEmitter* e = g_QnAL.emitters[i];
    if (e->inUse) continue;
    ResetEmitter(e);
    // This has to follow ResetEmitter, which overwrites the whole record, inUse included.
    e->inUse = true;
    *outId = static_cast<int32_t>(i);
    return QnAL_Ok;
  }
  // Room first, and the record owned until listed: a refused allocation leaves no emitter made.
  List_RoomForOneMore(g_QnAL.emitters);
  auto made = std::make_unique<AudioEmitter>();
  AudioEmitter* e = made.get();
  ResetEmitter(e);
  e->inUse = true;
  // release() gives up ownership before push_back runs, so a throw from push_back would leak the
  // record. The room made above is what keeps push_back from having to allocate.
  g_QnAL.emitters.push_back(made.release());
  *outId = static_cast<int32_t>(g_QnAL.emitters.size() - 1);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterExists(int32_t id, uint8_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = QnAL_FindEmitter(id) != nullptr;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterFree(int32_t id) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  // A second free of the same id ends here with QnAL_InvalidHandle, unless the record has been
  // reused in between.
  if (!e) return NoEmitter();
  // The voices are stopped first, while the emitter still counts as in use. Moving it to the main
  // bus then takes the record off any other bus, so that bus no longer lists an emitter that is
  // gone. The record itself stays allocated for reuse.
  ForLiveVoices(e, [](AudioNoise* v) { QnAL_StopVoice(v, true); });
  if (g_AudioMixer) g_AudioMixer->AttachEmitterToMain(e);
  e->inUse = false;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterGetGain(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  *out = e->gain.Get();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetGain(int32_t id, double gain, int32_t milliseconds) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  // Both comparisons are written so that bad input falls to zero: a gain of -0.5 over -100
  // milliseconds becomes 0.0 at once, and a NaN gain fails the test and becomes 0.0 too. There is
  // no upper limit here.
  e->gain.Set(gain > 0 ? static_cast<float>(gain) : 0.0f, milliseconds > 0 ? milliseconds : 0);
  // Each source gets its voice's EffectiveGain and not the bare emitter gain. The loop has to
  // follow gain.Set so that the new setting is the one read.
  ForLiveVoices(e, [](AudioNoise* v) {
    qnalSourcef(v->sourceName, AL_GAIN, v->EffectiveGain());
    LISTENER_CHECK("Setting source gain", "QnAL_EmitterSetGain");
  });
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterGetPitch(int32_t id, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  *out = e->pitch;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetPitch(int32_t id, double pitch) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  // The comparison is this way round so that NaN, which fails it, takes the lower bound just as
  // zero and negative values do.
  e->pitch = static_cast<float>(pitch >= DBL_MIN ? pitch : DBL_MIN);
  // The emitter's pitch must be stored before this loop, because the setter called here reads it.
  // Passing v->pitch back leaves the voice's own pitch unchanged and only makes the product be
  // worked out again.
  ForLiveVoices(e, [](AudioNoise* v) {
    // The voice's own setter computes the clipped product of sound, voice and emitter pitch.
    QnAL_AudioSetPitch(v->voiceId, v->pitch);
  });
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterGetListenerMask(int32_t id, uint32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  *out = e->listenerMask;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetListenerMask(int32_t id, uint32_t mask) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  e->listenerMask = mask;
  ForLiveVoices(e, [mask](AudioNoise* v) {
    // The voice's copy and the source are set together so that the two agree.
    v->listenerMask = mask;
    // The cast keeps the bit pattern, as the AL call takes a signed value: a mask of 0xFFFFFFFF
    // goes in as -1.
    qnalSourceSetListenerMask(v->sourceName, static_cast<int32_t>(mask));
    LISTENER_CHECK("Setting source listener mask", "QnAL_EmitterSetListenerMask");
  });
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterGetPosition(int32_t id, float* x, float* y, float* z) try {
  const AudioApiCall call;
  // All three pointers are required. If one is null nothing is written, so the caller never gets
  // part of a position.
  if (!x || !y || !z) return Audio_NullParameter();
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  *x = e->position[0];
  *y = e->position[1];
  *z = e->position[2];
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterGetVelocity(int32_t id, float* x, float* y, float* z) try {
  const AudioApiCall call;
  if (!x || !y || !z) return Audio_NullParameter();
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  *x = e->velocity[0];
  *y = e->velocity[1];
  *z = e->velocity[2];
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetPosition(int32_t id, double x, double y, double z) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  // Narrowing to float costs precision far from the origin: 16777217 is stored as 16777216. The
  // getter returns the stored float, so it may differ from what was passed in.
  e->position[0] = static_cast<float>(x);
  e->position[1] = static_cast<float>(y);
  e->position[2] = static_cast<float>(z);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetVelocity(int32_t id, double x, double y, double z) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  // The velocity is whatever the caller states. It is not worked out from position changes, and
  // setting a position leaves it alone.
  e->velocity[0] = static_cast<float>(x);
  e->velocity[1] = static_cast<float>(y);
  e->velocity[2] = static_cast<float>(z);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetFalloff(int32_t id, double reference, double maximum, double factor) try {
  const AudioApiCall call;
  AudioEmitter* e = QnAL_FindEmitter(id);
  if (!e) return NoEmitter();
  // The record is filled before the loop because the lambda reads the narrowed values back from
  // it, so the sources receive exactly what the emitter holds.
  e->falloffReference = static_cast<float>(reference);
  e->falloffMaximum = static_cast<float>(maximum);
  e->falloffFactor = static_cast<float>(factor);
  ForLiveVoices(e, [e](AudioNoise* v) {
    qnalSourcef(v->sourceName, AL_REFERENCE_DISTANCE, e->falloffReference);
    // AL keeps an error until it is read, so checking after each call ties an error to its own
    // property. The result of the check is not used: a failed call does not stop the next one, and
    // the function still returns QnAL_Ok.
    LISTENER_CHECK("Setting source reference distance", "QnAL_EmitterSetFalloff");
    qnalSourcef(v->sourceName, AL_MAX_DISTANCE, e->falloffMaximum);
    LISTENER_CHECK("Setting source max distance", "QnAL_EmitterSetFalloff");
    qnalSourcef(v->sourceName, AL_ROLLOFF_FACTOR, e->falloffFactor);
    LISTENER_CHECK("Setting source rolloff factor", "QnAL_EmitterSetFalloff");
  });
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EngineGetNumEmitters(int32_t* outLast, int32_t* outSize, int32_t* outInUse) try {
  const AudioApiCall call;
  if (!outLast || !outSize || !outInUse) return Audio_NullParameter();
  // The size includes freed records, since they stay in the list. With three records and one
  // freed, the last index is 2, the size 3 and the number in use 2. An empty list gives -1 as the
  // last index.
  const auto size = static_cast<int32_t>(g_QnAL.emitters.size());
  int32_t inUse = 0;
  for (AudioEmitter* e : g_QnAL.emitters) inUse += e->inUse;
  *outLast = size - 1;
  *outSize = size;
  *outInUse = inUse;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EngineSetFalloffModel(int32_t model) try {
  const AudioApiCall call;
  // This guards the table read below. A bad model is refused before either the device or the
  // stored model changes.
  if (model < 0 || model >= kFalloffModels)
    return Audio_SetError(QnAL_InvalidValue, "Value does not map to an audio falloff model\n");
  qnalDistanceModel(kDistanceModels[model]);
  LISTENER_CHECK("Setting distance model", "QnAL_EngineSetFalloffModel");
  // The caller's number is kept, not the AL constant, so that QnAL_EngineGetFalloffModel returns
  // what was set. For model 3 the device gets AL_LINEAR_DISTANCE and 3 is stored here.
  g_QnAL.falloffModel = model;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EngineGetFalloffModel(int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = g_QnAL.falloffModel;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// ---- Listener ------------------------------------------------------------------------------------

QnAL_Result QnAL_ListenerGetCount(int32_t* out) try {
  const AudioApiCall call;
  // The count is fixed and does not depend on g_QnAL.listener, so the answer is 1 even before
  // there is a listener.
  if (!out) return Audio_NullParameter();
  *out = 1;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

// The caller must supply room for 12 floats, as no length is passed. Position goes to 0 to 2,
// velocity to 3 to 5 and orientation to 6 to 11, in the order QnAL_ListenerSetOrientation stores
// it.
QnAL_Result QnAL_ListenerGetData(int32_t index, float* out12) try {
  const AudioApiCall call;
  if (!out12) return Audio_NullParameter();
  if (QnAL_Result r = CheckListener(index); r != QnAL_Ok) return r;
  const AudioListener* l = g_QnAL.listener;
  for (int i = 0; i < 3; ++i) {
    out12[i] = l->position[i];
    out12[3 + i] = l->velocity[i];
  }
  for (int i = 0; i < 6; ++i) out12[6 + i] = l->orientation[i];
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerGetGain(int32_t index, float* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  if (QnAL_Result r = CheckListener(index); r != QnAL_Ok) return r;
  *out = g_QnAL.listener->gain;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerSetGain(int32_t index, float gain) try {
  const AudioApiCall call;
  if (QnAL_Result r = CheckListener(index); r != QnAL_Ok) return r;
  // Negative values and NaN both fail the comparison and become 0. The device is then given the
  // stored value and not the argument, so the two match.
  g_QnAL.listener->gain = gain > 0.0f ? gain : 0.0f;
  qnalListenerf(AL_GAIN, g_QnAL.listener->gain);
  LISTENER_CHECK("Setting listener gain", "QnAL_ListenerSetGain");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerSetPosition(int32_t index, double x, double y, double z) try {
  const AudioApiCall call;
  if (QnAL_Result r = CheckListener(index); r != QnAL_Ok) return r;
  // p points into the listener record itself, so the writes below change the shared state
  // directly.
  float* p = g_QnAL.listener->position;
  p[0] = static_cast<float>(x);
  p[1] = static_cast<float>(y);
  p[2] = static_cast<float>(z);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerSetVelocity(int32_t index, double x, double y, double z) try {
  const AudioApiCall call;
  if (QnAL_Result r = CheckListener(index); r != QnAL_Ok) return r;
  float* v = g_QnAL.listener->velocity;
  v[0] = static_cast<float>(x);
  v[1] = static_cast<float>(y);
  v[2] = static_cast<float>(z);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerSetOrientation(int32_t index, double fx, double fy, double fz, double ux, double uy,
                                        double uz) try {
  const AudioApiCall call;
  if (QnAL_Result r = CheckListener(index); r != QnAL_Ok) return r;
  // The order of this array is the layout of the stored orientation: the three f values, then the
  // three u values. QnAL_ListenerGetData copies them out in the same order. The vectors are stored
  // as given, without being normalised.
  const double values[6] = {fx, fy, fz, ux, uy, uz};
  for (int i = 0; i < 6; ++i) g_QnAL.listener->orientation[i] = static_cast<float>(values[i]);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerGetInfo(int32_t index, const char** outName, uint32_t* outMask, int32_t* outIndex) try {
  const AudioApiCall call;
  if (!outName || !outMask || !outIndex) return Audio_NullParameter();
  // Only the index is checked, not CheckListener, because the answers are constants and need no
  // listener. The name is a string literal, so the caller must not free it and may keep the
  // pointer.
  if (index != 0) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio listener\n");
  *outName = "default";
  *outMask = 1;
  *outIndex = 0;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerGetGlobalMask(uint32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  *out = g_QnAL.globalListenerMask;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_ListenerSetGlobalMask(uint32_t mask) try {
  const AudioApiCall call;
  // Emitters that already exist keep their own mask. The new value is picked up by ResetEmitter,
  // that is, when an emitter is next created or a freed record is reused.
  // QnAL_EmitterSetListenerMask changes an existing one.
  g_QnAL.globalListenerMask = mask;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
