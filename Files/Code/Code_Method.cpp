// Code_Method: function objects and the call path (see the header).
//
// Invariants: a function object's two values are unset or hold a reference of their own; a call
// leaves the root stack, the array-owner stamp and every other global it touches as it found
// them, also when a QnVLSException unwinds through it (scope guards, never paired calls).
#include "Files/Code/Code_Method.h"

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Constructor.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

QnObjectBase* g_MethodPrototype = nullptr;

namespace {
// Compiled calls with at most this many arguments keep their pointer array on the stack.
constexpr int kInlineArgumentPointers = 16;
constexpr uint32_t kArgumentsHiddenFlags = kPropConfigurable | kPropWritable;  // 6
constexpr uint32_t kArgumentsElementFlags = kPropEnumerable | kPropConfigurable | kPropWritable;  // 7
constexpr int32_t kAccessorGetterSlot = 0;
constexpr int32_t kAccessorSetterSlot = 1;
constexpr const char* kArgumentsClass = "Arguments";
constexpr const char* kCppAccessorMember = "[[Call_Cpp_Builtin]]";

GCObjectContainer* g_methodPrototypeRootedIn = nullptr;

// A native accessor routine stored as a pointer member: (self, other = none, value).
using CppAccessorFunction = void (*)(QnObjectBase* self, QnObjectBase* other, RValue* value);

// The pointer array of a compiled call: on the stack for ordinary calls, from the memory manager
// for long argument lists, freed on every way out.
class MethodArgPointers {
 public:
  MethodArgPointers(int argc, RValue* args) {
    m_pointers = argc <= kInlineArgumentPointers
                     ? m_inline
                     : MemoryManager_Required(static_cast<RValue**>(VL_ALLOC_RAW(sizeof(RValue*) * static_cast<size_t>(argc))));
    for (int i = 0; i < argc; ++i) m_pointers[i] = &args[i];
  }
  MethodArgPointers(const MethodArgPointers&) = delete;
  MethodArgPointers& operator=(const MethodArgPointers&) = delete;
  ~MethodArgPointers() {
    if (m_pointers != m_inline) VL_FREE(m_pointers);
  }
  RValue** Get() { return m_pointers; }

 private:
  RValue* m_inline[kInlineArgumentPointers];
  RValue** m_pointers;
};

// The self of a call as the bound self, when the function has one.
QnObjectBase* Method_BoundSelf(const CScriptRef* function) {
  const RValue& bound = function->boundSelf;
  return RValue_Kind(&bound) == VALUE_OBJECT && bound.pObj != nullptr ? bound.pObj : nullptr;
}

// The argument block of a bytecode call padded to the function's declared "length" with
// undefined values; the caller's own values otherwise. Freed on every way out.
class MethodPaddedArgs {
 public:
  MethodPaddedArgs(CScriptRef* function, int argc, RValue* args) : m_values(args), m_count(argc) {
    // Made on demand: a function without it is called with exactly the arguments given.
    RValue* length = QnObjectBase_FindOrAllocMemberByName(function, "length");
    const uint32_t kind = RValue_Kind(length);
    if (kind == VALUE_UNSET || kind == VALUE_UNDEFINED) return;
    const double declared = RValue_ToReal(length);
    if (!(declared > argc)) return;
    // A length past what any call passes is the script's own mistake, not a block to make.
    const int32_t count = declared > kMaxDeclaredArguments ? kMaxDeclaredArguments : static_cast<int32_t>(declared);
    if (count <= argc) return;
    m_block = MemoryManager_Required(static_cast<RValue*>(VL_ALLOC_RAW(sizeof(RValue) * static_cast<size_t>(count))));
    for (int i = 0; i < argc; ++i) RValue_CopyBits(&m_block[i], &args[i]);
    for (int i = argc; i < count; ++i) {
      RValue_InitUndefined(&m_block[i]);
      m_block[i].flags = 0;
    }
    m_values = m_block;
    m_count = count;
  }
  MethodPaddedArgs(const MethodPaddedArgs&) = delete;
  MethodPaddedArgs& operator=(const MethodPaddedArgs&) = delete;
  // The block holds bit copies of the caller's values: only the block goes.
  ~MethodPaddedArgs() {
    if (m_block != nullptr) VL_FREE(m_block);
  }
  RValue* Values() { return m_values; }
  int Count() const { return m_count; }

 private:
  static constexpr int32_t kMaxDeclaredArguments = 65535;
  RValue* m_block = nullptr;
  RValue* m_values;
  int m_count;
};

// The locals object of a bytecode call: linked to the function's scope when it has one, and
// holding the call's "Arguments" object when the code reads it, where the functions nested in it
// find the arguments they captured. Null when the code needs none.
QnObjectBase* Method_MakeLocals(CScriptRef* function, const CCode* code, int argc, const RValue* args) {
  const bool scoped = RValue_Kind(&function->scope) == VALUE_OBJECT && function->scope.pObj != nullptr;
  const bool usesArguments = (code->codeFlags & kCodeCallUsesArguments) != 0;
  const int32_t count = code->localsCount > 0 ? code->localsCount : (scoped || usesArguments ? 1 : 0);
  QnObjectBase* locals = VM_CreateLocals(count);
  if (locals == nullptr) return nullptr;
  GCRootScope rootLocals(locals);
  if (scoped) {
    locals->prototype = function->scope.pObj;
    GC_WriteBarrier(locals, locals->prototype);
  }
  if (usesArguments) {
    RValue arguments;
    RValue_InitUndefined(&arguments);
    arguments.flags = 0;
    Arguments_Create(&arguments, function, argc, args, false);
    RValue* slot = QnObjectBase_FindOrAllocOwnMember(locals, kLocalsArgumentsSlot);
    RValue_Free(slot);
    RValue_CopyBits(slot, &arguments);
    RValue_NoteStored(locals, slot);
  }
  return locals;
}

// A bytecode function runs in the interpreter with its own locals object; the padded argument
// block is for calls (not accessors), whose callee may declare more arguments than it is given.
// A function whose script has no bytecode is reported rather than skipped silently.
void Method_RunBytecode(QnObjectBase* self, QnObjectBase* other, RValue* result, CScriptRef* function, int argc,
                        RValue* args, bool padded) {
  CCode* code = function->script->code;
  if (code == nullptr || code->bytecode == nullptr) {
    const char* name = function->functionName != nullptr ? function->functionName : "<unnamed>";
    Error_Show("cannot run %s: its script has no bytecode", name);
    return;
  }
  GCRootScope rootSelf(self);
  // A constructor of bytecode entered without new is reported, as a compiled one's prologue does,
  // and self still gets its prototype. New leaves the counter set for the whole body, so that the
  // inherited constructors it calls pass.
  if ((code->codeFlags & kCodeFlagConstructor) != 0 && g_PendingNewCount <= 0) {
    Error_Show("calling a constructor directly - constructors should only be called using new");
    if (self != nullptr) {
      self->prototype = function->staticObject;
      GC_WriteBarrier(self, function->staticObject);
    }
  }
  std::optional<MethodPaddedArgs> padding;
  if (padded) padding.emplace(function, argc, args);
  RValue* values = padded ? padding->Values() : args;
  const int count = padded ? padding->Count() : argc;
  // The collector, which runs between frames, reclaims the locals object once the call is over.
  QnObjectBase* locals = Method_MakeLocals(function, code, count, values);
  GCRootScope rootLocals(locals);
  const bool profiled = g_VM.debug.profilerPush != nullptr;
  if (profiled) g_VM.debug.profilerPush(1, code->index);
  struct ProfilerClose {
    bool open;
    ~ProfilerClose() {
      if (open && g_VM.debug.profilerPop != nullptr) g_VM.debug.profilerPop();
    }
  } close{profiled};
  CCode_Execute(code, self, other, result, locals, count, values);
}

// "toString" of every function object: "function " followed by the function's name.
void Method_ToString(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  (void)other, (void)argc, (void)args;
  const char* name = "";
  if (self != nullptr && self->objectKind == OBJECT_KIND_SCRIPTREF) {
    const auto* function = static_cast<const CScriptRef*>(self);
    if (function->functionName != nullptr) name = function->functionName;
  }
  std::string text = std::string("function ") + name;
  RValue_Free(&result);
  RValue_InitStringCopy(&result, text.c_str());
  result.flags = 0;
}

void MethodValue_InitUnset(RValue* v) {
  RValue_InitUnset(v);
  v->flags = 0;
}

// Index of an all-digit name, -1 for any other name.
int64_t Arguments_NameIndex(const char* name) {
  if (name == nullptr || *name == 0) return -1;
  int64_t index = 0;
  for (const char* c = name; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return -1;
    index = index * 10 + (*c - '0');
    if (index > INT32_MAX) return INT32_MAX;
  }
  return index;
}

QnObjectBase* Arguments_Holder(QnObjectBase* arguments) {
  RValue* slot = arguments->FindOwnMember(kElementHolderSlot);
  return slot != nullptr && RValue_Kind(slot) == VALUE_OBJECT ? slot->pObj : nullptr;
}

// The get-own-property hook of "Arguments" objects: all-digit names below the holder's slot
// capacity read the holder; anything else is an ordinary own member.
void Arguments_GetOwnProperty(QnObjectBase* object, RValue* out, const char* name) {
  int64_t index = Arguments_NameIndex(name);
  QnObjectBase* holder = Arguments_Holder(object);
  if (index >= 0 && holder != nullptr && index < holder->varCount) {
    RValue* element = holder->FindOwnMember(static_cast<int32_t>(index));
    if (element != nullptr) {
      RValue_CopyBits(out, element);
    } else {
      RValue_InitUndefined(out);
      out->flags = kArgumentsElementFlags;
    }
    return;
  }
  JS_DefaultGetOwnProperty(object, out, name);
}

// The member of the name's id on the object or its prototype chain, else null.
RValue* Method_FindOnChain(QnObjectBase* object, const char* name) {
  int32_t id = Variable_FindIdOrBuiltIn(name);
  if (id < 0) return nullptr;
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype) {
    RValue* member = o->FindOwnMember(id);
    if (member != nullptr && RValue_Kind(member) != VALUE_UNSET) return member;
  }
  return nullptr;
}

PropertyDefineHook Method_NearestDefineHook(QnObjectBase* object) {
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype) {
    if (o->defineOwnProperty != nullptr) return o->defineOwnProperty;
  }
  return JS_DefaultDefineOwnProperty;
}

// The function object held by an accessor's slot.
CScriptRef* Accessor_Function(const RValue* accessor, int32_t slot) {
  if (RValue_Kind(accessor) != VALUE_OBJECT || accessor->pObj == nullptr) return nullptr;
  if (accessor->pObj->objectKind != OBJECT_KIND_ACCESSOR) return nullptr;
  RValue* member = accessor->pObj->FindOwnMember(slot);
  if (member == nullptr) return nullptr;
  uint32_t kind = RValue_Kind(member);
  if ((kind != VALUE_ACCESSOR && kind != VALUE_OBJECT) || member->pObj == nullptr) return nullptr;
  return member->pObj->objectKind == OBJECT_KIND_SCRIPTREF ? static_cast<CScriptRef*>(member->pObj) : nullptr;
}

// Runs one accessor function on self with argc (0 or 1) values.
void Accessor_Run(QnObjectBase* self, RValue* result, CScriptRef* function, int argc, RValue* args,
                  RValue* cppValue) {
  if (function->script != nullptr) {
    Method_RunBytecode(self, self, result, function, argc, args, false);
    return;
  }
  if (function->nativeEntry != nullptr) {
    GCRootScope rootSelf(self);
    Function_CallBody(function->nativeEntry, *result, self, self, argc, args);
    return;
  }
  RValue* cpp = QnObjectBase_FindMemberByName(function, kCppAccessorMember);
  if (cpp != nullptr && RValue_Kind(cpp) == VALUE_PTR && cpp->ptr != nullptr) {
    GCRootScope rootSelf(self);
    reinterpret_cast<CppAccessorFunction>(cpp->ptr)(self, nullptr, cppValue);
  }
}

// ---- Services installed into the layers below ----------------------------------------------------

QnObjectBase* MethodService_NewNativeFunction(BuiltinFunction entry, bool constructible) {
  auto* function = new CScriptRef();
  function->nativeEntry = entry;
  function->hasInstance = Function_HasInstance;
  function->construct = constructible ? Function_ConstructStruct : nullptr;
  return function;
}

int32_t MethodService_CallFunction(QnObjectBase* self, QnObjectBase* other, RValue* result, QnObjectBase* function,
                                   int argc, RValue* args) {
  RValue value;
  RValue_InitObject(&value, function);
  value.flags = 0;
  return Method_Call(self, other, result, &value, argc, args);
}

void MethodService_CallGetter(QnObjectBase* self, RValue* result, RValue* accessor) {
  Accessor_CallGetter(self, result, accessor);
}

void MethodService_CallSetter(QnObjectBase* self, RValue* value, RValue* accessor) {
  Accessor_CallSetter(self, value, accessor);
}

int32_t MethodService_CallDispose(QnObjectBase* self, RValue* result, RValue* method) {
  return Method_CallOnSelf(self, result, method, 0, nullptr);
}

// Makes the result a new, empty array value; the caller fills it.
void Method_MakeEmptyArray(RValue* result) {
  RValue_Free(result);
  result->pRefArray = Array_Create();
  result->kind = VALUE_ARRAY;
  result->flags = 0;
}
}  // namespace

// ---- The function object -------------------------------------------------------------------------

CScriptRef::CScriptRef() : QnObjectBase(0, VALUE_UNSET) {
  MethodValue_InitUnset(&scope);
  MethodValue_InitUnset(&boundSelf);
  objectKind = OBJECT_KIND_SCRIPTREF;
  prototype = Method_GetPrototype();
  // The barrier reads the owner's generation, which the listing gives it.
  GC_RegisterObject(this);
  GC_WriteBarrier(this, prototype);
}

CScriptRef::~CScriptRef() {
  RValue_FreeNoExcept(&scope);
  RValue_FreeNoExcept(&boundSelf);
}

bool CScriptRef::MarkReachable(uint32_t* reached, int32_t bits) {
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  RValue_MarkForGC(&scope);
  RValue_MarkForGC(&boundSelf);
  if (staticObject != nullptr) {
    RValue staticValue;
    RValue_InitObject(&staticValue, staticObject);
    RValue_MarkForGC(&staticValue);
  }
  return true;
}

void CScriptRef::Free(bool recycle) {
  ReleaseMembers(recycle);
  RValue_Free(&scope);
  RValue_Free(&boundSelf);
  prototype = nullptr;
  delete this;
}

// On the collector's thread: string and array members go to the batch for the main thread; the
// scope and bound self hold objects (or nothing), whose release touches no count.
void CScriptRef::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  RValue_Free(&scope);
  RValue_Free(&boundSelf);
  delete this;
}

CScriptRef* RValue_GetFunctionObject(const RValue* value) {
  if (value == nullptr || RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
  if (value->pObj->objectKind != OBJECT_KIND_SCRIPTREF) return nullptr;
  return static_cast<CScriptRef*>(value->pObj);
}

void CScriptRef_SetBoundSelf(CScriptRef* function, QnObjectBase* self) {
  RValue_Free(&function->boundSelf);
  RValue_InitObject(&function->boundSelf, self);
  function->boundSelf.flags = 0;
  GC_WriteBarrier(function, self);
}

void CScriptRef_ClearBoundSelf(CScriptRef* function) {
  RValue_Free(&function->boundSelf);
  MethodValue_InitUnset(&function->boundSelf);
}

QnObjectBase* Method_GetPrototype() {
  if (g_MethodPrototype != nullptr) {
    JS_KeepRooted(g_MethodPrototype, &g_methodPrototypeRootedIn);
    return g_MethodPrototype;
  }
  QnObjectBase* prototype = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  prototype->flags |= kObjectExtensible;
  prototype->className = "[[Method]]";
  prototype->getOwnProperty = JS_DefaultGetOwnProperty;
  // Published first: the "toString" function object below gets this prototype when it is made.
  g_MethodPrototype = prototype;
  JS_KeepRooted(prototype, &g_methodPrototypeRootedIn);
  QnObjectBase* toString = JS_NewFunctionObject(Method_ToString, 0, false);
  if (toString != nullptr) {
    prototype->AddObject(Variable_GetIdForName("toString"), toString, kPropConfigurable | kPropWritable);
  }
  return prototype;
}

// ---- Calls -----------------------------------------------------------------------------------

int32_t Method_Call(QnObjectBase* self, QnObjectBase* other, RValue* result, const RValue* function, int argc,
                    RValue* args) {
  CScriptRef* callee = RValue_GetFunctionObject(function);
  if (callee == nullptr) return kCallNotCallable;
  QnObjectBase* bound = Method_BoundSelf(callee);
  if (bound != nullptr) {
    other = self;
    self = bound;
  }
  return Method_Invoke(self, other, result, callee, argc, args);
}

int32_t Method_CallOnSelf(QnObjectBase* self, RValue* result, const RValue* function, int argc, RValue* args) {
  return Method_Call(self, self, result, function, argc, args);
}

int32_t Method_Invoke(QnObjectBase* self, QnObjectBase* other, RValue* result, CScriptRef* function, int argc,
                      RValue* args) {
  RValue scratch;
  if (result == nullptr) {
    RValue_InitUndefined(&scratch);
    scratch.flags = 0;
    result = &scratch;
  }
  // The callee is kept alive by the caller's value; self is rooted while native code runs. A
  // script body is a door: an allocation refused under it ends it with its report.
  if (function->script != nullptr) {
    Error_RunAtDoor([&] { Method_RunBytecode(self, other, result, function, argc, args, true); });
  } else if (function->nativeEntry != nullptr) {
    GCRootScope rootSelf(self);
    // A list with zero slots past the arguments: a built-in may read past the count it is given.
    Function_CallBody(function->nativeEntry, *result, self, other, argc, args);
  } else if (function->compiledEntry != nullptr) {
    GCRootScope rootSelf(self);
    MethodArgPointers pointers(argc, args);
    Error_RunAtDoor([&] { function->compiledEntry(self, other, result, argc, pointers.Get()); });
  } else if (function->extensionId >= 0) {
    Extension_Call(self, other, function->extensionId, argc, args, result);
  }
  if (result == &scratch) RValue_Free(&scratch);
  return g_ExceptionHandled ? kCallExceptionHandled : kCallDone;
}

// ---- "Arguments" ---------------------------------------------------------------------------------

void Arguments_Create(RValue* result, CScriptRef* function, int32_t count, const RValue* values,
                      bool withoutCallee) {
  JS_NewStructObject(result);
  QnObjectBase* arguments = result->pObj;
  GCRootScope rootArguments(arguments);
  arguments->flags |= kObjectExtensible;
  arguments->getOwnProperty = Arguments_GetOwnProperty;
  arguments->className = kArgumentsClass;
  RValue* length = QnObjectBase_FindOrAllocMemberByName(arguments, "length");
  RValue_Free(length);
  RValue_InitRealFromInt(length, count);
  length->flags = kArgumentsHiddenFlags;

  RValue* declared = Method_FindOnChain(function, "length");
  int32_t declaredCount = declared != nullptr && RValue_Kind(declared) != VALUE_UNDEFINED ? RValue_ToInt32(declared) : 0;
  int32_t capacity = declaredCount > count ? declaredCount : count;

  QnObjectBase* holder = QnObjectBase_Alloc(capacity, VALUE_UNDEFINED, OBJECT_KIND_PLAIN);
  RValue* holderSlot = QnObjectBase_FindOrAllocOwnMember(arguments, kElementHolderSlot);
  RValue_Free(holderSlot);
  RValue_InitObject(holderSlot, holder);
  holderSlot->flags = 0;
  RValue_NoteStored(arguments, holderSlot);
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue* element = QnObjectBase_FindOrAllocOwnMember(holder, i);
    RValue_Free(element);
    RValue_CopyIn(holder, element, &values[i]);
    element->flags = kArgumentsElementFlags;
  }

  if (!withoutCallee) {
    RValue callee;
    RValue_InitObject(&callee, function);
    callee.flags = kArgumentsHiddenFlags;
    Method_NearestDefineHook(arguments)(arguments, "callee", &callee, false);
  }
}

void Arguments_Put(QnObjectBase* arguments, const RValue* value, const char* name, bool strict) {
  int64_t index = Arguments_NameIndex(name);
  QnObjectBase* holder = Arguments_Holder(arguments);
  if (index >= 0 && holder != nullptr) {
    RValue* element = QnObjectBase_FindOrAllocOwnMember(holder, static_cast<int32_t>(index));
    uint32_t flags = element->flags;
    RValue_AssignIn(holder, element, value);
    element->flags = flags;
    return;
  }
  RValue descriptor;
  RValue_CopyBits(&descriptor, value);
  Method_NearestDefineHook(arguments)(arguments, name, &descriptor, strict);
}

// ---- Accessors -----------------------------------------------------------------------------------

void Accessor_CallGetter(QnObjectBase* self, RValue* result, const RValue* accessor) {
  CScriptRef* getter = Accessor_Function(accessor, kAccessorGetterSlot);
  if (getter == nullptr) {
    RValue_Free(result);
    RValue_InitUndefined(result);
    return;
  }
  Accessor_Run(self, result, getter, 0, nullptr, result);
}

void Accessor_CallSetter(QnObjectBase* self, const RValue* value, const RValue* accessor) {
  CScriptRef* setter = Accessor_Function(accessor, kAccessorSetterSlot);
  if (setter == nullptr) return;
  RValue scratch;
  RValue_InitUndefined(&scratch);
  scratch.flags = 0;
  // The setter reads its one argument in place; the value stays the caller's.
  RValue argument;
  RValue_CopyBits(&argument, value);
  Accessor_Run(self, &scratch, setter, 1, &argument, &argument);
  RValue_Free(&scratch);
}

// ---- Array literals ------------------------------------------------------------------------------

void Array_CreateFromValues(RValue* result, QnObjectBase* self, int count, ...) {
  ScopedRestore<int64_t> noOwner(g_ArrayOwnerStamp, 0);
  Method_MakeEmptyArray(result);
  GCRootScope rootArray(result->pRefArray->owner);
  va_list values;
  va_start(values, count);
  for (int i = 0; i < count; ++i) {
    const RValue* value = va_arg(values, const RValue*);
    Array_SetElement(result, value, self, i);
  }
  va_end(values);
}

void F_NewVLSArray(RValue& result, QnObjectBase* self, QnObjectBase*, int argc, RValue* args) {
  ScopedRestore<int64_t> noOwner(g_ArrayOwnerStamp, 0);
  Method_MakeEmptyArray(&result);
  GCRootScope rootArray(result.pRefArray->owner);
  // From the last element down, so the array grows once.
  for (int i = argc - 1; i >= 0; --i) Array_SetElement(&result, &args[i], self, i);
}

void Method_InstallServices() {
  g_ObjectModelServices.newNativeFunction = MethodService_NewNativeFunction;
  g_ObjectModelServices.callFunction = MethodService_CallFunction;
  g_ObjectModelServices.callGetter = MethodService_CallGetter;
  g_ObjectModelServices.callSetter = MethodService_CallSetter;
  g_GCDisposeCall = MethodService_CallDispose;
}
