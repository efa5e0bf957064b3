// Finding callables by name: scripts before built-ins, the empty name, and reading a built-in's
// entry by index.
#include "BuiltinVarsTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/Support_FunctionFind.h"
#include "tools/gamefile/ScptWriter.h"

namespace {

using builtinvars_test::BuiltinVarsTest;

// The body is empty because the tests only store its address in the function table and compare it,
// without calling it.
void F_Probe(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {}

class FunctionFindTest : public BuiltinVarsTest {
 protected:
  // Both tables outlive a test, so they are emptied here before the base fixture goes down;
  // otherwise names such as "shared_name" would still be found by the next test.
  void TearDown() override {
    Script_Free();
    Function_FreeTable();
    BuiltinVarsTest::TearDown();
  }

  // A game whose script table holds "shared_name" at index 1.
  void LoadScripts() {
    ASSERT_TRUE(CompiledLink_Load());
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    // The shared name sits second so that the expected id is kScriptIdBase + 1; at index 0, a
    // lookup that dropped the index would still pass.
    gamefile::WriteSCPT(w, {gamefile::ScptScript{"first", 0}, gamefile::ScptScript{"shared_name", 1}});
    w.AddStringChunk();
    ASSERT_TRUE(LoadImage(w.Build()));
  }
};

TEST_F(FunctionFindTest, ScriptsComeBeforeBuiltInsOfTheSameName) {
  Function_Add("shared_name", F_Probe, 2);
  Function_Add("only_builtin", F_Probe, 1);
  LoadScripts();
  int32_t id = 0;
  EXPECT_TRUE(Function_Find("shared_name", &id));
  EXPECT_EQ(id, kScriptIdBase + 1);
  EXPECT_TRUE(Function_Find("only_builtin", &id));
  EXPECT_EQ(id, Function_FindBuiltIn("only_builtin"));
  EXPECT_FALSE(Function_Find("nothing_has_it", &id));
  EXPECT_EQ(id, -1);
  // The failed lookup above already left -1, so a different value is put in first to prove that
  // the empty name writes -1 itself.
  id = 5;
  EXPECT_FALSE(Function_Find("", &id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(Function_Find(nullptr, &id));
}

TEST_F(FunctionFindTest, GetInfoCopiesAnEntryAndLeavesOutputsAloneOutsideTheTable) {
  Function_Add("probe", F_Probe, 3);
  const int32_t index = Function_FindBuiltIn("probe");
  const char* name = nullptr;
  BuiltinFunction function = nullptr;
  int32_t argCount = 0;
  Function_GetInfo(index, &name, &function, &argCount);
  EXPECT_STREQ(name, "probe");
  EXPECT_EQ(function, &F_Probe);
  EXPECT_EQ(argCount, 3);
  const char* untouched = "untouched";
  name = untouched;
  argCount = 42;
  // The count is one past the last valid index and -1 is just before the first, so both edges of
  // the range are tried.
  Function_GetInfo(Function_GetCount(), &name, &function, &argCount);
  Function_GetInfo(-1, &name, &function, &argCount);
  // This compares addresses, not text, so it shows that the pointer itself was not replaced.
  EXPECT_EQ(name, untouched);
  EXPECT_EQ(argCount, 42);
}

}  // namespace
