// Code_Function: the built-in function registry (see the header).
#include "Files/Code/Code_Function.h"

#include <cstdint>
#include <cstring>
#include <new>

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

// The argument lists of this thread's calls, in a block of two regions.
//
// The outermost region takes the list of a call by index made while no built-in runs (compiled
// code calling a built-in: nearly every call), when that list is short. A null g_CurrentFunction
// says the region is free (calls are made on the main thread only, so the global speaks for this
// thread's block), and the call must touch that global anyway, so it reads and writes nothing else
// to find its place. Whenever no such call is in progress the region holds zero bits
// throughout: the call clears its own slots as it ends, which costs a short list less than any
// record of what it left would.
//
// Every other list (nested calls, long lists, the other call paths) goes in the stacked region,
// one after another from its start. state tells where they end: kArgsInProgress plus the slot after
// the last list while any such call is in progress, and past that every slot holds zero bits,
// which read as the number 0. While none is, state is how many slots from the start may still hold
// the last finished call's values, the rest being zero: the next call overwrites what it can and
// clears only the rest. Zero-initialised, like any thread's block.
constexpr int32_t kArgsInProgress = 1 << 30;
constexpr int32_t kOutermostListMax = 4;
constexpr int32_t kOutermostSlots = kOutermostListMax + kFunctionStackArgs;
constexpr int32_t kStackedSlots = kFunctionArgBlockSlots - kOutermostSlots;
struct FunctionArgBlock {
  // Ahead of the slots, on a cache line of its own: the first list's slots then differ from it in
  // their offset within a 4 KiB page, so a built-in's read of them is not held up behind the call's
  // store to it (which the processor would take for the same address).
  alignas(64) int32_t state;
#ifndef NDEBUG
  bool outermostInUse;  // checks that a null g_CurrentFunction really means the region is free
#endif
  alignas(64) RValue outermost[kOutermostSlots];
  RValue slots[kStackedSlots];
};
thread_local FunctionArgBlock t_argBlock;

// The list of every call given no arguments: zero bits throughout, in read-only memory, so that a
// built-in that wrote into it stops at the write instead of changing what every later call given
// none reads.
const RValue g_noArguments[kFunctionStackArgs] = {};
RValue* NoArguments() { return const_cast<RValue*>(g_noArguments); }

#ifndef NDEBUG
// Whether a callee left the first `checked` of its `count` values as they were lent, and the zero
// slots past them all zero bits: what every list's debug check asks.
bool Args_LeftAsLent(const RValue* values, const unsigned char* lent, int checked, int count) {
  if (std::memcmp(values, lent, sizeof(RValue) * static_cast<size_t>(checked)) != 0) return false;
  static const unsigned char kZero[sizeof(RValue) * kFunctionStackArgs] = {};
  return std::memcmp(values + count, kZero, sizeof kZero) == 0;
}
#endif

// The borrowed copies of a call's arguments, in the thread's block when they fit there with their
// zero slots after them, else in a heap block that has them. The caller still owns every value, so
// the built-in must leave each copy as it was lent (one that released or replaced its copy would
// have the caller release the value a second time) and write nothing past them (the zero slots are
// the next call's). Debug builds keep the lent bits and check both after the call.
class BorrowedArgs {
 public:
  // From compiled code's pointers to its values.
  BorrowedArgs(int argc, RValue* const* args) : count_(argc > 0 && args != nullptr ? argc : 0) {
    Place();
    // A long list's copy is most of what its call costs, and the loop's own counting was nearly half
    // the copy's instructions: unrolled, a list of 16 costs about what a list on the stack did.
#pragma GCC unroll 4
    for (int i = 0; i < count_; ++i) RValue_CopyBits(&values_[i], args[i]);
    NoteLent();
  }
  // From argc values one after another, at any alignment.
  BorrowedArgs(int argc, const void* values) : count_(argc > 0 && values != nullptr ? argc : 0) {
    Place();
    if (count_ > 0) std::memcpy(static_cast<void*>(values_), values, sizeof(RValue) * static_cast<size_t>(count_));
    NoteLent();
  }
  // A native library's list: never the shared list of no arguments, however few it is given.
  struct ForeignTag {};
  BorrowedArgs(ForeignTag, int argc, const void* values) : count_(argc > 0 && values != nullptr ? argc : 0) {
    values_ = PlaceElsewhere(count_);
    if (count_ > 0) std::memcpy(static_cast<void*>(values_), values, sizeof(RValue) * static_cast<size_t>(count_));
    NoteLent();
  }
  ~BorrowedArgs() {
    if (values_ == NoArguments()) return;
    FunctionArgBlock& block = t_argBlock;
    if (values_ == block.slots) [[likely]] {
      block.state = count_;  // none in progress; this call's values stay until the next one's
      return;
    }
    ReleaseAfter(values_, count_);
  }
  BorrowedArgs(const BorrowedArgs&) = delete;
  BorrowedArgs& operator=(const BorrowedArgs&) = delete;
  int Count() const { return count_; }
  RValue* Values() { return values_; }
  bool LeftAsLent() const {
#ifndef NDEBUG
    return Args_LeftAsLent(values_, lent_, LentChecked(), count_);
#else
    return true;  // the check's condition still compiles where the check does not run
#endif
  }

 private:
  static constexpr int32_t kFirstListMax = kStackedSlots - kFunctionStackArgs;

  // A call made while no other in the stacked region is in progress on the thread (a long list
  // from compiled code, or any call on the other paths) puts its list at the region's start, over
  // the last call's, and clears only what that left past its own values: what a call costs follows
  // the counts given, and a run of calls with the same count clears nothing. It stores its count,
  // and only branches on the last call's store, never waits for it. Both common cases, a call
  // given none and a list at the region's start, are marked likely so that each runs in line: a
  // jump out and back costs a short call about as much as the block's bookkeeping.
  void Place() {
    if (count_ == 0) [[likely]] {
      values_ = NoArguments();
      return;
    }
    FunctionArgBlock& block = t_argBlock;
    if (block.state <= count_ && count_ <= kFirstListMax) [[likely]] {
      values_ = block.slots;
      block.state = kArgsInProgress + count_;
      return;
    }
    values_ = PlaceElsewhere(count_);
  }
  // The first list after a longer one clears what that left; a nested call's list goes after the
  // enclosing calls' lists; one that does not fit with its zero slots takes a heap block.
  [[gnu::noinline]] static RValue* PlaceElsewhere(int count) {
    FunctionArgBlock& block = t_argBlock;
    const int32_t state = block.state;
    if (state < kArgsInProgress) {
      if (count > kFirstListMax) return OnHeap(count);
      if (state > count)
        std::memset(static_cast<void*>(block.slots + count), 0, sizeof(RValue) * static_cast<size_t>(state - count));
      block.state = kArgsInProgress + count;
      return block.slots;
    }
    // The region's start marks its outermost list when a call ends, so a nested list never begins
    // there, not even after a native library's empty list.
    const int32_t top = state > kArgsInProgress ? state - kArgsInProgress : 1;
    if (count > kStackedSlots - kFunctionStackArgs - top) return OnHeap(count);
    block.state = kArgsInProgress + top + count;
    return block.slots + top;
  }
  static RValue* OnHeap(int count) {
    const size_t slots = static_cast<size_t>(count) + kFunctionStackArgs;
    auto* values = MemoryManager_Required(static_cast<RValue*>(VL_ALLOC(sizeof(RValue) * slots)));
    std::memset(static_cast<void*>(values + count), 0, sizeof(RValue) * kFunctionStackArgs);
    return values;
  }
  // A nested list's slots get zero bits again (an enclosing call may read past its own values) and
  // the end of the lists goes back to its start; a heap block is freed.
  [[gnu::noinline]] static void ReleaseAfter(RValue* values, int count) {
    FunctionArgBlock& block = t_argBlock;
    const uintptr_t at = reinterpret_cast<uintptr_t>(values);
    const uintptr_t first = reinterpret_cast<uintptr_t>(block.slots);
    if (at < first || at >= first + sizeof block.slots) {
      VL_FREE(values);
      return;
    }
    std::memset(static_cast<void*>(values), 0, sizeof(RValue) * static_cast<size_t>(count));
    block.state = kArgsInProgress + static_cast<int32_t>(values - block.slots);
  }
  void NoteLent() {
#ifndef NDEBUG
    std::memcpy(lent_, static_cast<const void*>(values_), sizeof(RValue) * static_cast<size_t>(LentChecked()));
#endif
  }

  int count_;
  RValue* values_;
#ifndef NDEBUG
  // The check covers the arguments of a short list: a copy per call on the heap would slow every
  // debug and sanitizer run's built-in calls.
  int LentChecked() const { return count_ < kFunctionStackArgs ? count_ : kFunctionStackArgs; }
  unsigned char lent_[sizeof(RValue) * kFunctionStackArgs];
#endif
};

// The list of a call by index that no built-in encloses, short enough for the outermost region;
// the same promises as BorrowedArgs. Its slots get zero bits again however the call ends, so the
// region is all zeros before the next call, whatever the built-in wrote into its own values.
class OutermostArgs {
 public:
  // For a call given at least one argument.
  static bool Fits(int argc) { return g_CurrentFunction == nullptr && argc <= kOutermostListMax; }
  OutermostArgs(int argc, RValue* const* args) : count_(argc), values_(t_argBlock.outermost) {
#ifndef NDEBUG
    VL_ASSERT(!t_argBlock.outermostInUse);
    t_argBlock.outermostInUse = true;
#endif
    for (int i = 0; i < count_; ++i) RValue_CopyBits(&values_[i], args[i]);
#ifndef NDEBUG
    std::memcpy(lent_, static_cast<const void*>(values_), sizeof(RValue) * static_cast<size_t>(count_));
#endif
  }
  // Clearing the whole of a short list's room is a few plain stores; clearing only the count
  // given would take a loop or a string store, either slower for the short lists this is for.
  ~OutermostArgs() {
    std::memset(static_cast<void*>(values_), 0, sizeof(RValue) * kOutermostListMax);
#ifndef NDEBUG
    t_argBlock.outermostInUse = false;
#endif
  }
  OutermostArgs(const OutermostArgs&) = delete;
  OutermostArgs& operator=(const OutermostArgs&) = delete;
  int Count() const { return count_; }
  RValue* Values() { return values_; }
  bool LeftAsLent() const {
#ifndef NDEBUG
    return Args_LeftAsLent(values_, lent_, count_, count_);
#else
    return true;
#endif
  }

 private:
  int count_;
  RValue* values_;
#ifndef NDEBUG
  unsigned char lent_[sizeof(RValue) * kOutermostListMax];
#endif
};

// A native library's function of the built-in signature is not the engine's code: nothing vouches
// that it leaves its list as lent and writes nothing past it (one given none may well write its
// first slot). So it gets a list of its own, and when it returns, however it leaves, the zero slots
// past its values get zero bits again; its values go as any list's do.
class ForeignArgs {
 public:
  ForeignArgs(int argc, const void* values) : args_(BorrowedArgs::ForeignTag{}, argc, values) {}
  ~ForeignArgs() {
    std::memset(static_cast<void*>(args_.Values() + args_.Count()), 0, sizeof(RValue) * kFunctionStackArgs);
  }
  ForeignArgs(const ForeignArgs&) = delete;
  ForeignArgs& operator=(const ForeignArgs&) = delete;
  BorrowedArgs& Args() { return args_; }

 private:
  BorrowedArgs args_;
};

void Result_SetUndefined(RValue& result) {
  if (RValue_IsManagedKind(RValue_Kind(&result))) RValue_FreeManaged(&result);
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_UNDEFINED;
}

// The bound that a call by index tests its index against: the table's count while no refused
// allocation's report is held, 0 while one is. So the test that every call makes anyway sends a
// call made while a report waits to the slow path, which raises it before the call starts; and a
// body's way out reads this one word to find the report that the body met.
}  // namespace

uint32_t g_functionDoorCount = 0;

void Function_SetDoorCount() {
  g_functionDoorCount = g_ErrorHeld.load(std::memory_order_relaxed) ? 0u : static_cast<uint32_t>(g_FunctionCount);
}

namespace {

// A body ended with the door count at 0: the report it met (when one is held) ends the call, with
// the result undefined. Out of line, as every call's way out only tests the word.
[[gnu::noinline]] void Function_EndHeld(RValue& result) {
  if (!g_ErrorHeld.load(std::memory_order_relaxed)) return;
  Result_SetUndefined(result);
  Error_RaiseHeld();
}

// Runs a built-in's body: the door of a script's call into the engine. A block the body asked for
// through new that the allocator refused unwinds the body as std::bad_alloc, and a refusal that the
// body met as a null let it return; either way the call ends with the result undefined, and the
// report that the allocator held for this door is raised here, thrown into the script when reports
// are. Script exceptions pass through. `entryChecked`: the caller tested its index against the door
// count, so a report held before the call was raised there (Function_CallOtherIndex).
//
// Always in line, so that the non-throwing path is the body's call alone: g++ left the function out
// of line (it has a handler and several callers), and the extra frame on every built-in call from
// compiled code cost about a tenth of a short call. In line, the handler is a landing pad in the
// caller's frame, beside the ones that frame's scopes already have, and the catch still comes
// before those scopes end, as it did from the frame of its own.
template <bool entryChecked = false>
[[gnu::always_inline]] inline void Function_RunBody(BuiltinFunction body, RValue& result, QnObjectBase* self,
                                                    QnObjectBase* other, int argc, RValue* args) {
  // A refusal that compiled code's own helpers met since the last door ends the script here,
  // before this call does anything.
  if constexpr (!entryChecked) {
    if (g_ErrorHeld.load(std::memory_order_relaxed)) [[unlikely]] Error_RaiseHeld();
  }
  try {
    body(result, self, other, argc, args);
  } catch (const std::bad_alloc&) {
    Result_SetUndefined(result);
  }
  if (g_functionDoorCount == 0) [[unlikely]] Function_EndHeld(result);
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
    auto* grown = static_cast<BuiltinFunctionEntry*>(
        VL_REALLOC(g_functionTable, sizeof(BuiltinFunctionEntry) * static_cast<size_t>(g_functionCapacity + kFunctionTableGrowth)));
    if (grown == nullptr) throw std::bad_alloc();  // the table stays as it was
    g_functionTable = grown;
    g_functionCapacity += kFunctionTableGrowth;
  }
  g_functionTable[g_FunctionCount] = BuiltinFunctionEntry{name, function, argCount};
  ++g_FunctionCount;
  if (g_functionNames.entries == nullptr) g_functionNames.Reset(kFunctionMapInitialSlots);
  if (g_functionNames.Find(FunctionNameKey{name}) != nullptr)
    Error_Show("Function_Add being called twice for the same function name %s", name != nullptr ? name : "");
  g_functionNames.Insert(FunctionNameKey{name}, g_FunctionCount - 1);
  Function_SetDoorCount();
}

void Function_AddNotAvailable(const char* name, int32_t argCount) { Function_Add(name, Function_NotAvailable, argCount); }

void Function_NotAvailable(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  // Only calls through the table name an entry; anything else has no name to speak for.
  const BuiltinFunctionEntry* entry = g_CurrentFunction;
  if (entry == nullptr || entry < g_functionTable || entry >= g_functionTable + g_FunctionCount) return;
  const int32_t index = static_cast<int32_t>(entry - g_functionTable);
  if (index >= g_notAvailableSpokenCount) {
    const int32_t count = g_functionCapacity;
    auto* grown = static_cast<uint8_t*>(VL_REALLOC(g_notAvailableSpoken, static_cast<size_t>(count)));
    // Refused (and reported): the note is left unsaid, and the marks stay as they were.
    if (grown == nullptr) return;
    g_notAvailableSpoken = grown;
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

namespace {

// Calls by index of anything but a registered built-in: extension functions, and indices that name
// nothing (the loader leaves -1 in the record of a name this runner has no built-in for).
[[gnu::noinline]] RValue& Function_CallOtherIndex(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc,
                                                  int32_t index, RValue** args) {
  // A refusal met since the last door sent a built-in's call here: it ends the script before the
  // call (thrown), or is shown and the call goes on.
  if (g_ErrorHeld.load(std::memory_order_relaxed)) {
    Result_SetUndefined(result);
    Error_RaiseHeld();
  }
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(g_FunctionCount) && g_functionTable[index].function != nullptr) {
    // Made whole again by the raise; a count that the door bound does not know (set by hand) is
    // followed too.
    Function_SetDoorCount();
    return Function_CallByIndex(self, other, result, argc, index, args);
  }
  BorrowedArgs borrowed(argc, args);
  Result_SetUndefined(result);
  // The loader resolves an extension function's name to its id above the extension base; an id
  // that names no callable function is reported like any index without a built-in.
  if (index > kExtensionIdBase &&
      Extension_Call(self, other, index - kExtensionIdBase, borrowed.Count(), borrowed.Values(), &result)) {
    VL_ASSERT(borrowed.LeftAsLent());
    return result;
  }
  Error_Show("Calling a built-in function that this runner does not have (function index %d)", index);
  return result;
}

}  // namespace

RValue& Function_CallByIndex(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc, int32_t index,
                             RValue** args) {
  // One unsigned test against the door count keeps a negative index, one past the table and every
  // call made while a report is held out (Function_CallOtherIndex raises the report). An entry in
  // range is never null: no test of it.
  if (static_cast<uint32_t>(index) >= g_functionDoorCount) [[unlikely]]
    return Function_CallOtherIndex(self, other, result, argc, index, args);
  const BuiltinFunctionEntry* entry = &g_functionTable[index];
  if (entry->function == nullptr) return Function_CallOtherIndex(self, other, result, argc, index, args);
  // The common cases in line, each with only the list handling it needs.
  if (argc <= 0 || args == nullptr) {
    Result_SetUndefined(result);
    CurrentFunctionScope scope(entry);
    Function_RunBody<true>(entry->function, result, self, other, 0, NoArguments());
    return result;
  }
  if (OutermostArgs::Fits(argc)) [[likely]] {
    OutermostArgs outermost(argc, args);
    Result_SetUndefined(result);
    CurrentFunctionScope scope(entry);
    Function_RunBody<true>(entry->function, result, self, other, outermost.Count(), outermost.Values());
    VL_ASSERT(outermost.LeftAsLent());
    return result;
  }
  BorrowedArgs borrowed(argc, args);
  Result_SetUndefined(result);
  CurrentFunctionScope scope(entry);
  Function_RunBody<true>(entry->function, result, self, other, borrowed.Count(), borrowed.Values());
  VL_ASSERT(borrowed.LeftAsLent());
  return result;
}

void Function_CallBody(BuiltinFunction body, RValue& result, QnObjectBase* self, QnObjectBase* other, int argc,
                       const void* args) {
  BorrowedArgs borrowed(argc, args);
  Function_RunBody(body, result, self, other, borrowed.Count(), borrowed.Values());
  VL_ASSERT(borrowed.LeftAsLent());
}

void Function_CallForeignBody(BuiltinFunction body, RValue& result, QnObjectBase* self, QnObjectBase* other, int argc,
                              const void* args) {
  ForeignArgs foreign(argc, args);
  body(result, self, other, foreign.Args().Count(), foreign.Args().Values());
}

RValue& Function_CallString(QnObjectBase* self, QnObjectBase* other, RValue& result, int argc, RValue** args) {
  BorrowedArgs borrowed(argc, args);
  Result_SetUndefined(result);
  if (g_StringFunction == nullptr) {
    Error_Show("Calling a built-in function that this runner does not have (string)");
    return result;
  }
  Function_RunBody(g_StringFunction, result, self, other, borrowed.Count(), borrowed.Values());
  VL_ASSERT(borrowed.LeftAsLent());
  return result;
}

void Function_FreeTable() {
  VL_FREE(g_functionTable);
  g_functionTable = nullptr;
  g_functionCapacity = 0;
  g_FunctionCount = 0;
  g_functionDoorCount = 0;
  // The map goes too: indices into a freed table must not resolve, and registering the same
  // names again after a restart is not a duplicate.
  if (g_functionNames.entries != nullptr) g_functionNames.Release();
  g_StringFunction = nullptr;
  VL_FREE(g_notAvailableSpoken);
  g_notAvailableSpoken = nullptr;
  g_notAvailableSpokenCount = 0;
}
