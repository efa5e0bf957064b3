// GC: the generational, incremental mark-and-sweep collector of collected objects, its write
// barrier and remembered sets, and the collector's thread with its deferred batched frees.
//
// Owns: the collector state (stamps, generations, mark stack, reached bitmap, dead list), the
// five generation records with their remembered sets, the root stack, the hand-over between the
// main thread and the collector's thread ("GC Thread"), the batch of values and slots that the
// thread gives back.
// Does not: hand out table slots or recycle objects (ObjectTable), decide what a class marks
// beyond the core classes (each class overrides MarkReachable; a function object marks its scope
// value, bound self and static object in its own override), or call script methods (a dispose
// method goes through the hook that the method-call machinery installs).
// Stores: every store of a collected value (array, object, accessor) into a slot that a collected
// object holds names that object, the holder, to the write barrier: RValue_AssignIn / RValue_CopyIn,
// RValue_NoteStored(holder, slot) after a move of the bits, or GC_WriteBarrier(holder, stored) for a
// class's own reference fields. A store that reads its holder from the root stack (RValue_Assign,
// RValue_CopyConstruct, Array_SetElement) is right only while the holder is the top root
// (GC_PushRoot); a wrong or missing holder is lost at the next young collection once the holder is
// older than the value. The heap check's store check (VORLANE_GC_VERIFY=1, stopping with
// VORLANE_GC_VERIFY_STORES=1) names the site of any store that named another holder than the one
// that holds its slot.
// Threads: everything runs on the main thread, and a collector operation called on another
// thread is refused after the thread-safety message. The collector's thread only frees objects
// that the main thread already unlinked (and clears the table slots of those handed over by slot),
// and the two threads meet only through the request and done counters: the main thread touches
// the published hand-over and reads the batch only while done = requested.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Files/Code/StoreSite.h"

class QnObjectBase;
class GCObjectContainer;
class GCArrayThing;
struct RValue;
struct RefArray;
template <typename K, typename V>
struct CHashSetMap;
using ObjectSet = CHashSetMap<QnObjectBase*, void*>;

constexpr int32_t kGCGenerationCount = 5;
constexpr int32_t kGCOldestGeneration = 4;
// A marking limit above every generation: marking enters all of them.
constexpr int32_t kGCNoMarkingLimit = 5;
// Default time budget of one collector step, microseconds.
constexpr int64_t kGCDefaultTargetFrameTime = 100;

// Collector states.
enum : int32_t {
  GC_STATE_IDLE = 0,
  GC_STATE_MARKING = 1,
  GC_STATE_DISPOSED = 2,  // the cycle ended because dispose methods ran
};

// ---- State that values, objects, built-ins and tests read --------------------------------------

extern uint32_t g_GCCollectionStamp;       // starts at 1; + 1 at the start of every cycle
extern int32_t g_GCCurrentGeneration;      // generation that new objects are registered in
extern int32_t g_GCHighestReleasedGeneration;  // -1 when none
extern bool g_GCCollectorEnabled;          // the engine's own switch; nothing runs while clear
extern bool g_GCEnabled;                   // the scripts' switch (gc_enable); cleared by -headless
extern bool g_GCCollectRequested;          // gc_collect: abandon the cycle, collect unlimited
extern int64_t g_GCTargetFrameTime;        // gc_target_frame_time, microseconds (see GC_StepBudget)
extern bool g_GCThreadSwitch;              // debug_event "MultithreadGCOn"/"MultithreadGCOff"
extern GCObjectContainer* g_GCRootContainer;  // null until the game data is loaded
extern int32_t g_GCState;
extern int32_t g_GCNextGeneration;
extern int32_t g_GCGenerationCollected;
extern int32_t g_GCFrame;
extern bool g_GCStepFinished;  // a step of the last GC_Collect ended its cycle

// Lowest and highest object-table slot of the objects registered in each generation (INT32_MAX
// and -1 when none). Every object of a generation lies within its range.
extern int32_t g_GCGenerationLowSlot[kGCGenerationCount];
extern int32_t g_GCGenerationHighSlot[kGCGenerationCount];

// One record per generation.
struct GCGeneration {
  ObjectSet* remembered;  // own objects that older ones refer to, and owners that skip over it
  QnObjectBase** rootItems;  // engine-held objects pushed as roots for the current step
  int32_t rootCount;
  int32_t rootCapacity;
  int32_t number;
  int32_t lastFrame;  // gc frame of the last collection, -1 before the first
  int32_t refTouched;
  int32_t refCollected;
  int32_t touched;
  int32_t collected;
  float refFraction;
  int32_t prevMaxAge;
  int32_t maxAge;
  int32_t promotionTarget;
  int64_t traversalTime;      // microseconds spent marking in the current cycle, -1 at start
  int64_t prevTraversalTime;  // the same for the previous cycle

  void Remember(QnObjectBase* object);
  void RememberOwner(QnObjectBase* object);
  void Forget(QnObjectBase* object);
  void Reset();
};
extern GCGeneration g_GCGenerations[kGCGenerationCount];

// ---- Batch of the collector's thread -------------------------------------------------------------

// What a batched free leaves for the main thread: value slots to recycle, string and array
// values whose counts only the main thread may drop, and array holders whose element storage
// must outlive those drops.
struct GCBatch {
  RValue* freeHead;
  RValue* freeTail;
  int32_t freeCount;
  RValue** decrefs;
  uint8_t* decrefIsMember;  // 1: a member slot to recycle after the drop; 0: an array element
  int32_t decrefCount;
  int32_t decrefCapacity;
  GCArrayThing** holders;
  int32_t holderCount;
  int32_t holderCapacity;
};

// Queues a string or array value for release on the main thread.
void GCBatch_QueueDecRef(GCBatch* batch, RValue* value, bool memberSlot);
// Queues an emptied array holder for deletion after the next drain.
void GCBatch_QueueHolder(GCBatch* batch, GCArrayThing* holder);

// ---- Hooks installed by other subsystems -----------------------------------------------------------

// Calls a dispose method with the object as self and no arguments; answers the call status
// (0 called, 1 not callable, 2 exception handled further out). It calls through the method-call
// machinery (Method_CallOnSelf); while it is null no dispose method runs and GetDisposeMethod
// answers null.
using GCDisposeCall = int32_t (*)(QnObjectBase* self, RValue* result, RValue* method);
extern GCDisposeCall g_GCDisposeCall;

// Writes the engine-held instances that are roots of every step while a room is active (the
// layer-script, camera-script and debugger evaluation instances that exist); answers how many
// (at most kGCEngineRootMax). The room and debugger code that hold them install it.
constexpr int32_t kGCEngineRootMax = 3;
using GCEngineRootsProvider = int32_t (*)(QnObjectBase** out);
extern GCEngineRootsProvider g_GCEngineRoots;

// ---- Engine-held value lists -----------------------------------------------------------------------

// A list of values that engine code keeps between frames outside every collected object (the
// queued method calls, a drop-down control's choices). A GCValueList of static duration registers
// the list's walk for the life of the process, before main; every collector step (young and old
// cycles, and the young collections nested in an old cycle) marks what the registered walks visit,
// and the heap check walks them as roots. A value kept in a registered list needs no write barrier
// and no root of its own. A walk runs on the main thread and must not change its list.
using GCValueVisit = void (*)(const RValue* value);
using GCValueWalk = void (*)(GCValueVisit visit);
struct GCValueList {
  GCValueList(const char* listName, GCValueWalk listWalk);
  GCValueList(const GCValueList&) = delete;
  GCValueList& operator=(const GCValueList&) = delete;
  const char* name;  // what the heap check's report names
  GCValueWalk walk;
  const GCValueList* next;
};
// The registered lists, most recent first (constant-initialised, so registrations in any order
// see it).
extern constinit const GCValueList* g_GCValueLists;

// ---- Write barrier and roots ---------------------------------------------------------------------

void GC_WriteBarrier(QnObjectBase* owner, QnObjectBase* stored);
void GC_PushRoot(QnObjectBase* object);
void GC_PopRoots(int32_t n);
QnObjectBase* GC_TopRoot();
int32_t GC_CurrentGeneration();
void GC_NoteReleasedGeneration(QnObjectBase* object);
// Widens the slot range of a generation to include a newly registered object's slot.
void GC_NoteObjectSlot(int32_t generation, int32_t slot);
// The object table is about to grow to `words` bitmap words: the collector's per-slot lists grow
// with it, before any slot is taken, so that noting a new slot never allocates. A refusal (which
// the allocator has reported) throws std::bad_alloc and leaves every list usable as it was.
void GC_ReserveSlotLists(int32_t words);
// A natively made object joins the collector: it takes a table slot in the current generation,
// stamped with the current cycle. The last step of its constructor, once it is whole: a constructor
// that throws after it would free a block that the table still lists. A refused slot throws and
// lists nothing. What the constructor made and registered before (an effect's sub-effects) is left
// unreached, for the next collection.
void GC_RegisterObject(QnObjectBase* object);
// GC_RegisterObject for an object that roots itself (a proxy): rooted, then listed; a refused slot
// takes the root away again.
void GC_RegisterRootedObject(QnObjectBase* object);
// A plain object was just made (QnObjectBase_Alloc): its slot is marked as one that the free phase
// may hand to the collector's thread without reading the object, and an object made while a cycle
// runs counts as reached by it.
void GC_NotePlainObject(QnObjectBase* object);
// An object gained a weak reference: its death must clear the reference on the main thread.
void GC_NoteWeakTarget(QnObjectBase* object);
// The root set. GC_AddRoot / GC_RemoveRoot give an object one plain root, not counted: a second
// add changes nothing, and one remove unroots it (and, for an instance, destroys its physics
// body, as the instance leaves the game). A holder that may share its object with another holder
// (a script value the engine keeps: the pending exception, the uncaught-exception handler, a
// queued keyframe) takes a counted hold instead: GC_HoldRoot roots on the first hold,
// GC_ReleaseRoot unroots on the last release, and neither kind of root ends the other.
void GC_AddRoot(QnObjectBase* object);
void GC_RemoveRoot(QnObjectBase* object);
void GC_HoldRoot(QnObjectBase* object);
void GC_ReleaseRoot(QnObjectBase* object);
// Forgets the object in the remembered sets of generations 0 to its own (before freeing it now).
void GC_ForgetObject(QnObjectBase* object);
// Marks what a value names (array holder, object, accessor).
void RValue_MarkForGC(const RValue* v);

// ---- Heap check ------------------------------------------------------------------------------------

// The heap check: set at start-up when the environment variable VORLANE_GC_VERIFY is "1" (tests
// may set it). While set, every collection ends its sweep with GC_VerifyHeap, and an old cycle's
// steps end after kGCVerifyStepClocks reads of the step's clock instead of at a time: the cycle
// spans many frames, so that a missed store has the time to do its harm, and each step does the
// same work in every build and on every machine. Timed steps made a sanitizer build take ten
// times as many steps as a release build, each ended by a walk of the whole heap.
extern bool g_GCVerify;
constexpr int64_t kGCVerifyStepClocks = 16;
// Walks everything reachable from the roots of a full collection and stops the process with a
// report naming the holder, the slot and the object when it reaches an object that is not in the
// object table (freed, or never registered).
void GC_VerifyHeap();
// The store check, part of the heap check: every reported store of a collected value into a slot
// outside the main thread's stack is recorded with the holder it named and its site in the source.
// When a later heap check walks the slot within another holder (the store named the wrong holder,
// or none), it names the store's site: with VORLANE_GC_VERIFY_STORES=1 it stops the process, else
// it says so on standard error once per site and goes on. A slot handed out again (a value-slot
// from the pool, an array's new items block) forgets what was recorded for it.
extern bool g_GCVerifyStores;
void GC_VerifyNoteStore(const RValue* slot, QnObjectBase* holder, bool fromRoots, StoreSite site);
void GC_VerifyForgetSlots(const void* start, size_t bytes);
// The record check, part of the heap check: array records are noted as made (by every record made,
// at the cost of one load while nothing freed is noted) and freed, and each drain stops the
// process at a queued value that names a freed record (a holder deleted while a dead value still
// named its record). It compares addresses only, so a release build stops too.
// A freed record is forgotten only once the check has seen for itself that no value still to be
// dropped names it: a drain (the thread idle) walks every object not yet freed, the table's live
// and pending slots and `unlinked` (the hand-over list), and keeps the freed records they name. It
// never asks the collector which sweeps have settled: that rule lets holders be deleted, and a
// check that shared it would be blind to its faults. The walk costs a pass over the table, so a
// drain walks only once the set holds twice what the last walk kept, kGCVerifyRecordWalkFloor
// records and a quarter of the table's objects; `now` walks regardless.
constexpr size_t kGCVerifyRecordWalkFloor = 1024;
void GC_VerifyNoteRecordMade(const RefArray* record);
void GC_VerifyNoteRecordFreed(const RefArray* record);
void GC_VerifyQueuedValues(RValue* const* values, int32_t count);
void GC_VerifyForgetRecords(QnObjectBase* const* unlinked, int32_t count, bool now);
// Freed records the check still holds, for tests; and a drain done now (the thread waited for)
// whose walk runs whatever the set's size.
size_t GC_VerifyFreedRecordCount();
void GC_VerifyForgetUnnamedRecords();
// While the check walks, the marking calls of every class hand their references to these instead.
extern bool g_gcVerifyWalking;
void GC_VerifyReach(QnObjectBase* object);
void GC_VerifyReachValue(const RValue* value);
void GC_VerifyReachMembers(QnObjectBase* object);

// ---- Collection ------------------------------------------------------------------------------------

// The frame body's entry (-1: automatic), also used at game end (4).
void GC_Collect(int32_t generation);
// A full collection with the scripts' switch held set, waiting for and draining the thread.
void GC_CollectIfEnabled();
// One step of a cycle of generation g; unlimited steps finish the cycle and free on this thread.
void GC_CollectStep(int32_t generation, int32_t frame, bool unlimited);
// Makes the game's root container and records the global object as a remembered owner of
// generation 4; the loader calls it while the current generation is 4.
void GC_InitRoots(QnObjectBase* globalObject);

// Statistics of gc_get_stats.
struct GCStats {
  int32_t objectsTouched[kGCGenerationCount];
  int32_t objectsCollected[kGCGenerationCount];
  int64_t traversalTime[kGCGenerationCount];
  int32_t collectionTime;  // the thread's last pass, microseconds
  int32_t gcFrame;
  int32_t generationCollected;
  int32_t generationCount;
  bool stepFinished;
};
void GC_GetStats(GCStats* out);

// ---- Collector thread and deferred frees -------------------------------------------------------------

void GC_StartThread();
// Stops and joins the collector's thread after its last hand-over was freed and drained, and
// deletes the holders still waiting; the finaliser of a run. The thread may be started again.
void GC_Shutdown();
bool GC_ThreadRunning();
int GC_ThreadFreeArrays(void* thread);
void GC_DrainDeferredFrees();
void GC_WaitForThread();
void GC_DrainAndReset();
// Drops the engine's pointers to the global object and the roots it holds, so that the full
// collection that follows finds them unreached.
void VM_ReleaseGlobals();
// The thread's last pass and the hand-over counters, for statistics and tests.
int32_t GC_ThreadCollectionTime();
int32_t GC_ThreadRequestCount();
int32_t GC_ThreadDoneCount();
// Objects waiting in the hand-over list, and holders waiting in the thread's batch.
int32_t GC_HandoverCount();
int32_t GC_PendingHolderCount();
// Running totals for rates: objects the thread freed and the microseconds its passes with work
// took; objects marked and the microseconds marking took on the main thread.
int64_t GC_ThreadFreedObjects();
int64_t GC_ThreadBusyMicros();
int64_t GC_MarkedObjects();
int64_t GC_MarkMicros();
