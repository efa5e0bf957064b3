// The collector on the main thread: barrier and remembered sets, marking and freeing, weak
// references, dispose methods, incremental steps, the policy and the nursery.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Nursery.h"
#include "Files/Room/Room.h"
#include "GCFixture.h"

namespace {
class GCCollector : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    g_GCThreadSwitch = false;  // these tests free on the main thread
  }
};

TEST_F(GCCollector, BarrierRemembersYoungStructInOldGlobal) {
  QnObjectBase* young = NewStruct();
  Store(global_, "held", young);
  EXPECT_TRUE(Remembered(0, young));
  EXPECT_NE(young->flags & kObjectRemembered, 0);
  for (int32_t g = 1; g <= 3; ++g) EXPECT_TRUE(Remembered(g, global_)) << "generation " << g;
  EXPECT_EQ(global_->flags & (kObjectRemembered | kObjectRememberedOwner), kObjectRemembered | kObjectRememberedOwner);
  // Same-generation and old-into-young stores need no record.
  QnObjectBase* peer = NewStruct();
  Store(young, "peer", peer);
  EXPECT_FALSE(Remembered(0, peer));
}

TEST_F(GCCollector, YoungCycleFreesEveryUnreachedObjectHoweverLinked) {
  QnObjectBase* kept = NewStruct();
  Store(global_, "kept", kept);
  std::vector<QnObjectBase*> garbage;
  QnObjectBase* head = NewStruct();
  garbage.push_back(head);
  for (int i = 0; i < 1000; ++i) {
    QnObjectBase* next = NewStruct();
    Store(garbage.back(), "next", next);
    garbage.push_back(next);
  }
  Store(garbage.back(), "next", head);  // a cycle through all of them
  int32_t usedBefore = g_GCObjectTable.used;
  GC_Collect(0);
  EXPECT_EQ(g_GCState, GC_STATE_IDLE);
  EXPECT_EQ(g_GCObjectTable.used, usedBefore - 1001);
  EXPECT_TRUE(Alive(kept));
  EXPECT_EQ(Load(global_, "kept"), kept);
  ExpectTableConsistent();
}

// The end-of-run release frees the shared method prototype with every other root; the next run
// must make and root its own rather than hand out the freed one.
TEST_F(GCCollector, MethodPrototypeIsMadeAfreshAfterTheEndOfRunRelease) {
  ASSERT_TRUE(Alive(Method_GetPrototype()));
  VM_ReleaseGlobals();
  GC_CollectIfEnabled();
  GC_CollectIfEnabled();
  g_GCCurrentGeneration = kGCOldestGeneration;
  global_ = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  g_GlobalObject = global_;
  GC_InitRoots(global_);
  g_GCCurrentGeneration = 0;

  QnObjectBase* prototype = Method_GetPrototype();
  ASSERT_TRUE(Alive(prototype));
  EXPECT_STREQ(prototype->className, "[[Method]]");
  GC_Collect(4);
  EXPECT_TRUE(Alive(prototype)) << "rooted in the new run";
}

TEST_F(GCCollector, GlobalRootedStructSurvivesEveryKindOfCollection) {
  QnObjectBase* kept = NewStruct();
  Store(global_, "kept", kept);
  QnObjectBase* child = NewStruct();
  Store(kept, "child", child);
  for (int32_t frame = 0; frame < 40; ++frame) {
    for (int i = 0; i < 2000; ++i) Store(NewStruct(), "x", NewStruct());
    if (frame % 10 == 9) {
      GC_Collect(frame % 20 == 9 ? 2 : 4);
    } else {
      GC_Collect(-1);
    }
    ASSERT_TRUE(Alive(kept)) << "frame " << frame;
    ASSERT_TRUE(Alive(child)) << "frame " << frame;
    ASSERT_EQ(Load(kept, "child"), child);
  }
  ExpectTableConsistent();
}

TEST_F(GCCollector, WeakReferenceToDroppedStructReadsUndefinedAfterFullCollection) {
  QnObjectBase* target = NewStruct();
  auto* weak = new CWeakRef();
  weak->Unregister(target);
  target->AddWeakRef(weak);
  Store(global_, "weak", weak);
  Store(global_, "target", target);
  GC_Collect(4);
  ASSERT_TRUE(Alive(target));
  EXPECT_EQ(weak->target, target);

  Store(global_, "target", nullptr);
  GC_Collect(4);
  EXPECT_FALSE(Alive(target));
  ASSERT_TRUE(Alive(weak));
  EXPECT_EQ(weak->target, nullptr);
  RValue* ref = weak->GetMemberRef(Variable_GetIdForName("ref"));
  EXPECT_EQ(RValue_Kind(ref), VALUE_UNDEFINED);
}

TEST_F(GCCollector, WeakReferenceFreedBeforeItsTargetLeavesTheTargetList) {
  QnObjectBase* target = NewStruct();
  Store(global_, "target", target);
  auto* weak = new CWeakRef();
  weak->Unregister(target);
  target->AddWeakRef(weak);
  // The target's list keeps the weak reference alive; only when it drops out can it go.
  int32_t slot = weak->tableSlot;
  GC_Collect(4);
  EXPECT_TRUE(HeldAt(weak, slot));
  weak->Unregister(nullptr);
  GC_Collect(4);
  EXPECT_FALSE(HeldAt(weak, slot));
  EXPECT_EQ(target->weakRefCount, 0u);
}

// ---- Dispose methods ------------------------------------------------------------------------------

int g_disposeCalls = 0;
QnObjectBase* g_disposedSelf = nullptr;
QnObjectBase* g_resurrectInto = nullptr;

int32_t TestDisposeCall(QnObjectBase* self, RValue*, RValue* method) {
  ++g_disposeCalls;
  g_disposedSelf = self;
  EXPECT_EQ(RValue_Kind(method), VALUE_OBJECT);
  if (g_resurrectInto != nullptr) GCFixture::Store(g_resurrectInto, "back", self);
  return 0;
}

class GCDispose : public GCCollector {
 protected:
  void SetUp() override {
    GCCollector::SetUp();
    Run_MainLoopRunning = true;
    g_GCDisposeCall = TestDisposeCall;
    g_disposeCalls = 0;
    g_disposedSelf = nullptr;
    g_resurrectInto = nullptr;
  }
  void TearDown() override {
    g_resurrectInto = nullptr;
    GCCollector::TearDown();
  }

  static QnObjectBase* NewDisposable() {
    QnObjectBase* object = NewStruct();
    Store(object, "@@Dispose@@", NewStruct());
    return object;
  }
};

TEST_F(GCDispose, DisposeRunsOnceAndALaterCycleFreesTheObject) {
  QnObjectBase* object = NewDisposable();
  GC_Collect(0);
  EXPECT_EQ(g_disposeCalls, 1);
  EXPECT_EQ(g_disposedSelf, object);
  EXPECT_TRUE(Alive(object)) << "a cycle that ran a dispose frees nothing";
  EXPECT_NE(object->flags & kObjectDisposed, 0);
  EXPECT_EQ(g_GCState, GC_STATE_IDLE);
  GC_Collect(0);
  EXPECT_EQ(g_disposeCalls, 1);
  EXPECT_FALSE(Alive(object));
  GC_Collect(4);
  EXPECT_EQ(g_disposeCalls, 1);
}

TEST_F(GCDispose, ReachingADisposedObjectAgainClearsItsDisposedFlag) {
  QnObjectBase* object = NewDisposable();
  g_resurrectInto = global_;
  GC_Collect(0);
  ASSERT_EQ(g_disposeCalls, 1);
  g_resurrectInto = nullptr;
  // Full collections: the young remembered set, which now holds the object, is no root of them.
  GC_Collect(4);  // reached through the global again
  EXPECT_TRUE(Alive(object));
  EXPECT_EQ(object->flags & kObjectDisposed, 0);
  Store(global_, "back", nullptr);
  GC_Collect(4);
  EXPECT_EQ(g_disposeCalls, 2);
  GC_Collect(4);
  EXPECT_FALSE(Alive(object));
}

QnObjectBase* g_nativeDisposeSelf = nullptr;
int g_nativeDisposeCalls = 0;

void NativeDispose(RValue&, QnObjectBase* self, QnObjectBase*, int argc, RValue*) {
  ++g_nativeDisposeCalls;
  g_nativeDisposeSelf = self;
  EXPECT_EQ(argc, 0);
}

TEST_F(GCDispose, DisposeMethodIsCalledThroughTheMethodCallMachinery) {
  g_GCDisposeCall = savedDisposeCall_;
  g_nativeDisposeCalls = 0;
  QnObjectBase* object = NewStruct();
  auto* method = new CScriptRef();
  method->nativeEntry = NativeDispose;
  Store(object, "@@Dispose@@", method);
  GC_Collect(0);
  EXPECT_EQ(g_nativeDisposeCalls, 1);
  EXPECT_EQ(g_nativeDisposeSelf, object);
  GC_Collect(0);
  EXPECT_EQ(g_nativeDisposeCalls, 1);
  EXPECT_FALSE(Alive(object));
}

TEST_F(GCDispose, NoDisposeRunsOutsideTheMainLoop) {
  QnObjectBase* object = NewDisposable();
  Run_MainLoopRunning = false;
  GC_Collect(0);
  EXPECT_EQ(g_disposeCalls, 0);
  EXPECT_FALSE(Alive(object));
}

// A dispose method that throws: nothing can catch it, so its report ends the game; the shutdown
// that the report runs still collects, the failed object included.
QnObjectBase* g_failedDisposeObject = nullptr;

int32_t ThrowingDisposeCall(QnObjectBase*, RValue*, RValue*) {
  ++g_disposeCalls;
  RValue thrown;
  RValue_InitReal(&thrown, 5);
  throw QnVLSException(&thrown);
}

void CollectingShutdownHook(int32_t exitCode) {
  Run_MainLoopRunning = false;
  GC_Collect(kGCOldestGeneration);
  fprintf(stderr, "shutdown with %d: %d dispose call, report %s, final collection %s\n", exitCode, g_disposeCalls,
          g_ErrorOccurred ? "shown" : "missing", GCFixture::Alive(g_failedDisposeObject) ? "refused" : "freed it");
}

TEST_F(GCDispose, AThrowingDisposeIsReportedAndLeavesTheCollectorFreeToCollect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_GCDisposeCall = ThrowingDisposeCall;
  g_failedDisposeObject = NewDisposable();
  NewDisposable();  // a second dead object: no script runs for it once the game is ending
  EXPECT_EXIT(
      {
        Exception_SetShutdownHook(CollectingShutdownHook);
        GC_Collect(0);
      },
      testing::ExitedWithCode(1), "shutdown with 1: 1 dispose call, report shown, final collection freed it");
  // This process still holds the two disposables: the fixture's end collects them quietly.
  g_GCDisposeCall = TestDisposeCall;
  g_failedDisposeObject = nullptr;
}

// ---- Incremental steps ------------------------------------------------------------------------------

// A chain of n structs held by the global object under the name.
QnObjectBase* HoldChain(QnObjectBase* global, const char* name, int n) {
  QnObjectBase* head = GCFixture::NewStruct();
  GCFixture::Store(global, name, head);
  QnObjectBase* tail = head;
  for (int i = 1; i < n; ++i) {
    QnObjectBase* next = GCFixture::NewStruct();
    GCFixture::Store(tail, "next", next);
    tail = next;
  }
  return head;
}

TEST_F(GCCollector, StepStopsAtItsBudgetAndResumesWhereItStopped) {
  HoldChain(global_, "chain", 200000);
  g_GCTargetFrameTime = 20;
  int steps = 0;
  do {
    GC_Collect(-1);
    ++steps;
  } while (g_GCState == GC_STATE_MARKING && steps < 100000);
  EXPECT_GT(steps, 1) << "200,000 objects do not mark in 20 microseconds";
  EXPECT_EQ(g_GCState, GC_STATE_IDLE);
  EXPECT_EQ(g_GCGenerationCollected, 0);
  EXPECT_EQ(g_GCGenerations[0].touched, 200000 + 1);  // the chain and the struct root
  ExpectTableConsistent();
}

TEST_F(GCCollector, ObjectsMadeOrStoredDuringMarkingSurviveTheCycle) {
  HoldChain(global_, "chain", 200000);
  QnObjectBase* loose = NewStruct();  // made before the cycle, only held by this test so far
  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  ASSERT_EQ(g_GCState, GC_STATE_MARKING);
  QnObjectBase* made = NewStruct();
  Store(global_, "loose", loose);  // old owner above the marking limit, after the roots were taken
  while (g_GCState == GC_STATE_MARKING) GC_Collect(-1);
  EXPECT_TRUE(Alive(made));
  EXPECT_TRUE(Alive(loose));
  GC_Collect(0);
  EXPECT_FALSE(Alive(made));
  EXPECT_TRUE(Alive(loose));
}

// Names whose member ids put two members at each home place from `firstHome` to the end of a
// member map of `capacity` entries: one robin-hood cluster that wraps round into the map's first
// places, where every member sits away from its home.
std::vector<int32_t> WrappingClusterIds(int32_t capacity, int32_t firstHome) {
  std::vector<int32_t> ids;
  std::vector<int32_t> perHome(static_cast<size_t>(capacity), 0);
  for (int32_t n = 0; ids.size() < static_cast<size_t>(2 * (capacity - firstHome)); ++n) {
    int32_t id = Variable_GetIdForName(("wrap" + std::to_string(n)).c_str());
    int32_t home = static_cast<int32_t>(Hash_MemberId(static_cast<uint32_t>(id)) & static_cast<uint32_t>(capacity - 1));
    if (home >= firstHome && perHome[static_cast<size_t>(home)] < 2) {
      ++perHome[static_cast<size_t>(home)];
      ids.push_back(id);
    }
  }
  return ids;
}

// A large member map is marked over several steps. Removing a member that marking has passed
// shifts the members behind it back one place, and the first of those not yet marked into the
// part already marked: the map must be marked again, or that member's struct is freed while held.
TEST_F(GCCollector, MembersShiftedIntoThePartAlreadyMarkedAreNotLost) {
  QnObjectBase* holder = NewStruct();
  Store(global_, "holder", holder);
  std::vector<int32_t> ids = WrappingClusterIds(1024, 724);
  std::vector<std::pair<int32_t, QnObjectBase*>> held;
  for (int32_t id : ids) {
    QnObjectBase* child = NewStruct();
    RValue* member = QnObjectBase_FindOrAllocOwnMember(holder, id);
    RValue_InitObject(member, child);
    GC_WriteBarrier(holder, child);
    held.emplace_back(id, child);
  }
  ASSERT_EQ(holder->members->capacity, 1024);
  ASSERT_NE(holder->members->entries[0].hash, 0u) << "the cluster wraps into the first place";
  // No budget: the step that marks the holder stops within its first few hundred members.
  g_GCTargetFrameTime = 0;
  do {
    GC_Collect(-1);
  } while (g_GCState == GC_STATE_MARKING && holder->markStamp != g_GCCollectionStamp);
  ASSERT_EQ(g_GCState, GC_STATE_MARKING);
  int32_t removed = static_cast<int32_t>(holder->members->entries[0].key);
  ASSERT_TRUE(Variable_RemoveMember(holder, removed));
  while (g_GCState == GC_STATE_MARKING) GC_Collect(-1);
  for (const auto& [id, child] : held) {
    if (id != removed) {
      EXPECT_TRUE(Alive(child)) << "member id " << id;
    }
  }
  ExpectTableConsistent();
}

TEST_F(GCCollector, NothingIsCollectedWhileAScriptRuns) {
  QnObjectBase* garbage = NewStruct();
  StackTraceNode node{};
  StackTrace_Push(&node, "vls_Script_test");
  int32_t frame = g_GCFrame;
  GC_Collect(4);
  GC_Collect(-1);
  StackTrace_Pop(&node);
  EXPECT_TRUE(Alive(garbage));
  EXPECT_EQ(g_GCFrame, frame);
  GC_Collect(0);
  EXPECT_FALSE(Alive(garbage));
}

TEST_F(GCCollector, OperationsOffTheMainThreadAreRefusedWithTheMessage) {
  QnObjectBase* young = NewStruct();
  int32_t frame = g_GCFrame;
  std::thread worker([&] {
    GC_WriteBarrier(global_, young);
    GC_Collect(4);
    GC_AddRoot(young);
    GC_PushRoot(young);
  });
  worker.join();
  std::string text = console_.Take();
  EXPECT_NE(text.find("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n"
                      "You are copying a struct/array to another struct/array or a data structure on a thread\n"),
            std::string::npos);
  EXPECT_FALSE(Remembered(0, young));
  EXPECT_FALSE(ObjectSet_Contains(g_GCRootContainer->set, young));
  EXPECT_EQ(GC_TopRoot(), nullptr);
  EXPECT_EQ(g_GCFrame, frame);
  EXPECT_TRUE(Alive(young));
}

TEST_F(GCCollector, AddedRootsLiveUntilRemoved) {
  QnObjectBase* rooted = NewStruct();
  GC_AddRoot(rooted);
  GC_Collect(0);
  GC_Collect(4);
  EXPECT_TRUE(Alive(rooted));
  GC_RemoveRoot(rooted);
  GC_Collect(4);
  EXPECT_FALSE(Alive(rooted));
}

// Plain roots and counted holds of one object, taken and given up in every order by independent
// holders: the object stays rooted while any of them still holds it.
enum class RootOp { Add, Remove, Hold, Release };
struct RootStep {
  RootOp op;
  bool rootedAfter;
};
struct RootCase {
  const char* name;
  std::vector<RootStep> steps;
};

TEST_F(GCCollector, IndependentHoldersOfOneRootDoNotUnrootEachOther) {
  const RootCase cases[] = {
      {"two holds need two releases", {{RootOp::Hold, true}, {RootOp::Hold, true}, {RootOp::Release, true}, {RootOp::Release, false}}},
      {"a plain remove leaves a hold", {{RootOp::Hold, true}, {RootOp::Add, true}, {RootOp::Remove, true}, {RootOp::Release, false}}},
      {"a release leaves a plain root", {{RootOp::Add, true}, {RootOp::Hold, true}, {RootOp::Release, true}, {RootOp::Remove, false}}},
      {"a release without a hold leaves a plain root", {{RootOp::Add, true}, {RootOp::Release, true}, {RootOp::Remove, false}}},
      {"a plain root is still not counted", {{RootOp::Add, true}, {RootOp::Add, true}, {RootOp::Remove, false}}},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    QnObjectBase* object = NewStruct();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i].op) {
        case RootOp::Add: GC_AddRoot(object); break;
        case RootOp::Remove: GC_RemoveRoot(object); break;
        case RootOp::Hold: GC_HoldRoot(object); break;
        case RootOp::Release: GC_ReleaseRoot(object); break;
      }
      GC_Collect(0);
      GC_Collect(4);
      ASSERT_EQ(Alive(object), c.steps[i].rootedAfter) << "after step " << i;
    }
  }
}

TEST_F(GCCollector, SharedPrototypesMadeBeforeTheRootContainerSurviveCollections) {
  // As at start-up: the shared prototypes are made before the game data brings the container.
  VM_ReleaseGlobals();
  GC_Collect(kGCOldestGeneration);
  ASSERT_EQ(g_GCRootContainer, nullptr);
  QnObjectBase* shared[] = {Method_GetPrototype(), Struct_CreatePrototype(), NewStruct()->prototype};
  g_GCCurrentGeneration = kGCOldestGeneration;  // the global object is old, as the fixture makes it
  global_ = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  g_GlobalObject = global_;
  GC_InitRoots(global_);
  g_GCCurrentGeneration = 0;
  GC_Collect(0);
  GC_Collect(kGCOldestGeneration);
  for (QnObjectBase* prototype : shared) {
    ASSERT_NE(prototype, nullptr);
    EXPECT_TRUE(Alive(prototype)) << prototype->className;
  }
  auto* function = new CScriptRef();
  EXPECT_EQ(function->prototype, shared[0]);
  EXPECT_STREQ(function->prototype->className, "[[Method]]");
}

QnObjectBase* g_engineHeld = nullptr;

int32_t TestEngineRoots(QnObjectBase** out) {
  out[0] = g_engineHeld;
  return 1;
}

TEST_F(GCCollector, EngineHeldInstancesAreRootsWhileARoomIsActive) {
  g_engineHeld = NewStruct();
  g_GCEngineRoots = TestEngineRoots;
  CRoom room;
  CurrentRoom = &room;
  GC_Collect(0);
  EXPECT_TRUE(Alive(g_engineHeld));
  CurrentRoom = nullptr;
  GC_Collect(0);
  EXPECT_FALSE(Alive(g_engineHeld));
  g_GCEngineRoots = nullptr;
  g_engineHeld = nullptr;
}

// ---- Generations and policy -------------------------------------------------------------------------

TEST_F(GCCollector, PromotionOnlyByCollectionsOfGenerationTwoAndUp) {
  struct Case {
    int32_t collect;
    int32_t expected;  // generation of a generation-0 survivor afterwards
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}};
  for (const Case& c : cases) {
    QnObjectBase* survivor = NewStruct();
    Store(global_, "survivor", survivor);
    GC_Collect(c.collect);
    EXPECT_EQ(survivor->generation, c.expected) << "collecting generation " << c.collect;
    EXPECT_TRUE(Alive(survivor));
    ExpectTableConsistent();
  }
}

TEST_F(GCCollector, ReleasingAGenerationTwoObjectCollectsGenerationThreeNext) {
  QnObjectBase* old = NewStructIn(2);
  Store(global_, "old", old);
  GC_Collect(0);
  Store(global_, "old", nullptr);
  // The cycle may take more than one step (a loaded machine, the heap check's small steps).
  do GC_Collect(-1);
  while (g_GCState == GC_STATE_MARKING);
  EXPECT_EQ(g_GCGenerationCollected, 3);
  EXPECT_FALSE(Alive(old));
}

TEST_F(GCCollector, RequestsForMissingGenerationsChangeNothing) {
  int32_t frame = g_GCFrame;
  GC_Collect(5);
  GC_Collect(99);
  EXPECT_EQ(g_GCFrame, frame);
  GC_Collect(-1);
  EXPECT_EQ(g_GCFrame, frame + 1);
  EXPECT_LE(g_GCNextGeneration, 3);
}

TEST_F(GCCollector, ScriptSwitchStopsAutomaticCollectionButNotARequest) {
  QnObjectBase* garbage = NewStruct();
  g_GCEnabled = false;
  GC_Collect(-1);
  EXPECT_TRUE(Alive(garbage));
  g_GCCollectRequested = true;
  GC_Collect(-1);
  EXPECT_FALSE(Alive(garbage));
  g_GCEnabled = true;
}

TEST_F(GCCollector, SparseYoungCollectionPacksSurvivorsTowardsLowSlots) {
  std::vector<QnObjectBase*> kept;
  for (int i = 0; i < 5000; ++i) {
    QnObjectBase* s = NewStruct();
    if (i % 50 == 0) {
      Store(global_, ("k" + std::to_string(i)).c_str(), s);
      kept.push_back(s);
    }
  }
  GC_Collect(0);
  ExpectTableConsistent();
  int32_t highest = 0;
  for (QnObjectBase* s : kept) {
    ASSERT_TRUE(Alive(s));
    highest = std::max(highest, s->tableSlot);
  }
  EXPECT_LT(highest, g_GCObjectTable.used + 8) << "survivors were not packed";
}

// ---- Nursery ------------------------------------------------------------------------------------------

TEST(GCNursery, OnlyTheLastBlockCanBeTakenBack) {
  Nursery_Reset();
  void* a = Nursery_Alloc(24);
  void* b = Nursery_Alloc(24);
  Nursery_Free(a);  // not the last: ignored
  void* c = Nursery_Alloc(24);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  Nursery_Free(c);
  EXPECT_EQ(Nursery_Alloc(24), c);
  Nursery_Reset();
}

TEST(GCNursery, BlocksAreAlignedForValuesAndOversizedRequestsAreServed) {
  Nursery_Reset();
  void* text = Nursery_Alloc(3);
  auto* value = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % alignof(RValue), 0u);
  EXPECT_NE(text, static_cast<void*>(value));
  auto* big = static_cast<char*>(Nursery_Alloc(1 << 20));
  big[0] = 1;
  big[(1 << 20) - 1] = 2;  // the whole block is usable
  Nursery_Reset();
  auto* again = static_cast<char*>(Nursery_Alloc(1 << 20));  // the main block grew to fit
  again[(1 << 20) - 1] = 3;
  Nursery_Reset();
}
}  // namespace
