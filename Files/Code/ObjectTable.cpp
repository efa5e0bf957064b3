// ObjectTable: the object table, per-kind recycling, the value-slot pool and the core collected
// classes (array holder, object container, weak reference).
//
// Invariants: a slot whose pending bit is clear is non-null exactly while its alive bit is set,
// and `used` counts the alive slots; a pending slot belongs to the collector's thread until the
// drain clears its bit (`pendingCount` counts them), so used + pendingCount slots are taken; every
// entry of the free-range stack names slots that were free when it was pushed (a stale entry is
// skipped when its slot is taken); an object on a free list holds no table slot.
// Threads: main thread, except the value-slot chunks, which the pool lock guards, and the pending
// slots, which the collector's thread clears while it works.
#include "Files/Code/ObjectTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FunctionTable.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

GCObjectTable g_GCObjectTable = {};
QnObjectBase* g_ObjectFreeLists[kObjectKindCount] = {};

namespace {
// Value-slot chunks: 1 MiB of 16-byte slots behind a 16-byte header, never returned.
constexpr size_t kValueSlotChunkBytes = 1048576;
constexpr size_t kValueSlotSize = sizeof(RValue);
constexpr int32_t kValueSlotsPerChunk = static_cast<int32_t>(kValueSlotChunkBytes / kValueSlotSize) - 1;
constexpr size_t kValueSlotChunkHeader = 16;
constexpr unsigned char kValueSlotFiller = 0x78;
// Reference type of script references.
constexpr uint32_t kRefTypeScriptId = 0x1000005;

struct ValueSlotPool {
  void* chunks;     // most recent chunk; chunks chain through their first word
  RValue* freeList;  // free slots chain through their payload
  int32_t usedCount;
  int32_t freeCount;
  std::mutex lock;
};
ValueSlotPool g_valueSlotPool;

// The main thread's own free list in front of the pool.
RValue* g_valueSlotFreeHead = nullptr;
int32_t g_valueSlotFreeCount = 0;

RValue* ValueSlot_Next(RValue* slot) { return static_cast<RValue*>(slot->ptr); }

constexpr size_t kValueSlotChunkBlockBytes = kValueSlotChunkBytes + kValueSlotSize + kValueSlotChunkHeader;

// Made without the pool's lock: a refused chunk's report reads the pool's figures under it.
unsigned char* ValueSlotPool_NewChunk() {
  auto* chunk = static_cast<unsigned char*>(::operator new(kValueSlotChunkBlockBytes));
  memset(chunk + kValueSlotChunkHeader, kValueSlotFiller, kValueSlotChunkBlockBytes - kValueSlotChunkHeader);
  return chunk;
}

// Under the pool's lock.
void ValueSlotPool_AddChunk(unsigned char* chunk) {
  *reinterpret_cast<void**>(chunk) = g_valueSlotPool.chunks;
  g_valueSlotPool.chunks = chunk;
  uintptr_t first = reinterpret_cast<uintptr_t>(chunk) + kValueSlotChunkHeader + kValueSlotSize;
  first &= ~static_cast<uintptr_t>(kValueSlotSize - 1);
  auto* slots = reinterpret_cast<RValue*>(first);
  for (int32_t i = 0; i < kValueSlotsPerChunk; ++i) {
    slots[i].ptr = g_valueSlotPool.freeList;
    g_valueSlotPool.freeList = &slots[i];
  }
  g_valueSlotPool.freeCount += kValueSlotsPerChunk;
}

// ---- Object table -------------------------------------------------------------------------------

// Grows one of the table's arrays to `bytes`, zeroing what lies past `keptBytes`. A refusal (which
// the allocator has reported) leaves the array as it was and throws; an array grown before it only
// has room that the unchanged capacity does not yet use.
template <typename T>
void GCObjectTable_GrowArray(T*& items, size_t keptBytes, size_t bytes) {
  auto* grown = static_cast<T*>(VL_REALLOC(items, bytes));
  if (grown == nullptr) throw std::bad_alloc();
  items = grown;
  memset(reinterpret_cast<uint8_t*>(items) + keptBytes, 0, bytes - keptBytes);
}

void GCObjectTable_Grow() {
  GCObjectTable& t = g_GCObjectTable;
  // The collector's thread may be clearing pending slots of the array that is about to move.
  if (t.pendingCount > 0) GC_WaitForThread();
  const auto oldCapacity = static_cast<size_t>(t.capacity);
  const auto capacity = static_cast<size_t>((t.capacity * 3 + 3) / 2);
  const auto oldWords = static_cast<size_t>(t.bitmapWords);
  const size_t words = (capacity + 31) / 32;
  // First, so that a refusal leaves the table as it was: the collector's lists of every slot.
  GC_ReserveSlotLists(static_cast<int32_t>(words));
  GCObjectTable_GrowArray(t.slots, sizeof(QnObjectBase*) * oldCapacity, sizeof(QnObjectBase*) * capacity);
  GCObjectTable_GrowArray(t.freeRanges, sizeof(int32_t) * 2 * oldCapacity, sizeof(int32_t) * 2 * capacity);
  GCObjectTable_GrowArray(t.alive, sizeof(uint32_t) * oldWords, sizeof(uint32_t) * words);
  GCObjectTable_GrowArray(t.pending, sizeof(uint32_t) * oldWords, sizeof(uint32_t) * words);
  GCObjectTable_GrowArray(t.slotInfo, oldCapacity, words * 32);
  t.freeRanges[t.freeRangeCount++] = static_cast<int32_t>(oldCapacity);
  t.freeRanges[t.freeRangeCount++] = static_cast<int32_t>(capacity) - 1;
  t.bitmapWords = static_cast<int32_t>(words);
  t.capacity = static_cast<int32_t>(capacity);
}

int32_t GCObjectTable_TakeFromRanges() {
  GCObjectTable& t = g_GCObjectTable;
  while (t.freeRangeCount >= 2) {
    int32_t* range = &t.freeRanges[t.freeRangeCount - 2];
    int32_t n = range[0];
    if (n + 1 > range[1]) {
      t.freeRangeCount -= 2;
    } else {
      range[0] = n + 1;
    }
    if (n >= 0 && n < t.capacity && !GCObjectTable_SlotTaken(t, n)) return n;
  }
  return -1;
}

int32_t GCObjectTable_Scan() {
  GCObjectTable& t = g_GCObjectTable;
  int32_t s = t.searchHint < 0 || t.searchHint >= t.capacity ? 0 : t.searchHint;
  for (int32_t i = 0; i < t.capacity; ++i) {
    if (!GCObjectTable_SlotTaken(t, s)) return s;
    if (++s == t.capacity) s = 0;
  }
  return -1;
}

// Registers an object made by a constructor: table slot, generation, creation stamp.
void Object_Register(QnObjectBase* object, int32_t kind) {
  object->objectKind = kind;
  object->tableSlot = GCObjectTable_Add(object);
  object->generation = GC_CurrentGeneration();
  object->creationStamp = g_GCCollectionStamp;
  GC_NoteObjectSlot(object->generation, object->tableSlot);
}
}  // namespace

int32_t GCObjectTable_Add(QnObjectBase* object) {
  GCObjectTable& t = g_GCObjectTable;
  if (t.used + t.pendingCount >= t.capacity) GCObjectTable_Grow();
  int32_t slot = GCObjectTable_TakeFromRanges();
  if (slot < 0) slot = GCObjectTable_Scan();
  if (slot < 0) {
    // used + pending < capacity guarantees a free slot; not finding one means the table is corrupt.
    fprintf(stderr, "object table corrupt: %d of %d slots used and none free\n", t.used, t.capacity);
    abort();
  }
  t.slots[slot] = object;
  t.slotInfo[slot] = 0;
  t.searchHint = slot;
  t.alive[slot >> 5] |= 1u << (slot & 31);
  ++t.used;
  return slot;
}

void GCObjectTable_Release(int32_t slot) {
  GCObjectTable& t = g_GCObjectTable;
  // A pending slot belongs to the collector's thread until the drain frees it.
  if (slot < 0 || slot >= t.capacity || ((t.pending[slot >> 5] >> (slot & 31)) & 1u) != 0) return;
  if (t.slots[slot] == nullptr) return;
  t.slots[slot] = nullptr;
  // Two values per slot always fit; a full stack only loses a hint that the scan still finds.
  if (t.freeRangeCount + 2 <= 2 * t.capacity) {
    t.freeRanges[t.freeRangeCount++] = slot;
    t.freeRanges[t.freeRangeCount++] = slot;
  }
  if (slot < t.searchHint) t.searchHint = slot;
  t.alive[slot >> 5] &= ~(1u << (slot & 31));
  --t.used;
}

void GCObjectTable_Reset() {
  GCObjectTable& t = g_GCObjectTable;
  VL_FREE(t.slots);
  VL_FREE(t.freeRanges);
  VL_FREE(t.alive);
  VL_FREE(t.pending);
  VL_FREE(t.slotInfo);
  t = GCObjectTable{};
}

// ---- Allocation and recycling ---------------------------------------------------------------------

QnObjectBase* QnObjectBase_Alloc(int32_t variableCount, int32_t defaultMemberKind, int32_t objectKind) {
  QnObjectBase* object = nullptr;
  if (objectKind >= 0 && objectKind < kObjectKindCount && g_ObjectFreeLists[objectKind] != nullptr &&
      !MemoryManager_RefusePoolTake()) {
    object = g_ObjectFreeLists[objectKind];
    g_ObjectFreeLists[objectKind] = object->freeNext;
    if (object->freeNext != nullptr) object->freeNext->freePrev = nullptr;
    if (object->varCountMax < variableCount) object->varCountMax = variableCount;
    object->varCount = variableCount;
    object->freeNext = nullptr;
    object->freePrev = nullptr;
    object->prototype = nullptr;
    object->defaultMemberKind = defaultMemberKind;
  } else {
    object = new QnObjectBase(variableCount, defaultMemberKind);
  }
  try {
    Object_Register(object, objectKind);
  } catch (...) {
    // A refused slot: the object, new or taken from its free list, is no one's.
    delete object;
    throw;
  }
  object->flags = kObjectExtensible;
  GC_NotePlainObject(object);
  return object;
}

void QnObjectBase_FreePooledObjects() {
  for (QnObjectBase*& head : g_ObjectFreeLists) {
    while (head != nullptr) {
      QnObjectBase* next = head->freeNext;
      delete head;
      head = next;
    }
  }
}

// ---- Value slots --------------------------------------------------------------------------------

RValue* RValuePool_Alloc() {
  const bool refused = MemoryManager_RefusePoolTake();
  if (g_valueSlotFreeHead != nullptr && !refused) {
    RValue* slot = g_valueSlotFreeHead;
    g_valueSlotFreeHead = ValueSlot_Next(slot);
    --g_valueSlotFreeCount;
    // A slot handed out again belongs to a new holder: what the store check recorded is stale.
    if (g_GCVerify) GC_VerifyForgetSlots(slot, sizeof(RValue));
    return slot;
  }
  std::unique_lock<std::mutex> lock(g_valueSlotPool.lock);
  if (g_valueSlotPool.freeList == nullptr || refused) {
    lock.unlock();
    unsigned char* chunk = ValueSlotPool_NewChunk();
    lock.lock();
    ValueSlotPool_AddChunk(chunk);
  }
  RValue* slot = g_valueSlotPool.freeList;
  g_valueSlotPool.freeList = ValueSlot_Next(slot);
  --g_valueSlotPool.freeCount;
  ++g_valueSlotPool.usedCount;
  if (g_GCVerify) GC_VerifyForgetSlots(slot, sizeof(RValue));
  return slot;
}

void RValuePool_Release(RValue* slot, GCBatch* batch) {
  if (slot == nullptr) return;
  if (batch != nullptr) {
    slot->ptr = batch->freeHead;
    if (batch->freeHead == nullptr) batch->freeTail = slot;
    batch->freeHead = slot;
    ++batch->freeCount;
    return;
  }
  slot->ptr = g_valueSlotFreeHead;
  g_valueSlotFreeHead = slot;
  ++g_valueSlotFreeCount;
}

void RValuePool_SpliceFree(RValue* head, RValue* tail, int32_t count) {
  if (head == nullptr || tail == nullptr) return;
  tail->ptr = g_valueSlotFreeHead;
  g_valueSlotFreeHead = head;
  g_valueSlotFreeCount += count;
}

int64_t RValuePool_GetBytes() {
  int64_t poolFree;
  {
    std::lock_guard<std::mutex> lock(g_valueSlotPool.lock);
    poolFree = g_valueSlotPool.freeCount;
  }
  return (static_cast<int64_t>(g_valueSlotFreeCount) + poolFree) * static_cast<int64_t>(kValueSlotSize);
}

// ---- GCArrayThing ---------------------------------------------------------------------------------

GCArrayThing::GCArrayThing() : QnObjectBase(0, VALUE_UNSET) {
  // Refusals (reported by the allocator) throw with nothing listed; the destructor, which would
  // free the record, does not run for a constructor that throws.
  array = static_cast<RefArray*>(VL_ALLOC(sizeof(RefArray)));
  if (array == nullptr) throw std::bad_alloc();
  array->owner = this;
  bool noted = false;
  try {
    GC_VerifyNoteRecordMade(array);
    noted = true;
    Object_Register(this, OBJECT_KIND_ARRAY);
  } catch (...) {
    if (noted) GC_VerifyNoteRecordFreed(array);
    VL_FREE(array);
    throw;
  }
}

GCArrayThing::~GCArrayThing() {
  if (array != nullptr) {
    for (int32_t i = 0; i < array->length; ++i) {
      RValue_Free(&array->items[i]);
      RValue_InitUndefined(&array->items[i]);
    }
    VL_FREE(array->items);
    if (g_GCVerify) GC_VerifyNoteRecordFreed(array);
    VL_FREE(array);
    array = nullptr;
  }
}

bool GCArrayThing::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  if (array != nullptr) {
    for (int32_t i = 0; i < array->length; ++i) RValue_MarkForGC(&array->items[i]);
  }
  return true;
}

void GCArrayThing::Free(bool recycle) {
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void GCArrayThing::FreeBatched(bool recycle, GCBatch* batch) {
  if (batch == nullptr) {
    Free(recycle);
    return;
  }
  FreeVarsBatched(recycle, batch);
  // String and array elements are dropped by the main thread, reading them in place: the holder
  // and its storage live on until the thread's next pass with work, after that drain.
  if (array != nullptr) {
    for (int32_t i = 0; i < array->length; ++i) {
      RValue* element = &array->items[i];
      uint32_t kind = RValue_Kind(element);
      if (kind == VALUE_STRING || kind == VALUE_ARRAY) {
        GCBatch_QueueDecRef(batch, element, false);
      } else {
        RValue_Free(element);
        RValue_InitUndefined(element);
      }
    }
    array->length = 0;
  }
  GCBatch_QueueHolder(batch, this);
}

// ---- GCObjectContainer ----------------------------------------------------------------------------

GCObjectContainer::GCObjectContainer() : QnObjectBase(0, VALUE_UNSET) {
  set = ObjectSet_Create(8);
  try {
    Object_Register(this, OBJECT_KIND_CONTAINER);
  } catch (...) {
    // The destructor, which would free the set, does not run for a constructor that throws.
    ObjectSet_Destroy(set);
    set = nullptr;
    throw;
  }
}

GCObjectContainer::~GCObjectContainer() {
  ObjectSet_Destroy(set);
  set = nullptr;
}

bool GCObjectContainer::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  for (int32_t i = 0; i < set->capacity; ++i) {
    if (set->entries[i].hash != 0) MarkObject(set->entries[i].key, false);
  }
  return true;
}

void GCObjectContainer::Free(bool recycle) {
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void GCObjectContainer::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- CWeakRef -------------------------------------------------------------------------------------

namespace {
RValue* WeakRef_RefGetter(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  int64_t index = argc > 0 && args != nullptr && args[0] != nullptr ? args[0]->v64 : kWholeValueIndex;
  if (static_cast<int32_t>(index) != kWholeValueIndex) {
    Error_Show("trying to index a property which is not an array");
    return result;
  }
  QnObjectBase* target = self != nullptr && self->objectKind == OBJECT_KIND_WEAKREF
                             ? static_cast<CWeakRef*>(self)->target
                             : nullptr;
  RValue_Free(result);
  if (target != nullptr) {
    RValue_InitObject(result, target);
  } else {
    RValue_InitUndefined(result);
  }
  result->flags = 0;
  return result;
}
}  // namespace

CWeakRef::CWeakRef() : QnObjectBase(0, VALUE_UNSET) {
  // Built whole before it is listed: a refusal throws out of the `new` that made it, which frees
  // the block, so nothing may name it yet (the base's destructor drops the members made so far; a
  // property object already made is listed, unreached, and the next collection takes it). The
  // barrier is told of the stores again once the listing has given the reference its generation.
  objectKind = OBJECT_KIND_WEAKREF;
  Struct_InitPlain(this);
  className = "WeakRef";
  RValue* ref = QnObjectBase_FindOrAllocMemberByName(this, "ref");
  RValue_Free(ref);
  QnObjectBase* property = PropertyObject_Create(this, WeakRef_RefGetter, nullptr);
  RValue_InitObject(ref, property);
  Object_Register(this, OBJECT_KIND_WEAKREF);
  GC_WriteBarrier(this, prototype);
  GC_WriteBarrier(this, property);
}

void CWeakRef::Unregister(QnObjectBase* newTarget) {
  if (target != nullptr && target != newTarget) {
    // The last entry takes the leaver's place; nothing relies on the list's order.
    uint32_t i = targetIndex;
    if (i >= target->weakRefCount || target->weakRefs[i] != this) {
      // Not listed through AddWeakRef: find it the slow way.
      for (i = 0; i < target->weakRefCount; ++i) {
        if (target->weakRefs[i] == this) break;
      }
    }
    if (i < target->weakRefCount) {
      CWeakRef* moved = target->weakRefs[--target->weakRefCount];
      target->weakRefs[i] = moved;
      moved->targetIndex = i;
    }
  }
  target = newTarget;
}

void CWeakRef::PreFree() {
  Unregister(nullptr);
  QnObjectBase::PreFree();
}

void CWeakRef::Free(bool recycle) {
  QnObjectBase::Free(recycle);
  delete this;
}

void CWeakRef::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// ---- Callable test --------------------------------------------------------------------------------

bool RValue_IsCallable(const RValue* v) {
  if (v->kind == VALUE_OBJECT) return v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
  uint32_t kind = RValue_Kind(v);
  bool number = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
  bool scriptRef = kind == VALUE_REF && static_cast<uint32_t>(static_cast<uint64_t>(v->v64) >> 32) == kRefTypeScriptId;
  if (!number && !scriptRef) return false;
  int32_t n = RValue_ToInt32(v);
  if (n >= 0 && n < Function_GetCount()) return true;
  if (n >= kScriptIdBase && Script_Exists(n - kScriptIdBase)) return true;
  return n > kExtensionIdBase && Extension_GetFunctionName(n - kExtensionIdBase) != nullptr;
}
