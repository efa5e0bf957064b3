// Mutex: the engine's named lock, and the slim exclusive lock that the allocator builds on.
//
// Owns: one recursive lock per Mutex (the owning thread may enter again; every Lock needs its
// Unlock). The name is for readers of the code only; nothing looks locks up by name.
// Does not: allocate. The lock lives inside the Mutex itself, so the allocator may use Mutex and
// SRWLock for its own guards without recursing into itself.
// Threads: any thread may lock and unlock.
#pragma once

#include <mutex>

class Mutex {
 public:
  explicit Mutex(const char* name = nullptr);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Enters the lock; re-entering on the owning thread nests. Always answers true.
  bool Lock();
  void Unlock();

 private:
  std::recursive_mutex m_section;
};

// Holds a Mutex for its scope, so that the lock is left on every way out, a thrown error's too.
class MutexScope {
 public:
  explicit MutexScope(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~MutexScope() { m_mutex.Unlock(); }
  MutexScope(const MutexScope&) = delete;
  MutexScope& operator=(const MutexScope&) = delete;

 private:
  Mutex& m_mutex;
};

// Exclusive-only slim lock. Constant-initialised, so a lock with static storage is usable before
// any constructor of the program has run (the allocator is called that early).
struct SRWLock {
  std::mutex m_lock;
};

void SRWLock_Acquire(SRWLock* lock);
void SRWLock_Release(SRWLock* lock);
