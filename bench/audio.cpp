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

// One library tick (QnAL_Tick) with 128 looping voices, 32 of them on emitters that move every
// tick, and 16 voice gain ramps under way. Reports the time per tick (us); the goal is below 100.
constexpr int kTickVoices = 128;
constexpr int kTickEmitters = 32;
constexpr int kTickRamps = 16;

std::vector<uint8_t> BenchWaveBlock(int32_t frames) {
  std::vector<uint8_t> b;
  auto u32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t dataBytes = static_cast<uint32_t>(frames) * 2;
  u32(44 + dataBytes);  // the library's data block: a length word, then the file image
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  b.insert(b.end(), {1, 0, 1, 0});
  u32(48000);
  u32(96000);
  b.insert(b.end(), {2, 0, 16, 0, 'd', 'a', 't', 'a'});
  u32(dataBytes);
  b.resize(b.size() + dataBytes, 0x10);
  return b;
}

void BM_AudioTick(benchmark::State& state) {
  QnAL_SetAllocator(nullptr);
  QnAL_SetFileSystem(nullptr);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  qnalcSetDeviceFactory(BenchAudioDevice);
  AudioEngine::SetDecoderThreadsEnabled(false);
  const std::vector<uint8_t> block = BenchWaveBlock(48000);
  const SoundAssetRecord record = {"bench_tone", nullptr, 0, 1.0f, 0, 0, 1.0f};
  int32_t sound = -1;
  QnAL_AudioCreate(&record, &sound);
  QnAL_AudioSetData(0, 0, block.data());
  QnAL_Init();
  std::vector<int32_t> emitters(kTickEmitters), voices;
  for (int32_t& e : emitters) QnAL_EmitterCreate(&e);
  for (int i = 0; i < kTickVoices; ++i) {
    AudioPlaySoundParams p;
    p.sound = sound;
    p.loop = true;
    if (i < kTickEmitters) {
      p.kind = 2;
      p.emitter = emitters[static_cast<size_t>(i)];
    }
    int32_t voice = -1;
    QnAL_AudioPlay(&p, &voice);
    voices.push_back(voice);
  }
  int64_t tick = 0;
  for (auto _ : state) {
    ++tick;
    for (int i = 0; i < kTickEmitters; ++i)
      QnAL_EmitterSetPosition(emitters[static_cast<size_t>(i)], std::cos(tick * 0.01 + i) * 100, 0, std::sin(tick * 0.01) * 100);
    if (tick % 30 == 1)
      for (int i = 0; i < kTickRamps; ++i) QnAL_AudioSetGain(voices[static_cast<size_t>(kTickEmitters + i)], (tick / 30) % 2 ? 0.2f : 1.0f, 1000);
    QnAL_Tick();
  }
  int playing = 0;
  for (int32_t v : voices) {
    uint8_t on = 0;
    QnAL_AudioIsPlaying(v, &on);
    playing += on;
  }
  state.counters["voices"] = playing;
  QnAL_Quit();
  qnalcSetDeviceFactory(nullptr);
  g_QnAL = QnALState{};
}
BENCHMARK(BM_AudioTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
