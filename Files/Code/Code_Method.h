// Code_Method: function values (CScriptRef) and the one call path through which engine code,
// built-ins that take callbacks, dispose methods and the text form call them; the "Arguments"
// object of bytecode calls, accessor getter and setter calls, and array literals.
//
// Owns: the function-object record, the call statuses, the shared method prototype (made on first
// use; the method built-ins give it its "toString").
// Does not: bind methods (the method built-ins and compiled code's method creation do), look up
// properties by name (ObjectModel), or catch script exceptions: an exception thrown inside a
// callee passes through these calls unchanged, and every piece of engine state they change is
// restored by a scope guard on the way out.
// Threads: main thread only (the root stack, the write barrier and the profiler are unlocked).
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"

class CScript;
class CScriptRef;

// Call statuses are the property model's (kCallDone, kCallNotCallable, kCallExceptionHandled):
// kCallExceptionHandled means an interpreter handler further out caught an exception thrown
// inside the call, and the caller stops its own work and returns at once.

// ---- Hooks of function objects ---------------------------------------------------------------

// Answers of the has-instance hook.
constexpr int32_t kHasInstanceNo = 0;
constexpr int32_t kHasInstanceYes = 1;
constexpr int32_t kHasInstanceNoPrototype = 2;

// (function object, value) -> kHasInstance*.
using HasInstanceHook = int32_t (*)(CScriptRef* function, const RValue* value);
// Makes what `new` gives for a function object into the result (result, function object, other,
// argument count, arguments).
using ConstructHook = void (*)(RValue* result, CScriptRef* function, QnObjectBase* other, int argc,
                               RValue* args);

// Call flags of a code object, read by bytecode calls.
constexpr int32_t kCodeCallUsesArguments = 0x1;
constexpr int32_t kCodeCallKeepsLocals = 0x2;

// Member slot ids with a fixed meaning on function objects and "Arguments" objects.
constexpr int32_t kFunctionPrototypeSlot = 0;  // the function's "prototype" object
constexpr int32_t kElementHolderSlot = 1;      // the element holder of "Arguments" and "Array"
// The member of a bytecode call's locals object that holds its "Arguments" object, where an
// argument read of a function nested in the call finds the arguments it captured.
constexpr int32_t kLocalsArgumentsSlot = 0;

// ---- The function object -----------------------------------------------------------------------

// A function value: object kind 3. The callee is the first of script record, native entry,
// compiled entry and extension id that is set; none at all makes calls a silent no-op.
class CScriptRef : public QnObjectBase {
 public:
  CScript* script = nullptr;              // bytecode function, run by the interpreter
  BuiltinFunction nativeEntry = nullptr;  // a built-in held as a value
  ScriptFunction compiledEntry = nullptr; // a compiled script
  RValue scope;                           // unset, or the object that scopes a bytecode call's locals
  RValue boundSelf;                       // unset, or the object that becomes self when called
  QnObjectBase* staticObject = nullptr;   // static variables; prototype of what `new` makes
  HasInstanceHook hasInstance = nullptr;
  ConstructHook construct = nullptr;
  const char* functionName = nullptr;     // the script's name for methods made from scripts
  int32_t extensionId = -1;

  // Registered in the object table with the shared method prototype.
  CScriptRef();
  ~CScriptRef() override;
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
};

// The function object a value holds, or null when it holds none.
CScriptRef* RValue_GetFunctionObject(const RValue* value);

// Stores an object value into the bound self, with the write barrier.
void CScriptRef_SetBoundSelf(CScriptRef* function, QnObjectBase* self);
// Drops the bound self: the function then runs with whatever self its caller gives.
void CScriptRef_ClearBoundSelf(CScriptRef* function);

// The shared prototype of every CScriptRef (class "[[Method]]"), made on first use and rooted:
// in the root container once there is one, again in each new one. Null until made; the end of a
// run (VM_ReleaseGlobals) clears it with the container that rooted it.
extern QnObjectBase* g_MethodPrototype;
QnObjectBase* Method_GetPrototype();

// ---- Calls -----------------------------------------------------------------------------------

// Calls a function value: a bound self becomes self and the given self becomes other; otherwise
// self and other stay. kCallNotCallable, with the result untouched, for anything but a function
// object; else Method_Invoke's status.
int32_t Method_Call(QnObjectBase* self, QnObjectBase* other, RValue* result, const RValue* function, int argc,
                    RValue* args);
// Method_Call with other = self: how engine code calls a struct's own methods (dispose methods,
// "toString").
int32_t Method_CallOnSelf(QnObjectBase* self, RValue* result, const RValue* function, int argc, RValue* args);
// The call proper. The arguments are borrowed: compiled callees read them in place, native ones
// (built-ins) their bit copies in a list whose slots past them read as the number 0
// (Function_CallBody), since a built-in may read past the count it was given.
int32_t Method_Invoke(QnObjectBase* self, QnObjectBase* other, RValue* result, CScriptRef* function, int argc,
                      RValue* args);

// Makes the "Arguments" object of a bytecode call into the result (which holds a value).
void Arguments_Create(RValue* result, CScriptRef* function, int32_t count, const RValue* values,
                      bool withoutCallee);
// The generic write into an "Arguments" object: an all-digit name writes the element holder,
// any other name is defined through the nearest define hook.
void Arguments_Put(QnObjectBase* arguments, const RValue* value, const char* name, bool strict);

// Run the getter (accessor slot 0) or setter (slot 1) of an accessor object on self.
void Accessor_CallGetter(QnObjectBase* self, RValue* result, const RValue* accessor);
void Accessor_CallSetter(QnObjectBase* self, const RValue* value, const RValue* accessor);

// Compiled code's array literal: the result (which holds a value) becomes a new array of copies
// of the count values, passed as const RValue* arguments.
void Array_CreateFromValues(RValue* result, QnObjectBase* self, int count, ...);

// "@@NewVLSArray@@": the array literal of the built-in's argument values.
void F_NewVLSArray(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

// Installs the call machinery into the layers below that call function values without knowing
// them: the property model's services (native function objects, calls, accessor calls) and the
// collector's dispose call. Run once at start-up, before any script code.
void Method_InstallServices();
