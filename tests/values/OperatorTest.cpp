// Value operators of compiled scripts: promotion tables, reports, call frames, argument lists and
// running code objects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Run/CommandLine.h"
#include "Platform/MemoryManager.h"

namespace {

// A value as a test writes it down.
struct OpVal {
  // Says which field below carries the value: d for reals and bools, i for integers and the
  // pointer, s for strings. Undefined uses none of them.
  uint32_t kind;
  double d;
  int64_t i;
  const char* s;
};

OpVal Real(double d) { return {VALUE_REAL, d, 0, nullptr}; }
OpVal Int(int32_t n) { return {VALUE_INT32, 0, n, nullptr}; }
OpVal Long(int64_t n) { return {VALUE_INT64, 0, n, nullptr}; }
// The truth value goes into d as 1.0 or 0.0 because OpExpect compares bools through the same
// double payload as reals.
OpVal Truth(bool b) { return {VALUE_BOOL, b ? 1.0 : 0.0, 0, nullptr}; }
OpVal Str(const char* s) { return {VALUE_STRING, 0, 0, s}; }
OpVal Undef() { return {VALUE_UNDEFINED, 0, 0, nullptr}; }
// The fixed address is never followed. It gives the division row a predictable text,
// 0000000000001000, to look for in the report.
OpVal Ptr() { return {VALUE_PTR, 0, 0x1000, nullptr}; }

// Builds a real value (strings get a record of their own); release with RValue_Free.
void OpMake(RValue* v, const OpVal& t) {
  // Starts without member flags, so a test that wants flags has to set them after this call, and
  // again after each later OpMake.
  v->flags = 0;
  switch (t.kind) {
    case VALUE_REAL:
      RValue_InitReal(v, t.d);
      break;
    case VALUE_BOOL:
      RValue_InitBool(v, t.d != 0.0);
      break;
    case VALUE_INT32:
      // Going through uint32_t keeps the sign out of the upper half of the payload: -7 is stored
      // as 0x00000000FFFFFFF9, and v32 still reads back -7.
      v->v64 = static_cast<uint32_t>(t.i);
      v->kind = VALUE_INT32;
      break;
    case VALUE_STRING:
      RValue_InitStringCopy(v, t.s);
      break;
    default:
      // Int64, undefined and pointer values take all 64 bits as they stand.
      v->v64 = t.i;
      v->kind = t.kind;
      break;
  }
}

// Compares kind and payload; NaN expectations match NaN.
void OpExpect(const RValue& v, const OpVal& want, const std::string& where) {
  // A wrong kind ends only this helper, before a payload of another type is read. The calling test
  // carries on and still frees its values.
  ASSERT_EQ(RValue_Kind(&v), want.kind) << where;
  switch (want.kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // NaN is unequal to itself, so the comparison below would fail even for a correct result.
      if (std::isnan(want.d)) {
        EXPECT_TRUE(std::isnan(v.val)) << where;
      } else {
        EXPECT_DOUBLE_EQ(v.val, want.d) << where;
      }
      break;
    case VALUE_INT32:
      EXPECT_EQ(v.v32, static_cast<int32_t>(want.i)) << where;
      break;
    case VALUE_INT64:
      EXPECT_EQ(v.v64, want.i) << where;
      break;
    case VALUE_STRING:
      ASSERT_NE(v.pRefString, nullptr) << where;
      // A record without text counts as the empty string, so Str("") accepts both forms.
      EXPECT_STREQ(v.pRefString->text ? v.pRefString->text : "", want.s) << where;
      break;
    // Undefined and pointer values are checked by kind alone.
    default:
      break;
  }
}

enum class Op { Add, Sub, Mul, Div, Mod };

const char* OpName(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
  }
  return "?";
}

// Applies the operator in place, so left is both an input and the result. The remainder goes
// through a named function, the others through overloaded operators.
void OpApply(Op op, RValue& left, const RValue& right) {
  switch (op) {
    case Op::Add: left += right; break;
    case Op::Sub: left -= right; break;
    case Op::Mul: left *= right; break;
    case Op::Div: left /= right; break;
    case Op::Mod: RValue_ModAssign(left, right); break;
  }
}

// One row means "left op= right": want is what left holds afterwards, also when an error is
// reported. Most failing rows keep the old left value, but a real remainder by zero turns it into
// NaN.
struct ArithCase {
  OpVal left;
  Op op;
  OpVal right;
  OpVal want;
  const char* report;  // expected error text, "" for none
};

// Clears the last error text before each test and puts back the two global switches that tests
// here change, so a failed assertion in one test can't alter the next.
class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override { Error_ClearLast(); }
  void TearDown() override {
    g_ErrorOnWarning = false;
    g_CommandLine.runCode = true;
  }
};

// Integers wrap in their own width: 65536 * 65536 is 2^32, which leaves 0 in 32 bits. Division
// cuts toward zero, so -7 / 2 is -3. A repeat count is cut as well, so 2.9 * "xy" gives "xyxy",
// while 2e9 copies of two bytes would need 4e9 bytes and are refused. The smallest integer divided
// by -1 has no representable quotient and must come back unchanged. An integer remainder by
// integer zero keeps the left value without a report, unlike one that involves a real.
const ArithCase kArithCases[] = {
    // Addition and its promotions.
    {Int(5), Op::Add, Real(2.5), Real(7.5), ""},
    {Int(5), Op::Add, Long(2), Long(7), ""},
    {Int(2147483647), Op::Add, Int(1), Int(-2147483647 - 1), ""},
    {Int(5), Op::Add, Truth(true), Int(6), ""},
    {Long(INT64_MAX), Op::Add, Long(1), Long(INT64_MIN), ""},
    {Long(5), Op::Add, Real(0.5), Real(5.5), ""},
    {Long(5), Op::Add, Int(-7), Long(-2), ""},
    {Real(1.5), Op::Add, Int(2), Real(3.5), ""},
    {Truth(true), Op::Add, Truth(true), Real(2), ""},
    {Str("ab"), Op::Add, Str("cd"), Str("abcd"), ""},
    {Str(""), Op::Add, Str("cd"), Str("cd"), ""},
    {Str("ab"), Op::Add, Real(1), Str("ab"), "unable to add a number to string"},
    {Undef(), Op::Add, Real(1), Undef(), "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
    // Subtraction.
    {Str("10"), Op::Sub, Real(4), Real(6), ""},
    {Int(-2147483647 - 1), Op::Sub, Int(1), Int(2147483647), ""},
    {Int(3), Op::Sub, Long(5), Long(-2), ""},
    {Undef(), Op::Sub, Real(1), Undef(), "invalid type for -= lhs=undefined (type=5), rhs=1 (type=0)"},
    // Multiplication, with the string repeat.
    {Int(3), Op::Mul, Str("ab"), Str("ababab"), ""},
    {Real(3), Op::Mul, Str("ab"), Str("ababab"), ""},
    {Real(2.9), Op::Mul, Str("xy"), Str("xyxy"), ""},
    {Truth(true), Op::Mul, Str("ab"), Str("ab"), ""},
    {Real(0), Op::Mul, Str("ab"), Str(""), ""},
    {Real(-2), Op::Mul, Str("ab"), Str(""), ""},
    {Real(4), Op::Mul, Str(""), Str(""), ""},
    {Str("ab"), Op::Mul, Real(3), Str("ab"), "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)"},
    {Real(2e9), Op::Mul, Str("ab"), Real(2e9), "unable to repeat string: result longer than 2147483647 bytes"},
    {Int(65536), Op::Mul, Int(65536), Int(0), ""},
    {Int(5), Op::Mul, Long(3), Long(15), ""},
    {Long(3), Op::Mul, Int(-2), Long(-6), ""},
    {Int(3), Op::Mul, Real(0.5), Real(1.5), ""},
    {Long(3), Op::Mul, Real(0.5), Real(1.5), ""},
    // Division.
    {Str("10"), Op::Div, Real(4), Real(2.5), ""},
    {Int(7), Op::Div, Int(2), Int(3), ""},
    {Int(-7), Op::Div, Int(2), Int(-3), ""},
    {Real(7), Op::Div, Real(2), Real(3.5), ""},
    {Int(7), Op::Div, Real(2), Real(3.5), ""},
    {Real(1), Op::Div, Int(0), Real(INFINITY), ""},
    {Int(7), Op::Div, Int(0), Int(7), "divide by zero"},
    {Int(7), Op::Div, Long(0), Int(7), "divide by zero"},
    {Long(7), Op::Div, Int(0), Long(7), "divide by zero"},
    {Long(-9), Op::Div, Int(2), Long(-4), ""},
    {Int(-2147483647 - 1), Op::Div, Int(-1), Int(-2147483647 - 1), ""},
    {Long(INT64_MIN), Op::Div, Long(-1), Long(INT64_MIN), ""},
    {Real(1), Op::Div, Ptr(), Real(1), "invalid type for /= lhs=1 (type=0), rhs=0000000000001000 (type=3)"},
    // Remainder.
    {Int(-7), Op::Mod, Int(3), Int(-1), ""},
    {Real(7.5), Op::Mod, Real(2), Real(1.5), ""},
    {Real(7.5), Op::Mod, Real(0), Real(NAN), "unable to mod by 0"},
    {Real(7.5), Op::Mod, Real(NAN), Real(NAN), "unable to mod by 0"},
    {Int(7), Op::Mod, Real(0), Real(NAN), "unable to mod by 0"},
    {Str("7.5"), Op::Mod, Real(2), Real(1.5), ""},
    {Int(7), Op::Mod, Int(0), Int(7), ""},
    {Long(-7), Op::Mod, Int(3), Long(-1), ""},
    {Int(-2147483647 - 1), Op::Mod, Int(-1), Int(0), ""},
    {Undef(), Op::Mod, Real(2), Undef(), "invalid type for %= lhs=undefined (type=5), rhs=2 (type=0)"},
};

TEST_F(OperatorTest, CompoundAssignmentsFollowThePromotionTables) {
  for (const ArithCase& c : kArithCases) {
    std::string where = std::string("case ") + OpName(c.op) + " expecting " + (c.report[0] ? c.report : "no report");
    // Error text stays until it is cleared, so without this a report from one row would be
    // compared against the next.
    Error_ClearLast();
    RValue left, right;
    OpMake(&left, c.left);
    OpMake(&right, c.right);
    OpApply(c.op, left, right);
    OpExpect(left, c.want, where);
    // The whole text must match, and for rows with an empty report this proves that nothing was
    // reported.
    EXPECT_EQ(Error_LastMessage(), c.report) << where;
    RValue_Free(&left);
    RValue_Free(&right);
  }
}

TEST_F(OperatorTest, BinaryOperatorsLeaveTheLeftOperandAlone) {
  RValue left, right, result;
  OpMake(&left, Str("ab"));
  OpMake(&right, Str("cd"));
  RValue_Add(&result, left, right);
  OpExpect(result, Str("abcd"), "sum");
  OpExpect(left, Str("ab"), "left");
  // A count of 1 shows that the sum got a record of its own and kept no reference to the left
  // string.
  EXPECT_EQ(left.pRefString->count, 1);
  RValue_Free(&result);

  RValue_Mul(&result, right, left);  // a string on the left of * is an error; the result is a copy
  EXPECT_EQ(Error_LastMessage(), "invalid type for *= lhs=cd (type=1), rhs=ab (type=1)");
  // The copy shares the string record instead of duplicating the text, so the count rises to 2 and
  // falls back to 1 once the result is freed.
  EXPECT_EQ(result.pRefString, right.pRefString);
  EXPECT_EQ(right.pRefString->count, 2);
  RValue_Free(&result);
  EXPECT_EQ(right.pRefString->count, 1);
  RValue_Free(&left);
  RValue_Free(&right);
}

TEST_F(OperatorTest, BinaryHelpersWithConstantsOnTheRight) {
  // The result keeps the numeric kind of the left value where the helper allows it, while bools
  // and strings become reals. DivInt gives whole numbers even for a real: -7.9 by 2 yields -3,
  // still of real kind. MulPoint2 turns 10 into 2, a factor of 0.2.
  struct Case {
    const char* name;
    OpVal left;
    // Lambdas without captures convert to this plain pointer type, which lets helpers with int,
    // float or no constant share one table.
    void (*apply)(RValue* result, const RValue& left);
    OpVal want;
  } cases[] = {
      {"AddInt int32", Int(2147483647), [](RValue* r, const RValue& l) { RValue_AddInt(r, l, 1); }, Int(-2147483647 - 1)},
      {"AddInt real", Real(0.5), [](RValue* r, const RValue& l) { RValue_AddInt(r, l, 2); }, Real(2.5)},
      {"SubInt", Long(10), [](RValue* r, const RValue& l) { RValue_SubInt(r, l, 3); }, Long(7)},
      {"MulInt int32", Int(2), [](RValue* r, const RValue& l) { RValue_MulInt(r, l, 3); }, Int(6)},
      {"AddFloat int32", Int(5), [](RValue* r, const RValue& l) { RValue_AddFloat(r, l, 0.5f); }, Real(5.5)},
      {"MulPoint2", Real(10), [](RValue* r, const RValue& l) { RValue_MulPoint2(r, l); }, Real(2)},
      {"DivInt real", Real(-7.9), [](RValue* r, const RValue& l) { RValue_DivInt(r, l, 2); }, Real(-3)},
      {"DivInt int32", Int(7), [](RValue* r, const RValue& l) { RValue_DivInt(r, l, 2); }, Int(3)},
      {"DivInt int64", Long(-9), [](RValue* r, const RValue& l) { RValue_DivInt(r, l, 2); }, Long(-4)},
      {"DivInt bool", Truth(true), [](RValue* r, const RValue& l) { RValue_DivInt(r, l, 1); }, Real(1)},
      {"DivInt string", Str("9"), [](RValue* r, const RValue& l) { RValue_DivInt(r, l, 2); }, Real(4)},
  };
  for (const Case& c : cases) {
    RValue left, result;
    OpMake(&left, c.left);
    c.apply(&result, left);
    OpExpect(result, c.want, c.name);
    // No clearing between rows is needed, as none expects a report. One stray report would also
    // fail the rows after it, so look at the first failure.
    EXPECT_EQ(Error_LastMessage(), "") << c.name;
    RValue_Free(&result);
    RValue_Free(&left);
  }
}

TEST_F(OperatorTest, IncrementAndAddAssignOfNumbers) {
  // Integers wrap and keep their kind, whereas the string "10" and the bool false become the reals
  // 11 and 1.
  struct Case {
    OpVal left;
    OpVal want;
  } increments[] = {
      {Str("10"), Real(11)},         {Int(2147483647), Int(-2147483647 - 1)}, {Long(INT64_MAX), Long(INT64_MIN)},
      {Real(1.5), Real(2.5)},        {Truth(false), Real(1)},
  };
  for (const Case& c : increments) {
    RValue v;
    OpMake(&v, c.left);
    RValue_Increment(v);
    OpExpect(v, c.want, "increment");
    RValue_Free(&v);
  }
  EXPECT_EQ(Error_LastMessage(), "");

  RValue v;
  OpMake(&v, Undef());
  RValue_Increment(v);
  // The report for ++ shows the implied step as a right operand of 1.
  EXPECT_EQ(Error_LastMessage(), "invalid type for ++ lhs=undefined (type=5), rhs=1 (type=0)");

  // v is made anew several times without RValue_Free, which is fine only while it holds numbers or
  // undefined. Once it holds a string it has to be freed.
  OpMake(&v, Int(2147483647));
  RValue_AddAssignInt(v, 1);
  OpExpect(v, Int(-2147483647 - 1), "AddAssignInt wraps");
  OpMake(&v, Long(1));
  RValue_AddAssignInt(v, -3);
  OpExpect(v, Long(-2), "AddAssignInt int64");
  OpMake(&v, Int(5));
  RValue_AddAssignReal(v, 0.25);
  OpExpect(v, Real(5.25), "AddAssignReal turns integers into reals");

  OpMake(&v, Str("ab"));
  // The failed increment of undefined above left its message behind, and the check below must see
  // only the one from this call.
  Error_ClearLast();
  RValue_AddAssignInt(v, 1);
  EXPECT_EQ(Error_LastMessage(), "unable to add a number to string");
  OpExpect(v, Str("ab"), "string unchanged");
  RValue_Free(&v);

  OpMake(&v, Undef());
  RValue_AddAssignReal(v, 2.5);
  // A fraction is printed with two decimals, 2.50, while the whole number 1 in the earlier reports
  // has none.
  EXPECT_EQ(Error_LastMessage(), "invalid type for += lhs=undefined (type=5), rhs=2.50 (type=0)");
}

TEST_F(OperatorTest, OperandMayBeTheLeftValueItself) {
  RValue v;
  OpMake(&v, Str("ab"));
  // Both operands are the same object, so the right text must be read before the left string is
  // replaced or released. The count of 1 afterwards shows that no extra reference remains.
  v += v;
  OpExpect(v, Str("abab"), "string doubled");
  EXPECT_EQ(v.pRefString->count, 1);
  RValue_Free(&v);

  OpMake(&v, Str("8"));
  // Both sides have to be converted from "8" before the result overwrites v. No free follows
  // because v now holds a real.
  v -= v;
  OpExpect(v, Real(0), "string minus itself");
}

TEST_F(OperatorTest, MemberFlagsSurviveArithmetic) {
  constexpr uint32_t kMemberFlags = kPropEnumerable | kPropConfigurable | kPropWritable;
  RValue v, right;
  OpMake(&v, Str("ab"));
  OpMake(&right, Str("cd"));
  // Set after OpMake, which zeroes the flags.
  v.flags = kMemberFlags;
  v += right;
  EXPECT_EQ(v.flags, kMemberFlags);
  RValue_Free(&v);
  OpMake(&v, Real(3));
  v.flags = kMemberFlags;
  // Here the kind changes from real to string, so the whole value is replaced and yet the flags
  // must stay.
  v *= right;
  OpExpect(v, Str("cdcdcd"), "repeat");
  EXPECT_EQ(v.flags, kMemberFlags);
  RValue_Free(&v);
  RValue_Free(&right);
}

TEST_F(OperatorTest, ComparisonsUseTheEpsilonAndTheOperatorMapping) {
  RValue a, b, nan, undef;
  // In binary, 0.1 + 0.2 is slightly above 0.3, so an exact comparison would call the two unequal
  // and a greater than b.
  OpMake(&a, Real(0.1 + 0.2));
  OpMake(&b, Real(0.3));
  OpMake(&nan, Real(NAN));
  OpMake(&undef, Undef());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(RValue_NotEquals(a, b));
  EXPECT_TRUE(RValue_LessEqual(a, b));
  EXPECT_TRUE(RValue_GreaterEqual(a, b));
  EXPECT_FALSE(RValue_Less(a, b));
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(RValue_NotEquals(nan, nan));
  EXPECT_FALSE(RValue_Less(nan, b));
  EXPECT_FALSE(RValue_Greater(nan, b));
  // Less is false for NaN too, so "greater or equal" can't be written as "not less": that would
  // give true here.
  EXPECT_FALSE(RValue_GreaterEqual(nan, b));
  EXPECT_TRUE(undef == undef);
  // Undefined is not treated as zero: it is unequal to 0 and not below it either, and comparing it
  // raises no error.
  EXPECT_FALSE(RValue_EqualsInt(undef, 0));
  EXPECT_TRUE(RValue_NotEqualsInt(undef, 0));
  EXPECT_FALSE(RValue_LessInt(undef, 0));

  RValue three;
  // The distance to 3 is 0.000001, which falls within the epsilon. The value therefore equals 3
  // and is not greater than it, but is still less than 4.
  OpMake(&three, Real(3.000001));
  EXPECT_TRUE(RValue_EqualsInt(three, 3));
  EXPECT_TRUE(RValue_LessEqualInt(three, 3));
  EXPECT_FALSE(RValue_GreaterInt(three, 3));
  EXPECT_TRUE(RValue_LessInt(three, 4));
  // Here the plain number is the left operand, so this asks whether 4.0 is greater than the value.
  EXPECT_TRUE(RValue_RealGreater(4.0, three));
  EXPECT_FALSE(RValue_RealGreater(3.0, three));

  RValue big;
  OpMake(&big, Long(INT64_MAX));
  EXPECT_TRUE(RValue_EqualsInt64(big, INT64_MAX));
  // As doubles, INT64_MAX and INT64_MAX - 1 both round to 2^63, so only an integer comparison can
  // tell them apart.
  EXPECT_TRUE(RValue_NotEqualsInt64(big, INT64_MAX - 1));
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(OperatorTest, StackTraceChainNestsAndUnwinds) {
  // The chain must be empty at the start, so a frame left pushed by an earlier test would show up
  // here.
  EXPECT_EQ(g_StackTraceHead, nullptr);
  StackTraceNode outer, inner;
  // The 99 is a marker: the check after the push proves that StackTrace_Push resets the line
  // itself.
  outer.line = inner.line = 99;
  EXPECT_EQ(StackTrace_Push(&outer, "vls_Object_obj_a_Step_0"), &outer);
  EXPECT_EQ(outer.line, 0);
  StackTrace_Push(&inner, "vls_Script_move");
  EXPECT_EQ(g_StackTraceHead, &inner);
  EXPECT_EQ(inner.previous, &outer);
  // Nodes are locals linked through previous, so they are popped in reverse order and before they
  // go out of scope.
  StackTrace_Pop(&inner);
  EXPECT_EQ(g_StackTraceHead, &outer);
  StackTrace_Pop(&outer);
  EXPECT_EQ(g_StackTraceHead, nullptr);
}

TEST_F(OperatorTest, ScriptWarningNamesTheRunningScriptOnlyOnTheMainThreadAndIsAnErrorWhenFatal) {
  testing::internal::CaptureStdout();
  Script_Warning("value %d out of range", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning! - <unknown>(0) : value 7 out of range\n");

  StackTraceNode node;
  StackTrace_Push(&node, "vls_Script_scr_move");
  // The stored line counts from zero and the message adds one, so 3 is printed as 4.
  node.line = 3;
  testing::internal::CaptureStdout();
  Script_Warning("careful");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning! - vls_Script_scr_move(4) : careful\n");

  // Another thread (an audio mixer, a decoder) runs no script: while the main thread is in one,
  // its warning is a line that names none.
  testing::internal::CaptureStdout();
  // Joining before the capture is read makes sure the other thread's output is complete. The node
  // pushed by the main thread is still in place, which is the point of the check.
  std::thread([] { Script_Warning("from the mixer %d", 1); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning! - <unknown>(0) : from the mixer 1\n");
  // A warning that is not fatal is printed at once and never enters the error queue.
  EXPECT_EQ(Error_QueuedCount(), 0);

  g_ErrorOnWarning = true;
  testing::internal::CaptureStdout();
  Script_Warning("as an error %s", "now");
  // Not a warning line: the error report's own line on the release console.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ERROR!!! :: ", 0), 0u);
  EXPECT_EQ(Error_LastMessage(), "as an error now");

  // With warnings fatal, another thread's warning is an error too: it waits for the main thread,
  // which shows it between frames, out of any script, and it blames none.
  Error_ClearLast();
  testing::internal::CaptureStdout();
  std::thread([] { Script_Warning("from the mixer %d", 2); }).join();
  // The error is only queued at this point, so the last message on the main thread is still empty.
  EXPECT_EQ(Error_QueuedCount(), 1);
  EXPECT_EQ(Error_LastMessage(), "");
  // The frame is popped first so that the queued error is shown outside any script. The search for
  // scr_move below would otherwise prove less.
  StackTrace_Pop(&node);
  Error_ShowQueued();
  const std::string shown = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(shown.rfind("ERROR!!! :: ", 0), 0u) << shown;
  EXPECT_NE(shown.find("from the mixer 2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("scr_move"), std::string::npos) << shown;
  EXPECT_EQ(Error_LastMessage(), "from the mixer 2");
}

TEST_F(OperatorTest, ArgumentListsCopyPadAndRelease) {
  RValue given[2];
  OpMake(&given[0], Str("shared"));
  OpMake(&given[1], Int(4));
  RValueArgs list;
  // Two values are given and four slots requested, so the last two are padded with undefined.
  RValueArgs_Init(&list, 2, 4, given);
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(list.slots[0]->pRefString, given[0].pRefString);
  // One reference belongs to the caller and one to the list. RValueArgs_Free gives back only the
  // list's own.
  EXPECT_EQ(given[0].pRefString->count, 2);
  OpExpect(*list.slots[1], Int(4), "copied int32");
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(RValue_Kind(list.slots[i]), VALUE_UNDEFINED);
    EXPECT_EQ(list.slots[i]->flags, 0u);
  }
  EXPECT_EQ(list.slots[3], list.slots[0] + 3);  // values follow each other after the pointers
  RValueArgs_Free(&list);
  EXPECT_EQ(given[0].pRefString->count, 1);
  EXPECT_EQ(list.slots, nullptr);

  // The requested minimum never shortens the list: one given value with a minimum of 0 still makes
  // a count of 1.
  RValueArgs_Init(&list, 1, 0, given);
  EXPECT_EQ(list.count, 1);
  RValueArgs_Free(&list);
  // With no values and no minimum, the source array may be null.
  RValueArgs_Init(&list, 0, 0, nullptr);
  EXPECT_EQ(list.count, 0);
  RValueArgs_Free(&list);
  // given[1] is an integer and holds no string record, so only the string needs freeing.
  RValue_Free(&given[0]);
}

TEST_F(OperatorTest, WithCleanUpFreesTheInstanceArray) {
  VMWithEnvironment env{};
  env.instances = static_cast<CInstance**>(MemoryManager_Alloc(4 * sizeof(CInstance*), __FILE__, __LINE__, true));
  // Points one past the last of the four slots, as an end pointer does.
  env.end = env.instances + 4;
  VMWith_FreeInstances(&env);
  EXPECT_EQ(env.instances, nullptr);
  VMWith_FreeInstances(&env);  // a second clean-up of the same environment is harmless
}

// Fixtures of compiled code: record what they were called with.
QnObjectBase* g_opSeenSelf = nullptr;
QnObjectBase* g_opSeenOther = nullptr;
// Shared by both fixtures below, so a test sets it to zero before it counts calls.
int g_opCalls = 0;

void OpTestEvent(QnObjectBase* self, QnObjectBase* other) {
  g_opSeenSelf = self;
  g_opSeenOther = other;
  ++g_opCalls;
}

// Adds the argument count to 40, so the returned number shows both that the result was written and
// how many arguments arrived: none gives 40, two would give 42.
RValue* OpTestScript(QnObjectBase* self, QnObjectBase*, RValue* result, int argc, RValue**) {
  g_opSeenSelf = self;
  ++g_opCalls;
  RValue_SetReal(result, 40 + argc);
  return result;
}

TEST_F(OperatorTest, RunCodeCallsTheCompiledEntryOrCopiesTheConstant) {
  // Made-up addresses that are only compared, never followed. Any code that read through them
  // would crash, so the fixtures just record them.
  auto* self = reinterpret_cast<QnObjectBase*>(0x10);
  auto* other = reinterpret_cast<QnObjectBase*>(0x20);
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;

  // The entry is stored as an untyped pointer. The signature used for the call must therefore fit
  // the kind of the code object: events take self and other, scripts also a result and arguments.
  LinkScriptRow eventRow{"vls_Object_obj_a_Step_0", reinterpret_cast<void*>(&OpTestEvent), nullptr};
  CCode event;
  event.linkRow = &eventRow;
  g_opCalls = 0;
  // Set beforehand to show that running code clears an error still pending from earlier.
  g_ErrorPending = true;
  EXPECT_TRUE(Code_RunCode(self, other, &event, &result, 0));
  EXPECT_EQ(g_opCalls, 1);
  EXPECT_EQ(g_opSeenSelf, self);
  EXPECT_EQ(g_opSeenOther, other);
  EXPECT_FALSE(g_ErrorPending);

  LinkScriptRow scriptRow{"vls_Script_answer", reinterpret_cast<void*>(&OpTestScript), nullptr};
  CCode script;
  script.kind = kCodeKindScript;
  script.linkRow = &scriptRow;
  script.scriptFlag = 1;
  EXPECT_TRUE(Code_RunCode(self, other, &script, &result, 0));
  OpExpect(result, Real(40), "script result, no arguments");

  CCode constant;
  constant.kind = kCodeKindConstant;
  RValue_SetStringCopy(&constant.constantValue, "const");
  EXPECT_TRUE(Code_RunCode(self, other, &constant, &result, 0));
  OpExpect(result, Str("const"), "constant copied");
  // The constant keeps its reference and the result gets a second one to the same string record.
  EXPECT_EQ(constant.constantValue.pRefString->count, 2);

  // With running switched off, calls still return true but must not enter the compiled function,
  // so the counter stays at 0. TearDown switches it back on.
  g_CommandLine.runCode = false;  // -oldexec
  g_opCalls = 0;
  EXPECT_TRUE(Code_RunCode(self, other, &event, &result, 0));
  EXPECT_TRUE(Code_RunCode(self, other, &constant, &result, 0));
  EXPECT_EQ(g_opCalls, 0);
  RValue_Free(&result);
}

}  // namespace
