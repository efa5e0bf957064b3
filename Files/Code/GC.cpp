// GC: the generational collector and its thread (see the header).
//
// Invariants:
// - An object is marked in the cycle when its mark stamp equals the collection stamp; its bit in
//   the reached bitmap is set at the same moment. An object made during a cycle (creation stamp =
//   collection stamp) is never freed by that cycle.
// - Flag 0x10 is set exactly while an object has an unprocessed entry on the mark stack.
// - Every object of a generation lies within that generation's slot range.
// - A generation's remembered set holds its own objects that older objects refer to (flag 0x20)
//   and older owners whose references skip over it (flags 0x60); collecting the generation treats
//   the whole set as roots. Promotion moves the sets up with their objects.
// - Objects on the hand-over list hold no table slot and are unreachable; plain dead objects handed
//   over by their slots hold pending slots, which only the collector's thread reads and clears once
//   published, and which the drain frees. Only the collector's thread touches published objects,
//   until it raises the done counter; the main thread fills a fresh hand-over meanwhile, and does
//   not move the table's slot array while slots are pending.
// - A slot whose info byte says plain holds a plain object of the generation noted there, with no
//   weak reference and in no remembered set: its death needs nothing from the main thread but the
//   slot, so the free phase unlinks it without reading it, over as many steps as it takes. The
//   dead that do need the main thread are unlinked in the phase's first step, so no weak reference
//   can bring a dead object back while the rest wait.
// - String and array counts change on the main thread only: the thread queues those values in the
//   batch and the main thread drops them when it drains.
// - A cycle's compaction walk may run over several steps; the cycle stays in progress until it
//   ends. Meanwhile the objects of the promoted generations between its cursor and its end are
//   not promoted yet, and the barrier and the remembered sets count them as promoted
//   (GC_EffectiveGeneration); slots freed below the walk's end wait for it, so new objects go above.
// - A slot's info byte holds the generation of the object registered in it, for every object.
// - While an old cycle records (from its start to its remembered-set shift), objects made since it
//   began are in no remembered set and never on its mark stack: their older owners are recorded
//   instead (kObjectYoungOwner), and young collections nested between the cycle's marking slices
//   mark and free them alone, on a stack and stamp of their own (GCNest).
// - Every step, and every nested collection, marks what the engine-held value lists hold (see
//   GCValueList), and the heap check walks the same lists: an engine list of values is registered
//   once and is then a root for every kind of cycle.
#include "Files/Code/GC.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <typeinfo>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC_TestPoints.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Object/Instance.h"
#include "Files/Physics/Physics_Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner.h"
#include "Platform/Assert.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

// ---- Constants ----------------------------------------------------------------------------------

namespace {
constexpr int32_t kRememberedInitialCapacity = 16;
constexpr int32_t kRootSetMinCapacity = 8;
constexpr double kSetShrinkFactor = 1.6666666;
// Smoothing of the allocation growth that sets a step's minimum work.
constexpr float kGrowthWeight = 0.02f;
constexpr float kGrowthScale = 3.0f;
// After the minimum work the clock is read once per this many mark-stack entries.
constexpr int32_t kClockInterval = 8;
// Marking an object reads each member's value slot and the object it names, a cache miss apart:
// the members of a map this large may be marked over several steps, the clock read once per
// kMarkMemberClock members.
constexpr int32_t kMarkLargeMap = 64;
constexpr int32_t kMarkMemberClock = 4;
// A step's compaction moves at most about this many objects of older generations down into holes
// below the compacted generations (each move touches a cold object); with more, those holes are
// left for new objects and for the next unlimited collection.
constexpr int32_t kCompactOlderBound = 16384;
// A compaction slice reads the clock once per this many objects walked.
constexpr int32_t kCompactClockObjects = 64;
constexpr int64_t kFrameMargin = 2000;
constexpr double kMicrosPerSecond = 1000000.0;
// Policy thresholds.
constexpr int32_t kSmallCycleTouched = 200;
constexpr int64_t kSmallCycleTime = 500;
constexpr double kPromoteSurvivorRatio = 2.0;
constexpr double kPromoteCollectedRatio = 4.0;
constexpr double kPromoteFractionRatio = 0.5;
constexpr float kFractionGrowth = 1.1f;
constexpr double kPromoteTimeRatio = 2.0;
constexpr float kInitialRefFraction = 4096.0f;
constexpr double kSparseRange = 2.0;
constexpr int32_t kHighestAutomaticGeneration = 3;
// Collector thread.
constexpr int64_t kThreadMaxAhead = 40000;
// The longest the sleeping thread goes without looking for a published hand-over, microseconds.
constexpr int64_t kThreadPollInterval = 500;
// While the free phase unlinks plain objects the clock is read once per this many bitmap words.
constexpr int32_t kUnlinkClockWords = 16;
// Dead objects waiting for a busy thread beyond which the main thread waits for it.
constexpr int32_t kBackPressureFloor = 262144;
// The free and compaction walks touch one cold object after another: ask for the object this
// many places ahead, so that the memory reads overlap.
constexpr int32_t kPrefetchAhead = 16;
// The thread's free walk reads four levels deep (object, map, entries, values): a stage apart each.
constexpr int32_t kThreadPrefetchStage = 8;
constexpr double kThreadSleepShare = 0.7;
constexpr double kThreadSleepEase = 0.02;
// Young collections nested in an old cycle: one whose marking handles more than this many objects
// ends the nesting for the rest of the cycle (what is made meanwhile then waits for the cycle's
// end), since each nested collection marks every new survivor again.
constexpr int32_t kNestTouchCeiling = 8192;
// After a nested collection the old cycle's marking still gets this share of the budget (1/n).
constexpr int64_t kNestOldMarkShare = 4;

constexpr const char* kBarrierThreadText =
    "You are copying a struct/array to another struct/array or a data structure on a thread";
constexpr const char* kCollectorThreadText = "You are running the garbage collector on a thread";
constexpr const char* kRootThreadText = "You are changing the garbage collector's roots on a thread";
constexpr const char* kDisposeName = "@@Dispose@@";
constexpr const char* kObjectContainerName = "@@ObjectContainer@@";
}  // namespace

// ---- Global state ---------------------------------------------------------------------------------

uint32_t g_GCCollectionStamp = 1;
int32_t g_GCCurrentGeneration = 0;
int32_t g_GCHighestReleasedGeneration = -1;
bool g_GCCollectorEnabled = true;
bool g_GCEnabled = true;
bool g_GCCollectRequested = false;
int64_t g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
bool g_GCThreadSwitch = true;
GCObjectContainer* g_GCRootContainer = nullptr;
int32_t g_GCState = GC_STATE_IDLE;
int32_t g_GCNextGeneration = 0;
int32_t g_GCGenerationCollected = 0;
int32_t g_GCFrame = 0;
bool g_GCStepFinished = false;
uint64_t g_GCTestSettleSkew = 0;
std::atomic<bool> g_GCTestHoldThread{false};
int32_t g_GCGenerationLowSlot[kGCGenerationCount] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX};
int32_t g_GCGenerationHighSlot[kGCGenerationCount] = {-1, -1, -1, -1, -1};
GCGeneration g_GCGenerations[kGCGenerationCount] = {};
namespace {
int32_t GC_CallDisposeMethod(QnObjectBase* self, RValue* result, RValue* method) {
  return Method_CallOnSelf(self, result, method, 0, nullptr);
}
}  // namespace
GCDisposeCall g_GCDisposeCall = GC_CallDisposeMethod;
GCEngineRootsProvider g_GCEngineRoots = nullptr;
constinit const GCValueList* g_GCValueLists = nullptr;

GCValueList::GCValueList(const char* listName, GCValueWalk listWalk) : name(listName), walk(listWalk), next(g_GCValueLists) {
  g_GCValueLists = this;
}

// ---- File-local state -------------------------------------------------------------------------------

namespace {
struct GCMarkEntry {
  QnObjectBase* object;
  bool force;
};

// Marking.
GCMarkEntry* g_gcMarkStack = nullptr;
int32_t g_gcMarkCount = 0;
int32_t g_gcMarkCapacity = 0;
int32_t g_gcMarkScan = 0;  // next entry to process; marking resumes here
bool g_gcMarkForce = false;  // read and cleared by the next MarkReachable
// An object whose members are marked over more than one step, and where its marking goes on. The
// map's change count and entries tell whether that place still holds: an insert or removal may
// have moved an unmarked entry into the part already marked, and then the map is marked again
// whole.
struct GCPartialMark {
  QnObjectBase* object;
  const MemberMap* map;
  const MemberMap::Entry* entries;
  uint32_t changes;
  int32_t next;
};
GCPartialMark g_gcPartial{};
// Set by the marking loop for the one object whose members may stop at it; read and cleared by
// that object's MarkReachable (0: no stop).
int64_t g_gcMemberDeadline = 0;
int32_t g_gcMarkLimit = kGCNoMarkingLimit;
int32_t g_gcCycleGeneration = 0;
int32_t g_gcCycleTouched = 0;
int32_t g_gcCycleCollected = 0;
int32_t g_gcCycleMaxAge = 0;
uint32_t* g_gcReached = nullptr;
int32_t g_gcReachedWords = 0;
// The words of the reached bitmap that may hold set bits; a new cycle clears only those, since a
// young cycle sets bits in a small part of a large table.
int32_t g_gcReachedLowWord = INT_MAX;
int32_t g_gcReachedHighWord = -1;

// Under the heap check an old cycle's steps are counted, not timed: a step's clock is then the
// number of times it has been read.
int64_t g_gcStepClockReads = 0;
bool GC_CountedSteps() { return g_GCVerify && g_gcCycleGeneration >= 2; }
int64_t GC_StepClock() { return GC_CountedSteps() ? ++g_gcStepClockReads : Timing_Time(); }

// Sweep and free.
int32_t g_gcSweepLow = 0;
int32_t g_gcSweepHigh = 0;  // one past the highest slot
QnObjectBase** g_gcDead = nullptr;
int32_t g_gcDeadCount = 0;
int32_t g_gcDeadCapacity = 0;
int32_t g_gcDisposeId = -1;
bool g_gcThreadInUse = false;  // the thread switch as copied for the current cycle
// Set while the main thread runs a step: the thread pauses its freeing meanwhile. Freeing beside
// the step was measured to stretch up to one step in twelve by 100-300 microseconds.
std::atomic<bool> g_gcStandAside{false};
thread_local bool t_gcOnCollectorThread = false;
bool g_gcInStep = false;
// The first dispose method of a step that failed; reported once the step has ended.
std::unique_ptr<QnVLSException> g_gcDisposeFailure;
// A free phase spread over steps: the plain dead objects of the sweep range are unlinked from
// bitmap word g_gcFreeWord on; the sweep's live count and first dead slot wait for compaction.
bool g_gcFreeing = false;
int32_t g_gcFreeWord = 0;
int32_t g_gcFreeLive = 0;
int32_t g_gcFreeFirstDead = INT_MAX;
// The slots that a sweep left occupied in its range (survivors, objects it does not collect, dead
// that the dead list frees), while there are few and the sweep unlinked every plain dead object
// itself: a young compaction then moves just these instead of walking the whole range.
constexpr int32_t kFewKeptSlots = 256;
int32_t g_gcKeptSlots[kFewKeptSlots];
int32_t g_gcKeptCount = 0;
bool g_gcKeptComplete = false;
// Plain objects made, in all and as counted at the previous step: a step of the free phase unlinks
// at least as many as were made since, so that the dead cannot pile up faster than they go.
uint32_t g_gcPlainMade = 0;
uint32_t g_gcPlainMadeAtStep = 0;
// Plain objects made between the previous cycle's start and the current one's: the most that the
// current cycle can find dead among them. Its first free step unlinks at least that many (up to
// twice what was made since the last step), so that a cycle whose free phase took two steps does
// not leave the next one two frames' worth, and that one the next, and so on.
uint32_t g_gcPlainMadeAtCycleStart = 0;
uint32_t g_gcCycleOwed = 0;

// Compaction and promotion of a cycle, walked in slices over as many steps as the budget needs.
// The cycle stays in progress until the walk ends, so no other cycle sees a half-promoted heap.
struct GCCompaction {
  bool active = false;
  int32_t generation = 0;  // the cycle's generation
  uint32_t stamp = 0;      // the cycle's stamp: objects made during the cycle are not promoted
  bool listed = false;     // a young walk that visits only the slots its sweep left occupied
  int32_t highest = -1;    // generations 0 to this are compacted (and promoted when below g - 1)
  int32_t start = 0;
  int32_t cursor = 0;      // next slot to walk; objects of the promoted generations from here to
                           // `end` are not promoted yet
  int32_t end = -1;        // last slot of the walk
  int32_t dst = 0;         // lowest slot that may be free for the next move
  int32_t last = -1;       // final slot of the last object walked
  // The slot ranges of the compacted generations as the walk rebuilds them; until it ends, the
  // generations keep their old ranges (widened by every move), which still hold every object.
  int32_t rangeLow[kGCGenerationCount] = {};
  int32_t rangeHigh[kGCGenerationCount] = {};
};
GCCompaction g_gcCompact;

// Young collections nested in an old cycle. Nothing made during a cycle is freed by it, and an old
// cycle's marking spreads over many frames; so while it marks, the objects made since it began
// ("new": their creation stamp is the cycle's) are collected by young collections of their own
// between its slices. The old marking never pushes a new object and a nested marking pushes only
// new ones, so the two never share a mark-stack entry; a nested marking stamps with a stamp of its
// own, issued above every stamp before it. The barrier records the older owners of new objects
// (flag kObjectYoungOwner) instead of putting new objects into remembered sets: the owners are the
// nested collections' roots, and once the cycle's free phase is over the record becomes
// remembered-set entries for the generations that promotion leaves. A cycle never promotes the
// objects made during it.
struct GCNest {
  bool recording = false;  // from the start of an old cycle to its remembered-set shift
  bool enabled = false;    // nested collections may still run in this cycle
  bool marking = false;    // a nested marking (or a scan of the record) is under way
  uint32_t stamp = 0;      // the old cycle's stamp, the creation stamp of new objects
  uint32_t savedStamp = 0;
  int32_t savedLimit = 0;
  int32_t savedTouched = 0;
  ObjectSet* owners = nullptr;  // objects made before the cycle that new objects were stored into
  uint32_t* fresh = nullptr;    // one bit per slot that holds a live new object
  uint32_t* reached = nullptr;  // the nested marking's bits; clear between nested collections
  int32_t words = 0;
  int32_t low = INT_MAX;  // slot range of the new objects
  int32_t high = -1;
  uint32_t made = 0;   // new objects registered since the last nested collection
  uint32_t freed = 0;  // objects that nested collections freed since the cycle began
  // The nested marking's stack, swapped with the old marking's while a nested marking runs.
  GCMarkEntry* stack = nullptr;
  int32_t stackCount = 0;
  int32_t stackCapacity = 0;
  int32_t stackScan = 0;
};
GCNest g_gcNest;
// The highest collection stamp handed out, to a cycle or to a nested marking.
uint32_t g_gcStampIssued = 0;

// Root stack (GC_PushRoot): the top is the owner that value copies hand to the write barrier.
QnObjectBase** g_gcRootStack = nullptr;
int32_t g_gcRootCount = 0;
int32_t g_gcRootCapacity = 0;

// Budget and minimum work.
int64_t g_gcLastStepIntoFrame = 0;
int64_t g_gcLastStepDuration = 0;
float g_gcGrowth = 0.0f;
int32_t g_gcPrevUsed = 0;
bool g_gcGrowthStarted = false;

// Hand-over between the main thread and the collector's thread.
QnObjectBase** g_gcHandover = nullptr;
int32_t g_gcHandoverCount = 0;
int32_t g_gcHandoverCapacity = 0;
// The list the thread works through: the hand-over list as published, swapped out so that the
// main thread may go on unlinking into a fresh one while the thread frees.
QnObjectBase** g_gcPublishedList = nullptr;
int32_t g_gcPublishedCapacity = 0;
int32_t g_gcPublished = 0;
// Dead plain objects handed over by their slots alone: a bitmap word of the table and its dead
// slots. The main thread clears their alive bits and sets their pending bits; the thread reads
// each object from its slot and clears the slot; the drain then frees the slots.
struct GCDeadWord {
  int32_t word;
  uint32_t mask;
};
GCDeadWord* g_gcHandoverWords = nullptr;
int32_t g_gcHandoverWordCount = 0;
int32_t g_gcHandoverWordCapacity = 0;
int32_t g_gcHandoverWordObjects = 0;  // dead objects that those words name
GCDeadWord* g_gcPublishedWords = nullptr;
int32_t g_gcPublishedWordCount = 0;
int32_t g_gcPublishedWordCapacity = 0;
int32_t g_gcPublishedWordObjects = 0;
// The table's slot array as it was published; the table does not grow while the thread works on
// pending slots.
QnObjectBase** g_gcPublishedSlots = nullptr;
std::atomic<int32_t> g_gcRequested{0};
std::atomic<int32_t> g_gcDone{0};
std::atomic<int32_t> g_gcThreadCollectionTime{0};
std::atomic<int64_t> g_gcThreadFreedObjects{0};
std::atomic<int64_t> g_gcThreadBusyMicros{0};
int64_t g_gcMarkedObjects = 0;
int64_t g_gcMarkMicros = 0;
QnObjectBase* g_gcThreadKindHead[kObjectKindCount] = {};
QnObjectBase* g_gcThreadKindTail[kObjectKindCount] = {};
GCBatch g_gcBatch = {};
// Array holders whose elements the drain has dropped, on their way to deletion. A dead value that
// names a holder's record is in an object found dead by the same sweep as the holder (an older
// object that named it would have kept it), but that object may be freed later than the holder:
// plain dead objects are unlinked over several steps and freed in a later pass, and a nested
// collection frees the holders at once and its plain dead after. So a holder waits, tagged with
// the newest sweep that may have found it, until every dead object of the sweeps up to that one
// has been freed and its values dropped (GC_SettleHolders); only then is it deletable, and the
// thread's next pass (or the main thread, with the thread idle) deletes it. No record is freed
// while a queued or unfreed dead value still names it, on any path that frees.
struct GCWaitingHolder {
  GCArrayThing* holder;
  uint64_t sweep;
};
GCWaitingHolder* g_gcWaitingHolders = nullptr;
int32_t g_gcWaitingCount = 0;
int32_t g_gcWaitingCapacity = 0;
GCArrayThing** g_gcDeletableHolders = nullptr;
int32_t g_gcDeletableCount = 0;
int32_t g_gcDeletableCapacity = 0;
// Sweeps that may free objects (a cycle's, a nested collection's), counted; and the sweep of the
// oldest object in the hand-over, while it holds any.
uint64_t g_gcSweepSerial = 0;
uint64_t g_gcHandoverFirstSweep = 0;
Thread* g_gcThread = nullptr;
Mutex* g_gcTermMutex = nullptr;

// Grows an array of T by doubling from 1 so that it holds at least `need` entries. A list that
// cannot grow leaves the collector unable to go on: a refused allocation stops the process. So
// these lists are the ones no call can answer for: grown by a collection step's marking and sweep,
// by the free phase and the hand-over to the collector's thread, or by that thread, whose work was
// asked for by no script call and cannot be undone part-way; and the root and mark stacks, which
// the write barrier and a value copy grow halfway through a store that has already happened.
// What a new object needs (the nested collections' bitmaps) grows with the object table instead,
// where a refusal fails the call that asked for the slot (GC_ReserveSlotLists).
template <typename T>
void GC_Reserve(T*& items, int32_t& capacity, int32_t need) {
  if (need <= capacity) return;
  int32_t grown = capacity == 0 ? 1 : capacity;
  while (grown < need) grown *= 2;
  auto* bigger = static_cast<T*>(VL_REALLOC(items, sizeof(T) * static_cast<size_t>(grown)));
  VL_CHECK_MSG(bigger != nullptr, "the collector could not grow one of its lists (out of memory)");
  items = bigger;
  capacity = grown;
}

// Set bits of a bitmap word. The build targets every x86-64 processor, where std::popcount is a
// library call; the sweep counts a few words per 32 slots, so it counts in registers.
inline int32_t GC_CountBits(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  return static_cast<int32_t>((((x + (x >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// Both cache lines of an object header: the first holds the class and members, the second the
// collector's fields.
inline void GC_PrefetchObject(const QnObjectBase* object) {
  __builtin_prefetch(object);
  __builtin_prefetch(reinterpret_cast<const char*>(object) + 64);
}

bool GC_RefusedOffMainThread(const char* text) {
  if (IsMainThread()) return false;
  AssertMainThread(text);
  return true;
}

ObjectSet* GC_NewRememberedSet() { return ObjectSet_Create(kRememberedInitialCapacity); }

// The generation records are built on first use: the allocator may not be up during static
// initialisation of this file.
void GC_EnsureGenerations() {
  if (g_GCGenerations[0].remembered != nullptr) return;
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    GCGeneration& gen = g_GCGenerations[g];
    gen = GCGeneration{};
    gen.remembered = GC_NewRememberedSet();
    gen.number = g;
    gen.lastFrame = -1;
    gen.refFraction = kInitialRefFraction;
    gen.traversalTime = -1;
    gen.prevTraversalTime = -1;
  }
  g_gcNest.owners = GC_NewRememberedSet();
}

int32_t GC_SmallestPowerOfTwo(int32_t atLeast) {
  int32_t p = 1;
  while (p < atLeast) p *= 2;
  return p;
}

bool GC_MadeThisCycle(const QnObjectBase* o) { return o->creationStamp == g_GCCollectionStamp; }

void GC_SetReached(uint32_t* reached, int32_t slot) {
  int32_t w = slot >> 5;
  reached[w] |= 1u << (slot & 31);
  if (w < g_gcReachedLowWord) g_gcReachedLowWord = w;
  if (w > g_gcReachedHighWord) g_gcReachedHighWord = w;
}
bool GC_Marked(const QnObjectBase* o) { return o->markStamp == g_GCCollectionStamp; }

// The generation an object belongs to for the write barrier and the remembered sets: while a
// compaction walk is under way, an object that the walk will still promote counts as promoted,
// since the remembered sets were already moved up for it.
int32_t GC_EffectiveGeneration(const QnObjectBase* o) {
  int32_t g = o->generation;
  const GCCompaction& c = g_gcCompact;
  if (!c.active || g >= c.generation - 1 || o->creationStamp == c.stamp) return g;
  return o->tableSlot >= c.cursor && o->tableSlot <= c.end ? g + 1 : g;
}

// The object's death now needs the main thread (remembered sets, weak references).
void GC_SlotNotPlain(const QnObjectBase* o) {
  int32_t s = o->tableSlot;
  if (GCObjectTable_SlotAlive(g_GCObjectTable, s) && g_GCObjectTable.slots[s] == o) g_GCObjectTable.slotInfo[s] &= ~kSlotPlain;
}

// Dead objects waiting in the hand-over, by object and by slot.
int32_t GC_HandoverTotal() { return g_gcHandoverCount + g_gcHandoverWordObjects; }

// Called before dead objects of the current sweep go into the hand-over: an empty hand-over's
// oldest object is of this sweep.
void GC_NoteHandoverSweep() {
  if (GC_HandoverTotal() == 0) g_gcHandoverFirstSweep = g_gcSweepSerial;
}

void GC_SlotSetGeneration(int32_t slot, int32_t generation) {
  uint8_t& info = g_GCObjectTable.slotInfo[slot];
  info = static_cast<uint8_t>((info & ~kSlotGenerationMask) | (std::min(generation, kGCOldestGeneration) & kSlotGenerationMask));
}

bool GC_IsNew(const QnObjectBase* o) { return g_gcNest.recording && o->creationStamp == g_gcNest.stamp; }

// Grows the nested collections' bitmaps to `words` words; the added words start clear. Called as
// the object table grows (GC_ReserveSlotLists), where a refusal fails the call that asked for the
// slot: it throws, and the bitmaps keep their size and bits (a bitmap grown before the other's
// refusal only has room its unchanged word count does not use yet).
void GC_NestEnsureWords(int32_t words) {
  GCNest& n = g_gcNest;
  if (words <= n.words) return;
  size_t bytes = sizeof(uint32_t) * static_cast<size_t>(words);
  auto* fresh = static_cast<uint32_t*>(VL_REALLOC(n.fresh, bytes));
  if (fresh == nullptr) throw std::bad_alloc();
  n.fresh = fresh;
  auto* reached = static_cast<uint32_t*>(VL_REALLOC(n.reached, bytes));
  if (reached == nullptr) throw std::bad_alloc();
  n.reached = reached;
  size_t added = sizeof(uint32_t) * static_cast<size_t>(words - n.words);
  memset(n.fresh + n.words, 0, added);
  memset(n.reached + n.words, 0, added);
  n.words = words;
}

// A new object took a slot while an old cycle records. The bitmaps already cover every slot of
// the table: they grow with it, before the slot was taken, and a refusal here could only stop.
void GC_NestNoteSlot(int32_t slot) {
  GCNest& n = g_gcNest;
  int32_t w = slot >> 5;
  VL_ASSERT(w < n.words);
  n.fresh[w] |= 1u << (slot & 31);
  n.low = std::min(n.low, slot);
  n.high = std::max(n.high, slot);
  ++n.made;
}

// An object made before the old cycle now holds a new one: a root of the nested collections, and
// read by the main thread when it dies.
void GC_NestNoteOwner(QnObjectBase* owner) {
  if ((owner->flags & kObjectYoungOwner) != 0) return;
  owner->flags |= kObjectYoungOwner;
  GC_SlotNotPlain(owner);
  ObjectSet_Insert(g_gcNest.owners, owner, nullptr);
}

void GC_NestForgetOwner(QnObjectBase* owner) {
  if ((owner->flags & kObjectYoungOwner) == 0) return;
  ObjectSet_Remove(g_gcNest.owners, owner);
  owner->flags &= ~kObjectYoungOwner;
}

}  // namespace

// ---- Generation records ---------------------------------------------------------------------------------

void GCGeneration::Remember(QnObjectBase* object) {
  GC_SlotNotPlain(object);
  ObjectSet_Insert(remembered, object, nullptr);
}

void GCGeneration::RememberOwner(QnObjectBase* object) {
  GC_SlotNotPlain(object);
  object->flags |= kObjectRemembered | kObjectRememberedOwner;
  ObjectSet_Insert(remembered, object, nullptr);
}

void GCGeneration::Forget(QnObjectBase* object) { ObjectSet_Remove(remembered, object); }

void GCGeneration::Reset() {
  // The entries lose their remembered flags with the set, so that the flags keep saying where an
  // object is recorded.
  for (int32_t i = 0; i < remembered->capacity; ++i) {
    auto& e = remembered->entries[i];
    if (e.hash == 0) continue;
    if (remembered->entryCallback != nullptr) remembered->entryCallback(&e);
    e.key->flags &= ~(kObjectRemembered | kObjectRememberedOwner);
  }
  int32_t capacity = remembered->capacity;
  ObjectSet::EntryCallback callback = remembered->entryCallback;
  remembered->Release();
  remembered->ResetSet(capacity);
  remembered->entryCallback = callback;
  rootCount = 0;
  g_GCGenerationLowSlot[number] = INT_MAX;
  g_GCGenerationHighSlot[number] = -1;
  refTouched = refCollected = touched = collected = 0;
  refFraction = kInitialRefFraction;
  prevMaxAge = maxAge = 0;
  promotionTarget = 0;
  // As GC_EnsureGenerations leaves them. The gc frame starts again at 0: a cycle of the ended game
  // would otherwise stand for this generation's last one, so that its first cycle took no reference
  // and none was taken again until the frame passed that game's. The times that decide promotion
  // and when a sweep fits are of the next game's cycles alone.
  lastFrame = -1;
  traversalTime = -1;
  prevTraversalTime = -1;
}

// ---- Write barrier and roots ---------------------------------------------------------------------------

namespace {
// Whether a store must push the stored object so that the cycle in progress cannot miss it: the
// cycle is marking, and the object is one it may free and has not reached yet. The owner a store
// names plays no part. Most stores name the top of the root stack, which need not be the object
// written into (a built-in filling a new array, a nested element write); and an owner that is new,
// already scanned or above the marking limit is never scanned again, so an old value stored there
// and then dropped by its last unscanned holder would be freed while held. Every store during
// marking therefore pushes what it stores (an insertion barrier): the cost is that values stored
// and dropped during the cycle wait for the next one.
bool GC_BarrierMustMark(const QnObjectBase* stored) {
  if (g_GCState != GC_STATE_MARKING || g_gcCompact.active) return false;
  if (stored->creationStamp == g_GCCollectionStamp || stored->markStamp >= g_GCCollectionStamp) return false;
  return stored->generation <= g_gcMarkLimit;
}
}  // namespace

void GC_WriteBarrier(QnObjectBase* owner, QnObjectBase* stored) {
  if (GC_RefusedOffMainThread(kBarrierThreadText)) return;
  if (stored == nullptr) return;
  if (GC_IsNew(stored)) {
    // The old cycle counts a new object as live and never frees it; the nested collections need
    // its older owners. Generations are settled when the record is turned into remembered sets.
    if (owner != nullptr && !GC_IsNew(owner)) GC_NestNoteOwner(owner);
    return;
  }
  if (GC_BarrierMustMark(stored)) QnObjectBase::MarkObject(stored, true);
  // The owner matters only to the generations: a younger object stored into an older one.
  if (owner == nullptr) return;
  int32_t storedGeneration = GC_EffectiveGeneration(stored);
  int32_t ownerGeneration = GC_EffectiveGeneration(owner);
  if (storedGeneration >= ownerGeneration) return;
  // A younger object stored into an older one: the younger generation must see it as a root, and
  // every generation in between must see the owner, whose reference skips over it.
  GC_EnsureGenerations();
  stored->flags |= kObjectRemembered;
  g_GCGenerations[storedGeneration].Remember(stored);
  for (int32_t g = storedGeneration + 1; g < ownerGeneration && g < kGCGenerationCount; ++g) {
    g_GCGenerations[g].RememberOwner(owner);
  }
}

void GC_PushRoot(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  if (!g_GCCollectorEnabled) return;
  GC_Reserve(g_gcRootStack, g_gcRootCapacity, g_gcRootCount + 1);
  g_gcRootStack[g_gcRootCount++] = object;
}

void GC_PopRoots(int32_t n) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  if (n <= 0) return;
  g_gcRootCount = n >= g_gcRootCount ? 0 : g_gcRootCount - n;
}

QnObjectBase* GC_TopRoot() {
  if (!IsMainThread()) return nullptr;
  return g_gcRootCount > 0 ? g_gcRootStack[g_gcRootCount - 1] : nullptr;
}

int32_t GC_CurrentGeneration() { return g_GCCurrentGeneration; }

void GC_NoteReleasedGeneration(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (object != nullptr && GC_EffectiveGeneration(object) > g_GCHighestReleasedGeneration) {
    g_GCHighestReleasedGeneration = GC_EffectiveGeneration(object);
  }
}

void GC_RegisterObject(QnObjectBase* object) {
  object->tableSlot = GCObjectTable_Add(object);
  object->generation = GC_CurrentGeneration();
  object->creationStamp = g_GCCollectionStamp;
  GC_NoteObjectSlot(object->generation, object->tableSlot);
}

void GC_RegisterRootedObject(QnObjectBase* object) {
  GC_AddRoot(object);
  try {
    GC_RegisterObject(object);
  } catch (...) {
    GC_RemoveRoot(object);
    throw;
  }
}

void GC_ReserveSlotLists(int32_t words) { GC_NestEnsureWords(words); }

void GC_NoteObjectSlot(int32_t generation, int32_t slot) {
  if (generation < 0 || generation >= kGCGenerationCount) return;
  // The slot's info byte carries the generation too, so that a sweep can pass over older objects
  // lying in a young range without reading them.
  if (slot >= 0 && slot < g_GCObjectTable.capacity) GC_SlotSetGeneration(slot, generation);
  if (slot < g_GCGenerationLowSlot[generation]) g_GCGenerationLowSlot[generation] = slot;
  if (slot > g_GCGenerationHighSlot[generation]) g_GCGenerationHighSlot[generation] = slot;
  GCCompaction& c = g_gcCompact;
  // Only registrations come here while an old cycle records (its compaction begins after).
  if (g_gcNest.recording && slot >= 0 && !c.active) GC_NestNoteSlot(slot);
  if (c.active) {
    c.rangeLow[generation] = std::min(c.rangeLow[generation], slot);
    c.rangeHigh[generation] = std::max(c.rangeHigh[generation], slot);
  }
}

void GC_NotePlainObject(QnObjectBase* object) {
  int32_t s = object->tableSlot;
  if (s < 0 || s >= g_GCObjectTable.capacity || typeid(*object) != typeid(QnObjectBase)) return;
  g_GCObjectTable.slotInfo[s] = kSlotPlain;
  GC_SlotSetGeneration(s, object->generation);
  ++g_gcPlainMade;
  // Never freed by the cycle it was made in. Slots past the bitmap lie past the sweep range.
  if (g_GCState == GC_STATE_MARKING && s < g_gcReachedWords * 32) GC_SetReached(g_gcReached, s);
}

void GC_NoteWeakTarget(QnObjectBase* object) {
  if (object != nullptr) GC_SlotNotPlain(object);
}

// A root set entry's value records who keeps the object rooted: the low bit is the plain root of
// GC_AddRoot, the bits above it count the holds of GC_HoldRoot. The entry stays while either is
// set, so a plain remover and a holder never unroot each other's object.
namespace {
constexpr uintptr_t kRootPlain = 1;
constexpr uintptr_t kRootHold = 2;

uintptr_t GC_RootEntryBits(QnObjectBase* object) {
  void** value = g_GCRootContainer->set->Find(object);
  return value != nullptr ? reinterpret_cast<uintptr_t>(*value) : 0;
}

void GC_RootEntrySet(QnObjectBase* object, uintptr_t bits) {
  ObjectSet* set = g_GCRootContainer->set;
  if (bits != 0) {
    ObjectSet_Insert(set, object, reinterpret_cast<void*>(bits));
    GC_WriteBarrier(g_GCRootContainer, object);
    return;
  }
  ObjectSet_Remove(set, object);
  if (set->count * 4 < set->capacity) {
    int32_t wanted = GC_SmallestPowerOfTwo(std::max(kRootSetMinCapacity, static_cast<int32_t>(set->count * kSetShrinkFactor)));
    if (wanted <= set->capacity) set->RebuildSet(wanted);
  }
}
}  // namespace

void GC_AddRoot(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  if (g_GCRootContainer == nullptr || object == nullptr) return;
  GC_RootEntrySet(object, GC_RootEntryBits(object) | kRootPlain);
}

void GC_RemoveRoot(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  if (object == nullptr) return;
  if (object->objectKind == OBJECT_KIND_INSTANCE) {
    auto* instance = static_cast<CInstance*>(object);
    if (instance->physics_body != nullptr) {
      Physics_DestroyBody(CurrentRoom, instance->physics_body);
      instance->physics_body = nullptr;
    }
  }
  if (g_GCRootContainer == nullptr) return;
  GC_RootEntrySet(object, GC_RootEntryBits(object) & ~kRootPlain);
}

void GC_HoldRoot(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  if (g_GCRootContainer == nullptr || object == nullptr) return;
  GC_RootEntrySet(object, GC_RootEntryBits(object) + kRootHold);
}

void GC_ReleaseRoot(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  if (g_GCRootContainer == nullptr || object == nullptr) return;
  const uintptr_t bits = GC_RootEntryBits(object);
  // No hold in this container: it was taken in one that a reset has since replaced.
  if (bits < kRootHold) return;
  GC_RootEntrySet(object, bits - kRootHold);
}

void GC_ForgetObject(QnObjectBase* object) {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (object == nullptr) return;
  GC_EnsureGenerations();
  int32_t own = std::min(GC_EffectiveGeneration(object), kGCOldestGeneration);
  for (int32_t g = 0; g <= own; ++g) g_GCGenerations[g].Forget(object);
  object->flags &= ~(kObjectRemembered | kObjectRememberedOwner);
  GC_NestForgetOwner(object);
  if (g_gcPartial.object == object) g_gcPartial = GCPartialMark{};
  if ((object->flags & kObjectOnMarkStack) != 0) {
    // Its pending entry would name freed memory; the entry becomes a hole that marking skips.
    for (int32_t i = g_gcMarkScan; i < g_gcMarkCount; ++i) {
      if (g_gcMarkStack[i].object == object) g_gcMarkStack[i].object = nullptr;
    }
    object->flags &= ~kObjectOnMarkStack;
  }
}

void GC_InitRoots(QnObjectBase* globalObject) {
  if (GC_RefusedOffMainThread(kRootThreadText)) return;
  GC_EnsureGenerations();
  int32_t saved = g_GCCurrentGeneration;
  g_GCCurrentGeneration = kGCOldestGeneration;
  auto* container = new GCObjectContainer();
  g_GCCurrentGeneration = saved;
  g_GCRootContainer = container;
  // The shared prototypes may be made before the game data is loaded, when there was no
  // container to root them in; nothing else holds them, so the first collection would free them.
  for (QnObjectBase* shared : {g_StructPrototype, g_PlainStructRoot, g_MethodPrototype}) GC_AddRoot(shared);
  if (globalObject == nullptr) return;
  RValue* member = QnObjectBase_FindOrAllocMemberByName(globalObject, kObjectContainerName);
  RValue_Free(member);
  RValue_InitObject(member, container);
  GC_WriteBarrier(globalObject, container);
  g_GCGenerations[std::min(globalObject->generation, kGCOldestGeneration)].RememberOwner(globalObject);
}

// ---- Marking -------------------------------------------------------------------------------------------

namespace {
// Members this far ahead have their value slots asked for, half as far ahead the objects they name.
constexpr int32_t kMarkMemberAhead = 16;

inline void GC_PrefetchMember(const MemberMap::Entry* entries, int32_t capacity, int32_t i) {
  int32_t far = i + kMarkMemberAhead;
  if (far < capacity && entries[far].hash != 0) __builtin_prefetch(entries[far].value);
  int32_t near = i + kMarkMemberAhead / 2;
  if (near < capacity && entries[near].hash != 0) {
    const RValue* v = entries[near].value;
    uint32_t kind = RValue_Kind(v);
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && v->pObj != nullptr) GC_PrefetchObject(v->pObj);
  }
}
}  // namespace

namespace {
// Pushes the objects that the members from `from` on name. With a deadline, stops once it has
// passed and leaves the rest as the partial mark.
void GC_MarkMembers(QnObjectBase* object, int32_t from, int64_t deadline) {
  const MemberMap* map = object->members;
  const int32_t capacity = map->capacity;
  const MemberMap::Entry* entries = map->entries;
  // A large map's members are mostly cold (an old holder is marked once an old cycle): ask for
  // each value slot, and then for the object it names, well ahead, so that the misses overlap.
  const bool ahead = capacity > kMemberMapKeepCapacity;
  for (int32_t i = from; i < capacity; ++i) {
    if (deadline != 0 && (i - from) % kMarkMemberClock == kMarkMemberClock - 1 && GC_StepClock() > deadline) {
      g_gcPartial = GCPartialMark{object, map, entries, map->changes, i};
      return;
    }
    if (ahead) GC_PrefetchMember(entries, capacity, i);
    const MemberMap::Entry& e = entries[i];
    if (e.hash != 0) RValue_MarkForGC(e.value);
  }
}

// Goes on with the partial mark: from where it stopped while the map is as it was, else the whole
// map at once (a map changed between steps again and again must not hold the cycle back).
void GC_ResumePartialMark(int64_t deadline) {
  GCPartialMark p = g_gcPartial;
  g_gcPartial = GCPartialMark{};
  const MemberMap* map = p.object->members;
  if (map == nullptr) return;
  bool unchanged = map == p.map && map->entries == p.entries && map->changes == p.changes;
  GC_MarkMembers(p.object, unchanged ? p.next : 0, unchanged ? deadline : 0);
}
}  // namespace

void QnObjectBase::MarkObject(QnObjectBase* object, bool force) {
  if (object == nullptr) return;
  if (g_gcVerifyWalking) {
    GC_VerifyReach(object);
    return;
  }
  if ((object->flags & kObjectOnMarkStack) != 0 || GC_Marked(object)) return;
  // While an old cycle records, its marking leaves new objects alone and a nested marking takes
  // nothing else.
  const GCNest& n = g_gcNest;
  if (n.recording && (object->creationStamp == n.stamp) != n.marking) return;
  if (!force && object->generation > g_gcMarkLimit) return;
  object->flags |= kObjectOnMarkStack;
  GC_Reserve(g_gcMarkStack, g_gcMarkCapacity, g_gcMarkCount + 1);
  g_gcMarkStack[g_gcMarkCount++] = GCMarkEntry{object, force};
}

void RValue_MarkForGC(const RValue* v) {
  if (g_gcVerifyWalking) {
    GC_VerifyReachValue(v);
    return;
  }
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
      if (v->pRefArray != nullptr) QnObjectBase::MarkObject(v->pRefArray->owner, false);
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      QnObjectBase::MarkObject(v->pObj, false);
      break;
    default:
      break;
  }
}

bool QnObjectBase::MarkReachable(uint32_t* reached, int32_t bits) {
  if (g_gcVerifyWalking) {
    // The heap check's walk: the references only, the collector's state untouched.
    GC_VerifyReachMembers(this);
    return true;
  }
  bool forced = g_gcMarkForce;
  g_gcMarkForce = false;
  if (!forced && generation > g_gcMarkLimit) return false;
  if (GC_Marked(this)) return false;
  markStamp = g_GCCollectionStamp;
  ++g_gcCycleTouched;
  flags &= ~kObjectDisposed;
  if (reached != nullptr && tableSlot >= 0 && tableSlot < bits) GC_SetReached(reached, tableSlot);
  MarkObject(prototype, false);
  int64_t deadline = g_gcMemberDeadline;
  g_gcMemberDeadline = 0;
  if (members != nullptr) GC_MarkMembers(this, 0, deadline);
  for (uint32_t i = 0; i < weakRefCount; ++i) MarkObject(weakRefs[i], false);
  return true;
}

bool QnObjectBase::MarkSelf(uint32_t* reached, int32_t bits) {
  if (GC_Marked(this)) return false;
  markStamp = g_GCCollectionStamp;
  if (reached != nullptr && tableSlot >= 0 && tableSlot < bits) GC_SetReached(reached, tableSlot);
  return true;
}

bool QnObjectBase::MarkChildren(uint32_t* reached, int32_t bits) {
  if (prototype != nullptr) prototype->MarkSelf(reached, bits);
  if (members != nullptr) {
    for (int32_t i = 0; i < members->capacity; ++i) {
      const MemberMap::Entry& e = members->entries[i];
      if (e.hash == 0) continue;
      uint32_t kind = RValue_Kind(e.value);
      if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && e.value->pObj != nullptr) {
        e.value->pObj->MarkSelf(reached, bits);
      }
    }
  }
  return true;
}

RValue* QnObjectBase::GetDisposeMethod() {
  if (!Run_MainLoopRunning || g_GCDisposeCall == nullptr || members == nullptr || g_gcDisposeId < 0) return nullptr;
  RValue* method = FindOwnMember(g_gcDisposeId);
  if (method == nullptr || RValue_Kind(method) != VALUE_OBJECT) return nullptr;
  return method;
}

// ---- One step ------------------------------------------------------------------------------------------

namespace {
// Sizes the reached bitmap to the object table: all clear at the start of a cycle, and words
// added while a cycle runs start clear.
void GC_SizeReached(bool idle) {
  int32_t words = (g_GCObjectTable.capacity + 31) / 32;
  if (words > g_gcReachedWords) {
    auto* reached = static_cast<uint32_t*>(VL_REALLOC(g_gcReached, sizeof(uint32_t) * static_cast<size_t>(words)));
    VL_CHECK_MSG(reached != nullptr, "the collector could not grow one of its lists (out of memory)");
    g_gcReached = reached;
    memset(g_gcReached + g_gcReachedWords, 0, sizeof(uint32_t) * static_cast<size_t>(words - g_gcReachedWords));
    g_gcReachedWords = words;
  }
  if (idle && g_gcReached != nullptr && g_gcReachedLowWord <= g_gcReachedHighWord) {
    int32_t high = std::min(g_gcReachedHighWord, g_gcReachedWords - 1);
    memset(g_gcReached + g_gcReachedLowWord, 0, sizeof(uint32_t) * static_cast<size_t>(high - g_gcReachedLowWord + 1));
  }
  if (idle) {
    g_gcReachedLowWord = INT_MAX;
    g_gcReachedHighWord = -1;
  }
}

void GC_RecordStep(int64_t start, int64_t now) {
  g_gcLastStepIntoFrame = start - Run_FrameTiming.frameStart;
  g_gcLastStepDuration = now - start;
}

void GC_PushForced(QnObjectBase* object) {
  if (object == nullptr || (object->flags & kObjectOnMarkStack) != 0 || GC_Marked(object)) return;
  QnObjectBase::MarkObject(object, true);
}

void GC_NestEnd();

void GC_StartCycle(int32_t g, bool unlimited) {
  // A cycle abandoned while it recorded hands its record to the remembered sets first.
  GC_NestEnd();
  g_gcStampIssued = std::max(g_gcStampIssued, g_GCCollectionStamp);
  g_GCCollectionStamp = ++g_gcStampIssued;
  g_gcCycleGeneration = g;
  GCGeneration& gen = g_GCGenerations[g];
  gen.prevTraversalTime = gen.traversalTime;
  gen.traversalTime = 0;
  int32_t low = INT_MAX;
  int32_t high = -1;
  for (int32_t i = 0; i <= g; ++i) {
    low = std::min(low, g_GCGenerationLowSlot[i]);
    high = std::max(high, g_GCGenerationHighSlot[i]);
  }
  g_gcSweepLow = low == INT_MAX ? 0 : low;
  g_gcSweepHigh = high + 1;
  for (int32_t i = g_gcMarkScan; i < g_gcMarkCount; ++i) {
    if (g_gcMarkStack[i].object != nullptr) g_gcMarkStack[i].object->flags &= ~kObjectOnMarkStack;
  }
  g_gcMarkCount = 0;
  g_gcMarkScan = 0;
  g_gcPartial = GCPartialMark{};
  VL_ASSERT(!g_gcFreeing);
  g_gcFreeing = false;
  // What the nested collections of the previous cycle freed is owed no more.
  uint32_t madeSince = g_gcPlainMade - g_gcPlainMadeAtCycleStart;
  g_gcCycleOwed = madeSince - std::min(madeSince, g_gcNest.freed);
  g_gcNest.freed = 0;
  g_gcPlainMadeAtCycleStart = g_gcPlainMade;
  g_GCState = GC_STATE_MARKING;
  g_gcCycleTouched = 0;
  g_gcCycleMaxAge = 0;
  g_gcMarkLimit = g;
  ObjectSet* set = gen.remembered;
  for (int32_t i = 0; i < set->capacity; ++i) {
    if (set->entries[i].hash == 0) continue;
    QnObjectBase* object = set->entries[i].key;
    GC_PushForced(object);
    if (object->generation == g) {
      int32_t age = static_cast<int32_t>(g_GCCollectionStamp - object->creationStamp);
      g_gcCycleMaxAge = std::max(g_gcCycleMaxAge, age);
    }
  }
  if (g >= 2 && !unlimited) {
    // An old cycle's marking spreads over many steps: what is made meanwhile is collected by
    // nested young collections. (An unlimited cycle ends in its first step, before anything is
    // made.)
    GCNest& n = g_gcNest;
    n.recording = true;
    n.enabled = true;
    n.stamp = g_GCCollectionStamp;
    n.made = 0;
  }
}

int64_t GC_StepBudget(int64_t now) {
  int64_t setting = g_GCTargetFrameTime;
  if (setting >= 0) return setting;
  int64_t budget = -setting;
  if (Run_FrameTiming.paced) {
    double fps = GameSpeed_GetFPS();
    int64_t left = Run_FrameTiming.frameStart + static_cast<int64_t>(kMicrosPerSecond / fps) - now;
    int64_t restOfFrame = Run_FrameTiming.workTime - g_gcLastStepIntoFrame - g_gcLastStepDuration;
    if (restOfFrame > 0) left -= restOfFrame;
    left -= kFrameMargin;
    budget = std::max(budget, left);
  }
  return budget;
}

// When a step that starts now ends, on the step's clock.
int64_t GC_StepDeadline(int64_t start) {
  return GC_CountedSteps() ? g_gcStepClockReads + kGCVerifyStepClocks : start + GC_StepBudget(start);
}

int32_t GC_MinimumWork() {
  int32_t used = g_GCObjectTable.used;
  if (g_gcGrowthStarted) {
    float grown = static_cast<float>(std::max(0, used - g_gcPrevUsed));
    g_gcGrowth = grown * kGrowthScale * kGrowthWeight + (1.0f - kGrowthWeight) * g_gcGrowth;
  }
  g_gcGrowthStarted = true;
  g_gcPrevUsed = used;
  return static_cast<int32_t>(g_gcGrowth);
}

// The engine-held value lists are roots of every step: what a list took since the last step is
// marked before the step's marking can end, so no write barrier has to name the list.
void GC_MarkValueLists() {
  for (const GCValueList* list = g_GCValueLists; list != nullptr; list = list->next) list->walk(RValue_MarkForGC);
}

void GC_PushEngineRoots(int32_t g) {
  GCGeneration& gen = g_GCGenerations[g];
  gen.rootCount = 0;
  if (CurrentRoom != nullptr && g_GCEngineRoots != nullptr) {
    QnObjectBase* held[kGCEngineRootMax] = {};
    int32_t n = std::min(g_GCEngineRoots(held), kGCEngineRootMax);
    for (int32_t i = 0; i < n; ++i) {
      if (held[i] == nullptr) continue;
      GC_Reserve(gen.rootItems, gen.rootCapacity, gen.rootCount + 1);
      gen.rootItems[gen.rootCount++] = held[i];
    }
  }
  for (int32_t i = 0; i < gen.rootCount; ++i) GC_PushForced(gen.rootItems[i]);
  GC_MarkValueLists();
}

// Processes mark-stack entries until the stack is empty (true) or the deadline passes (false).
// The minimum work and the clock's interval count an entry together with the entries it pushed:
// an object holding a thousand others costs a thousand times one holding none.
bool GC_Mark(int64_t deadline, int32_t minWork, bool unlimited, int32_t* processed) {
  int32_t bits = g_gcReachedWords * 32;
  int32_t done = 0;
  int64_t work = 0;
  int64_t nextClock = minWork;
  bool complete = true;
  if (g_gcPartial.object != nullptr) {
    int32_t pushedBefore = g_gcMarkCount;
    GC_ResumePartialMark(unlimited ? 0 : deadline);
    work += g_gcMarkCount - pushedBefore;
    if (g_gcPartial.object != nullptr) {
      *processed = 0;
      return false;
    }
  }
  while (g_gcMarkScan < g_gcMarkCount) {
    GCMarkEntry entry = g_gcMarkStack[g_gcMarkScan++];
    if (entry.object == nullptr) continue;
    const MemberMap* map = entry.object->members;
    // The members of a large map may stop at the deadline, once the minimum work is done.
    if (!unlimited && work >= minWork && map != nullptr && map->capacity >= kMarkLargeMap) g_gcMemberDeadline = deadline;
    g_gcMarkForce = entry.force;
    int32_t pushedBefore = g_gcMarkCount;
    entry.object->MarkReachable(g_gcReached, bits);
    g_gcMemberDeadline = 0;
    entry.object->flags &= ~kObjectOnMarkStack;
    ++done;
    work += 1 + (g_gcMarkCount - pushedBefore);
    if (g_gcPartial.object != nullptr) {
      complete = false;
      break;
    }
    if (!unlimited && work >= nextClock) {
      nextClock = work + kClockInterval;
      if (GC_StepClock() > deadline) {
        complete = g_gcMarkScan >= g_gcMarkCount;
        break;
      }
    }
  }
  g_gcMarkForce = false;
  // Every entry is processed: start the stack over, so that it never holds more than one step's
  // worth of pushes.
  if (g_gcMarkScan >= g_gcMarkCount) g_gcMarkScan = g_gcMarkCount = 0;
  *processed = done;
  return complete;
}

// The sweep's walks read the slot-info bytes of each word they pass, after the frame's allocation
// has pushed them out of the cache: ask for them this many words ahead.
constexpr int32_t kSlotInfoPrefetchWords = 16;
inline void GC_PrefetchSlotInfo(int32_t word) {
  int32_t ahead = word + kSlotInfoPrefetchWords;
  if (ahead < g_GCObjectTable.bitmapWords) __builtin_prefetch(g_GCObjectTable.slotInfo + (static_cast<size_t>(ahead) << 5));
}

// The sweep reads the slot info of words with unreached objects only: after an old cycle's
// marking that is a few words in a table of millions, and asking for every word's bytes would
// stream the whole slot info through the cache.
inline void GC_PrefetchDeadSlotInfo(int32_t word) {
  int32_t ahead = word + kSlotInfoPrefetchWords;
  const GCObjectTable& t = g_GCObjectTable;
  if (ahead >= t.bitmapWords) return;
  uint32_t reached = ahead < g_gcReachedWords ? g_gcReached[ahead] : 0;
  if ((t.alive[ahead] & ~reached) != 0) __builtin_prefetch(t.slotInfo + (static_cast<size_t>(ahead) << 5));
}

// Eight slot-info bytes at a time: the high bit of each byte gathered into one bit per byte.
inline uint32_t GC_GatherHighBits(uint64_t bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  constexpr uint64_t kGather = 0x0102040810204080ull;
  return static_cast<uint32_t>((((bytes & kHighBits) >> 7) * kGather) >> 56);
}

// Per byte, the high bit set when the generation in its low bits is above g (at most 7 + 127, so
// no byte carries into the next).
inline uint64_t GC_OlderThan(uint64_t bytes, int32_t g) {
  constexpr uint64_t kGenerationBits = 0x0707070707070707ull;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  return (bytes & kGenerationBits) + kOnes * static_cast<uint64_t>(0x7F - g);
}

// The slots of a bitmap word whose info bytes pass `keep`, a byte at a time in eight-byte parts.
template <typename Keep>
uint32_t GC_SlotMask(int32_t word, Keep keep) {
  const uint8_t* info = g_GCObjectTable.slotInfo + (static_cast<size_t>(word) << 5);
  uint64_t parts[4];
  memcpy(parts, info, sizeof parts);
  uint32_t mask = 0;
  for (int32_t i = 0; i < 4; ++i) mask |= GC_GatherHighBits(keep(parts[i])) << (8 * i);
  return mask;
}

// The slots of a bitmap word that hold plain objects of generation g or younger: their deaths are
// unlinked from the bytes of the slot info alone.
uint32_t GC_PlainMask(int32_t word, int32_t g) {
  // The common word of a churned young range: 32 plain objects of generation 0.
  constexpr uint64_t kPlainYoungBytes = 0x0101010101010101ull * kSlotPlain;
  uint64_t parts[4];
  memcpy(parts, g_GCObjectTable.slotInfo + (static_cast<size_t>(word) << 5), sizeof parts);
  if ((parts[0] & parts[1] & parts[2] & parts[3]) == kPlainYoungBytes &&
      (parts[0] | parts[1] | parts[2] | parts[3]) == kPlainYoungBytes) {
    return ~0u;
  }
  return GC_SlotMask(word, [g](uint64_t bytes) { return bytes & ~GC_OlderThan(bytes, g); });
}

// The slots of a bitmap word whose objects are of generation g or younger.
uint32_t GC_CollectableMask(int32_t word, int32_t g) {
  return GC_SlotMask(word, [g](uint64_t bytes) { return ~GC_OlderThan(bytes, g); });
}

// The free ranges of the slots that one walk unlinks, merged while they are consecutive.
struct GCFreeRun {
  int32_t first = -1;
  int32_t last = -2;
  void Add(int32_t a, int32_t b) {
    if (last != a - 1) {
      Flush();
      first = a;
    }
    last = b;
  }
  void Flush() {
    if (first < 0) return;
    GCObjectTable& t = g_GCObjectTable;
    // While a compaction walk goes on, new objects go above it (the walk packs what lies below
    // its end, and its end leaves one free range behind it).
    const GCCompaction& c = g_gcCompact;
    bool belowWalkEnd = c.active && first <= c.end;
    if (!belowWalkEnd && t.freeRangeCount + 2 <= 2 * t.capacity) {
      t.freeRanges[t.freeRangeCount++] = first;
      t.freeRanges[t.freeRangeCount++] = last;
    }
    if (!belowWalkEnd && first < t.searchHint) t.searchHint = first;
    first = -1;
    last = -2;
  }
};

// One walk's unlinking: hands plain dead objects to the collector's thread by their slots, a
// bitmap word at a time, without reading them or their slots; the slots stay taken (pending) until
// the thread has cleared them and the drain has freed them. The counts are added to the hand-over
// and the table when the walk ends, so that the walk's loop works on locals.
class GCWordUnlinker {
 public:
  // Room for one record per word of the walk is reserved up front.
  explicit GCWordUnlinker(int32_t words)
      : alive_(g_GCObjectTable.alive), pending_(g_GCObjectTable.pending) {
    GC_NoteHandoverSweep();
    GC_Reserve(g_gcHandoverWords, g_gcHandoverWordCapacity, g_gcHandoverWordCount + std::max(words, 0));
    records_ = g_gcHandoverWords + g_gcHandoverWordCount;
  }
  ~GCWordUnlinker() {
    GCObjectTable& t = g_GCObjectTable;
    g_gcHandoverWordCount += count_;
    t.pendingCount += objects_;
    t.used -= objects_;
    g_gcHandoverWordObjects += objects_;
    g_gcCycleCollected += objects_;
  }
  GCWordUnlinker(const GCWordUnlinker&) = delete;
  GCWordUnlinker& operator=(const GCWordUnlinker&) = delete;
  void Unlink(int32_t word, uint32_t dead) {
    records_[count_++] = GCDeadWord{word, dead};
    alive_[word] &= ~dead;
    pending_[word] |= dead;
    objects_ += GC_CountBits(dead);
  }
  // Dead objects waiting in the hand-over, this walk's included.
  int32_t HandoverTotal() const { return GC_HandoverTotal() + objects_; }

 private:
  uint32_t* alive_;
  uint32_t* pending_;
  GCDeadWord* records_;
  int32_t count_ = 0;
  int32_t objects_ = 0;
};

// How far one step unlinks: at least `quota` entries in the hand-over list, then until the clock
// (read every few words) passes the deadline.
struct GCUnlinkLimit {
  int64_t deadline;
  int32_t quota;
  bool unlimited;
  int32_t words = 0;
  bool Reached(const GCWordUnlinker& unlinker) {
    if (unlimited || ++words % kUnlinkClockWords != 0 || unlinker.HandoverTotal() < quota) return false;
    return GC_StepClock() > deadline;
  }
};

// Unlinks the plain dead objects of the sweep range from word g_gcFreeWord on. Marking has been
// completed again in this step, so an unreached bit is still dead; an object made since the sweep
// counts as reached. Answers whether the range is done.
bool GC_UnlinkPlain(int32_t g, GCUnlinkLimit& limit) {
  GCObjectTable& t = g_GCObjectTable;
  int32_t low = std::max(0, g_gcSweepLow);
  int32_t high = std::min(g_gcSweepHigh, t.capacity);
  if (low >= high) return true;
  int32_t lastWord = (high - 1) >> 5;
  int32_t firstWord = std::max(g_gcFreeWord, low >> 5);
  GCWordUnlinker unlinker(lastWord - firstWord + 1);
  for (int32_t word = firstWord; word <= lastWord; ++word) {
    uint32_t range = ~0u;
    if (word == low >> 5) range &= ~0u << (low & 31);
    if (word == lastWord && (high & 31) != 0) range &= ~0u >> (32 - (high & 31));
    GC_PrefetchSlotInfo(word);
    uint32_t reached = word < g_gcReachedWords ? g_gcReached[word] : 0;
    uint32_t dead = t.alive[word] & range & ~reached;
    if (dead != 0) dead &= GC_PlainMask(word, g);
    if (dead != 0) unlinker.Unlink(word, dead);
    if (word < lastWord && limit.Reached(unlinker)) {
      g_gcFreeWord = word + 1;
      return false;
    }
  }
  g_gcFreeWord = lastWord + 1;
  return true;
}

// A cycle left in its free phase (a collection requested meanwhile, the end of a game) unlinks the
// rest of what its sweep found dead first. Those objects may name records of holders that the
// sweep already freed; found again by a later sweep, they would be freed after those holders were
// deleted. No marking is needed: nothing can reach an object that the sweep found unreached.
void GC_FinishFreePhase() {
  if (!g_gcFreeing) return;
  GCUnlinkLimit all{0, 0, true};
  GC_UnlinkPlain(g_gcCycleGeneration, all);
  g_gcFreeing = false;
}

// Appends every occupied, unreached slot of the sweep range to the dead list, in slot order;
// answers the live count and the first dead slot. With a limit, the plain dead objects of the
// collected generations stay out of the list: they are unlinked by their slots, here as far as
// the limit allows and from g_gcFreeWord on in later steps.
int32_t GC_Sweep(int32_t g, GCUnlinkLimit* limit, int32_t* firstDead) {
  ++g_gcSweepSerial;
  g_gcDeadCount = 0;
  g_gcCycleCollected = 0;
  *firstDead = INT_MAX;
  GCObjectTable& t = g_GCObjectTable;
  int32_t usedAtStart = t.used;
  bool unlinking = limit != nullptr;
  int32_t low = std::max(0, g_gcSweepLow);
  int32_t high = std::min(g_gcSweepHigh, t.capacity);
  int32_t live = 0;
  int32_t seen = 0;
  int32_t lastWord = (high - 1) >> 5;
  g_gcFreeWord = low < high ? lastWord + 1 : 0;
  g_gcKeptCount = 0;
  g_gcKeptComplete = unlinking;
  GCWordUnlinker unlinker(unlinking && low < high ? lastWord - (low >> 5) + 1 : 0);
  for (int32_t word = low >> 5; word <= lastWord && low < high; ++word) {
    uint32_t range = ~0u;
    if (word == low >> 5) range &= ~0u << (low & 31);
    if (word == lastWord && (high & 31) != 0) range &= ~0u >> (32 - (high & 31));
    uint32_t alive = t.alive[word] & range;
    // The young range holds stretches that the last cycles emptied: pass them at a load each.
    if (alive == 0) continue;
    GC_PrefetchDeadSlotInfo(word);
    uint32_t reached = word < g_gcReachedWords ? g_gcReached[word] : 0;
    if (reached != 0) live += GC_CountBits(alive & reached);
    seen += GC_CountBits(alive);
    uint32_t dead = alive & ~reached;
    if (dead != 0 && *firstDead == INT_MAX) *firstDead = (word << 5) + std::countr_zero(dead);
    uint32_t unlinked = 0;
    if (dead != 0 && limit != nullptr) {
      uint32_t plain = dead & GC_PlainMask(word, g);
      dead &= ~plain;
      if (plain != 0 && unlinking) {
        unlinker.Unlink(word, plain);
        unlinked = plain;
      }
    }
    if (g_gcKeptComplete) {
      uint32_t kept = alive & ~unlinked;
      if (g_gcKeptCount + GC_CountBits(kept) > kFewKeptSlots) {
        g_gcKeptComplete = false;
      } else {
        for (; kept != 0; kept &= kept - 1) g_gcKeptSlots[g_gcKeptCount++] = (word << 5) + std::countr_zero(kept);
      }
    }
    // Objects older than the cycle's generation are never its to free, unreached or not.
    if (dead != 0) dead &= GC_CollectableMask(word, g);
    if (dead != 0) {
      GC_Reserve(g_gcDead, g_gcDeadCapacity, g_gcDeadCount + GC_CountBits(dead));
      while (dead != 0) {
        int32_t slot = (word << 5) + std::countr_zero(dead);
        dead &= dead - 1;
        g_gcDead[g_gcDeadCount++] = t.slots[slot];
      }
    }
    if (unlinking && limit->Reached(unlinker)) {
      g_gcKeptComplete = false;
      unlinking = false;
      g_gcFreeWord = word + 1;
    }
    if (seen >= usedAtStart) break;
  }
  return live;
}

bool GC_IsCollectable(const QnObjectBase* object, int32_t g) {
  return object->generation <= g && !GC_MadeThisCycle(object);
}

// Whether a dead object may have a dispose method to run: no object can have the member before
// its name exists.
bool GC_DisposesPossible() {
  if (g_GCDisposeCall == nullptr || !Run_MainLoopRunning) return false;
  if (g_gcDisposeId < 0) g_gcDisposeId = Variable_FindIdOrBuiltIn(kDisposeName);
  return g_gcDisposeId >= 0;
}

// Runs the dispose methods of dead objects; answers whether any ran.
bool GC_RunDisposes(int32_t g) {
  if (!GC_DisposesPossible()) return false;
  bool any = false;
  for (int32_t i = 0; i < g_gcDeadCount; ++i) {
    QnObjectBase* object = g_gcDead[i];
    if (!GC_IsCollectable(object, g) || (object->flags & kObjectDisposed) != 0) continue;
    RValue* method = object->GetDisposeMethod();
    if (method == nullptr || RValue_Kind(method) == VALUE_UNSET) continue;
    RValue result;
    RValue_InitUndefined(&result);
    // No script called the collector's step, so none can catch what a dispose method throws: the
    // step ends as any step that ran disposes does, and the failure is reported after it.
    try {
      g_GCDisposeCall(object, &result, method);
    } catch (const QnVLSException& exception) {
      if (g_gcDisposeFailure == nullptr) g_gcDisposeFailure = std::make_unique<QnVLSException>(exception);
    }
    RValue_FreeNoExcept(&result);
    object->flags |= kObjectDisposed;
    any = true;
    // The game ends with the report: no further script code runs for the dead.
    if (g_gcDisposeFailure != nullptr) break;
  }
  return any;
}

// A failed dispose method is an exception that nothing caught: its report ends the game. Runs
// after the step, so that the collections of the shutdown find the collector out of its step.
void GC_ReportDisposeFailure() {
  if (g_gcDisposeFailure == nullptr) return;
  const std::unique_ptr<QnVLSException> failure = std::move(g_gcDisposeFailure);
  Exception_EndGameUncaught(failure->Value());
}

// Marks the collector inside a step for as long as the step runs, however it is left.
class GCStepScope {
 public:
  GCStepScope() {
    g_gcInStep = true;
    g_gcStandAside.store(true, std::memory_order_relaxed);
  }
  ~GCStepScope() {
    g_gcInStep = false;
    g_gcStandAside.store(false, std::memory_order_relaxed);
  }
  GCStepScope(const GCStepScope&) = delete;
  GCStepScope& operator=(const GCStepScope&) = delete;
};

void GC_ForgetForFree(QnObjectBase* object) {
  if ((object->flags & kObjectRememberedOwner) != 0) {
    for (int32_t g = 0; g <= object->generation && g < kGCGenerationCount; ++g) g_GCGenerations[g].Forget(object);
  } else if ((object->flags & kObjectRemembered) != 0) {
    g_GCGenerations[object->generation].Forget(object);
  }
  object->flags &= ~(kObjectRemembered | kObjectRememberedOwner);
  GC_NestForgetOwner(object);
}

void GC_FreeUnlinked(QnObjectBase** objects, int32_t count);
void GC_PublishHandover();
bool GC_ThreadBusy();
void GC_FreePendingHandover();


// Unlinks the dead objects that the filter lets through (weak references cleared, remembered sets
// left, table slots released) and frees them, here or on the collector's thread; empties the dead
// list.
template <class Filter>
void GC_FreeDeadWhere(bool handOver, Filter collectable) {
  // Objects freed here are gathered at the top of the dead list, behind the walk.
  int32_t keep = g_gcDeadCount;
  if (handOver) GC_NoteHandoverSweep();
  for (int32_t i = g_gcDeadCount - 1; i >= 0; --i) {
    if (i >= kPrefetchAhead) GC_PrefetchObject(g_gcDead[i - kPrefetchAhead]);
    QnObjectBase* object = g_gcDead[i];
    if (!collectable(object)) continue;
    GC_ForgetForFree(object);
    object->PreFree();
    GCObjectTable_Release(object->tableSlot);
    object->tableSlot = -1;
    if (handOver) {
      GC_Reserve(g_gcHandover, g_gcHandoverCapacity, g_gcHandoverCount + 1);
      g_gcHandover[g_gcHandoverCount++] = object;
    } else {
      g_gcDead[--keep] = object;
    }
    ++g_gcCycleCollected;
  }
  if (!handOver) GC_FreeUnlinked(g_gcDead + keep, g_gcDeadCount - keep);
  g_gcDeadCount = 0;
}

// Frees the dead objects a collection of generations 0 to g may free.
void GC_FreeDead(int32_t g, bool handOver) {
  GC_FreeDeadWhere(handOver, [g](const QnObjectBase* object) { return GC_IsCollectable(object, g); });
}

void GC_ShiftRememberedSets(int32_t g) {
  if (g < 2) return;
  ObjectSet* emptied = g_GCGenerations[g - 2].remembered;
  ObjectSet* into = g_GCGenerations[g - 1].remembered;
  for (int32_t i = 0; i < emptied->capacity; ++i) {
    if (emptied->entries[i].hash != 0) ObjectSet_Insert(into, emptied->entries[i].key, nullptr);
  }
  int32_t capacity = emptied->capacity;
  emptied->Release();
  emptied->ResetSet(capacity);
  for (int32_t i = g - 2; i >= 1; --i) g_GCGenerations[i].remembered = g_GCGenerations[i - 1].remembered;
  g_GCGenerations[0].remembered = emptied;
}

// ---- Young collections nested in an old cycle -------------------------------------------------------

// A nested marking runs on its own stack and stamp; the old marking's are put back after it.
void GC_NestMarkBegin() {
  GCNest& n = g_gcNest;
  n.marking = true;
  n.savedStamp = g_GCCollectionStamp;
  g_gcStampIssued = std::max(g_gcStampIssued, g_GCCollectionStamp);
  g_GCCollectionStamp = ++g_gcStampIssued;
  std::swap(g_gcMarkStack, n.stack);
  std::swap(g_gcMarkCapacity, n.stackCapacity);
  n.stackCount = g_gcMarkCount;
  n.stackScan = g_gcMarkScan;
  g_gcMarkCount = g_gcMarkScan = 0;
  n.savedLimit = g_gcMarkLimit;
  g_gcMarkLimit = kGCNoMarkingLimit;
  n.savedTouched = g_gcCycleTouched;
}

void GC_NestMarkEnd() {
  GCNest& n = g_gcNest;
  for (int32_t i = g_gcMarkScan; i < g_gcMarkCount; ++i) {
    if (g_gcMarkStack[i].object != nullptr) g_gcMarkStack[i].object->flags &= ~kObjectOnMarkStack;
  }
  g_gcMarkForce = false;
  std::swap(g_gcMarkStack, n.stack);
  std::swap(g_gcMarkCapacity, n.stackCapacity);
  g_gcMarkCount = n.stackCount;
  g_gcMarkScan = n.stackScan;
  g_gcMarkLimit = n.savedLimit;
  g_gcCycleTouched = n.savedTouched;
  g_GCCollectionStamp = n.savedStamp;
  n.marking = false;
}

// Pushes the new objects that an older object refers to. The older object is left as the old
// cycle has it: its mark stamp, its disposed flag and the cycle's touched count are put back, and
// it sets no bit (it is no new object, and the nested bits name new ones only).
void GC_NestScanOlder(QnObjectBase* o) {
  uint32_t stamp = o->markStamp;
  int32_t disposed = o->flags & kObjectDisposed;
  int32_t touched = g_gcCycleTouched;
  g_gcMarkForce = true;
  o->MarkReachable(nullptr, 0);
  g_gcMarkForce = false;
  o->markStamp = stamp;
  o->flags = (o->flags & ~kObjectDisposed) | disposed;
  g_gcCycleTouched = touched;
}

void GC_NestRoot(QnObjectBase* o) {
  if (o == nullptr) return;
  if (o->creationStamp == g_gcNest.stamp) {
    QnObjectBase::MarkObject(o, true);
  } else {
    GC_NestScanOlder(o);
  }
}

// Marks the new objects reached from the nested roots: the recorded owners, the entries of
// generation 0's remembered set (what a young cycle takes as roots), the engine-held instances and
// the engine-held value lists. Answers how many objects it handled.
int32_t GC_NestMark() {
  GCNest& n = g_gcNest;
  int32_t handled = 0;
  for (ObjectSet* set : {n.owners, g_GCGenerations[0].remembered}) {
    for (int32_t i = 0; i < set->capacity; ++i) {
      if (set->entries[i].hash == 0) continue;
      GC_NestRoot(set->entries[i].key);
      ++handled;
    }
  }
  if (CurrentRoom != nullptr && g_GCEngineRoots != nullptr) {
    QnObjectBase* held[kGCEngineRootMax] = {};
    int32_t count = std::min(g_GCEngineRoots(held), kGCEngineRootMax);
    for (int32_t i = 0; i < count; ++i) GC_NestRoot(held[i]);
  }
  // Only new objects take a nested mark; an older one a list holds is the old cycle's to keep.
  GC_MarkValueLists();
  int32_t bits = n.words * 32;
  while (g_gcMarkScan < g_gcMarkCount) {
    GCMarkEntry entry = g_gcMarkStack[g_gcMarkScan++];
    if (entry.object == nullptr) continue;
    g_gcMarkForce = entry.force;
    entry.object->MarkReachable(n.reached, bits);
    entry.object->flags &= ~kObjectOnMarkStack;
    ++handled;
  }
  g_gcMarkCount = g_gcMarkScan = 0;
  return handled;
}

// Sweeps the slots of the new objects: the unreached ones are unlinked (plain ones by their slots,
// the rest through the dead list) into the hand-over; the nested bits are cleared on the way.
void GC_NestSweep(bool handOver) {
  GCNest& n = g_gcNest;
  GCObjectTable& t = g_GCObjectTable;
  if (n.low > n.high) return;
  int32_t firstWord = n.low >> 5;
  int32_t lastWord = std::min({n.high >> 5, n.words - 1, t.bitmapWords - 1});
  int32_t low = INT_MAX;
  int32_t high = -1;
  int32_t collectedBefore = g_gcCycleCollected;
  g_gcDeadCount = 0;
  ++g_gcSweepSerial;
  {
    GCWordUnlinker unlinker(lastWord - firstWord + 1);
    for (int32_t word = firstWord; word <= lastWord; ++word) {
      uint32_t fresh = n.fresh[word];
      if (fresh == 0) continue;
      GC_PrefetchSlotInfo(word);
      uint32_t live = fresh & t.alive[word];
      uint32_t dead = live & ~n.reached[word];
      n.reached[word] = 0;
      n.fresh[word] = live & ~dead;
      if (n.fresh[word] != 0) {
        low = std::min(low, (word << 5) + std::countr_zero(n.fresh[word]));
        high = (word << 5) + 31 - std::countl_zero(n.fresh[word]);
      }
      if (dead == 0) continue;
      uint32_t plain = dead & GC_SlotMask(word, [](uint64_t bytes) { return bytes; });
      if (plain != 0) unlinker.Unlink(word, plain);
      dead &= ~plain;
      if (dead == 0) continue;
      GC_Reserve(g_gcDead, g_gcDeadCapacity, g_gcDeadCount + GC_CountBits(dead));
      for (; dead != 0; dead &= dead - 1) g_gcDead[g_gcDeadCount++] = t.slots[(word << 5) + std::countr_zero(dead)];
    }
  }
  n.low = low;
  n.high = high;
  // Everything a nested collection found dead was made during the cycle, and is its to free.
  GC_FreeDeadWhere(handOver, [](const QnObjectBase*) { return true; });
  n.freed += static_cast<uint32_t>(g_gcCycleCollected - collectedBefore);
  // The old cycle's statistics count what it collected itself.
  g_gcCycleCollected = collectedBefore;
}

// Whether a nested collection runs in this step: an old cycle is marking, objects were made since
// the last one, and no dispose method may have to run first (the nested collections run none).
bool GC_NestDue(bool unlimited) {
  const GCNest& n = g_gcNest;
  return n.recording && n.enabled && n.made > 0 && !unlimited && !g_gcFreeing && g_GCState == GC_STATE_MARKING &&
         !GC_DisposesPossible();
}

// One young collection of the objects made since the old cycle began.
void GC_NestCollect() {
  GCNest& n = g_gcNest;
  n.made = 0;
  // The bitmaps grow with the object table (GC_ReserveSlotLists).
  VL_ASSERT(n.words >= g_GCObjectTable.bitmapWords);
  GC_NestMarkBegin();
  int32_t handled = GC_NestMark();
  GC_NestMarkEnd();
  // Survivors are marked again by every nested collection: past the ceiling the rest of the
  // cycle's new objects wait for its end.
  if (handled > kNestTouchCeiling) n.enabled = false;
  bool handOver = g_GCThreadSwitch && GC_ThreadRunning();
  if (!handOver && GC_ThreadRunning()) {
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  }
  GC_NestSweep(handOver);
  if (!handOver) {
    GC_FreePendingHandover();
  } else {
    g_gcThreadInUse = true;
    if (!GC_ThreadBusy()) {
      GC_DrainDeferredFrees();
      GC_PublishHandover();
    }
  }
  if (g_GCVerify) GC_VerifyHeap();
}

// Ends the recording of an old cycle (at its remembered-set shift, after the compaction walk has
// begun, or when the cycle ends otherwise): each recorded owner's new objects go into the
// remembered sets as the write barrier would put them now, with the generations that promotion
// leaves (GC_EffectiveGeneration).
void GC_NestEnd() {
  GCNest& n = g_gcNest;
  if (!n.recording) return;
  GC_EnsureGenerations();
  ObjectSet* owners = n.owners;
  if (owners->count > 0) {
    GC_NestMarkBegin();
    for (int32_t i = 0; i < owners->capacity; ++i) {
      if (owners->entries[i].hash == 0) continue;
      QnObjectBase* owner = owners->entries[i].key;
      owner->flags &= ~kObjectYoungOwner;
      int32_t ownerGeneration = std::min(GC_EffectiveGeneration(owner), kGCOldestGeneration);
      if (ownerGeneration == 0) continue;
      g_gcMarkCount = g_gcMarkScan = 0;
      GC_NestScanOlder(owner);
      int32_t lowest = ownerGeneration;
      for (int32_t j = 0; j < g_gcMarkCount; ++j) {
        QnObjectBase* child = g_gcMarkStack[j].object;
        child->flags &= ~kObjectOnMarkStack;
        int32_t childGeneration = std::min(GC_EffectiveGeneration(child), kGCOldestGeneration);
        if (childGeneration >= ownerGeneration) continue;
        child->flags |= kObjectRemembered;
        g_GCGenerations[childGeneration].Remember(child);
        lowest = std::min(lowest, childGeneration);
      }
      for (int32_t g = lowest + 1; g < ownerGeneration; ++g) g_GCGenerations[g].RememberOwner(owner);
    }
    g_gcMarkCount = g_gcMarkScan = 0;
    GC_NestMarkEnd();
    ObjectSet_Destroy(owners);
    n.owners = GC_NewRememberedSet();
  }
  if (n.low <= n.high) {
    int32_t firstWord = n.low >> 5;
    int32_t words = std::min(n.high >> 5, n.words - 1) - firstWord + 1;
    memset(n.fresh + firstWord, 0, sizeof(uint32_t) * static_cast<size_t>(words));
    memset(n.reached + firstWord, 0, sizeof(uint32_t) * static_cast<size_t>(words));
  }
  n.low = INT_MAX;
  n.high = -1;
  n.made = 0;
  n.recording = false;
  n.enabled = false;
}

// The first slot from `from` on, below `limit`, that is neither alive nor pending (`limit` when none).
int32_t GC_FirstFreeSlot(int32_t from, int32_t limit) {
  const GCObjectTable& t = g_GCObjectTable;
  while (from < limit) {
    int32_t w = from >> 5;
    uint32_t free = ~(t.alive[w] | t.pending[w]) & (~0u << (from & 31));
    if (free != 0) return std::min(limit, (w << 5) + std::countr_zero(free));
    from = (w + 1) << 5;
  }
  return limit;
}

// Moves one object from slot `from` to the free slot `to` below it.
void GC_MoveSlot(QnObjectBase* object, int32_t from, int32_t to) {
  GCObjectTable& t = g_GCObjectTable;
  t.slots[to] = object;
  t.slots[from] = nullptr;
  t.alive[to >> 5] |= 1u << (to & 31);
  t.alive[from >> 5] &= ~(1u << (from & 31));
  g_GCObjectTable.slotInfo[to] = g_GCObjectTable.slotInfo[from];
  object->tableSlot = to;
}

// Promotes the survivors of generations below g - 1 and packs the live objects of the collected
// range towards the low slots; the free slots above become one free range.
// Live slots in [from, to).
int32_t GC_CountAlive(int32_t from, int32_t to) {
  const GCObjectTable& t = g_GCObjectTable;
  int32_t n = 0;
  for (int32_t s = from; s < to;) {
    int32_t w = s >> 5;
    uint32_t bits = t.alive[w] & (~0u << (s & 31));
    int32_t end = (w + 1) << 5;
    if (end > to) bits &= ~0u >> (end - to);
    n += GC_CountBits(bits);
    s = end;
  }
  return n;
}

// Sets up the compaction and promotion of the cycle that has just freed: generations 0 to p are
// walked, the survivors below g - 1 promoted and every live object of the walk moved down into
// the first free slot below it. Answers false when the cycle compacts nothing.
bool GC_BeginCompaction(int32_t g, int32_t live, int32_t firstDeadSlot, bool unlimited) {
  int32_t p;
  if (g >= 2) {
    p = g - 2;
  } else {
    int32_t range = g_gcSweepHigh - g_gcSweepLow;
    if (!(live > 0 && static_cast<double>(range) / live > kSparseRange)) return false;
    p = g;
  }
  GCCompaction& c = g_gcCompact;
  int32_t low = INT_MAX;
  int32_t high = -1;
  for (int32_t i = 0; i < kGCGenerationCount; ++i) {
    c.rangeLow[i] = INT_MAX;
    c.rangeHigh[i] = -1;
  }
  for (int32_t i = 0; i <= p; ++i) {
    low = std::min(low, g_GCGenerationLowSlot[i]);
    high = std::max(high, g_GCGenerationHighSlot[i]);
  }
  GCObjectTable& t = g_GCObjectTable;
  int32_t start = std::min(low, firstDeadSlot);
  if (start == INT_MAX) {
    // Nothing of the compacted generations is left: their ranges are empty now.
    for (int32_t i = 0; i <= p; ++i) {
      g_GCGenerationLowSlot[i] = INT_MAX;
      g_GCGenerationHighSlot[i] = -1;
    }
    return false;
  }
  high = std::min(high, t.capacity - 1);
  if (!unlimited && start < low && low <= high && GC_CountAlive(start, low) > kCompactOlderBound) start = low;
  c.active = true;
  c.generation = g;
  c.stamp = g_GCCollectionStamp;
  // A young cycle's walk covers its sweep's range (unless objects made meanwhile lie beyond it),
  // whose occupied slots the sweep may have listed.
  c.listed = g < 2 && g_gcKeptComplete && start >= g_gcSweepLow && high < g_gcSweepHigh;
  c.highest = p;
  c.start = start;
  c.cursor = start;
  c.end = high;
  c.dst = start;
  c.last = start - 1;
  // Objects made while the walk goes on are placed above it: in its range they would either be
  // walked too or, below its cursor, leave the young generation spread over the whole range.
  if (high + 1 <= t.capacity - 1 && t.freeRangeCount + 2 <= 2 * t.capacity) {
    t.freeRanges[t.freeRangeCount++] = high + 1;
    t.freeRanges[t.freeRangeCount++] = t.capacity - 1;
  }
  return true;
}

// Walks the compaction on from its cursor; with a limit, walks at least `minWork` objects (the
// step's minimum work: the cycle, which frees nothing made since it began, must not outlast the
// allocation it holds back) and then stops once the clock, read every few objects, passes the
// deadline. Answers whether the walk reached its end. Between slices, an object of the promoted
// generations from the cursor to the walk's end is still to be promoted: GC_EffectiveGeneration
// counts it as promoted already, so that the write barrier and the remembered sets, which were
// shifted before the walk began, treat it as they will once it is.
// The walk's work on one occupied slot: promotion, the move down, the ranges.
void GC_CompactOne(int32_t slot) {
  GCCompaction& c = g_gcCompact;
  QnObjectBase* object = g_GCObjectTable.slots[slot];
  if (object->generation < c.generation - 1 && object->creationStamp != c.stamp) {
    ++object->generation;
    GC_SlotSetGeneration(slot, object->generation);
  }
  c.dst = GC_FirstFreeSlot(c.dst, slot);
  int32_t final = slot;
  if (c.dst < slot) {
    GC_MoveSlot(object, slot, c.dst);
    final = c.dst;
  }
  c.cursor = slot + 1;
  GC_NoteObjectSlot(object->generation, final);
  c.last = std::max(c.last, final);
  c.dst = final + 1;
}

// The next occupied slot from `from` on, below `limit`, that holds an object of the compacted
// generations (`limit` when none). Objects of older generations on the way stay where they are:
// the walk passes them by their slots' generation bytes without reading them, and counts them as
// handled in place (`last`), so that the free range left behind the walk starts above them.
int32_t GC_NextWalkedSlot(int32_t from, int32_t limit, int32_t highest, int32_t* last) {
  const GCObjectTable& t = g_GCObjectTable;
  while (from < limit) {
    int32_t w = from >> 5;
    int32_t end = (w + 1) << 5;
    uint32_t alive = t.alive[w] & (~0u << (from & 31));
    if (end > limit) alive &= ~0u >> (end - limit);
    if (alive != 0) {
      uint32_t older = alive & GC_SlotMask(w, [highest](uint64_t bytes) { return GC_OlderThan(bytes, highest); });
      uint32_t walked = alive & ~older;
      if (walked != 0) older &= (1u << std::countr_zero(walked)) - 1;
      if (older != 0) *last = std::max(*last, (w << 5) + 31 - std::countl_zero(older));
      if (walked != 0) return (w << 5) + std::countr_zero(walked);
    }
    from = end;
  }
  return limit;
}

bool GC_CompactSlice(int64_t deadline, int32_t minWork, bool unlimited) {
  GCCompaction& c = g_gcCompact;
  GCObjectTable& t = g_GCObjectTable;
  if (c.listed) {
    // The sweep listed every slot it left occupied, in slot order: the walk visits just those.
    c.listed = false;
    for (int32_t i = 0; i < g_gcKeptCount; ++i) {
      int32_t slot = g_gcKeptSlots[i];
      if (slot >= c.cursor && slot <= c.end && GCObjectTable_SlotAlive(t, slot)) GC_CompactOne(slot);
    }
    c.cursor = c.end + 1;
    return true;
  }
  int32_t handled = 0;
  while (c.cursor <= c.end) {
    int32_t slot = GC_NextWalkedSlot(c.cursor, c.end + 1, c.highest, &c.last);
    if (slot > c.end) break;
    if (GCObjectTable_SlotAlive(t, slot + kPrefetchAhead)) GC_PrefetchObject(t.slots[slot + kPrefetchAhead]);
    GC_CompactOne(slot);
    if (!unlimited && ++handled >= minWork && (handled - minWork) % kCompactClockObjects == 0 &&
        GC_StepClock() > deadline) {
      return c.cursor > c.end;
    }
  }
  c.cursor = c.end + 1;
  return true;
}

// The walk is done: the compacted generations' ranges become those the walk (and the objects
// registered meanwhile) gave them, and the free slots above the last object one free range.
void GC_EndCompaction() {
  GCCompaction& c = g_gcCompact;
  GCObjectTable& t = g_GCObjectTable;
  for (int32_t i = 0; i <= c.highest; ++i) {
    g_GCGenerationLowSlot[i] = c.rangeLow[i];
    g_GCGenerationHighSlot[i] = c.rangeHigh[i];
  }
  c.active = false;
  int32_t last = std::max(c.last, 0);
  t.freeRangeCount = 0;
  if (last <= t.capacity - 1) {
    t.freeRanges[t.freeRangeCount++] = last;
    t.freeRanges[t.freeRangeCount++] = t.capacity - 1;
  }
}

void GC_NoteCycleStats(int32_t g, int32_t frame) {
  GCGeneration& gen = g_GCGenerations[g];
  if (gen.lastFrame < 0) {
    gen.refTouched = g_gcCycleTouched;
    gen.refCollected = g_gcCycleCollected;
    gen.promotionTarget = g;
  } else if (frame > gen.lastFrame + 1) {
    gen.promotionTarget = g;
    for (int32_t j = g + 1; j < kGCGenerationCount; ++j) {
      if (g_GCGenerations[j].lastFrame <= gen.lastFrame) continue;
      gen.refTouched = g_gcCycleTouched;
      gen.refFraction = g_gcCycleTouched > 0 ? static_cast<float>(g_gcCycleCollected) / static_cast<float>(g_gcCycleTouched)
                                             : kInitialRefFraction;
      gen.prevMaxAge = gen.maxAge;
      gen.promotionTarget = j;
    }
  }
  gen.maxAge = g_gcCycleMaxAge;
  gen.lastFrame = frame;
  gen.touched = g_gcCycleTouched;
  gen.collected = g_gcCycleCollected;
}
}  // namespace

namespace {
// The cycle of generation g is over: its statistics and reference point, and the step's time.
void GC_EndCycle(int32_t g, int32_t frame, int64_t start) {
  GC_NoteCycleStats(g, frame);
  g_GCState = GC_STATE_IDLE;
  g_GCStepFinished = true;
  int64_t now = Timing_Time();
  g_GCGenerations[g].traversalTime += now - start;
  GC_RecordStep(start, now);
}

// What one step works with: the cycle's generation, the frame, whether the step runs to the end of
// the cycle, when it began, its deadline and its minimum work.
struct GCStepContext {
  int32_t g;
  int32_t frame;
  bool unlimited;
  int64_t start;
  int64_t deadline;
  int32_t minWork;
};

// The step stops with its cycle still in progress; its time counts to the cycle's.
void GC_PauseStep(const GCStepContext& s) {
  int64_t now = Timing_Time();
  g_GCGenerations[s.g].traversalTime += now - s.start;
  GC_RecordStep(s.start, now);
}

// Objects unlinked while the thread was busy go to it as soon as it is idle. Only a thread so far
// behind that more than a bound of dead objects wait for it is waited for: nothing else bounds the
// memory of the dead when it frees more slowly than the main thread allocates. A thread that keeps
// up with the frames never gets there.
void GC_HandOverWaiting() {
  if (!g_gcThreadInUse || GC_HandoverTotal() == 0 || !GC_ThreadRunning()) return;
  bool behind = GC_HandoverTotal() > kBackPressureFloor;
  if (GC_ThreadBusy() && behind) GC_WaitForThread();
  if (!GC_ThreadBusy()) {
    GC_DrainDeferredFrees();
    GC_PublishHandover();
  }
}

// A step of a cycle whose marking and free phase are over: its compaction walk goes on.
void GC_StepCompaction(const GCStepContext& s) {
  if (!GC_CompactSlice(s.deadline, s.minWork, s.unlimited)) {
    GC_PauseStep(s);
    return;
  }
  GC_EndCompaction();
  GC_EndCycle(s.g, s.frame, s.start);
}

// The first step after marking is complete: the sweep, the dispose methods, and at once the dead
// that need the main thread; plain dead objects may be left to be unlinked over later steps.
// Answers false when the step ends here (the sweep left to the next step, or dispose methods ran).
bool GC_BeginFreePhase(const GCStepContext& s, GCUnlinkLimit& limit, int32_t marked, uint32_t madeSince,
                       int64_t markEnd) {
  GCGeneration& gen = g_GCGenerations[s.g];
  // A backlog left by a long cycle (an old one, which frees nothing made while it runs) still goes
  // over several steps: the first takes at most twice the recent allocation.
  uint32_t owedNow = std::min<uint32_t>(g_gcCycleOwed, 2 * std::min<uint32_t>(madeSince, INT32_MAX / 4));
  int32_t owed = static_cast<int32_t>(std::min<uint32_t>(owedNow + owedNow / 4, INT32_MAX));
  limit.quota = std::max(limit.quota, GC_HandoverTotal() + owed);
  // Leave the sweep to the next step when the time it took last cycle no longer fits (a counted
  // step has no time to fit it in).
  if (!s.unlimited && !GC_CountedSteps() && marked > 0 && gen.traversalTime > 0 &&
      markEnd + (gen.prevTraversalTime - gen.traversalTime - (markEnd - s.start)) > s.deadline) {
    GC_PauseStep(s);
    return false;
  }
  // Unlinking into the hand-over list goes on while the thread frees the list published before;
  // only a free on this thread (unlimited, or the thread switched off) needs the thread idle.
  bool wasInUse = g_gcThreadInUse;
  g_gcThreadInUse = g_GCThreadSwitch && GC_ThreadRunning();
  bool handOver = g_gcThreadInUse && !s.unlimited;
  if (!handOver) {
    if (wasInUse || GC_ThreadRunning()) {
      GC_WaitForThread();
      GC_DrainDeferredFrees();
    }
    GC_FreePendingHandover();
  }
  // Plain objects are unlinked by their slots alone, across steps, unless a dispose method may have
  // to run on any dead object first.
  bool leavePlain = handOver && !GC_DisposesPossible();
  int32_t firstDeadSlot = INT_MAX;
  int32_t live = GC_Sweep(s.g, leavePlain ? &limit : nullptr, &firstDeadSlot);
  if (GC_RunDisposes(s.g)) {
    GC_NestEnd();
    g_GCState = GC_STATE_DISPOSED;
    g_gcMarkLimit = kGCNoMarkingLimit;
    g_gcSweepLow = g_gcSweepHigh = 0;
    g_gcDeadCount = 0;
    g_GCStepFinished = true;
    GC_RecordStep(s.start, Timing_Time());
    return false;
  }
  // The objects that need the main thread go at once, in this step: after it no dead object is
  // reachable through a weak reference, so none can come back while the rest are unlinked.
  GC_FreeDead(s.g, handOver);
  g_gcFreeLive = live;
  g_gcFreeFirstDead = firstDeadSlot;
  g_gcFreeing = leavePlain;
  return true;
}

// Every dead object is unlinked: the hand-over goes to the thread (or is freed here), the
// remembered sets shift, and the compaction walk begins; the cycle ends when the walk fits.
void GC_EndFreePhase(const GCStepContext& s) {
  g_gcMarkLimit = kGCNoMarkingLimit;
  if (g_gcThreadInUse && !s.unlimited) {
    // A busy thread gets this hand-over at a later step, when it has finished the last one.
    if (!GC_ThreadBusy()) {
      GC_DrainDeferredFrees();
      GC_PublishHandover();
    }
  } else {
    // An unlimited step may end a free phase whose earlier steps left the thread a hand-over, and
    // its own first act may have published one: the thread's pass ends before this thread frees.
    if (g_gcThreadInUse || GC_ThreadRunning()) {
      GC_WaitForThread();
      GC_DrainDeferredFrees();
    }
    GC_FreePendingHandover();
  }
  GC_ShiftRememberedSets(s.g);
  if (g_GCVerify) GC_VerifyHeap();
  // Objects made while the cycle ran (over more than one step) fill the young range; packing them
  // would take a walk over every one, so a young cycle leaves them where they are. The walk goes
  // on in later steps when it does not fit in this one.
  bool madeDuringCycle = g_gcPlainMade != g_gcPlainMadeAtCycleStart;
  bool compact =
      (s.g >= 2 || !madeDuringCycle) && GC_BeginCompaction(s.g, g_gcFreeLive, g_gcFreeFirstDead, s.unlimited);
  // The walk has begun, so the record meets the generations that promotion leaves.
  GC_NestEnd();
  if (compact) {
    GC_StepCompaction(s);
    return;
  }
  GC_EndCycle(s.g, s.frame, s.start);
}

void GC_Step(int32_t g, int32_t frame, bool unlimited) {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (!g_GCCollectorEnabled || g_gcInStep) return;
  GC_EnsureGenerations();
  int64_t start = Timing_Time();
  GC_SizeReached(g_GCState == GC_STATE_IDLE);
  uint32_t madeSince = g_gcPlainMade - g_gcPlainMadeAtStep;
  g_gcPlainMadeAtStep = g_gcPlainMade;
  if (g_GCState == GC_STATE_IDLE && (g > kGCOldestGeneration || g < 0)) {
    g_gcLastStepIntoFrame = start - Run_FrameTiming.frameStart;
    return;
  }
  GCStepScope inStep;
  GC_HandOverWaiting();
  if (g_gcCompact.active) {
    // The cycle's marking and free phase are over; only its compaction walk goes on.
    GCStepContext s{g_gcCycleGeneration, frame, unlimited, start, GC_StepDeadline(start), GC_MinimumWork()};
    GC_StepCompaction(s);
    return;
  }
  if (g_GCState != GC_STATE_MARKING) {
    g_GCState = GC_STATE_IDLE;
    GC_StartCycle(g, unlimited);
  }
  const int64_t clockAtStart = GC_CountedSteps() ? g_gcStepClockReads : start;
  GCStepContext s{g_gcCycleGeneration, frame, unlimited, start, GC_StepDeadline(start), GC_MinimumWork()};
  int32_t unlinkMinimum = static_cast<int32_t>(std::min<uint32_t>(madeSince + madeSince / 4, INT32_MAX));
  if (GC_NestDue(unlimited)) {
    GC_NestCollect();
    // The old marking still moves on when the nested collection took the budget. It need not
    // keep ahead of allocation (the minimum work) while nested collections free what is made.
    s.deadline = std::max(s.deadline, GC_StepClock() + (s.deadline - clockAtStart) / kNestOldMarkShare);
    s.minWork = 0;
  }
  GC_PushEngineRoots(s.g);
  int32_t marked = 0;
  int64_t markStart = Timing_Time();
  bool complete = GC_Mark(s.deadline, s.minWork, unlimited, &marked);
  int64_t markEnd = Timing_Time();
  g_gcMarkedObjects += marked;
  g_gcMarkMicros += markEnd - markStart;
  if (!complete) {
    GC_PauseStep(s);
    return;
  }
  // The free phase of one step unlinks at least a quarter more plain objects than were made since
  // the last step, so that a backlog shrinks, and then goes on until the deadline; its first step
  // unlinks at least all that the cycle may find dead.
  GCUnlinkLimit limit{s.deadline, GC_HandoverTotal() + unlinkMinimum, unlimited};
  if (!g_gcFreeing && !GC_BeginFreePhase(s, limit, marked, madeSince, markEnd)) return;
  if (g_gcFreeing) {
    if (!GC_UnlinkPlain(s.g, limit)) {
      // What this step unlinked may reach the collector's thread before the free phase ends: the
      // heap check looks now, before the game runs on.
      if (g_GCVerify) GC_VerifyHeap();
      GC_PauseStep(s);
      return;
    }
    g_gcFreeing = false;
  }
  GC_EndFreePhase(s);
}
}  // namespace

void GC_CollectStep(int32_t g, int32_t frame, bool unlimited) {
  GC_Step(g, frame, unlimited);
  GC_ReportDisposeFailure();
}

// ---- Policy --------------------------------------------------------------------------------------------

namespace {
void GC_ShrinkRememberedSets(int32_t below) {
  for (int32_t g = 0; g < below && g < kGCGenerationCount; ++g) {
    ObjectSet* set = g_GCGenerations[g].remembered;
    if (set->capacity > kRememberedInitialCapacity && set->count * 16 < set->capacity) {
      int32_t wanted = std::max(kRememberedInitialCapacity, static_cast<int32_t>(set->count * kSetShrinkFactor));
      set->RebuildSet(GC_SmallestPowerOfTwo(wanted));
    }
  }
}

bool GC_ShouldPromote(int32_t g) {
  GCGeneration& gen = g_GCGenerations[g];
  int32_t refSurvivors = gen.refTouched - gen.refCollected;
  double survivorRatio = refSurvivors > 0 ? static_cast<double>(gen.touched - gen.collected) / refSurvivors : 0.0;
  if (survivorRatio > kPromoteSurvivorRatio) return true;
  if (g <= 2 && gen.touched > 0) {
    float r = gen.refFraction;
    if (r == 0.0f) return true;
    if (r > 0.0f) {
      double q = static_cast<double>(gen.collected) / gen.touched;
      bool promote = q < kPromoteCollectedRatio && q / r < kPromoteFractionRatio;
      gen.refFraction = r * kFractionGrowth;
      if (promote) return true;
    }
  }
  if (g == 1 || g == 2) {
    int64_t before = g_GCGenerations[g - 1].traversalTime;
    if (before > 0 && static_cast<double>(gen.traversalTime) / static_cast<double>(before) > kPromoteTimeRatio) return true;
  }
  return false;
}

void GC_ChooseNextGeneration(int32_t collected) {
  GCGeneration& gen = g_GCGenerations[collected];
  int32_t next = 0;
  if (gen.touched <= kSmallCycleTouched && gen.traversalTime <= kSmallCycleTime) {
    next = 0;
  } else if (GC_ShouldPromote(collected)) {
    next = collected + 1;
  }
  if (next > kHighestAutomaticGeneration) {
    next = kHighestAutomaticGeneration;
    g_GCGenerations[kHighestAutomaticGeneration].refTouched = g_GCGenerations[kHighestAutomaticGeneration].touched;
  }
  g_GCNextGeneration = next;
}
}  // namespace

namespace {
// The policy's bookkeeping after a step: a cycle that ended counts a gc frame and, when it ran to
// its end, chooses the next generation.
void GC_AfterStep() {
  switch (g_GCState) {
    case GC_STATE_MARKING:
      break;
    case GC_STATE_DISPOSED:
      g_GCGenerationCollected = g_GCNextGeneration;
      g_GCState = GC_STATE_IDLE;
      ++g_GCFrame;
      break;
    default:
      g_GCGenerationCollected = g_GCNextGeneration;
      ++g_GCFrame;
      GC_ChooseNextGeneration(g_GCGenerationCollected);
      break;
  }
}
}  // namespace

void GC_Collect(int32_t requested) {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  // Scripts hold values on their own stacks that marking cannot see: never collect under them.
  if (g_StackTraceHead != nullptr || g_gcInStep) return;
  // Generations above the oldest do not exist; such a request would stall every later collection.
  if (requested > kGCOldestGeneration) return;
  if (requested < -1) requested = -1;
  g_GCStepFinished = false;
  if (!g_GCCollectorEnabled) return;
  if (!g_GCEnabled && !g_GCCollectRequested) return;
  GC_EnsureGenerations();
  if (g_gcCompact.active && (g_GCCollectRequested || requested >= 0)) {
    // A request abandons the cycle in progress, but a compaction walk cannot stop half way: its
    // cycle ends first, in full. The generation the request chose (gc_collect's, every one) stays
    // the next one: the ended cycle's bookkeeping would choose its own.
    const int32_t chosen = g_GCNextGeneration;
    GC_Step(g_GCNextGeneration, g_GCFrame, true);
    GC_AfterStep();
    g_GCNextGeneration = chosen;
    g_GCStepFinished = false;
  }
  bool unlimited = false;
  if (g_GCCollectRequested || requested >= 0) {
    GC_FinishFreePhase();
    g_GCState = GC_STATE_IDLE;
    unlimited = true;
  }
  g_GCCollectRequested = false;
  if (g_GCState != GC_STATE_MARKING) {
    if (requested >= 0) {
      g_GCNextGeneration = requested;
    } else {
      int32_t released = std::min(g_GCHighestReleasedGeneration + 1, kHighestAutomaticGeneration);
      if (released > g_GCNextGeneration) g_GCNextGeneration = released;
      g_GCHighestReleasedGeneration = -1;
    }
    g_GCNextGeneration = std::clamp(g_GCNextGeneration, 0, kGCOldestGeneration);
    GC_ShrinkRememberedSets(g_GCNextGeneration);
  }
  GC_Step(g_GCNextGeneration, g_GCFrame, unlimited);
  GC_AfterStep();
  GC_ReportDisposeFailure();
}

void GC_CollectIfEnabled() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  // -headless clears the scripts' switch, and with it the collections of the end of a run.
  if (!g_GCEnabled) return;
  GC_Collect(kGCOldestGeneration);
  if (g_gcThreadInUse || GC_ThreadRunning()) {
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  }
}

void GC_GetStats(GCStats* out) {
  GC_EnsureGenerations();
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    out->objectsTouched[g] = g_GCGenerations[g].touched;
    out->objectsCollected[g] = g_GCGenerations[g].collected;
    out->traversalTime[g] = g_GCGenerations[g].traversalTime;
  }
  out->collectionTime = g_gcThreadCollectionTime.load();
  out->gcFrame = g_GCFrame;
  out->generationCollected = g_GCGenerationCollected;
  out->generationCount = kGCGenerationCount;
  out->stepFinished = g_GCStepFinished;
}

// ---- Batched frees ---------------------------------------------------------------------------------------

void GCBatch_QueueDecRef(GCBatch* batch, RValue* value, bool memberSlot) {
  if (batch->decrefCount == batch->decrefCapacity) {
    int32_t capacity = batch->decrefCapacity;
    GC_Reserve(batch->decrefs, capacity, batch->decrefCount + 1);
    int32_t flagsCapacity = batch->decrefCapacity;
    GC_Reserve(batch->decrefIsMember, flagsCapacity, batch->decrefCount + 1);
    batch->decrefCapacity = capacity;
  }
  batch->decrefs[batch->decrefCount] = value;
  batch->decrefIsMember[batch->decrefCount] = memberSlot ? 1 : 0;
  ++batch->decrefCount;
}

void GCBatch_QueueHolder(GCBatch* batch, GCArrayThing* holder) {
  GC_Reserve(batch->holders, batch->holderCapacity, batch->holderCount + 1);
  batch->holders[batch->holderCount++] = holder;
}

void QnObjectBase::FreeVarsBatched(bool recycle, GCBatch* batch) {
  ReleaseMembers(recycle, batch);
  prototype = nullptr;
}

void QnObjectBase::FreeBatched(bool recycle, GCBatch* batch) { FreeVarsBatched(recycle, batch); }

void QnObjectBase::FreeObjectBatched(bool recycle, GCBatch* batch) {
  int32_t kind = objectKind;
  bool recycled = kind == OBJECT_KIND_PLAIN || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
  if (!recycled) {
    // Subclasses delete themselves in FreeBatched; a plain object of another kind (a shared
    // prototype) has nobody else to do it.
    bool plainObject = typeid(*this) == typeid(QnObjectBase);
    FreeBatched(recycle, batch);
    if (plainObject) delete this;
    return;
  }
  // As FreeObject leaves a recycled object: no slot, no class, no prototype, only the extensible
  // flag. (A plain object unlinked by its slot alone still names the slot it held.)
  tableSlot = -1;
  generation = 0;
  className = nullptr;
  flags = kObjectExtensible;
  FreeBatched(recycle, batch);
  freePrev = nullptr;
  freeNext = g_gcThreadKindHead[kind];
  if (freeNext != nullptr) freeNext->freePrev = this;
  g_gcThreadKindHead[kind] = this;
  if (g_gcThreadKindTail[kind] == nullptr) g_gcThreadKindTail[kind] = this;
}

// ---- Collector thread ----------------------------------------------------------------------------------

namespace {
// The oldest sweep whose dead objects may not all have been freed and dropped yet.
uint64_t GC_OldestUnsettledSweep() {
  // The current sweep's plain dead may still be unlinked by later steps; the hand-over holds the
  // unlinked that no pass has freed yet, none of them older than its first sweep.
  uint64_t oldest = UINT64_MAX;
  if (g_gcFreeing) oldest = g_gcSweepSerial;
  if (GC_HandoverTotal() > 0) oldest = std::min(oldest, g_gcHandoverFirstSweep);
  return oldest == UINT64_MAX ? oldest : oldest + g_GCTestSettleSkew;
}

void GC_DeleteHolder(GCArrayThing* holder) {
  if (holder == nullptr) {
    DebugConsole_Printf("NULL array found in free list\n");
    return;
  }
  if (holder->array == nullptr) DebugConsole_Printf("Array in free list is malformed\n");
  delete holder;
}

// Deletes the holders that GC_SettleHolders found deletable (on the thread, or on the main thread
// while the thread is idle).
void GC_DeleteQueuedHolders() {
  for (int32_t i = g_gcDeletableCount - 1; i >= 0; --i) GC_DeleteHolder(g_gcDeletableHolders[i]);
  g_gcDeletableCount = 0;
}

bool GC_SweepSettled(uint64_t sweep) { return sweep < GC_OldestUnsettledSweep(); }

// At a drain, with the thread idle: every object freed so far has had its values dropped. The
// holders queued since the last drain start to wait, and those whose sweeps have nothing left to
// free become deletable.
void GC_SettleHolders() {
  GCBatch& b = g_gcBatch;
  GC_Reserve(g_gcWaitingHolders, g_gcWaitingCapacity, g_gcWaitingCount + b.holderCount);
  for (int32_t i = 0; i < b.holderCount; ++i) g_gcWaitingHolders[g_gcWaitingCount++] = {b.holders[i], g_gcSweepSerial};
  b.holderCount = 0;
  // Tags only grow along the list.
  int32_t settled = 0;
  while (settled < g_gcWaitingCount && GC_SweepSettled(g_gcWaitingHolders[settled].sweep)) ++settled;
  if (settled == 0) return;
  GC_Reserve(g_gcDeletableHolders, g_gcDeletableCapacity, g_gcDeletableCount + settled);
  for (int32_t i = 0; i < settled; ++i) g_gcDeletableHolders[g_gcDeletableCount++] = g_gcWaitingHolders[i].holder;
  g_gcWaitingCount -= settled;
  std::memmove(g_gcWaitingHolders, g_gcWaitingHolders + settled, sizeof(GCWaitingHolder) * static_cast<size_t>(g_gcWaitingCount));
}

bool GC_ThreadBusy() { return g_gcDone.load() < g_gcRequested.load(); }

// The free that the thread would do, done here: the thread is idle, so its batch and lists are
// free to use, and the drain and the deletion of the holders it settles follow at once.
void GC_FreeUnlinked(QnObjectBase** objects, int32_t count) {
  for (int32_t i = 0; i < count; ++i) objects[i]->FreeObjectBatched(false, &g_gcBatch);
  GC_DrainDeferredFrees();
  GC_DeleteQueuedHolders();
}

// The hand-over becomes the published lists, which only the thread (or, with the thread idle,
// the main thread in its place) works through until the drain.
void GC_MoveHandoverToPublished() {
  // Words published before must have been drained: their slots would never be freed.
  VL_ASSERT(!GC_ThreadBusy() && g_gcPublishedWordCount == 0);
  std::swap(g_gcHandover, g_gcPublishedList);
  std::swap(g_gcHandoverCapacity, g_gcPublishedCapacity);
  g_gcPublished = g_gcHandoverCount;
  g_gcHandoverCount = 0;
  std::swap(g_gcHandoverWords, g_gcPublishedWords);
  std::swap(g_gcHandoverWordCapacity, g_gcPublishedWordCapacity);
  g_gcPublishedWordCount = g_gcHandoverWordCount;
  g_gcPublishedWordObjects = g_gcHandoverWordObjects;
  g_gcHandoverWordCount = 0;
  g_gcHandoverWordObjects = 0;
  g_gcPublishedSlots = g_GCObjectTable.slots;
}

void GC_PublishHandover() {
  if (GC_HandoverTotal() == 0 && g_gcDeletableCount == 0) {
    g_gcThreadCollectionTime.store(0);
    return;
  }
  // The thread reads the published lists until its done counter catches up. It is not woken: a
  // wake from inside the step costs a system call, and on a busy machine the woken thread may take
  // the main thread's processor for a whole time slice. The thread polls for work while it sleeps.
  GC_MoveHandoverToPublished();
  g_gcRequested.fetch_add(1);
}

// Between two frees, the thread sleeps for as long as the main thread's step runs.
constexpr int64_t kStandAsideSleep = 20;
void GC_ThreadStandAside() {
  if (!t_gcOnCollectorThread) return;
  while (g_gcStandAside.load(std::memory_order_relaxed)) Timing_Sleep(kStandAsideSleep, false);
}

// The thread's free of a list of unlinked objects.
void GC_FreeObjectList(QnObjectBase** list, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Object, member map, its entries, then the value slots they name: each is asked for well
    // before it is needed and after what it is reached through has arrived, so that the cache
    // misses of many objects overlap.
    if (i + 4 * kThreadPrefetchStage < count) GC_PrefetchObject(list[i + 4 * kThreadPrefetchStage]);
    if (i + 3 * kThreadPrefetchStage < count) __builtin_prefetch(list[i + 3 * kThreadPrefetchStage]->members);
    if (i + 2 * kThreadPrefetchStage < count) {
      MemberMap* map = list[i + 2 * kThreadPrefetchStage]->members;
      if (map != nullptr) __builtin_prefetch(map->entries);
    }
    if (i + kThreadPrefetchStage < count) {
      MemberMap* map = list[i + kThreadPrefetchStage]->members;
      if (map != nullptr && map->capacity <= kMemberMapKeepCapacity) {
        for (int32_t k = 0; k < map->capacity; ++k) {
          if (map->entries[k].hash != 0) __builtin_prefetch(map->entries[k].value);
        }
      }
    }
    // Recycled objects keep their small member maps: the next struct made from the free list
    // needs no allocation for it, and this thread no free.
    list[i]->FreeObjectBatched(true, &g_gcBatch);
    if (g_gcStandAside.load(std::memory_order_relaxed)) GC_ThreadStandAside();
  }
}

// The thread's free of the objects handed over by their slots: each slot is read and cleared, and
// the objects are freed a chunk at a time so that the prefetching of the list free still applies.
void GC_FreeDeadWords(QnObjectBase** slots, const GCDeadWord* words, int32_t count) {
  constexpr int32_t kChunk = 512;
  QnObjectBase* chunk[kChunk + 32];
  int32_t n = 0;
  for (int32_t w = 0; w < count; ++w) {
    QnObjectBase** base = slots + (static_cast<size_t>(words[w].word) << 5);
    uint32_t bits = words[w].mask;
    while (bits != 0) {
      int32_t i = std::countr_zero(bits);
      bits &= bits - 1;
      chunk[n++] = base[i];
      base[i] = nullptr;
    }
    if (n >= kChunk) {
      GC_FreeObjectList(chunk, n);
      n = 0;
    }
  }
  GC_FreeObjectList(chunk, n);
}

// Frees the published lists (on the thread, or on the main thread while the thread is idle).
void GC_FreePublished() {
  GC_FreeObjectList(g_gcPublishedList, g_gcPublished);
  GC_FreeDeadWords(g_gcPublishedSlots, g_gcPublishedWords, g_gcPublishedWordCount);
}

// One pass with work: the holders of the previous pass, then the published hand-over.
void GC_ThreadPass() {
  // A test's hold: the published hand-over waits here, so the thread stays busy (its done count
  // behind the requests) however quick the pass would be, and the next collections meet a busy
  // thread. Never set outside the collector's tests.
  while (g_GCTestHoldThread.load()) Timing_Sleep(kStandAsideSleep, false);
  int64_t start = Timing_Time();
  GC_DeleteQueuedHolders();
  GC_FreePublished();
  g_gcThreadFreedObjects.fetch_add(g_gcPublished + g_gcPublishedWordObjects, std::memory_order_relaxed);
  g_gcThreadBusyMicros.fetch_add(Timing_Time() - start, std::memory_order_relaxed);
  g_gcDone.fetch_add(1);
}

// Frees the slots that the thread cleared for the published words (main thread, thread idle).
void GC_ReleasePublishedWords() {
  GCObjectTable& t = g_GCObjectTable;
  GCFreeRun run;
  for (int32_t w = 0; w < g_gcPublishedWordCount; ++w) {
    const GCDeadWord& d = g_gcPublishedWords[w];
    t.pending[d.word] &= ~d.mask;
    t.pendingCount -= GC_CountBits(d.mask);
    int32_t base = d.word << 5;
    if (d.mask == ~0u) {
      run.Add(base, base + 31);
      continue;
    }
    for (uint32_t bits = d.mask; bits != 0; bits &= bits - 1) {
      int32_t i = base + std::countr_zero(bits);
      run.Add(i, i);
    }
  }
  run.Flush();
  g_gcPublishedWordCount = 0;
  g_gcPublishedWordObjects = 0;
}
}  // namespace

namespace {
// Frees here what was unlinked into the hand-over that no thread will take (a cycle abandoned in
// its free phase, the thread switched off, the end of the run). The thread is idle.
void GC_FreePendingHandover() {
  if (GC_HandoverTotal() == 0) return;
  GC_DrainDeferredFrees();
  GC_MoveHandoverToPublished();
  GC_FreePublished();
  GC_DrainDeferredFrees();
  GC_DeleteQueuedHolders();
}
}  // namespace

namespace {
// Sleeps up to `micros`, in slices short enough that a hand-over published meanwhile (or the stop
// request) is taken up within one slice: the main thread never wakes the thread from its step.
void GC_ThreadSleep(Thread* self, int64_t micros) {
  int64_t end = Timing_Time() + micros;
  for (int64_t now = Timing_Time(); now < end; now = Timing_Time()) {
    if (GC_ThreadBusy() || self->QuitRequested()) return;
    Timing_Sleep(std::min(end - now, kThreadPollInterval), false);
  }
}
}  // namespace

int GC_ThreadFreeArrays(void* argument) {
  auto* self = static_cast<Thread*>(argument);
  t_gcOnCollectorThread = true;
  bool first = true;
  int64_t previous = 0;
  int64_t sleep = -1;  // unset until the first deadline
  while (!self->QuitRequested()) {
    int64_t e = Timing_Time();
    bool work = GC_ThreadBusy();
    int64_t deadline = 0;
    if (!first) {
      int32_t rate = static_cast<int32_t>(GameSpeed_GetFPS());
      if (rate < 2) rate = 1;
      int64_t period = static_cast<int64_t>(kMicrosPerSecond) / rate;
      int64_t t = work ? e - previous : period;
      deadline = e + std::min({t, period, kThreadMaxAhead});
    }
    if (work) GC_ThreadPass();
    if (!first) {
      int64_t now = Timing_Time();
      g_gcThreadCollectionTime.store(static_cast<int32_t>(now - e));
      if (sleep < 0) {
        sleep = 0;
      } else {
        double x = static_cast<double>(deadline - now) * kThreadSleepShare;
        if (x < static_cast<double>(sleep)) {
          sleep = static_cast<int64_t>(x);
        } else {
          sleep += static_cast<int64_t>(static_cast<double>(deadline - now - sleep) * kThreadSleepEase);
        }
        sleep = std::max<int64_t>(sleep, 0);
      }
      GC_ThreadSleep(self, sleep);
    }
    previous = e;
    first = false;
  }
  return 0;
}

void GC_StartThread() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (g_gcThread != nullptr) return;
  g_gcTermMutex = new Mutex("TermMutex");
  g_gcThread = new Thread();
  g_gcThread->m_termMutex = g_gcTermMutex;
  if (!g_gcThread->Start(GC_ThreadFreeArrays, nullptr, "GC Thread", kThreadPriorityNormal)) {
    DebugConsole_Printf("GC Thread could not be started; freeing on the main thread\n");
    delete g_gcThread;
    delete g_gcTermMutex;
    g_gcThread = nullptr;
    g_gcTermMutex = nullptr;
  }
}

bool GC_ThreadRunning() { return g_gcThread != nullptr && g_gcThread->m_running.load(); }

void GC_Shutdown() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (g_gcThread != nullptr) {
    GC_WaitForThread();
    GC_DrainDeferredFrees();
    g_gcThread->RequestQuit();
    g_gcThread->Join();
    g_gcThread->Close();
    delete g_gcThread;
    delete g_gcTermMutex;
    g_gcThread = nullptr;
    g_gcTermMutex = nullptr;
  }
  g_gcThreadInUse = false;
  // Objects a cycle unlinked (or had still to unlink) before its free phase ended.
  GC_FinishFreePhase();
  GC_FreePendingHandover();
  // Every dead object is freed and its values dropped: no holder waits any longer.
  GC_SettleHolders();
  VL_ASSERT(g_gcWaitingCount == 0);
  GC_DeleteQueuedHolders();
}

void GC_WaitForThread() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  // A thread standing aside for the step would never finish.
  bool aside = g_gcStandAside.exchange(false, std::memory_order_relaxed);
  // Nor would a thread that a test holds: every wait for the thread ends the hold.
  g_GCTestHoldThread.store(false);
  while (GC_ThreadBusy()) {
    // A thread that ended can no longer catch up; its hand-over stays for the shutdown.
    if (!GC_ThreadRunning()) break;
    std::this_thread::yield();
  }
  g_gcStandAside.store(aside, std::memory_order_relaxed);
}

void GC_DrainDeferredFrees() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (GC_ThreadBusy()) return;
  for (int32_t kind = 0; kind < kObjectKindCount; ++kind) {
    QnObjectBase* head = g_gcThreadKindHead[kind];
    QnObjectBase* tail = g_gcThreadKindTail[kind];
    if (head == nullptr || tail == nullptr) continue;
    tail->freeNext = g_ObjectFreeLists[kind];
    if (g_ObjectFreeLists[kind] != nullptr) g_ObjectFreeLists[kind]->freePrev = tail;
    g_ObjectFreeLists[kind] = head;
    g_gcThreadKindHead[kind] = g_gcThreadKindTail[kind] = nullptr;
  }
  GCBatch& b = g_gcBatch;
  if (g_GCVerify) GC_VerifyQueuedValues(b.decrefs, b.decrefCount);
  for (int32_t i = b.decrefCount - 1; i >= 0; --i) {
    RValue* value = b.decrefs[i];
    uint32_t kind = RValue_Kind(value);
    if (kind == VALUE_ARRAY || kind == VALUE_STRING) {
      RValue_Free(value);
    } else {
      DebugConsole_Printf("Invalid rval found in decref list\n");
    }
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNSET;
    if (b.decrefIsMember[i] != 0) RValuePool_Release(value, &b);
  }
  RValuePool_SpliceFree(b.freeHead, b.freeTail, b.freeCount);
  // The published lists are done with; the hand-over keeps what was unlinked since.
  g_gcPublished = 0;
  GC_ReleasePublishedWords();
  b.freeHead = b.freeTail = nullptr;
  b.freeCount = 0;
  b.decrefCount = 0;
  GC_SettleHolders();
  GC_VerifyForgetRecords(g_gcHandover, g_gcHandoverCount, false);
}

void GC_VerifyForgetUnnamedRecords() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  // As at a drain: the thread idle (its pass clears the slots it frees), and the values that freed
  // objects left checked and dropped, so that what is left to drop is in objects not yet freed.
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  GC_VerifyForgetRecords(g_gcHandover, g_gcHandoverCount, true);
}

void GC_DrainAndReset() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  GC_EnsureGenerations();
  GC_FinishFreePhase();
  if (g_gcCompact.active) {
    // The records are reset below; the objects still need a whole walk to be consistent.
    GC_CompactSlice(0, 0, true);
    GC_EndCompaction();
    g_GCState = GC_STATE_IDLE;
  }
  GC_NestEnd();
  if (g_gcThreadInUse || GC_ThreadRunning()) {
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  }
  g_GCNextGeneration = 0;
  g_GCFrame = 0;
  // What gc_get_stats answers: the next game reads no collection of this one.
  g_GCGenerationCollected = 0;
  g_GCStepFinished = false;
  g_gcThreadCollectionTime.store(0);
  // The next game's allocation owes nothing to this one's, nor its budget to this one's frames.
  g_gcGrowth = 0.0f;
  g_gcGrowthStarted = false;
  g_gcLastStepIntoFrame = 0;
  g_gcLastStepDuration = 0;
  for (GCGeneration& gen : g_GCGenerations) gen.Reset();
  // A variable id of this game's name table: the next game looks its own up.
  g_gcDisposeId = -1;
}

void VM_ReleaseGlobals() {
  if (GC_RefusedOffMainThread(kCollectorThreadText)) return;
  if (g_gcThreadInUse || GC_ThreadRunning()) {
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  }
  if (g_GlobalObject != nullptr) GC_ForgetObject(g_GlobalObject);
  g_GlobalObject = nullptr;
  g_GCRootContainer = nullptr;
  // The shared prototypes were rooted through the container; the collection that follows frees
  // them, so their pointers must not outlive it.
  g_StructPrototype = nullptr;
  g_PlainStructRoot = nullptr;
  g_MethodPrototype = nullptr;
  Instance_ForgetPrototype();
  NativeClass_ForgetPrototypes();
}

int32_t GC_ThreadCollectionTime() { return g_gcThreadCollectionTime.load(); }
int32_t GC_ThreadRequestCount() { return g_gcRequested.load(); }
int32_t GC_ThreadDoneCount() { return g_gcDone.load(); }
int32_t GC_HandoverCount() { return GC_HandoverTotal(); }
int32_t GC_PendingHolderCount() { return g_gcBatch.holderCount + g_gcWaitingCount + g_gcDeletableCount; }
int64_t GC_ThreadFreedObjects() { return g_gcThreadFreedObjects.load(std::memory_order_relaxed); }
int64_t GC_ThreadBusyMicros() { return g_gcThreadBusyMicros.load(std::memory_order_relaxed); }
int64_t GC_MarkedObjects() { return g_gcMarkedObjects; }
int64_t GC_MarkMicros() { return g_gcMarkMicros; }
