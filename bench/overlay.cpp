// The debug overlay's CPU time per frame with the FPS, Log (10,240 bytes of text) and Memory
// windows open and a script-made view of 100 controls, on the recording null device (the
// renderer's batcher work is included; no GPU time). Reports microseconds per frame (time column,
// unit us); the goal is under 1000.
#include <benchmark/benchmark.h>

#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Log.h"
#include "Files/Debug/DebugOverlay_Ref.h"
#include "Files/Debug/DebugOverlay_Views.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kOverlayBenchControls = 100;

void OverlayBench_Setup() {
  Timing_Init();
  GR_D3D_UseNullDevice(true);
  GR_D3D_Init(nullptr, 1280, 720, 0);
  g_Misc.debugOverlayFlags = kOverlayBitShown | kOverlayBitFps | kOverlayBitLog | kOverlayBitMemory | kOverlayBitDebugView;
  const std::string line(79, 'x');
  for (int i = 0; i < 140; ++i) DebugOverlay_CaptureLogText((line + "\n").c_str());
  RValue v;
  RValue_InitUndefined(&v);
  JS_NewStructObject(&v);
  QnObjectBase* object = v.pObj;
  for (int32_t i = 0; i < kOverlayBenchControls; ++i) {
    const std::string name = "value" + std::to_string(i);
    RValue n;
    RValue_InitReal(&n, i);
    const int32_t id = Variable_GetIdForName(name.c_str());
    Variable_SetValue(object, id, kWholeValueIndex, &n);
    const int32_t ref = DebugOverlay_CreateRef(name.c_str(), object, id, kDbgRefNoIndex);
    switch (i % 4) {
      case 0: DebugOverlay_AddSlider(nullptr, ref, 0, 100, -1); break;
      case 1: DebugOverlay_AddCheckBox(nullptr, ref); break;
      case 2: DebugOverlay_AddWatch(nullptr, ref); break;
      default: DebugOverlay_AddTextInput(nullptr, ref, "f"); break;
    }
  }
}

void BM_OverlayFrame(benchmark::State& state) {
  OverlayBench_Setup();
  for (int i = 0; i < 10; ++i) {  // past the FPS window's start delay and the first layouts
    Graphics_BeginFrame();
    Graphics_EndFrame(false);
  }
  for (auto _ : state) {
    DebugOverlay_NewFrame();
    DebugOverlay_PushTimingMark(0xFF00FF00u, "Update");
    DebugOverlay_PopTimingMark();
    DebugOverlay_EndFrame();
    // As the scene's end does: the batcher's device buffers come round again each frame.
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
  }
  state.SetLabel("us per overlay frame; goal < 1000");
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
