// Room: room definitions, room order, room table and the running room's instance lists (see the
// header).
#include "Files/Room/Room.h"

#include <memory>
#include <unordered_map>

#include "Files/Code/GC.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"

CRoom* CurrentRoom = nullptr;

namespace {

std::unordered_map<int32_t, CInstance*>& Room_IdMap() {
  static std::unordered_map<int32_t, CInstance*> map;
  return map;
}

std::vector<std::unique_ptr<RoomDefinition>>& Room_Definitions() {
  static std::vector<std::unique_ptr<RoomDefinition>> definitions;
  return definitions;
}

std::vector<int32_t>& Room_Order() {
  static std::vector<int32_t> order;
  return order;
}

std::vector<CRoom*>& Room_Table() {
  static std::vector<CRoom*> table;
  return table;
}

void Room_Append(CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
  instance->next_active = nullptr;
  instance->previous_active = last;
  if (last != nullptr) last->next_active = instance; else first = instance;
  last = instance;
  ++count;
}

void Room_Prepend(CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
  instance->previous_active = nullptr;
  instance->next_active = first;
  if (first != nullptr) first->previous_active = instance; else last = instance;
  first = instance;
  ++count;
}

bool Room_Unlink(CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
  bool found = false;
  for (CInstance* i = first; i != nullptr; i = i->next_active) {
    if (i == instance) { found = true; break; }
  }
  if (!found) return false;
  if (instance->previous_active != nullptr) instance->previous_active->next_active = instance->next_active;
  else first = instance->next_active;
  if (instance->next_active != nullptr) instance->next_active->previous_active = instance->previous_active;
  else last = instance->previous_active;
  instance->next_active = instance->previous_active = nullptr;
  --count;
  return true;
}

// The room's hold on an instance ends: out of its object's lists, the id map and the collector's
// roots, so nothing in the engine reaches it any more and the collector frees it.
void Room_ReleaseInstance(CInstance* instance) {
  instance->instFlags |= kInstanceDestroyed;
  Instance_RemoveFromIDHash(instance);
  instance->Unlink();
  GC_RemoveRoot(instance);
}

int32_t RoomOrder_IndexOf(int32_t room) {
  const std::vector<int32_t>& order = Room_Order();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == room) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

// ---- Room records ----------------------------------------------------------------------------------

CRoom::~CRoom() {
  for (CInstance* i = activeFirst; i != nullptr; i = i->next_active) Instance_RemoveFromIDHash(i);
  for (CInstance* i = deactivatedFirst; i != nullptr; i = i->next_active) Instance_RemoveFromIDHash(i);
  if (CurrentRoom == this) CurrentRoom = nullptr;
}

void CRoom::AddInstance(CInstance* instance) {
  Room_Append(activeFirst, activeLast, activeCount, instance);
  Instance_AddToIDHash(instance);
}

void CRoom::AddDeactivatedInstance(CInstance* instance) {
  Room_Append(deactivatedFirst, deactivatedLast, deactivatedCount, instance);
  instance->instFlags |= kInstanceParked;
  Instance_AddToIDHash(instance);
}

void CRoom::PrependInstance(CInstance* instance) {
  Room_Prepend(activeFirst, activeLast, activeCount, instance);
  instance->instFlags &= ~kInstanceParked;
  Instance_AddToIDHash(instance);
}

void CRoom::PrependDeactivatedInstance(CInstance* instance) {
  Room_Prepend(deactivatedFirst, deactivatedLast, deactivatedCount, instance);
  instance->instFlags |= kInstanceParked;
  Instance_AddToIDHash(instance);
}

void CRoom::UnlinkInstance(CInstance* instance) {
  if (!Room_Unlink(activeFirst, activeLast, activeCount, instance) &&
      Room_Unlink(deactivatedFirst, deactivatedLast, deactivatedCount, instance)) {
    instance->instFlags &= ~kInstanceParked;
  }
}

void CRoom::RemoveInstance(CInstance* instance) {
  UnlinkInstance(instance);
  Instance_RemoveFromIDHash(instance);
}

void CRoom::RemoveDestroyedInstances() {
  for (CInstance** first : {&activeFirst, &deactivatedFirst}) {
    CInstance* next = nullptr;
    for (CInstance* i = *first; i != nullptr; i = next) {
      next = i->next_active;
      if ((i->instFlags & kInstanceDestroyed) == 0) continue;
      UnlinkInstance(i);
      Room_ReleaseInstance(i);
    }
  }
}

void CRoom::Clear() {
  // Clean Up first for every instance, while the others are still there to be read.
  CRoom* previous = CurrentRoom;
  CurrentRoom = this;
  for (CInstance* i = activeFirst; i != nullptr; i = i->next_active) {
    if ((i->instFlags & kInstanceDestroyed) == 0) PerformEventCatching(i, i, kEventCleanUp, 0);
  }
  CurrentRoom = previous;
  for (CInstance** first : {&activeFirst, &deactivatedFirst}) {
    while (*first != nullptr) {
      CInstance* i = *first;
      UnlinkInstance(i);
      Room_ReleaseInstance(i);
    }
  }
  creationOrder.clear();
}

void Room_SetCurrent(CRoom* room) { CurrentRoom = room; }

// ---- Instance-id map ---------------------------------------------------------------------------

CInstance* InstanceIdMap_Find(int32_t id) {
  auto it = Room_IdMap().find(id);
  return it != Room_IdMap().end() ? it->second : nullptr;
}

void Instance_AddToIDHash(CInstance* instance) { Room_IdMap()[instance->id] = instance; }

void Instance_RemoveFromIDHash(CInstance* instance) {
  auto it = Room_IdMap().find(instance->id);
  if (it != Room_IdMap().end() && it->second == instance) Room_IdMap().erase(it);
}

// ---- Room definitions ----------------------------------------------------------------------------

int32_t Room_AddDefinition(RoomDefinition* definition) {
  Room_Definitions().emplace_back(definition);
  return static_cast<int32_t>(Room_Definitions().size()) - 1;
}

void Room_Init() {
  Room_Definitions().clear();
  Room_Order().clear();
}

int32_t Room_Count() { return static_cast<int32_t>(Room_Definitions().size()); }

const RoomDefinition* Room_GetDefinition(int32_t index) {
  if (index < 0 || index >= Room_Count()) return nullptr;
  return Room_Definitions()[static_cast<size_t>(index)].get();
}

const char* Room_Name(int32_t index) {
  const RoomDefinition* d = Room_GetDefinition(index);
  return d != nullptr ? d->name.c_str() : nullptr;
}

bool Room_Exists(int32_t index) { return Room_GetDefinition(index) != nullptr; }

void Room_FillFromDefinition(CRoom* room, const RoomDefinition* definition, int32_t index) {
  room->index = index;
  room->name = definition->name;
  room->width = definition->width;
  room->height = definition->height;
  room->speed = definition->speed;
  room->persistent = definition->persistent;
  room->creationCode = definition->creationCode;
  room->creationOrder.clear();
  for (const RoomInstanceDefinition& d : definition->instances) {
    // An id already live (a kept instance) is not made twice; the room start merges the two.
    if (InstanceIdMap_Find(d.id) != nullptr) continue;
    if (!Object_Exists(d.objectIndex)) continue;
    auto* instance = new CInstance(d.x, d.y, d.id, d.objectIndex, true);
    instance->creation_code = d.creationCode;
    instance->precreate_code = d.preCreateCode;
    instance->SetImageXScale(d.xscale);
    instance->SetImageYScale(d.yscale);
    instance->image_speed = d.imageSpeed;
    instance->image_index = static_cast<float>(d.imageIndex);
    instance->SetImageBlend(d.colour & 0xFFFFFFu);
    instance->SetImageAlpha(static_cast<float>(d.colour >> 24) / 255.0f);
    instance->SetImageAngle(d.angle);
    GC_AddRoot(instance);
    room->AddInstance(instance);
    room->creationOrder.push_back(d.id);
  }
}

// ---- Room order ----------------------------------------------------------------------------------

void RoomOrder_Set(const std::vector<int32_t>& order) { Room_Order() = order; }

int32_t RoomOrder_Count() { return static_cast<int32_t>(Room_Order().size()); }

int32_t RoomOrder_First() { return Room_Order().empty() ? -1 : Room_Order().front(); }

int32_t RoomOrder_Last() { return Room_Order().empty() ? -1 : Room_Order().back(); }

int32_t RoomOrder_Next(int32_t room) {
  const int32_t at = RoomOrder_IndexOf(room);
  if (at < 0 || at + 1 >= RoomOrder_Count()) return -1;
  return Room_Order()[static_cast<size_t>(at) + 1];
}

int32_t RoomOrder_Previous(int32_t room) {
  const int32_t at = RoomOrder_IndexOf(room);
  if (at <= 0) return -1;
  return Room_Order()[static_cast<size_t>(at) - 1];
}

// ---- Room table ------------------------------------------------------------------------------------

int32_t RoomTable_Length() { return static_cast<int32_t>(Room_Table().size()); }

void RoomTable_SetLength(int32_t length) {
  if (length < 0) length = 0;
  std::vector<CRoom*>& table = Room_Table();
  while (static_cast<int32_t>(table.size()) > length) {
    CRoom* room = table.back();
    table.pop_back();
    if (room == nullptr) continue;
    room->Clear();
    delete room;
  }
  table.resize(static_cast<size_t>(length), nullptr);
}

CRoom* RoomTable_Get(int32_t index) {
  if (index < 0 || index >= RoomTable_Length()) return nullptr;
  return Room_Table()[static_cast<size_t>(index)];
}

void RoomTable_Set(int32_t index, CRoom* room) {
  if (index < 0) return;
  if (index >= RoomTable_Length()) Room_Table().resize(static_cast<size_t>(index) + 1, nullptr);
  Room_Table()[static_cast<size_t>(index)] = room;
}
