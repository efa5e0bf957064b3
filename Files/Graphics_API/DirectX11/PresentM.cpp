// PresentM: present and frame timing (see the header).
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Runner/RunnerBlock.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"

PresentTiming g_PresentTiming;

namespace {

constexpr double kMicrosPerSecond = 1000000.0;
constexpr int32_t kShowWindowPasses = 10;
constexpr uint32_t kSyncOverrideReportMask = 0xFFF;
constexpr int kNoDisplay = -2;  // before the first present
constexpr int32_t kWaitRingSize = 60;
constexpr int32_t kMaxBadWaits = 9;
constexpr double kWaitLimitFactor = 1.1;
constexpr int64_t kMaxIdleMicros = 1000000;
constexpr uint32_t kNoPresentCount = 0xFFFFFFFFu;

struct BlitVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(BlitVertex) == kVertexFormatTextured);

void Present_Swap(int32_t interval) {
  HostGpuSwapChain* chain = GR_D3D_SwapChain();
  if (chain == nullptr) return;
  interval = std::clamp(interval, 0, kHostGpuMaxSyncInterval);
  const bool ok = HostGpu_Present(chain, interval);
  ++g_PresentTiming.presentCounter;
  // A parent runner that started this game waits for its first picture before it exits.
  RunnerBlock_NotePresent();
  HandleDeviceLost(ok ? 0 : kHResultFail);
}

// The sleeping limiter: frames end one period apart, the rounding and the lateness of each frame
// carried into the next within one vertical period.
bool Present_SleepingLimiter() {
  PresentTiming& t = g_PresentTiming;
  int64_t now = Timing_Time();
  t.previousFrameEnd = t.lastFrameEnd;
  if (t.lastFrameEnd == -1) t.lastFrameEnd = now;
  const double rate = std::fabs(t.compositionRate - t.frameRate) < 1.0 ? t.compositionRate : t.frameRate;
  const double period = rate > 0.0 ? kMicrosPerSecond / rate : 0.0;
  const int64_t wholePeriod = static_cast<int64_t>(period);
  const int64_t vertical = t.refreshRate > 0.0f ? static_cast<int64_t>(kMicrosPerSecond / t.refreshRate) : 0;
  if (g_Display.resetRequested) return false;
  if (!t.frameRateDefined || t.frameRate <= 0) return true;
  bool noWait = true;
  if (t.previousFrameEnd != -1) {
    const int64_t deadline = t.previousFrameEnd + t.carry + wholePeriod;
    if (now < deadline) {
      Timing_Sleep(deadline - now, true);
      noWait = false;
    }
  }
  ++t.timedFrames;
  t.fraction += period - static_cast<double>(wholePeriod);
  if (t.fraction >= 1.0) {
    t.carry += 1;
    t.fraction -= 1.0;
  }
  now = Timing_Time();
  t.lastFrameEnd = now;
  if (t.previousFrameEnd != -1) {
    t.carry = std::clamp(t.previousFrameEnd + t.carry + wholePeriod - now, -vertical, vertical);
  }
  return noWait;
}

void Present_EmptyWaitRing() {
  PresentTiming& t = g_PresentTiming;
  t.waitHead = t.waitCount = t.badWaits = 0;
}

// Vertical-blank timing is given up (until the next reset or monitor change): frames sleep instead.
void Present_GiveUpBlankTiming(const char* message) {
  g_DebugConsole->Output("%s", message);
  Present_EmptyWaitRing();
  g_PresentTiming.vsyncTimingUnsupported = true;
}

// Enters one blank wait into the ring of recent ones; true when too many of them went wrong.
bool Present_NoteBlankWait(int64_t duration, bool failed, int64_t limit) {
  PresentTiming& t = g_PresentTiming;
  if (t.waitCount == kWaitRingSize) {
    const int64_t oldest = t.waitRing[t.waitHead];
    if (oldest > limit || oldest < 0) --t.badWaits;
    --t.waitCount;
  }
  // A failed wait is kept as -1, so that it stops counting when it leaves the ring.
  t.waitRing[t.waitHead] = failed ? -1 : duration;
  t.waitHead = (t.waitHead + 1) % kWaitRingSize;
  ++t.waitCount;
  if (failed || duration > limit) ++t.badWaits;
  return t.badWaits > kMaxBadWaits;
}

// Where the frame target is as large as the back buffer and nothing but the built-in shader would
// draw it, the full-screen quad puts every texel unchanged on its own pixel: the back buffer is
// then shown from the frame target itself, and the present carries it to the window in its one
// pass, where a software GL pays for every pass over the window's pixels.
bool Present_ShowWhenExact(D3DTexture* frameTarget) {
  HostGpuSwapChain* chain = GR_D3D_SwapChain();
  if (chain == nullptr || Shader_GetApplied() != nullptr || frameTarget->width != g_Display.swapChainWidth ||
      frameTarget->height != g_Display.swapChainHeight || D3DTexture_HasFailed(frameTarget)) {
    return false;
  }
  D3DTexture_Resolve(frameTarget);
  return HostGpu_ShowOnBackBuffer(chain, frameTarget->texture);
}

// Draws the frame target over the whole back buffer through the built-in shader, with the
// matrices and states it needs put back after; the back buffer is left as the render target.
void Present_DrawFrameQuad(D3DTexture* frameTarget) {
  GR_D3D_SetRenderTarget(nullptr);
  float saved[3][16];
  float identity[16];
  Matrix_Identity(identity);
  for (int i = 0; i < 3; ++i) {
    Graphics_GetMatrix(i, saved[i]);
    Graphics_SetMatrix(i, identity);
  }
  GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 0);
  GR_D3D_SaveStateShadow();
  GR_D3D_SetRenderState(kRS_ColorWriteEnable, 15);
  GR_D3D_SetRenderState(kRS_AlphaTestEnable, 0);
  GR_D3D_SetRenderState(kRS_CullMode, 0);
  GR_D3D_SetRenderState(kRS_ZEnable, 0);
  GR_D3D_SetRenderState(kRS_FogEnable, 0);
  GR_D3D_SetViewport(0, 0, g_Display.swapChainWidth, g_Display.swapChainHeight);
  auto* v = static_cast<BlitVertex*>(VertexBuilder_AllocVerts(kPrimTriangleStrip, frameTarget, kVertexFormatTextured, 4));
  v[0] = {0.0f, 1.0f, 0xFFFFFFFFu, -1.0f, -1.0f, 0.0f};
  v[1] = {0.0f, 0.0f, 0xFFFFFFFFu, -1.0f, 1.0f, 0.0f};
  v[2] = {1.0f, 1.0f, 0xFFFFFFFFu, 1.0f, -1.0f, 0.0f};
  v[3] = {1.0f, 0.0f, 0xFFFFFFFFu, 1.0f, 1.0f, 0.0f};
  VertexBuilder_Flush();
  for (int i = 0; i < 3; ++i) Graphics_SetMatrix(i, saved[i]);
  GR_D3D_RestoreStateShadow();
}

void Present_ShowWindowOnce() {
  PresentTiming& t = g_PresentTiming;
  if (t.windowShown || g_Display.window == nullptr) return;
  const int passes = (g_Display.displayFlags & kDisplayFlagShowOnce) ? 1 : kShowWindowPasses;
  // The main loop pumps the window's messages after each pass; pumping here could swallow a quit.
  for (int i = 0; i < passes; ++i) HostWindow_Show(g_Display.window, true);
  t.windowShown = true;
}

}  // namespace

void Present_Reset() { g_PresentTiming = PresentTiming(); }

bool Flip() {
  g_PresentTiming.presenting = true;
  BlitScreenToBackBuffer();
  PresentM();
  Present_ShowWindowOnce();
  // The window layer's cloak and the compositor's timing have no counterpart here.
  PresentTiming& t = g_PresentTiming;
  const int display = HostGpu_GetDisplayIndex(GR_D3D_SwapChain());
  if (t.windowDisplay == kNoDisplay) {
    t.windowDisplay = display;
  } else if (display != t.windowDisplay) {
    t.windowDisplay = display;
    Timing_ClearVSyncFallback();
    g_Display.resetRequested = true;
    GR_D3D_Log("Flip() calling to reset in response to monitor change detection\n");
  }
  const float refresh = HostGpu_GetRefreshRate(GR_D3D_SwapChain());
  if (refresh > 0.0f) t.refreshRate = t.compositionRate = refresh;
  return true;
}

void BlitScreenToBackBuffer() {
  D3DTexture* frameTarget = GR_D3D_GetFrameTarget();
  if (GR_D3D_Device() == nullptr || frameTarget == nullptr) return;
  VertexBuilder_Flush();
  D3DTexture* previousTarget = GR_D3D_GetRenderTarget();
  // Shown as it is, the back buffer is not bound to draw nothing into it; either way the frame
  // ends with the same states.
  if (!Present_ShowWhenExact(frameTarget)) Present_DrawFrameQuad(frameTarget);
  GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 1);
  GR_D3D_SetViewport(0, 0, g_Display.currentWidth, g_Display.currentHeight);
  GR_D3D_SetRenderTarget(previousTarget);
}

void PresentM() {
  PresentTiming& t = g_PresentTiming;
  t.limiterWait = 0;
  if (g_Display.resetRequested) return;
  const int32_t method = g_FrameState.timingMethod;
  if (method == kTimingMethodNoSleep) {
    if (g_Display.sync) WaitForVBlanks(1);
    Present_Swap(0);
    return;
  }
  if ((method == 1 || method == 3) && !t.vsyncTimingUnsupported) {
    const int64_t before = Timing_Time();
    const bool noWait = method == 3 ? Timing_WaitForFrameStats() : Present_SleepingLimiter();
    t.limiterWait = Timing_Time() - before;
    int32_t interval = g_Display.sync ? 1 : 0;
    if (noWait && (g_FrameState.swapInterval == 0 || !g_Display.sync)) {
      interval = 0;
      if (g_Display.sync && ((++t.syncOverrideCounter) & kSyncOverrideReportMask) == kSyncOverrideReportMask) {
        g_DebugConsole->Output("Sync overridden g_SyncInterval %d overflow %d g_AllowSoftVSync %d g_Sync %d\n",
                               g_FrameState.swapInterval, noWait ? 1 : 0, 1, g_Display.sync ? 1 : 0);
      }
    }
    Present_Swap(interval);
    return;
  }
  Present_Swap(g_Display.sync ? 1 : 0);
}

bool Timing_WaitForFrame() {
  if (g_FrameState.timingMethod == kTimingMethodNoSleep) return true;
  if (g_FrameState.timingMethod == 3) return Timing_WaitForFrameStats();
  return Present_SleepingLimiter();
}

// Frames locked to the display's blanks: the deadline is nudged toward the middle between two
// blanks, the wait is made of whole blanks and the rest is slept.
bool Timing_WaitForFrameStats() {
  if (g_FrameState.timingMethod == kTimingMethodNoSleep) return true;
  PresentTiming& t = g_PresentTiming;
  const double vertical = t.refreshRate > 0.0f ? kMicrosPerSecond / t.refreshRate : kMicrosPerSecond / 60.0;
  int64_t now = Timing_Time();
  if (t.lastFrameEnd == -1) t.lastFrameEnd = now;
  t.previousFrameEnd = t.lastFrameEnd;
  const int64_t frame = t.frameRate > 0 ? static_cast<int64_t>(kMicrosPerSecond / t.frameRate) : 0;
  int64_t target = t.carry + t.previousFrameEnd + frame;
  int64_t adjustment = 0;
  int64_t nextBlank = 0;
  if (g_FrameState.swapInterval > 0 && t.lastVerticalBlank >= 0) {
    const double d = static_cast<double>(target - t.lastVerticalBlank);
    const auto k = static_cast<int64_t>(d / vertical);
    nextBlank = t.lastVerticalBlank + static_cast<int64_t>(static_cast<double>(k) * vertical);
    const double phase = d - static_cast<double>(k) * vertical;
    adjustment = static_cast<int64_t>((vertical / 2.0 - phase) / 8.0);
    target += adjustment;
  }
  if (g_Display.resetRequested) return false;
  if (!t.frameRateDefined || t.frameRate <= 0) return true;
  const auto margin = static_cast<int64_t>(vertical / 10.0);
  auto blanks = static_cast<int32_t>(static_cast<double>(target - margin - now) / vertical);
  if (blanks == 0 && nextBlank > 0 && now < nextBlank - margin) blanks = 1;
  WaitForVBlanks(blanks);
  bool noWait = true;
  now = Timing_Time();
  if (now < target) {
    Timing_Sleep(std::min(target - now, kMaxIdleMicros), true);
    noWait = false;
  }
  ++t.timedFrames;
  now = Timing_Time();
  t.lastFrameEnd = now;
  if (t.previousFrameEnd != -1) {
    t.carry = std::clamp(t.previousFrameEnd + t.carry + adjustment + frame - now, -frame, frame);
  }
  return noWait;
}

void WaitForVBlanks(int32_t count) {
  PresentTiming& t = g_PresentTiming;
  if (count < 1 || t.vsyncTimingUnsupported) return;
  HostGpuSwapChain* chain = GR_D3D_SwapChain();
  const float refresh = t.refreshRate > 0.0f ? t.refreshRate : 60.0f;
  const auto limit = static_cast<int64_t>(kWaitLimitFactor * kMicrosPerSecond / refresh);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t before = Timing_Time();
    const int answer = HostGpu_WaitForVBlank(chain);
    if (answer == kHostGpuVBlankUnsupported) {
      Present_GiveUpBlankTiming(
          "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
      return;
    }
    // No blank seen yet (nothing presented in step with the display): nothing to wait for.
    if (answer == kHostGpuVBlankUnknown) return;
    if (Present_NoteBlankWait(Timing_Time() - before, false, limit)) {
      Present_GiveUpBlankTiming("Vsync wait times out of bounds - reverting to sleep based timing\n");
      return;
    }
  }
}

int64_t GetMeasuredFramePeriod() {
  PresentTiming& t = g_PresentTiming;
  if (g_FrameState.timingMethod != 3 || t.vsyncTimingUnsupported) return -1;
  const HostGpuSwapChain* chain = GR_D3D_SwapChain();
  HostGpuFrameStatistics stats;
  if (!HostGpu_GetFrameStatistics(chain, &stats)) return -1;
  if (stats.presentCount != t.lastPresentCount && stats.syncTime > t.lastSyncTime) {
    if (t.lastSyncTime == -1) {
      t.measuredFramePeriod = static_cast<int64_t>(kMicrosPerSecond / (t.frameRate > 0 ? t.frameRate : 60));
    } else {
      if (stats.frequency == 0 || stats.syncTime < 1) return -1;
      if (t.lastSyncTime > 0) {
        const double micros = static_cast<double>(stats.syncTime - t.lastSyncTime) * kMicrosPerSecond /
                              static_cast<double>(stats.frequency);
        t.measuredFramePeriod = static_cast<int64_t>(micros / static_cast<double>(stats.presentCount - t.lastPresentCount));
        t.lastVerticalBlank = static_cast<int64_t>(static_cast<double>(stats.syncTime - Timing_StartCount()) *
                                                   kMicrosPerSecond / static_cast<double>(stats.frequency));
      }
    }
    t.lastSyncTime = stats.syncTime;
    t.lastPresentCount = stats.presentCount;
  }
  return g_FrameState.swapInterval > 0 ? t.measuredFramePeriod : -1;
}

void Present_ClearPresenting() { g_PresentTiming.presenting = false; }
int64_t Present_LimiterWait() { return g_PresentTiming.limiterWait; }
void Present_ForgetFrameStatistics() {
  PresentTiming& t = g_PresentTiming;
  t.lastPresentCount = kNoPresentCount;
  t.lastSyncTime = -1;
  t.measuredFramePeriod = 0;
}

void Timing_ClearVSyncFallback() {
  g_PresentTiming.vsyncTimingUnsupported = false;
  Present_EmptyWaitRing();
}

void Present_SetFrameRate(bool defined, int32_t rate) {
  g_PresentTiming.frameRateDefined = defined;
  g_PresentTiming.frameRate = defined ? rate : 60;
}
