// The physics step of a busy room: 1,000 dynamic boxes over static tile colliders, one frame of
// CPhysicsWorld::Update (60 steps a second at 60 frames, 10 iterations), which steps the world,
// syncs every instance and raises the collision events of its contacts. Two cases: every body
// awake (no gravity, boxes moving and bouncing inside a ring of tiles) and a settled pile (boxes
// dropped into a tile bin and left to come to rest before timing). Reports the time per frame
// (Google Benchmark's time column; the label says the unit).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room.h"
#include "Files/Run/LoadGame.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace {

constexpr int32_t kBodies = 1000;
constexpr int32_t kAwakeColumns = 40;
// The pile is laid out wide so that it settles as columns five boxes high.
constexpr int32_t kPileColumns = 200;
constexpr float kScale = 0.1f;
constexpr float kCell = 32.0f;
constexpr float kTile = 16.0f;
constexpr int32_t kSettleFrames = 1200;

struct PhysicsBenchRoom {
  std::vector<uint8_t> image;
  CRoom* room = new CRoom;
  std::vector<CInstance*> instances;
  int32_t nextId = kFirstInstanceId;

  explicit PhysicsBenchRoom(bool gravity) {
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::ObjtObject box;
    box.name = "obj_box";
    box.usesPhysics = true;
    box.events = {{4, 0, -1}, {4, 1, -1}};
    gamefile::ObjtObject tile;
    tile.name = "obj_tile";
    tile.usesPhysics = true;
    tile.events = {{4, 0, -1}};
    gamefile::WriteOBJT(w, {box, tile}, 17);
    w.AddStringChunk();
    image = w.Build();
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
    ObjectLists_Build();
    CurrentRoom = room;
    room->physicsWorld = std::make_unique<CPhysicsWorld>(kScale, 60);
    room->physicsWorld->SetGravity(0.0f, gravity ? 10.0f : 0.0f);
    const int32_t columns = gravity ? kPileColumns : kAwakeColumns;
    const int32_t rows = kBodies / columns;
    const float width = static_cast<float>(columns) * kCell;
    const float height = rows * kCell + 4.0f * kCell;
    MakeTiles(width, height);
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetBoxShape(4.0f * kScale, 4.0f * kScale);
    f->density = 1.0f;
    f->restitution = gravity ? 0.1f : 1.0f;
    f->friction = gravity ? 0.5f : 0.0f;
    uint32_t seed = 11;
    auto next = [&seed] { return static_cast<float>((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) / 65535.0f; };
    for (int32_t k = 0; k < kBodies; ++k) {
      CInstance* i = Make(0, kCell * (static_cast<float>(k % columns) + 0.5f), kCell * (static_cast<float>(k / columns) + 1.5f));
      room->physicsWorld->BindFixture(f, i, 0.0f, 0.0f, false);
      if (!gravity) {
        const float a = next() * 6.2831853f;
        i->physics_body->SetLinearVelocity(std::cos(a) * 3.0f, std::sin(a) * 3.0f);
      }
    }
    PhysicsFixture_Delete(f->id);
  }

  CInstance* Make(int32_t object, float x, float y) {
    auto* i = new CInstance(x, y, nextId++, object, true);
    i->instFlags |= kInstanceCreated;
    room->AddInstance(i);
    instances.push_back(i);
    return i;
  }

  // A ring of static tiles round the room: floor, ceiling and both walls.
  void MakeTiles(float width, float height) {
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetBoxShape(0.5f * kTile * kScale, 0.5f * kTile * kScale);
    for (float x = -kTile; x <= width + kTile; x += kTile) {
      room->physicsWorld->BindFixture(f, Make(1, x, height), 0.0f, 0.0f, false);
      room->physicsWorld->BindFixture(f, Make(1, x, -kTile), 0.0f, 0.0f, false);
    }
    for (float y = 0.0f; y < height; y += kTile) {
      room->physicsWorld->BindFixture(f, Make(1, -kTile, y), 0.0f, 0.0f, false);
      room->physicsWorld->BindFixture(f, Make(1, width + kTile, y), 0.0f, 0.0f, false);
    }
    PhysicsFixture_Delete(f->id);
  }

  int32_t Awake() const {
    int32_t n = 0;
    for (const b2Body* b = room->physicsWorld->world->GetBodyList(); b != nullptr; b = b->GetNext())
      n += b->GetType() == b2_dynamicBody && b->IsAwake() ? 1 : 0;
    return n;
  }

  ~PhysicsBenchRoom() {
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
  }
};

void BM_PhysicsFrameAwake(benchmark::State& state) {
  PhysicsBenchRoom b(false);
  for (auto _ : state) b.room->physicsWorld->Update(60, false);
  state.counters["awake_bodies"] = b.Awake();
  state.SetLabel("time per frame: 1,000 awake boxes inside static tiles, 10 iterations");
}
BENCHMARK(BM_PhysicsFrameAwake)->Unit(benchmark::kMicrosecond);

void BM_PhysicsFrameSettledPile(benchmark::State& state) {
  PhysicsBenchRoom b(true);
  for (int32_t k = 0; k < kSettleFrames; ++k) b.room->physicsWorld->Update(60, false);
  for (auto _ : state) b.room->physicsWorld->Update(60, false);
  state.counters["awake_bodies"] = b.Awake();
  state.SetLabel("time per frame: 1,000 boxes settled in a tile bin, 10 iterations");
}
BENCHMARK(BM_PhysicsFrameSettledPile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
