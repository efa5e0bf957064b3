// The device layer mixing blocks offline: gains at the listener, direct mix, the fade of a stop,
// loops, late data, readers at any pitch, panning, layouts and the source and buffer rules.
#include <cmath>

#include "AudioTestKit.h"

namespace audio_test {
namespace {

using AudioMix = AudioLibraryTest;

std::vector<int16_t> MixTest_Stereo(int frames, int16_t value) {
  return std::vector<int16_t>(static_cast<size_t>(frames) * 2, value);
}

TEST_F(AudioMix, StereoSourceAtTheListenerGivesEqualPowerAndDirectMixFullScale) {
  std::vector<int16_t> samples = MixTest_Stereo(48000, 16384);
  const int32_t buffer = MakeBuffer16(samples, 2);
  for (const bool direct : {false, true}) {
    const int32_t s = Source(direct ? 1 : 0);
    qnalSourcei(s, AL_BUFFER, buffer);
    qnalSourcei(s, AL_DIRECT_MIX, direct);
    qnalSourcePlay(s);
    EXPECT_EQ(State(s), AL_WAITING);  // it turns playing at the start of the next block
    const std::vector<int16_t> out = MixOffline();
    EXPECT_EQ(State(s), AL_PLAYING);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], direct ? 16384 : 11585) << i;
    qnalSourceStopImmediate(s);
  }
}

TEST_F(AudioMix, StopFadesLinearlyOverOneBlockThenStopsAndEndsOnce) {
  std::vector<int16_t> samples = MixTest_Stereo(48000, 16384);
  const int32_t s = Source();
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 2));
  qnalSourcePlay(s);
  g_PlaybackEndTracker->Register(0, 400001, 3);
  MixOffline();
  bool stoppedAtOnce = true;
  qnalSourceStop(s, &stoppedAtOnce);
  EXPECT_FALSE(stoppedAtOnce);
  EXPECT_EQ(State(s), AL_STOPPING);
  qnalSourcef(s, AL_GAIN, 1.0f);  // ignored while stopping
  const std::vector<int16_t> out = MixOffline();
  for (int f = 0; f < 1600; ++f) {
    const double want = 11585.24 * (1600 - f) / 1600.0;
    ASSERT_NEAR(out[f * 2], want, 1.5) << f;
    ASSERT_EQ(out[f * 2], out[f * 2 + 1]);
  }
  EXPECT_EQ(State(s), AL_STOPPED);
  EXPECT_EQ(QnAL_Tick(), QnAL_Ok);
  QnAL_EndedEvent e{};
  ASSERT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_Ok);
  EXPECT_EQ(e.soundId, 400001);
  EXPECT_EQ(e.assetId, 3);
  EXPECT_EQ(e.wasStopped, 0);
  MixOffline();
  QnAL_Tick();
  EXPECT_EQ(QnAL_AudioPopEndedEvent(&e), QnAL_NoMoreData);
}

TEST_F(AudioMix, PausedSourceStopsAtOnceAndStopOnAStoppedSourceWritesNothing) {
  std::vector<int16_t> samples = MixTest_Stereo(4800, 100);
  const int32_t s = Source();
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 2));
  qnalSourcePlay(s);
  MixOffline();
  qnalSourcePause(s);
  EXPECT_EQ(State(s), AL_PAUSED);
  bool flag = false;
  qnalSourceStop(s, &flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(State(s), AL_STOPPED);
  bool untouched = false;
  qnalSourceStop(s, &untouched);
  EXPECT_FALSE(untouched);
}

// Each way a source can be left with no sound ahead ends in its reset, so that its voice can go:
// a stop's fade runs out though the source was paused before the block or is not heard by this
// device; a play with nothing to play ends at once, and so does a group's member whose producer let
// go, the rest of the group starting without it; a stopped source is not restarted; and a stop
// hands back the buffers queued on a source never started.
// A source that can no longer sound is reset: a fade that no block would mix, a waiting group
// member whose producer let go. One that can still be fed waits until it is fed or stopped: a play
// of a source that holds nothing yet (a play queue's, fed by hand), a group whose master has no
// buffer yet, buffers queued on a source never started.
TEST_F(AudioMix, ASourceThatCanNoLongerSoundIsResetAndOneThatCanBeFedWaits) {
  std::vector<int16_t> samples = MixTest_Stereo(48000, 100);
  const int32_t buffer = MakeBuffer16(samples, 2);
  auto playing = [&](int32_t s) {
    qnalSourcei(s, AL_BUFFER, buffer);
    qnalSourcePlay(s);
    MixOffline();
    ASSERT_EQ(State(s), AL_PLAYING);
  };
  {
    SCOPED_TRACE("a fade paused before its block");
    ASSERT_NO_FATAL_FAILURE(playing(Source(0)));
    qnalSourceStop(Source(0), nullptr);
    qnalSourcePause(Source(0));
    MixOffline();
    EXPECT_EQ(State(Source(0)), AL_STOPPED);
  }
  {
    SCOPED_TRACE("a fade this device does not hear");
    ASSERT_NO_FATAL_FAILURE(playing(Source(1)));
    qnalSourceSetListenerMask(Source(1), 2);
    qnalSourceStop(Source(1), nullptr);
    MixOffline();
    EXPECT_EQ(State(Source(1)), AL_STOPPED);
  }
  {
    SCOPED_TRACE("a play with nothing to play yet");
    const int32_t s = Source(2);
    qnalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
    qnalSourcePlay(s);
    EXPECT_EQ(State(s), AL_WAITING);
    MixOffline();
    EXPECT_EQ(State(s), AL_WAITING);
    std::vector<int16_t> more = MixTest_Stereo(4800, 100);
    const int32_t fed = MakeBuffer16(more, 2);
    qnalSourceQueueBuffers(s, 1, &fed);
    MixOffline();
    EXPECT_EQ(State(s), AL_PLAYING);
    qnalSourceStopImmediate(s);
  }
  {
    SCOPED_TRACE("a group member whose producer let go");
    const int32_t master = Source(3), member = Source(4);
    BufferQueue* queue = AudioEngine::Get()->AcquireBufferQueue();
    qnalSourcei(master, AL_BUFFER, buffer);
    qnalSourcePointer(member, AL_SOURCE_BUFFER_QUEUE, queue);
    qnalSourcei(member, AL_SYNC_MASTER, master);
    const int32_t both[] = {master, member};
    qnalSourcePlayv(2, both);
    MixOffline();
    EXPECT_EQ(State(master), AL_WAITING);  // the group waits for the member's data
    queue->SetFlags(kBufferQueueTaskReleased);
    MixOffline();
    EXPECT_EQ(State(member), AL_STOPPED);
    MixOffline();  // the master checked its group before the member left it
    EXPECT_EQ(State(master), AL_PLAYING);
    qnalSourceStopImmediate(master);
  }
  {
    SCOPED_TRACE("a group whose master has no buffer yet");
    const int32_t master = Source(7), member = Source(8);
    qnalSourcei(master, AL_SOURCE_TYPE, AL_STREAMING);
    qnalSourcei(member, AL_BUFFER, buffer);
    qnalSourcei(member, AL_SYNC_MASTER, master);
    const int32_t both[] = {master, member};
    qnalSourcePlayv(2, both);
    for (int block = 0; block < 2; ++block) {
      MixOffline();
      EXPECT_EQ(State(master), AL_WAITING);
      EXPECT_EQ(State(member), AL_WAITING);
    }
    std::vector<int16_t> more = MixTest_Stereo(4800, 100);
    const int32_t fed = MakeBuffer16(more, 2);
    qnalSourceQueueBuffers(master, 1, &fed);
    MixOffline();  // both start in this block
    EXPECT_EQ(State(master), AL_PLAYING);
    EXPECT_EQ(State(member), AL_PLAYING);
    int32_t offset = -1;
    qnalGetSourcei(member, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 1600);
    const int32_t ids[] = {master, member};
    qnalSourceStopImmediatev(2, ids);
  }
  {
    SCOPED_TRACE("a stopped source restarted");
    ASSERT_NO_FATAL_FAILURE(playing(Source(5)));
    qnalSourceStopImmediate(Source(5));
    qnalSourceRestartQueue(Source(5));
    EXPECT_EQ(State(Source(5)), AL_STOPPED);
  }
  {
    SCOPED_TRACE("buffers queued on a source never started");
    const int32_t s = Source(6);
    qnalSourceQueueBuffers(s, 1, &buffer);
    bool stopped = false;
    qnalSourceStop(s, &stopped);
    qnalSourceStopImmediate(s);
    int32_t queued = -1;
    qnalGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(State(s), AL_INITIAL);
    qnalSourcePlay(s);
    MixOffline();
    EXPECT_EQ(State(s), AL_PLAYING);
    qnalSourceStopImmediate(s);
  }
}

// The decoder may fill a chunk and mark its stream's end between the block's intake of chunks and
// the end of the source's last buffer: that chunk is still played, and the source waits for it.
TEST_F(AudioMix, AChunkFilledJustBeforeTheStreamsEndMarkIsPlayed) {
  BufferQueue* queue = AudioEngine::Get()->AcquireBufferQueue();
  auto fill = [&](int16_t level) {
    BufferChunk* chunk = queue->PopFree();
    ASSERT_NE(chunk, nullptr);
    const std::vector<int16_t> frames(800, level);  // mono: half a block
    memcpy(chunk->WritePosition(), frames.data(), frames.size() * sizeof(int16_t));
    chunk->SetFormat(48000, 1, 2);
    chunk->Advance(static_cast<int64_t>(frames.size() * sizeof(int16_t)));
    chunk->PushMarker(0, 0);
    queue->PushFilled(chunk);
  };
  const int32_t s = Source(0);
  qnalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
  qnalSourcePointer(s, AL_SOURCE_BUFFER_QUEUE, queue);
  ASSERT_NO_FATAL_FAILURE(fill(1000));
  qnalSourcePlay(s);
  ALCdevice_struct* d = Device();
  std::vector<int16_t> out(static_cast<size_t>(1600) * d->channels);
  g_MixClock.epoch = 0;
  MixBlock(d, out.data(), 1600);  // takes the first chunk and plays it
  ASSERT_NO_FATAL_FAILURE(fill(3000));
  queue->SetFlags(kBufferQueueEnded);
  d->AdvanceSources(1600);  // the first chunk ends here, with the second one waiting
  EXPECT_EQ(State(s), AL_WAITING);
  out = MixOffline();
  EXPECT_EQ(State(s), AL_STOPPED);  // played whole within the block, then the stream's end
  EXPECT_NEAR(out[0], 3000 * 0.70710677, 2.0);
}

TEST_F(AudioMix, LoopWrapsByTheLoopLengthWhateverTheStep) {
  std::vector<int16_t> samples(100, 1000);
  const int32_t s = Source();
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 1));
  qnalSourcei(s, AL_LOOPING, 1);
  qnalSourced(s, AL_LOOP_START, 10.5 / 48000.0);
  qnalSourcePlay(s);
  MixOffline(1);  // starts it and sets its pitch factor
  qnalSourcef(s, AL_SAMPLE_OFFSET, 95.0f);
  Device()->AdvanceSources(20);
  int32_t offset = 0;
  qnalGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
  EXPECT_EQ(offset, 25);  // (115 - 100) mod 90 + 10
  // A step many loop lengths long still lands inside the loop and reads nothing outside.
  qnalSourcef(s, AL_PITCH, 700.0f);
  const std::vector<int16_t> out = MixOffline();
  qnalGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
  EXPECT_GE(offset, 10);
  EXPECT_LT(offset, 100);
  EXPECT_EQ(State(s), AL_PLAYING);
  for (int16_t v : out) ASSERT_LE(std::abs(v), 1000);
}

TEST_F(AudioMix, HighPitchRunsOffTheEndWithoutReadingPastTheBuffer) {
  std::vector<int16_t> samples(64, 2000);
  const int32_t s = Source();
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 1));
  qnalSourcef(s, AL_PITCH, 1.0e9f);
  qnalSourcePlay(s);
  MixOffline();
  EXPECT_EQ(State(s), AL_STOPPED);
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 1));
  qnalSourcef(s, AL_PITCH, 1.0f);
  qnalSourcef(s, AL_SAMPLE_OFFSET, 64.0f);  // exactly the end: nothing left to read
  qnalSourcePlay(s);
  const std::vector<int16_t> out = MixOffline();
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

TEST_F(AudioMix, StreamingSourceWalksQueuedBuffersAndWaitsWhenTheyRunDry) {
  std::vector<int16_t> a(1000, 3000), b(1000, 3000);
  const int32_t s = Source();
  const int32_t ids[2] = {MakeBuffer16(a, 1), MakeBuffer16(b, 1)};
  qnalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
  qnalSourcei(s, AL_NOTIFY_PROCESSED, 1);
  qnalSourceQueueBuffers(s, 2, ids);
  qnalSourcePlay(s);
  const std::vector<int16_t> out = MixOffline();
  // 2000 frames queued, 1600 mixed: every frame sounds, across the buffer boundary.
  for (int f = 0; f < 1600; ++f) ASSERT_NE(out[f * 2], 0) << f;
  int32_t queued = 0;
  qnalGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(qnalcGetCurrentContext()->processedIds[s].front(), ids[0]);
  MixOffline();
  EXPECT_EQ(State(s), AL_STOPPED);  // no buffer queue that could still deliver
}

TEST_F(AudioMix, SourcesAndBuffersKeepTheirRules) {
  const int32_t s = Source();
  struct FloatCase {
    int32_t attribute;
    float value;
    int32_t error;
  };
  const FloatCase floats[] = {{AL_GAIN, -0.5f, AL_INVALID_VALUE}, {AL_PITCH, -1.0f, AL_INVALID_VALUE},
                              {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE}, {AL_MIN_GAIN, 2.0f, AL_INVALID_VALUE},
                              {AL_POSITION, 1.0f, AL_INVALID_ENUM},           {AL_GAIN, 0.5f, AL_NO_ERROR}};
  for (const FloatCase& c : floats) {
    qnalSourcef(s, c.attribute, c.value);
    EXPECT_EQ(qnalGetError(), c.error) << c.attribute;
  }
  qnalSourcei(s, AL_SOURCE_TYPE, 0x1031);
  EXPECT_EQ(qnalGetError(), AL_INVALID_VALUE);
  qnalSourcei(s, AL_SOURCE_TYPE, AL_UNDETERMINED);
  EXPECT_EQ(qnalGetError(), AL_NO_ERROR);
  int32_t out = 0;
  qnalGetSourcei(999999, AL_SOURCE_STATE, &out);
  EXPECT_EQ(qnalGetError(), AL_INVALID_NAME);

  std::vector<int16_t> odd(3, 0);
  int32_t b = 0;
  qnalGenBuffers(1, &b);
  qnalBufferData(b, AL_FORMAT_QUAD16, odd.data(), 8, 48000);
  EXPECT_EQ(qnalGetError(), AL_INVALID_ENUM);
  qnalBufferData(b, AL_FORMAT_STEREO16, odd.data(), 6, 48000);
  EXPECT_EQ(qnalGetError(), AL_INVALID_VALUE);

  // A buffer a source holds is kept: deleting it would leave the mixer reading freed memory.
  std::vector<int16_t> data(10, 0);
  const int32_t held = MakeBuffer16(data, 1);
  qnalSourcei(s, AL_BUFFER, held);
  qnalDeleteBuffers(1, &held);
  bool exists = false;
  qnalIsBuffer(held, &exists);
  EXPECT_TRUE(exists);
  qnalSourcei(s, AL_BUFFER, 0);
  qnalDeleteBuffers(1, &held);
  qnalIsBuffer(held, &exists);
  EXPECT_FALSE(exists);
}

TEST_F(AudioMix, DeletedSourceIsResetAndItsRecordComesBackWithItsSettings) {
  std::vector<int16_t> samples = MixTest_Stereo(4800, 100);
  const int32_t s = Source(5);
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 2));
  qnalSourcef(s, AL_PITCH, 0.5f);
  qnalSourcePlay(s);
  MixOffline();
  qnalDeleteSources(1, &s);
  EXPECT_TRUE(qnalcGetCurrentContext()->playing.empty());
  int32_t again = 0;
  qnalGenSources(1, &again);
  EXPECT_EQ(again, s);
  float pitch = 0;
  qnalGetSourcef(again, AL_PITCH, &pitch);
  EXPECT_EQ(pitch, 0.5f);
  EXPECT_EQ(State(again), AL_STOPPED);
}

TEST_F(AudioMix, StereoPanningTableAndIndices) {
  const ALCdevice_struct* d = Device();
  EXPECT_NEAR(d->panningTable[0][kSpeakerFrontLeft], 0.70710677f, 1e-6);
  EXPECT_NEAR(d->panningTable[0][kSpeakerFrontRight], 0.70710677f, 1e-6);
  EXPECT_NEAR(d->panningTable[128][kSpeakerFrontRight], 1.0f, 1e-6);
  EXPECT_NEAR(d->panningTable[128][kSpeakerFrontLeft], 0.0f, 1e-6);
  EXPECT_NEAR(d->panningTable[384][kSpeakerFrontLeft], 1.0f, 1e-6);
  EXPECT_EQ(PanTableIndex(1.0f, 0.0f), 0);
  EXPECT_EQ(PanTableIndex(0.0f, 1.0f), 128);
  EXPECT_EQ(PanTableIndex(-1.0f, 0.0f), 256);
  EXPECT_EQ(PanTableIndex(0.0f, -1.0f), 384);
}

TEST_F(AudioMix, DistanceAndConeGainsStayFinite) {
  std::vector<int16_t> samples(48000, 16384);
  const int32_t s = Source();
  qnalSourcei(s, AL_BUFFER, MakeBuffer16(samples, 1));
  qnalSourcei(s, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
  qnalSource3f(s, AL_POSITION, 0.0f, 0.0f, 2.0f);  // straight ahead along the listener's +z
  qnalSource3f(s, AL_DIRECTION, 0.0f, 0.0f, 1.0f);  // facing away: the cone's dot product is -1
  qnalSourcef(s, AL_CONE_INNER_ANGLE, 90.0f);
  qnalSourcef(s, AL_CONE_OUTER_ANGLE, 180.0f);
  qnalSourcef(s, AL_CONE_OUTER_GAIN, 0.5f);
  qnalSourcePlay(s);
  const std::vector<int16_t> out = MixOffline();
  // Distance 2 with reference 1 halves the gain, the cone halves it again, and the front speakers
  // share it equally.
  EXPECT_NEAR(out[0], 16384.0 * 0.25 * 0.70710677, 2.0);
  EXPECT_EQ(out[0], out[1]);
}

TEST_F(AudioMix, WaveImagesNeedTheirHeaderAndSkipPadBytes) {
  EXPECT_EQ(CreateBufferFromWave(reinterpret_cast<const uint8_t*>("RIFF"), 4), 0);
  const uint8_t shortImage[11] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'};
  EXPECT_EQ(CreateBufferFromWave(shortImage, sizeof shortImage), 0);
  std::vector<uint8_t> image;
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto put16 = [&](uint16_t v) { image.push_back(v & 0xFF), image.push_back(v >> 8); };
  auto tag = [&](const char* t) { image.insert(image.end(), t, t + 4); };
  tag("RIFF"), put32(0), tag("WAVE");
  tag("fmt "), put32(16), put16(1), put16(1), put32(22050), put32(44100), put16(2), put16(16);
  tag("LIST"), put32(3), image.push_back(1), image.push_back(2), image.push_back(3), image.push_back(0);
  tag("data"), put32(8), put32(0x00010002), put32(0x00030004);
  const int32_t id = CreateBufferFromWave(image.data(), static_cast<int64_t>(image.size()));
  ASSERT_NE(id, 0);
  const DeviceBuffer* b = AL_FindBuffer(qnalcGetCurrentContext(), id);
  EXPECT_EQ(b->frames, 4u);
  EXPECT_EQ(b->frequency, 22050);
  EXPECT_EQ(b->format, AL_FORMAT_MONO16);
  image[53] = 0xFF;  // the data chunk's length now runs past the image
  EXPECT_EQ(CreateBufferFromWave(image.data(), static_cast<int64_t>(image.size())), 0);
}

// A refused sound takes no buffer record with it: the context's list is as it was before.
TEST_F(AudioMix, RefusedSoundsLeaveNoBufferRecord) {
  const auto records = [] {
    int32_t n = 0;
    for (const DeviceBuffer* b = qnalcGetCurrentContext()->buffersHead; b != nullptr; b = b->next) ++n;
    return n;
  };
  const uint8_t pcm[5] = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    int64_t size;
    int32_t channels;
    int32_t bits;
  };
  const Case cases[] = {
      {"three channels", 4, 3, 16},
      {"no channels", 4, 0, 16},
      {"12-bit samples", 4, 1, 12},
      {"odd byte count of 16-bit samples", 5, 1, 16},
      {"half a 16-bit stereo frame", 2, 2, 16},
      {"no data", 0, 1, 8},
      {"more than a buffer holds", int64_t{INT32_MAX} + 1, 1, 8},
  };
  const int32_t before = records();
  for (const Case& c : cases) {
    EXPECT_EQ(CreateBufferFromPCM(pcm, c.size, c.channels, c.bits, 22050.0f), 0) << c.what;
    EXPECT_EQ(records(), before) << c.what;
    EXPECT_EQ(qnalGetError(), AL_NO_ERROR) << c.what;
  }
  const int32_t id = CreateBufferFromPCM(pcm, 4, 2, 8, 22050.0f);
  ASSERT_NE(id, 0);
  EXPECT_EQ(records(), before + 1);
  EXPECT_EQ(AL_FindBuffer(qnalcGetCurrentContext(), id)->format, AL_FORMAT_STEREO8);
}

TEST(AudioLayout, QuadAndSurroundOrdersAndLayoutOverrides) {
  ALCdevice_struct d;
  d.format = AL_FORMAT_QUAD16;
  BuildSpeakerLayout(&d);
  EXPECT_EQ(d.channels, 4);
  EXPECT_EQ(std::vector<int32_t>(d.channelOrder, d.channelOrder + 4), (std::vector<int32_t>{0, 1, 4, 5}));
  d.format = AL_FORMAT_51CHN16;
  BuildSpeakerLayout(&d);
  EXPECT_EQ(std::vector<int32_t>(d.channelOrder, d.channelOrder + 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  ALCdevice_struct mono;
  mono.format = AL_FORMAT_MONO16;
  BuildSpeakerLayout(&mono);
  EXPECT_EQ(mono.panningTable[200][kSpeakerFrontCenter], 1.0f);
  // Swapping the stereo speakers by layout text moves straight right onto the left channel.
  ALCdevice_struct swapped;
  BuildSpeakerLayout(&swapped, "fl=90, fr=-90, xx=3");
  EXPECT_NEAR(swapped.panningTable[384][kSpeakerFrontRight], 1.0f, 1e-6);
  EXPECT_EQ(ChannelMixCoefficient(&swapped, 2, 1, 0, 0), 0.707f);
}

}  // namespace
}  // namespace audio_test
