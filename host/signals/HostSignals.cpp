// HostSignals: SIGINT and SIGTERM as one quit request (see the header).
//
// Invariant: the handler touches nothing but a lock-free atomic word, which is all a signal
// handler may safely do.
#include "host/signals/HostSignals.h"

#include <signal.h>

#include <atomic>

// File-local state ----------------------------------------------------------------------------------

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
constexpr int kQuitSignalCount = sizeof kQuitSignals / sizeof kQuitSignals[0];

std::atomic<int> g_signalQuitPending{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

bool g_signalsInstalled = false;
struct sigaction g_signalsPrevious[kQuitSignalCount];

// File-local helpers --------------------------------------------------------------------------------

void HostSignals_Handler(int) { g_signalQuitPending.store(1, std::memory_order_relaxed); }

}  // namespace

// Public functions ------------------------------------------------------------------------------------

bool HostSignals_InstallQuit() {
  struct sigaction action = {};
  action.sa_handler = HostSignals_Handler;
  sigemptyset(&action.sa_mask);
  // One-shot: the handler gives way to the system's default after the first signal, so a second
  // one ends a runner that is stuck before its pump takes the request. SA_RESTART keeps blocking
  // reads and waits of other threads going.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  // The handlers found at the first installation are the ones put back; a later call only arms
  // the one-shot handlers again.
  for (int i = 0; i < kQuitSignalCount; ++i) {
    struct sigaction* previous = g_signalsInstalled ? nullptr : &g_signalsPrevious[i];
    if (sigaction(kQuitSignals[i], &action, previous) != 0) {
      if (!g_signalsInstalled) {
        for (int j = 0; j < i; ++j) sigaction(kQuitSignals[j], &g_signalsPrevious[j], nullptr);
      }
      return false;
    }
  }
  g_signalsInstalled = true;
  return true;
}

void HostSignals_Restore() {
  if (g_signalsInstalled) {
    for (int i = 0; i < kQuitSignalCount; ++i) sigaction(kQuitSignals[i], &g_signalsPrevious[i], nullptr);
    g_signalsInstalled = false;
  }
  g_signalQuitPending.store(0, std::memory_order_relaxed);
}

bool HostSignals_TakeQuit() { return g_signalQuitPending.exchange(0, std::memory_order_relaxed) != 0; }

bool HostSignals_QuitPending() { return g_signalQuitPending.load(std::memory_order_relaxed) != 0; }
