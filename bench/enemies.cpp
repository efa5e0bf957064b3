// The enemy AI of the game's compiled scripts: N guards chase a player with cone vision in a room
// walled at its edges, with the AI controller's grid. One frame runs every guard's state machine
// (vision rays, route planning and pruning, separation, movement) once, as the Step event does.
// Reports the time per frame (Google Benchmark's time column, in milliseconds) for 100 and 400
// enemies; the player moves around the room's centre so that the routes are re-planned.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/MPGrid.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "game/Enemy.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace {

constexpr int32_t kBenchRoomW = 1366;
constexpr int32_t kBenchRoomH = 768;
// Object indices into the 22 records built below, so the player's 21 is the last valid one.
constexpr int32_t kBenchGuard = 4;
constexpr int32_t kBenchWall = 19;
constexpr int32_t kBenchPlayer = 21;
constexpr int32_t kBenchSprites = 24;

// Owns everything the engine's globals point at during a run. The spriteTable entries are
// addresses of elements in sprites, so that vector must not be resized once the table is filled.
struct EnemyBenchRoom {
  std::vector<uint8_t> image;
  std::vector<CSprite> sprites = std::vector<CSprite>(kBenchSprites);
  std::vector<CSprite*> spriteTable;
  CRoom* room = new CRoom;
  std::vector<CInstance*> instances;
  std::vector<CInstance*> guards;
  CInstance* player = nullptr;
  int32_t nextId = kFirstInstanceId;
  GValue melee;

  // Marks the instance as created without running its Create event; callers that need the event
  // call its script themselves. Ids rise by one per call, and the instances list is what the
  // destructor deletes from.
  CInstance* Add(int32_t object, float x, float y) {
    auto* inst = new CInstance(x, y, nextId++, object, true);
    inst->instFlags |= kInstanceCreated;
    inst->xstart = x, inst->ystart = y;
    room->AddInstance(inst);
    instances.push_back(inst);
    return inst;
  }

  explicit EnemyBenchRoom(int32_t n) {
    for (CSprite& s : sprites) {
      s.width = s.height = 32;
      // With the origin at 16 and a box of 0 to 31, an instance placed at x = 16 covers pixels 0
      // to 31.
      s.originX = s.originY = 16;
      s.frameCount = 4;
      s.playbackSpeed = 60.0f;
      s.bbox = {0.0f, 0.0f, 31.0f, 31.0f};
      spriteTable.push_back(&s);
    }
    Sprite_SetTable(spriteTable.data(), kBenchSprites);
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    std::vector<std::optional<gamefile::ObjtObject>> objects(22);
    for (int32_t i = 0; i < 22; ++i) {
      gamefile::ObjtObject o;
      o.name = "obj_" + std::to_string(i);
      o.spriteWord = 1;
      objects[i] = o;
    }
    objects[kBenchGuard]->name = "obj_ai_guard";
    objects[kBenchGuard]->parent = 3;
    objects[kBenchGuard]->spriteWord = 22;
    objects[kBenchWall]->parent = 18;
    objects[kBenchWall]->solid = true;
    gamefile::WriteOBJT(w, objects, 17);
    w.AddStringChunk();
    image = w.Build();
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
    ObjectLists_Build();
    InitVLSFunctions();
    Variable_BuiltIn_Init();
    Variable_Global_Init();
    // The global object must exist before the Create scripts and GameCode_SetGlobal run below.
    g_GlobalObject = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
    GC_AddRoot(g_GlobalObject);
    g_GCCollectorEnabled = false;
    room->width = kBenchRoomW;
    room->height = kBenchRoomH;
    CurrentRoom = room;
    CLayerManager::AddLayer(room, 0, "Instances", kLayerTypeRoom);
    CLayerManager::AddLayer(room, -100, "FX", kLayerTypeRoom);
    // x runs from 16 to 1360, giving 43 walls in each row; the last one reaches past the right
    // edge, so no gap is left.
    for (float x = 16; x < kBenchRoomW; x += 32) {
      Add(kBenchWall, x, 16);
      Add(kBenchWall, x, kBenchRoomH - 16);
    }
    // Starts at 48 and stops at 720 because the rows above already fill the corners, which leaves
    // 22 walls per side.
    for (float y = 48; y < kBenchRoomH - 32; y += 32) {
      Add(kBenchWall, 16, y);
      Add(kBenchWall, kBenchRoomW - 16, y);
    }
    player = Add(kBenchPlayer, kBenchRoomW / 2.0f, kBenchRoomH / 2.0f);
    CInstance* control = Add(18, 0, 0);
    vls_Object_obj_ai_control_Create_0(control, control);
    vls_Object_obj_ai_control_Other_2(control, control);
    // So many hit points cannot realistically be used up in a run, so the guards keep a live
    // target.
    GameCode_SetGlobal(g_EnemyVars.playerHp, 1e9);
    GameCode_SetGlobal(g_EnemyVars.playerBlock, 0);
    // Guards on a ring around the player, already chasing.
    for (int32_t i = 0; i < n; ++i) {
      const double a = 6.283185307 * i / n;
      // The radius cycles through 200, 320 and 440, and the vertical offset is halved: at most 220
      // from the centre, well inside the walls. With n = 100, guard 1 starts about 319 right of
      // the centre and 10 below it.
      const double r = 200 + 120 * (i % 3);
      CInstance* g = Add(kBenchGuard, static_cast<float>(kBenchRoomW / 2.0 + std::cos(a) * r),
                         static_cast<float>(kBenchRoomH / 2.0 + std::sin(a) * r * 0.5));
      vls_Object_obj_ai_guard_Create_0(g, g);
      // Runs after Create, so nothing Create writes can replace this state.
      Enemy_Run(vls_Script_qorin_set_state, g, g, {GValue::Int64(2)});
      guards.push_back(g);
    }
    // Made once and passed to every guard, so building it is not part of a frame's time.
    RValue_NewMethod(&melee.v, vls_Script_melee_target, nullptr);
  }
  // Must undo the global setup, since each benchmark run builds a new room. Guards and the player
  // are also in instances, so one loop frees them all. The sprite table is cleared here because
  // the sprites themselves die after this body.
  ~EnemyBenchRoom() {
    melee = GValue();
    for (CInstance* i : instances) {
      room->RemoveInstance(i);
      delete i;
    }
    delete room;
    CurrentRoom = nullptr;
    MPGrid_FreeAll();
    Path_FreeAll();
    GC_RemoveRoot(g_GlobalObject);
    g_GlobalObject->FreeObject(false);
    g_GlobalObject = nullptr;
    Variable_Global_Free();
    Sprite_SetTable(nullptr, 0);
  }

  void Frame(int64_t frame) {
    // The player follows an ellipse, moving at most about 3 pixels a frame; one lap takes about
    // 314 frames.
    const double t = static_cast<double>(frame) * 0.02;
    player->SetPosition(static_cast<float>(kBenchRoomW / 2.0 + std::cos(t) * 150),
                        static_cast<float>(kBenchRoomH / 2.0 + std::sin(t) * 100));
    for (CInstance* g : guards) {
      g->xprevious = g->x, g->yprevious = g->y;
      // A positive alarm counts down and stops at 0; values of 0 or -1 stay as they are. No alarm
      // event is run here.
      for (int32_t& a : g->alarm) a = a > 0 ? a - 1 : a;
      Enemy_Run(vls_Script_qorin_step_logic, g, g, {melee});
    }
  }
};

void BM_EnemiesChasing(benchmark::State& state) {
  // Setup and teardown fall outside the timed loop, while guard positions and states carry over
  // from one frame to the next.
  EnemyBenchRoom room(static_cast<int32_t>(state.range(0)));
  int64_t frame = 0;
  for (auto _ : state) room.Frame(frame++);
  state.SetLabel("ms per frame of AI steps");
}
BENCHMARK(BM_EnemiesChasing)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
