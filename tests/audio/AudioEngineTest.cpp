// The engine core: a WAV stream decoded by a worker pass into a streaming source and played to
// its end, a stream that fails to open, and the playback-end tracker's one record per play.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <thread>

#include "AudioTestKit.h"
#include "tests/TestDeadline.h"

namespace audio_test {
namespace {

std::string EngineTest_Wav(int frames) {
  std::vector<uint8_t> f;
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto put16 = [&](uint16_t v) { f.push_back(v & 0xFF), f.push_back(static_cast<uint8_t>(v >> 8)); };
  auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
  const uint32_t bytes = static_cast<uint32_t>(frames) * 2;
  tag("RIFF"), put32(36 + bytes), tag("WAVE");
  tag("fmt "), put32(16), put16(1), put16(1), put32(48000), put32(96000), put16(2), put16(16);
  tag("data"), put32(bytes);
  for (int i = 0; i < frames; ++i) put16(8192);
  // Named after the process: test programs of other builds may run at the same time.
  const std::string path = testing::TempDir() + "audio_engine_" + std::to_string(getpid()) + ".wav";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return path;
}

class AudioEngineCore : public AudioLibraryTest {
 protected:
  // A voice on source slot 0 playing the asset through a decoding task.
  AudioNoise* StartStreamedVoice(AudioAsset* asset) {
    auto* voice = new AudioNoise();
    voice->sourceIndex = 0;
    voice->sourceName = Source(0);
    voice->voiceId = QnAL_NextVoiceId();
    voice->soundId = 0;
    voice->active = true;
    voice->gain.Init(1.0f);
    g_QnAL.voices.push_back(voice);
    g_QnAL.assets.push_back(asset);
    DecodingTask task = DecodingTask::Create(asset, voice);
    qnalSourcei(voice->sourceName, AL_SOURCE_TYPE, AL_STREAMING);
    AudioEngine::Get()->AddDecodingTask(std::move(task));
    qnalSourcePlay(voice->sourceName);
    g_PlaybackEndTracker->Register(0, voice->voiceId, 0);
    return voice;
  }
  void RunWorkers() {
    for (int i = 0; i < DecoderPool::kWorkers; ++i) AudioEngine::Get()->Pool()->Worker(i)->RunPass();
  }
};

TEST_F(AudioEngineCore, StreamedWavPlaysThroughTheQueueToItsEndAndEndsOnce) {
  auto* asset = new AudioAsset();
  asset->streamed = true;
  asset->path = EngineTest_Wav(4800);
  AudioNoise* voice = StartStreamedVoice(asset);
  RunWorkers();
  std::vector<int16_t> all;
  for (int block = 0; block < 3; ++block) {
    const std::vector<int16_t> out = MixOffline();
    all.insert(all.end(), out.begin(), out.end());
    RunWorkers();
  }
  // 8192 at 0.70710677; the reader drops the frame whose step runs off the end of the data.
  for (size_t i = 0; i + 2 < all.size(); ++i) ASSERT_EQ(all[i], 5792) << i;
  EXPECT_EQ(State(voice->sourceName), AL_STOPPED);
  RunWorkers();  // the task sees the source let go and finishes; the queue goes back to the store
  EXPECT_EQ(AudioEngine::Get()->Store()->AvailableCount(), 64);
  QnAL_Tick();
  QnAL_EndedEvent e{};
  ASSERT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_Ok);
  EXPECT_EQ(e.soundId, voice->voiceId);
  EXPECT_EQ(e.wasStopped, 0);
  EXPECT_FALSE(voice->active);
  EXPECT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_NoMoreData);
}

TEST_F(AudioEngineCore, StreamThatCannotOpenStopsItsVoiceAndReportsAStoppedPlay) {
  auto* asset = new AudioAsset();
  asset->streamed = true;
  asset->path = "/nonexistent/sound.wav";
  AudioNoise* voice = StartStreamedVoice(asset);
  RunWorkers();
  QnAL_Tick();
  EXPECT_EQ(AudioLogCapture::Take(), "2:Error: Failed to open file stream\n");
  EXPECT_FALSE(voice->active);
  MixOffline();
  QnAL_Tick();
  QnAL_EndedEvent e{};
  ASSERT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_Ok);
  EXPECT_EQ(e.wasStopped, 1);
  EXPECT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_NoMoreData);
}

TEST_F(AudioEngineCore, MessagesReachRunningTasksAndAreRefusedOtherwise) {
  auto* asset = new AudioAsset();
  asset->streamed = true;
  asset->path = EngineTest_Wav(100);
  AudioNoise* voice = StartStreamedVoice(asset);
  AudioEngine::Get()->PostDecodingMessage(voice->voiceId, DecodingMessage::Seconds(1, 0.0));
  EXPECT_EQ(AudioLogCapture::Take(), "");
  AudioEngine::Get()->PostDecodingMessage(12345, DecodingMessage::Flag(0, true));
  EXPECT_EQ(AudioLogCapture::Take(), "2:Error: Could not find decoding task for sound with id 12345\n");
  AudioEngine::Get()->PostDecodingMessage(voice->voiceId, DecodingMessage::Flag(4, true));
  RunWorkers();  // the close message ends the task
  AudioEngine::Get()->PostDecodingMessage(voice->voiceId, DecodingMessage::Flag(0, true));
  EXPECT_NE(AudioLogCapture::Take().find("3:Warning: Message for sound with id"), std::string::npos);
}

// Two seeks close together: the worker may take the first seek's message after the second rewind
// and before the second message is posted. Its decoder must fill nothing from the first seek's
// place: the source waits, silent, for the second, and then plays from there.
TEST_F(AudioEngineCore, ASeekOvertakenByALaterOneLetsNoChunkFromItsPlaceThrough) {
  auto* asset = new AudioAsset();
  asset->streamed = true;
  asset->path = EngineTest_Wav(96000);  // 2 s
  AudioNoise* voice = StartStreamedVoice(asset);
  RunWorkers();
  MixOffline();
  ASSERT_EQ(State(voice->sourceName), AL_PLAYING);
  AudioEngine* engine = AudioEngine::Get();
  qnalSourceRestartQueue(voice->sourceName);
  engine->PostDecodingMessage(voice->voiceId, DecodingMessage::Seek(0.5, 1));
  qnalSourceRestartQueue(voice->sourceName);
  RunWorkers();  // the first seek only
  MixOffline();
  EXPECT_EQ(State(voice->sourceName), AL_WAITING);
  float seconds = -1;
  engine->PostDecodingMessage(voice->voiceId, DecodingMessage::Seek(1.5, 2));
  RunWorkers();
  MixOffline();
  EXPECT_EQ(State(voice->sourceName), AL_PLAYING);
  qnalGetSourcef(voice->sourceName, AL_SEC_OFFSET, &seconds);
  EXPECT_NEAR(seconds, 1.5 + 1600 / 48000.0, 0.002);
  qnalSourceStopImmediate(voice->sourceName);
  RunWorkers();
  std::remove(asset->path.c_str());
}

TEST_F(AudioEngineCore, StolenVoiceEndCountsOnlyAgainstThePlayBeforeIt) {
  std::vector<int16_t> samples(48000 * 2, 1000);
  const int32_t s = Source(0);
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 2));
  qnalSourcePlay(s);
  g_PlaybackEndTracker->Register(0, 400101, 7);
  MixOffline();
  // The voice is taken for a new play: stopped at once and started again before the mixer runs.
  g_PlaybackEndTracker->MarkStopped(0);
  qnalSourceStopImmediate(s);
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 2));
  qnalSourcePlay(s);
  g_PlaybackEndTracker->Register(0, 400102, 7);
  MixOffline();
  QnAL_Tick();
  QnAL_EndedEvent e{};
  ASSERT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_Ok);
  EXPECT_EQ(e.soundId, 400101);
  EXPECT_EQ(e.wasStopped, 1);
  EXPECT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_NoMoreData);  // the new play still sounds
  EXPECT_EQ(State(s), AL_PLAYING);
}

TEST_F(AudioEngineCore, VoiceLimitChangeFlushesEveryUnannouncedPlayAsStopped) {
  g_PlaybackEndTracker->Register(0, 400201, 1);
  g_PlaybackEndTracker->Register(1, 400202, 2);
  g_PlaybackEndTracker->FlushAll();
  QnAL_EndedEvent e{};
  int count = 0;
  while (QnAL_AudioPopEndedEvent(&e) == QnAL_Ok) {
    EXPECT_EQ(e.wasStopped, 1);
    ++count;
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace audio_test

namespace audio_test {
namespace {

class AudioEngineThreads : public AudioEngineCore {
 protected:
  void SetUp() override {
    AudioEngineCore::SetUp();
    QnAL_Quit();
    AudioEngine::SetDecoderThreadsEnabled(true);
    QnAL_Init();
  }
};

TEST_F(AudioEngineThreads, WorkerThreadsDecodeAheadOfTheMixer) {
  auto* asset = new AudioAsset();
  asset->streamed = true;
  asset->path = EngineTest_Wav(48000);
  AudioNoise* voice = StartStreamedVoice(asset);
  // On a loaded machine the workers may deliver each chunk after the mixer has waited, so the
  // data can start anywhere in a block: any sample of the stream's level shows it arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a head start for the workers, as between later mixes
  const bool sounded = testdeadline::WaitUntil(
      [&] {
        const std::vector<int16_t> out = MixOffline();
        return std::find(out.begin(), out.end(), 5792) != out.end();
      },
      std::chrono::milliseconds(5));
  EXPECT_TRUE(sounded) << testdeadline::WaitedText();
  EXPECT_NE(State(voice->sourceName), AL_STOPPED);  // a one-second stream is not used up by then
}

}  // namespace
}  // namespace audio_test
