// Shared fixture of the motion tests: the event tests' compiled game and objects, plus paths and
// timelines written into the same game file; built-ins called by name with an instance as self;
// steps run through the engine's own step; the debug console captured; and the motion, grid,
// time-source and potential-field state reset before and after every test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_Planning.h"
#include "Files/Object/MPGrid.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Time/TimeLine.h"
#include "Files/Time/TimeSource.h"
#include "events/EventTestKit.h"
#include "ConsoleCapture.h"
#include "tools/gamefile/PathTmlnWriter.h"

namespace motion_test {

using gamefile::ObjtEvent;
using gamefile::PathEntry;
using gamefile::TmlnEntry;
using instances_test::Obj;
using instances_test::ObjectList;
using PathList = std::vector<std::optional<PathEntry>>;
using TimelineList = std::vector<std::optional<TmlnEntry>>;

using MotionCaptureConsole = TestConsoleCapture;

inline PathEntry StraightPath(std::vector<gamefile::PathPoint> points, bool closed = false) {
  PathEntry p;
  p.name = "pTest";
  p.closed = closed ? 1u : 0u;
  p.points = std::move(points);
  return p;
}

class MotionTest : public events_test::EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    ResetMotion();
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    g_DebugConsole = savedDebug_;
    EventsTest::TearDown();
    ResetMotion();
  }

  void ResetMotion() {
    MPGrid_FreeAll();
    TimeSource_Free();
    TimeSource_Init();
    PotentialSettings_Reset();
    Path_FreeAll();
    TimeLine_Free();
    // Place tests fill the collision trees and read the sprite table the tests set.
    Collision_Reset();
    Sprite_SetTable(nullptr, 0);
    g_FrameState.deltaTime = 0;
  }

  // Loads objects, paths and timelines with the compiled game, as a game start does.
  void StartWith(const ObjectList& objects, const PathList& paths = {}, const TimelineList& timelines = {}) {
    ASSERT_TRUE(LoadWith(objects, paths, timelines));
    ObjectLists_Build();
  }

  bool LoadWith(const ObjectList& objects, const PathList& paths, const TimelineList& timelines) {
    if (!CompiledLink_Load()) return false;
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::WriteOBJT(w, objects, 17);
    if (!paths.empty()) gamefile::WritePATH(w, paths);
    if (!timelines.empty()) gamefile::WriteTMLN(w, timelines);
    w.AddStringChunk();
    return LoadImage(w.Build());
  }

  // Calls a registered built-in with number arguments (NaN passes undefined) and self as self and
  // other; answers a number result (a reference's index), NaN for undefined.
  static double Call(QnObjectBase* self, const char* name, std::initializer_list<double> numbers = {},
                     uint32_t* kind = nullptr) {
    constexpr size_t kMaxArgs = 8;
    RValue args[kMaxArgs];
    RValue* pointers[kMaxArgs];
    size_t n = 0;
    for (double d : numbers) {
      if (n == kMaxArgs) break;
      if (std::isnan(d)) RValue_InitUndefined(&args[n]);
      else RValue_InitReal(&args[n], d);
      args[n].flags = 0;
      pointers[n] = &args[n];
      ++n;
    }
    RValue result;
    RValue_InitUndefined(&result);
    result.flags = 0;
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    Function_CallByIndex(self, self, result, static_cast<int>(n), index, pointers);
    const uint32_t k = RValue_Kind(&result);
    if (kind != nullptr) *kind = k;
    const double answer = k == VALUE_REF    ? static_cast<double>(static_cast<int32_t>(result.v64))
                          : k == VALUE_REAL ? result.val
                          : k == VALUE_BOOL ? result.val
                                            : std::nan("");
    RValue_Free(&result);
    return answer;
  }

  // Runs whole steps of the current room.
  static void Steps(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Run_Update();
  }

  MotionCaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
};

}  // namespace motion_test
