// JobManager: worker rings, worker threads and task tokens.
#include "Platform/JobManager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "Platform/MemoryManager.h"
#include "Platform/Report.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {
constexpr const char* kJobSource = "Platform/JobManager";
constexpr int32_t kJobRingCapacity = 8;
constexpr int32_t kJobTokenMapCapacity = 8;
constexpr int32_t kJobMaxWorkersLooked = 8;
constexpr int32_t kJobReservedThreads = 2;
constexpr int64_t kJobBlockedPollMicros = 250;
constexpr int64_t kJobDefaultIdleLimit = 10000000;
constexpr size_t kJobReportBytes = 256;

std::atomic<int64_t> g_jobNextId{0};

int JobWorker_ThreadMain(void* argument) {
  Thread* thread = static_cast<Thread*>(argument);
  JobWorker* worker = static_cast<JobWorker*>(thread->m_argument);
  while (!thread->QuitRequested()) worker->RunOnce();
  worker->m_state = kJobWorkerExited;
  return 0;
}

void Job_Free(Job* job) {
  MemoryManager_Free(job->dependencies);
  MemoryManager_Free(job);
}
}  // namespace

JobManager* g_JobManager = nullptr;
int64_t g_JobWorkerIdleLimit = kJobDefaultIdleLimit;
std::atomic<int64_t> g_JobWorkerStartMicros{0};

int32_t JobManager_WorkerCount(int hardwareThreads) {
  return std::max(1, hardwareThreads - kJobReservedThreads);
}

// ---- JobWorker ----

JobWorker::JobWorker(JobManager* manager, int32_t index, bool threaded)
    : m_threaded(threaded ? 1 : 0), m_capacity(kJobRingCapacity), m_index(index), m_manager(manager) {
  m_ring = static_cast<Job**>(
      MemoryManager_Alloc(sizeof(Job*) * size_t(m_capacity), kJobSource, __LINE__, true));
}

JobWorker::~JobWorker() {
  Stop();
  while (m_head != m_tail) {
    Job* dropped = m_ring[m_head];
    if (dropped->drop != nullptr) dropped->drop(dropped->argument);
    Job_Free(dropped);
    m_head = (m_head + 1) % m_capacity;
  }
  delete m_thread.load();
  MemoryManager_Free(m_ring);
}

// Takes the wake lock of the worker's thread (when it has one) and then the worker lock. The
// thread object appears once, under the worker lock; a caller that saw none before it appeared
// starts over, so that nobody holding the worker lock ever reaches for a wake lock it lacks.
Thread* JobWorker::LockForQueue() {
  for (;;) {
    Thread* thread = m_thread.load();
    if (thread) thread->Lock();
    m_lock.Lock();
    if (m_thread.load() == thread) return thread;
    m_lock.Unlock();
    if (thread) thread->Unlock();
  }
}

void JobWorker::UnlockForQueue(Thread* thread) {
  m_lock.Unlock();
  if (thread) thread->Unlock();
}

// Keeps the ring's order: a wrapped run [0, tail) moves up behind the old end. False, the ring as
// it was, when the larger ring is refused.
bool JobWorker::GrowRing() {
  const int32_t oldCapacity = m_capacity;
  const int32_t newCapacity = oldCapacity == 0 ? 2 : oldCapacity * 2;
  auto* grown = static_cast<Job**>(
      MemoryManager_Realloc(m_ring, sizeof(Job*) * size_t(newCapacity), kJobSource, __LINE__, true));
  if (grown == nullptr) return false;
  m_ring = grown;
  if (m_tail < m_head) {
    memmove(m_ring + oldCapacity, m_ring, sizeof(Job*) * size_t(m_tail));
    m_tail += oldCapacity;
  }
  m_capacity = newCapacity;
  return true;
}

// Called with the worker lock held and no thread running. Once shutdown has begun no thread
// starts, so that the threads it has joined stay joined. `spare` is the thread record the caller
// made before it took the lock, for a worker that has none yet; it is taken when it is used.
void JobWorker::StartThread(Thread*& spare) {
  if (m_manager->m_shuttingDown.load()) return;
  Thread* thread = m_thread.load();
  if (thread && thread->m_hasHandle) {
    PlatformReport_Debug("Job worker thread %d being restarted incorrectly\n", m_index);
    thread->RequestQuit();
    thread->Join();
  }
  if (!thread) {
    if (spare == nullptr) return;  // not made: the job waits for the next one's start
    thread = spare;
    spare = nullptr;
    thread->m_termMutex = &m_termMutex;
    m_thread = thread;
  }
  thread->m_quitRequested = false;
  const int64_t start = Timing_Time();
  m_state = kJobWorkerRunning;
  if (!thread->Start(&JobWorker_ThreadMain, this, "Job Worker Thread", kThreadPriorityNormal)) {
    m_state = kJobWorkerStopped;
  }
  g_JobWorkerStartMicros = Timing_Time() - start;
}

int64_t JobWorker::AddJob(JobFunction function, int64_t reserved, void* argument, int32_t token,
                          const int32_t* dependencies, int32_t dependencyCount, JobFunction drop) {
  if (function == nullptr) return -1;
  // A refused record is no job: nothing is queued and the token is not taken (the allocator has
  // reported the refusal).
  Job* job = static_cast<Job*>(MemoryManager_Alloc(sizeof(Job), kJobSource, __LINE__, true));
  if (job == nullptr) return -1;
  job->id = g_jobNextId.fetch_add(1) + 1;
  job->function = function;
  job->reserved = reserved;
  job->argument = argument;
  job->token = token >= 0 ? token : -1;
  job->dependencies = nullptr;
  job->dependencyCount = 0;
  job->drop = drop;
  if (dependencies != nullptr && dependencyCount > 0) {
    const size_t bytes = sizeof(int32_t) * size_t(dependencyCount);
    job->dependencies = static_cast<int32_t*>(MemoryManager_Alloc(bytes, kJobSource, __LINE__, false));
    if (job->dependencies == nullptr) {
      Job_Free(job);
      return -1;
    }
    memcpy(job->dependencies, dependencies, bytes);
    job->dependencyCount = dependencyCount;
  }
  // The worker's thread record is made before the queue's lock is taken, where a refusal would
  // unwind with the lock held: refused, nothing is queued. Once made it stays with the worker.
  Thread* spare = nullptr;
  if (m_threaded && m_thread.load() == nullptr) {
    spare = new (std::nothrow) Thread;
    if (spare == nullptr || !spare->MakeWakeRecord()) {
      delete spare;
      Job_Free(job);
      return -1;
    }
  }
  if (token >= 0) m_manager->AcquireTaskToken(token);
  const int64_t id = job->id;

  while (m_state.load() == kJobWorkerStopping) std::this_thread::yield();
  Thread* locked = LockForQueue();
  if (m_queued.load() >= m_capacity - 1 && !GrowRing()) {
    UnlockForQueue(locked);
    delete spare;
    if (token >= 0) m_manager->ReleaseTaskToken(token);
    Job_Free(job);
    return -1;
  }
  m_ring[m_tail] = job;
  m_tail = (m_tail + 1) % m_capacity;
  const int32_t queued = m_queued.fetch_add(1) + 1;
  m_highWater = std::max(m_highWater, queued);

  // A thread that decided to stop (it found the ring empty just before this job came) leaves its
  // loop without looking again: join it and start afresh, or the job would wait for the next one.
  int32_t state = m_state.load();
  if (state == kJobWorkerStopping || state == kJobWorkerExited) {
    if (locked) locked->Join();
    m_state = kJobWorkerStopped;
    state = kJobWorkerStopped;
  }
  if (state == kJobWorkerIdle && locked) {
    locked->Wake();
  } else if (state == kJobWorkerStopped && m_threaded) {
    StartThread(spare);
  }
  UnlockForQueue(locked);
  delete spare;  // another caller's record came first, or none was needed
  return id;
}

bool JobWorker::IsRunnable(const Job* job) {
  if (job->dependencyCount == 0) return true;
  return !m_manager->AnyTokenAlive(job->dependencies, job->dependencyCount);
}

bool JobWorker::RunOneJob() {
  if (m_queued.load() == 0) return true;
  m_lock.Lock();
  int32_t i = m_head;
  for (;;) {
    if (i == m_tail) {
      m_lock.Unlock();
      return false;
    }
    if (IsRunnable(m_ring[i])) break;
    i = (i + 1) % m_capacity;
  }
  Job* job = m_ring[i];
  if (i != m_head) m_ring[i] = m_ring[m_head];
  m_ring[m_head] = nullptr;
  m_head = (m_head + 1) % m_capacity;
  // Named as current before it leaves the count, so that a worker never looks idle with a job taken.
  m_currentJob = job->id;
  m_queued.fetch_sub(1);
  m_lock.Unlock();

  job->function(job->argument);
  if (job->token != -1) m_manager->ReleaseTaskToken(job->token);
  m_currentJob = -1;
  Job_Free(job);
  return true;
}

void JobWorker::RunOnce() {
  if (m_queued.load() > 0) {
    m_state = kJobWorkerRunning;
    if (!RunOneJob() && m_threaded) Timing_Sleep(kJobBlockedPollMicros, false);
    return;
  }
  // Only the worker's own thread runs this with a thread; the main worker has none.
  Thread* thread = m_threaded ? m_thread.load() : nullptr;
  if (thread) thread->Lock();
  m_lock.Lock();
  const bool empty = m_queued.load() == 0;
  if (empty) {
    const int64_t now = Timing_Time();
    if (m_state.load() != kJobWorkerIdle) {
      m_idleSince = now;
      m_state = kJobWorkerIdle;
    } else if (now - m_idleSince >= g_JobWorkerIdleLimit && thread) {
      m_state = kJobWorkerStopping;
      thread->RequestQuit();
      m_lock.Unlock();
      thread->Unlock();
      return;
    }
  }
  m_lock.Unlock();
  if (!thread) return;
  // The wake lock is still held, so a job queued from here on wakes this wait; a job queued
  // before it, or a quit request, is seen now instead of after the wait.
  if (empty && m_state.load() == kJobWorkerIdle && !thread->QuitRequested()) {
    thread->WaitForWake(g_JobWorkerIdleLimit);
  } else {
    thread->Unlock();
  }
}

void JobWorker::ReapExited() {
  Thread* locked = LockForQueue();
  if (m_state.load() == kJobWorkerExited) {
    if (locked) locked->Join();
    m_state = kJobWorkerStopped;
  }
  UnlockForQueue(locked);
}

// The thread object and its wake lock stay until the worker is deleted: a job still running on
// another worker may be waiting for that lock.
void JobWorker::Stop() {
  Thread* thread = m_thread.load();
  if (thread) {
    thread->RequestQuit();
    thread->Join();
  }
  m_state = kJobWorkerStopped;
}

// ---- JobManager ----

JobManager::JobManager() { m_tokens.Reset(kJobTokenMapCapacity); }

JobManager::~JobManager() {
  Shutdown();
  m_tokens.Release();
}

void JobManager::Init(int32_t workerCount) {
  Shutdown();
  m_shuttingDown = false;
  if (workerCount < 1) workerCount = JobManager_WorkerCount(Thread_HardwareConcurrency());
  m_workerCount = workerCount;
  m_workers = static_cast<JobWorker**>(
      MemoryManager_Alloc(sizeof(JobWorker*) * size_t(workerCount), kJobSource, __LINE__, true));
  for (int32_t i = 0; i < workerCount; ++i) m_workers[i] = new JobWorker(this, i, true);
  m_mainWorker = new JobWorker(this, -1, false);
  m_lock.Lock();
  m_nextToken = 0;
  m_tokens.Release();
  m_tokens.Reset(kJobTokenMapCapacity);
  m_lock.Unlock();
}

void JobManager::StartupHook() {}

// Jobs may queue jobs: every thread is stopped before any worker is freed, and from the start
// no job is accepted and no thread starts, so nothing runs once the threads are joined.
void JobManager::Shutdown() {
  m_shuttingDown = true;
  for (int32_t i = 0; i < m_workerCount; ++i) m_workers[i]->Stop();
  for (int32_t i = 0; i < m_workerCount; ++i) delete m_workers[i];
  MemoryManager_Free(m_workers);
  m_workers = nullptr;
  m_workerCount = 0;
  delete m_mainWorker;
  m_mainWorker = nullptr;
}

int64_t JobManager::AddJob(JobFunction function, int64_t reserved, void* argument, int32_t token,
                           const int32_t* dependencies, int32_t dependencyCount, bool onMainThread,
                           JobFunction drop) {
  if (m_mainWorker == nullptr || m_shuttingDown.load()) return -1;
  JobWorker* target = nullptr;
  if (m_workerCount == 0 || onMainThread) {
    target = m_mainWorker;
  } else {
    const int32_t looked = std::min(m_workerCount, kJobMaxWorkersLooked);
    JobWorker* fewest = nullptr;
    int32_t fewestQueued = INT32_MAX;
    for (int32_t k = 0; k < looked; ++k) {
      JobWorker* worker = m_workers[m_workerCount <= kJobMaxWorkersLooked ? k : rand() % m_workerCount];
      const int32_t queued = worker->m_queued.load();
      if (queued == 0 && worker->m_state.load() == kJobWorkerIdle) {
        target = worker;
        break;
      }
      if (queued < fewestQueued) {
        fewest = worker;
        fewestQueued = queued;
      }
    }
    if (target == nullptr) target = fewest;
  }
  return target->AddJob(function, reserved, argument, token, dependencies, dependencyCount, drop);
}

int32_t JobManager::NewTaskToken() {
  m_lock.Lock();
  const int32_t token = m_nextToken;
  m_nextToken = token == INT32_MAX ? 0 : token + 1;
  m_tokens.Insert(token, 1);
  m_lock.Unlock();
  return token;
}

// Reports are made after the lock is left: a report may leave by an exception on the main thread.
void JobManager::AcquireTaskToken(int32_t token) {
  m_lock.Lock();
  int32_t* count = m_tokens.Find(token);
  if (count) ++*count;
  m_lock.Unlock();
  if (!count) PlatformReport_Error("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token) {
  char report[kJobReportBytes] = "";
  m_lock.Lock();
  int32_t* count = m_tokens.Find(token);
  if (!count) {
    snprintf(report, sizeof report, "JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
  } else if (*count == 1) {
    m_tokens.Remove(token);
  } else if (*count <= 0) {
    snprintf(report, sizeof report,
             "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
             token, *count - 1);
  } else {
    --*count;
  }
  m_lock.Unlock();
  if (report[0] != '\0') PlatformReport_Error("%s", report);
}

bool JobManager::AnyTokenAlive(const int32_t* tokens, int32_t count) {
  m_lock.Lock();
  bool alive = false;
  for (int32_t i = 0; i < count && !alive; ++i) alive = m_tokens.Find(tokens[i]) != nullptr;
  m_lock.Unlock();
  return alive;
}

int64_t JobManager::Service(int64_t budget, int64_t frame) {
  const int64_t deadline = Timing_Time() + budget;
  if (m_mainWorker) {
    while (m_mainWorker->m_queued.load() > 0) {
      m_mainWorker->RunOnce();
      if (Timing_Time() > deadline) break;
    }
  }
  if (m_workerCount > 0) {
    m_workers[uint64_t(frame) % uint64_t(m_workerCount)]->ReapExited();
  }
  return std::max<int64_t>(0, deadline - Timing_Time());
}

void JobManager_Start(JobManager* manager, JobFunction function, void* argument, JobFunction drop) {
  if (manager != nullptr && manager->AddJob(function, 0, argument, -1, nullptr, 0, false, drop) >= 0) return;
  function(argument);
}

bool JobManager_HandBack(JobManager* manager, JobFunction function, void* argument, JobFunction drop) {
  if (manager != nullptr && manager->AddJob(function, 0, argument, -1, nullptr, 0, true, drop) >= 0) return true;
  if (!IsMainThread()) return false;
  function(argument);
  return true;
}
