// Audio mixing: 256 sources resampled (pitch 1.1, so every source interpolates) and spatialised
// into 48 kHz stereo, one reverb on the main bus, one 1024-frame block per iteration. Reports the
// time per block (ns) and, as the counter "core_pct", the share of one core that real-time output
// needs: time per block / (1024 / 48000 s) x 100. The goal is below 25.
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "QnAL/QnAL.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/QnOpenAL/AL.h"
#include "QnAL/src/VorbisHeaders.h"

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

// The check every Ogg Vorbis open makes before the decoder runs, over an image in memory: a
// stream of 4 MiB whose setup header holds one small codebook, then audio packets on pages of
// 4 KB (reports bytes per second; the cost every play of a streamed file adds, per byte of the
// file), and the setup header of 256 codebooks of 8,388,607 entries each (reports the time to
// refuse it; the goal is far below a second, where the decoder took tens and then crashed).
struct BenchOggImage {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  static size_t Read(void* buffer, size_t n, void* self) {
    auto* image = static_cast<BenchOggImage*>(self);
    n = std::min(n, image->bytes.size() - image->at);
    memcpy(buffer, image->bytes.data() + image->at, n);
    image->at += n;
    return n;
  }
};

BenchOggImage BenchOggStream(int books, uint32_t entries, size_t audioBytes) {
  std::vector<std::vector<uint8_t>> packets;
  packets.push_back({1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2, 0x44, 0xAC, 0, 0});
  packets.back().resize(28, 0);
  packets.back().insert(packets.back().end(), {0xB8, 1});
  packets.push_back({3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // Ordered books, least significant bit first: sync, one dimension, the entries, one entry one
  // bit shorter than all the others, no values.
  std::vector<uint8_t> setup = {5, 'v', 'o', 'r', 'b', 'i', 's', static_cast<uint8_t>(books - 1)};
  int used = 8;
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i, ++used) {
      if (used == 8) setup.push_back(0), used = 0;
      setup.back() |= static_cast<uint8_t>(((v >> i) & 1) << used);
    }
  };
  const int bits = static_cast<int>(std::log2(entries)) + 1;
  for (int i = 0; i < books; ++i) {
    put(0x564342, 24), put(1, 16), put(entries, 24), put(1, 1), put(bits - 2, 5);
    put(1, bits), put(entries - 1, static_cast<int>(std::log2(entries - 1)) + 1), put(0, 4);
  }
  packets.push_back(setup);
  for (size_t n = 0; n < audioBytes; n += 400) packets.push_back(std::vector<uint8_t>(400, 0x10));
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  BenchOggImage image;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet p{packets[i].data(), static_cast<long>(packets[i].size()), i == 0, i + 1 == packets.size(), 0,
                 static_cast<ogg_int64_t>(i)};
    ogg_stream_packetin(&os, &p);
    ogg_page page;
    while (ogg_stream_flush_fill(&os, &page, 4096)) {
      image.bytes.insert(image.bytes.end(), page.header, page.header + page.header_len);
      image.bytes.insert(image.bytes.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&os);
  return image;
}

void BM_VorbisHeadersCheckLongStream(benchmark::State& state) {
  BenchOggImage image = BenchOggStream(1, 32, size_t{4} << 20);
  for (auto _ : state) {
    image.at = 0;
    VorbisHeadersReport report;
    if (!VorbisHeaders_Check(BenchOggImage::Read, &image, &report)) state.SkipWithError(report.refusal.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.bytes.size()));
}
BENCHMARK(BM_VorbisHeadersCheckLongStream)->Unit(benchmark::kMillisecond);

void BM_VorbisHeadersRefuseHugeCodebooks(benchmark::State& state) {
  BenchOggImage image = BenchOggStream(256, 8388607, 0);
  for (auto _ : state) {
    image.at = 0;
    VorbisHeadersReport report;
    if (VorbisHeaders_Check(BenchOggImage::Read, &image, &report)) state.SkipWithError("not refused");
  }
}
BENCHMARK(BM_VorbisHeadersRefuseHugeCodebooks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
