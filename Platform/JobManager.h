// JobManager: short native jobs (texture decoding, file loads, zip work, image decoding) on a pool
// of worker threads, plus one worker whose jobs run on the main thread inside the frame's idle
// wait.
//
// Owns: the workers and their job rings, the worker threads, and the task tokens: reference-
// counted ids that stay alive while jobs hold them. A job that depends on tokens waits in its
// ring until every one of them has been released; jobs behind it still run.
// Does not: order jobs across workers, cancel jobs, or use the script random generator.
// Threads and locks: any thread may queue jobs and use tokens. Lock order: a worker thread's wake
// lock, then that worker's "JobWorker" lock, then the manager's "JobManager" lock (taken for the
// dependency test). Token acquisition takes "JobManager" alone, before any worker lock. Queued
// count, state and current job are atomics that may be read without locks. Token faults are
// reported through the platform report sink, from whichever thread made them.
// Lifecycle of a pool worker: 0 no thread -> 1 running when a job starts its thread -> 2 idle when
// its ring is empty -> 1 when a job arrives; after ten seconds idle 3 stopping -> 4 exited ->
// 0 when the next job or the frame service joins the thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Hash.h"
#include "Platform/Mutex.h"

class Thread;
class JobManager;

using JobFunction = void (*)(void* argument);

enum JobWorkerState : int32_t {
  kJobWorkerStopped = 0,
  kJobWorkerRunning = 1,
  kJobWorkerIdle = 2,
  kJobWorkerStopping = 3,
  kJobWorkerExited = 4,
};

struct Job {
  int64_t id;
  JobFunction function;
  int64_t reserved;  // carried, never used by the run
  void* argument;
  int32_t token;  // released when the job has run; -1 none
  int32_t* dependencies;
  int32_t dependencyCount;
  JobFunction drop;  // frees the argument of a job dropped unrun at shutdown; null: it owns nothing
};

class JobWorker {
 public:
  JobWorker(JobManager* manager, int32_t index, bool threaded);
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Queues a job; acquires its token and copies its dependency list. -1 for a null function.
  int64_t AddJob(JobFunction function, int64_t reserved, void* argument, int32_t token,
                 const int32_t* dependencies, int32_t dependencyCount, JobFunction drop = nullptr);
  // One turn of the worker's loop: run one job, or go idle (waiting for a wake on a thread).
  void RunOnce();
  // Runs the first runnable job; false when jobs are queued but none may run yet.
  bool RunOneJob();
  // Joins an exited thread so that the worker is back in state 0 (frame service, shutdown).
  void ReapExited();
  // Asks the thread to quit and joins it (shutdown). Unrun jobs are dropped when the worker is
  // deleted, each argument freed by the job's drop function when it has one.
  void Stop();

  int32_t m_threaded;
  // Made with the first job and kept for the worker's life: the wake lock in it must outlive
  // every caller that may be blocked on it, so restarts reuse it.
  std::atomic<Thread*> m_thread{nullptr};
  Job** m_ring;
  int32_t m_head = 0;
  int32_t m_tail = 0;
  std::atomic<int32_t> m_queued{0};
  int32_t m_capacity;
  int32_t m_highWater = 0;
  int32_t m_index;
  std::atomic<int32_t> m_state{kJobWorkerStopped};
  std::atomic<int64_t> m_currentJob{-1};
  Mutex m_lock{"JobWorker"};
  int64_t m_idleSince = -1;
  JobManager* m_manager;
  Mutex m_termMutex{"TermMutex"};

 private:
  Thread* LockForQueue();
  void UnlockForQueue(Thread* thread);
  bool GrowRing();  // false when refused: the ring stays as it was
  void StartThread(Thread*& spare);
  bool IsRunnable(const Job* job);
};

class JobManager {
 public:
  JobManager();
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // Makes the pool (hardware threads less two, at least one, unless a count is given) and the
  // main-thread worker. Starts no thread.
  void Init(int32_t workerCount = -1);
  void StartupHook();
  // Stops and joins every worker thread and frees the workers; unrun jobs are dropped. From its
  // start AddJob answers -1.
  void Shutdown();

  // Queues the job on the main-thread worker (when asked, or without a pool), else on an idle
  // worker or the one with the fewest jobs among up to eight looked at. The job id, or -1 when
  // the function is null, the manager is not running (before Init, during Shutdown) or the job's
  // record or room in the queue was refused (reported; nothing queued, no token taken). A worker
  // whose hand-back to the main thread is refused so never runs that job in the main thread's
  // place: it frees what it owns and drops the rest (JobManager_HandBack). `drop`, when given,
  // frees the argument of a job that shutdown drops unrun (it runs on the thread that shuts down
  // and must not throw); a job refused here is the caller's still.
  int64_t AddJob(JobFunction function, int64_t reserved, void* argument, int32_t token,
                 const int32_t* dependencies, int32_t dependencyCount, bool onMainThread,
                 JobFunction drop = nullptr);

  // A new token; the caller holds its first reference.
  int32_t NewTaskToken();
  void AcquireTaskToken(int32_t token);
  void ReleaseTaskToken(int32_t token);
  // Whether any of the tokens is still alive.
  bool AnyTokenAlive(const int32_t* tokens, int32_t count);

  // Runs main-thread jobs until none is queued or the budget (microseconds) has passed (at least
  // one runs when any is queued), looks after one pool worker chosen by the main loop's frame
  // count, and answers the microseconds of the budget left (0 or more).
  int64_t Service(int64_t budget, int64_t frame);

  JobWorker** m_workers = nullptr;
  int32_t m_workerCount = 0;
  JobWorker* m_mainWorker = nullptr;
  int32_t m_nextToken = 0;
  CHashMap<int32_t, int32_t> m_tokens;
  Mutex m_lock{"JobManager"};
  std::atomic<bool> m_shuttingDown{false};
};

// Starts a job on a worker of the manager, or runs it at once on the calling thread when none
// takes it (no manager, or one not running).
void JobManager_Start(JobManager* manager, JobFunction function, void* argument, JobFunction drop = nullptr);

// Hands a job's main-thread end (posting its event, writing its result) to the main-thread worker
// of the manager, or runs it at once on the main thread itself (no manager, or one that refused).
// Off the main thread a refusal means the manager is shutting down: answers false without running
// the function, and the caller frees what it owns and drops the rest.
bool JobManager_HandBack(JobManager* manager, JobFunction function, void* argument, JobFunction drop = nullptr);

// Pool size for a machine: hardware threads less two, at least one.
int32_t JobManager_WorkerCount(int hardwareThreads);

extern JobManager* g_JobManager;           // made by start-up
extern int64_t g_JobWorkerIdleLimit;       // microseconds idle before a worker thread exits
extern std::atomic<int64_t> g_JobWorkerStartMicros;  // time the last worker thread start took
