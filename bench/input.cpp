// The input stage of a frame: IO_Update followed by the keyboard and mouse event passes over a
// room of instances whose object has a Keyboard event, a Left Button event and Mouse Enter/Leave
// events, with a key held, the left button held and the mouse moving across the room. Reports
// microseconds per frame (the time column, unit us) for 1,000 instances.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Files/Code/Code_Link.h"
#include "Files/IO/IO_EventPass.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace {

// The events' one compiled body: it does nothing, so the figure is the passes' own cost.
int64_t g_eventsRun = 0;
void Bench_EmptyEvent(QnObjectBase*, QnObjectBase*) { ++g_eventsRun; }
LinkScriptRow g_benchRows[1] = {{"vls_Object_obj_button_0", reinterpret_cast<void*>(&Bench_EmptyEvent), nullptr}};

}  // namespace

// The compiled game of this program: one event body.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) {
  *record = CompiledLinkRecord{};
  record->scriptRowCount = 1;
  record->scripts = g_benchRows;
}

namespace {

constexpr float kRoomSidePerRootInstance = 64.0f;
constexpr int32_t kKeyHeld = 'A';
constexpr int32_t kMouseStep = 7;

struct InputRoom {
  std::vector<uint8_t> image;
  CSprite sprite;
  CSprite* sprites[1] = {&sprite};
  CRoom* room = new CRoom;
  std::vector<CInstance*> instances;
  int32_t side = 0;
  int32_t mouse = 0;

  explicit InputRoom(int32_t n) {
    sprite.width = sprite.height = 32;
    sprite.bbox = {0.0f, 0.0f, 31.0f, 31.0f};
    Sprite_SetTable(sprites, 1);
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::ObjtObject o;
    o.name = "obj_button";
    o.spriteWord = 0;
    o.events = {{5, kKeyHeld, 0}, {6, 0, 0}, {6, 10, 0}, {6, 11, 0}};
    gamefile::WriteOBJT(w, {o}, 17);
    w.AddStringChunk();
    image = w.Build();
    CompiledLink_Load();
    Code_Load(image.data(), static_cast<uint32_t>(image.size()));
    ProcessChunks(image.data(), static_cast<uint32_t>(image.size()));
    ObjectLists_Build();
    side = static_cast<int32_t>(kRoomSidePerRootInstance * std::sqrt(static_cast<float>(n)));
    room->width = room->height = side;
    CurrentRoom = room;
    uint32_t seed = 11;
    auto next = [&seed] { return static_cast<float>((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) / 65535.0f; };
    for (int32_t i = 0; i < n; ++i) {
      auto* inst = new CInstance(next() * side, next() * side, kFirstInstanceId + i, 0, true);
      inst->instFlags |= kInstanceCreated;
      room->AddInstance(inst);
      instances.push_back(inst);
    }
    IO_Reset();
    VirtualKey_CreateTable();
    IO_Update();
    IO_OnKeyDown(kKeyHeld);
    IO_OnMouseDown(1, 0, 0);
  }
  ~InputRoom() {
    for (CInstance* i : instances) {
      room->RemoveInstance(i);
      delete i;
    }
    delete room;
    CurrentRoom = nullptr;
    VirtualKey_FreeTable();
    IO_Reset();
    ObjectLists_Free();
    RunnerUnloadGame();
    CompiledLink_Free();
    Object_FreeTable();
    Sprite_SetTable(nullptr, 0);
  }

  void Frame() {
    mouse = (mouse + kMouseStep) % side;
    g_PendingInput.mouseX = mouse;
    g_PendingInput.mouseY = mouse;
    IO_Update();
    PerformKeyboardEvents();
    PerformMouseEvents();
  }
};

void BM_InputFrame(benchmark::State& state) {
  InputRoom room(static_cast<int32_t>(state.range(0)));
  g_eventsRun = 0;
  for (auto _ : state) room.Frame();
  state.counters["events_per_frame"] = static_cast<double>(g_eventsRun) / static_cast<double>(state.iterations());
  state.SetLabel("IO_Update + keyboard and mouse passes, per frame");
}
BENCHMARK(BM_InputFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
