// RValue: makers, setters, copy, assign and release of script values.
//
// Invariant kept here: a value of a managed kind (string, array, object) is copied only through
// RValue_CopyManagedPayload, which takes the reference that the copy owns, and is overwritten or
// dropped only after RValue_FreeManaged gave its reference back. Objects carry no count; they
// are collected, so copies only tell the collector about the new owner.
// Threads: main thread (string drops lock the memory manager, see RefString.cpp).
#include "Files/Code/RValue.h"

#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"

namespace {
constexpr uint32_t kAssetTypeBase = 0x1000000;
constexpr uint32_t kAssetRefInstanceTag = 14;
constexpr uint32_t kAssetRefParticleInstanceTag = 15;
constexpr uint32_t kAssetRefInstanceType = 0x4000001;
constexpr uint32_t kAssetRefParticleInstanceType = 0x4000004;

const char* const kValueKindNames[] = {
    "number", "string", "array", "ptr",    "vec3", "undefined", "struct",   "int32",
    "vec4",   "vec44",  "int64", "accessor", "null", "bool",    "iterator", "ref",
};

// The collected object behind an array, object or accessor value, for the collector's
// bookkeeping when such a value is overwritten.
QnObjectBase* ValueReleasedObject(uint32_t kind, const RValue* v) {
  switch (kind) {
    case VALUE_ARRAY:
      return v->pRefArray != nullptr ? v->pRefArray->owner : nullptr;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      return v->pObj;
    default:
      return nullptr;
  }
}
}  // namespace

const char* RValue_KindName(const RValue* v) {
  uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF) return "method";
  if (kind < sizeof kValueKindNames / sizeof kValueKindNames[0]) return kValueKindNames[kind];
  return "unknown";
}

// ---- Makers ---------------------------------------------------------------------------------------

void RValue_InitUnset(RValue* v) {
  v->v64 = 0;
  v->kind = VALUE_UNSET;
}

void RValue_InitUndefined(RValue* v) {
  v->v64 = 0;
  v->kind = VALUE_UNDEFINED;
}

void RValue_InitReal(RValue* v, double d) {
  v->val = d;
  v->kind = VALUE_REAL;
}

void RValue_InitRealFromInt(RValue* v, int32_t i) { RValue_InitReal(v, static_cast<double>(i)); }
void RValue_InitRealFromFloat(RValue* v, float f) { RValue_InitReal(v, static_cast<double>(f)); }

void RValue_InitInt64(RValue* v, int64_t i) {
  v->v64 = i;
  v->kind = VALUE_INT64;
}

void RValue_InitBool(RValue* v, uint8_t truth) {
  v->val = static_cast<double>(truth);
  v->kind = VALUE_BOOL;
}

void RValue_InitObject(RValue* v, QnObjectBase* obj) {
  v->pObj = obj;
  v->kind = VALUE_OBJECT;
}

void RValue_InitAssetRef(RValue* v, uint32_t packed) {
  uint32_t tag = packed >> 24;
  uint32_t type = tag == kAssetRefInstanceTag           ? kAssetRefInstanceType
                  : tag == kAssetRefParticleInstanceTag ? kAssetRefParticleInstanceType
                                                        : kAssetTypeBase + tag;
  v->v64 = static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | (packed & 0xFFFFFFu));
  v->kind = VALUE_REF;
}

// ---- Setters --------------------------------------------------------------------------------------

void RValue_SetReal(RValue* v, double d) {
  RValue_Free(v);
  RValue_InitReal(v, d);
}

void RValue_SetRealFromInt(RValue* v, int32_t i) { RValue_SetReal(v, static_cast<double>(i)); }
void RValue_SetRealFromFloat(RValue* v, float f) { RValue_SetReal(v, static_cast<double>(f)); }

void RValue_SetInt64(RValue* v, int64_t i) {
  RValue_Free(v);
  RValue_InitInt64(v, i);
}

void RValue_SetBool(RValue* v, int truth) {
  RValue_Free(v);
  v->val = (truth & 0xFF) != 0 ? 1.0 : 0.0;
  v->kind = VALUE_BOOL;
}

void RValue_SetUndefined(RValue* v) {
  RValue_Free(v);
  RValue_InitUndefined(v);
}

// ---- Copy, assign, release ------------------------------------------------------------------------

namespace {
// Takes the count (or owner stamp) of the payload that dst now shares with src; no barrier.
void RValue_TakePayload(RValue* dst, const RValue* src) {
  switch (RValue_Kind(src)) {
    case VALUE_STRING:
      dst->pRefString = src->pRefString;
      if (src->pRefString != nullptr) ++src->pRefString->count;
      break;
    case VALUE_ARRAY: {
      RefArray* array = src->pRefArray;
      dst->pRefArray = array;
      if (array == nullptr) break;
      if (g_ArrayCopyOnWrite) {
        ++array->count;
        if (array->ownerStamp == 0) array->ownerStamp = g_ArrayOwnerStamp;
      }
      break;
    }
    case VALUE_OBJECT:
      dst->pObj = src->pObj;
      break;
    default:
      break;
  }
}

// Reports the collected object that `value` names, now held in `slot`, to the write barrier against
// the holder; the heap check records the store with its site. `fromRoots`: the holder was read from
// the root stack, not named by the store.
void RValue_ReportStore(QnObjectBase* holder, const RValue* slot, const RValue* value, bool fromRoots,
                        StoreSite site) {
  QnObjectBase* stored = nullptr;
  switch (RValue_Kind(value)) {
    case VALUE_ARRAY:
      if (value->pRefArray != nullptr) stored = value->pRefArray->owner;
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      stored = value->pObj;
      break;
    default:
      return;
  }
  if (stored == nullptr) return;
  GC_WriteBarrier(holder, stored);
  if (g_GCVerify) GC_VerifyNoteStore(slot, holder, fromRoots, site);
}

// The assignment of RValue_Assign and RValue_AssignIn, reported against `holder`.
void RValue_AssignReported(QnObjectBase* holder, RValue* dst, const RValue* src, bool fromRoots,
                           StoreSite site) {
  if (dst == src) return;
  // Take the new reference before dropping the old one, so that a source whose last other owner
  // is the destination survives the release.
  RValue copy;
  RValue_CopyBits(&copy, src);
  uint32_t newKind = RValue_Kind(src);
  bool managed = RValue_IsManagedKind(newKind);
  if (managed) RValue_TakePayload(&copy, src);
  uint32_t oldKind = RValue_Kind(dst);
  if (!managed && newKind == VALUE_UNDEFINED) {
    QnObjectBase* released = ValueReleasedObject(oldKind, dst);
    if (released != nullptr) GC_NoteReleasedGeneration(released);
  }
  if (RValue_IsManagedKind(oldKind)) RValue_FreeManaged(dst);
  RValue_CopyBits(dst, &copy);
  RValue_ReportStore(holder, dst, dst, fromRoots, site);
}

void RValue_CopyReported(QnObjectBase* holder, RValue* dst, const RValue* src, bool fromRoots, StoreSite site) {
  dst->kind = src->kind;
  dst->flags = src->flags;
  if (RValue_IsManagedKind(RValue_Kind(src))) {
    RValue_TakePayload(dst, src);
  } else {
    dst->v64 = src->v64;
  }
  RValue_ReportStore(holder, dst, dst, fromRoots, site);
}
}  // namespace

void RValue_CopyManagedPayload(RValue* dst, const RValue* src, StoreSite site) {
  RValue_TakePayload(dst, src);
  RValue_ReportStore(GC_TopRoot(), dst, src, true, site);
}

void RValue_NoteStored(QnObjectBase* holder, const RValue* slot, StoreSite site) {
  RValue_ReportStore(holder, slot, slot, false, site);
}

void RValue_CopyConstruct(RValue* dst, const RValue* src, StoreSite site) {
  RValue_CopyReported(GC_TopRoot(), dst, src, true, site);
}

void RValue_CopyIn(QnObjectBase* holder, RValue* dst, const RValue* src, StoreSite site) {
  RValue_CopyReported(holder, dst, src, false, site);
}

void RValue_Assign(RValue* dst, const RValue* src, StoreSite site) {
  RValue_AssignReported(GC_TopRoot(), dst, src, true, site);
}

void RValue_AssignIn(QnObjectBase* holder, RValue* dst, const RValue* src, StoreSite site) {
  RValue_AssignReported(holder, dst, src, false, site);
}

RValue& RValue::operator=(const RValue& other) {
  RValue_Assign(this, &other);
  return *this;
}

void RValue_Free(RValue* v) {
  if (RValue_IsManagedKind(RValue_Kind(v))) RValue_FreeManaged(v);
}

void RValue_FreeNoExcept(RValue* v) noexcept { RValue_Free(v); }

void RValue_FreeManaged(RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_STRING:
      if (v->pRefString != nullptr) RefString_DecRef(v->pRefString);
      v->pRefString = nullptr;
      break;
    case VALUE_ARRAY: {
      RefArray* array = v->pRefArray;
      if (g_ArrayCopyOnWrite && array != nullptr) {
        --array->count;
        if (array->ownerStamp == 0) array->ownerStamp = g_ArrayOwnerStamp;
      }
      break;
    }
    case VALUE_PTR:
      if ((v->flags & kValueOwnsPointer) != 0 && v->ptr != nullptr) {
        delete static_cast<OwnedNativeObject*>(v->ptr);
        v->ptr = nullptr;
      }
      break;
    default:
      break;
  }
}

// ---- Readers --------------------------------------------------------------------------------------

double RValue_RealOf(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
bool RValue_TruthOf(const RValue* v) { return RValue_ToBool(v); }
bool RValue_TruthOfB(const RValue* v) { return RValue_ToBool(v); }
int32_t RValue_Int32Of(const RValue* v) { return RValue_ToInt32(v); }

const char* RValue_StringOrEmpty(const RValue* v) {
  if (RValue_Kind(v) != VALUE_STRING || v->pRefString == nullptr || v->pRefString->text == nullptr) return "";
  return v->pRefString->text;
}
