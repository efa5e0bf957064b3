// The collector's heap check: a store that skips the write barrier while an old cycle marks lets
// the cycle free a value that a new array still holds; with the check on, the collection that
// freed it stops the process with a report before anything reads the freed value. The same
// program with its store reported runs to its end.
#include "Files/Code/GC.h"
#include "Files/Function/Function_Array.h"
#include "gc/GCFixture.h"

namespace {
constexpr int kVerifyChain = 5000;

class GCVerify : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    savedVerify_ = g_GCVerify;
    g_GCVerify = true;
    g_GCThreadSwitch = false;
  }
  void TearDown() override {
    GCFixture::TearDown();
    g_GCVerify = savedVerify_;
    g_GCVerifyStores = savedStores_;
  }

  // A struct held by the global object receives a new struct, the store naming `named` as its holder
  // (through the root stack) or the holder itself; then a young collection runs its heap check.
  // Nothing is lost here, whichever holder the store names: both are young.
  void StoreNamingAndCollect(QnObjectBase* named, bool nameTheHolder) {
    QnObjectBase* holder = NewStruct();
    Store(global_, "holder", holder);
    RValue xv;
    RValue_InitObject(&xv, NewStruct());
    xv.flags = 0;
    RValue* slot = QnObjectBase_FindOrAllocMemberByName(holder, "v");
    if (nameTheHolder) {
      RValue_AssignIn(holder, slot, &xv);
    } else {
      if (named != nullptr) GC_PushRoot(named);
      RValue_Assign(slot, &xv);
      if (named != nullptr) GC_PopRoots(1);
    }
    GC_Collect(0);
  }

  // A struct held only by the end of a long chain goes into a new array during an old cycle, and
  // the chain's end then drops it; answers whether the struct outlived the cycle.
  bool StoreIntoANewArrayDuringAnOldCycle(bool reportTheStore) {
    QnObjectBase* holder = ChainLiveStructs(kVerifyChain);
    QnObjectBase* x = NewStruct();
    Store(holder, "x", x);
    g_GCTargetFrameTime = 1;
    g_GCNextGeneration = 2;
    GC_Collect(-1);
    EXPECT_EQ(g_GCState, GC_STATE_MARKING);

    RValue made;
    InitNewArray(&made);
    GC_PushRoot(global_);
    RValue_Assign(QnObjectBase_FindOrAllocMemberByName(global_, "kept"), &made);
    GC_PopRoots(1);
    RefArray* array = made.pRefArray;
    RValue_Free(&made);
    Array_SetLength(array, 1);
    RValue xv;
    RValue_InitObject(&xv, x);
    xv.flags = 0;
    if (reportTheStore) {
      GC_PushRoot(array->owner);
      RValue_Assign(&array->items[0], &xv);
      GC_PopRoots(1);
    } else {
      RValue_CopyBits(&array->items[0], &xv);  // past the barrier
    }
    Store(holder, "x", nullptr);
    while (g_GCState == GC_STATE_MARKING) GC_Collect(-1);
    GC_Collect(0);
    return LiveObjects().count(x) != 0;
  }

  bool savedVerify_ = false;
  bool savedStores_ = g_GCVerifyStores;
};

TEST_F(GCVerify, ProgramWhoseStoresAllReachTheBarrierRunsToItsEnd) {
  EXPECT_TRUE(StoreIntoANewArrayDuringAnOldCycle(true));
}

TEST_F(GCVerify, AStorePastTheBarrierStopsTheCollectionThatFreedItsValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(StoreIntoANewArrayDuringAnOldCycle(false),
               "heap check found an object 0x[0-9a-f]+ still held by object 0x[0-9a-f]+ \\(kind 5, generation 0, "
               "table slot [0-9]+\\) in element 0; it is not in the collector's table");
}

TEST_F(GCVerify, AStoreIntoAHeldSlotThatNamesAnotherHolderStopsAtItsSite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_GCVerifyStores = true;
  EXPECT_DEATH(StoreNamingAndCollect(nullptr, false),
               "store check found a store at tests/gc/GCVerifyTest.cpp:[0-9]+ \\(.*StoreNamingAndCollect.*\\) into member "
               "\"v\" of object 0x[0-9a-f]+ \\(kind 0, class Object, generation 0, table slot [0-9]+\\) that named no holder "
               "\\(the root stack was empty\\)");
  EXPECT_DEATH(StoreNamingAndCollect(global_, false),
               "store check found a store at tests/gc/GCVerifyTest.cpp:[0-9]+ .* that named the top of the root stack, "
               "object 0x[0-9a-f]+ \\(kind 0, generation 4");
}

// The record check keeps a freed record only while a dead value still to be dropped may name it:
// the drains' walks forget the others, so a long run holds a bounded number however many records
// it frees. Kept until their addresses held records again, they grew with every frame of a long
// run whose other blocks took those addresses.
TEST_F(GCVerify, FreedArrayRecordsAreForgottenOnceNoDeadValueCanNameThem) {
  constexpr int kRounds = 40;
  constexpr int kDeadPerRound = 300;
  static_assert(kRounds * kDeadPerRound > 4 * kGCVerifyRecordWalkFloor, "the run frees more than a bound holds");
  std::vector<void*> others;
  size_t most = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kDeadPerRound; ++i) {
      QnObjectBase* s = NewStruct();
      RValue e;
      RValue_InitReal(&e, i);
      e.flags = 0;
      Array_SetElement(QnObjectBase_FindOrAllocMemberByName(s, "frames"), &e, s, 0);
    }
    do GC_Collect(-1);
    while (g_GCState == GC_STATE_MARKING);
    most = std::max(most, GC_VerifyFreedRecordCount());
    ASSERT_LE(most, kGCVerifyRecordWalkFloor + kDeadPerRound) << "round " << round;
    for (int i = 0; i < kDeadPerRound; ++i) others.push_back(VL_ALLOC(sizeof(RefArray)));
  }
  EXPECT_GT(most, 0u) << "no freed record was noted";
  GC_VerifyForgetUnnamedRecords();
  EXPECT_EQ(GC_VerifyFreedRecordCount(), 0u);
  for (void* p : others) VL_FREE(p);
}

TEST_F(GCVerify, AStoreThatNamesItsHolderPassesTheStoreCheck) {
  g_GCVerifyStores = true;
  StoreNamingAndCollect(nullptr, true);
  RValue* holder = QnObjectBase_FindMemberByName(global_, "holder");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(RValue_Kind(QnObjectBase_FindMemberByName(holder->pObj, "v")), VALUE_OBJECT);
}
}  // namespace
