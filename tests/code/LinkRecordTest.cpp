// The compiled game's link record through the loader, and the code objects made from it.
#include <string>
#include <vector>

#include "CodeTestKit.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/QnObject.h"
#include "Files/Script/Script_Table.h"
#include "tools/gamefile/Gen8Writer.h"

namespace {

CompiledLinkRecord* g_testRecord = nullptr;

}  // namespace

// The compiled game of this test program: it hands over whatever record the test prepared.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) {
  if (g_testRecord != nullptr) *record = *g_testRecord;
}

namespace {

using code_test::CodeTest;
using code_test::LastCall;
using code_test::PlusOneBuiltin;
using code_test::RecordingBuiltin;

int g_eventCalls = 0;
int g_scriptCalls = 0;
void TestEvent(QnObjectBase*, QnObjectBase*) { ++g_eventCalls; }
RValue* TestScript(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  ++g_scriptCalls;
  RValue_SetReal(result, 5);
  return result;
}

bool ReadX(QnObjectBase*, int32_t, RValue* out) {
  RValue_InitReal(out, 1);
  return true;
}

// A small compiled game: three own variables, two built-in variable names and "undefined", three
// function names (one the engine lacks) and three script rows.
struct TestGame {
  LinkNameRecord score{"score", -1, 0};
  LinkNameRecord structName{"___struct___0", -1, 0};
  LinkNameRecord lives{"lives", -1, 0};
  LinkNameRecord x{"x", -1, 0};
  LinkNameRecord room{"room", -1, 0};
  LinkNameRecord undefinedName{"undefined", -1, 0};
  LinkNameRecord* variables[7] = {&structName, &lives, &score, &x, &room, &undefinedName, nullptr};

  LinkNameRecord spy{"test_spy", 0, 0};
  LinkNameRecord plus{"test_plus", 0, 0};
  LinkNameRecord missing{"no_such_builtin", 0, 0};
  LinkNameRecord* functions[4] = {&plus, &missing, &spy, nullptr};

  LinkNameRecord moveRecord{"move", 100000, 0};
  LinkNameRecord initRecord{"init", 100001, 0};
  LinkScriptRow scripts[3] = {
      {"vls_Script_move", reinterpret_cast<void*>(&TestScript), &moveRecord},
      {"vls_GlobalScript_init", reinterpret_cast<void*>(&TestScript), &initRecord},
      {"vls_Object_obj_a_Step_0", reinterpret_cast<void*>(&TestEvent), nullptr},
  };
  StackTraceNode* compiledHead = nullptr;
  std::vector<uint8_t> image;
  CompiledLinkRecord record{};

  TestGame() {
    gamefile::GameFileWriter writer;
    gamefile::WriteGEN8(writer, gamefile::Gen8Header{});
    image = writer.Build();
    record.embeddedData = image.data();
    record.embeddedSize = static_cast<int32_t>(image.size());
    record.userGlobalVariableCount = 3;
    record.userInstanceVariableCount = 3;
    record.scriptRowCount = 3;
    record.variables = variables;
    record.functions = functions;
    record.scripts = scripts;
    record.stackTraceHead = &compiledHead;
  }
};

class LinkRecordTest : public CodeTest {
 protected:
  void SetUp() override {
    CodeTest::SetUp();
    g_eventCalls = g_scriptCalls = 0;
    Variable_BuiltIn_Add("x", ReadX, nullptr);
    Variable_BuiltIn_Add("y", ReadX, nullptr);
    Variable_BuiltIn_Add("room", ReadX, nullptr);
    Function_Add("test_spy", RecordingBuiltin, -1);
    Function_Add("test_plus", PlusOneBuiltin, 1);
  }
  void TearDown() override {
    CodeTest::TearDown();
    g_testRecord = nullptr;
  }

  // Start-up as the runner does it; answers the release console's output of the load.
  std::string Load() {
    g_testRecord = &game_.record;
    testing::internal::CaptureStdout();
    const bool found = RunnerLoadGame("link_test/data.win", true);
    Code_Load(LoadGame_State().image, LoadGame_State().imageSize);
    const bool loaded = LoadGameData();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(found);
    EXPECT_TRUE(loaded);
    return out;
  }

  TestGame game_;
};

TEST_F(LinkRecordTest, LoaderGivesEveryNameRecordTheEnginesId) {
  const std::string release = Load();

  // The game's own names take the ids from 100000 in list order.
  EXPECT_EQ(game_.structName.id, 100000);
  EXPECT_EQ(game_.lives.id, 100001);
  EXPECT_EQ(game_.score.id, 100002);
  EXPECT_STREQ(Variable_GetName(0, 100002), "score");
  EXPECT_EQ(Variable_LoadPassCount(), 3);
  // Built-in variable names take their slots; a name neither has gets a user id of its own.
  EXPECT_EQ(game_.x.id, 0);
  EXPECT_EQ(game_.room.id, 2);
  EXPECT_EQ(game_.undefinedName.id, 100003);
  EXPECT_STREQ(Variable_GetName(0, game_.undefinedName.id), "undefined");

  // Functions take their table indices; a name the engine lacks keeps -1 and is reported.
  EXPECT_EQ(game_.spy.id, Function_FindBuiltIn("test_spy"));
  EXPECT_EQ(game_.plus.id, Function_FindBuiltIn("test_plus"));
  EXPECT_GE(game_.spy.id, 0);
  EXPECT_EQ(game_.missing.id, -1);
  EXPECT_NE(release.find("Unable to find function no_such_builtin\n"), std::string::npos);
  EXPECT_EQ(release.find("test_spy"), std::string::npos);
  EXPECT_EQ(CompiledLink_UnresolvedFunctionCount(), 1);

  // Script rows keep the ids the compiled game gave them when no callable has their name.
  EXPECT_EQ(game_.moveRecord.id, 100000);
  EXPECT_EQ(game_.initRecord.id, 100001);

  EXPECT_EQ(g_ScriptCount, 3);
  EXPECT_EQ(g_LinkStackTraceHead, &game_.compiledHead);
  EXPECT_EQ(LoadGame_State().codeEntries, nullptr);  // compiled games keep no bytecode
}

TEST_F(LinkRecordTest, AnIdTheCompiledGameWroteItselfIsResolvedByName) {
  // Ids past the first pass's names are the engine's to give; one that names another variable's
  // id, or none the engine gave, must not survive the load.
  game_.room.id = 100001;            // the id "lives" gets
  game_.undefinedName.id = 2000000;  // past every id given
  Load();
  EXPECT_EQ(game_.room.id, 2);
  EXPECT_STREQ(Variable_GetName(0, game_.undefinedName.id), "undefined");
  EXPECT_EQ(game_.lives.id, 100001);
}

TEST_F(LinkRecordTest, CompiledCodeCallsBuiltInsThroughItsRecords) {
  Load();
  RValue arg;
  RValue_InitReal(&arg, 41);
  RValue* args[] = {&arg};
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 1, game_.plus.id, args);
  EXPECT_EQ(result.val, 42);

  // The unresolved name reports instead of reaching outside the table.
  Error_ClearLast();
  Function_CallByIndex(nullptr, nullptr, result, 1, game_.missing.id, args);
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  EXPECT_EQ(Error_LastMessage(), "Calling a built-in function that this runner does not have (function index -1)");
  EXPECT_EQ(LastCall().calls, 0);
}

TEST_F(LinkRecordTest, CodeObjectsNameTheirRowAndItsSignature) {
  Load();
  const int32_t move = Code_Add(0, 0);
  const int32_t init = Code_Add(1, 0);
  const int32_t step = Code_Add(2, 0);
  const int32_t constructor = Code_Add(static_cast<int32_t>(0x80000000u | 1u), 1);
  ASSERT_EQ(Code_TableCount(), 4);

  struct Case {
    int32_t at;
    const char* name;
    int32_t scriptFlag;
  };
  for (const Case& c : {Case{move, "vls_Script_move", 1}, Case{init, "vls_GlobalScript_init", 1},
                        Case{step, "vls_Object_obj_a_Step_0", 0}}) {
    CCode* code = Code_Get(c.at);
    ASSERT_NE(code, nullptr) << c.name;
    EXPECT_STREQ(code->name, c.name);
    EXPECT_EQ(code->scriptFlag, c.scriptFlag) << c.name;
    EXPECT_EQ(code->kind, kCodeKindEvent);
    EXPECT_EQ(code->ready, 1);
    EXPECT_STREQ(code->sourceText, "");
    EXPECT_EQ(RValue_Kind(&code->constantValue), VALUE_UNSET);
  }
  CCode* made = Code_Get(constructor);
  EXPECT_EQ(made->index, 1);
  EXPECT_EQ(made->codeFlags, kCodeFlagConstructor);
  EXPECT_EQ(made->kind, kCodeKindScript);

  // A global script runs with the script signature, an event with (self, other).
  RValue result;
  RValue_InitUndefined(&result);
  EXPECT_TRUE(Code_ExecuteOrReport(nullptr, nullptr, Code_Get(init), &result, 0));
  EXPECT_EQ(g_scriptCalls, 1);
  EXPECT_EQ(result.val, 5);
  EXPECT_TRUE(Code_ExecuteOrError(nullptr, nullptr, Code_Get(step), &result, 0, 0, nullptr));
  EXPECT_EQ(g_eventCalls, 1);
}

TEST_F(LinkRecordTest, CodeIdsOutsideTheScriptTableAreRefused) {
  Load();
  testing::internal::CaptureStdout();
  const int32_t outside = Code_Add(3, 0);
  const int32_t far = Code_Add(0x7FFFFFFF, 0);
  const int32_t none = Code_Add(-1, 0);
  const std::string release = testing::internal::GetCapturedStdout();
  EXPECT_NE(release.find("Code id 3 is outside the compiled game's script table (3 rows)"), std::string::npos);
  EXPECT_EQ(Code_Get(outside), nullptr);
  EXPECT_EQ(Code_Get(far), nullptr);
  EXPECT_EQ(Code_Get(none), nullptr);
  EXPECT_EQ(Code_TableCount(), 3);
  EXPECT_EQ(Code_Get(-1), nullptr);
  EXPECT_EQ(Code_Get(3), nullptr);

  // Made directly, such a code object has no row and runs nothing.
  testing::internal::CaptureStdout();
  CCode direct(5, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(direct.linkRow, nullptr);
  RValue result;
  RValue_InitUndefined(&result);
  EXPECT_TRUE(Code_RunCode(nullptr, nullptr, &direct, &result, 0));
  EXPECT_EQ(g_scriptCalls + g_eventCalls, 0);
}

TEST_F(LinkRecordTest, CodeTableGrowsToTheScriptCountThenByHalf) {
  Load();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Code_Add(i % 3, 0), i);
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(Code_Get(i)->name, game_.scripts[i % 3].name);
}

TEST_F(LinkRecordTest, CodeObjectsJoinAndLeaveTheGlobalList) {
  const int32_t before = g_CodeListCount;
  {
    CCode a;
    CCode b;
    EXPECT_EQ(g_CodeList, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(g_CodeListCount, before + 2);
  }
  EXPECT_EQ(g_CodeListCount, before);
  CCode* kept = new CCode();
  kept->keepLinked = 1;
  CCode* after = new CCode();
  delete after;
  EXPECT_EQ(g_CodeList, kept);
  // Unlink by hand what keepLinked left on the list, as the owner of such an object must.
  g_CodeList = kept->next;
  delete kept;
  EXPECT_EQ(g_CodeListCount, before);
}

TEST_F(LinkRecordTest, MethodObjectsShareTheStructPrototype) {
  QnObjectBase* first = Code_NewMethodObject();
  QnObjectBase* second = Code_NewMethodObject();
  EXPECT_STREQ(first->className, "[[Method]]");
  EXPECT_NE(first->flags & kObjectExtensible, 0);
  EXPECT_EQ(first->prototype, g_StructPrototype);
  EXPECT_EQ(second->prototype, first->prototype);
  EXPECT_EQ(first->getOwnProperty, &JS_DefaultGetOwnProperty);
}

}  // namespace
