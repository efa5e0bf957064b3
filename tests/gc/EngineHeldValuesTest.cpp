// Values the engine keeps between frames outside every collected object: the queued method calls,
// a drop-down control's choices, the pending exception and the uncaught-exception handler. Each value is let go by every other holder, then collections
// run in each timeline (young, full, and an old cycle over many steps with young collections nested
// in it); the value must outlive them, and a queued method must still run once in the asynchronous
// pass. The heap check is on, so each collection also walks the engine's lists.
#include <functional>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Ref.h"
#include "Files/Debug/DebugOverlay_Views.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Object/EventPass.h"
#include "gc/GCFixture.h"

namespace {

constexpr int kHeldValuesChain = 5000;
constexpr size_t kQueuedDuringOldCycle = 8;

int g_probeCalls = 0;
void CountCall(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ++g_probeCalls;
  RValue_InitReal(&result, 1);
}

enum class Timeline { Young, Full };

struct TimelineCase {
  const char* name;
  Timeline timeline;
};

const TimelineCase kTimelines[] = {{"Young", Timeline::Young}, {"Full", Timeline::Full}};

class EngineHeldValuesBase : public GCMethodFixture {
 protected:
  void SetUp() override {
    GCMethodFixture::SetUp();
    savedVerify_ = g_GCVerify;
    savedOverlayFlags_ = g_Misc.debugOverlayFlags;
    g_GCVerify = true;
    g_probeCalls = 0;
  }
  void TearDown() override {
    Exception_Reset();
    QueuedMethodCall_Clear();
    DebugOverlay_Reset();
    DebugOverlay_RefReset();
    GCMethodFixture::TearDown();
    g_GCVerify = savedVerify_;
    g_Misc.debugOverlayFlags = savedOverlayFlags_;
  }

  static void Collect(Timeline timeline) {
    if (timeline == Timeline::Young) {
      GC_Collect(0);
      GC_Collect(0);
    } else {
      GC_Collect(kGCOldestGeneration);
    }
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  }

  // A method of a counting built-in bound to a new struct, held by nothing but the value it
  // answers; the struct is reached only through the method.
  static QnObjectBase* NewBoundMethod(RValue* out, QnObjectBase** bound) {
    auto* function = new CScriptRef();
    function->nativeEntry = &CountCall;
    *bound = NewStruct();
    CScriptRef_SetBoundSelf(function, *bound);
    RValue_InitObject(out, function);
    out->flags = 0;
    return function;
  }

  // Queues a new bound method and lets the caller's copy go: the queue is its only holder.
  static QnObjectBase* QueueNewMethod(QnObjectBase** bound) {
    RValue method;
    QnObjectBase* function = NewBoundMethod(&method, bound);
    QueueMethodCall(&method, nullptr);
    RValue_Free(&method);
    return function;
  }

 private:
  bool savedVerify_ = false;
  uint32_t savedOverlayFlags_ = 0;
};

class EngineHeldValues : public EngineHeldValuesBase, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(EngineHeldValues, QueuedMethodOutlivesCollectionsUntilTheAsyncPassRunsIt) {
  QnObjectBase* bound = nullptr;
  QnObjectBase* method = QueueNewMethod(&bound);
  Collect(GetParam().timeline);
  ASSERT_TRUE(Alive(method)) << "the queued method was freed before the asynchronous pass";
  EXPECT_TRUE(Alive(bound)) << "the struct the queued method is bound to was freed";
  EXPECT_EQ(QueuedMethodCall_Count(), 1);
  PerformAsyncEvents();
  EXPECT_EQ(g_probeCalls, 1);
  EXPECT_EQ(QueuedMethodCall_Count(), 0);
  // Once run, the queue lets it go.
  Collect(Timeline::Full);
  EXPECT_FALSE(Alive(method));
}

// As the debug overlay's button does on a click: the method is read from the place a reference
// names, queued, and the game then changes the place in the same frame.
TEST_P(EngineHeldValues, QueuedMethodOutlivesItsPlaceChangingBeforeTheDrain) {
  QnObjectBase* holder = NewStruct();
  Store(global_, "holder", holder);
  QnObjectBase* bound = nullptr;
  RValue method;
  QnObjectBase* function = NewBoundMethod(&method, &bound);
  GC_PushRoot(holder);
  RValue_Assign(QnObjectBase_FindOrAllocMemberByName(holder, "cb"), &method);
  GC_PopRoots(1);
  RValue_Free(&method);
  const int32_t ref = DebugOverlay_CreateRef("cb", holder, Variable_GetIdForName("cb"), kDbgRefNoIndex);
  RValue read;
  RValue_InitUnset(&read);
  ASSERT_TRUE(DebugOverlay_GetRef(ref)->Get(&read));
  QueueMethodCall(&read, nullptr);
  RValue_Free(&read);
  Store(holder, "cb", nullptr);
  Collect(GetParam().timeline);
  ASSERT_TRUE(Alive(function)) << "the queued method was freed when its place changed";
  PerformAsyncEvents();
  EXPECT_EQ(g_probeCalls, 1);
}

// A drop-down's choices are counted copies of the game's values; the game may let the originals go.
TEST_P(EngineHeldValues, DropDownChoicesOutliveTheirOtherHolders) {
  QnObjectBase* target = NewStruct();
  Store(global_, "target", target);
  const int32_t ref = DebugOverlay_CreateRef("choice", target, Variable_GetIdForName("choice"), kDbgRefNoIndex);
  QnObjectBase* choice = NewStruct();
  RValue values[2];
  RValue_InitObject(&values[0], choice);
  values[0].flags = 0;
  InitNewArray(&values[1]);
  QnObjectBase* arrayHolder = values[1].pRefArray->owner;
  const char* names[2] = {"struct", "array"};
  DBGControl* control = DebugOverlay_AddDropDownValues("choices", ref, 2, names, values);
  ASSERT_NE(control, nullptr);
  RValue_Free(&values[1]);
  Collect(GetParam().timeline);
  EXPECT_TRUE(Alive(choice)) << "a struct the drop-down offers was freed";
  EXPECT_TRUE(Alive(arrayHolder)) << "an array the drop-down offers was freed";
  // Deleting the control lets them go.
  ASSERT_TRUE(DebugOverlay_DeleteControl(control));
  Collect(Timeline::Full);
  EXPECT_FALSE(Alive(choice));
  EXPECT_FALSE(Alive(arrayHolder));
}

// One method is both the uncaught-exception handler and the pending exception, as when a game
// throws its own handler. Each slot holds it on its own: the other slot letting it go must not.
// (A young collection alone may keep it through the root container's remembered set; the full
// one after it may not.)
TEST_F(EngineHeldValuesBase, MethodThatIsHandlerAndPendingExceptionOutlivesEitherLettingGo) {
  Error_SetThrowEnabled(false);
  struct Order {
    const char* name;
    bool handlerFirst;  // installed before the method is thrown
    bool handlerLetsGo;  // then the handler is replaced (else the pending value is)
  };
  const Order orders[] = {{"installed, thrown, next throw", true, false},
                          {"thrown, installed, next throw", false, false},
                          {"installed, thrown, handler replaced", true, true},
                          {"thrown, installed, handler replaced", false, true}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    g_probeCalls = 0;
    QnObjectBase* bound = nullptr;
    RValue method;
    QnObjectBase* function = NewBoundMethod(&method, &bound);
    RValue previous;
    RValue_InitUndefined(&previous);
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == order.handlerFirst) {
        F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &method);
        RValue_Free(&previous);
      } else {
        Exception_ThrowValue(&method);
      }
    }
    RValue_Free(&method);
    if (order.handlerLetsGo) {
      F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 0, nullptr);
      RValue_Free(&previous);
    } else {
      RValue next;
      RValue_InitReal(&next, 2);
      Exception_ThrowValue(&next);
    }
    Collect(Timeline::Young);
    Collect(Timeline::Full);
    ASSERT_TRUE(Alive(function)) << "the method was freed while one slot still held it";
    ASSERT_TRUE(Alive(bound)) << "the struct the method is bound to was freed";
    const RValue* held = order.handlerLetsGo ? &g_ExceptionPendingValue : Exception_GetUnhandledHandler();
    ASSERT_EQ(RValue_Kind(held), VALUE_OBJECT);
    ASSERT_EQ(held->pObj, function);
    RValue result;
    RValue_InitUndefined(&result);
    Method_Call(global_, global_, &result, held, 0, nullptr);
    RValue_Free(&result);
    EXPECT_EQ(g_probeCalls, 1);
    Exception_Reset();
    Collect(Timeline::Full);
    EXPECT_FALSE(Alive(function)) << "no slot holds the method any more";
  }
}

// A struct the engine roots itself for as long as it lives (a sequence, an animation curve, a
// sequence instance) may be thrown; the next throw ends the exception's hold, not the engine's root.
TEST_F(EngineHeldValuesBase, ThrownEngineRootedStructStaysRootedAfterTheNextThrow) {
  Error_SetThrowEnabled(false);
  QnObjectBase* engineHeld = NewStruct();
  GC_AddRoot(engineHeld);
  RValue thrown;
  RValue_InitObject(&thrown, engineHeld);
  thrown.flags = 0;
  Exception_ThrowValue(&thrown);
  RValue_Free(&thrown);
  RValue next;
  RValue_InitReal(&next, 2);
  Exception_ThrowValue(&next);
  Collect(Timeline::Young);
  Collect(Timeline::Full);
  EXPECT_TRUE(Alive(engineHeld)) << "the engine's own root ended with the exception's hold";
  GC_RemoveRoot(engineHeld);
}

INSTANTIATE_TEST_SUITE_P(Timelines, EngineHeldValues, ::testing::ValuesIn(kTimelines),
                         [](const ::testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

// Methods queued before an old cycle and between its steps: the old marking keeps those made
// before it, the young collections nested between its steps those made during it.
TEST_F(EngineHeldValuesBase, QueuedMethodsOutliveAnOldCycleAndItsNestedCollections) {
  ChainLiveStructs(kHeldValuesChain);
  ExpectWritesOutliveAnOldCycle(
      [](int) {
        QnObjectBase* bound = nullptr;
        return QueueNewMethod(&bound);
      },
      kQueuedDuringOldCycle);
  const int32_t queued = QueuedMethodCall_Count();
  EXPECT_GE(queued, 2);
  PerformAsyncEvents();
  EXPECT_EQ(g_probeCalls, queued);
}

// A list of the tests' own, empty unless a test points it at a value.
const RValue* g_testListValue = nullptr;
const GCValueList g_testList("the tests' values", [](GCValueVisit visit) {
  if (g_testListValue != nullptr) visit(g_testListValue);
});

// The heap check walks the registered lists as roots: a list whose value was freed (here, taken in
// after the collection that freed it) stops the check with the list's name.
TEST_F(EngineHeldValuesBase, HeapCheckNamesTheListThatHoldsAFreedValue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RValue stale;
  RValue_InitObject(&stale, NewStruct());
  stale.flags = 0;
  GC_Collect(0);
  ASSERT_FALSE(Alive(stale.pObj));
  EXPECT_DEATH(
      {
        g_testListValue = &stale;
        GC_VerifyHeap();
      },
      "heap check found an object 0x[0-9a-f]+ still held by the engine's list of the tests' values; it is not in the "
      "collector's table \\(freed while the list held it");
}

}  // namespace
