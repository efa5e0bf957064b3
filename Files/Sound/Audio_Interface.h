// Audio_Interface: the runner's only door to the audio library: starting it with the runner's
// memory, log, mutex and thread services, the guard every Audio_* call applies, the mapping of
// library result codes to warnings and script errors, and the per-frame tick that turns the
// library's finished work into asynchronous events.
//
// Owns: the audio state (0 not started, 1 running, 2 shut down), the off switch (-noaudio) and
// the throw-on-error flag, all in one record.
// Does not: call the library while audio is off or not running; it warns instead.
// Threads: every Audio_* call runs on the main thread (Audio_Tick with the frame lock held).
// The hooks handed to the library run on its threads too.
#pragma once

#include <cstdarg>
#include <cstdint>

struct AudioInterfaceState {
  bool switchedOff = false;
  int32_t state = 0;
  bool throwOnError = true;
  // A quit asked for while a library call was under way on the main thread: it is done by the next
  // guard, or by the next Audio_Quit.
  bool quitPending = false;
};
extern AudioInterfaceState g_AudioInterface;

void Audio_Init();
// Shuts the library down. Asked from inside a library call (from its log hook or the allocator,
// on the main thread), it waits until that call has returned: the next audio operation's guard,
// or the next Audio_Quit, does it first.
void Audio_Quit();
void Audio_Tick();
// Forgets the ends of playback the library holds and no frame has posted yet: at a game's end,
// after its sounds were stopped, so that the next game is told nothing of the plays of the one
// before.
void Audio_DropPendingEvents();
// The guard without its warning, for the audio structs, the overlay and the run-state probes, which
// outlive the audio or look before it starts: false when audio is off or not running; a quit
// that waited for a library call is done first.
bool Audio_LibraryReady();
// True while one of the library's calls runs on this thread (it reached the engine from inside).
bool Audio_LibraryCallUnderWay();
// True where a report would be thrown through a library call: it must be queued for the next drain
// instead, since no exception may cross the library.
bool Audio_ReportMustNotThrow();
void Audio_SubTick();
void Audio_GenerateQueueEvents();
void Audio_PostSystemStatusEvent();
int32_t Audio_CheckResult(int32_t code);
void Audio_ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Audio_SetThrowOnError(bool on);

// The guard: true when the library may be called; otherwise warns (unless audio is off) with the
// operation's name.
bool Audio_Guard(const char* operation);
// Back to the state of a fresh run (tests).
void Audio_ResetInterface();
