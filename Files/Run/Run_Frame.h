// Run_Frame: one pass of the main loop and its frame pacing: the clocks advance, the loop waits
// until the frame is due (spending the wait on main-thread jobs first), one step and one draw run
// between begin-frame and end-frame under the frame lock, a pending room change is carried out,
// and the frame is measured (fps, delta time).
//
// Owns: the game speed record, the frame timing state (frame start, frame count, fps, delta time,
// timing method, swap interval), the running flag and the frame lock "g_pBufferMutex".
// Does not: run the step or the draw (Run_StepAndDraw), carry out room changes (Run_Room), pump
// window messages (the shell does, after each pass) or present (the graphics layer does).
// Threads: Run_Frame runs on the main thread. The game speed record's fields are atomics because
// other threads read the game clock; the collector reads the frame work time and the game speed.
// The frame lock is taken by other threads (extension callbacks) to exchange data with the frame.
#pragma once

#include <atomic>
#include <cstdint>

class Mutex;

constexpr int64_t kMicrosPerSecondFrame = 1000000;
constexpr int32_t kDefaultLoopRate = 60;
constexpr double kFallbackGameSpeed = 30.0;
// Bound of one fixed step of the game-speed clock (rates below about 1e-7 frames per second):
// far beyond any real pass, and small enough that a step never overflows on its own.
constexpr int64_t kMaxGameSpeedStep = int64_t{1} << 52;
// The present waits for vertical blanks only when a frame lasts fewer blanks than this.
constexpr int32_t kMaxBlanksPerFrame = 5;

// Frames begun since start; the job manager picks the worker it looks after by it, the collision
// mask cache ages its entries by it.
extern int64_t Run_FrameCount;

// Timing of the current frame, on the clock of Timing_Time.
struct RunFrameTiming {
  int64_t frameStart;  // microseconds at which the current frame's work began (after waiting)
  bool paced;          // the loop waits for the frame period in this pass
  int64_t workTime;    // the last frame's time from its start to its end-frame; negative until measured
};
extern RunFrameTiming Run_FrameTiming;

// The running flag: set while the game runs; the main loop ends when it clears. The collector's
// dispose lookup answers nothing while it is clear.
extern bool Run_MainLoopRunning;

// The game speed record. The game time is advanced with an atomic add, the other fields are
// exchanged atomically.
struct GameSpeedRecord {
  std::atomic<int64_t> gameTime{0};       // accumulated game time, microseconds
  std::atomic<int64_t> lastTick{0};       // clock of the previous tick (0 when the speed is 0)
  std::atomic<bool> paused{false};        // ticks do not add to the game time
  std::atomic<bool> fpsMode{true};        // frames per second: frames are paced by the loop
  std::atomic<double> speed{0.0};         // frames per second, 0 none
  std::atomic<int64_t> frameInterval{0};  // interval measured by the last tick, microseconds
};
extern GameSpeedRecord g_GameSpeed;

// Frame timing state of the main thread.
struct FrameState {
  int64_t previousClock = 0;
  int32_t loopRate = kDefaultLoopRate;
  bool pacingEnabled = true;  // cleared while the wallpaper timer or the debugger drive frames
  int32_t timingMethod = 1;   // 0 to 3; display_set_timing_method
  bool vsync = false;
  int32_t swapInterval = 0;
  float refreshRate = 60.0f;
  bool vblankCountingDisabled = false;  // set by the display when it cannot count blanks
  int32_t fps = 0;
  int32_t framesThisSecond = 0;
  int64_t secondStart = 0;
  int64_t deltaTime = 0;
  int64_t lastFrameTime = -1;
};
extern FrameState g_FrameState;

// The frame lock "g_pBufferMutex".
Mutex& Run_FrameLock();

// One pass of the main loop; the game speed in whole frames per second (60 when the frame ended
// the game or the game is not running).
int32_t Run_Frame();

// The game speed in frames per second: the speed when above 0 in frames-per-second mode, else the
// rate measured by the last tick, else 30.
double GameSpeed_GetFPS(const GameSpeedRecord& record);
double GameSpeed_GetFPS();
// New speed: the game time starts again at 0.
void GameSpeed_SetFPS(GameSpeedRecord& record, double fps);
void GameSpeed_SetFPS(double fps);
// Advances the record once per frame: by one fixed step when a rate is set in frames-per-second
// mode, else to the clock's reading. The stepped time saturates at the end of its range.
void GameSpeed_Tick(GameSpeedRecord& record);
// One frame period of a rate above 0, in whole microseconds (truncated), at most
// kMaxGameSpeedStep; 0 for rates above a million.
int64_t GameSpeed_FixedStep(double rate);
// A game speed as the loop's whole frame rate: truncated, 0 for none or not-a-number, at most
// INT32_MAX.
int32_t GameSpeed_ToLoopRate(double fps);

// The timing method that leaves frames unpaced: neither the frame's wait nor the present's limiter.
constexpr int32_t kTimingMethodNoSleep = 2;
// display_set_timing_method's effect: 0, 1 and 3 pace frames, kTimingMethodNoSleep does not.
void Display_SetTimingMethod(int32_t method);

// The swap interval for a pass: the vsync option's 1 or 0, and when paced the number of blanks per
// frame (refresh / loop rate, exactly half rounded down) when fewer than kMaxBlanksPerFrame; sets
// *presentWaits when the present then does the waiting instead of the loop.
int32_t Run_SwapInterval(bool vsync, bool paced, float refreshRate, int32_t loopRate, bool* presentWaits);
// The loop's wait in microseconds before a frame: one period of the loop rate less the time since
// the frame started, never below 0 nor above one second; 0 when not paced.
int64_t Run_FrameWait(bool paced, int32_t loopRate, int64_t elapsed);

// Destroys objects waiting in the per-kind free lists within the budget; answers the budget left.
int64_t Run_DestroyPooledObjects(int64_t budget);

// The frame clock starts over (Run_Start): frame start, second start and last frame time become
// the clock, fps and the frame count of the second 0.
void Run_ResetFrameClock();
