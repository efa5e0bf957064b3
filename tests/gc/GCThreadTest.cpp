// The collector's thread: hand-over of dead objects, the batch of string and array drops that
// comes back to the main thread, the deferred deletion of array holders, and the stop at shutdown.
#include <algorithm>
#include <string>
#include <vector>

#include "GCFixture.h"

namespace {
class GCThread : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    g_GCThreadSwitch = true;
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
  }

  // A struct with a member holding the given string value.
  static QnObjectBase* StructHolding(const RValue* text) {
    QnObjectBase* s = NewStruct();
    RValue* member = QnObjectBase_FindOrAllocMemberByName(s, "text");
    RValue_Assign(member, text);
    return s;
  }
};

TEST_F(GCThread, DeadStructIsFreedOnTheThreadAndItsStringDroppedAtTheDrain) {
  RValue text;
  RValue_InitStringCopy(&text, "held twice");
  QnObjectBase* dead = StructHolding(&text);
  ASSERT_EQ(text.pRefString->count, 2);
  int32_t requests = GC_ThreadRequestCount();
  int32_t used = g_GCObjectTable.used;
  GC_Collect(-1);
  EXPECT_EQ(GC_ThreadRequestCount(), requests + 1);
  EXPECT_EQ(g_GCObjectTable.used, used - 1) << "the main thread releases the slot at once";
  GC_WaitForThread();
  EXPECT_EQ(text.pRefString->count, 2) << "only the main thread drops string counts";
  EXPECT_NE(g_ObjectFreeLists[OBJECT_KIND_PLAIN], dead);
  GC_DrainDeferredFrees();
  EXPECT_EQ(text.pRefString->count, 1);
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_PLAIN], dead) << "back on the kind-0 free list at the drain";
  EXPECT_EQ(GC_HandoverCount(), 0);
  RValue_Free(&text);
}

TEST_F(GCThread, ArrayHolderIsDeletedInTheFollowingPassWithWork) {
  RValue text;
  RValue_InitStringCopy(&text, "element");
  QnObjectBase* owner = NewStruct();
  RValue* member = QnObjectBase_FindOrAllocMemberByName(owner, "list");
  RValue_InitUndefined(member);
  GC_PushRoot(owner);
  Array_SetElement(member, &text, owner, 0);
  GC_PopRoots(1);
  RefArray* array = member->pRefArray;
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(text.pRefString->count, 2);

  GC_Collect(-1);  // the struct and its holder die together
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  EXPECT_EQ(text.pRefString->count, 1) << "the element's string is dropped at the drain";
  ASSERT_EQ(GC_PendingHolderCount(), 1);
  EXPECT_EQ(array->length, 0) << "until its deletion the holder's array is empty";

  int32_t requests = GC_ThreadRequestCount();
  GC_Collect(-1);  // nothing new is dead, but the holder waits: the thread is asked anyway
  EXPECT_EQ(GC_ThreadRequestCount(), requests + 1);
  GC_WaitForThread();
  EXPECT_EQ(GC_PendingHolderCount(), 0);
  RValue_Free(&text);
}

TEST_F(GCThread, FreePhaseWithNothingToHandOverDoesNotWakeTheThread) {
  GC_Collect(-1);
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  GC_Collect(-1);  // may still delete holders of the first
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  int32_t requests = GC_ThreadRequestCount();
  GC_Collect(-1);
  EXPECT_EQ(GC_ThreadRequestCount(), requests);
}

TEST_F(GCThread, WithTheSwitchOffTheMainThreadFreesAndTheBatchStaysEmpty) {
  g_GCThreadSwitch = false;
  GC_Collect(-1);  // the previous cycle's choice takes effect from the next one
  GC_WaitForThread();
  RValue text;
  RValue_InitStringCopy(&text, "freed here");
  QnObjectBase* dead = StructHolding(&text);
  int32_t requests = GC_ThreadRequestCount();
  GC_Collect(-1);
  EXPECT_EQ(GC_ThreadRequestCount(), requests);
  EXPECT_EQ(text.pRefString->count, 1);
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_PLAIN], dead);
  EXPECT_EQ(GC_HandoverCount(), 0);
  EXPECT_EQ(GC_PendingHolderCount(), 0);
  RValue_Free(&text);
}

TEST_F(GCThread, ShutdownFinishesTheHandOverJoinsTheThreadAndAllowsARestart) {
  for (int i = 0; i < 1000; ++i) NewStruct();
  GC_Collect(-1);
  GC_Shutdown();
  EXPECT_FALSE(GC_ThreadRunning());
  EXPECT_EQ(GC_ThreadDoneCount(), GC_ThreadRequestCount());
  EXPECT_EQ(GC_HandoverCount(), 0);
  EXPECT_EQ(GC_PendingHolderCount(), 0);
  GC_StartThread();
  EXPECT_TRUE(GC_ThreadRunning());
}

TEST_F(GCThread, FullCollectionWaitsForTheThreadAndFreesEverythingUnreached) {
  QnObjectBase* kept = NewStruct();
  Store(global_, "kept", kept);
  for (int i = 0; i < 5000; ++i) NewStruct();
  GC_Collect(-1);
  for (int i = 0; i < 5000; ++i) NewStruct();
  int32_t used = g_GCObjectTable.used;
  GC_CollectIfEnabled();
  EXPECT_LT(g_GCObjectTable.used, used - 5000 + 1);
  EXPECT_EQ(GC_ThreadDoneCount(), GC_ThreadRequestCount());
  EXPECT_TRUE(Alive(kept));
  ExpectTableConsistent();
}
}  // namespace

namespace {
class GCThreadFreePhase : public GCThread {};

// Dead structs behind a live chain, freed with a zero budget: structs that outlived a cycle before
// they were dropped are more than were made since, so the free phase unlinks them over many steps.
// Before the first plain struct leaves, the weak reference to a dead struct already reads nothing
// (so no dead struct can be reached again); structs made while the phase runs survive it; every
// unreached struct goes.
TEST_F(GCThreadFreePhase, SpreadOverStepsClearsWeakReferencesFirstAndKeepsNewStructs) {
  QnObjectBase* tail = NewStruct();
  Store(global_, "chain", tail);
  for (int i = 0; i < 2000; ++i) {
    QnObjectBase* next = NewStruct();
    Store(tail, "next", next);
    tail = next;
  }
  GC_CollectIfEnabled();  // settle: the chain and the roots are all that is left
  int32_t settled = g_GCObjectTable.used;
  QnObjectBase* heap = NewStruct();
  Store(global_, "heap", heap);
  for (int i = 0; i < 30000; ++i) Store(heap, ("s" + std::to_string(i % 5000)).c_str(), NewStruct());
  GC_Collect(0);  // the last five thousand outlive a cycle
  Store(global_, "heap", nullptr);
  for (int i = 0; i < 3; ++i) Store(NewStruct(), "next", NewStruct());  // made since, dead too
  QnObjectBase* target = NewStruct();
  Store(target, "next", NewStruct());  // reachable only through the weakly referenced struct
  int32_t beforeWeak = g_GCObjectTable.used;
  auto* weak = new CWeakRef();
  weak->Unregister(target);
  target->AddWeakRef(weak);
  Store(global_, "weak", weak);
  int32_t weakObjects = g_GCObjectTable.used - beforeWeak;  // with its "ref" property

  g_GCTargetFrameTime = 0;
  GC_CollectStep(kGCOldestGeneration + 1, g_GCFrame, false);  // a step that does nothing
  bool spread = false;
  QnObjectBase* made = nullptr;
  QnObjectBase* stored = nullptr;
  for (int steps = 0; steps < 100000; ++steps) {
    int32_t used = g_GCObjectTable.used;
    GC_Collect(-1);
    if (g_GCState != GC_STATE_MARKING) break;
    if (g_GCObjectTable.used < used) {
      EXPECT_EQ(weak->target, nullptr) << "cleared in the first step of the free phase";
      if (made == nullptr) {
        spread = true;
        made = NewStruct();
        stored = NewStruct();
        Store(global_, "stored", stored);
      }
    }
  }
  ASSERT_TRUE(spread) << "the free phase ended in one step";
  EXPECT_EQ(g_GCState, GC_STATE_IDLE);
  EXPECT_TRUE(Alive(made)) << "made during the cycle";
  EXPECT_TRUE(Alive(stored));
  EXPECT_TRUE(Alive(weak));
  EXPECT_EQ(g_GCObjectTable.used, settled + weakObjects + 2) << "the weak reference, made and stored";
  ExpectTableConsistent();
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  EXPECT_EQ(GC_ThreadDoneCount(), GC_ThreadRequestCount());
}
}  // namespace

namespace {
class GCThreadSlots : public GCThread {
 protected:
  // Each test reads the table after one whole cycle: a step budget that a loaded machine (or the
  // sanitizers) cannot run out of keeps that cycle in the one call.
  void SetUp() override {
    GCThread::SetUp();
    g_GCTargetFrameTime = 10 * 1000 * 1000;  // microseconds
  }
  static int32_t PendingBits() {
    const GCObjectTable& t = g_GCObjectTable;
    int32_t n = 0;
    for (int32_t w = 0; w < t.bitmapWords; ++w) n += __builtin_popcount(t.pending[w]);
    return n;
  }
};

// Dead plain structs go to the thread by their slots: until the drain those slots stay taken, so no
// new object lands in a slot that the thread is still reading; after the drain they are free again
// and cleared.
TEST_F(GCThreadSlots, SlotsOfDeadStructsStayTakenUntilTheDrainThenAreReused) {
  std::vector<int32_t> deadSlots;
  for (int i = 0; i < 3000; ++i) deadSlots.push_back(NewStruct()->tableSlot);
  int32_t used = g_GCObjectTable.used;
  GC_Collect(-1);
  ASSERT_EQ(g_GCState, GC_STATE_IDLE);
  EXPECT_EQ(g_GCObjectTable.used, used - 3000) << "the dead no longer count as used";
  EXPECT_EQ(g_GCObjectTable.pendingCount, 3000);
  EXPECT_EQ(PendingBits(), 3000);
  std::vector<QnObjectBase*> made;
  for (int i = 0; i < 3000; ++i) made.push_back(NewStruct());
  for (QnObjectBase* o : made) {
    EXPECT_EQ(std::count(deadSlots.begin(), deadSlots.end(), o->tableSlot), 0) << "took a pending slot";
  }
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  EXPECT_EQ(g_GCObjectTable.pendingCount, 0);
  EXPECT_EQ(PendingBits(), 0);
  for (int32_t s : deadSlots) EXPECT_EQ(g_GCObjectTable.slots[s], nullptr);
  ExpectTableConsistent();
  QnObjectBase* next = NewStruct();
  EXPECT_NE(std::count(deadSlots.begin(), deadSlots.end(), next->tableSlot), 0) << "freed slots are reused first";
  Store(global_, "made", made.back());
}

// Growing the table moves its slot array: it waits for a thread that may still be clearing pending
// slots in the old one, and the pending slots keep their meaning in the new one.
TEST_F(GCThreadSlots, TableGrowsWhileSlotsArePending) {
  for (int i = 0; i < 4000; ++i) NewStruct();
  GC_Collect(-1);
  ASSERT_GT(g_GCObjectTable.pendingCount, 0);
  int32_t capacity = g_GCObjectTable.capacity;
  QnObjectBase* kept = NewStruct();
  Store(global_, "kept", kept);
  while (g_GCObjectTable.capacity == capacity) NewStruct();
  EXPECT_GT(g_GCObjectTable.pendingCount, 0) << "only the drain frees pending slots";
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  EXPECT_EQ(g_GCObjectTable.pendingCount, 0);
  ExpectTableConsistent();
  GC_CollectIfEnabled();
  EXPECT_TRUE(Alive(kept));
  ExpectTableConsistent();
}

// A young cycle whose sweep unlinked all its plain dead moves only the slots the sweep left occupied:
// the survivors scattered through the range, a struct of an older generation lying in it, and a
// remembered struct that died (freed through the dead list) are all accounted for in the slot ranges.
TEST_F(GCThreadSlots, YoungWalkOfFewSurvivorsKeepsTheTableConsistent) {
  QnObjectBase* holder = NewStructIn(3);
  Store(global_, "holder", holder);
  Store(global_, "dropped", NewStruct());  // remembered, so not plain
  Store(global_, "dropped", nullptr);
  std::vector<QnObjectBase*> kept;
  QnObjectBase* older = nullptr;
  for (int i = 0; i < 3000; ++i) {
    QnObjectBase* s = i == 1500 ? NewStructIn(2) : NewStruct();
    if (i == 1500) older = s;
    if (i % 500 == 250) kept.push_back(s);
  }
  for (size_t i = 0; i < kept.size(); ++i) Store(holder, ("k" + std::to_string(i)).c_str(), kept[i]);
  GC_Collect(-1);
  ASSERT_EQ(g_GCState, GC_STATE_IDLE);
  ExpectTableConsistent();
  EXPECT_TRUE(Alive(older));
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(Alive(kept[i]));
    EXPECT_EQ(Load(holder, ("k" + std::to_string(i)).c_str()), kept[i]);
  }
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  ExpectTableConsistent();
}

// With the thread switched off the free phase frees on the main thread, including what was handed
// over by slot before: nothing stays pending.
TEST_F(GCThreadSlots, SwitchingTheThreadOffFreesWhatWasHandedOverBySlot) {
  for (int i = 0; i < 2000; ++i) NewStruct();
  GC_Collect(-1);
  ASSERT_GT(g_GCObjectTable.pendingCount + GC_HandoverCount(), 0);
  g_GCThreadSwitch = false;
  for (int i = 0; i < 10; ++i) NewStruct();
  GC_Collect(-1);
  EXPECT_EQ(g_GCObjectTable.pendingCount, 0);
  EXPECT_EQ(GC_HandoverCount(), 0);
  ExpectTableConsistent();
}
}  // namespace
