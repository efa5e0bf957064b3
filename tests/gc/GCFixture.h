// Shared fixture of the collector tests: a game-like root set (a global object of generation 4
// holding the root container) made fresh for every test, and torn down by the end-of-run order,
// after which no object may remain in the table.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Run/Run_Frame.h"
#include "ConsoleCapture.h"

using CapturingConsole = TestConsoleCapture;

class GCFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConsole_ = g_DebugConsole;
    savedDisposeCall_ = g_GCDisposeCall;
    g_DebugConsole = &console_;
    g_GCHighestReleasedGeneration = -1;
    g_GCCurrentGeneration = kGCOldestGeneration;
    global_ = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    g_GlobalObject = global_;
    GC_InitRoots(global_);
    g_GCCurrentGeneration = 0;
  }

  void TearDown() override {
    VM_ReleaseGlobals();
    GC_CollectIfEnabled();
    GC_CollectIfEnabled();  // objects whose dispose ran in the first one
    GC_DrainAndReset();
    GC_Shutdown();
    EXPECT_EQ(g_GCObjectTable.used, 0) << "objects outlived the end of the run";
    QnObjectBase_FreePooledObjects();
    Run_MainLoopRunning = false;
    g_GCDisposeCall = savedDisposeCall_;
    g_GCThreadSwitch = true;
    g_GCTargetFrameTime = kGCDefaultTargetFrameTime;
    g_GCEnabled = true;
    g_GCCurrentGeneration = 0;
    g_DebugConsole = savedConsole_;
  }

 public:
  static QnObjectBase* NewStruct() {
    QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    Struct_InitPlain(s);
    return s;
  }

  static QnObjectBase* NewStructIn(int32_t generation) {
    int32_t saved = g_GCCurrentGeneration;
    g_GCCurrentGeneration = generation;
    QnObjectBase* s = NewStruct();
    g_GCCurrentGeneration = saved;
    return s;
  }

  // Stores an object value into a member, as compiled code's assignment does.
  static void Store(QnObjectBase* owner, const char* name, QnObjectBase* object) {
    RValue* member = QnObjectBase_FindOrAllocMemberByName(owner, name);
    RValue value;
    if (object != nullptr) {
      RValue_InitObject(&value, object);
    } else {
      RValue_InitUndefined(&value);
    }
    GC_PushRoot(owner);
    RValue_Assign(member, &value);
    GC_PopRoots(1);
  }

  static QnObjectBase* Load(QnObjectBase* owner, const char* name) {
    RValue* member = QnObjectBase_FindMemberByName(owner, name);
    return member != nullptr && RValue_Kind(member) == VALUE_OBJECT ? member->pObj : nullptr;
  }

  // Whether the object still holds a table slot. The table is searched for the address instead of
  // reading the object, which the collector may have deleted; a dead object's slot that the
  // collector's thread has yet to clear is not looked at.
  static bool Alive(const QnObjectBase* object) {
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
      if (GCObjectTable_SlotAlive(g_GCObjectTable, s) && g_GCObjectTable.slots[s] == object) return true;
    return false;
  }

  // For objects that are deleted when freed: looks only at the slot the object held.
  static bool HeldAt(const QnObjectBase* object, int32_t slot) {
    return GCObjectTable_SlotAlive(g_GCObjectTable, slot) && g_GCObjectTable.slots[slot] == object;
  }

  // A chain of n live structs from the global object, so that an old cycle's marking takes many
  // short steps (of one microsecond, or the heap check's counted ones); answers the chain's end,
  // which such a cycle reaches last.
  QnObjectBase* ChainLiveStructs(int n) {
    QnObjectBase* previous = global_;
    for (int i = 0; i < n; ++i) {
      QnObjectBase* s = NewStruct();
      Store(previous, "next", s);
      previous = s;
    }
    return previous;
  }

  // A new array value, held only by the caller until it is stored.
  static void InitNewArray(RValue* v) {
    v->kind = VALUE_ARRAY;
    v->flags = 0;
    v->pRefArray = Array_Create();
  }

  // Calls write(k), which makes an object inside one made before the cycle and answers it, before
  // an old cycle (generation 2, a one-microsecond budget, or the heap check's counted steps) and
  // between each of its steps, at most `most` times (a slow build takes more timed steps; the later
  // ones run without writes); then runs two young collections and the drain, and checks that every
  // object made is still in the table. Young collections nested between an old cycle's slices find
  // new objects only through the objects their stores were reported against; an object freed while
  // held is dropped again when its holder dies, where the sanitizer build stops.
  static constexpr int64_t kOldCycleMostSteps = 10 * 1000 * 1000;
  template <typename Write>
  void ExpectWritesOutliveAnOldCycle(Write write, size_t most) {
    std::vector<const QnObjectBase*> made{write(0)};
    g_GCTargetFrameTime = 1;
    g_GCNextGeneration = 2;
    GC_Collect(-1);
    ASSERT_EQ(g_GCState, GC_STATE_MARKING) << "the old cycle's marking fitted in one step";
    for (int64_t steps = 0; g_GCState == GC_STATE_MARKING; ++steps) {
      ASSERT_LT(steps, kOldCycleMostSteps) << "the old cycle never ended";
      if (made.size() < most) made.push_back(write(static_cast<int>(made.size())));
      GC_Collect(-1);
    }
    ASSERT_EQ(g_GCState, GC_STATE_IDLE);
    GC_Collect(0);
    GC_Collect(0);
    GC_WaitForThread();
    GC_DrainDeferredFrees();
    const std::unordered_set<const QnObjectBase*> live = LiveObjects();
    for (size_t i = 0; i < made.size(); ++i) {
      ASSERT_TRUE(live.count(made[i]) != 0) << "object " << i << " of " << made.size() << " was freed while held";
    }
  }

  // Every object the table holds. The end of an old cycle may move survivors to other slots, so a
  // survivor is looked for here rather than at the slot it took when made.
  static std::unordered_set<const QnObjectBase*> LiveObjects() {
    std::unordered_set<const QnObjectBase*> live;
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
      if (GCObjectTable_SlotAlive(g_GCObjectTable, s)) live.insert(g_GCObjectTable.slots[s]);
    return live;
  }

  static bool Remembered(int32_t generation, QnObjectBase* object) {
    return ObjectSet_Contains(g_GCGenerations[generation].remembered, object);
  }

  // Every occupied slot names an object that knows its slot, and the alive bits agree.
  static void ExpectTableConsistent() {
    const GCObjectTable& t = g_GCObjectTable;
    int32_t used = 0;
    for (int32_t s = 0; s < t.capacity; ++s) {
      if ((t.pending[s >> 5] >> (s & 31)) & 1u) continue;  // the collector's thread clears it
      bool bit = (t.alive[s >> 5] >> (s & 31)) & 1u;
      ASSERT_EQ(bit, t.slots[s] != nullptr) << "slot " << s;
      if (t.slots[s] == nullptr) continue;
      ++used;
      ASSERT_EQ(t.slots[s]->tableSlot, s);
      int32_t g = t.slots[s]->generation;
      ASSERT_GE(s, g_GCGenerationLowSlot[g]);
      ASSERT_LE(s, g_GCGenerationHighSlot[g]);
    }
    ASSERT_EQ(used, t.used);
  }

 protected:
  CapturingConsole console_;
  tagIConsole* savedConsole_ = nullptr;
  GCDisposeCall savedDisposeCall_ = nullptr;  // the collector's own: through the method calls
  QnObjectBase* global_ = nullptr;
};

// A collector fixture with the method-call services installed (callbacks of built-ins, dispose
// methods) and the collector's thread off; the services are put back at the end, since the other
// collector tests count their objects without the native functions they add to every prototype.
class GCMethodFixture : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    savedServices_ = g_ObjectModelServices;
    Method_InstallServices();
    g_GCThreadSwitch = false;
  }
  void TearDown() override {
    GCFixture::TearDown();
    g_ObjectModelServices = savedServices_;
  }

 private:
  ObjectModelServices savedServices_{};
};
