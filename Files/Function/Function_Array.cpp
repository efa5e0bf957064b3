// Function_Array: the array built-ins (see the header).
//
// Invariants kept by every built-in here: slots between an array's length and its capacity are
// zero bytes (the real 0); a value copied out of an array is a counted copy held by a scope
// object, so that an exception thrown by a callback or a report frees it; a built-in that sets the
// current array-owner stamp puts it back on every way out.
#include "Files/Function/Function_Array.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

namespace {

// The allocator records block sizes in 32 bits, so no items block may reach 2 GiB.
constexpr uint64_t kArrLibMaxItemsBytes = INT32_MAX;
constexpr int32_t kArrLibShuffleSwapsPerElement = 8;
constexpr int32_t kArrLibLowIndexMask = 0x7FFFFFFF;

// A value the built-in owns for its scope: released on every way out.
struct ArrLibValue {
  RValue v;
  ArrLibValue() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  ArrLibValue(const ArrLibValue&) = delete;
  ArrLibValue& operator=(const ArrLibValue&) = delete;
  ~ArrLibValue() { RValue_FreeNoExcept(&v); }
  // Hands the value over to dst (which holds nothing) and leaves this one undefined. A dst inside
  // an array names that array's holder, to whom the store is reported.
  void MoveTo(RValue* dst, QnObjectBase* holder = nullptr) {
    RValue_CopyBits(dst, &v);
    if (holder != nullptr) RValue_NoteStored(holder, dst);
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
};

// Counted copies of several values, released together.
class ArrLibCopies {
 public:
  explicit ArrLibCopies(size_t n) : m_values(n) {
    for (RValue& v : m_values) RValue_InitUndefined(&v), v.flags = 0;
  }
  ArrLibCopies(const ArrLibCopies&) = delete;
  ArrLibCopies& operator=(const ArrLibCopies&) = delete;
  ~ArrLibCopies() {
    for (RValue& v : m_values) RValue_FreeNoExcept(&v);
  }
  RValue* At(size_t i) { return &m_values[i]; }
  size_t Size() const { return m_values.size(); }

 private:
  std::vector<RValue> m_values;
};

void ArrLib_ReportTooLarge(int64_t length) { Error_Show("Array size of %" PRId64 " elements is too large", length); }

// Makes room for capacity elements (exactly); new room reads as real 0. Sizes are computed in 64
// bits: a capacity the allocator cannot hold is reported and nothing changes.
bool ArrLib_Reserve(RefArray* array, int64_t capacity) {
  if (capacity <= array->capacity) return true;
  const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(RValue);
  if (capacity > INT32_MAX || bytes > kArrLibMaxItemsBytes) {
    ArrLib_ReportTooLarge(capacity);
    return false;
  }
  // Room the block already has is used without copying, and a new block gets half as much again:
  // resizing one element at a time stays amortised linear. The capacity itself stays exact, and
  // every slot newly inside it reads as real 0.
  RValue* items = array->items;
  if (items != nullptr && MemoryManager_UsableSize(items) >= bytes) {
    memset(static_cast<void*>(items + array->capacity), 0,
           static_cast<size_t>(capacity - array->capacity) * sizeof(RValue));
  } else {
    uint64_t withRoom = bytes + bytes / 2;
    if (withRoom > kArrLibMaxItemsBytes) withRoom = bytes;
    items = static_cast<RValue*>(
        VL_REALLOC_WITH_ROOM(array->items, static_cast<size_t>(bytes), static_cast<size_t>(withRoom)));
  }
  if (items == nullptr) {
    ArrLib_ReportTooLarge(capacity);
    return false;
  }
  array->items = items;
  array->capacity = static_cast<int32_t>(capacity);
  return true;
}

// Room for newLength elements, growing by half of the capacity when the array asks for it (and
// always for arrays the built-ins build themselves, so that appending stays linear).
bool ArrLib_ReserveGrowing(RefArray* array, int64_t newLength, bool byHalf) {
  if (newLength <= array->capacity) return true;
  int64_t capacity = byHalf ? int64_t{array->capacity} * 3 / 2 : newLength;
  if (capacity < newLength) capacity = newLength;
  if (static_cast<uint64_t>(capacity) * sizeof(RValue) > kArrLibMaxItemsBytes) capacity = newLength;
  return ArrLib_Reserve(array, capacity);
}

// The result becomes a new empty array stamped with the current owner stamp.
RefArray* ArrLib_NewResult(RValue& result) {
  RValue_Free(&result);
  RefArray* array = Array_Create();
  array->ownerStamp = g_ArrayOwnerStamp;
  result.pRefArray = array;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  return array;
}

void ArrLib_SetReal(RValue& result, double d) {
  RValue_Free(&result);
  RValue_InitReal(&result, d);
  result.flags = 0;
}

void ArrLib_SetBool(RValue& result, bool truth) {
  RValue_Free(&result);
  RValue_InitBool(&result, truth ? 1 : 0);
  result.flags = 0;
}

// A real as a whole number inside the int32 range (NaN counts as 0).
double ArrLib_Whole(double d) {
  if (std::isnan(d)) return 0.0;
  if (d < INT32_MIN) return INT32_MIN;
  if (d > INT32_MAX) return INT32_MAX;
  return std::trunc(d);
}

bool ArrLib_Equal(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_CompareEpsilon, false) == 0; }

// ---- The range rule -------------------------------------------------------------------------------

struct ArrLibWalk {
  int32_t start = 0;
  int32_t count = 0;
  int32_t step = 1;
  int32_t At(int32_t k) const { return start + k * step; }
  int32_t Lowest() const { return step > 0 ? start : start - count + 1; }
};

enum class ArrLibWarn { Script, DebugConsole };

// Reads [offset], [length] from args[offsetArg] on and fills the walk. False when the built-in
// stops with its initial result: an offset outside the array (warned), an empty array (unless
// the caller walks empty arrays), or an empty walk.
bool ArrLib_Range(const RefArray* array, RValue* args, int argc, int offsetArg, const char* warning,
                  ArrLibWalk* walk, bool emptyStops = true, ArrLibWarn where = ArrLibWarn::Script) {
  const int32_t len = array != nullptr ? array->length : 0;
  const double offset = argc > offsetArg ? QnGetReal(args, offsetArg) : 0.0;
  const double length = argc > offsetArg + 1 ? QnGetReal(args, offsetArg + 1) : static_cast<double>(len);
  if (offset != 0.0 && (offset < -static_cast<double>(len) || offset >= static_cast<double>(len))) {
    if (where == ArrLibWarn::Script) {
      Script_Warning("%s", warning);
    } else if (g_DebugConsole != nullptr) {
      g_DebugConsole->Output("%s", warning);
    }
    return false;
  }
  if (len == 0) {
    *walk = ArrLibWalk{};
    return !emptyStops;
  }
  const double whole = ArrLib_Whole(offset);
  const double start = whole >= 0 ? std::min(whole, static_cast<double>(len - 1)) : std::max(whole + len, 0.0);
  walk->start = static_cast<int32_t>(start);
  const double wanted = ArrLib_Whole(length);
  if (wanted >= 0) {
    walk->step = 1;
    walk->count = static_cast<int32_t>(std::min(wanted, static_cast<double>(len - walk->start)));
  } else {
    walk->step = -1;
    walk->count = static_cast<int32_t>(std::min(-wanted, static_cast<double>(walk->start) + 1));
  }
  return walk->count > 0;
}

// ---- Values held by pointer ---------------------------------------------------------------------

// The variable argument 0 designates: the argument itself, or the variable an element reference
// points at. Only pointers that carry the current element-reference marker are followed: any
// other pointer value could have been made by a script from a number.
RValue* ArrLib_Target(RValue* arg) {
  if (RValue_Kind(arg) != VALUE_PTR) return arg;
  if (arg->flags == g_ElementRefMarker && arg->ptr != nullptr) return static_cast<RValue*>(arg->ptr);
  return nullptr;
}

bool ArrLib_TakeIndexError(int32_t* index, int32_t* length) {
  if (!g_ArrayIndexError.set) return false;
  g_ArrayIndexError.set = 0;
  *index = g_ArrayIndexError.index;
  *length = g_ArrayIndexError.length;
  return true;
}

// Texts of one element-access built-in.
struct ArrLibTexts {
  const char* takes;
  const char* notArray;
  const char* outOfRange;
  const char* firstNotArray;
};

// The array variable of an element-access built-in, after its argument checks; null (reported)
// when it cannot be used.
RValue* ArrLib_AccessTarget(RValue* args, int argc, int wanted, const ArrLibTexts& texts, bool nullRecordOk) {
  RValue* target = argc >= 1 ? ArrLib_Target(&args[0]) : nullptr;
  const bool isArray = target != nullptr && RValue_Kind(target) == VALUE_ARRAY;
  if (argc != wanted) {
    Error_Show("%s", isArray || argc < 1 ? texts.takes : texts.notArray);
    return nullptr;
  }
  if (!isArray) {
    Error_Show("%s", texts.notArray);
    return nullptr;
  }
  if (target->pRefArray == nullptr && !nullRecordOk) {
    Error_Show("%s", texts.takes);
    return nullptr;
  }
  return target;
}

// Element i of a 2D access, made an array when it is not one (the write form of element access,
// with the outer array's own stamp current so that nothing is cloned). Null when it cannot be
// used, reported with the built-in's texts.
RValue* ArrLib_Row(RValue* target, int32_t i, QnObjectBase* self, const ArrLibTexts& texts) {
  RValue reference;
  RValue_InitUndefined(&reference);
  reference.flags = 0;
  bool ok = false;
  {
    ScopedRestore<int64_t> stamp(g_ArrayOwnerStamp, target->pRefArray->ownerStamp);
    ok = Array_GetElement(&reference, target, self, i, true, true);
  }
  int32_t index = 0;
  int32_t length = 0;
  if (!ok || RValue_Kind(&reference) != VALUE_PTR) {
    if (ArrLib_TakeIndexError(&index, &length)) Error_Show(texts.outOfRange, index, length);
    RValue_Free(&reference);
    return nullptr;
  }
  // The reference is not released: its flags word is the marker, not an ownership flag.
  auto* row = static_cast<RValue*>(reference.ptr);
  if (RValue_Kind(row) == VALUE_PTR && row->flags == g_ElementRefMarker && row->ptr != nullptr) {
    row = static_cast<RValue*>(row->ptr);
  }
  if (RValue_Kind(row) != VALUE_ARRAY || row->pRefArray == nullptr) {
    Error_Show("%s", texts.firstNotArray);
    return nullptr;
  }
  return row;
}

void ArrLib_ReportPending(const char* outOfRange) {
  int32_t index = 0;
  int32_t length = 0;
  if (ArrLib_TakeIndexError(&index, &length)) Error_Show(outOfRange, index, length);
}

enum class ArrLibSetMode { Plain, Pre, Post };

// Reads the old element into the result (Post), writes the value, copies it into the result (Pre).
void ArrLib_SetElement(RValue& result, RValue* array, QnObjectBase* self, int32_t index, const RValue* value,
                       ArrLibSetMode mode, const char* outOfRange) {
  g_ArrayIndexError.set = 0;
  if (mode == ArrLibSetMode::Post) {
    Array_GetElement(&result, array, self, index, false, false);
    if (g_ArrayIndexError.set) {
      ArrLib_ReportPending(outOfRange);
      return;
    }
  }
  if (array->pRefArray == nullptr) return;
  array->ArrayWrite(value, self, index);
  if (g_ArrayIndexError.set) {
    ArrLib_ReportPending(outOfRange);
    return;
  }
  if (mode == ArrLibSetMode::Pre) RValue_Assign(&result, value);
}

void ArrLib_Set1D(RValue& result, QnObjectBase* self, int argc, RValue* args, const ArrLibTexts& texts,
                  ArrLibSetMode mode) {
  RValue* target = ArrLib_AccessTarget(args, argc, 3, texts, mode == ArrLibSetMode::Post);
  if (target == nullptr) return;
  ArrLib_SetElement(result, target, self, QnGetInt32(args, 1), &args[2], mode, texts.outOfRange);
}

void ArrLib_Set2D(RValue& result, QnObjectBase* self, int argc, RValue* args, const ArrLibTexts& texts,
                  ArrLibSetMode mode) {
  RValue* target = argc >= 1 ? ArrLib_Target(&args[0]) : nullptr;
  if (mode == ArrLibSetMode::Plain && argc == 4 && target != nullptr && RValue_Kind(target) == VALUE_ARRAY &&
      target->pRefArray == nullptr) {
    return;  // an array value without a record: nothing to write into
  }
  target = ArrLib_AccessTarget(args, argc, 4, texts, false);
  if (target == nullptr) return;
  RValue* row = ArrLib_Row(target, QnGetInt32(args, 1), self, texts);
  if (row == nullptr) return;
  ArrLib_SetElement(result, row, self, QnGetInt32(args, 2), &args[3], mode, texts.outOfRange);
}

// ---- Sorting --------------------------------------------------------------------------------------

// Orders two values: negative when a goes first. May throw (a script comparator).
class ArrLibOrder {
 public:
  virtual ~ArrLibOrder() = default;
  virtual int Compare(const RValue* a, const RValue* b) = 0;
};

class ArrLibOrderByValue : public ArrLibOrder {
 public:
  explicit ArrLibOrderByValue(bool ascending) : m_ascending(ascending) {}
  int Compare(const RValue* a, const RValue* b) override {
    const int r = RValue_Compare(a, b, g_CompareEpsilon, false);
    return m_ascending ? r : -r;
  }

 private:
  bool m_ascending;
};

class ArrLibOrderByFunction : public ArrLibOrder {
 public:
  ArrLibOrderByFunction(const RValue* function, QnObjectBase* self, QnObjectBase* other)
      : m_function(function), m_self(self), m_other(other) {}
  int Compare(const RValue* a, const RValue* b) override {
    ArrLibCopies pair(2);
    RValue_CopyConstruct(pair.At(0), a);
    RValue_CopyConstruct(pair.At(1), b);
    RValue* pointers[] = {pair.At(0), pair.At(1)};
    ArrLibValue answer;
    Method_CallValue(m_self, m_other, &answer.v, 2, m_function, pointers);
    // The sign of the number itself: `b.score - a.score` of close scores is a fraction, and an
    // int64 difference may have nothing in its low 32 bits. NaN counts as equal.
    switch (RValue_Kind(&answer.v)) {
      case VALUE_REAL:
      case VALUE_BOOL:
      case VALUE_INT32:
      case VALUE_INT64: {
        const double d = RValue_ToReal(&answer.v);
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
      }
      default:
        return RValue_ToInt32(&answer.v);
    }
  }

 private:
  const RValue* m_function;
  QnObjectBase* m_self;
  QnObjectBase* m_other;
};

// Bottom-up merge sort of 16-byte records. Every loop is bounded by the ranges it merges, so a
// comparator that answers inconsistently (a script's may) gives some order, never a read outside
// the block. The records are uncounted bits of copies that someone else owns, so an exception
// thrown half way through a pass loses nothing.
void ArrLib_MergeSort(RValue* items, size_t n, ArrLibOrder& order) {
  std::unique_ptr<RValue[]> scratch(new RValue[n]);
  RValue* from = items;
  RValue* to = scratch.get();
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo;
      size_t j = mid;
      size_t k = lo;
      while (i < mid && j < hi) {
        if (order.Compare(&from[j], &from[i]) < 0) {
          RValue_CopyBits(&to[k++], &from[j++]);
        } else {
          RValue_CopyBits(&to[k++], &from[i++]);
        }
      }
      while (i < mid) RValue_CopyBits(&to[k++], &from[i++]);
      while (j < hi) RValue_CopyBits(&to[k++], &from[j++]);
    }
    std::swap(from, to);
  }
  if (from != items) {
    for (size_t k = 0; k < n; ++k) RValue_CopyBits(&items[k], &from[k]);
  }
}

// Sorts counted copies of the elements and writes them back only when the sort finished: an
// exception thrown by the comparator leaves the array as it was, and a comparator that changes
// the array cannot make the sort read freed elements.
void ArrLib_Sort(RefArray* array, ArrLibOrder& order) {
  const int32_t n = array->length;
  if (n < 2) return;
  ArrLibCopies snapshot(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) RValue_CopyConstruct(snapshot.At(static_cast<size_t>(i)), &array->items[i]);
  std::unique_ptr<RValue[]> sorted(new RValue[static_cast<size_t>(n)]);
  for (int32_t i = 0; i < n; ++i) RValue_CopyBits(&sorted[static_cast<size_t>(i)], snapshot.At(static_cast<size_t>(i)));
  ArrLib_MergeSort(sorted.get(), static_cast<size_t>(n), order);
  const int32_t count = std::min(n, array->length);
  for (int32_t i = 0; i < count; ++i) RValue_AssignIn(array->owner, &array->items[i], &sorted[static_cast<size_t>(i)]);
}

// ---- Sets of values -------------------------------------------------------------------------------

// Values kept by their hash; two values are the same only when their hashes match and they also
// compare equal (two NaNs count as the same), so a hash collision never merges different values.
class ArrLibValueSet {
 public:
  struct Entry {
    const RValue* value;
    int32_t mark;
  };
  // The entry of a value the same as v, or null.
  Entry* Find(const RValue* v) {
    auto it = m_buckets.find(RValue_ToHash(v));
    if (it == m_buckets.end()) return nullptr;
    for (Entry& e : it->second) {
      if (Same(e.value, v)) return &e;
    }
    return nullptr;
  }
  // True when v was new and is now held (by pointer: v must outlive the set).
  bool Insert(const RValue* v, int32_t mark = 0) {
    std::vector<Entry>& bucket = m_buckets[RValue_ToHash(v)];
    for (Entry& e : bucket) {
      if (Same(e.value, v)) return false;
    }
    bucket.push_back(Entry{v, mark});
    return true;
  }

 private:
  static bool Same(const RValue* a, const RValue* b) {
    if (RValue_Kind(a) == VALUE_REAL && RValue_Kind(b) == VALUE_REAL && std::isnan(a->val) && std::isnan(b->val)) {
      return true;
    }
    return ArrLib_Equal(a, b);
  }
  std::unordered_map<int64_t, std::vector<Entry>> m_buckets;
};

// ---- Callbacks --------------------------------------------------------------------------------------

struct ArrLibCallback {
  RefArray* array = nullptr;
  RValue* function = nullptr;
};

// Reads the array and the function; false (the built-in stops) when either is missing.
bool ArrLib_CallbackArgs(QnObjectBase* self, QnObjectBase* other, int argc, RValue* args, bool mustBeMutable,
                         ArrLibCallback* out) {
  if (argc < 2) return false;
  out->array = QnGetArray(args, 0, mustBeMutable);
  if (out->array == nullptr) return false;
  out->function = QnGetFunction(args, 1, self, other);
  return out->function != nullptr;
}

// Calls the function with (copy of element pos, pos) into answer; *element keeps the copy for the
// caller. False when the element no longer exists or the call did not complete.
bool ArrLib_CallOn(QnObjectBase* self, QnObjectBase* other, const ArrLibCallback& cb, int32_t pos,
                   ArrLibCopies& element, ArrLibValue& answer) {
  if (pos < 0 || pos >= cb.array->length) return false;
  RValue_FreeNoExcept(element.At(0));
  RValue_CopyConstruct(element.At(0), &cb.array->items[pos]);
  RValue_Free(element.At(1));
  RValue_InitRealFromInt(element.At(1), pos);
  element.At(1)->flags = 0;
  RValue_Free(&answer.v);
  RValue_InitUndefined(&answer.v);
  answer.v.flags = 0;
  return Method_Call(self, other, &answer.v, cb.function, 2, element.At(0)) == kCallDone;
}

// The walk of a predicate built-in: calls the predicate per element until stop(truth, pos) says so.
template <typename Visit>
void ArrLib_EachPredicate(QnObjectBase* self, QnObjectBase* other, const ArrLibCallback& cb, const ArrLibWalk& walk,
                          Visit visit) {
  ArrLibCopies element(2);
  ArrLibValue answer;
  for (int32_t k = 0; k < walk.count; ++k) {
    const int32_t pos = walk.At(k);
    if (!ArrLib_CallOn(self, other, cb, pos, element, answer)) return;
    if (!visit(RValue_ToBool(&answer.v), pos, element.At(0))) return;
  }
}

}  // namespace

// ---- Length ---------------------------------------------------------------------------------------

bool Array_SetLength(RefArray* array, int32_t newLength) {
  if (newLength < 0) newLength = 0;
  if (newLength > array->capacity && !ArrLib_Reserve(array, newLength)) return false;
  for (int32_t i = newLength; i < array->length; ++i) {
    RValue_Free(&array->items[i]);
    RValue_InitUndefined(&array->items[i]);
    array->items[i].flags = 0;
  }
  array->length = newLength;
  return true;
}

VL_ARRAY_BUILTIN(array_length) {
  (void)self, (void)other;
  if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_ARRAY) {
    ArrLib_SetReal(result, args[0].pRefArray != nullptr ? args[0].pRefArray->length : 0);
  } else {
    ArrLib_SetReal(result, 0);
  }
}

VL_ARRAY_BUILTIN(array_length_2d) {
  (void)self, (void)other;
  ArrLib_SetReal(result, 0);
  if (argc < 2 || RValue_Kind(&args[0]) != VALUE_ARRAY || args[0].pRefArray == nullptr) return;
  const int32_t row = QnGetInt32(args, 1);
  const RefArray* array = args[0].pRefArray;
  if (row < 0 || row >= array->length) return;
  const RValue* element = &array->items[row];
  if (RValue_Kind(element) == VALUE_ARRAY && element->pRefArray != nullptr) {
    ArrLib_SetReal(result, element->pRefArray->length);
  }
}

VL_ARRAY_BUILTIN(array_height_2d) {
  (void)self, (void)other;
  const bool one = argc == 1 && RValue_Kind(&args[0]) == VALUE_ARRAY && args[0].pRefArray != nullptr;
  ArrLib_SetReal(result, one ? args[0].pRefArray->length : 0);
}

// ---- Element access -------------------------------------------------------------------------------

namespace {
const ArrLibTexts kArrLibGetTexts = {"array_get :: takes 2 arguments", nullptr, "array_get :: Index [%d] out of range [%d]",
                                     nullptr};

void ArrLib_Get(RValue& result, QnObjectBase* self, int argc, RValue* args, bool followReference) {
  RValue* target = argc >= 1 ? (followReference ? ArrLib_Target(&args[0]) : &args[0]) : nullptr;
  if (argc < 2 || (!followReference && argc != 2)) {
    Error_Show("%s", kArrLibGetTexts.takes);
    return;
  }
  if (target == nullptr || RValue_Kind(target) != VALUE_ARRAY) {
    Error_Show("array_get :: argument 0 is not an array %d(%08x)", RValue_Kind(&args[0]), RValue_Kind(&args[0]));
    return;
  }
  if (target->pRefArray == nullptr) {
    Error_Show("%s", kArrLibGetTexts.takes);
    return;
  }
  const int32_t index = QnGetInt32(args, 1) & kArrLibLowIndexMask;
  const bool create = followReference && argc > 2 && QnGetBool(args, 2);
  g_ArrayIndexError.set = 0;
  {
    // The array's own stamp: a create read changes the array itself, never a clone of it.
    ScopedRestore<int64_t> stamp(g_ArrayOwnerStamp, target->pRefArray->ownerStamp != 0
                                                         ? target->pRefArray->ownerStamp
                                                         : g_ArrayOwnerStamp);
    Array_GetElement(&result, target, self, index, create, create);
  }
  ArrLib_ReportPending(kArrLibGetTexts.outOfRange);
}
}  // namespace

VL_ARRAY_BUILTIN(array_get_internal) {
  (void)other;
  ArrLib_Get(result, self, argc, args, true);
}

VL_ARRAY_BUILTIN(array_get) {
  (void)other;
  ArrLib_Get(result, self, argc, args, false);
}

VL_ARRAY_BUILTIN(array_set) {
  (void)other;
  static const ArrLibTexts texts = {"array_set :: takes 3 arguments", "array_set :: argument 0 is not an array",
                                    "array_set :: variable Index [%d] out of range [%d]", nullptr};
  ArrLib_Set1D(result, self, argc, args, texts, ArrLibSetMode::Plain);
}

VL_ARRAY_BUILTIN(array_set_pre) {
  (void)other;
  static const ArrLibTexts texts = {"array_set_pre :: takes 3 arguments", "array_set_pre :: argument 0 is not an array",
                                    "array_set_pre :: variable Index [%d] out of range [%d]", nullptr};
  ArrLib_Set1D(result, self, argc, args, texts, ArrLibSetMode::Pre);
}

VL_ARRAY_BUILTIN(array_set_post) {
  (void)other;
  static const ArrLibTexts texts = {"array_set_post :: takes 3 arguments", "array_set_post :: argument 0 is not an array",
                                    "array_set_post :: variable Index [%d] out of range [%d]", nullptr};
  ArrLib_Set1D(result, self, argc, args, texts, ArrLibSetMode::Post);
}

VL_ARRAY_BUILTIN(array_get_2D_internal) {
  (void)other;
  static const ArrLibTexts texts = {"array_get_2D :: takes 3 arguments", "array_get_2D :: argument 0 is not an array",
                                    "array_get_2d :: variable Index [%d] out of range [%d]",
                                    "array_get_2D :: first referenced entry is not an array"};
  RValue* target = ArrLib_AccessTarget(args, argc, 3, texts, false);
  if (target == nullptr) return;
  RValue* row = ArrLib_Row(target, QnGetInt32(args, 1), self, texts);
  if (row == nullptr) return;
  g_ArrayIndexError.set = 0;
  Array_GetElement(&result, row, self, QnGetInt32(args, 2), false, false);
  ArrLib_ReportPending(texts.outOfRange);
}

VL_ARRAY_BUILTIN(array_set_2D) {
  (void)other;
  static const ArrLibTexts texts = {"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                                    "array_set_2d :: variable Index [%d] out of range [%d]",
                                    "array_set_2D :: first referenced entry is not an array"};
  ArrLib_Set2D(result, self, argc, args, texts, ArrLibSetMode::Plain);
}

VL_ARRAY_BUILTIN(array_set_2D_pre) {
  (void)other;
  static const ArrLibTexts texts = {"array_set_2d_pre :: takes 4 arguments",
                                    "array_set_2d_pre :: argument 0 is not an array",
                                    "array_set_2d_pre :: variable Index [%d] out of range [%d]",
                                    "array_set_2D_pre :: first referenced entry is not an array"};
  ArrLib_Set2D(result, self, argc, args, texts, ArrLibSetMode::Pre);
}

VL_ARRAY_BUILTIN(array_set_2D_post) {
  (void)other;
  static const ArrLibTexts texts = {"array_set_2d_post :: takes 4 arguments",
                                    "array_set_2d_post :: argument 0 is not an array",
                                    "array_set_2d_post :: variable Index [%d] out of range [%d]",
                                    "array_set_2D_post :: first referenced entry is not an array"};
  ArrLib_Set2D(result, self, argc, args, texts, ArrLibSetMode::Post);
}

VL_ARRAY_BUILTIN(array_set_owner) {
  (void)result, (void)self, (void)other;
  if (argc >= 1) g_ArrayOwnerStamp = QnGetInt64(args, 0);
}

// ---- Whole arrays ---------------------------------------------------------------------------------

VL_ARRAY_BUILTIN(array_equals) {
  (void)self, (void)other;
  if (argc != 2) Error_Show("array_equals :: takes 2 arguments");
  if (argc < 2) return;
  const bool arrays = RValue_Kind(&args[0]) == VALUE_ARRAY && RValue_Kind(&args[1]) == VALUE_ARRAY;
  ArrLib_SetBool(result, arrays && Array_CompareElements(&args[0], &args[1]) == 0);
}

VL_ARRAY_BUILTIN(array_create) {
  (void)self, (void)other;
  RefArray* array = ArrLib_NewResult(result);
  if (argc < 1) return;
  const int32_t size = QnGetInt32(args, 0);
  if (size <= 0 || !ArrLib_Reserve(array, size)) return;
  array->length = size;
  if (argc < 2) return;  // the new room already reads as real 0
  for (int32_t i = 0; i < size; ++i) RValue_AssignIn(array->owner, &array->items[i], &args[1]);
}

VL_ARRAY_BUILTIN(array_copy) {
  (void)result, (void)other;
  if (argc != 5) {
    Error_Show("array_copy :: takes 5 arguments");
    return;
  }
  RefArray* dest = QnGetArray(args, 0, true);
  RefArray* src = QnGetArray(args, 2, false);
  if (dest == nullptr || src == nullptr) return;
  ArrLibWalk walk;
  RValue range[2];
  RValue_CopyBits(&range[0], &args[3]);
  RValue_CopyBits(&range[1], &args[4]);
  // Steps 2 to 4 of the range rule only: src index outside src is clamped, not warned.
  const int32_t srcLen = src->length;
  if (srcLen == 0) return;
  double offset = ArrLib_Whole(QnGetReal(range, 0));
  offset = offset >= 0 ? std::min(offset, static_cast<double>(srcLen - 1)) : std::max(offset + srcLen, 0.0);
  walk.start = static_cast<int32_t>(offset);
  const double wanted = ArrLib_Whole(QnGetReal(range, 1));
  walk.step = wanted >= 0 ? 1 : -1;
  walk.count = static_cast<int32_t>(wanted >= 0 ? std::min(wanted, static_cast<double>(srcLen - walk.start))
                                                : std::min(-wanted, static_cast<double>(walk.start) + 1));
  if (walk.count <= 0) return;
  int64_t destIndex = QnGetInt32(args, 1);
  if (destIndex < 0) destIndex = std::max<int64_t>(destIndex + dest->length, 0);
  if (destIndex + walk.count > INT32_MAX) {
    ArrLib_ReportTooLarge(destIndex + walk.count);
    return;
  }
  // Copies of the walked elements first: writing into the same array (in either direction of
  // overlap) must not read an element the copy has already replaced.
  ArrLibCopies copies(static_cast<size_t>(walk.count));
  for (int32_t k = 0; k < walk.count; ++k) RValue_CopyConstruct(copies.At(static_cast<size_t>(k)), &src->items[walk.At(k)]);
  for (int32_t k = walk.count - 1; k >= 0; --k) {
    args[0].ArrayWrite(copies.At(static_cast<size_t>(k)), self, static_cast<int32_t>(destIndex + k));
    if (dest->length <= destIndex + k) return;  // the write was refused
  }
}

VL_ARRAY_BUILTIN(array_resize) {
  (void)result, (void)self, (void)other;
  if (argc < 2) return;
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr) return;
  Array_SetLength(array, QnGetInt32(args, 1));
}

// ---- Stack and queue ------------------------------------------------------------------------------

VL_ARRAY_BUILTIN(array_push) {
  (void)result, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr) return;
  array->flags |= kArrayGrowByHalf;
  ScopedRestore<int64_t> stamp(g_ArrayOwnerStamp, array->ownerStamp);
  // Room for every value first: a refusal pushes none of them rather than the first few.
  if (!ArrLib_ReserveGrowing(array, int64_t{array->length} + argc - 1, true)) return;
  for (int i = 1; i < argc; ++i) {
    const int32_t length = args[0].pRefArray->length;
    Array_SetElement(&args[0], &args[i], self, length);
    if (args[0].pRefArray->length == length) return;  // refused (too large)
  }
}

VL_ARRAY_BUILTIN(array_pop) {
  (void)self, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr || array->length == 0) return;
  RValue* last = &array->items[array->length - 1];
  RValue_Free(&result);
  RValue_CopyBits(&result, last);
  memset(static_cast<void*>(last), 0, sizeof(RValue));
  --array->length;
}

VL_ARRAY_BUILTIN(array_shift) {
  (void)self, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr || array->length == 0) return;
  RValue_Free(&result);
  RValue_CopyBits(&result, &array->items[0]);
  const int32_t rest = array->length - 1;
  memmove(static_cast<void*>(array->items), array->items + 1, static_cast<size_t>(rest) * sizeof(RValue));
  memset(static_cast<void*>(&array->items[rest]), 0, sizeof(RValue));
  array->length = rest;
}

VL_ARRAY_BUILTIN(array_insert) {
  (void)result, (void)other;
  if (argc < 3) {
    Error_Show("array_insert :: takes at least 3 arguments.");
    return;
  }
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr) return;
  const int32_t length = array->length;
  int64_t index = QnGetInt32(args, 1);
  if (index < -length) index = -length;
  if (index < 0) index += length;
  const int32_t count = argc - 2;
  if (index + count > INT32_MAX) {
    ArrLib_ReportTooLarge(index + count);
    return;
  }
  if (index < length) {
    const int64_t newLength = int64_t{length} + count;
    if (!ArrLib_ReserveGrowing(array, newLength, (array->flags & kArrayGrowByHalf) != 0)) return;
    RValue* at = &array->items[index];
    memmove(static_cast<void*>(at + count), at, static_cast<size_t>(length - index) * sizeof(RValue));
    memset(static_cast<void*>(at), 0, static_cast<size_t>(count) * sizeof(RValue));
    array->length = static_cast<int32_t>(newLength);
  }
  ScopedRestore<int64_t> stamp(g_ArrayOwnerStamp, array->ownerStamp);
  for (int32_t k = count - 1; k >= 0; --k) {
    Array_SetElement(&args[0], &args[2 + k], self, static_cast<int32_t>(index + k));
  }
}

VL_ARRAY_BUILTIN(array_delete) {
  (void)result, (void)self, (void)other;
  if (argc < 3) {
    Error_Show("array_delete :: takes 3 arguments.");
    return;
  }
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr) return;
  const int32_t length = array->length;
  const double index = QnGetReal(args, 1);
  const double number = ArrLib_Whole(QnGetReal(args, 2));
  if (length == 0 || std::isnan(index) || index < -static_cast<double>(length) || index >= length) {
    Script_Warning("%s", "array_delete :: index is not within the array bounds.\n");
    return;
  }
  const double whole = ArrLib_Whole(index);
  const int32_t start = static_cast<int32_t>(whole >= 0 ? whole : whole + length);
  int32_t first = start;
  int32_t n = 0;
  if (number >= 0) {
    n = static_cast<int32_t>(std::min(number, static_cast<double>(length - start)));
  } else {
    n = static_cast<int32_t>(std::min(-number, static_cast<double>(start) + 1));
    first = start - n + 1;
  }
  if (n <= 0) return;
  for (int32_t i = first; i < first + n; ++i) RValue_Free(&array->items[i]);
  memmove(static_cast<void*>(&array->items[first]), &array->items[first + n],
          static_cast<size_t>(length - first - n) * sizeof(RValue));
  memset(static_cast<void*>(&array->items[length - n]), 0, static_cast<size_t>(n) * sizeof(RValue));
  array->length = length - n;
}

// ---- Order ----------------------------------------------------------------------------------------

VL_ARRAY_BUILTIN(array_sort) {
  (void)result;
  if (argc < 2) return;
  RefArray* array = QnGetArray(args, 0, true);
  if (array == nullptr) return;
  if (RValue_Kind(&args[1]) == VALUE_BOOL) {
    ArrLibOrderByValue order(RValue_ToBool(&args[1]));
    ArrLib_Sort(array, order);
    return;
  }
  RValue* function = QnGetFunction(args, 1, self, other);
  if (function == nullptr) return;
  ArrLibOrderByFunction order(function, self, other);
  ArrLib_Sort(array, order);
}

namespace {
void ArrLib_ShuffleRange(RValue* items, int32_t n) {
  for (int64_t s = 0; s < int64_t{kArrLibShuffleSwapsPerElement} * n; ++s) {
    const uint32_t i = Random_Int(n);
    const uint32_t j = Random_Int(n);
    RValue swap;
    RValue_CopyBits(&swap, &items[j]);
    RValue_CopyBits(&items[j], &items[i]);
    RValue_CopyBits(&items[i], &swap);
  }
}
}  // namespace

VL_ARRAY_BUILTIN(array_shuffle) {
  (void)self, (void)other;
  RefArray* copy = ArrLib_NewResult(result);
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, false);
  ArrLibWalk walk;
  if (array == nullptr || !ArrLib_Range(array, args, argc, 1, "array_shuffle :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  // A copy of its own (the source keeps its count: it is read, not replaced).
  if (!ArrLib_Reserve(copy, walk.count)) return;
  const int32_t p = walk.Lowest();
  for (int32_t k = 0; k < walk.count; ++k) RValue_AssignIn(copy->owner, &copy->items[k], &array->items[p + k]);
  copy->length = walk.count;
  ArrLib_ShuffleRange(copy->items, walk.count);
}

VL_ARRAY_BUILTIN(array_shuffle_ext) {
  (void)result, (void)self, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, true);
  ArrLibWalk walk;
  if (array == nullptr ||
      !ArrLib_Range(array, args, argc, 1, "array_shuffle_ext :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLib_ShuffleRange(array->items + walk.Lowest(), walk.count);
}

VL_ARRAY_BUILTIN(array_reverse) {
  (void)self, (void)other;
  RefArray* reversed = ArrLib_NewResult(result);
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, false);
  ArrLibWalk walk;
  if (array == nullptr || !ArrLib_Range(array, args, argc, 1, "array_reverse :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  if (!ArrLib_Reserve(reversed, walk.count)) return;
  reversed->length = walk.count;
  for (int32_t k = 0; k < walk.count; ++k) RValue_AssignIn(reversed->owner, &reversed->items[walk.count - 1 - k], &array->items[walk.At(k)]);
}

VL_ARRAY_BUILTIN(array_reverse_ext) {
  (void)self, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, true);
  ArrLibWalk walk;
  if (array == nullptr ||
      !ArrLib_Range(array, args, argc, 1, "array_reverse_ext :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  for (int32_t k = 0; k < walk.count / 2; ++k) {
    RValue* a = &array->items[walk.At(k)];
    RValue* b = &array->items[walk.At(walk.count - 1 - k)];
    RValue swap;
    RValue_CopyBits(&swap, a);
    RValue_CopyBits(a, b);
    RValue_CopyBits(b, &swap);
  }
  ArrLib_SetReal(result, walk.count);
}

// ---- Reading and searching ------------------------------------------------------------------------

VL_ARRAY_BUILTIN(array_first) {
  (void)self, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, false);
  if (array != nullptr && array->length > 0) RValue_Assign(&result, &array->items[0]);
}

VL_ARRAY_BUILTIN(array_last) {
  (void)self, (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, false);
  if (array != nullptr && array->length > 0) RValue_Assign(&result, &array->items[array->length - 1]);
}

namespace {
// Shared search of array_get_index and array_contains: *found is the first position in the walk
// over args[0] (from args[2] and args[3]) whose element equals args[1], or -1. False when the
// arguments stop the built-in.
bool ArrLib_FindValue(int argc, RValue* args, const char* outOfRange, int32_t* found) {
  *found = -1;
  if (argc < 2) return false;
  RefArray* array = QnGetArray(args, 0, false);
  ArrLibWalk walk;
  if (array == nullptr || !ArrLib_Range(array, args, argc, 2, outOfRange, &walk)) return false;
  for (int32_t k = 0; k < walk.count; ++k) {
    if (ArrLib_Equal(&array->items[walk.At(k)], &args[1])) {
      *found = walk.At(k);
      break;
    }
  }
  return true;
}
}  // namespace

VL_ARRAY_BUILTIN(array_get_index) {
  (void)self, (void)other;
  ArrLib_SetReal(result, -1);
  int32_t found;
  if (ArrLib_FindValue(argc, args, "array_get_index :: index is not within the array bounds.\n", &found)) {
    ArrLib_SetReal(result, found);
  }
}

VL_ARRAY_BUILTIN(array_contains) {
  (void)self, (void)other;
  ArrLib_SetBool(result, false);
  int32_t found;
  if (ArrLib_FindValue(argc, args, "array_contains :: index is not within the array bounds.\n", &found)) {
    ArrLib_SetBool(result, found >= 0);
  }
}

VL_ARRAY_BUILTIN(array_contains_ext) {
  (void)self, (void)other;
  ArrLib_SetBool(result, false);
  if (argc < 2) return;
  RefArray* array = QnGetArray(args, 0, false);
  RefArray* values = QnGetArray(args, 1, false);
  if (array == nullptr || values == nullptr) return;
  if (values->length == 0) {
    ArrLib_SetBool(result, true);
    return;
  }
  const bool requireAll = argc > 2 && QnGetBool(args, 2);
  ArrLibWalk walk;
  if (!ArrLib_Range(array, args, argc, 3, "array_contains_ext :: index is not within the array bounds.\n", &walk)) return;
  int32_t matching = 0;
  for (int32_t k = 0; k < walk.count; ++k) {
    const RValue* element = &array->items[walk.At(k)];
    bool equalsOne = false;
    for (int32_t v = 0; v < values->length && !equalsOne; ++v) equalsOne = ArrLib_Equal(element, &values->items[v]);
    if (!equalsOne) continue;
    if (!requireAll) {
      ArrLib_SetBool(result, true);
      return;
    }
    ++matching;
  }
  if (requireAll) ArrLib_SetBool(result, matching == values->length);
}

// ---- Sets -----------------------------------------------------------------------------------------

namespace {
// The first of each distinct value in the walk, in walk order (pointers into the array).
std::vector<const RValue*> ArrLib_DistinctInWalk(const RefArray* array, const ArrLibWalk& walk) {
  ArrLibValueSet seen;
  std::vector<const RValue*> kept;
  for (int32_t k = 0; k < walk.count; ++k) {
    const RValue* element = &array->items[walk.At(k)];
    if (seen.Insert(element)) kept.push_back(element);
  }
  return kept;
}

// Fills out with copies of the values; false when it cannot grow.
bool ArrLib_Fill(RefArray* out, const std::vector<const RValue*>& values) {
  if (!ArrLib_Reserve(out, static_cast<int64_t>(values.size()))) return false;
  for (size_t i = 0; i < values.size(); ++i) RValue_AssignIn(out->owner, &out->items[i], values[i]);
  out->length = static_cast<int32_t>(values.size());
  return true;
}
}  // namespace

VL_ARRAY_BUILTIN(array_unique) {
  (void)self, (void)other;
  RefArray* unique = ArrLib_NewResult(result);
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, false);
  ArrLibWalk walk;
  if (array == nullptr || !ArrLib_Range(array, args, argc, 1, "array_unique :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLib_Fill(unique, ArrLib_DistinctInWalk(array, walk));
}

VL_ARRAY_BUILTIN(array_unique_ext) {
  (void)other;
  if (argc < 1) return;
  RefArray* array = QnGetArray(args, 0, true);
  ArrLibWalk walk;
  if (array == nullptr ||
      !ArrLib_Range(array, args, argc, 1, "array_unique_ext :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  // Copies of the distinct elements first: writing them back overwrites elements kept points at.
  const std::vector<const RValue*> kept = ArrLib_DistinctInWalk(array, walk);
  ArrLibCopies copies(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) RValue_CopyConstruct(copies.At(i), kept[i]);
  for (size_t i = 0; i < copies.Size(); ++i) args[0].ArrayWrite(copies.At(i), self, walk.At(static_cast<int32_t>(i)));
  ArrLib_SetReal(result, static_cast<double>(copies.Size()));
}

namespace {
// Every argument an array; its elements in argument order go to visit. False when one is not.
bool ArrLib_AllArrays(int argc, RValue* args) {
  for (int i = 0; i < argc; ++i) {
    if (RValue_Kind(&args[i]) != VALUE_ARRAY) {
      Error_Show("%s :: argument %d is not an array", FunctionRecord_GetName(g_CurrentFunction), i);
      return false;
    }
  }
  return true;
}

int32_t ArrLib_LengthOf(const RValue* v) { return v->pRefArray != nullptr ? v->pRefArray->length : 0; }

}  // namespace

VL_ARRAY_BUILTIN(array_concat) {
  (void)self, (void)other;
  if (argc < 2) {
    Error_Show("array_concat :: needs at least 2 arguments to operate on");
    return;
  }
  RefArray* joined = ArrLib_NewResult(result);
  if (!ArrLib_AllArrays(argc, args)) return;
  int64_t total = 0;
  for (int i = 0; i < argc; ++i) total += ArrLib_LengthOf(&args[i]);
  if (!ArrLib_Reserve(joined, total)) return;
  joined->length = static_cast<int32_t>(total);
  int64_t position = total;
  for (int i = argc - 1; i >= 0; --i) {
    for (int32_t e = ArrLib_LengthOf(&args[i]) - 1; e >= 0; --e) {
      RValue_AssignIn(joined->owner, &joined->items[--position], &args[i].pRefArray->items[e]);
    }
  }
}

VL_ARRAY_BUILTIN(array_union) {
  (void)self, (void)other;
  if (argc < 2) {
    Error_Show("array_union :: needs at least 2 arguments to operate on");
    return;
  }
  RefArray* joined = ArrLib_NewResult(result);
  if (!ArrLib_AllArrays(argc, args)) return;
  ArrLibValueSet seen;
  std::vector<const RValue*> kept;
  for (int i = 0; i < argc; ++i) {
    for (int32_t e = 0; e < ArrLib_LengthOf(&args[i]); ++e) {
      const RValue* element = &args[i].pRefArray->items[e];
      if (seen.Insert(element)) kept.push_back(element);
    }
  }
  ArrLib_Fill(joined, kept);
}

VL_ARRAY_BUILTIN(array_intersection) {
  (void)self, (void)other;
  if (argc < 2) {
    Error_Show("array_intersection :: needs at least 2 arguments to operate on");
    return;
  }
  RefArray* common = ArrLib_NewResult(result);
  if (!ArrLib_AllArrays(argc, args)) return;
  // Each distinct value's mark is the last argument (from 1) in an unbroken run that held it.
  ArrLibValueSet seen;
  for (int i = 1; i < argc; ++i) {
    for (int32_t e = 0; e < ArrLib_LengthOf(&args[i]); ++e) {
      const RValue* element = &args[i].pRefArray->items[e];
      ArrLibValueSet::Entry* entry = seen.Find(element);
      if (entry == nullptr) {
        if (i == 1) seen.Insert(element, 1);
      } else if (entry->mark == i - 1) {
        entry->mark = i;
      }
    }
  }
  std::vector<const RValue*> kept;
  for (int32_t e = 0; e < ArrLib_LengthOf(&args[0]); ++e) {
    const RValue* element = &args[0].pRefArray->items[e];
    ArrLibValueSet::Entry* entry = seen.Find(element);
    if (entry != nullptr && entry->mark == argc - 1) {
      kept.push_back(element);
      entry->mark = 0;
    }
  }
  ArrLib_Fill(common, kept);
}

// ---- Callbacks ------------------------------------------------------------------------------------

VL_ARRAY_BUILTIN(array_create_ext) {
  RefArray* made = ArrLib_NewResult(result);
  if (argc < 2) return;
  const int32_t size = QnGetInt32(args, 0);
  RValue* function = QnGetFunction(args, 1, self, other);
  if (function == nullptr || size <= 0 || !Array_SetLength(made, size)) return;
  ArrLibValue index;
  ArrLibValue answer;
  for (int32_t i = 0; i < size; ++i) {
    RValue_InitRealFromInt(&index.v, i);
    RValue_Free(&answer.v);
    RValue_InitUndefined(&answer.v);
    answer.v.flags = 0;
    if (Method_Call(self, other, &answer.v, function, 1, &index.v) != kCallDone) return;
    RValue_Free(&made->items[i]);
    answer.MoveTo(&made->items[i], made->owner);
  }
}

VL_ARRAY_BUILTIN(array_find_index) {
  ArrLib_SetReal(result, -1);
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_find_index :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLib_EachPredicate(self, other, cb, walk, [&](bool truth, int32_t pos, const RValue*) {
    if (truth) ArrLib_SetReal(result, pos);
    return !truth;
  });
}

VL_ARRAY_BUILTIN(array_any) {
  ArrLib_SetBool(result, false);
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_any :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLib_EachPredicate(self, other, cb, walk, [&](bool truth, int32_t, const RValue*) {
    if (truth) ArrLib_SetBool(result, true);
    return !truth;
  });
}

VL_ARRAY_BUILTIN(array_all) {
  ArrLib_SetBool(result, true);
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_all :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLib_EachPredicate(self, other, cb, walk, [&](bool truth, int32_t, const RValue*) {
    if (!truth) ArrLib_SetBool(result, false);
    return truth;
  });
}

VL_ARRAY_BUILTIN(array_foreach) {
  (void)result;
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_for_each :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLibCopies element(2);
  ArrLibValue answer;
  for (int32_t k = 0; k < walk.count; ++k) {
    if (!ArrLib_CallOn(self, other, cb, walk.At(k), element, answer)) return;
  }
}

VL_ARRAY_BUILTIN(array_reduce) {
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 3, "array_reduce :: index is not within the array bounds.\n", &walk, false,
                    ArrLibWarn::DebugConsole)) {
    return;
  }
  ArrLibValue accumulator;
  int32_t k = 0;
  if (argc > 2) {
    RValue_Assign(&accumulator.v, &args[2]);
  } else if (walk.count == 0) {
    Error_Show("array_reduce :: called with both empty array and no initial value");
    return;
  } else {
    RValue_Assign(&accumulator.v, &cb.array->items[walk.At(0)]);
    k = 1;
  }
  ArrLibCopies callArgs(3);
  for (; k < walk.count; ++k) {
    const int32_t pos = walk.At(k);
    if (pos >= cb.array->length) break;
    RValue_Free(callArgs.At(0));
    accumulator.MoveTo(callArgs.At(0));
    RValue_Free(callArgs.At(1));
    RValue_CopyConstruct(callArgs.At(1), &cb.array->items[pos]);
    RValue_Free(callArgs.At(2));
    RValue_InitRealFromInt(callArgs.At(2), pos);
    callArgs.At(2)->flags = 0;
    if (Method_Call(self, other, &accumulator.v, cb.function, 3, callArgs.At(0)) != kCallDone) return;
  }
  RValue_Free(&result);
  accumulator.MoveTo(&result);
}

namespace {
// Shared body of array_filter and array_copy_while: both copy the elements whose callback answers
// true into a new array; array_copy_while stops at the first element that answers false.
void ArrLib_CopyAccepted(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args,
                         const char* outOfRange, bool stopAtFirstRejected) {
  RefArray* kept = ArrLib_NewResult(result);
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, outOfRange, &walk) || !Array_SetLength(kept, walk.count)) {
    return;
  }
  int32_t n = 0;
  ArrLib_EachPredicate(self, other, cb, walk, [&](bool truth, int32_t, const RValue* element) {
    if (truth) RValue_AssignIn(kept->owner, &kept->items[n++], element);
    return truth || !stopAtFirstRejected;
  });
  Array_SetLength(kept, n);
}
}  // namespace

VL_ARRAY_BUILTIN(array_filter) {
  ArrLib_CopyAccepted(result, self, other, argc, args, "array_filter :: index is not within the array bounds.\n",
                      false);
}

VL_ARRAY_BUILTIN(array_copy_while) {
  ArrLib_CopyAccepted(result, self, other, argc, args,
                      "array_copy_while :: index is not within the array bounds.\n", true);
}

VL_ARRAY_BUILTIN(array_filter_ext) {
  ArrLib_SetReal(result, 0);
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, true, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_filter_ext :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  int32_t n = 0;
  ArrLib_EachPredicate(self, other, cb, walk, [&](bool truth, int32_t, const RValue* element) {
    if (truth) args[0].ArrayWrite(element, self, walk.At(n++));
    return true;
  });
  ArrLib_SetReal(result, n);
}

VL_ARRAY_BUILTIN(array_map) {
  RefArray* mapped = ArrLib_NewResult(result);
  if (argc < 2) {
    Error_Show("array_map : requires at least 2 arguments");
    return;
  }
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, false, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_map :: index is not within the array bounds.\n", &walk) ||
      !Array_SetLength(mapped, walk.count)) {
    return;
  }
  ArrLibCopies element(2);
  ArrLibValue answer;
  for (int32_t k = 0; k < walk.count; ++k) {
    if (!ArrLib_CallOn(self, other, cb, walk.At(k), element, answer)) return;
    RValue_Free(&mapped->items[k]);
    answer.MoveTo(&mapped->items[k], mapped->owner);
  }
}

VL_ARRAY_BUILTIN(array_map_ext) {
  ArrLib_SetReal(result, 0);
  ArrLibCallback cb;
  ArrLibWalk walk;
  if (!ArrLib_CallbackArgs(self, other, argc, args, true, &cb) ||
      !ArrLib_Range(cb.array, args, argc, 2, "array_map_ext :: index is not within the array bounds.\n", &walk)) {
    return;
  }
  ArrLibCopies element(2);
  ArrLibValue answer;
  for (int32_t k = 0; k < walk.count; ++k) {
    if (!ArrLib_CallOn(self, other, cb, walk.At(k), element, answer)) return;
    args[0].ArrayWrite(&answer.v, self, walk.At(k));
  }
  ArrLib_SetReal(result, walk.count);
}
