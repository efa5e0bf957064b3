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
}  // namespace
