// Script arrays: sharing and copy-on-write, growth, element access and property objects.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"

namespace {

// Script arrays depend on global state: the copy-on-write switch, the stamp of the scope now
// writing, and the pending index error. The fixture resets these before each test. Records are
// collected in made_ and freed at the end through their owner objects, whatever their counts say,
// so each record must be listed exactly once: listing it twice would free it twice, and a clone
// made by the tested code has to be added with Adopt.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error_ClearLast();
    g_ArrayCopyOnWrite = 1;
    g_ArrayOwnerStamp = 0;
    // An index error is left in this record and not raised at once, so a stale one would be
    // mistaken for the result of the test.
    g_ArrayIndexError = {};
  }
  void TearDown() override {
    for (RefArray* array : made_) array->owner->FreeObject(false);
    g_ArrayOwnerStamp = 0;
    g_ArrayCopyOnWrite = 1;  // the start value, which tests of other fixtures rely on
  }

  // An array value with a fresh record; the holder is freed after the test.
  void MakeArray(RValue* v) {
    // The old content of v is overwritten without being released, so v should be fresh.
    v->kind = VALUE_ARRAY;
    v->flags = 0;
    v->pRefArray = Array_Create();
    made_.push_back(v->pRefArray);
  }
  // Arrays made by the code under test (clones), to be freed with the fixture.
  void Adopt(const RValue* v) {
    // Call it once after a write that may have cloned; values that hold no array are ignored.
    if (RValue_Kind(v) == VALUE_ARRAY && v->pRefArray != nullptr) made_.push_back(v->pRefArray);
  }
  // The write happens under the current g_ArrayOwnerStamp and may leave the value pointing at a
  // different record.
  static void Set(RValue* array, int32_t index, double d) {
    RValue x{};
    RValue_InitReal(&x, d);
    Array_SetElement(array, &x, nullptr, index);
  }
  // The result is dereferenced at once, so the index must be one that exists.
  static double At(RValue* array, int32_t index) { return Array_ElementForRead(array, index)->val; }

  std::vector<RefArray*> made_;
};

// Two values share one record, with a count of 2. A write through b under another stamp gives b
// its own record, stamped 77 and counted once, and takes b's count off the original, so a still
// reads 1.0.
TEST_F(ArrayTest, SharedArrayWrittenFromAnotherScopeIsClonedFirst) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 0, 1.0);
  RValue b{};
  RValue_CopyConstruct(&b, &a);
  ASSERT_EQ(a.pRefArray->count, 2);
  RefArray* original = a.pRefArray;

  g_ArrayOwnerStamp = 77;  // a different call frame writes through b
  Set(&b, 0, 2.0);
  // Done before the checks, so the clone is freed with the fixture whatever they find.
  Adopt(&b);
  EXPECT_NE(b.pRefArray, original);
  EXPECT_EQ(At(&a, 0), 1.0);
  EXPECT_EQ(At(&b, 0), 2.0);
  EXPECT_EQ(original->count, 1);
  EXPECT_EQ(b.pRefArray->count, 1);
  EXPECT_EQ(b.pRefArray->ownerStamp, 77);
}

// A different stamp alone does not cause a clone; the record also has to be shared.
TEST_F(ArrayTest, UnsharedArrayIsWrittenInPlace) {
  RValue a{};
  MakeArray(&a);
  RefArray* original = a.pRefArray;
  g_ArrayOwnerStamp = 5;
  Set(&a, 0, 3.0);
  EXPECT_EQ(a.pRefArray, original);
}

TEST_F(ArrayTest, CopyOnWriteOffNeverCountsOrClones) {
  // Switched off before the array is made, so the count is 0 from the start and stays there
  // through the copy. Both values keep the same record, and a write through either is seen by
  // both.
  g_ArrayCopyOnWrite = 0;
  RValue a{};
  MakeArray(&a);
  RValue b{};
  RValue_CopyConstruct(&b, &a);
  g_ArrayOwnerStamp = 9;
  Set(&b, 0, 1.0);
  EXPECT_EQ(a.pRefArray, b.pRefArray);
  EXPECT_EQ(a.pRefArray->count, 0);
}

// With kArrayGrowByHalf the new capacity is the larger of the needed length and one and a half
// times the old capacity: from 4, index 4 needs 5 and gets 6, while index 20 needs 21, more than
// 6, and gets 21. Without the flag it is just the needed length.
TEST_F(ArrayTest, GrowthRules) {
  struct Row {
    int32_t startCapacity;  // filled first with this many elements
    uint32_t flags;
    int32_t index;
    int32_t length;
    int32_t capacity;
  } rows[] = {
      {0, kArrayGrowByHalf, 10, 11, 11},  // 0 * 3 / 2 is 0: the needed length wins
      {4, kArrayGrowByHalf, 4, 5, 6},
      {4, 0, 4, 5, 5},
      {4, kArrayGrowByHalf, 20, 21, 21},
  };
  for (const Row& row : rows) {
    RValue a{};
    MakeArray(&a);
    for (int32_t i = 0; i < row.startCapacity; ++i) Set(&a, i, i + 1.0);
    // Set after the filling, so that the row's rule governs the one write that follows.
    a.pRefArray->flags = row.flags;
    Set(&a, row.index, 42.0);
    EXPECT_EQ(a.pRefArray->length, row.length) << row.index;
    EXPECT_EQ(a.pRefArray->capacity, row.capacity) << row.index;
    // The elements skipped by the write must be real zeros; with a start of 0 and index 10 these
    // are elements 0 to 9. Rows that append directly have no gap to check.
    for (int32_t i = row.startCapacity; i < row.index; ++i) {
      EXPECT_EQ(a.pRefArray->items[i].kind, VALUE_REAL);
      EXPECT_EQ(a.pRefArray->items[i].val, 0.0);
    }
    EXPECT_EQ(At(&a, row.index), 42.0);
  }
}

TEST_F(ArrayTest, WritingAnElementOfTheSameArrayAcrossGrowthCopiesTheRightOne) {
  RValue a{};
  MakeArray(&a);
  for (int32_t i = 0; i < 4; ++i) Set(&a, i, 10.0 + i);
  // A full block makes certain that the write at index 9 has to grow it while the source still
  // points inside it.
  ASSERT_EQ(a.pRefArray->capacity, 4);
  Array_SetElement(&a, &a.pRefArray->items[2], nullptr, 9);  // a[9] = a[2], the block moves
  EXPECT_EQ(At(&a, 9), 12.0);
}

TEST_F(ArrayTest, NegativeIndexLeavesThePendingErrorAndReturnsTheLength) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 2, 1.0);
  RValue x{};
  RValue_InitReal(&x, 5.0);
  // The write is dropped and the length, 3, is returned. The error waits in g_ArrayIndexError with
  // the index and length, and no message is reported yet.
  EXPECT_EQ(Array_SetElement(&a, &x, nullptr, -1), 3);
  EXPECT_EQ(g_ArrayIndexError.set, 1);
  EXPECT_EQ(g_ArrayIndexError.index, -1);
  EXPECT_EQ(g_ArrayIndexError.length, 3);
  EXPECT_EQ(g_ArrayIndexError.minusOne, -1);
  EXPECT_TRUE(Error_LastMessage().empty());
}

TEST_F(ArrayTest, ImmutableArrayRefusesEveryWrite) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 0, 1.0);
  // Set only after the first element is in, since later writes are refused. Each way of writing is
  // then tried in turn: overwriting, growing, asking for a slot, and taking an element reference.
  a.pRefArray->flags |= kArrayImmutable;

  Set(&a, 0, 2.0);
  EXPECT_EQ(Error_LastMessage(), "Unable to write to immutable array");
  EXPECT_EQ(At(&a, 0), 1.0);
  Error_ClearLast();

  Set(&a, 5, 2.0);  // no growth either
  EXPECT_EQ(a.pRefArray->length, 1);
  EXPECT_EQ(Error_LastMessage(), "Unable to write to immutable array");
  Error_ClearLast();

  EXPECT_EQ(a.GetArrayForWrite(0), nullptr);
  EXPECT_EQ(Error_LastMessage(), "Unable to write to immutable array");
  Error_ClearLast();

  RValue x{};
  RValue_InitReal(&x, 3.0);
  a.ArrayWrite(&x, nullptr, 0);
  EXPECT_EQ(At(&a, 0), 1.0);

  RValue ref{};
  EXPECT_FALSE(Array_GetElement(&ref, &a, nullptr, 0, true, true));
  EXPECT_EQ(a.pRefArray->items[0].kind, VALUE_REAL);  // not turned into a nested array
}

TEST_F(ArrayTest, OversizedGrowthIsReportedAndNothingIsWritten) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 0, 1.0);
  // For INT32_MAX the needed length, index + 1, does not fit in an int32; for 200000000 it does,
  // but the growth is refused all the same. Both must leave length and capacity at 1.
  for (int32_t index : {INT32_MAX, 200000000}) {
    Error_ClearLast();
    Set(&a, index, 2.0);
    EXPECT_FALSE(Error_LastMessage().empty()) << index;
    EXPECT_EQ(a.pRefArray->length, 1);
    EXPECT_EQ(a.pRefArray->capacity, 1);
    EXPECT_EQ(a.GetArrayForWrite(index), nullptr);
  }
}

// The real 3.0 is replaced by a new array that carries the current stamp. Asking for index 2 makes
// it three elements long, and the returned slot can be written directly. A negative index gives
// null.
TEST_F(ArrayTest, GetArrayForWriteMakesAnArrayOfAnyValue) {
  RValue v{};
  RValue_InitReal(&v, 3.0);
  g_ArrayOwnerStamp = 12;
  RValue* slot = v.GetArrayForWrite(2);
  Adopt(&v);
  ASSERT_NE(slot, nullptr);
  RValue_InitReal(slot, 8.0);
  EXPECT_EQ(v.kind, VALUE_ARRAY);
  EXPECT_EQ(v.pRefArray->length, 3);
  EXPECT_EQ(v.pRefArray->ownerStamp, 12);
  EXPECT_EQ(v.GetArrayForWrite(-1), nullptr);
}

TEST_F(ArrayTest, ReadsOfElementsAndWholeValues) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 0, 4.0);
  RValue out{};
  RValue_InitUndefined(&out);
  EXPECT_TRUE(Array_GetElement(&out, &a, nullptr, 0, false, false));
  EXPECT_EQ(out.val, 4.0);

  // Out of range, the read returns false but still sets the output, to a real 0, and leaves the
  // pending index error.
  EXPECT_FALSE(Array_GetElement(&out, &a, nullptr, 3, false, false));
  EXPECT_EQ(out.kind, VALUE_REAL);
  EXPECT_EQ(out.val, 0.0);
  EXPECT_EQ(g_ArrayIndexError.index, 3);
  EXPECT_EQ(g_ArrayIndexError.length, 1);

  RValue plain{};
  RValue_InitReal(&plain, 6.5);
  Error_ClearLast();
  // kWholeValueIndex asks for the value itself, so a plain number is read without a report. With
  // index 0 the same number is still delivered and the call returns true, but an error is
  // reported.
  EXPECT_TRUE(Array_GetElement(&out, &plain, nullptr, kWholeValueIndex, false, false));
  EXPECT_EQ(out.val, 6.5);
  EXPECT_TRUE(Error_LastMessage().empty());

  EXPECT_TRUE(Array_GetElement(&out, &plain, nullptr, 0, false, false));
  EXPECT_EQ(Error_LastMessage(), "trying to index a variable which is not an array");
  EXPECT_EQ(out.val, 6.5);
}

TEST_F(ArrayTest, ElementReferenceForWritingMakesTheElementAnArray) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 0, 1.0);
  // An arbitrary mark, which has to turn up in the flags of the returned pointer value.
  g_ElementRefMarker = 0x1234;
  RValue ref{};
  RValue_InitUndefined(&ref);
  // The result is a pointer to the element inside the array, not a copy. The element's old value,
  // 1.0, gives way to a nested array, which needs adopting as well.
  ASSERT_TRUE(Array_GetElement(&ref, &a, nullptr, 0, true, true));
  EXPECT_EQ(ref.kind, VALUE_PTR);
  EXPECT_EQ(ref.flags, 0x1234u);
  auto* element = static_cast<RValue*>(ref.ptr);
  EXPECT_EQ(element, &a.pRefArray->items[0]);
  EXPECT_EQ(element->kind, VALUE_ARRAY);
  Adopt(element);
  EXPECT_EQ(g_ArrayElementOwner, a.pRefArray->owner);
}

TEST_F(ArrayTest, CompiledCodeElementReadsReport) {
  RValue a{};
  MakeArray(&a);
  Set(&a, 1, 2.0);
  EXPECT_EQ(RValue_ArrayElement(&a, 1)->val, 2.0);
  EXPECT_EQ(RValue_ArrayElement(&a, 2), nullptr);
  // The maximum in the message is the length, so the last readable index is 1.
  EXPECT_EQ(Error_LastMessage(), "index out of bounds request 2 maximum size is 2");
  RValue n{};
  RValue_InitReal(&n, 1.0);
  // A value that is not an array is reported, yet returned itself, so the caller still has
  // something to read.
  EXPECT_EQ(RValue_ArrayElement(&n, 0), &n);
  EXPECT_EQ(Error_LastMessage(), "trying to index variable that is not an array");

  RValue unset{};
  RValue_InitUnset(&unset);
  EXPECT_EQ(Array_ElementForRead(&unset, 0), nullptr);
  EXPECT_EQ(Error_LastMessage(), "ARRAY argument is unset");
}

TEST_F(ArrayTest, CloneRangeCopiesWithCountsTaken) {
  RValue a{};
  MakeArray(&a);
  RValue s{};
  RValue_InitStringCopy(&s, "x");
  for (int32_t i = 0; i < 4; ++i) Array_SetElement(&a, &s, nullptr, i);
  // One count for s itself and one for each of the four elements. The clone of two elements adds
  // two more, which makes 7.
  EXPECT_EQ(s.pRefString->count, 5);
  // Takes two elements starting at index 1 and stamps the new record with 3. The clone also takes
  // one count off its source, as when a shared array is split by a write.
  RefArray* part = Array_CloneRange(a.pRefArray, 3, 1, 2);
  made_.push_back(part);
  EXPECT_EQ(part->length, 2);
  EXPECT_EQ(part->capacity, 2);
  EXPECT_EQ(part->ownerStamp, 3);
  EXPECT_EQ(s.pRefString->count, 7);
  EXPECT_EQ(a.pRefArray->count, 0);  // the source lost one count
  EXPECT_EQ(Array_CloneRange(nullptr, 0, 0, 1), nullptr);
  // Gives up only the count held by s; the elements keep theirs.
  RValue_Free(&s);
}

TEST_F(ArrayTest, CompareElements) {
  RValue a{}, b{};
  MakeArray(&a);
  MakeArray(&b);
  Set(&a, 0, 1.0);
  Set(&b, 0, 1.000001);  // equal within the epsilon
  EXPECT_EQ(Array_CompareElements(&a, &b), 0);
  // b now has two elements and a one, so they differ. After the next write the lengths agree but
  // 2.0 and 1.0 do not.
  Set(&b, 1, 1.0);
  EXPECT_NE(Array_CompareElements(&a, &b), 0);
  Set(&a, 1, 2.0);
  EXPECT_NE(Array_CompareElements(&a, &b), 0);

  // Two separate inner arrays with the same content compare as equal, so nested arrays are
  // compared by their elements and not by address.
  RValue inner1{}, inner2{};
  MakeArray(&inner1);
  MakeArray(&inner2);
  Set(&inner1, 0, 5.0);
  Set(&inner2, 0, 5.0);
  Array_SetElement(&a, &inner1, nullptr, 1);
  Array_SetElement(&b, &inner2, nullptr, 1);
  EXPECT_EQ(Array_CompareElements(&a, &b), 0);
}

TEST_F(ArrayTest, ArrayThatContainsItselfComparesWithoutOverflow) {
  RValue a{};
  MakeArray(&a);
  Array_SetElement(&a, &a, nullptr, 0);
  // Following the elements would never end, so the comparison has to give up, and it then answers
  // "different" even though both sides are the same array.
  EXPECT_NE(Array_CompareElements(&a, &a), 0);
  // Breaks the cycle before the fixture frees the record, so that the array no longer holds
  // itself.
  RValue_Free(&a.pRefArray->items[0]);
  RValue_InitReal(&a.pRefArray->items[0], 0.0);
}

// ---- Property objects -----------------------------------------------------------------------------

struct PropertyCalls {
  int gets = 0;
  int sets = 0;
  QnObjectBase* self = nullptr;
  int64_t index = 0;
  int argc = 0;
  double stored = 0;
};
// Getter and setter are plain function pointers without captures, so they leave their calls here;
// the test clears it first.
PropertyCalls g_calls;

// The index arrives as an int64 in args[0], and the value is handed back through result.
RValue* TestGetter(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  ++g_calls.gets;
  g_calls.self = self;
  g_calls.argc = argc;
  EXPECT_EQ(args[0]->kind, VALUE_INT64);
  g_calls.index = args[0]->v64;
  RValue_SetReal(result, 99.0);
  return result;
}

// The new value comes first and the index second. argc is 1 here as well, so it does not count the
// index that follows the value.
RValue* TestSetter(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue** args) {
  ++g_calls.sets;
  g_calls.self = self;
  g_calls.argc = argc;
  g_calls.stored = args[0]->val;
  g_calls.index = args[1]->v64;
  return result;
}

TEST_F(ArrayTest, PropertyObjectCallsGetterAndSetterWithTheIndex) {
  g_calls = {};
  QnObjectBase* owner = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  QnObjectBase* property = PropertyObject_Create(owner, TestGetter, TestSetter);
  EXPECT_STREQ(property->className, "Property");
  EXPECT_EQ(property->objectKind, OBJECT_KIND_PROPERTY);
  RValue pv{};
  RValue_InitObject(&pv, property);

  RValue out{};
  RValue_InitUndefined(&out);
  EXPECT_TRUE(Array_GetElement(&out, &pv, nullptr, 3, false, false));
  EXPECT_EQ(out.val, 99.0);
  EXPECT_EQ(g_calls.index, 3);
  EXPECT_EQ(g_calls.argc, 1);
  EXPECT_EQ(g_calls.self, owner);

  RValue x{};
  RValue_InitReal(&x, 7.0);
  Array_SetElement(&pv, &x, nullptr, 4);
  EXPECT_EQ(g_calls.sets, 1);
  EXPECT_EQ(g_calls.stored, 7.0);
  EXPECT_EQ(g_calls.index, 4);
  EXPECT_EQ(g_calls.argc, 1);
  // The property and its owner are freed separately, the property first because it refers to the
  // owner.
  property->FreeObject(false);
  owner->FreeObject(false);
}

// Neither object has a self. The one with a getter reports that when read, but where the accessor
// itself is missing, the report is about the missing accessor and not about the null self.
TEST_F(ArrayTest, PropertyObjectReports) {
  QnObjectBase* unbound = PropertyObject_Create(nullptr, TestGetter, nullptr);
  RValue pv{};
  RValue_InitObject(&pv, unbound);
  RValue out{};
  RValue_InitUndefined(&out);
  Property_Get(&out, &pv, nullptr, 0);
  EXPECT_EQ(Error_LastMessage(), "Dynamically bound property called with NULL self");
  RValue x{};
  RValue_InitReal(&x, 1.0);
  Property_Set(&pv, &x, nullptr, 0);
  EXPECT_EQ(Error_LastMessage(), "Unable to set property");
  unbound->FreeObject(false);

  QnObjectBase* writeOnly = PropertyObject_Create(nullptr, nullptr, TestSetter);
  RValue_InitObject(&pv, writeOnly);
  Property_Get(&out, &pv, nullptr, 0);
  EXPECT_EQ(Error_LastMessage(), "Unable to get property");
  writeOnly->FreeObject(false);
}

}  // namespace
