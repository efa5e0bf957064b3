// Shared pieces of the sprite tests: calling registered built-ins by name, and records with frames
// on texture-page entries that the tests own.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/JobManager.h"
#include "tests/TestDeadline.h"

namespace sprite_test {

// Waits until the job workers have nothing queued or running: shutting them down drops unrun jobs
// with what they own, and a load that a test cancelled (its sprite deleted mid-load) may still
// have its read or decode queued.
inline void WaitForJobWorkers() {
  if (g_JobManager == nullptr) return;
  const bool idle = testdeadline::WaitUntil(
      [] {
        for (int32_t i = 0; i < g_JobManager->m_workerCount; ++i) {
          const JobWorker* w = g_JobManager->m_workers[i];
          if (w->m_queued.load() > 0 || w->m_currentJob.load() != -1) return false;
        }
        return true;
      },
      std::chrono::milliseconds(1));
  EXPECT_TRUE(idle) << "the workers are still busy: " << testdeadline::WaitedText();
}

// Asks the registry each time rather than remembering an earlier call: another fixture of the
// same binary may have emptied it since (the file tests' reset does), and a remembered "done" would
// then leave every name unresolved. A full registry makes this a single lookup.
inline void EnsureBuiltins() { InitVLSFunctions(); }

// One call of a registered built-in with its arguments; the result stays for inspection.
class Call {
 public:
  explicit Call(const char* name) : name_(name) { EnsureBuiltins(); }
  ~Call() {
    for (int i = 0; i < count_; ++i) RValue_Free(&args_[i]);
    RValue_Free(&result);
  }
  Call& Real(double d) {
    RValue_InitReal(Next(), d);
    return *this;
  }
  Call& Str(const char* text) {
    RValue_InitStringCopy(Next(), text);
    return *this;
  }
  Call& Value(const RValue& v) {
    RValue_CopyConstruct(Next(), &v);
    return *this;
  }
  RValue& Run(QnObjectBase* self = nullptr) {
    const int32_t index = Function_FindBuiltIn(name_);
    EXPECT_GE(index, 0) << name_;
    std::vector<RValue*> pointers;
    for (int i = 0; i < count_; ++i) pointers.push_back(&args_[i]);
    RValue_Free(&result);
    RValue_InitUndefined(&result);
    result.flags = 0;
    return Function_CallByIndex(self, nullptr, result, count_, index, pointers.data());
  }
  double RunReal(QnObjectBase* self = nullptr) { return RValue_ToReal(&Run(self)); }

  RValue result{};

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  RValue* Next() {
    RValue* v = &args_[static_cast<size_t>(count_++)];
    v->flags = 0;
    return v;
  }
  const char* name_;
  std::array<RValue, 20> args_{};
  int count_ = 0;
};

// Reals of an array result.
inline std::vector<double> Reals(const RValue& v) {
  std::vector<double> out;
  if (RValue_Kind(&v) != VALUE_ARRAY || v.pRefArray == nullptr) return out;
  for (int32_t i = 0; i < v.pRefArray->length; ++i) out.push_back(RValue_ToReal(&v.pRefArray->items[i]));
  return out;
}

// A 22-byte texture-page entry.
using Entry = std::array<int16_t, 11>;
inline Entry MakeEntry(int16_t sx, int16_t sy, int16_t w, int16_t h, int16_t texture) {
  return {sx, sy, w, h, 0, 0, w, h, w, h, texture};
}

}  // namespace sprite_test
