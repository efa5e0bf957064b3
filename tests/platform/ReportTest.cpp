// The platform's report routes, the invariant checks and the stop of a thread that an exception
// escapes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Platform/Assert.h"
#include "Platform/Report.h"
#include "Platform/Thread.h"
#include "ReportCapture.h"

namespace {

TEST(PlatformReport, TextsTakeTheirRouteAndFallBackToStandardError) {
  {
    ReportCapture capture;
    PlatformReport_Error("token %d doesn't exist\n", 4);
    PlatformReport_Debug("restarted %s\n", "incorrectly");
    PlatformReport_Release("Total memory used = %d\n", 12);
    EXPECT_EQ(capture.Of('e'), "token 4 doesn't exist\n");
    EXPECT_EQ(capture.Of('d'), "restarted incorrectly\n");
    EXPECT_EQ(capture.Of('r'), "Total memory used = 12\n");
  }
  // Without a sink (before start-up installs one) every route writes to standard error.
  testing::internal::CaptureStderr();
  PlatformReport_Error("before start-up %d\n", 1);
  PlatformReport_Debug("debug %d\n", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before start-up 1\ndebug 2\n");
  // A sink may leave a route out: that route keeps the default.
  const PlatformReportSink errorsOnly = {[](const char*) {}, nullptr, nullptr};
  PlatformReport_SetSink(&errorsOnly);
  testing::internal::CaptureStderr();
  PlatformReport_Error("swallowed\n");
  PlatformReport_Release("kept\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kept\n");
  PlatformReport_SetSink(nullptr);
}

TEST(PlatformReport, LongTextsAreCutToTheReportBuffer) {
  ReportCapture capture;
  const std::string huge(4 * kPlatformReportBytes, 'x');
  PlatformReport_Error("%s", huge.c_str());
  EXPECT_EQ(capture.Of('e'), std::string(kPlatformReportBytes - 1, 'x'));
}

using PlatformStopDeathTest = ::testing::Test;

TEST_F(PlatformStopDeathTest, CheckStopsWithFileLineAndTheInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int listed = 0;
  EXPECT_DEATH(VL_CHECK(listed == 1), "Vorlane stopped: listed == 1 \\(.*ReportTest\\.cpp:[0-9]+\\)");
  EXPECT_DEATH(VL_CHECK_MSG(listed == 1, "the list lost a member"), "Vorlane stopped: the list lost a member");
  VL_CHECK(listed == 0);  // a kept invariant goes on
#ifdef NDEBUG
  VL_ASSERT(listed == 1);  // release builds do not check stated invariants
#else
  EXPECT_DEATH(VL_ASSERT(listed == 1), "Vorlane stopped: listed == 1");
#endif
}

// Nothing above a thread's entry can handle an exception: the process stops and says which thread.
TEST_F(PlatformStopDeathTest, ExceptionLeavingAThreadEntryStopsWithTheThreadsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](ThreadEntry entry) {
    Thread thread;
    thread.Start(entry, nullptr, "Job Worker Thread", kThreadPriorityNormal);
    thread.Join();
  };
  EXPECT_DEATH(run([](void*) -> int { throw std::runtime_error("ring corrupted"); }),
               "an exception left the thread \"Job Worker Thread\": ring corrupted");
  EXPECT_DEATH(run([](void*) -> int { throw 7; }),
               "an exception left the thread \"Job Worker Thread\": not a standard exception");
}

}  // namespace
