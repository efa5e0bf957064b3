// Code_Function: the built-in function registry (see the header).
#include "Files/Code/Code_Function.h"

#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Table.h"
#include "Platform/Assert.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kFunctionMapInitialSlots = 8;
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// A registered name as a map key: the registration's static text, compared by its bytes.
struct FunctionNameKey {
  const char* text;
  bool operator==(const FunctionNameKey& other) const {
    return text == other.text || (text != nullptr && other.text != nullptr && strcmp(text, other.text) == 0);
  }
};

}  // namespace

template <>
struct CHashKeyTraits<FunctionNameKey> {
  static uint32_t Hash(FunctionNameKey key) {
    uint64_t h = kFnvOffsetBasis;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key.text); p != nullptr && *p != 0; ++p) {
      h ^= *p;
      h *= kFnvPrime;
    }
    return Hash_NonZero(static_cast<uint32_t>(h ^ (h >> 32)));
  }
};

namespace {

BuiltinFunctionEntry* g_functionTable = nullptr;
int32_t g_functionCapacity = 0;
CHashMap<FunctionNameKey, int32_t> g_functionNames{0, 0, -1, 0, nullptr};
// One byte per table entry, set once Function_NotAvailable has spoken for it; grows on demand.
uint8_t* g_notAvailableSpoken = nullptr;
int32_t g_notAvailableSpokenCount = 0;

// Restores the current-function global however the built-in leaves (script exceptions unwind
// through built-ins that call back into scripts).
struct CurrentFunctionScope {
  const BuiltinFunctionEntry* saved;
  explicit CurrentFunctionScope(const BuiltinFunctionEntry* entry) : saved(g_CurrentFunction) {
    g_CurrentFunction = entry;
  }
  ~CurrentFunctionScope() { g_CurrentFunction = saved; }
  CurrentFunctionScope(const CurrentFunctionScope&) = delete;
  CurrentFunctionScope& operator=(const CurrentFunctionScope&) = delete;
};

// The borrowed copies of a call's arguments: on the stack for short lists, else one heap block.
// The caller still owns every value, so the built-in must leave each copy as it was lent: one that
// released or replaced its copy would have the caller release the value a second time. Debug builds
// keep the lent bits and check that after the call.
class BorrowedArgs {
 public:
  BorrowedArgs(int argc, RValue** args) : count_(argc > 0 && args != nullptr ? argc : 0) {
    values_ = count_ <= kFunctionStackArgs ? stack_ : static_cast<RValue*>(VL_ALLOC(sizeof(RValue) * static_cast<size_t>(count_)));
    for (int i = 0; i < count_; ++i) RValue_CopyBits(&values_[i], args[i]);
    // A built-in of a variable argument count may read an optional argument past what it was
    // given: the unused slots read as the number 0, never as what an earlier call left on the stack
    // (a string or struct that call's caller has since released).
    if (values_ == stack_ && count_ < kFunctionStackArgs)
      std::memset(static_cast<void*>(stack_ + count_), 0, sizeof(RValue) * static_cast<size_t>(kFunctionStackArgs - count_));
#ifndef NDEBUG
    std::memcpy(lent_, static_cast<const void*>(values_), sizeof(RValue) * static_cast<size_t>(LentChecked()));
#endif
  }
  ~BorrowedArgs() {
    if (values_ != stack_) VL_FREE(values_);
  }
  BorrowedArgs(const BorrowedArgs&) = delete;
  BorrowedArgs& operator=(const BorrowedArgs&) = delete;
  int Count() const { return count_; }
  RValue* Values() { return values_; }
  bool LeftAsLent() const {
#ifndef NDEBUG
    return std::memcmp(values_, lent_, sizeof(RValue) * static_cast<size_t>(LentChecked())) == 0;
#else
    return true;  // the check's condition still compiles where the check does not run
#endif
  }

 private:
  int count_;
  RValue* values_;
  RValue stack_[kFunctionStackArgs];
#ifndef NDEBUG
  // The check covers the arguments of a short list: a copy per call on the heap would slow every
  // debug and sanitizer run's built-in calls.
  int LentChecked() const { return count_ < kFunctionStackArgs ? count_ : kFunctionStackArgs; }
  unsigned char lent_[sizeof(RValue) * kFunctionStackArgs];
#endif
};

void Result_SetUndefined(RValue& result) {
  if (RValue_IsManagedKind(RValue_Kind(&result))) RValue_FreeManaged(&result);
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_UNDEFINED;
}

}  // namespace

const BuiltinFunctionEntry* g_CurrentFunction = nullptr;
int32_t g_FunctionCount = 0;
BuiltinFunction g_StringFunction = nullptr;

const char* FunctionRecord_GetName(const BuiltinFunctionEntry* entry) {
  if (entry == nullptr || entry->name == nullptr) return "Unknown Function";
  return entry->name;
}

void Function_Add(const char* name, BuiltinFunction function, int32_t argCount, bool /*registrationFlag*/) {
  if (g_FunctionCount >= g_functionCapacity) {
    g_functionCapacity += kFunctionTableGrowth;
    g_functionTable = static_cast<BuiltinFunctionEntry*>(
        VL_REALLOC(g_functionTable, sizeof(BuiltinFunctionEntry) * static_cast<size_t>(g_functionCapacity)));
  }
  g_functionTable[g_FunctionCount] = BuiltinFunctionEntry{name, function, argCount};
  ++g_FunctionCount;
  if (g_functionNames.entries == nullptr) g_functionNames.Reset(kFunctionMapInitialSlots);
  if (g_functionNames.Find(FunctionNameKey{name}) != nullptr)
    Error_Show("Function_Add being called twice for the same function name %s", name != nullptr ? name : "");
  g_functionNames.Insert(FunctionNameKey{name}, g_FunctionCount - 1);
}

void Function_AddNotAvailable(const char* name, int32_t argCount) { Function_Add(name, Function_NotAvailable, argCount); }

void Function_NotAvailable(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // Only calls through the table name an entry; anything else has no name to speak for.
  const BuiltinFunctionEntry* entry = g_CurrentFunction;
  if (entry == nullptr || entry < g_functionTable || entry >= g_functionTable + g_FunctionCount) return;
  const int32_t index = static_cast<int32_t>(entry - g_functionTable);
  if (index >= g_notAvailableSpokenCount) {
    const int32_t count = g_functionCapacity;
    g_notAvailableSpoken = static_cast<uint8_t*>(VL_REALLOC(g_notAvailableSpoken, static_cast<size_t>(count)));
    memset(g_notAvailableSpoken + g_notAvailableSpokenCount, 0, static_cast<size_t>(count - g_notAvailableSpokenCount));
    g_notAvailableSpokenCount = count;
  }
  if (g_notAvailableSpoken[index] != 0) return;
  g_notAvailableSpoken[index] = 1;
  g_DebugConsole->Output("%s() is not available yet\n", FunctionRecord_GetName(entry));
}

void Function_Replace(const char* name, BuiltinFunction function) {
  const int32_t index = Function_FindBuiltIn(name);
  if (index >= 0) g_functionTable[index].function = function;
}

int32_t Function_FindBuiltIn(const char* name) {
  if (name == nullptr) return -1;
  const int32_t* index = g_functionNames.Find(FunctionNameKey{name});
  return index != nullptr ? *index : -1;
}

const BuiltinFunctionEntry* Function_GetEntry(int32_t index) {
  if (index < 0 || index >= g_FunctionCount) return nullptr;
  return &g_functionTable[index];
}

RValue& Function_CallByIndex(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc, int32_t index,
                             RValue** args) {
  BorrowedArgs borrowed(argc, args);
  Result_SetUndefined(result);
  // The loader resolves an extension function's name to its id above the extension base; an id
  // that names no callable function is reported like any index without a built-in.
  if (index > kExtensionIdBase &&
      Extension_Call(self, other, index - kExtensionIdBase, borrowed.Count(), borrowed.Values(), &result))
    return result;
  const BuiltinFunctionEntry* entry = Function_GetEntry(index);
  if (entry == nullptr || entry->function == nullptr) {
    // The loader leaves -1 in the record of a name this runner has no built-in for.
    Error_Show("Calling a built-in function that this runner does not have (function index %d)", index);
    return result;
  }
  CurrentFunctionScope scope(entry);
  entry->function(result, self, other, borrowed.Count(), borrowed.Values());
  VL_ASSERT(borrowed.LeftAsLent());
  return result;
}

RValue& Function_CallString(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc, RValue** args) {
  BorrowedArgs borrowed(argc, args);
  Result_SetUndefined(result);
  if (g_StringFunction == nullptr) {
    Error_Show("Calling a built-in function that this runner does not have (string)");
    return result;
  }
  g_StringFunction(result, self, other, borrowed.Count(), borrowed.Values());
  VL_ASSERT(borrowed.LeftAsLent());
  return result;
}

void Function_FreeTable() {
  VL_FREE(g_functionTable);
  g_functionTable = nullptr;
  g_functionCapacity = 0;
  g_FunctionCount = 0;
  // The map goes too: indices into a freed table must not resolve, and registering the same
  // names again after a restart is not a duplicate.
  if (g_functionNames.entries != nullptr) g_functionNames.Release();
  g_StringFunction = nullptr;
  VL_FREE(g_notAvailableSpoken);
  g_notAvailableSpoken = nullptr;
  g_notAvailableSpokenCount = 0;
}
