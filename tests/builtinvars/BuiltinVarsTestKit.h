// Shared fixture of the built-in variable and instance command tests: the event tests' compiled
// game (event code as C++ functions), the full built-in variable table, and the reads and writes
// that compiled code makes by slot.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "events/EventTestKit.h"

namespace builtinvars_test {

class BuiltinVarsTest : public events_test::EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    Variable_BuiltIn_Init();
    Variable_BuiltIn_ResetRunState();
    DepthChangedList_Clear();
    g_InstanceUnsweptDestructions = 0;
  }
  void TearDown() override {
    // Instances the commands made are the room's (collector roots), not the fixture's.
    if (room_ != nullptr) {
      for (CInstance* i = room_->activeFirst; i != nullptr;) {
        CInstance* next = i->next_active;
        if (std::find(instances_.begin(), instances_.end(), i) == instances_.end()) Forget(i);
        i = next;
      }
    }
    DepthChangedList_Clear();
    Variable_BuiltIn_ResetRunState();
    Variable_BuiltIn_Free();
    EventsTest::TearDown();
  }

  // An instance the room no longer lists (swept, or made by a command) is deleted by the test.
  void Forget(CInstance* i) {
    // Off its layer first: the room's layers are cleaned up after the instance is gone.
    if (room_ != nullptr) {
      CLayerManager::RemoveInstance(room_, i);
      room_->RemoveInstance(i);
    }
    GC_RemoveRoot(i);
    delete i;
  }

  static int32_t Slot(const char* name) {
    const int32_t slot = Variable_BuiltIn_Find(name);
    EXPECT_GE(slot, 0) << name;
    return slot;
  }

  // Compiled code's read of a built-in by slot, as a real (references give their index).
  static double Read(QnObjectBase* self, const char* name, int32_t index = kWholeValueIndex) {
    RValue out;
    const bool ok = Variable_GetBuiltIn(self, Slot(name), index, &out);
    double d = -12345.0;
    if (ok && RValue_Kind(&out) == VALUE_REF) d = static_cast<int32_t>(static_cast<uint32_t>(out.v64));
    else if (ok && RValue_Kind(&out) != VALUE_STRING) d = RValue_ToReal(&out);
    RValue_Free(&out);
    return d;
  }
  static std::string ReadText(QnObjectBase* self, const char* name) {
    RValue out;
    Variable_GetBuiltIn(self, Slot(name), kWholeValueIndex, &out);
    std::string text = RValue_Kind(&out) == VALUE_STRING ? RValue_StringOrEmpty(&out) : "<not a string>";
    RValue_Free(&out);
    return text;
  }
  static uint32_t ReadKind(QnObjectBase* self, const char* name, int32_t index = kWholeValueIndex) {
    RValue out;
    Variable_GetBuiltIn(self, Slot(name), index, &out);
    const uint32_t kind = RValue_Kind(&out);
    RValue_Free(&out);
    return kind;
  }

  // Compiled code's write of an instance variable (through the instance's variable access).
  static bool Write(QnObjectBase* self, const char* name, double d, int32_t index = kWholeValueIndex) {
    RValue v;
    RValue_InitReal(&v, d);
    return Variable_SetValue(self, Slot(name), index, &v);
  }
  // Compiled code's write of a global built-in by slot.
  static bool WriteGlobal(const char* name, double d, int32_t index = kWholeValueIndex) {
    RValue v;
    RValue_InitReal(&v, d);
    return Variable_SetBuiltIn(nullptr, Slot(name), index, &v);
  }
  static bool WriteGlobalText(const char* name, const std::string& text) {
    RValue v;
    RValue_InitStringCopy(&v, text.c_str());
    const bool ok = Variable_SetBuiltIn(nullptr, Slot(name), kWholeValueIndex, &v);
    RValue_Free(&v);
    return ok;
  }
};

}  // namespace builtinvars_test
