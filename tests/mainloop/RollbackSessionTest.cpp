// Rollback sessions: the state checksum, the input definition and its bit record, the back ends'
// start, preferences and confirmed-frame rules, and whole sessions under the frame driver: a
// deterministic game passes the sync test, one that keeps state outside its instances is caught,
// and leaving a session resets it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "../ConsoleCapture.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Event.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Option/Option.h"
#include "Files/Object/Instance_Collision.h"
#include "mainloop/MainLoopTestKit.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/lib/game_input.h"
#include "multiplayer/lib/sync.h"
#include "multiplayer/rollback_backend.h"
#include "multiplayer/rollback_functions.h"
#include "multiplayer/rollback_session.h"

namespace mainloop_test {
namespace {

using gamefile::ObjtEvent;

// The expected values pin down the arithmetic. Both sums start at 0xFFFF, so an empty state gives
// 0xFFFFFFFF. For "abc" the first word is 0x6261 and the odd last byte counts as 0x0063: the first
// sum folds to 0x6261 and then reaches 0x62C4, the second goes from 0x6261 to 0xC525. The block of
// two 0xFF bytes shows that words are signed: it adds -1 and gives 0xFFFE, where an unsigned
// 0xFFFF would have folded back to 0xFFFF.
TEST(RollbackChecksum, FletcherOfKnownBlocks) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t ones[] = {0xFF, 0xFF};
  EXPECT_EQ(Rollback_Checksum(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Rollback_Checksum(abc, 3), 0xC52562C4u);
  EXPECT_EQ(Rollback_Checksum(ones, 2), 0xFFFEFFFEu);
}

// Peers compare these figures: sums that pass 2^31 within a block wrap as 32-bit words, and a
// negative sum folds with its sign, exactly as checksums already exchanged and saved were made.
TEST(RollbackChecksum, LongStatesKeepTheirFiguresWhereTheSumsWrap) {
  // Builds a state out of one repeated little-endian word: even bytes take the low half, odd bytes
  // the high half, so 0xFF and 0x7F make 0x7FFF, the largest signed word. An odd length ends on a
  // low byte.
  const auto words = [](size_t bytes, uint8_t low, uint8_t high) {
    std::vector<uint8_t> state(bytes, low);
    for (size_t i = 1; i < bytes; i += 2) state[i] = high;
    return state;
  };
  std::vector<uint8_t> oddTail = words(721, 0xFF, 0x7F);
  oddTail.back() = 0xFF;
  std::vector<uint8_t> mixed(4097);
  // The fixed seed gives the same bytes on every run and platform, since unsigned multiplication
  // wraps by definition. The expected checksum holds for this sequence alone, so a change to the
  // seed, the constants or the shift needs a new figure.
  uint32_t seed = 12345;
  for (uint8_t& byte : mixed) byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  // In the first case 360 words of 0x7FFF bring the second sum to 0x805200C3, past 2^31. Read as a
  // signed number it folds to 0x00C3 + 0xFFFF8052 = 0xFFFF8115, and again to 0x8115 - 1 = 0x8114,
  // the upper half expected here. An unsigned fold would end at 0x8115, so the signedness of the
  // sums is part of what peers must agree on.
  const struct {
    const char* what;
    std::vector<uint8_t> state;
    uint32_t checksum;
  } cases[] = {
      {"one block of 0x7FFF words: the second sum wraps", words(720, 0xFF, 0x7F), 0x8114FF4Bu},
      {"the same and an odd last byte", oddTail, 0x815F004Bu},
      {"three blocks of 0x7FFF words", words(2000, 0xFF, 0x7F), 0x2E70FE0Bu},
      {"three blocks of -0x8000 words", words(2000, 0x00, 0x80), 0x2E72FE0Bu},
      {"mixed bytes, odd length", mixed, 0x95917F89u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rollback_Checksum(c.state.data(), static_cast<int32_t>(c.state.size())), c.checksum) << c.what;
  }
}

// The two bit orders differ: a field's value goes in from its top bit, while positions in the
// record count from the low end of each byte, so position 1 is mask 0x02. Reading position 0 back
// as 0 checks that a write which starts in the middle of a byte leaves the bit before it alone.
TEST(RollbackInputRecord, FieldsGoMostSignificantBitFirst) {
  uint8_t record[4] = {};
  RollbackInput_WriteField(record, 1, 9, 500);
  EXPECT_EQ(RollbackInput_ReadField(record, 1, 9), 500u);
  EXPECT_EQ(RollbackInput_ReadField(record, 0, 1), 0u);
  // 500 is 1 1111 0100: its top bit lands on bit 1 of byte 0.
  EXPECT_EQ(record[0] & 0x02, 0x02);
  // The width follows from the key constant alone, and the record's layout is the sum of these
  // widths. Peers that disagreed on one of them would read every later field from the wrong
  // position.
  const std::pair<int32_t, int32_t> widths[] = {{65, 1}, {3, 1}, {32775, 8}, {32786, 9}, {40960, 32}, {40963, 14}, {40964, 1}};
  for (const auto& [key, width] : widths) EXPECT_EQ(RollbackInput_Width(key), width) << key;
}

// The input definition and its buffers are global to the process, so they are cleared on both
// sides of each test. A definition left behind would otherwise be the "earlier" one that a refused
// definition falls back to.
class RollbackInputs : public ::testing::Test {
 protected:
  void SetUp() override { RollbackInput_ResetAll(); }
  void TearDown() override { RollbackInput_ResetAll(); }
  // Makes the empty struct that a test fills as a game would: each member's name is an input
  // label, and its value is one key constant or an array of them.
  static QnObjectBase* Definition() {
    QnObjectBase* s = QnObjectBase_Alloc(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PLAIN);
    Struct_InitPlain(s);
    return s;
  }
  // The player's struct after the back end delivered these synchronised bytes.
  static QnObjectBase* Deliver(std::vector<uint8_t> bytes, RValue* holder) {
    // The bytes have to be in place before the commit that takes them up, and the player's struct
    // is read only after it. Each call therefore stands for one frame, and the pressed and
    // released members compare it with the call before. The holder receives the struct, so the
    // returned pointer is read while the holder is still there.
    RollbackInput_Synced() = std::move(bytes);
    RollbackInput_Commit();
    RollbackInput_GetStruct(0, false, holder);
    return holder->pObj;
  }
  // A missing member answers -99, which none of the expected values (0, 1, 1.0 and -1.0) can be
  // mistaken for.
  static double Number(QnObjectBase* s, const char* name) {
    RValue* v = QnObjectBase_FindMemberByName(s, name);
    return v != nullptr ? v->val : -99;
  }
};

// "up" is added first, but the entries are ordered by key constant: 32 (jump), 38 (up), 90 (jump
// again). That order also gives the bits, so key 90 is bit 2 and the record byte 0x04 holds it
// alone. Three one-bit keys round up to one byte.
TEST_F(RollbackInputs, LabelsSharingKeysSortByConstantAndPressEdgesFollowFrames) {
  QnObjectBase* def = Definition();
  def->AddRealByName("up", 38, 7);
  RValue keys;
  RValue_InitUndefined(&keys);
  RValue k32, k90;
  RValue_InitReal(&k32, 32);
  RValue_InitReal(&k90, 90);
  Array_SetElement(&keys, &k32, nullptr, 0);
  Array_SetElement(&keys, &k90, nullptr, 1);
  def->AddRValueByName("jump", &keys, 7);
  RValue_Free(&keys);
  RollbackInput_Define(def);
  const auto& entries = RollbackInput_Definition();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "jump");
  EXPECT_EQ(entries[1].label, "up");
  EXPECT_EQ(entries[2].key, 90);
  EXPECT_EQ(RollbackInput_InputSize(), 1);

  RollbackInput_Allocate(1);
  RValue a, b, c;
  // Bit 2 is jump's second key (90): the member is 1 while either key is held.
  QnObjectBase* first = Deliver({0x04}, &a);
  EXPECT_EQ(Number(first, "jump"), 1);
  EXPECT_EQ(Number(first, "jump_pressed"), 1);
  EXPECT_EQ(Number(first, "up"), 0);
  // The same byte a second time means that the key is held, not pressed again, so the edge member
  // falls back to 0. The empty byte that follows then raises the released edge.
  QnObjectBase* second = Deliver({0x04}, &b);
  EXPECT_EQ(Number(second, "jump_pressed"), 0);
  QnObjectBase* third = Deliver({0x00}, &c);
  EXPECT_EQ(Number(third, "jump_released"), 1);
}

TEST_F(RollbackInputs, TriggersAndAxesScaleBack) {
  QnObjectBase* def = Definition();
  def->AddRealByName("trigger", 32775, 7);
  def->AddRealByName("axis", 32785, 7);
  RollbackInput_Define(def);
  EXPECT_EQ(RollbackInput_InputSize(), 3);  // 8 + 9 bits
  RollbackInput_Allocate(1);
  std::vector<uint8_t> bytes(3, 0);
  // Key 32775 sorts before 32785, so the trigger takes bits 0 to 7 and the axis starts at bit 8.
  // Raw 250 is the trigger's full travel and reads as 1.0. Raw 0 is the low end of the axis and
  // reads as -1.0, not as its rest position.
  RollbackInput_WriteField(bytes.data(), 0, 8, 250);
  RollbackInput_WriteField(bytes.data(), 8, 9, 0);
  RValue v;
  QnObjectBase* s = Deliver(bytes, &v);
  EXPECT_EQ(Number(s, "trigger"), 1.0);
  EXPECT_EQ(Number(s, "axis"), -1.0);
}

TEST_F(RollbackInputs, ADefinitionLargerThanAnInputIsRefusedAndTheEarlierKept) {
  QnObjectBase* first = Definition();
  first->AddRealByName("jump", 32, 7);
  RollbackInput_Define(first);
  // {one-bit keys, accepted}: an input carries at most 30 bytes, 240 bits.
  const std::pair<int32_t, bool> cases[] = {{241, false}, {240, true}};
  // The refused size has to come first: only then is the one-key "jump" definition still in force,
  // to be found untouched with its size of 1 byte. The accepted 240 bits then replace it and fill
  // the 30 bytes exactly.
  for (const auto& [keys, accepted] : cases) {
    QnObjectBase* wide = Definition();
    for (int32_t k = 0; k < keys; ++k) wide->AddRealByName(("k" + std::to_string(k)).c_str(), 1000 + k, 7);
    Error_ClearLast();
    RollbackInput_Define(wide);
    if (accepted) {
      EXPECT_EQ(Error_LastMessage(), "");
      EXPECT_EQ(RollbackInput_InputSize(), 30);
      EXPECT_EQ(RollbackInput_Definition().size(), static_cast<size_t>(keys));
    } else {
      EXPECT_EQ(Error_LastMessage(), "Input definition needs 241 bits but an input holds at most 30 bytes.");
      EXPECT_EQ(RollbackInput_InputSize(), 1);
      ASSERT_EQ(RollbackInput_Definition().size(), 1u);
      EXPECT_EQ(RollbackInput_Definition()[0].label, "jump");
    }
  }
}

// A listener that only counts what the back ends tell it.
struct CountingListener final : SessionListener {
  // The event codes in the order in which they were sent. Both one-player back ends below report
  // to the same listener, so the list is compared before the second one starts.
  std::vector<int32_t> events;
  bool WriteState(uint8_t**, int32_t*, int32_t**, int32_t*) override { return false; }
  bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool ReadState(const uint8_t*, int32_t, const int32_t*, int32_t) override { return false; }
  bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool DumpState(const char*, const uint8_t*, int32_t) override { return false; }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  void* AllocStateBuffer(int32_t) override { return nullptr; }
  void FreeStateBuffer(void*) override {}
  bool RunFrame() override { return true; }
  bool HandleEvent(const RollbackEvent& e) override {
    events.push_back(e.code);
    return true;
  }
  bool ArePlayersReady() override { return true; }
};

// With a manual start, servicing the back end reports nothing until StartGame has been accepted,
// and the running event comes from the Service call after it. With preferences required, StartGame
// itself is refused until some are set. They may be 800 bytes long but not 801, and once the game
// runs they can no longer be changed.
TEST(RollbackBackends, ManualStartWaitsAndPreferencesGateTheStart) {
  CountingListener listener;
  SinglePlayerBackend manual(&listener, true, false);
  EXPECT_EQ(manual.GetConfirmedFrame(), -1);
  manual.Service();
  EXPECT_TRUE(listener.events.empty());
  EXPECT_EQ(manual.StartGame(), kRollbackOk);
  manual.Service();
  EXPECT_EQ(listener.events, (std::vector<int32_t>{kRollbackEventRunning}));

  SinglePlayerBackend prefs(&listener, false, true);
  EXPECT_EQ(prefs.StartGame(), kRollbackNotAllowed);
  std::vector<uint8_t> tooLong(801, 1);
  EXPECT_EQ(prefs.SetPlayerPrefs(tooLong.data(), 801), kRollbackDataTooLong);
  EXPECT_EQ(prefs.SetPlayerPrefs(tooLong.data(), 800), kRollbackOk);
  EXPECT_EQ(prefs.StartGame(), kRollbackOk);
  prefs.Service();
  EXPECT_EQ(prefs.SetPlayerPrefs(tooLong.data(), 4), kRollbackNotAllowed);

  // Unlike the one-player back end, which answers -1 before its start, the sync test has frame 0
  // confirmed from the beginning. Player numbers count from 1 and handles from 0, so player 2 gets
  // handle 1, and player 3 is refused in a session of two.
  SyncTestBackend sync(&listener, 2, 2, false, false);
  EXPECT_EQ(sync.GetConfirmedFrame(), 0);
  int32_t handle = -1;
  EXPECT_EQ(sync.RegisterPlayer(RollbackPlayer{0, 2}, &handle), kRollbackOk);
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(sync.RegisterPlayer(RollbackPlayer{0, 3}, &handle), kRollbackInvalidPlayer);
}

// A listener whose states are the frame numbers it was asked to save.
struct FrameListener final : SessionListener {
  int32_t saved = 0;
  // The state is allocated with malloc because FreeStateBuffer releases it with free, and the two
  // must stay a pair. The count goes up after it is copied, so the first state holds 0, the next
  // 1, and no two saved states are alike.
  bool WriteState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) override {
    *state = static_cast<uint8_t*>(malloc(4));
    memcpy(*state, &saved, 4);
    ++saved;
    *size = 4;
    *ids = nullptr;
    *idsSize = 0;
    return true;
  }
  bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool ReadState(const uint8_t*, int32_t, const int32_t*, int32_t) override { return true; }
  bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool DumpState(const char*, const uint8_t*, int32_t) override { return false; }
  bool DiffGameStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
  void* AllocStateBuffer(int32_t size) override { return malloc(static_cast<size_t>(size)); }
  void FreeStateBuffer(void* memory) override { free(memory); }
  bool RunFrame() override { return true; }
  bool HandleEvent(const RollbackEvent&) override { return true; }
  bool ArePlayersReady() override { return true; }
};

// After the first save and 22 advances the frames 0 to 22 have been saved, one more than the ring
// holds, so frame 0 is gone and frame 1 is the oldest left. Going back to 1 and advancing 22 times
// again reaches frame 23 and pushes the early frames out once more. Asking for frame 0 must then
// end the process instead of loading another frame's state.
TEST(RollbackSyncRing, KeepsTwentyTwoFramesAndAssertsOnAnOlderOne) {
  FrameListener listener;
  Sync ring;
  ring.Init(&listener, 0, 2);
  ring.SaveFrame();
  for (int i = 0; i < 22; ++i) ring.NextFrame();
  EXPECT_EQ(ring.FrameCount(), 22);
  ring.RestoreFrame(1);  // still in the ring
  EXPECT_EQ(ring.FrameCount(), 1);
  for (int i = 0; i < 22; ++i) ring.NextFrame();
  // In this style the child process runs the test again from its beginning up to the death
  // statement, so everything above it must come out the same each time it runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ring.RestoreFrame(0), testing::ExitedWithCode(1), "Assertion: state->frame == frame");
}

// Sessions are global, and the texts they report go to the debug console. The fixture therefore
// resets the session around each test and puts a capturing console in place of the real one, which
// the tests search for messages.
class RollbackSessionTest : public MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    Rollback_Reset();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    // The console goes back before anything else, because the capturing one is a member of the
    // fixture and the global pointer must not outlive it. The session is reset before the base
    // class clears the rooms and the loop state.
    g_DebugConsole = saved_;
    Rollback_Reset();
    MainLoopTest::TearDown();
  }
  // A controller that creates the session, and a managed mover whose step is the given body.
  void Game(std::function<void(CInstance*)> moverStep, std::initializer_list<double> createArgs) {
    // The list's values are copied because the Create event runs later, when the room starts,
    // while the array behind an initializer list may be gone once the call to Game has returned.
    std::vector<double> args(createArgs);
    const int32_t create = Code([args](CInstance*, QnObjectBase*) {
      // The number of arguments matters, not only their values: a single number creates a sync
      // test, and a second argument, even 0, asks for a real session. The two calls therefore
      // cannot be merged by passing a default.
      if (args.size() == 1) Call("rollback_create_game", {args[0]});
      else Call("rollback_create_game", {args[0], args[1]});
    });
    const int32_t step = Code([moverStep](CInstance* self, QnObjectBase*) { moverStep(self); });
    auto mover = Obj("oMover", -1, {ObjtEvent{kEventStep, kStepNormal, step}});
    // Object 1 is managed, so its instances belong to the state that the session saves, checks and
    // restores; the controller, object 0, stays outside it. In the first room the controller has
    // id 100000 and the mover 100001.
    mover.managed = true;
    StartGame({Obj("oController", -1, {ObjtEvent{kEventCreate, 0, create}}), mover});
    AddRoom({0, 1});
  }
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(RollbackSessionTest, DeterministicGamePassesTheSyncTest) {
  Game([](CInstance* self) { self->x += 1.0f; }, {2});
  testing::internal::CaptureStderr();
  // RunGame ends the game only if the loop itself has stopped. Here it stops at its limit of 8
  // frames, so the session is still there for the checks below. The frame reached is only required
  // to be past 3, as not every pass of the loop need be a frame of the session.
  RunGame(8);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("Checksum for frame"), std::string::npos) << errors;
  EXPECT_NE(debug_.text.find("Starting in local synctest mode, all events will fire twice.\n"), std::string::npos);
  EXPECT_NE(debug_.text.find("Game is running! You are player 0.\n"), std::string::npos);
  EXPECT_GT(g_RollbackSession.currentFrame, 3);
  EXPECT_EQ(g_RollbackSession.type, kRollbackSessionSyncTest);
}

TEST_F(RollbackSessionTest, StateKeptOutsideInstancesIsCaughtWithADiff) {
  // The counter lives outside the instance, so a rollback does not take it back: when a frame runs
  // again, the mover gets a higher x than the first time and the checksums differ. As a static it
  // keeps its value between repeats of the test, hence the reset below.
  static int counter = 0;
  counter = 0;
  Game([](CInstance* self) { self->x = static_cast<float>(++counter); }, {1});
  testing::internal::CaptureStderr();
  RunGame(6);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Checksum for frame"), std::string::npos) << errors;
  EXPECT_NE(debug_.text.find("============= Diff =============\n"), std::string::npos);
  EXPECT_NE(debug_.text.find("(oMover) diff in i_x:"), std::string::npos) << debug_.text;
}

TEST_F(RollbackSessionTest, CreateGameChoosesTheSessionByItsArguments) {
  struct Case {
    std::initializer_list<double> args;
    int32_t type;
    bool hasBackend;
  };
  // One argument gives the sync test whatever the number of players. With two arguments, one
  // player gets the one-player session and two ask for a networked one, which sets the type but
  // gets no back end and reports an error.
  const Case cases[] = {{{2}, kRollbackSessionSyncTest, true},
                        {{1, 0}, kRollbackSessionSinglePlayer, true},
                        {{2, 0}, kRollbackSessionNetworked, false}};
  for (const Case& c : cases) {
    Rollback_Reset();
    Error_ClearLast();
    Game([](CInstance*) {}, c.args);
    RunGame(1);
    EXPECT_EQ(g_RollbackSession.type, c.type);
    EXPECT_EQ(g_RollbackSession.backend != nullptr, c.hasBackend);
    if (!c.hasBackend) {
      EXPECT_EQ(Error_LastMessage(), "Multiplayer rollback is only supported in the velmora target.");
    }
    // Empties the room table, so that the next case's AddRoom makes room 0 again, with the same
    // instance ids.
    ResetLoop();
  }
}

TEST_F(RollbackSessionTest, CreateGameWithPlayersOutOfRangeLeavesNoSession) {
  Game([](CInstance*) {}, {1, 0});
  // One value above the range and two below it. The call is made directly, without starting the
  // game, so that what is left behind can only come from the refused create.
  for (double players : {5.0, 0.0, -1.0}) {
    Error_ClearLast();
    Call("rollback_create_game", {players});
    EXPECT_EQ(Error_LastMessage(), "rollback_create_game, number of players set to " +
                                       std::to_string(static_cast<int>(players)) + " but must be in the range 1 to 4.");
    EXPECT_FALSE(g_RollbackSession.created);
    EXPECT_EQ(g_RollbackSession.backend, nullptr);
    EXPECT_EQ(g_RollbackSession.type, kRollbackSessionNone);
    EXPECT_FALSE(RollbackMode_Active());
    EXPECT_EQ(RollbackSession_ConfirmedFrame(), -1);
  }
  // The settings are still open to change.
  Error_ClearLast();
  // This call reports an error once a session has been created, so its silence shows that the
  // refused create did not close the settings.
  Call("rollback_use_manual_start");
  EXPECT_EQ(Error_LastMessage(), "");
}

// Each allocation of a first create refused in turn: the call copes and makes the session whole,
// or fails alone and leaves no session, no avatar sprite and the settings open, as a create
// refused for its player count does.
TEST_F(RollbackSessionTest, RefusedCreateGameLeavesNoSessionAndNoAvatar) {
  Game([](CInstance*) {}, {1, 0});
  // Counts the occupied slots and not the table's length, because a deleted sprite can leave an
  // empty slot behind.
  auto liveSprites = [] {
    int32_t n = 0;
    for (int32_t i = 0; i < Sprite_Count(); ++i) n += Sprite_Get(i) != nullptr ? 1 : 0;
    return n;
  };
  const int32_t sprites = liveSprites();
  int64_t refused = 0;
  // Each round lets `refused` allocations through and refuses the next one. The loop ends with the
  // first round whose call finishes while the refusal is still waiting: that call made no more
  // allocations, so it ran undisturbed, and the checks after the loop look at its session.
  for (;; ++refused) {
    MemoryManager_RefuseOnThisThreadAfter(refused);
    try {
      Call("rollback_create_game", {2});
    } catch (...) {
    }
    // The pending state has to be read before the refusal is switched off with -1, and it has to
    // be off before the checks, whose own strings and containers allocate.
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) break;
    const std::string at = "allocation " + std::to_string(refused) + " refused";
    if (g_RollbackSession.created) {
      // It coped with the refusal: the session is whole (an avatar whose image was refused is
      // none, and no sprite is left of it).
      EXPECT_NE(g_RollbackSession.backend, nullptr) << at;
      EXPECT_EQ(g_RollbackSession.users.size(), 2u) << at;
      int32_t avatars = 0;
      for (const auto& [player, user] : g_RollbackSession.users) avatars += user.avatarSprite >= 0 ? 1 : 0;
      EXPECT_EQ(liveSprites(), sprites + avatars) << at;
      // A session that came about in spite of the refusal is dropped, so that the next round is a
      // first create again and meets the same allocations in the same order.
      Rollback_Reset();
      continue;
    }
    EXPECT_EQ(g_RollbackSession.backend, nullptr) << at;
    EXPECT_EQ(g_RollbackSession.type, kRollbackSessionNone) << at;
    EXPECT_TRUE(g_RollbackSession.users.empty()) << at;
    EXPECT_FALSE(RollbackMode_Active()) << at;
    EXPECT_EQ(liveSprites(), sprites) << at;
    Error_ClearLast();
    Call("rollback_use_manual_start");
    EXPECT_EQ(Error_LastMessage(), "") << at;
  }
  // Guards the test itself: if the refusals stopped reaching the call, the loop would end at once
  // and would have proved nothing.
  EXPECT_GT(refused, 5);
  EXPECT_TRUE(g_RollbackSession.created);
  EXPECT_EQ(g_RollbackSession.users.size(), 2u);
  EXPECT_EQ(liveSprites(), sprites + 2);
}

// A refusal while the preferences are encoded fails the call alone: the session does not use
// preferences it has none of.
TEST_F(RollbackSessionTest, RefusedUsePlayerPrefsLeavesThemUnused) {
  Game([](CInstance*) {}, {1, 0});
  QnObjectBase* prefs = QnObjectBase_Alloc(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PLAIN);
  Struct_InitPlain(prefs);
  prefs->AddStringByName("colour", "a colour with a long name", kPropEnumerable | kPropWritable);
  prefs->AddRealByName("speed", 4, kPropEnumerable | kPropWritable);
  GC_AddRoot(prefs);
  int64_t refused = 0;
  for (;; ++refused) {
    RValue arg;
    RValue_InitObject(&arg, prefs);
    // The kit's Call passes numbers only, so a struct argument has to go through the function
    // index with an argument array built by hand.
    RValue* args[1] = {&arg};
    RValue result;
    RValue_InitUndefined(&result);
    MemoryManager_RefuseOnThisThreadAfter(refused);
    try {
      Function_CallByIndex(nullptr, nullptr, result, 1, Function_FindBuiltIn("rollback_use_player_prefs"), args);
    } catch (...) {
    }
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    RValue_Free(&result);
    if (!came) break;
    // Either outcome is allowed, but the flag and the encoded preferences have to agree: when the
    // session says it uses them, they must be present. Such a success is then reset, so that the
    // next round starts without any.
    if (g_RollbackSession.usePrefs) {
      EXPECT_TRUE(g_RollbackSession.ownPrefs.present) << "allocation " << refused << " refused";
      Rollback_Reset();
    }
  }
  GC_RemoveRoot(prefs);
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(g_RollbackSession.usePrefs);
  EXPECT_TRUE(g_RollbackSession.ownPrefs.present);
}

// The player's object and layer change together or not at all.
TEST_F(RollbackSessionTest, RefusedDefinePlayerKeepsTheObjectAndLayerBefore) {
  Game([](CInstance*) {}, {1, 0});
  // Sets a known pair, object 0 on "Instances", for the refused calls to keep. The call asks for
  // object 1 and another layer, so a mixture of the old and the new pair can be told apart.
  g_RollbackSession.playerObject = 0;
  g_RollbackSession.playerLayer = "Instances";
  int64_t refused = 0;
  for (;; ++refused) {
    RValue object, layer;
    RValue_InitReal(&object, 1);
    // At 24 characters the name is longer than the in-place buffer of the usual std::string, so
    // holding it in one takes an allocation of its own, which the loop can refuse.
    RValue_InitStringCopy(&layer, "a layer with a long name");
    RValue* args[2] = {&object, &layer};
    RValue result;
    RValue_InitUndefined(&result);
    MemoryManager_RefuseOnThisThreadAfter(refused);
    try {
      Function_CallByIndex(nullptr, nullptr, result, 2, Function_FindBuiltIn("rollback_define_player"), args);
    } catch (...) {
    }
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    RValue_Free(&result);
    RValue_Free(&layer);
    if (!came) break;
    // The object tells which layer name must go with it. Object 1 with "Instances", or object 0
    // with the new name, would be a half-made change.
    const bool changed = g_RollbackSession.playerObject == 1;
    EXPECT_EQ(g_RollbackSession.playerLayer, changed ? "a layer with a long name" : "Instances")
        << "allocation " << refused << " refused";
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(g_RollbackSession.playerObject, 1);
  EXPECT_EQ(g_RollbackSession.playerLayer, "a layer with a long name");
}

TEST_F(RollbackSessionTest, LeavingResetsTheSessionOnTheNextFrame) {
  Game([](CInstance*) {}, {1, 0});
  Run_Start();
  Run_Frame();
  EXPECT_TRUE(g_RollbackSession.running);
  // Leaving from outside a frame only asks for the reset; the frame run next carries it out and
  // writes the message. The frame override goes with the session, so the loop is back to its
  // ordinary frames.
  Call("rollback_leave_game");
  Run_Frame();
  EXPECT_NE(debug_.text.find("Resetting the game state\n"), std::string::npos);
  EXPECT_EQ(g_RollbackSession.type, kRollbackSessionNone);
  EXPECT_EQ(g_RollbackSession.backend, nullptr);
  EXPECT_EQ(GetFrameOverrideRecord(), nullptr);
}

TEST_F(RollbackSessionTest, PlayersGetTheDefaultAvatarWhichGoesWithTheSession) {
  Game([](CInstance*) {}, {2});
  RunGame(1);
  std::vector<int32_t> avatars;
  for (int32_t player = 0; player < 2; ++player) {
    // Looks the player up without operator[], which would insert an empty user for a missing one
    // and hide that it was not there.
    const auto user = g_RollbackSession.users.find(player);
    ASSERT_NE(user, g_RollbackSession.users.end());
    const CSprite* avatar = Sprite_Get(user->second.avatarSprite);
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->width, 64);
    EXPECT_EQ(avatar->height, 64);
    avatars.push_back(user->second.avatarSprite);
  }
  EXPECT_NE(avatars[0], avatars[1]);
  Rollback_Reset();
  for (int32_t avatar : avatars) EXPECT_EQ(Sprite_Get(avatar), nullptr);
}

// Two managed instances overlapping in the room: through the whole session they are in no
// collision tree, their Collision events still run once each per frame, and once the game is left
// the trees hold them again.
TEST_F(RollbackSessionTest, ManagedInstancesMeetOutsideTheTreesForTheWholeGame) {
  CSprite square;
  // The box runs from 0 to 15 inclusive, so it covers all 16 pixels. The sprite and its table are
  // locals, which is why the test empties the sprite table again before it returns.
  square.width = square.height = 16;
  square.collisionKind = kCollisionKindBox;
  square.bbox = {0.0f, 0.0f, 15.0f, 15.0f};
  CSprite* table[] = {&square};
  Sprite_SetTable(table, 1);
  const int32_t create = Code([](CInstance*, QnObjectBase*) { Call("rollback_create_game", {1, 0}); });
  std::vector<std::pair<std::string, int64_t>> met;
  bool outsideTrees = true;
  auto meeting = [&](const char* who) {
    return Code([&met, &outsideTrees, who](CInstance* self, QnObjectBase* other) {
      met.emplace_back(who, g_RollbackSession.currentFrame);
      // Both sides of the meeting are checked, and the flag never goes back to true, so a single
      // event with either instance in a tree fails the test.
      outsideTrees = outsideTrees && (self->instFlags & kInstanceInTree) == 0 &&
                     (static_cast<CInstance*>(other)->instFlags & kInstanceInTree) == 0;
    });
  };
  auto managed = [](gamefile::ObjtObject o) {
    o.managed = true;
    o.spriteWord = 0;
    return o;
  };
  StartGame({Obj("oController", -1, {ObjtEvent{kEventCreate, 0, create}}),
             managed(Obj("oLeft", -1, {ObjtEvent{kEventCollision, 2, meeting("left")}})),
             managed(Obj("oRight", -1, {ObjtEvent{kEventCollision, 1, meeting("right")}}))});
  AddRoom({0, 1, 2});
  Run_Start();
  for (int frame = 0; frame < 5; ++frame) Run_Frame();
  ASSERT_TRUE(g_RollbackSession.running);
  EXPECT_TRUE(outsideTrees);
  // Counts the meetings by object and session frame. One is allowed for each pair, so an event
  // delivered twice in a frame shows as 2. The totals are then the number of frames in which each
  // side met the other, and they must match.
  std::map<std::pair<std::string, int64_t>, int> perFrame;
  for (const auto& m : met) ++perFrame[m];
  int32_t left = 0, right = 0;
  for (const auto& [key, count] : perFrame) {
    EXPECT_EQ(count, 1) << key.first << " in frame " << key.second;
    ++(key.first == "left" ? left : right);
  }
  EXPECT_GE(left, 3);
  EXPECT_EQ(left, right);

  Call("rollback_leave_game");
  Run_Frame();
  // Tree changes are queued, so they are flushed before the flags are read. The controller, object
  // 0, is left out of the count, which leaves the two managed instances.
  InstanceRTree_FlushDirty();
  int32_t inTrees = 0;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    if (i->object_index != 0 && (i->instFlags & kInstanceInTree) != 0) ++inTrees;
  }
  EXPECT_EQ(inTrees, 2);
  Sprite_SetTable(nullptr, 0);
}

// Collision events that move managed instances re-run alike when the sync test rolls frames back.
TEST_F(RollbackSessionTest, ManagedCollisionsPassTheSyncTest) {
  CSprite square;
  square.width = square.height = 16;
  square.collisionKind = kCollisionKindBox;
  square.bbox = {0.0f, 0.0f, 15.0f, 15.0f};
  CSprite* table[] = {&square};
  Sprite_SetTable(table, 1);
  const int32_t create = Code([](CInstance*, QnObjectBase*) { Call("rollback_create_game", {2}); });
  int32_t meetings = 0;
  // Every step brings the two 3 units closer (2 from the left, 1 from the right), and each
  // collision handler pushes its own instance 5 away. They keep parting and meeting for the whole
  // run, so the frames that are rolled back include some with collisions and some without.
  auto mover = [&](const char* name, int32_t other, float push, float step) {
    const int32_t onStep = Code([step](CInstance* self, QnObjectBase*) { self->SetPosition(self->x + step, self->y); });
    const int32_t onMeet = Code([&meetings, push](CInstance* self, QnObjectBase*) {
      // The counter is outside the saved state and also counts re-run frames, so only its being
      // above 0 means anything: it shows that collisions did take place.
      ++meetings;
      self->SetPosition(self->x + push, self->y);
    });
    gamefile::ObjtObject o = Obj(name, -1, {ObjtEvent{kEventStep, kStepNormal, onStep}, ObjtEvent{kEventCollision, other, onMeet}});
    o.managed = true;
    o.spriteWord = 0;
    return o;
  };
  StartGame({Obj("oController", -1, {ObjtEvent{kEventCreate, 0, create}}), mover("oLeft", 2, -5.0f, 2.0f),
             mover("oRight", 1, 5.0f, -1.0f)});
  AddRoom({0, 1, 2});
  testing::internal::CaptureStderr();
  RunGame(10);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("Checksum for frame"), std::string::npos) << errors;
  EXPECT_GT(meetings, 0);
  Sprite_SetTable(nullptr, 0);
}

// A long round in which every shot is destroyed a few frames after the previous one: each shot
// gets its Destroy and Clean Up exactly once and leaves the room, in a one-player session and in
// the sync test, which still finds every frame alike.
TEST_F(RollbackSessionTest, DestroyedManagedInstancesGetTheirEventsOnceAndLeaveTheRoom) {
  struct Case {
    const char* what;
    std::initializer_list<double> args;
  };
  const Case cases[] = {{"one-player session", {1, 0}}, {"sync test", {2}}};
  constexpr int32_t kShots = 12;
  for (const Case& c : cases) {
    Rollback_Reset();
    std::vector<double> createArgs(c.args);
    std::map<int32_t, int32_t> destroys, cleanUps;
    const int32_t create = Code([createArgs](CInstance*, QnObjectBase*) {
      if (createArgs.size() == 1) Call("rollback_create_game", {createArgs[0]});
      else Call("rollback_create_game", {createArgs[0], createArgs[1]});
    });
    // Shot k lives 3k + 4 frames; without the event flag the last one ends without Destroy.
    const int32_t step = Code([](CInstance* self, QnObjectBase*) {
      self->x += 1.0f;
      // The id gives the shot's number, since the room numbers its instances from 100000 and the
      // controller takes the first. Shot 1 is destroyed when x reaches 7, shot 2 at 10, shot 12 at
      // 40. As x belongs to the saved state, a rolled-back frame decides the same way again.
      const int32_t k = (self->id - 100000) % 100;
      if (self->x >= static_cast<float>(3 * k + 4)) CallAs(self, "instance_destroy", {-1, k == kShots ? 0.0 : 1.0});
    });
    const int32_t onDestroy = Code([&destroys](CInstance* self, QnObjectBase*) { ++destroys[self->id]; });
    const int32_t onCleanUp = Code([&cleanUps](CInstance* self, QnObjectBase*) { ++cleanUps[self->id]; });
    auto shot = Obj("oShot", -1, {ObjtEvent{kEventStep, kStepNormal, step}, ObjtEvent{kEventDestroy, 0, onDestroy},
                                  ObjtEvent{kEventCleanUp, 0, onCleanUp}});
    shot.managed = true;
    StartGame({Obj("oController", -1, {ObjtEvent{kEventCreate, 0, create}}), shot});
    AddRoom({0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    testing::internal::CaptureStderr();
    Run_Start();
    // That is 48 passes, where the last shot needs 40 steps. The rest leaves room for the
    // session's start and for the last destroyed instances to be removed.
    for (int32_t frame = 0; frame < 3 * kShots + 12; ++frame) Run_Frame();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Checksum for frame"), std::string::npos) << c.what << errors;
    EXPECT_TRUE(g_RollbackSession.running) << c.what;
    for (int32_t k = 1; k <= kShots; ++k) {
      const int32_t id = 100000 + k;
      // The counters are not rolled back, so a Destroy or Clean Up repeated by a re-run frame
      // would show as 2. A shot without an entry reads as 0, which is what the last one must have,
      // as it was destroyed without its event.
      EXPECT_EQ(destroys[id], k == kShots ? 0 : 1) << c.what << ": shot " << k;
      EXPECT_EQ(cleanUps[id], 1) << c.what << ": shot " << k;
      EXPECT_EQ(InstanceIdMap_Find(id), nullptr) << c.what << ": shot " << k;
    }
    int32_t inRoom = 0;
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) ++inRoom;
    EXPECT_EQ(inRoom, 1) << c.what;
    Run_EndGame();
    ResetLoop();
  }
}

// While the lock holds, creating, destroying and changing a managed instance are reported with the
// lock's reason; each still goes on.
TEST_F(RollbackSessionTest, TheManagedObjectLockReportsCreationDestructionAndChange) {
  g_Options.deprecatedAllowed = true;
  struct Case {
    const char* what;
    bool manualStart;  // the session never runs: the lock of the frames before the start
    int32_t eventType;
    int32_t subtype;
    std::function<void(CInstance*)> action;
    const char* message;
  };
  const Case cases[] = {
      {"create in Draw", false, kEventDraw, kDrawNormal,
       [](CInstance*) { Command_CreateInstanceDepth(1, 0, 0, 0, nullptr, nullptr); },
       "Unable to create managed object during draw or destroy event and before the rollback start event. "
       "Managed object can't be changed during the draw event"},
      {"create before the start", true, kEventStep, kStepNormal,
       [](CInstance*) { Command_CreateInstanceDepth(1, 0, 0, 0, nullptr, nullptr); },
       "Unable to create managed object during draw or destroy event and before the rollback start event. "
       "Managed object can't be changed before the game has started"},
      {"destroy in Draw", false, kEventDraw, kDrawNormal,
       [](CInstance* self) { CallAs(self, "instance_destroy"); },
       "Unable to destroy managed object during draw or destroy event and before the rollback start event."},
      {"change in Draw", false, kEventDraw, kDrawNormal,
       [](CInstance* self) { CallAs(self, "instance_change", {1, 0}); },
       "Unable to change managed object: Managed object can't be changed during the draw event"},
  };
  for (const Case& c : cases) {
    Rollback_Reset();
    Error_ClearLast();
    const bool manual = c.manualStart;
    const int32_t create = Code([manual](CInstance*, QnObjectBase*) {
      // The setting has to come before the create, which closes it. Nothing in the test starts the
      // session afterwards, so all the frames run here come before the start.
      if (manual) Call("rollback_use_manual_start");
      Call("rollback_create_game", {1, 0});
    });
    bool acted = false;
    const int32_t act = Code([&c, &acted](CInstance* self, QnObjectBase*) {
      // One flag serves all instances of the object. The create cases make another instance of
      // this same object, whose event would create a further one, and later frames would go on
      // reporting errors.
      if (acted) return;
      acted = true;
      c.action(self);
    });
    auto managed = Obj("oManaged", -1, {ObjtEvent{c.eventType, c.subtype, act}});
    managed.managed = true;
    StartGame({Obj("oController", -1, {ObjtEvent{kEventCreate, 0, create}}), managed});
    AddRoom({0, 1});
    Run_Start();
    for (int32_t frame = 0; frame < 3; ++frame) Run_Frame();
    EXPECT_TRUE(acted) << c.what;
    EXPECT_EQ(Error_LastMessage(), c.message) << c.what;
    // The event's code holds references to this case and its flag, so the game has to end before
    // the loop goes on to the next case.
    Run_EndGame();
    ResetLoop();
  }
}

// A sprite reference held by a managed instance reads the same after every load of the sync test
// as in a one-player session; an instance reference still follows its instance.
TEST_F(RollbackSessionTest, AssetReferencesOfManagedInstancesSurviveLoads) {
  // The upper 32 bits of a reference hold its kind and the lower 32 its index, here 3. The
  // instance reference below is built the same way and names id 100001, the holder itself.
  const int64_t sprite = (int64_t{0x1000001} << 32) | 3;
  const int32_t make = Code([sprite](CInstance* self, QnObjectBase*) {
    self->AddRefByName("icon", sprite, kPropEnumerable | kPropWritable | kPropConfigurable);
    self->AddRefByName("buddy", (int64_t{kRefTypeInstance} << 32) | 100001u,
                       kPropEnumerable | kPropWritable | kPropConfigurable);
  });
  const int32_t create = Code([](CInstance*, QnObjectBase*) { Call("rollback_create_game", {2}); });
  const int32_t step = Code([](CInstance* self, QnObjectBase*) { self->x += 1.0f; });
  auto holder = Obj("oHolder", -1, {ObjtEvent{kEventCreate, 0, make}, ObjtEvent{kEventStep, kStepNormal, step}});
  holder.managed = true;
  StartGame({Obj("oController", -1, {ObjtEvent{kEventCreate, 0, create}}), holder});
  AddRoom({0, 1});
  testing::internal::CaptureStderr();
  Run_Start();
  for (int32_t frame = 0; frame < 6; ++frame) Run_Frame();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("Checksum for frame"), std::string::npos) << errors;
  ASSERT_GT(g_RollbackSession.currentFrame, 3);
  // The instance is looked up by its id after the frames, not kept as a pointer from before,
  // because the session has loaded states in between. Comparing all 64 bits then shows that the
  // kind of the reference survived as well as the index.
  CInstance* i = InstanceIdMap_Find(100001);
  ASSERT_NE(i, nullptr);
  const RValue* icon = QnObjectBase_FindMemberByName(i, "icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(RValue_Kind(icon), static_cast<uint32_t>(VALUE_REF));
  EXPECT_EQ(icon->v64, sprite);
  const RValue* buddy = QnObjectBase_FindMemberByName(i, "buddy");
  ASSERT_NE(buddy, nullptr);
  EXPECT_EQ(buddy->v64, (int64_t{kRefTypeInstance} << 32) | 100001u);
}

// Leaving a game and creating the next one in the same step: the new session runs as a first one
// does, in a one-player session and in the sync test.
TEST_F(RollbackSessionTest, ARematchMadeInTheStepThatLeftTheGameStartsAsAFirstOne) {
  struct Case {
    const char* what;
    std::initializer_list<double> args;
  };
  const Case cases[] = {{"one-player session", {1, 0}}, {"sync test", {2}}};
  for (const Case& c : cases) {
    Rollback_Reset();
    debug_.text.clear();
    std::vector<double> args(c.args);
    int32_t rematches = 0;
    Game([args, &rematches](CInstance*) {
      // Waits until the first session has reached frame 3, and acts only once: the second session
      // reaches frame 3 too and would otherwise be left in its turn.
      if (rematches > 0 || g_RollbackSession.currentFrame < 3) return;
      ++rematches;
      Call("rollback_leave_game");
      if (args.size() == 1) Call("rollback_create_game", {args[0]});
      else Call("rollback_create_game", {args[0], args[1]});
    }, c.args);
    testing::internal::CaptureStderr();
    Run_Start();
    for (int32_t frame = 0; frame < 12; ++frame) Run_Frame();
    // The text is dropped, but the call is needed: it ends the capture, and only one capture of
    // stderr may be open when the next case begins its own.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rematches, 1) << c.what;
    // A create in the same step takes over from the pending leave, so the reset message of a plain
    // leave must not appear, and the frame override must still be in place.
    EXPECT_EQ(debug_.text.find("Resetting the game state"), std::string::npos) << c.what << debug_.text;
    EXPECT_TRUE(g_RollbackSession.running) << c.what;
    EXPECT_NE(g_RollbackSession.backend, nullptr) << c.what;
    EXPECT_GT(g_RollbackSession.currentFrame, 3) << c.what;
    EXPECT_NE(GetFrameOverrideRecord(), nullptr) << c.what;
    Run_EndGame();
    ResetLoop();
  }
}

TEST_F(RollbackSessionTest, ReadsBeforeTheStartAndWithoutASessionAnswerTheirDefaults) {
  Game([](CInstance*) {}, {1, 0});
  uint32_t kind = 0;
  Call("rollback_get_input", {0}, &kind);
  EXPECT_EQ(Error_LastMessage(), "Do not read player input before the game has started. Call to rollback_get_input().");
  EXPECT_EQ(RollbackSession_ConfirmedFrame(), -1);
  // The same call is made twice, around the create: before it the setting is accepted, after it
  // the call reports that it comes too late. The game is never started here, so the earlier read
  // finds no running session either.
  Call("rollback_use_manual_start");
  Call("rollback_create_game", {1, 0});
  Call("rollback_use_manual_start");
  EXPECT_EQ(Error_LastMessage(),
            "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
}

}  // namespace
}  // namespace mainloop_test
