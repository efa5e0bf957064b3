// Shared fixture of the player-side game tests: the game's compiled scripts run on a small game
// built with the game-file writer, objects at the indices the scripts name (controller 12, input
// tracker 20, player 21, spawn marker 22), a 960 x 576 room with the "Instances" and "FX" layers,
// and a driver that calls the events as the engine's passes would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Object/EventPass.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Support/DS_Map.h"
#include "ConsoleCapture.h"
#include "collision/CollisionTestKit.h"
#include "game/World.h"

namespace world_test {

using instances_test::Obj;

constexpr int32_t kWorldTestObjects = 26;
constexpr int32_t kWorldTestRoomWidth = 960;
constexpr int32_t kWorldTestRoomHeight = 576;
constexpr int32_t kWorldTestChestSprite = 50;
constexpr int32_t kWorldTestHeart = 17;
constexpr int32_t kWorldTestEnemy = 2;

// The rings asked of the effect built-in: {x, y, colour}.
struct WorldTestRing {
  double x, y, colour;
};
inline std::vector<WorldTestRing> rings_;
inline void RecordRing(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc >= 5) rings_.push_back({RValue_RealOf(&args[1]), RValue_RealOf(&args[2]), RValue_RealOf(&args[4])});
}

class WorldTest : public collision_test::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    savedRelease_ = g_ReleaseConsole;
    g_ReleaseConsole = &debug_;  // show_debug_message writes here
    GameCode_ForgetResolutions();
    Variable_Global_Init();
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_AddRoot(g_GlobalObject);
    for (int32_t i = 1; i < 60; ++i) AddSprite(16, 16, 8, 8, kCollisionKindBox);
    SpriteAt(kWorldTestChestSprite)->frameCount = 4;
    instances_test::ObjectList objects(kWorldTestObjects);
    for (int32_t i = 0; i < kWorldTestObjects; ++i) objects[i] = Obj("obj_" + std::to_string(i));
    objects[kWorldObjectControl] = Obj("obj_control");
    objects[kWorldObjectInputControl] = Obj("obj_input_control");
    objects[kWorldObjectPlayer] = ObjS("obj_player", 1);
    objects[kWorldObjectPlayerSpawn] = ObjS("obj_player_spawn", 1);
    objects[kWorldTestEnemy] = ObjS("obj_ai_guard", 1);
    objects[kWorldTestEnemy]->parent = kWorldObjectEnemyParent;
    objects[kWorldObjectEnemyParent] = Obj("obj_enemy_parent");
    objects[kWorldObjectChest] = ObjS("obj_chest", kWorldTestChestSprite);
    objects[kWorldObjectChest]->parent = kWorldObjectObstacleParent;
    objects[kWorldObjectCoin] = ObjS("obj_coin", 48);
    objects[kWorldTestHeart] = ObjS("obj_heart", 49);
    objects[kWorldObjectSightBlocker] = ObjS("obj_sight_blocker", 1);
    objects[kWorldObjectSightBlocker]->parent = kWorldObjectObstacleParent;
    // The ring effect's family may not be built: a stand-in counts the rings asked for.
    rings_.clear();
    if (Function_FindBuiltIn("effect_create_above") < 0) Function_Add("effect_create_above", RecordRing, 5);
    else Function_Replace("effect_create_above", RecordRing);
    ASSERT_TRUE(Load(objects));
    Room()->width = kWorldTestRoomWidth;
    Room()->height = kWorldTestRoomHeight;
    CLayerManager::AddLayer(Room(), 0, "Instances", kLayerTypeRoom);
    CLayerManager::AddLayer(Room(), -100, "FX", kLayerTypeRoom);
    Error_ClearLast();
  }
  void TearDown() override {
    if (asyncMap_ >= 0) DsMap_DestroyAt(asyncMap_);
    AsyncLoad = -1;
    GC_RemoveRoot(g_GlobalObject);
    g_GlobalObject->FreeObject(false);
    g_GlobalObject = nullptr;
    Variable_Global_Free();
    GameCode_ForgetResolutions();
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
    CollisionTest::TearDown();
  }

  CRoom* Room() {
    if (room_ == nullptr) {
      room_ = new CRoom;
      CurrentRoom = room_;
    }
    return room_;
  }

  static GValue Global(LinkNameRecord& name) { return GameCode_GetGlobal(name); }
  static GValue Var(QnObjectBase* i, LinkNameRecord& name) { return GameCode_Get(i, name); }
  static std::string Text(const GValue& v) { return RValue_StringOrEmpty(&v.v); }

  // Runs an event with an async_load map of the entries, as the asynchronous pass does.
  void RunAsync(void (*event)(QnObjectBase*, QnObjectBase*), CInstance* self, std::initializer_list<DsMapInit> entries) {
    if (asyncMap_ >= 0) DsMap_DestroyAt(asyncMap_);
    asyncMap_ = CreateDsMap(entries);
    AsyncLoad = asyncMap_;
    event(self, self);
    AsyncLoad = -1;
  }

  int32_t Count(int32_t object) {
    int32_t n = 0;
    for (CInstance* i = Room()->activeFirst; i != nullptr; i = i->next_active) {
      if (i->object_index == object && (i->instFlags & kInstanceDestroyed) == 0) ++n;
    }
    return n;
  }

  int32_t asyncMap_ = -1;
  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
};

}  // namespace world_test
