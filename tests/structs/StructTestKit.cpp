// The stand-in method layer of the struct tests.
#include "StructTestKit.h"

#include <gtest/gtest.h>

#include <map>

#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Text.h"
#include "Platform/MemoryManager.h"

StubCall g_lastStubCall = {nullptr, nullptr};

namespace {

std::map<QnObjectBase*, BuiltinFunction>& StubEntries() {
  static std::map<QnObjectBase*, BuiltinFunction> entries;
  return entries;
}

QnObjectBase* StubNewNativeFunction(BuiltinFunction entry, bool) {
  QnObjectBase* function = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_SCRIPTREF);
  StubEntries()[function] = entry;
  return function;
}

int32_t StubCallFunction(QnObjectBase* self, QnObjectBase* other, RValue* result, QnObjectBase* function, int argc,
                         RValue* args) {
  auto it = StubEntries().find(function);
  if (it == StubEntries().end()) return kCallNotCallable;
  g_lastStubCall = {self, other};
  RValue_Free(result);
  RValue_InitUndefined(result);
  it->second(*result, self, other, argc, args);
  return kCallDone;
}

void StubCallGetter(QnObjectBase* self, RValue* result, RValue* accessor) {
  RValue* getter = accessor->pObj->FindOwnMember(0);
  StubCallFunction(self, self, result, getter->pObj, 0, nullptr);
}

void StubCallSetter(QnObjectBase* self, RValue* value, RValue* accessor) {
  RValue* setter = accessor->pObj->FindOwnMember(1);
  RValue ignored;
  RValue_InitUndefined(&ignored);
  StubCallFunction(self, self, &ignored, setter->pObj, 1, value);
  RValue_Free(&ignored);
}

class StubMethodLayer : public ::testing::Environment {
 public:
  void SetUp() override {
    g_ObjectModelServices.newNativeFunction = StubNewNativeFunction;
    g_ObjectModelServices.callFunction = StubCallFunction;
    g_ObjectModelServices.callGetter = StubCallGetter;
    g_ObjectModelServices.callSetter = StubCallSetter;
  }
};

[[maybe_unused]] ::testing::Environment* const g_stubLayer = ::testing::AddGlobalTestEnvironment(new StubMethodLayer);

}  // namespace

QnObjectBase* Stub_Function(BuiltinFunction entry) { return JS_NewFunctionObject(entry, 0, false); }

QnObjectBase* Stub_NewStruct() {
  RValue v;
  RValue_InitUndefined(&v);
  JS_NewStructObject(&v);
  return v.pObj;
}

std::string Stub_TextOfValue(const RValue* v) {
  char* start = nullptr;
  char* position = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&position, &start, &capacity, v);
  std::string text = start != nullptr ? std::string(start) : std::string();
  VL_FREE(start);
  return text;
}

void Stub_ObjectValue(RValue* v, QnObjectBase* object) {
  RValue_InitObject(v, object);
  v->flags = 0;
}

std::string Stub_TextOf(QnObjectBase* object) {
  RValue v;
  Stub_ObjectValue(&v, object);
  return Stub_TextOfValue(&v);
}
