// AudioTestKit: a started audio library on a thread-less output device, so tests mix blocks
// offline and check the samples numerically; no decoder threads, no sound card.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QnAL/QnAL.h"
#include "QnAL/src/AudioEngine.h"
#include "QnAL/src/AudioMixer.h"
#include "QnAL/src/Audio_Main.h"
#include "QnAL/src/Audio_Platform.h"
#include "QnAL/src/GainRamp.h"
#include "QnAL/src/QnOpenAL/AL.h"

namespace audio_test {

// Everything the library logged, by level.
struct AudioLogCapture {
  std::mutex lock;
  std::string text;
  static AudioLogCapture& Get() {
    static AudioLogCapture capture;
    return capture;
  }
  static void Hook(int level, const char* line) {
    AudioLogCapture& c = Get();
    std::lock_guard<std::mutex> guard(c.lock);
    c.text += std::to_string(level) + ":" + line;
  }
  static std::string Take() {
    AudioLogCapture& c = Get();
    std::lock_guard<std::mutex> guard(c.lock);
    std::string out;
    out.swap(c.text);
    return out;
  }
};

// The library's platform tables, its per-run records and the mix clock back to how a process
// starts, as a test that ran the engine's audio leaves them for the next.
inline void AudioTest_ResetLibrary() {
  QnAL_SetAllocator(nullptr);
  QnAL_SetLogging(nullptr);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  g_QnAL = QnALState{};
  g_MixClock.Reset();
}

// 48000 Hz stereo 16-bit in blocks of 1600, and no thread: the test is the mixer thread.
inline ALCdevice_struct* MakeOfflineDevice() { return new ALCdevice_struct(); }

class AudioLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    QnAL_SetAllocator(nullptr);
    QnAL_SetFileSystem(nullptr);
    const QnAL_LoggingTable logging = {AudioLogCapture::Hook};
    QnAL_SetLogging(&logging);
    QnAL_SetMutex(nullptr);
    QnAL_SetThread(nullptr);
    qnalcSetDeviceFactory(MakeOfflineDevice);
    AudioEngine::SetDecoderThreadsEnabled(false);
    g_MixClock.Reset();
    QnAL_Init();
    AudioLogCapture::Take();
  }
  void TearDown() override {
    QnAL_Quit();
    qnalcSetDeviceFactory(nullptr);
    AudioEngine::SetDecoderThreadsEnabled(true);
    GainRamp_ClearActive();
    g_MixClock.Reset();
    g_AudioTickTime = 0;
    g_QnAL = QnALState{};
    AudioLogCapture::Take();
  }

  ALCdevice_struct* Device() { return qnalcGetCurrentContext()->device; }

  // One block mixed and advanced, as the device's thread would; late starts play no part.
  std::vector<int16_t> MixOffline(int32_t frames = 1600) {
    ALCdevice_struct* d = Device();
    std::vector<int16_t> out(static_cast<size_t>(frames) * d->channels);
    g_MixClock.epoch = 0;
    MixBlock(d, out.data(), frames);
    d->AdvanceSources(frames);
    return out;
  }

  // A buffer of interleaved 16-bit samples kept alive by the test.
  int32_t MakeBuffer16(std::vector<int16_t>& samples, int32_t channels, int32_t rate = 48000) {
    int32_t id = 0;
    qnalGenBuffers(1, &id);
    qnalBufferData(id, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples.data(),
                   static_cast<int32_t>(samples.size() * sizeof(int16_t)), rate);
    return id;
  }

  int32_t Source(int index = 0) { return g_QnAL.sourceNames[static_cast<size_t>(index)]; }

  int32_t State(int32_t source) {
    int32_t state = 0;
    qnalGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
  }
};

}  // namespace audio_test
