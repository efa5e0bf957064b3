// Helpers of the struct tests.
#include "StructTestKit.h"

#include <gtest/gtest.h>

#include "Files/Code/Code_Method.h"
#include "Files/Code/RValue_Text.h"
#include "Platform/MemoryManager.h"

// Connects the struct tests to the engine: it installs the method services before the tests run,
// makes function objects and structs, and turns values into std::string text. Text requests for an
// object are wrapped in a value and go through Kit_TextOfValue.
KitCall g_lastKitCall = {nullptr, nullptr};

namespace {

class MethodLayer : public ::testing::Environment {
 public:
  void SetUp() override { Method_InstallServices(); }
};

// Registered during static initialisation, before the tests start. GoogleTest owns the environment
// and deletes it.
[[maybe_unused]] ::testing::Environment* const g_methodLayer = ::testing::AddGlobalTestEnvironment(new MethodLayer);

}  // namespace

QnObjectBase* Kit_Function(BuiltinFunction entry) { return JS_NewFunctionObject(entry, 0, false); }

QnObjectBase* Kit_NewStruct() {
  RValue v;
  RValue_InitUndefined(&v);
  JS_NewStructObject(&v);
  return v.pObj;
}

std::string Kit_TextOfValue(const RValue* v) {
  char* start = nullptr;
  char* position = nullptr;
  int32_t capacity = 0;
  // The append call allocates the buffer and reports it through start, so it is freed here after
  // copying.
  RValue_AppendText(&position, &start, &capacity, v);
  std::string text = start != nullptr ? std::string(start) : std::string();
  VL_FREE(start);
  return text;
}

void Kit_ObjectValue(RValue* v, QnObjectBase* object) {
  RValue_InitObject(v, object);
  v->flags = 0;
}

std::string Kit_TextOf(QnObjectBase* object) {
  RValue v;
  Kit_ObjectValue(&v, object);
  return Kit_TextOfValue(&v);
}
