/*
 * Checks the platform's locks and its thread wrapper with real threads. Most thread tests start a
 * small body, reach it through Wake, TryWake or RequestQuit, and then call Join before Close.
 * State written by a body is either atomic or read only after the join. A lost wake or quit
 * request would show as a test that never ends, since the looping body waits without limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {

TEST(Mutex, ReentersOnOwningThreadAndExcludesOthers) {
  Mutex mutex("TestMutex");
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Lock());
  std::atomic<bool> otherGotIn{false};
  std::thread other([&] {
    mutex.Lock();
    otherGotIn = true;
    mutex.Unlock();
  });
  // Time for the other thread to reach its Lock. If it is slower than that the check merely proves
  // less; it cannot fail wrongly.
  Thread_Sleep(20);
  EXPECT_FALSE(otherGotIn.load());
  mutex.Unlock();
  Thread_Sleep(20);
  EXPECT_FALSE(otherGotIn.load()) << "one Unlock must not release a lock entered twice";
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(otherGotIn.load());
}

TEST(Mutex, SerialisesCountersAcrossThreads) {
  Mutex mutex("Counter");
  SRWLock slim;
  // Plain integers on purpose: only the locks keep the increments apart, and one lost update would
  // leave a total below 4 * 20000 = 80000.
  int64_t guarded = 0, slimGuarded = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        mutex.Lock();
        ++guarded;
        mutex.Unlock();
        SRWLock_Acquire(&slim);
        ++slimGuarded;
        SRWLock_Release(&slim);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(guarded, int64_t(kThreads) * kRounds);
  EXPECT_EQ(slimGuarded, int64_t(kThreads) * kRounds);
}

// Shared between a test and its WaitLoop thread. The fields the body writes are atomic because the
// tests poll wakes while the thread still runs.
struct LoopState {
  Mutex term{"TermMutex"};
  std::atomic<int> wakes{0};
  std::atomic<void*> entryArgument{nullptr};
};

// A thread body in the engine's pattern: check the quit request, then wait for a wake.
int WaitLoop(void* argument) {
  Thread* self = static_cast<Thread*>(argument);
  // With m_passSelf left as it is, the entry receives the Thread itself, and the argument given to
  // Start has to be fetched from m_argument.
  LoopState* state = static_cast<LoopState*>(self->m_argument);
  state->entryArgument = argument;
  for (;;) {
    self->Lock();
    if (self->QuitRequested()) {
      self->Unlock();
      return 7;
    }
    // Entered with the lock held and not followed by an Unlock: WaitForWake gives up every level
    // the caller held, so the next round locks afresh. A result of 0 is a wake, 1 a timeout and -1
    // a thread that cannot wait.
    if (self->WaitForWake(-1) == 0) ++state->wakes;
  }
}

TEST(Thread, PassSelfEntryGetsTheThreadAndQuitEndsTheLoop) {
  LoopState state;
  Thread thread;
  thread.m_termMutex = &state.term;
  ASSERT_TRUE(thread.Start(&WaitLoop, &state, "Test Thread", kThreadPriorityNormal));
  // Sent right after Start, so it may come before the body's first check or during its unlimited
  // wait; the loop has to end in both cases or Join hangs.
  thread.RequestQuit();
  thread.Join();
  EXPECT_FALSE(thread.m_running.load());
  EXPECT_EQ(state.entryArgument.load(), &thread);
  thread.Close();
}

TEST(Thread, WakeReachesAThreadWaitingWithoutLimit) {
  LoopState state;
  Thread thread;
  thread.m_termMutex = &state.term;
  ASSERT_TRUE(thread.Start(&WaitLoop, &state, "Test Thread", kThreadPriorityBelowNormal));
  // Wakes only count when the thread is waiting; keep waking until one lands.
  while (state.wakes.load() == 0) {
    thread.Wake();
    Thread_Sleep(1);
  }
  thread.RequestQuit();
  thread.Join();
  thread.Close();
  EXPECT_GE(state.wakes.load(), 1);
}

// TryWake never blocks: with the wake lock held elsewhere it does nothing and says so; with the
// lock free it reaches a waiting thread.
TEST(Thread, TryWakeSkipsAHeldLockAndOtherwiseWakes) {
  LoopState state;
  Thread thread;
  thread.m_termMutex = &state.term;
  ASSERT_TRUE(thread.Start(&WaitLoop, &state, "Test Thread", kThreadPriorityNormal));
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // The lock is taken on a separate thread because it can be re-entered by its owner; held by the
  // test's own thread, it would not stand in TryWake's way.
  std::thread holder([&] {
    thread.Lock();
    held = true;
    while (!release.load()) Thread_Sleep(1);
    thread.Unlock();
  });
  while (!held.load()) Thread_Sleep(1);
  EXPECT_FALSE(thread.TryWake());
  release = true;
  holder.join();
  while (state.wakes.load() == 0) {
    thread.TryWake();
    Thread_Sleep(1);
  }
  thread.RequestQuit();
  thread.Join();
  thread.Close();
  EXPECT_GE(state.wakes.load(), 1);
}

// Increments a plain int, which is sound because the test reads it only after Join.
int ReturnArgument(void* argument) {
  *static_cast<int*>(argument) += 1;
  return 0;
}

TEST(Thread, WithoutPassSelfEntryGetsTheArgument) {
  int calls = 0;
  Thread thread;
  // Must be set before Start; otherwise the entry would be given the Thread and treat it as an
  // int.
  thread.m_passSelf = false;
  ASSERT_TRUE(thread.Start(&ReturnArgument, &calls, "Test Thread", kThreadPriorityTimeCritical));
  thread.Join();
  thread.Close();
  EXPECT_EQ(calls, 1);
}

int IdleBody(void*) { return 0; }

TEST(Thread, WaitForWakeTimesOutAndReleasesEveryLevelTheCallerHeld) {
  Thread thread;
  ASSERT_TRUE(thread.Start(&IdleBody, nullptr, "Test Thread", kThreadPriorityNormal));
  // The body has ended before the wait begins, so no wake can come from it and the test's own
  // thread runs into the timeout.
  thread.Join();
  thread.Lock();
  thread.Lock();
  EXPECT_EQ(thread.WaitForWake(2000), 1);
  std::atomic<bool> otherLocked{false};
  std::thread other([&] {
    thread.Lock();
    otherLocked = true;
    thread.Unlock();
  });
  // Returns only if both levels taken above are gone; with one still held, the other thread would
  // block in Lock for good.
  other.join();
  EXPECT_TRUE(otherLocked.load());
  thread.Close();
}

TEST(Thread, UnstartedThreadCannotWait) {
  Thread thread;
  EXPECT_EQ(thread.WaitForWake(0), -1);
  thread.Wake();  // nothing to wake, must not fail
  thread.Join();
  thread.Close();
}

int SleepBriefly(void*) {
  // Keeps the thread alive long enough for the three joins to overlap.
  Thread_Sleep(20);
  return 0;
}

TEST(Thread, ConcurrentJoinsAllReturnOnceTheThreadEnds) {
  Thread thread;
  ASSERT_TRUE(thread.Start(&SleepBriefly, nullptr, "Test Thread", kThreadPriorityNormal));
  std::thread a([&] { thread.Join(); }), b([&] { thread.Join(); });
  thread.Join();
  a.join();
  b.join();
  EXPECT_FALSE(thread.m_running.load());
  // However the joins interleave, the handle must be given up by the time they have all returned.
  EXPECT_FALSE(thread.m_hasHandle.load());
  thread.Close();
}

}  // namespace
