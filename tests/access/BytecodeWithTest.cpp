// With-blocks run by the bytecode interpreter: which instances the body runs as, and in what
// order, over an object with none, one or several instances.
#include "AccessTestKit.h"
#include "bytecode/BytecodeAsm.h"

namespace access_test {
namespace {

std::vector<QnObjectBase*> g_bytecodeWithSelves;

void BytecodeWith_Record(RValue&, QnObjectBase* self, QnObjectBase*, int, RValue*) { g_bytecodeWithSelves.push_back(self); }

// with (target) { record(self) } as the compiler lays it out: push-env jumps to its pop-env when
// there is nobody to visit, and pop-env jumps back to the body while instances remain.
std::vector<QnObjectBase*> BytecodeWith_Run(int32_t target, QnObjectBase* self) {
  int32_t record = Function_FindBuiltIn("test_record_self");
  if (record < 0) {
    Function_Add("test_record_self", BytecodeWith_Record, 0);
    record = Function_FindBuiltIn("test_record_self");
  }
  bytecode_test::Asm a;
  a.PushI(target).Jump(VMOP_PUSHENV, "end").Label("body").Call(record, 0).PopZ(VMT_VAR);
  a.Label("end").Jump(VMOP_POPENV, "body").Exit();
  bytecode_test::Program p(a.Finish(), "with_code");
  g_bytecodeWithSelves.clear();
  CCode_Execute(p.code, self, nullptr, nullptr, nullptr, 0, nullptr);
  return g_bytecodeWithSelves;
}

TEST_F(AccessTest, BytecodeWithBlockVisitsTheLastInstanceFirstAndSkipsAnEmptyObject) {
  LoadGame();
  VM_Reset();
  CInstance* a = Place(0);
  CInstance* b = Place(0);
  CInstance* c = Place(0);
  QnObjectBase* caller = NewStruct();
  EXPECT_EQ(BytecodeWith_Run(0, caller), (std::vector<QnObjectBase*>{c, b, a}));
  EXPECT_TRUE(BytecodeWith_Run(2, caller).empty());
  EXPECT_TRUE(BytecodeWith_Run(-4, caller).empty());
  EXPECT_EQ(BytecodeWith_Run(-1, caller), (std::vector<QnObjectBase*>{caller}));
  EXPECT_EQ(g_VM.lastError, "");
  EXPECT_EQ(g_VM.current, nullptr);
}

}  // namespace
}  // namespace access_test
