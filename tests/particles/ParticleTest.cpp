// Particle systems as scripts and rooms use them: system ids and lookups, emitters streaming,
// bursting and waiting, ageing and spawning, the built-in effects, particle system assets from
// scripts and from the game file, room changes, and the particle-element layer built-ins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "builtins/BuiltinTestKit.h"
#include "tools/gamefile/FxSoundChunkWriters.h"

namespace {

// Fixture for the whole suite. GoogleTest builds a new object for each test, so the members start
// fresh, but particle systems, types, assets, layers, game speed, consoles and the last error are
// process-wide. SetUp resets those and points the globals at this object's room and consoles;
// TearDown must undo that before the members die, or the globals would be left pointing into a
// destroyed object.
class Particles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built-ins have to be registered before Call can find one by its name.
    InitVLSFunctions();
    CLayerManager::Init();
    LayerFunctions_Reset();
    Particle_Reset();
    ParticleAssets_Reset();
    // With a set speed and a measured rate of 30, Effect_TimeScale answers 1, so effect lifetimes
    // counted in steps are not stretched. The time scale test changes both values, which is why
    // they are set again for each test.
    GameSpeed_SetFPS(30);
    g_FrameState.fps = 30;
    Error_ClearLast();
    // The consoles in place before the test are kept so TearDown can put them back; until then all
    // output lands in debug_ and release_, where tests can take and count it.
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug_;
    g_ReleaseConsole = &release_;
    // Systems put themselves on layers of the current room, so a room must be set before a test
    // creates one. Tests that switch to a local room have to switch back before that room goes out
    // of scope.
    CurrentRoom = &room_;
  }
  // Systems go first, while the room and its layers still exist; then the destroys the layer
  // manager put off, then the layers. CurrentRoom is cleared only after that, since the earlier
  // steps may still work on the room.
  void TearDown() override {
    Particle_Reset();
    ParticleAssets_Reset();
    CLayerManager::FlushDeferredDestroys(&room_);
    CLayerManager::CleanUpRoomLayers(&room_);
    CurrentRoom = nullptr;
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
    Error_ClearLast();
  }

  // Runs a built-in with reals and texts as a script passes them.
  struct Arg {
    // Chooses which of the two values below is meant: s when true, d when false.
    bool text;
    double d;
    const char* s;
    Arg(double v) : text(false), d(v), s(nullptr) {}  // NOLINT: a script number
    // Not redundant beside the double constructor: a literal 0 converts equally well to double and
    // to a null const char*, so without an exact int match a call such as {0} would be ambiguous.
    Arg(int v) : text(false), d(v), s(nullptr) {}     // NOLINT
    Arg(const char* t) : text(true), d(0), s(t) {}    // NOLINT: a script string
  };
  // The returned reference points into call_, which the next Call replaces. A result must
  // therefore be read, or its id taken out, before another built-in is run through this helper;
  // Real and Index do so at once.
  RValue& Call(const char* name, std::initializer_list<Arg> args) {
    call_ = std::make_unique<BuiltinCall>();
    for (const Arg& a : args) {
      if (a.text) call_->Text(a.s);
      else call_->Real(a.d);
    }
    return call_->RunByName(name);
  }
  double Real(const char* name, std::initializer_list<Arg> args) { return RValue_ToReal(&Call(name, args)); }
  // Takes the id out of a returned reference and drops its type tag. The kind is not checked, so
  // this suits built-ins that answer a reference; plain numbers go through Real.
  int32_t Index(const char* name, std::initializer_list<Arg> args) { return RefValue_IndexOf(Call(name, args).v64); }

  // Runs update passes alone, without any script event or drawing between them, so n is exactly
  // the number of times the particles age.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) ParticleSystem_UpdateAll();
  }
  // A system with one streaming emitter of a type living `life` steps.
  void StreamSetup(int32_t* sys, int32_t* em, int32_t* type) {
    *sys = Index("part_system_create", {});
    *em = Index("part_emitter_create", {*sys});
    *type = Index("part_type_create", {});
  }
  // The search goes on one character after the last hit, not after its end, so overlapping matches
  // count too. The messages searched for here cannot overlap themselves, so the result is the
  // number of reports.
  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  CRoom room_;
  // Owns the arguments and result of the last built-in run, which keeps the reference returned by
  // Call valid until the next one.
  std::unique_ptr<BuiltinCall> call_;
  TestConsoleCapture debug_, release_;
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
};

// ---- Systems ------------------------------------------------------------------------------------

TEST_F(Particles, ScriptSystemsReuseTheFirstFreeIdAndAnOldReferenceQuietlyStopsExisting) {
  RValue& made = Call("part_system_create", {});
  EXPECT_EQ(made.kind, static_cast<uint32_t>(VALUE_REF));
  // The first script system has id 0, wrapped in a reference that carries the instance type. The
  // built-ins below take the plain number 0 for the same system.
  EXPECT_EQ(made.v64, RefValue_Make(kRefTypeParticleSystemInstance, 0));
  EXPECT_EQ(Real("part_system_exists", {0}), 1);
  Call("part_system_destroy", {0});
  // Cleared here so that the empty message expected below speaks for part_system_exists alone and
  // not for the destroy.
  Error_ClearLast();
  auto call = std::make_unique<BuiltinCall>();
  // Asks with a typed reference to the destroyed system. It has to be done before the next create,
  // which hands out id 0 again and would make the same reference valid.
  call->Ref(kRefTypeParticleSystemInstance, 0);
  EXPECT_EQ(RValue_ToReal(&call->RunByName("part_system_exists")), 0);
  EXPECT_EQ(Error_LastMessage(), "");
  EXPECT_EQ(Index("part_system_create", {}), 0);
  // A new persistent system sits on a dynamic layer at depth 0 of the room.
  CLayer* layer = CLayerManager::GetLayerFromID(&room_, static_cast<int32_t>(Real("part_system_get_layer", {0})));
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->dynamic);
  EXPECT_EQ(layer->depth, 0);
}

TEST_F(Particles, SortedIdsAreFoundThroughInsertsAndRemovalsAndBadExplicitIdsAreRefused) {
  const int32_t ids[] = {0x800005, 0x800001, 0x800007, 0x800003, 0x800000, 0x800006, 0x800002, 0x800004};
  // The order is shuffled so that inserts land at the end (0x800007), at the front (0x800001,
  // 0x800000) and between others (0x800003), which exercises each way of shifting the sorted part.
  for (int32_t id : ids) ASSERT_EQ(ParticleSystem_Create(-1, false, nullptr, id), id);
  EXPECT_EQ(g_Particles.sortedCapacity, 8);
  // Leaves 0x800004 and 0x800005, the two in the middle of the sorted ids, so entries on both
  // sides of them have to close up correctly.
  for (int32_t id : {0x800001, 0x800006, 0x800003, 0x800000, 0x800007, 0x800002}) ParticleSystem_Destroy(id);
  // Two entries left are a quarter of the room: the part shrinks by half.
  EXPECT_EQ(g_Particles.sortedCapacity, 4);
  for (int32_t id : {0x800004, 0x800005}) EXPECT_EQ(ParticleSystem_Get(id)->id, id);
  EXPECT_EQ(ParticleSystem_Get(0x800006), nullptr);
  // Script ids never meet file ids; an id the lookup could not find, or one in use, is refused.
  EXPECT_EQ(ParticleSystem_Create(-1, true, nullptr, -1), 0);
  // Id 5 is free, but script ids are slots from 0 up and only slot 0 is taken so far. The next
  // line asks for 0x800004, which still runs.
  EXPECT_EQ(ParticleSystem_Create(-1, true, nullptr, 5), -1);
  EXPECT_EQ(ParticleSystem_Create(-1, true, nullptr, 0x800004), -1);
  // The two file systems left and script system 0; the refused creations added nothing.
  EXPECT_EQ(ParticleSystem_SlotCount(), 3);
}

TEST_F(Particles, DepthChangesQueueOnceAndMoveTheSystemAtTheFlush) {
  const int32_t sys = Index("part_system_create", {});
  // Remembered to show that the request alone moves nothing; the system changes layers at the
  // flush.
  const int32_t before = ParticleSystem_GetLayer(sys);
  Call("part_system_depth", {sys, 100});
  Call("part_system_depth", {sys, 120});
  // Two requests for one system leave one queue entry, and the later depth, 120, is the one
  // applied by the flush.
  EXPECT_EQ(g_Particles.pendingDepth.size(), 1u);
  EXPECT_EQ(ParticleSystem_GetLayer(sys), before);
  ParticleSystem_FlushDepths();
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, ParticleSystem_GetLayer(sys))->depth, 120);
  // Clearing moves it back to depth 0 and forgets the depth.
  Call("part_system_clear", {sys});
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, ParticleSystem_GetLayer(sys))->depth, 0);
  EXPECT_EQ(ParticleSystem_Get(sys)->depth, 0.0f);
}

TEST_F(Particles, RoomChangeKeepsPersistentSystemsOnTheirNamedLayersAndEndsTheOthers) {
  // A named room layer at depth 100. Both name and depth are looked for again in the next room.
  CLayer* own = CLayerManager::AddLayer(&room_, 100, "Effects", kLayerTypeRoom);
  // The second argument is persistence: this system is to survive the room change, while the one
  // below is to end with the room.
  const int32_t kept = ParticleSystem_CreateOnLayer(own->id, true, -1);
  const int32_t gone = ParticleSystem_CreateOnLayer(own->id, false, -1);
  // Taken now because the system is gone after RoomEnd, and the element can then be found by its
  // own id alone.
  const int32_t goneElement = ParticleSystem_Get(gone)->elementId;
  ParticleSystem_RoomEnd();
  EXPECT_FALSE(ParticleSystem_Exists(gone));
  // The room's own element stays, detached from the ended system.
  auto* e = static_cast<CLayerParticleElement*>(CLayerManager::GetElementFromID(&room_, goneElement));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ps_instance, -1);
  ASSERT_TRUE(ParticleSystem_Exists(kept));
  // A surviving system gives up its element, as elements belong to the room being left. -1 marks
  // it as waiting for RoomStart to place it again.
  EXPECT_EQ(ParticleSystem_Get(kept)->elementId, -1);

  // This room has no layer at all, so RoomStart has to make one from what the system remembered:
  // the name "Effects" and depth 100.
  CRoom next;
  CurrentRoom = &next;
  ParticleSystem_RoomStart();
  CLayer* made = CLayerManager::GetLayerFromID(&next, ParticleSystem_GetLayer(kept));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "Effects");
  EXPECT_EQ(made->depth, 100);
  // The system and its layer are removed while next is still alive and current; next is a local,
  // and TearDown only cleans room_.
  ParticleSystem_Destroy(kept);
  CLayerManager::CleanUpRoomLayers(&next);
  CurrentRoom = &room_;
}

TEST_F(Particles, ASystemEndingWithTheRoomPassesItsLayerNameToNoOther) {
  // Three systems go through this room change: one that ends and a persistent one, both on this
  // named layer, and a persistent script system on a dynamic layer. The last must not pick up the
  // name the ended one leaves behind.
  CLayer* instances = CLayerManager::AddLayer(&room_, 50, "Instances", kLayerTypeRoom);
  const int32_t gone = ParticleSystem_CreateOnLayer(instances->id, false, -1);
  const int32_t named = ParticleSystem_CreateOnLayer(instances->id, true, -1);
  const int32_t dynamic = Index("part_system_create", {});
  Call("part_system_depth", {dynamic, 100});
  // Applies the queued depth now, so the dynamic system really stands at depth 100 when the room
  // ends.
  ParticleSystem_FlushDepths();
  ParticleSystem_RoomEnd();
  ASSERT_FALSE(ParticleSystem_Exists(gone));

  CRoom next;
  // Same name but depth 0 instead of 50, so finding the system here proves that the layer was
  // matched by name and not by depth.
  CLayer* nextInstances = CLayerManager::AddLayer(&next, 0, "Instances", kLayerTypeRoom);
  CurrentRoom = &next;
  ParticleSystem_RoomStart();
  EXPECT_EQ(ParticleSystem_GetLayer(named), nextInstances->id);
  CLayer* back = CLayerManager::GetLayerFromID(&next, ParticleSystem_GetLayer(dynamic));
  ASSERT_NE(back, nullptr);
  // Back on a dynamic layer at its own depth 100. Had it inherited the ended system's layer name,
  // it would sit on "Instances" at depth 0.
  EXPECT_TRUE(back->dynamic);
  EXPECT_EQ(back->depth, 100);
  // Ends both surviving systems before the room they now sit on is cleaned up and goes out of
  // scope.
  Particle_Reset();
  CLayerManager::CleanUpRoomLayers(&next);
  CurrentRoom = &room_;
}

// ---- Emission -----------------------------------------------------------------------------------

TEST_F(Particles, StreamIntervalAndDelayTimeTheirEmissions) {
  // One timing setting, its range and the expected particle totals. The totals are cumulative, so
  // they also rely on no particle dying within the updates counted.
  struct Case {
    const char* setting;
    double min, max;
    std::vector<int> countAfterStep;  // particles after updates 1, 2, ...
  } cases[] = {
      {nullptr, 0, 0, {5, 10, 15}},
      {"part_emitter_interval", 10, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 10}},
      {"part_emitter_delay", 30, 30, std::vector<int>(29, 0)},
  };
  // The delay case: 29 updates without particles, then 5 on the 30th. In the interval case above,
  // the first emission comes on update 10, not at once, and the second on update 20.
  cases[2].countAfterStep.push_back(5);
  for (const Case& c : cases) {
    // Starts each case without systems or particles, so its totals begin at 0.
    Particle_Reset();
    int32_t sys = 0, em = 0, type = 0;
    StreamSetup(&sys, &em, &type);
    // Minimum and maximum are equal, which takes chance out of the timing. The trailing 1 is the
    // unit for frames.
    if (c.setting != nullptr) Call(c.setting, {sys, em, c.min, c.max, 1});
    Call("part_emitter_stream", {sys, em, type, 5});
    for (size_t step = 0; step < c.countAfterStep.size(); ++step) {
      ParticleSystem_UpdateAll();
      // Stops at the first wrong step, since later totals would be off by the same amount; step +
      // 1 matches the update numbers used above.
      ASSERT_EQ(Real("part_particles_count", {sys}), c.countAfterStep[step]) << (c.setting ? c.setting : "stream") << " step " << step + 1;
    }
  }
}

TEST_F(Particles, TimerUnitOutsideTheTwoUnitsIsReportedAndCountsSeconds) {
  int32_t sys = 0, em = 0, type = 0;
  StreamSetup(&sys, &em, &type);
  Call("part_emitter_delay", {sys, em, 1, 2, 3});
  // Arguments are numbered from 1 after the function name, so the unit, passed last, is argument
  // 5.
  EXPECT_EQ(Error_LastMessage(), "part_emitter_delay invalid argument 5 expecting a time source unit");
  // The report does not stop the call: the delay is still set, with the unit kept as it was given.
  EXPECT_EQ(ParticleSystem_Get(sys)->emitters[0]->delayUnit, 3);
}

TEST_F(Particles, EmptyRandomRangesNeverReachTheGenerator) {
  int32_t sys = 0, em = 0, type = 0;
  StreamSetup(&sys, &em, &type);
  // A frame interval range below one step, and a chance of one in 0 (a number above -1).
  Call("part_emitter_interval", {sys, em, 0.25, 0.75, 1});
  // Between 0.25 and 0.75 there is no whole step to pick at random, so the minimum is taken as it
  // is.
  EXPECT_EQ(ParticleSystem_Get(sys)->emitters[0]->intervalLeft, 0.25);
  CParticleSystem* s = ParticleSystem_Get(sys);
  // Calls the emitter code directly, because the burst built-in cuts its number to a whole one and
  // -0.5 would not get through. A negative number means a chance of one in that many; cut to a
  // whole number, this is one in 0, which must yield no particle rather than ask for a random
  // value below 0.
  ParticleSystem_EmitRegion(s, s->emitters[0], 0, 0, 10, 10, 0, 0, type, -0.5f);
  EXPECT_EQ(ParticleSystem_ParticleCount(sys), 0);
}

TEST_F(Particles, RegionNumbersScaleWithAreaAndTheirFractionIsAChance) {
  int32_t sys = 0, em = 0, type = 0;
  StreamSetup(&sys, &em, &type);
  Call("part_emitter_region", {sys, em, 0, 100, 0, 100, 0, 0});
  // With relative turned on, the number is scaled by the region's area: 10 on this 100 by 100
  // region comes out as 3.
  Call("part_emitter_relative", {sys, em, 1});
  Call("part_emitter_burst", {sys, em, type, 10});
  EXPECT_EQ(Real("part_particles_count", {sys}), 3);
  // Back to absolute numbers. The next burst adds 2 to the 3 already there, which gives the 5
  // expected below.
  Call("part_emitter_relative", {sys, em, 0});
  // 2.9 is cut to 2 by the built-in.
  Call("part_emitter_burst", {sys, em, type, 2.9});
  EXPECT_EQ(Real("part_particles_count", {sys}), 5);
  const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  for (int32_t i = 0; i < e->count; ++i) {
    // The left edge of the region can be hit and the right edge cannot.
    EXPECT_GE(e->particles[i].x, 0.0f);
    EXPECT_LT(e->particles[i].x, 100.0f);
  }
}

TEST_F(Particles, DistributionsGatherParticlesAtTheMiddleOrAtTheEndsOfALine) {
  // For an even spread the mean distance from the middle is a quarter of the length, 0.25.
  // Gathering at the middle pulls it below that and gathering at the ends pushes it above; the
  // three ranges do not overlap, so no distribution can pass for another.
  struct Case {
    int distribution;
    double lo, hi;  // the mean distance from the line's middle, as a share of its length
  } cases[] = {{0, 0.22, 0.28}, {1, 0.10, 0.17}, {2, 0.33, 0.40}};
  for (const Case& c : cases) {
    Particle_Reset();
    int32_t sys = 0, em = 0, type = 0;
    StreamSetup(&sys, &em, &type);
    // The region runs from (0, 0) to (1000, 0), so x alone gives a particle's place along the
    // line.
    Call("part_emitter_region", {sys, em, 0, 1000, 0, 0, 3, c.distribution});
    // The sample is large enough to keep chance out of the verdict. For the even spread, the
    // distance deviates by about 0.144, so the mean of 2000 is off by about 0.003, against a
    // margin of 0.03.
    Call("part_emitter_burst", {sys, em, type, 2000});
    const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
    ASSERT_EQ(e->count, 2000);
    double sum = 0;
    // Distance from the middle at 500, divided by the length 1000: x = 750 counts as 0.25.
    for (int32_t i = 0; i < e->count; ++i) sum += std::fabs(e->particles[i].x - 500.0) / 1000.0;
    const double mean = sum / e->count;
    EXPECT_GT(mean, c.lo) << c.distribution;
    EXPECT_LT(mean, c.hi) << c.distribution;
  }
}

TEST_F(Particles, HugeCountsAreCutToTheEmitterCap) {
  int32_t sys = Index("part_system_create", {});
  int32_t type = Index("part_type_create", {});
  // Asks for INT32_MAX particles. The number has to be cut before memory is sized from it.
  Call("part_particles_create", {sys, 0, 0, type, 2147483647});
  EXPECT_EQ(Real("part_particles_count", {sys}), static_cast<double>(kParticleMaxPerEmitter));
  // The emitter is already full, so a further request adds nothing; the cap holds for the total
  // and not just for a single call.
  Call("part_particles_create", {sys, 0, 0, type, 100});
  EXPECT_EQ(Real("part_particles_count", {sys}), static_cast<double>(kParticleMaxPerEmitter));
}

TEST_F(Particles, ADestroyedEmitterDrainsItsParticlesBeforeItsSlotIsReused) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  // Both limits are 2, so the life is not random: the particles survive the first update and die
  // in the second.
  Call("part_type_life", {type, 2, 2});
  const int32_t first = Index("part_emitter_create", {sys});
  Call("part_emitter_burst", {sys, first, type, 3});
  Call("part_emitter_destroy", {sys, first});
  // For scripts the emitter is gone at once, although its three particles are still alive in the
  // system.
  EXPECT_EQ(Real("part_emitter_exists", {sys, first}), 0);
  // The slot of the destroyed emitter is still busy with its particles, so the new one gets slot
  // 1.
  EXPECT_EQ(Index("part_emitter_create", {sys}), 1);
  ParticleSystem_UpdateAll();
  EXPECT_EQ(Real("part_particles_count", {sys}), 3);
  ParticleSystem_UpdateAll();
  EXPECT_EQ(Real("part_particles_count", {sys}), 0);
  // The last particle has died, so the slot is free again and is preferred over adding a third.
  EXPECT_EQ(Index("part_emitter_create", {sys}), first);
  // The emitter in slot 1 and the new one in the reused slot; the drained one is no longer
  // counted.
  EXPECT_EQ(g_Particles.liveEmitters, 2);
}

TEST_F(Particles, AMissingLayerNameIsReportedAndTheSystemStaysWhereItWas) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t before = ParticleSystem_GetLayer(sys);
  Call("part_system_layer", {sys, "nowhere"});
  EXPECT_EQ(Error_LastMessage(), "part_system_layer invalid argument 2 layer name (nowhere) does not exist");
  EXPECT_EQ(ParticleSystem_GetLayer(sys), before);
  CLayer* named = CLayerManager::AddLayer(&room_, 40, "Sparks", kLayerTypeRoom);
  Call("part_system_layer", {sys, "Sparks"});
  EXPECT_EQ(ParticleSystem_GetLayer(sys), named->id);
  // Moving to a layer by name also makes the system take over that layer's depth.
  EXPECT_EQ(ParticleSystem_Get(sys)->depth, 40.0f);
}

TEST_F(Particles, InGlobalSpaceMovingTheSystemLeavesItsParticlesWhereTheyAre) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t em = Index("part_emitter_create", {sys});
  const int32_t type = Index("part_type_create", {});
  // In global space a particle's coordinates are fixed in the room when it is made. The first is
  // made with the system at 50, the second at 80, and neither type speed nor the move may shift
  // the first.
  Call("part_system_global_space", {sys, 1});
  Call("part_system_position", {sys, 50, 0});
  ParticleSystem_UpdateAll();
  Call("part_emitter_burst", {sys, em, type, 1});
  Call("part_system_position", {sys, 80, 0});
  ParticleSystem_UpdateAll();
  Call("part_emitter_burst", {sys, em, type, 1});
  const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  ASSERT_EQ(e->count, 2);
  // The region's corner (0, 0) maps through the system's transform to its room position.
  EXPECT_FLOAT_EQ(e->particles[0].x, 50.0f);
  EXPECT_FLOAT_EQ(e->particles[1].x, 80.0f);
}

// Each allocation of part_emitter_create refused in turn, on a system whose emitter list must grow:
// the call ends with the allocator's report and keeps no emitter; unrefused, it makes the one.
TEST_F(Particles, RefusedEmitterCreationKeepsNone) {
  const int32_t sys = Index("part_system_create", {});
  // The loop calls the body itself through the table entry, so that the allocations counted are
  // those of the built-in.
  const BuiltinFunction body = Function_GetEntry(Function_FindBuiltIn("part_emitter_create"))->function;
  // Makes reports throw as they do in a running game; the refused call is expected to leave
  // through that throw.
  ReportsThrownAsInAGame reports;
  // Index, from 0, of the allocation to refuse in this round. When the call makes fewer
  // allocations than that, no refusal comes, the call succeeds and the loop ends.
  int64_t refused = 0;
  for (;; ++refused) {
    ASSERT_LT(refused, 100) << "the call makes no end of allocations";
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Error_ClearLast();
    RValue arg;
    RValue_InitReal(&arg, sys);
    RValue result;
    // Set to undefined first so that it can be freed whether or not the call got as far as storing
    // a result.
    RValue_InitUndefined(&result);
    const RefusedCall call = BuiltinKit_CallRefusing(body, result, 1, &arg, refused);
    RValue_Free(&result);
    if (!call.came) {
      // Exactly one emitter on the system that also took all the refused calls, so none of them
      // left anything behind.
      EXPECT_EQ(ParticleSystem_Get(sys)->EmitterCount(), 1);
      break;
    }
    EXPECT_TRUE(call.thrown);
    EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: ", 0), 0u) << Error_LastMessage();
    EXPECT_EQ(ParticleSystem_Get(sys)->EmitterCount(), 0);
  }
  // At least allocations 0 and 1 were refused, so the loop has tested failure both at the start
  // and partway through.
  EXPECT_GT(refused, 1);
}

// ---- Ageing -------------------------------------------------------------------------------------

TEST_F(Particles, AParticleOfLifeOneLivesOneUpdateAndSpawnsItsDeathTypeThen) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  const int32_t death = Index("part_type_create", {});
  // Death comes in the first update, and the three particles it spawns replace the dead one, so
  // the count ends at 3 and not 4.
  Call("part_type_life", {type, 1, 1});
  Call("part_type_death", {type, 3, death});
  Call("part_particles_create", {sys, 10, 20, type, 1});
  ParticleSystem_UpdateAll();
  // part_particles_create needs no emitter from the script; its particles are found in the
  // system's emitter 0.
  const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  ASSERT_EQ(e->count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e->particles[i].type, death);
    EXPECT_EQ(e->particles[i].x, 10.0f);
  }
}

TEST_F(Particles, DeathsAnywhereInThePoolKeepTheSurvivorsInTheirOrder) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  Call("part_type_life", {type, 5, 5});
  // x doubles as a name: the particles stand at 0 to 5 in creation order and have no speed, so
  // reading x back shows who survived and in what order.
  for (int x = 0; x < 6; ++x) Call("part_particles_create", {sys, x, 0, type, 1});
  CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  // The first two and the fifth die in the next update.
  for (int i : {0, 1, 4}) e->particles[i].life = 1;
  ParticleSystem_UpdateAll();
  auto xs = [&] {
    std::vector<float> out;
    // Reads the pool through the emitter on each call, because adding particles may move it to
    // other memory.
    for (int32_t i = 0; i < e->count; ++i) out.push_back(e->particles[i].x);
    return out;
  };
  EXPECT_EQ(xs(), (std::vector<float>{2, 3, 5}));
  // New particles follow the survivors, also when the pool has to make room for them.
  Call("part_particles_create", {sys, 9, 0, type, 300});
  // Three survivors plus 300 new particles. The fourth entry below, 9, is the first of the new
  // ones.
  ASSERT_EQ(e->count, 303);
  const std::vector<float> after = xs();
  EXPECT_EQ(std::vector<float>(after.begin(), after.begin() + 4), (std::vector<float>{2, 3, 5, 9}));
}

// Mixed types in one pool, runs of one type longer than the update takes at once, a particle
// whose type is gone, and a death that spawns enough to grow the pool while the walk is under way:
// every survivor still moves by its own type's motion, and only once.
TEST_F(Particles, EverySurvivorMovesByItsOwnTypeWhenTypesMixAndTheWalkGrowsThePool) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t right = Index("part_type_create", {});
  const int32_t up = Index("part_type_create", {});
  const int32_t gone = Index("part_type_create", {});
  const int32_t burst = Index("part_type_create", {});
  Call("part_type_speed", {right, 1, 1, 0, 0});
  Call("part_type_speed", {up, 2, 2, 0, 0});
  // Direction 90 is up, and y grows downwards, so these particles lose 2 in y per update.
  Call("part_type_direction", {up, 90, 90, 0, 0});
  Call("part_type_speed", {gone, 3, 3, 0, 0});
  Call("part_type_life", {burst, 1, 1});
  // The burst particle sits between the runs, so its 2000 spawns enlarge the pool while later
  // particles still wait for their update.
  Call("part_type_death", {burst, 2000, right});
  Call("part_particles_create", {sys, 0, 0, right, 300});
  Call("part_particles_create", {sys, 0, 0, up, 300});
  Call("part_particles_create", {sys, 100, 100, burst, 1});
  Call("part_particles_create", {sys, 50, 50, gone, 5});
  Call("part_particles_create", {sys, 0, 0, right, 50});
  // Destroyed after its five particles were made, so they carry the id of a type that no longer
  // exists. They still age, but must stay at (50, 50) despite the speed of 3 they were created
  // with.
  Call("part_type_destroy", {gone});
  const CParticleEmitter* e = ParticleSystem_Get(sys)->emitters[0];
  // Kept to prove that the pool did grow during the walk; otherwise the test would pass without
  // meeting the case it is for.
  const int32_t poolBefore = e->poolSize;
  ParticleSystem_UpdateAll();
  ASSERT_GT(e->poolSize, poolBefore) << "the death spawn should have grown the pool";
  // The burst particle has died and is missing from the sum: 655 others remain and 2000 are new.
  ASSERT_EQ(e->count, 300 + 300 + 5 + 50 + 2000);
  int32_t spawned = 0;
  for (int32_t i = 0; i < e->count; ++i) {
    const CParticle& p = e->particles[i];
    // The spawned particles are reached by the same walk and age once too. An age of 0 would mean
    // one was skipped, 2 that it was updated twice.
    ASSERT_EQ(p.age, 1) << i;
    // Starts from the motion of the type "right", one pixel along x; the next two lines replace
    // this for the other types.
    float x = p.xprev + 1, y = p.yprev;  // right
    if (p.type == up) x = p.xprev, y = p.yprev - 2;
    if (p.type == gone) x = y = 50;
    // The other particles of this type started at x = 0, so a previous x of 100 marks those
    // spawned where the burst particle died.
    if (p.type == right && p.xprev == 100) ++spawned;
    EXPECT_NEAR(p.x, x, 1e-4f) << i;
    EXPECT_NEAR(p.y, y, 1e-4f) << i;
  }
  EXPECT_EQ(spawned, 2000);
}

TEST_F(Particles, StepSpawningOfTheSameTypeIsReportedEveryStepAndSpawnsNothing) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  Call("part_type_step", {type, 1, type});
  Call("part_particles_create", {sys, 0, 0, type, 2});
  // Empties the capture, so that the reports counted below come from the updates alone.
  release_.Take();
  // The frame's own update has no script to receive a thrown report: it reports and goes on.
  Error_SetThrowEnabled(true);
  EXPECT_NO_THROW(Steps(3));
  Error_SetThrowEnabled(false);
  const std::string out = release_.Take();
  // Two particles report in each of three updates, which makes 6.
  EXPECT_EQ(Count(out, "Error: a particle cannot spawn another of the same type"), 6) << out;
  EXPECT_EQ(Real("part_particles_count", {sys}), 2);
}

TEST_F(Particles, ATypeThatRespawnsItselfAtDeathStopsAtTheSpawnBoundAndSaysSoOnce) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  Call("part_type_life", {type, 1, 1});
  // Each death makes a particle of life 1, which the same pass reaches and kills in turn, so
  // without a bound the pass would not end.
  Call("part_type_death", {type, 1, type});
  Call("part_particles_create", {sys, 0, 0, type, 1});
  Steps(2);
  EXPECT_LE(Real("part_particles_count", {sys}), static_cast<double>(kParticleMaxSpawnsPerPass));
  // Two updates were run, yet the message appears once: it is not repeated for each pass.
  EXPECT_EQ(Count(debug_.Take(), "too many particles spawned in one step"), 1);
}

TEST_F(Particles, GravityTurnsAParticleAtRestDownwardsAndSpeedsItUp) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  Call("part_type_gravity", {type, 0.5, 270});
  Call("part_particles_create", {sys, 0, 0, type, 1});
  // The reference stays good across the updates because nothing here spawns, so the pool does not
  // move.
  const CParticle& p = ParticleSystem_Get(sys)->emitters[0]->particles[0];
  ParticleSystem_UpdateAll();
  EXPECT_FLOAT_EQ(p.direction, 270.0f);
  EXPECT_NEAR(p.speed, 0.5f, 1e-5f);
  ParticleSystem_UpdateAll();
  EXPECT_NEAR(p.speed, 1.0f, 1e-5f);
  // Gravity is added before the move: the first update moves by 0.5 and the second by 1.0,
  // together 1.5. Downwards is the positive y direction.
  EXPECT_NEAR(p.y, 1.5f, 1e-4f);
}

TEST_F(Particles, TwoColoursAndTwoAlphasAreHalfWayAtHalfLife) {
  const int32_t sys = Index("part_system_create", {});
  const int32_t type = Index("part_type_create", {});
  Call("part_type_life", {type, 10, 10});
  // Each channel runs from 0 to 0xFE, which is 254; half of that is 127 or 0x7F, so the midpoint
  // needs no rounding. Five steps of a life of 10 reach it.
  Call("part_type_colour2", {type, 0x000000, 0xFEFEFE});
  Call("part_type_alpha2", {type, 1, 0});
  Call("part_particles_create", {sys, 0, 0, type, 1});
  Steps(5);
  const CParticle& p = ParticleSystem_Get(sys)->emitters[0]->particles[0];
  EXPECT_EQ(p.colour, 0x7F7F7Fu);
  EXPECT_FLOAT_EQ(p.alpha, 0.5f);
}

// ---- Built-in effects ---------------------------------------------------------------------------

TEST_F(Particles, ALargeExplosionAboveMakesTwentyOneParticlesAndTheSystemGoesToItsDepth) {
  Call("effect_create_above", {0, 100, 100, 2, 0x0000FF});
  // System 1 holds the effects above and system 0 those below. The call leaves both in place, but
  // only the one above receives particles.
  EXPECT_EQ(Real("part_particles_count", {1}), 21);
  EXPECT_EQ(Real("part_particles_count", {0}), 0);
  // Depth changes wait in a queue, so the layers show -15000 and 50 only after the flush.
  ParticleSystem_FlushDepths();
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, ParticleSystem_GetLayer(1))->depth, -15000);
  EXPECT_EQ(CLayerManager::GetLayerFromID(&room_, ParticleSystem_GetLayer(0))->depth, 50);
  // The black one does not move.
  const CParticleEmitter* e = ParticleSystem_Get(1)->emitters[0];
  // The black particle was added last, at index 20 after 20 others.
  EXPECT_EQ(e->particles[20].colour, 0u);
  EXPECT_EQ(e->particles[20].speed, 0.0f);
}

TEST_F(Particles, AMediumRingCreatedInAStepIsCountedTwelveStepsLaterAndGoneAfterFourteen) {
  // Made in a Step event: that step's own pass ages it once, so a check in the Step event n
  // steps later has seen n updates. Its life is 13 or 14 steps.
  for (int round = 0; round < 8; ++round) {
    Particle_Reset();
    Call("effect_create_above", {1, 10, 10, 1, 0x0000FF});
    // A particle of life n dies in update n. With 13 or 14 it is still there after 12 updates, and
    // two more finish either one.
    Steps(12);
    EXPECT_EQ(Real("part_particles_count", {1}), 1);
    Steps(2);
    EXPECT_EQ(Real("part_particles_count", {1}), 0);
  }
}

TEST_F(Particles, AnEffectAfterAScriptDestroyedTheSharedSystemNeverLandsInTheScriptsSystem) {
  Call("effect_create_above", {6, 0, 0, 0, 0xFFFFFF});
  // Frees id 1, which the effects still remember as their shared system above. The script's create
  // below is given that same id, so the id alone cannot tell the effects whose system it is.
  Call("part_system_destroy", {1});
  const int32_t mine = Index("part_system_create", {});
  ASSERT_EQ(mine, 1);
  Call("effect_create_above", {6, 0, 0, 0, 0xFFFFFF});
  EXPECT_EQ(Real("part_particles_count", {mine}), 0);
  // The effects noticed the change and made a system of their own, which holds just the second
  // effect.
  EXPECT_EQ(ParticleSystem_ParticleCount(g_Effects.aboveSystem), 1);
  // The same for a layer's own effect system.
  Call("effect_create_depth", {100, 6, 0, 0, 0, 0xFFFFFF});
  const int32_t layerSystem = CLayerManager::GetLayerAtDepth(&room_, 100, true)->effectSystemId;
  Call("part_system_destroy", {layerSystem});
  // An assertion, because the check after it means something only if the script really received
  // the id the layer remembers.
  ASSERT_EQ(Index("part_system_create", {}), layerSystem);
  Call("effect_create_depth", {100, 6, 0, 0, 0, 0xFFFFFF});
  EXPECT_EQ(Real("part_particles_count", {layerSystem}), 0);
}

TEST_F(Particles, TheTimeScaleFollowsGameSpeedAndMeasuredRate) {
  // The scales fit 30 divided by the measured rate, held to at most 1: 60 gives 0.5, 45 gives
  // about 0.67, and 20 would give 1.5 but stays at 1.
  struct Case {
    double speed;
    int32_t measured;
    double scale;
  } cases[] = {{30, 30, 1.0}, {60, 60, 0.5}, {60, 45, 30.0 / 45.0}, {60, 20, 1.0}};
  for (const Case& c : cases) {
    GameSpeed_SetFPS(c.speed);
    g_FrameState.fps = c.measured;
    EXPECT_DOUBLE_EQ(Effect_TimeScale(), c.scale) << c.speed << " " << c.measured;
  }
}

TEST_F(Particles, EffectsAtOneDepthShareALayerSystemAndAMissingLayerIsReported) {
  Call("effect_create_depth", {100, 6, 0, 0, 0, 0xFFFFFF});
  Call("effect_create_depth", {100, 6, 0, 0, 0, 0xFFFFFF});
  CLayer* layer = CLayerManager::GetLayerAtDepth(&room_, 100, true);
  ASSERT_NE(layer, nullptr);
  // Kind 6 makes one particle per effect here, so 2 shows that both calls reached the same system.
  EXPECT_EQ(ParticleSystem_ParticleCount(layer->effectSystemId), 2);
  Call("effect_create_layer", {"nowhere", 1, 0, 0, 0, 0});
  EXPECT_EQ(Error_LastMessage(), "Specified layer does not exist");
}

// ---- Assets -------------------------------------------------------------------------------------

class ParticleAssets : public Particles {
 protected:
  // Makes an empty plain struct, stores it in holder and returns the bare object, so the caller
  // can add members while passing holder on as the value.
  QnObjectBase* Struct(RValue* holder) {
    QnObjectBase* o = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    Struct_InitPlain(o);
    RValue_InitObject(holder, o);
    holder->flags = 0;
    return o;
  }
  // Runs particle_add on one ready-made value. As with Call, the result lives in call_ and is lost
  // at the next use of either helper.
  RValue& Add(const RValue& arg) {
    call_ = std::make_unique<BuiltinCall>();
    call_->Value(arg);
    return call_->RunByName("particle_add");
  }
  // A struct {emitters: [ {..} ]} with the emitter struct to fill.
  QnObjectBase* WithOneEmitter(RValue* top) {
    QnObjectBase* t = Struct(top);
    RValue emitter;
    QnObjectBase* e = Struct(&emitter);
    RValue list;
    RValue_InitUndefined(&list);
    list.pRefArray = Array_Create();
    list.pRefArray->ownerStamp = g_ArrayOwnerStamp;
    list.flags = 0;
    list.kind = VALUE_ARRAY;
    Array_SetElement(&list, &emitter, nullptr, 0);
    t->AddRValueByName("emitters", &list, 0);
    // Drops the local hold on the array. The "emitters" member of the top struct keeps it going,
    // and with it the emitter struct whose pointer is returned to be filled in afterwards.
    RValue_Free(&list);
    return e;
  }
};

TEST_F(ParticleAssets, AnEmptyStructMakesAnAssetWithNoEmittersDrawnOldToNew) {
  RValue arg;
  Struct(&arg);
  RValue& made = Add(arg);
  ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_REF));
  const int32_t index = RefValue_IndexOf(made.v64);
  auto call = std::make_unique<BuiltinCall>();
  // The type tag matters: particle_get_info takes an asset or a running system, and the tag says
  // which of the two tables index belongs to.
  call->Ref(kRefTypeParticleSystemResource, index);
  RValue& info = call->RunByName("particle_get_info");
  ASSERT_EQ(info.kind, static_cast<uint32_t>(VALUE_OBJECT));
  const RValue* oldToNew = QnObjectBase_FindMemberByName(info.pObj, "oldtonew");
  ASSERT_NE(oldToNew, nullptr);
  EXPECT_EQ(oldToNew->kind, static_cast<uint32_t>(VALUE_BOOL));
  EXPECT_NE(oldToNew->val, 0);
  // Without emitters the member is the number 0 and not an empty array, so a reader must look at
  // its kind before using it as a list.
  EXPECT_EQ(RValue_ToReal(QnObjectBase_FindMemberByName(info.pObj, "emitters")), 0);
}

TEST_F(ParticleAssets, NumbersBeyondAWholeNumberSaturateInsteadOfFaulting) {
  RValue top;
  QnObjectBase* e = WithOneEmitter(&top);
  // 1e20 is beyond INT32_MAX and is held there; NaN has no order at all and becomes 0. The colour
  // below is held at the unsigned limit instead, 0xFFFFFFFF.
  top.pObj->AddRealByName("xorigin", 1e20, 0);
  top.pObj->AddRealByName("yorigin", kNaN, 0);
  RValue type;
  QnObjectBase* t = Struct(&type);
  t->AddRealByName("life_max", -1e300, 0);
  t->AddRealByName("color1", 1e300, 0);
  e->AddRValueByName("parttype", &type, 0);
  const CParticleSystemAsset* a = ParticleSystemAsset_Get(RefValue_IndexOf(Add(top).v64));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->xorigin, INT32_MAX);
  EXPECT_EQ(a->yorigin, 0);
  // An asset does not hold its parts directly: it lists indexes into the emitter table, and the
  // emitter there names its type by id.
  const CParticleType* made = ParticleType_Get(ParticleEmitterAsset_Get(a->emitters[0])->type);
  EXPECT_EQ(made->lifeMax, INT32_MIN);
  EXPECT_EQ(made->c1, 0xFFFFFFFFu);
}

// Each allocation of a particle_add refused in turn: the call ends with the allocator's report and
// leaves no asset, emitter or particle type of its making listed; unrefused, the same call makes
// the whole asset.
TEST_F(ParticleAssets, RefusedAllocationLeavesNoHalfBuiltAsset) {
  RValue top;
  QnObjectBase* e = WithOneEmitter(&top);
  RValue name;
  RValue_InitStringCopy(&name, "spray");
  e->AddRValueByName("name", &name, 0);
  RValue_Free(&name);
  RValue type;
  Struct(&type)->AddRealByName("life_max", 30, 0);
  e->AddRValueByName("parttype", &type, 0);
  // Counts by asking every id, because a type made and destroyed again can leave the table longer
  // without leaving a live type.
  const auto liveTypes = [] {
    int32_t n = 0;
    for (int32_t k = 0; k < ParticleType_Count(); ++k) n += ParticleType_Exists(k) ? 1 : 0;
    return n;
  };
  const int32_t typesBefore = liveTypes();
  ReportsThrownAsInAGame reports;
  int64_t refused = 0;
  for (;; ++refused) {
    ASSERT_LT(refused, 5000) << "the call makes no end of allocations";
    SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
    Error_ClearLast();
    RValue result;
    RValue_InitUndefined(&result);
    // All rounds pass the same struct, so the call must also leave its argument intact when it
    // fails.
    const RefusedCall call = BuiltinKit_CallRefusing(F_ParticleAdd, result, 1, &top, refused);
    if (!call.came) {
      const CParticleSystemAsset* a = ParticleSystemAsset_Get(RefValue_IndexOf(result.v64));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->emitters.size(), 1u);
      // One type more than before, from this call alone; a type leaked by an earlier round would
      // raise the number.
      EXPECT_EQ(liveTypes(), typesBefore + 1);
      RValue_Free(&result);
      break;
    }
    RValue_Free(&result);
    EXPECT_TRUE(call.thrown);
    EXPECT_EQ(Error_LastMessage().rfind("Memory allocation failed: ", 0), 0u) << Error_LastMessage();
    // After this round refused + 1 calls have been made, and a failed call may use up an index, so
    // all indexes they could have reached are asked for.
    for (int32_t k = 0; k <= refused + 1; ++k) EXPECT_FALSE(ParticleSystemAsset_Exists(k)) << "asset " << k;
    for (CParticleEmitter* left : ParticleEmitterAssetTable()) EXPECT_EQ(left, nullptr);
    EXPECT_EQ(liveTypes(), typesBefore);
  }
  EXPECT_GT(refused, 3);
}

TEST_F(ParticleAssets, RefusedEmitterKeysReportAndConsumeTheirIndex) {
  struct Case {
    const char* key;
    // Passes the value as an int32 instead of a real. The second case uses mode 0, which is a
    // valid mode, so it is refused for its type alone.
    bool asInt32;
    double value;
    const char* message;
  } cases[] = {
      {"mode", false, 2, "particle_add emitters[0].mode invalid value (2) needs to be a valid particle emitter mode constant"},
      {"mode", true, 0, "particle_add emitters[0].mode invalid type (int32) needs to be a number"},
      {"shape", false, 4, "particle_add emitters[0].shape invalid value (4) needs to be a valid particle emitter shape constant"},
      {"delay_unit", false, 0.5, "particle_add emitters[0].delay_unit invalid value (0) needs to be a valid time source unit constant"},
  };
  // The index the next particle_add will use. It goes up after failures too, so the four refused
  // calls take 0 to 3 and the empty struct at the end gets 4.
  int32_t expected = 0;
  for (const Case& c : cases) {
    RValue top;
    QnObjectBase* e = WithOneEmitter(&top);
    if (c.asInt32) {
      RValue whole;
      whole.v64 = 0;
      whole.v32 = static_cast<int32_t>(c.value);
      whole.flags = 0;
      whole.kind = VALUE_INT32;
      e->AddRValueByName(c.key, &whole, 0);
    } else {
      e->AddRealByName(c.key, c.value, 0);
    }
    Error_ClearLast();
    RValue& r = Add(top);
    EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_UNDEFINED)) << c.key;
    // The delay_unit case shows the order of work: 0.5 is cut to 0 before it is checked, so the
    // message names 0.
    EXPECT_EQ(Error_LastMessage(), c.message);
    EXPECT_FALSE(ParticleSystemAsset_Exists(expected));
    ++expected;
  }
  RValue empty;
  Struct(&empty);
  EXPECT_EQ(RefValue_IndexOf(Add(empty).v64), expected);
  // The failed emitters gave their slots back.
  for (CParticleEmitter* e : ParticleEmitterAssetTable()) EXPECT_EQ(e, nullptr);
}

TEST_F(ParticleAssets, APartTypeStructBecomesAnOwnedTypeThatSystemsStream) {
  RValue top;
  QnObjectBase* e = WithOneEmitter(&top);
  // Mode 0 streams, so each update makes 4 particles; one update below gives the count of 4.
  e->AddRealByName("mode", 0, 0);
  e->AddRealByName("number", 4, 0);
  RValue type;
  QnObjectBase* t = Struct(&type);
  t->AddRealByName("life_min", 10, 0);
  t->AddRealByName("life_max", 20, 0);
  e->AddRValueByName("parttype", &type, 0);
  const int32_t asset = RefValue_IndexOf(Add(top).v64);
  ASSERT_TRUE(ParticleSystemAsset_Exists(asset));
  const CParticleEmitter* ea = ParticleEmitterAsset_Get(ParticleSystemAsset_Get(asset)->emitters[0]);
  const CParticleType* made = ParticleType_Get(ea->type);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->lifeMin, 10);
  EXPECT_EQ(made->lifeMax, 20);
  // Given an asset reference, part_system_create builds the running system from that asset instead
  // of an empty one.
  auto call = std::make_unique<BuiltinCall>();
  call->Ref(kRefTypeParticleSystemResource, asset);
  const int32_t sys = RefValue_IndexOf(call->RunByName("part_system_create").v64);
  ParticleSystem_UpdateAll();
  EXPECT_EQ(ParticleSystem_ParticleCount(sys), 4);
  // Deleting the asset frees its type; the running system keeps its copy of the emitter.
  const int32_t typeId = ea->type;
  call = std::make_unique<BuiltinCall>();
  call->Ref(kRefTypeParticleSystemResource, asset);
  call->RunByName("particle_delete");
  EXPECT_FALSE(ParticleType_Exists(typeId));
  EXPECT_TRUE(ParticleSystem_Exists(sys));
}

TEST_F(ParticleAssets, InfoListsEmittersInInstancingOrderAndHidesTheTypeOfAnIdleRunningEmitter) {
  ASSERT_EQ(Index("part_type_create", {}), 0);  // the type of emitters without "parttype"
  RValue top;
  QnObjectBase* t = Struct(&top);
  RValue list;
  RValue_InitUndefined(&list);
  list.pRefArray = Array_Create();
  list.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  list.flags = 0;
  list.kind = VALUE_ARRAY;
  for (int i = 0; i < 2; ++i) {
    RValue emitter;
    QnObjectBase* e = Struct(&emitter);
    RValue name;
    RValue_InitStringCopy(&name, i == 0 ? "A" : "B");
    e->AddRValueByName("name", &name, 0);
    RValue_Free(&name);
    Array_SetElement(&list, &emitter, nullptr, i);
  }
  t->AddRValueByName("emitters", &list, 0);
  RValue_Free(&list);
  const int32_t asset = RefValue_IndexOf(Add(top).v64);
  // Flattens the info into pairs of emitter name and "type" or "none". It expects "emitters" to be
  // an array, which holds here because both emitters are present.
  auto names = [](const RValue& info) {
    std::vector<std::string> out;
    const RValue* arr = QnObjectBase_FindMemberByName(info.pObj, "emitters");
    for (int32_t i = 0; arr != nullptr && i < arr->pRefArray->length; ++i) {
      QnObjectBase* e = arr->pRefArray->items[i].pObj;
      out.push_back(RValue_StringOrEmpty(QnObjectBase_FindMemberByName(e, "name")));
      const RValue* pt = QnObjectBase_FindMemberByName(e, "parttype");
      out.push_back(pt != nullptr && pt->kind == VALUE_OBJECT ? "type" : "none");
    }
    return out;
  };
  auto call = std::make_unique<BuiltinCall>();
  call->Ref(kRefTypeParticleSystemResource, asset);
  // The emitters were given as A, B and come back as B, A, the order in which they are instanced.
  EXPECT_EQ(names(call->RunByName("particle_get_info")), (std::vector<std::string>{"B", "type", "A", "type"}));
  const int32_t sys = ParticleSystemAsset_Get(asset)->CreateInstance(-1, true, nullptr, -1);
  call = std::make_unique<BuiltinCall>();
  call->Ref(kRefTypeParticleSystemInstance, sys);
  // The same emitters in a running system, where they emit nothing: the type that the asset showed
  // is now left out.
  EXPECT_EQ(names(call->RunByName("particle_get_info")), (std::vector<std::string>{"B", "none", "A", "none"}));
}

// A game file with a PSEM chunk of one emitter and a record without a name, and a PSYS chunk
// listing the emitter, an out-of-range emitter and a null.
struct ParticleChunks {
  // The whole file image; psem and psys are the offsets of the two chunk payloads within it, not
  // pointers, so a copied object stays valid on its own.
  std::vector<uint8_t> image;
  uint32_t psem = 0, psemSize = 0, psys = 0, psysSize = 0;

  uint32_t Word(uint32_t at) const {
    uint32_t v;
    // Copied byte by byte because a file offset need not be aligned for a 32-bit read.
    std::memcpy(&v, &image[at], 4);
    return v;
  }
  void Put(uint32_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); }
  ParticleChunks() {
    gamefile::GameFileWriter w;
    gamefile::PsemEmitter ring;
    ring.name = "psRing";
    ring.mode = 1;  // burst
    ring.number = 3;
    ring.delayUnit = 1;  // frames
    ring.intervalUnit = 1;
    ring.width = 20;  // region 20 x 10 around (0, 0)
    ring.height = 10;
    ring.particleShape = 6;
    ring.colours[0] = 0x80FFFFFFu;
    ring.lifeMin = ring.lifeMax = 5;
    gamefile::PsemEmitter unnamed;
    // No name at all, which is different from an empty one; the loader is expected to turn it into
    // "".
    unnamed.name = std::nullopt;
    unnamed.enabled = 0;
    const gamefile::Chunk& psemChunk = gamefile::WritePSEM(w, {ring, unnamed});
    gamefile::PsysSystem system;
    system.name = "psRing";
    system.globalSpace = 1;
    system.emitters = {0, 99};  // 99: no such emitter asset
    // The second entry has no record, so the table must keep an empty place for it.
    const gamefile::Chunk& psysChunk = gamefile::WritePSYS(w, {system, std::nullopt});
    image = w.Build();
    // Offsets are asked for after Build, which settles where each chunk lies in the image.
    psem = w.PayloadOffset(psemChunk);
    psemSize = psemChunk.Size();
    psys = w.PayloadOffset(psysChunk);
    psysSize = psysChunk.Size();
  }
  std::vector<GameFileChunk> Chunks() const {
    return {{GameFile_Tag("PSEM"), psem, psemSize}, {GameFile_Tag("PSYS"), psys, psysSize}};
  }
};

TEST_F(ParticleAssets, GameFileAssetsLoadAndInstanceSkippingEmittersOutsideTheTable) {
  ParticleChunks f;
  // Emitters are loaded before systems, because the systems name them by index and the test needs
  // entry 0 to be found and 99 to lie outside the table.
  ParticleSystem_LoadPSEM(&f.image[f.psem], f.psemSize, f.image.data());
  ASSERT_NE(ParticleEmitterAsset_Get(1), nullptr);
  EXPECT_STREQ(ParticleEmitterAsset_Get(1)->name, "");
  ParticleSystem_LoadPSYS(&f.image[f.psys], f.psysSize, f.image.data());
  // The null entry still takes up index 1, so later assets would keep their numbers.
  ASSERT_EQ(ParticleSystemAssetTable().size(), 2u);
  EXPECT_EQ(ParticleSystemAssetTable()[1], nullptr);
  int32_t kind = -1;
  EXPECT_EQ(Asset_FindByName("psRing", &kind), 0);
  // The first emitter is called "psRing" as well; the kind shows that the name led to the system.
  EXPECT_EQ(kind, kAssetKindParticleSystem);
  const CParticleEmitter* ea = ParticleEmitterAsset_Get(0);
  ASSERT_NE(ea, nullptr);
  EXPECT_STREQ(ea->name, "psRing");
  // The region is centred on (0, 0) with width 20, so its left edge is 0 - 20 / 2 = -10.
  EXPECT_EQ(ea->xmin, -10.0f);
  const CParticleType* t = ParticleType_Get(ea->type);
  EXPECT_EQ(t->c1, 0x80FFFFFFu);
  // The top byte of the first colour, 0x80 or 128, becomes the starting alpha: 128 / 255 is about
  // 0.5.
  EXPECT_FLOAT_EQ(t->alpha1, 128.0f / 255.0f);
  EXPECT_EQ(t->colourMode, 2);
  const int32_t sys = ParticleSystemAsset_Get(0)->CreateInstance(-1, true, nullptr, -1);
  const CParticleSystem* s = ParticleSystem_Get(sys);
  // Two emitters were listed, and 99 was passed over without giving up the rest of the system.
  ASSERT_EQ(s->EmitterCount(), 1);
  EXPECT_TRUE(s->globalSpace);
  EXPECT_EQ(ParticleSystem_ParticleCount(sys), 3);  // a burst emitter without delay bursts at once
}

TEST_F(ParticleAssets, DamagedChunksAreRefusedBeforeAnyReaderRuns) {
  // The check goes through the registered readers, so PSEM and PSYS have to be known before it is
  // called.
  Particle_RegisterChunkReaders();
  const ParticleChunks good;
  // One damaged word per case: where it lies in the image and what replaces it. In the second case
  // the word at psys + 8 is itself a file offset, that of the first system record, and the emitter
  // count lies 20 bytes into it.
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t value;
  } cases[] = {{"emitter record past the end", good.psem + 8, static_cast<uint32_t>(good.image.size()) - 4},
               {"system emitter count past the end", good.Word(good.psys + 8) + 20, 0x40000000},
               {"entry count beyond the chunk", good.psys + 4, 50}};
  for (const Case& c : cases) {
    // Each case damages its own copy, so a refusal can come from that one word only.
    ParticleChunks f = good;
    f.Put(c.at, c.value);
    GameFileView view{f.image.data(), static_cast<uint32_t>(f.image.size()), 17};
    std::string why;
    EXPECT_FALSE(ChunkDispatch_Check(view, f.Chunks(), &why)) << c.what;
    EXPECT_FALSE(why.empty());
  }
  GameFileView view{good.image.data(), static_cast<uint32_t>(good.image.size()), 17};
  std::string why;
  // The undamaged image passes the same check, which shows that the refusals above come from the
  // damage and not from the way the view is built.
  EXPECT_TRUE(ChunkDispatch_Check(view, good.Chunks(), &why)) << why;
}

// ---- Particle elements --------------------------------------------------------------------------

TEST_F(Particles, ParticleElementBuiltinsReadAndWriteOnlyParticleElements) {
  const int32_t sys = ParticleSystem_CreateOnLayer(-1, true, -1);
  // The system was made without naming a layer, yet it has an element, and the layer built-ins
  // below address the system through that element's id.
  const int32_t el = ParticleSystem_Get(sys)->elementId;
  Call("layer_particle_blend", {el, -1});
  // Blend is a 32-bit unsigned colour, so -1 is stored as all bits set and read back as
  // 4294967295.
  EXPECT_EQ(Real("layer_particle_get_blend", {el}), 4294967295.0);
  Call("layer_particle_x", {el, 12.5});
  EXPECT_EQ(Real("layer_particle_get_x", {el}), 12.5);
  EXPECT_EQ(RefValue_IndexOf(Call("layer_particle_get_instance", {el}).v64), sys);
  // Not a particle element: the getters answer their defaults.
  CLayer* layer = CLayerManager::AddLayer(&room_, 10, "Sprites", kLayerTypeRoom);
  CLayerElement* sprite = CLayerManager::NewElement(kLayerElementSprite);
  // An element of another kind on the same room. Its id is valid, so the getters have to check the
  // kind and not just whether the element exists.
  const int32_t spriteId = CLayerManager::AddNewElement(&room_, layer, sprite, false);
  // The default scale is 1 and the default position 0, the values that change nothing when a
  // script applies them.
  EXPECT_EQ(Real("layer_particle_get_xscale", {spriteId}), 1);
  EXPECT_EQ(Real("layer_particle_get_x", {spriteId}), 0);
  // The system's asset is answered only while the system runs.
  ParticleSystem_Destroy(sys);
  EXPECT_EQ(RefValue_IndexOf(Call("layer_particle_get_system", {el}).v64), -1);
}

}  // namespace
