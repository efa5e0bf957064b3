// Thread: POSIX threads; the wake record pairs a recursive mutex with a condition variable that
// waits on the monotonic clock.
#include "Platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "Platform/Mutex.h"
#include "Platform/Report.h"

struct ThreadWakeRecord {
  std::recursive_mutex section;
  std::condition_variable_any wake;
  std::atomic<int32_t> depth{0};
};

thread_local uint32_t g_MainThreadMarker = 0;

bool IsMainThread() { return g_MainThreadMarker == kMainThreadMarker; }

namespace {
constexpr int kNiceBelowNormal = 1;   // one step below the process's own niceness
constexpr int kNiceTimeCritical = -20;
constexpr size_t kThreadStopTextBytes = 512;

// Linux keeps a niceness per thread; a thread may always lower its own priority, and raising it
// needs privileges, so a refused raise leaves the thread at normal priority.
void Thread_ApplyPriority(int priorityKind) {
  const pid_t tid = pid_t(syscall(SYS_gettid));
  if (priorityKind == kThreadPriorityBelowNormal) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0) setpriority(PRIO_PROCESS, id_t(tid), current + kNiceBelowNormal);
  } else if (priorityKind == kThreadPriorityTimeCritical) {
    setpriority(PRIO_PROCESS, id_t(tid), kNiceTimeCritical);
  }
}

// Nothing above a thread's entry could handle an exception: leaving the entry by one would end the
// process with no word of which thread or why. It stops with both instead.
[[noreturn]] void Thread_StopOnEscape(const char* name, const char* what) {
  char text[kThreadStopTextBytes];
  snprintf(text, sizeof text, "an exception left the thread \"%s\": %s", name != nullptr ? name : "", what);
  Platform_Stop(__FILE__, __LINE__, text);
}
}  // namespace

Thread::Thread() {}

Thread::~Thread() { Close(); }

void* Thread::EntryRoutine(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  Thread_ApplyPriority(thread->m_priorityKind);
  int code = 0;
  try {
    code = thread->m_entry(thread->m_passSelf ? thread : thread->m_argument);
  } catch (const std::exception& e) {
    Thread_StopOnEscape(thread->m_name, e.what());
  } catch (...) {
    Thread_StopOnEscape(thread->m_name, "not a standard exception");
  }
  thread->m_running = false;
  return reinterpret_cast<void*>(intptr_t(code));
}

bool Thread::Start(ThreadEntry entry, void* argument, const char* name, int priorityKind) {
  m_name = name;
  m_argument = argument;
  m_entry = entry;
  m_priorityKind = priorityKind;
  m_running = true;
  // The wake record must exist before the thread runs: its first act may be to wait.
  if (!MakeWakeRecord()) {
    m_lastError = ENOMEM;
    m_running = false;
    return false;
  }
  const int error = pthread_create(&m_handle, nullptr, &Thread::EntryRoutine, this);
  if (error != 0) {
    m_lastError = error;
    m_running = false;
    return false;
  }
  m_hasHandle = true;
  return true;
}

bool Thread::MakeWakeRecord() {
  if (m_wake) return true;
  // The record's own parts (its wait's lock) allocate too: a refusal of any is answered here.
  try {
    m_wake = new ThreadWakeRecord;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Thread::Lock() {
  if (!m_wake) return;
  m_wake->section.lock();
  m_wake->depth.fetch_add(1);
}

void Thread::Unlock() {
  if (!m_wake) return;
  m_wake->depth.fetch_sub(1);
  m_wake->section.unlock();
}

int32_t Thread::WaitForWake(int64_t micros) {
  if (!m_wake) return -1;
  Lock();
  // The condition variable releases exactly one level while it waits.
  while (m_wake->depth.load() > 1) Unlock();
  m_waiting = true;
  int32_t result = 0;
  if (micros < 0) {
    m_wake->wake.wait(m_wake->section);
  } else if (m_wake->wake.wait_for(m_wake->section, std::chrono::milliseconds(micros / 1000)) ==
             std::cv_status::timeout) {
    result = 1;
  }
  m_waiting = false;
  Unlock();
  return result;
}

void Thread::Wake() {
  Lock();
  if (m_waiting) {
    if (m_wake) m_wake->wake.notify_one();
    m_waiting = false;
  }
  Unlock();
}

bool Thread::TryWake() {
  if (!m_wake || !m_wake->section.try_lock()) return false;
  m_wake->depth.fetch_add(1);
  if (m_waiting) {
    m_wake->wake.notify_one();
    m_waiting = false;
  }
  Unlock();
  return true;
}

void Thread::RequestQuit() {
  if (m_termMutex) m_termMutex->Lock();
  m_quitRequested = true;
  if (m_termMutex) m_termMutex->Unlock();
  Wake();
}

bool Thread::QuitRequested() {
  if (m_termMutex) m_termMutex->Lock();
  const bool quit = m_quitRequested;
  if (m_termMutex) m_termMutex->Unlock();
  return quit;
}

void Thread::Join() {
  std::lock_guard<std::mutex> guard(m_joinLock);
  if (!m_hasHandle) return;
  pthread_join(m_handle, nullptr);
  m_hasHandle = false;
}

void Thread::Close() {
  std::lock_guard<std::mutex> guard(m_joinLock);
  if (m_hasHandle) {
    pthread_detach(m_handle);
    m_hasHandle = false;
  }
  delete m_wake;
  m_wake = nullptr;
}

void Thread_Sleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int Thread_HardwareConcurrency() { return int(std::thread::hardware_concurrency()); }
