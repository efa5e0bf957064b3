// The runner's audio layer: -noaudio keeps the library off and silent, the status event reports
// availability once, the guard warns after shutdown, result codes become warnings or errors, and
// ended plays become event 80. Also the fall-back to the dummy output when no card opens.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "AudioTestKit.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Run/CommandLine.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/DS_Map.h"
#include "tests/TestDeadline.h"

namespace audio_test {
namespace {

struct PostedEvent {
  int32_t kind;
  int32_t map;
};

// The events posted so far, oldest first; the fixture deletes them with their maps.
std::vector<PostedEvent> InterfaceTest_Events() {
  std::vector<PostedEvent> events;
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->next) {
    int32_t map = -1;
    const int32_t kind = AsyncEvent_GetResult(r, r->userData, &map);
    events.push_back({kind, map});  // posted records are appended at the tail
  }
  return events;
}

std::string InterfaceTest_Text(int32_t map, const char* key) {
  RValue v;
  RValue_InitUndefined(&v);
  std::string out = DsMapFindValue(map, key, &v) ? RValue_StringOrEmpty(&v) : "<missing>";
  RValue_Free(&v);
  return out;
}

double InterfaceTest_Number(int32_t map, const char* key) {
  RValue v;
  RValue_InitUndefined(&v);
  const double d = DsMapFindValue(map, key, &v) ? RValue_ToReal(&v) : -999;
  RValue_Free(&v);
  return d;
}

class AudioInterface : public testing::Test {
 protected:
  void SetUp() override {
    Audio_ResetInterface();
    g_CommandLine.noAudio = false;
    qnalcSetDeviceFactory(MakeOfflineDevice);
    AudioEngine::SetDecoderThreadsEnabled(false);
    LoadSave_FreeAllRequests();
  }
  void TearDown() override {
    LoadSave_FreeAllRequests();
    if (g_AudioInterface.state == 1) Audio_Quit();
    Audio_ResetInterface();
    g_CommandLine.noAudio = false;
    qnalcSetDeviceFactory(nullptr);
    AudioEngine::SetDecoderThreadsEnabled(true);
    AudioTest_ResetLibrary();
  }
};

TEST_F(AudioInterface, NoAudioStaysSilentAndReportsUnavailableOnce) {
  g_CommandLine.noAudio = true;
  testing::internal::CaptureStdout();
  Audio_Init();
  Audio_Tick();
  Audio_SubTick();
  Audio_PostSystemStatusEvent();
  Audio_Quit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_AudioInterface.state, 0);
  EXPECT_EQ(AudioEngine::Get(), nullptr);
  const std::vector<PostedEvent> events = InterfaceTest_Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, 75);
  EXPECT_EQ(InterfaceTest_Text(events[0].map, "event_type"), "audio_system_status");
  EXPECT_EQ(InterfaceTest_Text(events[0].map, "status"), "unavailable");
}

TEST_F(AudioInterface, RunningAudioIsAvailableAndWarnsOnlyAfterShutdown) {
  Audio_Init();
  EXPECT_EQ(g_AudioInterface.state, 1);
  Audio_PostSystemStatusEvent();
  const std::vector<PostedEvent> events = InterfaceTest_Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(InterfaceTest_Text(events[0].map, "status"), "available");
  testing::internal::CaptureStdout();
  Audio_Tick();
  Audio_Quit();
  Audio_Quit();  // silent the second time
  Audio_Tick();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Prevented call into an uninitialised qnal from Audio_Tick"), std::string::npos);
  EXPECT_EQ(out.find("Audio_Quit"), std::string::npos);
}

TEST_F(AudioInterface, EndedPlaysBecomeEventEightyInTheLibrarysOrder) {
  Audio_Init();
  g_PlaybackEndTracker->Register(0, 400501, 4);
  g_PlaybackEndTracker->Register(1, 400502, 5);
  g_PlaybackEndTracker->MarkStopped(0);
  g_PlaybackEndTracker->MarkStopped(1);
  Audio_Tick();
  const std::vector<PostedEvent> events = InterfaceTest_Events();
  ASSERT_EQ(events.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].kind, 80);
    EXPECT_EQ(InterfaceTest_Number(events[i].map, "sound_id"), 400501 + static_cast<double>(i));
    EXPECT_EQ(InterfaceTest_Number(events[i].map, "asset_id"), 4 + static_cast<double>(i));
    EXPECT_EQ(InterfaceTest_Number(events[i].map, "was_stopped"), 1);
  }
}

TEST_F(AudioInterface, ResultCodesMapToWarningsOrErrors) {
  Audio_SetThrowOnError(false);
  struct Case {
    int32_t code;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {QnAL_Ok, "ignored\n", ""},
      {QnAL_NoMoreData, "ignored\n", ""},
      {QnAL_Failed, "it failed %d\n", "Error: it failed %d\n"},  // a library text is never a format
      {QnAL_InvalidHandle, "bad handle\n", "Error: bad handle\n"},
      {9, "x\n", "Error: Unknown qnal error - please report this as a bug!\n"},
      {-1, "x\n", "Error: Unknown qnal error - please report this as a bug!\n"},
  };
  for (const Case& c : cases) {
    Audio_SetError(QnAL_Failed, "%s", c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_CheckResult(c.code), c.code);
    const std::string out = testing::internal::GetCapturedStdout();
    if (*c.want)
      EXPECT_NE(out.find(c.want), std::string::npos) << c.code << out;
    else
      EXPECT_EQ(out, "") << c.code;
  }
}

// The lines kept under the library's locks are written from the release of the last, a
// destructor. On the main thread, with warnings fatal and reports thrown into scripts, a warning
// written there must not throw (a throw out of a destructor ends the process): its report waits in
// the queue, and the main thread shows it at its next drain. Run in a child, so that a throw shows
// as this test's failure.
TEST_F(AudioInterface, AWarningKeptUnderALockIsQueuedNotThrownFromTheRelease) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Audio_Init();
        g_ErrorOnWarning = true;
        Error_SetThrowEnabled(true);
        Error_ClearLast();
        {
          AudioMutex mutex;
          AudioLock hold(mutex);
          AudioLog(kQnALLogWarning, "kept under a hold\n");
        }
        fprintf(stderr, "queued %d\n", Error_QueuedCount());
        testing::internal::CaptureStdout();
        Error_ShowQueued();
        const std::string shown = testing::internal::GetCapturedStdout();
        fprintf(stderr, "shown: %s", Error_LastMessage().c_str());
        exit(shown.find("ERROR!!! :: ") == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "queued 1\nshown: kept under a hold\n");
}

TEST(AudioOutput, NoSoundCardFallsBackToTheDummyDeviceWithTwoLines) {
  setenv("SDL_AUDIODRIVER", "vorlane-no-such-driver", 1);
  const QnAL_LoggingTable logging = {AudioLogCapture::Hook};
  QnAL_SetLogging(&logging);
  AudioLogCapture::Take();
  ALCdevice_struct* device = qnalcOpenDevice(nullptr);
  EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
  EXPECT_EQ(AudioLogCapture::Take(),
            "3:Warning: Could not initialize audio output device. Falling back to dummy device.\n"
            "3:Note: No audio will be heard.\n");
  EXPECT_EQ(device->frequency, 48000);
  EXPECT_EQ(device->updateSize, 1600);
  EXPECT_STREQ(qnalcGetString(device, ALC_DEVICE_SPECIFIER), "QnOpenAL Device");
  EXPECT_EQ(qnalcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  qnalcCloseDevice(device);
  QnAL_SetLogging(nullptr);
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace audio_test

namespace audio_test {
namespace {

// What a device's mixer thread reads through plain pointers, as its start and its stop find it.
struct StartOrderSeen {
  bool madeAtStart = false;
  bool madeAtStop = false;
};
StartOrderSeen g_StartOrderSeen;

bool StartOrder_LibraryMade() {
  return qnalcGetCurrentContext() && g_AudioMixer && g_AudioMixer->GetMainBus() && AudioEngine::Get() &&
         g_PlaybackEndTracker;
}

class StartOrderDevice : public ALCdevice_struct {
 public:
  void StartOutput() override { g_StartOrderSeen.madeAtStart = StartOrder_LibraryMade(); }
  void StopOutput() override { g_StartOrderSeen.madeAtStop = StartOrder_LibraryMade(); }
};

// A device's mixer thread runs from StartOutput to StopOutput and reads the context, the mixer,
// the engine and the end tracker without a lock: it must start after all of them are made (on
// each start of the library) and stop before any of them goes.
TEST(AudioOutput, TheMixerThreadStartsAfterAndStopsBeforeWhatItReads) {
  QnAL_SetAllocator(nullptr);
  QnAL_SetLogging(nullptr);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  AudioEngine::SetDecoderThreadsEnabled(false);
  qnalcSetDeviceFactory([]() -> ALCdevice_struct* { return new StartOrderDevice(); });
  for (const char* start : {"first start", "start after a quit"}) {
    SCOPED_TRACE(start);
    g_StartOrderSeen = StartOrderSeen{};
    QnAL_Init();
    EXPECT_TRUE(g_StartOrderSeen.madeAtStart);
    QnAL_Quit();
    EXPECT_TRUE(g_StartOrderSeen.madeAtStop);
  }
  qnalcSetDeviceFactory(nullptr);
  AudioEngine::SetDecoderThreadsEnabled(true);
  g_QnAL = QnALState{};
  g_MixClock.Reset();
}

using AudioPlatformDeathTest = testing::Test;

// A lock that quietly locks nothing would let the mixer thread and the game into the same records
// at once: a mutex table that makes no mutex (its allocation refused) makes no lock, and the
// library call that needed one fails as a refused allocation fails it.
TEST_F(AudioPlatformDeathTest, AMutexTableThatMakesNoMutexMakesNoLock) {
  const QnAL_MutexTable none = {[]() -> void* { return nullptr; }, [](void*) {}, [](void*) {}, [](void*) {}};
  QnAL_SetMutex(&none);
  EXPECT_THROW({ AudioMutex mutex; }, std::bad_alloc);
  QnAL_SetMutex(nullptr);
}

// The embedder's log sinks may block (a file opened per line, standard output into a full pipe)
// and take locks of their own: a line the library logs while its thread holds the library's locks
// is written once the thread has let go of the last, in order, and a line logged with none held
// is written at once. No kept line is lost, however many one hold logs, up to a bound far above
// what the mixer's hold over a block of every voice can log; past it, one line counts the rest.
struct HeldLockLine {
  int level;
  std::string text;
  int held;  // library locks the thread held when the line reached the sink
  bool operator==(const HeldLockLine&) const = default;
  friend void PrintTo(const HeldLockLine& l, std::ostream* os) { *os << l.level << ":" << l.text << " held " << l.held; }
};
struct HeldLockLog {
  static thread_local int held;
  static std::vector<HeldLockLine>& Lines() {
    static std::vector<HeldLockLine> lines;
    return lines;
  }
};
thread_local int HeldLockLog::held = 0;

class AudioPlatform : public testing::Test {
 protected:
  void SetUp() override {
    const QnAL_MutexTable counting = {[]() -> void* { return new std::recursive_mutex(); },
                                      [](void* m) { delete static_cast<std::recursive_mutex*>(m); },
                                      [](void* m) {
                                        static_cast<std::recursive_mutex*>(m)->lock();
                                        ++HeldLockLog::held;
                                      },
                                      [](void* m) {
                                        --HeldLockLog::held;
                                        static_cast<std::recursive_mutex*>(m)->unlock();
                                      }};
    const QnAL_LoggingTable logging = {
        [](int level, const char* text) { HeldLockLog::Lines().push_back({level, text, HeldLockLog::held}); }};
    QnAL_SetMutex(&counting);
    QnAL_SetLogging(&logging);
    HeldLockLog::Lines().clear();
  }
  void TearDown() override {
    QnAL_SetLogging(nullptr);
    QnAL_SetMutex(nullptr);
  }
  static std::string LineText(size_t i) { return "line " + std::to_string(i) + "\n"; }
};

TEST_F(AudioPlatform, LinesLoggedUnderTheLibrarysLocksAreWrittenOnceTheLastIsLetGo) {
  {
    AudioMutex outer, inner;
    AudioLog(kQnALLogWarning, "free\n");
    {
      AudioLock a(outer);
      AudioLog(kQnALLogWarning, "under one\n");
      {
        AudioLock b(inner);
        AudioLock again(outer);  // the library's locks are recursive
        AudioLog(kQnALLogError, "under two\n");
      }
      EXPECT_EQ(HeldLockLog::Lines().size(), 1u) << "a line left while a lock was still held";
    }
  }
  const std::vector<HeldLockLine> expected = {
      {kQnALLogWarning, "free\n", 0}, {kQnALLogWarning, "under one\n", 0}, {kQnALLogError, "under two\n", 0}};
  EXPECT_EQ(HeldLockLog::Lines(), expected);
}

TEST_F(AudioPlatform, EveryLineOfAHoldIsWrittenInOrderAndOnlyPastTheBoundAreTheRestCounted) {
  struct Case {
    const char* name;
    size_t outerLines;  // logged under the outer hold before the inner one is taken
    size_t innerLines;  // logged under the inner hold, nested in the outer
  };
  const Case cases[] = {
      {"one hold, 65 lines", 65, 0},
      {"one hold, 100 lines", 100, 0},
      {"one hold, 1000 lines", 1000, 0},
      {"two nested holds, 80 lines", 40, 40},
      {"one hold, up to the bound", kAudioDeferredLogLines, 0},
      {"one hold, 5 past the bound", kAudioDeferredLogLines + 5, 0},
      {"two nested holds, 5 past the bound", kAudioDeferredLogLines / 2, kAudioDeferredLogLines / 2 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLockLog::Lines().clear();
    const size_t logged = c.outerLines + c.innerLines;
    {
      AudioMutex outer, inner;
      AudioLock a(outer);
      size_t i = 0;
      // Notes and a warning among the dropped ones: the count line takes the most severe level.
      const auto log = [&i, logged] {
        AudioLog(i + 3 == logged ? kQnALLogWarning : kQnALLogNote, "line %zu\n", i);
        ++i;
      };
      while (i < c.outerLines) log();
      AudioLock b(inner);
      while (i < logged) log();
    }
    const size_t kept = std::min(logged, kAudioDeferredLogLines);
    const std::vector<HeldLockLine>& lines = HeldLockLog::Lines();
    EXPECT_EQ(lines.size(), kept + (logged > kept ? 1 : 0));
    size_t wrong = 0;
    for (size_t i = 0; i < kept && i < lines.size(); ++i)
      if (lines[i].text != LineText(i) || lines[i].held != 0) ++wrong;
    EXPECT_EQ(wrong, 0u) << "lines out of order, changed or written under a lock";
    if (logged > kept && !lines.empty()) {
      EXPECT_EQ(lines.back(), (HeldLockLine{kQnALLogWarning, "Warning: 5 more audio log lines were dropped\n", 0}));
    }
  }
}

// The sound card path end to end on SDL's dummy driver: its callback is the render thread, and
// a playing source moves on in real time.
TEST(AudioOutput, CardCallbackMixesPlayingSourcesInRealTime) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  QnAL_SetAllocator(nullptr);
  QnAL_SetFileSystem(nullptr);
  QnAL_SetLogging(nullptr);
  QnAL_SetMutex(nullptr);
  QnAL_SetThread(nullptr);
  AudioEngine::SetDecoderThreadsEnabled(false);
  QnAL_Init();
  ALCdevice_struct* device = qnalcGetCurrentContext()->device;
  ASSERT_NE(dynamic_cast<ALCdevice_host*>(device), nullptr);
  EXPECT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
  std::vector<int16_t> samples(48000 * 2, 1000);
  int32_t buffer = 0;
  qnalGenBuffers(1, &buffer);
  qnalBufferData(buffer, AL_FORMAT_STEREO16, samples.data(), static_cast<int32_t>(samples.size() * 2), 48000);
  const int32_t s = g_QnAL.sourceNames[0];
  qnalSourcei(s, AL_BUFFER, buffer);
  qnalSourcePlay(s);
  int32_t offset = 0;
  testdeadline::WaitUntil(
      [&] {
        qnalGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
        return offset > 0;
      },
      std::chrono::milliseconds(10));
  EXPECT_GT(offset, 0) << testdeadline::WaitedText();
  QnAL_Quit();
  AudioEngine::SetDecoderThreadsEnabled(true);
  g_QnAL = QnALState{};
  g_MixClock.Reset();
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace audio_test
