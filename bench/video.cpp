// Video playback: what one draw costs on videos that showed a fault from outside, through the
// player's frame call (decoding within a draw's budget, converting the frame shown, the copy into
// the game's RGBA pixels), without the upload to a surface. The goal is that no draw takes over
// 0.5 s. Columns: time and CPU per draw, unit ms; "worst_ms" is the slowest timed draw and
// "frames_per_draw" the video frames decoded per draw.
//
// - 300 frames of 4096 x 4096 whose time stamps are 1 ns apart, looping, drawn each 1/60 s. The
//   first draw (the decoder's and the conversion's first buffers) is outside the timing.
// - 200 s of 1080p with a single key frame: played to 5 s outside the timing, then a seek back to
//   the start and the draw after it; "position_ms" is the position that draw shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Files/Graphics_API/DirectX11/VideoPlayerM.h"
#include "Files/Run/Run_Frame.h"
#include "host/video/HostVideo.h"

namespace {

constexpr int64_t kBenchStepMicros = 16667;

std::string BenchVideo_Fixture(const char* name) { return std::string(VORLANE_TEST_FIXTURES) + "/" + name; }

// Opens a fixture and sizes the pixels for it; false (the run skipped) when it does not play.
bool BenchVideo_Open(benchmark::State& state, const char* name, std::vector<uint8_t>* pixels) {
  VideoPlayer_Shutdown();
  VideoPlayer_Open(BenchVideo_Fixture(name).c_str());
  if (VideoPlayer_GetStatus() != 2) {
    state.SkipWithError("the fixture video does not open");
    return false;
  }
  pixels->resize(static_cast<size_t>(VideoPlayer_GetWidth()) * static_cast<size_t>(VideoPlayer_GetHeight()) * 4);
  return true;
}

// One step of the game's clock and a draw; its time in milliseconds.
double BenchVideo_Step(std::vector<uint8_t>* pixels, int64_t micros) {
  g_FrameState.deltaTime = micros;
  VideoPlayer_Update();
  const auto start = std::chrono::steady_clock::now();
  VideoPlayer_GetFrame(pixels->data(), VideoPlayer_GetWidth(), VideoPlayer_GetHeight());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_VideoDrawFramesNanosecondsApart(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  if (!BenchVideo_Open(state, "video-4096-frames-1ns-apart.mkv", &pixels)) return;
  VideoPlayer_SetLoop(true);
  BenchVideo_Step(&pixels, 0);
  const int64_t decodedBefore = HostVideo_Counters().framesDecoded;
  double worst = 0.0;
  for (auto _ : state) worst = std::max(worst, BenchVideo_Step(&pixels, kBenchStepMicros));
  state.counters["worst_ms"] = worst;
  state.counters["frames_per_draw"] =
      static_cast<double>(HostVideo_Counters().framesDecoded - decodedBefore) / static_cast<double>(state.iterations());
  VideoPlayer_Shutdown();
}
BENCHMARK(BM_VideoDrawFramesNanosecondsApart)->Unit(benchmark::kMillisecond);

void BM_VideoSeekBackAfterFiveSeconds(benchmark::State& state) {
  std::vector<uint8_t> pixels;
  double worst = 0.0, position = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!BenchVideo_Open(state, "video-1080p-100s.mkv", &pixels)) return;
    for (int i = 0; i < 20 && VideoPlayer_GetPosition() < 5000.0; ++i) BenchVideo_Step(&pixels, 500000);
    state.ResumeTiming();
    VideoPlayer_Seek(0.0);
    worst = std::max(worst, BenchVideo_Step(&pixels, 0));
    position = VideoPlayer_GetPosition();
  }
  state.counters["worst_ms"] = worst;
  state.counters["position_ms"] = position;
  VideoPlayer_Shutdown();
}
BENCHMARK(BM_VideoSeekBackAfterFiveSeconds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
