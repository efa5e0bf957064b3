// Audio mixing: 256 sources resampled (pitch 1.1, so every source interpolates) and spatialised
// into 48 kHz stereo, one reverb on the main bus, one 1024-frame block per iteration. Reports the
// time per block (ns) and, as the counter "core_pct", the share of one core that real-time output
// needs: time per block / (1024 / 48000 s) x 100. The goal is below 25.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "QnAL/QnAL.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace {

constexpr int kBenchSources = 256;
constexpr int kBenchFrames = 1024;

ALCdevice_struct* BenchAudioDevice() {
  auto* device = new ALCdevice_struct();
  device->format = AL_FORMAT_STEREO_FLOAT32;
  return device;
}

void BM_AudioMixBlock(benchmark::State& state) {
  QnAL_SetAllocator(nullptr);
  QnAL_SetFileSystem(nullptr);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  qnalcSetDeviceFactory(BenchAudioDevice);
  AudioEngine::SetDecoderThreadsEnabled(false);
  QnAL_Init();
  const int32_t sources = static_cast<int32_t>(state.range(0));
  std::vector<int32_t> names(static_cast<size_t>(sources));
  qnalGenSources(sources, names.data());
  std::vector<int16_t> samples(static_cast<size_t>(44100) * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.01));
  int32_t buffer = 0;
  qnalGenBuffers(1, &buffer);
  qnalBufferData(buffer, AL_FORMAT_STEREO16, samples.data(), static_cast<int32_t>(samples.size() * 2), 44100);
  for (int32_t i = 0; i < sources; ++i) {
    qnalSourcei(names[i], AL_BUFFER, buffer);
    qnalSourcei(names[i], AL_LOOPING, 1);
    qnalSourcef(names[i], AL_PITCH, 1.1f);
    qnalSourcef(names[i], AL_GAIN, 0.01f);
    qnalSource3f(names[i], AL_POSITION, std::cos(i * 0.1f) * 5, 0, std::sin(i * 0.1f) * 5);
    qnalSourcePlay(names[i]);
  }
  const double reverb[4] = {0.0, 0.5, 0.5, 0.3};
  g_AudioMixer->GetMainBus()->SetEffect(0, g_AudioMixer->FindEffect(g_AudioMixer->CreateEffect(kEffectReverb1, reverb)));
  ALCdevice_struct* device = qnalcGetCurrentContext()->device;
  std::vector<float> out(kBenchFrames * 2);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    MixBlock(device, out.data(), kBenchFrames);
    device->AdvanceSources(kBenchFrames);
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double blockSeconds = static_cast<double>(kBenchFrames) / 48000.0;
  state.counters["core_pct"] = seconds / static_cast<double>(state.iterations()) / blockSeconds * 100.0;
  qnalSourceStopImmediatev(sources, names.data());
  qnalDeleteSources(sources, names.data());
  QnAL_Quit();
  qnalcSetDeviceFactory(nullptr);
}
BENCHMARK(BM_AudioMixBlock)->Arg(kBenchSources)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
