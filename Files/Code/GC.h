// GC: the collector's hooks that values, objects and the object table call.
//
// LEAST FORM. This is the smallest collector that the value and object code needs: the root
// stack, the collection stamp, the current generation, the per-generation slot ranges, the
// highest released generation, the root container and a per-frame nursery. The generational
// mark-and-sweep collector with its write barrier, remembered sets, marking and collector thread
// extends this file; until then nothing is collected automatically and the write barrier only
// checks its arguments.
// Threads: main thread, except the nursery, which has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>

class QnObjectBase;
class GCObjectContainer;
struct RValue;

constexpr int32_t kGCGenerationCount = 5;
constexpr int32_t kGCOldestGeneration = 4;

// The collector's state that values and objects read.
extern uint32_t g_GCCollectionStamp;       // starts at 1; + 1 per collection cycle
extern int32_t g_GCCurrentGeneration;      // generation that new objects are registered in
extern int32_t g_GCHighestReleasedGeneration;  // -1 when none
extern bool g_GCEnabled;                   // the scripts' switch
extern GCObjectContainer* g_GCRootContainer;  // null until the game data is loaded

// Lowest and highest object-table slot ever registered in each generation (INT32_MAX and -1
// when none).
extern int32_t g_GCGenerationLowSlot[kGCGenerationCount];
extern int32_t g_GCGenerationHighSlot[kGCGenerationCount];

// Values freed on the collector's thread: slots to recycle (the thread fills it, the main thread
// splices it into the global slot free list).
struct GCBatch {
  RValue* freeHead;
  RValue* freeTail;
  int32_t freeCount;
};

void GC_WriteBarrier(QnObjectBase* owner, QnObjectBase* stored);
void GC_PushRoot(QnObjectBase* object);
void GC_PopRoots(int32_t n);
QnObjectBase* GC_TopRoot();
int32_t GC_CurrentGeneration();
void GC_NoteReleasedGeneration(QnObjectBase* object);
// Widens the slot range of a generation to include a newly registered object's slot.
void GC_NoteObjectSlot(int32_t generation, int32_t slot);
void GC_AddRoot(QnObjectBase* object);
void GC_RemoveRoot(QnObjectBase* object);
// Marks what a value names (array holder, object, accessor).
void RValue_MarkForGC(const RValue* v);

void* Nursery_Alloc(size_t n);
void Nursery_Free(void* p);
void Nursery_Reset();
