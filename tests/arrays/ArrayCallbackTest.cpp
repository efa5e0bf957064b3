// The array built-ins that call a function per element, sorting with a script comparator, and
// the acceptance cases reached by name through the registry as compiled scripts call them.
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Core.h"
#include "arrays/ArrayTestKit.h"

// Builds script values by hand, passes them to the array built-ins and checks three things: the
// answer, the array afterwards and how often the callback ran. Each case chains its arguments onto
// a fresh BuiltinCall and ends with Run, while Arr and Fn supply the array and the callback. The
// callbacks count their calls in CallCount, a static shared by the whole program, so a test that
// counts twice sets it back to 0 in between; the fixture clears it before each test. Cases that
// call by name need the function table filled first, which RegisteredArray does once for its
// suite.
TEST_F(ArrayBuiltinTest, ReduceFoldsWithOrWithoutAnInitialValue) {
  Arr a({1, 2, 3});
  Fn add(vls_Script_add);
  BuiltinCall plain;
  EXPECT_EQ(Real(plain.Value(a.v).Value(add.v).Run(F_array_reduce)), 6);
  EXPECT_EQ(CallCount(), 2);
  CallCount() = 0;
  BuiltinCall initial;
  EXPECT_EQ(Real(initial.Value(a.v).Value(add.v).Real(10).Run(F_array_reduce)), 16);
  EXPECT_EQ(CallCount(), 3);
  Arr empty({});
  CallCount() = 0;
  BuiltinCall emptyWithInitial;
  EXPECT_EQ(Real(emptyWithInitial.Value(empty.v).Value(add.v).Real(4).Run(F_array_reduce)), 4);
  EXPECT_EQ(CallCount(), 0);
  BuiltinCall emptyWithout;
  emptyWithout.Value(empty.v).Value(add.v).Run(F_array_reduce);
  EXPECT_EQ(LastReport(), "array_reduce :: called with both empty array and no initial value");
  EXPECT_EQ(RValue_Kind(&emptyWithout.result), VALUE_UNDEFINED);
}

TEST_F(ArrayBuiltinTest, PredicatesWalkTheRange) {
  Fn even(vls_Script_is_even);
  Arr empty({});
  BuiltinCall allEmpty;
  // With no elements there is nothing to fail "all" and nothing to satisfy "any", so the answers
  // are 1 and 0 and the callback never runs.
  EXPECT_EQ(Truth(allEmpty.Value(empty.v).Value(even.v).Run(F_array_all)), 1);
  BuiltinCall anyEmpty;
  EXPECT_EQ(Truth(anyEmpty.Value(empty.v).Value(even.v).Run(F_array_any)), 0);
  EXPECT_EQ(CallCount(), 0);

  Arr a({2, 4, 5, 6});
  BuiltinCall find;
  // Offset -1 starts at the last element and length -4 walks backwards over all four. 6 at index 3
  // matches first, and the answer is its position in the array, not the number of steps taken; a
  // forward walk would give 0.
  EXPECT_EQ(Real(find.Value(a.v).Value(even.v).Real(-1).Real(-4).Run(F_array_find_index)), 3);
  BuiltinCall all;
  EXPECT_EQ(Truth(all.Value(a.v).Value(even.v).Run(F_array_all)), 0);
  BuiltinCall copyWhile;
  // The copy stops at the first odd element, 5, so the even 6 after it is missing here although
  // the filter below keeps it.
  EXPECT_EQ(Elements(copyWhile.Value(a.v).Value(even.v).Run(F_array_copy_while)), "2,4");
  BuiltinCall filter;
  EXPECT_EQ(Elements(filter.Value(a.v).Value(even.v).Run(F_array_filter)), "2,4,6");

  Arr inPlace({1, 2, 3, 4});
  BuiltinCall filterExt;
  // The answer is the number kept, and the array is not shortened: 2 and 4 move to slots 0 and 1,
  // while slots 2 and 3 still hold the old 3 and 4.
  EXPECT_EQ(Real(filterExt.Value(inPlace.v).Value(even.v).Run(F_array_filter_ext)), 2);
  EXPECT_EQ(Elements(inPlace.v), "2,4,3,4");
}

TEST_F(ArrayBuiltinTest, MappingAndCreatingPassElementAndPosition) {
  Arr a({1, 2, 3});
  Fn withIndex(vls_Script_with_index);
  BuiltinCall backwards;
  // From index 2 for -2 elements the callback sees (3, 2) and then (2, 1), giving 3*10+2 = 32 and
  // 2*10+1 = 21. Results are stored in the order of the visit, not at the source index.
  EXPECT_EQ(Elements(backwards.Value(a.v).Value(withIndex.v).Real(2).Real(-2).Run(F_array_map)), "32,21");
  Fn twice(vls_Script_twice);
  BuiltinCall created;
  EXPECT_EQ(Elements(created.Real(3).Value(twice.v).Run(F_array_create_ext)), "0,2,4");
  BuiltinCall mapExt;
  // Works in place from index 1 and answers the 2 elements it changed. The foreach below reads
  // these new values, so the two calls can't change places.
  EXPECT_EQ(Real(mapExt.Value(a.v).Value(twice.v).Real(1).Run(F_array_map_ext)), 2);
  EXPECT_EQ(Elements(a.v), "1,4,6");
  Fn log(vls_Script_log);
  BuiltinCall each;
  each.Value(a.v).Value(log.v).Real(-1).Real(-2).Run(F_array_foreach);
  EXPECT_EQ(CallLog(), "6|2;4|1;");
  BuiltinCall tooFew;
  // Elements answers "<not an array>" for other kinds, so the empty text shows that the refused
  // call still gives back an empty array.
  EXPECT_EQ(Elements(tooFew.Value(a.v).Run(F_array_map)), "");
  EXPECT_EQ(LastReport(), "array_map : requires at least 2 arguments");
}

TEST_F(ArrayBuiltinTest, SortWithAScriptComparator) {
  Arr a({3, 1, 2});
  Fn descending(vls_Script_descending);
  BuiltinCall byFunction;
  byFunction.Value(a.v).Value(descending.v).Run(F_array_sort);
  EXPECT_EQ(Elements(a.v), "3,2,1");

  // A comparator with no consistent order still gives a permutation of the elements.
  Arr many({});
  // Each value equals its starting index, so after the sort a value can serve as its own index
  // into the seen flags.
  for (int i = 0; i < 200; ++i) {
    RValue v;
    RValue_InitReal(&v, i);
    v.flags = 0;
    Array_SetElement(&many.v, &v, nullptr, i);
  }
  Fn random(vls_Script_random_order);
  // The comparator draws from rand(), so a fixed seed gives the same run of answers each time with
  // the same C library.
  srand(3);
  BuiltinCall scrambled;
  scrambled.Value(many.v).Value(random.v).Run(F_array_sort);
  ASSERT_EQ(many.Record()->length, 200);
  std::vector<bool> seen(200);
  // 200 elements have to set 200 flags, so one lost or doubled element leaves a flag unset and its
  // number is printed.
  for (int i = 0; i < 200; ++i) seen[static_cast<size_t>(many.Record()->items[i].val)] = true;
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen[static_cast<size_t>(i)]) << i;
}

namespace {
// (a, b) -> (b - a) * 2^32 as an int64: nothing in the low 32 bits.
RValue* vls_Script_descending_wide(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue** args) {
  RValue_Free(result);
  // For a = 1 and b = 3 this gives 2 * 2^32 = 8589934592. Cutting it to 32 bits would leave 0,
  // which would read as "equal".
  RValue_InitInt64(result, static_cast<int64_t>(RValue_ToReal(args[1]) - RValue_ToReal(args[0])) * (int64_t{1} << 32));
  result->flags = 0;
  return result;
}
}  // namespace

// The comparator's answer counts by its sign: differences below 1 (close scores) and int64
// differences with empty low bits order as well as any other.
TEST_F(ArrayBuiltinTest, SortTakesTheSignOfTheComparatorsNumber) {
  // Neighbours differ by as little as 0.25, which becomes 0 if the comparator's answer is
  // truncated to an integer.
  Arr scores({75.25, 75.5, 75.75, 74.9});
  Fn descending(vls_Script_descending);
  BuiltinCall byFraction;
  byFraction.Value(scores.v).Value(descending.v).Run(F_array_sort);
  EXPECT_EQ(Elements(scores.v), "75.75,75.5,75.25,74.9");

  Arr wide({1, 3, 2});
  Fn descendingWide(vls_Script_descending_wide);
  BuiltinCall byInt64;
  byInt64.Value(wide.v).Value(descendingWide.v).Run(F_array_sort);
  EXPECT_EQ(Elements(wide.v), "3,2,1");
}

TEST_F(ArrayBuiltinTest, ComparatorThatThrowsLeavesTheArrayAsItWas) {
  // Strings, so that a copy leaked or freed twice shows under the sanitizers.
  Arr a({});
  const char* texts[] = {"delta", "alpha", "charlie", "bravo", "echo"};
  for (int i = 0; i < 5; ++i) {
    RValue v;
    RValue_InitStringCopy(&v, texts[i]);
    v.flags = 0;
    Array_SetElement(&a.v, &v, nullptr, i);
    // Gives up the local hold on the text, since the check at the end expects a count of exactly 1
    // for each string.
    RValue_Free(&v);
  }
  Error_SetThrowEnabled(true);
  // Sorting five elements takes at least four comparisons, so the third call, the one that throws,
  // is always reached.
  Fn thrower(vls_Script_throw_third);
  BuiltinCall sort;
  bool caught = false;
  try {
    sort.Value(a.v).Value(thrower.v).Run(F_array_sort);
  } catch (const QnVLSException&) {
    caught = true;
  }
  Error_SetThrowEnabled(false);
  EXPECT_TRUE(caught);
  EXPECT_EQ(Elements(a.v), "'delta','alpha','charlie','bravo','echo'");
  // A count above 1 would mean that a working copy made for the sort still held the string after
  // the exception.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Record()->items[i].pRefString->count, 1) << i;
}

TEST_F(ArrayBuiltinTest, ExceptionInAMapCallbackFreesTheCopiesItHeld) {
  Arr a({1, 2, 3, 4});
  Error_SetThrowEnabled(true);
  Fn thrower(vls_Script_throw_third);
  BuiltinCall map;
  EXPECT_THROW(map.Value(a.v).Value(thrower.v).Run(F_array_map), QnVLSException);
  Error_SetThrowEnabled(false);
  // The third of four elements throws, so the callback is not called for the last one.
  EXPECT_EQ(CallCount(), 3);
  EXPECT_EQ(Elements(a.v), "1,2,3,4");
}

namespace {

class RegisteredArray : public ArrayBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    // The table outlives a single suite, so it is filled only if the name is not there yet.
    if (Function_FindBuiltIn("array_reduce") < 0) Math_RegisterFunctions();
  }
  static RValue& CallByName(const char* name, BuiltinCall& call) { return call.RunByName(name); }
};

}  // namespace

TEST_F(RegisteredArray, AcceptanceCasesByName) {
  Arr search({1, 2, 3, 2});
  BuiltinCall index;
  // Searching backwards from the end finds the second 2, at index 3; a forward search would answer
  // 1.
  EXPECT_EQ(Real(CallByName("array_get_index", index.Value(search.v).Real(2).Real(-1).Real(-4))), 3);
  Arr pad({1, 2});
  BuiltinCall insert;
  // Inserting at 5 in an array of length 2 fills the gap at indices 2 to 4 with the real 0, not
  // with undefined.
  CallByName("array_insert", insert.Value(pad.v).Real(5).Real(7));
  EXPECT_EQ(Elements(pad.v), "1,2,0,0,0,7");
  Arr sum({1, 2, 3});
  Fn add(vls_Script_add);
  BuiltinCall reduce;
  EXPECT_EQ(Real(CallByName("array_reduce", reduce.Value(sum.v).Value(add.v))), 6);
  BuiltinCall reduceFrom;
  EXPECT_EQ(Real(CallByName("array_reduce", reduceFrom.Value(sum.v).Value(add.v).Real(10))), 16);
}

TEST_F(RegisteredArray, EveryArrayAndMethodRowNamesItsBody) {
  const CoreFunctionRow* rows = Core_FunctionRows();
  for (int32_t i = 0; i < kCoreFunctionRowCount; ++i) {
    const std::string name = rows[i].name;
    // Picks rows by a part of their name, so a new built-in with one of these words in its name is
    // checked without being added here.
    if (name.find("array") == std::string::npos && name.find("method") == std::string::npos &&
        name.find("weak_ref") == std::string::npos) {
      continue;
    }
    EXPECT_NE(rows[i].function, nullptr) << name;
  }
  // Both names have to lead to the same body, so a change to one of them can't leave the other
  // behind.
  EXPECT_EQ(Function_GetEntry(Function_FindBuiltIn("array_length"))->function,
            Function_GetEntry(Function_FindBuiltIn("array_length_1d"))->function);
}
