// The object, path, timeline and script built-ins as scripts see them: defaults for missing assets,
// the ancestor walk, point reads past the end, moment insertion, and the indirect calls with their
// argument slices and messages.
#include "AssetTestKit.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Function/Function_Object.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Time/TimeLine.h"

namespace assets_test {
namespace {

// A built-in that records what it was called with.
struct CaptureState {
  // Holds the arguments of the latest call only, since each call clears it before filling it.
  std::vector<double> args;
  int calls = 0;
  // A copy of g_PendingNewCount taken while the callee runs. The counter is back at 0 once the
  // call returns, so its value during the call can be seen only from inside.
  int32_t pendingNew = 0;
};
// Shared by all tests of this file, because a built-in is a plain function and gets no fixture
// pointer. SetUp resets it, and a loop over several calls must reset it again for each one.
CaptureState g_Capture;

// Returns a fixed 42, so a test that reads 42 from script_execute knows both that the callee ran
// and that its result was handed through.
void Capture_Builtin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ++g_Capture.calls;
  g_Capture.pendingNew = g_PendingNewCount;
  g_Capture.args.clear();
  for (int i = 0; i < argc; ++i) g_Capture.args.push_back(RValue_RealOf(&args[i]));
  RValue_SetReal(&result, 42);
}

// Error_Show leaves as a QnVLSException only because the test that calls this switches throwing on
// first.
void Throwing_Builtin(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { Error_Show("thrown from the callee"); }

class ObjectBuiltins : public AssetTest {
 protected:
  void SetUp() override {
    AssetTest::SetUp();
    // The lookup comes first because a registration outlasts the test that made it. Later tests of
    // the same run find the name and reuse its index.
    if (Function_FindBuiltIn("test_capture_args") < 0) Function_Add("test_capture_args", Capture_Builtin, -1);
    capture_ = Function_FindBuiltIn("test_capture_args");
    g_Capture = CaptureState();
  }
  // Builds the array one element at a time from an undefined value. An empty list therefore leaves
  // it undefined, not an empty array. Whatever the value held before is overwritten without being
  // freed, and the caller frees the result.
  static void MakeArray(RValue& array, std::vector<double> values) {
    RValue_InitUndefined(&array);
    for (size_t i = 0; i < values.size(); ++i) {
      RValue v{};
      RValue_InitReal(&v, values[i]);
      Array_SetElement(&array, &v, nullptr, static_cast<int32_t>(i));
    }
  }
  int32_t capture_ = -1;
};

TEST_F(ObjectBuiltins, AncestorWalkAndMissingObjectDefaults) {
  // The second argument of Obj is the parent's index, so the chain is c (2) -> b (1) -> a (0).
  ASSERT_TRUE(Load({Obj("a"), Obj("b", 0), Obj("c", 1)}));
  struct {
    int32_t object, parent;
    // {2, 0} must climb two steps, 2 -> 1 -> 0, to answer 1. {0, 0} and {1, 1} answer 0 because an
    // object is not its own ancestor.
    double answer;
  } const cases[] = {{2, 0, 1}, {2, 1, 1}, {0, 2, 0}, {0, 0, 0}, {1, 1, 0}};
  for (const auto& c : cases) {
    BuiltinCall call;
    EXPECT_EQ(call.Real(c.object).Real(c.parent).Run(F_ObjectIsAncestor).val, c.answer) << c.object << "," << c.parent;
  }
  BuiltinCall parentOfRoot, spriteOfMissing, exists, missing, name;
  // "No parent" is an object reference with index -1, not the plain number -1, so the whole 64-bit
  // payload is compared.
  EXPECT_EQ(parentOfRoot.Real(0).Run(F_ObjectGetParent).v64, RefValue_Make(kRefTypeObject, -1));
  EXPECT_EQ(spriteOfMissing.Real(9).RunByName("object_get_sprite").v64, RefValue_Make(kRefTypeSprite, -1));
  EXPECT_EQ(Error_LastMessage(), "object_get_sprite argument 1 invalid reference to (object) - requested 9 max is 4");
  EXPECT_EQ(RValue_Kind(&exists.Real(1).Run(F_ObjectExists)), VALUE_BOOL);
  // The message of object_get_sprite would otherwise still be there, and the empty text expected
  // below could not show that object_exists stayed silent.
  Error_ClearLast();
  EXPECT_EQ(missing.Real(9).Run(F_ObjectExists).val, 0);
  EXPECT_EQ(Error_LastMessage(), "");  // existence tests read silently
  EXPECT_EQ(ResultText(name.Real(9).Run(F_ObjectGetName)), "<undefined>");
}

TEST_F(ObjectBuiltins, FlagSettersChangeTheDefinition) {
  ASSERT_TRUE(Load({Obj("a")}));
  BuiltinCall solid, visible, getSolid, getVisible;
  // The values set differ, true for solid and false for visible, so a setter that wrote the
  // other's flag would show up in the getters.
  solid.Real(0).Bool(true).Run(F_ObjectSetSolid);
  visible.Real(0).Bool(false).Run(F_ObjectSetVisible);
  EXPECT_EQ(getSolid.Real(0).Run(F_ObjectGetSolid).val, 1);
  EXPECT_EQ(getVisible.Real(0).Run(F_ObjectGetVisible).val, 0);
}

TEST_F(ObjectBuiltins, PathPointsPastTheEndReadZeroAndMissingPathsMinusOne) {
  const int32_t p = Path_Add();
  // The only point has index 0, so index 1 below is already past the end. The three numbers are x,
  // y and speed.
  Path_Get(p)->AddPoint(10, 20, 50);
  struct {
    BuiltinFunction f;
    int32_t path, n;
    double answer;
  } const cases[] = {
      {F_PathGetPointX, p, 0, 10}, {F_PathGetPointY, p, 0, 20}, {F_PathGetPointSpeed, p, 0, 50},
      {F_PathGetPointX, p, 1, 0},  {F_PathGetPointY, p, 1, 0},  {F_PathGetPointX, p + 5, 0, -1},
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    EXPECT_EQ(call.Real(c.path).Real(c.n).Run(c.f).val, c.answer) << c.path << "," << c.n;
  }
  BuiltinCall dup, add;
  EXPECT_EQ(RValue_Kind(&dup.Real(p).Run(F_PathDuplicate)), VALUE_REAL);  // a number, not a reference
  EXPECT_EQ(RValue_Kind(&add.Run(F_PathAdd)), VALUE_REF);
}

TEST_F(ObjectBuiltins, PathAppendNamesTheMissingSide) {
  const int32_t p = Path_Add();
  BuiltinCall ontoMissing, missingSource;
  // The first argument is the path that grows, the second the one it is extended by. Each side has
  // its own message, so the second check cannot pass on text left over from the first.
  ontoMissing.Real(p + 3).Real(p).Run(F_PathAppend);
  EXPECT_EQ(Error_LastMessage(), "Appending to non-existing path.");
  missingSource.Real(p).Real(p + 3).Run(F_PathAppend);
  EXPECT_EQ(Error_LastMessage(), "Appending a non-existing path.");
}

TEST_F(ObjectBuiltins, MomentScriptsInsertInStepOrderOrReplace) {
  const int32_t t = TimeLine_Add();
  const int32_t script = kAssetScriptIdBase + 1;
  // 30 then 20 forces an insertion in the middle, giving 10, 20, 30. The second 10 meets a moment
  // that already exists, so the count stays at 3.
  for (int32_t step : {10, 30, 20, 10}) {
    BuiltinCall call;
    call.Real(t).Real(step).Real(script + step).Run(F_TimelineMomentAddScript);
  }
  const CTimeLine* timeline = TimeLine_Get(t);
  ASSERT_EQ(timeline->GetMomentCount(), 3);
  EXPECT_EQ(timeline->GetMomentStep(1), 20);
  EXPECT_EQ(timeline->GetMoment(0)->script, script + 10);
  BuiltinCall max, size, missing;
  EXPECT_EQ(max.Real(t).Run(F_TimelineMaxMoment).val, 30);
  EXPECT_EQ(size.Real(t).Run(F_TimelineSize).val, 3);
  // A missing timeline answers -1, while an existing one without moments answers 0, as the cleared
  // timeline shows below.
  EXPECT_EQ(missing.Real(t + 4).Run(F_TimelineMaxMoment).val, -1);
  BuiltinCall clear, emptyMax;
  clear.Real(t).Run(F_TimelineClear);
  EXPECT_EQ(emptyMax.Real(t).Run(F_TimelineMaxMoment).val, 0);
}

TEST_F(ObjectBuiltins, ScriptExecuteExtPassesTheChosenSlice) {
  RValue array{};
  MakeArray(array, {10, 20, 30});
  struct {
    // All four arguments are filled in every case, and argc decides how many the built-in may look
    // at. With 2 it takes the whole array, with 3 it starts at the offset and runs to the end,
    // with 4 it also obeys the count.
    int argc;
    int32_t offset, count;
    std::vector<double> passed;
  } const cases[] = {
      {2, 0, 0, {10, 20, 30}}, {3, 1, 0, {20, 30}}, {4, 2, 1, {30}},
      {3, 3, 0, {}},           {4, 0, -1, {}},
  };
  for (const auto& c : cases) {
    // Without the reset, a case whose callee never ran could match the arguments left by the case
    // before.
    g_Capture = CaptureState();
    BuiltinCall call;
    call.Real(capture_).Value(array).Real(c.offset).Real(c.count);
    EXPECT_EQ(call.RunWith(F_ScriptExecuteExt, c.argc).val, 42) << c.argc << "," << c.offset;
    EXPECT_EQ(g_Capture.args, c.passed) << c.argc << "," << c.offset;
    EXPECT_EQ(g_Capture.pendingNew, 1);  // the function may be a constructor
  }
  EXPECT_EQ(g_PendingNewCount, 0);
  BuiltinCall tooFar;
  // The array has 3 elements and offset 3 is still accepted, so 4 is the first offset that is
  // refused.
  tooFar.Real(capture_).Value(array).Real(4).Run(F_ScriptExecuteExt);
  EXPECT_EQ(Error_LastMessage(), "array base offset 4 is out of range 0..3");
  BuiltinCall notArray;
  notArray.Real(capture_).Real(1).Run(F_ScriptExecuteExt);
  EXPECT_EQ(Error_LastMessage(), "script_execute_ext : argument 2 is not an array");
  RValue_Free(&array);
}

TEST_F(ObjectBuiltins, ScriptExecuteCallsBuiltinsAndRefusesUnknownScripts) {
  BuiltinCall call;
  EXPECT_EQ(call.Real(capture_).Real(7).Real(8).Run(F_ScriptExecute).val, 42);
  // The function index is used up by script_execute itself, so the callee sees only what follows
  // it.
  EXPECT_EQ(g_Capture.args, (std::vector<double>{7, 8}));
  RValue method{};
  // A method value can stand where the function index stood, both for calling and for asking the
  // name.
  ASSERT_TRUE(Method_FromFunctionIndex(&method, capture_));
  BuiltinCall byMethod, name;
  EXPECT_EQ(byMethod.Value(method).Real(5).Run(F_ScriptExecute).val, 42);
  EXPECT_EQ(g_Capture.args, std::vector<double>{5});
  EXPECT_EQ(ResultText(name.Value(method).Run(F_ScriptGetName)), "test_capture_args");
  RValue_Free(&method);
  BuiltinCall unknown;
  // This id lies in the script range but no script has it. The refused call must leave the
  // pending-new counter at 0 as well.
  unknown.Real(kAssetScriptIdBase + 999).Run(F_ScriptExecute);
  EXPECT_EQ(Error_LastMessage(), "Trying to execute non-existing script.");
  EXPECT_EQ(g_PendingNewCount, 0);
}

// A call that ends by a script exception puts the pending-new counter back, so that the next
// direct constructor call is still reported, and releases the argument copies it made.
TEST_F(ObjectBuiltins, ScriptExecuteRestoresTheCounterAndItsCopiesWhenTheCallThrows) {
  if (Function_FindBuiltIn("test_throwing") < 0) Function_Add("test_throwing", Throwing_Builtin, -1);
  const int32_t throwing = Function_FindBuiltIn("test_throwing");
  RValue text{};
  RValue_InitStringCopy(&text, "held");
  RValue array{};
  RValue_InitUndefined(&array);
  Array_SetElement(&array, &text, nullptr, 0);
  // Counted after the text went into the array, so the baseline already includes any reference the
  // array holds.
  const int32_t held = text.pRefString->count;
  // This setting is global. It is switched off again after the loop, since other tests read
  // Error_LastMessage after an error and would get an exception instead.
  Error_SetThrowEnabled(true);
  for (bool ext : {false, true}) {
    SCOPED_TRACE(ext ? "script_execute_ext" : "script_execute");
    g_PendingNewCount = 0;
    BuiltinCall call;
    // The same arguments serve both forms: script_execute hands over the array as one argument,
    // while script_execute_ext spreads it, so that the callee gets the text itself.
    call.Real(throwing).Value(array);
    EXPECT_THROW(call.Run(ext ? F_ScriptExecuteExt : F_ScriptExecute), QnVLSException);
    EXPECT_EQ(g_PendingNewCount, 0);
    EXPECT_EQ(text.pRefString->count, held);
  }
  Error_SetThrowEnabled(false);
  RValue_Free(&array);
  RValue_Free(&text);
}

TEST_F(ObjectBuiltins, ScriptNamesOfIds) {
  struct {
    // Ids below kAssetScriptIdBase name built-ins and the rest name scripts. An unused built-in
    // index gives "<unknown>", while an unused script id and -1 give "<undefined>".
    int32_t id;
    std::string name;
  } const cases[] = {
      {-1, "<undefined>"},
      {capture_, "test_capture_args"},
      {kAssetScriptIdBase - 1, "<unknown>"},
      {kAssetScriptIdBase + 999, "<undefined>"},
  };
  for (const auto& c : cases) {
    BuiltinCall call;
    EXPECT_EQ(ResultText(call.Real(c.id).Run(F_ScriptGetName)), c.name) << c.id;
  }
}

}  // namespace
}  // namespace assets_test
