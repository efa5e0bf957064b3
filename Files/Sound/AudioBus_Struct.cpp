// AudioBus_Struct: the bus script struct (see the header).
#include "Files/Sound/AudioBus_Struct.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "QnAL/QnAL.h"

namespace {

// Script reads and writes of the bus properties land in the Bus_ functions, which check the object
// kind and pass on to AudioBusStruct, which keeps its own copy and the library in step. Placing an
// effect asks the effect struct for a fresh library instance and hands that id to the mixer slot.
// A freed struct other than the main one queues its bus id under a lock, and
// AudioBus_DestroyPending later empties the queue and makes the library calls. AudioBus_CreateMain
// must run before AudioBus_GetMain can return a struct, and AudioBus_Reset undoes it.
constexpr int32_t kMainBusId = 0;  // the library's own bus, never destroyed through a struct
constexpr int32_t kBusParamBypass = 0;
constexpr int32_t kBusParamGain = 1;

struct AudioBusState {
  AudioBusStruct* main = nullptr;
  std::unordered_map<int32_t, AudioBusStruct*> index;
  QnObjectBase* prototype = nullptr;
};
AudioBusState g_AudioBuses;

// Guards g_BusPending alone. g_AudioBuses has no lock, so code that can run on the collector's
// thread, such as Forget, must not touch it.
std::mutex g_BusPendingLock;
std::vector<int32_t> g_BusPending;

// Null for a missing object or one of another kind; the property functions then hand result back
// as it came.
AudioBusStruct* BusSelf(QnObjectBase* self) {
  return self && self->objectKind == kObjectKindAudioBus ? static_cast<AudioBusStruct*>(self) : nullptr;
}

int64_t IndexOf(RValue* v) { return RValue_ToInt64(v); }

RValue* Bus_GetBypass(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  if (AudioBusStruct* b = BusSelf(self)) {
    RValue_Free(result);
    RValue_InitBool(result, Audio_BusGetParameter(b->GetBusId(), kBusParamBypass) != 0 ? 1 : 0);
  }
  return result;
}

RValue* Bus_SetBypass(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  if (AudioBusStruct* b = BusSelf(self)) b->SetParam(kBusParamBypass, RValue_ToBool(args[0]) ? 1.0 : 0.0);
  return result;
}

RValue* Bus_GetGain(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  if (AudioBusStruct* b = BusSelf(self)) RValue_SetReal(result, Audio_BusGetParameter(b->GetBusId(), kBusParamGain));
  return result;
}

RValue* Bus_SetGain(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  if (AudioBusStruct* b = BusSelf(self)) b->SetParam(kBusParamGain, RValue_ToReal(args[0]));
  return result;
}

RValue* Bus_GetEffects(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  AudioBusStruct* b = BusSelf(self);
  if (!b) return result;
  const int64_t i = IndexOf(args[0]);
  RValue_Free(result);
  // Undefined is the answer for an empty slot and for an index outside the array, so it is set
  // before the cases are told apart.
  RValue_InitUndefined(result);
  // A read of the whole property builds a new array on each call. Storing into that array changes
  // no slot of the bus; slots change through Bus_SetEffects.
  if (i == kWholeValueIndex) {
    result->pRefArray = Array_Create();
    result->pRefArray->ownerStamp = g_ArrayOwnerStamp;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    for (int32_t slot = 0; slot < AudioBusStruct::kSlots; ++slot) {
      RValue element;
      RValue_InitUndefined(&element);
      if (AudioEffectStruct* e = b->GetEffect(slot)) RValue_InitObject(&element, e);
      Array_SetElement(result, &element, self, slot);
    }
    return result;
  }
  // Compared as a 64-bit value, before the cast: 4294967296 would turn into 0 as an int32_t and
  // pass for the first slot.
  if (i >= AudioBusStruct::kSlots) {
    Error_Show("Invalid index %d for array of size %d.", static_cast<int32_t>(i), AudioBusStruct::kSlots);
    return result;
  }
  if (i >= 0)
    if (AudioEffectStruct* e = b->GetEffect(static_cast<int32_t>(i))) RValue_InitObject(result, e);
  return result;
}

RValue* Bus_SetEffects(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  AudioBusStruct* b = BusSelf(self);
  if (!b) return result;
  // The setter finds the new value in args[0] and the index in args[1], while the getter has its
  // index in args[0].
  const int64_t i = IndexOf(args[1]);
  if (i == kWholeValueIndex) {
    Error_Show("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    return result;
  }
  if (i >= AudioBusStruct::kSlots) {
    Error_Show("Invalid index %d for array of size %d.", static_cast<int32_t>(i), AudioBusStruct::kSlots);
    return result;
  }
  RValue* v = args[0];
  // The kind is tested before pObj is read, since the pointer has a meaning for object values
  // only. A value of the wrong type is reported and leaves the slot as it was.
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->objectKind == kObjectKindAudioEffect)
    b->SetEffect(static_cast<int32_t>(i), static_cast<AudioEffectStruct*>(v->pObj));
  else if (RValue_Kind(v) == VALUE_UNDEFINED)
    b->SetEffect(static_cast<int32_t>(i), nullptr);
  else
    Error_Show("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
  return result;
}

// The constructor passes the number of rows to SetupNativeClass as a literal 3, which must follow
// any change here.
const NativePropertyRow kBusRows[] = {
    {"bypass", Bus_GetBypass, Bus_SetBypass},
    {"gain", Bus_GetGain, Bus_SetGain},
    {"effects", Bus_GetEffects, Bus_SetEffects},
};

}  // namespace

// ---- Structs -------------------------------------------------------------------------------------

AudioBusStruct::AudioBusStruct(int32_t busId) : QnObjectBase(0, VALUE_UNSET), m_busId(busId) {
  objectKind = kObjectKindAudioBus;
  SetupNativeClass(&g_AudioBuses.prototype, "AudioBus", "AudioBusPrototype", kBusRows, 3);
  // Listed last, when the kind and the prototype are set, because the collector may visit the
  // struct from here on.
  GC_RegisterObject(this);
}

AudioEffectStruct* AudioBusStruct::GetEffect(int32_t slot) const {
  return slot >= 0 && slot < kSlots ? m_slots[slot] : nullptr;
}

void AudioBusStruct::SetEffect(int32_t slot, AudioEffectStruct* effect) {
  // A negative slot becomes a large unsigned number, so one comparison rejects both ends: -1 turns
  // into 4294967295, which is not below 8.
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kSlots)) return;
  // One effect struct can have several instances, and m_slots does not say which of them sits
  // here, so the library is asked. The -1 stands for an empty slot and also stays when the guard
  // refuses the question.
  int32_t held = -1;
  if (Audio_Guard("Audio_BusGetEffect")) Audio_CheckResult(QnAL_BusGetEffect(m_busId, slot, &held));
  if (held != -1) {
    // The mixer slot is emptied before RemoveInstance destroys the instance, so the bus does not
    // go on using an effect that is gone.
    Audio_CheckResult(QnAL_BusClearEffect(m_busId, slot));
    if (m_slots[slot]) m_slots[slot]->RemoveInstance(held);
  }
  // Changed even when the library is not ready, so a script reads back what it stored.
  m_slots[slot] = effect;
  if (!effect) return;
  GC_WriteBarrier(this, effect);
  // Each placement gets an instance of its own. One struct can therefore sit in two slots or on
  // two buses, and a later parameter change reaches both.
  const int32_t id = effect->CreateInstance();
  if (Audio_LibraryReady()) QnAL_BusSetEffect(m_busId, slot, id);
}

void AudioBusStruct::SetParam(int32_t index, double value) {
  // For bypass, 3.0 is cut to 1.0, 0.7 is floored to 0.0 and -2.0 becomes 0.0. For gain, DBL_MAX
  // merely turns infinity into a finite number. The index is not checked, and m_values has two
  // entries, so callers must pass 0 or 1.
  const double max = index == kBusParamBypass ? 1.0 : DBL_MAX;
  double v = value > max ? max : value;
  v = v > 0.0 ? v : 0.0;  // NaN too
  if (index == kBusParamBypass) v = std::floor(v);
  m_values[index] = v;
  Audio_BusSetParameter(m_busId, index, v);
}

bool AudioBusStruct::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // The slots are plain pointers the base class does not know. Without this loop an effect held by
  // nothing but a bus would be collected while still in use.
  for (AudioEffectStruct* e : m_slots) QnObjectBase::MarkObject(e, false);
  return true;
}

void AudioBusStruct::Forget() {
  // By id, not by the main pointer: the main struct of an ended game is freed after the pointer
  // was dropped.
  if (m_busId == kMainBusId) return;
  std::lock_guard<std::mutex> guard(g_BusPendingLock);
  g_BusPending.push_back(m_busId);
}

void AudioBusStruct::Free(bool recycle) {
  Forget();
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void AudioBusStruct::FreeBatched(bool recycle, GCBatch* batch) {
  Forget();
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- Module --------------------------------------------------------------------------------------

AudioBusStruct* AudioBus_Create() {
  int32_t id = -1;
  if (!Audio_LibraryReady() || Audio_CheckResult(QnAL_BusCreate(&id)) != QnAL_Ok) return nullptr;
  // A refusal takes back the mixer's bus and the index entry; the entry is made before the struct
  // is listed, so that nothing after the listing allocates.
  try {
    g_AudioBuses.index[id] = nullptr;
    auto* bus = new AudioBusStruct(id);
    g_AudioBuses.index[id] = bus;
    return bus;
  } catch (...) {
    g_AudioBuses.index.erase(id);
    QnAL_BusDestroy(id);
    throw;
  }
}

void AudioBus_CreateMain() {
  if (g_AudioBuses.main) return;
  g_AudioBuses.main = new AudioBusStruct(kMainBusId);
  GC_AddRoot(g_AudioBuses.main);
}

AudioBusStruct* AudioBus_GetMain() { return g_AudioBuses.main; }

AudioBusStruct* AudioBus_FindById(int32_t id) {
  // The main bus is not entered in the index, so it needs a test of its own.
  if (g_AudioBuses.main && g_AudioBuses.main->GetBusId() == id) return g_AudioBuses.main;
  auto it = g_AudioBuses.index.find(id);
  return it == g_AudioBuses.index.end() ? nullptr : it->second;
}

void AudioBus_Forget(int32_t id) { g_AudioBuses.index.erase(id); }

void AudioBus_DropPending() {
  std::lock_guard<std::mutex> guard(g_BusPendingLock);
  g_BusPending.clear();
}

int32_t AudioBus_PendingCount() {
  std::lock_guard<std::mutex> guard(g_BusPendingLock);
  return static_cast<int32_t>(g_BusPending.size());
}

void AudioBus_DestroyPending() {
  std::vector<int32_t> ids;
  {
    std::lock_guard<std::mutex> guard(g_BusPendingLock);
    // The swap empties the queue in one step, so the collector can add new ids while the library
    // calls below run without the lock.
    ids.swap(g_BusPending);
  }
  for (int32_t id : ids) {
    // The index entry goes even when the library is not ready; just the destroy call depends on
    // that.
    AudioBus_Forget(id);
    if (Audio_LibraryReady()) Audio_CheckResult(QnAL_BusDestroy(id));
  }
}

void AudioBus_Reset() {
  // The root is removed while the pointer is still known. The struct is then left to the collector
  // like any other.
  if (g_AudioBuses.main) GC_RemoveRoot(g_AudioBuses.main);
  g_AudioBuses.main = nullptr;
  g_AudioBuses.index.clear();
}
