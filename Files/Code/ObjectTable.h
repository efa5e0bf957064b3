// ObjectTable: the global table of collected objects, the per-kind free lists through which
// plain objects are recycled, the pool of 16-byte value slots that member maps point at, and the
// small collected classes of the core (array holders, object containers, weak references).
//
// Owns: the table's slots, ranges and alive bitmap; the free lists; the value-slot chunks.
// Does not: decide what is reachable (GC), or free objects on its own (the collector calls it).
// Threads: the table, the free lists and the global slot free list are main-thread only; the
// slot pool's chunks have their own lock because the collector's thread also takes slots.
#pragma once

#include <cstdint>

#include "Files/Code/QnObject.h"

// Object kinds.
enum : int32_t {
  OBJECT_KIND_PLAIN = 0,
  OBJECT_KIND_INSTANCE = 1,
  OBJECT_KIND_ACCESSOR = 2,
  OBJECT_KIND_SCRIPTREF = 3,
  OBJECT_KIND_PROPERTY = 4,
  OBJECT_KIND_ARRAY = 5,
  OBJECT_KIND_WEAKREF = 6,
  OBJECT_KIND_CONTAINER = 7,
  OBJECT_KIND_KEYFRAME_STORE = 15,
  OBJECT_KIND_KEYFRAME = 16,
  OBJECT_KIND_ZIP = 28,
  OBJECT_KIND_PROTOTYPE = 29,
};
constexpr int32_t kObjectKindCount = 30;

struct GCObjectTable {
  QnObjectBase** slots;
  int32_t capacity;
  int32_t used;
  int32_t searchHint;
  int32_t* freeRanges;  // pairs {next slot, last slot}
  int32_t freeRangeCount;  // int32 values on the stack, two per range
  uint32_t* alive;
  // Slots of dead plain objects handed to the collector's thread by their slot numbers: the thread
  // reads each object from its slot and clears the slot, so the main thread neither reads nor
  // writes such a slot (nor grows the table under the thread) until the drain has cleared its bit.
  // A slot is free exactly while both its alive and its pending bit are clear.
  uint32_t* pending;
  int32_t pendingCount;
  int32_t bitmapWords;
  // One byte per slot (rounded up to whole bitmap words) that the collector reads instead of the
  // object: the generation in the low bits, and kSlotPlain while the slot holds a plain object
  // that nothing but the collector's thread needs to see when it dies (no weak references, in no
  // remembered set). Zero for every slot that GCObjectTable_Add hands out; registering the object
  // notes its generation (GC_NoteObjectSlot), and the collector sets the rest.
  uint8_t* slotInfo;
};

extern GCObjectTable g_GCObjectTable;
constexpr uint8_t kSlotGenerationMask = 0x7;
constexpr uint8_t kSlotPlain = 0x80;
// Heads of the per-kind free lists (only kinds 0, 2 and 4 are ever put on them).
extern QnObjectBase* g_ObjectFreeLists[kObjectKindCount];

int32_t GCObjectTable_Add(QnObjectBase* object);
// Whether a slot is taken: by a live object, or by a dead one that the collector's thread has yet
// to clear.
inline bool GCObjectTable_SlotTaken(const GCObjectTable& t, int32_t slot) {
  return (((t.alive[slot >> 5] | t.pending[slot >> 5]) >> (slot & 31)) & 1u) != 0;
}
inline bool GCObjectTable_SlotAlive(const GCObjectTable& t, int32_t slot) {
  return slot >= 0 && slot < t.capacity && ((t.alive[slot >> 5] >> (slot & 31)) & 1u) != 0;
}
void GCObjectTable_Release(int32_t slot);
// Empties the table (slots, ranges, bitmap) without touching the objects; for a new run and tests.
void GCObjectTable_Reset();

QnObjectBase* QnObjectBase_Alloc(int32_t variableCount, int32_t defaultMemberKind, int32_t objectKind);
void QnObjectBase_FreePooledObjects();

// ---- Value slots --------------------------------------------------------------------------------

RValue* RValuePool_Alloc();
void RValuePool_Release(RValue* slot, GCBatch* batch);
// Puts a chain of released slots (linked through their payloads) in front of the main thread's
// free list.
void RValuePool_SpliceFree(RValue* head, RValue* tail, int32_t count);
int64_t RValuePool_GetBytes();

// ---- Arrays -------------------------------------------------------------------------------------

inline RValue* Array_GetItem(RefArray* array, int32_t i) { return &array->items[i]; }
inline int32_t Array_GetLength(const RefArray* array) { return array->length; }

// ---- Core collected classes -----------------------------------------------------------------------

// Holder of one array record; the record's owner points back here.
class GCArrayThing : public QnObjectBase {
 public:
  RefArray* array;

  GCArrayThing();
  ~GCArrayThing() override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
};

// Keeps every object of its set alive (the root container, engine proxies).
class GCObjectContainer : public QnObjectBase {
 public:
  ObjectSet* set;

  GCObjectContainer();
  ~GCObjectContainer() override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
};

// A reference that does not keep its target alive; reads through its "ref" property.
class CWeakRef : public QnObjectBase {
 public:
  QnObjectBase* target = nullptr;
  // Where this reference sits in its target's list while listed there, so that leaving the list
  // takes no search (a target with n references dropped one by one would otherwise cost n^2).
  uint32_t targetIndex = 0;

  CWeakRef();
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  void PreFree() override;
  // Leaves the current target's list (unless it is the new one) and points at the new target.
  void Unregister(QnObjectBase* newTarget);
};

bool RValue_IsCallable(const RValue* v);
