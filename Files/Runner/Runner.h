// Runner: the process's run cycle: the run-level state, early initialisation, the start-up
// sequence that loads the game and opens the window, the end of a run, the finalisers, the
// restart decision, the timer resolution and the unpacking of '@' files.
//
// Owns: the exit code, the game path, the restart, quit-received and headless state, the
// main-thread marker, the timer-resolution record and the argument-check switch.
// Does not: pump messages or own the window (Win32/VorlaneM does), run frames (the main loop
// does), or read the game file (LoadGame does).
// Threads: everything runs on the main thread; the marker is a per-thread word that only the main
// thread carries.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Thread.h"  // the main thread's marker and IsMainThread

// ---- Run-level state --------------------------------------------------------------------------

extern int32_t g_ExitCode;          // returned by the process; game_end and failed start-ups set it
extern bool g_RestartRequested;     // run the cycle again (an -exit game follows)
extern bool g_QuitReceived;         // a WM_QUIT reached a pump
extern std::string g_RunnerCommandLine;  // UTF-8; replaced before a restart
extern std::string g_RunnerGamePath;     // full path of the game file; empty when none is known

// Returns on the main thread; elsewhere writes "THREAD SAFETY ERROR ..." to the debug console and
// returns, so the caller carries on as it would without the check. Callers that must not carry
// on test IsMainThread themselves.
void AssertMainThread(const char* text);

// ---- The run cycle ------------------------------------------------------------------------------

// Routes the platform layer's reports (allocator, job manager) to the engine's error path and
// consoles. Runner_EarlyInit does it first; tests that watch those routes call it themselves.
void Runner_InstallReportSink();
// Clock, locale, consoles' first texts, the script machine's services and the tables that exist
// before any game is read. Always true.
bool Runner_EarlyInit();
// The start-up sequence: loads the game, opens the window, starts graphics, reads the chunks,
// prepares the game and enters the first room. A failure writes why, sets exit code 1 and leaves
// the running flag clear, so the main loop does not run.
void Runner_Startup();
// The message box of a start-up failure stands alone, without the console lines above it: the
// headline, then the first line of the report that refused the game (none: the headline alone).
std::string Runner_StartupFailureBoxText(const char* headline, const std::string& report);
// Closes input recording and playback and writes the profile report.
void Runner_EndOfRun();
// The finalisers of a run, in their fixed order; the collector and the job manager last.
void Runner_Shutdown();
// Decides on a restart: an -exit game makes the next run start it with "-game \"<file>\"".
void Runner_PrepareRestart();
// Frees what one run owned (game path, working folder, header words kept beside the game id).
void Runner_ResetRunState();

// The runtime error dialog's Abort: stops audio and asks the main loop to end.
void Runner_AbortGame();
// After an aborting error report: shuts the audio down, sets the exit code of a fatal failure (1)
// and posts the quit request, so that the main loop ends after the current frame.
void Runner_QuitAfterAbort();

// Stores the argument-check switch of vls_release_mode (validating built-ins when set).
void Runner_SetArgumentChecks(bool checks);
bool Runner_ArgumentChecks();

// ---- Timer resolution -----------------------------------------------------------------------------

// Sleeps are clock_nanosleep with a spun margin, so there is no system timer period to raise: the
// period is recorded for scheduler_resolution_get and lowers the sleep margin as it would.
void Timer_SetResolution(int32_t periodMs);
int32_t Timer_GetResolution();  // -1 when none is set

// Formats and writes to standard output.
void StdoutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- '@' files ------------------------------------------------------------------------------------

// Moves each plain file of `folder` whose name holds '@' to the path the name encodes, each '@'
// read as a folder separator (folders made as needed). Only inside `folder`: a name with an empty,
// "." or ".." part is left alone, nothing is followed through a symbolic link, and an existing
// file is never replaced. Hidden (leading '.') and read-only files are left alone too. Answers the
// number of files moved.
int32_t Runner_UnpackAtFiles(const std::string& folder);

// The folder that holds the running executable (no trailing slash); empty when unknown.
std::string Runner_ExecutableFolder();
