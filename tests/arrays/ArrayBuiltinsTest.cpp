// The array built-ins without callbacks: the range rule, in-place edits, copies, searching, sets,
// element access through references, and the size limits.
#include <climits>
#include <functional>
#include <string>

#include "Platform/MemoryManager.h"
#include "Platform/Random.h"
#include "arrays/ArrayTestKit.h"

namespace {

// One edit of an array, run by `call` on a fresh copy of `input`. `call` returns a reference to
// the result kept in the BuiltinCall, so that object must outlive the checks.
struct RangeCase {
  const char* name;
  std::function<RValue&(BuiltinCall&, Arr&)> call;
  std::initializer_list<double> input;
  std::string array;   // the argument array afterwards
  double result;       // real result, or NAN when not checked
};

}  // namespace

TEST_F(ArrayBuiltinTest, InPlaceEditsFollowTheRangeRule) {
  // An offset below 0 counts from the end, and a negative length walks downwards. get_index from
  // -1 over -4 visits 3, 2, 1, 0 and meets the 2 at index 3 first, while the search from 0 finds
  // it at 1. Deleting from 3 over -2 removes indices 3 and 2. Ranges are cut at the array's ends:
  // -2 over 10 in five elements removes only indices 3 and 4, and an insert at -50 goes to the
  // front.
  const RangeCase cases[] = {
      {"get_index downward", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(2).Real(-1).Real(-4).Run(F_array_get_index); },
       {1, 2, 3, 2}, "1,2,3,2", 3},
      {"get_index from 0", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(2).Real(0).Run(F_array_get_index); },
       {1, 2, 3, 2}, "1,2,3,2", 1},
      {"get_index missing", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(9).Run(F_array_get_index); },
       {1, 2}, "1,2", -1},
      {"delete backwards", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(3).Real(-2).Run(F_array_delete); },
       {1, 2, 3, 4, 5}, "1,2,5", NAN},
      {"delete forwards past end", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(-2).Real(10).Run(F_array_delete); },
       {1, 2, 3, 4, 5}, "1,2,3", NAN},
      {"insert before last", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(-1).Real(7).Real(8).Run(F_array_insert); },
       {1, 2}, "1,7,8,2", NAN},
      {"insert past end pads with zeros", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(5).Real(7).Run(F_array_insert); },
       {1, 2}, "1,2,0,0,0,7", NAN},
      {"insert far below start", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(-50).Real(7).Run(F_array_insert); },
       {1, 2}, "7,1,2", NAN},
      {"reverse_ext part", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(1).Run(F_array_reverse_ext); },
       {1, 2, 3, 4}, "1,4,3,2", 3},
      {"unique_ext", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Run(F_array_unique_ext); },
       {1, 2, 1, 3, 2}, "1,2,3,3,2", 3},
      {"resize shrinks", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(1).Run(F_array_resize); },
       {1, 2, 3}, "1", NAN},
      {"resize negative empties", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(-5).Run(F_array_resize); },
       {1, 2, 3}, "", NAN},
      {"push appends in order", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Real(4).Real(5).Run(F_array_push); },
       {1}, "1,4,5", NAN},
      {"pop", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Run(F_array_pop); }, {1, 2, 3}, "1,2", 3},
      {"shift", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Run(F_array_shift); }, {1, 2, 3}, "2,3", 1},
      {"sort ascending", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Bool(true).Run(F_array_sort); },
       {3, 1, 2}, "1,2,3", NAN},
      {"sort descending", [](BuiltinCall& c, Arr& a) -> RValue& { return c.Value(a.v).Bool(false).Run(F_array_sort); },
       {3, 1, 2}, "3,2,1", NAN},
  };
  // Some cases return a count or an element besides editing. unique_ext packs the distinct values
  // 1,2,3 at the front, returns 3 and leaves the tail 3,2 as it was; reverse_ext from 1 turns
  // three elements round and returns 3.
  for (const RangeCase& c : cases) {
    Arr a(c.input);
    BuiltinCall call;
    RValue& result = c.call(call, a);
    EXPECT_EQ(Elements(a.v), c.array) << c.name;
    // NAN marks a result nobody checks. It has to be tested with isnan because NAN never compares
    // equal, not even to itself.
    if (!std::isnan(c.result)) {
      EXPECT_EQ(Real(result), c.result) << c.name;
    }
  }
}

TEST_F(ArrayBuiltinTest, NewArraysFromRanges) {
  Arr a({1, 2, 3});
  BuiltinCall whole;
  EXPECT_EQ(Elements(whole.Value(a.v).Run(F_array_reverse)), "3,2,1");
  BuiltinCall backFromEnd;
  // Walking from index 2 over -3 reads 3,2,1, and reversing that gives the original order back.
  EXPECT_EQ(Elements(backFromEnd.Value(a.v).Real(2).Real(-3).Run(F_array_reverse)), "1,2,3");
  BuiltinCall shuffled;
  Random_SetSeed(7);
  const std::string s = Elements(shuffled.Value(a.v).Real(1).Run(F_array_shuffle));
  // Either order is accepted, so the test does not depend on the random sequence. What matters is
  // that the range from index 1 leaves out the 1.
  EXPECT_TRUE(s == "2,3" || s == "3,2") << s;
  EXPECT_EQ(Elements(a.v), "1,2,3");  // the source is read, not changed
  EXPECT_EQ(a.Record()->count, 1);    // and keeps its holders' count
  BuiltinCall created;
  EXPECT_EQ(Elements(created.Real(3).Real(7).Run(F_array_create)), "7,7,7");
  BuiltinCall zeros;
  EXPECT_EQ(Elements(zeros.Real(2).Run(F_array_create)), "0,0");
  BuiltinCall none;
  // A negative size gives an empty array.
  EXPECT_EQ(Elements(none.Real(-1).Run(F_array_create)), "");
  BuiltinCall first;
  EXPECT_EQ(Real(first.Value(a.v).Run(F_array_first)), 1);
  BuiltinCall last;
  EXPECT_EQ(Real(last.Value(a.v).Run(F_array_last)), 3);
}

TEST_F(ArrayBuiltinTest, RangeWarningsAndEmptyArrays) {
  Arr a({1, 2, 3});
  BuiltinCall atLength;
  // Offset 3 equals the length, so it is already one past the last valid index, 2. The search
  // warns and answers false.
  std::string printed = Printed([&] { atLength.Value(a.v).Real(2).Real(3).Run(F_array_contains); });
  EXPECT_NE(printed.find("array_contains :: index is not within the array bounds."), std::string::npos);
  EXPECT_EQ(Truth(atLength.result), 0);
  Arr empty({});
  BuiltinCall onEmpty;
  // In an empty array, offset 0 equals the length too, yet nothing is printed: searching an empty
  // array is an ordinary miss and answers -1.
  printed = Printed([&] { onEmpty.Value(empty.v).Real(1).Real(0).Run(F_array_get_index); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Real(onEmpty.result), -1);
  BuiltinCall deleteOutside;
  printed = Printed([&] { deleteOutside.Value(a.v).Real(3).Real(1).Run(F_array_delete); });
  EXPECT_NE(printed.find("array_delete :: index is not within the array bounds."), std::string::npos);
  // A delete outside the bounds warns and leaves the array whole.
  EXPECT_EQ(Elements(a.v), "1,2,3");
}

TEST_F(ArrayBuiltinTest, CopyHandlesReversedAndOverlappingRanges) {
  Arr src({1, 2, 3});
  Arr dest({});
  BuiltinCall reversed;
  // The arguments are destination, its index, source, its index and length. A length of -3 from
  // index 2 reads 3, 2, 1 and writes them upwards from index 0.
  reversed.Value(dest.v).Real(0).Value(src.v).Real(2).Real(-3).Run(F_array_copy);
  EXPECT_EQ(Elements(dest.v), "3,2,1");

  // Within one array, in both directions of overlap.
  Arr down({1, 2, 3, 4});
  BuiltinCall toLower;
  // Elements 1 to 3 move down by one. Nothing is written to the last slot, so the 4 stays there as
  // well.
  toLower.Value(down.v).Real(0).Value(down.v).Real(1).Real(3).Run(F_array_copy);
  EXPECT_EQ(Elements(down.v), "2,3,4,4");
  Arr up({1, 2, 3, 4});
  BuiltinCall toHigher;
  // Copying upwards one by one would read slots it had just overwritten and give 1,1,1,1. The
  // expected 1,1,2,3 needs the source values as they were before the copy.
  toHigher.Value(up.v).Real(1).Value(up.v).Real(0).Real(3).Run(F_array_copy);
  EXPECT_EQ(Elements(up.v), "1,1,2,3");

  Arr grow({9});
  BuiltinCall pastEnd;
  // Writing from index 3 of a one-element array fills the gap at 1 and 2 with zeros before the
  // copied 1 and 2.
  pastEnd.Value(grow.v).Real(3).Value(src.v).Real(0).Real(2).Run(F_array_copy);
  EXPECT_EQ(Elements(grow.v), "9,0,0,1,2");
  BuiltinCall count;
  count.Value(grow.v).Real(0).Value(src.v).Run(F_array_copy);
  EXPECT_EQ(LastReport(), "array_copy :: takes 5 arguments");
}

TEST_F(ArrayBuiltinTest, SearchAndSetOperations) {
  Arr ones({1, 1});
  Arr oneThree({1, 3});
  Arr oneTwo({1, 2});
  Arr none({});
  BuiltinCall allOfTwo;
  EXPECT_EQ(Truth(allOfTwo.Value(ones.v).Value(oneTwo.v).Bool(true).Run(F_array_contains_ext)), 1);
  BuiltinCall missingTwo;
  EXPECT_EQ(Truth(missingTwo.Value(oneThree.v).Value(oneTwo.v).Bool(true).Run(F_array_contains_ext)), 0);
  BuiltinCall anyOf;
  // Without the third argument one shared value is enough: the 1 is in both arrays, though the 2
  // is not.
  EXPECT_EQ(Truth(anyOf.Value(oneThree.v).Value(oneTwo.v).Run(F_array_contains_ext)), 1);
  BuiltinCall emptyValues;
  // An empty list of values counts as contained.
  EXPECT_EQ(Truth(emptyValues.Value(oneThree.v).Value(none.v).Run(F_array_contains_ext)), 1);

  Arr twoThree({2, 3});
  BuiltinCall unionOf;
  EXPECT_EQ(Elements(unionOf.Value(oneTwo.v).Value(twoThree.v).Run(F_array_union)), "1,2,3");
  Arr a({1, 2, 2, 3});
  Arr threeTwo({3, 2});
  BuiltinCall both;
  // Only 2 and 3 occur in all three arrays. The repeated 2 is listed once, and the order is that
  // of the first array, not the 3,2 of the last.
  EXPECT_EQ(Elements(both.Value(a.v).Value(twoThree.v).Value(threeTwo.v).Run(F_array_intersection)), "2,3");
  BuiltinCall joined;
  // Joining keeps duplicates, unlike the union above, and the empty array adds nothing.
  EXPECT_EQ(Elements(joined.Value(oneTwo.v).Value(none.v).Value(twoThree.v).Run(F_array_concat)), "1,2,2,3");
  BuiltinCall unique;
  EXPECT_EQ(Elements(unique.Value(a.v).Run(F_array_unique)), "1,2,3");
  BuiltinCall alone;
  alone.Value(a.v).Run(F_array_union);
  EXPECT_EQ(LastReport(), "array_union :: needs at least 2 arguments to operate on");
  BuiltinCall notArray;
  // One argument that is not an array empties the whole result; the elements of the valid first
  // array are not kept.
  EXPECT_EQ(Elements(notArray.Value(a.v).Real(4).Run(F_array_concat)), "");

  Arr nested({1});
  Arr nestedToo({1});
  BuiltinCall equals;
  // The two arrays are separate records, so this answers true by comparing their elements.
  EXPECT_EQ(Truth(equals.Value(nested.v).Value(nestedToo.v).Run(F_array_equals)), 1);
}

TEST_F(ArrayBuiltinTest, SetOperationsCompareValuesWhoseHashesMatch) {
  // undefined hashes as 1, and so does the int64 1: the same hash, different values.
  Arr mixed({});
  RValue undefinedValue;
  RValue_InitUndefined(&undefinedValue);
  undefinedValue.flags = 0;
  RValue one;
  RValue_InitInt64(&one, 1);
  one.flags = 0;
  // The premise of the whole test: if the hashes ever stopped matching, the checks below would
  // pass without comparing any values.
  ASSERT_EQ(RValue_ToHash(&undefinedValue), RValue_ToHash(&one));
  Array_SetElement(&mixed.v, &undefinedValue, nullptr, 0);
  Array_SetElement(&mixed.v, &one, nullptr, 1);
  BuiltinCall unique;
  EXPECT_EQ(unique.Value(mixed.v).Run(F_array_unique).pRefArray->length, 2);
  Arr justOne({});
  Array_SetElement(&justOne.v, &one, nullptr, 0);
  Arr justUndefined({});
  Array_SetElement(&justUndefined.v, &undefinedValue, nullptr, 0);
  BuiltinCall both;
  // A match by hash alone would make this 1, and the union below 1 instead of 2.
  EXPECT_EQ(both.Value(justUndefined.v).Value(justOne.v).Run(F_array_intersection).pRefArray->length, 0);
  BuiltinCall unionOf;
  EXPECT_EQ(unionOf.Value(justUndefined.v).Value(justOne.v).Run(F_array_union).pRefArray->length, 2);
}

TEST_F(ArrayBuiltinTest, ElementAccessAndPointerArguments) {
  Arr a({1, 2, 3});
  BuiltinCall get;
  EXPECT_EQ(Real(get.Value(a.v).Real(1).Run(F_array_get)), 2);
  BuiltinCall outside;
  outside.Value(a.v).Real(5).Run(F_array_get);
  // Reading past the end is reported, whereas the write at index 4 below grows the array to five
  // elements, with a zero at index 3.
  EXPECT_EQ(LastReport(), "array_get :: Index [5] out of range [3]");
  BuiltinCall set;
  set.Value(a.v).Real(4).Real(9).Run(F_array_set);
  EXPECT_EQ(Elements(a.v), "1,2,3,0,9");
  BuiltinCall pre;
  // The _pre form answers the value just written, 5. The _post form answers the one it replaced,
  // so writing 6 still returns 5.
  EXPECT_EQ(Real(pre.Value(a.v).Real(0).Real(5).Run(F_array_set_pre)), 5);
  BuiltinCall post;
  EXPECT_EQ(Real(post.Value(a.v).Real(0).Real(6).Run(F_array_set_post)), 5);
  EXPECT_EQ(Elements(a.v), "6,2,3,0,9");
  BuiltinCall negative;
  negative.Value(a.v).Real(-1).Real(1).Run(F_array_set);
  // Growing works only upwards: a negative index is refused on writing and does not count from the
  // end as it does in the range functions.
  EXPECT_EQ(LastReport(), "array_set :: variable Index [-1] out of range [5]");

  // A variable held by an element reference is written through; any other pointer is refused.
  Arr holder({0});
  RValue variable;
  RValue_InitReal(&variable, 0);
  variable.flags = 0;
  BuiltinCall viaReference;
  viaReference.Ptr(&a.v).Real(1).Real(42);
  // The marker in the argument's flags is what makes the pointer acceptable. The next call passes
  // the same pointer without it and is refused, with the 42 left in place.
  viaReference.Args()[0].flags = g_ElementRefMarker;
  viaReference.Run(F_array_set);
  EXPECT_EQ(Elements(a.v), "6,42,3,0,9");
  BuiltinCall madeUp;
  madeUp.Ptr(&a.v).Real(1).Real(13).Run(F_array_set);
  EXPECT_EQ(LastReport(), "array_set :: argument 0 is not an array");
  EXPECT_EQ(Elements(a.v), "6,42,3,0,9");

  // 2D: element 1 becomes an array, then its element 2 is written.
  BuiltinCall set2d;
  set2d.Value(a.v).Real(1).Real(2).Real(8).Run(F_array_set_2D);
  // The 42 at index 1 is replaced by a new array, which the write at its index 2 fills with zeros
  // up to there.
  EXPECT_EQ(Elements(a.v), "6,[0,0,8],3,0,9");
  BuiltinCall get2d;
  EXPECT_EQ(Real(get2d.Value(a.v).Real(1).Real(2).Run(F_array_get_2D_internal)), 8);
  BuiltinCall length2d;
  EXPECT_EQ(Real(length2d.Value(a.v).Real(1).Run(F_array_length_2d)), 3);
  BuiltinCall length;
  // Counts the outer elements only, so the nested array is one of the five.
  EXPECT_EQ(Real(length.Value(a.v).Run(F_array_length)), 5);
}

TEST_F(ArrayBuiltinTest, SizesPastTheLimitAreRefusedWithAReport) {
  BuiltinCall huge;
  EXPECT_EQ(Elements(huge.Real(INT32_MAX).Run(F_array_create)), "");
  EXPECT_NE(LastReport().find("too large"), std::string::npos);
  Arr a({1, 2});
  // Clears the report of the create above, so that "too large" must come from the resize. The same
  // is done before the insert.
  Error_ClearLast();
  BuiltinCall resize;
  resize.Value(a.v).Real(INT32_MAX).Run(F_array_resize);
  EXPECT_NE(LastReport().find("too large"), std::string::npos);
  EXPECT_EQ(Elements(a.v), "1,2");
  Error_ClearLast();
  BuiltinCall insert;
  // INT32_MAX plus the two inserted values is more than a signed 32-bit number can hold, so the
  // new length has to be checked without overflowing.
  insert.Value(a.v).Real(INT32_MAX).Real(1).Real(2).Run(F_array_insert);
  EXPECT_NE(LastReport().find("too large"), std::string::npos);
  EXPECT_EQ(Elements(a.v), "1,2");
}

TEST_F(ArrayBuiltinTest, SetLengthKeepsCapacityAndClearsWhatItCuts) {
  Arr a({1, 2, 3});
  ASSERT_TRUE(Array_SetLength(a.Record(), 1));
  ASSERT_TRUE(Array_SetLength(a.Record(), 3));
  // Growing back within the old capacity must not bring the cut 2 and 3 back: the slots read as u.
  EXPECT_EQ(Elements(a.v), "1,u,u");
  Arr empty({});
  ASSERT_TRUE(Array_SetLength(empty.Record(), 2));
  // New storage starts as zeros, unlike the slots cleared above, and its capacity is exactly the
  // requested 2.
  EXPECT_EQ(Elements(empty.v), "0,0");
  EXPECT_EQ(empty.Record()->capacity, 2);
  // A negative length is treated as 0 and still answers true.
  ASSERT_TRUE(Array_SetLength(a.Record(), -5));
  EXPECT_EQ(a.Record()->length, 0);
}

TEST_F(ArrayBuiltinTest, PushGrowsByHalfAndKeepsTheArrayItself) {
  Arr a({});
  RValue shared;
  RValue_CopyConstruct(&shared, &a.v);  // a second holder of the record
  for (int i = 0; i < 10; ++i) {
    BuiltinCall push;
    push.Value(a.v).Real(i).Run(F_array_push);
  }
  EXPECT_EQ(a.Record()->length, 10);
  // Although two values hold the record, pushing changes that record itself and does not split off
  // a copy, so the second holder sees all ten elements.
  EXPECT_EQ(shared.pRefArray, a.Record());
  EXPECT_NE(a.Record()->flags & kArrayGrowByHalf, 0u);
  // Growth in steps may leave spare room, so the capacity is only bounded from below.
  EXPECT_GE(a.Record()->capacity, 10);
  RValue_Free(&shared);
}

// Forty values pushed onto twelve (the storage grows twice on the way), each allocation of the call
// refused in turn through the door a script's call takes, with reports thrown as in a running
// game: the push adds all forty, or ends with the allocator's report and adds none (it once kept
// the values that fitted before the refused growth).
TEST_F(ArrayBuiltinTest, ARefusedPushOfSeveralValuesAddsAllOrNone) {
  ReportsThrownAsInAGame reports;
  constexpr int kPushed = 40;
  std::string twelve;
  std::string all;
  // Builds both expected texts in one go: "0" to "11" for an untouched array and "0" to "51" for a
  // complete push.
  for (int i = 0; i < 12 + kPushed; ++i) {
    const std::string item = (i > 0 ? "," : "") + std::to_string(i);
    if (i < 12) twelve += item;
    all += item;
  }
  // Each round refuses a later allocation of the same call, starting with the first, on a newly
  // made array.
  for (int64_t refused = 0;; ++refused) {
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Arr a({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    Error_ClearLast();
    RValue args[1 + kPushed + kFunctionStackArgs] = {};
    RValue_CopyBits(&args[0], &a.v);
    // The values continue the array: i = 1 gives 12 and i = 40 gives 51.
    for (int i = 1; i <= kPushed; ++i) RValue_InitReal(&args[i], 11 + i);
    RValue result;
    RValue_InitUndefined(&result);
    const RefusedCall call = BuiltinKit_CallRefusing(F_array_push, result, 1 + kPushed, args, refused);
    // A refusal need not end in a throw. If the call recovers by itself, it must have added all
    // the values and left no report.
    if (call.thrown) {
      // Asking rfind for position 0 tests that the report starts with this text; the size that
      // follows is left open.
      EXPECT_EQ(LastReport().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << LastReport();
      EXPECT_EQ(Elements(a.v), twelve);
    } else {
      EXPECT_EQ(LastReport(), "");
      EXPECT_EQ(Elements(a.v), all);
    }
    // No refusal came, so the call makes fewer allocations than were counted off and every one has
    // been tried. The check that `refused` is above 0 makes sure that at least one really was
    // refused.
    if (!call.came) {
      EXPECT_GT(refused, 0);
      break;
    }
  }
}

TEST_F(ArrayBuiltinTest, AppendingByIndexKeepsTheCapacityExactAndNewRoomZero) {
  Arr a({});
  for (int32_t i = 0; i < 1000; ++i) {
    // Index i is one past the end in every round, so the array grows by one element each time. The
    // slot must already be a real zero before it is written.
    RValue* slot = a.v.GetArrayForWrite(i);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->kind, VALUE_REAL);
    EXPECT_EQ(slot->v64, 0);
    RValue_SetReal(slot, i + 1);
    // Growing by index keeps no spare room, in contrast to pushing, which grows by half.
    EXPECT_EQ(a.Record()->capacity, i + 1);
  }
  // The longer length needs new storage, so the thousand written values must survive the move. The
  // three new slots are compared by their raw 64 bits, which rules out anything left over in the
  // memory.
  ASSERT_TRUE(Array_SetLength(a.Record(), 1003));
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(a.Record()->items[i].val, i + 1);
  for (int32_t i = 1000; i < 1003; ++i) EXPECT_EQ(a.Record()->items[i].v64, 0) << i;
}
