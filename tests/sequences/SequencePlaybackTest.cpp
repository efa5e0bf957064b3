// Sequence elements playing in a room: head arithmetic by loop mode, the per-step advance with
// speed scale and direction, the layer_sequence_* built-ins that read and change playback, and the
// broadcast messages a head crosses, as a sequence's "event_broadcast_message" method sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/QnObject.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Run/CommandLine.h"
#include "Files/Sound/AudioEffect_Struct.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Wrappers.h"
#include "audio/AudioTestKit.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Map.h"
#include "sequences/SequenceTestKit.h"

namespace {

using seq_test::Call;

TEST(SequenceHead, WrapByLoopMode) {
  struct Case {
    int32_t loopMode;
    float head, direction;
    float wantHead, wantDirection;
    bool wantFinished, wantWrapped;
  };
  const Case cases[] = {
      {0, 10.5f, 1, 10, 1, true, true},     // once, forwards past the end: clamped and finished
      {0, 10.5f, -1, 10, -1, false, false},  // moving back in: clamped only
      {0, -1, -1, 0, -1, true, true},
      {1, 10.5f, 1, 0.5f, 1, false, true},
      {1, -0.25f, -1, 9.75f, -1, false, true},
      {2, 12, 1, 8, -1, false, true},
      {2, -3, -1, 3, 1, false, true},
      {2, 20, 1, 0, 1, false, true},
      {3, 50, 1, 50, 1, false, false},  // an unknown mode leaves the head alone
  };
  for (const Case& c : cases) {
    CSequence seq(false);
    seq.length = 10;
    seq.loopMode = c.loopMode;
    float head = c.head, dir = c.direction;
    bool finished = true, wrapped = false;
    Sequence_HandleHeadWrap(&seq, &head, &dir, &finished, &wrapped);
    EXPECT_FLOAT_EQ(head, c.wantHead) << c.loopMode << " " << c.head;
    EXPECT_EQ(dir, c.wantDirection) << c.loopMode << " " << c.head;
    EXPECT_EQ(finished, c.wantFinished) << c.loopMode << " " << c.head;
    EXPECT_EQ(wrapped, c.wantWrapped) << c.loopMode << " " << c.head;
  }
  CSequence empty(false);
  empty.loopMode = 1;
  float head = 3, dir = 1;
  bool finished = false, wrapped = false;
  Sequence_HandleHeadWrap(&empty, &head, &dir, &finished, &wrapped);
  EXPECT_EQ(head, 3.0f);  // a zero length wraps nothing
}

// What the recording method saw: one entry per broadcast, in order.
struct Broadcast {
  int32_t step;
  std::string type, message;
  double element;
};
std::vector<Broadcast> g_seqTestBroadcasts;
int32_t g_seqTestStep = 0;

std::string SeqTest_MapText(CDS_Map* map, const char* key) {
  RValue k{};
  RValue_InitStringCopy(&k, key);
  DsMapEntry* e = map->Find(&k);
  RValue_Free(&k);
  return e != nullptr ? RValue_StringOrEmpty(&e->value) : std::string("<none>");
}

void SeqTest_Record(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, 0);
  CDS_Map* map = GetDsMap(Sequence_EventDataMap());
  if (map == nullptr) return;
  RValue k{};
  RValue_InitStringCopy(&k, "element_id");
  DsMapEntry* id = map->Find(&k);
  RValue_Free(&k);
  g_seqTestBroadcasts.push_back({g_seqTestStep, SeqTest_MapText(map, "event_type"), SeqTest_MapText(map, "message"),
                                 id != nullptr ? RValue_ToReal(&id->value) : -99});
}

// Calls of the two bound-method recorders: the kind of self each time.
std::vector<int32_t> g_seqTestMomentSelves;
std::vector<int32_t> g_seqTestOtherSelves;

void SeqTest_Moment(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, 0);
  g_seqTestMomentSelves.push_back(self != nullptr ? self->objectKind : -1);
}

void SeqTest_Other(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, 0);
  g_seqTestOtherSelves.push_back(self != nullptr ? self->objectKind : -1);
}

// The broadcast method of the event-map test: as scripts often do, it may destroy event_data, and
// then makes a map of its own holding "k" 42; the new map takes the freed slot.
struct SeqTestOwnMap {
  bool destroys = false;
  int32_t given = -1;
  int32_t mine = -1;
};
SeqTestOwnMap g_seqTestOwnMap;

int32_t SeqTest_MapIndex(const RValue& v) {
  return RValue_Kind(&v) == VALUE_REF ? RefValue_IndexOf(v.v64) : static_cast<int32_t>(RValue_ToReal(&v));
}

void SeqTest_MakeOwnMap(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, 0);
  SeqTestOwnMap& s = g_seqTestOwnMap;
  s.given = Sequence_EventDataMap();
  if (s.destroys) Call("ds_map_destroy").Real(s.given).Run();
  s.mine = SeqTest_MapIndex(Call("ds_map_create").Run());
  Call("ds_map_add").Real(s.mine).Str("k").Real(42).Run();
}

// Audio on an offline device for the length of a test, so that audio tracks get their buses.
struct SeqTest_AudioOn {
  SeqTest_AudioOn() {
    Audio_ResetInterface();
    Audio_ResetChunks();
    Audio_ResetWrappers();
    g_CommandLine.noAudio = false;
    qnalcSetDeviceFactory(audio_test::MakeOfflineDevice);
    AudioEngine::SetDecoderThreadsEnabled(false);
    testing::internal::CaptureStdout();
    Audio_Init();
    testing::internal::GetCapturedStdout();
  }
  ~SeqTest_AudioOn() {
    if (g_AudioInterface.state == 1) Audio_Quit();
    Audio_ResetChunks();
    Audio_ResetInterface();
    qnalcSetDeviceFactory(nullptr);
    AudioEngine::SetDecoderThreadsEnabled(true);
  }
};

class SequencePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    seq_test::EnsureBuiltins();
    if (Function_FindBuiltIn("seq_test_record") < 0) Function_Add("seq_test_record", SeqTest_Record, 0);
    if (Function_FindBuiltIn("seq_test_moment") < 0) Function_Add("seq_test_moment", SeqTest_Moment, 0);
    if (Function_FindBuiltIn("seq_test_other") < 0) Function_Add("seq_test_other", SeqTest_Other, 0);
    if (Function_FindBuiltIn("seq_test_own_map") < 0) Function_Add("seq_test_own_map", SeqTest_MakeOwnMap, 0);
    g_seqTestMomentSelves.clear();
    g_seqTestOtherSelves.clear();
    CLayerManager::Init();
    LayerFunctions_Reset();
    Sequence_Shutdown();
    Error_ClearLast();
    CurrentRoom = &room_;
    CLayerManager::AddLayer(&room_, 0, "Things", kLayerTypeRoom);
    g_seqTestBroadcasts.clear();
  }
  void TearDown() override {
    CLayerManager::FlushDeferredDestroys(&room_);
    CLayerManager::CleanUpRoomLayers(&room_);
    CLayerManager::FreeHeldLayers();
    CurrentRoom = nullptr;
    if (!image_.empty()) RunnerUnloadGame();
    Sequence_Shutdown();
    LayerFunctions_Reset();
    Error_ClearLast();
  }
  // Loads a game file of these sequences as the runner does, then binds their names (the game's
  // preparation).
  bool LoadGame(const std::vector<gamefile::SeqnSequence>& sequences) {
    image_ = seq_test::BuildSequenceGame(sequences);
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    return ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size())) && Sequence_Prepare();
  }
  // The "event" member of the first key of the sequence's moment keyframe k, as a script reads it
  // (seq.momentKeyframes[k].channels[0].event).
  static QnObjectBase* MomentKey(CSequence* seq, int32_t k) {
    return seq_test::ObjectAt(seq_test::ObjectAt(seq, "momentKeyframes", k), "channels", 0);
  }
  // A sequence of one frame per game frame, and an element playing it on the layer.
  int32_t Play(CSequence** out, float length, int32_t loopMode) {
    CSequence* seq = CSequenceManager::CreateSequence();
    seq->length = length;
    seq->loopMode = loopMode;
    seq->playbackSpeed = 1;
    seq->playbackSpeedType = 1;
    *out = seq;
    RValue seqValue;
    RValue_InitObject(&seqValue, seq);
    const double id = Call("layer_sequence_create").Str("Things").Real(0).Real(0).Value(seqValue).RunReal();
    return static_cast<int32_t>(id);
  }
  static double Get(const char* name, int32_t element) { return Call(name).Real(element).RunReal(); }
  // One message key on channel 0 per text, `spacing` frames apart from frame 0, each `length` long.
  static void AddMessageKeys(CSequence* seq, std::initializer_list<const char*> texts, float spacing, float length) {
    float frame = 0;
    for (const char* text : texts) {
      auto* key = new CMessageEventKey;
      key->channel = 0;
      key->events.push_back(text);
      seq->messageKeyframes.AddKeyframe(frame, length, false, {key});
      frame += spacing;
    }
  }
  // Makes `method` a method of the test built-in `builtIn` and the sequence's
  // "event_broadcast_message"; the caller keeps `method` for as long as the sequence broadcasts.
  static void SetBroadcastMethod(CSequence* seq, Call& method, const char* builtIn) {
    RValue noSelf;
    RValue_InitUndefined(&noSelf);
    RValue& handler = method.Value(noSelf).Real(Function_FindBuiltIn(builtIn)).Run();
    ASSERT_EQ(RValue_Kind(&handler), VALUE_OBJECT) << Error_LastMessage();
    seq->AddRValueByName("event_broadcast_message", &handler, 0);
  }
  CRoom room_;
  std::vector<uint8_t> image_;
};

TEST_F(SequencePlayback, PingPongAndOnceHeadsWithSpeedScale) {
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 10, 2);
  ASSERT_GE(el, 0) << Error_LastMessage();
  Call("layer_sequence_speedscale").Real(el).Real(4).Run();
  const float heads[] = {4, 8, 8, 4, 0, 4};
  const float dirs[] = {1, 1, -1, -1, -1, 1};
  for (int s = 0; s < 6; ++s) {
    Sequence_UpdateRoom(&room_);
    EXPECT_EQ(Get("layer_sequence_get_headpos", el), heads[s]) << "step " << s + 1;
    EXPECT_EQ(Get("layer_sequence_get_headdir", el), dirs[s]) << "step " << s + 1;
  }

  seq->loopMode = 0;
  Call("layer_sequence_headpos").Real(el).Real(0).Run();
  Call("layer_sequence_headdir").Real(el).Real(1).Run();
  const float once[] = {4, 8, 10, 10};
  for (int s = 0; s < 4; ++s) {
    Sequence_UpdateRoom(&room_);
    EXPECT_EQ(Get("layer_sequence_get_headpos", el), once[s]) << "once step " << s + 1;
  }
  EXPECT_EQ(Get("layer_sequence_is_finished", el), 1.0);
  Call("layer_sequence_play").Real(el).Run();
  EXPECT_EQ(Get("layer_sequence_get_headpos", el), 0.0);
  EXPECT_EQ(Get("layer_sequence_is_finished", el), 0.0);
}

// Played backwards (a negative speed scale) a ping-pong sequence turns at each end as it does
// forwards, with the same end messages once per turn, and a once sequence finishes at its start.
TEST_F(SequencePlayback, BackwardsPlaybackTurnsAtEachEnd) {
  std::string heads[2], messages[2];
  const double scales[2] = {2, -2};
  for (int k = 0; k < 2; ++k) {
    CSequence* seq = nullptr;
    const int32_t el = Play(&seq, 10, 2);
    AddMessageKeys(seq, {"S", "E"}, 9, 1);
    Call method("method");
    ASSERT_NO_FATAL_FAILURE(SetBroadcastMethod(seq, method, "seq_test_record"));
    Call("layer_sequence_speedscale").Real(el).Real(scales[k]).Run();
    for (g_seqTestStep = 1; g_seqTestStep <= 21; ++g_seqTestStep) {
      g_seqTestBroadcasts.clear();
      Sequence_UpdateRoom(&room_);
      heads[k] += std::to_string(static_cast<int32_t>(Get("layer_sequence_get_headpos", el))) + " ";
      for (const Broadcast& b : g_seqTestBroadcasts) messages[k] += b.message;
      messages[k] += " ";
    }
    Call("layer_sequence_destroy").Real(el).Run();
  }
  EXPECT_EQ(heads[0], "2 4 6 8 10 8 6 4 2 0 2 4 6 8 10 8 6 4 2 0 2 ");
  EXPECT_EQ(messages[0], "S    E E    S S    E E    S S ");
  EXPECT_EQ(heads[1], heads[0]);
  EXPECT_EQ(messages[1], messages[0]);

  CSequence* once = nullptr;
  const int32_t el = Play(&once, 10, 0);
  Call("layer_sequence_headpos").Real(el).Real(3).Run();
  Call("layer_sequence_speedscale").Real(el).Real(-1).Run();
  for (int s = 0; s < 4; ++s) Sequence_UpdateRoom(&room_);
  EXPECT_EQ(Get("layer_sequence_get_headpos", el), 0.0);
  EXPECT_EQ(Get("layer_sequence_is_finished", el), 1.0);
}

// A report raised by the step's own evaluation, where no script runs to receive it, is reported and
// the game goes on: a ninth audio-effect track under one audio track finds no slot on the bus, and
// its parameters are still set.
TEST_F(SequencePlayback, ANinthAudioEffectIsReportedAndPlayGoesOn) {
  SeqTest_AudioOn audioOn;
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 30, 1);
  auto* audio = new CSequenceBaseTrack(kSeqTrackAudio);
  seq->AddTrack(audio, true);
  std::vector<CSequenceBaseTrack*> effects;
  for (int i = 0; i < 9; ++i) {
    auto* fx = new CSequenceBaseTrack(kSeqTrackAudioEffect);
    fx->name = "audioEffect_gain";
    fx->hasName = true;
    SequenceTrack_SetSubTypeFromName(fx);
    auto* key = new CAudioEffectTrackKey;
    key->channel = 1;
    key->value = 0.9f;
    fx->keyframeStore->AddKeyframe(0, 30, false, {key});
    audio->AddChildTrack(fx, true);
    effects.push_back(fx);
  }
  Error_SetThrowEnabled(true);
  for (int s = 0; s < 3; ++s) EXPECT_NO_THROW(Sequence_UpdateRoom(&room_)) << "step " << s + 1;
  Error_SetThrowEnabled(false);
  EXPECT_EQ(Error_LastMessage(), "Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n");
  EXPECT_EQ(Get("layer_sequence_get_headpos", el), 3.0);
  ASSERT_NE(effects[8]->effect, nullptr);
  EXPECT_NEAR(effects[8]->effect->GetParam(1), 0.9, 1e-5);
}

// A game's end lets the sequences' sounds and emitters go while audio still runs, and once audio
// has ended (an abort stops it first) nothing of a sequence calls into it again: the final
// collection that frees the instances finds nothing left to let go of.
TEST_F(SequencePlayback, TheEndOfAGameMakesNoLateAudioCall) {
  for (const bool audioEndsFirst : {false, true}) {
    TestConsoleCapture release;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &release;
    int32_t emitter = -1;
    {
      SeqTest_AudioOn audioOn;
      CSequence* seq = nullptr;
      const int32_t el = Play(&seq, 10, 1);
      auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetElementFromID(&room_, el));
      CSequenceInstance* instance = SequenceInstance_Get(e->seq_instance);
      ASSERT_NE(instance, nullptr);
      emitter = Audio_EmitterCreate();
      ASSERT_TRUE(Audio_EmitterExists(emitter));
      SequenceAudioEntry entry;
      entry.emitter = emitter;
      instance->audioByPath.push_back(entry);
      if (audioEndsFirst) Audio_Quit();
      Sequence_Shutdown();
      if (!audioEndsFirst) {
        EXPECT_FALSE(Audio_EmitterExists(emitter)) << "freed while audio still runs";
        Audio_Quit();
      }
      // What the final collection's finaliser would still let go of.
      EXPECT_TRUE(instance->audioByPath.empty()) << "audio ends first: " << audioEndsFirst;
    }
    g_ReleaseConsole = saved;
    EXPECT_EQ(release.Take().find("Prevented call"), std::string::npos) << "audio ends first: " << audioEndsFirst;
  }
}

TEST_F(SequencePlayback, HeadposClampsAndPauseStopsTheHead) {
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 60, 1);
  Call("layer_sequence_headpos").Real(el).Real(1e9).Run();
  EXPECT_EQ(Get("layer_sequence_get_headpos", el), 60.0);
  Call("layer_sequence_headpos").Real(el).Real(-5).Run();
  EXPECT_EQ(Get("layer_sequence_get_headpos", el), 0.0);
  Call("layer_sequence_pause").Real(el).Run();
  Sequence_UpdateRoom(&room_);
  Sequence_UpdateRoom(&room_);
  EXPECT_EQ(Get("layer_sequence_get_headpos", el), 0.0);
  EXPECT_EQ(Get("layer_sequence_is_paused", el), 1.0);
  EXPECT_EQ(Get("layer_sequence_get_length", el), 60.0);
  EXPECT_EQ(Get("layer_sequence_get_headdir", 12345), 1.0);  // missing element: the default

  Call("layer_sequence_x").Real(12345).Real(3).Run();
  EXPECT_EQ(Error_LastMessage(), "");  // a warning, not an error
  EXPECT_EQ(Call("sequence_instance_exists").Real(seq->index).RunReal(), 1.0);
  EXPECT_EQ(Call("sequence_instance_exists").Real(seq->index + 1).RunReal(), 0.0);
}

// An id a script has not set yet names no element; the sprite family's getter still reports it.
TEST_F(SequencePlayback, ExistsAnswersNoForAnUndefinedIdBesideALiveElement) {
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 10, 1);
  const double sprite = Call("layer_sprite_create").Str("Things").Real(0).Real(0).Real(0).RunReal();
  RValue undef;
  RValue_InitUndefined(&undef);
  struct Case {
    const char* name;
    bool undefinedId;
    double id;
    double answer;
    bool reported;
  } cases[] = {{"layer_sequence_exists", false, double(el), 1, false},
               {"layer_sequence_exists", true, 0, 0, false},
               {"layer_sequence_exists", false, sprite, 0, false},
               {"layer_sprite_exists", true, 0, 0, true}};
  for (const Case& c : cases) {
    Error_ClearLast();
    Call call(c.name);
    call.Str("Things");
    if (c.undefinedId) {
      call.Value(undef);
    } else {
      call.Real(c.id);
    }
    EXPECT_EQ(call.RunReal(), c.answer) << c.name << " " << c.undefinedId;
    EXPECT_EQ(!Error_LastMessage().empty(), c.reported) << c.name << ": " << Error_LastMessage();
  }
}

TEST_F(SequencePlayback, LoopingMessagesReachTheBroadcastMethodOncePerCrossing) {
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 20, 1);
  AddMessageKeys(seq, {"a", "b", "c"}, 5, 0);
  Call method("method");
  ASSERT_NO_FATAL_FAILURE(SetBroadcastMethod(seq, method, "seq_test_record"));

  for (g_seqTestStep = 1; g_seqTestStep <= 27; ++g_seqTestStep) Sequence_UpdateRoom(&room_);
  std::vector<int32_t> steps;
  std::string messages;
  for (const Broadcast& b : g_seqTestBroadcasts) {
    steps.push_back(b.step);
    messages += b.message;
    EXPECT_EQ(b.type, "sequence event");
    EXPECT_EQ(b.element, el);
  }
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 6, 11, 21, 26}));
  EXPECT_EQ(messages, "abcab");
  EXPECT_EQ(Sequence_EventDataMap(), -1);
}

// A key one frame long is broadcast in the one step that crosses it, forwards and backwards: the
// step that leaves it from its boundary does not meet it again.
TEST_F(SequencePlayback, OneFrameMessageKeysAreBroadcastOncePerCrossing) {
  struct Case {
    double speedScale;
    int32_t steps;
    std::vector<int32_t> broadcastAt;
    const char* messages;
  } cases[] = {{1, 27, {1, 6, 11, 21, 26}, "abcab"}, {-1, 30, {10, 15, 20, 30}, "cbac"}};
  for (const Case& c : cases) {
    CSequence* seq = nullptr;
    const int32_t el = Play(&seq, 20, 1);
    AddMessageKeys(seq, {"a", "b", "c"}, 5, 1);
    Call method("method");
    ASSERT_NO_FATAL_FAILURE(SetBroadcastMethod(seq, method, "seq_test_record"));
    Call("layer_sequence_speedscale").Real(el).Real(c.speedScale).Run();
    g_seqTestBroadcasts.clear();
    for (g_seqTestStep = 1; g_seqTestStep <= c.steps; ++g_seqTestStep) Sequence_UpdateRoom(&room_);
    std::vector<int32_t> steps;
    std::string messages;
    for (const Broadcast& b : g_seqTestBroadcasts) {
      steps.push_back(b.step);
      messages += b.message;
    }
    EXPECT_EQ(steps, c.broadcastAt) << "speed scale " << c.speedScale;
    EXPECT_EQ(messages, c.messages) << "speed scale " << c.speedScale;
    Call("layer_sequence_destroy").Real(el).Run();
  }
}

// After each broadcast the engine frees the event_data map it made, and only that one: a map the
// broadcast's code made in the slot it freed stays, for sequence and sprite broadcasts alike.
TEST_F(SequencePlayback, BroadcastFreesOnlyTheEventDataMapItMade) {
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 20, 1);
  AddMessageKeys(seq, {"m"}, 0, 0);
  Call method("method");
  ASSERT_NO_FATAL_FAILURE(SetBroadcastMethod(seq, method, "seq_test_own_map"));

  struct Case {
    const char* name;
    std::function<void()> broadcast;
  };
  const Case cases[] = {
      {"sequence event", [this] { Sequence_UpdateRoom(&room_); }},  // the head moves from 0 and meets the key
      {"sprite event",
       [seq] {
         Sequence_CollectMessageEvents(seq, 42, 60, 1, 1, 0, 2);
         Sequence_BroadcastSpriteMessages();
         Sequence_ClearPendingMessages();
       }},
  };
  for (const Case& c : cases) {
    for (const bool destroys : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (destroys ? ", the code destroys event_data" : ", control"));
      Call("layer_sequence_headpos").Real(el).Real(0).Run();
      g_seqTestOwnMap = SeqTestOwnMap{destroys};
      c.broadcast();
      const SeqTestOwnMap& s = g_seqTestOwnMap;
      ASSERT_GE(s.given, 0);
      EXPECT_EQ(s.mine == s.given, destroys) << "the code's map takes the freed slot";
      RValue k{};
      RValue_InitUndefined(&k);
      const double value = DsMapFindValue(s.mine, "k", &k) ? RValue_ToReal(&k) : -999;
      RValue_Free(&k);
      EXPECT_EQ(value, 42.0) << "the code's map outlives the broadcast";
      if (!destroys) {
        EXPECT_EQ(GetDsMap(s.given), nullptr);
      }
      EXPECT_EQ(Sequence_EventDataMap(), -1);
      DsMap_DestroyAt(s.mine);
    }
  }
}

TEST_F(SequencePlayback, PreparedNamesRunAsMomentsAndStepMethodsWithTheInstanceAsSelf) {
  CSequence* seq = nullptr;
  Play(&seq, 10, 0);
  auto* moment = new CMomentEventKey;
  moment->channel = 0;
  moment->eventName = "seq_test_moment";
  seq->momentKeyframes.AddKeyframe(2, 0, false, {moment});
  auto* unknown = new CMomentEventKey;
  unknown->channel = 0;
  unknown->eventName = "no_such_function";
  seq->momentKeyframes.AddKeyframe(3, 0, false, {unknown});
  seq->eventScripts[3] = Function_FindBuiltIn("seq_test_moment");  // "event_step"
  ASSERT_TRUE(Sequence_Prepare());
  EXPECT_TRUE(moment->eventName.empty());
  EXPECT_TRUE(unknown->eventName.empty());
  EXPECT_EQ(Call("variable_struct_get").Object(MomentKey(seq, 1)).Str("event").RunReal(), -1.0);
  for (int s = 0; s < 4; ++s) Sequence_UpdateRoom(&room_);  // heads 1, 2, 3, 4: the moment at 2 once
  EXPECT_EQ(g_seqTestMomentSelves, (std::vector<int32_t>{kObjectKindSequenceInstance}));
  Sequence_PerformEvent(&room_, 3, 0);
  EXPECT_EQ(g_seqTestMomentSelves.size(), 2u);
  Sequence_PerformEvent(&room_, 3, 2);  // nothing bound to "event_step_end"
  EXPECT_EQ(g_seqTestMomentSelves.size(), 2u);
}

// A loaded moment key holds its method in "event", where scripts read and replace it: crossing the
// key runs what the member holds then, with the sequence instance as self even when the method
// written there was bound to something else, and nothing once it holds no method.
TEST_F(SequencePlayback, LoadedMomentRunsWhatItsEventMemberHolds) {
  gamefile::SeqnSequence s;
  s.length = 20;
  s.moments = [](gamefile::Chunk& c) {
    c.I32(1);
    gamefile::WriteSeqnKeyframe(c, 10, 0);
    c.I32(1).String("seq_test_moment");
  };
  ASSERT_TRUE(LoadGame({s})) << Error_LastMessage();
  CSequence* seq = CSequenceManager::GetSequence(0);
  ASSERT_NE(seq, nullptr);
  QnObjectBase* key = MomentKey(seq, 0);
  ASSERT_NE(key, nullptr);
  {
    Call read("variable_struct_get");
    CScriptRef* bound = RValue_GetFunctionObject(&read.Object(key).Str("event").Run());
    ASSERT_NE(bound, nullptr) << "the key's event holds no method";
    EXPECT_EQ(bound->nativeEntry, &SeqTest_Moment);
  }
  const double el = Call("layer_sequence_create").Str("Things").Real(0).Real(0).Real(0).RunReal();
  auto crossKey = [&] {
    Call("layer_sequence_headpos").Real(el).Real(9.5).Run();
    Sequence_UpdateRoom(&room_);
  };
  crossKey();
  EXPECT_EQ(g_seqTestMomentSelves, (std::vector<int32_t>{kObjectKindSequenceInstance}));

  // A method bound to the sequence object, written by a script.
  Call made("method");
  RValue& other = made.Object(seq).Real(Function_FindBuiltIn("seq_test_other")).Run();
  Call("variable_struct_set").Object(key).Str("event").Value(other).Run();
  crossKey();
  EXPECT_EQ(g_seqTestOtherSelves, (std::vector<int32_t>{kObjectKindSequenceInstance}));
  EXPECT_EQ(g_seqTestMomentSelves.size(), 1u) << "the method bound at load ran again";

  Call("variable_struct_set").Object(key).Str("event").Real(5).Run();
  crossKey();
  EXPECT_EQ(g_seqTestOtherSelves.size(), 1u);
  EXPECT_EQ(g_seqTestMomentSelves.size(), 1u);
}

TEST_F(SequencePlayback, SpriteSequencesBroadcastTheirOwnMessagesAndFrames) {
  CSequence* seq = nullptr;
  Play(&seq, 8, 1);
  auto* key = new CMessageEventKey;
  key->channel = 0;
  key->events = {"x", "y"};
  seq->messageKeyframes.AddKeyframe(2, 0, false, {key});
  Call method("method");
  ASSERT_NO_FATAL_FAILURE(SetBroadcastMethod(seq, method, "seq_test_record"));

  Sequence_CollectMessageEvents(seq, 42, 60, 1, 1, 0, 3);
  Sequence_BroadcastSpriteMessages();
  Sequence_ClearPendingMessages();
  Sequence_BroadcastSpriteMessages();  // cleared: nothing again
  ASSERT_EQ(g_seqTestBroadcasts.size(), 2u);
  EXPECT_EQ(g_seqTestBroadcasts[0].type, "sprite event");
  EXPECT_EQ(g_seqTestBroadcasts[0].element, 42.0);
  EXPECT_EQ(g_seqTestBroadcasts[1].message, "y");

  CKeyFrameStore frames;
  auto frameKey = [](int32_t image) {
    auto* k = new CSpriteFramesTrackKey;
    k->channel = 0;
    k->imageIndex = image;
    return k;
  };
  frames.AddKeyframe(0, 2, false, {frameKey(3)});
  frames.AddKeyframe(2, 1, false, {frameKey(1)});
  EXPECT_FLOAT_EQ(Sequence_SpriteFrameAt(&frames, 1), 2.0f);
  EXPECT_FLOAT_EQ(Sequence_SpriteFrameAt(&frames, 2.5f), 1.5f);
  EXPECT_EQ(Sequence_SpriteFrameAt(&frames, 5), -1.0f);
}

TEST_F(SequencePlayback, SequenceBuiltinsAndObjectsOfASelfPlayingSequence) {
  Call create("sequence_create");
  RValue& value = create.Run();
  ASSERT_EQ(RValue_Kind(&value), VALUE_OBJECT);
  auto* seq = static_cast<CSequence*>(value.pObj);
  seq->name = "loopy";
  seq->hasName = true;
  EXPECT_EQ(Call("sequence_exists").Real(seq->index).RunReal(), 1.0);
  EXPECT_EQ(Call("sequence_exists").Real(999).RunReal(), 0.0);
  Call byName("sequence_get");
  EXPECT_EQ(byName.Str("loopy").Run().pObj, seq);

  // An instance track naming objects 4 and 2 (twice), and a sequence track playing the sequence
  // itself: the walk ends and lists each object once.
  auto* instances = new CSequenceBaseTrack(kSeqTrackInstance);
  int32_t frame = 0;
  for (int32_t object : {4, 2, 2}) {
    auto* key = new CInstanceTrackKey;
    key->channel = 0;
    key->objectIndex = object;
    instances->keyframeStore->AddKeyframe(static_cast<float>(frame++), 1, false, {key});
  }
  auto* self = new CSequenceBaseTrack(kSeqTrackSequence);
  auto* selfKey = new CSequenceTrackKey;
  selfKey->channel = 0;
  selfKey->sequence = seq->index;
  self->keyframeStore->AddKeyframe(0, 1, false, {selfKey});
  seq->AddTrack(instances, true);
  seq->AddTrack(self, true);
  Call objects("sequence_get_objects");
  RValue& list = objects.Value(value).Run();
  ASSERT_EQ(RValue_Kind(&list), VALUE_ARRAY);
  ASSERT_EQ(list.pRefArray->length, 2);
  EXPECT_EQ(RValue_ToReal(&list.pRefArray->items[0]), 4.0);
  EXPECT_EQ(RValue_ToReal(&list.pRefArray->items[1]), 2.0);

  Call("sequence_destroy").Value(value).Run();
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(Call("sequence_exists").Value(value).RunReal(), 0.0);
  Call("sequence_destroy").Value(value).Run();
  EXPECT_EQ(Error_LastMessage(), "sequence_destroy() - specified sequence not valid");
}

}  // namespace

namespace {

// A sprite whose frames its own sequence gives: the room's sprite element moves the head through
// that sequence each step (wrapping by its loop mode) and shows the frame its keys give there.
TEST_F(SequencePlayback, SpriteElementFollowsItsSpritesSequence) {
  const int32_t sprite = Sprite_AddNew("spr_seq_frames");
  CSprite* s = Sprite_Get(sprite);
  ASSERT_NE(s, nullptr);
  s->frameCount = 4;
  s->playbackSpeed = 1;
  s->playbackSpeedType = 1;
  CSequence* seq = CSequenceManager::CreateSequence();
  seq->length = 4;
  seq->loopMode = 2;  // ping-pong
  auto* frames = new CSequenceBaseTrack(kSeqTrackSpriteFrames);
  seq->AddTrack(frames, true);
  const int32_t images[] = {3, 2, 1, 0};
  for (int i = 0; i < 4; ++i) {
    auto* k = new CSpriteFramesTrackKey;
    k->channel = 0;
    k->imageIndex = images[i];
    frames->keyframeStore->AddKeyframe(static_cast<float>(i), 1, false, {k});
  }
  s->sequence = seq;
  CLayerSpriteElement* e = CLayerManager::NewSpriteElement();
  e->sprite_index = sprite;
  CLayerManager::AddNewElement(&room_, CLayerManager::GetLayerFromName(&room_, "Things"), e, false);
  const float heads[] = {1, 2, 3, 4, 3, 2};
  const float shown[] = {2, 1, 0, 0, 0, 1};
  for (int step = 0; step < 6; ++step) {
    room_.UpdateLayers();
    EXPECT_FLOAT_EQ(e->sequence_position, heads[step]) << step;
    EXPECT_FLOAT_EQ(e->image_index, shown[step]) << step;
  }
  EXPECT_EQ(e->sequence_direction, -1.0f);
  // Played backwards by a negative image speed it turns at each end as forwards.
  e->sequence_position = 0;
  e->sequence_direction = 1;
  e->image_speed = -1;
  for (int step = 0; step < 6; ++step) {
    room_.UpdateLayers();
    EXPECT_FLOAT_EQ(e->sequence_position, heads[step]) << "backwards " << step;
  }
  s->sequence = nullptr;
  CSequenceManager::DestroySequence(seq);
  Sprite_FreeAll();
}

}  // namespace

namespace {

// A graphic track whose sprite has its own sequence queues the sprite's messages that its
// sprite-local head crossed since the node's previous evaluation (none at the first), broadcast
// as sprite events of the element.
TEST_F(SequencePlayback, GraphicTrackQueuesItsSpritesMessages) {
  CSequence* seq = nullptr;
  const int32_t el = Play(&seq, 20, 1);
  seq->playbackSpeed = 30;
  seq->playbackSpeedType = 0;
  Call method("method");
  ASSERT_NO_FATAL_FAILURE(SetBroadcastMethod(seq, method, "seq_test_record"));

  const int32_t sprite = Sprite_AddNew("spr_with_messages");
  CSprite* s = Sprite_Get(sprite);
  s->frameCount = 4;
  CSequence* own = CSequenceManager::CreateSequence();
  own->length = 8;
  own->loopMode = 1;
  own->playbackSpeed = 30;
  auto* frames = new CSequenceBaseTrack(kSeqTrackSpriteFrames);
  own->AddTrack(frames, true);
  auto* frameKey = new CSpriteFramesTrackKey;
  frameKey->channel = 0;
  frames->keyframeStore->AddKeyframe(0, 8, false, {frameKey});
  auto* message = new CMessageEventKey;
  message->channel = 0;
  message->events = {"step"};
  own->messageKeyframes.AddKeyframe(2, 0, false, {message});
  s->sequence = own;

  auto* graphic = new CSequenceBaseTrack(kSeqTrackGraphic);
  seq->AddTrack(graphic, true);
  auto* key = new CGraphicTrackKey;
  key->channel = 0;
  key->spriteIndex = sprite;
  graphic->keyframeStore->AddKeyframe(0, 20, false, {key});

  auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetElementFromID(&room_, el));
  CSequenceInstance* instance = SequenceInstance_Get(e->seq_instance);
  auto evaluate = [&](float head, float last) {
    float M[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    SequenceEvalStack_Push(seq);
    Sequence_EvaluateTracks(e, seq, instance, &instance->activeTracks, instance, M, nullptr, seq->firstTrack, head,
                            last, 1, false);
    SequenceEvalStack_Pop();
    Sequence_BroadcastSpriteMessages();
    Sequence_ClearPendingMessages();
  };
  evaluate(2.5f, 0);
  EXPECT_TRUE(g_seqTestBroadcasts.empty()) << "nothing before a previous position";
  evaluate(4, 2.5f);
  EXPECT_TRUE(g_seqTestBroadcasts.empty()) << "2.5 to 4 crosses nothing";
  evaluate(11, 4);  // sprite-local 4 to 3 after a wrap over 8: crosses 2
  ASSERT_EQ(g_seqTestBroadcasts.size(), 1u);
  EXPECT_EQ(g_seqTestBroadcasts[0].type, "sprite event");
  EXPECT_EQ(g_seqTestBroadcasts[0].message, "step");
  EXPECT_EQ(g_seqTestBroadcasts[0].element, static_cast<double>(el));
  s->sequence = nullptr;
  Sprite_FreeAll();
}

}  // namespace
