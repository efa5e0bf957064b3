// Function_Physics: the physics family of built-ins (every `physics_*` name), registered together
// at start-up under the label "Physics..".
//
// Owns: the family's registration table in registration order (world, fixtures, forces, queries,
// joints, particles, `physics_raycast`, `physics_debug`) and the helpers the two source files
// share (Function_Physics.cpp: rigid bodies and joints; Function_PhysicsParticles.cpp: particles).
// Does not: keep physics state; the world, fixture and joint records do.
// Threads: main thread only.
//
// Every built-in reads only the arguments it was passed: missing ones read as undefined, which
// the argument getters report and turn into their default.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"

class CPhysicsWorld;
class CInstance;
class CPhysicsObject;

constexpr int32_t kPhysicsFunctionCount = 100;

struct PhysicsFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// The rows in registration order (kPhysicsFunctionCount of them).
const PhysicsFunctionRow* Physics_FunctionRows();
void Function_Physics_Register();
// Rows of the particle built-ins, in their order (Function_PhysicsParticles.cpp).
const PhysicsFunctionRow* Physics_ParticleRows(int32_t* count);
// Empties the fixture and joint tables (end of the run, and test fixtures).
void Physics_ResetTables();

namespace physics_builtins {

using ArgPadding = ArgPad;
inline RValue* Args(RValue* args, int argc, int need, ArgPad* pad) { return Function_ArgsAtLeast(args, argc, need, pad); }

void SetReal(RValue& result, double v);
// The current room's world; without one reports "<name>() The current room does not have a
// physics world representation" and gives null.
CPhysicsWorld* WorldOrReportP(const char* name);

}  // namespace physics_builtins
