// Jobs whose worker part hands their end back to the main thread, caught by the job manager's
// shutdown while the worker part still runs: the manager refuses the hand-back, and the worker
// must not do the main thread's part in its place (make and release script strings, post the
// event, let go of a collector root). It frees what it owns and drops the rest. An event posted
// from the worker shows in every build, and the Debug builds stop at the assertion on a shared
// string released off the main thread; in the sanitizer build the leak check sees a job the worker
// dropped without freeing it.
#include <atomic>
#include <thread>

#include "Files/Code/Code_Console.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_File.h"
#include "Files/Networking/HttpRequest.h"
#include "Platform/JobManager.h"
#include "builtins/BuiltinTestKit.h"
#include "files/FilesTestKit.h"
#include "tests/TestDeadline.h"

namespace job_handback_test {
namespace {

// The debug console of these tests. A line from a job worker waits in it until the job manager
// has begun to shut down: the job that writes it (the failed open of an archive, the missing
// source of a save) is then still running when the manager starts refusing jobs, as a job caught
// by the end of the game is.
class ShutdownGateConsole : public tagIConsole {
 public:
  explicit ShutdownGateConsole(const JobManager* manager) : manager_(manager) {}
  bool Available() override { return true; }
  char* Output(const char*, ...) override {
    if (std::this_thread::get_id() == main_) return nullptr;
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
};

double StartUnzipOfMissingArchive(const RValue&) {
  BuiltinCall unzip;
  return RValue_RealOf(&unzip.Text("none.zip").Text("out").RunByName("zip_unzip_async"));
}

double StartSaveOfMissingSource(const RValue& zip) {
  BuiltinCall add;
  add.Value(zip).Text("in/gone.txt").Text("gone.txt").RunByName("zip_add_file");
  BuiltinCall save;
  return RValue_RealOf(&save.Value(zip).Text("made.zip").RunByName("zip_save"));
}

constexpr HandBackCase kHandBackCases[] = {
    {"unzip", StartUnzipOfMissingArchive},
    {"zip save", StartSaveOfMissingSource},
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

    GC_RemoveRoot(zip.pObj);
    RValue_Free(&zip);
    LoadSave_FreeAllRequests();
  }
}

}  // namespace
}  // namespace job_handback_test
