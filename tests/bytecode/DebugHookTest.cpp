// What the interpreter offers the debugger: the debug loop's stepping stop, breakpoints that stop
// and then run the instruction they replaced, offsets refused off an instruction, and the window
// pump of long loops.
#include "BytecodeAsm.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Debug/Debug_Link.h"

namespace bytecode_test {
namespace {

// The hooks are plain functions with no context argument, so they record into globals, which SetUp
// clears before each test.
std::vector<int32_t> g_debugHookStops;
int g_debugHookPumps = 0;

void DebugHook_OnBreak(VMExec*, int32_t offset) { g_debugHookStops.push_back(offset); }
void DebugHook_Pump() { ++g_debugHookPumps; }

class DebugHookTest : public BytecodeFixture {
 protected:
  void SetUp() override {
    BytecodeFixture::SetUp();
    g_debugHookStops.clear();
    g_debugHookPumps = 0;
    VMDebug_ClearBreakpoints();
    // The hook is installed after the base SetUp, which puts the interpreter hooks back to their
    // defaults and would drop one set earlier.
    g_VM.debug.onBreak = DebugHook_OnBreak;
  }
  void TearDown() override {
    Debug_SetConnected(false);
    VMDebug_ClearBreakpoints();
    BytecodeFixture::TearDown();
  }
};

double ResultOf(Program& p) {
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  p.Run(&r);
  const double d = RValue_RealOf(&r);
  RValue_Free(&r);
  return d;
}

// Step kind 0 asks for one stop at the next instruction. The stop at offset 0 uses the request up
// by setting it to -1, so the other four instructions run through.
TEST_F(DebugHookTest, AStepIntoRequestStopsOnceAtTheNextInstructionOfCodeWithSource) {
  Program p(Asm().PushI(4).PushI(5).Op2(VMOP_ADD, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret().Finish());
  p.code->sourceText = "return 4 + 5";
  Debug_SetConnected(true);
  g_VM.debug.stepKind = 0;
  EXPECT_EQ(ResultOf(p), 9.0);
  EXPECT_EQ(g_debugHookStops, (std::vector<int32_t>{0}));
  EXPECT_EQ(g_VM.debug.stepKind, -1);

  // Code without source text never stops for a step.
  g_debugHookStops.clear();
  p.code->sourceText = "";
  g_VM.debug.stepKind = 0;
  EXPECT_EQ(ResultOf(p), 9.0);
  EXPECT_TRUE(g_debugHookStops.empty());
}

TEST_F(DebugHookTest, AnArmedBreakpointStopsThenRunsTheInstructionItReplaced) {
  Asm a;
  a.PushI(4);
  const int32_t second = a.Here();
  a.PushI(5).Op2(VMOP_ADD, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret();
  Program p(a.Finish());
  // The first push takes two words, so the second starts at byte 8 and its operand at byte 12.
  // Only the start of an instruction is accepted.
  EXPECT_FALSE(VM_SetBreakpoint(p.code, second + 4, 0, nullptr));  // inside the operand
  EXPECT_FALSE(VM_SetBreakpoint(p.code, p.code->bytecode->length, 0, nullptr));
  // The breakpoint is registered while the original word is still in place. The test overwrites
  // that word only afterwards, so the instruction can still be run and later put back.
  ASSERT_TRUE(VM_SetBreakpoint(p.code, second, 0, nullptr));
  auto* address = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.code->bytecode->code + second));
  *address = kVMBreakpointWord;
  Debug_SetConnected(true);
  // A sum of 9 proves that the replaced push of 5 still ran after the stop.
  EXPECT_EQ(ResultOf(p), 9.0);
  EXPECT_EQ(g_debugHookStops, (std::vector<int32_t>{second}));
  VMDebug_RemoveAllBreakpoints();
  EXPECT_NE(*address, kVMBreakpointWord);
}

// A condition's result is not merely tested for zero: 0.2 does not stop and 0.7 does. A condition
// that fails, here by an integer division by zero, counts as holding, and the interrupted code
// still returns 9.
TEST_F(DebugHookTest, AConditionalBreakpointStopsOnlyWhenItsConditionHolds) {
  Asm a;
  a.PushI(4);
  const int32_t second = a.Here();
  a.PushI(5).Op2(VMOP_ADD, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret();
  Program p(a.Finish());
  const std::vector<uint32_t> no = Asm().PushD(0.2).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish();
  const std::vector<uint32_t> yes = Asm().PushD(0.7).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish();
  const std::vector<uint32_t> failing = Asm().PushI(1).PushI(0).Op2(VMOP_DIV, VMT_INT, VMT_INT).Ret().Finish();
  struct Case {
    const std::vector<uint32_t>* condition;
    bool stops;
  };
  Debug_SetConnected(true);
  for (const Case& c : {Case{&no, false}, Case{&yes, true}, Case{&failing, true}}) {
    VMDebug_ClearBreakpoints();
    g_debugHookStops.clear();
    // The condition's size is passed in bytes: the five words of the first condition make 20.
    ASSERT_TRUE(VM_SetBreakpoint(p.code, second, static_cast<int32_t>(c.condition->size() * 4),
                                 reinterpret_cast<const uint8_t*>(c.condition->data())));
    auto* address = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.code->bytecode->code + second));
    *address = kVMBreakpointWord;
    EXPECT_EQ(ResultOf(p), 9.0);
    EXPECT_EQ(g_debugHookStops.size(), c.stops ? 1u : 0u);
    // Removal takes the breakpoint word out of the code, so the next case registers over the real
    // instruction.
    VMDebug_RemoveAllBreakpoints();
  }
}

TEST_F(DebugHookTest, LongLoopsPumpWindowMessagesEvery4096Branches) {
  g_VM.messagePump = DebugHook_Pump;
  // 2500 iterations of a conditional and a backward branch: 5000 branches.
  Asm a;
  // The counter lives on the stack, and the comparison uses up a copy of it.
  a.PushI(0).Label("top").Dup(VMT_INT).PushI(2500).Cmp(VMCMP_LT, VMT_INT, VMT_INT).Jump(VMOP_BF, "end");
  a.PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_INT).Jump(VMOP_B, "top");
  a.Label("end").Conv(VMT_INT, VMT_VAR).Ret();
  Program p(a.Finish());
  EXPECT_EQ(ResultOf(p), 2500.0);
  // The conditional branch runs 2501 times with the final exit and the backward one 2500 times.
  // Their total of 5001 passes 4096 once and stays below 8192, hence one pump.
  EXPECT_EQ(g_debugHookPumps, 1);
}

TEST_F(DebugHookTest, DuplicatedTextsAreIndependentCopiesAndVariablesShareByCount) {
  // dup of a string constant: two records, both released by pop-discard without a double free.
  Program texts(Asm().PushS(0).Dup(VMT_STRING).Op2(VMOP_ADD, VMT_STRING, VMT_STRING).Conv(VMT_STRING, VMT_VAR).Ret().Finish(),
                "texts", 0, 0, {"ab"});
  RValue r;
  RValue_InitUnset(&r);
  r.flags = 0;
  texts.Run(&r);
  EXPECT_STREQ(RValue_StringOrEmpty(&r), "abab");
  RValue_Free(&r);
  // dup of a variable holding a string: one record, its count raised for the copy.
  Program shared(Asm().PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).Dup(VMT_VAR).PopZ(VMT_VAR).Ret().Finish(), "shared", 0, 0, {"cd"});
  RValue_InitUnset(&r);
  r.flags = 0;
  shared.Run(&r);
  EXPECT_STREQ(RValue_StringOrEmpty(&r), "cd");
  // The duplicate raised the count to 2 and the discard lowered it again, so the returned value
  // holds the only reference. A missed release would leave 2 here.
  EXPECT_EQ(r.pRefString->count, 1);
  RValue_Free(&r);
  EXPECT_EQ(g_VM.lastError, "");
}

}  // namespace
}  // namespace bytecode_test
