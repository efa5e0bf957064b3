// GameProcess: game_change: another game started in a new process of this program, handed the
// window state through the shared runner block, after which this process shuts its subsystems
// down, waits until the new game has shown its first picture, and exits.
//
// The new program gets an argument vector (the parameter text split as the command line is), so
// paths with spaces arrive whole. The wait sleeps between looks, notices a child that ended
// without presenting, and gives up after a time-out (a setting); both end this process with exit
// code 1 and a message, since its own subsystems are already shut down.
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GameProcessSettings {
  int32_t presentTimeoutMs = 60000;  // how long the old game waits for the new one's first picture
  int32_t pollIntervalMs = 10;
};
extern GameProcessSettings g_GameProcessSettings;

// What the wait for the child's first present ended with.
enum class ChildWait { Presented, ChildEnded, TimedOut };

// Starts the program (empty: this executable, with the folder taken relative to the current one)
// with the parameter text and working folder. Returns only when the start failed.
void StartGameProcess(const char* program, const char* parameters, const char* folder);

struct SharedRunnerBlock;

// Writes the game window's state into the block for the new game to take over: client size and
// place, the saved windowed size, the style words, the fullscreen flags and the placement.
void GameProcess_FillBlock(SharedRunnerBlock* block);
// An old game in exclusive fullscreen (fullscreen wanted, not the borderless kind) first becomes a
// borderless window over its monitor, so the new game's window can take that place without the
// display changing mode under it; the block then tells the new game to start fullscreen.
void GameProcess_LeaveExclusiveFullscreen(SharedRunnerBlock* block);

// The pieces of StartGameProcess, for its callers' checks.
// The working folder for an empty program path: the current folder followed directly by the
// text (no separator added), cut to 259 characters.
std::string GameProcess_WorkingFolder(const std::string& current, const char* folder);
// The argument vector: the program, then the tokens of the parameter text.
std::vector<std::string> GameProcess_Arguments(const std::string& program, const char* parameters);
// Sleeps until the counter differs from `seen`, the child ends, or the time-out passes.
ChildWait GameProcess_WaitForPresent(const volatile int32_t* counter, int32_t seen, int64_t child);
