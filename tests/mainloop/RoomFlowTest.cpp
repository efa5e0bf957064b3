// The main loop end to end in-process: game end from the first room, room changes with persistent
// instances and rooms, restarts, and the step stopping at the first flush after a room request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/StateManagerM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Option/Option.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Run/GameFolders.h"
#include "builtins/BuiltinTestKit.h"
#include "host/window/HostDisplay.h"
#include "mainloop/MainLoopTestKit.h"
#include "tools/gamefile/OptionChunkWriters.h"

void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) { FillEventTestLinkRecord(record); }

namespace mainloop_test {
namespace {

using gamefile::ObjtEvent;
using Log = std::vector<std::string>;

TEST_F(MainLoopTest, GameEndInFirstRoomCreateEndsTheLoopWithItsExitCode) {
  const int32_t create = LogsThen("create", [] { Call("game_end", {3}); });
  StartGame({Obj("oController", -1,
                 {ObjtEvent{kEventCreate, 0, create}, ObjtEvent{kEventStep, kStepNormal, Logs("step")},
                  ObjtEvent{kEventOther, kOtherGameStart, Logs("game start")},
                  ObjtEvent{kEventOther, kOtherRoomEnd, Logs("room end")},
                  ObjtEvent{kEventOther, kOtherGameEnd, Logs("game end")},
                  ObjtEvent{kEventDraw, kDrawNormal, Logs("draw")}})});
  ASSERT_GE(Function_FindBuiltIn("game_end"), 0);
  AddRoom({0});

  testing::internal::CaptureStdout();
  const int32_t frames = RunGame(10);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(Run_MainLoopRunning);
  EXPECT_EQ(g_ExitCode, 3);
  EXPECT_NE(out.find("###game_end###3\n"), std::string::npos) << out;
  // The room started and then ended; nothing of the step or the draw ran in a game that is ending,
  // and Room End comes before Game End.
  EXPECT_EQ(log_, (Log{"create", "room end", "game end"}));
}

// A game that waits for the debugger holds its first room until the tool lets it go: no Create and
// no Game Start before, both in the first frame after.
TEST_F(MainLoopTest, AGameWaitingForTheDebuggerEntersItsFirstRoomOnlyOnceTheToolLetsItGo) {
  StartGame({Obj("oController", -1,
                 {ObjtEvent{kEventCreate, 0, Logs("create")},
                  ObjtEvent{kEventOther, kOtherGameStart, Logs("game start")}})});
  AddRoom({0});
  g_Debugger.waitForDebugger = true;
  Run_Start();
  EXPECT_TRUE(g_Debugger.paused);
  EXPECT_EQ(Run_CurrentRoomIndex, -1);
  Run_Frame();
  EXPECT_EQ(Run_CurrentRoomIndex, -1);
  EXPECT_TRUE(log_.empty());
  // The tool resumes the game, and its link's service ends the wait.
  g_Debugger.paused = false;
  g_Debugger.waitForDebugger = false;
  Run_Frame();
  EXPECT_EQ(Run_CurrentRoomIndex, 0);
  EXPECT_EQ(log_, (Log{"create", "game start"}));
  Run_Frame();
  EXPECT_EQ(log_, (Log{"create", "game start"}));
  EXPECT_TRUE(Run_MainLoopRunning);
}

TEST_F(MainLoopTest, GameEndTwiceRunsTheEndOnceAndKeepsTheLastExitCode) {
  StartGame({Obj("oController")});
  AddRoom({0});
  Run_Start();
  testing::internal::CaptureStdout();
  Call("game_end", {4});
  Call("room_goto", {0});  // ignored while the game is ending
  Call("game_end", {5});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Run_PendingRoom, kPendingRoomEndGame);
  EXPECT_EQ(g_ExitCode, 5);
  EXPECT_NE(out.find("###game_end###4\n"), std::string::npos);
  EXPECT_NE(out.find("###game_end###5\n"), std::string::npos);
}

TEST_F(MainLoopTest, PersistentInstanceKeepsItsIdAcrossRoomGoto) {
  const int32_t step = Code([](CInstance*, QnObjectBase*) {
    if (Run_CurrentRoomIndex == 0) Call("room_goto", {1});
  });
  auto persistent = Obj("oPersistent", -1, {ObjtEvent{kEventCreate, 0, Logs("persistent create")}});
  persistent.persistent = true;
  StartGame({Obj("oController", -1, {ObjtEvent{kEventStep, kStepNormal, step}}), persistent, Obj("oPlain")});
  AddRoom({0, 1, 2});
  AddRoom({2});

  Run_Start();
  CInstance* kept = InstanceIdMap_Find(100001);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(InstanceIdMap_Find(100002), nullptr);
  Run_Frame();

  ASSERT_EQ(Run_CurrentRoomIndex, 1);
  EXPECT_EQ(InstanceIdMap_Find(100001), kept);
  EXPECT_EQ(kept->id, 100001);
  EXPECT_EQ(CurrentRoom->activeFirst, kept);  // returning instances come first
  EXPECT_EQ(CurrentRoom->activeCount, 2);
  EXPECT_EQ(InstanceIdMap_Find(100002), nullptr);  // the plain instance stayed behind, destroyed
  EXPECT_NE(InstanceIdMap_Find(100100), nullptr);
  EXPECT_EQ(log_, (Log{"persistent create"}));
}

// The instances a script finds on the current room's layer of the name (layer_get_all_elements,
// then layer_instance_get_instance of each element), in id order.
std::vector<int32_t> InstancesOnLayer(const char* name) {
  std::vector<int32_t> ids;
  BuiltinCall all, length;
  RValue& elements = all.Text(name).RunByName("layer_get_all_elements");
  const int32_t n = static_cast<int32_t>(length.Value(elements).RunByName("array_length").val);
  for (int32_t i = 0; i < n; ++i) {
    BuiltinCall get, instance;
    RValue& element = get.Value(elements).Real(i).RunByName("array_get");
    RValue& id = instance.Value(element).RunByName("layer_instance_get_instance");
    ids.push_back(RValue_Kind(&id) == VALUE_REF ? static_cast<int32_t>(id.v64)
                                                : static_cast<int32_t>(RValue_ToReal(&id)));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A room whose "Instances" layer at the depth holds the room's instances of the given indices.
void AddInstancesLayer(int32_t room, int32_t depth, std::initializer_list<int32_t> onIt) {
  CRoom* d = Room_Get(room);
  CLayer* layer = CLayerManager::AddLayer(d, depth, "Instances", kLayerTypeRoom);
  for (int32_t i : onIt) {
    auto* e = static_cast<CLayerInstanceElement*>(CLayerManager::NewElement(kLayerElementInstance));
    e->id = CLayerManager::NextElementId();
    e->inst_id = 100000 + 100 * room + i;
    CLayerManager::InsertElement(d, layer, e, true);
  }
}

// A persistent instance enters each room on that room's layer of its old layer's name, with its
// depth; a room without one gets a layer of that name at the instance's depth. One that stood on a
// layer made for a depth goes onto such a layer again.
TEST_F(MainLoopTest, KeptInstanceEntersTheNextRoomOnItsLayerOfTheSameName) {
  auto persistent = Obj("oPersistent");
  persistent.persistent = true;
  StartGame({persistent, Obj("oPlain")});
  AddRoom({0, 0, 1});
  AddInstancesLayer(0, 100, {0, 2});
  AddRoom({1});
  AddInstancesLayer(1, 200, {0});
  AddRoom({});
  CLayerManager::AddLayer(Room_Get(2), 300, "Ground", kLayerTypeRoom);

  Run_Start();
  CInstance* named = InstanceIdMap_Find(100000);
  CInstance* byDepth = InstanceIdMap_Find(100001);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(byDepth, nullptr);
  EXPECT_EQ(InstancesOnLayer("Instances"), (std::vector<int32_t>{100000, 100002}));
  const float depth = byDepth->depth;
  const auto check = [&](int32_t room, int32_t layerDepth, const std::vector<int32_t>& onInstances) {
    SCOPED_TRACE(room);
    Call("room_goto", {static_cast<double>(room)});
    Run_Frame();
    ASSERT_EQ(Run_CurrentRoomIndex, room);
    const CLayer* layer = CLayerManager::GetLayerFromName(CurrentRoom, "Instances");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->depth, layerDepth);
    EXPECT_FALSE(layer->dynamic);
    EXPECT_EQ(named->layer, layer->id);
    EXPECT_EQ(named->depth, static_cast<float>(layerDepth));
    EXPECT_EQ(InstancesOnLayer("Instances"), onInstances);
    const CLayer* other = CLayerManager::GetLayerFromID(CurrentRoom, byDepth->layer);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->dynamic);
    EXPECT_EQ(other->depth, static_cast<int32_t>(depth));
  };
  check(1, 200, {100000, 100100});
  check(2, 200, {100000});
}

// A room instance's reference, written as text, parses back to it; once it is destroyed its id
// names no later instance: ids made at run time follow every id the room gave out.
TEST_F(MainLoopTest, RoomInstanceIdsParseBackAndAreNeverGivenToAnotherInstance) {
  StartGame({Obj("oWall"), Obj("oThing")});
  AddRoom({0, 0, 0});
  Run_Start();
  for (int32_t id : {100000, 100002}) {
    BuiltinCall text;
    const std::string form = ResultText(text.Ref(kRefTypeInstance, id).RunByName("string"));
    BuiltinCall parse;
    const RValue& parsed = parse.Text(form.c_str()).RunByName("handle_parse");
    ASSERT_EQ(RValue_Kind(&parsed), VALUE_REF) << form;
    EXPECT_EQ(RefValue_IndexOf(parsed.v64), id) << form;
  }
  Call("instance_destroy", {100000});
  Run_Frame();
  EXPECT_EQ(Call("instance_create_depth", {5, 5, 0, 1}), 100003);
  EXPECT_EQ(Call("instance_exists", {100000}), 0);
  EXPECT_EQ(Call("instance_create_depth", {5, 5, 0, 1}), 100004);
}

// A record added to the first room before it first starts is created with the room's own
// instances, Create event included; added to another room, it is made when that room is entered.
TEST_F(MainLoopTest, RecordAddedToARoomRunsItsCreateWhenTheRoomStarts) {
  StartGame({Obj("oController"), Obj("oWall", -1, {ObjtEvent{kEventCreate, 0, Logs("wall create")}})});
  AddRoom({});
  AddRoom({0});
  const double first = Call("room_instance_add", {0, 5, 5, 1});
  Run_Start();
  EXPECT_EQ(Call("instance_exists", {first}), 1);
  EXPECT_EQ(log_, (Log{"wall create"}));
  const double second = Call("room_instance_add", {1, 7, 7, 1});
  Call("room_goto", {1});
  Run_Frame();
  ASSERT_EQ(Run_CurrentRoomIndex, 1);
  EXPECT_EQ(Call("instance_exists", {second}), 1);
  EXPECT_EQ(Call("instance_number", {1}), 1);
  EXPECT_EQ(log_, (Log{"wall create", "wall create"}));
}

// An assigned room holds its source's records, not live instances: they are made, Create events
// and all, when the room is entered, as for any other room.
TEST_F(MainLoopTest, AssignedRoomMakesItsInstancesOnlyWhenEntered) {
  StartGame({Obj("oController"), Obj("oWall", -1, {ObjtEvent{kEventCreate, 0, Logs("wall create")}})});
  AddRoom({0});
  AddRoom({1, 1});
  Run_Start();
  const int32_t assigned = static_cast<int32_t>(Call("room_add", {}));
  Call("room_assign", {static_cast<double>(assigned), 1});
  EXPECT_EQ(Call("instance_number", {1}), 0);
  EXPECT_EQ(Call("instance_number", {0}), 1);
  EXPECT_TRUE(log_.empty());

  Call("room_goto", {static_cast<double>(assigned)});
  Run_Frame();
  ASSERT_EQ(Run_CurrentRoomIndex, assigned);
  EXPECT_EQ(Call("instance_number", {1}), 2);
  EXPECT_EQ(CurrentRoom->activeCount, 2);
  EXPECT_EQ(log_, (Log{"wall create", "wall create"}));
  EXPECT_EQ(Call("instance_exists", {100100}), 1);
}

TEST_F(MainLoopTest, RevisitedPersistentRoomResumesWithoutCreatingAgain) {
  const int32_t step = Code([](CInstance* self, QnObjectBase*) { self->x += 1.0f; });
  StartGame({Obj("oCounter", -1, {ObjtEvent{kEventCreate, 0, Logs("create")}, ObjtEvent{kEventStep, 0, step}}),
             Obj("oOther")});
  AddRoom({0}, /*persistent=*/true);
  AddRoom({1});

  Run_Start();
  CInstance* counter = InstanceIdMap_Find(100000);
  ASSERT_NE(counter, nullptr);
  Run_Frame();
  Call("room_goto", {1});
  Run_Frame();
  ASSERT_EQ(Run_CurrentRoomIndex, 1);
  EXPECT_EQ(InstanceIdMap_Find(100000), nullptr);  // left behind in its room, out of the id map
  Call("room_goto", {0});
  Run_Frame();

  ASSERT_EQ(Run_CurrentRoomIndex, 0);
  EXPECT_EQ(InstanceIdMap_Find(100000), counter);
  EXPECT_EQ(log_, (Log{"create"}));
  // It resumes where it was: one step in the first frame, none in the frames that switched.
  EXPECT_EQ(counter->x, 1.0f);
  Run_Frame();
  EXPECT_EQ(counter->x, 2.0f);
}

TEST_F(MainLoopTest, RestartDropsPersistentInstancesButKeepsThoseOnOtherLayers) {
  int32_t restarts = 0;
  const int32_t step = Code([&restarts](CInstance*, QnObjectBase*) {
    if (restarts++ == 0) Call("game_restart");
  });
  auto persistent = Obj("oPersistent", -1, {ObjtEvent{kEventCreate, 0, Logs("persistent create")}});
  persistent.persistent = true;
  StartGame({Obj("oController", -1, {ObjtEvent{kEventStep, 0, step}}), persistent, Obj("oLayered")});
  AddRoom({0, 1, 2});

  Run_Start();
  CInstance* layered = InstanceIdMap_Find(100002);
  ASSERT_NE(layered, nullptr);
  layered->instFlags |= kInstanceSpace1;
  Run_Frame();

  EXPECT_TRUE(Run_MainLoopRunning);
  ASSERT_EQ(Run_CurrentRoomIndex, 0);
  // The persistent instance was made again with the room (its Create ran twice); the one on the
  // other layer is the same record.
  ASSERT_NE(InstanceIdMap_Find(100001), nullptr);
  EXPECT_EQ(InstanceIdMap_Find(100002), layered);
  EXPECT_EQ(log_, (Log{"persistent create", "persistent create"}));
}

// The states a game set, and a push it never popped, end with it: the restarted game starts from
// the states saved when the game was prepared, with one set pushed over them.
TEST_F(MainLoopTest, RestartStartsFromThePreparedRenderStatesWhateverTheGameLeftPushed) {
  RenderStateManager_Reset();
  g_RenderStateManager.Init();
  GR_D3D_ResetSamplerStates(false);
  const double preparedBlend = Call("gpu_get_blendmode");
  g_RenderStateManager.PushStates();  // as the game's preparation saves them
  int32_t steps = 0;
  std::vector<std::array<double, 2>> read;  // texture filter and blend mode, every step
  const int32_t step = Code([&](CInstance*, QnObjectBase*) {
    read.push_back({Call("gpu_get_tex_filter"), Call("gpu_get_blendmode")});
    if (steps++ != 0) return;
    Call("gpu_set_tex_filter", {1});
    Call("gpu_push_state");
    Call("gpu_set_blendmode", {1});
    Call("game_restart");
  });
  StartGame({Obj("oController", -1, {ObjtEvent{kEventStep, 0, step}})});
  AddRoom({0});
  Run_Start();
  EXPECT_EQ(g_RenderStateManager.StackDepth(), 1);
  for (int f = 0; f < 3; ++f) Run_Frame();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1][0], 0);
  EXPECT_EQ(read[1][1], preparedBlend);
  EXPECT_EQ(read[2][0], 0);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), 1);
  // One pop goes back to the prepared set, not to the one the game before pushed.
  Call("gpu_set_tex_filter", {1});
  Call("gpu_pop_state");
  EXPECT_EQ(Call("gpu_get_tex_filter"), 0);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), 0);
  // A pop below the stack's bottom and a state set after it: the next game starts on the prepared
  // set all the same.
  Call("gpu_pop_state");
  Call("gpu_set_tex_filter", {1});
  Run_PendingRoom = kPendingRoomRestart;
  Run_HandlePendingRoom();
  EXPECT_EQ(Call("gpu_get_tex_filter"), 0);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), 1);
  RenderStateManager_Reset();
}

// Every frame hands each render state to the device layer again: a state the device layer was left
// holding against the engine's (a display reset, a library drawing past the engine) lasts no
// longer than the frame.
TEST_F(MainLoopTest, EachFrameAppliesEveryRenderStateOnce) {
  StartGame({Obj("oController")});
  AddRoom({0});
  Run_Start();
  Call("gpu_set_cullmode", {1});
  Run_Frame();
  ASSERT_EQ(g_DeviceState.cullMode, 1u);
  g_DeviceState.cullMode = 2;
  g_DeviceState.fogEnable = true;
  Run_Frame();
  EXPECT_EQ(g_DeviceState.cullMode, 1u);
  EXPECT_FALSE(g_DeviceState.fogEnable);
  Call("gpu_set_cullmode", {0});
}

TEST_F(MainLoopTest, RoomRequestStopsTheStepAtTheFirstFlushAfterApplyingItsChanges) {
  const int32_t beginStep = LogsThen("begin step", [] {
    InstanceIdMap_Find(100001)->Deactivate();
    Call("room_goto", {1});
  });
  StartGame({Obj("oActor", -1,
                 {ObjtEvent{kEventStep, kStepBegin, beginStep}, ObjtEvent{kEventStep, kStepNormal, Logs("step")},
                  ObjtEvent{kEventStep, kStepEnd, Logs("end step")}, ObjtEvent{kEventDraw, 0, Logs("draw")},
                  ObjtEvent{kEventOther, kOtherRoomEnd, Logs("room end")}}),
             Obj("oTarget")});
  AddRoom({0, 1}, /*persistent=*/true);
  AddRoom({});

  Run_Start();
  Run_Frame();

  EXPECT_EQ(log_, (Log{"begin step", "room end"}));
  EXPECT_EQ(Run_CurrentRoomIndex, 1);
  // The deactivation queued in the stage was applied before the step stopped.
  CRoom* left = RoomTable_Get(0);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->deactivatedCount, 1);
}

// A room change asked for in a Broadcast Message event (the sprite sequences' messages, sent after
// the Step event) still lets that frame's motion run; the flush after the motion ends the step.
TEST_F(MainLoopTest, RoomChangeAskedForInABroadcastMessageStillGetsTheFramesMotion) {
  CSequence* sequence = CSequenceManager::CreateSequence();
  sequence->playbackSpeed = 1;
  sequence->playbackSpeedType = 1;
  auto* key = new CMessageEventKey;
  key->channel = 0;
  key->events.push_back("leave");
  sequence->messageKeyframes.AddKeyframe(2, 0, false, {key});
  const int32_t step = Code([sequence](CInstance*, QnObjectBase*) {
    if (Run_CurrentRoomIndex == 0) Sequence_CollectMessageEvents(sequence, 0, 60, 1, 1, 0, 3);
  });
  const int32_t message = LogsThen("message", [] { Call("room_goto", {1}); });
  const int32_t endStep = Logs("end step");
  auto mover = Obj("oMover", -1,
                   {ObjtEvent{kEventStep, kStepNormal, step}, ObjtEvent{kEventOther, kOtherBroadcastMessage, message},
                    ObjtEvent{kEventStep, kStepEnd, endStep}});
  mover.persistent = true;
  StartGame({mover});
  AddRoom({0});
  AddRoom({});
  Run_Start();
  CInstance* instance = InstanceIdMap_Find(100000);
  ASSERT_NE(instance, nullptr);
  instance->hspeed = 5;
  const float x = instance->x;
  Run_Frame();
  EXPECT_EQ(Run_CurrentRoomIndex, 1);
  EXPECT_EQ(instance->x, x + 5);
  EXPECT_EQ(log_, (Log{"message"}));  // the step ended after the motion's flush
  CSequenceManager::DestroySequence(sequence);
}

TEST_F(MainLoopTest, FrameRunsTheStagesInOrderAndDrawsOnce) {
  StartGame({Obj("oActor", -1,
                 {ObjtEvent{kEventStep, kStepBegin, Logs("begin step")}, ObjtEvent{kEventStep, kStepNormal, Logs("step")},
                  ObjtEvent{kEventStep, kStepEnd, Logs("end step")}, ObjtEvent{kEventDraw, kDrawNormal, Logs("draw")},
                  ObjtEvent{kEventDraw, kDrawGui, Logs("draw gui")},
                  ObjtEvent{kEventOther, kOtherAnimationEnd, Logs("animation end")}})});
  AddRoom({0});
  Run_Start();
  const int64_t drawn = Run_DrawCounter;
  const int64_t framesBefore = Run_FrameCount;
  CInstance* actor = InstanceIdMap_Find(100000);
  actor->hspeed = 2.0f;
  Run_Frame();
  // Without a sprite the animation wraps (Animation End) on every step.
  EXPECT_EQ(log_, (Log{"animation end", "begin step", "step", "end step", "draw", "draw gui"}));
  EXPECT_EQ(Run_DrawCounter, drawn + 1);
  EXPECT_EQ(Run_FrameCount, framesBefore + 1);
  EXPECT_EQ(actor->x, 2.0f);
  EXPECT_EQ(actor->xprevious, 0.0f);
  EXPECT_GT(g_FrameState.deltaTime, 0);
}

// The draw events of a lone instance reach it through its own layer; a second instance of the
// object makes every walk take all layers again.
TEST_F(MainLoopTest, DrawEventsReachALoneInstanceAndEveryInstanceOnceThereAreMore) {
  StartGame({Obj("oActor", -1,
                 {ObjtEvent{kEventDraw, kDrawPre, Logs("pre")}, ObjtEvent{kEventDraw, kDrawBegin, Logs("begin")},
                  ObjtEvent{kEventDraw, kDrawEnd, Logs("end")}, ObjtEvent{kEventDraw, kDrawPost, Logs("post")}})});
  AddRoom({0});
  Run_Start();
  Run_Frame();
  EXPECT_EQ(log_, (Log{"pre", "begin", "end", "post"}));
  log_.clear();
  Call("instance_create_depth", {0, 0, 0, 0});
  Run_Frame();
  EXPECT_EQ(log_, (Log{"pre", "pre", "begin", "begin", "end", "end", "post", "post"}));
  log_.clear();
  Call("instance_destroy", {100000});
  Call("instance_deactivate_all", {0});
  Run_Frame();
  EXPECT_TRUE(log_.empty());
}

// The desktop as a test sets it: whether the game's window has the input focus.
bool s_gameWindowFocused = false;
const HostDesktop kFakeDesktop = {[](const HostWindow*) { return s_gameWindowFocused; },
                                  [](int32_t*, int32_t*) { return false; }};

void LoadOptionBits(uint64_t bits) {
  gamefile::GameFileWriter w;
  gamefile::OptnOptions options;
  options.bits = bits;
  gamefile::Chunk& chunk = gamefile::WriteOPTN(w, options);
  std::vector<uint8_t> image = w.Build();
  const uint32_t at = w.PayloadOffset(chunk);
  ASSERT_TRUE(Option_Load(image.data() + at, static_cast<uint32_t>(image.size()) - at, image.data()));
}

TEST_F(MainLoopTest, PauseWhileInactiveTakesInputButRunsNoStepOrDrawWithoutTheFocus) {
  constexpr uint64_t kPauseWhileInactive = 1ull << 15;
  constexpr double kKey = 'A';
  struct Case {
    uint64_t bits;
    bool focused;
    bool steps;
  };
  const Case cases[] = {{kPauseWhileInactive, false, false}, {kPauseWhileInactive, true, true}, {0, false, true}};
  StartGame({Obj("oActor", -1,
                 {ObjtEvent{kEventStep, kStepNormal, Logs("step")}, ObjtEvent{kEventDraw, kDrawNormal, Logs("draw")}})});
  AddRoom({0});
  HostWindow_SetDesktop(&kFakeDesktop);
  IO_Reset();  // as start-up leaves the input: the identity key map
  Run_Start();
  Run_Frame();  // the input's first update takes its state from the visible one
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " focused " << c.focused);
    LoadOptionBits(c.bits);
    s_gameWindowFocused = c.focused;
    log_.clear();
    const int64_t drawn = Run_DrawCounter;
    IO_OnKeyDown(static_cast<int32_t>(kKey));
    Run_Frame();
    EXPECT_EQ(log_, c.steps ? (Log{"step", "draw"}) : Log{});
    EXPECT_EQ(Run_DrawCounter, drawn + (c.steps ? 1 : 0));
    EXPECT_EQ(Call("keyboard_check_pressed", {kKey}), 1.0) << "the input was updated";
    IO_OnKeyUp(static_cast<int32_t>(kKey));
  }
  HostWindow_SetDesktop(nullptr);
  s_gameWindowFocused = false;
  Option_Reset();
  IO_Reset();
}

TEST_F(MainLoopTest, RoomChangeRequestedDuringRoomEndIsNotCarriedOut) {
  const int32_t roomEnd = Code([](CInstance*, QnObjectBase*) { Call("room_goto", {2}); });
  StartGame({Obj("oActor", -1, {ObjtEvent{kEventOther, kOtherRoomEnd, roomEnd}})});
  AddRoom({0});
  AddRoom({});
  AddRoom({});
  Run_Start();
  Call("room_goto", {1});
  Run_Frame();
  EXPECT_EQ(Run_CurrentRoomIndex, 1);
  EXPECT_EQ(Run_PendingRoom, kPendingRoomNone);
}

TEST_F(MainLoopTest, EndOfGameRunsRoomEndThenGameEndThenCleanUpOfPersistentInstances) {
  auto persistent = Obj("oPersistent", -1,
                        {ObjtEvent{kEventOther, kOtherRoomEnd, Logs("room end")},
                         ObjtEvent{kEventOther, kOtherGameEnd, Logs("game end")},
                         ObjtEvent{kEventCleanUp, 0, Logs("clean up")}});
  persistent.persistent = true;
  StartGame({persistent});
  AddRoom({0});
  Run_Start();
  Run_Frame();
  Run_PendingRoom = kPendingRoomEndGame;
  EXPECT_TRUE(Run_HandlePendingRoom());
  EXPECT_FALSE(Run_MainLoopRunning);
  Run_EndGame();
  EXPECT_EQ(log_, (Log{"room end", "game end", "clean up"}));
  EXPECT_EQ(CurrentRoom, nullptr);
  EXPECT_EQ(RoomTable_Length(), 0);
}

// A room change or game end that becomes pending in a Create while the first room makes its
// instances refuses the Create of every later instance that the change removes; such an instance
// has still reached its Create, however it was made, and runs its Clean Up when it goes, so that
// what the game gave it meanwhile is freed. The crate that has no Create at all runs Clean Up too.
TEST_F(MainLoopTest, InstanceWhoseCreateWasRefusedStillRunsCleanUp) {
  constexpr int32_t kGhoul = 1;
  constexpr int32_t kChest = 2;
  constexpr int32_t kKeptGhoul = 3;
  struct Case {
    const char* name;
    std::function<void(CInstance* chest, int32_t chestCreates)> chestCreate;
    bool restartFirst;
    Log expected;
  };
  auto join = [](std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Log before{"create 100001", "create 100002"};
  const Log kept{"create 100004"};
  const Log beforeCleanedUp{"clean up 100000", "clean up 100001", "clean up 100002", "clean up 100003"};
  // A game that ends in the first room cleans up its persistent instance first; a switch cleans up
  // the first room, and the persistent instance later in the room it was carried into.
  const Log all = join({before, {"create 100003"}, kept, {"clean up 100004"}, beforeCleanedUp});
  const Log ended = join({before, kept, {"clean up 100004"}, beforeCleanedUp});
  const Log switched = join({before, kept, beforeCleanedUp, {"clean up 100004"}});
  const Case cases[] = {
      {"no change", [](CInstance*, int32_t) {}, false, all},
      {"room_goto", [](CInstance*, int32_t) { Call("room_goto", {1}); }, false, switched},
      {"game_end", [](CInstance*, int32_t) { Call("game_end", {0}); }, false, ended},
      {"game_end after game_restart",
       [](CInstance*, int32_t creates) {
         if (creates > 1) Call("game_end", {0});
       },
       true, join({all, ended})},
      {"instance_create_depth",
       [](CInstance*, int32_t) {
         Call("room_goto", {1});
         Call("instance_create_depth", {0, 0, 0, kGhoul});
       },
       false, join({before, kept, beforeCleanedUp, {"clean up 100005", "clean up 100004"}})},
      {"instance_copy",
       [](CInstance* chest, int32_t) {
         Call("room_goto", {1});
         CallAs(chest, "instance_copy", {1});
       },
       false, join({before, kept, beforeCleanedUp, {"clean up 100006", "clean up 100004"}})},
      // The chest's own Clean Up runs as it stops being a chest, and again as the ghoul it became.
      {"instance_change",
       [](CInstance* chest, int32_t) {
         Call("room_goto", {1});
         CallAs(chest, "instance_change", {kGhoul, 1});
       },
       false, join({before, {"clean up 100002"}, kept, beforeCleanedUp, {"clean up 100004"}})},
  };

  const Case* current = nullptr;
  int32_t chestCreates = 0;
  auto records = [this](const std::string& what) {
    return Code(
        [this, what](CInstance* self, QnObjectBase*) { log_.push_back(what + " " + std::to_string(self->id)); });
  };
  const int32_t cleanUp = records("clean up");
  const int32_t create = records("create");
  const int32_t chestCreate = Code([&](CInstance* self, QnObjectBase*) {
    log_.push_back("create " + std::to_string(self->id));
    current->chestCreate(self, ++chestCreates);
  });
  const std::vector<ObjtEvent> ghoulEvents{ObjtEvent{kEventCreate, 0, create}, ObjtEvent{kEventCleanUp, 0, cleanUp}};
  auto keptGhoul = Obj("oKeptGhoul", -1, ghoulEvents);
  keptGhoul.persistent = true;
  StartGame({Obj("oCrate", -1, {ObjtEvent{kEventCleanUp, 0, cleanUp}}), Obj("oGhoul", -1, ghoulEvents),
             Obj("oChest", -1, {ObjtEvent{kEventCreate, 0, chestCreate}, ObjtEvent{kEventCleanUp, 0, cleanUp}}),
             keptGhoul});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLoop();
    log_.clear();
    current = &c;
    chestCreates = 0;
    AddRoom({0, kGhoul, kChest, kGhoul, kKeptGhoul});
    AddRoom({});

    testing::internal::CaptureStdout();
    Run_Start();
    if (c.restartFirst) {
      Call("game_restart");
      Run_Frame();
    }
    Call("game_end", {0});
    Run_Frame();
    EXPECT_FALSE(Run_MainLoopRunning);
    Run_EndGame();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(log_, c.expected);
  }
}

TEST_F(MainLoopTest, GameEndBeforeTheFirstRoomLeavesTheGameNotRunning) {
  StartGame({Obj("oActor", -1, {ObjtEvent{kEventCreate, 0, Logs("create")}})});
  AddRoom({0});
  Run_PendingRoom = kPendingRoomEndGame;
  Run_Start();
  EXPECT_FALSE(Run_MainLoopRunning);
  EXPECT_EQ(CurrentRoom, nullptr);
  EXPECT_TRUE(log_.empty());
}

TEST_F(MainLoopTest, PendingCodesAreCarriedOutAfterTheFrame) {
  StartGame({Obj("oActor")});
  AddRoom({0});
  Run_Start();
  struct Case {
    int32_t code;
    bool ends;
    int32_t pendingAfter;
  };
  for (const Case& c : {Case{kPendingRoomNone, false, kPendingRoomNone}, Case{kPendingRoomLoadGame, false, kPendingRoomNone},
                        Case{0, false, kPendingRoomNone}, Case{kPendingRoomAbort, true, kPendingRoomAbort}}) {
    Run_MainLoopRunning = true;
    Run_PendingRoom = c.code;
    EXPECT_EQ(Run_HandlePendingRoom(), c.ends) << c.code;
    EXPECT_EQ(Run_PendingRoom, c.pendingAfter) << c.code;
    EXPECT_EQ(Run_MainLoopRunning, !c.ends) << c.code;
  }
}

// -profiledump with a bare name: the report goes to the save area, which a fresh game has not made
// yet, and times each pass of the step.
TEST_F(MainLoopTest, ProfileReportOfABareNameIsWrittenToAFreshSaveAreaAndTimesEveryPass) {
  const OwnGameFolders folders("fresh");
  ASSERT_FALSE(folders.dir().empty());
  const std::filesystem::path& dir = folders.dir();
  const int32_t step = Code([](CInstance* self, QnObjectBase*) { self->x += 1.0f; });
  StartGame({Obj("oActor", -1, {ObjtEvent{kEventStep, kStepNormal, step}})});
  AddRoom({0});
  Run_Start();
  g_Profiler.Init("report.txt", 0);
  for (int i = 0; i < 3; ++i) Run_Frame();
  testing::internal::CaptureStdout();
  g_Profiler.Dump();
  testing::internal::GetCapturedStdout();
  const std::string path = g_Profiler.DumpPath();
  g_Profiler.Free();
  EXPECT_EQ(path.rfind((dir / "fresh").string(), 0), 0u) << path;
  std::ifstream in(path);
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* section : {"[DoAStep]", "[HandleStep]", "[HandleAlarm]", "[HandleMouse]", "[HandleOther]",
                              "[HandleCollision]"}) {
    EXPECT_NE(report.find(section), std::string::npos) << section << "\n" << report;
  }

  Run_MainLoopRunning = false;
}

// A saved game of another build of the game is refused at the frame that takes it: the report is
// shown once, every frame after it steps the game, and a later game_load is taken, not ignored.
TEST_F(MainLoopTest, ALoadRefusedAtTheFrameReportsOnceAndTheGameStepsOn) {
  const OwnGameFolders folders;
  ASSERT_FALSE(folders.dir().empty());
  StartGame({Obj("oActor", -1, {ObjtEvent{kEventStep, kStepNormal, Logs("step")}})});
  AddRoom({0});
  Run_Start();
  Error_SetThrowEnabled(true);
  const auto callWithName = [](const char* builtin) {
    RValue name, result;
    RValue_InitStringCopy(&name, "frame.sav");
    RValue_InitUndefined(&result);
    RValue* args[] = {&name};
    Function_CallByIndex(nullptr, nullptr, result, 1, Function_FindBuiltIn(builtin), args);
    RValue_Free(&name);
    RValue_Free(&result);
  };
  callWithName("game_save");
  const int32_t built = g_UserGlobalVariableCount;
  ++g_UserGlobalVariableCount;
  callWithName("game_load");
  log_.clear();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(Run_Frame());
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log_, Log(3, "step"));
  constexpr const char* kReport = "Save game format has changed";
  size_t reports = 0;
  for (size_t at = shown.find(kReport); at != std::string::npos; at = shown.find(kReport, at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << shown;

  g_UserGlobalVariableCount = built;
  testing::internal::CaptureStdout();
  callWithName("game_load");
  EXPECT_NO_THROW(Run_Frame());
  shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.find("ignored"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("format has changed"), std::string::npos) << shown;

  Error_SetThrowEnabled(false);
  Run_MainLoopRunning = false;
}

}  // namespace
}  // namespace mainloop_test
