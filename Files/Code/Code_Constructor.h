// Code_Constructor: the new operator, the instance test and type names: the internal built-ins
// "@@NewVLSObject@@", "@@new@@", "@@instanceof@@", "@@typeof@@", "@@CopyStatic@@" and
// "@@SetStatic@@", the default has-instance hook and the default construct hook.
//
// Owns: nothing global (the pending-new counter is the call services'; new saves and restores it
// with a scope guard, so an exception out of a constructor leaves it as it was).
// Does not: run bytecode (the static-object built-ins of interpreted code act on the running
// interpreter frame's code object, and on nothing when none runs), or make methods (the method
// built-in does).
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CScriptRef;
class QnObjectBase;

// The default has-instance hook: kHasInstanceYes when the function's "prototype" object (member
// slot 0) is on the value's prototype chain, kHasInstanceNo when not or when the value is no
// object, kHasInstanceNoPrototype when the function has no "prototype" object.
int32_t Function_HasInstance(CScriptRef* function, const RValue* value);
// The default construct hook: the result becomes a plain struct; the rest is ignored.
void Function_ConstructStruct(RValue* result, CScriptRef* function, QnObjectBase* other, int argc, RValue* args);

// The type name of a value as "@@typeof@@" gives it ("number", "string", ...).
const char* Value_TypeName(const RValue* value);

void F_NewVLSObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_New(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_InstanceOf(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TypeOf(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_SetStatic(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
