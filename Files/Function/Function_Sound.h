// Function_Sound: the audio built-ins, registered together at start-up under the label "Sound..".
//
// Owns: the family's registration table, in registration order. The built-ins hold no state:
// every one reads its arguments, calls one guarded wrapper of the audio layer and writes its
// answer, so audio that is off or refusing yields the wrapper's default.
// Does not: read past the argument list: a missing argument is absent (its default).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

struct SoundFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

constexpr int32_t kSoundFunctionRowCount = 117;

const SoundFunctionRow* Sound_FunctionRows();
void Sound_RegisterFunctions();
