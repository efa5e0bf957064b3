// Thread: a system thread with a wake signal and a quit request, the building block of the
// collector's thread and the job workers.
//
// Owns: the system thread, its wake record (a recursive lock, a condition variable and the depth
// to which the lock is held) and the quit request. The terminate mutex ("TermMutex") that guards
// the quit request is made and freed by the owner.
// Does not: remember wakes. A wake while nobody waits is lost, so a thread re-checks its own work
// (and its quit request) under the wake lock before it waits.
// Threads: any thread may wake, lock or request quit; the waiting flag is only set and cleared
// with the wake lock held, and Wake takes the same lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class Mutex;
struct ThreadWakeRecord;

// The main thread, which alone runs scripts and owns the engine's main-thread state: marked by
// the runner's static initialisation and again by its start-up.
constexpr uint32_t kMainThreadMarker = 0x1337C0DE;
extern thread_local uint32_t g_MainThreadMarker;
bool IsMainThread();

// A thread's body; its result becomes the thread's exit code.
using ThreadEntry = int (*)(void* argument);

enum ThreadPriority : int {
  kThreadPriorityBelowNormal = 0,
  kThreadPriorityNormal = 1,
  kThreadPriorityTimeCritical = 2,
};

class Thread {
 public:
  // Zeroed, with pass-self set: the entry receives the Thread itself, which every owner wants.
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread on entry. The name (a text that lives as long as the thread) appears only
  // in the diagnostic of an exception that leaves the entry, which stops the process. False (with
  // m_lastError set and running cleared) when the system refused to make a thread, or the wake
  // record could not be made.
  bool Start(ThreadEntry entry, void* argument, const char* name, int priorityKind);
  // Makes the wake record ahead of Start (which makes it otherwise), for an owner that starts the
  // thread where a refusal must not unwind; false, reported by the allocator, when it is refused.
  bool MakeWakeRecord();

  // The wake lock; recursive for the holding thread.
  void Lock();
  void Unlock();
  // Waits until woken or `micros` have passed (negative: no limit). Releases every level of the
  // wake lock the caller held, so it returns with the lock not held. 0 woken, 1 timed out,
  // -1 failure (the thread was never started).
  int32_t WaitForWake(int64_t micros);
  void Wake();
  // Wake without ever blocking: when the wake lock is held (the thread is looking for work, or
  // has just woken) nothing is done, and a thread that had already looked finds the work when its
  // wait times out. Answers whether the lock was free.
  bool TryWake();
  // Sets the quit request, then wakes the thread so that a waiting thread sees it.
  void RequestQuit();
  // The quit request, read under the terminate mutex.
  bool QuitRequested();
  // Waits for the system thread to end; no effect when there is none or it was joined already.
  // Several threads may join at once: all of them return once the thread has ended.
  void Join();
  // Lets go of the system thread (detaching one that was never joined) and frees the wake record.
  void Close();

  pthread_t m_handle{};
  std::atomic<bool> m_hasHandle{false};
  int32_t m_lastError = 0;
  std::atomic<bool> m_quitRequested{false};
  std::atomic<bool> m_running{false};
  bool m_passSelf = true;
  void* m_argument = nullptr;
  ThreadEntry m_entry = nullptr;
  Mutex* m_termMutex = nullptr;
  std::atomic<bool> m_waiting{false};
  ThreadWakeRecord* m_wake = nullptr;

 private:
  static void* EntryRoutine(void* self);
  int m_priorityKind = kThreadPriorityNormal;
  const char* m_name = nullptr;
  std::mutex m_joinLock;  // one system join per thread; later joiners wait on it
};

void Thread_Sleep(int milliseconds);
// Hardware threads of the machine; 0 when the system does not say.
int Thread_HardwareConcurrency();
