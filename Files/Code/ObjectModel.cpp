// ObjectModel: named properties with attributes, prototype chains, accessors, the conversions of
// the property model and the shared prototypes (see the header for who owns what).
//
// Invariants: a hook found up the chain is always called with the object the lookup started from;
// a rejected definition leaves the object unchanged; members keep their attribute bits in the
// value's flags word, and every store here writes them explicitly.
// Threads: main thread only.
#include "Files/Code/ObjectModel.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Utility.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Code/Struct_Text.h"
#include "Files/Object/Instance.h"
#include "Files/Object/ObjectInstanceList.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kAttributeBits = kPropEnumerable | kPropConfigurable | kPropWritable;
constexpr uint32_t kFlagsAll = kAttributeBits;                          // 7
constexpr uint32_t kFlagsHidden = kPropConfigurable | kPropWritable;    // 6
// Element holders of "Array" and "Arguments" objects sit at this member id.
constexpr int32_t kElementHolderId = 1;

// A root held for a scope and popped however the scope ends: the same push and pop as a pair of
// calls, for a struct literal's making, which runs often and whose member stores may unwind.
class ModelRootHold {
 public:
  explicit ModelRootHold(QnObjectBase* object) { GC_PushRoot(object); }
  ~ModelRootHold() { GC_PopRoots(1); }
  ModelRootHold(const ModelRootHold&) = delete;
  ModelRootHold& operator=(const ModelRootHold&) = delete;
};
// Accessor objects keep their getter in member 0 and their setter in member 1.
constexpr int32_t kAccessorGetterId = 0;
constexpr int32_t kAccessorSetterId = 1;
constexpr int32_t kAccessorSlotCount = 2;
// Digits of the shortest text of a double ("-1.7976931348623157e+308" and room to spare).
constexpr size_t kNumberTextBytes = 64;
constexpr int32_t kKindInt64Hint = 10;
constexpr int32_t kKindInt32Hint = 7;

}  // namespace

// ---- State ----------------------------------------------------------------------------------------

QnObjectBase* g_StructPrototype = nullptr;
QnObjectBase* g_FunctionPrototype = nullptr;

namespace {

QnObjectBase* ModelNoFunction(BuiltinFunction, bool) { return nullptr; }
int32_t ModelNoCall(QnObjectBase*, QnObjectBase*, RValue*, QnObjectBase*, int, RValue*) { return kCallDone; }
void ModelNoGetter(QnObjectBase*, RValue* result, RValue*) {
  RValue_Free(result);
  RValue_InitUndefined(result);
}
void ModelNoSetter(QnObjectBase*, RValue*, RValue*) {}

}  // namespace

ObjectModelServices g_ObjectModelServices = {ModelNoFunction, ModelNoCall, ModelNoGetter, ModelNoSetter};

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// A value owned by one scope: released when the scope ends, also when a script exception thrown
// by a getter or method unwinds through it.
struct ModelHeldValue {
  RValue v;
  ModelHeldValue() {
    RValue_InitUnset(&v);
    v.flags = 0;
  }
  ModelHeldValue(const ModelHeldValue&) = delete;
  ModelHeldValue& operator=(const ModelHeldValue&) = delete;
  ~ModelHeldValue() { RValue_FreeNoExcept(&v); }
};

int32_t ModelReject(bool strict) { return strict ? kDefineRejectedStrict : kDefineRejected; }

bool ModelIsAbsent(const RValue* v) {
  uint32_t kind = RValue_Kind(v);
  return kind == VALUE_UNSET || kind == VALUE_UNDEFINED;
}

// The member id a name stores under: its existing id or built-in slot, else a new id.
int32_t ModelIdForStore(const char* name) {
  int32_t id = Variable_FindIdOrBuiltIn(name);
  return id >= 0 ? id : Variable_GetIdForName(name);
}

// Non-empty and only decimal digits; *index gets the value (saturated above INT32_MAX).
bool ModelAllDigits(const char* name, int64_t* index) {
  if (name == nullptr || *name == 0) return false;
  int64_t n = 0;
  for (const char* p = name; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (n <= INT32_MAX) n = n * 10 + (*p - '0');
  }
  *index = n;
  return true;
}

bool ModelClassIs(const QnObjectBase* object, const char* name) {
  return object->className != nullptr && strcmp(object->className, name) == 0;
}

// The element holder of an "Array" or "Arguments" object, null when it has none.
QnObjectBase* ModelElementHolder(QnObjectBase* object) {
  RValue* slot = object->FindOwnMember(kElementHolderId);
  if (slot == nullptr || RValue_Kind(slot) != VALUE_OBJECT) return nullptr;
  return slot->pObj;
}

// Stores a copy of value (taking references) with the given flags in the object's member id.
void ModelStoreMember(QnObjectBase* object, int32_t id, const RValue* value, uint32_t flags) {
  RValue* member = QnObjectBase_FindOrAllocOwnMember(object, id);
  GC_PushRoot(object);
  RValue_AssignIn(object, member, value);
  GC_PopRoots(1);
  member->flags = flags;
}

void ModelSetMemberNumber(QnObjectBase* object, const char* name, double d, uint32_t flags) {
  RValue v;
  RValue_InitReal(&v, d);
  ModelStoreMember(object, Variable_GetIdForName(name), &v, flags);
}

// Accessor values (kind 11) and object values name an object; other kinds do not.
QnObjectBase* ModelAccessorSlotObject(QnObjectBase* accessor, int32_t id) {
  RValue* slot = accessor->FindOwnMember(id);
  if (slot == nullptr) return nullptr;
  uint32_t kind = RValue_Kind(slot);
  if (kind != VALUE_ACCESSOR && kind != VALUE_OBJECT) return nullptr;
  return slot->pObj;
}

bool ModelIsPrimitiveKind(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32:
    case VALUE_INT64: case VALUE_NULL: case VALUE_BOOL: case VALUE_REF:
      return true;
    default:
      return false;
  }
}

// Makes a function object with the given entry the "toString" member (flags 6) of a shared root.
void ModelAddToString(QnObjectBase* root, BuiltinFunction entry) {
  QnObjectBase* function = JS_NewFunctionObject(entry, 0, false);
  if (function == nullptr) return;  // the method layer is not installed yet
  RValue v;
  RValue_InitObject(&v, function);
  ModelStoreMember(root, Variable_GetIdForName("toString"), &v, kFlagsHidden);
}

}  // namespace

// ---- Hooks and attributes -------------------------------------------------------------------------

void JS_DefaultGetOwnProperty(QnObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  if (object == nullptr || object->members == nullptr || name == nullptr) return;
  int32_t id = Variable_FindIdOrBuiltIn(name);
  if (id < 0) return;
  RValue* member = object->FindOwnMember(id);
  if (member != nullptr) RValue_CopyBits(out, member);
}

PropertyGetOwnHook JS_FindGetOwnHook(QnObjectBase* object) {
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype)
    if (o->getOwnProperty != nullptr) return o->getOwnProperty;
  return nullptr;
}

PropertyDeleteHook JS_FindDeleteHook(QnObjectBase* object) {
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype)
    if (o->deleteProperty != nullptr) return o->deleteProperty;
  return nullptr;
}

PropertyDefineHook JS_FindDefineHook(QnObjectBase* object) {
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype)
    if (o->defineOwnProperty != nullptr) return o->defineOwnProperty;
  return nullptr;
}

bool JS_IsAccessorProperty(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_ACCESSOR;
}

bool JS_SameValue(const RValue* descriptor, const RValue* current) {
  uint32_t kind = RValue_Kind(descriptor);
  if (kind != RValue_Kind(current)) return false;
  switch (kind) {
    case VALUE_REAL:
      return descriptor->val == current->val;
    case VALUE_INT32:
    case VALUE_REF:
      return static_cast<double>(descriptor->v32) == static_cast<double>(current->v32);
    case VALUE_INT64:
      return static_cast<double>(descriptor->v64) == static_cast<double>(current->v64);
    case VALUE_STRING:
      return StrEqual(RValue_StringOrEmpty(descriptor), RValue_StringOrEmpty(current));
    case VALUE_UNDEFINED:
    case VALUE_NULL:
      return true;
    case VALUE_OBJECT:
      return descriptor->pObj == current->pObj;
    default:
      return false;
  }
}

namespace {

// The attributes a changed property may take, or -1 when the change is refused. current and
// descriptor are both present.
int64_t ModelRedefineFlags(const RValue* current, const RValue* descriptor) {
  const uint32_t have = current->flags;
  uint32_t want = descriptor->flags;
  const bool configurable = (have & kPropConfigurable) != 0;
  if (!configurable) {
    if ((want & kPropConfigurable) != 0) return -1;
    if ((want & kPropEnumerable) != 0 && (have & kPropEnumerable) == 0) return -1;
  }
  const bool currentAccessor = JS_IsAccessorProperty(current);
  const bool wantedAccessor = JS_IsAccessorProperty(descriptor);
  if (currentAccessor != wantedAccessor) {
    if (!configurable) return -1;
    want &= ~((kPropEnumerable | kPropConfigurable) & ~have);
  } else if (currentAccessor) {
    DebugConsole_Printf("these are both accessors i guess??\n");
  } else if (!configurable && (have & kPropWritable) == 0) {
    if ((want & kPropWritable) != 0 || !JS_SameValue(descriptor, current)) return -1;
  }
  return want;
}

}  // namespace

int32_t JS_DefaultDefineOwnProperty(QnObjectBase* object, const char* name, RValue* descriptor, bool strict) {
  if (object == nullptr || name == nullptr || descriptor == nullptr) return ModelReject(strict);
  RValue current;
  JS_GetOwnProperty(object, &current, name);
  if (ModelIsAbsent(&current)) {
    if (!QnObjectBase_IsExtensible(object)) return ModelReject(strict);
    ModelStoreMember(object, ModelIdForStore(name), descriptor, descriptor->flags);
    return kDefineAccepted;
  }
  if (RValue_Kind(descriptor) == VALUE_UNSET) return kDefineAccepted;
  if (JS_SameValue(descriptor, &current) && descriptor->flags == current.flags) return kDefineAccepted;
  int64_t flags = ModelRedefineFlags(&current, descriptor);
  if (flags < 0) return ModelReject(strict);
  ModelStoreMember(object, ModelIdForStore(name), descriptor, static_cast<uint32_t>(flags));
  return kDefineAccepted;
}

void JS_DefaultDeleteProperty(QnObjectBase* object, RValue* out, const char* name, bool strict) {
  RValue_InitBool(out, 1);
  if (object == nullptr || name == nullptr) return;
  int64_t index = 0;
  if (ModelAllDigits(name, &index) && (ModelClassIs(object, "Array") || ModelClassIs(object, "Arguments"))) {
    QnObjectBase* holder = ModelElementHolder(object);
    if (holder == nullptr || index >= holder->varCount) {
      out->val = 0.0;
      return;
    }
    RValue* slot = QnObjectBase_FindOrAllocOwnMember(holder, static_cast<int32_t>(index));
    RValue_SetUndefined(slot);
    return;
  }
  int32_t id = Variable_FindIdOrBuiltIn(name);
  RValue* member = id >= 0 ? object->FindOwnMember(id) : nullptr;
  if (member == nullptr || RValue_Kind(member) == VALUE_UNSET) return;
  if ((member->flags & kPropConfigurable) != 0) {
    RValue_SetUndefined(member);
    RValue_InitUnset(member);
    member->flags = 0;
    return;
  }
  out->val = 0.0;
  if (strict) Error_Show("Trying to delete a non-configurable variable in a strict mode script.");
}

void JS_SetDefaultHooks(QnObjectBase* object) {
  object->getOwnProperty = JS_DefaultGetOwnProperty;
  object->deleteProperty = JS_DefaultDeleteProperty;
  object->defineOwnProperty = JS_DefaultDefineOwnProperty;
}

// ---- Lookups --------------------------------------------------------------------------------------

void JS_GetOwnProperty(QnObjectBase* object, RValue* out, const char* name) {
  PropertyGetOwnHook hook = JS_FindGetOwnHook(object);
  if (hook == nullptr) {
    RValue_InitUnset(out);
    out->flags = 0;
    return;
  }
  hook(object, out, name);
}

uint32_t JS_GetProperty(QnObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype) {
    PropertyGetOwnHook hook = JS_FindGetOwnHook(o);
    if (hook == nullptr) break;  // nothing further up has a hook either
    hook(o, out, name);
    if (RValue_Kind(out) != VALUE_UNSET) return RValue_Kind(out);
  }
  return VALUE_UNSET;
}

bool JS_HasProperty(QnObjectBase* object, const char* name) {
  if (object == nullptr) return false;
  RValue found;
  JS_GetOwnProperty(object, &found, name);
  if (RValue_Kind(&found) != VALUE_UNSET) return true;
  return object->prototype != nullptr && JS_GetProperty(object->prototype, &found, name) != VALUE_UNSET;
}

void JS_GetPropertyValue(QnObjectBase* object, RValue* out, const char* name) {
  RValue found;
  JS_GetProperty(object, &found, name);
  if (!JS_IsAccessorProperty(&found)) {
    // The lookup's copy borrows the member; the caller gets a value of its own.
    RValue_CopyConstruct(out, &found);
    return;
  }
  RValue_InitUndefined(out);
  out->flags = 0;
  if (ModelAccessorSlotObject(found.pObj, kAccessorGetterId) == nullptr) return;
  g_ObjectModelServices.callGetter(object, out, &found);
}

bool Object_GetByValue(RValue* objectValue, RValue* key, RValue* out) {
  if (RValue_Kind(objectValue) != VALUE_OBJECT || objectValue->pObj == nullptr) return false;
  QnObjectBase* object = objectValue->pObj;
  if (ModelClassIs(object, "Array")) {
    RValue_InitUndefined(out);
    out->flags = 0;
    QnObjectBase* holder = ModelElementHolder(object);
    if (holder == nullptr || RValue_Kind(key) == VALUE_UNDEFINED) return true;
    int64_t index = RValue_ToInt64(key);
    if (index < 0 || index >= holder->varCount) return true;
    RValue* slot = holder->FindOwnMember(static_cast<int32_t>(index));
    if (slot != nullptr && RValue_Kind(slot) != VALUE_UNSET) RValue_CopyConstruct(out, slot);
    return true;
  }
  ModelHeldValue keyText;
  JS_ToString(&keyText.v, key);
  RValue* member = QnObjectBase_FindMemberByName(object, RValue_StringOrEmpty(&keyText.v));
  if (member == nullptr) return false;
  RValue_CopyConstruct(out, member);
  return true;
}

bool JS_IsCallable(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_OBJECT:
      return v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
      return false;
    default:
      Error_Show("unhandled type for JS_IsCallable %d", static_cast<int>(RValue_Kind(v)));
      return false;
  }
}

bool QnObjectBase_IsFunction(const QnObjectBase* object) {
  return object != nullptr && object->objectKind == OBJECT_KIND_SCRIPTREF;
}

QnObjectBase* RValue_ToInstanceOrStruct(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_OBJECT:
      return v->pObj;
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: {
      const int32_t number = RValue_ToInt32(v);
      return number >= 0 ? Instance_FindFirst(nullptr, nullptr, number) : nullptr;
    }
    case VALUE_REF: {
      int32_t type = static_cast<int32_t>(static_cast<uint64_t>(v->v64) >> 32);
      if ((type != kRefTypeObject && type != kRefTypeInstance) || v->v32 < 0) return nullptr;
      return Instance_FindFirst(nullptr, nullptr, v->v32);
    }
    default:
      return nullptr;
  }
}

QnObjectBase* Instance_FindFirst(QnObjectBase* self, QnObjectBase* other, int32_t number) {
  for (WithIterator it(number, self, other, false);; it.Advance()) {
    QnObjectBase* found = it.Current();
    if (found == nullptr) return nullptr;
    // The iterator's list walks leave destroyed and deactivated instances for callers to skip.
    if (it.state == WithIterator::kSingle || found->objectKind != OBJECT_KIND_INSTANCE ||
        static_cast<CInstance*>(found)->IsLive())
      return found;
  }
}

// ---- Changes --------------------------------------------------------------------------------------

bool JS_CanPut(QnObjectBase* object, const char* name) {
  if (object == nullptr) return false;
  RValue own;
  JS_GetOwnProperty(object, &own, name);
  if (RValue_Kind(&own) != VALUE_UNSET) {
    if (!JS_IsAccessorProperty(&own)) return (own.flags & kPropWritable) != 0;
    RValue* setter = own.pObj->FindOwnMember(kAccessorSetterId);
    return setter != nullptr && !ModelIsAbsent(setter);
  }
  const bool extensible = QnObjectBase_IsExtensible(object);
  if (object->prototype == nullptr) return extensible;
  RValue inherited;
  if (JS_GetProperty(object->prototype, &inherited, name) == VALUE_UNSET || JS_IsAccessorProperty(&inherited))
    return extensible;
  return (inherited.flags & kPropWritable) != 0;
}

namespace {

int32_t ModelDefineThroughHook(QnObjectBase* object, const char* name, RValue* descriptor, bool strict) {
  PropertyDefineHook hook = JS_FindDefineHook(object);
  if (hook == nullptr) hook = JS_DefaultDefineOwnProperty;
  return hook(object, name, descriptor, strict);
}

// A new property (or one reached through an accessor up the chain) from the generic write.
void ModelPutNew(QnObjectBase* object, RValue* value, const char* name, bool strict) {
  RValue inherited;
  if (JS_GetProperty(object, &inherited, name) != VALUE_UNSET && JS_IsAccessorProperty(&inherited)) {
    g_ObjectModelServices.callSetter(object, value, &inherited);
    return;
  }
  RValue descriptor;
  RValue_CopyBits(&descriptor, value);
  descriptor.flags = kFlagsAll;
  ModelDefineThroughHook(object, name, &descriptor, strict);
}

}  // namespace

void JS_Put(QnObjectBase* object, RValue* value, const char* name, bool strict) {
  if (object == nullptr || name == nullptr) return;
  if (!JS_CanPut(object, name)) {
    if (strict) Error_Show("NoMessage");
    return;
  }
  RValue own;
  JS_GetOwnProperty(object, &own, name);
  if (RValue_Kind(&own) == VALUE_UNSET || JS_IsAccessorProperty(&own)) return ModelPutNew(object, value, name, strict);
  int64_t index = 0;
  const bool digits = ModelAllDigits(name, &index);
  if (ModelClassIs(object, "Arguments") && digits) {
    QnObjectBase* holder = ModelElementHolder(object);
    if (holder != nullptr && index <= INT32_MAX)
      ModelStoreMember(holder, static_cast<int32_t>(index), value, own.flags);
    return;
  }
  if (ModelClassIs(object, "Array")) {
    // Nothing in the system stores into an "Array" object's elements by name.
    if (digits) return;
    return ModelPutNew(object, value, name, strict);
  }
  RValue descriptor;
  RValue_CopyBits(&descriptor, value);
  descriptor.flags = own.flags;
  ModelDefineThroughHook(object, name, &descriptor, strict);
}

// ---- Creation -------------------------------------------------------------------------------------

void JS_KeepRooted(QnObjectBase* object, GCObjectContainer** rootedIn) {
  if (object == nullptr || g_GCRootContainer == nullptr) return;
  // A new container may be made at the address of a freed one: ask its set, not just the address.
  if (*rootedIn == g_GCRootContainer && ObjectSet_Contains(g_GCRootContainer->set, object)) return;
  GC_AddRoot(object);
  *rootedIn = g_GCRootContainer;
}

namespace {
GCObjectContainer* g_structPrototypeRootedIn = nullptr;
}  // namespace

QnObjectBase* Struct_CreatePrototype() {
  if (g_StructPrototype != nullptr) {
    JS_KeepRooted(g_StructPrototype, &g_structPrototypeRootedIn);
    return g_StructPrototype;
  }
  StructText_Install();
  QnObjectBase* root = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  root->flags |= kObjectExtensible;
  root->className = "struct";
  JS_SetDefaultHooks(root);
  // Published before the toString member is made: making it may ask for the root again.
  g_StructPrototype = root;
  JS_KeepRooted(root, &g_structPrototypeRootedIn);
  ModelAddToString(root, Struct_ToString);
  return root;
}

void JS_NewStructObject(RValue* result) {
  QnObjectBase* root = Struct_CreatePrototype();
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  object->flags |= kObjectExtensible;
  object->className = "struct";
  JS_SetDefaultHooks(object);
  object->prototype = root;
  GC_WriteBarrier(object, root);
  RValue_Free(result);
  RValue_InitObject(result, object);
}

QnObjectBase* JS_NewFunctionObject(BuiltinFunction entry, int32_t length, bool constructible) {
  QnObjectBase* function = g_ObjectModelServices.newNativeFunction(entry, constructible);
  if (function == nullptr) return nullptr;
  function->className = "Function";
  function->flags |= kObjectExtensible;
  JS_SetDefaultHooks(function);
  // Until the script table has made the function prototype, the method layer's prototype (of
  // the same shape) stays.
  if (g_FunctionPrototype != nullptr) {
    function->prototype = g_FunctionPrototype;
    GC_WriteBarrier(function, g_FunctionPrototype);
  }
  ModelSetMemberNumber(function, "length", length, 0);
  return function;
}

// ---- Conversions ----------------------------------------------------------------------------------

namespace {

// Looks the method name up (own hooks, then the prototype chain) and calls it when it is a
// function. *out becomes the primitive answer when there is one. Returns the call status, or -1
// when this name gave no primitive.
int32_t ModelTryMethod(QnObjectBase* object, const char* name, RValue* out) {
  RValue found;
  JS_GetOwnProperty(object, &found, name);
  if (RValue_Kind(&found) == VALUE_UNSET && object->prototype != nullptr)
    JS_GetProperty(object->prototype, &found, name);
  ModelHeldValue held;
  if (JS_IsAccessorProperty(&found)) {
    RValue_InitUndefined(&held.v);
    if (ModelAccessorSlotObject(found.pObj, kAccessorGetterId) != nullptr)
      g_ObjectModelServices.callGetter(object, &held.v, &found);
  } else {
    RValue_CopyConstruct(&held.v, &found);
  }
  if (!JS_IsCallable(&held.v)) return -1;
  ModelHeldValue result;
  RValue_InitUndefined(&result.v);
  int32_t called = g_ObjectModelServices.callFunction(object, object, &result.v, held.v.pObj, 0, nullptr);
  if (called == kCallExceptionHandled) return called;
  if (!ModelIsPrimitiveKind(RValue_Kind(&result.v))) return -1;
  RValue_CopyBits(out, &result.v);  // ownership moves to out
  RValue_InitUnset(&result.v);
  return kCallDone;
}

int32_t ModelOrdinaryToPrimitive(RValue* out, QnObjectBase* object, int32_t hint) {
  bool twoNames = hint == kHintString;
  if (hint != kHintString && hint != kHintNumber && hint != kKindInt32Hint && hint != kKindInt64Hint)
    twoNames = ModelClassIs(object, "Date");
  if (twoNames) {
    int32_t status = ModelTryMethod(object, "toString", out);
    if (status >= 0) return status;
  }
  int32_t status = ModelTryMethod(object, "valueOf", out);
  if (status >= 0) return status;
  if (twoNames) return kCallNotCallable;
  RValue_InitReal(out, std::numeric_limits<double>::quiet_NaN());
  return kCallDone;
}

// One UTF-8 code point at *p (a stray byte is taken as itself); *p moves past it.
uint32_t ModelDecodeUtf8(const unsigned char** p) {
  const unsigned char* s = *p;
  uint32_t c = s[0];
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c < 0x80 || extra == 0) {
    *p = s + 1;
    return c;
  }
  uint32_t cp = c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *p = s + 1;
      return c;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  *p = s + extra + 1;
  return cp;
}

const char* ModelSkipWhiteSpace(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char* next = p;
    if (!IsWhiteSpace(ModelDecodeUtf8(&next))) break;
    p = next;
  }
  return reinterpret_cast<const char*>(p);
}

int ModelHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double ModelStrtod(const char* text, char** end) {
  // Number texts always use '.', whatever the process locale says.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return cLocale != nullptr ? strtod_l(text, end, cLocale) : strtod(text, end);
}

double ModelNaN() {
  uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// Text to number; writes a real or (hexadecimal beyond 32 bits, or asked for) an int64 value.
void ModelTextToNumber(RValue* out, const char* text, bool wantInt64) {
  const char* p = ModelSkipWhiteSpace(text != nullptr ? text : "");
  if (*p == 0) return RValue_InitReal(out, 0.0);
  double real = 0.0;
  bool parsed = true;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    if (ModelHexDigit(*p) < 0) return RValue_InitReal(out, ModelNaN());
    uint64_t n = 0;
    for (; ModelHexDigit(*p) >= 0; ++p) n = (n << 4) | static_cast<uint64_t>(ModelHexDigit(*p));
    if (*ModelSkipWhiteSpace(p) != 0) return RValue_InitReal(out, ModelNaN());
    const auto signedValue = static_cast<int64_t>(n);
    if (!wantInt64 && signedValue >= INT32_MIN && signedValue <= INT32_MAX)
      return RValue_InitReal(out, static_cast<double>(signedValue));
    return RValue_InitInt64(out, signedValue);
  }
  static const char* const kInfinities[] = {"Infinity", "+Infinity", "-Infinity"};
  const char* after = nullptr;
  for (const char* word : kInfinities) {
    size_t n = strlen(word);
    if (strncmp(p, word, n) == 0) {
      real = word[0] == '-' ? -INFINITY : INFINITY;
      after = p + n;
      break;
    }
  }
  if (after == nullptr) {
    if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-') {
      char* end = nullptr;
      real = ModelStrtod(p, &end);
      after = end;
      parsed = end != p;
    } else {
      parsed = false;
    }
  }
  if (!parsed || *ModelSkipWhiteSpace(after) != 0) return RValue_InitReal(out, ModelNaN());
  RValue_InitReal(out, real);
}

void ModelNumberText(RValue* out, double d) {
  if (std::isnan(d)) return RValue_InitStringCopy(out, "NaN");
  if (std::isinf(d)) return RValue_InitStringCopy(out, d < 0 ? "-Infinity" : "Infinity");
  if (d == 0.0) return RValue_InitStringCopy(out, "0");
  char digits[kNumberTextBytes];
  auto r = std::to_chars(digits, digits + sizeof digits - 1, d);
  *r.ptr = 0;
  RValue_InitStringCopy(out, digits);
}

void ModelIntegerText(RValue* out, int64_t n) {
  char digits[kNumberTextBytes];
  auto r = std::to_chars(digits, digits + sizeof digits - 1, n);
  *r.ptr = 0;
  RValue_InitStringCopy(out, digits);
}

}  // namespace

int32_t F_JS_ToPrimitive(RValue* out, const RValue* v, int32_t hint) {
  uint32_t kind = RValue_Kind(v);
  if (ModelIsPrimitiveKind(kind)) {
    RValue_CopyConstruct(out, v);
    return kCallDone;
  }
  if (kind == VALUE_OBJECT && v->pObj != nullptr) return ModelOrdinaryToPrimitive(out, v->pObj, hint);
  out->flags = 0;
  Error_Show("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
  return kCallNotCallable;
}

int32_t JS_ToNumber(RValue* out, const RValue* v, bool wantInt64) {
  out->flags = 0;
  switch (RValue_Kind(v)) {
    case VALUE_REAL: case VALUE_BOOL:
      RValue_InitReal(out, v->val);
      return kCallDone;
    case VALUE_INT32: case VALUE_REF:
      RValue_InitReal(out, v->v32);
      return kCallDone;
    case VALUE_INT64:
      RValue_InitReal(out, static_cast<double>(v->v64));
      return kCallDone;
    case VALUE_NULL: case VALUE_UNDEFINED:
      RValue_InitReal(out, 0.0);
      return kCallDone;
    case VALUE_STRING:
      ModelTextToNumber(out, v->pRefString != nullptr ? v->pRefString->text : nullptr, wantInt64);
      return kCallDone;
    case VALUE_OBJECT: {
      if (v->pObj == nullptr) return kCallNotCallable;
      int32_t id = 0;
      if (v->pObj->objectKind == OBJECT_KIND_INSTANCE && g_InstanceIdOf(v->pObj, &id)) {
        RValue_InitReal(out, id);
        return kCallDone;
      }
      ModelHeldValue primitive;
      int32_t status = F_JS_ToPrimitive(&primitive.v, v, kHintNumber);
      if (status == kCallDone) status = JS_ToNumber(out, &primitive.v, wantInt64);
      return status;
    }
    default:
      return kCallDone;  // arrays, pointers, vectors, accessors, iterators: out stays as it was
  }
}

int32_t JS_ToString(RValue* out, const RValue* v) {
  RValue_InitUnset(out);
  out->flags = 0;
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
      ModelNumberText(out, v->val);
      return kCallDone;
    case VALUE_INT32: case VALUE_REF:
      ModelIntegerText(out, v->v32);
      return kCallDone;
    case VALUE_INT64:
      ModelIntegerText(out, v->v64);
      return kCallDone;
    case VALUE_STRING:
      RValue_CopyConstruct(out, v);
      return kCallDone;
    case VALUE_UNDEFINED:
      RValue_InitStringCopy(out, "undefined");
      return kCallDone;
    case VALUE_NULL:
      RValue_InitStringCopy(out, "null");
      return kCallDone;
    case VALUE_BOOL:
      RValue_InitStringCopy(out, v->val != 0.0 ? "true" : "false");
      return kCallDone;
    case VALUE_OBJECT: {
      ModelHeldValue primitive;
      int32_t status = F_JS_ToPrimitive(&primitive.v, v, kHintString);
      if (status == kCallDone) status = JS_ToString(out, &primitive.v);
      return status;
    }
    default:
      RValue_InitStringCopy(out, "[[unknown]]");
      return kCallDone;
  }
}

// ---- Internal built-ins ---------------------------------------------------------------------------

namespace {

void ModelResultObject(RValue& result, QnObjectBase* object) {
  RValue_Free(&result);
  RValue_InitObject(&result, object);
}

// The argument's text for the console and error built-ins.
void ModelArgumentText(RValue* text, int argc, RValue* args) {
  if (argc < 1) return RValue_InitStringCopy(text, "");
  if (JS_ToString(text, &args[0]) != kCallDone || RValue_Kind(text) != VALUE_STRING) {
    RValue_Free(text);
    RValue_InitStringCopy(text, "");
  }
}

}  // namespace

void F_JS_This(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) { ModelResultObject(result, self); }

void F_JS_Global(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ModelResultObject(result, g_GlobalObject);
}

void F_JS_Other(RValue& result, QnObjectBase*, QnObjectBase* other, int, RValue*) {
  ModelResultObject(result, other);
}

void F_JS_NullObject(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  ModelResultObject(result, nullptr);
}

void F_JS_Null(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_Free(&result);
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_NULL;
}

void F_JS_Print(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ModelHeldValue text;
  ModelArgumentText(&text.v, argc, args);
  g_DebugConsole->Output("%s", RValue_StringOrEmpty(&text.v));
}

void F_JS_Fail(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The report may come back as a script exception: the text must not outlive this scope.
  ModelHeldValue text;
  ModelArgumentText(&text.v, argc, args);
  Error_Show("%s", RValue_StringOrEmpty(&text.v));
}

// The argument is borrowed like every built-in's: compiled code and script_execute hand over bit
// copies of values their callers still hold, so releasing it here would release the caller's value
// a second time. The interpreter releases its own copy when the call returns.
void F_JS_Delete(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_Free(&result);
  RValue_InitUndefined(&result);
}

void F_JS_GetInstance(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  QnObjectBase* found = argc >= 1 ? Instance_FindFirst(self, other, RValue_ToInt32(&args[0])) : nullptr;
  ModelResultObject(result, found);
}

void F_JS_NewObject(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  JS_NewStructObject(&result);
  QnObjectBase* object = result.pObj;
  // Popped however the members' stores end: a refused name or member slot unwinds through here.
  const ModelRootHold rootObject(object);
  // A dangling name without its value is left out rather than read past the arguments.
  for (int i = 0; i + 1 < argc; i += 2) {
    if (RValue_Kind(&args[i]) != VALUE_STRING) continue;  // compiled code always passes names
    ModelStoreMember(object, Variable_GetIdForName(RValue_StringOrEmpty(&args[i])), &args[i + 1], kFlagsAll);
  }
}

void F_JS_NewProperty(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  QnObjectBase* accessor = QnObjectBase_Alloc(kAccessorSlotCount, VALUE_UNSET, OBJECT_KIND_ACCESSOR);
  accessor->flags |= kObjectExtensible;
  const int32_t sourceOf[kAccessorSlotCount] = {1, 0};  // getter from argument 1, setter from 0
  for (int32_t slot = 0; slot < kAccessorSlotCount; ++slot) {
    int32_t arg = sourceOf[slot];
    if (arg >= argc || RValue_Kind(&args[arg]) != VALUE_OBJECT) continue;
    RValue* member = QnObjectBase_FindOrAllocOwnMember(accessor, slot);
    member->pObj = args[arg].pObj;
    member->kind = VALUE_ACCESSOR;
    member->flags = 0;
    RValue_NoteStored(accessor, member);
  }
  ModelResultObject(result, accessor);
}
