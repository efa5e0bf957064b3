// The report of an exception that no script caught: the '#' banner text, its delivery on standard
// output, the JSON form on standard error, and the end of the process with the exit code.
#include "tests/errors/ErrorsTestKit.h"

#include <cstdio>

namespace {

using Uncaught = ErrorsFixture;

// The report test compares whole strings, so the banner width is checked exactly: a banner one
// character longer or shorter fails.
const std::string kBanner(92, '#');

// The record a report in obj_enemy's Create event raises from inside scr_hit (line 3).
void RaiseRecord(Val* out) {
  // Without an object (-1) the long message of this record reads "Create Event for object
  // <undefined>", as kLongMessage expects.
  EventContextScope event(0, 0, -1);
  // Makes Error_Show throw its report so that the handler below can take the record. It is
  // switched off again at the end, or later errors would throw too.
  Error_SetThrowEnabled(true);
  try {
    CompiledFrame event("vls_Object_obj_enemy_Create_0", 9);
    CompiledFrame script("vls_Script_scr_hit", 3);
    Error_Show("bad \"target\"");
  } catch (const QnVLSException& e) {
    // The old value is released before the copy is built over it. The copy is made inside the
    // handler because the exception, and the value it carries, end with it.
    RValue_Free(&out->v);
    RValue_CopyConstruct(&out->v, e.Value());
  }
  Error_SetThrowEnabled(false);
}

// The text ends in its own newline, so in the expected report the second banner follows it without
// another one.
const char* const kLongMessage = "ERROR in action number 1\nof Create Event for object <undefined>:\nbad \"target\"\n";

TEST_F(Uncaught, BannerTextHoldsTheLongMessageAndOneStackLinePerFrame) {
  Val record;
  RaiseRecord(&record);
  ASSERT_EQ(RValue_Kind(&record.v), VALUE_OBJECT);
  EXPECT_EQ(Exception_FormatUncaught(&record.v), kBanner + "\n" + kLongMessage + kBanner +
                                                     "\nvls_Script_scr_hit (line 3)\nvls_Object_obj_enemy_Create_0 (line 9)\n");

  // A thrown value that is no record has neither long message nor stack, so its report is just the
  // value as text and a newline.
  Val plain;
  RValue_Free(&plain.v);
  RValue_InitStringCopy(&plain.v, "thrown text");
  plain.v.flags = 0;
  EXPECT_EQ(Exception_FormatUncaught(&plain.v), "thrown text\n");
  Val number;
  RValue_InitReal(&number.v, 2.5);
  EXPECT_EQ(Exception_FormatUncaught(&number.v), "2.5\n");
}

TEST_F(Uncaught, ReportGoesThroughTheReleaseConsoleToStandardOutput) {
  Val record;
  RaiseRecord(&record);
  // Starts at a value the report does not return here, so the 1 checked below must have come from
  // the call.
  int32_t code = -1;
  testing::internal::CaptureStderr();
  const std::string printed = Stdout([&] { code = Exception_ReportUncaught(&record.v); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(code, 1);
  // The formatted text already ends in a newline and the console line adds one more, so the output
  // ends in two.
  EXPECT_EQ(printed, "ERROR!!! :: " + Exception_FormatUncaught(&record.v) + "\n");
  EXPECT_TRUE(g_ErrorOccurred);
}

TEST_F(Uncaught, JsonErrorsWritesTheRecordAsJsonOnStandardError) {
  Val record;
  RaiseRecord(&record);
  g_CommandLine.jsonErrors = true;
  int32_t code = -1;
  testing::internal::CaptureStderr();
  const std::string printed = Stdout([&] { code = Exception_ReportUncaught(&record.v); });
  const std::string json = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(code, 1);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  ASSERT_EQ(json.rfind("FATAL ERROR:\n{\n", 0), 0u) << json;
  EXPECT_EQ(json.substr(json.size() - 3), "\n}\n");
  // Members are looked up one by one, so their order and the commas between them are not fixed by
  // this test.
  for (const char* member : {"  \"message\": \"bad \\\"target\\\"\"",
                             "  \"longMessage\": \"ERROR in action number 1\\nof Create Event for object <undefined>:\\nbad \\\"target\\\"\\n\"",
                             "  \"script\": \"vls_Script_scr_hit\"", "  \"line\": 0",
                             "  \"stacktrace\": [\n    \"vls_Script_scr_hit (line 3)\",\n    \"vls_Object_obj_enemy_Create_0 (line 9)\"\n  ]"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
  }
}

TEST_F(Uncaught, EndingTheGameRunsTheShutdownHookAndExitsWithCodeOne) {
  Val record;
  RaiseRecord(&record);
  // The hook receives the exit code, which the death test reads back from standard error as
  // "shutdown with 1".
  Exception_SetShutdownHook([](int32_t code) {
    fprintf(stderr, "shutdown with %d\n", code);
    throw 5;  // a failing shutdown does not change the exit
  });
  // The call runs in a child process, so this process survives it and can use the same record
  // again below.
  EXPECT_EXIT(Exception_EndGameUncaught(&record.v), ::testing::ExitedWithCode(1), "shutdown with 1");
  g_CommandLine.jsonErrors = true;
  EXPECT_EXIT(Exception_EndGameUncaught(&record.v), ::testing::ExitedWithCode(1), "FATAL ERROR:\n\\{");
  // The hook is global to the process and would otherwise stay installed for later tests.
  Exception_SetShutdownHook(nullptr);
}

}  // namespace
