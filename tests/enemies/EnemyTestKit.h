// Shared fixture of the enemy tests: the game's compiled enemy scripts run on a small game built
// with the game-file writer (objects at the indices the scripts name, sprites with centred origins,
// a walled room with the "FX" layer), with a driver that sets globals, places and moves the player
// (object 21) and calls the scripts and events as the engine's passes would.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Object/Instance_Planning.h"
#include "Files/Object/MPGrid.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/Random.h"
#include "ConsoleCapture.h"
#include "collision/CollisionTestKit.h"
#include "game/Enemy.h"

namespace enemies_test {

using instances_test::Obj;

// Object indices of the fixture game; enemy kinds take free indices below the fixed ones.
constexpr int32_t kObjGuard = 4;
constexpr int32_t kObjRoam = 5;
constexpr int32_t kObjSentry = 6;
constexpr int32_t kObjSkeleton = 7;
constexpr int32_t kObjGhoul = 8;
constexpr int32_t kObjObstacle = 18;
constexpr int32_t kObjWall = 19;
constexpr int32_t kObjPlayer = 21;
constexpr int32_t kSpriteCount = 46;
constexpr int32_t kSpriteSize = 32;
constexpr int32_t kRoomWidth = 640;
constexpr int32_t kRoomHeight = 480;

class EnemyTest : public collision_test::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    MPGrid_FreeAll();
    Path_FreeAll();
    // The controller's create event seeds the generator from the clock (randomise) and sets the
    // planner: each test starts from the process's first state, whichever test ran before it.
    Random_Reset();
    PotentialSettings_Reset();
    GameCode_ForgetResolutions();
    Variable_Global_Init();
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_AddRoot(g_GlobalObject);
    // Sprite 0 stays the fixture's 16-pixel square; the rest are 32 x 32, origin (16, 16), 4 frames.
    for (int32_t i = 1; i < kSpriteCount; ++i) {
      const int32_t s = AddSprite(kSpriteSize, kSpriteSize, kSpriteSize / 2, kSpriteSize / 2, kCollisionKindBox);
      SpriteAt(s)->frameCount = 4;
      SpriteAt(s)->playbackSpeed = 60.0f;
    }
    instances_test::ObjectList objects(22);
    for (int32_t i = 0; i < 22; ++i) objects[i] = Obj("obj_" + std::to_string(i));
    objects[3] = Obj("obj_enemy_parent");
    objects[kObjGuard] = ObjS("obj_ai_guard", 22);
    objects[kObjGuard]->parent = 3;
    objects[kObjRoam] = ObjS("obj_ai_roam", 1);
    objects[kObjRoam]->parent = 3;
    objects[kObjSentry] = ObjS("obj_ai_sentry", 1);
    objects[kObjSentry]->parent = 3;
    objects[kObjSkeleton] = ObjS("obj_ai_skeleton", 44);
    objects[kObjSkeleton]->parent = 3;
    objects[kObjGhoul] = ObjS("obj_ai_ghoul", 17);
    objects[kObjGhoul]->parent = 3;
    objects[kObjObstacle] = Obj("obj_obstacle");
    objects[kObjWall] = ObjS("obj_wall", 1, {}, true);
    objects[kObjWall]->parent = kObjObstacle;
    objects[kObjPlayer] = ObjS("obj_player", 1);
    objects[12] = Obj("obj_control");
    ASSERT_TRUE(Load(objects));
    Room()->width = kRoomWidth;
    Room()->height = kRoomHeight;
    CLayerManager::AddLayer(Room(), 0, "Instances", kLayerTypeRoom);
    CLayerManager::AddLayer(Room(), -100, "FX", kLayerTypeRoom);
    SetGlobal(g_EnemyVars.spritesType, GValue::Int64(1));
    SetGlobal(g_EnemyVars.prunePaths, GValue::Bool(true));
    SetGlobal(g_EnemyVars.aiAhead, 3);
    SetGlobal(g_EnemyVars.debug, GValue::Bool(false));
  }
  void TearDown() override {
    MPGrid_FreeAll();
    Path_FreeAll();
    GC_RemoveRoot(g_GlobalObject);
    g_GlobalObject->FreeObject(false);
    g_GlobalObject = nullptr;
    Variable_Global_Free();
    GameCode_ForgetResolutions();
    g_DebugConsole = savedDebug_;
    CollisionTest::TearDown();
  }

  static void SetGlobal(LinkNameRecord& name, const GValue& v) { GameCode_SetGlobal(name, v); }
  static GValue Global(LinkNameRecord& name) { return GameCode_GetGlobal(name); }
  static GValue Var(QnObjectBase* i, LinkNameRecord& name) { return GameCode_Get(i, name); }
  static double Num(QnObjectBase* i, LinkNameRecord& name) { return GameCode_GetReal(i, name); }
  static void SetVar(QnObjectBase* i, LinkNameRecord& name, const GValue& v) { GameCode_Set(i, name, v); }
  static bool Has(QnObjectBase* i, LinkNameRecord& name) { return GameCode_Has(i, name); }

  // A wall square of the fixture's sprite 1 (32 x 32, centred) at (x, y).
  CInstance* Wall(float x, float y) { return At(kObjWall, x, y); }
  // The player at (x, y), as the driver moves it.
  CInstance* Player(float x, float y) {
    CInstance* p = At(kObjPlayer, x, y);
    player_ = p;
    return p;
  }
  void MovePlayer(float x, float y) { player_->SetPosition(x, y); }

  // An enemy of the kind at (x, y) after its Create event.
  CInstance* Enemy(int32_t object, void (*create)(QnObjectBase*, QnObjectBase*), float x, float y) {
    CInstance* e = At(object, x, y);
    e->xstart = x, e->ystart = y;
    create(e, e);
    return e;
  }

  static double PointDistanceOf(CInstance* a, CInstance* b) { return std::hypot(a->x - b->x, a->y - b->y); }

  // Number of live instances of an object in the room.
  int32_t Count(int32_t object) {
    int32_t n = 0;
    for (CInstance* i = Room()->activeFirst; i != nullptr; i = i->next_active) {
      if (i->object_index == object && (i->instFlags & kInstanceDestroyed) == 0) ++n;
    }
    return n;
  }
  CInstance* First(int32_t object) {
    for (CInstance* i = Room()->activeFirst; i != nullptr; i = i->next_active) {
      if (i->object_index == object) return i;
    }
    return nullptr;
  }

  // One step of an enemy as the engine's passes run it: the previous position kept, its alarms
  // counted down (an alarm reaching 0 runs its event), the step, then the animation advanced.
  void StepEnemy(CInstance* e, const GValue& attackScript, void (*alarmEvent)(QnObjectBase*, QnObjectBase*, int) = nullptr) {
    e->xprevious = e->x, e->yprevious = e->y;
    for (int32_t a = 0; a < 12; ++a) {
      if (e->alarm[a] <= 0) continue;
      if (--e->alarm[a] == 0) {
        e->alarm[a] = -1;
        if (alarmEvent != nullptr) alarmEvent(e, e, a);
      }
    }
    Run(vls_Script_qorin_step_logic, e, {attackScript});
    if ((e->instFlags & kInstanceDestroyed) != 0) return;
    const double next = Num(e, g_EnemyVars.image_index) + enemy_code::AnimStep(e);
    const double frames = Num(e, g_EnemyVars.image_number);
    SetVar(e, g_EnemyVars.image_index, next >= frames ? next - frames : next);
  }

  static GValue Run(EnemyScriptFn fn, QnObjectBase* self, std::initializer_list<GValue> args) {
    return Enemy_Run(fn, self, self, args);
  }

  // A method value of a compiled script, as the global-init code binds it.
  static GValue Method(EnemyScriptFn fn) {
    GValue m;
    RValue_NewMethod(&m.v, fn, nullptr);
    return m;
  }

  CInstance* player_ = nullptr;
  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
};

}  // namespace enemies_test
