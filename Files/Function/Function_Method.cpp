// Function_Method: the method and weak-reference built-ins (see the header).
#include "Files/Function/Function_Method.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Object/Instance.h"
#include "Files/Script/Script_Table.h"

namespace {

// Method_FromNumber keeps the low 24 bits of a function index for its table lookups. The bit just
// above them, 0x1000000, is tested on the unmasked value.
constexpr int32_t kMethodIndexMask = 0xFFFFFF;
constexpr int32_t kMethodNotAnIndexBit = 0x1000000;
// For this id, finding no instance is not an error: Method_Context leaves the context null and the
// method is made unbound.
constexpr int32_t kMethodNoInstanceId = -16;
constexpr const char* kMethodClassName = "method";

// One unbound function object made earlier for an index. rootedIn is passed by address to
// JS_KeepRooted, so it has to stay with the function it describes.
struct MethodCacheEntry {
  CScriptRef* function;
  GCObjectContainer* rootedIn;
};

// The key is the whole index as the script gave it, not the masked one, so 5 and 0x1000005 have
// separate entries even where both lead to the same callee.
std::unordered_map<int32_t, MethodCacheEntry>& Method_Cache() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& cache = *new std::unordered_map<int32_t, MethodCacheEntry>();
  return cache;
}

// Store only functions without a bound self, because a later call with the same index gets this
// very object. The entry is filled in place so that JS_KeepRooted receives the address of the
// field inside the map, not that of a temporary.
void Method_CacheStore(int32_t index, CScriptRef* function) {
  MethodCacheEntry& entry = Method_Cache()[index];
  entry = MethodCacheEntry{function, nullptr};
  JS_KeepRooted(function, &entry.rootedIn);
}

// Releases what result held before overwriting it; flags is set last so that it replaces whatever
// the initialisation left there.
void Method_SetFunctionResult(RValue& result, QnObjectBase* function) {
  RValue_Free(&result);
  RValue_InitObject(&result, function);
  result.flags = 1;
}

// The compiled function a script of compiled code runs, or null.
void* Method_ScriptFunction(const CScript* script) {
  const LinkScriptRow* row = script->linkRow;
  if (row == nullptr) {
    // Without a link row on the script, the row is looked up by code id. The constructor bit is
    // only a mark on that id and has to be removed first.
    row = CompiledLink_ScriptRow(static_cast<int32_t>(static_cast<uint32_t>(script->codeId) & ~kCodeIdConstructorBit));
  }
  return row != nullptr ? row->function : nullptr;
}

// The object `method` binds to; false (reported) when an id names no instance.
bool Method_Context(QnObjectBase* self, QnObjectBase* other, RValue* args, QnObjectBase** context) {
  *context = nullptr;
  const RValue* v = &args[0];
  // Undefined succeeds with a null context, which asks for an unbound method and lets
  // Method_FromNumber use its cache.
  if (RValue_Kind(v) == VALUE_UNDEFINED) return true;
  if (RValue_Kind(v) == VALUE_OBJECT) {
    *context = v->pObj;
    return true;
  }
  // Anything that is neither undefined nor an object is read as an instance id and resolved
  // relative to self and other.
  const int32_t id = QnGetInt32(args, 0);
  *context = Instance_FindFirst(self, other, id);
  if (*context != nullptr || id == kMethodNoInstanceId) return true;
  Error_Show("Unable to find instance for id %d", id);
  return false;
}

// A new method of a script, bound to the context when there is one.
CScriptRef* Method_FromScript(RValue& result, CScript* script, QnObjectBase* context) {
  CCode* code = script->GetCode();
  RValue_Free(&result);
  CScriptRef* method = RValue_NewScriptRef(&result);
  method->className = kMethodClassName;
  QnObjectBase* statics = script->staticObject;
  // The statics come from the script, then from its code, and only then from
  // Script_GetStaticObject. Whichever is found is written back to both, so that all methods made
  // from this script share one statics object.
  if (statics == nullptr && code != nullptr) statics = code->staticObject;
  if (statics == nullptr) statics = Script_GetStaticObject(script);
  script->staticObject = statics;
  if (code != nullptr) code->staticObject = statics;
  method->prototype = Method_GetPrototype();
  // The collector has to be told of each object reference stored in the method, here the prototype
  // and below the statics.
  GC_WriteBarrier(method, method->prototype);
  method->functionName = script->name;
  method->staticObject = statics;
  if (statics != nullptr) GC_WriteBarrier(method, statics);
  if ((static_cast<uint32_t>(script->codeId) & kCodeIdConstructorBit) != 0) method->flags |= kObjectConstructor;
  if (context != nullptr) CScriptRef_SetBoundSelf(method, context);
  // A script with code is run through script, one without through its compiled entry.
  // Method_GetFunctionIndex relies on the same split to find the way back.
  if (code != nullptr) {
    method->script = script;
  } else {
    method->compiledEntry = reinterpret_cast<ScriptFunction>(Method_ScriptFunction(script));
  }
  return method;
}

// `method` given a function index.
void Method_FromNumber(RValue& result, int32_t f, QnObjectBase* context) {
  // Masking also makes the number non-negative: 0x1000005 becomes 5, and -1 becomes 0xFFFFFF.
  const int32_t i = f & kMethodIndexMask;
  // Only unbound requests may use the cache; with a context, each call needs its own object to
  // carry the binding. A hit therefore returns the same object every time.
  if (context == nullptr) {
    auto hit = Method_Cache().find(f);
    if (hit != Method_Cache().end()) {
      JS_KeepRooted(hit->second.function, &hit->second.rootedIn);
      Method_SetFunctionResult(result, hit->second.function);
      return;
    }
  }
  // Tested on f because the mask hides the sign. This and the other early returns below leave
  // result as the caller passed it.
  if (f == -1) return;
  // Low indices are built-ins. They are tried before the 0x1000000 test, so a number with that bit
  // still reaches a built-in when its low bits name one.
  if (i < Function_GetCount()) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(i);
    auto* function = static_cast<CScriptRef*>(JS_NewFunctionObject(entry->function, entry->argCount, false));
    if (function != nullptr) {
      Method_SetFunctionResult(result, function);
    } else {
      // The property model's services are not installed yet: a plain function object does.
      RValue_Free(&result);
      function = RValue_NewScriptRef(&result);
      result.flags = 1;
      function->nativeEntry = entry->function;
    }
    function->functionName = entry->name;
    if (context != nullptr) {
      CScriptRef_SetBoundSelf(function, context);
    } else {
      Method_CacheStore(f, function);
    }
    return;
  }
  if ((f & kMethodNotAnIndexBit) != 0) return;
  // Numbers from kScriptIdBase up are script ids, so kScriptIdBase + 3 is script 3; smaller ones
  // are taken as code indices.
  CScript* script = i >= kScriptIdBase ? Script_GetByIndex(i - kScriptIdBase) : Script_FindByCodeIndex(i);
  if (script == nullptr) {
    // An index that names nothing gives undefined: a method value without a callee would only
    // fail later, further from the mistake.
    if (i <= kExtensionIdBase || Extension_GetFunctionName(i - kExtensionIdBase) == nullptr) return;
    RValue_Free(&result);
    CScriptRef* function = RValue_NewScriptRef(&result);
    result.flags = 1;
    // The stored id is relative to kExtensionIdBase. The base itself was refused above, so the
    // smallest id that gets here is 1.
    function->extensionId = i - kExtensionIdBase;
    function->functionName = Extension_GetFunctionName(i - kExtensionIdBase);
    if (context != nullptr) {
      CScriptRef_SetBoundSelf(function, context);
    } else {
      Method_CacheStore(f, function);
    }
    return;
  }
  CScriptRef* method = Method_FromScript(result, script, context);
  if (context == nullptr) Method_CacheStore(f, method);
}

}  // namespace

// Afterwards the next unbound request for an index builds a new function object, so identity with
// objects handed out earlier is lost.
void Method_ResetCache() { Method_Cache().clear(); }

// Inverse of Method_FromNumber for scripts and built-ins, by linear search from the highest index
// down, so the highest one wins when several share a function. Gives -1 when nothing matches.
int32_t Method_GetFunctionIndex(const RValue* function) {
  const CScriptRef* method = RValue_GetFunctionObject(function);
  if (method == nullptr) return -1;
  if (method->compiledEntry != nullptr || method->script != nullptr) {
    for (int32_t i = Script_GetCount() - 1; i >= 0; --i) {
      CScript* script = Script_GetByIndex(i);
      if (script == nullptr) continue;
      // Scripts without code are compared by compiled function pointer, the others by the script
      // object itself.
      const bool same = script->GetCode() == nullptr
                            ? Method_ScriptFunction(script) == reinterpret_cast<void*>(method->compiledEntry)
                            : script == method->script;
      if (same) return kScriptIdBase + i;
    }
    return -1;
  }
  for (int32_t i = Function_GetCount() - 1; i >= 0; --i) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(i);
    // The null test keeps a function without a native entry from matching a table row whose
    // function is null.
    if (entry != nullptr && method->nativeEntry != nullptr && entry->function == method->nativeEntry) return i;
  }
  return -1;
}

VL_METHOD_BUILTIN(method) {
  if (argc < 2) return;
  QnObjectBase* context = nullptr;
  if (!Method_Context(self, other, args, &context)) return;
  if (RValue_Kind(&args[1]) == VALUE_OBJECT) {
    QnObjectBase* object = args[1].pObj;
    if (object == nullptr || object->objectKind != OBJECT_KIND_SCRIPTREF) return;
    auto* given = static_cast<CScriptRef*>(object);
    CScript* script = given->script;
    if (script == nullptr && given->compiledEntry != nullptr) {
      // A compiled function carries no script pointer, so its script is looked up from the entry
      // point; that lets it be bound anew like any other script.
      script = Script_FindByFunction(reinterpret_cast<const void*>(given->compiledEntry));
    }
    if (script == nullptr) {
      Method_SetFunctionResult(result, given);
      return;
    }
    // Always builds a new method and leaves the given one alone. The binding of the given method
    // is not carried over: with an undefined context the new one is unbound.
    Method_FromScript(result, script, context);
    return;
  }
  Method_FromNumber(result, QnGetInt32(args, 1), context);
}

VL_METHOD_BUILTIN(method_call) {
  if (argc < 1) {
    Error_Show("method_call : wrong number of arguments");
    return;
  }
  int32_t len = 0;
  const RefArray* array = nullptr;
  if (argc >= 2) {
    if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
      // Its payload is not an array: stop rather than read it as one.
      Error_Show("method_call : argument 1 must be an array");
      return;
    }
    array = args[1].pRefArray;
    // A null array counts as empty. Then n is 0 in both directions below, and items is never read.
    len = array != nullptr ? array->length : 0;
  }
  // Offset and count are widened to 64 bits so that adding the length, or negating the smallest
  // 32-bit count, cannot overflow.
  const int64_t offset = argc > 2 ? QnGetInt32(args, 2) : 0;
  const int64_t count = argc > 3 ? QnGetInt32(args, 3) : len;
  // The slice stays inside the array: a start before the first element begins at it, and a
  // downward slice from past the end begins at the last element.
  int64_t start = offset < 0 ? offset + len : offset;
  // With 5 elements, offset -2 starts at 3, offset -8 gives -3 and is raised to 0, and offset 10
  // is lowered to 5, one past the end.
  start = std::clamp<int64_t>(start, 0, len);
  int64_t step = 1;
  int64_t n = 0;
  if (count >= 0) {
    // With 5 elements, start 3 and count 5, n is 2: elements 3 and 4 are passed.
    n = std::min<int64_t>(count, len - start);
  } else {
    step = -1;
    // With 5 elements, offset 10 and count -3, start goes from 5 to 4 and n is 3, so elements 4, 3
    // and 2 are passed in that order. For an empty array start becomes -1 and n is 0.
    start = std::min<int64_t>(start, int64_t{len} - 1);
    n = start < 0 ? 0 : std::min<int64_t>(-count, start + 1);
  }
  // Counted copies, not pointers into the array: the callee may change the array (or write its
  // arguments) while it runs.
  std::vector<RValue> values(static_cast<size_t>(n));
  // Releases the copies on every way out, including an exception from the callee. It is declared
  // after values, so it is destroyed first, while the elements still exist.
  struct Release {
    std::vector<RValue>& values;
    ~Release() {
      for (RValue& v : values) RValue_FreeNoExcept(&v);
    }
  } release{values};
  for (int64_t k = 0; k < n; ++k) {
    RValue_InitUndefined(&values[static_cast<size_t>(k)]);
    RValue_CopyConstruct(&values[static_cast<size_t>(k)], &array->items[start + k * step]);
  }
  // The callee takes an array of pointers. They stay valid because values is not resized after
  // this point.
  std::vector<RValue*> pointers(static_cast<size_t>(n));
  for (size_t k = 0; k < pointers.size(); ++k) pointers[k] = &values[k];
  Method_CallValue(self, other, &result, static_cast<int>(n), &args[0], pointers.data());
}

VL_METHOD_BUILTIN(method_get_index) {
  (void)self, (void)other;
  if (argc < 1 || !JS_IsCallable(&args[0])) return;
  RValue_Free(&result);
  // A callable that matches no script or built-in still gives a script reference, holding index
  // -1.
  result.v64 = RefValue_Make(kRefTypeScript, Method_GetFunctionIndex(&args[0]));
  result.flags = 0;
  result.kind = VALUE_REF;
}

VL_METHOD_BUILTIN(method_get_self) {
  (void)self, (void)other;
  if (argc < 1 || !JS_IsCallable(&args[0])) return;
  const CScriptRef* method = RValue_GetFunctionObject(&args[0]);
  // An unbound method leaves result untouched.
  if (method == nullptr || RValue_Kind(&method->boundSelf) != VALUE_OBJECT || method->boundSelf.pObj == nullptr) return;
  QnObjectBase* bound = method->boundSelf.pObj;
  RValue_Free(&result);
  // Instances are returned as a reference holding their id, not as an object pointer; any other
  // bound object is returned directly.
  if (bound->objectKind == OBJECT_KIND_INSTANCE) {
    result.v64 = RefValue_Make(kRefTypeInstance, static_cast<CInstance*>(bound)->id);
    result.flags = 0;
    result.kind = VALUE_REF;
    return;
  }
  RValue_InitObject(&result, bound);
  result.flags = 0;
}

// ---- Weak references ------------------------------------------------------------------------------

namespace {
// Null means that the value is not a weak reference at all. One whose target is gone still comes
// back non-null, and callers must test target themselves.
const CWeakRef* Method_WeakRefOf(const RValue* v) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->objectKind != OBJECT_KIND_WEAKREF) return nullptr;
  return static_cast<const CWeakRef*>(v->pObj);
}
}  // namespace

VL_METHOD_BUILTIN(weak_ref_create) {
  if (argc != 1) {
    Error_Show("incorrect number of arguments to weak_ref_create");
    return;
  }
  QnObjectBase* target = nullptr;
  // An object is taken directly; anything else is read as an instance id and searched for.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr) {
    target = args[0].pObj;
  } else {
    target = Instance_FindFirst(self, other, QnGetInt32(args, 0));
  }
  if (target == nullptr) {
    Error_Show("invalid argument passed to weak_ref_create");
    return;
  }
  auto* weak = new CWeakRef();
  weak->Unregister(target);
  target->AddWeakRef(weak);
  RValue_Free(&result);
  RValue_InitObject(&result, weak);
  result.flags = 0;
}

VL_METHOD_BUILTIN(weak_ref_alive) {
  (void)self, (void)other;
  if (argc != 1) {
    Error_Show("incorrect number of arguments to weak_ref_alive");
    return;
  }
  const CWeakRef* weak = Method_WeakRefOf(&args[0]);
  // A value that is no weak reference leaves result untouched, which differs from the false given
  // for a dead target.
  if (weak == nullptr) return;
  RValue_Free(&result);
  RValue_InitBool(&result, weak->target != nullptr ? 1 : 0);
  result.flags = 0;
}

VL_METHOD_BUILTIN(weak_ref_any_alive) {
  (void)self, (void)other;
  if (argc < 1 || argc > 3) {
    Error_Show("incorrect number of arguments to weak_ref_any_alive");
    return;
  }
  if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
    Error_Show("first argument to weak_ref_any_alive is not an array");
    return;
  }
  const RefArray* array = args[0].pRefArray;
  if (array == nullptr || array->items == nullptr) {
    Error_Show("array passed to weak_ref_any_alive is invalid");
    return;
  }
  const int64_t len = array->length;
  const int64_t offset = argc > 1 ? QnGetInt32(args, 1) : 0;
  const int64_t count = argc > 2 ? QnGetInt32(args, 2) : len;
  // A negative offset does not count from the end: it shortens the range from 0.
  const int64_t start = std::max<int64_t>(offset, 0);
  // Offset -2 with count 5 starts at 0 and covers 3 elements.
  const int64_t m = offset < 0 ? count + offset : count;
  if (start >= len) return;
  // The range is cut at the end of the array: with 4 elements, start 1 and count 10, n is 3.
  const int64_t n = start + m < len ? m : len - start;
  if (n <= 0) return;
  bool alive = false;
  bool allWeak = true;
  for (int64_t i = start; i < start + n; ++i) {
    const CWeakRef* weak = Method_WeakRefOf(&array->items[i]);
    if (weak == nullptr) {
      // One element that is not a weak reference makes the whole answer undefined, even if a live
      // one was found.
      allWeak = false;
    } else if (weak->target != nullptr) {
      alive = true;
    }
  }
  RValue_Free(&result);
  RValue_InitBool(&result, alive ? 1 : 0);
  result.flags = 0;
  // Replaces the kind of the boolean just stored, so this has to come after RValue_InitBool.
  if (!allWeak) result.kind = VALUE_UNDEFINED;
}
