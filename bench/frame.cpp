// The fixed cost of a frame on the real GL path, in an 800 x 600 hidden window without vertical
// sync: the frame cleared and presented with nothing drawn (the empty frame), with a particle
// system of 2,000 live particles drawn (and stepped), and with 500 draw_text calls of 17 glyphs in
// the built-in font. Beside them, the empty frame of a plain OpenGL 3.3 program on a window of its
// own: the window's framebuffer cleared and swapped, the floor any engine's empty frame stands on.
// 60 warm-up frames, then 300 timed ones, each from the frame's start to its present's return;
// each scene prints "vorlane scene=NAME median_frame_ms=... p90_ms=..." and reports the median in
// milliseconds. With DISPLAY set (e.g. under xvfb-run) the windows are on that display; without
// one they are on SDL's offscreen driver, as the GPU tests open theirs. FRAME_SCENE=NAME runs that
// scene alone (empty, particles, texts, plain_gl).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/PresentM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Platform/Timing.h"
#include "bench/lib/BenchParticles.h"
#include "host/gpu/HostGpu.h"
#include "host/window/HostWindow.h"
#include "host/window/HostWindow_SDL.h"

namespace {

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;
constexpr int kFrameWarmFrames = 60;
constexpr int kFrameTimedFrames = 300;
constexpr uint32_t kFrameClearColour = 0xFF1A1A1Au;  // 0.1 grey, opaque
constexpr float kFrameClearGrey = 26.0f / 255.0f;
constexpr uint32_t kFrameClearColourAndDepth = 7;
constexpr int32_t kFrameParticleStream = 20;  // a step, each living 100 steps: 2,000 alive
constexpr int32_t kFrameParticleLife = 100;
constexpr int kFrameTexts = 500;
constexpr const char* kFrameText = "Score: 0123456789";

intptr_t FrameWindowProc(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void*) {
  return HostWindow_DefaultProc(window, message, wParam, lParam);
}

HostWindow* FrameBench_OpenWindow(const char* title) {
  if (!HostWindow_Init()) return nullptr;
  HostWindowDesc desc;
  desc.title = title;
  desc.clientWidth = kFrameWidth;
  desc.clientHeight = kFrameHeight;
  desc.style = kHostWindowHidden;
  desc.proc = FrameWindowProc;
  HostWindow* window = HostWindow_Create(desc);
  if (window == nullptr) HostWindow_Shutdown();
  return window;
}

// Times the frames and reports their median; the window's messages are pumped between frames.
void FrameBench_Time(benchmark::State& state, const char* scene, const std::function<void()>& frame) {
  std::vector<double> times;
  for (auto _ : state) {
    times.clear();
    for (int f = 0; f < kFrameWarmFrames + kFrameTimedFrames; ++f) {
      HostMsg msg;
      while (HostWindow_PeekMessage(&msg)) HostWindow_DispatchMessage(msg);
      const auto start = std::chrono::steady_clock::now();
      frame();
      const auto end = std::chrono::steady_clock::now();
      if (f >= kFrameWarmFrames) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    state.SetIterationTime(0.001 * sorted[sorted.size() / 2]);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p90 = times[times.size() * 9 / 10];
  printf("vorlane scene=%s median_frame_ms=%.3f p90_ms=%.3f\n", scene, median, p90);
  fflush(stdout);
  state.counters["median_frame_ms"] = median;
  state.counters["p90_ms"] = p90;
}

// The engine's display on an 800 x 600 hidden window; null (the run skipped) when GL cannot be had.
HostWindow* FrameBench_StartEngine(benchmark::State& state) {
  Timing_Init();
  Present_Reset();
  g_FrameState.timingMethod = 1;
  g_FrameState.swapInterval = 0;
  GR_D3D_UseNullDevice(false);
  HostWindow* window = FrameBench_OpenWindow("vorlane frame");
  if (window == nullptr || !GR_D3D_Init(window, kFrameWidth, kFrameHeight, 0)) {
    state.SkipWithError("no GL window");
    if (window != nullptr) {
      HostWindow_Destroy(window);
      HostWindow_Shutdown();
    }
    return nullptr;
  }
  SetVSync(false);
  Draw_ResetState();
  return window;
}

void FrameBench_StopEngine(HostWindow* window) {
  GR_Texture_Shutdown();
  GR_D3D_Shutdown();
  HostWindow_Destroy(window);
  HostWindow_Shutdown();
}

// One frame of the engine: begun, cleared, the scene's draws, presented.
void FrameBench_EngineFrame(const std::function<void()>& draws) {
  Graphics_BeginFrame();
  Graphics_SetView(0.0f, 0.0f, kFrameWidth, kFrameHeight, 0.0f);
  VertexBuilder_Flush();
  GR_D3D_Clear(kFrameClearColour, 1.0f, 0, kFrameClearColourAndDepth);
  if (draws) draws();
  Graphics_EndFrame(true);
}

void BM_FrameEmpty(benchmark::State& state) {
  HostWindow* window = FrameBench_StartEngine(state);
  if (window == nullptr) return;
  FrameBench_Time(state, "empty", [] { FrameBench_EngineFrame(nullptr); });
  FrameBench_StopEngine(window);
}

void BM_FrameParticles2000(benchmark::State& state) {
  HostWindow* window = FrameBench_StartEngine(state);
  if (window == nullptr) return;
  BuiltinImages_Register(BuiltinImages_Table());
  Particle_Reset();
  Particle_InitShapeTextures();
  const int32_t sys = BenchParticles_MakeStream(kFrameParticleLife, kFrameParticleStream, kFrameWidth, kFrameHeight);
  FrameBench_Time(state, "particles", [sys] {
    ParticleSystem_Update(sys);
    FrameBench_EngineFrame([sys] { ParticleSystem_Draw(sys, 0xFFFFFF, 1.0f); });
  });
  state.counters["live"] = ParticleSystem_ParticleCount(sys);
  Particle_Shutdown();
  FrameBench_StopEngine(window);
}

void BM_FrameTexts500(benchmark::State& state) {
  HostWindow* window = FrameBench_StartEngine(state);
  if (window == nullptr) return;
  InitVLSFunctions();
  const int32_t drawText = Function_FindBuiltIn("draw_text");
  RValue args[3];
  RValue_InitReal(&args[0], 0.0);
  RValue_InitReal(&args[1], 0.0);
  RValue_InitStringCopy(&args[2], kFrameText);
  RValue* pointers[3] = {&args[0], &args[1], &args[2]};
  RValue result;
  RValue_InitUndefined(&result);
  FrameBench_Time(state, "texts", [&] {
    FrameBench_EngineFrame([&] {
      for (int i = 0; i < kFrameTexts; ++i) {
        args[0].val = (i % 5) * 160.0 + 4.0;
        args[1].val = (i / 5) * 6.0;
        Function_CallByIndex(nullptr, nullptr, result, 3, drawText, pointers);
      }
    });
  });
  RValue_Free(&args[2]);
  GR_Text_Shutdown();
  FrameBench_StopEngine(window);
}

// The plain program: a context of the window layer's attributes (3.3 core, colour only) on a
// window of its own, whose framebuffer is cleared and swapped each frame.
void BM_FramePlainGL(benchmark::State& state) {
  HostWindow* window = FrameBench_OpenWindow("plain gl frame");
  if (window == nullptr) {
    state.SkipWithError("no window");
    return;
  }
  SDL_Window* sdl = HostWindow_GetSDLWindow(window);
  SDL_GLContext context = sdl != nullptr ? SDL_GL_CreateContext(sdl) : nullptr;
  if (context == nullptr) {
    state.SkipWithError("no GL context");
    HostWindow_Destroy(window);
    HostWindow_Shutdown();
    return;
  }
  SDL_GL_SetSwapInterval(0);
  glViewport(0, 0, kFrameWidth, kFrameHeight);
  FrameBench_Time(state, "plain_gl", [sdl] {
    glClearColor(kFrameClearGrey, kFrameClearGrey, kFrameClearGrey, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(sdl);
  });
  SDL_GL_MakeCurrent(sdl, nullptr);
  SDL_GL_DeleteContext(context);
  HostWindow_Destroy(window);
  HostWindow_Shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* only = getenv("FRAME_SCENE");
  const struct {
    const char* scene;
    const char* name;
    void (*run)(benchmark::State&);
  } scenes[] = {
      {"plain_gl", "BM_FramePlainGL", BM_FramePlainGL},
      {"empty", "BM_FrameEmpty", BM_FrameEmpty},
      {"particles", "BM_FrameParticles2000", BM_FrameParticles2000},
      {"texts", "BM_FrameTexts500", BM_FrameTexts500},
  };
  for (const auto& s : scenes) {
    if (only != nullptr && *only != '\0' && strcmp(only, s.scene) != 0) continue;
    benchmark::RegisterBenchmark(s.name, s.run)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
