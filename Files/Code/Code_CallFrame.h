// Code_CallFrame: the services that compiled code and the interpreter use around a call: locals
// objects, the constructor prologue, function values (methods) and the static-variables objects of
// functions, calling a function value, and the small value operations these paths share
// (reference-taking copies, string records, text-to-number conversions with reports), with the
// breakpoint table the debugger patches code through.
//
// Owns: the pending-new counter, the static-object cache (script index -> static object, null
// answers cached too), the array-owner stack and the breakpoint table.
// Does not: keep call records of the interpreter (compiled code's frames are StackTraceNodes on
// the chain of Code_Operators), invoke function objects itself (Method_Invoke does), or make the
// method built-in's values (it does the same for function indices when that built-in is absent).
// Threads: main thread only; everything here is an unguarded global.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CScriptRef;
class QnObjectBase;

// ---- Pending new and constructors -----------------------------------------------------------------

// 0 outside new; new (and script_execute) set it to 1 around the constructor call, and the
// constructor's prologue lowers it.
extern int32_t g_PendingNewCount;

// The prologue of a compiled constructor: lowers the pending-new counter, reports a direct call
// (one without new) when it becomes negative, then gives self the prototype. Compiled constructors
// call it themselves, once, at the start of their body (a constructor that inherits raises the
// counter by one, calls its parent, then runs its own check); the doors that enter compiled code
// never run it, or every new would consume the counter twice.
void VM_CheckConstructorCall(QnObjectBase* self, QnObjectBase* prototype);

// ---- Objects of calls -----------------------------------------------------------------------------

// Null when count <= 0; otherwise a new object of class "Locals", without prototype, with room
// for count members that read unset until written.
QnObjectBase* VM_CreateLocals(int32_t count);
// The value (holding nothing on entry: it is not released) becomes an object value of a new plain
// object with room for the user instance variables, members unset until written.
QnObjectBase* RValue_NewObject(RValue* value);
// The value (holding nothing) becomes an object value of a new empty function object.
CScriptRef* RValue_NewScriptRef(RValue* value);
// Compiled code's function value of one of its compiled functions: the value (holding nothing)
// becomes a new method with that compiled entry, bound to boundSelf when given. The method of a
// script's function shares the script's static object (made on first use, named after the
// script) and is marked a constructor when the script is one.
void RValue_NewMethod(RValue* value, ScriptFunction function, QnObjectBase* boundSelf);
// The static-variables object of a function id (100000 + script index): the script's, else that
// of a code object with the index, made on first use; null for ids below 100000 and for ids that
// name neither. Answers, null included, are cached for the run.
QnObjectBase* Code_GetStaticObject(int32_t id);
// Forgets the static-object cache (the objects stay rooted); a game change starts afresh.
void Code_ResetStaticObjects();

// A method value of a function index as the method built-in makes it with an undefined self: a
// built-in table index, a script id (100000 + index) or an extension function id (above
// 500000). The value (holding nothing) is left untouched and false answered when the index names
// nothing.
bool Method_FromFunctionIndex(RValue* value, int32_t index);

// Compiled code's call of a value: a method value, or a function index (number or script
// reference) made into one. A bound method runs with its bound self, and with the caller's self as
// other unless the game options' bound-call option is off. Invalid callees are reported and leave the result untouched; the
// result is undefined once a call is made. Returns the result.
RValue* Method_CallValue(QnObjectBase* self, QnObjectBase* other, RValue* result, int count, const RValue* function,
                         RValue** args);

// ---- Array owners -----------------------------------------------------------------------------------

// The stack of array owners of the calls in progress: arrays made during a call are stamped with
// the top's stamp, and its holder is the collector's owner of what they store.
void VMOwnerStack_Push(int64_t stamp, QnObjectBase* holder);
// Lowers the count by one, never below 0 (also run when an exception unwinds a frame).
void VMOwnerStack_Pop();
int32_t VMOwnerStack_Count();

// ---- Value operations -----------------------------------------------------------------------------

// As Variable_CopyRefPart, except that an array without an owner stamp gets the stamp of the top
// of the array-owner stack, and the write barrier's holder is that top's holder (none when the
// stack is empty).
void VM_CopyRefPart(RValue* destination, const RValue* source);

// A new record of count 1 with a text buffer of length + 1 bytes (not initialised but for its end).
// False when the buffer could not be had (the allocator has reported it): the record is then the
// empty string, with no buffer.
bool RefString_NewSized(RefString** record, int32_t length);
// A new record of count 1 with a copy of the text; a null text gives length 0 and no buffer.
void RefString_NewCopy(RefString** record, const char* text);
// Compiled `+=` of two strings: the holder gets a new record {its text followed by the other's};
// a null side counts as empty. Other values sharing the holder's old record keep their text.
void RefString_Append(RefString** holder, const RefString* other);

// Text conversions; failed is cleared first and set on failure, which is reported only when
// report is set.
bool String_ToBool(const char* text, bool report, bool* failed);
double String_ToReal(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);

// ---- Breakpoints ------------------------------------------------------------------------------------

constexpr int32_t kBreakpointCount = 256;
// The address of a free entry.
inline uint32_t* const kBreakpointFree = reinterpret_cast<uint32_t*>(~uintptr_t{0});

struct VMBreakpoint {
  uint32_t savedWord;
  uint32_t* address;  // kBreakpointFree when the entry is free
  int32_t conditionSize;
  const uint8_t* condition;
};

// The table shared with the debugger link.
VMBreakpoint* VMDebug_BreakpointTable();
// Every entry free with saved word 0.
void VMDebug_ClearBreakpoints();
// Nothing when an entry holds the address already or none is free; otherwise the first free
// entry saves the word now at the address. The break word is written when breakpoints are armed.
void VMDebug_AddBreakpoint(uint32_t* address, int32_t conditionSize, const uint8_t* condition);
// Frees the entry of that address; nothing when none has it.
void VMDebug_RemoveBreakpoint(uint32_t* address);
// Writes every saved word back to its address, last entry first; the entries stay.
void VMDebug_RemoveAllBreakpoints();
