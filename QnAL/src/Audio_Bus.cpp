// Audio_Bus: buses and effects as the library's calls reach them: bus parameters and effect
// slots, the emitters a bus carries, and the effect registry's create, destroy and parameters.
//
// Owns: nothing of its own; the mixer owns buses and effects (AudioMixer).
// Threads: main thread; slot changes and bus creation take the mixer lock inside the mixer.
#include <cmath>

#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"

namespace {

// These are the parameter numbers callers pass to QnAL_BusGetParameter and QnAL_BusSetParameter.
// The two functions must accept the same set, and a number that is not listed here answers
// QnAL_NotAllowed.
constexpr int32_t kBusParamBypass = 0;
constexpr int32_t kBusParamGain = 1;

QnAL_Result NoMixer() { return Audio_SetError(QnAL_Uninitialised, "Audio mixer has not been initialised\n"); }
QnAL_Result NoBus() { return Audio_SetError(QnAL_InvalidHandle, "Handle did not map to an existing audio bus\n"); }
QnAL_Result NoEffect() { return Audio_SetError(QnAL_InvalidHandle, "Handle did not map to an existing audio effect\n"); }

// The bus of a handle, or the code that says why there is none.
QnAL_Result FindBus(int32_t handle, MixerBus** out) {
  // The mixer is tested before the lookup, so QnAL_Ok promises both a live g_AudioMixer and a
  // non-null *out. Callers such as QnAL_BusSetEffect rely on that and use g_AudioMixer without
  // testing it again.
  if (!g_AudioMixer) return NoMixer();
  *out = g_AudioMixer->FindBus(handle);
  return *out ? QnAL_Ok : NoBus();
}

}  // namespace

// The handle is written only once CreateBus has returned, so an allocation that throws leaves the
// caller's variable as it was.
QnAL_Result QnAL_BusCreate(int32_t* outHandle) try {
  const AudioApiCall call;
  if (!outHandle) return Audio_NullParameter();
  if (!g_AudioMixer) return NoMixer();
  *outHandle = g_AudioMixer->CreateBus();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  // A function try block destroys the body's locals before its handler starts, so the AudioApiCall
  // scope has already ended when this runs. The same holds for the other calls written this way.
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusDestroy(int32_t handle) try {
  const AudioApiCall call;
  // Handle 0 is the main bus. It is refused before the mixer is looked at, so the answer is
  // QnAL_NotAllowed even when there is no mixer.
  if (handle == 0) return Audio_SetError(QnAL_NotAllowed, "Cannot free main audio bus\n");
  // Without a mixer there is no bus left to destroy, so this counts as success, where
  // QnAL_BusCreate reports an error.
  if (!g_AudioMixer) return QnAL_Ok;
  MixerBus* bus = g_AudioMixer->FindBus(handle);
  if (!bus) return NoBus();
  g_AudioMixer->DestroyBus(bus);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusGetParameter(int32_t handle, int32_t parameter, double* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  // Bypass is a flag carried through a double: it reads back as exactly 1.0 or 0.0, whatever
  // non-zero value was used to set it.
  if (parameter == kBusParamBypass) {
    *out = bus->IsBypassed() ? 1.0 : 0.0;
  } else if (parameter == kBusParamGain) {
    *out = bus->GetGain();
  } else {
    return Audio_SetError(QnAL_NotAllowed, "Attempted to get unknown bus parameter\n");
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusSetParameter(int32_t handle, int32_t parameter, double value) try {
  const AudioApiCall call;
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  if (parameter == kBusParamBypass) {
    // Any non-zero value turns bypass on, so 0.5 and -1 both do, while -0.0 compares equal to zero
    // and turns it off.
    bus->SetBypass(value != 0.0);  // NaN too
  } else if (parameter == kBusParamGain) {
    bus->SetGain(static_cast<float>(value));
  } else {
    return Audio_SetError(QnAL_NotAllowed, "Attempted to set unknown bus parameter\n");
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* outEffect) try {
  const AudioApiCall call;
  if (!outEffect) return Audio_NullParameter();
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  // An empty slot is reported as -1 with QnAL_Ok. That cannot be mistaken for an effect, because
  // QnAL_EffectCreate treats a negative id as a failure and never hands one out.
  const AudioEffectRef effect = bus->GetEffect(slot);
  *outEffect = effect ? effect->GetId() : -1;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effect) try {
  const AudioApiCall call;
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  AudioEffectRef ref = g_AudioMixer->FindEffect(effect);
  // A handle that finds no effect is refused before the bus is touched, so the slot keeps what it
  // held. Emptying a slot is the work of QnAL_BusClearEffect.
  if (!ref) return NoEffect();
  bus->SetEffect(slot, std::move(ref));
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusClearEffect(int32_t handle, int32_t slot) try {
  const AudioApiCall call;
  if (!g_AudioMixer) return NoMixer();
  // The last slot is kSlots - 1. This test comes before the bus lookup, so a slot past the end on
  // an unknown bus answers QnAL_InvalidValue and not QnAL_InvalidHandle.
  if (slot > MixerBus::kSlots - 1) return Audio_SetError(QnAL_InvalidValue, "Attempted to clear a non-existent effect slot\n");
  MixerBus* bus = g_AudioMixer->FindBus(handle);
  if (!bus) return NoBus();
  // Whether the slot was filled has to be read before SetEffect replaces its content. The clear
  // runs in both cases; the flag only picks the code that is returned.
  const bool held = bus->GetEffect(slot) != nullptr;
  bus->SetEffect(slot, {});
  if (!held) return Audio_SetError(QnAL_NotAllowed, "Attempted to clear an empty bus slot\n");
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusClearEmitters(int32_t handle) try {
  const AudioApiCall call;
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  // Clearing a bus means moving its emitters to the main bus, so for the main bus itself there is
  // nowhere to move them.
  if (bus == g_AudioMixer->GetMainBus())
    return Audio_SetError(QnAL_NotAllowed, "Cannot clear emitters on the main audio bus\n");
  // The walk goes over the global emitter list and not over bus->Emitters(), because attaching an
  // emitter elsewhere changes the bus's own list while it would be iterated.
  for (AudioEmitter* e : g_QnAL.emitters)
    if (e && e->bus == bus) g_AudioMixer->AttachEmitterToMain(e);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusGetNumEmitters(int32_t handle, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  *out = static_cast<int32_t>(bus->Emitters().size());
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_BusGetEmitterIds(int32_t handle, int32_t* out) try {
  const AudioApiCall call;
  if (!out) return Audio_NullParameter();
  MixerBus* bus = nullptr;
  if (QnAL_Result r = FindBus(handle, &bus); r != QnAL_Ok) return r;
  int32_t k = 0;
  // An emitter's id is its index in g_QnAL.emitters, so ids come out in ascending order. If
  // records 0, 2 and 5 point at this bus and 2 has been freed, out receives 0 and 5. The number
  // written is not returned, and out needs room for every emitter in use on the bus.
  for (size_t i = 0; i < g_QnAL.emitters.size(); ++i) {
    const AudioEmitter* e = g_QnAL.emitters[i];
    if (e && e->inUse && e->bus == bus) out[k++] = static_cast<int32_t>(i);
  }
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterGetBus(int32_t emitter, int32_t* outHandle) try {
  const AudioApiCall call;
  if (!outHandle) return Audio_NullParameter();
  AudioEmitter* e = QnAL_FindEmitter(emitter);
  if (!e) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio emitter\n");
  // An emitter can exist without a bus, for instance when it was made with no mixer to attach it
  // to. That answers QnAL_InvalidHandle and leaves *outHandle unwritten.
  if (!e->bus) return NoBus();
  *outHandle = e->bus->GetId();
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EmitterSetBus(int32_t emitter, int32_t handle) try {
  const AudioApiCall call;
  if (!g_AudioMixer) return NoMixer();
  MixerBus* bus = g_AudioMixer->FindBus(handle);
  if (!bus) return NoBus();
  // The bus is looked up before the emitter, so when both handles are wrong the caller hears about
  // the bus.
  AudioEmitter* e = QnAL_FindEmitter(emitter);
  if (!e) return Audio_SetError(QnAL_InvalidHandle, "Index did not map to an existing audio emitter\n");
  // The move goes through the mixer because e->bus and the bus's own emitter list have to change
  // together.
  g_AudioMixer->AttachEmitter(e, bus);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EffectCreate(int32_t kind, const double* params, int32_t* outHandle) try {
  const AudioApiCall call;
  if (!outHandle) return Audio_NullParameter();
  if (!g_AudioMixer) return NoMixer();
  const int32_t id = g_AudioMixer->CreateEffect(kind, params);
  // A negative id is CreateEffect's sign of failure. *outHandle is left alone then, so a caller
  // cannot pick up a bad handle from it.
  if (id < 0) return Audio_SetError(QnAL_Failed, "Failed to create audio effect\n");
  *outHandle = id;
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EffectDestroy(int32_t handle) try {
  const AudioApiCall call;
  // Nothing is reported back from here: a missing mixer and a handle that finds no effect both end
  // in QnAL_Ok.
  if (g_AudioMixer) g_AudioMixer->DestroyEffect(handle);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EffectSetParam(int32_t handle, int32_t parameter, double value) try {
  const AudioApiCall call;
  if (!g_AudioMixer) return NoMixer();
  AudioEffectRef effect = g_AudioMixer->FindEffect(handle);
  if (!effect) return NoEffect();
  // QnAL_Ok means that the effect was found. The parameter number and the value go to the effect
  // without a check here.
  effect->SetParam(parameter, value);
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}

QnAL_Result QnAL_EffectSetSubEffect(int32_t eq, int32_t slot, int32_t effect) try {
  const AudioApiCall call;
  if (!g_AudioMixer) return NoMixer();
  // The cast gives null both for an unknown handle and for an effect that is not an EQEffect, so
  // the two cases share one error. The result also shares ownership, which keeps the effect alive
  // through SetBand.
  auto target = std::dynamic_pointer_cast<EQEffect>(g_AudioMixer->FindEffect(eq));
  if (!target) return NoEffect();
  target->SetBand(slot, g_AudioMixer->FindEffect(effect));
  return QnAL_Ok;
} catch (const std::bad_alloc&) {
  return Audio_OutOfMemory();
}
