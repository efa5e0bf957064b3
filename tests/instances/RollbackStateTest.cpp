// Saved rollback states: which instances are saved, the byte form of records and values, shared
// and cyclic structure surviving a save and load, references to unsaved instances, the load's
// matching of records to live instances, damaged input, the reference check and the sync-test
// diff.
#include <algorithm>
#include <cstring>
#include <functional>

#include "../ConsoleCapture.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/AnimCurve.h"
#include "InstanceTestKit.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "multiplayer/rollback_check.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_diff.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_session.h"

namespace instances_test {
namespace {

constexpr uint32_t kMemberFlags = 7;
// Size of one saved instance record when the instance has no members and no path. With the count
// word in front, two such instances take 4 + 2 * 194 = 392 bytes.
constexpr int32_t kFixedRecordBytes = 194;

QnObjectBase* NewStruct() {
  QnObjectBase* s = QnObjectBase_Alloc(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PLAIN);
  Struct_InitPlain(s);
  return s;
}

// The value only points at the array, so calling this twice with one array gives two members that
// share it. The tests of shared structure depend on that.
void SetArray(QnObjectBase* owner, const char* name, RefArray* array) {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_ARRAY;
  v.pRefArray = array;
  owner->AddRValueByName(name, &v, kMemberFlags);
}

// The result points at the member held by the owner itself, so an array written through it, as
// with the keys slot below, is changed for the owner too.
RValue* Member(QnObjectBase* owner, const char* name) { return QnObjectBase_FindMemberByName(owner, name); }

// Fixture for a loaded game of two objects, obj_player (0) and obj_enemy (1), with the debug
// console replaced by a capture. Tests place instances through Managed, turn them into bytes with
// Save, optionally wrap those with Frame into a whole state, and feed them back through LoadState
// or the rollback listener.
class RollbackState : public InstancesTest {
 protected:
  void SetUp() override {
    InstancesTest::SetUp();
    ASSERT_TRUE(Load({Obj("obj_player"), Obj("obj_enemy")}));
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    // The capture is a member of this fixture, so the global must stop pointing at it before the
    // fixture goes away.
    g_DebugConsole = saved_;
    for (CInstance* i : made_) {
      // Made through the room, so it also stands on a layer the room would clean up after it.
      CLayerManager::RemoveInstance(room_, i);
      room_->RemoveInstance(i);
      GC_RemoveRoot(i);
      // Once off its layer, out of the room and no longer a root, the instance joins the list of
      // the base fixture. This has to happen before the base TearDown below runs.
      instances_.push_back(i);
    }
    InstancesTest::TearDown();
  }
  // Places an instance and sets the flag that makes a save include it. The x given here doubles as
  // a marker by which a test recognises the instance's record after a load.
  CInstance* Managed(int32_t object, float x) {
    CInstance* i = Place(object);
    i->instFlags |= kRollbackManaged;
    i->x = x;
    return i;
  }
  // The instance part of a state, with its id list.
  std::vector<uint8_t> Save(std::vector<int32_t>* ids) {
    IBuffer buffer;
    int32_t* list = nullptr;
    int32_t bytes = 0, count = 0;
    EXPECT_TRUE(Rollback_SaveInstances(&buffer, &list, &bytes, &count));
    // The id list starts with its own count, and its size is given in bytes. Two instances make
    // three words: 4 * 2 + 4 = 12 bytes.
    EXPECT_EQ(bytes, 4 * count + 4);
    // Copies count + 1 words, the leading count included, so that ids can go straight back to a
    // load. The list belongs to the caller and is freed after the copy.
    ids->assign(list, list + count + 1);
    VL_FREE(list);
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.used);
  }
  void LoadState(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& ids) {
    IBuffer* buffer = IBuffer::FromBytes(bytes.data(), static_cast<int32_t>(bytes.size()), 1);
    Rollback_LoadInstances(buffer, ids.empty() ? nullptr : ids.data());
    // A load has to consume the instance part to its last byte. A reader and writer that disagree
    // about a field's size show up here even when the values compared later happen to match.
    EXPECT_EQ(buffer->position, static_cast<int32_t>(bytes.size()));
    delete buffer;
  }
  // A whole state as the listener frames it: frame, room, the instance part, no input, random state.
  std::vector<uint8_t> Frame(uint64_t frame, const std::vector<uint8_t>& instances) {
    // Eight bytes of frame number, then four of room index left at zero. The instance part
    // therefore starts at byte 12, an offset the damage cases below write to directly.
    std::vector<uint8_t> state(12);
    memcpy(state.data(), &frame, 8);
    state.insert(state.end(), instances.begin(), instances.end());
    // The random state is appended as zero bytes, since the tests using this helper need its
    // length and not its content.
    state.resize(state.size() + kRollbackRandomStateBytes);
    return state;
  }

  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
  // Instances created by a load rather than by Place. A test that finds one adds it here so that
  // TearDown can take it out of the room.
  std::vector<CInstance*> made_;
};

TEST_F(RollbackState, OnlyLiveManagedInstancesAreSavedInRoomOrder) {
  CInstance* a = Managed(0, 1);
  Place(1);  // not managed
  CInstance* gone = Managed(1, 2);
  gone->instFlags |= kInstanceDestroyed;
  CInstance* deferred = Managed(1, 3);
  // An instance whose destruction was put off during a rollback is still standing, yet a save
  // leaves it out just like a destroyed one.
  deferred->instFlags |= kRollbackDestroyedInRollback;
  CInstance* b = Managed(1, 4);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> bytes = Save(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, a->id, b->id}));
  // Neither has members or a path: count word plus two fixed records.
  EXPECT_EQ(bytes.size(), 4u + 2u * kFixedRecordBytes);
  int32_t n = 0;
  memcpy(&n, bytes.data(), 4);
  EXPECT_EQ(n, 2);
  float x = 0;
  // In a record x lies at offset 60. The first record follows the 4-byte count word, so its x is
  // read from byte 64.
  memcpy(&x, bytes.data() + 4 + 60, 4);
  EXPECT_EQ(x, 1.0f);
}

TEST_F(RollbackState, ReferencesToUnsavedInstancesBecomeUndefinedAndSavingIsRepeatable) {
  CInstance* a = Managed(0, 0);
  CInstance* b = Managed(1, 0);
  CInstance* outside = Place(1);
  // A reference packs its type into the upper 32 bits and the instance id into the lower 32. The
  // cast to unsigned keeps a negative id from spreading its sign bits over the type.
  a->AddRefByName("friend", (int64_t{kRefTypeInstance} << 32) | static_cast<uint32_t>(b->id), kMemberFlags);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> first = Save(&ids);
  const size_t withFriend = first.size();
  // Saving must not change what it saves: a second pass over the same game has to give identical
  // bytes, or two peers' states could not be compared.
  EXPECT_EQ(first, Save(&ids));
  // The same member now names an instance without the managed flag. The id list does not contain
  // it, so the state has no position to write for it.
  a->AddRefByName("friend", (int64_t{kRefTypeInstance} << 32) | static_cast<uint32_t>(outside->id), kMemberFlags);
  const std::vector<uint8_t> second = Save(&ids);
  // Kind word and position, against the kind word of undefined alone.
  EXPECT_EQ(withFriend - second.size(), 4u);
}

TEST_F(RollbackState, LoadRestoresFieldsAndRebuildsSharedAndCyclicValues) {
  CInstance* a = Managed(0, 10);
  CInstance* b = Managed(1, 20);
  b->alarm[3] = 7;
  RefArray* shared = Array_Create();
  SetArray(a, "left", shared);
  SetArray(a, "right", shared);
  QnObjectBase* loop = NewStruct();
  // The struct holds itself. The save can only end if it recognises an object it has already
  // written and refers back to it.
  loop->AddObjectByName("self", loop, kMemberFlags);
  loop->AddStringByName("name", "ring", kMemberFlags);
  a->AddObjectByName("loop", loop, kMemberFlags);
  a->AddObjectByName("target", b, kMemberFlags);
  a->AddRefByName("ref", (int64_t{kRefTypeInstance} << 32) | static_cast<uint32_t>(b->id), kMemberFlags);
  // A value of 2 to the 40th needs more than 32 bits, so a save or load that narrowed the number
  // would lose it.
  a->AddInt64ByName("big", int64_t{1} << 40, kMemberFlags);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> state = Save(&ids);

  a->x = 99;
  b->alarm[3] = -1;
  // Both members are overwritten with plain numbers, so the array and the struct checked below can
  // only have come from the state.
  a->AddRealByName("left", 1, kMemberFlags);
  a->AddRealByName("loop", 2, kMemberFlags);
  LoadState(state, ids);
  EXPECT_TRUE(debug_.Take().empty());
  EXPECT_EQ(a->x, 10.0f);
  EXPECT_EQ(b->alarm[3], 7);
  RValue* left = Member(a, "left");
  RValue* right = Member(a, "right");
  ASSERT_EQ(left->kind & kValueKindMask, VALUE_ARRAY);
  // Equal pointers show that the array was rebuilt once and shared. Two arrays with equal content
  // would fail here.
  EXPECT_EQ(left->pRefArray, right->pRefArray);
  RValue* loaded = Member(a, "loop");
  ASSERT_EQ(loaded->kind & kValueKindMask, VALUE_OBJECT);
  EXPECT_NE(loaded->pObj, loop);  // structs are made anew
  EXPECT_STREQ(loaded->pObj->className, "___struct___");
  // The cycle must close on the new struct. Pointing back at the old one would mix restored data
  // with data from before the load.
  EXPECT_EQ(Member(loaded->pObj, "self")->pObj, loaded->pObj);
  EXPECT_STREQ(Member(loaded->pObj, "name")->pRefString->text, "ring");
  EXPECT_EQ(Member(a, "target")->pObj, b);
  EXPECT_EQ(Member(a, "ref")->v64 & 0xFFFFFFFF, static_cast<uint32_t>(b->id));
  EXPECT_EQ(Member(a, "big")->v64, int64_t{1} << 40);
}

TEST_F(RollbackState, AnimationCurvesInMembersComeBackWithTheirChannelsAndPoints) {
  CInstance* a = Managed(0, 0);
  CAnimCurve* curve = CAnimCurveManager::CreateCurve();
  curve->name = "swing";
  curve->hasName = true;
  auto* channel = new CAnimCurveChannel;
  channel->name = "x";
  channel->type = kAnimCurveTypeBezier;
  channel->iterations = 8;
  for (float at : {0.0f, 1.0f}) {
    auto* point = new CCurvePoint;
    point->posx = at;
    point->value = at * 10;
    point->outX = 0.25f;
    channel->points.push_back(point);
    // The point was stored in the channel's vector directly, so the collector has to be told of
    // the new link by hand. The same goes for the channel in the curve below.
    GC_WriteBarrier(channel, point);
  }
  curve->channels.push_back(channel);
  GC_WriteBarrier(curve, channel);
  a->AddObjectByName("curve", curve, kMemberFlags);
  // This point is reachable both through the curve and by itself, which makes the state carry a
  // curve point as a member value of its own.
  a->AddObjectByName("lone", channel->points[1], kMemberFlags);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> state = Save(&ids);
  const int32_t before = CAnimCurveManager::LiveCount();
  a->AddRealByName("curve", 0, kMemberFlags);
  LoadState(state, ids);
  EXPECT_TRUE(debug_.Take().empty());
  RValue* loaded = Member(a, "curve");
  ASSERT_EQ(loaded->kind & kValueKindMask, VALUE_OBJECT);
  ASSERT_EQ(loaded->pObj->objectKind, kObjectKindAnimCurve);
  auto* back = static_cast<CAnimCurve*>(loaded->pObj);
  EXPECT_NE(back, curve);  // a new curve in its own table slot
  // Overwriting the member did not take the old curve out of the manager's table, so the count
  // rises by exactly the one curve the load created.
  EXPECT_EQ(CAnimCurveManager::LiveCount(), before + 1);
  EXPECT_EQ(CAnimCurveManager::GetCurve(back->index), back);
  EXPECT_EQ(back->name, "swing");
  ASSERT_EQ(back->channels.size(), 1u);
  const CAnimCurveChannel* c = back->channels[0];
  EXPECT_EQ(c->name, "x");
  EXPECT_EQ(c->type, kAnimCurveTypeBezier);
  EXPECT_EQ(c->iterations, 8);
  ASSERT_EQ(c->points.size(), 2u);
  EXPECT_EQ(c->points[1]->value, 10.0f);
  EXPECT_EQ(c->points[1]->outX, 0.25f);
  RValue* lone = Member(a, "lone");
  ASSERT_EQ(lone->pObj->objectKind, kObjectKindCurvePoint);
  EXPECT_EQ(static_cast<CCurvePoint*>(lone->pObj)->posx, 1.0f);
  // A channel count larger than the state is refused before anything is made.
  std::vector<uint8_t> damaged = state;
  const std::vector<uint8_t> name = {'s', 'w', 'i', 'n', 'g', 0};
  auto at = std::search(damaged.begin(), damaged.end(), name.begin(), name.end());
  ASSERT_NE(at, damaged.end());
  const int32_t huge = 1 << 28;
  // The name and its terminator take 6 bytes and the channel count follows directly, so the write
  // at offset 6 replaces the count of 1 with 268435456.
  memcpy(&*(at + 6), &huge, 4);
  IBuffer* buffer = IBuffer::FromBytes(damaged.data(), static_cast<int32_t>(damaged.size()), 1);
  EXPECT_FALSE(Rollback_LoadInstances(buffer, ids.data()));
  delete buffer;
  EXPECT_NE(Error_LastMessage().find("invalid curve channel count"), std::string::npos) << Error_LastMessage();
  // Still one more than before the first load: the refused state left no half-built curve in the
  // table.
  EXPECT_EQ(CAnimCurveManager::LiveCount(), before + 1);
  // Both curves sit in the manager's table, which outlives this test's members, so they are
  // removed explicitly.
  CAnimCurveManager::Remove(curve);
  CAnimCurveManager::Remove(back);
}

TEST_F(RollbackState, LoadDestroysInstancesTheStateLacksAndRemakesMissingOnes) {
  CInstance* kept = Managed(0, 5);
  CInstance* lost = Managed(1, 6);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> state = Save(&ids);
  CInstance* later = Managed(1, 7);
  CInstance* stays = Managed(1, 8);
  stays->instFlags |= kRollbackDestroyedInRollback;
  // The state lacks this instance as well, but its destruction is already deferred, with the
  // rollback frame equal to its recorded frame. The load must leave it standing, unlike the one
  // made just before it.
  stays->deferred_destroy_frame = 3;
  SetRollbackFrame(3);
  // Taken out of the room and marked destroyed, the instance can no longer be matched to its
  // record, so the load has to create a replacement.
  room_->RemoveInstance(lost);
  lost->instFlags |= kInstanceDestroyed;

  LoadState(state, ids);
  EXPECT_NE(later->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(stays->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(kept->x, 5.0f);
  // The lost one's record went into a new instance, with the recorded object.
  CInstance* remade = nullptr;
  WithIterator it(kTargetAll, nullptr, nullptr, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    auto* i = static_cast<CInstance*>(o);
    // Whatever is none of the four instances known to the test must be the one the load created.
    if (i != kept && i != later && i != stays && i != lost) remade = i;
  }
  ASSERT_NE(remade, nullptr);
  made_.push_back(remade);
  EXPECT_EQ(remade->object_index, 1);
  EXPECT_EQ(remade->x, 6.0f);
  // The rollback frame is global and would otherwise carry over into later tests.
  SetRollbackFrame(0);
}

// What a load could change: positions, a member, the instances standing, frame and random state.
struct GameSnapshot {
  std::vector<float> xs;
  std::vector<uint32_t> flags;
  double hp = 0;
  int64_t frame = 0, rollbackFrame = 0;
  RandomState random{};
  // Positions and hp are compared exactly, without a tolerance, because a refused load may not
  // alter them even slightly. The random state is compared as raw bytes.
  bool operator==(const GameSnapshot& o) const {
    return xs == o.xs && flags == o.flags && hp == o.hp && frame == o.frame && rollbackFrame == o.rollbackFrame &&
           memcmp(&random, &o.random, sizeof random) == 0;
  }
};

TEST_F(RollbackState, EveryCutOfASavedStateIsRefusedAndChangesNothing) {
  CInstance* a = Managed(0, 10);
  CInstance* b = Managed(1, 20);
  a->AddRealByName("hp", 3, kMemberFlags);
  a->AddStringByName("name", "ring", kMemberFlags);
  RefArray* shared = Array_Create();
  SetArray(a, "left", shared);
  SetArray(b, "right", shared);
  g_RollbackSession.currentFrame = 7;
  uint8_t* saved = nullptr;
  int32_t* savedIds = nullptr;
  int32_t size = 0, idsSize = 0;
  ASSERT_TRUE(Rollback_Listener()->WriteState(&saved, &size, &savedIds, &idsSize));
  const std::vector<uint8_t> state(saved, saved + size);
  // The listener reports the list's size in bytes, so dividing by 4 gives the number of words, the
  // leading count included.
  const std::vector<int32_t> ids(savedIds, savedIds + idsSize / 4);
  VL_FREE(saved);
  VL_FREE(savedIds);

  // The game moves on: a load would move a back, restore hp, and destroy the newcomer.
  a->x = 99;
  a->AddRealByName("hp", 1, kMemberFlags);
  CInstance* newcomer = Managed(1, 30);
  // The session frame is moved from the saved 7 to 9, so a load that restored the frame before
  // noticing the damage would be caught.
  g_RollbackSession.currentFrame = 9;
  SetRollbackFrame(9);
  Random_SetSeed(1234);
  auto snapshot = [&] {
    GameSnapshot g;
    for (CInstance* i : {a, b, newcomer}) {
      g.xs.push_back(i->x);
      g.flags.push_back(i->instFlags);
    }
    g.hp = Member(a, "hp")->val;
    g.frame = g_RollbackSession.currentFrame;
    g.rollbackFrame = GetRollbackFrame();
    Random_GetState(&g.random);
    return g;
  };
  const GameSnapshot before = snapshot();
  // The random state closes the saved bytes, so the records end that many bytes before the end.
  // Cuts beyond this point leave the instance part whole, and the loader alone would have nothing
  // to refuse.
  const size_t recordsEnd = state.size() - kRollbackRandomStateBytes;  // no input block here
  for (size_t cut = 0; cut < state.size(); ++cut) {
    Error_ClearLast();
    EXPECT_FALSE(Rollback_Listener()->ReadState(state.data(), static_cast<int32_t>(cut), ids.data(), idsSize)) << cut;
    // A search from the back limited to position 0 finds the text only at the very start, which
    // makes this a prefix test.
    EXPECT_EQ(Error_LastMessage().rfind("Damaged rollback state not loaded: ", 0), 0u) << cut;
    // The instance part alone, cut inside the records, is refused by the loader too.
    if (cut > static_cast<size_t>(kRollbackFrameAndRoomBytes) && cut < recordsEnd) {
      Error_ClearLast();
      IBuffer* part = IBuffer::FromBytes(state.data() + kRollbackFrameAndRoomBytes,
                                         static_cast<int32_t>(cut) - kRollbackFrameAndRoomBytes, 1);
      EXPECT_FALSE(Rollback_LoadInstances(part, ids.data())) << cut;
      EXPECT_FALSE(Error_LastMessage().empty()) << cut;
      delete part;
    }
    // Stops at the first cut that changes anything, since every later comparison would run against
    // a game already altered.
    ASSERT_TRUE(snapshot() == before) << "cut at " << cut << " of " << state.size();
  }

  // The uncut state must load without a message. This shows that the refusals above came from the
  // cuts and not from a state that could never load.
  Error_ClearLast();
  EXPECT_TRUE(Rollback_Listener()->ReadState(state.data(), static_cast<int32_t>(state.size()), ids.data(), idsSize));
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(a->x, 10.0f);
  EXPECT_EQ(Member(a, "hp")->val, 3.0);
  EXPECT_NE(newcomer->instFlags & kInstanceDestroyed, 0u);
  EXPECT_EQ(g_RollbackSession.currentFrame, 7);
  SetRollbackFrame(0);
  g_RollbackSession.currentFrame = 0;
}

TEST_F(RollbackState, DamagedStatesAreRefusedWithTheirFault) {
  CInstance* a = Managed(0, 10);
  RefArray* shared = Array_Create();
  SetArray(a, "left", shared);
  SetArray(a, "right", shared);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> state = Frame(7, Save(&ids));
  // The second member's array, after its name: kind word 2, then KnownObject and RefID 0.
  const std::vector<uint8_t> known = {0, 2, 0, 0, 0, kRollbackKnownObject, 0, 0, 0, 0};
  // The added 1 steps over the name's terminator onto the kind word. The reference kind is then at
  // knownAt + 4 and the low byte of the RefID at knownAt + 5. If the pattern is missing, the
  // result is one past the size and the check below fails.
  const size_t knownAt =
      static_cast<size_t>(std::search(state.begin(), state.end(), known.begin(), known.end()) - state.begin()) + 1;
  ASSERT_LT(knownAt, state.size());
  struct Case {
    const char* fault;
    std::function<void(std::vector<uint8_t>&, std::vector<int32_t>&)> damage;
  };
  // Each case damages a copy of the valid state or its id list and names the text expected in the
  // error. Byte 12 is the low byte of the record count, so setting it to 0x7F makes a state with
  // one record claim 127. A list of just {1} promises an id it does not hold.
  const Case cases[] = {
      {"bytes follow the records", [](auto& s, auto&) { s.push_back(0); }},
      {"records where its id list names 2", [](auto&, auto& list) { list = {2, list[1], list[1]}; }},
      {"instance-id list of 4 bytes", [](auto&, auto& list) { list = {1}; }},
      {"invalid instance record count", [](auto& s, auto&) { s[12] = 0x7F; }},
      {"invalid ReferenceKind 9", [&](auto& s, auto&) { s[knownAt + 4] = 9; }},
      {"RefID 5 introduced nowhere before", [&](auto& s, auto&) { s[knownAt + 5] = 5; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = state;
    std::vector<int32_t> list = ids;
    c.damage(damaged, list);
    Error_ClearLast();
    // The state holds 10 for x. Finding 99 afterwards proves the fault was noticed before any
    // field was written.
    a->x = 99;
    EXPECT_FALSE(Rollback_Listener()->ReadState(damaged.data(), static_cast<int32_t>(damaged.size()), list.data(),
                                                static_cast<int32_t>(list.size() * 4)));
    EXPECT_NE(Error_LastMessage().find(c.fault), std::string::npos) << Error_LastMessage();
    EXPECT_EQ(a->x, 99.0f) << c.fault;
  }
  // Without an id list the state names the room to switch to: one that does not exist is refused.
  std::vector<uint8_t> elsewhere = state;
  const int32_t missingRoom = 1 << 30;
  // The room index sits at byte 8, right after the frame number. The value 1 << 30 is the
  // 1073741824 expected in the message.
  memcpy(elsewhere.data() + 8, &missingRoom, 4);
  EXPECT_FALSE(Rollback_Listener()->ReadState(elsewhere.data(), static_cast<int32_t>(elsewhere.size()), nullptr, 0));
  EXPECT_NE(Error_LastMessage().find("room 1073741824 does not exist"), std::string::npos) << Error_LastMessage();
  EXPECT_EQ(a->instFlags & kInstanceDestroyed, 0u);
  g_RollbackSession.currentFrame = 0;
}

TEST_F(RollbackState, PreferencesValuesKeepReferenceIndexesAndStructure) {
  QnObjectBase* prefs = NewStruct();
  // In an instance state a reference to an unsaved instance turns into undefined. A value encoded
  // on its own has no id list to check against, so the number 12345 must come back unchanged.
  prefs->AddRefByName("who", (int64_t{kRefTypeInstance} << 32) | 12345u, kMemberFlags);
  prefs->AddBoolByName("muted", 1, kMemberFlags);
  RefArray* keys = Array_Create();
  keys->ownerStamp = g_ArrayOwnerStamp;
  SetArray(prefs, "keys", keys);
  RValue* slot = Member(prefs, "keys");
  RValue three;
  RValue_InitReal(&three, 3);
  // Writing to index 1 and then index 2 grows the array to length 3, with index 0 never assigned.
  // The length is checked after decoding.
  Array_SetElement(slot, &three, nullptr, 1);
  Array_SetElement(slot, slot, nullptr, 2);  // the array holds itself
  RValue value;
  RValue_InitObject(&value, prefs);
  const std::vector<uint8_t> bytes = Rollback_EncodeValue(&value);
  RValue back;
  Rollback_DecodeValue(bytes.data(), bytes.size(), &back);
  ASSERT_EQ(back.kind & kValueKindMask, VALUE_OBJECT);
  EXPECT_EQ(Member(back.pObj, "who")->v64, (int64_t{kRefTypeInstance} << 32) | 12345u);
  EXPECT_EQ(Member(back.pObj, "muted")->kind & kValueKindMask, VALUE_BOOL);
  RefArray* array = Member(back.pObj, "keys")->pRefArray;
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->length, 3);
  EXPECT_EQ(array->items[1].val, 3.0);
  // The inner reference must lead to the decoded array itself, not to a copy or to the original.
  EXPECT_EQ(array->items[2].pRefArray, array);
  RValue_Free(&back);
  RValue_Free(&value);
}

TEST_F(RollbackState, DamagedValuesAreReportedAndNeverReadPastTheBlock) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
    bool undefinedAfter;
  };
  // Each block begins with a 4-byte little-endian kind word. In the first two cases the next byte
  // is the reference kind: 9 is unknown, while 1 refers back to RefID 4 although nothing was
  // decoded before it. The last case expects an empty message, so the oversized array length goes
  // without a report.
  const Case cases[] = {
      {{0x02, 0, 0, 0, 9}, "Invalid ReferenceKind 9 (malformed input?).", false},
      {{0x02, 0, 0, 0, 1, 4, 0, 0, 0}, "RefID 4 has no object (malformed input?).", false},
      // A vec3 carries no payload in a state: it reads back undefined, not as a vec3 of nothing.
      {{0x04, 0, 0, 0}, "Invalid RValue in deserialisation.", true},
      {{0x06, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "No idea how to create OBJECT_KIND=20.", false},
      // An array announcing two billion elements in nine bytes.
      {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "", false},
  };
  for (const Case& c : cases) {
    Error_ClearLast();
    RValue out;
    Rollback_DecodeValue(c.bytes.data(), c.bytes.size(), &out);
    EXPECT_EQ(Error_LastMessage(), c.message);
    if (c.undefinedAfter) {
      EXPECT_EQ(out.kind & kValueKindMask, VALUE_UNDEFINED);
    }
    RValue_Free(&out);
  }
}

TEST_F(RollbackState, ReferenceCheckWarnsOncePerForeignReference) {
  CInstance* a = Managed(0, 0);
  a->instFlags |= kInstancePersistent;
  CInstance* b = Managed(1, 0);
  // Placed without the managed flag, which is enough for a reference to it to count as foreign.
  // The reference to b, which has the flag, gives no warning.
  CInstance* elsewhere = Place(1);
  QnObjectBase* outer = NewStruct();
  QnObjectBase* inner = NewStruct();
  inner->AddRefByName("deep_ref", (int64_t{kRefTypeInstance} << 32) | static_cast<uint32_t>(elsewhere->id), kMemberFlags);
  inner->AddRefByName("fine_ref", (int64_t{kRefTypeInstance} << 32) | static_cast<uint32_t>(b->id), kMemberFlags);
  outer->AddObjectByName("inner", inner, kMemberFlags);
  a->AddObjectByName("outer", outer, kMemberFlags);
  // The same struct hangs under two names, so the check reaches deep_ref by two paths. Only one
  // warning may appear, although the bad reference is nested two structs deep.
  a->AddObjectByName("again", outer, kMemberFlags);
  b->AddRefByName("not_checked", int64_t{999}, kMemberFlags);  // b is not persistent
  Rollback_CheckReferences();
  EXPECT_EQ(debug_.Take(),
            "Warning! Object referenced in variable 'deep_ref' does not exist in the current room. Likely caused by "
            "creating the object in a different room. This reference will be replaced with 'undefined' in Rollback "
            "state.\n");
}

TEST_F(RollbackState, DiffNamesTheFieldsThatDiffer) {
  CInstance* a = Managed(0, 10);
  a->AddRealByName("hp", 1.0, kMemberFlags);
  std::vector<int32_t> ids;
  const std::vector<uint8_t> base = Frame(7, Save(&ids));
  // Comparing a state with itself still prints the frame lines and the byte position where reading
  // ended, which is the full size. No field is named in between.
  RollbackStateDiff().Diff(base.data(), static_cast<int32_t>(base.size()), base.data(), static_cast<int32_t>(base.size()));
  EXPECT_EQ(debug_.Take(), "============= Diff =============\nDiff at byte position " + std::to_string(base.size()) +
                               "\n=========== End Diff ===========\n");

  a->x = 11;
  // Neighbouring 32-bit floats just above 1 are about 0.00000012 apart, so a difference of
  // 0.00000001 rounds away and hp must not be listed.
  a->AddRealByName("hp", 1.00000001, kMemberFlags);  // the same 32-bit float: no line
  const std::vector<uint8_t> rollback = Frame(7, Save(&ids));
  RollbackStateDiff().Diff(base.data(), static_cast<int32_t>(base.size()), rollback.data(),
                           static_cast<int32_t>(rollback.size()));
  const std::string text = debug_.Take();
  EXPECT_NE(text.find("Instance 0 (obj_player) diff in i_x: 10.000000 11.000000\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("varMap"), std::string::npos) << text;

  Managed(1, 0);
  // Both header values now differ from the base: frame 8 against 7 and two managed instances
  // against one. Each must get its own line.
  const std::vector<uint8_t> more = Frame(8, Save(&ids));
  RollbackStateDiff().Diff(base.data(), static_cast<int32_t>(base.size()), more.data(), static_cast<int32_t>(more.size()));
  const std::string counts = debug_.Take();
  EXPECT_NE(counts.find("Diff in current frame: base: 7 rollback: 8\n"), std::string::npos) << counts;
  EXPECT_NE(counts.find("Diff in number of instances: 1 != 2\n"), std::string::npos) << counts;
}

}  // namespace
}  // namespace instances_test
