// SequenceManager: least form (see the header).
#include "Files/Sequence/SequenceManager.h"

#include "Files/Room/Room.h"
#include "Files/Run/GameFile.h"

void CSequenceManager::PerformEvent(CRoom*, int32_t, int32_t) {}

const void* CSequenceManager::GetSequence(int32_t) { return nullptr; }

void CSequenceManager::AddRoomSequences(CRoom* room, const uint8_t* list) {
  if (room == nullptr || list == nullptr) return;
  const int32_t n = GameFile_I32(list);
  if (n <= 0) return;
  CLayer* layer = CLayerManager::AddLayer(room, 0, "Sequence", kLayerTypeRoom);
  CLayerManager::SetDataLayerIDMax(layer->id);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = GameFile_I32(list + 4 + 4 * static_cast<size_t>(i));
    if (index < 0 || GetSequence(index) == nullptr) continue;
    CLayerSequenceElement* e = CLayerManager::NewSequenceElement();
    e->seq_id = index;
    e->seq_instance = -1;
    CLayerManager::AddNewElement(room, layer, e, false);
  }
}
