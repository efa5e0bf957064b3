// The fault handlers on their own: the dump's path is folder, one separator, a fresh UUID and
// ".dmp"; a fault is reported and ends the process with 1, and a fault inside the report itself
// ends it with 1 at once. The faults run in death-test children.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "host/crash/HostCrash.h"

namespace {

int* volatile g_CrashTestNowhere = nullptr;

// A real read of address 0, which the undefined-behaviour checker must not stop before the fault.
__attribute__((no_sanitize("undefined"))) int CrashTest_ReadNowhere() { return *g_CrashTestNowhere; }

void CrashTest_ReportFrames(HostCrashWriter* out) { out->Put("vls_Script_test:3\n"); }

void CrashTest_ReportThatFaults(HostCrashWriter* out) {
  out->Put("before the second fault\n");
  out->PutDecimal(CrashTest_ReadNowhere());
}

TEST(CrashHandlerTest, DumpPathIsFolderOneSeparatorAndAFreshUuid) {
  struct Case {
    const char* folder;
    const char* lead;
  };
  const Case cases[] = {{"dumps", "dumps/"}, {"dumps/", "dumps/"}, {"dumps\\", "dumps\\"}, {"", ""}};
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string previous;
  for (const Case& c : cases) {
    ASSERT_TRUE(HostCrash_PrepareDumpPath(c.folder)) << c.folder;
    const std::string id = HostCrash_Uuid();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_NE(id, previous);
    EXPECT_EQ(std::string(HostCrash_DumpPath()), std::string(c.lead) + id + ".dmp");
    previous = id;
  }
  EXPECT_FALSE(HostCrash_PrepareDumpPath(std::string(kHostCrashPathBytes, 'x').c_str()));
}

TEST(CrashHandlerTest, FaultIsReportedAndEndsTheProcessWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGSEGV, SIGFPE, SIGABRT}) {
    EXPECT_EXIT(
        {
          HostCrashSettings settings;
          settings.report = CrashTest_ReportFrames;
          HostCrash_Install(settings);
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the report goes where the test can match it
          if (signal == SIGSEGV) fprintf(stderr, "%d", CrashTest_ReadNowhere());
          raise(signal);
        },
        ::testing::ExitedWithCode(1),
        "Exception detected during headless!\nVLS stack frame is!\nvls_Script_test:3\nException happened code=")
        << signal;
  }
}

TEST(CrashHandlerTest, FaultInsideTheReportEndsTheProcessWithOneAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HostCrashSettings settings;
        settings.report = CrashTest_ReportThatFaults;
        HostCrash_Install(settings);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "VLS stack frame is!\n$");
}

}  // namespace
