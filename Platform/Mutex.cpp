// Mutex: recursive named lock and exclusive slim lock over the C++ library's mutexes.
#include "Platform/Mutex.h"

Mutex::Mutex(const char*) {}

Mutex::~Mutex() {}

bool Mutex::Lock() {
  m_section.lock();
  return true;
}

void Mutex::Unlock() { m_section.unlock(); }

void SRWLock_Acquire(SRWLock* lock) { lock->m_lock.lock(); }

void SRWLock_Release(SRWLock* lock) { lock->m_lock.unlock(); }
