// Room: least form of the running room's instance lists (see the header).
#include "Files/Room/Room.h"

#include <unordered_map>

#include "Files/Object/Instance.h"

CRoom* CurrentRoom = nullptr;

namespace {

std::unordered_map<int32_t, CInstance*>& Room_IdMap() {
  static std::unordered_map<int32_t, CInstance*> map;
  return map;
}

void Room_Append(CInstance*& first, CInstance*& last, int32_t& count, CInstance* instance) {
  instance->next_active = nullptr;
  instance->previous_active = last;
  if (last != nullptr) last->next_active = instance; else first = instance;
  last = instance;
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

}  // namespace

CRoom::~CRoom() {
  for (CInstance* i = activeFirst; i != nullptr; i = i->next_active) Room_IdMap().erase(i->id);
  for (CInstance* i = deactivatedFirst; i != nullptr; i = i->next_active) Room_IdMap().erase(i->id);
  if (CurrentRoom == this) CurrentRoom = nullptr;
}

void CRoom::AddInstance(CInstance* instance) {
  Room_Append(activeFirst, activeLast, activeCount, instance);
  Room_IdMap()[instance->id] = instance;
}

void CRoom::AddDeactivatedInstance(CInstance* instance) {
  Room_Append(deactivatedFirst, deactivatedLast, deactivatedCount, instance);
  instance->instFlags |= kInstanceParked;
  Room_IdMap()[instance->id] = instance;
}

void CRoom::RemoveInstance(CInstance* instance) {
  if (!Room_Unlink(activeFirst, activeLast, activeCount, instance) &&
      Room_Unlink(deactivatedFirst, deactivatedLast, deactivatedCount, instance)) {
    instance->instFlags &= ~kInstanceParked;
  }
  auto it = Room_IdMap().find(instance->id);
  if (it != Room_IdMap().end() && it->second == instance) Room_IdMap().erase(it);
}

CInstance* InstanceIdMap_Find(int32_t id) {
  auto it = Room_IdMap().find(id);
  return it != Room_IdMap().end() ? it->second : nullptr;
}
