// Error reports: the heading by event context, reports thrown into compiled try blocks as
// exception records, reports delivered to the release console when they cannot be thrown, the
// abort decision, suppression, the dialog's text and the debugger hand-off.
#include "tests/errors/ErrorsTestKit.h"

#include <atomic>
#include <thread>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Object/Object.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_ErrorDialog.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Report.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace {

constexpr int32_t kStepEvent = 3;
constexpr int32_t kCreateEvent = 0;

// A game whose object 0 is "obj_player", loaded through both chunk passes.
class ErrorReports : public ErrorsFixture {
 protected:
  void SetUp() override {
    ErrorsFixture::SetUp();
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    gamefile::ObjtObject player;
    player.name = "obj_player";
    gamefile::WriteOBJT(w, {player}, 17);
    w.AddStringChunk();
    image_ = w.Build();
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    ASSERT_TRUE(ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size())));
    ASSERT_STREQ(Object_GetName(0), "obj_player");
    Error_ClearLast();
  }
  void TearDown() override {
    PlatformReport_SetSink(nullptr);
    RunnerUnloadGame();
    Object_FreeTable();
    ErrorsFixture::TearDown();
  }
  std::vector<uint8_t> image_;
};

// The Step event of obj_player as compiled code makes it: its frame, a try block around a call
// that fails on line 12, and the catch handing the record to the test.
bool g_stepCaught = false;
std::string g_caughtLong;

RValue* FailingHelper(QnObjectBase*, QnObjectBase*, RValue* result, int, RValue**) {
  CompiledFrame frame("vls_Script_scr_check", 4);
  Error_Show("variable %s not set before reading it", "hp");
  return result;
}

void CompiledStepEvent(std::string* message, std::string* script, double* line, std::vector<std::string>* trace) {
  CompiledFrame frame("vls_Object_obj_player_Step_0", 12);
  try {
    Val result;
    FailingHelper(nullptr, nullptr, &result.v, 0, nullptr);
  } catch (const QnVLSException& e) {
    g_stepCaught = true;
    *message = TextOf(e.Member("message"));
    g_caughtLong = TextOf(e.Member("longMessage"));
    *script = TextOf(e.Member("script"));
    const RValue* l = e.Member("line");
    *line = l != nullptr && RValue_Kind(l) == VALUE_REAL ? l->val : -1;
    const RValue* t = e.Member("stacktrace");
    if (t != nullptr && RValue_Kind(t) == VALUE_ARRAY) {
      for (int32_t i = 0; i < t->pRefArray->length; ++i) trace->push_back(TextOf(&t->pRefArray->items[i]));
    }
  }
}

TEST_F(ErrorReports, ScriptErrorInACompiledEventIsCaughtAsARecordNamingObjectEventAndLine) {
  Error_SetThrowEnabled(true);
  EventContextScope event(kStepEvent, 0, 0);
  g_stepCaught = false;
  std::string message, script;
  double line = -1;
  std::vector<std::string> trace;
  const std::string printed = Stdout([&] { CompiledStepEvent(&message, &script, &line, &trace); });

  ASSERT_TRUE(g_stepCaught);
  EXPECT_EQ(printed, "") << "a caught report prints nothing";
  EXPECT_EQ(message, "variable hp not set before reading it");
  EXPECT_EQ(g_caughtLong,
            "ERROR in action number 1\nof  Step Event0 for object obj_player:\nvariable hp not set before reading it\n");
  EXPECT_EQ(script, "vls_Script_scr_check");
  EXPECT_EQ(line, 0.0);
  EXPECT_EQ(trace, (std::vector<std::string>{"vls_Script_scr_check (line 4)", "vls_Object_obj_player_Step_0 (line 12)"}));
  EXPECT_EQ(g_StackTraceHead, nullptr);
  EXPECT_FALSE(g_ErrorOccurred) << "a thrown report is not a shown one";
}

TEST_F(ErrorReports, HeadingFollowsTheEventContext) {
  EventContext_SetRoomNameHook([](int32_t index) -> const char* { return index == 2 ? "rm_forest" : nullptr; });
  EventContext_SetTimeLineNameHook([](int32_t index) -> const char* { return index == 1 ? "tl_intro" : nullptr; });
  struct Case {
    const char* name;
    int32_t type, subtype, object;
    EventContext extra;
    std::string report;
  };
  EventContext room;
  room.roomIndex = 2;
  EventContext fragment;
  fragment.shaderKind = EventShaderKind::kFragment;
  fragment.shaderName = "sh_glow";
  EventContext vertex = fragment;
  vertex.shaderKind = EventShaderKind::kVertex;
  const Case cases[] = {
      {"create", kCreateEvent, 0, 0, {}, "ERROR in action number 1\nof Create Event for object obj_player:\nboom\n"},
      {"unknown object", 2, 11, 9, {},
       "ERROR in action number 1\nof Alarm Event for alarm 11 for object <undefined>:\nboom\n"},
      {"room creation", kEventContextRoomCreation, 0, -1, room,
       "FATAL ERROR in Room Creation Code for room rm_forest\n\n\nboom\n\n"},
      {"fragment shader", kEventContextShader, 0, -1, fragment,
       "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
      {"vertex shader", kEventContextShader, 0, -1, vertex,
       "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
      {"timeline", kEventTypeTimeline, 30, 1, {},
       "ERROR in action number 1\nat time step30 of time line tl_intro:\nboom\n"},
      {"timeline without a name", kEventTypeTimeline, 5, 4, {},
       "ERROR in action number 1\nat time step5 of time line <undefined>:\nboom\n"},
  };
  for (const Case& c : cases) {
    EventContextScope event(c.type, c.subtype, c.object);
    g_EventContext = c.extra;
    EXPECT_EQ(Error_FormatReport("boom"), c.report) << c.name;
  }
  g_EventContext = EventContext{};
  EventContextScope create(kCreateEvent, 0, 0);
  EXPECT_EQ(Error_FormatReport(nullptr), "ERROR in action number 1\nof Create Event for object obj_player:\n\n");
  // A message longer than the report buffer is cut, never overrun.
  const std::string huge(40000, 'x');
  EXPECT_EQ(Error_FormatReport(huge.c_str()).size(), static_cast<size_t>(kErrorReportBytes - 1));
}

TEST_F(ErrorReports, UnthrowableReportGoesToTheReleaseConsoleAndTheGameGoesOn) {
  EventContextScope event(kStepEvent, 0, 0);
  const std::string report = "ERROR in action number 1\nof  Step Event0 for object obj_player:\nearly trouble\n";
  // Before throwing is enabled (early loading) ...
  std::string printed = Stdout([] { Error_Show("early %s", "trouble"); });
  EXPECT_EQ(printed, "ERROR!!! :: " + report + "\n");
  EXPECT_EQ(LastTextOf(), report);
  EXPECT_TRUE(g_ErrorOccurred);
  EXPECT_FALSE(g_ErrorAborting);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomNone);

  // ... and on another thread once it is: queued, never thrown, and delivered only when the main
  // thread drains the queue.
  Error_SetThrowEnabled(true);
  Error_ClearLast();
  bool threw = false;
  printed = Stdout([&] {
    std::thread worker([&] {
      try {
        Error_Show("from a worker");
      } catch (...) {
        threw = true;
      }
    });
    worker.join();
  });
  EXPECT_FALSE(threw);
  EXPECT_EQ(printed, "") << "nothing of the main thread's is touched by the worker";
  EXPECT_FALSE(g_ErrorOccurred);
  EXPECT_EQ(Error_QueuedCount(), 1);
  printed = Stdout([] { Error_ShowQueued(); });
  EXPECT_NE(printed.find("ERROR!!! :: ERROR in action number 1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("from a worker\n"), std::string::npos);
  EXPECT_EQ(Error_LastMessage(), "from a worker");
  EXPECT_EQ(Error_QueuedCount(), 0);
  EXPECT_EQ(Stdout([] { Error_ShowQueued(); }), "") << "each queued report is shown once";

  // The no-throw form is delivered on the main thread too.
  printed = Stdout([] { Error_ReportScriptError("not thrown", false, true); });
  EXPECT_NE(printed.find("not thrown"), std::string::npos);
}

// The job manager reports through the platform sink that start-up installs; a token fault made
// by a job on a pool worker waits for the main thread.
TEST_F(ErrorReports, PlatformReportFromAWorkerThreadAppearsOnlyOnceTheMainThreadDrains) {
  Runner_InstallReportSink();
  Error_SetThrowEnabled(true);
  JobManager manager;
  manager.Init(1);
  std::atomic<bool> done{false};
  struct Work {
    JobManager* manager;
    std::atomic<bool>* done;
  } work{&manager, &done};
  manager.AddJob(
      [](void* argument) {
        auto* w = static_cast<Work*>(argument);
        w->manager->ReleaseTaskToken(9);
        w->done->store(true);
      },
      0, &work, -1, nullptr, 0, false);
  while (!done.load()) std::this_thread::yield();
  EXPECT_EQ(Error_QueuedCount(), 1);
  EXPECT_EQ(Error_LastMessage(), "") << "not shown before the drain";
  const std::string printed = Stdout([] { Error_ShowQueued(); });
  EXPECT_NE(printed.find("JobManager::ReleaseTaskToken() - token 9 doesn't exist\n"), std::string::npos) << printed;
  EXPECT_EQ(Error_LastMessage(), "JobManager::ReleaseTaskToken() - token 9 doesn't exist\n");
}

// A refusal met in engine code that copes with it (a text made empty) while reports are thrown: no
// exception leaves that code, and the report is the script error of the next door, before the
// built-in behind it runs; a later door raises nothing. With throwing off, as before a game is
// loaded, the report is shown at once.
bool g_doorBodyRan = false;
void DoorBody(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { g_doorBodyRan = true; }

TEST_F(ErrorReports, ARefusalMetInEngineCodeIsTheScriptErrorOfTheNextDoor) {
  Runner_InstallReportSink();
  Error_SetThrowEnabled(true);
  RValue text;
  MemoryManager_RefuseOnThisThreadAfter(0);
  EXPECT_NO_THROW(RValue_InitStringCopy(&text, "refused"));
  MemoryManager_RefuseOnThisThreadAfter(-1);
  EXPECT_EQ(Error_LastMessage(), "") << "reported before any door";
  RValue result;
  RValue_InitUndefined(&result);
  g_doorBodyRan = false;
  bool thrown = false;
  try {
    Function_CallBody(DoorBody, result, nullptr, nullptr, 0, nullptr);
  } catch (const QnVLSException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_FALSE(g_doorBodyRan);
  EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << Error_LastMessage();
  EXPECT_NO_THROW(Function_CallBody(DoorBody, result, nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(g_doorBodyRan);
  RValue_Free(&text);

  Error_SetThrowEnabled(false);
  Error_ClearLast();
  const std::string printed = Stdout([&] {
    MemoryManager_RefuseOnThisThreadAfter(0);
    RValue_InitStringCopy(&text, "refused");
    MemoryManager_RefuseOnThisThreadAfter(-1);
  });
  EXPECT_NE(printed.find("Memory allocation failed: Attempting to allocate "), std::string::npos) << printed;
  RValue_Free(&text);
}

// The same through a call by index, as compiled code calls a built-in: a refusal held before the
// call is raised before its body runs, and one that the body meets and copes with ends the call
// with the result undefined; the call after each runs as usual.
void DoorBodyMeetingARefusal(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue text;
  MemoryManager_RefuseOnThisThreadAfter(0);
  RValue_InitStringCopy(&text, "refused");
  MemoryManager_RefuseOnThisThreadAfter(-1);
  RValue_Free(&text);
  RValue_InitReal(&result, 7);
}

// The index of a test's own built-in, registered on first use.
int32_t DoorBuiltIn(const char* name, BuiltinFunction body) {
  if (Function_FindBuiltIn(name) < 0) Function_Add(name, body, 0);
  return Function_FindBuiltIn(name);
}

TEST_F(ErrorReports, ARefusalHeldBeforeOrInsideACallByIndexIsThatCallsScriptError) {
  Runner_InstallReportSink();
  const int32_t plain = DoorBuiltIn("test_door_body", DoorBody);
  const int32_t refusing = DoorBuiltIn("test_door_refusing", DoorBodyMeetingARefusal);
  Error_SetThrowEnabled(true);
  RValue result;
  RValue_InitUndefined(&result);
  auto threw = [&](int32_t index) {
    try {
      Function_CallByIndex(nullptr, nullptr, result, 0, index, nullptr);
    } catch (const QnVLSException&) {
      return true;
    }
    return false;
  };

  RValue text;
  MemoryManager_RefuseOnThisThreadAfter(0);
  RValue_InitStringCopy(&text, "refused");
  MemoryManager_RefuseOnThisThreadAfter(-1);
  RValue_Free(&text);
  g_doorBodyRan = false;
  EXPECT_TRUE(threw(plain));
  EXPECT_FALSE(g_doorBodyRan) << "the body ran with a report held before its call";
  EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << Error_LastMessage();
  EXPECT_FALSE(threw(plain));
  EXPECT_TRUE(g_doorBodyRan);

  Error_ClearLast();
  EXPECT_TRUE(threw(refusing));
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << Error_LastMessage();
  g_doorBodyRan = false;
  EXPECT_FALSE(threw(plain));
  EXPECT_TRUE(g_doorBodyRan);
  Error_SetThrowEnabled(false);
}

TEST_F(ErrorReports, NoErrorsFlagPrintsAndGoesOnUnlessTheGameOptionsMakeErrorsAbort) {
  g_CommandLine.headless = false;
  g_CommandLine.noErrors = true;
  Stdout([] { Error_Show("first"); });
  EXPECT_FALSE(g_ErrorAborting);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomNone);

  g_Options.errorsAreFatal = true;
  std::string printed = Stdout([] { Error_Show("fatal now"); });
  EXPECT_NE(printed.find("fatal now"), std::string::npos);
  EXPECT_TRUE(g_ErrorAborting);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomAbort);

  // Once the game is ending, later reports are dropped: no line, no new last text.
  printed = Stdout([] { Error_Show("dropped"); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(LastTextOf().find("dropped"), std::string::npos);
}

// Once a report has begun the abort, a flood of warnings from other threads adds nothing: no
// queued report, and no line on standard error when the queue is full; and a report of the main
// thread is neither shown nor thrown. The abort begins either with the first of a flood that the
// main thread drains, or with a report of the main thread's own while the queue is still full.
TEST_F(ErrorReports, OnceAbortingHasBegunNoThreadsReportIsQueuedOrWritten) {
  g_ErrorOnWarning = true;
  g_Options.errorsAreFatal = true;
  const auto flood = [](int count) {
    std::thread worker([count] {
      for (int i = 0; i < count; ++i) Script_Warning("flood %d", i);
    });
    worker.join();
  };
  constexpr int kQueueHolds = 32;
  for (const bool byDrain : {true, false}) {
    SCOPED_TRACE(byDrain ? "the drained flood's first report aborts" : "the main thread's report aborts");
    Error_ClearLast();
    // Before the abort, a full queue's overflow still reaches standard error.
    testing::internal::CaptureStderr();
    flood(kQueueHolds + 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR!!! :: flood 32\nERROR!!! :: flood 33\nERROR!!! :: flood 34\n");
    ASSERT_EQ(Error_QueuedCount(), kQueueHolds);
    const std::string shown = Stdout([byDrain] {
      if (byDrain)
        Error_ShowQueued();
      else
        Error_ReportScriptError("the main thread's own", true, true);
    });
    ASSERT_TRUE(g_ErrorAborting);
    EXPECT_EQ(shown.find("ERROR!!! :: "), shown.rfind("ERROR!!! :: ")) << "one report only\n" << shown;
    EXPECT_NE(shown.find(byDrain ? "flood 0\n" : "the main thread's own\n"), std::string::npos) << shown;
    const int32_t queuedAtAbort = Error_QueuedCount();

    testing::internal::CaptureStderr();
    flood(2 * kQueueHolds);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Error_QueuedCount(), queuedAtAbort) << "a report made once aborting has begun is queued";
    EXPECT_EQ(Stdout([] { Error_ShowQueued(); }), "");
    // Nor is the main thread's own report thrown into a script any more.
    Error_SetThrowEnabled(true);
    bool threw = false;
    const std::string after = Stdout([&threw] {
      try {
        Script_Warning("after the abort");
      } catch (...) {
        threw = true;
      }
    });
    Error_SetThrowEnabled(false);
    EXPECT_FALSE(threw);
    EXPECT_EQ(after, "");
  }
  g_ErrorOnWarning = false;
  Error_ClearLast();
}

TEST_F(ErrorReports, SuppressedReportOnlySetsThePendingFlag) {
  Error_SetThrowEnabled(true);
  g_ErrorsSuppressed = true;
  const std::string printed = Stdout([] { EXPECT_NO_THROW(Error_Show("quiet %d", 1)); });
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(g_ErrorPending);
  EXPECT_FALSE(g_ErrorOccurred);
  EXPECT_EQ(LastTextOf(), "");
}

TEST_F(ErrorReports, DialogTextHasTheUnderscoreLineCrLfEndsAndTabsAsSevenSpaces) {
  const std::string head = "\r\n" + std::string(43, '_') + "\r\n";
  struct Case {
    const char* text;
    std::string shown;
  };
  const Case cases[] = {
      {"first line\n\nsecond line", head + "first line\r\nsecond line"},
      {"a\tb", head + "a       b"},
      {"one\r\ntwo\n", head + "one\r\ntwo\r\n"},
      {"x\r\r\ry", head + "x\r\n\r\ny"},
      {"", head},
  };
  for (const Case& c : cases) EXPECT_EQ(Error_LayoutDialogText(c.text), c.shown) << c.text;
}

TEST_F(ErrorReports, ConnectedDebuggerTakesTheDialogTextAndAnUnignorableReportEndsTheGame) {
  g_CommandLine.headless = false;
  Debug_SetConnected(true);
  EventContextScope event(kCreateEvent, 0, 0);
  const std::string printed = Stdout([] { Error_Show("lost\tthe plot"); });
  const std::string report = "ERROR in action number 1\nof Create Event for object obj_player:\nlost\tthe plot\n";
  EXPECT_EQ(Debug_LastHandOff(), Error_LayoutDialogText(report.c_str()));
  EXPECT_EQ(printed, "ERROR!!! :: " + report + "\n");
  EXPECT_EQ(Debug_TakeLog(), "ERROR!!! :: " + report + "\n") << "console lines travel to the debugger";
  EXPECT_TRUE(g_ErrorAborting);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomAbort);

  // A report that allows ignoring does not end the game when the debugger takes it.
  Error_ClearLast();
  Run_PendingRoom = kPendingRoomNone;
  Stdout([] { Error_ReportScriptError("ignorable", false, true); });
  EXPECT_FALSE(g_ErrorAborting);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomNone);

  // The tool may switch the dialog off; then nothing is handed over.
  g_DebugErrorDialogsOff = true;
  Debug_ErrorHandOff("");
  Stdout([] { Error_Show("unseen"); });
  EXPECT_EQ(Debug_LastHandOff(), "");
  EXPECT_FALSE(g_ErrorAborting);
}

TEST_F(ErrorReports, DialogIsNotOfferedUnderHeadlessOrBeforeTheShellIsReady) {
  g_CommandLine.headless = false;
  ASSERT_FALSE(ErrorDialog_IsReady());
  Debug_ErrorHandOff("");
  Stdout([] { Error_Show("no window yet"); });
  EXPECT_FALSE(g_ErrorAborting) << "nobody could answer a dialog, so the report cannot end the game";
  EXPECT_EQ(Debug_LastHandOff(), "");

  g_CommandLine.headless = true;
  Debug_SetConnected(true);
  Stdout([] { Error_Show("headless"); });
  EXPECT_EQ(Debug_LastHandOff(), "") << "-headless shows no dialog at all";
  EXPECT_FALSE(g_ErrorAborting);
}

}  // namespace

// A refusal met while a script error's own report is made (its message copied, its heading, its
// frames, its record) ends as that call's script error, for each allocation of the report refused
// in turn: thrown as a record the script's catch takes, with the script's own message or the
// refusal's, no C++ exception besides, no report left for the next door, and the next call runs.
// The ways in: a built-in that fails, compiled code's own helper that fails inside the script's
// try, and a door that raises a refusal held before it (as memory that stays short refuses the
// raise's own copy too).
const std::string kLongTrouble = "long trouble " + std::string(3000, 't');
void DoorBodyFailing(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) {
  CompiledFrame frame("vls_Script_scr_fail", 7);
  Error_ShowText(kLongTrouble.c_str());
}

TEST_F(ErrorReports, ARefusalInsideAScriptErrorsOwnReportEndsAsThatCallsScriptError) {
  Runner_InstallReportSink();
  const int32_t failing = DoorBuiltIn("test_door_failing", DoorBodyFailing);
  const int32_t plain = DoorBuiltIn("test_door_body", DoorBody);
  Error_SetThrowEnabled(true);
  EventContextScope event(kStepEvent, 0, 0);
  RValue result;
  RValue_InitUndefined(&result);
  struct Way {
    const char* name;
    void (*before)();  // unrefused, before the refusal is armed
    void (*call)(int32_t failing, int32_t plain, RValue* result);
    bool ownMessage;  // the call's own message may be the report
  };
  const Way ways[] = {
      {"a failing built-in", [] {},
       [](int32_t failing, int32_t, RValue* result) { Function_CallByIndex(nullptr, nullptr, *result, 0, failing, nullptr); },
       true},
      {"compiled code's own helper", [] {},
       [](int32_t, int32_t, RValue*) {
         CompiledFrame frame("vls_Script_scr_helper", 9);
         Error_ShowText(kLongTrouble.c_str());
       },
       true},
      {"a held report raised at a door",
       // Held as the allocator's route holds it; long, so that the raise's copies need room.
       [] { Error_Hold(("Memory allocation failed: " + std::string(900, 'm')).c_str()); },
       [](int32_t, int32_t plain, RValue* result) { Function_CallByIndex(nullptr, nullptr, *result, 0, plain, nullptr); },
       false},
  };
  for (const Way& way : ways) {
    for (int64_t allowed = 0;; ++allowed) {
      ASSERT_LT(allowed, 500) << way.name;
      Error_ClearLast();
      way.before();
      bool thrown = false, escaped = false;
      MemoryManager_RefuseOnThisThreadAfter(allowed);
      try {
        CompiledFrame frame("vls_Object_obj_player_Step_0", 3);
        try {
          way.call(failing, plain, &result);
        } catch (const QnVLSException&) {
          thrown = true;  // the script's catch
        }
      } catch (...) {
        escaped = true;
      }
      const bool came = !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
      g_StackTraceHead = nullptr;
      if (!came) break;
      const std::string at = std::string(way.name) + ", allocation " + std::to_string(allowed);
      EXPECT_FALSE(escaped) << at;
      EXPECT_TRUE(thrown) << at;
      const std::string message = Error_LastMessage();
      EXPECT_TRUE((way.ownMessage && message == kLongTrouble) || message.rfind("Memory allocation failed", 0) == 0)
          << at << ": " << message.substr(0, 40);
      EXPECT_FALSE(g_ErrorHeld.load()) << at << ": a report is left for the next door";
      Error_ClearLast();
      g_doorBodyRan = false;
      EXPECT_NO_THROW(Function_CallByIndex(nullptr, nullptr, result, 0, plain, nullptr)) << at;
      EXPECT_TRUE(g_doorBodyRan) << at;
    }
  }
  Error_SetThrowEnabled(false);
}
