// Script exceptions: error reports thrown into compiled try blocks as exception records, thrown
// values without a handler, finally blocks, the reference error, the uncaught-exception handler
// and reports that must not be thrown.
#include "tests/methods/MethodTestKit.h"

#include <thread>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Struct_Text.h"
#include "Files/Script/Script_Table.h"

namespace {
using Exceptions = MethodFixture;

// An event that calls a script that fails, as compiled code does it.
RValue* FailingScript(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  CompiledFrame frame("vls_Script_scr_fail", 7);
  // While errors throw, control leaves here and the return below is not reached. Otherwise the
  // report is recorded and the script goes on.
  Error_Show("value %d is wrong", 3);
  return result;
}

void EventThatCallsFailingScript() {
  CompiledFrame frame("vls_Object_obj_player_Step_0", 2);
  Val result;
  FailingScript(nullptr, nullptr, &result.v, 0, nullptr);
}

// A missing member or one of another kind gives -1, so a wrong record fails the comparison instead
// of following a null pointer.
double RealOf(const RValue* v) { return v != nullptr && RValue_Kind(v) == VALUE_REAL ? v->val : -1; }
}  // namespace

TEST_F(Exceptions, ScriptErrorInsideATryBecomesAnExceptionRecord) {
  Error_SetThrowEnabled(true);
  bool caught = false;
  try {
    // The scope is opened inside the try, so it ends during unwinding, before the handler runs.
    // The record therefore has to carry its own copy of the trace.
    StackTraceScope frames;
    EventThatCallsFailingScript();
  } catch (const QnVLSException& e) {
    // The expectations sit in the handler, so without this flag the test would pass when nothing
    // is thrown.
    caught = true;
    QnObjectBase* record = e.Value()->pObj;
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->className, "QnVLSException");
    ASSERT_NE(record->prototype, nullptr);
    EXPECT_STREQ(record->prototype->className, "[[QnVLSException]]");
    RValue* toString = MemberOf(record->prototype, "toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, 6u);
    EXPECT_EQ(RValue_GetFunctionObject(toString)->nativeEntry, Struct_ToString);
    EXPECT_EQ(TextOf(e.Member("message")), "value 3 is wrong");
    // The long message wraps the short one with the action and the event, and names the object
    // "<undefined>" because the script ran without a self.
    EXPECT_EQ(TextOf(e.Member("longMessage")),
              "ERROR in action number 1\nof Create Event for object <undefined>:\nvalue 3 is wrong\n");
    EXPECT_EQ(TextOf(e.Member("script")), "vls_Script_scr_fail");
    ASSERT_NE(e.Member("line"), nullptr);
    EXPECT_EQ(RValue_Kind(e.Member("line")), VALUE_REAL);
    const RValue* trace = e.Member("stacktrace");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(RValue_Kind(trace), VALUE_ARRAY);
    // Two frames were open when the error was shown, and the innermost one comes first. Its name
    // is also the record's "script".
    ASSERT_EQ(trace->pRefArray->length, 2);
    EXPECT_EQ(TextOf(&trace->pRefArray->items[0]), "vls_Script_scr_fail (line 7)");
    EXPECT_EQ(TextOf(&trace->pRefArray->items[1]), "vls_Object_obj_player_Step_0 (line 2)");
    for (const char* member : {"message", "longMessage", "script", "line", "stacktrace"}) {
      EXPECT_EQ(e.Member(member)->flags, 0u) << member;
    }
  }
  EXPECT_TRUE(caught);
  // Unwinding has to take both frames off the list, or later traces would start with frames that
  // no longer exist.
  EXPECT_EQ(g_StackTraceHead, nullptr);
}

TEST_F(Exceptions, RecordOutsideAnyFrameNamesUnknownScript) {
  // The count passed below is 0, so the array only provides a valid pointer and its null entry
  // must not be used.
  char* texts[1] = {nullptr};
  Val record;
  Exception_CreateRecord(&record.v, nullptr, "long", nullptr, 12, texts, 0);
  // A null message becomes an empty string member, so readers of the record always find text
  // there.
  EXPECT_EQ(TextOf(MemberOf(record.v.pObj, "message")), "");
  EXPECT_EQ(RealOf(MemberOf(record.v.pObj, "line")), 12.0);
  RValue* trace = MemberOf(record.v.pObj, "stacktrace");
  ASSERT_EQ(RValue_Kind(trace), VALUE_ARRAY);
  EXPECT_EQ(trace->pRefArray->length, 0);

  Error_SetThrowEnabled(true);
  try {
    // No compiled frame is open at this point, so there is no name or line to take and the record
    // falls back to "unknown" and 0.
    Error_Show("outside");
    FAIL() << "not thrown";
  } catch (const QnVLSException& e) {
    EXPECT_EQ(TextOf(e.Member("script")), "unknown");
    EXPECT_EQ(RealOf(e.Member("line")), 0.0);
  }
}

TEST_F(Exceptions, ReportsAreNotThrownBeforeThrowingIsEnabledOrOnOtherThreads) {
  EXPECT_NO_THROW(Error_Show("early %s", "report"));
  EXPECT_EQ(Error_LastMessage(), "early report");
  EXPECT_TRUE(g_ErrorOccurred);

  Error_SetThrowEnabled(true);
  bool threw = false;
  // Throwing was enabled on the main thread and does not reach this one. The catch has to be
  // inside the thread, because an exception that left it would end the program. The join below
  // comes before `threw` is read, so the two threads do not race on it.
  std::thread worker([&] {
    try {
      Error_ShowText("from a worker");
    } catch (...) {
      threw = true;
    }
  });
  worker.join();
  EXPECT_FALSE(threw);

  g_ErrorsSuppressed = true;
  EXPECT_NO_THROW(Error_Show("suppressed"));
  // A suppressed report is not thrown, even with throwing enabled, but it still leaves its mark in
  // this flag.
  EXPECT_TRUE(g_ErrorPending);
  g_ErrorsSuppressed = false;
}

TEST_F(Exceptions, ThrownValueWithoutHandlerIsReported) {
  Val text, result;
  RValue_InitStringCopy(&text.v, "hello");
  // The thrown value is a string and not an exception record. With no handler it ends as a report,
  // and the call returns normally.
  F_Throw(result.v, nullptr, nullptr, 1, &text.v);
  EXPECT_EQ(Error_LastMessage(), "Unable to find a handler for exception hello\n");
  // Reporting does not use the exception up: it stays pending until a catch is finished or it is
  // replaced.
  EXPECT_TRUE(g_ExceptionPending);

  Val number;
  RValue_InitReal(&number.v, 0.5);
  Exception_ThrowValue(&number.v);
  EXPECT_EQ(Error_LastMessage(), "Unable to find a handler for exception 0.5\n");
}

TEST_F(Exceptions, ThrownRecordIsRaisedAsItself) {
  // Building the record frees each text and sets its entry to null, so the text has to come from
  // the heap. A literal here could not be freed.
  char* texts[1] = {VL_STRDUP("frame")};
  Val record, result;
  Exception_CreateRecord(&record.v, "m", "lm", "s", 1, texts, 1);
  EXPECT_EQ(texts[0], nullptr);  // copied and freed
  try {
    F_Throw(result.v, nullptr, nullptr, 1, &record.v);
    FAIL() << "not thrown";
  } catch (const QnVLSException& e) {
    // The same object arrives, not a new record wrapped around it. It is raised although this test
    // never enables throwing, which governs reports and not thrown records.
    EXPECT_EQ(e.Value()->pObj, record.v.pObj);
  }
}

// Without a prototype the reference error has no text form, so with no handler nothing is
// reported; it stays pending.
TEST_F(Exceptions, ReferenceErrorWithoutHandlerGoesUnreported) {
  JS_ThrowReferenceError("thing does not exist");
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_TRUE(g_ExceptionPending);
  ASSERT_EQ(RValue_Kind(&g_ExceptionPendingValue), VALUE_OBJECT);
  QnObjectBase* error = g_ExceptionPendingValue.pObj;
  EXPECT_STREQ(error->className, "Error");
  EXPECT_EQ(error->prototype, nullptr);
  EXPECT_EQ(TextOf(MemberOf(error, "name")), "ReferenceError");
  // Slot 0 holds the prototype object, whose "constructor" member points back to the error, so the
  // two refer to each other.
  RValue* prototypeObject = error->FindOwnMember(0);
  ASSERT_NE(prototypeObject, nullptr);
  EXPECT_EQ(prototypeObject->flags, 6u);
  EXPECT_EQ(MemberOf(prototypeObject->pObj, "constructor")->pObj, error);
}

TEST_F(Exceptions, FinallyRethrowsOnlyAnUncaughtException) {
  Val text, result;
  RValue_InitStringCopy(&text.v, "pending");
  F_Throw(result.v, nullptr, nullptr, 1, &text.v);
  // The throw above has already reported the same text. Clearing it makes sure that the message
  // checked next comes from the end of the finally block.
  Error_ClearLast();
  F_FinishFinally(result.v, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(Error_LastMessage(), "Unable to find a handler for exception pending\n");
  EXPECT_EQ(TextOf(&result.v), "pending");

  // The end of a catch clears the pending state, so the next finally finds nothing to raise again
  // and leaves its result undefined.
  F_FinishCatch(result.v, nullptr, nullptr, 0, nullptr);
  EXPECT_FALSE(g_ExceptionPending);
  Error_ClearLast();
  Val after;
  F_FinishFinally(after.v, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(RValue_Kind(&after.v), VALUE_UNDEFINED);
}

// ---- The uncaught-exception handler ---------------------------------------------------------------

namespace {
// The exit code tells what the handler was given: 17 for exactly one argument that is an object, 3
// for anything else.
RValue* HandlerScript(QnObjectBase*, QnObjectBase*, RValue* result, int argc, RValue** args) {
  RValue_Free(result);
  bool isRecord = argc == 1 && RValue_Kind(args[0]) == VALUE_OBJECT;
  RValue_InitReal(result, isRecord ? 17 : 3);
  return result;
}

// Takes the place of the built-in that makes a function from a script index, and makes a new
// handler object at each call. With fewer than two arguments the result stays untouched.
void HandlerMethodStub(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  if (argc < 2) return;
  auto* f = new CScriptRef();
  f->compiledEntry = HandlerScript;
  RValue_Free(&result);
  RValue_InitObject(&result, f);
}

class UncaughtHandler : public MethodFixture {
 protected:
  void SetUp() override {
    MethodFixture::SetUp();
    savedCount = g_ScriptCount;
    savedMethod = g_MethodBuiltin;
    // With a count of 1, index 0 is the only valid script, so a number such as 99999 names none.
    g_ScriptCount = 1;
    g_MethodBuiltin = HandlerMethodStub;
  }
  void TearDown() override {
    // The program-wide values go back before the base class cleans up, in the reverse order of
    // SetUp.
    g_ScriptCount = savedCount;
    g_MethodBuiltin = savedMethod;
    MethodFixture::TearDown();
  }
  int32_t savedCount = 0;
  BuiltinFunction savedMethod = nullptr;
};
}  // namespace

TEST_F(UncaughtHandler, InstallingByScriptIndexAnswersThePreviousHandler) {
  RValue index;
  RValue_InitReal(&index, kScriptIdBase + 0);
  Val first, second;
  F_ExceptionUnhandledHandler(first.v, nullptr, nullptr, 1, &index);
  EXPECT_EQ(RValue_Kind(&first.v), VALUE_UNDEFINED);
  const RValue* installed = Exception_GetUnhandledHandler();
  ASSERT_NE(RValue_GetFunctionObject(installed), nullptr);
  // The object pointer is taken now because the next call replaces the installed value, and the
  // test needs the first handler to compare with the answer.
  QnObjectBase* firstHandler = installed->pObj;
  F_ExceptionUnhandledHandler(second.v, nullptr, nullptr, 1, &index);
  EXPECT_EQ(second.v.pObj, firstHandler);
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(UncaughtHandler, InvalidHandlersAreReportedAndInstalledAnyway) {
  RValue bad;
  RValue_InitReal(&bad, 99999);
  Val result;
  F_ExceptionUnhandledHandler(result.v, nullptr, nullptr, 1, &bad);
  EXPECT_EQ(Error_LastMessage(), "argument needs to be callable");
  // With throwing off the report returns to the built-in, which goes on and installs the number.
  // The next test shows the other outcome, where the report leaves as an exception.
  EXPECT_EQ(RValue_Kind(Exception_GetUnhandledHandler()), VALUE_REAL);

  Error_ClearLast();
  Val text;
  RValue_InitStringCopy(&text.v, "nope");
  F_ExceptionUnhandledHandler(result.v, nullptr, nullptr, 1, &text.v);
  EXPECT_EQ(Error_LastMessage(), "argument needs to be callable");
}

// While a script runs the refusal is thrown into it: the refused value is neither installed nor
// kept by the copy the built-in took of it.
TEST_F(UncaughtHandler, RefusedHandlerThrownIntoTheScriptKeepsNoCopyOfTheValue) {
  Error_SetThrowEnabled(true);
  Val text;
  RValue_InitStringCopy(&text.v, "not callable");
  // The string's reference count shows whether a copy was left behind. Three refusals that each
  // kept one would raise it by 3.
  const int32_t before = text.v.pRefString->count;
  for (int i = 0; i < 3; ++i) {
    Val result;
    EXPECT_THROW(F_ExceptionUnhandledHandler(result.v, nullptr, nullptr, 1, &text.v), QnVLSException);
  }
  EXPECT_EQ(text.v.pRefString->count, before);
  EXPECT_EQ(RValue_Kind(Exception_GetUnhandledHandler()), VALUE_UNDEFINED);
  Exception_Reset();
}

TEST_F(UncaughtHandler, UncaughtExceptionGoesToTheHandlerForItsExitCode) {
  RValue index;
  RValue_InitReal(&index, kScriptIdBase + 0);
  Val previous;
  F_ExceptionUnhandledHandler(previous.v, nullptr, nullptr, 1, &index);
  Error_SetThrowEnabled(true);
  int32_t code = -1;
  try {
    Error_Show("boom");
  } catch (const QnVLSException& e) {
    // The report runs inside the handler because the value belongs to the caught exception, which
    // lives only that long.
    code = Exception_ReportUncaught(e.Value());
  }
  EXPECT_EQ(code, 17);
  // Errors stay suppressed after a handler has dealt with the exception, so the test has to switch
  // them on again for the tests that follow.
  EXPECT_TRUE(g_ErrorsSuppressed);
  g_ErrorsSuppressed = false;
}

TEST_F(Exceptions, UncaughtExceptionWithoutHandlerPrintsTheRecord) {
  Error_SetThrowEnabled(true);
  int32_t code = -1;
  try {
    StackTraceScope frames;
    EventThatCallsFailingScript();
  } catch (const QnVLSException& e) {
    Error_SetThrowEnabled(false);
    testing::internal::CaptureStdout();
    code = Exception_ReportUncaught(e.Value());
    std::string printed = testing::internal::GetCapturedStdout();
    // The output is the prefix and a line of 92 signs, the long message, the same line again, the
    // trace with the innermost frame first, and an empty line.
    std::string banner(92, '#');
    EXPECT_EQ(printed, "ERROR!!! :: " + banner +
                           "\nERROR in action number 1\nof Create Event for object <undefined>:\nvalue 3 is wrong\n" +
                           banner +
                           "\nvls_Script_scr_fail (line 7)\nvls_Object_obj_player_Step_0 (line 2)\n\n");
  }
  // Without a handler the exit code is 1. The starting value of -1 would show that nothing was
  // caught.
  EXPECT_EQ(code, 1);
}

namespace {
// Throwing is enabled when this runs, so its own error leaves it as a second exception and it
// never supplies an exit code.
RValue* FailingHandler(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  Error_Show("handler failed too");
  return result;
}
}  // namespace

TEST_F(Exceptions, HandlerThatFailsItselfFallsBackToTheReport) {
  auto* handler = new CScriptRef();
  handler->compiledEntry = FailingHandler;
  Val handlerValue, previous;
  Val::Object(handlerValue, handler);
  F_ExceptionUnhandledHandler(previous.v, nullptr, nullptr, 1, &handlerValue.v);
  Error_SetThrowEnabled(true);
  int32_t code = -1;
  try {
    Error_Show("first");
  } catch (const QnVLSException& e) {
    testing::internal::CaptureStdout();
    code = Exception_ReportUncaught(e.Value());
    std::string printed = testing::internal::GetCapturedStdout();
    // The printed text has to hold the first error, since that is the one being reported. The
    // handler's own failure must not escape or take its place.
    EXPECT_NE(printed.find("first\n"), std::string::npos);
  }
  EXPECT_EQ(code, 1);
  // Unlike after a handler that succeeds, suppression is off again here, so the fallback report
  // does not silence later errors.
  EXPECT_FALSE(g_ErrorsSuppressed);
}

TEST_F(Exceptions, PendingValueStaysAliveUntilReplaced) {
  // The root container is made only when there is none, so a set that already exists is kept.
  if (g_GCRootContainer == nullptr) GC_InitRoots(nullptr);
  QnObjectBase* thrown = NewStruct();
  Val value;
  Val::Object(value, thrown);
  Exception_ThrowValue(&value.v);
  // While it is pending, the thrown object is held in the root set, so a collection cannot free it
  // even when the script has no other reference.
  EXPECT_TRUE(ObjectSet_Contains(g_GCRootContainer->set, thrown));
  Val text;
  RValue_InitStringCopy(&text.v, "next");
  Exception_ThrowValue(&text.v);
  // Throwing the string replaces the pending value, and the old object has to leave the root set
  // or it would never be collected.
  EXPECT_FALSE(ObjectSet_Contains(g_GCRootContainer->set, thrown));
}
