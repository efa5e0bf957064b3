// The collision pass and place queries of a busy room: N instances of an object with a Collision
// event with itself move every frame, each asks place_meeting once (through the built-in call
// path), and the step's collision pass finds the meeting pairs and performs their events.
// Reports the time per frame (Google Benchmark's time column; the label says the unit) for 1,000
// and 5,000 instances; the room grows with N so that the density stays the same. A second case
// asks place_meeting against a tilemap covering the room instead (coarse and precise tiles).
#include <benchmark/benchmark.h>

#include <cmath>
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
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Sprite/Sprite.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace {

constexpr float kRoomSidePerRootInstance = 64.0f;  // 1,000 instances: a room about 2,000 pixels wide
constexpr float kSpeed = 2.0f;

struct BenchRoom {
  std::vector<uint8_t> image;
  CSprite sprite;
  CSprite* sprites[1] = {&sprite};
  CRoom* room = new CRoom;
  std::vector<CInstance*> instances;
  std::vector<float> vx, vy;
  float side = 0.0f;
  int32_t placeMeeting = -1;

  explicit BenchRoom(int32_t n) {
    sprite.width = sprite.height = 16;
    sprite.bbox = {0.0f, 0.0f, 15.0f, 15.0f};
    Sprite_SetTable(sprites, 1);
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::ObjtObject o;
    o.name = "obj_mover";
    o.spriteWord = 0;
    o.events = {{4, 0, -1}};  // Collision with itself
    gamefile::WriteOBJT(w, {o}, 17);
    w.AddStringChunk();
    image = w.Build();
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
    ObjectLists_Build();
    InitVLSFunctions();
    placeMeeting = Function_FindBuiltIn("place_meeting");
    CurrentRoom = room;
    side = kRoomSidePerRootInstance * std::sqrt(static_cast<float>(n));
    uint32_t seed = 7;
    auto next = [&seed] { return static_cast<float>((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) / 65535.0f; };
    for (int32_t i = 0; i < n; ++i) {
      auto* inst = new CInstance(next() * side, next() * side, kFirstInstanceId + i, 0, true);
      inst->instFlags |= kInstanceCreated;
      room->AddInstance(inst);
      instances.push_back(inst);
      const float a = next() * 6.2831853f;
      vx.push_back(std::cos(a) * kSpeed);
      vy.push_back(std::sin(a) * kSpeed);
    }
  }
  ~BenchRoom() {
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

  // Moves every instance (wrapping at the room's sides), as the motion stage would.
  void Move() {
    for (size_t k = 0; k < instances.size(); ++k) {
      CInstance* i = instances[k];
      i->xprevious = i->x, i->yprevious = i->y;
      float x = i->x + vx[k], y = i->y + vy[k];
      if (x < 0.0f) x += side; else if (x >= side) x -= side;
      if (y < 0.0f) y += side; else if (y >= side) y -= side;
      i->SetPosition(x, y);
    }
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

}  // namespace

BENCHMARK_MAIN();
