// HostSignals: the requests to end the process that arrive as signals (an interrupt from the
// terminal, a termination request from the system), standing in for the platform's console
// control events. They become one quit request that the runner's message pump takes, so that the
// game ends as closing its window ends it, with its shutdown.
//
// Owns: the process's handlers of SIGINT and SIGTERM while installed, and the pending request.
// Deliberately does not: end anything itself. The handler only records the request; a second
// signal of the same kind before it was taken ends the process as the system would, so that a
// runner that no longer pumps can still be stopped.
// Threads: install and restore on the main thread; the handler may run on any thread; taking the
// request is safe from any thread.
#pragma once

// Installs the handlers, or arms them again after a signal gave way to the default. False when
// the system refused them.
bool HostSignals_InstallQuit();
// Puts back the handlers that were there before and forgets a pending request.
void HostSignals_Restore();
// True once per recorded request (then the request is forgotten).
bool HostSignals_TakeQuit();
// Whether a request is recorded, leaving it for HostSignals_TakeQuit: a wait that is not the pump's
// (a message box) ends on it and lets the pump take it.
bool HostSignals_QuitPending();
