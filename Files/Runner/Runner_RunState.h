// Runner_RunState: everything one game's run holds, named in one place. The run's end walks the
// list in order, and each entry's end step returns what it names to the state a first start finds,
// so that `-exit` starts the next game as a new process would. `Runner_Shutdown` is that walk.
//
// Owns: the order of the finalisers and the probes that read each entry's state.
// Does not: free anything itself; every end step belongs to the subsystem that owns the state.
// Threads: main thread only.
//
// Invariant: once a run has ended, every probe reads what it read before the first run started.
// A table that a game fills and that no entry names breaks it; when it holds script values, the
// probes of the collector's objects and roots and of the engine-held value lists show it even
// without a probe of its own.
#pragma once

#include <cstdint>
#include <vector>

struct RunStateReading {
  const char* name;
  int64_t value;
};

// What each probe of the list reads now, in the list's order.
std::vector<RunStateReading> RunState_Read();
