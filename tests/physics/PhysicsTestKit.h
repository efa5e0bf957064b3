// Shared fixture of the physics tests: the built-in variable tests' compiled game and objects, a
// current room with a physics world (scale 0.1, 60 steps a second, game speed 60), built-ins
// called by name with up to 16 arguments, whole steps through the engine's own step, the debug
// console captured, and the fixture, joint and check-hook state reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "builtinvars/BuiltinVarsTestKit.h"

namespace physics_test {

using gamefile::ObjtEvent;
using instances_test::Obj;

constexpr float kScale = 0.1f;

class PhysicsTest : public builtinvars_test::BuiltinVarsTest {
 protected:
  void SetUp() override {
    BuiltinVarsTest::SetUp();
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    GameSpeed_SetFPS(60.0);
    Physics_SetCheckHook(Physics_ReportingCheckHook);
  }
  void TearDown() override {
    // Bodies go with their instances, before the room's world goes.
    BuiltinVarsTest::TearDown();
    Physics_ResetTables();
    Physics_SetCheckHook(nullptr);
    g_DebugConsole = savedDebug_;
  }

  // Loads the objects and gives the current room a world.
  void StartWorld(const instances_test::ObjectList& objects, int32_t updateSpeed = 60) {
    StartGame(objects);
    Room()->physicsWorld = std::make_unique<CPhysicsWorld>(kScale, updateSpeed);
  }
  CPhysicsWorld* World() { return room_->physicsWorld.get(); }

  // Calls a registered built-in with number arguments (NaN passes undefined); answers a number
  // result (a reference's index), NaN for undefined.
  static double Call(QnObjectBase* self, const char* name, std::initializer_list<double> numbers = {}) {
    constexpr size_t kMaxArgs = 16;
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
    const double answer = k == VALUE_REF                    ? static_cast<double>(static_cast<int32_t>(result.v64))
                          : k == VALUE_REAL || k == VALUE_BOOL ? result.val
                                                               : std::nan("");
    RValue_Free(&result);
    return answer;
  }

  // A fixture of the shape made by the calls (pixels), with the density.
  int32_t BoxFixture(float halfWidth, float halfHeight, float density) {
    const auto f = static_cast<int32_t>(Call(nullptr, "physics_fixture_create"));
    Call(nullptr, "physics_fixture_set_box_shape", {static_cast<double>(f), halfWidth, halfHeight});
    Call(nullptr, "physics_fixture_set_density", {static_cast<double>(f), density});
    return f;
  }
  // An instance of the object at (x, y) with the fixture bound to it.
  CInstance* Body(int32_t objectIndex, float x, float y, int32_t fixture) {
    CInstance* i = Create(objectIndex, x, y);
    Call(nullptr, "physics_fixture_bind", {static_cast<double>(fixture), static_cast<double>(i->id)});
    return i;
  }

  static void Steps(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Run_Update();
  }

  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
};

}  // namespace physics_test
