// The bytecode interpreter as a script sees it: arithmetic and comparison results, their fatal
// reports, calls and arguments, deep recursion, exceptions caught in bytecode, the call-stack
// built-in, refused buffers, blocks the heap refuses and the fatal exit code.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BytecodeAsm.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Constructor.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Object.h"
#include "Files/Run/CommandLine.h"
#include "Files/Script/Script_Table.h"
#include "Platform/MemoryManager.h"

namespace bytecode_test {
namespace {

int g_interpTestCalls = 0;

void InterpTest_Count(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  ++g_interpTestCalls;
  RValue_SetReal(&result, argc);
}

void InterpTest_ThrowText(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  struct Thrown {
    RValue v;
    Thrown() {
      RValue_InitStringCopy(&v, "boom");
      v.flags = 0;
    }
    ~Thrown() { RValue_FreeNoExcept(&v); }
  } thrown;
  Exception_ThrowValue(&thrown.v);
}

CCode* g_interpTestInner = nullptr;
RValue* g_interpTestHeld = nullptr;

void InterpTest_ThrowHeld(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Exception_ThrowValue(g_interpTestHeld); }

// Asks new for a text of the size given, as the string-building built-ins do.
void InterpTest_Reserve(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  const std::string text(static_cast<size_t>(args[0].val), 'x');
  RValue_SetReal(&result, static_cast<double>(text.size()));
}

// Runs the inner program as a separate interpreter entry, as a method call of bytecode does.
void InterpTest_RunInner(RValue& result, QnObjectBase* self, QnObjectBase* other, int, RValue*) {
  CCode_Execute(g_interpTestInner, self, other, &result, nullptr, 0, nullptr);
}

// Built-ins the programs call: 0 test_count, 1 the try hook, 2 a thrower, 3 debug_get_callstack,
// 4 a nested interpreter entry, 5 a thrower of a value the test holds, 6 a body that asks new for
// a text of its argument's size.
constexpr int32_t kFnCount = 0;
constexpr int32_t kFnTryHook = 1;
constexpr int32_t kFnThrow = 2;
constexpr int32_t kFnCallstack = 3;
constexpr int32_t kFnRunInner = 4;
constexpr int32_t kFnThrowHeld = 5;  // throws g_interpTestHeld
constexpr int32_t kFnReserve = 6;

class InterpreterTest : public BytecodeFixture {
 protected:
  void SetUp() override {
    BytecodeFixture::SetUp();
    Function_FreeTable();
    Function_Add("test_count", InterpTest_Count, -1);
    Function_Add("@@try_hook@@", F_TryHook, 2);
    Function_Add("test_throw", InterpTest_ThrowText, 0);
    Function_Add("debug_get_callstack", F_DebugGetCallstack, -1);
    Function_Add("test_run_inner", InterpTest_RunInner, 0);
    Function_Add("test_throw_held", InterpTest_ThrowHeld, 0);
    Function_Add("test_reserve", InterpTest_Reserve, 1);
    Method_InstallServices();
    g_interpTestCalls = 0;
    g_StackTraceHead = nullptr;
  }
  void TearDown() override {
    Function_FreeTable();
    Script_Free();
    g_StackTraceHead = nullptr;
    BytecodeFixture::TearDown();
  }

};

// Runs words that leave one variable on top and keeps the result until the end of the scope.
struct Ran {
  RValue v;
  explicit Ran(const std::vector<uint32_t>& words, std::vector<std::string> strings = {}) {
    Program p(words, "test_code", 0, 0, std::move(strings));
    RValue_InitUnset(&v);
    v.flags = 0;
    p.Run(&v);
  }
  Ran(const Ran&) = delete;
  Ran& operator=(const Ran&) = delete;
  ~Ran() { RValue_Free(&v); }
};

std::string TextOf(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<not text>"; }

constexpr uint32_t kFloat1e20Bits = 0x60AD78ECu;  // 1e20f

TEST_F(InterpreterTest, ArithmeticGivesTheKindAndValueOfEachPair) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"number first plus text truncates the text", Asm().PushD(1.0).PushS(0).Op2(VMOP_ADD, VMT_DEBUGSTRING, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), 3.0},
      {"int32 pair wraps", Asm().PushI(INT32_MAX).PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret().Finish(), static_cast<double>(INT32_MIN)},
      {"double division by zero is infinite", Asm().PushD(1.0).PushD(0.0).Op2(VMOP_DIV, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), inf},
      {"integer division truncates", Asm().PushI(-7).PushI(2).Op2(VMOP_DIV, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret().Finish(), -3.0},
      {"minimum int32 by -1 wraps instead of trapping", Asm().PushI(INT32_MIN).PushI(-1).Op2(VMOP_DIV, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret().Finish(), static_cast<double>(INT32_MIN)},
      {"rem of doubles is the truncated quotient", Asm().PushD(7.9).PushD(2.1).Op2(VMOP_REM, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), 3.0},
      {"mod of doubles is fmod", Asm().PushD(7.5).PushD(2.0).Op2(VMOP_MOD, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), 1.5},
      {"sub parses a text as a real", Asm().PushD(5.0).PushS(0).Op2(VMOP_SUB, VMT_DEBUGSTRING, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), 2.1},
      {"and of doubles truncates", Asm().PushD(7.9).PushD(3.0).Op2(VMOP_AND, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), 3.0},
      {"shl of int32 masks the count to 5 bits", Asm().PushI(1).PushI(33).Op2(VMOP_SHL, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret().Finish(), 2.0},
      {"shr with bit 15 clears the sign", Asm().PushI(-2).PushI(1).Op2(VMOP_SHR, VMT_INT, VMT_INT, 0x8000).Conv(VMT_INT, VMT_VAR).Ret().Finish(), static_cast<double>(0x7FFFFFFF)},
      {"neg of an int32", Asm().PushI(5).Word(VMOP_NEG, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret().Finish(), -5.0},
      {"not of a bool constant is logical", Asm().PushB(false).Word(VMOP_NOT, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), 1.0},
      {"variable operands give a variable", Asm().PushD(2.0).Conv(VMT_DOUBLE, VMT_VAR).PushI(3).Op2(VMOP_MUL, VMT_INT, VMT_VAR).Ret().Finish(), 6.0},
      {"not of a float past int32 takes the clamped integer's low bits", Asm().Word(VMOP_PUSH, VMT_FLOAT, 0, 0, true).Raw(kFloat1e20Bits).Word(VMOP_NOT, VMT_FLOAT).Conv(VMT_FLOAT, VMT_VAR).Ret().Finish(), 0.0},
      {"float past int64 to double clamps", Asm().Word(VMOP_PUSH, VMT_FLOAT, 0, 0, true).Raw(kFloat1e20Bits).Conv(VMT_FLOAT, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), 9223372036854775807.0},
  };
  for (const Case& c : cases) {
    Ran r(c.words, {"2.9"});
    EXPECT_EQ(g_VM.lastError, "") << c.what;
    if (std::isinf(c.expected)) {
      EXPECT_EQ(RValue_RealOf(&r.v), c.expected) << c.what;
    } else {
      EXPECT_NEAR(RValue_RealOf(&r.v), c.expected, 1e-9) << c.what;
    }
        g_VM.lastError.clear();
  }
}

TEST_F(InterpreterTest, ArithmeticFaultsAreFatalWithTheirMessages) {
  struct Case {
    std::vector<uint32_t> words;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Asm().PushS(0).PushD(1.0).Op2(VMOP_ADD, VMT_DOUBLE, VMT_DEBUGSTRING).Ret().Finish(), "DoAdd :: Execution Error"},
      {Asm().PushI(1).PushI(0).Op2(VMOP_DIV, VMT_INT, VMT_INT).Ret().Finish(), "DoDiv :: Divide by zero"},
      {Asm().PushL(1).PushL(0).Op2(VMOP_MOD, VMT_LONG, VMT_LONG).Ret().Finish(), "DoMod :: Divide by zero"},
      {Asm().PushD(1.0).PushD(1e-11).Op2(VMOP_MOD, VMT_DOUBLE, VMT_DOUBLE).Ret().Finish(), "DoMod :: Divide by zero"},
      {Asm().PushD(1.0).PushD(0.5).Op2(VMOP_REM, VMT_DOUBLE, VMT_DOUBLE).Ret().Finish(), "DoRem :: Divide by zero"},
      {Asm().PushVar(-13, 4).PushD(1.0).Op2(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Ret().Finish(), "DoAdd :2: undefined value"},
      {Asm().PushD(1.0).PushVar(-13, 4).Op2(VMOP_SUB, VMT_VAR, VMT_DOUBLE).Ret().Finish(), "DoSub :1: undefined value"},
      {Asm().PushB(true).PushD(1.0).Op2(VMOP_ADD, VMT_DOUBLE, VMT_BOOL).Ret().Finish(), "DoAdd :: Execution Error"},
      {Asm().Cmp(VMCMP_EQ, VMT_NOTHING, VMT_NOTHING).Ret().Finish(), "DoSet :: Execution Error"},
  };
  for (const Case& c : cases) {
    g_VM.lastError.clear();
    Ran r(c.words, {"2.9"});
    EXPECT_EQ(g_VM.lastError, c.message);
      }
}

TEST_F(InterpreterTest, MultiplyingATextRepeatsIt) {
  Ran three(Asm().PushI(3).PushS(0).Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_INT).Conv(VMT_STRING, VMT_VAR).Ret().Finish(), {"abc"});
  EXPECT_EQ(TextOf(three.v), "abcabcabc");
  Ran none(Asm().PushD(0.0).PushS(0).Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_DOUBLE).Conv(VMT_STRING, VMT_VAR).Ret().Finish(), {"abc"});
  EXPECT_EQ(TextOf(none.v), "");
  Ran joined(Asm().PushS(0).PushS(1).Op2(VMOP_ADD, VMT_DEBUGSTRING, VMT_DEBUGSTRING).Conv(VMT_STRING, VMT_VAR).Ret().Finish(), {"ab", "cd"});
  EXPECT_EQ(TextOf(joined.v), "abcd");
  // An int32 count with a text typed as a game-file string: the pair that otherwise gives an int32.
  Ran typed(Asm().PushI(2).PushS(0).Op2(VMOP_MUL, VMT_STRING, VMT_INT).Conv(VMT_STRING, VMT_VAR).Ret().Finish(), {"xy"});
  EXPECT_EQ(TextOf(typed.v), "xyxy");
      }

TEST_F(InterpreterTest, RepeatingATextPastTheLongestStringIsAScriptErrorBeforeAnythingIsReserved) {
  Ran huge(Asm().PushI(INT32_MAX).PushS(0).Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_INT).Conv(VMT_STRING, VMT_VAR).Ret().Finish(), {"abc"});
  EXPECT_EQ(g_VM.lastError, "unable to repeat string: result longer than 2147483647 bytes");
  EXPECT_EQ(RValue_Kind(&huge.v), static_cast<uint32_t>(VALUE_UNSET));
}

TEST_F(InterpreterTest, JoiningTextsPastTheLongestStringIsAScriptError) {
  // Two references to one text of just over a gigabyte: their join would be past 2^31 bytes.
  constexpr int32_t kHalfAndABit = (1 << 30) + 16;
  Ran joined(Asm().PushI(kHalfAndABit).PushS(0).Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_INT).Dup(VMT_STRING)
                 .Op2(VMOP_ADD, VMT_STRING, VMT_STRING).Conv(VMT_STRING, VMT_VAR).Ret().Finish(),
             {"a"});
  EXPECT_EQ(g_VM.lastError, "unable to add strings: result longer than 2147483647 bytes");
  EXPECT_EQ(RValue_Kind(&joined.v), static_cast<uint32_t>(VALUE_UNSET));
}

TEST_F(InterpreterTest, ABlockTheHeapRefusesEndsInTheAllocatorsReportAndNeverEscapesTheCode) {
  // Under a budget that leaves 12 MiB, each program asks for a block past what is left: the join
  // of a text of 4 MiB with its copy, a built-in's text of 16 MiB, the copy of a key of 8 MiB, a
  // value stack that keeps doubling.
  // Each refusal is the allocator's own report; what a script sees after it depends on where the
  // block was asked for. A text made in one block is the empty string and the code goes on; a
  // built-in's body that cannot finish leaves its result undefined and the code goes on; any other
  // instruction that cannot finish stops the code, as a fatal report does.
  constexpr int32_t kBig = 4 << 20;
  const uint32_t viaStack = static_cast<uint16_t>(-10);
  Asm growing;
  growing.PushI(0);
  for (uint32_t n = 1; n < 8192; n *= 2) growing.Dup(VMT_INT, n - 1);
  growing.Label("top").Dup(VMT_INT, 8191).Jump(VMOP_B, "top");
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    const char* seen;
  };
  const Case cases[] = {
      {"the join of two texts",
       Asm().PushI(kBig).PushS(0).Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_INT).Dup(VMT_STRING)
           .Op2(VMOP_ADD, VMT_STRING, VMT_STRING).Conv(VMT_STRING, VMT_VAR).Ret().Finish(),
       "text of 0 bytes"},
      {"a built-in's body",
       Asm().PushD(4.0 * kBig).Conv(VMT_DOUBLE, VMT_VAR).Call(kFnReserve, 1).PopZ(VMT_VAR).PushD(7.0)
           .Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(),
       "real 7"},
      {"a struct member read by a key whose name is copied",
       Asm().PushVar(-13, 0).PushI(2 * kBig).PushS(0).Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_INT).Conv(VMT_STRING, VMT_VAR)
           .Word(VMOP_PUSH, VMT_VAR, 0, viaStack).Ret().Finish(),
       "unset"},
      {"the value stack's growth", growing.Finish(), "unset"},
  };
  auto seen = [](const RValue& v) {
    switch (RValue_Kind(&v)) {
      case VALUE_STRING: return "text of " + std::to_string(RefString_Length(v.pRefString)) + " bytes";
      case VALUE_REAL: return "real " + std::to_string(static_cast<int64_t>(v.val));
      case VALUE_UNSET: return std::string("unset");
      default: return std::string("kind ") + std::to_string(RValue_Kind(&v));
    }
  };
  struct Lift {
    ~Lift() { MemoryManager_SetHeapBudget(0); }
  } lift;
  for (const Case& c : cases) {
    RValue holder;
    RValue_InitUndefined(&holder);
    JS_NewStructObject(&holder);
    Program p(c.words, "refused", 1, 0, {"a"});
    RValue r;
    RValue_InitUnset(&r);
    r.flags = 0;
    g_VM.lastError.clear();
    const uint64_t failures = MemoryManager_FailureCount();
    MemoryManager_SetHeapBudget(MemoryManager_HeapBytes() + kHeapBudgetReserve + 3 * int64_t{kBig});
    EXPECT_NO_THROW(CCode_Execute(p.code, nullptr, nullptr, &r, nullptr, 1, &holder)) << c.what;
    MemoryManager_SetHeapBudget(0);
    EXPECT_GT(MemoryManager_FailureCount(), failures) << c.what;
    EXPECT_EQ(seen(r), c.seen) << c.what;
    EXPECT_EQ(g_VM.lastError, "") << c.what;
    RValue_Free(&r);
    RValue_Free(&holder);
  }
}

// Numbers pushed by bytecode must never be taken as a string record or a variable, and a value
// must never be taken again after it was released: each program forges one and must end in a
// script error instead of a crash.
TEST_F(InterpreterTest, StackValuesAreTakenOnlyAsTheTypeTheyHold) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
  };
  constexpr int64_t kForged = 0x0000000300001234;
  // pop.swap of a string by no distance that moves the top down 8 bytes, over the string just popped.
  const uint32_t swapBackOverString = (VMOP_POP << 24) | (VMT_STRING << 20) | (VMT_INT16 << 16) | 0xFE00u;
  const std::vector<Case> cases = {
      {"int64 taken as a string by a conversion", Asm().PushL(kForged).Conv(VMT_STRING, VMT_VAR).Ret().Finish()},
      {"two int64 taken as a variable by a conversion", Asm().PushL(kForged).PushL(kForged).Conv(VMT_VAR, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish()},
      {"int64 pair returned as the result", Asm().PushL(kForged).PushL(6).Ret().Finish()},
      {"int64 discarded as a string", Asm().PushL(kForged).PopZ(VMT_STRING).Finish()},
      {"int64 pair passed as an argument", Asm().PushL(kForged).PushL(6).Call(kFnCount, 1).Ret().Finish()},
      {"int64 added to a text as a text", Asm().PushS(0).PushL(kForged).Op2(VMOP_ADD, VMT_STRING, VMT_DEBUGSTRING).Ret().Finish()},
      {"int64 compared as a variable", Asm().PushL(kForged).PushL(6).PushD(1.0).Cmp(VMCMP_EQ, VMT_DOUBLE, VMT_VAR).Ret().Finish()},
      {"int64 duplicated as a string", Asm().PushL(kForged).Dup(VMT_STRING).Ret().Finish()},
      {"int64 stored into a variable as a variable", Asm().PushL(kForged).PushL(6).PopVar(-13, 0).Finish()},
      {"int64 pair used as a with-block struct",
       Asm().PushL(0x0000000600000000).PushL(16).Jump(VMOP_PUSHENV, "end", 0x800000u).Label("end").Jump(VMOP_POPENV, "end").Finish()},
      {"variable taken as an int32 index", Asm().PushD(1.0).Conv(VMT_DOUBLE, VMT_VAR).Break(-1).Finish()},
      {"released string brought back by a rotation", Asm().PushL(0).PushS(0).PopZ(VMT_STRING).Raw(swapBackOverString).PopZ(VMT_STRING).Finish()},
      {"rotation that splits a variable in two",
       Asm().PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).PushD(1.0).PushD(2.0).Conv(VMT_DOUBLE, VMT_VAR).Dup(VMT_VAR, 0x8000u | (1u << 11) | 1u).Finish()},
      {"operand released by a failed division, then left on the stack", Asm().PushS(0).PushS(0).Op2(VMOP_DIV, VMT_DEBUGSTRING, VMT_DEBUGSTRING).Finish()},
  };
  for (const Case& c : cases) {
    g_VM.lastError.clear();
    Ran r(c.words, {"abc"});
    EXPECT_NE(g_VM.lastError, "") << c.what;
    EXPECT_EQ(RValue_Kind(&r.v), static_cast<uint32_t>(VALUE_UNSET)) << c.what;
  }
}

TEST_F(InterpreterTest, ARotationThatMovesTheTopUpReleasesTheValuesItDrops) {
  RValue given;
  RValue_InitStringCopy(&given, "kept");
  given.flags = 0;
  // pop.swap with no value and no distance whose move drops the copy of argument 0 just pushed.
  const uint32_t dropOne = (VMOP_POP << 24) | (VMT_INT16 << 20) | (VMT_INT16 << 16) | 0x0400u;
  Program p(Asm().PushVar(-13, 0).Raw(dropOne).Finish(), "drop", 1);
  CCode_Execute(p.code, nullptr, nullptr, nullptr, nullptr, 1, &given);
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(given.pRefString->count, 1);
  RValue_Free(&given);
}

TEST_F(InterpreterTest, AReturnWithoutItsValueIsReported) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nothing on the stack", Asm().Ret().Finish(), "Ret :: Execution Error - nothing on the stack to return"},
      {"an int32 where a variable is returned", Asm().PushI(3).Ret().Finish(),
       "Ret :: Execution Error - the value on the stack is not of the returned type"},
  };
  for (const Case& c : cases) {
    g_VM.lastError.clear();
    Ran r(c.words);
    EXPECT_EQ(g_VM.lastError, c.message) << c.what;
  }
  // A returned int32 reaches a calling script's stack as an int32, which it cannot take as its result.
  Program callee(Asm().PushI(3).Ret(VMT_INT).Finish(), "callee");
  auto* script = new CScript();
  script->name = "callee";
  script->code = callee.code;
  const int32_t index = Script_Append(script);
  g_VM.lastError.clear();
  Ran r(Asm().Call(kScriptIdBase + index, 0).Ret().Finish());
  EXPECT_EQ(g_VM.lastError, "Ret :: Execution Error - the value on the stack is not of the returned type");
  script->code = nullptr;
}

TEST_F(InterpreterTest, ComparisonFollowsEpsilonInfinityNaNAndUndefined) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    bool expected;
  };
  auto pair = [](double a, double b, int32_t kind) {
    return Asm().PushD(a).PushD(b).Cmp(kind, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_BOOL, VMT_VAR).Ret().Finish();
  };
  const std::vector<Case> cases = {
      {"0.1 + 0.2 equals 0.3", Asm().PushD(0.1).PushD(0.2).Op2(VMOP_ADD, VMT_DOUBLE, VMT_DOUBLE).PushD(0.3).Cmp(VMCMP_EQ, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), true},
      {"+inf equals +inf", pair(inf, inf, VMCMP_EQ), true},
      {"+inf is not below +inf", pair(inf, inf, VMCMP_LT), false},
      {"NaN is unequal to itself", pair(nan, nan, VMCMP_EQ), false},
      {"NaN not-equal is true", pair(nan, nan, VMCMP_NE), true},
      {"1 < 2", pair(1, 2, VMCMP_LT), true},
      {"2 >= 2 + 1e-6", pair(2, 2 + 1e-6, VMCMP_GE), true},
      {"two undefined values are equal", Asm().PushVar(-13, 5).PushVar(-13, 6).Cmp(VMCMP_EQ, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), true},
      {"undefined against a number is unequal", Asm().PushVar(-13, 5).PushD(0).Cmp(VMCMP_EQ, VMT_DOUBLE, VMT_VAR).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), false},
      {"texts compare by bytes", Asm().PushS(0).PushS(1).Cmp(VMCMP_LT, VMT_DEBUGSTRING, VMT_DEBUGSTRING).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), true},
      {"a text equals the number it spells", Asm().PushS(2).PushD(3).Cmp(VMCMP_EQ, VMT_DOUBLE, VMT_DEBUGSTRING).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), true},
      {"an unparsable text is unequal to a number", Asm().PushS(0).PushD(3).Cmp(VMCMP_EQ, VMT_DOUBLE, VMT_DEBUGSTRING).Conv(VMT_BOOL, VMT_VAR).Ret().Finish(), false},
  };
  for (const Case& c : cases) {
    Ran r(c.words, {"abc", "abd", "3"});
    EXPECT_EQ(g_VM.lastError, "") << c.what;
    EXPECT_EQ(RValue_Kind(&r.v), static_cast<uint32_t>(VALUE_BOOL)) << c.what;
    EXPECT_EQ(r.v.val != 0, c.expected) << c.what;
      }
}

TEST_F(InterpreterTest, BranchesLoopAndCallBuiltins) {
  // i = 0; while (i < 10) { test_count(i); i += 1 } return i, with i kept on the stack as an int.
  Asm a;
  a.PushI(0).Label("top").Dup(VMT_INT).PushI(10).Cmp(VMCMP_LT, VMT_INT, VMT_INT).Jump(VMOP_BF, "done");
  a.Dup(VMT_INT).Conv(VMT_INT, VMT_VAR).Call(kFnCount, 1).PopZ(VMT_VAR);
  a.PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_INT).Jump(VMOP_B, "top");
  a.Label("done").Conv(VMT_INT, VMT_VAR).Ret();
  Ran r(a.Finish());
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(RValue_RealOf(&r.v), 10.0);
  EXPECT_EQ(g_interpTestCalls, 10);
  }

TEST_F(InterpreterTest, ScriptArgumentsBeyondTheGivenReadUndefinedAndRunningPastTheEndReturnsZero) {
  // callee(a, b, c): returns [c is undefined, argument5 is undefined] as c === undefined && ...
  Asm callee;
  callee.PushVar(-13, 2).Break(-10).Conv(VMT_BOOL, VMT_VAR).PopVar(-13, 0);
  callee.PopZ(VMT_VAR);
  callee.PushVar(-13, 0).Ret();
  Program calleeCode(callee.Finish(), "callee", 3);
  auto* script = new CScript();
  script->name = "callee";
  script->code = calleeCode.code;
  const int32_t index = Script_Append(script);
  Program empty(Asm().PushI(7).PopZ(VMT_INT).Finish(), "empty");
  auto* emptyScript = new CScript();
  emptyScript->name = "empty";
  emptyScript->code = empty.code;
  const int32_t emptyIndex = Script_Append(emptyScript);

  Asm caller;
  caller.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Call(kScriptIdBase + index, 2);
  caller.PushVar(-13, 5).Break(-10).PopZ(VMT_BOOL).PopZ(VMT_VAR);
  caller.Call(kScriptIdBase + emptyIndex, 0).Ret();
  Program callerCode(caller.Finish(), "caller");
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  callerCode.Run(&r);
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(r.val, 0.0);
  RValue_Free(&r);

  // The callee on its own: its third argument reads undefined.
  RValue c;
  RValue_InitUnset(&c);
  c.flags = 0;
  calleeCode.Run(&c, nullptr, {1, 2});
  EXPECT_EQ(RValue_Kind(&c), static_cast<uint32_t>(VALUE_BOOL));
  EXPECT_EQ(c.val, 1.0);
  RValue_Free(&c);
  script->code = nullptr;
  emptyScript->code = nullptr;
}

// A script of bytecode called by its id gets its arguments however it is called: through
// script_execute, script_execute_ext (a slice of an array) and method_call alike.
TEST_F(InterpreterTest, AScriptCalledByIdGetsItsArgumentsThroughEveryDoor) {
  // difference(a, b) = a - b
  Program code(Asm().PushVar(-13, 0).PushVar(-13, 1).Op2(VMOP_SUB, VMT_VAR, VMT_VAR).Ret().Finish(), "difference", 2);
  auto* script = new CScript();
  script->name = "difference";
  script->code = code.code;
  const int32_t id = kScriptIdBase + Script_Append(script);
  auto answer = [](RValue& r) { return RValue_Kind(&r) == VALUE_REAL ? r.val : -999.0; };

  RValue args[3];
  RValue_InitReal(&args[0], id);
  RValue_InitReal(&args[1], 7);
  RValue_InitReal(&args[2], 2);
  RValue r;
  RValue_InitUndefined(&r);
  r.flags = 0;
  F_ScriptExecute(r, nullptr, nullptr, 3, args);
  EXPECT_EQ(answer(r), 5.0);

  RValue list;
  list.kind = VALUE_ARRAY;
  list.flags = 0;
  list.pRefArray = Array_Create();
  const double items[] = {1, 9, 4};
  for (int i = 0; i < 3; ++i) {
    RValue item;
    RValue_InitReal(&item, items[i]);
    item.flags = 0;
    Array_SetElement(&list, &item, nullptr, i);
  }
  RValue extArgs[3];
  RValue_InitReal(&extArgs[0], id);
  RValue_CopyBits(&extArgs[1], &list);
  RValue_InitReal(&extArgs[2], 1);
  RValue_Free(&r);
  RValue_InitUndefined(&r);
  F_ScriptExecuteExt(r, nullptr, nullptr, 3, extArgs);
  EXPECT_EQ(answer(r), 5.0);

  auto* function = new CScriptRef();
  function->script = script;
  RValue method;
  RValue_InitObject(&method, function);
  method.flags = 0;
  RValue* pointers[] = {&args[1], &args[2]};
  RValue_Free(&r);
  RValue_InitUndefined(&r);
  Method_CallValue(nullptr, nullptr, &r, 2, &method, pointers);
  EXPECT_EQ(answer(r), 5.0);
  EXPECT_EQ(g_VM.lastError, "");
  RValue_Free(&r);
  RValue_Free(&method);
  list.pRefArray->owner->FreeObject(false);
  script->code = nullptr;
}

// A constructor of bytecode called without new, by a call of its value or from other bytecode, is
// reported and still runs (the call of its value also gives self the prototype); with new pending
// it runs without a report. A direct call from bytecode once ended the process.
TEST_F(InterpreterTest, AConstructorCalledWithoutNewIsReportedAndStillRuns) {
  // Make(): returns 7
  Program made(Asm().PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), "Make");
  made.code->codeFlags |= kCodeFlagConstructor;
  auto* script = new CScript();
  script->name = "Make";
  script->code = made.code;
  const int32_t index = Script_Append(script);
  QnObjectBase* prototype = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  GCRootScope rootPrototype(prototype);
  auto* function = new CScriptRef();
  function->script = script;
  function->flags |= kObjectConstructor;
  function->staticObject = prototype;
  RValue method;
  RValue_InitObject(&method, function);
  method.flags = 0;
  QnObjectBase* self = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  GCRootScope rootSelf(self);
  const std::string report = "calling a constructor directly - constructors should only be called using new";
  ScopedRestore<bool> reported(g_ErrorsSuppressed, false);

  g_PendingNewCount = 0;
  Error_ClearLast();
  RValue r;
  RValue_InitUndefined(&r);
  r.flags = 0;
  Method_CallValue(self, self, &r, 0, &method, nullptr);
  EXPECT_EQ(Error_LastMessage(), report);
  EXPECT_EQ(RValue_Kind(&r) == VALUE_REAL ? r.val : -1.0, 7.0);
  EXPECT_EQ(self->prototype, prototype);

  Error_ClearLast();
  Asm caller;
  caller.Call(kScriptIdBase + index, 0).Ret();
  Program callerCode(caller.Finish(), "caller");
  RValue_Free(&r);
  RValue_InitUnset(&r);
  callerCode.Run(&r);
  EXPECT_EQ(Error_LastMessage(), report);
  EXPECT_EQ(RValue_Kind(&r) == VALUE_REAL ? r.val : -1.0, 7.0);

  Error_ClearLast();
  g_PendingNewCount = 1;
  RValue_Free(&r);
  RValue_InitUndefined(&r);
  Method_CallValue(self, self, &r, 0, &method, nullptr);
  EXPECT_EQ(Error_LastMessage(), "");
  g_PendingNewCount = 0;
  RValue_Free(&r);
  script->code = nullptr;
}

TEST_F(InterpreterTest, AssigningToAnArgumentLeavesTheCallersValueAlone) {
  Program p(Asm().PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).PopVar(-13, 0).PushVar(-13, 0).Ret().Finish(), "assign", 1, 0,
            {"new"});
  RValue given;
  RValue_InitStringCopy(&given, "mine");
  given.flags = 0;
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  CCode_Execute(p.code, nullptr, nullptr, &r, nullptr, 1, &given);
  EXPECT_EQ(TextOf(r), "new");
  EXPECT_STREQ(RValue_StringOrEmpty(&given), "mine");
  RValue_Free(&r);
  RValue_Free(&given);
}

TEST_F(InterpreterTest, FiveThousandNestedCallsGrowTheStackAndAllReturn) {
  // depth(n) = n <= 0 ? 0 : depth(n - 1) + 1
  auto* script = new CScript();
  script->name = "depth";
  const int32_t index = Script_Append(script);
  Asm a;
  a.PushVar(-13, 0).PushI(0).Cmp(VMCMP_LE, VMT_INT, VMT_VAR).Jump(VMOP_BF, "recurse");
  a.PushI(0).Conv(VMT_INT, VMT_VAR).Ret();
  a.Label("recurse").PushVar(-13, 0).PushI(1).Op2(VMOP_SUB, VMT_INT, VMT_VAR).Call(kScriptIdBase + index, 1);
  a.PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_VAR).Ret();
  Program depth(a.Finish(), "depth", 1);
  script->code = depth.code;
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  depth.Run(&r, nullptr, {5000});
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(RValue_RealOf(&r), 5000.0);
  RValue_Free(&r);
  script->code = nullptr;
}

// forever() { return forever(); }, entered in the script table.
struct Forever {
  CScript* script = new CScript();
  std::unique_ptr<Program> program;
  Forever() {
    script->name = "forever";
    const int32_t index = Script_Append(script);
    program = std::make_unique<Program>(Asm().Call(kScriptIdBase + index, 0).Ret().Finish(), "forever");
    script->code = program->code;
  }
  ~Forever() { script->code = nullptr; }
};

TEST_F(InterpreterTest, UnboundedRecursionEndsInAStackOverflowErrorNamingTheCalls) {
  Forever forever;
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  forever.program->Run(&r);
  EXPECT_EQ(g_VM.lastError.rfind("stack overflow: more than 50000 nested script calls\ncall stack:\n\tforever\n\tforever", 0), 0u)
      << g_VM.lastError;
  EXPECT_NE(g_VM.lastError.find("more"), std::string::npos);
  EXPECT_EQ(g_VM.current, nullptr);
  RValue_Free(&r);
}

TEST_F(InterpreterTest, StackOverflowReachesTheGamesErrorHandlingAsAnException) {
  Forever forever;
  g_ErrorsSuppressed = false;
  Error_SetThrowEnabled(true);
  std::string caught;
  try {
    forever.program->Run(nullptr);
  } catch (const QnVLSException&) {
    caught = Error_LastMessage();
  }
  Error_SetThrowEnabled(false);
  EXPECT_EQ(caught.rfind("stack overflow", 0), 0u) << caught;
  EXPECT_EQ(g_VM.current, nullptr);
}

TEST_F(InterpreterTest, AValueStackThatKeepsGrowingEndsInAStackOverflowError) {
  // 8192 int32 values by doubling, then copies of all of them for ever.
  Asm a;
  a.PushI(0);
  for (uint32_t n = 1; n < 8192; n *= 2) a.Dup(VMT_INT, n - 1);
  a.Label("top").Dup(VMT_INT, 8191).Jump(VMOP_B, "top");
  Ran r(a.Finish());
  EXPECT_EQ(g_VM.lastError.rfind("stack overflow: the value stack is full", 0), 0u) << g_VM.lastError;
}

TEST_F(InterpreterTest, TryBlocksOpenedInALoopWithoutClosingEndInAStackOverflowError) {
  Asm a;
  a.Label("top").PushI(-1).Conv(VMT_INT, VMT_VAR).PushI(-1).Conv(VMT_INT, VMT_VAR).Call(kFnTryHook, 2).PopZ(VMT_VAR);
  a.Jump(VMOP_B, "top");
  Ran r(a.Finish());
  EXPECT_EQ(g_VM.lastError.rfind("stack overflow: more than 100000 open try blocks", 0), 0u) << g_VM.lastError;
}

TEST_F(InterpreterTest, AThrowInsideATryBlockResumesAtTheCatchWithTheValue) {
  Asm a;
  a.PushI(-1).Conv(VMT_INT, VMT_VAR);
  // The catch position, the hook's first argument, is patched in once the code is laid out.
  a.PushI(0);
  const int32_t patchAt = a.Here() - 4;
  a.Conv(VMT_INT, VMT_VAR).Call(kFnTryHook, 2).PopZ(VMT_VAR);
  a.Call(kFnThrow, 0).PopZ(VMT_VAR);
  a.PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).Ret();
  const int32_t catchOffset = a.Here();
  a.Ret();
  std::vector<uint32_t> words = a.Finish();
  words[static_cast<size_t>(patchAt / 4)] = static_cast<uint32_t>(catchOffset);
  Ran r(words, {"not caught"});
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(TextOf(r.v), "boom");
  }

// The first catch leaves its value on the stack, right where the second try block's resume slot
// ends: resuming there must keep that value, so that the run's end releases it.
TEST_F(InterpreterTest, AValueLeftByACatchIsReleasedWhenTheNextCatchResumesRightBelowIt) {
  RValue held;
  RValue_InitStringCopy(&held, "thrown twice");
  held.flags = 0;
  g_interpTestHeld = &held;
  // Two try blocks, each catching at the code after it: the first block's catch is the second
  // block, whose catch returns its value.
  Asm a;
  int32_t patchAt[2] = {}, catchAt[2] = {};
  for (int k = 0; k < 2; ++k) {
    a.PushI(-1).Conv(VMT_INT, VMT_VAR).PushI(0);
    patchAt[k] = a.Here() - 4;
    a.Conv(VMT_INT, VMT_VAR).Call(kFnTryHook, 2).PopZ(VMT_VAR);
    a.Call(kFnThrowHeld, 0).PopZ(VMT_VAR);
    catchAt[k] = a.Here();
  }
  a.Ret();
  std::vector<uint32_t> words = a.Finish();
  for (int k = 0; k < 2; ++k) words[static_cast<size_t>(patchAt[k] / 4)] = static_cast<uint32_t>(catchAt[k]);
  {
    Ran r(words);
    EXPECT_EQ(g_VM.lastError, "");
  }
  Exception_Reset();
  EXPECT_EQ(held.pRefString->count, 1);
  RValue_Free(&held);
  g_interpTestHeld = nullptr;
}

TEST_F(InterpreterTest, AThrowFromAnInnerEntryUnwindsItWithoutRunningMoreOfItsCode) {
  // The inner entry throws between two counted calls and has no try block of its own; the outer
  // entry's try block catches, and the inner call after the throw never runs.
  Program inner(Asm().Call(kFnCount, 0).PopZ(VMT_VAR).Call(kFnThrow, 0).PopZ(VMT_VAR).Call(kFnCount, 0).Ret().Finish(), "inner");
  g_interpTestInner = inner.code;
  Asm a;
  a.PushI(-1).Conv(VMT_INT, VMT_VAR).PushI(0);
  const int32_t patchAt = a.Here() - 4;
  a.Conv(VMT_INT, VMT_VAR).Call(kFnTryHook, 2).PopZ(VMT_VAR);
  a.Call(kFnRunInner, 0).PopZ(VMT_VAR).Call(kFnCount, 0).Ret();
  const int32_t catchOffset = a.Here();
  a.Ret();
  std::vector<uint32_t> words = a.Finish();
  words[static_cast<size_t>(patchAt / 4)] = static_cast<uint32_t>(catchOffset);
  Ran r(words);
  EXPECT_EQ(TextOf(r.v), "boom");
  EXPECT_EQ(g_interpTestCalls, 1);
  EXPECT_EQ(g_VM.current, nullptr);
  g_interpTestInner = nullptr;
}

TEST_F(InterpreterTest, ArrayStyleAccessWritesAndReadsAStructMemberByKey) {
  RValue holder;
  RValue_InitUndefined(&holder);
  JS_NewStructObject(&holder);
  const uint32_t viaStack = static_cast<uint16_t>(-10);
  Asm a;
  a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).PushVar(-13, 0).PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR);
  a.Word(VMOP_POP, VMT_VAR, VMT_VAR, viaStack);
  a.PushVar(-13, 0).PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).Word(VMOP_PUSH, VMT_VAR, 0, viaStack).Ret();
  Program p(a.Finish(), "keyed", 1, 0, {"hp"});
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  CCode_Execute(p.code, nullptr, nullptr, &r, nullptr, 1, &holder);
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(RValue_RealOf(&r), 5.0);
  RValue* member = QnObjectBase_FindMemberByName(holder.pObj, "hp");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(RValue_RealOf(member), 5.0);
  RValue_Free(&r);
  RValue_Free(&holder);
}

TEST_F(InterpreterTest, CallstackListsNodesInnermostFirstEndingWithZero) {
  StackTraceNode outer{nullptr, "outer", 0};
  StackTraceNode middle{&outer, "middle", 4};
  StackTraceNode inner{&middle, "inner", -1};
  g_StackTraceHead = &inner;
  RValue all;
  RValue_InitUndefined(&all);
  F_DebugGetCallstack(all, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(RValue_Kind(&all), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_EQ(all.pRefArray->length, 4);
  EXPECT_EQ(TextOf(all.pRefArray->items[0]), "inner");
  EXPECT_EQ(TextOf(all.pRefArray->items[1]), "middle:5");
  EXPECT_EQ(TextOf(all.pRefArray->items[2]), "outer:1");
  EXPECT_EQ(RValue_Kind(&all.pRefArray->items[3]), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(all.pRefArray->items[3].val, 0.0);
  RValue one;
  RValue_InitUndefined(&one);
  RValue depth;
  RValue_InitReal(&depth, 1);
  F_DebugGetCallstack(one, nullptr, nullptr, 1, &depth);
  ASSERT_EQ(one.pRefArray->length, 2);
  EXPECT_EQ(TextOf(one.pRefArray->items[0]), "inner");
  RValue_Free(&all);
  RValue_Free(&one);
  g_StackTraceHead = nullptr;

  // Called from bytecode, the built-in's own node is the innermost, without a line.
  Ran fromCode(Asm().Call(kFnCallstack, 0).Ret().Finish());
  ASSERT_EQ(RValue_Kind(&fromCode.v), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_EQ(fromCode.v.pRefArray->length, 2);
  EXPECT_EQ(TextOf(fromCode.v.pRefArray->items[0]), "debug_get_callstack");
  }

TEST_F(InterpreterTest, OldExecRunsNoCodeAndStillReportsSuccess) {
  Program p(Asm().Call(kFnCount, 0).PopZ(VMT_VAR).Finish());
  testing::internal::CaptureStdout();  // each parse prints the banner
  ParseCommandLine("vorlane -oldexec");
  EXPECT_TRUE(Code_RunCode(nullptr, nullptr, p.code, nullptr, 0));
  EXPECT_EQ(g_interpTestCalls, 0);
  // The flag is one of those that every parse starts cleared: a restart without it runs code.
  ParseCommandLine("vorlane");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Code_RunCode(nullptr, nullptr, p.code, nullptr, 0));
  EXPECT_EQ(g_interpTestCalls, 1);
}

TEST_F(InterpreterTest, DamagedBytecodeIsRefusedBeforeAnyInstructionRuns) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
  };
  // Each starts with a counted call, which must not happen.
  auto counted = []() { return Asm().Call(kFnCount, 0).PopZ(VMT_VAR); };
  std::vector<uint32_t> intoOperand = counted().PushD(1.0).Finish();
  intoOperand.push_back((VMOP_B << 24) | (0x7FFFFFu & static_cast<uint32_t>(-1)));  // lands inside the double
  std::vector<uint32_t> pastEnd = counted().Finish();
  pastEnd.push_back((VMOP_PUSH << 24) | (VMT_DOUBLE << 16) | kVMOperandBit);  // its operand is missing
  const std::vector<Case> cases = {
      {"branch into an operand", intoOperand},
      {"operand past the end", pastEnd},
      {"string index past its table", counted().PushS(3).Finish()},
      {"built-in index past the registry", counted().Call(9999, 0).Finish()},
      {"unknown break kind", counted().Break(-40).Finish()},
      {"with-block end not a pop-env", counted().PushI(-1).Jump(VMOP_PUSHENV, "x").Label("x").Exit().Finish()},
      {"push of a type nibble that is no type", counted().Word(VMOP_PUSH, 13).Finish()},
  };
  for (const Case& c : cases) {
    g_ErrorsSuppressed = true;
    g_VM.lastError.clear();
    Ran r(c.words, {"only"});
    EXPECT_EQ(g_interpTestCalls, 0) << c.what;
    EXPECT_NE(g_VM.lastError.find("refused"), std::string::npos) << c.what << ": " << g_VM.lastError;
      }
}

TEST_F(InterpreterTest, PopsPastTheCallsOwnStackAreAMalformedInstruction) {
  const std::vector<std::vector<uint32_t>> cases = {
      Asm().PopZ(VMT_VAR).Finish(),
      Asm().PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_VAR).Finish(),
      Asm().PushI(1).Dup(VMT_VAR, 3).Finish(),
      Asm().Word(VMOP_POP, VMT_INT16, VMT_VAR, 0x0004).Finish(),
      Asm().Word(VMOP_POPENV).Finish(),
  };
  for (const auto& words : cases) {
    g_VM.lastError.clear();
    Ran r(words);
    EXPECT_NE(g_VM.lastError, "");
      }
}

TEST_F(InterpreterTest, TwoBuffersOverTheSameWordsShareOneTableSet) {
  const std::vector<uint32_t> words = Asm().PushI(1).PopZ(VMT_INT).Finish();
  VMBuffer* first = VMBuffer_Create(words.data(), static_cast<int32_t>(words.size()));
  auto* second = new VMBuffer();
  second->code = first->code;
  second->length = first->length;
  VMBuffer_Prepare(first);
  VMBuffer_Prepare(second);
  EXPECT_EQ(second->handlers, first->handlers);
  EXPECT_EQ(VMBufferCache_Find(first->code), first);
  delete second;
  EXPECT_EQ(VMBufferCache_Find(first->code), first);
  const uint8_t* code = first->code;
  delete first;
  EXPECT_EQ(VMBufferCache_Find(code), nullptr);
}

TEST_F(InterpreterTest, FatalErrorEndsTheProcessWithExitCodeMinusOne) {
  EXPECT_EXIT(
      {
        g_ErrorsSuppressed = false;
        g_CommandLine.headless = true;
        Ran ran(Asm().PushI(1).PushI(0).Op2(VMOP_DIV, VMT_INT, VMT_INT).Finish());
      },
      ::testing::ExitedWithCode(255), "");
}

// Recurses natively until the interpreter's stack check ends the process.
void InterpTest_Recurse(int depth) {
  volatile char pad[2048];
  pad[0] = static_cast<char>(depth);
  VM_CheckNativeStack(nullptr);
  if (depth < INT32_MAX) InterpTest_Recurse(depth + 1);
  pad[1] = pad[0];
}

TEST_F(InterpreterTest, NativeStackExhaustionEndsTheProcessWithExitCodeOne) {
  if (VM_NativeStackLeft() < 0) GTEST_SKIP() << "stack bounds unknown";
  EXPECT_EXIT(
      {
        g_CommandLine.headless = true;
        InterpTest_Recurse(0);
      },
      ::testing::ExitedWithCode(1), "");
}

// ---- Constructors, scopes and reports of interpreted code ------------------------------------------

CScriptRef* g_scopedInner = nullptr;

// The function made in the running call keeps that call's locals object as its scope, as a
// function declared inside it does.
void InterpTest_CaptureScope(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  QnObjectBase* locals = g_VM.current != nullptr ? g_VM.current->locals : nullptr;
  RValue_Free(&g_scopedInner->scope);
  RValue_InitObject(&g_scopedInner->scope, locals);
  g_scopedInner->scope.flags = 0;
  GC_WriteBarrier(g_scopedInner, locals);
}

void InterpTest_Fail(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Error_Show("bad value"); }

class InterpretedCode : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
    Function_Add("@@SetStatic@@", F_SetStatic, 0);
    Function_Add("test_capture_scope", InterpTest_CaptureScope, 0);
    Function_Add("test_fail", InterpTest_Fail, 0);
  }
  void TearDown() override {
    // The programs own their code objects.
    for (CScript* s : scripts_) s->code = nullptr;
    g_scopedInner = nullptr;
    InterpreterTest::TearDown();
  }
  static int32_t Fn(const char* name) { return Function_FindBuiltIn(name); }
  // The program as a script of the table and its function value, made as method makes it.
  CScriptRef* Function(Program& program, const char* name, bool constructor, RValue* value, int32_t* id = nullptr) {
    auto* script = new CScript();
    script->name = name;
    script->code = program.code;
    const int32_t index = Script_Append(script);
    program.code->index = index;
    scripts_.push_back(script);
    if (id != nullptr) *id = kScriptIdBase + index;
    if (constructor) program.code->codeFlags |= kCodeFlagConstructor;
    auto* function = new CScriptRef();
    function->script = script;
    function->functionName = name;
    function->hasInstance = Function_HasInstance;
    if (constructor) function->flags |= kObjectConstructor;
    function->staticObject = Script_GetStaticObject(script);
    RValue_InitObject(value, function);
    value->flags = 0;
    return function;
  }
  std::vector<CScript*> scripts_;
};

// A constructor of bytecode that inherits: the parent's body gives the struct its static object,
// the child's links its own static object to the parent's and then gives the struct its own; new
// names the struct and its static object after the script.
TEST_F(InterpretedCode, ConstructorsLinkTheirStaticObjectsAndNewNamesTheStruct) {
  ScopedRestore<bool> reported(g_ErrorsSuppressed, false);
  // function Parent() constructor {}
  Program parent(Asm().Call(Fn("@@SetStatic@@"), 0).PopZ(VMT_VAR).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(),
                 "Parent");
  RValue parentValue;
  int32_t parentId = 0;
  Function(parent, "Parent", true, &parentValue, &parentId);
  // function Child() : Parent() constructor {}
  Program child(Asm()
                    .Call(parentId, 0)
                    .PopZ(VMT_VAR)
                    .PushD(parentId)
                    .Conv(VMT_DOUBLE, VMT_VAR)
                    .Call(Fn("@@CopyStatic@@"), 1)
                    .PopZ(VMT_VAR)
                    .Call(Fn("@@SetStatic@@"), 0)
                    .PopZ(VMT_VAR)
                    .PushD(0)
                    .Conv(VMT_DOUBLE, VMT_VAR)
                    .Ret()
                    .Finish(),
                "Child");
  RValue childValue;
  CScriptRef* childFunction = Function(child, "Child", true, &childValue);

  RValue made;
  RValue_InitUndefined(&made);
  F_NewVLSObject(made, nullptr, nullptr, 1, &childValue);
  EXPECT_EQ(Error_LastMessage(), "");
  ASSERT_EQ(RValue_Kind(&made), static_cast<uint32_t>(VALUE_OBJECT));
  QnObjectBase* statics = child.code->staticObject;
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(statics, childFunction->staticObject);  // one static object for the function
  EXPECT_EQ(made.pObj->prototype, statics);
  ASSERT_NE(parent.code->staticObject, nullptr);
  EXPECT_EQ(statics->prototype, parent.code->staticObject);
  EXPECT_STREQ(made.pObj->className, "Child");
  EXPECT_STREQ(statics->className, "Child");
  EXPECT_STREQ(parent.code->staticObject->className, "Parent");
  RValue answer;
  RValue_InitBool(&answer, 0);
  RValue instanceOf[2];
  RValue_CopyBits(&instanceOf[0], &childValue);
  RValue_CopyBits(&instanceOf[1], &made);
  RValue_InitObject(QnObjectBase_FindOrAllocOwnMember(childFunction, kFunctionPrototypeSlot), statics);
  F_InstanceOf(answer, nullptr, nullptr, 2, instanceOf);
  EXPECT_EQ(answer.val, 1.0);

  // With no interpreter frame running there is no code object to take a static object from.
  QnObjectBase* plain = made.pObj;
  F_SetStatic(answer, plain, nullptr, 0, nullptr);
  EXPECT_EQ(plain->prototype, statics);
  RValue_Free(&made);
}

// A function made inside a call keeps that call's locals as its scope: an argument read through
// the scope reads what the enclosing call was given (padded to its declared length), a write
// there changes it, and a scope deeper than the chain is reported.
TEST_F(InterpretedCode, AnArgumentReadThroughAScopeReadsTheEnclosingCallsArguments) {
  // function Outer(a, b) { Inner = function() {...} }, declared with three arguments.
  Program outer(Asm().Call(Fn("test_capture_scope"), 0).PopZ(VMT_VAR).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(),
                "Outer");
  outer.code->codeFlags |= kCodeCallUsesArguments | kCodeCallKeepsLocals;
  RValue outerValue;
  CScriptRef* outerFunction = Function(outer, "Outer", false, &outerValue);
  RValue* length = QnObjectBase_FindOrAllocMemberByName(outerFunction, "length");
  RValue_InitReal(length, 3);
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    double expected;  // -1: undefined
  } const cases[] = {
      {"the second argument", Asm().PushVar(-13, (1 << 8) | 1).Ret().Finish(), 6},
      {"the declared third, not passed", Asm().PushVar(-13, (1 << 8) | 2).Ret().Finish(), -1},
      {"the first after a write through the scope",
       Asm().PushD(9).Conv(VMT_DOUBLE, VMT_VAR).PopVar(-13, (1 << 8) | 0).PushVar(-13, (1 << 8) | 0).Ret().Finish(), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program inner(c.words, "Inner");
    RValue innerValue;
    g_scopedInner = Function(inner, "Inner", false, &innerValue);
    RValue five, six, result;
    RValue_InitReal(&five, 5);
    RValue_InitReal(&six, 6);
    RValue_InitUndefined(&result);
    RValue* outerArgs[] = {&five, &six};
    Method_CallValue(nullptr, nullptr, &result, 2, &outerValue, outerArgs);
    ASSERT_EQ(RValue_Kind(&g_scopedInner->scope), static_cast<uint32_t>(VALUE_OBJECT));
    ASSERT_NE(g_scopedInner->scope.pObj, nullptr);
    RValue* arguments = g_scopedInner->scope.pObj->FindOwnMember(kLocalsArgumentsSlot);
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(RValue_RealOf(QnObjectBase_FindMemberByName(arguments->pObj, "length")), 3.0);
    Method_CallValue(nullptr, nullptr, &result, 0, &innerValue, nullptr);
    EXPECT_EQ(g_VM.lastError, "");
    if (c.expected < 0) {
      EXPECT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_UNDEFINED));
    } else {
      EXPECT_EQ(RValue_Kind(&result) == VALUE_REAL ? result.val : -2.0, c.expected);
    }
    RValue_Free(&result);
  }

  // Two scopes up there is none.
  Program deep(Asm().PushVar(-13, (2 << 8) | 0).Ret().Finish(), "Deep");
  RValue deepValue;
  g_scopedInner = Function(deep, "Deep", false, &deepValue);
  RValue five, result;
  RValue_InitReal(&five, 5);
  RValue_InitUndefined(&result);
  RValue* outerArgs[] = {&five};
  Method_CallValue(nullptr, nullptr, &result, 1, &outerValue, outerArgs);
  Method_CallValue(nullptr, nullptr, &result, 0, &deepValue, nullptr);
  EXPECT_EQ(g_VM.lastError, "Unable to find any instance for argument scope '2 / 0'");
  RValue_Free(&result);
}

// A report made while interpreted code runs names the code: with a line table its line and that
// line's text (also in the thrown record), without one the code's name; an object's event code
// gives the action number its name ends with.
TEST_F(InterpretedCode, AnErrorRaisedInInterpretedCodeCarriesItsLocation) {
  ScopedRestore<bool> reported(g_ErrorsSuppressed, false);
  Error_SetThrowEnabled(true);
  static const char kSource[] = "x = 4\nfail(x)";
  const int32_t entries[] = {0, 6};
  std::unique_ptr<VMBuffer> lines(VMBuffer_Create(reinterpret_cast<const uint32_t*>(entries), 2));
  struct Case {
    const char* name;
    bool withLines;
    const char* ending;
    double line;
    const char* heading;
  } const cases[] = {
      {"scr_fail", true, " at scr_fail (line 2) - fail(x)\n", 2, "ERROR in action number 1\n"},
      {"scr_fail", false, "\nat scr_fail\n", 0, "ERROR in action number 1\n"},
      {"vls_Object_obj_a_Step_2", false, "\nat vls_Object_obj_a_Step_2\n", 0, "ERROR in action number 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p(Asm().Call(Fn("test_fail"), 0).Ret().Finish(), c.name);
    if (c.withLines) {
      p.code->sourceText = kSource;
      p.code->lineTable = lines.get();
    }
    RValue result;
    RValue_InitUnset(&result);
    bool caught = false;
    try {
      p.Run(&result);
    } catch (const QnVLSException& e) {
      caught = true;
      const std::string report = TextOf(*e.Member("longMessage"));
      EXPECT_EQ(report.rfind(c.heading, 0), 0u) << report;
      ASSERT_GE(report.size(), strlen(c.ending));
      EXPECT_EQ(report.substr(report.size() - strlen(c.ending)), c.ending) << report;
      EXPECT_EQ(RValue_RealOf(e.Member("line")), c.line);
    }
    EXPECT_TRUE(caught);
    p.code->lineTable = nullptr;
    RValue_Free(&result);
  }
  Error_SetThrowEnabled(false);
}

}  // namespace
}  // namespace bytecode_test
