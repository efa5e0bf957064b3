// Jobs whose worker part hands their end back to the main thread, caught by the job manager's
// shutdown while the worker part still runs: the manager refuses the hand-back, and the worker
// must not do the main thread's part in its place (make and release script strings, post the
// event, let go of a collector root). It frees what it owns and drops the rest, and an unzip whose
// archive was read says that the job to write its files could not be started. An event posted
// from the worker shows in every build, and the Debug builds stop at the assertion on a shared
// string released off the main thread; in the sanitizer build the leak check sees a job the worker
// dropped without freeing it.
#include <zip.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "Files/Code/Code_Console.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_File.h"
#include "Files/Networking/HttpRequest.h"
#include "Platform/JobManager.h"
#include "builtins/BuiltinTestKit.h"
#include "files/FilesTestKit.h"
#include "ConsoleCapture.h"
#include "tests/TestDeadline.h"

namespace job_handback_test {
namespace {

// The debug console of these tests. A line from a job worker waits in it until the job manager
// has begun to shut down: the job that writes it (the failed open of an archive, a suspicious
// entry, the missing source of a save) is then still running when the manager starts refusing
// jobs, as a job caught by the end of the game is. The workers' lines are kept.
class ShutdownGateConsole : public TestConsoleCapture {
 public:
  explicit ShutdownGateConsole(const JobManager* manager) : manager_(manager) {}
  char* Output(const char* format, ...) override {
    if (std::this_thread::get_id() == main_) return nullptr;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Keep(line);
    entered = true;
    while (!manager_->m_shuttingDown.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return nullptr;
  }

  std::atomic<bool> entered{false};

 private:
  const JobManager* manager_;
  const std::thread::id main_ = std::this_thread::get_id();
};

class JobHandBackTest : public files_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    if (Function_FindBuiltIn("zip_save") < 0) File_InitFunctions();
    LoadSave_FreeAllRequests();
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &gate_;
  }
  void TearDown() override {
    manager_.Shutdown();
    g_JobManager = nullptr;
    g_DebugConsole = savedDebug_;
    LoadSave_FreeAllRequests();
    Function_FreeTable();
    FilesTest::TearDown();
  }

  JobManager manager_;
  ShutdownGateConsole gate_{&manager_};
  tagIConsole* savedDebug_ = nullptr;
};

struct HandBackCase {
  const char* name;
  // Starts the job with the zip object (for the kinds that need one); answers the request id.
  double (*start)(const RValue& zip);
  // The archive that the worker's line on the refusal names (in the game's folder), or null when
  // it says nothing of the refusal (it has reported the job's failure already).
  const char* refusedArchive;
};

double StartUnzipOfMissingArchive(const RValue&) {
  BuiltinCall unzip;
  return RValue_RealOf(&unzip.Text("none.zip").Text("out").RunByName("zip_unzip_async"));
}

// The suspicious entry's line holds the worker until the shutdown; the good entry is written.
double StartUnzipOfArchive(const RValue&) {
  int error = 0;
  zip_t* archive = zip_open("pack.zip", ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return -1;
  static const char kText[] = "alpha";
  for (const char* name : {"a.txt", "../evil.txt"}) {
    zip_file_add(archive, name, zip_source_buffer(archive, kText, sizeof kText - 1, 0), ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(archive) != 0) return -1;
  BuiltinCall unzip;
  return RValue_RealOf(&unzip.Text("pack.zip").Text("out").RunByName("zip_unzip_async"));
}

double StartSaveOfMissingSource(const RValue& zip) {
  BuiltinCall add;
  add.Value(zip).Text("in/gone.txt").Text("gone.txt").RunByName("zip_add_file");
  BuiltinCall save;
  return RValue_RealOf(&save.Value(zip).Text("made.zip").RunByName("zip_save"));
}

constexpr HandBackCase kHandBackCases[] = {
    {"unzip of a missing archive", StartUnzipOfMissingArchive, nullptr},
    {"unzip", StartUnzipOfArchive, "pack.zip"},
    {"zip save", StartSaveOfMissingSource, nullptr},
};

TEST_F(JobHandBackTest, AWorkerWhoseHandBackIsRefusedAtShutdownLeavesTheMainThreadsPartUndone) {
  for (const HandBackCase& c : kHandBackCases) {
    SCOPED_TRACE(c.name);
    manager_.Init(1);
    g_JobManager = &manager_;
    gate_.entered = false;
    BuiltinCall create;
    RValue zip;
    RValue_InitUndefined(&zip);
    RValue_Assign(&zip, &create.RunByName("zip_create"));
    GC_AddRoot(zip.pObj);

    EXPECT_GE(c.start(zip), 0.0);
    ASSERT_TRUE(testdeadline::WaitUntil([&] { return gate_.entered.load(); })) << testdeadline::WaitedText();
    manager_.Shutdown();  // joins the worker, which finishes its job meanwhile
    g_JobManager = nullptr;
    EXPECT_EQ(g_HttpRequestList, nullptr) << "the worker posted the event in the main thread's place";
    const std::string lines = gate_.Take();
    if (c.refusedArchive != nullptr) {
      EXPECT_NE(lines.find("Unable to start job to write files from zip " + game_ + c.refusedArchive + "\n"),
                std::string::npos)
          << lines;
    } else {
      EXPECT_EQ(lines.find("Unable to start job"), std::string::npos) << lines;
    }

    GC_RemoveRoot(zip.pObj);
    RValue_Free(&zip);
    LoadSave_FreeAllRequests();
  }
}

}  // namespace
}  // namespace job_handback_test
