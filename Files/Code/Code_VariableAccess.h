// Code_VariableAccess: reading and writing variables of instances, structs and the global object
// by variable id, on the current object or through a target.
//
// Compiled code reaches an object's own members directly through its member map; everything else
// comes here: reads that fall back to built-in variables and prototypes, reads and writes through
// a target (an instance id, an object index or a special target), the rollback layer's checks on
// managed instances, element writes into arrays held by variables, and the global variables with
// their part of a saved game.
//
// Owns: the access state that every read writes (the not-found flag and the current holder), the
// global-variable markers.
// Does not: keep names or ids (Code_Variable), the built-in variable slots (Variable_BuiltIn), or
// index arrays (Array_GetElement / Array_SetElement do, with their own out-of-range flag).
// Threads: main thread only; the access state makes these operations non-reentrant across threads.
//
// Reads never stop the game themselves; the reporting reads report through Error_Show, which may
// throw the report into the running script. Every piece of engine state a read or write changes
// (current holder, collector roots) is restored by a scope guard on the way out.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CInstance;
class IBuffer;
class QnObjectBase;
class ValueStreamObjects;

// Special targets (as the with-iterator names them) and the id spaces.
constexpr int32_t kAccessTargetSelf = -1;
constexpr int32_t kAccessTargetOther = -2;
constexpr int32_t kAccessTargetAll = -3;
constexpr int32_t kAccessTargetNoone = -4;
constexpr int32_t kAccessTargetGlobal = -5;
constexpr int32_t kAccessFirstInstanceId = 100000;
constexpr int32_t kAccessMaxBuiltInId = 9999;

// Length of the global-variable marker array that Variable_Global_Init makes.
constexpr int32_t kGlobalMarkerCount = 10000;
// Property flags a global variable gets when it is first written.
constexpr uint32_t kGlobalVariableFlags = 7;

// ---- Access state -------------------------------------------------------------------------------

// Set when a target designates no instance; cleared at the start of every target read.
extern bool g_VariableNotFound;
// The object whose slot is being read (the owner for copy-on-write of arrays read out of it).
extern QnObjectBase* g_VariableCurrentHolder;

// ---- Reads (true when a value was produced) -----------------------------------------------------
// "create" makes a missing member as a new empty array, for element writes through a read; "flag"
// lets such a read grow the array to the index.

// The core read: a built-in instance variable through its getter; otherwise the object's own
// member, else the first holder up the prototype chain that has it.
bool Variable_GetValue(QnObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool create, bool flag);
// The first instance the target designates, read with Variable_GetValue; false with the not-found
// flag set when there is none.
bool Variable_GetFromTargetId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool create, bool flag);
// Variable_GetFromTargetId, reporting a failure.
bool Variable_GetFromId(int32_t target, int32_t id, int32_t arrayIndex, RValue* out);
// Compiled code's `target.variable`: a number-like target names instances (-1 self, -2 other),
// an object target is read itself; other kinds read nothing.
bool Variable_GetFromTarget(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, QnObjectBase* self,
                            QnObjectBase* other);
// Compiled code's reporting read. Besides the plain target reads it answers -5 (the global
// object) and -4 (undefined); an instance id that names no live instance reads undefined and is
// reported.
bool Variable_GetFromTargetChecked(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool create,
                                   bool flag);
// A global variable; an unset global whose name is a function's reads as a method value of it.
bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* out, bool create, bool flag);
// Whether the object has the variable with a set value.
bool Variable_HasVariable(QnObjectBase* object, const char* name);
bool Variable_HasVariableId(QnObjectBase* object, int32_t id);

// ---- Writes -------------------------------------------------------------------------------------

// The core write: the rollback checks, a built-in instance variable through its setter, else the
// object's own member (or an inherited property object of that id), made when absent.
bool Variable_SetValue(QnObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value);
// Writes to every instance the target designates.
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
// A number-like target goes to Variable_SetOnTarget, an object target to Variable_SetValue; other
// kinds write nothing.
bool RValue_SetVariable(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);
// An object target goes to Variable_SetValue; any other kind to Variable_SetArrayOnTargetId.
bool Variable_SetOnTargetValue(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);
// Writes straight into the member slot of every designated instance, without built-in variables
// and without the rollback checks.
bool Variable_SetArrayOnTargetId(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
// Writes a global variable; a global written for the first time gets flags 7.
bool Variable_SetGlobal(int32_t id, int32_t arrayIndex, const RValue* value);

// Copies the reference part of a value into a slot without releasing the slot's old content:
// the 16 bytes, a string's or array's count + 1 (an array without an owner stamp gets the current
// one), and the write barrier with the top collector root as holder.
void Variable_CopyRefPart(RValue* destination, const RValue* source);

// Removes a member from an object's member map, releasing its value; false when absent.
bool Variable_RemoveMember(QnObjectBase* object, int32_t id);

// ---- Targets ------------------------------------------------------------------------------------

// The first instance a target designates (an object index: its first live instance; an instance
// id: that instance whatever its flags; -3: the room's first live instance); reports and answers
// null when there is none.
CInstance* Instance_FindForTarget(int32_t target);
// The holder's name for interpreter error texts ("accessor", "function", "struct", a class name,
// an object's name); "<unknown_object>" with the not-found flag set when there is none.
const char* Variable_ObjectNameForTarget(QnObjectBase* self, QnObjectBase* other, int32_t target, int32_t id);

// ---- Globals and saving -------------------------------------------------------------------------

// Makes the marker array: kGlobalMarkerCount bytes of 0.
void Variable_Global_Init();
// The marker of a user id; false outside the array.
bool Variable_IsGlobalMarked(int32_t id);
// Frees the marker array (shutdown of the built-in variable registry).
void Variable_Global_Free();
// The global part of a saved game. The engine's own globals (names beginning "@@") are written
// as every global is, so that the layout stays whole, and are never read back. With a keeper, the
// objects of the globals' values are kept for a load in this run.
void Variable_SaveGlobals(IBuffer* buffer, ValueStreamObjects* objects = nullptr);
// Reads it back; false when the format differs (nothing changed) or the data ends early. A global
// saved with an object value (a struct, method or accessor) gets the object the keeper kept for
// it; without one (a saved game of another run, or an instance, which the load replaces) it keeps
// its current value.
bool Variable_LoadGlobals(IBuffer* buffer, const ValueStreamObjects* objects);
// Walks the section Variable_LoadGlobals reads without changing any variable: true when it is
// whole and written for this program (a different format tag is reported as a format change).
bool Variable_CheckSavedGlobals(IBuffer* buffer);
