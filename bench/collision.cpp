// The collision pass and place queries of a busy room: N instances of an object with a Collision
// event with itself move every frame, each asks place_meeting once (through the built-in call
// path), and the step's collision pass finds the meeting pairs and performs their events.
// Reports the time per frame (Google Benchmark's time column; the label says the unit) for 1,000
// and 5,000 instances; the room grows with N so that the density stays the same. A second case
// asks place_meeting against a tilemap covering the room instead (coarse and precise tiles).
// The churn case moves N bullets of an object in a collision pair with a player (every bullet
// moves every step, so every tree entry is kept up every step) against the same bullets of an
// object in no pair, and against Box2D's dynamic tree moving as many boxes of the same size and
// speed and answering one query, in the same run: the upkeep's cost per moved instance.
#include <benchmark/benchmark.h>
#include <box2d/b2_dynamic_tree.h>

#include <cmath>
#include <optional>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sprite/Sprite.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace {

constexpr float kRoomSidePerRootInstance = 64.0f;  // 1,000 instances: a room about 2,000 pixels wide
constexpr float kSpeed = 2.0f;

// The placements and headings of every case: the same seed gives the same spots and headings.
struct Lcg {
  uint32_t seed;
  float Next() { return static_cast<float>((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) / 65535.0f; }
};

// A room of 16-pixel instances of the given objects, loaded as a game file; the room grows with N
// so that the density stays the same. Instances placed by AddMover start at a random spot with a
// random heading at kSpeed; Move steps them (from instance `from` on) as the motion stage would.
struct MoverRoom {
  std::vector<uint8_t> image;
  CSprite sprite;
  CSprite* sprites[1] = {&sprite};
  CRoom* room = new CRoom;
  std::vector<CInstance*> instances;
  std::vector<float> vx, vy;
  float side = 0.0f;
  Lcg random;

  MoverRoom(int32_t n, uint32_t seed, const std::vector<std::optional<gamefile::ObjtObject>>& objects) : random{seed} {
    sprite.width = sprite.height = 16;
    sprite.bbox = {0.0f, 0.0f, 15.0f, 15.0f};
    Sprite_SetTable(sprites, 1);
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::WriteOBJT(w, objects, 17);
    w.AddStringChunk();
    image = w.Build();
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
    ObjectLists_Build();
    CurrentRoom = room;
    side = kRoomSidePerRootInstance * std::sqrt(static_cast<float>(n));
  }
  ~MoverRoom() {
    for (CInstance* i : instances) {
      room->RemoveInstance(i);
      delete i;
    }
    delete room;
    CurrentRoom = nullptr;
    Collision_Reset();
    ObjectLists_Free();
    RunnerUnloadGame();
    Object_FreeTable();
    Sprite_SetTable(nullptr, 0);
  }

  // Instance ids follow the order of placement.
  CInstance* Add(float x, float y, int32_t object, float dx, float dy) {
    auto* inst = new CInstance(x, y, kFirstInstanceId + static_cast<int32_t>(instances.size()), object, true);
    inst->instFlags |= kInstanceCreated;
    room->AddInstance(inst);
    instances.push_back(inst);
    vx.push_back(dx), vy.push_back(dy);
    return inst;
  }
  CInstance* AddMover(int32_t object) {
    const float x = random.Next() * side;
    const float y = random.Next() * side;
    const float a = random.Next() * 6.2831853f;
    return Add(x, y, object, std::cos(a) * kSpeed, std::sin(a) * kSpeed);
  }

  // Wraps at the room's sides.
  void Move(size_t from = 0) {
    for (size_t k = from; k < instances.size(); ++k) {
      CInstance* i = instances[k];
      i->xprevious = i->x, i->yprevious = i->y;
      float x = i->x + vx[k], y = i->y + vy[k];
      if (x < 0.0f) x += side; else if (x >= side) x -= side;
      if (y < 0.0f) y += side; else if (y >= side) y -= side;
      i->SetPosition(x, y);
    }
  }
};

// An object drawn with the room's one sprite.
gamefile::ObjtObject BenchObject(const char* name, std::vector<gamefile::ObjtEvent> events = {}) {
  gamefile::ObjtObject o;
  o.name = name;
  o.spriteWord = 0;
  o.events = std::move(events);
  return o;
}

// N movers of one object with a Collision event with itself.
struct BenchRoom : MoverRoom {
  int32_t placeMeeting = -1;

  explicit BenchRoom(int32_t n) : MoverRoom(n, 7, {BenchObject("obj_mover", {{4, 0, -1}})}) {
    InitVLSFunctions();
    placeMeeting = Function_FindBuiltIn("place_meeting");
    for (int32_t i = 0; i < n; ++i) AddMover(0);
  }

  // One place_meeting per instance through the registered built-in, then the collision pass.
  int32_t Queries() {
    int32_t met = 0;
    RValue args[3];
    RValue* pointers[3] = {&args[0], &args[1], &args[2]};
    RValue result;
    RValue_InitUndefined(&result);
    for (CInstance* i : instances) {
      RValue_InitReal(&args[0], i->x + 1.0f);
      RValue_InitReal(&args[1], i->y);
      RValue_InitReal(&args[2], 0.0);
      Function_CallByIndex(i, nullptr, result, 3, placeMeeting, pointers);
      met += result.val != 0.0 ? 1 : 0;
    }
    HandleCollision();
    return met;
  }
};

void BM_CollisionFrame(benchmark::State& state) {
  BenchRoom b(static_cast<int32_t>(state.range(0)));
  int64_t met = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.Move();
    state.ResumeTiming();
    met += b.Queries();
  }
  benchmark::DoNotOptimize(met);
  state.SetLabel("time per frame: collision pass + one place_meeting per instance");
}
BENCHMARK(BM_CollisionFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A tilemap of 16-pixel cells over the whole room, every other cell solid; its tile set's mask
// sprite holds one tile whose left half is set.
struct BenchTilemap {
  CSprite mask;
  CSprite* sprites[2] = {};
  CBackground tileset;
  CBackground* tilesets[1] = {&tileset};
  std::vector<uint32_t> frames = {0, 1};
  int32_t id = -1;

  BenchTilemap(BenchRoom& b, bool precise) {
    mask.width = 32, mask.height = 16;
    mask.bbox = {0.0f, 0.0f, 31.0f, 15.0f};
    mask.collisionKind = precise ? kCollisionKindPrecise : kCollisionKindBox;
    for (int32_t x = 16; x < 24; ++x)
      for (int32_t y = 0; y < 16; ++y) mask.SetMaskPixel(0, x, y, true);
    sprites[0] = &b.sprite, sprites[1] = &mask;
    Sprite_SetTable(sprites, 2);
    tileset.tileWidth = tileset.tileHeight = 16;
    tileset.tileCount = 2;
    tileset.framesPerTile = 1;
    tileset.spriteIndex = 1;
    tileset.tileFrames = frames.data();
    Background_SetTable(tilesets, 1);
    CLayerManager::Init();
    CLayer* layer = CLayerManager::AddLayer(b.room, 0, "tiles", kLayerTypeRoom);
    auto* map = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
    map->tileset = 0;
    map->width = map->height = static_cast<int32_t>(b.side / 16.0f) + 1;
    const size_t cells = static_cast<size_t>(map->width) * static_cast<size_t>(map->height);
    map->cells = static_cast<uint32_t*>(calloc(cells, sizeof(uint32_t)));
    for (size_t c = 0; c < cells; c += 2) map->cells[c] = 1;
    id = CLayerManager::AddNewElement(b.room, layer, map, true);
  }
  ~BenchTilemap() { Background_SetTable(nullptr, 0); }
};

void BM_TilemapPlaceMeeting(benchmark::State& state) {
  BenchRoom b(1000);
  BenchTilemap t(b, state.range(0) != 0);
  RValue args[3];
  RValue* pointers[3] = {&args[0], &args[1], &args[2]};
  RValue result;
  RValue_InitUndefined(&result);
  int64_t met = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.Move();
    state.ResumeTiming();
    for (CInstance* i : b.instances) {
      RValue_InitReal(&args[0], i->x + 1.0f);
      RValue_InitReal(&args[1], i->y);
      args[2].flags = 0, args[2].kind = VALUE_REF, args[2].v64 = RefValue_Make(kRefTypeTilemap, t.id);
      Function_CallByIndex(i, nullptr, result, 3, b.placeMeeting, pointers);
      met += result.val != 0.0 ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(met);
  state.SetLabel(state.range(0) != 0 ? "time per frame: 1,000 place_meeting against precise tiles"
                                     : "time per frame: 1,000 place_meeting against coarse tiles");
}
BENCHMARK(BM_TilemapPlaceMeeting)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Churn: bullets in a collision pair, every one moving every step ----------------------------

// Object 0 is the player, object 1 a bullet with a Collision event against the player, object 2
// the same bullet with no events (in no pair, so never in a tree).
struct ChurnRoom : MoverRoom {
  ChurnRoom(int32_t n, bool inPair)
      : MoverRoom(n, 11, {BenchObject("obj_player"), BenchObject("obj_bullet", {{4, 0, -1}}), BenchObject("obj_loose")}) {
    Add(side / 2.0f, side / 2.0f, 0, 0.0f, 0.0f)->UpdateInCollisionTree();
    for (int32_t i = 0; i < n; ++i) AddMover(inPair ? 1 : 2)->UpdateInCollisionTree();
  }

  // The motion stage (the player stands still) and the step's collision pass.
  void Step() {
    Move(1);
    HandleCollision();
  }
};

void BM_ChurnInPair(benchmark::State& state) {
  ChurnRoom r(static_cast<int32_t>(state.range(0)), true);
  for (auto _ : state) r.Step();
  state.SetLabel("time per step: N bullets in a collision pair with a player move, then the collision pass");
}
BENCHMARK(BM_ChurnInPair)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_ChurnNoPair(benchmark::State& state) {
  ChurnRoom r(static_cast<int32_t>(state.range(0)), false);
  for (auto _ : state) r.Step();
  state.SetLabel("time per step: the same bullets in no collision pair");
}
BENCHMARK(BM_ChurnNoPair)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// ---- A crowd's queries ------------------------------------------------------------------------------

// N units and N/4 food items, all moving; every unit asks, through the registered built-ins, for
// its neighbours within 48 pixels (collision_circle_list, ordered by distance) and for the nearest
// food item (instance_nearest), as a colony game's units do each step. Without the queries the step
// is the motion and the collision pass alone.
struct CrowdRoom : MoverRoom {
  int32_t circleList = -1, nearest = -1, listClear = -1;
  int32_t list = -1;
  size_t units = 0;

  explicit CrowdRoom(int32_t n) : MoverRoom(n, 5, {BenchObject("obj_unit"), BenchObject("obj_food")}) {
    InitVLSFunctions();
    circleList = Function_FindBuiltIn("collision_circle_list");
    nearest = Function_FindBuiltIn("instance_nearest");
    listClear = Function_FindBuiltIn("ds_list_clear");
    RValue result;
    RValue_InitUndefined(&result);
    Function_CallByIndex(nullptr, nullptr, result, 0, Function_FindBuiltIn("ds_list_create"), nullptr);
    list = static_cast<int32_t>(result.val);
    for (int32_t i = 0; i < n; ++i) AddMover(0);
    units = instances.size();
    for (int32_t i = 0; i < n / 4; ++i) AddMover(1);
  }

  int64_t Queries() {
    int64_t seen = 0;
    RValue args[8];
    RValue* pointers[8];
    for (int k = 0; k < 8; ++k) pointers[k] = &args[k];
    RValue result;
    RValue_InitUndefined(&result);
    for (size_t k = 0; k < units; ++k) {
      CInstance* i = instances[k];
      RValue_InitReal(&args[0], list);
      Function_CallByIndex(i, nullptr, result, 1, listClear, pointers);
      RValue_InitReal(&args[0], i->x);
      RValue_InitReal(&args[1], i->y);
      RValue_InitReal(&args[2], 48.0);
      RValue_InitReal(&args[3], 0.0);  // obj_unit
      RValue_InitBool(&args[4], 0);
      RValue_InitBool(&args[5], 1);
      RValue_InitReal(&args[6], list);
      RValue_InitBool(&args[7], 1);
      Function_CallByIndex(i, nullptr, result, 8, circleList, pointers);
      seen += static_cast<int64_t>(result.val);
      RValue_InitReal(&args[2], 1.0);  // obj_food
      Function_CallByIndex(i, nullptr, result, 3, nearest, pointers);
      seen += result.kind == VALUE_REF ? 1 : 0;
    }
    return seen;
  }
};

void BM_CrowdStep(benchmark::State& state) {
  CrowdRoom r(static_cast<int32_t>(state.range(0)));
  const bool queries = state.range(1) != 0;
  int64_t seen = 0;
  // The first queries put the objects' instances into the trees; the steps timed are the ones after.
  if (queries) seen += r.Queries();
  for (auto _ : state) {
    r.Move();
    HandleCollision();
    if (queries) seen += r.Queries();
  }
  benchmark::DoNotOptimize(seen);
  state.SetLabel(queries ? "time per step: N units move, each asks collision_circle_list and instance_nearest"
                         : "time per step: the same units move, no queries");
}
BENCHMARK(BM_CrowdStep)->Args({1000, 0})->Args({1000, 1})->Args({3000, 0})->Args({3000, 1})->Unit(benchmark::kMicrosecond);

// ---- Churn with lifetimes: bullets made and destroyed every step ---------------------------------

// The churn room again, but every step the oldest sixteenth of the bullets is destroyed (as
// instance_destroy and the room's end-of-step sweep do) and as many are made (as
// instance_create_depth does), before the motion and the pass: a bullet-hell game's steady state.
struct LifeRoom : MoverRoom {
  int32_t bulletObject;
  size_t oldest = 1;  // instances[0] is the player

  LifeRoom(int32_t n, bool inPair)
      : MoverRoom(n, 11, {BenchObject("obj_player"), BenchObject("obj_bullet", {{4, 0, -1}}), BenchObject("obj_loose")}),
        bulletObject(inPair ? 1 : 2) {
    CLayerManager::Init();
    Join(Room_CreateInstance(room, side / 2.0f, side / 2.0f, 0.0f, 0), 0.0f, 0.0f);
    for (int32_t i = 0; i < n; ++i) MakeBullet();
  }
  ~LifeRoom() {
    // The base deletes what is left; the destroyed ones went in Churn.
    std::vector<CInstance*> live(instances.begin(), instances.end());
    instances.clear();
    for (CInstance* i : live) {
      if (i == nullptr) continue;
      CLayerManager::RemoveInstance(room, i);
      Room_ReleaseInstance(i);
      instances.push_back(i);
    }
  }

  void Join(CInstance* inst, float dx, float dy) {
    instances.push_back(inst);
    vx.push_back(dx), vy.push_back(dy);
  }
  void MakeBullet() {
    const float x = random.Next() * side, y = random.Next() * side, a = random.Next() * 6.2831853f;
    Join(Room_CreateInstance(room, x, y, 0.0f, bulletObject), std::cos(a) * kSpeed, std::sin(a) * kSpeed);
  }

  // The oldest sixteenth destroyed and swept, as many made; the slots of the destroyed are reused
  // by compacting once the dead share grows, so Move walks live bullets only.
  void Churn(int32_t n) {
    const size_t k = static_cast<size_t>(std::max(1, n / 16));
    std::vector<CInstance*> gone;
    for (size_t j = 0; j < k; ++j, ++oldest) {
      gone.push_back(instances[oldest]);
      Instance_Destroy(instances[oldest]);
    }
    room->RemoveDestroyedInstances();
    for (CInstance* i : gone) delete i;
    instances.erase(instances.begin() + 1, instances.begin() + static_cast<std::ptrdiff_t>(oldest));
    vx.erase(vx.begin() + 1, vx.begin() + static_cast<std::ptrdiff_t>(oldest));
    vy.erase(vy.begin() + 1, vy.begin() + static_cast<std::ptrdiff_t>(oldest));
    oldest = 1;
    for (size_t j = 0; j < k; ++j) MakeBullet();
  }

  void Step(int32_t n) {
    Churn(n);
    Move(1);
    HandleCollision();
  }
};

void BM_ChurnLifeInPair(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  LifeRoom r(n, true);
  for (auto _ : state) r.Step(n);
  state.SetLabel("time per step: N bullets in a pair, a sixteenth destroyed and made, all moved, then the pass");
}
BENCHMARK(BM_ChurnLifeInPair)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_ChurnLifeNoPair(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  LifeRoom r(n, false);
  for (auto _ : state) r.Step(n);
  state.SetLabel("time per step: the same churn of bullets in no collision pair");
}
BENCHMARK(BM_ChurnLifeNoPair)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The anchor: Box2D's dynamic tree (fat boxes, a proxy moved only when it leaves its fat box) with
// the same boxes at the same density and speed, moved every step, and one query a step. The tree
// works in metres (its fat margins are fixed lengths in metres), so the room is scaled by a
// physics world's usual 0.1 metre a pixel.
void BM_ChurnAnchorB2Tree(benchmark::State& state) {
  constexpr float kMetresPerPixel = 0.1f;
  const int32_t n = static_cast<int32_t>(state.range(0));
  const float side = kRoomSidePerRootInstance * std::sqrt(static_cast<float>(n)) * kMetresPerPixel;
  const float size = 16.0f * kMetresPerPixel;
  b2DynamicTree tree;
  std::vector<int32_t> proxies;
  std::vector<b2Vec2> at, v;
  Lcg random{11};  // the churn rooms' seed
  for (int32_t i = 0; i < n; ++i) {
    at.push_back({random.Next() * side, random.Next() * side});
    const float a = random.Next() * 6.2831853f;
    v.push_back({std::cos(a) * kSpeed * kMetresPerPixel, std::sin(a) * kSpeed * kMetresPerPixel});
    b2AABB box{{at.back().x, at.back().y}, {at.back().x + size, at.back().y + size}};
    proxies.push_back(tree.CreateProxy(box, nullptr));
  }
  struct Counter {
    int32_t hits = 0;
    bool QueryCallback(int32_t) { return ++hits, true; }
  } counter;
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) {
      b2Vec2 d = v[i];
      b2Vec2 p{at[i].x + d.x, at[i].y + d.y};
      if (p.x < 0.0f) p.x += side, d.x += side; else if (p.x >= side) p.x -= side, d.x -= side;
      if (p.y < 0.0f) p.y += side, d.y += side; else if (p.y >= side) p.y -= side, d.y -= side;
      at[i] = p;
      tree.MoveProxy(proxies[i], b2AABB{{p.x, p.y}, {p.x + size, p.y + size}}, d);
    }
    const b2AABB q{{side / 2.0f, side / 2.0f}, {side / 2.0f + size, side / 2.0f + size}};
    tree.Query(&counter, q);
  }
  benchmark::DoNotOptimize(counter.hits);
  state.SetLabel("time per step: Box2D's dynamic tree moving N boxes, one query");
}
BENCHMARK(BM_ChurnAnchorB2Tree)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
