// Instances that die every frame while the collector's thread deletes the dead of earlier frames:
// the engine's lists stay the main thread's. Under ThreadSanitizer this run must report nothing.
#include "InstanceTestKit.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_PendingChanges.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"

namespace instances_test {
namespace {

constexpr int kFrames = 200;
constexpr int kDyingPerFrame = 24;

// The instance fixture with a game's collector: a global object holding the roots, and the
// collector's thread freeing what each collection hands over.
class DyingInstances : public InstancesTest {
 protected:
  void SetUp() override {
    InstancesTest::SetUp();
    g_GCHighestReleasedGeneration = -1;
    g_GCCurrentGeneration = kGCOldestGeneration;
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_InitRoots(g_GlobalObject);
    g_GCCurrentGeneration = 0;
    g_GCThreadSwitch = true;
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
  }

  void TearDown() override {
    DepthChangedList_Clear();
    VM_ReleaseGlobals();
    GC_CollectIfEnabled();
    GC_CollectIfEnabled();
    GC_DrainAndReset();
    GC_Shutdown();
    EXPECT_EQ(g_GCObjectTable.used, 0) << "instances outlived the end of the run";
    QnObjectBase_FreePooledObjects();
    Instance_ForgetPrototype();
    Run_MainLoopRunning = false;
    g_GCCurrentGeneration = 0;
    InstancesTest::TearDown();
  }

  // A new instance of object 0 that nothing holds: the next collection finds it dead.
  CInstance* Dying(float depth) {
    auto* i = new CInstance(0.0f, 0.0f, nextId_++, 0, true);
    i->depth = depth;
    DepthChangedList_Add(i);
    return i;
  }
};

// Each frame makes instances and changes their depth (the main thread pushes onto the depth-change
// list) while the collector's thread deletes the instances that died in the frames before.
TEST_F(DyingInstances, DepthChangesOfDyingInstancesStayOnTheMainThread) {
  ASSERT_TRUE(Load({Obj("thing")}));
  const CObject* thing = Object_Find(0);
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int k = 0; k < kDyingPerFrame; ++k) Dying(static_cast<float>(frame * kDyingPerFrame + k));
    GC_Collect(-1);
    // Some frames flush the list before the next frame's changes, some leave survivors on it.
    if (frame % 3 == 0) FlushPendingChanges();
    for (const CInstance* listed : DepthChangedList()) ASSERT_TRUE(listed->depthChangeListed);
  }
  GC_Collect(-1);
  GC_WaitForThread();
  GC_DrainDeferredFrees();
  EXPECT_TRUE(DepthChangedList().empty()) << "every dead instance left the list on the main thread";
  EXPECT_EQ(thing->allInstances.count, 0);
}

class DepthChangeList : public InstancesTest {
 protected:
  void TearDown() override {
    DepthChangedList_Clear();
    InstancesTest::TearDown();
  }
};

TEST_F(DepthChangeList, MembershipIsKeptOnceAndClearedByTheFlushAndTheRelease) {
  ASSERT_TRUE(Load({Obj("thing")}));
  CInstance* i = Make(0);
  DepthChangedList_Add(i);
  DepthChangedList_Add(i);
  EXPECT_EQ(DepthChangedList().size(), 1u);
  FlushPendingChanges();
  EXPECT_FALSE(i->depthChangeListed);
  EXPECT_TRUE(DepthChangedList().empty());
  DepthChangedList_Add(i);
  i->ReleaseResources();
  EXPECT_FALSE(i->depthChangeListed);
  EXPECT_TRUE(DepthChangedList().empty());
}

}  // namespace
}  // namespace instances_test
