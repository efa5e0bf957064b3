// Refused allocations inside the audio library's calls: each allocation of a call is refused in
// turn, and the call fails on its own (or copes), the library stays whole, no exception leaves it,
// and the report is shown at the next drain.
#include <memory>

#include "AudioSoundKit.h"
#include "NativePropertyKit.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Option/Option.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"

namespace audio_test {
namespace {

struct SweptCall {
  const char* name;
  // Made before the refusals, or null: what the script had before its call (its arguments).
  void (*prepare)();
  // Makes the call; true when it did what it was asked.
  bool (*call)();
  // Undoes what the call did, whole or in part (a refusal outside the library throws from between
  // its built-ins), so that the next round starts alike.
  void (*undo)();
};

double g_Swept = -1;
double g_SweptStream = -1;
double g_GroupStream = -1;
std::unique_ptr<BuiltinCall> g_StreamCreate;

const SweptCall kSweptCalls[] = {
    {"play",
     nullptr,
     [] { return (g_Swept = SoundTest_Call("audio_play_sound", {0, 1, 0})) > 400000; },
     [] {
       if (g_Swept > 400000) SoundTest_Call("audio_stop_sound", {g_Swept});
       Audio_Tick();
     }},
    {"stream",
     [] {
       g_StreamCreate = std::make_unique<BuiltinCall>();
       g_StreamCreate->Text("tone.ogg");
     },
     [] {
       const RValue& made = g_StreamCreate->RunByName("audio_create_stream");
       g_SweptStream = RefValue_TypeOf(made.v64) == kRefTypeSound ? RefValue_IndexOf(made.v64) : -1;
       g_Swept = g_SweptStream >= 0 ? SoundTest_Call("audio_play_sound", {g_SweptStream, 1, 0}) : -1;
       return g_Swept > 400000;
     },
     [] {
       if (g_Swept > 400000) SoundTest_Call("audio_stop_sound", {g_Swept});
       Audio_Tick();
       if (g_SweptStream >= 0) SoundTest_Call("audio_destroy_stream", {g_SweptStream});
     }},
    {"emitter",
     nullptr,
     [] { return (g_Swept = SoundTest_Call("audio_emitter_create", {})) >= 0; },
     [] {
       if (g_Swept >= 0) SoundTest_Call("audio_emitter_free", {g_Swept});
     }},
    // A stream's track: its decoding starts only once every track has its voice.
    {"group start",
     [] { g_GroupStream = SoundTest_Stream("tone.ogg"); },
     [] {
       g_Swept = SoundTest_Call("audio_create_sync_group", {0});
       SoundTest_Call("audio_play_in_sync_group", {g_Swept, 0});
       SoundTest_Call("audio_play_in_sync_group", {g_Swept, g_GroupStream});
       // The wrapper itself: a built-in's handler would take a throw out of the library for one
       // of its own refusals.
       if (g_Swept >= 0) Audio_SyncGroupPlay(static_cast<int32_t>(g_Swept));
       return SoundTest_Call("audio_sync_group_is_playing", {g_Swept}) == 1;
     },
     [] {
       if (g_Swept >= 0) SoundTest_Call("audio_destroy_sync_group", {g_Swept});
       Audio_Tick();
       SoundTest_Call("audio_destroy_stream", {g_GroupStream});
     }},
    {"voice count",
     nullptr,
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
  std::filesystem::copy_file(VORLANE_TEST_OGG, UseFolder() + "/tone.ogg");
  StartWith({48000});
  Runner_InstallReportSink();
  for (const SweptCall& swept : kSweptCalls) {
    SCOPED_TRACE(swept.name);
    int64_t refused = 0;
    for (;; ++refused) {
      if (swept.prepare) swept.prepare();
      MemoryManager_RefuseOnThisThreadAfter(refused);
      // A refusal in the engine's own part of the call (the built-in's arguments, the wrapper)
      // throws there, outside the library, as any engine allocation does. One inside a library
      // call is queued for the next drain: a throw with a report queued crossed the library.
      bool did = false;
      bool thrown = false;
      g_Swept = g_SweptStream = -1;
      try {
        did = swept.call();
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const bool ranOut = !MemoryManager_RefusalPending();
      const int32_t queued = Error_QueuedCount();
      // A call the library failed gives back what it took before any frame runs.
      const int32_t heldAfterFailure = !did && queued > 0 ? SoundTest_VoicesHeld() : 0;
      MemoryManager_RefuseOnThisThreadAfter(-1);
      swept.undo();
      Error_ShowQueued();
      if (!ranOut) break;
      SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
      EXPECT_FALSE(thrown && queued > 0) << "the refusal was thrown out of the library";
      EXPECT_EQ(heldAfterFailure, 0) << "the failed call kept a voice";
      // Stopped voices fade for a few blocks on the offline device, which mixes only when asked.
      PlayOut(2);
      EXPECT_EQ(SoundTest_VoicesHeld(), 0);
      // The decoder workers (no threads here) close the stopped streams' tasks, whose queues go
      // back to the store.
      DecoderPool* pool = AudioEngine::Get()->Pool();
      for (int pass = 0; pass < 4; ++pass) {
        for (size_t i = 0; i < pool->WorkerCount(); ++i) pool->Worker(static_cast<int>(i))->RunPass();
        Audio_Tick();
      }
      BufferQueueStore* store = AudioEngine::Get()->Store();
      EXPECT_EQ(store->AvailableCount(), store->Count()) << "a stream's queue was kept";
      ASSERT_EQ(g_AudioInterface.state, 1);
      if (swept.prepare) swept.prepare();
      g_Swept = g_SweptStream = -1;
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


// 4,096 emitters, then one more under a heap budget that refuses the list's growth for it.
void AudioRefused_EmitterPastTheBudget() {
  for (int i = 0; i < 4096; ++i) SoundTest_Call("audio_emitter_create", {});
  MemoryManager_SetHeapBudget(MemoryManager_HeapBytes() + kHeapBudgetReserve);
  SoundTest_Call("audio_emitter_create", {});
  MemoryManager_SetHeapBudget(0);
}

// A channel change whose first allocation, in the library, is refused.
void AudioRefused_ChannelChange() {
  MemoryManager_RefuseOnThisThreadAfter(0);
  Audio_EngineSetNumVoices(16);
  MemoryManager_RefuseOnThisThreadAfter(-1);
}

// A refused allocation inside a library call, made as a game makes one: with 4,096 emitters, the
// list that takes the next one must grow past a heap budget; or a channel change's first block is
// refused. With errors fatal and reports delivered, the report ends the game once the call has
// returned, and the audio is shut down then, not under the call. With reports thrown inside a
// script's call, the report is queued rather than thrown through the library, shown at the next
// drain, and the library goes on (the call after it succeeds, and a changed voice count's decoder
// workers run). Each row runs in a child, so that a crash shows as its failure.
TEST_F(AudioSound, AnAllocationRefusedInsideTheLibraryEndsTheGameWithItsReport) {
  struct Row {
    const char* name;
    bool thrown;  // reports thrown into scripts; else delivered, errors fatal
    void (*inside)();
  };
  const Row rows[] = {
      {"the emitter list's growth, errors fatal", false, [] { AudioRefused_EmitterPastTheBudget(); }},
      {"the emitter list's growth, reports thrown", true, [] { AudioRefused_EmitterPastTheBudget(); }},
      {"a channel change, errors fatal", false, [] { AudioRefused_ChannelChange(); }},
      {"a channel change, reports thrown", true, [] { AudioRefused_ChannelChange(); }},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          StartWith({48000});
          Runner_InstallReportSink();
          g_Options.errorsAreFatal = !row.thrown;
          Error_SetThrowEnabled(row.thrown);
          testing::internal::CaptureStdout();
          bool thrown = false;
          try {
            row.inside();
          } catch (...) {
            thrown = true;
          }
          Error_SetThrowEnabled(false);
          const int32_t queued = Error_QueuedCount();
          Error_ShowQueued();
          const bool after = g_AudioInterface.state == 1 && SoundTest_Call("audio_emitter_create", {}) >= 0;
          const std::string shown = testing::internal::GetCapturedStdout();
          fprintf(stderr, "%s, queued %d, %s, audio %s\n", thrown ? "thrown" : "returned", queued,
                  shown.find("Memory allocation failed") != std::string::npos ? "shown" : shown.c_str(),
                  g_ErrorAborting ? (g_AudioInterface.state == 2 && !AudioEngine::Get() ? "stopped" : "still running")
                  : after && AudioEngine::Get()->Pool()->WorkerCount() == DecoderPool::kWorkers ? "goes on"
                                                                                                 : "broken");
          g_Options.errorsAreFatal = false;
          TearDown();
          exit(0);
        },
        testing::ExitedWithCode(0),
        row.thrown ? "returned, queued 1, shown, audio goes on\n" : "returned, queued 1, shown, audio stopped\n");
  }
}


// A quit asked from inside a library call waits for that call. The audio structs' own library
// calls, made after it returned, finish the quit first and then reach the library no more: an
// effect's parameter written (its instances' values, the mix rate) and a bus made.
TEST_F(AudioSound, WhileAQuitWaitsTheStructsFinishItBeforeReachingTheLibrary) {
  const std::pair<const char*, bool (*)(AudioEffectStruct*)> rows[] = {
      {"an effect parameter written",
       [](AudioEffectStruct* effect) {
         // As a script writes it. Bypass reads no mix rate (a filter's cutoff does, through the
         // guard), so the write's own guard must finish the quit.
         RValue bypass;
         RValue_InitReal(&bypass, 1);
         native_props::WriteBuiltin(effect, "bypass", bypass);
         return true;
       }},
      {"a bus made", [](AudioEffectStruct*) { return AudioBus_Create() == nullptr; }},
  };
  for (const auto& [name, write] : rows) {
    SCOPED_TRACE(name);
    StartWith({480});
    AudioEffectStruct* lpf = AudioEffectStruct_Create(4, nullptr);
    ASSERT_NE(lpf, nullptr);
    GC_AddRoot(lpf);
    AudioBus_GetMain()->SetEffect(0, lpf);
    g_AudioInterface.quitPending = true;  // as a report made inside a library call leaves it
    EXPECT_TRUE(write(lpf));
    EXPECT_EQ(g_AudioInterface.state, 2);
    EXPECT_EQ(AudioEngine::Get(), nullptr);
    GC_RemoveRoot(lpf);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace audio_test
