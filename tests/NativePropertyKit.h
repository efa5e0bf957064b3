// The native properties of an engine struct read as scripts read them: through compiled code's
// member read and through the struct built-ins, each compared with the property's getter called on
// the object itself. The properties sit on the class prototype, so these reads find them there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Run/Run_InitFunctions.h"

namespace native_props {

// A value as text: kind and content, arrays element by element, objects by address (a fresh array
// on every read still compares equal).
inline std::string Describe(const RValue& v) {
  char text[64];
  switch (RValue_Kind(&v)) {
    case VALUE_REAL:
      snprintf(text, sizeof text, "real %.17g", v.val);
      return text;
    case VALUE_INT32:
      return "int32 " + std::to_string(v.v32);
    case VALUE_INT64:
      return "int64 " + std::to_string(v.v64);
    case VALUE_BOOL:
      return v.val != 0 ? "bool true" : "bool false";
    case VALUE_STRING:
      return std::string("string \"") + RValue_StringOrEmpty(&v) + "\"";
    case VALUE_OBJECT:
      snprintf(text, sizeof text, "object %p", static_cast<void*>(v.pObj));
      return text;
    case VALUE_ARRAY: {
      std::string out = "[";
      for (int32_t i = 0; v.pRefArray != nullptr && i < v.pRefArray->length; ++i)
        out += (i > 0 ? ", " : "") + Describe(v.pRefArray->items[i]);
      return out + "]";
    }
    case VALUE_UNDEFINED:
      return "undefined";
    case VALUE_UNSET:
      return "unset";
    default:
      return "kind " + std::to_string(RValue_Kind(&v));
  }
}

// A value the test owns.
struct Held {
  RValue v{};
  Held() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  ~Held() { RValue_Free(&v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

inline std::string CallBuiltin(const char* name, std::vector<RValue*> args) {
  InitVLSFunctions();
  const int32_t index = Function_FindBuiltIn(name);
  EXPECT_GE(index, 0) << name;
  Held result;
  if (index >= 0) Function_CallByIndex(nullptr, nullptr, result.v, static_cast<int>(args.size()), index, args.data());
  return Describe(result.v);
}

inline std::string StructBuiltin(const char* builtin, QnObjectBase* o, const char* name) {
  Held target, key;
  RValue_InitObject(&target.v, o);
  RValue_InitStringCopy(&key.v, name);
  return CallBuiltin(builtin, {&target.v, &key.v});
}

// The property slot and the prototype that holds it; null when the name is no native property of
// the object's class.
inline RValue* PropertySlot(QnObjectBase* o, const char* name, QnObjectBase** holder) {
  for (QnObjectBase* p = o->prototype; p != nullptr; p = p->prototype) {
    RValue* slot = QnObjectBase_FindMemberByName(p, name);
    if (slot == nullptr) continue;
    *holder = p;
    const bool property = RValue_Kind(slot) == VALUE_OBJECT && slot->pObj != nullptr &&
                          slot->pObj->objectKind == OBJECT_KIND_PROPERTY && p->objectKind == OBJECT_KIND_PROTOTYPE;
    return property ? slot : nullptr;
  }
  return nullptr;
}

inline bool HasSetter(const RValue* slot) {
  const RValue* setter = slot->pObj->FindOwnMember(2);
  return setter != nullptr && setter->ptr != nullptr;
}

// The getter called on the object itself: what every script read must give.
inline std::string ReadDirect(QnObjectBase* o, RValue* slot) {
  Held out;
  Property_Get(&out.v, slot, o, kWholeValueIndex);
  return Describe(out.v);
}

// o.name in compiled code: the member read on an object target.
inline std::string ReadCompiled(QnObjectBase* o, const char* name) {
  Held target, out;
  RValue_InitObject(&target.v, o);
  const int32_t id = Variable_FindIdOrBuiltIn(name);
  EXPECT_GE(id, 0) << name;
  Variable_GetFromTarget(&target.v, id, kWholeValueIndex, &out.v, nullptr, nullptr);
  return Describe(out.v);
}

inline void WriteBuiltin(QnObjectBase* o, const char* name, const RValue& value) {
  Held target, key, written;
  RValue_InitObject(&target.v, o);
  RValue_InitStringCopy(&key.v, name);
  RValue_CopyConstruct(&written.v, &value);
  CallBuiltin("variable_struct_set", {&target.v, &key.v, &written.v});
}

// Every read path of one property agrees with its getter on the object; the prototype read itself
// gives no value. Returns what the getter gave.
inline std::string ExpectReadsAgree(QnObjectBase* o, const char* name, const std::string& where) {
  QnObjectBase* holder = nullptr;
  RValue* slot = PropertySlot(o, name, &holder);
  if (slot == nullptr) {
    ADD_FAILURE() << where << ": " << name << " is no native property";
    return "";
  }
  const std::string direct = ReadDirect(o, slot);
  EXPECT_NE(direct, "undefined") << where << "." << name;
  EXPECT_EQ(ReadCompiled(o, name), direct) << where << "." << name << " read by compiled code";
  EXPECT_EQ(StructBuiltin("variable_struct_get", o, name), direct) << where << "." << name;
  EXPECT_EQ(StructBuiltin("struct_get", o, name), direct) << where << "." << name;
  EXPECT_EQ(StructBuiltin("variable_struct_get", holder, name), "undefined") << where << " prototype ." << name;
  EXPECT_EQ(ReadCompiled(holder, name), "undefined") << where << " prototype ." << name;
  return direct;
}

// Real values that a writable property is given in turn until its getter shows one of them took.
constexpr double kWriteTries[] = {1, 0, 2, 0.25, 7, 50, 3000, -1};

// The whole class as scripts see it: its prototype lists exactly these native properties; each is
// read on the object through every path. A writable property whose value is a real is first
// written (through variable_struct_set) with a value its getter then shows, and read back; those
// named in objectValued read a real only while they hold no object, and are not written.
inline void ExpectEveryPropertyReads(QnObjectBase* o, std::vector<std::string> names, const std::string& where,
                                     const std::vector<std::string>& objectValued = {}) {
  ASSERT_NE(o, nullptr) << where;
  GC_PushRoot(o);
  QnObjectBase* prototype = o->prototype;
  std::vector<std::string> listed;
  if (prototype != nullptr) {
    Held target;
    RValue_InitObject(&target.v, prototype);
    InitVLSFunctions();
    Held result;
    RValue* args[] = {&target.v};
    Function_CallByIndex(nullptr, nullptr, result.v, 1, Function_FindBuiltIn("variable_struct_get_names"), args);
    for (int32_t i = 0; RValue_Kind(&result.v) == VALUE_ARRAY && i < result.v.pRefArray->length; ++i)
      listed.push_back(RValue_StringOrEmpty(&result.v.pRefArray->items[i]));
  }
  std::sort(listed.begin(), listed.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listed, names) << where << ": the prototype's properties";
  for (const std::string& name : names) {
    QnObjectBase* holder = nullptr;
    RValue* slot = PropertySlot(o, name.c_str(), &holder);
    const std::string before = slot != nullptr ? ReadDirect(o, slot) : "";
    const bool writable = slot != nullptr && HasSetter(slot) &&
                          std::find(objectValued.begin(), objectValued.end(), name) == objectValued.end();
    if (writable && before.rfind("real ", 0) == 0) {
      bool took = false;
      for (double d : kWriteTries) {
        Held v;
        RValue_InitReal(&v.v, d);
        WriteBuiltin(o, name.c_str(), v.v);
        if (ReadDirect(o, slot) != before) {
          took = true;
          break;
        }
      }
      EXPECT_TRUE(took) << where << "." << name << " takes none of the written values";
    }
    ExpectReadsAgree(o, name.c_str(), where);
  }
  GC_PopRoots(1);
}

}  // namespace native_props
