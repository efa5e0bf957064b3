// The library frame and its platform tables: result codes and the last-error text, the setters'
// refusals, the sound-id spaces, and the decibel conversions.
#include <cmath>
#include <limits>

#include "AudioTestKit.h"

namespace audio_test {
namespace {

TEST(AudioFrame, CallsBeforeInitAnswerUninitialisedWithTheText) {
  // The test only means something while no engine is alive, so a test run earlier in the same
  // process must have shut its own down.
  ASSERT_EQ(AudioEngine::Get(), nullptr);
  EXPECT_EQ(QnAL_Tick(), QnAL_Uninitialised);
  EXPECT_STREQ(QnAL_GetLastError(), "Audio engine is in an uninitialised state\n");
  int32_t rate = 0;
  EXPECT_EQ(QnAL_EngineGetSampleRate(&rate), QnAL_Uninitialised);
  // The result code is the same as for the tick, but the text names the output device, so the text
  // is what tells the two refusals apart.
  EXPECT_STREQ(QnAL_GetLastError(), "Audio output device has not been initialised\n");
}

// Both allocation hooks use calloc, so the one free hook fits memory from either. It counts its
// calls, which lets a test see which table is in force.
void* FrameTest_Alloc(size_t size) { return calloc(1, size); }
void* FrameTest_AllocAligned(size_t, size_t size) { return calloc(1, size); }
int g_FrameTestFrees = 0;
void FrameTest_Free(void* p) {
  ++g_FrameTestFrees;
  free(p);
}

TEST(AudioFrame, SetterLackingAFunctionIsRefusedAndKeepsTheOldTable) {
  const QnAL_AllocatorTable good = {FrameTest_Alloc, FrameTest_AllocAligned, FrameTest_Free};
  ASSERT_EQ(QnAL_SetAllocator(&good), QnAL_Ok);
  // Only the free function is missing, yet the whole table must be refused. Had it been taken
  // over, the release below would not reach the counting hook.
  const QnAL_AllocatorTable noFree = {FrameTest_Alloc, FrameTest_AllocAligned, nullptr};
  EXPECT_EQ(QnAL_SetAllocator(&noFree), QnAL_NullParameter);
  EXPECT_STREQ(QnAL_GetLastError(), "Required allocator function was not supplied\n");
  g_FrameTestFrees = 0;
  Audio_Free(Audio_Alloc(16));
  EXPECT_EQ(g_FrameTestFrees, 1);  // the old table is still in force

  const QnAL_LoggingTable noLog = {nullptr};
  EXPECT_EQ(QnAL_SetLogging(&noLog), QnAL_NullParameter);
  EXPECT_STREQ(QnAL_GetLastError(), "Required logging function was not supplied\n");
  // The create function is borrowed from the table in force, so the refusal can only come from the
  // entries left null.
  const QnAL_ThreadTable noJoin = {g_AudioPlatform.thread.create, nullptr, nullptr, nullptr};
  EXPECT_EQ(QnAL_SetThread(&noJoin), QnAL_NullParameter);
  EXPECT_STREQ(QnAL_GetLastError(), "Required thread function was not supplied\n");
  // The table outlives the test, so the hooks are given up here and later tests do not run on
  // them.
  QnAL_SetAllocator(nullptr);
}

TEST(AudioFrame, LogLinesAreCutTo1023Characters) {
  const QnAL_LoggingTable logging = {AudioLogCapture::Hook};
  QnAL_SetLogging(&logging);
  // Empties the capture first, so that only the long line below is compared. The "4:" in front of
  // the result is the level and does not count towards the 1023 characters.
  AudioLogCapture::Take();
  AudioLog(4, "%s", std::string(3000, 'x').c_str());
  EXPECT_EQ(AudioLogCapture::Take(), "4:" + std::string(1023, 'x'));
  QnAL_SetLogging(nullptr);
}

TEST(AudioFrame, DecibelConversions) {
  struct Case {
    double in;
    bool toLinear;
    double want;
  };
  // These are amplitude decibels, with a factor of 20: -20 dB is 10^(-20/20) = 0.1, and 10 is 20 *
  // log10(10) = 20 dB.
  const Case cases[] = {{0.0, true, 1.0}, {-20.0, true, 0.1}, {1.0, false, 0.0}, {10.0, false, 20.0}};
  for (const Case& c : cases) {
    double out = -1.0;
    ASSERT_EQ(c.toLinear ? QnAL_DbToLin(c.in, &out) : QnAL_LinToDb(c.in, &out), QnAL_Ok);
    EXPECT_NEAR(out, c.want, 1e-12) << c.in;
  }
  double out = 0.0;
  QnAL_LinToDb(0.0, &out);
  // Silence gives negative infinity and is not clamped to a lowest level, so callers must expect
  // it.
  EXPECT_EQ(out, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(QnAL_DbToLin(0.0, nullptr), QnAL_NullParameter);
  EXPECT_STREQ(QnAL_GetLastError(), "A given parameter was nullptr\n");
}

TEST(AudioFrame, FileFunctionsWithoutAnEngineFailAtOnce) {
  // The callbacks are plain functions and can capture no local, hence the static flag. It is reset
  // on the next line because a static keeps its value if the test is repeated in one process.
  static bool failed = false;
  failed = false;
  AudioFile_Open("/nonexistent", nullptr, [](AudioFile*, void*) { FAIL(); }, [](void*) { failed = true; });
  // The failure callback has already run by the time the open call returns, so no worker or tick
  // is needed to deliver it.
  EXPECT_TRUE(failed);
  EXPECT_EQ(AudioFile_Read(nullptr, 1, 4, nullptr), 0u);
  EXPECT_EQ(AudioFile_Seek(nullptr, 0, 0), -1);
}

using AudioFrameRunning = AudioLibraryTest;

TEST_F(AudioFrameRunning, PopEndedWithNothingEndedLeavesRecordAndTextAlone) {
  Audio_SetError(QnAL_Failed, "earlier\n");
  // The fields are filled beforehand so that a write to the record would show. An empty queue is
  // an ordinary answer, not an error, so the earlier error text must survive it.
  QnAL_EndedEvent event{7, 8, 1};
  EXPECT_EQ(QnAL_AudioPopEndedEvent(&event), QnAL_NoMoreData);
  EXPECT_EQ(event.soundId, 7);
  EXPECT_STREQ(QnAL_GetLastError(), "earlier\n");
  EXPECT_EQ(QnAL_Tick(), QnAL_Ok);
}

TEST_F(AudioFrameRunning, SoundIdsResolveByKindAndSlot) {
  auto* asset = new AudioAsset();
  g_QnAL.assets.push_back(asset);
  EXPECT_EQ(QnAL_FindSound(-1), nullptr);
  EXPECT_EQ(QnAL_FindSound(100000), nullptr);  // no buffer sound made
  EXPECT_EQ(QnAL_FindSound(0), asset);
  // Slot 0 holds an asset, so a lookup that only took the low digits of 400000 would wrongly find
  // it.
  EXPECT_EQ(QnAL_FindSound(400000), nullptr);  // a voice id names no sound, whatever its low digits
  // One past the only asset, so the slot is checked against the list's size.
  EXPECT_EQ(QnAL_FindSound(1), nullptr);
}

TEST_F(AudioFrameRunning, InitStartsTheEngineWith128SourcesAndTheOutputRate) {
  int32_t count = 0, rate = 0;
  EXPECT_EQ(QnAL_EngineGetDebugInfoCount(&count), QnAL_Ok);
  EXPECT_EQ(count, 128);
  EXPECT_EQ(QnAL_EngineGetSampleRate(&rate), QnAL_Ok);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(qnalcGetCurrentContext()->distanceModel, AL_INVERSE_DISTANCE);
  QnAL_DebugSignal signal{};
  // The engine is running here, so the refusal is about debug mode alone and has a result code of
  // its own.
  EXPECT_EQ(QnAL_EngineAcquireDebugSignal(&signal), QnAL_NotAllowed);
  EXPECT_STREQ(QnAL_GetLastError(), "Debug mode is not enabled\n");
  // Taking an id advances the counter, so the next one is first + 1 even with a shutdown between.
  // An id kept from before a restart therefore does not come to name a new play.
  const int32_t first = QnAL_NextVoiceId();
  QnAL_Quit();
  QnAL_Init();
  EXPECT_EQ(QnAL_NextVoiceId(), first + 1);  // the voice counter runs on across a restart
}

}  // namespace
}  // namespace audio_test
