// Code_Constructor: new, instanceof and typeof (see the header).
//
// Invariant: a constructor call leaves the pending-new counter and the root stack as it found
// them on every way out, exceptions included.
#include "Files/Code/Code_Constructor.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr const char* kNoConstructorText = "Trying to find a constructor which does not exist";
constexpr const char* kNotFunctionText = "Trying to construct something that isn't a function";

// Copies of the constructor's arguments for callees that release what they are given; released
// on every way out.
class ConstructorArgCopies {
 public:
  ConstructorArgCopies(int argc, const RValue* args) : m_count(argc) {
    m_values = argc > 0 ? MemoryManager_Required(static_cast<RValue*>(VL_ALLOC_RAW(sizeof(RValue) * static_cast<size_t>(argc)))) : nullptr;
    for (int i = 0; i < argc; ++i) RValue_CopyConstruct(&m_values[i], &args[i]);
  }
  ConstructorArgCopies(const ConstructorArgCopies&) = delete;
  ConstructorArgCopies& operator=(const ConstructorArgCopies&) = delete;
  ~ConstructorArgCopies() {
    for (int i = 0; i < m_count; ++i) RValue_FreeNoExcept(&m_values[i]);
    if (m_values != nullptr) VL_FREE(m_values);
  }
  RValue* Get() { return m_values; }

 private:
  RValue* m_values;
  int m_count;
};

// A value the scope owns: released on every way out.
class OwnedValue {
 public:
  OwnedValue() {
    RValue_InitUndefined(&value);
    value.flags = 0;
  }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue() { RValue_FreeNoExcept(&value); }
  RValue value;
};

// The constructor named by a script index: the global object's member named after the script,
// made once with the method built-in and stored there. False when none can be found or made.
bool Constructor_FromScriptIndex(int32_t index, QnObjectBase* self, QnObjectBase* other, RValue* out) {
  if (index < kScriptIdBase || !Script_Exists(index - kScriptIdBase) || g_GlobalObject == nullptr) return false;
  const char* name = Script_GetName(index);
  RValue* member = QnObjectBase_FindMemberByName(g_GlobalObject, name);
  if (member != nullptr && RValue_Kind(member) != VALUE_UNSET) {
    RValue_Assign(out, member);
    return true;
  }
  if (g_MethodBuiltin == nullptr) return false;
  RValue methodArgs[2];
  RValue_InitObject(&methodArgs[0], nullptr);
  methodArgs[0].flags = 0;
  RValue_InitRealFromInt(&methodArgs[1], index);
  methodArgs[1].flags = 0;
  g_MethodBuiltin(*out, self, other, 2, methodArgs);
  RValue* slot = QnObjectBase_FindOrAllocMemberByName(g_GlobalObject, name);
  RValue_AssignIn(g_GlobalObject, slot, out);
  slot->flags = 0;
  return true;
}

// The static object of the running code object, made on first use with the code's name as class
// name. The code object and its script keep one static object between them (a method made from
// the script may have made the script's already), so that what new links and what the body links
// are the same object.
QnObjectBase* Constructor_RunningStatics(CCode* code) {
  if (code->staticObject != nullptr) return code->staticObject;
  CScript* script = Script_GetByIndex(code->index);
  if (script == nullptr || script->code != code) script = Script_FindByCodeIndex(code->index);
  if (script != nullptr && script->code != code) script = nullptr;
  QnObjectBase* statics = script != nullptr ? script->staticObject : nullptr;
  if (statics == nullptr) {
    statics = Code_NewMethodObject();
    statics->className = code->name;
  }
  code->staticObject = statics;
  if (script != nullptr) script->staticObject = statics;
  return statics;
}

// Runs the constructor on the new struct with arguments 1 onward; its own result is dropped.
void Constructor_Run(CScriptRef* function, QnObjectBase* object, QnObjectBase* other, int argc, RValue* args) {
  ScopedRestore<int32_t> pendingNew(g_PendingNewCount, 1);
  OwnedValue scratch;
  if (function->compiledEntry != nullptr) {
    RValue* pointerBlock[16];
    RValue** pointers = argc <= 16 ? pointerBlock
                                   : MemoryManager_Required(static_cast<RValue**>(VL_ALLOC_RAW(sizeof(RValue*) * static_cast<size_t>(argc))));
    struct PointerRelease {
      RValue** p;
      RValue** inlineBlock;
      ~PointerRelease() {
        if (p != inlineBlock) VL_FREE(p);
      }
    } release{pointers, pointerBlock};
    for (int i = 0; i < argc; ++i) pointers[i] = &args[i];
    function->compiledEntry(object, other, &scratch.value, argc, pointers);
    return;
  }
  ConstructorArgCopies copies(argc, args);
  Method_Invoke(object, other, &scratch.value, function, argc, copies.Get());
}
}  // namespace

// ---- Hooks ---------------------------------------------------------------------------------------

int32_t Function_HasInstance(CScriptRef* function, const RValue* value) {
  if (RValue_Kind(value) != VALUE_OBJECT || value->pObj == nullptr) return kHasInstanceNo;
  RValue* prototypeSlot = function->FindOwnMember(kFunctionPrototypeSlot);
  if (prototypeSlot == nullptr || RValue_Kind(prototypeSlot) != VALUE_OBJECT || prototypeSlot->pObj == nullptr) {
    return kHasInstanceNoPrototype;
  }
  for (QnObjectBase* o = value->pObj->prototype; o != nullptr; o = o->prototype) {
    if (o == prototypeSlot->pObj) return kHasInstanceYes;
  }
  return kHasInstanceNo;
}

void Function_ConstructStruct(RValue* result, CScriptRef*, QnObjectBase*, int, RValue*) { JS_NewStructObject(result); }

const char* Value_TypeName(const RValue* value) {
  switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      return "number";
    case VALUE_STRING:
      return "string";
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
      return "undefined";
    case VALUE_OBJECT:
      return RValue_GetFunctionObject(value) != nullptr ? "function" : "object";
    case VALUE_NULL:
      return "object";
    case VALUE_BOOL:
      return "boolean";
    default:
      return "[[unknown]]";
  }
}

// ---- Internal built-ins ---------------------------------------------------------------------------

void F_NewVLSObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  JS_NewStructObject(&result);
  if (argc <= 0) return;
  QnObjectBase* object = result.pObj;

  OwnedValue constructor;
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    RValue_Assign(&constructor.value, &args[0]);
  } else if (RValue_Kind(&args[0]) == VALUE_UNSET) {
    JS_ThrowReferenceError(kNoConstructorText);
    return;
  } else {
    Constructor_FromScriptIndex(QnGetInt32(args, 0), self, other, &constructor.value);
  }

  CScriptRef* function = RValue_GetFunctionObject(&constructor.value);
  if (function == nullptr) {
    Error_Show("%s", kNotFunctionText);
    return;
  }
  if ((function->flags & kObjectConstructor) == 0) Error_Show("target function for 'new' must be a constructor");

  object->prototype = function->staticObject;
  GC_WriteBarrier(object, function->staticObject);
  GCRootScope rootObject(object);
  const RValue& bound = function->boundSelf;
  QnObjectBase* callOther = RValue_Kind(&bound) == VALUE_OBJECT && bound.pObj != nullptr ? bound.pObj : self;
  // A constructor of bytecode names the struct, and what new links it to, after its script.
  if (function->script != nullptr) {
    object->className = function->script->name;
    if (function->staticObject != nullptr) function->staticObject->className = function->script->name;
  }
  Constructor_Run(function, object, callOther, argc - 1, args + 1);
}

void F_New(RValue& result, QnObjectBase*, QnObjectBase* other, int argc, RValue* args) {
  if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr) {
    CScriptRef* function = RValue_GetFunctionObject(&args[0]);
    if (function == nullptr) {
      Error_Show("%s", kNotFunctionText);
      return;
    }
    if (function->construct == nullptr) {
      Error_Show("Trying to construct something that does not have a constructor");
      return;
    }
    GCRootScope rootFunction(function);
    function->construct(&result, function, other, argc - 1, args + 1);
    return;
  }
  if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_UNSET) {
    JS_ThrowReferenceError(kNoConstructorText);
    return;
  }
  Error_Show("Trying to construct something which isn't an object");
}

void F_InstanceOf(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  bool constructorMissing = argc < 1 || RValue_Kind(&args[0]) == VALUE_UNSET;
  bool valueMissing = argc < 2 || RValue_Kind(&args[1]) == VALUE_UNSET;
  RValue_Free(&result);
  RValue_InitBool(&result, 0);
  if (valueMissing) return JS_ThrowReferenceError("lhs of instanceof does not exist");
  if (constructorMissing) return JS_ThrowReferenceError("rhs of instanceof does not exist");

  const RValue* constructor = &args[0];
  if (RValue_Kind(constructor) != VALUE_OBJECT) {
    Error_Show("Trying to look for instances of something which isn't an object");
    return;
  }
  if (constructor->pObj == nullptr) return;
  CScriptRef* function = RValue_GetFunctionObject(constructor);
  if (function == nullptr) {
    Error_Show("Trying to find instances of something which isn't a function (2)");
    return;
  }
  if (function->hasInstance == nullptr) {
    Error_Show("Trying to find instances of something which isn't a function (1)");
    return;
  }
  int32_t answer = function->hasInstance(function, &args[1]);
  if (answer == kHasInstanceNoPrototype) {
    Error_Show("Left-hand side of instanceof is not an object");
    return;
  }
  if (answer == kHasInstanceYes) result.val = 1.0;
}

void F_TypeOf(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue unset;
  RValue_InitUnset(&unset);
  RValue_SetStaticString(&result, Value_TypeName(argc > 0 ? &args[0] : &unset));
}

// Both work on the running interpreter frame's code object; with no interpreter frame running
// there is no code object and nothing to link.
void F_CopyStatic(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  CCode* running = g_VM.current != nullptr ? g_VM.current->code : nullptr;
  if (running == nullptr) return;
  QnObjectBase* statics = Constructor_RunningStatics(running);
  if (argc < 1) return;
  int32_t parentIndex = QnGetInt32(args, 0);
  if (parentIndex >= kScriptIdBase) parentIndex -= kScriptIdBase;
  const CScript* parent = Script_GetByIndex(parentIndex);
  QnObjectBase* parentStatics = parent != nullptr && parent->code != nullptr ? parent->code->staticObject : nullptr;
  if (parentStatics == nullptr) return;
  statics->prototype = parentStatics;
  GC_WriteBarrier(statics, parentStatics);
}

void F_SetStatic(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  CCode* running = g_VM.current != nullptr ? g_VM.current->code : nullptr;
  if (running == nullptr) return;
  QnObjectBase* statics = Constructor_RunningStatics(running);
  if (self == nullptr) return;
  self->prototype = statics;
  GC_WriteBarrier(self, statics);
}
