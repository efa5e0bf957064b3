// Code_Function: the built-in function registry: one table of native functions with the uniform
// built-in signature, addressed by index from compiled code, and a map from script name to index.
//
// Owns: the table (entries in registration order, a count and a capacity growing by 500), the
// name map (64-bit FNV-1a over the name's bytes; texts compared on every hit), the
// current-function global that argument checks and error texts name, the marks of the
// not-yet-built names that have already said so, and the per-thread block of the argument lists
// handed to built-ins (below).
// Does not: copy names (registration passes static texts), resolve scripts or extension functions
// by name (Function_Find does, over all three id spaces), or check a built-in's argument count:
// the registered count is informative, and built-ins that care check it themselves.
// Threads: registration happens during start-up and calls happen on the main thread; no lock (each
// thread has its own block of argument lists).
//
// Invariant: every index the map holds is below the count, and g_CurrentFunction is either null
// or an entry of the table while the built-in it names runs.
#pragma once

#include <cstdint>

struct RValue;
class QnObjectBase;

// Every built-in has this one signature: (result, self, other, argument count, arguments). The
// result enters as undefined; the arguments are borrowed.
using BuiltinFunction = void (*)(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc,
                                 RValue* args);

struct BuiltinFunctionEntry {
  const char* name;  // static text given at registration, not copied
  BuiltinFunction function;
  int32_t argCount;  // -1 for any number; never enforced
};

constexpr int32_t kFunctionTableGrowth = 500;
// A built-in may read an argument past the count it was given: one of open count (-1) reads its
// optional arguments, or its required ones when a call gives fewer, and so does one of fixed count
// called with fewer than it declares (the count is never enforced). Every call path therefore hands
// a built-in a list whose next kFunctionStackArgs slots past the given values read as the number 0:
// never what an earlier call left there, nor whatever lies past the caller's own array.
constexpr int32_t kFunctionStackArgs = 32;
// The lists live one after another in a per-thread block that holds zero bits past the innermost
// list: a call copies its values in and clears only what an earlier call left past them, so what
// it costs follows the counts given, not how far the built-in may read (a call given none gets a
// shared, read-only list of zeros). A list that does not fit (a very long one, or calls nested
// very deep) takes a heap block with the zero slots after its values.
constexpr int32_t kFunctionArgBlockSlots = 1024;

// The entry of the built-in that is running, or null. Calls by index set it around each call and
// restore the previous value afterwards, so nested calls name the innermost built-in.
extern const BuiltinFunctionEntry* g_CurrentFunction;

// Number of registered entries (the callable test of values reads it: a number below it names a
// built-in).
extern int32_t g_FunctionCount;
inline int32_t Function_GetCount() { return g_FunctionCount; }
// Brings the bound that calls by index test up to date with the count and the held report: called
// by the error layer whenever a report is held or let go, and by every registration.
void Function_SetDoorCount();

// The entry's name, "Unknown Function" when no entry is given.
const char* FunctionRecord_GetName(const BuiltinFunctionEntry* entry);

// Appends an entry and maps the name to it. A name registered before is reported ("Function_Add
// being called twice for the same function name %s"); both entries stay and the name then maps to
// the later one. The fourth argument of the registration routines is accepted and not used.
void Function_Add(const char* name, BuiltinFunction function, int32_t argCount, bool registrationFlag = true);
// Registers a name of a registration row that gives no body: the name resolves and calls reach
// Function_NotAvailable, so a game that uses it runs on instead of failing at load. Every name a
// started game registers has a body of its own.
void Function_AddNotAvailable(const char* name, int32_t argCount);
// The body of such a name: the first call of each entry prints "<name>() is not available yet" on
// the debug console, later calls print nothing; the result stays undefined.
void Function_NotAvailable(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
// Replaces the function of the entry the name maps to; an unknown name changes nothing.
void Function_Replace(const char* name, BuiltinFunction function);
// Index of the entry a name maps to, -1 when the name is not registered.
int32_t Function_FindBuiltIn(const char* name);
// The entry at an index, null when the index is outside the table.
const BuiltinFunctionEntry* Function_GetEntry(int32_t index);

// The engine's own call paths (by index, by body, the `string` call) are the doors of a script's
// calls into built-ins: a body that met a refused allocation (unwound by std::bad_alloc, or handed a
// null) ends with the result undefined, and the allocator's report is raised as the script error
// there (thrown into the script when reports are; else delivered, and the caller's code goes on);
// std::bad_alloc never reaches the caller.
//
// Calls the built-in at a table index on behalf of compiled code: the argument values are copied
// bitwise (borrowed, no counts change) into a list as above, the result is released and set to
// undefined, and the current-function global names the entry while it runs. An index outside the
// table (a name the loader could not resolve holds -1) is reported and calls nothing; the result
// stays undefined.
RValue& Function_CallByIndex(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc, int32_t index,
                             RValue** args);

// Calls a built-in body as the other paths into built-ins do (a script or method call of a
// built-in, the interpreter, an extension's call by name): the argc values at args, one after
// another at any alignment (the interpreter's value stack is packed), are copied bitwise into a
// list as above and stay the caller's. Nothing else is set around the call; the result is as the
// caller left it.
void Function_CallBody(BuiltinFunction body, RValue& result, QnObjectBase* self, QnObjectBase* other, int argc,
                       const void* args);

// Calls a native library's function of the built-in signature (an extension function, however
// it is reached), with a list as above even when it is given none. The library is not trusted to
// leave its list alone: whatever it writes into the list or into the zero slots past it is gone
// when it returns, so no later call reads it. The caller's values stay the caller's.
void Function_CallForeignBody(BuiltinFunction body, RValue& result, QnObjectBase* self, QnObjectBase* other, int argc,
                              const void* args);

// Compiled code's direct call of the `string` built-in's body: as a call by index, without the
// current-function global. Reported when no `string` body is registered.
RValue& Function_CallString(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc, RValue** args);
// The body that Function_CallString runs; registration of the core built-ins sets it.
extern BuiltinFunction g_StringFunction;

// Shutdown: frees the table and forgets every name and which not-yet-built names have spoken, so
// that a later registration starts afresh.
void Function_FreeTable();
