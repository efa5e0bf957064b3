// Sequences: 1,000 sequence elements of one room, each playing a looping sequence whose graphic
// track carries position, rotation and colour tracks of 4 interpolated keys each.
//   BM_SequenceUpdate1000: the step's sequence update of the room (head advance, evaluation of the
//   track tree into nodes, message and moment passes). Time is CPU per step.
// The counter gives the heap bytes a step left allocated after warm-up (should be 0: nodes and
// sample rows are kept from step to step).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>

#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceEval.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"

namespace {

constexpr int32_t kBenchElements = 1000;
constexpr int32_t kBenchKeys = 4;
constexpr float kBenchLength = 120.0f;
constexpr int kBenchWarmUpSteps = 10;

CSequenceBaseTrack* Bench_ParameterTrack(CSequenceBaseTrack* owner, int32_t type, const char* name, int32_t channels) {
  auto* p = new CSequenceBaseTrack(type);
  p->name = name;
  p->hasName = true;
  SequenceTrack_SetSubTypeFromName(p);
  p->interpolation = 1;
  owner->AddChildTrack(p, true);
  for (int32_t k = 0; k < kBenchKeys; ++k) {
    std::vector<CSequenceKey*> keys;
    for (int32_t c = 0; c < channels; ++c) {
      if (type == kSeqTrackColour) {
        auto* key = new CColorTrackKey;
        key->channel = c;
        key->colour = 0xFF000000u | (0x40u * static_cast<uint32_t>(k + 1));
        keys.push_back(key);
      } else {
        auto* key = new CRealTrackKey;
        key->channel = c;
        key->value = static_cast<float>(10 * k + c);
        keys.push_back(key);
      }
    }
    p->keyframeStore->AddKeyframe(static_cast<float>(k) * kBenchLength / kBenchKeys, 10, false, std::move(keys));
  }
  return p;
}

CSequence* Bench_MakeSequence() {
  CSequence* seq = CSequenceManager::CreateSequence();
  seq->length = kBenchLength;
  seq->loopMode = 1;
  seq->playbackSpeed = 1;
  seq->playbackSpeedType = 1;
  auto* graphic = new CSequenceBaseTrack(kSeqTrackGraphic);
  seq->AddTrack(graphic, true);
  auto* key = new CGraphicTrackKey;
  key->channel = 0;
  graphic->keyframeStore->AddKeyframe(0, kBenchLength, false, {key});
  Bench_ParameterTrack(graphic, kSeqTrackReal, "position", 2);
  Bench_ParameterTrack(graphic, kSeqTrackReal, "rotation", 1);
  Bench_ParameterTrack(graphic, kSeqTrackColour, "blend_multiply", 4);
  return seq;
}

void BM_SequenceUpdate1000(benchmark::State& state) {
  CLayerManager::Init();
  Sequence_Shutdown();
  auto* room = new CRoom;
  CurrentRoom = room;
  CLayer* layer = CLayerManager::AddLayer(room, 0, "Sequences", kLayerTypeRoom);
  const CSequence* seq = Bench_MakeSequence();
  for (int32_t i = 0; i < kBenchElements; ++i) {
    CLayerSequenceElement* e = CLayerManager::NewSequenceElement();
    e->seq_id = seq->index;
    e->x = static_cast<float>(i % 40) * 16.0f;
    e->y = static_cast<float>(i / 40) * 16.0f;
    e->head_position = static_cast<float>(i % 97);
    CLayerManager::AddNewElement(room, layer, e, true);
  }
  for (int i = 0; i < kBenchWarmUpSteps; ++i) Sequence_UpdateRoom(room);
  const size_t heapBefore = mallinfo2().uordblks;
  for (auto _ : state) Sequence_UpdateRoom(room);
  const size_t heapAfter = mallinfo2().uordblks;
  state.counters["elements"] = static_cast<double>(room->sequenceElementIds.size());
  state.counters["heapBytesGrown/step"] =
      (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / static_cast<double>(state.iterations());
  CLayerManager::CleanUpRoomLayers(room);
  CurrentRoom = nullptr;
  Sequence_Shutdown();
}
BENCHMARK(BM_SequenceUpdate1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
