// A dead struct whose member names an array, and the array's holder, are found dead by one sweep
// but freed apart: plain dead structs are unlinked over several steps (or, in a young collection
// nested in an old cycle, after the holders that it frees at once), and a requested collection may
// abandon a free phase half way, and an unlimited step may finish it on the main thread. The struct's value is dropped after the struct is freed; the
// holder must still be there then, whichever path frees them. In the sanitizer build a holder
// deleted too early is a heap use after free at the drop; with the heap check on, the drain stops
// at the value that names a freed record (in every build).
// A dead owner of the value that is not plain goes into the hand-over list instead, with the other
// dead that need the main thread; such a struct, and an array holding the value in an element, are
// cases too.
#include <string>

#include "Files/Code/GC_TestPoints.h"
#include "gc/GCFixture.h"

namespace {
// How the free phase ends after its split steps: by more steps, by a requested full collection that
// abandons it, or by an unlimited step that finishes it on the main thread.
enum class SplitEnd { kSteps, kRequest, kUnlimitedStep };

// What holds the value that names the array record: the struct made behind the fillers, or a value
// found dead a sweep before the array's holder, which waits in the hand-over list meanwhile (a
// struct that a weak reference names, so not plain; or an array, in its element).
enum class Namer { kPlainStruct, kWeaklyHeldStruct, kArray };

struct SplitFreeCase {
  const char* name;
  int fillBefore;  // dead plain structs made before the struct with the array
  int fillAfter;   // and after it
  bool thread;     // the collector's thread frees
  bool oldCycle;   // the struct is made while an old cycle marks: nested young collections free it
  SplitEnd end;    // what ends the free phase once it has split
  bool verify;     // the heap check is on
  bool split;      // the free phase must free the holder a step before the struct
  Namer namer = Namer::kPlainStruct;
  uint64_t eagerBy = 1;  // sweeps by which the eager-gate rows make the holder gate too eager
};

std::string SplitFreeName(const ::testing::TestParamInfo<SplitFreeCase>& info) {
  return std::string(info.param.name) + (info.param.verify ? "_Checked" : "");
}

class GCSplitFree : public GCFixture, public ::testing::WithParamInterface<SplitFreeCase> {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    savedVerify_ = g_GCVerify;
    if (GetParam().verify) g_GCVerify = true;
    g_GCThreadSwitch = GetParam().thread;
    if (g_GCThreadSwitch) GC_StartThread();
  }
  void TearDown() override {
    g_GCTestSettleSkew = 0;
    g_GCTestHoldThread = false;
    GCFixture::TearDown();
    g_GCVerify = savedVerify_;
  }

  // s.frames = [1, 2, 3]; answers the member.
  static RValue* NewFrames(QnObjectBase* s) {
    RValue* frames = QnObjectBase_FindOrAllocMemberByName(s, "frames");
    for (int i = 0; i < 3; ++i) {
      RValue e;
      RValue_InitReal(&e, i + 1);
      e.flags = 0;
      Array_SetElement(frames, &e, s, i);
    }
    return frames;
  }

  // S = {frames: [1, 2, 3]}, held by nothing; answers S and the array's holder.
  static std::pair<QnObjectBase*, QnObjectBase*> MakeDeadStructWithArray() {
    QnObjectBase* s = NewStruct();
    return {s, NewFrames(s)->pRefArray->owner};
  }

  // The case's collection; answers whether it took the path the case is about: the free phase split
  // between the holder and the struct, or the namer waiting in the hand-over list.
  bool Collect(const SplitFreeCase& c) {
    if (c.namer == Namer::kPlainStruct) return CollectSplit(c);
    ChainLiveStructs(20000);
    return CollectHandedOver(c);
  }

  // Steps of a zero budget until the cycle ends, waiting for the thread after each so that every
  // step finds it idle and publishes: the holder goes to the thread in the free phase's first step,
  // the struct in a later one. With the heap check on, the record check's walk runs after every
  // step too, while the struct may still be in the table or the hand-over. Answers whether some
  // step ended with the holder gone from the table and the struct still in it (the free phase was
  // split between them).
  bool CollectSplit(const SplitFreeCase& c);

  // An old cycle whose nested collections find the namer dead a sweep before the array's holder:
  // the first hands the collector's thread a dead struct; the second finds the namer dead while the
  // thread, held by the test, has not yet freed it, so the namer waits in the hand-over list; then
  // the thread is switched off and the keeper, the array's other holder, drops it, and the third
  // frees the array's holder at once and then the list. Thousands of other holders die with it, so
  // that the heap check's record walk falls due at the drain before the list is freed. Answers
  // whether the namer waited so.
  bool CollectHandedOver(const SplitFreeCase& c);

  static constexpr int kEndAfterSplitSteps = 3;
  // More records freed at once than a quarter of the table (the live chain): the record walk falls
  // due at the next drain.
  static constexpr int kOtherDyingHolders = 6000;
  bool savedVerify_ = false;
};

bool GCSplitFree::CollectSplit(const SplitFreeCase& c) {
  ChainLiveStructs(c.oldCycle ? 20000 : 256);  // marking spreads over steps
  g_GCTargetFrameTime = 0;
  if (c.oldCycle) {
    g_GCNextGeneration = 2;
    GC_Collect(-1);
    EXPECT_EQ(g_GCState, GC_STATE_MARKING) << "the old cycle's marking fitted in one step";
    if (g_GCState != GC_STATE_MARKING) return false;
  }
  for (int i = 0; i < c.fillBefore; ++i) NewStruct();
  auto [dead, holder] = MakeDeadStructWithArray();
  const int32_t holderSlot = holder->tableSlot;
  const int32_t deadSlot = dead->tableSlot;
  for (int i = 0; i < c.fillAfter; ++i) NewStruct();

  int splitSteps = 0;
  int steps = 0;
  do {
    GC_Collect(-1);
    GC_WaitForThread();
    if (c.verify) GC_VerifyForgetUnnamedRecords();
    ++steps;
    if (HeldAt(holder, holderSlot) || !HeldAt(dead, deadSlot)) continue;
    // Ended once the thread has had passes enough to delete a holder it was let delete. The
    // unlimited step comes while the thread is idle, so that its first act publishes to it.
    if (++splitSteps != kEndAfterSplitSteps) continue;
    if (c.end == SplitEnd::kRequest) {
      GC_Collect(kGCOldestGeneration);
      break;
    }
    if (c.end == SplitEnd::kUnlimitedStep) {
      GC_CollectStep(g_GCNextGeneration, g_GCFrame, true);
      EXPECT_EQ(g_GCState, GC_STATE_IDLE) << "an unlimited step finishes its cycle";
      break;
    }
  } while (g_GCState == GC_STATE_MARKING && steps < 100000);
  const bool split = splitSteps > 0;
  for (int i = 0; i < 4; ++i) {  // the last hand-over
    GC_Collect(-1);
    GC_WaitForThread();
  }
  GC_CollectIfEnabled();
  EXPECT_FALSE(HeldAt(dead, deadSlot));
  return split;
}

bool GCSplitFree::CollectHandedOver(const SplitFreeCase& c) {
  g_GCThreadSwitch = true;
  g_GCTargetFrameTime = 0;
  g_GCNextGeneration = 2;
  GC_Collect(-1);
  EXPECT_EQ(g_GCState, GC_STATE_MARKING) << "the old cycle's marking fitted in one step";
  if (g_GCState != GC_STATE_MARKING) return false;
  // Made during the cycle, so that nested collections free them.
  QnObjectBase* keeper = NewStruct();
  Store(global_, "keeper", keeper);
  RValue* frames = NewFrames(keeper);
  if (c.namer == Namer::kArray) {
    GC_PushRoot(global_);
    Array_SetElement(QnObjectBase_FindOrAllocMemberByName(global_, "namer"), frames, global_, 0);
    GC_PopRoots(1);
  } else {
    QnObjectBase* s = NewStruct();
    Store(global_, "namer", s);
    GC_PushRoot(s);
    RValue_Assign(QnObjectBase_FindOrAllocMemberByName(s, "frames"), frames);
    GC_PopRoots(1);
    auto* weak = new CWeakRef();
    weak->Unregister(s);
    s->AddWeakRef(weak);
    Store(global_, "weak", weak);
  }
  RValue* others = QnObjectBase_FindOrAllocMemberByName(keeper, "others");
  for (int i = 0; i < kOtherDyingHolders; ++i) {
    RValue one;
    RValue_InitUndefined(&one);
    RValue e;
    RValue_InitReal(&e, i);
    e.flags = 0;
    Array_SetElement(&one, &e, keeper, 0);
    Array_SetElement(others, &one, keeper, i);
    RValue_Free(&one);
  }
  NewStruct();  // dead at once: the next collection hands it to the thread
  GC_WaitForThread();
  // Held, the thread is still busy with the struct when the next collection finds the namer dead.
  g_GCTestHoldThread = true;
  GC_Collect(-1);
  Store(global_, "namer", nullptr);
  NewStruct();  // a nested collection runs once objects were made since the last
  GC_Collect(-1);
  const bool waited = GC_HandoverCount() > 0;
  // Still held: the list is handed to no thread until the next collection, with the thread
  // switched off, waits for the thread (which lets it go) and frees the list itself.
  g_GCThreadSwitch = false;
  // The keeper lives on: as a dead plain struct it would name the record from a table slot.
  Store(keeper, "frames", nullptr);
  Store(keeper, "others", nullptr);
  NewStruct();
  const bool marking = g_GCState == GC_STATE_MARKING;
  const int32_t requestsBefore = GC_ThreadRequestCount();
  GC_Collect(-1);
  // The collection freed the list itself, after the array's holder: it published nothing to the
  // thread (handed the list at the step's start, the thread would have freed it first).
  const bool freedHere = GC_HandoverCount() == 0 && GC_ThreadRequestCount() == requestsBefore;
  const bool handedOver = waited && marking && freedHere;
  for (int steps = 0; g_GCState == GC_STATE_MARKING && steps < 100000; ++steps) GC_Collect(-1);
  Store(global_, "keeper", nullptr);
  GC_CollectIfEnabled();
  g_GCThreadSwitch = true;
  return handedOver;
}

TEST_P(GCSplitFree, ArrayRecordOutlivesEveryDeadValueThatNamesIt) {
  const SplitFreeCase& c = GetParam();
  const bool shown = Collect(c);
  if (c.split) {
    EXPECT_TRUE(shown) << "the free phase freed the holder and the struct in one step";
  }
  if (c.namer != Namer::kPlainStruct) {
    EXPECT_TRUE(shown) << "the namer never waited in the hand-over list for its holder's sweep";
  }
  EXPECT_EQ(GC_PendingHolderCount(), 0) << "every holder is deleted once nothing names its record";
  GC_VerifyForgetUnnamedRecords();
  EXPECT_EQ(GC_VerifyFreedRecordCount(), 0u) << "the heap check forgets a record once nothing names it";
}

// A holder gate one sweep too eager deletes the holder while the struct is still unfreed. The heap
// check reckons by itself which freed records a dead value may still name, so it stops the drain
// that would drop the struct's value; a check that forgot records by the gate's own rule let the
// same fault pass. A namer that waits in the hand-over list from the sweep before its holder's
// keeps the holder from a gate one sweep too eager, but not from one two sweeps too eager: the
// check's walk finds the record named there only by reading the list, and the array's elements.
using GCSplitFreeEagerGate = GCSplitFree;
TEST_P(GCSplitFreeEagerGate, HeapCheckStopsTheDropOfAValueWhoseHolderWentASweepEarly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        g_GCTestSettleSkew = GetParam().eagerBy;
        Collect(GetParam());
      },
      "heap check found a dead value queued for its drop \\(slot 0x[0-9a-f]+\\) that names array record "
      "0x[0-9a-f]+, whose holder was deleted before the value was dropped");
}

constexpr SplitEnd kSteps = SplitEnd::kSteps;
constexpr SplitFreeCase kSplitFreeCases[] = {
    {"StructFarBehindItsHolder", 8192, 0, true, false, kSteps, false, true},
    {"StructFarBehindItsHolder", 8192, 0, true, false, kSteps, true, true},
    {"StructBehindAFewFillers", 1024, 0, true, false, kSteps, false, false},
    {"StructAheadOfTheFillers", 0, 8192, true, false, kSteps, false, false},
    {"SplitAbandonedByARequest", 8192, 0, true, false, SplitEnd::kRequest, false, true},
    {"SplitAbandonedByARequest", 8192, 0, true, false, SplitEnd::kRequest, true, true},
    {"SplitFinishedByAnUnlimitedStep", 8192, 0, true, false, SplitEnd::kUnlimitedStep, false, true},
    {"SplitFinishedByAnUnlimitedStep", 8192, 0, true, false, SplitEnd::kUnlimitedStep, true, true},
    {"ThreadOff", 8192, 0, false, false, kSteps, false, false},
    {"NestedInAnOldCycleThreadOff", 0, 0, false, true, kSteps, false, false},
    {"NestedInAnOldCycleThreadOff", 0, 0, false, true, kSteps, true, false},
    {"NestedInAnOldCycleThreadOn", 512, 0, true, true, kSteps, false, false},
    {"WeaklyHeldStructHandedOverBeforeItsHolder", 0, 0, true, true, kSteps, true, false, Namer::kWeaklyHeldStruct},
    {"ArrayHandedOverBeforeItsHolder", 0, 0, true, true, kSteps, true, false, Namer::kArray},
};
INSTANTIATE_TEST_SUITE_P(Paths, GCSplitFree, ::testing::ValuesIn(kSplitFreeCases), SplitFreeName);

constexpr SplitFreeCase kEagerGateCases[] = {
    {"StructFarBehindItsHolder", 8192, 0, true, false, kSteps, true, true},
    {"NestedInAnOldCycleThreadOff", 0, 0, false, true, kSteps, true, false},
    {"WeaklyHeldStructHandedOverBeforeItsHolder", 0, 0, true, true, kSteps, true, false, Namer::kWeaklyHeldStruct, 2},
    {"ArrayHandedOverBeforeItsHolder", 0, 0, true, true, kSteps, true, false, Namer::kArray, 2},
};
INSTANTIATE_TEST_SUITE_P(Paths, GCSplitFreeEagerGate, ::testing::ValuesIn(kEagerGateCases), SplitFreeName);
}  // namespace
