// AudioEffect_Struct: the effect script structs and their parameter tables (see the header).
#include "Files/Sound/AudioEffect_Struct.h"

#include <cfloat>
#include <cmath>
#include <mutex>

#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "QnAL/QnAL.h"

namespace {

// Each effect kind has a table of parameter rows, which drives its script properties, its defaults
// and its clamping. The constructor takes start values from a script struct or from the table and
// passes them through SetParam, so m_values holds clamped numbers before an instance exists.
// CreateInstance turns those values into a library effect and remembers its id, and later SetParam
// calls go out to the remembered ids. An EQ has bypass as its one parameter of its own and leaves
// the rest to the sub-structs made by BuildEQ. Freed structs queue their ids under a lock until
// AudioEffectStruct_DestroyPending takes them.
constexpr double kDefaultMixRate = 48000.0;
constexpr double kFilterRateShare = 0.45;
constexpr double kFilterMinFreq = 10.0;

using Table = std::vector<AudioEffectParamRow>;

// The place in tables is the effect kind, and the place in a row list is the parameter index given
// to the library, so neither order may change. Index 0 is bypass for each kind. The kind is not
// checked here and must lie in 0..11.
const Table& EffectTable(int32_t kind) {
  static const AudioEffectParamRow bypass = {"bypass", 0, 1, 0, true};
  // The fields of a row are name, min, max, default and the integer flag: {"factor", 1, 100, 20,
  // true} allows 1 to 100, starts at 20 and drops fractions.
  static const Table tables[kEffectStructKinds] = {
      {bypass, {"gain", 0, DBL_MAX, 1.0, false}, {"factor", 1, 100, 20, true}, {"resolution", 2, 16, 8, true},
       {"mix", 0, 1, 0.8, false}},
      {bypass, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false}, {"mix", 0, 1, 0.35, false}},
      {bypass, {"gain", 0, DBL_MAX, 0.5, false}},
      {bypass, {"cutoff", 10, 21600, 1500, false}, {"q", 1, 100, 1.5, false}},
      {bypass, {"cutoff", 10, 21600, 500, false}, {"q", 1, 100, 1.5, false}},
      {bypass, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false}, {"mix", 0, 1, 0.35, false}},
      {bypass, {"rate", 0, 20, 5, false}, {"intensity", 0, 1, 1, false}, {"offset", 0, 1, 0, false},
       {"shape", 0, 4, 0, true}},
      {bypass, {"freq", 10, 21600, 1500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001, DBL_MAX, 0.01, false}},
      {bypass, {"freq", 10, 21600, 5000, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001, DBL_MAX, 0.01, false}},
      {bypass, {"freq", 10, 21600, 500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001, DBL_MAX, 0.01, false}},
      {bypass},
      {bypass, {"ingain", 0, DBL_MAX, 1, false}, {"threshold", 0.001, 1, 0.125, false}, {"ratio", 1, DBL_MAX, 4, false},
       {"attack", 0.001, 0.1, 0.05, false}, {"release", 0.01, 1, 0.25, false}, {"outgain", 0, DBL_MAX, 1, false}},
  };
  return tables[kind];
}

// In the same order as the tables in EffectTable. A name out of step would give a struct the class
// of another effect.
const char* const kClassNames[kEffectStructKinds] = {
    "BitcrusherEffect", "DelayEffect",   "GainEffect",    "HPF2Effect", "LPF2Effect", "Reverb1Effect",
    "TremoloEffect",    "PeakEQEffect",  "HiShelfEffect", "LoShelfEffect", "EQEffect", "CompressorEffect"};
const char* const kPrototypeNames[kEffectStructKinds] = {
    "BitcrusherEffectPrototype", "DelayEffectPrototype",   "GainEffectPrototype",    "HPF2EffectPrototype",
    "LPF2EffectPrototype",       "Reverb1EffectPrototype", "TremoloEffectPrototype", "PeakEQEffectPrototype",
    "HiShelfEffectPrototype",    "LoShelfEffectPrototype", "EQEffectPrototype",      "CompressorEffectPrototype"};
const char* const kSubNames[kEQSubEffects] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
// The kind of the sub-effect named at the same place in kSubNames: locut is 3 (HPF2Effect),
// loshelf 9, the four eq bands 7 (PeakEQEffect), hishelf 8 and hicut 4 (LPF2Effect).
constexpr int32_t kSubKinds[kEQSubEffects] = {3, 9, 7, 7, 7, 7, 8, 4};

// One prototype for each kind, shared by its structs, because the property rows differ from kind
// to kind.
QnObjectBase* g_EffectPrototypes[kEffectStructKinds] = {};

// Library effects whose struct is gone; the collector's thread may add to it.
std::mutex g_PendingLock;
std::vector<int32_t> g_PendingEffects;

// The kinds whose parameter 1 is a frequency (cutoff or freq), for which SetParam takes the upper
// limit from the mix rate.
bool IsFilterKind(int32_t kind) { return kind == 3 || kind == 4 || kind == 7 || kind == 8 || kind == 9; }

// Falls back to 48000 when the library is not ready, fails or reports no positive rate, so the
// upper limit of a filter cannot collapse to 0.
double MixRate() {
  int32_t rate = 0;
  if (Audio_LibraryReady() && Audio_CheckResult(QnAL_EngineGetSampleRate(&rate)) == QnAL_Ok && rate > 0)
    return rate;
  return kDefaultMixRate;
}

double Clamp(double value, double lo, double hi) {
  if (value > hi) value = hi;
  return value > lo ? value : lo;  // NaN becomes lo
}

AudioEffectStruct* EffectSelf(QnObjectBase* self) {
  return self && self->objectKind == kObjectKindAudioEffect ? static_cast<AudioEffectStruct*>(self) : nullptr;
}

RValue* Effect_GetType(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  if (AudioEffectStruct* e = EffectSelf(self)) {
    RValue_Free(result);
    result->v64 = 0;
    result->v32 = e->Kind();
    result->flags = 0;
    result->kind = VALUE_INT32;
  }
  return result;
}

RValue* Effect_GetBypass(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  if (AudioEffectStruct* e = EffectSelf(self)) {
    RValue_Free(result);
    RValue_InitBool(result, e->GetParam(0) != 0 ? 1 : 0);
  }
  return result;
}

RValue* Effect_SetBypass(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  if (AudioEffectStruct* e = EffectSelf(self)) e->SetParam(0, RValue_ToBool(args[0]) ? 1.0 : 0.0);
  return result;
}

// The index is a template argument because a property row takes a bare function pointer, which has
// no room for one. kParamGetters picks the right instance by index.
template <int32_t Index>
RValue* Effect_GetParam(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  if (AudioEffectStruct* e = EffectSelf(self)) RValue_SetReal(result, e->GetParam(Index));
  return result;
}

// Narrows the number to float before SetParam clamps it, as the constructor does, so 0.1 is stored
// as about 0.100000001.
template <int32_t Index>
RValue* Effect_SetParam(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue** args) {
  if (AudioEffectStruct* e = EffectSelf(self))
    e->SetParam(Index, static_cast<float>(RValue_ToReal(args[0])));
  return result;
}

template <int32_t Index>
RValue* Effect_GetSub(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  AudioEffectStruct* e = EffectSelf(self);
  // Only an EQ has sub-effects. For the other kinds SubEffect is null and result is left alone.
  if (e && e->SubEffect(Index)) {
    RValue_Free(result);
    RValue_InitObject(result, e->SubEffect(Index));
  }
  return result;
}

// The first entry is null because bypass has boolean accessors of its own. Six more cover the
// longest table, the compressor's. A longer table needs more entries here and in kParamSetters, or
// PropertyRows would read past the end.
constexpr ScriptFunction kParamGetters[] = {nullptr, Effect_GetParam<1>, Effect_GetParam<2>,
                                            Effect_GetParam<3>, Effect_GetParam<4>, Effect_GetParam<5>,
                                            Effect_GetParam<6>};
constexpr ScriptFunction kParamSetters[] = {nullptr, Effect_SetParam<1>, Effect_SetParam<2>,
                                            Effect_SetParam<3>, Effect_SetParam<4>, Effect_SetParam<5>,
                                            Effect_SetParam<6>};
constexpr ScriptFunction kSubGetters[kEQSubEffects] = {Effect_GetSub<0>, Effect_GetSub<1>, Effect_GetSub<2>,
                                                       Effect_GetSub<3>, Effect_GetSub<4>, Effect_GetSub<5>,
                                                       Effect_GetSub<6>, Effect_GetSub<7>};

std::vector<NativePropertyRow> PropertyRows(int32_t kind) {
  std::vector<NativePropertyRow> rows = {{"type", Effect_GetType, nullptr}, {"bypass", Effect_GetBypass, Effect_SetBypass}};
  if (kind == kEffectStructKindEQ) {
    for (int32_t i = 0; i < kEQSubEffects; ++i) rows.push_back({kSubNames[i], kSubGetters[i], nullptr});
    return rows;
  }
  const Table& table = EffectTable(kind);
  // Starts at 1 because row 0, bypass, is already in the list.
  for (size_t i = 1; i < table.size(); ++i)
    rows.push_back({table[i].name, kParamGetters[i], kParamSetters[i]});
  return rows;
}

// A member of the parameter struct, found along its prototype chain.
RValue* ParamMember(QnObjectBase* params, const char* name) {
  // The walk starts at the struct itself, so its own member wins over one of the same name on a
  // prototype.
  for (QnObjectBase* o = params; o; o = o->prototype)
    if (RValue* v = QnObjectBase_FindMemberByName(o, name)) return v;
  return nullptr;
}

// A parameter as a script reads it: a plain member's value, or what the getter answers for the
// property of a native class (an effect or a bus handed over as the parameters). Null when the
// struct has no such member; else *out holds a value the caller releases.
RValue* ParamValue(QnObjectBase* params, const char* name, RValue* out) {
  RValue* slot = ParamMember(params, name);
  if (slot == nullptr) return nullptr;
  // Such a slot holds a property object, not a number. Copying it would hand the caller the
  // property itself, so the getter has to be run with params as the object it reads from.
  const bool native = RValue_Kind(slot) == VALUE_OBJECT && slot->pObj != nullptr &&
                      slot->pObj->objectKind == OBJECT_KIND_PROPERTY;
  if (native) Property_Get(out, slot, params, kWholeValueIndex);
  else if (JS_IsAccessorProperty(slot)) JS_GetPropertyValue(params, out, name);
  else RValue_CopyConstruct(out, slot);
  return out;
}

// A released value that holds nothing, for ParamValue to fill.
struct ParamHolder {
  RValue v;
  // The value must be valid before it is filled, because a getter may release it first, as
  // Effect_GetBypass does with its result.
  ParamHolder() { RValue_InitUnset(&v), v.flags = 0; }
  ~ParamHolder() { RValue_Free(&v); }
  // A copied holder would release the same value a second time.
  ParamHolder(const ParamHolder&) = delete;
  ParamHolder& operator=(const ParamHolder&) = delete;
};

void QueueDestroy(const std::vector<int32_t>& ids) {
  std::lock_guard<std::mutex> guard(g_PendingLock);
  g_PendingEffects.insert(g_PendingEffects.end(), ids.begin(), ids.end());
}

}  // namespace

// ---- Structs -------------------------------------------------------------------------------------

AudioEffectStruct::AudioEffectStruct(int32_t kind, QnObjectBase* params) : QnObjectBase(0, VALUE_UNSET), m_kind(kind) {
  objectKind = kObjectKindAudioEffect;
  const std::vector<NativePropertyRow> rows = PropertyRows(kind);
  SetupNativeClass(&g_EffectPrototypes[kind], kClassNames[kind], kPrototypeNames[kind], rows.data(),
                   static_cast<int32_t>(rows.size()));
  const Table& table = EffectTable(kind);
  // Sized before the first SetParam, which writes by index and does not grow the vector.
  m_values.assign(table.size(), 0.0);
  if (kind == kEffectStructKindEQ) {
    BuildEQ(params);
  } else {
    for (size_t i = 0; i < table.size(); ++i) {
      ParamHolder held;
      // With params null, ParamMember finds nothing, given is null and the row's default is used.
      RValue* given = ParamValue(params, table[i].name, &held.v);
      const double start = given ? RValue_ToReal(given) : table[i].defaultValue;
      // No instance exists yet, so this call clamps and stores and sends nothing out.
      SetParam(static_cast<int32_t>(i), static_cast<float>(start));
    }
  }
  // Listed once whole: a parameter that reads as no number, or a refusal, throws out of the
  // constructor above, and the block goes with the throw. Sub-effects already made are listed,
  // unreached, and the next collection takes them.
  GC_RegisterObject(this);
}

// Makes the eight sub-effects first and then sets start values on those the script did not supply.
// A supplied struct is read as the parameters of a new sub-effect and is not itself adopted, so
// later changes to it do not reach the EQ.
void AudioEffectStruct::BuildEQ(QnObjectBase* params) {
  ParamHolder bypassHeld;
  RValue* bypass = ParamValue(params, "bypass", &bypassHeld.v);
  SetParam(0, static_cast<float>(bypass ? RValue_ToReal(bypass) : 0.0));
  bool given[kEQSubEffects] = {};
  for (int32_t i = 0; i < kEQSubEffects; ++i) {
    ParamHolder held;
    RValue* member = ParamValue(params, kSubNames[i], &held.v);
    QnObjectBase* sub = member && RValue_Kind(member) == VALUE_OBJECT ? member->pObj : nullptr;
    given[i] = sub != nullptr;
    m_sub[i] = AudioEffectStruct_Create(kSubKinds[i], sub);
    GC_WriteBarrier(this, m_sub[i]);
  }
  // The gains other than 0 dB are for an EQ made with no parameter struct at all. One made from an
  // empty struct gets 0 dB in each band.
  const bool bare = params == nullptr;
  const double freqs[kEQSubEffects] = {10, 200, 500, 1000, 2000, 3000, 5000, 21600};
  // Decibels, converted below as 10^(dB / 20): 12 gives about 3.98, -24 about 0.063, 18 about 7.94
  // and 0 exactly 1. The first and last entries are not read, as those two filters have no gain.
  const double gainsDb[kEQSubEffects] = {0, bare ? 12.0 : 0.0, bare ? -24.0 : 0.0, 0, 0, 0, bare ? 18.0 : 0.0, 0};
  for (int32_t i = 0; i < kEQSubEffects; ++i) {
    if (given[i]) continue;
    m_sub[i]->SetParam(1, freqs[i]);
    // The filters at both ends have just cutoff and q, so index 2 sets q to 1.0 in place of the
    // table's 1.5. For the bands between, index 3 is the gain and q keeps its default.
    if (i == 0 || i == kEQSubEffects - 1)
      m_sub[i]->SetParam(2, 1.0);
    else
      m_sub[i]->SetParam(3, std::pow(10.0, gainsDb[i] / 20.0));
  }
}

AudioEffectStruct::~AudioEffectStruct() = default;

const std::vector<AudioEffectParamRow>& AudioEffectStruct::GetParamTable() const { return EffectTable(m_kind); }

void AudioEffectStruct::SetParam(int32_t index, double value) {
  const AudioEffectParamRow& row = EffectTable(m_kind)[static_cast<size_t>(index)];
  // A filter frequency is limited by the mix rate and not by its row: 0.45 * 48000 gives 21600,
  // but at 44100 a cutoff of 30000 is stored as 19845. The index itself is not checked and must
  // lie inside the kind's table.
  double v = IsFilterKind(m_kind) && index == 1 ? Clamp(value, kFilterMinFreq, kFilterRateShare * MixRate())
                                                : Clamp(value, row.min, row.max);
  // Flooring after the clamp cannot leave the range, because the limits of the integer rows are
  // whole numbers. A resolution of 7.9 becomes 7.
  if (row.integer) v = std::floor(v);
  // Stored before the library is tested, so a value set while there is no library still reaches
  // instances made later.
  m_values[static_cast<size_t>(index)] = v;
  if (!Audio_LibraryReady()) return;
  for (int32_t id : m_instances) QnAL_EffectSetParam(id, index, v);
}

int32_t AudioEffectStruct::CreateInstance() {
  int32_t id = -1;
  if (!Audio_LibraryReady() || Audio_CheckResult(QnAL_EffectCreate(m_kind, m_values.data(), &id)) != QnAL_Ok) return -1;
  m_instances.push_back(id);
  // Each EQ instance needs its own set of sub-instances. Their ids are also recorded in the
  // sub-structs, so a script's change to one band reaches that band in the EQ instances made from
  // this struct.
  if (m_kind == kEffectStructKindEQ) {
    for (int32_t i = 0; i < kEQSubEffects; ++i)
      if (m_sub[i]) QnAL_EffectSetSubEffect(id, i, m_sub[i]->CreateInstance());
  }
  return id;
}

void AudioEffectStruct::RemoveInstance(int32_t id) {
  for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
    if (*it != id) continue;
    m_instances.erase(it);
    if (Audio_LibraryReady()) QnAL_EffectDestroy(id);
    // The erase has invalidated the iterator, so the loop must not go on. An id that is not in the
    // list changes nothing.
    return;
  }
}

bool AudioEffectStruct::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  // As with the slots of a bus, the base class does not know these pointers, so they have to be
  // marked here.
  for (AudioEffectStruct* sub : m_sub) QnObjectBase::MarkObject(sub, false);
  return true;
}

// Covers this struct's own ids. The sub-effects of an EQ are collected structs themselves and
// queue theirs when they are freed.
void AudioEffectStruct::ReleaseInstances() {
  QueueDestroy(m_instances);
  m_instances.clear();
}

void AudioEffectStruct::Free(bool recycle) {
  ReleaseInstances();
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void AudioEffectStruct::FreeBatched(bool recycle, GCBatch* batch) {
  ReleaseInstances();
  FreeVarsBatched(recycle, batch);
  delete this;
}

AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, QnObjectBase* params) {
  // Keeps the arrays indexed by kind, such as kClassNames and g_EffectPrototypes, from being read
  // out of bounds.
  if (kind < 0 || kind >= kEffectStructKinds) return nullptr;
  return new AudioEffectStruct(kind, params);
}

void AudioEffectStruct_DropPending() {
  std::lock_guard<std::mutex> guard(g_PendingLock);
  g_PendingEffects.clear();
}

int32_t AudioEffectStruct_PendingCount() {
  std::lock_guard<std::mutex> guard(g_PendingLock);
  return static_cast<int32_t>(g_PendingEffects.size());
}

void AudioEffectStruct_DestroyPending() {
  std::vector<int32_t> ids;
  {
    std::lock_guard<std::mutex> guard(g_PendingLock);
    ids.swap(g_PendingEffects);
  }
  // The queue is already empty at this point, so ids taken while the library is not ready are
  // dropped and not kept for a later call.
  if (!Audio_LibraryReady()) return;
  for (int32_t id : ids) QnAL_EffectDestroy(id);
}
