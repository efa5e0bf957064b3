// Helpers of the struct tests. The program runs with the real method layer installed, so that
// function objects, "toString" calls and accessors go through the engine's own call path.
#pragma once

#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"

// Self and other of the last call of a test built-in that records them (Kit_Record).
struct KitCall {
  QnObjectBase* self;
  QnObjectBase* other;
};
extern KitCall g_lastKitCall;
inline void Kit_Record(QnObjectBase* self, QnObjectBase* other) { g_lastKitCall = {self, other}; }

// The variable id of a member name.
inline int32_t Id(const char* name) { return Variable_GetIdForName(name); }
// A function object over a built-in.
QnObjectBase* Kit_Function(BuiltinFunction entry);
// A plain struct as script code makes it (prototype the root struct prototype).
QnObjectBase* Kit_NewStruct();
// The value text form of a value, and of an object value.
std::string Kit_TextOfValue(const RValue* v);
std::string Kit_TextOf(QnObjectBase* object);
// Makes *v an object value (structs are collected, not counted: no reference is taken).
void Kit_ObjectValue(RValue* v, QnObjectBase* object);
