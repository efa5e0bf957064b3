// Run_Frame: the main loop's frame and its pacing (see the header).
#include "Files/Debug/DebugOverlay.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Window.h"
#include "Win32/Shell.h"
#include "Win32/Wallpaper_Window.h"
#include "Files/Debug/Debug_Link.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/Nursery.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Run/CommandLine.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Sprite/Sprite_VectorCache.h"
#include "Files/Time/TimeSource.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Files/Sound/Audio_Interface.h"

int64_t Run_FrameCount = 0;
RunFrameTiming Run_FrameTiming = {0, false, -1};
bool Run_MainLoopRunning = false;
GameSpeedRecord g_GameSpeed;
FrameState g_FrameState;

namespace {

constexpr uint32_t kRunFrameMarkWait = 0xFF808080u;  // the frame-time window's colour of the wait
constexpr int64_t kMaxFrameWait = kMicrosPerSecondFrame;

int64_t GameSpeed_SaturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t GameSpeed_SaturatingSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// Spends the wait before a frame on deferred work and sleeps the rest. A game the debugger holds
// neither presents nor is paced (the tool may have switched pacing off), yet it waits all the
// same, on the tool's traffic, so that its passes do not come round again at once.
void Run_WaitForFrame(int64_t wait, bool held) {
  FrameState& s = g_FrameState;
  if (!held) {
    if (!s.pacingEnabled || s.timingMethod == kTimingMethodNoSleep) {
      // A frame that does not wait still trims the cache, or it would grow without bound.
      SpriteCache_FrameTrim();
      return;
    }
    if ((s.timingMethod == 1 || s.timingMethod == 3) && !s.vblankCountingDisabled) {
      bool presentWaits = false;
      s.swapInterval = Run_SwapInterval(s.vsync, Run_FrameTiming.paced, s.refreshRate, s.loopRate, &presentWaits);
      if (presentWaits) wait = 0;
    }
  }
  DebugOverlay_PushTimingMark(kRunFrameMarkWait, "TimingWait");
  const bool measured = g_ProfilerActive;
  if (measured) g_Profiler.Push(kProfileSection, kSectionRoomSpeedSync);
  if (g_JobManager != nullptr) wait = g_JobManager->Service(wait, Run_FrameCount);
  if (wait > 0) wait = Run_DestroyPooledObjects(wait);
  SpriteCache_FrameTrim();
  if (held) Debug_WaitForTool(wait);
  else Timing_Sleep(wait, true);
  if (measured && g_ProfilerActive) g_Profiler.Pop();
  DebugOverlay_PopTimingMark();
}

// fps counts the frames of each whole second of the clock.
void Run_CountFrame(int64_t now) {
  FrameState& s = g_FrameState;
  s.secondStart = std::min(s.secondStart, now);
  if (now / kMicrosPerSecondFrame > s.secondStart / kMicrosPerSecondFrame) {
    s.fps = s.framesThisSecond;
    s.framesThisSecond = 0;
    s.secondStart = now;
  }
  ++s.framesThisSecond;
  ++Run_FrameCount;
}

void Run_MeasureDeltaTime() {
  FrameState& s = g_FrameState;
  const int64_t t = Timing_Time();
  const int64_t presented = GetMeasuredFramePeriod();
  if (presented >= 0) {
    s.deltaTime = presented;
  } else {
    if (s.lastFrameTime == -1) s.lastFrameTime = t - kMicrosPerSecondFrame / (s.loopRate > 0 ? s.loopRate : kDefaultLoopRate);
    s.deltaTime = t - s.lastFrameTime;
  }
  s.lastFrameTime = t;
}

}  // namespace

Mutex& Run_FrameLock() {
  static Mutex lock("g_pBufferMutex");
  return lock;
}

// ---- Game speed --------------------------------------------------------------------------------

double GameSpeed_GetFPS(const GameSpeedRecord& record) {
  const double speed = record.speed.load();
  if (speed > 0.0 && record.fpsMode.load()) return speed;
  const int64_t interval = record.frameInterval.load();
  if (interval > 0) return static_cast<double>(kMicrosPerSecondFrame) / static_cast<double>(interval);
  return kFallbackGameSpeed;
}

double GameSpeed_GetFPS() { return GameSpeed_GetFPS(g_GameSpeed); }

void GameSpeed_SetFPS(GameSpeedRecord& record, double fps) {
  record.speed.store(fps);
  record.gameTime.store(0);
  record.lastTick.store(fps > 0.0 ? Timing_Time() : 0);
  record.frameInterval.store(0);
  record.paused.store(false);
}

void GameSpeed_SetFPS(double fps) { GameSpeed_SetFPS(g_GameSpeed, fps); }

int64_t GameSpeed_FixedStep(double rate) {
  // Computed as the clock always has (one over the rate, in seconds, to microseconds) so that
  // 59.94 steps 16683. A tiny rate's step is bounded before it becomes an integer.
  const double step = (1.0 / rate) * static_cast<double>(kMicrosPerSecondFrame);
  if (!(step < static_cast<double>(kMaxGameSpeedStep))) return kMaxGameSpeedStep;
  return step > 0.0 ? static_cast<int64_t>(step) : 0;
}

void GameSpeed_Tick(GameSpeedRecord& record) {
  const double speed = record.speed.load();
  const int64_t last = record.lastTick.load();
  // The stepped time stops at the end of the clock's range instead of wrapping: a bounded step
  // still adds up past it after enough ticks.
  const bool fixedStep = speed > 0.0 && record.fpsMode.load();
  const int64_t tick = fixedStep ? GameSpeed_SaturatingAdd(last, GameSpeed_FixedStep(speed)) : Timing_Time();
  // A record set to no speed has no last tick: its first tick measures no pass (the rate stays
  // the fallback) and adds no game time, where the interval from 0 would be the whole clock.
  const int64_t interval = !fixedStep && last == 0 ? 0 : GameSpeed_SaturatingSub(tick, last);
  record.frameInterval.store(interval);
  // Only the main thread adds to the game time, so a load and a store cannot lose an add.
  if (!record.paused.load()) record.gameTime.store(GameSpeed_SaturatingAdd(record.gameTime.load(), interval));
  record.lastTick.store(tick);
}

int32_t GameSpeed_ToLoopRate(double fps) {
  if (!(fps > 0.0)) return 0;
  if (fps >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(fps);
}

void Display_SetTimingMethod(int32_t method) {
  g_FrameState.timingMethod = method;
  g_GameSpeed.fpsMode.store(method != kTimingMethodNoSleep);
}

// ---- Pacing --------------------------------------------------------------------------------------

int32_t Run_SwapInterval(bool vsync, bool paced, float refreshRate, int32_t loopRate, bool* presentWaits) {
  int32_t interval = vsync ? 1 : 0;
  *presentWaits = false;
  if (paced && loopRate > 0) {
    const float ratio = refreshRate / static_cast<float>(loopRate);
    // Exactly half rounds down: 2.5 blanks per frame is 2.
    const int32_t blanks = static_cast<int32_t>(std::ceil(ratio - 0.5f));
    if (blanks < kMaxBlanksPerFrame) {
      interval = std::max(interval, blanks);
      *presentWaits = true;
    }
  }
  return interval;
}

int64_t Run_FrameWait(bool paced, int32_t loopRate, int64_t elapsed) {
  if (!paced || loopRate <= 0) return 0;
  const float period = static_cast<float>(kMicrosPerSecondFrame) / static_cast<float>(loopRate);
  const float left = std::max(0.0f, period - static_cast<float>(elapsed));
  return std::min(kMaxFrameWait, static_cast<int64_t>(left));
}

int64_t Run_DestroyPooledObjects(int64_t budget) {
  // Objects waiting for reuse on the per-kind free lists are deleted while the wait lasts; the
  // clock is read after every 8th of a list, so a long list overruns the budget by little.
  constexpr int32_t kObjectsPerClockRead = 8;
  const int64_t start = Timing_Time();
  int64_t spent = 0;
  for (QnObjectBase*& head : g_ObjectFreeLists) {
    int32_t destroyed = 0;
    while (head != nullptr) {
      QnObjectBase* next = head->freeNext;
      if (next != nullptr) next->freePrev = nullptr;
      delete head;
      head = next;
      if (++destroyed % kObjectsPerClockRead == 0) {
        spent = Timing_Time() - start;
        if (spent > budget) return 0;
      }
    }
  }
  spent = Timing_Time() - start;
  return std::max<int64_t>(0, budget - spent);
}

void Run_ResetFrameClock() {
  const int64_t now = Timing_Time();
  Run_FrameTiming.frameStart = now;
  g_FrameState.previousClock = now;
  g_FrameState.secondStart = now;
  g_FrameState.lastFrameTime = now;
  g_FrameState.fps = 0;
  g_FrameState.framesThisSecond = 0;
}

// ---- The frame -----------------------------------------------------------------------------------

namespace {
// The frame's work once it is due; answers the loop rate. Sets *tick where the debugger's tick
// is due, and *pick where the tool may also pick the instance under the mouse: both run once the
// profiler's frame is closed, so that the frame just measured reaches the tool in that tick.
int32_t Run_FrameBody(bool* tick, bool* pick) {
  // Held for the frame body, and left on every way out of it.
  MutexScope lock(Run_FrameLock());
  Audio_Tick();
  if (g_Debugger.paused) {
    // The debugger holds the game: only its link is served.
    *tick = true;
    return kDefaultLoopRate;
  }
  Window_ApplyDisplayReset();
  Graphics_BeginFrame();
  Run_StepAndDraw();
  VirtualKey_DrawAll();
  Graphics_EndFrame(Run_PendingRoom < 0 && Run_DrawEnabled);
  Run_FrameTiming.workTime = Timing_Time() - Run_FrameTiming.frameStart;
  if (Run_HandlePendingRoom()) return kDefaultLoopRate;
  *tick = true;
  *pick = true;
  Run_MeasureDeltaTime();
  return GameSpeed_ToLoopRate(GameSpeed_GetFPS());
}

// The tool's commands read and write game state as the frame body does: under the same lock.
void Run_FrameTickDebugger(bool pick) {
  MutexScope lock(Run_FrameLock());
  Debug_Tick();
  if (pick && Debug_IsConnected()) Debug_PickInstanceUnderMouse();
}
}  // namespace

int32_t Run_Frame() {
  Nursery_Reset();
  g_Profiler.BeginFrame();
  // The profiler's frame closes on every way out of the frame, once.
  struct ProfilerFrameEnd {
    bool open = true;
    void Close() {
      if (!open) return;
      open = false;
      g_Profiler.EndFrame();
    }
    ~ProfilerFrameEnd() { Close(); }
  } profilerFrameEnd;
  MemoryManager_FrameTick();
  FrameState& s = g_FrameState;
  int64_t now = Timing_Time();
  Run_FrameTiming.frameStart = std::min(Run_FrameTiming.frameStart, now);
  if (s.previousClock != 0) TimeSource_AdvanceRealTime(now - s.previousClock);
  s.previousClock = now;
  GameSpeed_Tick(g_GameSpeed);

  const bool paced = g_GameSpeed.fpsMode.load();
  Run_FrameTiming.paced = paced;
  s.loopRate = paced ? GameSpeed_ToLoopRate(GameSpeed_GetFPS()) : kDefaultLoopRate;
  Present_SetFrameRate(paced, s.loopRate);
  // The display knows whether sync is wanted, the refresh rate and whether blanks can be waited for.
  if (GR_D3D_Device() != nullptr) {
    s.vsync = g_Display.sync;
    s.refreshRate = g_PresentTiming.refreshRate;
    s.vblankCountingDisabled = g_PresentTiming.vsyncTimingUnsupported;
  }
  // The profiler's own bookkeeping is not the game's time: the wait leaves it out.
  const int64_t profilerOverhead = g_ProfilerActive ? g_ProfilerPreviousOverhead : 0;
  const int64_t elapsed = now - Run_FrameTiming.frameStart - profilerOverhead;
  // A held game waits out a frame period even when its frames are not paced.
  const bool held = g_Debugger.paused;
  Run_WaitForFrame(held ? Run_FrameWait(true, s.loopRate > 0 ? s.loopRate : kDefaultLoopRate, elapsed)
                        : Run_FrameWait(paced, s.loopRate, elapsed),
                   held);
  // Between frames no script runs: the reports other threads queued are shown here.
  Error_ShowQueued();

  if (!Run_MainLoopRunning) return kDefaultLoopRate;
  now = Timing_Time();
  Run_FrameTiming.frameStart = now;
  Run_CountFrame(now);
  // A wallpaper nobody can see neither steps nor draws; its sound goes on.
  if (g_CommandLine.wallpaper && Wallpaper_IsOccluded()) {
    Audio_Tick();
    Timing_Sleep(kMicrosPerSecondFrame / std::max(1, GameSpeed_ToLoopRate(GameSpeed_GetFPS())), false);
    return kDefaultLoopRate;
  }

  // The frame body is the door of the engine's own work between the scripts' calls: an allocation
  // refused there (outside any event's code) ends the frame with its report.
  int32_t rate = kDefaultLoopRate;
  bool tick = false;
  bool pick = false;
  Error_RunAtDoor([&] { rate = Run_FrameBody(&tick, &pick); });
  profilerFrameEnd.Close();
  if (tick) Error_RunAtDoor([&] { Run_FrameTickDebugger(pick); });
  return rate;
}
