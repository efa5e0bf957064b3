// Binding exported functions and calling them with script values: external_define and
// external_call, extension functions by id, the argument limits, -ext, package start and end
// functions and the pre-graphics hook.
#include "extension/ExtensionTestKit.h"

#include <cstring>
#include <functional>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Link.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/IniFile.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "Platform/Report.h"
#include "bytecode/BytecodeAsm.h"

namespace extension_test {
namespace {

using ExternalCalls = ExtensionTest;

TEST_F(ExternalCalls, RealAndTextPatternsCallThrough) {
  // In external_define the type list holds 0 for a number and 1 for a text, so mix takes text,
  // number, text. The second argument of Define is the result type in the same code, which is why
  // greet and nothing, defined with 1, answer strings.
  const double add5 = Define("add5", 0, {0, 0, 0, 0, 0});
  const double mix = Define("mix", 0, {1, 0, 1});
  const double greet = Define("greet", 1, {1});
  const double nothing = Define("nothing", 1, {});
  // Sixteen types are the most a definition accepts, and numbers alone may go past four.
  const double sum16 = Define("sum16", 0, std::vector<int32_t>(16, 0));
  ASSERT_GE(add5, 0) << release_.text << debug_.text << LastReport();
  ArgCall a;
  a.Real(add5).Real(1).Real(2).Real(3).Real(4).Real(5);
  EXPECT_EQ(Real(Call(a, "external_call")), 15);
  ArgCall m;
  m.Real(mix).Text("abc").Real(7).Text("hello");
  // The lengths of the two texts show in the answer: "abc" gives 3 * 1000, the number adds 7 and
  // "hello" gives 5 / 1000, so swapped or lost arguments would change the sum.
  EXPECT_DOUBLE_EQ(Real(Call(m, "external_call")), 3007.005);
  ArgCall g;
  g.Real(greet).Text("you");
  EXPECT_EQ(Text(Call(g, "external_call")), "hello you");
  ArgCall n;
  n.Real(nothing);
  RValue& none = Call(n, "external_call");
  // A text function that answers no text still yields a value of string kind, with a null
  // pRefString. Code that reads the pointer after checking only the kind has to allow for that.
  EXPECT_EQ(RValue_Kind(&none), VALUE_STRING);
  EXPECT_EQ(none.pRefString, nullptr);
  ArgCall s;
  s.Real(sum16);
  // With the index in front this makes seventeen call arguments, and 1 + 2 + ... + 16 = 16 * 17 /
  // 2 = 136 shows that each one arrived.
  for (int i = 1; i <= 16; ++i) s.Real(i);
  EXPECT_EQ(Real(Call(s, "external_call")), 136);
  // A count that differs from the declared one calls nothing.
  ArgCall shortCall;
  shortCall.Real(add5).Real(1);
  EXPECT_EQ(Real(Call(shortCall, "external_call")), 0);
}

TEST_F(ExternalCalls, DefiningTheSameEntryTwiceGivesOneRecordWithTheLaterTypes) {
  const double first = Define("mix", 0, {1, 0, 1});
  const double second = Define("mix", 0, {0, 0, 0});
  EXPECT_EQ(first, second);
  // The first definition had set this flag to 1 for a text. The record is shared, so an index
  // taken earlier follows the later types as well.
  EXPECT_EQ(ExternalFunction_Get(static_cast<int32_t>(first))->argIsText[0], 0);
}

// Each allocation of a new definition refused in turn (its record, its two texts, the room in the
// list of records): no record is listed, nothing is kept, the records already listed are found
// as before, and the definition that meets no refusal binds the entry.
TEST_F(ExternalCalls, ARefusedDefinitionListsNothingAndKeepsNothing) {
  ASSERT_GE(Define("add5", 0, {0, 0, 0, 0, 0}), 0) << LastReport();  // the library, loaded once
  Runner_InstallReportSink();
  // Storage that reporting sets up on first use must exist before blocks are counted, or the first
  // refused round would seem to keep something.
  Error_Show("a first report makes what every later one reuses");
  const int32_t index = Function_FindBuiltIn("external_define");
  // Each round lets one more allocation through than the last, so the refusal moves step by step
  // through the definition until a round completes without meeting it. The bound of 200 ends the
  // loop should that never happen.
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 200);
    ArgCall c;
    c.Text("testext.so").Text("mix").Real(0).Real(0).Real(3).Real(1).Real(0).Real(1);
    RValue* pointers[8];
    for (int i = 0; i < c.Count(); ++i) pointers[i] = &c.Args()[i];
    const size_t listed = g_ExtensionLibraries.bound.size();
    // Taken after the argument texts were copied and before the refusal is armed, so the blocks of
    // this round's own arguments stand on both sides of the later comparison.
    const int32_t blocks = MemoryManager_HeapBlocks();
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    double id = -1;
    // The call goes to Function_CallByIndex directly because the fixture's Call looks the name up
    // and builds a vector of pointers first, and that work would then run with the refusal armed.
    // A refusal must come back as a result, not as an exception.
    EXPECT_NO_THROW(id = Real(Function_CallByIndex(nullptr, other_, c.result, c.Count(), index, pointers))) << allowed;
    // A refusal still pending was never met, which means the definition got all the memory it
    // asked for. This has to be read before the next line disarms it.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) {
      ASSERT_GE(id, 0);
      ArgCall m;
      m.Real(id).Text("abc").Real(7).Text("hello");
      EXPECT_DOUBLE_EQ(Real(Call(m, "external_call")), 3007.005);
      break;
    }
    // The last report is dropped before the blocks are compared, so that what it holds is not
    // taken for a leftover of the definition.
    Error_ClearLast();
    EXPECT_EQ(g_ExtensionLibraries.bound.size(), listed) << allowed;
    EXPECT_EQ(MemoryManager_HeapBlocks(), blocks) << allowed;
    // The entry defined before the loop still answers with its old index 0, so the failed round
    // neither moved nor lost a listed record.
    EXPECT_EQ(Define("add5", 0, {0, 0, 0, 0, 0}), 0) << allowed;
  }
  PlatformReport_SetSink(nullptr);
}

TEST_F(ExternalCalls, DefinitionErrorsAreReportedAndLoadNothing) {
  struct Case {
    std::vector<int32_t> types;
    const char* entry;
    const char* report;
  };
  // The first two cases break a limit on the argument list and are turned down before the library
  // is touched. The third is within the limits, so the library opens and only the look-up of the
  // entry fails.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 1}, "add5", "DLL functions with more than 4 arguments cannot have string arguments"},
      {std::vector<int32_t>(17, 0), "add5", "DLL functions can have at most 16 arguments"},
      {{0, 1}, "nosuch", "Error defining an external function."},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    EXPECT_EQ(Define(c.entry, 0, c.types), -1) << c.report;
    EXPECT_EQ(LastReport(), c.report);
  }
  EXPECT_EQ(g_ExtensionLibraries.opens, 1);   // only the last case got as far as loading
  EXPECT_NE(release_.text.find("Could not find function \"nosuch\" in \"" + GameDir() + "testext.so\" with argument types [0, 1].\n"),
            std::string::npos)
      << release_.text;
  // Counts at the top of the int32 range (-2147483649 wraps there) are as wrong as any other.
  for (double count : {2.0, 2147483647.0, -2147483649.0}) {
    ArgCall wrong;
    // Six arguments carry a single type, so a count of 2 would need a seventh. With 2147483647 a
    // check that added the five leading arguments in int32 would overflow, and so could let the
    // count through.
    wrong.Text("testext.so").Text("add5").Real(0).Real(0).Real(count).Real(0);
    Error_ClearLast();
    EXPECT_EQ(Real(Call(wrong, "external_define")), -1) << count;
    EXPECT_EQ(LastReport(), "Wrong number of arguments to external_define()") << count;
  }
}

TEST_F(ExternalCalls, BindingLimitsApplyUnlessTheBuiltinSignatureIsExported) {
  char path[kExternalPathBytes];
  void* module = ExternalLibrary_Load("testext.so", path, sizeof path);
  ASSERT_NE(module, nullptr);
  int32_t reals[kExternalMaxArgs + 4] = {};
  // Only the fifth parameter is a text, which is enough to refuse five parameters: past four, all
  // of them must be numbers.
  int32_t mixed[kExternalMaxArgs + 1] = {0, 0, 0, 0, 1};
  EXPECT_EQ(ExternalFunction_Bind(module, path, "add5", 1, 5, mixed, false), -1);
  EXPECT_NE(debug_.text.find("ERROR :: Extension function add5 has more than 4 parameters and they are not all numbers\n"),
            std::string::npos);
  EXPECT_EQ(ExternalFunction_Bind(module, path, "add5", 1, 17, reals, false), -1);
  EXPECT_NE(debug_.text.find("ERROR :: Extension function add5 has too many parameters (limit 16) - has 17\n"), std::string::npos);
  // The same seventeen parameters that add5 was refused are accepted here, because this entry is
  // exported with the built-in signature and receives its arguments as a list instead of one by
  // one.
  const int32_t builtin = ExternalFunction_Bind(module, path, "builtin_sum", 1, 17, reals, false);
  ASSERT_GE(builtin, 0);
  EXPECT_EQ(ExternalFunction_Get(builtin)->callKind, kExternalCallBuiltin);
  EXPECT_EQ(ExternalFunction_Get(ExternalFunction_Bind(module, path, "add5", 1, 5, reals, false))->callKind, kExternalCallPlain);
  // A silent look-up (no types) reports nothing when the entry is missing.
  release_.Take();
  EXPECT_EQ(ExternalFunction_Bind(module, path, "nosuch", 0, 0, nullptr, false), -1);
  EXPECT_EQ(release_.text, "");
}

TEST_F(ExternalCalls, InLiveWallpaperModeTheBuiltinsReportAndLoadNothing) {
  // Nothing here puts the flag back; the fixture's ResetExtensions clears it around every test.
  g_CommandLine.wallpaper = true;
  Error_ClearLast();
  EXPECT_EQ(Define("add2", 0, {0, 0}), -1);
  EXPECT_NE(release_.text.find("Unable to load DLL testext.so in Live Wallpaper\n"), std::string::npos) << release_.text;
  EXPECT_EQ(g_ExtensionLibraries.opens, 0);
  ArgCall c;
  c.Real(0);
  Call(c, "external_call");
  EXPECT_EQ(LastReport(), "Error :: external_call invalid in a Live Wallpaper\n");
}

TEST_F(ExternalCalls, ANegativeIndexAnswersMinusOne) {
  ArgCall c;
  c.Real(-1);
  // A failed external_define answers -1, and a script that passes it on gets -1 back. An index
  // that is merely unknown, such as 99 below, answers 0.
  EXPECT_EQ(Real(Call(c, "external_call")), -1);
  ArgCall unknown;
  unknown.Real(99);
  EXPECT_EQ(Real(Call(unknown, "external_call")), 0);
}

PackageDesc CallPackage(int32_t fileKind = 12) {
  PackageDesc p;
  p.name = "calls";
  // Each function row gives the script name, the exported entry, the id, the argument types and,
  // where present, the result type. Numbers are type 2 and texts type 1 here, unlike the 0 and 1
  // that external_define takes.
  p.files = {{"testext.so", fileKind, "", "",
              {{"ext_add", "add2", 1, {2, 2}},
               {"ext_greet", "greet", 2, {1}, 1},
               {"ext_sum", "builtin_sum", 3, {2, 2, 2}},
               {"ext_init_size", "initialise_size", 4, {}},
               {"ext_callbacks", "callbacks_seen", 5, {}},
               {"ext_register", "RegisterCallbacks", 6, {2, 2, 2, 2}},
               {"ext_scribble", "builtin_scribble", 7, {}}}},
             {"notes.vls", 1, "", "", {}}};
  return p;
}

TEST_F(ExternalCalls, ExtensionFunctionsAnswerByIdAndTheLibraryWasInitialised) {
  Load({CallPackage()});
  ArgCall add;
  add.Real(2).Real(40);
  bool called = false;
  EXPECT_EQ(Real(CallExtension(add, "ext_add", &called)), 42);
  EXPECT_TRUE(called);
  ArgCall greet;
  greet.Text("world");
  EXPECT_EQ(Text(CallExtension(greet, "ext_greet")), "hello world");
  ArgCall sum;
  sum.Real(1).Real(2).Real(3);
  EXPECT_EQ(Real(CallExtension(sum, "ext_sum")), 6);
  ArgCall size;
  EXPECT_EQ(Real(CallExtension(size, "ext_init_size")), 800);
  // Bound once here; the library may stay loaded from an earlier test that bound it too.
  ArgCall seen;
  EXPECT_GE(Real(CallExtension(seen, "ext_callbacks")), 1);
  // The script file of the package loaded nothing.
  EXPECT_EQ(g_ExtensionLibraries.opens, 1);
}

// The initialise entry point runs once with its table; no index that external_call takes reaches
// it, since a call there without the table would end the process.
TEST_F(ExternalCalls, NoBoundIndexReachesTheInitialiseEntryPoint) {
  Load({CallPackage()});
  ArgCall size;
  EXPECT_EQ(Real(CallExtension(size, "ext_init_size")), 800);
  // The search is for a part of the name, so a longer name that contains it would be caught too.
  for (const DLL_RFunction* f : g_ExtensionLibraries.bound)
    EXPECT_EQ(strstr(f->entryName, "QnExtensionInitialise"), nullptr) << f->entryName;
}

TEST_F(ExternalCalls, CompiledCallsByIndexReachExtensionFunctions) {
  Load({CallPackage()});
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("ext_add", &index));
  RValue a, b, result;
  RValue_InitReal(&a, 20);
  RValue_InitReal(&b, 22);
  RValue_InitUndefined(&result);
  RValue* args[2] = {&a, &b};
  Function_CallByIndex(nullptr, nullptr, result, 2, index, args);
  EXPECT_EQ(Real(result), 42);
  Error_ClearLast();
  // Ids of extension functions start at kExtensionIdBase, which is 500000, so this asks for
  // 500077. The package uses only ids 1 to 7, and the call must end in a report.
  Function_CallByIndex(nullptr, nullptr, result, 0, kExtensionIdBase + 77, nullptr);
  EXPECT_NE(LastReport().find("does not have (function index 500077)"), std::string::npos) << LastReport();
}

TEST_F(ExternalCalls, FilesOfKindFiveRecordTheirFunctionsButCallNothing) {
  Load({CallPackage(kExtensionRecordedOnly)});
  ArgCall add;
  add.Real(2).Real(40);
  // Starts as true so that the check below fails unless the call itself writes false.
  bool called = true;
  CallExtension(add, "ext_add", &called);
  EXPECT_FALSE(called);
}

TEST_F(ExternalCalls, WithExtCallsByNameReturnZeroButBuiltinSignaturesRun) {
  Load({CallPackage()});
  // Set after Load, so the library is already bound and only the calling is switched off.
  g_CommandLine.noExtensionCalls = true;
  ArgCall add;
  add.Real(2).Real(40);
  EXPECT_EQ(Real(CallExtension(add, "ext_add")), 0);
  ArgCall sum;
  sum.Real(1).Real(2).Real(3);
  EXPECT_EQ(Real(CallExtension(sum, "ext_sum")), 6);
}

// What the last call of the probe was given: its first argument, and how many of the slots past its
// arguments, as far as the promise goes, read as the number 0.
double g_probeFirst = -1;
int g_probeZeroPast = -1;
// Reads kFunctionStackArgs slots beyond its own arguments, which holds only because every path
// that calls a built-in has to provide that many spare slots set to the number 0.
void LaterCallProbe(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  g_probeFirst = argc > 0 ? args[0].val : -1;
  int zero = 0;
  for (int i = argc; i < argc + kFunctionStackArgs; ++i)
    if (RValue_Kind(&args[i]) == VALUE_REAL && args[i].val == 0.0) ++zero;
  g_probeZeroPast = zero;
  RValue_SetReal(&result, 0);
}

// An extension function of the built-in signature that writes into its list and past it, given
// none or some, on each path that reaches one: it reads the number 0 past its own arguments, and
// what it wrote reaches no later call of a built-in, whatever that call's count.
TEST_F(ExternalCalls, WhatABuiltinSignatureFunctionWritesIntoItsListReachesNoLaterCall) {
  Load({CallPackage()});
  // Registered only when the name is not yet known, so running the test again in one process adds
  // no second entry. The probe is later called with none, one and two arguments.
  if (Function_FindBuiltIn("@@later_call_probe@@") < 0) Function_Add("@@later_call_probe@@", LaterCallProbe, -1);
  const int32_t probe = Function_FindBuiltIn("@@later_call_probe@@");
  const double scribble = Define("builtin_scribble", 0, {});
  const double zeroPast = Define("scribble_zero_past", 0, {});
  ASSERT_GE(scribble, 0) << LastReport();
  int32_t extensionId = -1;
  ASSERT_TRUE(Function_Find("ext_scribble", &extensionId));

  struct Case {
    const char* path;
    std::function<void()> run;
  } const cases[] = {
      {"external_call given none",
       [&] {
         ArgCall c;
         c.Real(scribble);
         EXPECT_EQ(Real(Call(c, "external_call")), 0);
       }},
      {"external_call given two",
       [&] {
         ArgCall c;
         // The entry was defined with no arguments, yet two go through and are counted in the
         // answer. For the built-in signature the count of the call decides, whereas a plain
         // function such as add5 is not called when the counts differ.
         c.Real(scribble).Real(5).Real(6);
         EXPECT_EQ(Real(Call(c, "external_call")), 2);
       }},
      {"compiled call of the extension id",
       [&] {
         RValue five, result;
         RValue_InitReal(&five, 5);
         RValue_InitUndefined(&result);
         RValue* args[] = {&five};
         Function_CallByIndex(nullptr, nullptr, result, 1, extensionId, args);
         EXPECT_EQ(Real(result), 1);
       }},
      {"compiled call of the extension id given none",
       [&] {
         RValue result;
         RValue_InitUndefined(&result);
         // The caller hands over no list at all, so the one the function writes into has to come
         // from the call path.
         Function_CallByIndex(nullptr, nullptr, result, 0, extensionId, nullptr);
         EXPECT_EQ(Real(result), 0);
       }},
      {"extension call by id given none",
       [&] {
         ArgCall c;
         EXPECT_EQ(Real(CallExtension(c, "ext_scribble")), 0);
       }},
      {"method value of the extension id",
       [&] {
         RValue function, five, result;
         RValue_InitUndefined(&function);
         function.flags = 0;
         ASSERT_TRUE(Method_FromFunctionIndex(&function, extensionId));
         RValue_InitReal(&five, 5);
         RValue_InitUndefined(&result);
         RValue* args[] = {&five};
         Method_CallValue(nullptr, nullptr, &result, 1, &function, args);
         EXPECT_EQ(Real(result), 1);
         RValue_Free(&result);
         RValue_Free(&function);
       }},
      {"interpreter call",
       [&] {
         bytecode_test::Asm a;
         // Pushes 5, turns it into a script value, calls the extension function with that one
         // argument and discards the answer. This path therefore has no result to compare; what
         // counts is the state it leaves for the calls after it.
         a.PushI(5).Conv(VMT_INT, VMT_VAR).Call(extensionId, 1).PopZ(VMT_VAR).Exit();
         bytecode_test::Program program(a.Finish(), "scribble_call");
         RValue result;
         RValue_InitUnset(&result);
         result.flags = 0;
         program.Run(&result);
         RValue_Free(&result);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    c.run();
    ArgCall seen;
    seen.Real(zeroPast);
    EXPECT_EQ(Real(Call(seen, "external_call")), kFunctionStackArgs);
    // The counts go down and up on purpose. The call with two puts 8 into the second slot, and the
    // last call, given one, must read 0 there again; likewise the 7 of the first call must be gone
    // for the call given none.
    for (int given : {1, 0, 2, 1}) {
      SCOPED_TRACE(given);
      RValue values[2];
      RValue_InitReal(&values[0], 7);
      RValue_InitReal(&values[1], 8);
      RValue* args[] = {&values[0], &values[1]};
      RValue result;
      RValue_InitUndefined(&result);
      // Reset before each call, so a probe that did not run cannot pass on the count of the one
      // before.
      g_probeZeroPast = -1;
      Function_CallByIndex(nullptr, nullptr, result, given, probe, args);
      EXPECT_EQ(g_probeZeroPast, kFunctionStackArgs);
      if (given > 0) {
        EXPECT_EQ(g_probeFirst, 7);
      }
    }
  }
}

// A compiled script that counts its runs, for the start functions given as scripts.
int g_scriptRuns = 0;
RValue* CountingScript(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  ++g_scriptRuns;
  return result;
}
LinkScriptRow g_countingRow = {"vls_Script_boot", reinterpret_cast<void*>(&CountingScript), nullptr};

TEST_F(ExternalCalls, StartAndEndFunctionsRunFromLibrariesAndScripts) {
  PackageDesc p;
  p.name = "lifecycle";
  p.files = {{"life.so", 12, "ext_start", "ext_end",
              {{"ext_start", "ext_start", 0, {}}, {"ext_end", "ext_end", 1, {}}, {"started", "started_count", 2, {}},
               {"ended", "ended_count", 3, {}}}}};
  PackageDesc engine;
  engine.name = "engine";
  engine.tag = kExtensionEngineTag;
  engine.files = {{"engine.vls", 1, "boot", "", {}}};
  Load({p, engine});
  auto* script = new CScript;
  // The package names its start function "boot", while the script it reaches is listed as
  // "vls_Script_boot". The script is added after Load, so the name has to be resolved when the
  // pass runs.
  script->name = "vls_Script_boot";
  script->linkRow = &g_countingRow;
  Script_Append(script);
  g_scriptRuns = 0;
  ArgCall startedBefore;
  // The library counts its own starts and may still be loaded from an earlier test, so the checks
  // compare with this value and not with zero.
  const double started = Real(CallExtension(startedBefore, "started"));
  ArgCall endedBefore;
  const double ended = Real(CallExtension(endedBefore, "ended"));
  ASSERT_TRUE(Extension_RunInitialisers());
  ASSERT_TRUE(Extension_RunFinalisers());
  ASSERT_TRUE(Extension_RunInitialisers());   // a restart runs them again
  ArgCall startedAfter;
  ArgCall endedAfter;
  EXPECT_EQ(Real(CallExtension(startedAfter, "started")), started + 2);
  EXPECT_EQ(Real(CallExtension(endedAfter, "ended")), ended + 1);
  // Two start passes ran and the engine file names no end function, so the finalisers add nothing
  // to this count.
  EXPECT_EQ(g_scriptRuns, 2);
  Script_Free();
}

TEST_F(ExternalCalls, GameStartAndRestartRunThePackagesStartFunctions) {
  PackageDesc p;
  p.name = "lifecycle";
  p.files = {{"life.so", 12, "ext_start", "ext_end",
              {{"ext_start", "ext_start", 1, {}}, {"ext_end", "ext_end", 2, {}}, {"started", "started_count", 3, {}},
               {"ended", "ended_count", 4, {}}}}};
  Load({p});
  ArgCall before;
  const double started = Real(CallExtension(before, "started"));
  ArgCall beforeEnd;
  const double ended = Real(CallExtension(beforeEnd, "ended"));
  // The game's end is its finalisers and a full collection, which this fixture's objects do not
  // survive; the start and restart are enough to show the hook, the end pass is tested above.
  Run_StartGame(false);
  Run_StartGame(true);
  ArgCall after;
  EXPECT_EQ(Real(CallExtension(after, "started")), started + 2);
  ArgCall afterEnd;
  // Unchanged, because a restart runs the start functions again without running the end functions
  // first.
  EXPECT_EQ(Real(CallExtension(afterEnd, "ended")), ended);
}

TEST_F(ExternalCalls, AMissingStartFunctionIsReportedAndStopsThePass) {
  PackageDesc p;
  p.name = "broken";
  p.files = {{"testext.so", 12, "nowhere", "", {}}};
  Load({p});
  EXPECT_FALSE(Extension_RunInitialisers());
  EXPECT_EQ(LastReport(), "Could not locate initialization function nowhere");
}

TEST_F(ExternalCalls, ThePreGraphicsHookCallsTheFirstFileThatExists) {
  IniFile ini;
  ASSERT_TRUE(ini.LoadFromString("[Hook]\nPreGraphicsInitFile=missing.so|pre.so\nPreGraphicsInitArg=go now\n"));
  // Reading the options is what runs the hook: the file names are split at "|" and tried in order,
  // so missing.so is passed over and pre.so gets the argument.
  Options_ReadWindowsKeys(&ini);
  // The argument is read back from pre.so itself. Each copy of the test library keeps its own
  // state, so asking testext.so would not show what the hook passed.
  const double argument = Define("pre_argument", 1, {}, "pre.so");
  ArgCall c;
  c.Real(argument);
  EXPECT_EQ(Text(Call(c, "external_call")), "go now");
  IniFile none;
  // The second name leaves the game folder and is refused although pre.so exists, so no candidate
  // is left and the message repeats the whole list as written.
  ASSERT_TRUE(none.LoadFromString("[Hook]\nPreGraphicsInitFile=missing.so|../pre.so\n"));
  Options_ReadWindowsKeys(&none);
  EXPECT_NE(debug_.text.find("Failed to initialized extension, tried files: missing.so|../pre.so.\n"), std::string::npos)
      << debug_.text;
}

}  // namespace
}  // namespace extension_test
