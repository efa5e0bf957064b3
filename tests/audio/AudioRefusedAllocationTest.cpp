// Refused allocations inside the audio library's calls: each allocation of a call is refused in
// turn, and the call fails on its own (or copes), the library stays whole, no exception leaves it,
// and the report is shown at the next drain.
#include "AudioSoundKit.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Option/Option.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"

namespace audio_test {
namespace {

struct SweptCall {
  const char* name;
  // Makes the call; true when it did what it was asked.
  bool (*call)();
  // Undoes a successful call, so that the next round starts alike.
  void (*undo)();
};

double g_Swept = -1;

const SweptCall kSweptCalls[] = {
    {"play",
     [] { return (g_Swept = SoundTest_Call("audio_play_sound", {0, 1, 0})) > 400000; },
     [] {
       SoundTest_Call("audio_stop_sound", {g_Swept});
       Audio_Tick();
     }},
    {"emitter",
     [] { return (g_Swept = SoundTest_Call("audio_emitter_create", {})) >= 0; },
     [] { SoundTest_Call("audio_emitter_free", {g_Swept}); }},
    {"group start",
     [] {
       g_Swept = SoundTest_Call("audio_create_sync_group", {0});
       SoundTest_Call("audio_play_in_sync_group", {g_Swept, 0});
       SoundTest_Call("audio_start_sync_group", {g_Swept});
       return SoundTest_Call("audio_sync_group_is_playing", {g_Swept}) == 1;
     },
     [] { SoundTest_Call("audio_destroy_sync_group", {g_Swept}); }},
    {"voice count",
     [] {
       const size_t now = g_QnAL.voices.size();
       SoundTest_Call("audio_channel_num", {now == 16 ? 8.0 : 16.0});
       return g_QnAL.voices.size() != now;
     },
     [] {}},
};

// Each allocation the call makes on the main thread is refused once; after each refusal the
// same call, unrefused, must succeed, and a play must still find a voice and decoding workers.
TEST_F(AudioSound, EachRefusedAllocationFailsOnlyItsOwnCall) {
  StartWith({48000});
  Runner_InstallReportSink();
  for (const SweptCall& swept : kSweptCalls) {
    SCOPED_TRACE(swept.name);
    int64_t refused = 0;
    for (;; ++refused) {
      MemoryManager_RefuseOnThisThreadAfter(refused);
      // A refusal in the engine's own part of the call (the built-in's arguments, the wrapper)
      // throws there, outside the library, as any engine allocation does.
      bool did = false;
      try {
        did = swept.call();
      } catch (const std::bad_alloc&) {
      }
      const bool ranOut = !MemoryManager_RefusalPending();
      MemoryManager_RefuseOnThisThreadAfter(-1);
      if (did) swept.undo();
      Error_ShowQueued();
      if (!ranOut) break;
      SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
      ASSERT_EQ(g_AudioInterface.state, 1);
      ASSERT_TRUE(swept.call()) << "the library was left broken";
      swept.undo();
      EXPECT_EQ(AudioEngine::Get()->Pool()->WorkerCount(), size_t{DecoderPool::kWorkers});
    }
    EXPECT_GT(refused, 0) << "the call allocated nothing";
  }
  SoundTest_Call("audio_channel_num", {128});
}

// A lone sound (no sync group, whose destructor would read the error first) plays when the audio is
// shut down with a device error pending, warnings fatal and reports thrown: the shutdown's own
// check queues the report, which the next drain shows; nothing is thrown out of the shutdown.
TEST_F(AudioSound, AShutdownWithAnErrorPendingQueuesItsReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartWith({48000});
        SoundTest_Call("audio_play_sound", {0, 1, 0});
        g_ErrorOnWarning = true;
        Error_SetThrowEnabled(true);
        testing::internal::CaptureStdout();
        AL_RaiseError(AL_INVALID_OPERATION);
        Audio_Quit();
        Error_SetThrowEnabled(false);
        const int32_t queued = Error_QueuedCount();
        Error_ShowQueued();
        const std::string shown = testing::internal::GetCapturedStdout();
        fprintf(stderr, "queued %d, %s\n", queued,
                shown.find("OpenAL Error: 40964") != std::string::npos ? "shown" : shown.c_str());
        g_ErrorOnWarning = false;
        TearDown();
        exit(0);
      },
      testing::ExitedWithCode(0), "queued 1, shown\n");
}

}  // namespace
}  // namespace audio_test
