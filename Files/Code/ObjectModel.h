// ObjectModel: the named property model of collected objects: property hooks and attributes,
// lookups along prototype chains, accessors, definition, deletion and the generic write, the
// conversions the model needs (to primitive, to number, to text), the shared prototypes and the
// plain struct of struct literals, and the internal built-ins whose names are wrapped in "@@".
//
// Owns: the root struct prototype, the function prototype pointer, the services hook table below.
// Does not: make or call function objects itself (the method layer does, through the hooks), keep
// member maps (QnObject), or print structs (Struct_Text).
// Values handed out: JS_GetOwnProperty and JS_GetProperty write plain 16-byte copies that take no
// reference (the caller must not release them); every other routine that fills an out value
// gives the caller a value of its own to release.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/QnObject.h"

class GCObjectContainer;

// Definition results.
constexpr int32_t kDefineRejected = 0;
constexpr int32_t kDefineAccepted = 1;
constexpr int32_t kDefineRejectedStrict = 2;

// Call and conversion statuses.
constexpr int32_t kCallDone = 0;
constexpr int32_t kCallNotCallable = 1;
constexpr int32_t kCallExceptionHandled = 2;

// Conversion hints (value kinds).
constexpr int32_t kHintNumber = 0;
constexpr int32_t kHintString = 1;

// What the property model needs from layers built on top of it. Each starts as a least form
// (nothing made, nothing called); the owning layer installs its own at start-up.
struct ObjectModelServices {
  // A fresh function object (object kind 3) over a built-in, with the default has-instance hook
  // and, when constructible, JS_NewStructObject as construct hook. Null while the method layer is
  // not installed.
  QnObjectBase* (*newNativeFunction)(BuiltinFunction entry, bool constructible);
  // Calls a function object as Method_Call does (a bound self replaces self); returns a call
  // status. Writes into *result, which holds a value on entry.
  int32_t (*callFunction)(QnObjectBase* self, QnObjectBase* other, RValue* result, QnObjectBase* function,
                          int argc, RValue* args);
  // Accessor_CallGetter and Accessor_CallSetter: the accessor value is an object value holding
  // an accessor object (object kind 2).
  void (*callGetter)(QnObjectBase* self, RValue* result, RValue* accessor);
  void (*callSetter)(QnObjectBase* self, RValue* value, RValue* accessor);
};
extern ObjectModelServices g_ObjectModelServices;

// The root struct prototype (class "struct"), null until first made.
extern QnObjectBase* g_StructPrototype;
// The prototype of function objects made by JS_NewFunctionObject (class "[[Method]]"); made by
// the script table's preparation, null until then.
extern QnObjectBase* g_FunctionPrototype;

// ---- Hooks and attributes ---------------------------------------------------------------------

void JS_DefaultGetOwnProperty(QnObjectBase* object, RValue* out, const char* name);
void JS_DefaultDeleteProperty(QnObjectBase* object, RValue* out, const char* name, bool strict);
int32_t JS_DefaultDefineOwnProperty(QnObjectBase* object, const char* name, RValue* descriptor, bool strict);
// Gives an object the three default hooks.
void JS_SetDefaultHooks(QnObjectBase* object);
// The hooks that apply to an object: its own, else the nearest up its prototype chain; null when
// no object on the chain has one.
PropertyGetOwnHook JS_FindGetOwnHook(QnObjectBase* object);
PropertyDeleteHook JS_FindDeleteHook(QnObjectBase* object);
PropertyDefineHook JS_FindDefineHook(QnObjectBase* object);
// An object value holding an accessor object (object kind 2).
bool JS_IsAccessorProperty(const RValue* v);
bool JS_SameValue(const RValue* descriptor, const RValue* current);

// ---- Lookups ------------------------------------------------------------------------------------

void JS_GetOwnProperty(QnObjectBase* object, RValue* out, const char* name);
uint32_t JS_GetProperty(QnObjectBase* object, RValue* out, const char* name);
bool JS_HasProperty(QnObjectBase* object, const char* name);
// The property's value, a getter's result for an accessor property; the caller releases *out.
void JS_GetPropertyValue(QnObjectBase* object, RValue* out, const char* name);
// *out (holding no value on entry) becomes a copy the caller releases; false when the first
// value is not an object value or the member is absent.
bool Object_GetByValue(RValue* objectValue, RValue* key, RValue* out);
bool JS_IsCallable(const RValue* v);
bool QnObjectBase_IsFunction(const QnObjectBase* object);
// The object of an object value; for a number (or an "object" or "instance" reference) the
// instance it designates: an object index gives the object's first live instance, a larger number
// the instance with that id. Null otherwise.
QnObjectBase* RValue_ToInstanceOrStruct(const RValue* v);
// The first object the with-iterator yields for a target (self, other, the global object, an
// instance id, or an object index's first live instance); null when none.
QnObjectBase* Instance_FindFirst(QnObjectBase* self, QnObjectBase* other, int32_t number);

// ---- Changes ------------------------------------------------------------------------------------

bool JS_CanPut(QnObjectBase* object, const char* name);
void JS_Put(QnObjectBase* object, RValue* value, const char* name, bool strict);

// ---- Creation -----------------------------------------------------------------------------------

QnObjectBase* Struct_CreatePrototype();
// Keeps a shared object registered with the collector's root container: a shared root made
// before the game data made the container (or before a game change replaced it) is registered
// with the current one on its next use. *rootedIn remembers the container it is registered with.
void JS_KeepRooted(QnObjectBase* object, GCObjectContainer** rootedIn);
// Releases *result and makes it an object value holding a new plain struct.
void JS_NewStructObject(RValue* result);
// Null while the method layer is not installed.
QnObjectBase* JS_NewFunctionObject(BuiltinFunction entry, int32_t length, bool constructible);

// ---- Conversions (out holds no value on entry; the caller releases it) -------------------------

int32_t F_JS_ToPrimitive(RValue* out, const RValue* v, int32_t hint);
int32_t JS_ToNumber(RValue* out, const RValue* v, bool wantInt64);
int32_t JS_ToString(RValue* out, const RValue* v);

// ---- Internal built-ins -------------------------------------------------------------------------

void F_JS_This(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_Global(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_Print(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_Fail(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_Delete(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_Null(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_NullObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_Other(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_GetInstance(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_NewObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_JS_NewProperty(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
