// Layer filters: one frame of a whole-target filter and one of a single-layer filter at
// 1280 x 720 on the recording null device (CPU cost outside the driver: state saves and
// restores, uniforms, the pool look-up and the quads). Time is per frame; the counter says how
// many pool surfaces each frame made after the first frame (should be 0). The single-layer frame
// includes the null device clearing its 1280 x 720 capture in memory, which stands for the
// driver's clear and dominates that figure.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Event.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Run/GameFile.h"
#include "Platform/Timing.h"
#include "host/gpu/HostGpu.h"
#include "tools/gamefile/ShdrWriter.h"

namespace {

constexpr int32_t kBenchFilterWidth = 1280, kBenchFilterHeight = 720;

// A game file whose SHDR chunk holds one pass-through filter shader named "pass_shader".
gamefile::ShdrFile BenchFilter_Shaders() {
  gamefile::ShdrShader pass;
  pass.name = "pass_shader";
  pass.vertex = {gamefile::kShdrVertexUv, {"POSITION", "COLOR", "TEXCOORD"}};
  pass.pixel = {"in vec2 v_Uv;\nuniform sampler2D vl_BaseTexture;\nuniform float vl_vTime;\nout vec4 fragColour;\n"
                "void main() { fragColour = texture(vl_BaseTexture, v_Uv) + 0.0 * vl_vTime; }\n",
                {}};
  return gamefile::BuildShdrFile({pass});
}

void BenchFilter_Run(benchmark::State& state, bool singleLayer) {
  Timing_Init();
  Method_InstallServices();
  GR_D3D_UseNullDevice(true);
  if (!GR_D3D_Init(nullptr, kBenchFilterWidth, kBenchFilterHeight, 0)) {
    state.SkipWithError("no null device");
    return;
  }
  gamefile::ShdrFile image = BenchFilter_Shaders();
  Shader_Load(image.bytes.data() + image.payload, image.payloadSize, image.bytes.data());
  EffectInstance* fx = g_EffectsManager.CreateEffectInstance("pass");
  if (fx == nullptr) {
    state.SkipWithError("no filter");
    GR_D3D_Shutdown();
    return;
  }
  GC_AddRoot(fx);
  QnObjectBase* host = fx->Host();
  const float flag = singleLayer ? 1.0f : 0.0f;
  fx->SetParameterRaw("vlAffectsSingleLayerOnly", kEffectParamBool, 1, &flag, nullptr);
  const int32_t target = GR_Surface_Create(kBenchFilterWidth, kBenchFilterHeight, -1, 6);
  GR_Surface_SetTarget(0, target, -1);
  CurrentEventType = 8;
  CurrentEventNumber = 0;
  RValue layerId;
  layerId.v64 = 0;
  layerId.flags = 0;
  layerId.kind = VALUE_INT32;
  auto frame = [&] {
    g_EffectsManager.Step(nullptr);
    FilterHost_InvokeMethod(host, "step", 0, nullptr);
    FilterHost_InvokeMethod(host, "layer_begin", 1, &layerId);
    FilterHost_InvokeMethod(host, "layer_end", 1, &layerId);
    VertexBuilder_EndFrame();
    HostGpu_ClearNullDeviceLog(GR_D3D_Device());
  };
  frame();
  const size_t made = g_EffectsManager.tempSurfaces.size();
  int64_t extra = 0;
  for (auto _ : state) {
    frame();
    extra += static_cast<int64_t>(g_EffectsManager.tempSurfaces.size() - made);
  }
  state.counters["poolSurfacesMade/frame"] = static_cast<double>(extra) / static_cast<double>(state.iterations());
  GR_Surface_ResetTarget();
  GC_RemoveRoot(fx);
  g_EffectsManager.Reset();
  Shader_FreeAll();
  GR_D3D_Shutdown();
}

void BM_WholeTargetFilterFrame1280x720(benchmark::State& state) { BenchFilter_Run(state, false); }
void BM_SingleLayerFilterFrame1280x720(benchmark::State& state) { BenchFilter_Run(state, true); }
BENCHMARK(BM_WholeTargetFilterFrame1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleLayerFilterFrame1280x720)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
