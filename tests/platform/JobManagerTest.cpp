/*
 * Runs real job managers through their life and checks what becomes of each job: queued, refused,
 * held back by a token, run or dropped. Jobs get a pointer to counters or steps on the test's
 * stack, bump them from whichever thread runs them, and the test polls those atomics until the
 * expected number is reached. Pool jobs run on worker threads by themselves, while main-thread
 * jobs move only when the test calls Service. A test that needs its pool jobs done has to wait for
 * them before Shutdown, because jobs still queued at that point are dropped unrun.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <string>

#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "ReportCapture.h"

namespace {

// Polls until the condition holds; a guard against hanging, not a timing requirement.
template <typename F>
bool WaitUntil(F condition) {
  // 20000 rounds of at least one millisecond each, so a condition that is never met fails after
  // twenty seconds or more instead of hanging the run.
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    Thread_Sleep(1);
  }
  // One last look, since the condition may have come true during the final sleep.
  return condition();
}

// Steps from several threads append here under the lock. The counter goes up after the push, so a
// test that has seen the expected count in done can read order without taking the lock.
struct Recorder {
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> done{0};
  void Add(int v) {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(v);
    ++done;
  }
};

// One job's argument. It stays owned by the test and must outlive the job, which writes ranOn into
// it.
struct Step {
  Recorder* recorder;
  int value;
  int sleepMs;
  std::thread::id ranOn;
};

void RecordStep(void* argument) {
  Step* step = static_cast<Step*>(argument);
  step->ranOn = std::this_thread::get_id();
  // The sleep comes before the recording, so a dependent job that wrongly started early would get
  // into the order first and be noticed.
  if (step->sleepMs > 0) Thread_Sleep(step->sleepMs);
  step->recorder->Add(step->value);
}

void CountJob(void* argument) { static_cast<std::atomic<int>*>(argument)->fetch_add(1); }

class JobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_Init();
  }
  // The idle limit is a global that some tests shorten or lengthen; without the reset the change
  // would leak into the tests that follow.
  void TearDown() override { g_JobWorkerIdleLimit = 10000000; }
  // Being a fixture member, the capture outlives the managers local to the test bodies, so their
  // reports reach it to the end.
  ReportCapture reports_;
};

TEST_F(JobManagerTest, PoolIsHardwareThreadsLessTwoAndAtLeastOne) {
  // 16 - 2 = 14 and 4 - 2 = 2; for 2, 1 and 0 threads the subtraction gives zero or less, and the
  // count is raised to 1.
  const int table[][2] = {{4, 2}, {2, 1}, {1, 1}, {0, 1}, {16, 14}};
  for (const auto& row : table) EXPECT_EQ(JobManager_WorkerCount(row[0]), row[1]) << row[0];
  JobManager manager;
  manager.Init();
  EXPECT_EQ(manager.m_workerCount, JobManager_WorkerCount(Thread_HardwareConcurrency()));
  ASSERT_NE(manager.m_mainWorker, nullptr);
  // The main worker stands outside the pool's numbering and has no thread of its own: its jobs run
  // inside Service, on the caller.
  EXPECT_EQ(manager.m_mainWorker->m_index, -1);
  EXPECT_EQ(manager.m_mainWorker->m_threaded, 0);
  for (int i = 0; i < manager.m_workerCount; ++i) {
    EXPECT_EQ(manager.m_workers[i]->m_index, i);
    EXPECT_EQ(manager.m_workers[i]->m_state.load(), kJobWorkerStopped) << "Init starts no thread";
  }
}

// Each allocation of a pool worker's first job refused in turn (the job's record, its dependency
// list, the worker's thread record, the ring): nothing is queued, no exception leaves the call,
// and the worker takes the next job and runs it.
TEST_F(JobManagerTest, ARefusedJobIsNotQueuedAndTheNextOneRuns) {
  const int32_t dependencies[] = {12345};  // no such token: nothing to wait for
  // Each round lets one more allocation through than the last, with a fresh manager so that the
  // worker's first-job allocations happen again. The loop ends at the first round in which AddJob
  // finishes without meeting the refusal, which means every allocation on its path has been
  // refused once.
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 50);
    JobManager manager;
    manager.Init(1);
    std::atomic<int> count{0};
    int64_t id = 0;
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    ASSERT_NO_THROW(id = manager.AddJob(&CountJob, 0, &count, -1, dependencies, 1, false)) << allowed;
    // Read before the refusal is switched off on the next line: a refusal still pending means that
    // AddJob needed no more allocations than were allowed.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) {
      EXPECT_GE(id, 0);
      EXPECT_TRUE(WaitUntil([&] { return count.load() == 1; }));
      break;
    }
    EXPECT_EQ(id, -1) << allowed;
    ASSERT_GE(manager.AddJob(&CountJob, 0, &count, -1, dependencies, 1, false), 0) << allowed;
    EXPECT_TRUE(WaitUntil([&] { return count.load() == 1; })) << allowed;
    manager.Shutdown();
    // Exactly 1 is the second job alone; had the refused job been queued after all, it would have
    // raised the count to 2.
    EXPECT_EQ(count.load(), 1) << allowed << ": the refused job ran";
  }
}

TEST_F(JobManagerTest, PoolJobsAllRunAndShutdownJoinsTheWorkers) {
  JobManager manager;
  manager.Init(3);
  std::atomic<int> count{0};
  constexpr int kJobs = 500;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_GE(manager.AddJob(&CountJob, 0, &count, -1, nullptr, 0, false), 0);
  }
  // Shutdown does not drain the queue, so the total is only certain if all 500 have run before it
  // is called.
  ASSERT_TRUE(WaitUntil([&] { return count.load() == kJobs; }));
  manager.Shutdown();
  EXPECT_EQ(manager.m_workerCount, 0);
  EXPECT_EQ(count.load(), kJobs);
}

TEST_F(JobManagerTest, ShutdownStopsBusyAndIdleWorkers) {
  // With an idle wait this long, a quit request that failed to cut it short would hang the test.
  g_JobWorkerIdleLimit = 600000000;
  JobManager manager;
  manager.Init(2);
  std::atomic<int> count{0};
  manager.AddJob(&CountJob, 0, &count, -1, nullptr, 0, false);
  // One idle worker is enough: a single job need not bring the other one to life.
  ASSERT_TRUE(WaitUntil([&] {
    return manager.m_workers[0]->m_state.load() == kJobWorkerIdle ||
           manager.m_workers[1]->m_state.load() == kJobWorkerIdle;
  }));
  manager.Shutdown();
  EXPECT_EQ(count.load(), 1);
}

struct Chain {
  JobManager* manager;
  std::atomic<int> runs{0};
  std::atomic<int> refused{0};
};

// Each run queues two more, one on the pool and one for the main thread, for as long as the
// manager takes them.
void ChainJob(void* argument) {
  // The pool copy carries the chain on, so three starting jobs make three chains. The main-thread
  // copies only pile up, as the test never calls Service, and leave Shutdown a full queue to drop.
  Chain* chain = static_cast<Chain*>(argument);
  ++chain->runs;
  if (chain->manager->AddJob(&ChainJob, 0, chain, -1, nullptr, 0, false) < 0) ++chain->refused;
  if (chain->manager->AddJob(&ChainJob, 0, chain, -1, nullptr, 0, true) < 0) ++chain->refused;
}

TEST_F(JobManagerTest, ShutdownWhileJobsKeepQueueingJobs) {
  JobManager manager;
  manager.Init(3);
  Chain chain;
  chain.manager = &manager;
  for (int i = 0; i < 3; ++i) manager.AddJob(&ChainJob, 0, &chain, -1, nullptr, 0, false);
  // Waiting for more than 200 runs makes sure that the chains are well under way, so Shutdown
  // meets workers in the middle of queueing.
  ASSERT_TRUE(WaitUntil([&] { return chain.runs.load() > 200; }));
  manager.Shutdown();
  const int runs = chain.runs.load();
  EXPECT_EQ(manager.AddJob(&ChainJob, 0, &chain, -1, nullptr, 0, false), -1);
  // Gives a worker that had escaped the join time to raise the counter before it is compared.
  Thread_Sleep(5);
  EXPECT_EQ(chain.runs.load(), runs) << "nothing runs after shutdown";
}

// A job still queued when the manager shuts down never runs; one that owns its argument frees it
// through its drop, once, and a job that ran or owns nothing is never dropped.
struct DropCounts {
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
};
void CountRun(void* argument) { static_cast<DropCounts*>(argument)->ran.fetch_add(1); }
void CountDrop(void* argument) { static_cast<DropCounts*>(argument)->dropped.fetch_add(1); }

// Five jobs share withDrop: one is run by Service, three more are queued with AddJob and one with
// JobManager_HandBack, which leaves 3 + 1 = 4 to drop. The job without a drop function is
// discarded too, but touches neither of its counters.
TEST_F(JobManagerTest, ShutdownFreesTheArgumentOfEachJobItDropsUnrunThroughItsDrop) {
  JobManager manager;
  manager.Init(1);
  DropCounts withDrop;
  DropCounts withoutDrop;
  ASSERT_GE(manager.AddJob(&CountRun, 0, &withDrop, -1, nullptr, 0, true, &CountDrop), 0);
  manager.Service(0, 0);  // runs the first: it is no longer the manager's to drop
  for (int i = 0; i < 3; ++i) ASSERT_GE(manager.AddJob(&CountRun, 0, &withDrop, -1, nullptr, 0, true, &CountDrop), 0);
  ASSERT_TRUE(JobManager_HandBack(&manager, &CountRun, &withDrop, &CountDrop));
  ASSERT_GE(manager.AddJob(&CountRun, 0, &withoutDrop, -1, nullptr, 0, true), 0);
  manager.Shutdown();
  EXPECT_EQ(withDrop.ran.load(), 1);
  EXPECT_EQ(withDrop.dropped.load(), 4);
  EXPECT_EQ(withoutDrop.ran.load(), 0);
  EXPECT_EQ(withoutDrop.dropped.load(), 0);
}

TEST_F(JobManagerTest, NullFunctionAndUninitialisedManagerGiveMinusOne) {
  JobManager manager;
  // A valid function is passed here, so the refusal comes from the missing Init; the two calls
  // after Init fail on the null function, for the pool and for the main thread alike.
  EXPECT_EQ(manager.AddJob(&CountJob, 0, nullptr, -1, nullptr, 0, false), -1);
  manager.Init(1);
  EXPECT_EQ(manager.AddJob(nullptr, 0, nullptr, -1, nullptr, 0, false), -1);
  EXPECT_EQ(manager.AddJob(nullptr, 0, nullptr, -1, nullptr, 0, true), -1);
}

TEST_F(JobManagerTest, MainThreadJobsRunInOrderOnTheCallerWithinService) {
  JobManager manager;
  manager.Init(1);
  Recorder recorder;
  constexpr int kJobs = 21;  // enough to grow the ring of eight twice
  std::vector<Step> steps(kJobs);
  int64_t lastId = 0;
  for (int i = 0; i < kJobs; ++i) {
    steps[i] = {&recorder, i, 0, {}};
    const int64_t id = manager.AddJob(&RecordStep, 0, &steps[i], -1, nullptr, 0, true);
    // Ids rise strictly in queueing order, and as lastId starts at 0 the first one must already be
    // positive.
    EXPECT_GT(id, lastId);
    lastId = id;
    if (i == 5) manager.Service(0, 0);  // leave the ring's head mid-way so that growth must unwrap
  }
  while (manager.m_mainWorker->m_queued.load() > 0) manager.Service(1000, 0);
  ASSERT_EQ(recorder.order.size(), size_t(kJobs));
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(recorder.order[i], i);
    EXPECT_EQ(steps[i].ranOn, std::this_thread::get_id());
  }
  // Six jobs were queued when Service ran at i == 5, and it can have taken at most those six. At
  // least 21 - 6 = 15 were therefore waiting together at the end of the loop.
  EXPECT_GE(manager.m_mainWorker->m_highWater, kJobs - 6);
}

TEST_F(JobManagerTest, ServiceRunsAtLeastOneJobOnAZeroBudgetAndReturnsTheRest) {
  JobManager manager;
  manager.Init(1);
  std::atomic<int> count{0};
  manager.AddJob(&CountJob, 0, &count, -1, nullptr, 0, true);
  manager.AddJob(&CountJob, 0, &count, -1, nullptr, 0, true);
  EXPECT_EQ(manager.Service(0, 0), 0);
  // A zero budget guarantees one job but does not forbid the second, so the exact count is checked
  // only after the next call.
  EXPECT_GE(count.load(), 1);
  const int64_t left = manager.Service(1000000, 0);
  EXPECT_EQ(count.load(), 2);
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 1000000);
}

// The blocked job is at the head of the queue. Service has to pass over it, run the free one and
// keep the blocked one queued until the token's last reference goes, which gives the order 2, 1.
TEST_F(JobManagerTest, DependentJobWaitsForTokenWhileJobsBehindItRun) {
  JobManager manager;
  manager.Init(1);
  Recorder recorder;
  const int32_t token = manager.NewTaskToken();
  Step blocked{&recorder, 1, 0, {}}, free{&recorder, 2, 0, {}};
  manager.AddJob(&RecordStep, 0, &blocked, -1, &token, 1, true);
  manager.AddJob(&RecordStep, 0, &free, -1, nullptr, 0, true);
  manager.Service(2000, 0);
  ASSERT_EQ(recorder.order, std::vector<int>{2});
  EXPECT_EQ(manager.m_mainWorker->m_queued.load(), 1);
  manager.ReleaseTaskToken(token);
  manager.Service(0, 0);
  EXPECT_EQ(recorder.order, (std::vector<int>{2, 1}));
}

TEST_F(JobManagerTest, JobHoldingATokenRunsBeforeJobsThatDependOnIt) {
  JobManager manager;
  manager.Init(4);
  for (int round = 0; round < 20; ++round) {
    Recorder recorder;
    const int32_t token = manager.NewTaskToken();
    Step first{&recorder, 1, 5, {}}, second{&recorder, 2, 0, {}}, third{&recorder, 3, 0, {}};
    // The token is passed as the one this job holds, not as a dependency. The job keeps its own
    // reference until it has run, so the test can give up its own straight away.
    manager.AddJob(&RecordStep, 0, &first, token, nullptr, 0, false);
    manager.ReleaseTaskToken(token);  // only the job keeps it alive now
    manager.AddJob(&RecordStep, 0, &second, -1, &token, 1, false);
    // The same token listed twice must count as one that ends, not leave the job waiting for a
    // second release.
    const int32_t both[] = {token, token};
    manager.AddJob(&RecordStep, 0, &third, -1, both, 2, true);
    ASSERT_TRUE(WaitUntil([&] {
      // The third job is a main-thread job, so it can only finish if the polling itself calls
      // Service.
      manager.Service(0, 0);
      return recorder.done.load() == 3;
    }));
    // Only the first place is fixed: the second and third jobs run on different threads and may
    // finish either way round.
    EXPECT_EQ(recorder.order[0], 1) << "round " << round;
  }
  EXPECT_EQ(reports_.Of('e'), "");
}

TEST_F(JobManagerTest, TokenMisuseIsReported) {
  JobManager manager;
  manager.Init(1);
  // A new token starts with one reference, held by its creator. Acquire makes it two, two releases
  // bring it to zero and remove it, and the third release finds nothing.
  const int32_t first = manager.NewTaskToken();
  EXPECT_EQ(manager.NewTaskToken(), first + 1);
  manager.AcquireTaskToken(first);
  manager.ReleaseTaskToken(first);
  manager.ReleaseTaskToken(first);
  EXPECT_EQ(reports_.Of('e'), "") << "two references, two releases";
  manager.ReleaseTaskToken(first);
  EXPECT_EQ(reports_.Of('e'), "JobManager::ReleaseTaskToken() - token 0 doesn't exist\n");
  reports_.Clear();
  manager.AcquireTaskToken(77);
  EXPECT_EQ(reports_.Of('e'), "JobManager::AcquireTaskToken() - token 77 doesn't exist\n");
}

TEST_F(JobManagerTest, IdleWorkerExitsAndTheNextJobRestartsIt) {
  g_JobWorkerIdleLimit = 20000;
  JobManager manager;
  manager.Init(1);
  JobWorker* worker = manager.m_workers[0];
  std::atomic<int> count{0};
  for (int round = 1; round <= 3; ++round) {
    manager.AddJob(&CountJob, 0, &count, -1, nullptr, 0, false);
    ASSERT_TRUE(WaitUntil([&] { return count.load() == round; }));
    // An idle worker ends its thread but stays in the exited state until someone reaps it. Round 1
    // leaves that to the AddJob of round 2, round 2 lets Service do it, and round 3 therefore
    // starts from a stopped worker.
    ASSERT_TRUE(WaitUntil([&] { return worker->m_state.load() == kJobWorkerExited; }));
    if (round == 2) {  // the frame service reaps it; otherwise the next job does
      manager.Service(0, 0);
      EXPECT_EQ(worker->m_state.load(), kJobWorkerStopped);
    }
  }
}

TEST_F(JobManagerTest, JobsQueuedWhileWorkersComeAndGoAllRun) {
  // Idle limit short enough that workers keep stopping between bursts.
  g_JobWorkerIdleLimit = 1000;
  JobManager manager;
  manager.Init(2);
  std::atomic<int> count{0};
  int queued = 0;
  for (int burst = 0; burst < 200; ++burst) {
    // Bursts of 1, 2 and 3 jobs in turn, 399 over the 200 bursts. The pauses between them vary as
    // well, so jobs arrive at workers that are running, waiting or just leaving.
    for (int i = 0; i <= burst % 3; ++i, ++queued) manager.AddJob(&CountJob, 0, &count, -1, nullptr, 0, false);
    Timing_Sleep(burst % 4 * 500, false);
    manager.Service(0, burst);
  }
  // A job handed to a worker at the moment it gives up waiting must not be stranded; a single lost
  // one keeps the count below queued and fails here.
  ASSERT_TRUE(WaitUntil([&] { return count.load() == queued; }));
}

}  // namespace
