// Scripts play sound: the sound chunks register assets and groups (damaged entries refused, ids
// kept), the play built-ins start voices whose ends arrive as event 80, argument errors read as
// scripts see them, voices are stolen by priority, buffer sounds check their arguments, a voice
// has one owner at a time, groups load from their files, and recording without a capture device
// says so. The sound-state table runs each way a sound, queue, stream or sync group can end up,
// with the device's own mixer thread: what a script reads at each point, and that every voice and
// buffer is handed back. Random call sequences are AudioSoundSequenceTest's.
#include "AudioSoundKit.h"
#include "NativePropertyKit.h"
#include "Files/Extension/Extension_Options.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Room.h"
#include "tools/gamefile/OptionChunkWriters.h"

namespace audio_test {
namespace {

// ---- Chunks --------------------------------------------------------------------------------------

TEST_F(AudioSound, ChunksRegisterSoundsByEntryAndRefuseDamagedEntriesInPlace) {
  const uint32_t good = image_.Sond(image_.Text("snd_a"), 0, 0, 0, 1.0f);
  const uint32_t badName = image_.Sond(0x7FFFFFF0u, 0, 0, 1, 1.0f);
  const uint32_t last = image_.Sond(image_.Text("snd_b"), 0, 0, 2, 1.0f);
  const uint32_t sondAt = image_.Table({good, 0, 0xFFFFFFF0u, badName, last});
  const uint32_t audoAt = image_.Table({image_.Blob(SoundTest_Wave(8)), 0xFFFFFFF0u});
  const uint32_t agrpAt = image_.Table({0});
  testing::internal::CaptureStdout();
  Load(sondAt, audoAt, agrpAt);
  Audio_Init();
  testing::internal::GetCapturedStdout();
  // Placeholders keep their slots: snd_b is still asset 4 and the damaged ones are never listed.
  EXPECT_EQ(Audio_Find("snd_a"), 0);
  EXPECT_EQ(Audio_Find("snd_b"), 4);
  EXPECT_EQ(Audio_Find("unused"), 1);
  std::vector<int32_t> list;
  Audio_SoundList(&list);
  EXPECT_EQ(list, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(Audio_GroupGetName(0), "unused");
}

TEST_F(AudioSound, ChunkTablesLongerThanTheirChunkAreRefusedByTheChecker) {
  const uint32_t at = image_.Table({1, 2});
  image_.Set32(at, 1000);
  GameFileView view{image_.bytes.data(), static_cast<uint32_t>(image_.bytes.size()), 0};
  std::string why;
  Audio_RegisterChunkReaders();
  EXPECT_FALSE(ChunkDispatch_Check(view, {{GameFile_Tag("SOND"), at, 12}}, &why));
  EXPECT_NE(why.find("does not fit"), std::string::npos) << why;
}

// A group that does not exist has an empty name and nothing to stop; neither is an error.
TEST_F(AudioSound, AMissingGroupHasAnEmptyNameAndNothingToStop) {
  StartWith({480});
  const std::pair<int32_t, const char*> names[] = {{0, "audiogroup_default"}, {1, "music"}, {9, ""}, {-1, ""}};
  for (const auto& [group, name] : names) {
    SCOPED_TRACE(group);
    Error_ClearLast();
    testing::internal::CaptureStdout();
    BuiltinCall get, stop;
    const RValue& got = get.Real(group).RunByName("audio_group_name");
    stop.Real(group).RunByName("audio_group_stop_all");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(RValue_Kind(&got), VALUE_STRING);
    EXPECT_STREQ(RValue_StringOrEmpty(&got), name);
    EXPECT_EQ(Error_LastMessage(), "");
  }
}

// ---- Playing and ends ----------------------------------------------------------------------------

TEST_F(AudioSound, PlaysNumberUpwardsAndEachEndArrivesOnceAsEventEighty) {
  StartWith({480, 48000});
  BuiltinCall a, b;
  const double first = Play(a, 0, 0).val;
  const double second = Play(b, 1, 0).val;
  EXPECT_GT(first, 400000);
  EXPECT_EQ(second, first + 1);
  LoadSave_FreeAllRequests();
  PlayOut(1);  // the short sound ends on its own
  BuiltinCall stop;
  stop.Real(second).RunByName("audio_stop_sound");
  PlayOut(2);
  PlayOut(2);
  const std::vector<SoundTestEvent> ended = SoundTest_EventsOf(80);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(SoundTest_Number(ended[0].map, "sound_id"), first);
  EXPECT_EQ(SoundTest_Number(ended[0].map, "asset_id"), 0);
  EXPECT_EQ(SoundTest_Number(ended[0].map, "was_stopped"), 0);
  EXPECT_EQ(SoundTest_Number(ended[1].map, "sound_id"), second);
  EXPECT_EQ(SoundTest_Number(ended[1].map, "asset_id"), 1);
  EXPECT_EQ(SoundTest_Number(ended[1].map, "was_stopped"), 1);
}

// A game that starts its music in its first room plays it once after a restart: the restart
// stops every play (a looping asset, a looping buffer sound, a looping stream), and the ends of
// those plays are no news for the game that starts.
TEST_F(AudioSound, ARestartStopsEveryPlayAndTheNextGameHearsNoEndOfThem) {
  const std::string folder = UseFolder();
#ifdef VORLANE_TEST_OGG
  std::filesystem::copy_file(VORLANE_TEST_OGG, folder + "/tone.ogg");
#endif
  StartWith({48000 * 4});
  std::vector<double> played;  // sound, voice, ...
  auto loop = [&](double sound) {
    played.push_back(sound);
    played.push_back(SoundTest_Call("audio_play_sound", {sound, 1, 1}));
  };
  loop(0);
  const int32_t buffer = SoundTest_FilledBuffer();
  loop(SoundTest_Call("audio_create_buffer_sound", {double(buffer), eBuffer_S16, 44100, 0, 8820, 0}));
#ifdef VORLANE_TEST_OGG
  const double stream = SoundTest_Stream("tone.ogg");
  ASSERT_GE(stream, 0);
  loop(stream);
#endif
  for (const double id : played) EXPECT_EQ(SoundTest_Call("audio_is_playing", {id}), 1) << id;
  PlayOut(1);
  LoadSave_FreeAllRequests();
  // No global object holds the collector's roots here: the restart's collection would take the
  // audio structs for garbage.
  const bool collecting = g_GCCollectorEnabled;
  g_GCCollectorEnabled = false;
  Run_PendingRoom = kPendingRoomRestart;
  Run_HandlePendingRoom();
  g_GCCollectorEnabled = collecting;
  for (int frame = 0; frame < 3; ++frame) PlayOut(1);
  for (const double id : played) EXPECT_EQ(SoundTest_Call("audio_is_playing", {id}), 0) << id;
  EXPECT_TRUE(SoundTest_EventsOf(80).empty());
  SoundTest_Call("audio_free_buffer_sound", {played[2]});
  SoundTest_ScriptDelete(buffer);
#ifdef VORLANE_TEST_OGG
  SoundTest_Call("audio_destroy_stream", {stream});
#endif
}

TEST_F(AudioSound, ArgumentsReadAsScriptsSeeThem) {
  StartWith({48000});
  BuiltinCall bad;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bad.Undefined().Real(0).Bool(false).RunByName("audio_play_sound").val, -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "audio_play_sound argument 1 incorrect type (undefined) expecting a sound"),
            std::string::npos);
  Error_ClearLast();
  BuiltinCall exists;
  EXPECT_EQ(exists.Undefined().RunByName("audio_exists").val, 0);
  EXPECT_EQ(Error_LastMessage(), "");
  BuiltinCall play;
  const double voice = Play(play, 0, 0).val;
  BuiltinCall pitch, getPitch;
  pitch.Real(voice).Real(0).RunByName("audio_sound_pitch");
  EXPECT_EQ(getPitch.Real(voice).RunByName("audio_sound_get_pitch").val, static_cast<double>(1.1754944e-38f));
  // A voice id is not a sound: it must not reach the sound whose index its low digits match.
  BuiltinCall type;
  testing::internal::CaptureStdout();
  EXPECT_EQ(type.Real(400000 + 0).RunByName("audio_get_type").val, -1);
  testing::internal::GetCapturedStdout();
  // Registered with 0 arguments, these read their one argument only when it is there.
  BuiltinCall info, queue;
  EXPECT_EQ(RValue_Kind(&info.RunByName("audio_get_listener_info")), VALUE_REAL);
  queue.RunByName("audio_free_play_queue");
}

TEST_F(AudioSound, TooFewPlayArgumentsAreReportedAndPlayNothing) {
  StartWith({48000});
  const std::pair<const char*, const char*> cases[] = {
      {"audio_play_sound", "audio_play_sound requires at least 3 arguments"},
      {"audio_play_sound_at", "audio_play_sound_at requires at least 9 arguments"},
      {"audio_play_sound_on", "audio_play_sound_on requires at least 4 arguments"},
  };
  for (const auto& [name, message] : cases) {
    Error_ClearLast();
    BuiltinCall call;
    EXPECT_EQ(RValue_Kind(&call.Ref(kRefTypeSound, 0).RunByName(name)), VALUE_UNDEFINED) << name;
    EXPECT_EQ(Error_LastMessage(), message);
  }
}

TEST_F(AudioSound, PlayParametersFromAStructPreferTheEmitterAndCheckThePosition) {
  StartWith({48000});
  const int32_t emitter = Audio_EmitterCreate();
  Audio_EmitterSetListenerMask(emitter, 6);
  QnObjectBase* at = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  at->AddRealByName("x", 5, 0);
  QnObjectBase* params = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  params->AddRealByName("sound", 0, 0);
  params->AddRealByName("emitter", emitter, 0);
  params->AddObjectByName("position", at, 0);
  AudioPlaySoundParams p;
  Audio_ReadPlaySoundParams(&p, params);
  EXPECT_EQ(p.kind, 2u);
  EXPECT_EQ(p.listenerMask, 6u);
  EXPECT_EQ(p.x, 0.0f);
  params->AddRealByName("listener_mask", 1, 0);
  Audio_ReadPlaySoundParams(&p, params);
  EXPECT_EQ(p.listenerMask, 1u);
  QnObjectBase* placed = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  placed->AddObjectByName("position", at, 0);
  Audio_ReadPlaySoundParams(&p, placed);
  EXPECT_EQ(p.kind, 1u);
  EXPECT_EQ(p.x, 5.0f);
  QnObjectBase* bad = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  bad->AddRealByName("position", 3, 0);
  Error_ClearLast();
  Audio_ReadPlaySoundParams(&p, bad);
  EXPECT_EQ(p.kind, 0u);
  EXPECT_EQ(Error_LastMessage(), "Error: audio_play_sound_ext -> position must be a struct");
}

TEST_F(AudioSound, AFullVoiceTableGivesWayOnlyToAHigherPriority) {
  StartWith({48000});
  BuiltinCall channels;
  channels.Real(2).RunByName("audio_channel_num");
  BuiltinCall a, b, c, d;
  const double first = Play(a, 0, 5).val;
  Play(b, 0, 5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Play(c, 0, 5).val, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_GT(Play(d, 0, 6).val, first + 1);
  LoadSave_FreeAllRequests();
  Audio_Tick();
  const std::vector<SoundTestEvent> ended = SoundTest_EventsOf(80);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(SoundTest_Number(ended[0].map, "sound_id"), first);
  EXPECT_EQ(SoundTest_Number(ended[0].map, "was_stopped"), 1);
}

TEST_F(AudioSound, TheVoiceLimitIsCapped) {
  StartWith({480});
  Audio_EngineSetNumVoices(INT32_MAX);
  EXPECT_EQ(AudioEngine::Get()->GetMaxVoices(), 4096u);
  EXPECT_EQ(g_QnAL.sourceNames.size(), 4096u);
  Audio_EngineSetNumVoices(-5);
  EXPECT_EQ(AudioEngine::Get()->GetMaxVoices(), 0u);
  BuiltinCall play;
  EXPECT_EQ(Play(play, 0, 100).val, -1);
}

TEST_F(AudioSound, OptionalPlayArgumentsClampAndUndefinedKeepsTheDefault) {
  StartWith({48000});
  BuiltinCall call;
  const double voice = call.Ref(kRefTypeSound, 0).Real(0).Bool(false).Real(-3).Undefined().Real(0).RunByName(
      "audio_play_sound").val;
  ASSERT_GT(voice, 400000);
  EXPECT_EQ(Audio_SoundGetGain(static_cast<int32_t>(voice)), 0.0);
  // A pitch of 0 becomes the smallest normal double, which the voice keeps as a float (0); the
  // source's pitch is clipped to its own floor.
  EXPECT_EQ(Audio_SoundGetPitch(static_cast<int32_t>(voice)), 0.0);
}

// ---- Buffer sounds -------------------------------------------------------------------------------

TEST_F(AudioSound, BufferSoundsCheckTheirArgumentsAndMeasureWholeFrames) {
  StartWith({480});
  BuiltinCall throwOff;
  throwOff.Bool(false).RunByName("audio_throw_on_error");
  const int32_t buffer = CreateBuffer(1001, eBuffer_Fixed, 1);
  GetBuffer(buffer)->used = 1001;
  struct Case {
    int32_t format, rate, offset, length, channels;
    const char* message;
  };
  const Case refused[] = {
      {4, 48001, 0, 1000, 1, "unsupported sample rate (use a value between 8kHz and 48kHz)"},
      {4, 7999, 0, 1000, 1, "unsupported sample rate"},
      {2, 10000, 0, 1000, 1, "unsupported format (use buffer_u8 or buffer_s16)"},
      {4, 10000, -1, 10, 1, "offset cannot be a negative value"},
      {4, 10000, 2, 1000, 1, "not enough data in buffer to create sound with offset 2 length 1000"},
      {4, 10000, 0, 1000, -1, "channels should be audio_mono, audio_stereo, or audio_3d"},
      {4, 10000, 0, 0, 1, "length must be greater than zero"},
  };
  for (const Case& c : refused) {
    BuiltinCall call;
    testing::internal::CaptureStdout();
    RValue& r = call.Real(buffer).Real(c.format).Real(c.rate).Real(c.offset).Real(c.length).Real(c.channels).RunByName(
        "audio_create_buffer_sound");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    EXPECT_EQ(RefValue_IndexOf(r.v64), -1);
    EXPECT_NE(out.find(std::string("Error: audio_create_buffer_sound: ") + c.message), std::string::npos) << out;
  }
  for (int32_t length : {1000, 1001}) {
    BuiltinCall call;
    RValue& r = call.Real(buffer).Real(4).Real(10000).Real(0).Real(length).Real(1).RunByName("audio_create_buffer_sound");
    ASSERT_EQ(RefValue_TypeOf(r.v64), kRefTypeSound);
    const int32_t sound = RefValue_IndexOf(r.v64);
    EXPECT_GE(sound, 100000);
    EXPECT_FLOAT_EQ(static_cast<float>(Audio_SoundGetDuration(sound)), 0.025f);
    EXPECT_TRUE(Audio_BufferSoundFree(sound));
  }
  EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 0);
  FreeBuffer(buffer);
}

TEST_F(AudioSound, ABufferStaysWhileABufferSoundPlaysFromIt) {
  StartWith({480});
  const int32_t buffer = CreateBuffer(9600, eBuffer_Fixed, 1);
  GetBuffer(buffer)->used = 9600;
  const int32_t sound = Audio_BufferSoundCreate(buffer, 4, 48000, 0, 9600, 0);
  ASSERT_GE(sound, 100000);
  const uint8_t* data = GetBuffer(buffer)->data;
  FreeBuffer(buffer);
  EXPECT_EQ(GetBuffer(buffer), nullptr);
  // The device still reads the memory: mixing the sound must not touch freed memory.
  AudioPlaySoundParams p;
  p.sound = sound;
  EXPECT_GT(Audio_SoundPlay(p), 400000);
  PlayOut(1);
  (void)data;
  EXPECT_TRUE(Audio_BufferSoundFree(sound));
}
// The device's own thread mixes while the script deletes the buffers of a looping buffer sound and
// of two stretches queued on a playing queue: their handles go at once, their memory stays until
// the audio library lets go of it, and only then are their indices handed out again.
TEST_F(AudioSound, BuffersAScriptDeletesStayReadableWhileTheMixerThreadPlaysThem) {
  ASSERT_NO_FATAL_FAILURE(StartWithMixerThread());
  const int32_t soundBuffer = SoundTest_FilledBuffer();
  const int32_t queueBuffer = SoundTest_FilledBuffer();
  BuiltinCall make, play, makeQueue;
  RValue& made = make.Ref(kRefTypeBuffer, soundBuffer).Real(eBuffer_S16).Real(44100).Real(0).Real(8820).Real(0).RunByName(
      "audio_create_buffer_sound");
  ASSERT_EQ(RefValue_TypeOf(made.v64), kRefTypeSound);
  const int32_t sound = RefValue_IndexOf(made.v64);
  EXPECT_GT(play.Ref(kRefTypeSound, sound).Real(1).Bool(true).RunByName("audio_play_sound").val, 400000);
  const int32_t queue = makeQueue.Real(eBuffer_S16).Real(44100).Real(0).RunByName("audio_create_play_queue").v32;
  ASSERT_GE(queue, 200000);
  for (int i = 0; i < 2; ++i) {
    BuiltinCall add;
    EXPECT_GT(add.Real(queue).Ref(kRefTypeBuffer, queueBuffer).Real(0).Real(8820).RunByName("audio_queue_sound").v32,
              400000);
  }
  AudioPlaySoundParams p;
  p.sound = queue;
  EXPECT_GT(Audio_SoundPlay(p), 400000);
  Error_ClearLast();
  for (const int32_t b : {SoundTest_ScriptDelete(soundBuffer), SoundTest_ScriptDelete(queueBuffer)})
    EXPECT_FALSE(SoundTest_BufferExists(b)) << b;
  EXPECT_EQ(Error_LastMessage(), "");
  // Frames run while the thread mixes both; the queue hands its stretches back as it finishes them.
  LoadSave_FreeAllRequests();
  std::vector<SoundTestEvent> handedBack;
  EXPECT_TRUE(SoundTest_TickUntil([&] {
    handedBack = SoundTest_EventsOf(74);
    return handedBack.size() == 2;
  })) << SoundTest_WaitedText();
  for (const SoundTestEvent& e : handedBack) EXPECT_EQ(SoundTest_Number(e.map, "buffer_id"), queueBuffer);
  // The queue's buffer is gone; the sound's is still held, so its index is not handed out.
  const int32_t afterQueue = SoundTest_FilledBuffer();
  EXPECT_EQ(afterQueue, queueBuffer);
  BuiltinCall release;
  release.Ref(kRefTypeSound, sound).RunByName("audio_free_buffer_sound");
  const int32_t afterSound = SoundTest_FilledBuffer();
  EXPECT_EQ(afterSound, soundBuffer);
  for (const int32_t b : {afterQueue, afterSound}) FreeBuffer(b);
  BuiltinCall freeQueue;
  freeQueue.Real(queue).RunByName("audio_free_play_queue");
}

// A buffer-sound free by id reaches only the script's own buffer sounds. While the device's thread
// mixes a play queue, a stale handle whose slot a buffer sound once had and a guessed id are refused
// as any id that names no buffer sound is; the queue's buffer, deleted by the script just after,
// stays readable until the queue hands its stretch back, and only then is its index free again.
TEST_F(AudioSound, AFreeByIdNeverReachesAQueuedStretchWhileTheMixerThreadPlaysIt) {
  ASSERT_NO_FATAL_FAILURE(StartWithMixerThread());
  BuiltinCall throwOff;
  throwOff.Bool(false).RunByName("audio_throw_on_error");
  struct Case {
    const char* name;
    bool staleHandle;  // else the guessed id 100000
  };
  for (const Case& c : {Case{"a stale buffer sound", true}, Case{"a guessed id", false}}) {
    SCOPED_TRACE(c.name);
    const int32_t buffer = SoundTest_FilledBuffer();
    int32_t id = 100000;
    if (c.staleHandle) {
      BuiltinCall make, release;
      id = RefValue_IndexOf(make.Ref(kRefTypeBuffer, buffer).Real(eBuffer_S16).Real(44100).Real(0).Real(8820).Real(0)
                                .RunByName("audio_create_buffer_sound").v64);
      ASSERT_GE(id, 100000);
      EXPECT_TRUE(RValue_TruthOf(&release.Ref(kRefTypeSound, id).RunByName("audio_free_buffer_sound")));
    }
    BuiltinCall makeQueue, add;
    const int32_t queue = makeQueue.Real(eBuffer_S16).Real(44100).Real(0).RunByName("audio_create_play_queue").v32;
    ASSERT_GE(queue, 200000);
    EXPECT_GT(add.Real(queue).Ref(kRefTypeBuffer, buffer).Real(0).Real(8820).RunByName("audio_queue_sound").v32, 400000);
    AudioPlaySoundParams p;
    p.sound = queue;
    EXPECT_GT(Audio_SoundPlay(p), 400000);
    BuiltinCall mistake;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RValue_TruthOf(&mistake.Ref(kRefTypeSound, id).RunByName("audio_free_buffer_sound")));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Error: Index did not map to an existing buffer sound"), std::string::npos) << said;
    SoundTest_ScriptDelete(buffer);
    LoadSave_FreeAllRequests();
    std::vector<SoundTestEvent> handedBack;
    EXPECT_TRUE(SoundTest_TickUntil([&] {
      handedBack = SoundTest_EventsOf(74);
      return !handedBack.empty();
    })) << SoundTest_WaitedText();
    ASSERT_EQ(handedBack.size(), 1u);
    EXPECT_EQ(SoundTest_Number(handedBack[0].map, "buffer_id"), buffer);
    const int32_t after = SoundTest_FilledBuffer();
    EXPECT_EQ(after, buffer);
    FreeBuffer(after);
    LoadSave_FreeAllRequests();
    BuiltinCall freeQueue;
    freeQueue.Real(queue).RunByName("audio_free_play_queue");
    LoadSave_FreeAllRequests();
  }
}

// An id that names no play queue gets from each queue call the answer and the report that -1 gets:
// the ends of the int32 range, and the ids of a playing sound asset, a buffer sound and a voice.
TEST_F(AudioSound, IdsThatNameNoPlayQueueGetTheQueueCallsRefusal) {
  StartWith({48000});
  BuiltinCall throwOff;
  throwOff.Bool(false).RunByName("audio_throw_on_error");
  const int32_t buffer = SoundTest_FilledBuffer();
  const int32_t bufferSound = Audio_BufferSoundCreate(buffer, eBuffer_S16, 44100, 0, 8820, 0);
  ASSERT_GE(bufferSound, 100000);
  AudioPlaySoundParams p;
  p.sound = 0;
  p.loop = true;
  const int32_t voice = Audio_SoundPlay(p);
  ASSERT_GT(voice, 400000);
  struct Case {
    const char* name;
    double (*call)(int32_t buffer, double queue);
  };
  const Case calls[] = {
      {"audio_queue_sound",
       [](int32_t b, double queue) {
         BuiltinCall call;
         return RValue_ToReal(&call.Real(queue).Ref(kRefTypeBuffer, b).Real(0).Real(8820).RunByName("audio_queue_sound"));
       }},
      {"audio_free_play_queue",
       [](int32_t, double queue) {
         BuiltinCall call;
         return RValue_ToReal(&call.Real(queue).RunByName("audio_free_play_queue"));
       }},
      {"Audio_QueueGetNumBuffers",
       [](int32_t, double queue) { return static_cast<double>(Audio_QueueGetNumBuffers(static_cast<int32_t>(queue))); }},
  };
  auto answer = [&](const Case& c, double queue) {
    testing::internal::CaptureStdout();
    const double result = c.call(buffer, queue);
    return std::make_pair(result, testing::internal::GetCapturedStdout());
  };
  for (const Case& c : calls) {
    SCOPED_TRACE(c.name);
    const auto none = answer(c, -1);
    EXPECT_NE(none.second.find("Index did not map to an existing audio queue"), std::string::npos) << none.second;
    for (const double id : {-2147483648.0, 2147483647.0, 0.0, double(bufferSound), double(voice)})
      EXPECT_EQ(answer(c, id), none) << id;
  }
  EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 1);  // the buffer sound's hold only
  EXPECT_TRUE(Audio_BufferSoundFree(bufferSound));
  FreeBuffer(buffer);
}

// A kind of sound has 100000 ids: once all of them are taken, making another is refused rather than
// handed the id of the next kind's first sound.
TEST_F(AudioSound, AKindOfSoundWhoseIdsAreAllTakenMakesNoMore) {
  StartWith({480});
  for (auto* table : {&g_QnAL.bufferSounds, &g_QnAL.playQueues, &g_QnAL.streams})
    while (table->size() < static_cast<size_t>(kSoundIdSpan)) table->push_back(new AudioAsset());
  const int32_t buffer = SoundTest_FilledBuffer();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Audio_BufferSoundCreate(buffer, eBuffer_S16, 44100, 0, 8820, 0), -1);
  EXPECT_EQ(Audio_QueueCreate(eBuffer_S16, 44100, 0, 1), -1);
  const std::string said = testing::internal::GetCapturedStdout();
  for (const char* report : {"Error: No buffer sound id is free", "Error: No audio queue id is free"})
    EXPECT_NE(said.find(report), std::string::npos) << said;
  int32_t stream = -1;
  EXPECT_EQ(QnAL_StreamCreate("music.ogg", 1, &stream), QnAL_Failed);
  EXPECT_EQ(stream, -1);
  EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 0);
  FreeBuffer(buffer);
}

// ---- A voice has one owner at a time -------------------------------------------------------------
enum class VoiceOwner { kQueue, kSyncGroup, kPlay };

struct VoiceHandOver {
  const char* name;
  VoiceOwner first;     // plays for three frames, then loses its voice
  bool channelChange;   // by audio_channel_num; else its queue voice is stopped and taken at once
  VoiceOwner other;     // starts right after and must play on when the first is freed
};

void PrintTo(const VoiceHandOver& c, std::ostream* os) { *os << c.name; }

class AudioVoiceHandOver : public AudioSound, public testing::WithParamInterface<VoiceHandOver> {};

// With the device's own thread mixing: the first sound's voice records are deleted, or its queue
// voice is released and handed to the other sound in the same call. Freeing the first sound must
// leave the other playing, and once everything is freed no buffer stays held: the next two buffers
// take the indices the test's two buffers had.
TEST_P(AudioVoiceHandOver, TheOtherSoundPlaysOnAndNoBufferStaysHeld) {
  const VoiceHandOver& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartWithMixerThread());
  const int32_t stretchBuffer = SoundTest_FilledBuffer();
  const int32_t soundBuffer = SoundTest_FilledBuffer();
  const double sound = SoundTest_Call("audio_create_buffer_sound", {double(soundBuffer), eBuffer_S16, 8000, 0, 8820, 0});
  ASSERT_GE(sound, 100000);
  LoadSave_FreeAllRequests();
  // Starts an owner of kind `kind`; answers its id and the id whose audio_is_playing tells it plays.
  auto start = [&](VoiceOwner kind, int32_t buffer, double* playing) {
    if (kind == VoiceOwner::kPlay) return *playing = SoundTest_Call("audio_play_sound", {sound, 1, 1});
    if (kind == VoiceOwner::kSyncGroup) {
      const double group = SoundTest_Call("audio_create_sync_group", {1});
      SoundTest_Call("audio_play_in_sync_group", {group, sound});
      SoundTest_Call("audio_start_sync_group", {group});
      *playing = sound;
      return group;
    }
    const double queue = SoundTest_Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
    for (int i = 0; i < 3; ++i)  // 1.6 s: still playing on a slow machine when the row checks
      EXPECT_GT(SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 8820}), 400000);
    *playing = SoundTest_Call("audio_play_sound", {queue, 1, 0});
    return queue;
  };
  auto release = [&](VoiceOwner kind, double id) {
    if (kind == VoiceOwner::kQueue) SoundTest_Call("audio_free_play_queue", {id});
    if (kind == VoiceOwner::kSyncGroup) SoundTest_Call("audio_destroy_sync_group", {id});
    if (kind == VoiceOwner::kPlay) SoundTest_Call("audio_stop_sound", {id});
  };
  double firstVoice = 0, otherPlaying = 0;
  const double first = start(c.first, stretchBuffer, &firstVoice);
  EXPECT_EQ(SoundTest_Call("audio_is_playing", {firstVoice}), 1);
  SoundTest_Frames();
  if (c.channelChange) {
    SoundTest_Call("audio_channel_num", {64});
  } else {
    SoundTest_Call("audio_pause_sound", {firstVoice});
    SoundTest_Call("audio_stop_sound", {firstVoice});
  }
  const double other = start(c.other, soundBuffer, &otherPlaying);
  SoundTest_Frames();
  EXPECT_EQ(SoundTest_Call("audio_is_playing", {otherPlaying}), 1);
  release(c.first, first);
  EXPECT_EQ(SoundTest_Call("audio_is_playing", {otherPlaying}), 1);
  release(c.other, other);
  SoundTest_Call("audio_free_buffer_sound", {sound});
  for (const int32_t b : {stretchBuffer, soundBuffer}) SoundTest_ScriptDelete(b);
  SoundTest_Frames();
  const int32_t next = SoundTest_FilledBuffer();
  const int32_t after = SoundTest_FilledBuffer();
  EXPECT_EQ(next, stretchBuffer);
  EXPECT_EQ(after, soundBuffer);
  for (const int32_t b : {next, after}) SoundTest_ScriptDelete(b);
}

INSTANTIATE_TEST_SUITE_P(
    AudioSound, AudioVoiceHandOver,
    testing::Values(VoiceHandOver{"SyncGroupThroughAChannelChange", VoiceOwner::kSyncGroup, true, VoiceOwner::kPlay},
                    VoiceHandOver{"PlayQueueThroughAChannelChange", VoiceOwner::kQueue, true, VoiceOwner::kQueue},
                    VoiceHandOver{"QueueVoiceTakenByAPlay", VoiceOwner::kQueue, false, VoiceOwner::kPlay},
                    VoiceHandOver{"QueueVoiceTakenByAnotherQueue", VoiceOwner::kQueue, false, VoiceOwner::kQueue},
                    VoiceHandOver{"QueueVoiceTakenByASyncGroupStart", VoiceOwner::kQueue, false, VoiceOwner::kSyncGroup}),
    [](const testing::TestParamInfo<VoiceHandOver>& info) { return std::string(info.param.name); });

// ---- A sound reads as it plays and hands its buffer back on every path ---------------------------

// One row's sounds, with the device's own thread mixing: the buffers it makes (all deleted at the
// end), and the voices of other sounds that must still play when the row is done.
struct SoundStateRun {
  std::vector<int32_t> buffers;
  std::vector<double> mustPlay;

  int32_t Buffer() { return buffers.emplace_back(SoundTest_FilledBuffer()); }
  static double Call(const char* name, std::initializer_list<double> args) { return SoundTest_Call(name, args); }
  static bool Playing(double id) { return Call("audio_is_playing", {id}) == 1; }
  // Ticks frames until `id` stops playing, then one more. The mixer may stop the source between a
  // frame and the read that sees it stopped: the stretches it handed back come in the next frame.
  static bool TickUntilStopped(double id) {
    const bool stopped = SoundTest_TickUntil([&] { return !Playing(id); });
    Audio_Tick();
    return stopped;
  }
};

enum class QueueEnd { kRanOut, kSoftStopped, kPausedThenStopped };
enum class QueueFate { kFreedUnplayed, kVoiceTaken, kChannelChange };

// A play queue whose source was reset (it ran out, or was stopped) gets one more stretch that never
// plays; then the queue is freed, its voice is taken by a play of higher priority, or the channel
// count changes. The stretch goes back through the queue's collection whatever happens, and no
// other sound plays it or reports it.
void SoundState_QueueAfterReset(SoundStateRun& run, QueueEnd end, QueueFate fate) {
  if (fate == QueueFate::kVoiceTaken) run.Call("audio_channel_num", {2});
  const int32_t stretch = run.Buffer();
  const int32_t other = run.Buffer();
  const double sound = run.Call("audio_create_buffer_sound", {double(other), eBuffer_S16, 8000, 0, 8820, 0});
  // A bystander of top priority loops on through everything but a channel change.
  if (fate != QueueFate::kChannelChange) run.mustPlay.push_back(run.Call("audio_play_sound", {sound, 200, 1}));
  const bool ranOut = end == QueueEnd::kRanOut;
  const double queue = run.Call("audio_create_play_queue", {eBuffer_S16, ranOut ? 44100.0 : 8000.0, 0});
  for (int i = 0; i < (ranOut ? 1 : 3); ++i) run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820});
  const double voice = run.Call("audio_play_sound", {queue, 1, 0});
  ASSERT_TRUE(run.Playing(queue));
  SoundTest_Frames();
  if (end == QueueEnd::kSoftStopped) run.Call("audio_stop_sound", {queue});
  if (end == QueueEnd::kPausedThenStopped) {
    run.Call("audio_pause_sound", {voice});
    run.Call("audio_stop_sound", {voice});
  }
  // A stop fades over one block: the frames let the reset source and its voice settle.
  if (!ranOut) SoundTest_Frames();
  ASSERT_TRUE(run.TickUntilStopped(queue)) << SoundTest_WaitedText();
  run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820});
  double taker = -1;
  if (fate == QueueFate::kVoiceTaken) {
    taker = run.Call("audio_play_sound", {sound, 100, 1});
    SoundTest_Frames();
    EXPECT_TRUE(run.Playing(taker));
  }
  if (fate == QueueFate::kChannelChange) run.Call("audio_channel_num", {64});
  run.Call("audio_free_play_queue", {queue});
  if (fate == QueueFate::kVoiceTaken) {
    EXPECT_TRUE(run.Playing(taker));
    run.Call("audio_stop_sound", {taker});
  }
  SoundTest_Frames();
  LoadSave_FreeAllRequests();
  // The next queue to play, likely on the same voice, plays and reports its own stretch only.
  const int32_t own = run.Buffer();
  const double next = run.Call("audio_create_play_queue", {eBuffer_S16, 44100, 0});
  run.Call("audio_queue_sound", {next, double(own), 0, 8820});
  run.Call("audio_play_sound", {next, 150, 0});
  ASSERT_TRUE(run.TickUntilStopped(next)) << SoundTest_WaitedText();
  std::vector<double> reported;
  for (const SoundTestEvent& e : SoundTest_EventsOf(74))
    if (SoundTest_Number(e.map, "queue_id") == next) reported.push_back(SoundTest_Number(e.map, "buffer_id"));
  EXPECT_EQ(reported, std::vector<double>{double(own)});
  LoadSave_FreeAllRequests();
  run.Call("audio_free_play_queue", {next});
  for (const double v : run.mustPlay) EXPECT_TRUE(run.Playing(v)) << v;
  run.Call("audio_stop_all", {});
  run.Call("audio_free_buffer_sound", {sound});
}
// A stream with the decoder workers running, as in a game: the channel count changed while it
// plays (which remakes the store), then played, stopped and played again on a queue from the store.
// Every play is heard: a pooled queue is handed out fresh, even the one the first play left. This
// is also where the context, queue and store locks of a stream all meet.
void SoundState_StreamAfterAChannelChange(SoundStateRun& run) {
  const double stream = SoundTest_Stream("tone.ogg");
  ASSERT_GE(stream, 0);
  auto playAndHear = [&](const char* which) {
    SCOPED_TRACE(which);
    const double voice = run.Call("audio_play_sound", {stream, 1, 0});
    EXPECT_GT(voice, 400000);
    EXPECT_TRUE(SoundTest_TickUntil([&] {
      return run.Call("audio_sound_get_track_position", {voice}) > 0;
    })) << SoundTest_WaitedText();
    EXPECT_TRUE(run.Playing(voice));
    return voice;
  };
  playAndHear("first play");
  run.Call("audio_channel_num", {64});
  SoundTest_Frames();
  run.Call("audio_stop_sound", {playAndHear("after the channel change")});
  SoundTest_Frames();
  const double again = playAndHear("again on a pooled queue");
  run.Call("audio_stop_sound", {again});
  SoundTest_Frames();
  EXPECT_FALSE(run.Playing(again));
  EXPECT_EQ(run.Call("audio_destroy_stream", {stream}), 1);
}

// A sound, and a sync group, resumed after their end (before a frame let their voices go) stay
// ended: they read stopped and give their voices back.
void SoundState_ResumedAfterTheEnd(SoundStateRun& run, bool group) {
  run.Call("audio_channel_num", {1});
  const double sound = run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
  double handle = 0, voice = 0;
  if (group) {
    handle = run.Call("audio_create_sync_group", {0});
    run.Call("audio_play_in_sync_group", {handle, sound});
    run.Call("audio_start_sync_group", {handle});
  } else {
    handle = voice = run.Call("audio_play_sound", {sound, 1, 0});
  }
  ASSERT_TRUE(run.Playing(sound));
  // The device ends it; no frame runs until the resume.
  ASSERT_TRUE(SoundTest_WaitUntil([&] { return !run.Playing(sound); })) << SoundTest_WaitedText();
  if (group)
    run.Call("audio_resume_all", {});
  else
    run.Call("audio_resume_sound", {voice});
  SoundTest_Frames();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SoundTest_Frames();
  EXPECT_FALSE(run.Playing(sound));
  if (group) {
    EXPECT_EQ(run.Call("audio_sync_group_is_playing", {handle}), 0);
    run.Call("audio_destroy_sync_group", {handle});
  } else {
    EXPECT_FALSE(run.Playing(voice));
  }
  // Its voice was given back: with one channel, a play of the lowest priority steals nothing.
  const double after = run.Call("audio_play_sound", {sound, 0, 0});
  EXPECT_GT(after, 400000);
  run.Call("audio_stop_sound", {after});
  SoundTest_Frames();
  run.Call("audio_free_buffer_sound", {sound});
}
// A sync group's stop fades its track out over the next block. A pause before that block (of the
// track's sound, of everything, or of the group after the track's own stop) must not hold the
// fade: the group and its sound read stopped, and the voice comes back, so that with one channel
// a play of the lowest priority gets it.
void SoundState_SyncGroupPausedWhileItsStopFades(SoundStateRun& run) {
  run.Call("audio_channel_num", {1});
  const double sound = run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
  struct Way {
    const char* name;
    void (*stopThenPause)(double group, double sound);
  };
  const Way ways[] = {
      {"the group stopped, its sound paused",
       [](double g, double s) {
         SoundStateRun::Call("audio_stop_sync_group", {g});
         SoundStateRun::Call("audio_pause_sound", {s});
       }},
      {"the group stopped, everything paused",
       [](double g, double) {
         SoundStateRun::Call("audio_stop_sync_group", {g});
         SoundStateRun::Call("audio_pause_all", {});
       }},
      {"its track stopped, the group paused",
       [](double g, double s) {
         SoundStateRun::Call("audio_stop_sound", {s});
         SoundStateRun::Call("audio_pause_sync_group", {g});
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const double group = run.Call("audio_create_sync_group", {1});  // it loops: only a stop ends it
    run.Call("audio_play_in_sync_group", {group, sound});
    run.Call("audio_start_sync_group", {group});
    SoundTest_Frames();
    ASSERT_TRUE(run.Playing(sound));
    way.stopThenPause(group, sound);
    SoundTest_Frames();
    EXPECT_EQ(run.Call("audio_sync_group_is_playing", {group}), 0);
    EXPECT_FALSE(run.Playing(sound));
    EXPECT_EQ(SoundTest_VoicesHeld(), 0);
    const double after = run.Call("audio_play_sound", {sound, 0, 0});
    EXPECT_GT(after, 400000);
    run.Call("audio_stop_sound", {after});
    run.Call("audio_destroy_sync_group", {group});
    SoundTest_Frames();
  }
  run.Call("audio_free_buffer_sound", {sound});
}

// A play queue stopped while it does not play (filled but never played, or filled again after it
// ran out), by its id or by stopping everything as a room's start might: the stop has no play to
// act on. The queue keeps its stretch, hands nothing back and holds no voice in play; its next
// play plays the stretch, which then comes back once.
void SoundState_QueueStoppedWhileNotPlaying(SoundStateRun& run, bool stopAll) {
  auto stop = [&](double queue) {
    if (stopAll)
      run.Call("audio_stop_all", {});
    else
      run.Call("audio_stop_sound", {queue});
  };
  const int32_t stretch = run.Buffer();
  for (const bool ranOut : {false, true}) {
    SCOPED_TRACE(ranOut ? "filled again after it ran out" : "filled, never played");
    const double queue = run.Call("audio_create_play_queue", {eBuffer_S16, 44100, 0});
    if (ranOut) {
      run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820});
      run.Call("audio_play_sound", {queue, 1, 0});
      ASSERT_TRUE(run.TickUntilStopped(queue)) << SoundTest_WaitedText();
    }
    LoadSave_FreeAllRequests();
    run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820});
    for (int i = 0; i < 2; ++i) stop(queue);
    SoundTest_Frames();
    EXPECT_EQ(SoundTest_VoicesHeld(), 0);
    EXPECT_FALSE(run.Playing(queue));
    auto handedBack = [&] {
      std::vector<double> ids;
      for (const SoundTestEvent& e : SoundTest_EventsOf(74))
        if (SoundTest_Number(e.map, "queue_id") == queue) ids.push_back(SoundTest_Number(e.map, "buffer_id"));
      return ids;
    };
    EXPECT_EQ(handedBack(), std::vector<double>{}) << "the stop handed the stretch back";
    EXPECT_GT(run.Call("audio_play_sound", {queue, 1, 0}), 400000);
    EXPECT_TRUE(run.Playing(queue));
    ASSERT_TRUE(run.TickUntilStopped(queue)) << SoundTest_WaitedText();
    SoundTest_Frames();
    EXPECT_EQ(handedBack(), std::vector<double>{double(stretch)});
    LoadSave_FreeAllRequests();
    run.Call("audio_free_play_queue", {queue});
  }
}

// A stream that ended, sought before the frame that gives its voice back: there is nothing left
// to seek. It reads stopped, and the frame gives the voice back.
void SoundState_StreamSoughtAfterItsEnd(SoundStateRun& run) {
  const double stream = SoundTest_Stream("short.ogg");
  const double voice = run.Call("audio_play_sound", {stream, 1, 0});
  ASSERT_GT(voice, 400000);
  // The device ends it; no frame runs until the seek.
  ASSERT_TRUE(SoundTest_WaitUntil([&] { return !run.Playing(voice); })) << SoundTest_WaitedText();
  run.Call("audio_sound_set_track_position", {voice, 0.05});
  EXPECT_FALSE(run.Playing(voice));
  SoundTest_Frames();
  EXPECT_FALSE(run.Playing(voice));
  EXPECT_EQ(SoundTest_VoicesHeld(), 0);
  EXPECT_EQ(run.Call("audio_destroy_stream", {stream}), 1);
}

// A stream whose decoder has read it to the end (the short tone fits in one chunk) sought back
// plays on from there, each time: the end its decoder read before the seek is not its end.
void SoundState_StreamSoughtBackAfterItsDecoderEnded(SoundStateRun& run) {
  const double stream = SoundTest_Stream("short.ogg");
  const double voice = run.Call("audio_play_sound", {stream, 1, 0});
  ASSERT_GT(voice, 400000);
  for (int seek = 0; seek < 4; ++seek) {
    SCOPED_TRACE(seek);
    ASSERT_TRUE(SoundTest_TickUntil([&] {
      return run.Call("audio_sound_get_track_position", {voice}) > 0.1;
    })) << SoundTest_WaitedText();
    run.Call("audio_sound_set_track_position", {voice, 0.05});
    SoundTest_Frames();
    ASSERT_TRUE(run.Playing(voice));
  }
  run.Call("audio_stop_sound", {voice});
  SoundTest_Frames();
  EXPECT_EQ(run.Call("audio_destroy_stream", {stream}), 1);
}

// A sync group started on a play queue that holds no stretch yet (a fresh queue, one that ran out,
// one whose stretch a channel change handed back, one whose voice a play took) waits for one,
// reading playing, as does the queue. The stretch queued a frame later plays; then the group ends
// and gives its voice back.
void SoundState_SyncGroupOnAQueueWithNoStretch(SoundStateRun& run) {
  const int32_t stretch = run.Buffer();
  const double sound = run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
  struct Way {
    const char* name;
    void (*empty)(SoundStateRun& run, double queue, int32_t stretch, double sound);
  };
  const Way ways[] = {
      {"a fresh queue", [](SoundStateRun&, double, int32_t, double) {}},
      {"it ran out",
       [](SoundStateRun& r, double q, int32_t b, double) {
         r.Call("audio_queue_sound", {q, double(b), 0, 882});
         r.Call("audio_play_sound", {q, 1, 0});
         ASSERT_TRUE(r.TickUntilStopped(q)) << SoundTest_WaitedText();
       }},
      {"a channel change",
       [](SoundStateRun& r, double q, int32_t b, double) {
         r.Call("audio_queue_sound", {q, double(b), 0, 8820});
         r.Call("audio_channel_num", {64});
       }},
      {"a play took its voice",
       [](SoundStateRun& r, double q, int32_t b, double s) {
         r.Call("audio_channel_num", {1});
         r.Call("audio_queue_sound", {q, double(b), 0, 8820});
         r.Call("audio_stop_sound", {r.Call("audio_play_sound", {s, 200, 0})});
         SoundTest_Frames();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const double queue = run.Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
    ASSERT_NO_FATAL_FAILURE(way.empty(run, queue, stretch, sound));
    const double group = run.Call("audio_create_sync_group", {0});
    run.Call("audio_play_in_sync_group", {group, queue});
    run.Call("audio_start_sync_group", {group});
    SoundTest_Frames();
    EXPECT_EQ(run.Call("audio_sync_group_is_playing", {group}), 1);
    EXPECT_TRUE(run.Playing(queue));
    EXPECT_EQ(run.Call("audio_sync_group_get_track_pos", {group}), 0);
    EXPECT_GT(run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820}), 400000);  // 0.55 s
    EXPECT_TRUE(SoundTest_TickUntil([&] {
      return run.Call("audio_sync_group_get_track_pos", {group}) > 0;
    })) << "the stretch never played; " << SoundTest_WaitedText();
    ASSERT_TRUE(SoundTest_TickUntil([&] {
      return run.Call("audio_sync_group_is_playing", {group}) == 0;
    })) << SoundTest_WaitedText();
    SoundTest_Frames();
    EXPECT_FALSE(run.Playing(queue));
    EXPECT_EQ(SoundTest_VoicesHeld(), 0);
    run.Call("audio_destroy_sync_group", {group});
    run.Call("audio_free_play_queue", {queue});
    SoundTest_Frames();
  }
  run.Call("audio_free_buffer_sound", {sound});
}

// The position of the voice of a sound that a sync group plays, or -1 when none plays it.
double SoundTest_TrackPosition(double sound) {
  for (const AudioNoise* v : g_QnAL.voices) {
    if (!v || !v->active || v->soundId != sound) continue;
    float seconds = -1;
    QnAL_AudioGetPlaybackPosition(v->voiceId, &seconds);
    return seconds;
  }
  return -1;
}

// A sync group led by a play queue with no stretch yet, a buffer sound after it: the whole group
// waits (the buffer sound does not start alone), then starts every track in one block once the
// queue is fed, and the group's position follows them.
void SoundState_SyncGroupLedByAQueueWithNoStretch(SoundStateRun& run) {
  const int32_t stretch = run.Buffer();
  const double sound = run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 8000, 0, 8820, 0});
  const double queue = run.Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
  const double group = run.Call("audio_create_sync_group", {0});
  run.Call("audio_play_in_sync_group", {group, queue});
  run.Call("audio_play_in_sync_group", {group, sound});
  run.Call("audio_start_sync_group", {group});
  SoundTest_Frames();
  EXPECT_EQ(run.Call("audio_sync_group_is_playing", {group}), 1);
  EXPECT_TRUE(run.Playing(sound));
  EXPECT_EQ(SoundTest_TrackPosition(sound), 0) << "the buffer sound started without its group";
  run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820});
  EXPECT_TRUE(SoundTest_TickUntil([&] {
    return run.Call("audio_sync_group_get_track_pos", {group}) > 0.1;
  })) << SoundTest_WaitedText();
  const double at = run.Call("audio_sync_group_get_track_pos", {group});
  EXPECT_NEAR(SoundTest_TrackPosition(sound), at, 0.06) << "the tracks did not start together";
  ASSERT_TRUE(SoundTest_TickUntil([&] {
    return run.Call("audio_sync_group_is_playing", {group}) == 0;
  })) << SoundTest_WaitedText();
  EXPECT_EQ(SoundTest_VoicesHeld(), 0);
  run.Call("audio_destroy_sync_group", {group});
  run.Call("audio_free_play_queue", {queue});
  run.Call("audio_free_buffer_sound", {sound});
}

// A buffer of `bytes` bytes of 16-bit samples, made and filled as a script makes it.
int32_t SoundTest_BufferOf(int32_t bytes) {
  BuiltinCall create, fill;
  const int32_t b = RefValue_IndexOf(create.Real(bytes).Real(eBuffer_Fixed).Real(1).RunByName("buffer_create").v64);
  fill.Ref(kRefTypeBuffer, b).Real(0).Real(eBuffer_S16).Real(1000).Real(bytes).RunByName("buffer_fill");
  return b;
}

// A sync group whose first track (0.1 s) has ended plays on its second (1 s). A play of a 3 s sound
// from 2.5 s takes the first track's voice: the group's position is its own tracks', never the
// other sound's.
void SoundState_SyncGroupAfterItsFirstTracksVoiceWasTaken(SoundStateRun& run) {
  run.Call("audio_channel_num", {2});
  const double shortSound = run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
  const int32_t longBuffer = run.buffers.emplace_back(SoundTest_BufferOf(16000));
  const int32_t otherBuffer = run.buffers.emplace_back(SoundTest_BufferOf(48000));
  const double longSound = run.Call("audio_create_buffer_sound", {double(longBuffer), eBuffer_S16, 8000, 0, 16000, 0});
  const double other = run.Call("audio_create_buffer_sound", {double(otherBuffer), eBuffer_S16, 8000, 0, 48000, 0});
  run.Call("audio_sound_set_track_position", {other, 2.5});
  const double group = run.Call("audio_create_sync_group", {0});
  run.Call("audio_play_in_sync_group", {group, shortSound});
  run.Call("audio_play_in_sync_group", {group, longSound});
  run.Call("audio_start_sync_group", {group});
  ASSERT_TRUE(run.TickUntilStopped(shortSound)) << SoundTest_WaitedText();
  const double voice = run.Call("audio_play_sound", {other, 1, 0});
  ASSERT_GT(voice, 400000);
  ASSERT_TRUE(SoundTest_TickUntil([&] {
    return run.Call("audio_sound_get_track_position", {voice}) > 2.55;
  })) << SoundTest_WaitedText();
  EXPECT_EQ(run.Call("audio_sync_group_is_playing", {group}), 1);
  const double at = run.Call("audio_sync_group_get_track_pos", {group});
  EXPECT_GT(at, 0.1);
  EXPECT_LE(at, 1.0) << "the group reads a voice it let go";
  run.Call("audio_stop_sound", {voice});
  run.Call("audio_destroy_sync_group", {group});
  SoundTest_Frames();
  for (const double s : {shortSound, longSound, other}) run.Call("audio_free_buffer_sound", {s});
}

// A play queue holds a stretch it has not played; it leads a sync group whose start fails at the
// second track (no voice is left, the track is a queue that already plays alone, or its sound was
// freed), or names the queue twice and fails at the third. The failed start undoes only what it
// did: the queue's next play plays the stretch and ends, the stretch comes back once, and with one
// channel the voice is free again afterwards; or, as before the start, a play of another sound
// above the queue's priority takes its voice and the stretch comes back. The control builds the
// same group and never starts it.
void SoundState_FailedGroupStartLeavesAQueuePlayable(SoundStateRun& run) {
  struct Way {
    const char* name;
    bool start;
    // Answers the group's second track; `also` collects what the way must free at the end.
    double (*second)(SoundStateRun& run, std::vector<double>& also);
    bool oneVoice = false;
    bool taken = false;  // a play of the second track, above the queue's priority, comes next
    bool freed = false;  // the second track's sound is freed once it is in the group
    bool twice = false;  // the queue is the group's first two tracks
  };
  auto bufferSound = [](SoundStateRun& r, std::vector<double>& also) {
    also.push_back(r.Call("audio_create_buffer_sound", {double(r.Buffer()), eBuffer_S16, 44100, 0, 8820, 0}));
    return also.back();
  };
  const Way ways[] = {
      {"control: the group is never started", false, bufferSound},
      {"one voice", true, bufferSound, true},
      {"control: one voice, the group is never started, a play takes the queue's voice", false, bufferSound, true,
       true},
      {"one voice, then a play takes the queue's voice", true, bufferSound, true, true},
      {"the second track is a queue already playing alone", true,
       [](SoundStateRun& r, std::vector<double>& also) {
         const double other = also.emplace_back(r.Call("audio_create_play_queue", {eBuffer_S16, 8000, 0}));
         const int32_t stretch = r.Buffer();
         for (int i = 0; i < 4; ++i) r.Call("audio_queue_sound", {other, double(stretch), 0, 8820});
         EXPECT_GT(r.Call("audio_play_sound", {other, 1, 0}), 400000);
         return other;
       }},
      {"the second track was freed", true,
       [](SoundStateRun& r, std::vector<double>&) {
         return r.Call("audio_create_buffer_sound", {double(r.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
       },
       false, false, true},
      {"control: one voice, the queue named twice, the group is never started, a play takes the queue's voice",
       false, bufferSound, true, true, false, true},
      {"one voice, the queue named twice, then a play takes the queue's voice", true, bufferSound, true, true, false,
       true},
      {"one voice, the queue named twice, the last track freed, then a play takes the queue's voice", true,
       [](SoundStateRun& r, std::vector<double>&) {
         return r.Call("audio_create_buffer_sound", {double(r.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
       },
       true, true, true, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    run.Call("audio_channel_num", {way.oneVoice ? 1.0 : 8.0});
    const double queue = run.Call("audio_create_play_queue", {eBuffer_S16, 44100, 0});
    const int32_t stretch = run.Buffer();
    ASSERT_GT(run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820}), 400000);
    std::vector<double> also;
    const double group = run.Call("audio_create_sync_group", {0});
    run.Call("audio_play_in_sync_group", {group, queue});
    if (way.twice) run.Call("audio_play_in_sync_group", {group, queue});
    const double second = way.second(run, also);
    run.Call("audio_play_in_sync_group", {group, second});
    if (way.freed) run.Call("audio_free_buffer_sound", {second});
    if (way.start) {
      run.Call("audio_start_sync_group", {group});
      EXPECT_EQ(run.Call("audio_sync_group_is_playing", {group}), 0) << "the start did not fail";
    }
    run.Call("audio_destroy_sync_group", {group});
    SoundTest_Frames();
    EXPECT_FALSE(run.Playing(queue));
    LoadSave_FreeAllRequests();
    if (way.taken) {
      const double other =
          run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 44100, 0, 8820, 0});
      const double taker = run.Call("audio_play_sound", {other, 100, 0});
      EXPECT_GT(taker, 400000) << "the queue's voice could not be taken";
      run.Call("audio_stop_sound", {taker});
      SoundTest_Frames();
      run.Call("audio_free_buffer_sound", {other});
    } else {
      EXPECT_GT(run.Call("audio_play_sound", {queue, 1, 0}), 400000);
      EXPECT_TRUE(SoundTest_TickUntil([&] {
        return run.Call("audio_sound_get_track_position", {queue}) > 0 || !run.Playing(queue);
      })) << SoundTest_WaitedText();
      ASSERT_TRUE(run.TickUntilStopped(queue)) << "the queue never ended; " << SoundTest_WaitedText();
    }
    std::vector<double> handedBack;
    for (const SoundTestEvent& e : SoundTest_EventsOf(74))
      if (SoundTest_Number(e.map, "queue_id") == queue) handedBack.push_back(SoundTest_Number(e.map, "buffer_id"));
    EXPECT_EQ(handedBack, std::vector<double>{double(stretch)});
    if (way.oneVoice && !way.taken) {
      const double after = run.Call("audio_play_sound", {second, 0, 0});
      EXPECT_GT(after, 400000) << "the queue still holds the only voice";
      run.Call("audio_stop_sound", {after});
    }
    LoadSave_FreeAllRequests();
    for (const double id : also) {
      run.Call("audio_stop_sound", {id});
      SoundTest_Frames();
      run.Call(id >= 2 * kSoundIdSpan ? "audio_free_play_queue" : "audio_free_buffer_sound", {id});
    }
    run.Call("audio_free_play_queue", {queue});
    SoundTest_Frames();
    LoadSave_FreeAllRequests();
  }
}

struct SoundStateCase {
  const char* name;
  void (*run)(SoundStateRun&);
  bool stream = false;  // plays the test tone through the decoder threads
};

void PrintTo(const SoundStateCase& c, std::ostream* os) { *os << c.name; }

class AudioSoundState : public AudioSound, public testing::WithParamInterface<SoundStateCase> {};

// Each row runs with the device's own thread mixing and ends with everything it made freed: the
// buffer table is then as the row found it, so the next buffer takes the index the first free one had.
TEST_P(AudioSoundState, EndsWithEveryBufferHandedBack) {
  const SoundStateCase& c = GetParam();
  if (c.stream) {
#ifdef VORLANE_TEST_OGG
    const std::string folder = UseFolder();
    std::filesystem::copy_file(VORLANE_TEST_OGG, folder + "/tone.ogg");
    // Half a second at 8000 Hz: one chunk holds it whole, so its decoder reads to the end at once.
    std::filesystem::copy_file(VORLANE_TEST_OGG_DIR "/audio_mono8k.ogg", folder + "/short.ogg");
    AudioEngine::SetDecoderThreadsEnabled(true);
#else
    GTEST_SKIP() << "no test tone in this build";
#endif
  }
  ASSERT_NO_FATAL_FAILURE(StartWithMixerThread());
  LoadSave_FreeAllRequests();
  const int32_t first = SoundTest_ScriptDelete(SoundTest_FilledBuffer());
  SoundStateRun run;
  c.run(run);
  for (const int32_t b : run.buffers) SoundTest_ScriptDelete(b);
  SoundTest_Frames();
  EXPECT_EQ(SoundTest_ScriptDelete(SoundTest_FilledBuffer()), first);
}

template <QueueEnd end, QueueFate fate>
void SoundState_Queue(SoundStateRun& run) {
  SoundState_QueueAfterReset(run, end, fate);
}

INSTANTIATE_TEST_SUITE_P(
    AudioSound, AudioSoundState,
    testing::Values(
        SoundStateCase{"QueueRanOutThenFreedUnplayed", SoundState_Queue<QueueEnd::kRanOut, QueueFate::kFreedUnplayed>},
        SoundStateCase{"QueueRanOutThenItsVoiceTaken", SoundState_Queue<QueueEnd::kRanOut, QueueFate::kVoiceTaken>},
        SoundStateCase{"QueueRanOutThenAChannelChange", SoundState_Queue<QueueEnd::kRanOut, QueueFate::kChannelChange>},
        SoundStateCase{"QueueSoftStoppedThenFreedUnplayed",
                       SoundState_Queue<QueueEnd::kSoftStopped, QueueFate::kFreedUnplayed>},
        SoundStateCase{"QueueSoftStoppedThenItsVoiceTaken", SoundState_Queue<QueueEnd::kSoftStopped, QueueFate::kVoiceTaken>},
        SoundStateCase{"QueueSoftStoppedThenAChannelChange",
                       SoundState_Queue<QueueEnd::kSoftStopped, QueueFate::kChannelChange>},
        SoundStateCase{"QueuePausedAndStoppedThenFreedUnplayed",
                       SoundState_Queue<QueueEnd::kPausedThenStopped, QueueFate::kFreedUnplayed>},
        SoundStateCase{"QueuePausedAndStoppedThenItsVoiceTaken",
                       SoundState_Queue<QueueEnd::kPausedThenStopped, QueueFate::kVoiceTaken>},
        SoundStateCase{"QueuePausedAndStoppedThenAChannelChange",
                       SoundState_Queue<QueueEnd::kPausedThenStopped, QueueFate::kChannelChange>},
        SoundStateCase{"StreamPlayedAgainAfterAChannelChange", SoundState_StreamAfterAChannelChange, true},
        SoundStateCase{"SoundResumedAfterItsEnd", [](SoundStateRun& run) { SoundState_ResumedAfterTheEnd(run, false); }},
        SoundStateCase{"SyncGroupResumedAfterItsEnd", [](SoundStateRun& run) { SoundState_ResumedAfterTheEnd(run, true); }},
        SoundStateCase{"SyncGroupPausedWhileItsStopFades", SoundState_SyncGroupPausedWhileItsStopFades},
        SoundStateCase{"QueueStoppedWhileNotPlaying",
                       [](SoundStateRun& run) { SoundState_QueueStoppedWhileNotPlaying(run, false); }},
        SoundStateCase{"QueueNotPlayingThroughAStopOfEverything",
                       [](SoundStateRun& run) { SoundState_QueueStoppedWhileNotPlaying(run, true); }},
        SoundStateCase{"StreamSoughtAfterItsEnd", SoundState_StreamSoughtAfterItsEnd, true},
        SoundStateCase{"StreamSoughtBackAfterItsDecoderEnded", SoundState_StreamSoughtBackAfterItsDecoderEnded, true},
        SoundStateCase{"SyncGroupOnAQueueWithNoStretch", SoundState_SyncGroupOnAQueueWithNoStretch},
        SoundStateCase{"SyncGroupLedByAQueueWithNoStretch", SoundState_SyncGroupLedByAQueueWithNoStretch},
        SoundStateCase{"SyncGroupAfterItsFirstTracksVoiceWasTaken", SoundState_SyncGroupAfterItsFirstTracksVoiceWasTaken},
        SoundStateCase{"FailedGroupStartLeavesAQueuePlayable", SoundState_FailedGroupStartLeavesAQueuePlayable}),
    [](const testing::TestParamInfo<SoundStateCase>& info) { return std::string(info.param.name); });

// A queue played on an emitter ends and, before the frame lets its voice go, is queued and played
// again plainly: the emitter must let go of the voice, or freeing the emitter stops the queue.
TEST_F(AudioSound, AQueuePlayedAgainWithoutItsEmitterIsNotStoppedWhenTheEmitterIsFreed) {
  StartWith({480});
  const int32_t buffer = SoundTest_FilledBuffer();
  const double emitter = SoundTest_Call("audio_emitter_create", {});
  const double queue = SoundTest_Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
  SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 800});
  const double onEmitter = SoundTest_Call("audio_play_sound_on", {emitter, queue, 0, 1});
  ASSERT_GT(onEmitter, 400000);
  PlayOut(3, false);  // 50 ms of stretch in 100 ms: it has ended, and no frame has run
  EXPECT_EQ(SoundTest_Call("audio_is_playing", {onEmitter}), 0);
  SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 8820});
  const double plain = SoundTest_Call("audio_play_sound", {queue, 1, 0});
  ASSERT_GT(plain, 400000);
  SoundTest_Call("audio_emitter_free", {emitter});
  EXPECT_EQ(SoundTest_Call("audio_is_playing", {plain}), 1);
  SoundTest_Call("audio_free_play_queue", {queue});
  SoundTest_ScriptDelete(buffer);
}

// A bus lists the emitters that live on it: a freed one is gone from the list, not a -1 in it.
TEST_F(AudioSound, ABusListsOnlyItsLiveEmitters) {
  StartWith({480});
  const double kept = SoundTest_Call("audio_emitter_create", {});
  const double freed = SoundTest_Call("audio_emitter_create", {});
  auto listed = [] {
    BuiltinCall get;
    const RValue& r = get.Object(AudioBus_GetMain()).RunByName("audio_bus_get_emitters");
    std::vector<double> ids;
    if (RValue_Kind(&r) == VALUE_ARRAY)
      for (int32_t i = 0; i < r.pRefArray->length; ++i) ids.push_back(RValue_ToReal(&r.pRefArray->items[i]));
    return ids;
  };
  EXPECT_EQ(listed(), (std::vector<double>{kept, freed}));
  SoundTest_Call("audio_emitter_free", {freed});
  EXPECT_EQ(listed(), std::vector<double>{kept});
  SoundTest_Call("audio_emitter_free", {kept});
  EXPECT_EQ(listed(), std::vector<double>{});
}

// A queue stopped softly takes a new voice for its next stretch while the old one fades out. Once
// the fade has ended the old voice is the queue's no longer: the queue plays the stretch queued
// after, and every stretch comes back.
TEST_F(AudioSound, AQueueRequeuedWhileItsVoiceFadesOutPlaysOnAndHandsEveryStretchBack) {
  StartWith({480});
  const int32_t buffer = SoundTest_FilledBuffer();
  LoadSave_FreeAllRequests();
  const double queue = SoundTest_Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
  SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 8820});
  const double fading = SoundTest_Call("audio_play_sound", {queue, 1, 0});
  PlayOut(1, false);
  SoundTest_Call("audio_stop_sound", {fading});
  SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 800});
  EXPECT_GT(SoundTest_Call("audio_play_sound", {queue, 1, 0}), 400000);
  PlayOut(4);  // the fade and the short stretch end
  SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 800});
  const double next = SoundTest_Call("audio_play_sound", {queue, 1, 0});
  ASSERT_GT(next, 400000);
  EXPECT_EQ(SoundTest_Call("audio_is_playing", {next}), 1);
  PlayOut(4);
  SoundTest_Call("audio_free_play_queue", {queue});
  EXPECT_EQ(SoundTest_EventsOf(74).size(), 3u);
  EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 0);
  SoundTest_ScriptDelete(buffer);
}

// A group stopping softly gives back at once the voice of a silent track (it has nothing to fade)
// and another group takes it as a follower before the frame. When the first group settles, it
// must leave the sync master of that source, now the second group's, alone.
TEST_F(AudioSound, ASyncGroupSettlingLeavesAVoiceAnotherGroupTookInSync) {
  StartWith({48000, 48000});
  const double other = SoundTest_Call("audio_play_sound", {1, 1, 1});
  SoundTest_Call("audio_sound_gain", {0, 0, 0});
  const double first = SoundTest_Call("audio_create_sync_group", {1});
  for (const double sound : {0, 1}) SoundTest_Call("audio_play_in_sync_group", {first, sound});
  SoundTest_Call("audio_start_sync_group", {first});
  PlayOut(1, false);
  SoundTest_Call("audio_pause_sound", {other});
  SoundTest_Call("audio_stop_sound", {other});  // voice 0 idle
  SoundTest_Call("audio_stop_sync_group", {first});  // voice 1 (silent) idle, voice 2 fades
  const double second = SoundTest_Call("audio_create_sync_group", {1});
  for (int i = 0; i < 2; ++i) SoundTest_Call("audio_play_in_sync_group", {second, 1});
  SoundTest_Call("audio_start_sync_group", {second});  // voice 0 leads, voice 1 follows
  ASSERT_EQ(g_QnAL.voices.size(), 3u);
  const int32_t leader = g_QnAL.voices[0]->sourceName, follower = g_QnAL.voices[1]->sourceName;
  int32_t master = 0;
  qnalGetSourcei(follower, AL_SYNC_MASTER, &master);
  ASSERT_EQ(master, leader);
  PlayOut(2);  // the fade ends and the first group settles
  EXPECT_EQ(SoundTest_Call("audio_sync_group_is_playing", {first}), 0);
  qnalGetSourcei(follower, AL_SYNC_MASTER, &master);
  EXPECT_EQ(master, leader);
  for (const double group : {first, second}) SoundTest_Call("audio_destroy_sync_group", {group});
}

// With one voice, a queue's stretches wait unplayed on it when a play of higher priority steals it:
// they come back to the script, and the voice plays only the new sound.
TEST_F(AudioSound, AStolenQueueVoiceHandsItsUnplayedStretchesBack) {
  StartWith({48000});
  SoundTest_Call("audio_channel_num", {1});
  const int32_t buffer = SoundTest_FilledBuffer();
  LoadSave_FreeAllRequests();
  const double queue = SoundTest_Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
  for (int i = 0; i < 2; ++i) SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 8820});
  EXPECT_GT(SoundTest_Call("audio_play_sound", {0, 20, 0}), 400000);
  PlayOut(1);
  EXPECT_EQ(SoundTest_EventsOf(74).size(), 2u);
  EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 0);
  int32_t queued = -1;
  qnalGetSourcei(g_QnAL.voices[0]->sourceName, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 0);
  SoundTest_Call("audio_free_play_queue", {queue});
  SoundTest_ScriptDelete(buffer);
}

// A queue plays stretch after stretch, so a position inside the current stretch is no position of
// the queue: seeking is refused by the queue's id and by its voice's id alike.
TEST_F(AudioSound, AQueueRefusesSeekingByItsIdAndByItsVoiceId) {
  StartWith({480});
  const int32_t buffer = SoundTest_FilledBuffer();
  const double queue = SoundTest_Call("audio_create_play_queue", {eBuffer_S16, 8000, 0});
  SoundTest_Call("audio_queue_sound", {queue, double(buffer), 0, 8820});
  const double voice = SoundTest_Call("audio_play_sound", {queue, 1, 0});
  ASSERT_GT(voice, 400000);
  for (const double id : {queue, voice}) {
    testing::internal::CaptureStdout();
    SoundTest_Call("audio_sound_set_track_position", {id, 0.25});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio queues do not support seek operations"), std::string::npos) << id << ": " << out;
    EXPECT_EQ(SoundTest_Call("audio_sound_get_track_position", {voice}), 0) << id;
  }
  SoundTest_Call("audio_free_play_queue", {queue});
  SoundTest_ScriptDelete(buffer);
}

// An event's buffer that the script deleted while a sound plays from it is freed again by the
// event's end: the index stays taken until the sound lets go, so the release finds the held
// buffer and no later buffer receives it.
TEST_F(AudioSound, AnEventBufferDeletedByTheScriptStaysHeldWhenTheEventFreesItToo) {
  StartWith({480});
  const int32_t buffer = SoundTest_FilledBuffer();
  const int32_t sound = Audio_BufferSoundCreate(buffer, eBuffer_S16, 44100, 0, 8820, 0);
  ASSERT_GE(sound, 100000);
  LoadSave_FreeAllRequests();
  AsyncEvent_PostWithBuffer(CreateDsMap(), buffer, 73);
  SoundTest_ScriptDelete(buffer);
  LoadSave_FreeAllRequests();  // the event's end frees its buffer
  const int32_t next = SoundTest_FilledBuffer();
  EXPECT_NE(next, buffer);
  EXPECT_TRUE(Audio_BufferSoundFree(sound));
  EXPECT_EQ(GetBuffer(next)->audioRefCount, 0);
  EXPECT_EQ(SoundTest_FilledBuffer(), buffer);
  for (const int32_t b : {next, buffer}) FreeBuffer(b);
}

TEST_F(AudioSound, AResizedBufferKeepsItsOldMemoryWhileABufferSoundReadsIt) {
  StartWith({480});
  const int32_t buffer = CreateBuffer(9600, eBuffer_Fixed, 1);
  GetBuffer(buffer)->used = 9600;
  const int32_t sound = Audio_BufferSoundCreate(buffer, 4, 48000, 0, 9600, 0);
  ASSERT_GE(sound, 100000);
  GetBuffer(buffer)->Resize(100);
  EXPECT_EQ(GetBuffer(buffer)->audioRetired.size(), 1u);
  AudioPlaySoundParams p;
  p.sound = sound;
  EXPECT_GT(Audio_SoundPlay(p), 400000);
  PlayOut(2);  // reads the old block, which must still be there
  EXPECT_TRUE(Audio_BufferSoundFree(sound));
  EXPECT_TRUE(GetBuffer(buffer)->audioRetired.empty());
  FreeBuffer(buffer);
}

// A play queue hands each stretch back once it is finished, and the rest when the queue is freed:
// as event 74 when it was made with queue events (as scripts make them), silently without (as a
// video's sound is played). Either way the stretch's hold on its buffer ends then.
TEST_F(AudioSound, PlayQueuesHandTheirBuffersBackWithOrWithoutEventSeventyFour) {
  StartWith({480});
  for (const bool posted : {true, false}) {
    SCOPED_TRACE(posted ? "with events" : "without events");
    const int32_t buffer = CreateBuffer(3200, eBuffer_Fixed, 1);
    GetBuffer(buffer)->used = 3200;
    const int32_t queue = Audio_QueueCreate(4, 48000, 0, posted ? 1 : 0);
    ASSERT_GE(queue, 200000);
    for (int i = 0; i < 2; ++i) EXPECT_GT(Audio_QueueBuffer(queue, buffer, 0, 3200), 400000);
    EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 2);
    AudioPlaySoundParams p;
    p.sound = queue;
    EXPECT_GT(Audio_SoundPlay(p), 400000);
    LoadSave_FreeAllRequests();
    PlayOut(1);  // 1600 frames: the first stretch is done
    EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 1);
    std::vector<SoundTestEvent> events = SoundTest_EventsOf(74);
    ASSERT_EQ(events.size(), posted ? 1u : 0u);
    if (posted) {
      EXPECT_EQ(SoundTest_Number(events[0].map, "queue_id"), queue);
      EXPECT_EQ(SoundTest_Number(events[0].map, "buffer_id"), buffer);
      EXPECT_EQ(SoundTest_Number(events[0].map, "queue_shutdown"), 0);
    }
    LoadSave_FreeAllRequests();
    EXPECT_TRUE(Audio_QueueFree(queue));
    events = SoundTest_EventsOf(74);
    ASSERT_EQ(events.size(), posted ? 1u : 0u);
    if (posted) {
      EXPECT_EQ(SoundTest_Number(events[0].map, "queue_shutdown"), 1);
    }
    EXPECT_EQ(GetBuffer(buffer)->audioRefCount, 0);
    FreeBuffer(buffer);
    LoadSave_FreeAllRequests();
  }
}

// ---- Groups --------------------------------------------------------------------------------------

TEST_F(AudioSound, GroupFilesLoadIntoTheirGroupAndBadOnesAreRefused) {
  const std::string folder = UseFolder();
  StartWith({480}, 1);
  LoadSave_FreeAllRequests();
  BuiltinCall zero;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zero.Real(0).RunByName("audio_group_load").val, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A file whose size word is 0.
  SoundImage file;
  file.bytes.resize(8);
  file.bytes.insert(file.bytes.end(), {'A', 'U', 'D', 'O'});
  file.U32(0);
  file.U32(0);
  std::ofstream(folder + "/audiogroup1.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
  BuiltinCall bad;
  testing::internal::CaptureStdout();
  EXPECT_NE(bad.Real(1).RunByName("audio_group_load").val, 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Format error loading audiogroup1.dat, id=4f445541, size=00000000"),
            std::string::npos);
  Audio_Tick();
  for (const SoundTestEvent& e : SoundTest_EventsOf(72)) EXPECT_NE(SoundTest_Number(e.map, "group_id"), 1);

  // A good file: one entry, a short sound.
  SoundImage good;
  good.bytes.resize(8);
  good.bytes.insert(good.bytes.end(), {'A', 'U', 'D', 'O'});
  good.U32(100);
  good.U32(1);
  const uint32_t slot = good.U32(0);
  good.Set32(slot, good.Blob(SoundTest_Wave(480)));
  std::ofstream(folder + "/audiogroup1.dat", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(good.bytes.data()), static_cast<std::streamsize>(good.bytes.size()));
  BuiltinCall load;
  EXPECT_NE(load.Real(1).RunByName("audio_group_load").val, 0);
  const bool loaded = testdeadline::WaitUntil(
      [&] {
        Audio_Tick();
        bool seen = false;
        for (const SoundTestEvent& e : SoundTest_EventsOf(72)) {
          if (SoundTest_Number(e.map, "group_id") != 1) continue;
          seen = true;
          EXPECT_EQ(SoundTest_Text(e.map, "type"), "audiogroup_load");
        }
        return seen;
      },
      std::chrono::milliseconds(2));
  ASSERT_TRUE(loaded) << testdeadline::WaitedText();
  BuiltinCall progress, play;
  EXPECT_EQ(progress.Real(1).RunByName("audio_group_load_progress").val, 100);
  EXPECT_GT(Play(play, Audio_Find("mus_0"), 0).val, 400000);
}

TEST_F(AudioSound, GroupFilesWhoseTableLeavesTheFileAreRefused) {
  const std::string folder = UseFolder();
  StartWith({480}, 1);
  const struct {
    uint32_t count, entry;
  } cases[] = {{1000000, 0}, {1, 0xFFFFFF00u}, {1, 21}};
  for (const auto& c : cases) {
    SoundImage file;
    file.bytes.resize(8);
    file.bytes.insert(file.bytes.end(), {'A', 'U', 'D', 'O'});
    file.U32(100);
    file.U32(c.count);
    file.U32(c.entry);
    file.U32(0xFFFF);  // an entry length far past the end
    std::ofstream(folder + "/audiogroup1.dat", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Audio_GroupLoad(1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Format error loading audiogroup1.dat"), std::string::npos);
    EXPECT_FALSE(Audio_GroupIsLoaded(1));
  }
}

// ---- Sync groups ---------------------------------------------------------------------------------

// A sync group plays a play queue (named once or twice) and a buffer sound; its stop fades both
// over the next block. A stretch fed to the queue in that block is played, in the block (also once
// the group is destroyed) or after the fade, on a voice the fade does not end: it sounds, and the
// queue hands back both stretches once each. The control stops the queue alone.
void SoundState_QueueFedRightAfterItsGroupsStop(SoundStateRun& run) {
  const int32_t stretch = run.Buffer();
  const double sound = run.Call("audio_create_buffer_sound", {double(run.Buffer()), eBuffer_S16, 16000, 0, 8820, 0});
  struct Way {
    const char* name;
    bool twice;
    bool groupStop;          // else the queue alone is stopped
    bool afterFade;          // the queue is played once the fade is over, not in its block
    bool destroyed = false;  // the group is destroyed before the play, in the fade's block
  };
  const Way ways[] = {
      {"the group stopped, played in the fade's block", false, true, false},
      {"the group stopped, played after the fade", false, true, true},
      {"the queue named twice, the group stopped, played in the fade's block", true, true, false},
      {"the queue named twice, the group stopped, played after the fade", true, true, true},
      {"the group stopped, destroyed and played in the fade's block", false, true, false, true},
      {"control: the queue stopped alone, played in the fade's block", false, false, false},
      {"control: the queue stopped alone, played after the fade", false, false, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    LoadSave_FreeAllRequests();
    const double queue = run.Call("audio_create_play_queue", {eBuffer_S16, 16000, 0});
    run.Call("audio_queue_sound", {queue, double(stretch), 0, 8820});  // 0.28 s, as long as the sound
    const double group = run.Call("audio_create_sync_group", {0});
    run.Call("audio_play_in_sync_group", {group, queue});
    if (way.twice) run.Call("audio_play_in_sync_group", {group, queue});
    run.Call("audio_play_in_sync_group", {group, sound});
    run.Call("audio_start_sync_group", {group});
    SoundTest_Frames();
    ASSERT_TRUE(run.Playing(queue));
    if (way.groupStop)
      run.Call("audio_stop_sync_group", {group});
    else
      run.Call("audio_stop_sound", {queue});
    EXPECT_GT(run.Call("audio_queue_sound", {queue, double(stretch), 0, 4410}), 400000);  // 0.14 s
    if (way.destroyed) run.Call("audio_destroy_sync_group", {group});
    if (way.afterFade) SoundTest_Frames();
    const double voice = run.Call("audio_play_sound", {queue, 1, 0});
    EXPECT_GT(voice, 400000) << "the play was refused";
    if (voice > 400000) {
      SoundTest_TickUntil([&] {
        return run.Call("audio_sound_get_track_position", {voice}) > 0.05 || !run.Playing(voice);
      });
      EXPECT_GT(run.Call("audio_sound_get_track_position", {voice}), 0.05) << "the play never sounded";
    }
    ASSERT_TRUE(run.TickUntilStopped(queue)) << SoundTest_WaitedText();
    SoundTest_Frames();
    std::vector<double> handedBack;
    for (const SoundTestEvent& e : SoundTest_EventsOf(74))
      if (SoundTest_Number(e.map, "queue_id") == queue) handedBack.push_back(SoundTest_Number(e.map, "buffer_id"));
    EXPECT_EQ(handedBack, (std::vector<double>{double(stretch), double(stretch)}));
    EXPECT_EQ(SoundTest_VoicesHeld(), 0);
    if (!way.destroyed) {
      EXPECT_EQ(run.Call("audio_sync_group_is_playing", {group}), 0);
      run.Call("audio_destroy_sync_group", {group});
    }
    run.Call("audio_free_play_queue", {queue});
    SoundTest_Frames();
    LoadSave_FreeAllRequests();
  }
  run.Call("audio_free_buffer_sound", {sound});
}

INSTANTIATE_TEST_SUITE_P(
    AudioSyncGroupStop, AudioSoundState,
    testing::Values(SoundStateCase{"QueueFedRightAfterItsGroupsStop", SoundState_QueueFedRightAfterItsGroupsStop}),
    [](const testing::TestParamInfo<SoundStateCase>& info) { return std::string(info.param.name); });

TEST_F(AudioSound, SyncGroupTracksStartTogetherAndEndOnceEach) {
  StartWith({480, 960});
  const int32_t group = Audio_SyncGroupCreate(false);
  EXPECT_EQ(Audio_SyncGroupAddSound(group, 0), 0);
  EXPECT_EQ(Audio_SyncGroupAddSound(group, 1), 1);
  Audio_SyncGroupPlay(group);
  EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));
  int playing = 0;
  for (AudioNoise* v : g_QnAL.voices) playing += v->active;
  EXPECT_EQ(playing, 2);
  testing::internal::CaptureStdout();
  Audio_SyncGroupResume(group);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Cannot resume a sync group that isn't paused"),
            std::string::npos);
  LoadSave_FreeAllRequests();
  PlayOut(2);
  Audio_Tick();
  EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
  const std::vector<SoundTestEvent> ended = SoundTest_EventsOf(80);
  ASSERT_EQ(ended.size(), 2u);
  for (const SoundTestEvent& e : ended) EXPECT_EQ(SoundTest_Number(e.map, "was_stopped"), 0);
}

TEST_F(AudioSound, StoppingAPausedSyncGroupEndsItAtOnce) {
  StartWith({48000, 48000});
  const int32_t group = Audio_SyncGroupCreate(true);
  Audio_SyncGroupAddSound(group, 0);
  Audio_SyncGroupAddSound(group, 1);
  Audio_SyncGroupPlay(group);
  Audio_SyncGroupPause(group);
  EXPECT_TRUE(Audio_SyncGroupIsPaused(group));
  EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));
  Audio_SyncGroupStop(group);
  EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
  for (AudioNoise* v : g_QnAL.voices) EXPECT_FALSE(v->active);
}

TEST_F(AudioSound, ASyncGroupThatCannotGetEveryVoiceGivesBackWhatItTook) {
  StartWith({48000, 48000});
  Audio_EngineSetNumVoices(1);
  const int32_t group = Audio_SyncGroupCreate(false);
  Audio_SyncGroupAddSound(group, 0);
  Audio_SyncGroupAddSound(group, 1);
  LoadSave_FreeAllRequests();
  testing::internal::CaptureStdout();
  Audio_SyncGroupPlay(group);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("could not acquire voice for channel"), std::string::npos);
  EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
  ASSERT_EQ(g_QnAL.voices.size(), 1u);
  EXPECT_FALSE(g_QnAL.voices[0]->active);
  // The voice serves the next play, and the failed play left no end record behind.
  AudioPlaySoundParams p;
  p.sound = 0;
  EXPECT_GT(Audio_SoundPlay(p), 400000);
  Audio_SoundStopAll(1);
  Audio_Tick();
  EXPECT_EQ(SoundTest_EventsOf(80).size(), 1u);
}

// The voice a failed group start gives back was configured for the first track's sound and never
// played. The sound and its buffer are freed next, and a play queue takes the voice: it plays its
// own stretch, never the freed sound's memory.
TEST_F(AudioSound, AVoiceAFailedGroupStartGaveBackPlaysNoneOfTheSoundItWasSetUpFor) {
  StartWith({480});
  SoundTest_Call("audio_channel_num", {1});
  const int32_t soundBuffer = SoundTest_FilledBuffer();  // level 1000
  const double sound = SoundTest_Call("audio_create_buffer_sound", {double(soundBuffer), eBuffer_S16, 48000, 0, 8820, 0});
  const double group = SoundTest_Call("audio_create_sync_group", {0});
  for (int i = 0; i < 2; ++i) SoundTest_Call("audio_play_in_sync_group", {group, sound});
  testing::internal::CaptureStdout();
  SoundTest_Call("audio_start_sync_group", {group});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("could not acquire voice"), std::string::npos);
  const int32_t stretch = SoundTest_FilledBuffer();
  BuiltinCall fill;
  fill.Ref(kRefTypeBuffer, stretch).Real(0).Real(eBuffer_S16).Real(3000).Real(8820).RunByName("buffer_fill");
  SoundTest_Call("audio_destroy_sync_group", {group});
  SoundTest_Call("audio_free_buffer_sound", {sound});
  SoundTest_ScriptDelete(soundBuffer);
  const double queue = SoundTest_Call("audio_create_play_queue", {eBuffer_S16, 48000, 0});
  SoundTest_Call("audio_queue_sound", {queue, double(stretch), 0, 8820});
  ASSERT_GT(SoundTest_Call("audio_play_sound", {queue, 1, 0}), 400000);
  ALCdevice_struct* d = qnalcGetCurrentContext()->device;
  std::vector<int16_t> out(static_cast<size_t>(1600 * d->channels));
  g_MixClock.epoch = 0;
  MixBlock(d, out.data(), 1600);
  d->AdvanceSources(1600);
  EXPECT_NEAR(out[0], 3000 * 0.70710677, 2.0);
  SoundTest_Call("audio_free_play_queue", {queue});
  SoundTest_ScriptDelete(stretch);
}

TEST_F(AudioSound, AFreedSyncGroupSlotIsTheNextOnesSlot) {
  StartWith({480});
  const int32_t a = Audio_SyncGroupCreate(false), b = Audio_SyncGroupCreate(false), c = Audio_SyncGroupCreate(false);
  EXPECT_EQ(c, a + 2);
  Audio_SyncGroupFree(b);
  EXPECT_EQ(Audio_SyncGroupCreate(false), b);
}

// ---- Streams -------------------------------------------------------------------------------------

// The game's options say whether an audio error is a script error or only a console line.
TEST_F(AudioSound, AMissingStreamFileIsOnlyPrintedWhenTheOptionsSaySo) {
  UseFolder();
  StartWith({480});
  for (const bool onlyPrinted : {false, true}) {
    SCOPED_TRACE(onlyPrinted);
    gamefile::GameFileWriter w;
    gamefile::OptnOptions options;
    options.bits = onlyPrinted ? 1ull << 33 : 0;
    gamefile::Chunk& chunk = gamefile::WriteOPTN(w, options);
    std::vector<uint8_t> image = w.Build();
    const uint32_t at = w.PayloadOffset(chunk);
    ASSERT_TRUE(Option_Load(image.data() + at, static_cast<uint32_t>(image.size()) - at, image.data()));
    Error_ClearLast();
    testing::internal::CaptureStdout();
    BuiltinCall create;
    EXPECT_EQ(RefValue_IndexOf(create.Text("nofile.ogg").RunByName("audio_create_stream").v64), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = "audio_create_stream: could not find file 'nofile.ogg'";
    if (onlyPrinted) {
      EXPECT_EQ(Error_LastMessage(), "");
      EXPECT_NE(out.find("Error: " + text), std::string::npos) << out;
    } else {
      EXPECT_NE(Error_LastMessage().find(text), std::string::npos) << Error_LastMessage();
    }
  }
  Option_Reset();
}

#ifdef VORLANE_TEST_OGG
// Two streams of one file are two streams: freeing one leaves the other to play.
TEST_F(AudioSound, StreamsComeFromGameFolderFilesAndEachCreateIsAStreamOfItsOwn) {
  const std::string folder = UseFolder();
  std::filesystem::copy_file(VORLANE_TEST_OGG, folder + "/tone.ogg");
  StartWith({480});
  Audio_SetThrowOnError(false);
  BuiltinCall create, again, length, destroy, destroyAgain, missing, play, destroySecond;
  RValue& stream = create.Text("tone.ogg").RunByName("audio_create_stream");
  ASSERT_EQ(RefValue_TypeOf(stream.v64), kRefTypeSound);
  const int32_t id = RefValue_IndexOf(stream.v64);
  EXPECT_GE(id, 300000);
  const int32_t second = RefValue_IndexOf(again.Text("tone.ogg").RunByName("audio_create_stream").v64);
  EXPECT_GE(second, 300000);
  EXPECT_NE(second, id);
  EXPECT_GT(length.Ref(kRefTypeSound, id).RunByName("audio_sound_length").val, 0);
  EXPECT_EQ(destroy.Ref(kRefTypeSound, id).RunByName("audio_destroy_stream").val, 1);
  Error_ClearLast();
  EXPECT_GT(play.Ref(kRefTypeSound, second).Real(1).Bool(false).RunByName("audio_play_sound").val, 400000);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(destroySecond.Ref(kRefTypeSound, second).RunByName("audio_destroy_stream").val, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(destroyAgain.Ref(kRefTypeSound, id).RunByName("audio_destroy_stream").val, -1);
  EXPECT_EQ(RefValue_IndexOf(missing.Text("nothing.ogg").RunByName("audio_create_stream").v64), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Index did not map to an existing audio stream"), std::string::npos);
  EXPECT_NE(out.find("audio_create_stream: could not find file 'nothing.ogg'"), std::string::npos);
}

TEST_F(AudioSound, StreamsTheDecoderMayNotOpenAreRefusedOnTheConsoleWithTheirReason) {
  const std::string folder = UseFolder();
  std::filesystem::copy_file(VORLANE_TEST_AUDIO_ASSETS "/ogg-codebooks-8.ogg", folder + "/books.ogg");
  std::filesystem::copy_file(VORLANE_TEST_OGG_DIR "/audio_chain_mixed.ogg", folder + "/mixed.ogg");
  StartWith({480});
  Audio_SetThrowOnError(false);
  const std::pair<const char*, const char*> cases[] = {
      {"books.ogg", "Vorbis codebooks declare more entries than the file can hold\n"},
      {"mixed.ogg", "Ogg Vorbis chain changes rate or channels between its parts\n"},
  };
  for (const auto& [file, reason] : cases) {
    testing::internal::CaptureStdout();
    BuiltinCall create, length;
    RValue& stream = create.Text(file).RunByName("audio_create_stream");
    ASSERT_EQ(RefValue_TypeOf(stream.v64), kRefTypeSound) << file;
    EXPECT_EQ(length.Ref(kRefTypeSound, RefValue_IndexOf(stream.v64)).RunByName("audio_sound_length").val, -1) << file;
    EXPECT_NE(testing::internal::GetCapturedStdout().find(std::string("Error: Failed to open file stream: ") + reason),
              std::string::npos)
        << file;
  }
}
#endif

// A stream whose decoding fails ends as stopped, whether the device ends its starved source before
// a frame collects the failed task or a frame gets there first. Each way is forced: the device is
// waited on with no frame running, or frames run from the play on (the tick then usually wins).
TEST_F(AudioSound, AStreamWhoseDecodingFailsEndsMarkedStopped) {
  const std::string folder = UseFolder();
  const std::vector<uint8_t> wave = SoundTest_Wave(4800);
  for (const char* file : {"hit.wav", "gone.ogg"})
    std::ofstream(folder + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  AudioEngine::SetDecoderThreadsEnabled(true);
  ASSERT_NO_FATAL_FAILURE(StartWithMixerThread());
  Audio_SetThrowOnError(false);
  const double wav = SoundTest_Stream("hit.wav");    // read as Ogg, which it is not
  const double gone = SoundTest_Stream("gone.ogg");  // deleted before it plays
  ASSERT_GE(wav, 0);
  ASSERT_GE(gone, 0);
  std::filesystem::remove(folder + "/gone.ogg");
  for (const double stream : {wav, gone}) {
    for (const bool deviceFirst : {true, false}) {
      SCOPED_TRACE(std::string(stream == wav ? "a WAV file" : "a deleted file") +
                   (deviceFirst ? ", the device ends it first" : ", frames run at once"));
      LoadSave_FreeAllRequests();
      testing::internal::CaptureStdout();
      const double voice = SoundTest_Call("audio_play_sound", {stream, 1, 0});
      ASSERT_GT(voice, 400000);
      if (deviceFirst) {
        ASSERT_TRUE(SoundTest_WaitUntil([&] { return SoundTest_Call("audio_is_playing", {voice}) == 0; }))
            << SoundTest_WaitedText();
      }
      std::vector<SoundTestEvent> ended;
      const bool arrived = SoundTest_TickUntil([&] {
        ended = SoundTest_EventsOf(80);
        return !ended.empty();
      });
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(arrived) << SoundTest_WaitedText();
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(SoundTest_Number(ended[0].map, "sound_id"), voice);
      EXPECT_EQ(SoundTest_Number(ended[0].map, "was_stopped"), 1);
      SoundTest_Frames();
      EXPECT_EQ(SoundTest_EventsOf(80).size(), 1u);
      EXPECT_EQ(SoundTest_VoicesHeld(), 0);
    }
  }
  LoadSave_FreeAllRequests();
  for (const double stream : {wav, gone}) EXPECT_EQ(SoundTest_Call("audio_destroy_stream", {stream}), 1);
}

// ---- Bus and effect structs ---------------------------------------------------------------------

// The property slot of a native struct: on its class prototype.
RValue* SoundTest_Slot(QnObjectBase* object, const char* name) {
  for (QnObjectBase* o = object; o; o = o->prototype)
    if (RValue* slot = QnObjectBase_FindMemberByName(o, name)) return slot;
  return nullptr;
}

// A property of a native struct, read or written as compiled code does (index, or the whole value).
void SoundTest_SetProperty(QnObjectBase* object, const char* name, const RValue& value,
                           int32_t index = kWholeValueIndex) {
  RValue* slot = SoundTest_Slot(object, name);
  ASSERT_NE(slot, nullptr) << name;
  Property_Set(slot, &value, object, index);
}

double SoundTest_GetReal(QnObjectBase* object, const char* name) {
  RValue* slot = SoundTest_Slot(object, name);
  RValue out;
  RValue_InitUndefined(&out);
  Property_Get(&out, slot, object, kWholeValueIndex);
  const double d = RValue_ToReal(&out);
  RValue_Free(&out);
  return d;
}

TEST_F(AudioSound, TheMainBusStructClampsAndChecksItsEffects) {
  StartWith({480});
  AudioBusStruct* bus = AudioBus_GetMain();
  ASSERT_NE(bus, nullptr);
  RValue v;
  RValue_InitReal(&v, -1);
  SoundTest_SetProperty(bus, "gain", v);
  EXPECT_EQ(SoundTest_GetReal(bus, "gain"), 0.0);
  RValue_InitReal(&v, 0.7);
  SoundTest_SetProperty(bus, "bypass", v);
  EXPECT_EQ(SoundTest_GetReal(bus, "bypass"), 1.0);
  const std::pair<int32_t, const char*> refused[] = {
      {8, "Invalid index 8 for array of size 8."},
      {kWholeValueIndex, "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
  };
  for (const auto& [index, message] : refused) {
    Error_ClearLast();
    RValue undefined;
    RValue_InitUndefined(&undefined);
    SoundTest_SetProperty(bus, "effects", undefined, index);
    EXPECT_EQ(Error_LastMessage(), message);
  }
  Error_ClearLast();
  RValue_InitReal(&v, 5);
  SoundTest_SetProperty(bus, "effects", v, 0);
  EXPECT_EQ(Error_LastMessage(), "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
}

TEST_F(AudioSound, EffectStructsClampTheirParametersAndFollowThemIntoTheLibrary) {
  StartWith({480});
  AudioEffectStruct* lpf = AudioEffectStruct_Create(4, nullptr);
  AudioEffectStruct* crusher = AudioEffectStruct_Create(0, nullptr);
  ASSERT_NE(lpf, nullptr);
  GC_AddRoot(lpf);
  GC_AddRoot(crusher);
  RValue v;
  RValue_InitReal(&v, 30000);
  SoundTest_SetProperty(lpf, "cutoff", v);
  EXPECT_EQ(SoundTest_GetReal(lpf, "cutoff"), 21600);
  RValue_InitReal(&v, 20.7);
  SoundTest_SetProperty(crusher, "factor", v);
  EXPECT_EQ(SoundTest_GetReal(crusher, "factor"), 20);
  EXPECT_EQ(SoundTest_GetReal(crusher, "mix"), static_cast<double>(0.8f));
  EXPECT_EQ(AudioEffectStruct_Create(12, nullptr), nullptr);

  // Placed in a slot, the struct makes a library effect there; replaced, that effect goes.
  AudioBusStruct* bus = AudioBus_GetMain();
  RValue e;
  RValue_InitObject(&e, lpf);
  SoundTest_SetProperty(bus, "effects", e, 0);
  int32_t held = -1;
  EXPECT_EQ(QnAL_BusGetEffect(0, 0, &held), QnAL_Ok);
  ASSERT_GE(held, 0);
  RValue_InitReal(&v, 500);
  SoundTest_SetProperty(lpf, "cutoff", v);
  auto filter = std::dynamic_pointer_cast<BiquadEffect>(g_AudioMixer->FindEffect(held));
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->GetFreq(), 500);
  RValue_InitObject(&e, crusher);
  SoundTest_SetProperty(bus, "effects", e, 0);
  EXPECT_EQ(g_AudioMixer->FindEffect(held), nullptr);
  RValue undefined;
  RValue_InitUndefined(&undefined);
  SoundTest_SetProperty(bus, "effects", undefined, 0);
  EXPECT_EQ(QnAL_BusGetEffect(0, 0, &held), QnAL_Ok);
  EXPECT_EQ(held, -1);
  GC_RemoveRoot(lpf);
  GC_RemoveRoot(crusher);
}

// The parameters of a new effect are read from whatever struct the value holds: another effect
// hands over its own settings. A value that holds no struct is still refused.
TEST_F(AudioSound, EffectCreateTakesItsParametersFromAnyStruct) {
  constexpr int32_t kLowPass = 4;
  StartWith({480});
  AudioEffectStruct* source = AudioEffectStruct_Create(kLowPass, nullptr);
  GC_AddRoot(source);
  RValue v;
  RValue_InitReal(&v, 750);
  SoundTest_SetProperty(source, "cutoff", v);
  BuiltinCall create;
  RValue& copy = create.Real(kLowPass).Object(source).RunByName("audio_effect_create");
  EXPECT_EQ(Error_LastMessage(), "");
  ASSERT_EQ(RValue_Kind(&copy), VALUE_OBJECT);
  ASSERT_NE(copy.pObj, nullptr);
  EXPECT_EQ(SoundTest_GetReal(copy.pObj, "cutoff"), 750);
  BuiltinCall onBus;
  RValue& fromBus = onBus.Real(kLowPass).Object(AudioBus_GetMain()).RunByName("audio_effect_create");
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(RValue_Kind(&fromBus), VALUE_OBJECT);
  BuiltinCall number;
  number.Real(kLowPass).Real(3).RunByName("audio_effect_create");
  EXPECT_EQ(Error_LastMessage(), "audio_effect_create argument 2 incorrect type (number) expecting a Struct");
  GC_RemoveRoot(source);
}

// Group 0 is loaded from the start, also in a game whose file lists no audio group at all (the
// library then has no group registry).
TEST_F(AudioSound, TheDefaultGroupIsLoadedWithoutAnyGroupInTheFile) {
  const uint32_t sondAt = image_.Table({image_.Sond(image_.Text("snd_0"), 0, 0, 0, 0.01f)});
  const uint32_t audoAt = image_.Table({image_.Blob(SoundTest_Wave(480))});
  Load(sondAt, audoAt, image_.Table({}));
  Audio_Init();
  BuiltinCall progress;
  EXPECT_EQ(progress.Real(0).RunByName("audio_group_load_progress").val, 100);
}

// Effect and bus structs read their properties on the object as scripts read them, after writes.
TEST_F(AudioSound, EffectAndBusStructsReadTheirPropertiesOnTheObject) {
  StartWith({480});
  using Names = std::vector<std::string>;
  const Names kShelf = {"type", "bypass", "freq", "q", "gain"};
  const Names kEffects[] = {
      {"type", "bypass", "gain", "factor", "resolution", "mix"},
      {"type", "bypass", "time", "feedback", "mix"},
      {"type", "bypass", "gain"},
      {"type", "bypass", "cutoff", "q"},
      {"type", "bypass", "cutoff", "q"},
      {"type", "bypass", "size", "damp", "mix"},
      {"type", "bypass", "rate", "intensity", "offset", "shape"},
      kShelf,
      kShelf,
      kShelf,
      {"type", "bypass", "locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"},
      {"type", "bypass", "ingain", "threshold", "ratio", "attack", "release", "outgain"},
  };
  for (int32_t kind = 0; kind < static_cast<int32_t>(std::size(kEffects)); ++kind) {
    BuiltinCall create;
    RValue& effect = create.Real(kind).RunByName("audio_effect_create");
    ASSERT_EQ(RValue_Kind(&effect), VALUE_OBJECT) << kind;
    native_props::ExpectEveryPropertyReads(effect.pObj, kEffects[kind], "effect of kind " + std::to_string(kind));
  }
  const Names kBus = {"bypass", "gain", "effects"};
  BuiltinCall create;
  RValue& bus = create.RunByName("audio_bus_create");
  ASSERT_EQ(RValue_Kind(&bus), VALUE_OBJECT);
  native_props::ExpectEveryPropertyReads(bus.pObj, kBus, "bus");
  native_props::ExpectEveryPropertyReads(AudioBus_GetMain(), kBus, "main bus");
}

TEST_F(AudioSound, BusArgumentsMustBeBusStructs) {
  StartWith({480});
  BuiltinCall call;
  call.Real(5).RunByName("audio_bus_clear_emitters");
  EXPECT_EQ(Error_LastMessage(), "audio_bus_clear_emitters argument 1 incorrect type (number) expecting a Struct.AudioBus");
  BuiltinCall create, emitter, attach, getBus;
  RValue& bus = create.RunByName("audio_bus_create");
  ASSERT_EQ(RValue_Kind(&bus), VALUE_OBJECT);
  ASSERT_NE(bus.pObj, nullptr);
  GC_AddRoot(bus.pObj);
  const double id = emitter.RunByName("audio_emitter_create").v32;
  attach.Real(id).Object(bus.pObj).RunByName("audio_emitter_bus");
  EXPECT_EQ(getBus.Real(id).RunByName("audio_emitter_get_bus").pObj, bus.pObj);
  GC_RemoveRoot(bus.pObj);
}

TEST_F(AudioSound, TheOverlaysQueriesAnswerWithDefaultsWhenRefused) {
  StartWith({480});
  Audio_SetThrowOnError(false);
  Audio_EmitterCreate();
  Audio_EmitterFree(Audio_EmitterCreate());
  int32_t last = 0, size = 0;
  EXPECT_EQ(Audio_EngineGetNumEmitters(&last, &size), 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(size, 2);
  testing::internal::CaptureStdout();
  const QnAL_DebugSignal off = Audio_EngineAcquireDebugSignal();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Debug mode is not enabled"), std::string::npos);
  EXPECT_EQ(off.samples, nullptr);
  EXPECT_EQ(Audio_EngineGetDebugInfo().size(), 128u);
}

// ---- Recording -----------------------------------------------------------------------------------

// An audio driver that does not exist: no capture device, whatever the machine has.
struct SoundTest_NoDriver {
  SoundTest_NoDriver() { setenv("SDL_AUDIODRIVER", "vorlane-no-such-driver", 1); }
  ~SoundTest_NoDriver() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(AudioSound, WithoutACaptureDeviceRecordingSaysSo) {
  SoundTest_NoDriver noDriver;
  StartWith({480});
  Audio_SetThrowOnError(false);
  BuiltinCall count, start;
  EXPECT_EQ(count.RunByName("audio_get_recorder_count").v32, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(start.Real(0).RunByName("audio_start_recording").v32, -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Error: Index does not map to an existing audio input device"),
            std::string::npos);
}

TEST_F(AudioSound, ALiveWallpaperSeesNoRecorderAndTheRecordingBuiltInsSaySo) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  StartWith({480});
  Audio_SetThrowOnError(false);
  g_CommandLine.wallpaper = true;
  BuiltinCall count;
  EXPECT_EQ(count.RunByName("audio_get_recorder_count").v32, 0);
  for (const char* name : {"audio_get_recorder_info", "audio_start_recording", "audio_stop_recording"}) {
    Error_ClearLast();
    BuiltinCall call;
    testing::internal::CaptureStdout();
    call.Real(0).RunByName(name);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Error_LastMessage().find("Error :: " + std::string(name) + " invalid in a Live Wallpaper"), 0u)
        << name << ": " << Error_LastMessage();
  }
  g_CommandLine.wallpaper = false;
  unsetenv("SDL_AUDIODRIVER");
}

TEST_F(AudioSound, ARecordingOnTheDummyDriverArrivesAsEventSeventyThree) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  StartWith({480});
  BuiltinCall count;
  if (count.RunByName("audio_get_recorder_count").v32 == 0) {
    unsetenv("SDL_AUDIODRIVER");
    GTEST_SKIP() << "this SDL offers no capture device on its dummy driver";
  }
  BuiltinCall info, start, stop;
  RValue& map = info.Real(0).RunByName("audio_get_recorder_info");
  EXPECT_EQ(RefValue_TypeOf(map.v64), kRefTypeDsMap);
  EXPECT_EQ(SoundTest_Number(RefValue_IndexOf(map.v64), "sample_rate"), 16000);
  const int32_t handle = start.Real(0).RunByName("audio_start_recording").v32;
  ASSERT_EQ(handle, 0);
  LoadSave_FreeAllRequests();
  std::vector<SoundTestEvent> events;
  testdeadline::WaitUntil(
      [&] {
        Audio_Tick();
        events = SoundTest_EventsOf(73);
        return !events.empty();
      },
      std::chrono::milliseconds(5));
  EXPECT_EQ(stop.Real(handle).RunByName("audio_stop_recording").v32, 0);
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_FALSE(events.empty()) << testdeadline::WaitedText();
  EXPECT_EQ(SoundTest_Number(events[0].map, "channel_index"), 0);
  const double bytes = SoundTest_Number(events[0].map, "data_len");
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(static_cast<int64_t>(bytes) % 2, 0);
}

// ---- Reports made inside the library -------------------------------------------------------------

// A report made from the library's log, inside one of its calls, leaves the library whole. With
// every error fatal and reports delivered (not thrown), the report that ends the game inside a
// call has the audio shut down once that call has returned, before the next audio call. With
// warnings fatal and reports thrown, as in a running game, a device error (one of the mixer's, say)
// that a check reads in one of the library's destructors or its shutdown is queued, never thrown
// out of them, and shown at the next drain. Each row runs in a child, so that a crash shows as its
// failure.
TEST_F(AudioSound, AReportMadeInsideTheLibraryNeverPullsItAwayOrLeavesADestructor) {
  struct Row {
    const char* name;
    bool thrown;   // reports thrown into scripts, warnings fatal; else delivered, errors fatal
    bool playing;  // the group is started first
    void (*inside)(double group);
    const char* shown;  // the one report's text holds this
  };
  const Row rows[] = {
      {"a track added to a playing group ends the game inside the call", false, true,
       [](double group) { SoundTest_Call("audio_play_in_sync_group", {group, 0}); },
       "Cannot add assets to a sync group that isn't stopped"},
      {"a playing group destroyed", true, true,
       [](double group) {
         AL_RaiseError(AL_INVALID_OPERATION);
         SoundTest_Call("audio_destroy_sync_group", {group});
       },
       "In function: SyncGroup::ForceStop"},
      {"the queue store made smaller by a channel change", true, false,
       [](double) {
         AL_RaiseError(AL_INVALID_OPERATION);
         SoundTest_Call("audio_channel_num", {1});
       },
       "In function: ~BufferQueue"},
      {"the audio shut down while a group plays", true, true,
       [](double) {
         AL_RaiseError(AL_INVALID_OPERATION);
         Audio_Quit();
       },
       "OpenAL Error: 40964 (Invalid operation)"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          StartWith({48000});
          const double group = SoundTest_Call("audio_create_sync_group", {0});
          SoundTest_Call("audio_play_in_sync_group", {group, 0});
          if (row.playing) SoundTest_Call("audio_start_sync_group", {group});
          g_ErrorOnWarning = true;
          g_Options.errorsAreFatal = !row.thrown;
          Error_SetThrowEnabled(row.thrown);
          testing::internal::CaptureStdout();
          row.inside(group);
          Error_SetThrowEnabled(false);
          const int32_t queued = Error_QueuedCount();
          Error_ShowQueued();
          if (g_AudioInterface.state == 1) Audio_Tick();
          const std::string shown = testing::internal::GetCapturedStdout();
          size_t reports = 0;
          for (size_t at = shown.find("ERROR!!! :: "); at != std::string::npos; at = shown.find("ERROR!!! :: ", at + 1))
            ++reports;
          fprintf(stderr, "queued %d, %zu shown, %s, audio %s\n", queued, reports,
                  shown.find(row.shown) != std::string::npos ? "as expected" : shown.c_str(),
                  g_ErrorAborting ? (g_AudioInterface.state == 2 && !AudioEngine::Get() ? "stopped" : "still running")
                                  : "not aborted");
          g_ErrorOnWarning = false;
          g_Options.errorsAreFatal = false;
          TearDown();  // the child's end checks for leaks
          exit(0);
        },
        testing::ExitedWithCode(0),
        row.thrown ? "queued 1, 1 shown, as expected, audio not aborted\n"
                   : "queued 0, 1 shown, as expected, audio stopped\n");
  }
}

}  // namespace
}  // namespace audio_test
