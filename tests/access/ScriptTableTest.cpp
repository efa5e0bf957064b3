// The script table: the SCPT chunk, lookups by index, name and function, preparation with the
// global initialisation, and calls of scripts and built-ins by id.
#include "AccessTestKit.h"

#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_Room.h"
#include "Platform/MemoryManager.h"

namespace access_test {
namespace {

// Slot 3 of the table holds a name but no script, and slot 6 is one past the end; both must answer
// as missing, not as an error. Names can be asked for by a full id (kScriptIdBase + 0) or by the
// bare index (2).
TEST_F(AccessTest, ScriptNamesAndLookups) {
  LoadGame();
  EXPECT_EQ(Script_GetCount(), 6);
  EXPECT_STREQ(Script_GetName(kScriptIdBase + 0), "add_hp");
  EXPECT_STREQ(Script_GetName(2), "vls_GlobalScript_init");  // only the script prefix is removed
  EXPECT_STREQ(Script_GetName(3), "<undefined>");
  EXPECT_STREQ(Script_GetName(6), "<undefined>");
  // The stored name of the empty slot stays in g_ScriptNames, while Script_GetName hides it behind
  // "<undefined>".
  EXPECT_STREQ(g_ScriptNames[3], "Missing Func");
  EXPECT_TRUE(Script_Exists(kScriptIdBase + 1));
  EXPECT_FALSE(Script_Exists(3));
  EXPECT_FALSE(Script_Exists(kScriptIdBase + 6));
  EXPECT_EQ(Script_GetByIndex(3), nullptr);

  // The two look-ups differ in what they take and what they answer: Script_FindByPrefixedName
  // accepts the short name and returns a full id, while Script_Find needs the stored name letter
  // for letter and returns a bare index, or -1.
  EXPECT_EQ(Script_FindByPrefixedName("add_hp"), kScriptIdBase + 0);
  EXPECT_EQ(Script_Find("add_hp"), -1);
  EXPECT_EQ(Script_Find("vls_Script_add_hp"), 0);
  EXPECT_EQ(Script_FindByPrefixedName("vls_GlobalScript_init"), kScriptIdBase + 2);

  CScript* point = Script_GetByIndex(5);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(Script_FindByFunction(reinterpret_cast<const void*>(vls_Script_Point)), point);
  EXPECT_EQ(Script_FindByFunction(reinterpret_cast<const void*>(&g_rows[0])), nullptr);
  EXPECT_EQ(Script_FindByCodeIndex(kRowAddHp), nullptr);  // compiled scripts carry no code object

  std::vector<int32_t> ids;
  Script_ListIds(&ids);
  // Six ids come back although slot 3 has no script, so a listed id still has to pass
  // Script_Exists before it is used.
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids.back(), kScriptIdBase + 5);
  // The loader's second pass resolved the rows' own records through the table.
  EXPECT_EQ(g_rowNames[kRowPoint].id, kScriptIdBase + 5);
}

// Each allocation of a script added to the table refused in turn: the table, its names and the
// look-up by name are as they were, and nothing is kept; the add that meets no refusal lists it.
TEST_F(AccessTest, ARefusedScriptAddListsNothingAndKeepsNothing) {
  LoadGame();
  // `allowed` is how many allocations succeed before one is refused, so each round moves the
  // refusal one allocation further. The limit of 50 only keeps a broken append from looping for
  // ever.
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 50);
    const int32_t count = Script_GetCount();
    // Counted before the script is made, so that deleting the script after a refused append has to
    // bring the heap back to exactly this number.
    const int32_t blocks = MemoryManager_HeapBlocks();
    auto* script = new CScript();
    script->name = "vls_Script_added";
    int32_t index = -1;
    // Armed only after the script and its name are built; otherwise the refusal would hit the
    // test's own allocations and not those of Script_Append.
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      index = Script_Append(script);
    } catch (const std::bad_alloc&) {
    }
    // A refusal still pending means that the append finished without reaching it. This must be
    // read before the next line disarms the refusal, and the disarming must come before the
    // checks, which may allocate too.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) {
      EXPECT_EQ(index, count);
      EXPECT_EQ(Script_Find("vls_Script_added"), count);
      EXPECT_STREQ(g_ScriptNames[count], "vls_Script_added");
      break;
    }
    EXPECT_EQ(Script_GetCount(), count) << allowed;
    EXPECT_EQ(Script_Find("vls_Script_added"), -1) << allowed;
    // A refused append has not taken the script over, so it is still the test's to delete. After a
    // successful one the table lists it, and the test leaves it alone.
    delete script;
    EXPECT_EQ(MemoryManager_HeapBlocks(), blocks) << allowed;
  }
}

TEST_F(AccessTest, AScriptCallsAnotherScriptById) {
  LoadGame();
  // Row ids as the loader left them: the name of row 0 is script 0.
  EXPECT_EQ(g_rowNames[kRowAddHp].id, kScriptIdBase + 0);
  CInstance* a = Place(0);
  Val three(3.0), result;
  ASSERT_TRUE(Script_Call(kScriptIdBase + kRowCallAddHp, a, a, 1, &result.v, &three.v));
  EXPECT_EQ(result.Real(), 6.0);
  EXPECT_EQ(MemberReal(a, Names().hp.id), 6.0);
  // The argument globals are back at what they were before the outermost call: null and 0.
  EXPECT_EQ(g_ScriptArguments, nullptr);
  EXPECT_EQ(g_ScriptArgumentCount, 0);
}

TEST_F(AccessTest, CallsThatNameNothingAnswerFalseAndRestoreTheArguments) {
  LoadGame();
  Val outer(1.0), result;
  // Stands in for a script that is already running with one argument, so that a failed call which
  // overwrote or cleared these globals would show.
  g_ScriptArguments = &outer.v;
  g_ScriptArgumentCount = 1;
  // The ids are the empty slot, one past the last script, and two numbers that name neither a
  // script nor a built-in.
  for (int32_t id : {kScriptIdBase + 3, kScriptIdBase + 6, 99999, -1}) {
    EXPECT_FALSE(Script_Call(id, nullptr, nullptr, 0, &result.v, nullptr)) << id;
    EXPECT_EQ(g_ScriptArguments, &outer.v);
    EXPECT_EQ(g_ScriptArgumentCount, 1);
  }
  // `outer` is a local of this test, so the global must not go on pointing at it once the test
  // returns.
  g_ScriptArguments = nullptr;
  g_ScriptArgumentCount = 0;
}

const StackTraceNode* g_seenFrame = nullptr;
int32_t g_seenLine = 0;
void FrameSpy(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  // The frame is only valid during the call. Its line is therefore copied here, and afterwards the
  // pointer is compared with null but never followed.
  g_seenFrame = *g_LinkStackTraceHead;
  g_seenLine = g_seenFrame != nullptr ? g_seenFrame->line : 0;
  RValue_SetReal(&result, argc);
}

TEST_F(AccessTest, ABuiltInCalledByIdRunsInAFrameOfItsOwn) {
  Function_Add("frame_spy", FrameSpy, -1);
  LoadGame();
  const int32_t index = Function_FindBuiltIn("frame_spy");
  Val args[2], result;
  ASSERT_TRUE(Script_Call(index, nullptr, nullptr, 2, &result.v, &args[0].v));
  EXPECT_EQ(result.Real(), 2.0);
  ASSERT_NE(g_seenFrame, nullptr);
  // A line of -1 comes from the frame itself, since FrameSpy stores 0 when it finds no frame.
  EXPECT_EQ(g_seenLine, -1);
  EXPECT_EQ(*g_LinkStackTraceHead, nullptr);
  EXPECT_EQ(g_CurrentFunction, nullptr);
}

void FailingBuiltin(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Error_Show("failing on purpose"); }

TEST_F(AccessTest, AReportThrownOutOfACallLeavesTheCallersStateAsItWas) {
  Function_Add("failing", FailingBuiltin, 0);
  LoadGame();
  // With throwing enabled, the Error_Show inside the built-in leaves Script_Call as an exception,
  // so the state checked below has to be restored during unwinding and not on the normal return
  // path.
  Error_SetThrowEnabled(true);
  Val outer(1.0), result;
  g_ScriptArguments = &outer.v;
  g_ScriptArgumentCount = 1;
  StackTraceNode* headBefore = *g_LinkStackTraceHead;
  EXPECT_THROW(Script_Call(Function_FindBuiltIn("failing"), nullptr, nullptr, 0, &result.v, nullptr), QnVLSException);
  EXPECT_EQ(g_ScriptArguments, &outer.v);
  EXPECT_EQ(g_ScriptArgumentCount, 1);
  EXPECT_EQ(*g_LinkStackTraceHead, headBefore);
  EXPECT_EQ(g_CurrentFunction, nullptr);
  // The switch is global, so it is turned off again before later tests run.
  Error_SetThrowEnabled(false);
  g_ScriptArguments = nullptr;
  g_ScriptArgumentCount = 0;
}

TEST_F(AccessTest, AScriptRowOutsideTheCompiledTableFailsPreparation) {
  auto scripts = DefaultScripts();
  // Row 40 lies beyond the compiled table. Passing false to LoadGame leaves the preparation
  // undone, so that the test can call Script_Prepare itself and see it fail.
  scripts.push_back(gamefile::ScptScript{"vls_Script_lost", 40});
  LoadGame(scripts, {kRowGlobalInit}, false);
  EXPECT_FALSE(Script_Prepare());
  EXPECT_NE(Error_LastMessage().find("COMPILATION ERROR in Script: vls_Script_lost\n"), std::string::npos);
  // The global initialisation did not run.
  Val score;
  Variable_GetGlobal(Names().score.id, kWholeValueIndex, &score.v, false, false);
  // The initialisation sets score to 10, a real, so any other kind shows that it was not run.
  EXPECT_NE(score.Kind(), VALUE_REAL);
}

TEST_F(AccessTest, APendingGameEndStopsTheGlobalInitialisation) {
  LoadGame(DefaultScripts(), {kRowGlobalInit}, false);
  Run_PendingRoom = kPendingRoomEndGame;
  // Stopping for a pending game end is not a failure: preparation still answers true, and only the
  // global initialisation is left out.
  EXPECT_TRUE(Script_Prepare());
  Run_PendingRoom = kPendingRoomNone;
  Val score;
  Variable_GetGlobal(Names().score.id, kWholeValueIndex, &score.v, false, false);
  EXPECT_NE(score.Kind(), VALUE_REAL);
}

TEST_F(AccessTest, AScriptTableThatPointsOutsideTheFileIsRefused) {
  g_testRecord = &record_;
  CompiledLink_Load();
  gamefile::GameFileWriter w;
  gamefile::WriteGEN8(w, gamefile::Gen8Header{});
  // The chunk announces two scripts. The first offset is 0 and draws no complaint; the second
  // points far beyond this small file, which is why the report names script 1.
  w.AddChunk("SCPT").U32(2).U32(0).U32(0x7FFFFFF0u);
  w.AddStringChunk();
  EXPECT_FALSE(LoadImage(w.Build()));
  EXPECT_NE(Error_LastMessage().find("script 1 at offset"), std::string::npos);
  EXPECT_EQ(Script_GetByIndex(0), nullptr);
}

}  // namespace
}  // namespace access_test
