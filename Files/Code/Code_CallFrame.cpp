// Code_CallFrame: the call services of compiled code and the interpreter (see the header).
#include "Files/Code/Code_CallFrame.h"

#include <cstring>
#include <memory>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Table.h"
#include "Files/Option/Option.h"
#include "Files/Script/Script_Table.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// Turns function values, script references and plain indices into running calls, and keeps the
// bookkeeping those calls share. Method_CallValue is the centre: an index first goes through
// Method_FromFunctionIndex, then the method is dispatched to its compiled entry, to an extension
// or to Method_Invoke. Argument copies go through VM_CopyRefPart, which reads the top of the owner
// stack, so an owner has to be pushed before values are copied on its behalf. The constructor
// prologue relies on g_PendingNewCount having been raised before it runs. The text conversions and
// the breakpoint table stand apart from this path.
int32_t g_PendingNewCount = 0;

namespace {

constexpr const char* kLocalsClassName = "Locals";
constexpr int32_t kStaticCacheInitialSlots = 8;
// Shared by the three refusals in Method_CallValue: a reference that is not a script, an index
// that names nothing, and a value without a function object.
constexpr const char* kNotAMethod = "argument is not a method, unable to call";
// The longest text a string record holds (bit 31 of its length word marks static text).
constexpr int64_t kRefStringLengthLimit = 0x7FFFFFFF;

// Static objects by script index; null answers are kept too, so a miss is searched once.
CHashMap<int32_t, QnObjectBase*> g_staticCache{};

// One array owner: the stamp given to unstamped arrays and the object passed to the write barrier
// as holder. The holder is a plain pointer; this entry does not root it.
struct OwnerEntry {
  int64_t stamp;
  QnObjectBase* holder;
};
// Entries at g_ownerCount and above are leftovers of earlier pushes and must not be read.
std::unique_ptr<OwnerEntry[]> g_ownerStack;
int32_t g_ownerCount = 0;
int32_t g_ownerCapacity = 0;

VMBreakpoint g_breakpoints[kBreakpointCount] = {};
bool g_breakpointsReady = false;

// The zeroed table has null addresses, which do not equal kBreakpointFree, so every entry would
// look taken. Each function that reads the table therefore calls this first, and the entries are
// marked free once.
void Breakpoints_EnsureReady() {
  if (g_breakpointsReady) return;
  g_breakpointsReady = true;
  VMDebug_ClearBreakpoints();
}

// The static object of a code object with that index in the global list, made on first use.
QnObjectBase* CallFrame_CodeStaticObject(int32_t index) {
  // A linear walk that ends at the first code object with the index. The object made is stored in
  // the code object itself, so a later search finds the same one even after the cache is dropped.
  for (CCode* code = g_CodeList; code != nullptr; code = code->next) {
    if (code->index != index) continue;
    if (code->staticObject == nullptr) code->staticObject = Code_NewMethodObject();
    return code->staticObject;
  }
  return nullptr;
}

// The argument copies of a call through Method_Invoke: each takes its references, and all are
// released when the call ends, also when it throws.
class CallFrameArgCopies {
 public:
  // A count of zero or less allocates nothing, and Get then returns null. Null argument pointers
  // become undefined values, so the callee receives a contiguous block without gaps.
  CallFrameArgCopies(int count, RValue** args) : count_(count > 0 ? count : 0) {
    if (count_ == 0) return;
    values_ = std::make_unique<RValue[]>(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i) {
      if (args != nullptr && args[i] != nullptr) {
        VM_CopyRefPart(&values_[i], args[i]);
      } else {
        RValue_InitUndefined(&values_[i]);
        values_[i].flags = 0;
      }
    }
  }
  ~CallFrameArgCopies() {
    for (int i = 0; i < count_; ++i) RValue_FreeNoExcept(&values_[i]);
  }
  CallFrameArgCopies(const CallFrameArgCopies&) = delete;
  CallFrameArgCopies& operator=(const CallFrameArgCopies&) = delete;
  RValue* Get() { return values_.get(); }

 private:
  int count_;
  std::unique_ptr<RValue[]> values_;
};

// Releases a temporary value when the scope ends.
class CallFrameTempValue {
 public:
  CallFrameTempValue() {
    RValue_InitUndefined(&value);
    value.flags = 0;
  }
  ~CallFrameTempValue() { RValue_FreeNoExcept(&value); }
  // A bitwise copy would hold the same reference without counting it, and both destructors would
  // release it.
  CallFrameTempValue(const CallFrameTempValue&) = delete;
  CallFrameTempValue& operator=(const CallFrameTempValue&) = delete;
  RValue value;
};

bool CallFrame_IsNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

}  // namespace

// ---- Pending new and constructors -------------------------------------------------------------------

void VM_CheckConstructorCall(QnObjectBase* self, QnObjectBase* prototype) {
  // With new the counter goes from 1 to 0 and nothing is reported; a direct call takes it from 0
  // to -1. For a child constructor it goes from 1 up to 2, the parent's prologue lowers it to 1
  // and the child's own to 0. After a report the prototype is still set.
  if (--g_PendingNewCount < 0) {
    Error_Show("calling a constructor directly - constructors should only be called using new\n");
  }
  if (self == nullptr) return;
  // A child constructor runs its parent's on the same struct, before or after its own prologue as
  // its compiler chose: the struct keeps the more derived static object, whose chain holds the
  // parent's, whichever prologue runs last.
  for (const QnObjectBase* p = self->prototype; p != nullptr; p = p->prototype) {
    if (p == prototype) return;
  }
  self->prototype = prototype;
  // The collector has to learn of the new link from self to the prototype, as the field is
  // assigned directly.
  GC_WriteBarrier(self, prototype);
}

// ---- Objects of calls -------------------------------------------------------------------------------

QnObjectBase* VM_CreateLocals(int32_t count) {
  // A function without locals gets no object, so callers must be ready for null.
  if (count <= 0) return nullptr;
  QnObjectBase* locals = QnObjectBase_Alloc(count, VALUE_UNSET, OBJECT_KIND_PLAIN);
  locals->className = kLocalsClassName;
  locals->prototype = nullptr;
  return locals;
}

QnObjectBase* RValue_NewObject(RValue* value) {
  // The size is taken from the global count at this moment, so the object has room for the
  // variables known when it is made.
  QnObjectBase* object = QnObjectBase_Alloc(g_UserInstanceVariableCount, VALUE_UNSET, OBJECT_KIND_PLAIN);
  RValue_InitObject(value, object);
  value->flags = 0;
  return object;
}

CScriptRef* RValue_NewScriptRef(RValue* value) {
  auto* method = new CScriptRef();
  RValue_InitObject(value, method);
  value->flags = 0;
  return method;
}

// The compiled entry alone makes the method callable. The script is then looked up by the
// function's address; when none has it, the method keeps its entry and bound self but gets neither
// the constructor flag nor a static object from here.
void RValue_NewMethod(RValue* value, ScriptFunction function, QnObjectBase* boundSelf) {
  CScriptRef* method = RValue_NewScriptRef(value);
  if (boundSelf != nullptr) CScriptRef_SetBoundSelf(method, boundSelf);
  method->compiledEntry = function;
  CScript* script = Script_FindByFunction(reinterpret_cast<const void*>(function));
  if (script == nullptr) return;
  if ((static_cast<uint32_t>(script->codeId) & kCodeIdConstructorBit) != 0) method->flags |= kObjectConstructor;
  method->staticObject = Script_GetStaticObject(script);
  GC_WriteBarrier(method, method->staticObject);
}

QnObjectBase* Code_GetStaticObject(int32_t id) {
  if (id < kScriptIdBase) return nullptr;
  // The cache and both searches use the index without the base: id 100003 becomes index 3. Scripts
  // are asked first, and code objects only when no script has the index.
  const int32_t index = id - kScriptIdBase;
  if (g_staticCache.entries == nullptr) g_staticCache.Reset(kStaticCacheInitialSlots);
  if (QnObjectBase** cached = g_staticCache.Find(index)) return *cached;
  QnObjectBase* found = nullptr;
  if (CScript* script = Script_GetByIndex(index)) {
    found = Script_GetStaticObject(script);
  } else {
    found = CallFrame_CodeStaticObject(index);
  }
  // Inserted only after both searches, so a null stored here means that neither a script nor a
  // code object answered.
  g_staticCache.Insert(index, found);
  return found;
}

void Code_ResetStaticObjects() { g_staticCache.Release(); }

bool Method_FromFunctionIndex(RValue* value, int32_t index) {
  const bool builtIn = index >= 0 && index < Function_GetCount();
  // Extensions are tested before scripts because their ids also lie above the script base. Id
  // 500001 is an extension function if a name exists for it; otherwise it can still be accepted as
  // a script id.
  const bool extension = index > kExtensionIdBase && Extension_GetFunctionName(index - kExtensionIdBase) != nullptr;
  const bool script = !extension && index >= kScriptIdBase && Script_Exists(index);
  if (!builtIn && !extension && !script) return false;
  if (g_MethodBuiltin != nullptr) {
    // The built-in takes the self to bind and the function index, here undefined and the index as
    // a real. The value is set to undefined first so that the built-in writes over a valid result.
    RValue args[2];
    RValue_InitUndefined(&args[0]);
    RValue_InitRealFromInt(&args[1], index);
    args[0].flags = args[1].flags = 0;
    RValue_InitUndefined(value);
    value->flags = 0;
    g_MethodBuiltin(*value, nullptr, nullptr, 2, args);
    return true;
  }
  // Without the method built-in, the same method value made here: unbound, its callee by kind.
  if (script) {
    CScript* record = Script_GetByIndex(index - kScriptIdBase);
    LinkScriptRow* row = record != nullptr ? record->linkRow : nullptr;
    // The script's own link row is preferred. Failing that, the row is looked up by code id, with
    // the constructor bit masked off because it is a flag and not part of the id.
    if (row == nullptr && record != nullptr) row = CompiledLink_ScriptRow(static_cast<int32_t>(static_cast<uint32_t>(record->codeId) & ~kCodeIdConstructorBit));
    // Answered before the value is written, which keeps the promise that a refused index leaves it
    // untouched.
    if (row == nullptr || row->function == nullptr) return false;
    RValue_NewMethod(value, reinterpret_cast<ScriptFunction>(row->function), nullptr);
    return true;
  }
  CScriptRef* method = RValue_NewScriptRef(value);
  if (builtIn) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(index);
    method->nativeEntry = entry->function;
    method->functionName = entry->name;
  } else {
    // Stored relative to the extension base, so 500001 becomes 1. Method_CallValue passes this
    // number to Extension_Call and takes zero or more as the sign of an extension method.
    method->extensionId = index - kExtensionIdBase;
    method->functionName = Extension_GetFunctionName(index - kExtensionIdBase);
  }
  return true;
}

RValue* Method_CallValue(QnObjectBase* self, QnObjectBase* other, RValue* result, int count, const RValue* function,
                         RValue** args) {
  const uint32_t kind = RValue_Kind(function);
  // The type id sits in the high half of the payload. For 0x01000005000186A3 that is 0x1000005, a
  // script, and the low half is index 100003. References of other types are refused here, before
  // their index could be mistaken for a function.
  if (kind == VALUE_REF && static_cast<int32_t>(static_cast<uint64_t>(function->v64) >> 32) != kRefTypeScript) {
    Error_Show("%s", kNotAMethod);
    return result;
  }
  // Owns the method made from an index until the call returns or throws; it stays undefined when
  // the caller passed a method value.
  CallFrameTempValue made;
  const RValue* callee = function;
  const bool fromNumber = kind == VALUE_REF || CallFrame_IsNumberKind(kind);
  if (fromNumber) {
    const int32_t index = kind == VALUE_REF ? function->v32 : RValue_ToInt32(function);
    RValue_Free(&made.value);
    if (!Method_FromFunctionIndex(&made.value, index)) {
      // Puts the temporary back into a known state, so its destructor has nothing to release.
      RValue_InitUndefined(&made.value);
      made.value.flags = 0;
      Error_Show("attempting to call invalid function with script index %d", index);
      Error_Show("%s", kNotAMethod);
      return result;
    }
    callee = &made.value;
  }
  CScriptRef* method = RValue_GetFunctionObject(callee);
  if (method == nullptr) {
    Error_Show("%s", kNotAMethod);
    return result;
  }
  // The function may be the same value as the result, so releasing the result could drop the last
  // reference to the method. The method is fetched and rooted first, and the function value is not
  // read again after this.
  GCRootScope keepMethod(method);
  RValue_Free(result);
  RValue_InitUndefined(result);
  result->flags = 0;
  if (RValue_Kind(&method->boundSelf) == VALUE_OBJECT && method->boundSelf.pObj != nullptr) {
    // Other must be taken before self is overwritten. If A calls a method bound to B while other
    // is C, the method runs with self B and other A when the option is on, or other C when it is
    // off. Methods made from an index leave other alone.
    if (!fromNumber && g_Options.boundMethodCallerAsOther) other = self;
    self = method->boundSelf.pObj;
  }
  // Compiled entries take the caller's argument pointers directly, so no copies are made on this
  // path.
  if (method->compiledEntry != nullptr) {
    method->compiledEntry(self, other, result, count, args);
    return result;
  }
  // The remaining callees want one contiguous block of values. The copies hold their own
  // references for the length of the call.
  CallFrameArgCopies values(count, args);
  // The extension route is taken only when the method has neither a native entry nor a script;
  // every other method goes to Method_Invoke.
  if (method->extensionId >= 0 && method->nativeEntry == nullptr && method->script == nullptr) {
    Extension_Call(self, other, method->extensionId, count, values.Get(), result);
  } else {
    Method_Invoke(self, other, result, method, count, values.Get());
  }
  return result;
}

// ---- Array owners -----------------------------------------------------------------------------------

void VMOwnerStack_Push(int64_t stamp, QnObjectBase* holder) {
  // Capacity starts at 16 and doubles, so the 17th nested owner moves the stack to 32 entries.
  // Growing replaces the block, so pointers to entries do not survive a push.
  if (g_ownerCount == g_ownerCapacity) {
    const int32_t capacity = g_ownerCapacity == 0 ? 16 : g_ownerCapacity * 2;
    auto grown = std::make_unique<OwnerEntry[]>(static_cast<size_t>(capacity));
    for (int32_t i = 0; i < g_ownerCount; ++i) grown[i] = g_ownerStack[i];
    g_ownerStack = std::move(grown);
    g_ownerCapacity = capacity;
  }
  g_ownerStack[g_ownerCount++] = OwnerEntry{stamp, holder};
}

void VMOwnerStack_Pop() {
  // The capacity is kept for later calls, and an extra pop on an empty stack does nothing.
  if (g_ownerCount > 0) --g_ownerCount;
}

int32_t VMOwnerStack_Count() { return g_ownerCount; }

// ---- Value operations -------------------------------------------------------------------------------

void VM_CopyRefPart(RValue* destination, const RValue* source) {
  // The destination's old content is overwritten without being released, so it must hold nothing
  // that needs a release. The bits are copied first, then the reference is counted by kind.
  RValue_CopyBits(destination, source);
  const OwnerEntry* top = g_ownerCount > 0 ? &g_ownerStack[g_ownerCount - 1] : nullptr;
  switch (RValue_Kind(source)) {
    case VALUE_STRING:
      if (source->pRefString != nullptr) ++source->pRefString->count;
      break;
    case VALUE_ARRAY: {
      RefArray* array = source->pRefArray;
      if (array == nullptr) break;
      // Array counts are kept only while copy-on-write is on; releases follow the same rule.
      if (g_ArrayCopyOnWrite) {
        ++array->count;
        // The first owner wins: an array with stamp 0 copied while the top has stamp 7 gets 7, and
        // a later copy under stamp 9 leaves it at 7.
        if (array->ownerStamp == 0 && top != nullptr) array->ownerStamp = top->stamp;
      }
      // Without a holder the store still reaches the barrier: a cycle that is marking must see it.
      GC_WriteBarrier(top != nullptr ? top->holder : nullptr, array->owner);
      break;
    }
    case VALUE_OBJECT:
      if (source->pObj != nullptr) GC_WriteBarrier(top != nullptr ? top->holder : nullptr, source->pObj);
      break;
    default:
      break;
  }
}

// A record the allocator refuses leaves *record null, which every reader takes for the empty
// string; a refused text leaves the record empty. Either way the allocator has reported it.
bool RefString_NewSized(RefString** record, int32_t length) {
  // Negative lengths are treated as 0. The buffer has one byte more than the length for the
  // terminator, so length 5 takes 6 bytes; the caller fills in the first 5.
  if (length < 0) length = 0;
  auto* made = static_cast<RefString*>(VL_ALLOC(sizeof(RefString)));
  *record = made;
  if (made == nullptr) return false;
  auto* text = static_cast<char*>(VL_ALLOC_RAW(static_cast<size_t>(length) + 1));
  if (text == nullptr) length = 0;
  if (text != nullptr) text[length] = '\0';
  made->text = text;
  made->count = 1;
  made->length = length;
  return text != nullptr;
}

void RefString_NewCopy(RefString** record, const char* text) {
  if (text == nullptr) {
    auto* made = static_cast<RefString*>(VL_ALLOC(sizeof(RefString)));
    if (made != nullptr) {
      made->text = nullptr;
      made->count = 1;
      made->length = 0;
    }
    *record = made;
    return;
  }
  const size_t length = strlen(text);
  // The terminator is already written by RefString_NewSized, so only the text is copied, and only
  // when a buffer exists. The cast is needed because the record exposes its text as const.
  if (RefString_NewSized(record, static_cast<int32_t>(length))) memcpy(const_cast<char*>((*record)->text), text, length);
}

void RefString_Append(RefString** holder, const RefString* other) {
  // Sized in 64 bits: two long texts must not add up to a short (or negative) length. A record
  // the holder alone owns grows in place, so a run of appends stays linear.
  const RefString* old = *holder;
  const int64_t a = old != nullptr && old->text != nullptr ? RefString_Length(old) : 0;
  const int64_t b = other != nullptr && other->text != nullptr ? RefString_Length(other) : 0;
  // For example, 2,000,000,000 and 200,000,000 bytes add up to 2,200,000,000, above the limit of
  // 2,147,483,647. The append is reported and the holder keeps its old text.
  if (a + b > kRefStringLengthLimit) {
    Error_Show("unable to add strings: result longer than %lld bytes", static_cast<long long>(kRefStringLengthLimit));
    return;
  }
  RefString_AppendBytes(holder, b > 0 ? other->text : "", static_cast<size_t>(b));
}

bool String_ToBool(const char* text, bool report, bool* failed) {
  *failed = false;
  double number = 0.0;
  // Numbers are tried before words, and the threshold is strict: 0.5 gives false and 0.6 gives
  // true, while negative numbers give false. The words true and false match in any letter case.
  if (text != nullptr && String_ParseReal(text, &number)) return number > 0.5;
  if (text != nullptr && strcasecmp(text, "true") == 0) return true;
  if (text != nullptr && strcasecmp(text, "false") == 0) return false;
  *failed = true;
  if (report) Error_Show("unable to convert string \"%s\" to bool", text != nullptr ? text : "");
  return false;
}

double String_ToReal(const char* text, bool report, bool* failed) {
  *failed = false;
  double number = 0.0;
  // Callers must look at failed to tell text that reads as zero from text that is no number, since
  // both return 0. Null text counts as a failure and is reported as empty.
  if (text != nullptr && String_ParseReal(text, &number)) return number;
  *failed = true;
  if (report) Error_Show("unable to convert string \"%s\" to float", text != nullptr ? text : "");
  return 0.0;
}

int64_t String_ToInt64(const char* text, bool report, bool* failed) {
  *failed = false;
  int64_t number = 0;
  if (text != nullptr && String_ParseInt64(text, &number)) return number;
  *failed = true;
  if (report) Error_Show("unable to convert string \"%s\" to int64", text != nullptr ? text : "");
  return 0;
}

// ---- Breakpoints ------------------------------------------------------------------------------------

VMBreakpoint* VMDebug_BreakpointTable() {
  Breakpoints_EnsureReady();
  return g_breakpoints;
}

void VMDebug_ClearBreakpoints() {
  // Set here as well, so a direct call counts as the setup and a later Breakpoints_EnsureReady
  // does not wipe entries added since.
  g_breakpointsReady = true;
  // Saved words are dropped without being written back. Code that has been patched needs
  // VMDebug_RemoveAllBreakpoints first, while the table still knows the words.
  for (VMBreakpoint& b : g_breakpoints) b = VMBreakpoint{0, kBreakpointFree, 0, nullptr};
}

void VMDebug_AddBreakpoint(uint32_t* address, int32_t conditionSize, const uint8_t* condition) {
  Breakpoints_EnsureReady();
  if (address == nullptr || address == kBreakpointFree) return;
  // The whole table is searched for the address before a free entry is chosen, because a free
  // entry can come before the one that already holds it. A second entry could save the break word
  // as if it were the original code.
  for (const VMBreakpoint& b : g_breakpoints) {
    if (b.address == address) return;
  }
  for (VMBreakpoint& b : g_breakpoints) {
    if (b.address != kBreakpointFree) continue;
    // The word is read now, so the address must be readable and must still hold its original code.
    // The condition is kept as a pointer and not copied, so its bytes must outlive the entry.
    b = VMBreakpoint{*address, address, conditionSize, condition};
    return;
  }
}

void VMDebug_RemoveBreakpoint(uint32_t* address) {
  Breakpoints_EnsureReady();
  for (VMBreakpoint& b : g_breakpoints) {
    if (b.address != address) continue;
    // Only the table entry changes; the word in the code is left as it is. Once freed, the entry
    // is skipped by VMDebug_RemoveAllBreakpoints, so a patched word has to be restored before this
    // call.
    b.address = kBreakpointFree;
    b.savedWord = 0;
    return;
  }
}

void VMDebug_RemoveAllBreakpoints() {
  Breakpoints_EnsureReady();
  for (int32_t i = kBreakpointCount - 1; i >= 0; --i) {
    // Free entries are skipped because their address is a marker and not memory. As the entries
    // stay, a second call writes the same words again.
    if (g_breakpoints[i].address != kBreakpointFree) *g_breakpoints[i].address = g_breakpoints[i].savedWord;
  }
}
