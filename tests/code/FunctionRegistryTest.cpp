// The built-in function registry: registration, name resolution and calls by index.
#include <string>
#include <vector>

#include "CodeTestKit.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Core.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Support/Support_FunctionFind.h"

namespace {

using code_test::CodeTest;
using code_test::LastCall;
using code_test::PlusOneBuiltin;
using code_test::RecordingBuiltin;

class FunctionRegistryTest : public CodeTest {};

int32_t g_nestedInnerIndex = -1;
const BuiltinFunctionEntry* g_seenInsideOuter = nullptr;
const BuiltinFunctionEntry* g_seenAfterInner = nullptr;

void OuterBuiltin(RValue& result, QnObjectBase* self, QnObjectBase* other, int, RValue*) {
  g_seenInsideOuter = g_CurrentFunction;
  RValue inner;
  RValue_InitUndefined(&inner);
  Function_CallByIndex(self, other, inner, 0, g_nestedInnerIndex, nullptr);
  g_seenAfterInner = g_CurrentFunction;
  RValue_Free(&inner);
  RValue_SetReal(&result, 7);
}

void ThrowingBuiltin(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { throw 42; }

// Reads its second argument whatever it was given, as a built-in with optional arguments may.
uint32_t g_secondKind = 0;
double g_secondReal = -1;
void SecondArgumentBuiltin(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  g_secondKind = RValue_Kind(&args[1]);
  g_secondReal = g_secondKind == VALUE_REAL ? args[1].val : -1;
  RValue_SetReal(&result, 0);
}

void CallSecondArgumentBuiltin(int32_t index, std::vector<RValue>& args) {
  std::vector<RValue*> pointers;
  for (RValue& a : args) pointers.push_back(&a);
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, static_cast<int>(args.size()), index, pointers.data());
  RValue_Free(&result);
}

// How many of the slots past its arguments, as far as the promise goes (kFunctionStackArgs), read
// as the number 0.
int ZeroSlotsPast(int argc, RValue* args) {
  int zero = 0;
  for (int i = argc; i < argc + kFunctionStackArgs; ++i)
    if (RValue_Kind(&args[i]) == VALUE_REAL && args[i].val == 0.0) ++zero;
  return zero;
}

int g_zeroPast = -1;
void PastCountProbe(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  g_zeroPast = ZeroSlotsPast(argc, args);
  RValue_SetReal(&result, 0);
}

// Texts that their caller releases straight after the call.
struct TextArgs {
  explicit TextArgs(int n) : values(static_cast<size_t>(n)) {
    for (RValue& v : values) {
      RValue_InitStringCopy(&v, "released after the call");
      pointers.push_back(&v);
    }
  }
  ~TextArgs() {
    for (RValue& v : values) RValue_Free(&v);
  }
  int Count() const { return static_cast<int>(values.size()); }
  std::vector<RValue> values;
  std::vector<RValue*> pointers;
};

void CallWithTexts(int32_t index, int n) {
  TextArgs texts(n);
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, texts.Count(), index, texts.pointers.data());
  RValue_Free(&result);
}

// Called with one argument: calls the index in g_pastInnerIndex with three texts, and counts the
// zero slots past its own argument before and after that call.
int32_t g_pastInnerIndex = -1;
int g_outerZeroBefore = -1;
int g_outerZeroAfter = -1;
void OuterPastCountProbe(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  g_outerZeroBefore = ZeroSlotsPast(argc, args);
  CallWithTexts(g_pastInnerIndex, 3);
  g_outerZeroAfter = ZeroSlotsPast(argc, args);
  RValue_SetReal(&result, 0);
}

// Calls itself with 30 texts until g_recursionDepth levels run, each level checking the zero slots
// past its arguments before and after the deeper call: more than the thread's block of lists holds.
int32_t g_recursionIndex = -1;
int g_recursionDepth = 0;
int g_recursionLevels = 0;
int g_recursionBadLevels = 0;
void RecursivePastCountProbe(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const int level = ++g_recursionLevels;
  if (ZeroSlotsPast(argc, args) != kFunctionStackArgs) ++g_recursionBadLevels;
  if (level < g_recursionDepth) CallWithTexts(g_recursionIndex, 30);
  if (ZeroSlotsPast(argc, args) != kFunctionStackArgs) ++g_recursionBadLevels;
  RValue_SetReal(&result, 0);
}

TEST_F(FunctionRegistryTest, RegisteringANameTwiceReportsItAndTheLaterRegistrationWins) {
  Function_Add("abs", RecordingBuiltin, 1);
  EXPECT_EQ(Error_LastMessage(), "");
  Function_Add("abs", PlusOneBuiltin, 1);
  EXPECT_EQ(Error_LastMessage(), "Function_Add being called twice for the same function name abs");

  // Both entries stay; every later resolution names the second.
  EXPECT_EQ(Function_GetCount(), 2);
  EXPECT_EQ(Function_FindBuiltIn("abs"), 1);
  int32_t id = -7;
  EXPECT_TRUE(Function_Find("abs", &id));
  EXPECT_EQ(id, 1);

  RValue arg;
  RValue_InitReal(&arg, 2.5);
  RValue* args[] = {&arg};
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 1, id, args);
  EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 3.5);
  EXPECT_EQ(LastCall().calls, 0);
}

TEST_F(FunctionRegistryTest, NamesResolveToTheirIndexAcrossTableGrowth) {
  // Past the first 500 entries the table is reallocated; names must keep resolving to the
  // entries they were given.
  std::vector<std::string> names;
  for (int i = 0; i < 1203; ++i) names.push_back("builtin_" + std::to_string(i));
  for (const std::string& name : names) Function_Add(name.c_str(), RecordingBuiltin, -1);
  ASSERT_EQ(Function_GetCount(), 1203);
  for (int i : {0, 499, 500, 501, 999, 1000, 1202}) {
    EXPECT_EQ(Function_FindBuiltIn(names[i].c_str()), i);
    ASSERT_NE(Function_GetEntry(i), nullptr);
    EXPECT_STREQ(Function_GetEntry(i)->name, names[i].c_str());
    EXPECT_EQ(Function_GetEntry(i)->argCount, -1);
  }
  EXPECT_EQ(Error_LastMessage(), "");

  int32_t id = 5;
  EXPECT_FALSE(Function_Find("builtin_unknown", &id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(Function_Find("", &id));
  EXPECT_EQ(id, -1);
  EXPECT_FALSE(Function_Find(nullptr, &id));
  EXPECT_EQ(Function_GetEntry(-1), nullptr);
  EXPECT_EQ(Function_GetEntry(1203), nullptr);
}

TEST_F(FunctionRegistryTest, CallByIndexEntersWithUndefinedResultAndBorrowedArguments) {
  Function_Add("spy", RecordingBuiltin, 2);
  auto* self = reinterpret_cast<QnObjectBase*>(0x100);
  auto* other = reinterpret_cast<QnObjectBase*>(0x200);

  RValue text;
  RValue_InitStringCopy(&text, "shared");
  RValue number;
  RValue_InitReal(&number, 9);
  RValue* args[] = {&number, &text};
  RValue result;
  RValue_InitStringCopy(&result, "old result");

  RValue& answer = Function_CallByIndex(self, other, result, 2, 0, args);
  EXPECT_EQ(&answer, &result);
  EXPECT_EQ(LastCall().calls, 1);
  EXPECT_EQ(LastCall().resultKindOnEntry, VALUE_UNDEFINED);
  EXPECT_EQ(LastCall().self, self);
  EXPECT_EQ(LastCall().other, other);
  EXPECT_EQ(LastCall().argc, 2);
  EXPECT_EQ(LastCall().firstArg, 9);
  ASSERT_NE(LastCall().current, nullptr);
  EXPECT_STREQ(LastCall().current->name, "spy");
  EXPECT_EQ(g_CurrentFunction, nullptr);

  // A built-in that writes nothing answers undefined; the arguments' counts are untouched.
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  EXPECT_EQ(result.flags, 0u);
  EXPECT_EQ(text.pRefString->count, 1);
  RValue_Free(&text);
}

TEST_F(FunctionRegistryTest, LongArgumentListsReachTheBuiltInWhole) {
  Function_Add("spy", RecordingBuiltin, -1);
  constexpr int kArgs = 40;  // more than fit in the call's stack array
  std::vector<RValue> values(kArgs);
  std::vector<RValue*> pointers;
  for (int i = 0; i < kArgs; ++i) {
    RValue_InitReal(&values[i], 100 + i);
    pointers.push_back(&values[i]);
  }
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, kArgs, 0, pointers.data());
  EXPECT_EQ(LastCall().argc, kArgs);
  EXPECT_EQ(LastCall().firstArg, 100);
}

// A call with fewer arguments than the built-in reads must not hand it what the call before left:
// here a string its caller released straight after.
TEST_F(FunctionRegistryTest, ArgumentsPastTheGivenCountReadAsZeroNotAsAnEarlierCallsValues) {
  Function_Add("second_argument_probe", SecondArgumentBuiltin, -1);
  const int32_t index = Function_FindBuiltIn("second_argument_probe");
  ASSERT_GE(index, 0);
  std::vector<RValue> two(2);
  RValue_InitReal(&two[0], 1);
  RValue_InitStringCopy(&two[1], "released after the call");
  CallSecondArgumentBuiltin(index, two);
  EXPECT_EQ(g_secondKind, static_cast<uint32_t>(VALUE_STRING));
  for (RValue& a : two) RValue_Free(&a);
  std::vector<RValue> one(1);
  RValue_InitReal(&one[0], 1);
  CallSecondArgumentBuiltin(index, one);
  EXPECT_EQ(g_secondKind, static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(g_secondReal, 0.0);
}

// A built-in of fixed count called with fewer arguments than it declares reads the missing ones.
TEST_F(FunctionRegistryTest, BuiltInOfDeclaredCountGivenFewerArgumentsReadsZeroForTheMissingOnes) {
  Function_Add("third_argument_probe", PastCountProbe, 3);
  const int32_t index = Function_FindBuiltIn("third_argument_probe");
  ASSERT_GE(index, 0);
  CallWithTexts(index, 3);
  CallWithTexts(index, 1);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
  // So does one given none at all: its list is empty, not null.
  CallWithTexts(index, 3);
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, index, nullptr);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
}

void FirstSlotWriter(RValue&, QnObjectBase*, QnObjectBase*, int, RValue* args) { args[0].val = 99; }

// Every call given no arguments shares one list: a built-in that wrote into it would change what
// each later such call reads, so the write stops the program where it happens.
TEST_F(FunctionRegistryTest, AWriteIntoTheSharedListOfNoArgumentsStopsAtTheWrite) {
  Function_Add("first_slot_writer", FirstSlotWriter, 0);
  const int32_t index = Function_FindBuiltIn("first_slot_writer");
  EXPECT_DEATH(
      {
        RValue result;
        RValue_InitUndefined(&result);
        Function_CallByIndex(nullptr, nullptr, result, 0, index, nullptr);
      },
      "");
}

// Each call clears only the slots it filled, when it ends: a nested call's arguments do not stay
// behind for the built-in that made it, nor an outer call's for the nested one.
TEST_F(FunctionRegistryTest, NestedCallsLeaveNothingPastEitherCallsArguments) {
  Function_Add("outer_probe", OuterPastCountProbe, 1);
  Function_Add("inner_probe", PastCountProbe, -1);
  const int32_t outer = Function_FindBuiltIn("outer_probe");
  g_pastInnerIndex = Function_FindBuiltIn("inner_probe");
  for (int given : {1, 0, 2}) {
    SCOPED_TRACE(given);
    g_outerZeroBefore = g_zeroPast = g_outerZeroAfter = -1;
    CallWithTexts(outer, given);
    EXPECT_EQ(g_outerZeroBefore, kFunctionStackArgs);
    EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
    EXPECT_EQ(g_outerZeroAfter, kFunctionStackArgs);
  }
  // Also when the built-in leaves by an exception: its texts are not the next call's.
  Function_Add("thrower", ThrowingBuiltin, 3);
  const int32_t thrower = Function_FindBuiltIn("thrower");
  EXPECT_THROW(CallWithTexts(thrower, 3), int);
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, g_pastInnerIndex, nullptr);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
  CallWithTexts(g_pastInnerIndex, 1);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
}

// A native library's function given no arguments that calls a built-in with a long list.
int32_t g_calledBackIndex = -1;
void LibraryCallingBack(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  CallWithTexts(g_calledBackIndex, 40);
  RValue_SetReal(&result, 0);
}

// The list a library's function is given sits at the block's start even when it is empty: a call
// it makes must still go after it, and leave nothing behind once both have ended.
TEST_F(FunctionRegistryTest, ACallMadeFromALibraryFunctionGivenNoneLeavesNothingPastLaterLists) {
  Function_Add("called_back_probe", PastCountProbe, -1);
  g_calledBackIndex = Function_FindBuiltIn("called_back_probe");
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallForeignBody(LibraryCallingBack, result, nullptr, nullptr, 0, nullptr);
  CallWithTexts(g_calledBackIndex, 1);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
}

// A list longer than the thread's block, and lists of calls nested deeper than it holds, take heap
// blocks: they too read 0 past their arguments, and the block serves again once they end.
TEST_F(FunctionRegistryTest, ListsBeyondTheThreadsBlockReadZeroPastTheirArgumentsToo) {
  Function_Add("past_probe", PastCountProbe, -1);
  const int32_t index = Function_FindBuiltIn("past_probe");
  CallWithTexts(index, kFunctionArgBlockSlots + 40);
  CallWithTexts(index, kFunctionArgBlockSlots + 8);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);

  Function_Add("recursive_probe", RecursivePastCountProbe, -1);
  g_recursionIndex = Function_FindBuiltIn("recursive_probe");
  g_recursionDepth = 2 * kFunctionArgBlockSlots / 30;
  g_recursionLevels = 0;
  g_recursionBadLevels = 0;
  CallWithTexts(g_recursionIndex, 30);
  EXPECT_EQ(g_recursionLevels, g_recursionDepth);
  EXPECT_EQ(g_recursionBadLevels, 0);

  CallWithTexts(index, 5);
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, index, nullptr);
  EXPECT_EQ(g_zeroPast, kFunctionStackArgs);
}

TEST_F(FunctionRegistryTest, NestedCallsNameTheInnermostBuiltInAndRestoreTheOuter) {
  Function_Add("outer", OuterBuiltin, 0);
  Function_Add("inner", RecordingBuiltin, 0);
  g_nestedInnerIndex = 1;
  const BuiltinFunctionEntry before{"caller", nullptr, 0};
  g_CurrentFunction = &before;

  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 0, 0, nullptr);
  EXPECT_EQ(result.val, 7);
  EXPECT_STREQ(g_seenInsideOuter->name, "outer");
  EXPECT_STREQ(LastCall().current->name, "inner");
  EXPECT_STREQ(g_seenAfterInner->name, "outer");
  EXPECT_EQ(g_CurrentFunction, &before);

  // Also when the built-in leaves by an exception.
  Function_Add("thrower", ThrowingBuiltin, 0);
  EXPECT_THROW(Function_CallByIndex(nullptr, nullptr, result, 0, 2, nullptr), int);
  EXPECT_EQ(g_CurrentFunction, &before);
  g_CurrentFunction = nullptr;
}

TEST_F(FunctionRegistryTest, IndexOutsideTheTableIsReportedAndCallsNothing) {
  Function_Add("spy", RecordingBuiltin, 0);
  for (int32_t index : {-1, 1, 500, 0x7FFFFFFF}) {
    SCOPED_TRACE(index);
    Error_ClearLast();
    RValue result;
    RValue_InitReal(&result, 3);
    Function_CallByIndex(nullptr, nullptr, result, 0, index, nullptr);
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_EQ(Error_LastMessage(),
              "Calling a built-in function that this runner does not have (function index " + std::to_string(index) + ")");
  }
  EXPECT_EQ(LastCall().calls, 0);
}

TEST_F(FunctionRegistryTest, ReplaceChangesTheBodyOfARegisteredNameOnly) {
  Function_Add("target", RecordingBuiltin, 1);
  Function_Replace("target", PlusOneBuiltin);
  Function_Replace("not_registered", RecordingBuiltin);
  EXPECT_EQ(Function_GetCount(), 1);
  EXPECT_EQ(Function_GetEntry(0)->function, &PlusOneBuiltin);
  EXPECT_EQ(Function_GetEntry(0)->argCount, 1);
  EXPECT_EQ(Function_FindBuiltIn("not_registered"), -1);
}

TEST_F(FunctionRegistryTest, FreedTableForgetsEveryNameSoRegistrationStartsAfresh) {
  Function_Add("abs", RecordingBuiltin, 1);
  Function_FreeTable();
  EXPECT_EQ(Function_GetCount(), 0);
  EXPECT_EQ(Function_FindBuiltIn("abs"), -1);
  Function_Add("abs", RecordingBuiltin, 1);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(Function_FindBuiltIn("abs"), 0);
}

TEST_F(FunctionRegistryTest, DirectStringCallWithoutABodyIsReported) {
  RValue result;
  RValue_InitReal(&result, 1);
  Function_CallString(nullptr, nullptr, result, 0, nullptr);
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  EXPECT_EQ(Error_LastMessage(), "Calling a built-in function that this runner does not have (string)");
}

TEST_F(FunctionRegistryTest, CoreRowsKeepTheirOrderAndEveryNameRegistersOnce) {
  const CoreFunctionRow* rows = Core_FunctionRows();
  EXPECT_STREQ(rows[0].name, "is_bool");
  EXPECT_STREQ(rows[kCoreFunctionRowCount - 1].name, "weak_ref_any_alive");
  for (int32_t i = 0; i < kCoreFunctionRowCount; ++i) {
    const std::string name = rows[i].name;
    if (name == "angle_difference" || name == "string_trim") {
      EXPECT_EQ(rows[i].argCount, 1) << name;
    }
    if (name == "string" || name == "method_call") {
      EXPECT_EQ(rows[i].argCount, -1) << name;
    }
  }
  // Start-up registers other families beside the core rows; each core row is among them, with a
  // body or as not available yet.
  InitVLSFunctions();
  const int32_t registered = Function_GetCount();
  for (int32_t i = 0; i < kCoreFunctionRowCount; ++i) EXPECT_GE(Function_FindBuiltIn(rows[i].name), 0) << rows[i].name;
  EXPECT_EQ(Error_LastMessage(), "");  // no name twice
  InitVLSFunctions();                  // a second header chunk registers nothing again
  EXPECT_EQ(Function_GetCount(), registered);
  EXPECT_EQ(Error_LastMessage(), "");
}

}  // namespace

namespace {

using code_test::CodeTest;

class CoreBuiltinsTest : public CodeTest {
 protected:
  void SetUp() override {
    CodeTest::SetUp();
    InitVLSFunctions();
  }
};

TEST_F(CoreBuiltinsTest, SharedBodiesAreRegisteredUnderBothNames) {
  for (auto [a, b] : {std::pair{"randomize", "randomise"}, std::pair{"dot_product_normalised", "dot_product_normalized"},
                      std::pair{"dot_product_3d_normalised", "dot_product_3d_normalized"}}) {
    const BuiltinFunctionEntry* first = Function_GetEntry(Function_FindBuiltIn(a));
    const BuiltinFunctionEntry* second = Function_GetEntry(Function_FindBuiltIn(b));
    ASSERT_NE(first, nullptr) << a;
    ASSERT_NE(second, nullptr) << b;
    EXPECT_NE(first, second);
    EXPECT_EQ(first->function, second->function) << a;
  }
}

TEST_F(CoreBuiltinsTest, CompiledCodeReachesCoreBuiltInsByIndexAndStringDirectly) {
  int32_t abs = -1;
  ASSERT_TRUE(Function_Find("abs", &abs));
  RValue arg;
  RValue_InitReal(&arg, -2);
  RValue* args[] = {&arg};
  RValue result;
  RValue_InitUndefined(&result);
  Function_CallByIndex(nullptr, nullptr, result, 1, abs, args);
  EXPECT_EQ(result.val, 2);

  Function_CallString(nullptr, nullptr, result, 1, args);
  ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
  EXPECT_STREQ(result.pRefString->text, "-2");
  RValue_Free(&result);
}

// The graphics and resource families register as contiguous runs in a fixed order, so compiled
// games keep their indices as bodies are filled in.
TEST_F(CoreBuiltinsTest, GraphicsAndResourceFamiliesKeepTheirRuns) {
  const struct {
    const char* first;
    const char* last;
    int32_t count;
  } runs[] = {{"display_get_width", "is_keyboard_used_debug_overlay", 332}, {"sprite_exists", "asset_clear_tags", 193}};
  for (const auto& run : runs) {
    const int32_t first = Function_FindBuiltIn(run.first);
    ASSERT_GE(first, 0) << run.first;
    EXPECT_EQ(Function_FindBuiltIn(run.last), first + run.count - 1) << run.last;
  }
  EXPECT_EQ(Function_FindBuiltIn("draw_sprite"), Function_FindBuiltIn("display_get_width") + 186);
  EXPECT_EQ(Function_FindBuiltIn("room_set_background_colour"),
            Function_FindBuiltIn("room_set_background_color") + 1);
}

// A game that calls a name whose family is not built yet runs on: the name resolves, the first
// call of each name says so on the debug console, later calls are silent, the answer is undefined.
// The names are registered here as such a family registers them, so the test does not depend on
// which families are still unbuilt.
TEST_F(CoreBuiltinsTest, NotYetBuiltNameSpeaksOnceAndAnswersUndefined) {
  Function_AddNotAvailable("test_family_first", 1);
  Function_AddNotAvailable("test_family_second", 0);
  const int32_t first = Function_FindBuiltIn("test_family_first");
  const int32_t second = Function_FindBuiltIn("test_family_second");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  RValue arg;
  RValue_InitReal(&arg, 3);
  RValue* args[] = {&arg, &arg};
  RValue result;
  RValue_InitReal(&result, 9);
  const auto callAndCapture = [&](int32_t index) {
    testing::internal::CaptureStdout();
    Function_CallByIndex(nullptr, nullptr, result, 2, index, args);
    return testing::internal::GetCapturedStdout();
  };

  EXPECT_EQ(callAndCapture(first), "test_family_first() is not available yet\n");
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  RValue_SetReal(&result, 9);
  EXPECT_EQ(callAndCapture(first), "");
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  EXPECT_EQ(callAndCapture(second), "test_family_second() is not available yet\n");
  EXPECT_EQ(Error_LastMessage(), "");

  // A fresh registration (a restarted runner) speaks again.
  Function_FreeTable();
  InitVLSFunctions();
  Function_AddNotAvailable("test_family_first", 1);
  EXPECT_EQ(callAndCapture(Function_FindBuiltIn("test_family_first")), "test_family_first() is not available yet\n");
}

// The instance built-ins take over the game family's entries for their names, so they keep the
// family's table order and never answer "not available".
TEST_F(CoreBuiltinsTest, InstanceBodiesTakeTheGameFamilyEntries) {
  const int32_t roomGoto = Function_FindBuiltIn("room_goto");
  for (const char* name : {"instance_create_depth", "instance_destroy", "position_change"}) {
    const int32_t index = Function_FindBuiltIn(name);
    ASSERT_GE(index, 0) << name;
    EXPECT_LT(index, roomGoto) << name;
    EXPECT_NE(Function_GetEntry(index)->function, &Function_NotAvailable) << name;
  }
  EXPECT_EQ(Function_GetEntry(Function_FindBuiltIn("game_change"))->function, &F_GameChange);
}

}  // namespace

namespace {
// Every name a started game registers answers with its own body: none falls back to the
// not-available body that a registration row without one gets.
TEST_F(CoreBuiltinsTest, EveryNameAStartedGameRegistersHasItsBody) {
  InitVLSFunctions();
  ASSERT_GT(Function_GetCount(), 0);
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(i);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_NE(entry->function, &Function_NotAvailable) << entry->name;
  }
}
}  // namespace
