// Room: room definitions, room order, room table and the running room's instance lists (see the
// header).
#include "Files/Room/Room.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Camera.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/GameHeader.h"

#include "Files/Code/GC.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Platform/ListGrowth.h"

CRoom* CurrentRoom = nullptr;

namespace {

std::unordered_map<int32_t, CInstance*>& Room_IdMap() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& map = *new std::unordered_map<int32_t, CInstance*>();
  return map;
}

struct RoomTemplates {
  std::vector<std::unique_ptr<CRoom>> rooms;
  // Rooms replaced by Room_Assign: kept alive until the table is freed.
  std::vector<std::unique_ptr<CRoom>> replaced;
  std::vector<std::string> names;
  std::vector<bool> named;
};

RoomTemplates& Room_Templates() {
  // Made once and never destroyed, like every table of this kind in the engine: an exit() while
  // a game runs (the old game of a game change) runs static destructors in an order that no
  // subsystem controls, and a room's destructor reaches the layer pools, the collector and more.
  static auto& templates = *new RoomTemplates();
  return templates;
}

int32_t g_LastTileId = 10000000;
const uint8_t* g_FileImage = nullptr;
uint32_t g_FileImageSize = 0;

std::vector<int32_t>& Room_Order() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& order = *new std::vector<int32_t>();
  return order;
}

std::vector<CRoom*>& Room_Table() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& table = *new std::vector<CRoom*>();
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

int32_t RoomOrder_IndexOf(int32_t room) {
  const std::vector<int32_t>& order = Room_Order();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == room) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

// ---- Room records ----------------------------------------------------------------------------------

void Room_ReleaseInstance(CInstance* instance) {
  instance->instFlags |= kInstanceDestroyed;
  Instance_RemoveFromIDHash(instance);
  instance->Unlink();
  GC_RemoveRoot(instance);
}

CRoom::~CRoom() {
  for (CInstance* i = activeFirst; i != nullptr; i = i->next_active) Instance_RemoveFromIDHash(i);
  for (CInstance* i = deactivatedFirst; i != nullptr; i = i->next_active) Instance_RemoveFromIDHash(i);
  CLayerManager::CleanUpRoomLayers(this);
  if (CurrentRoom == this) CurrentRoom = nullptr;
}

void CRoom::Reset() {
  width = kRoomDefaultWidth;
  height = kRoomDefaultHeight;
  speed = kRoomDefaultSpeed;
  caption.clear();
  hasCaption = false;
  physicsEnabled = false;
  physicsWorld.reset();
  records.reset();
  for (CView& v : views) {
    const int32_t surface = v.surfaceId;
    v = CView{};
    v.surfaceId = surface;
  }
  creationOrder.clear();
  CLayerManager::CleanUpRoomLayers(this);
  elementCache = nullptr;
  sequenceElementIds.clear();
}

bool CRoom::IsFirstRoom(const CRoom* room) {
  if (room == nullptr || room->origin == nullptr || RoomOrder_Count() == 0) return false;
  return room->origin == Room_Get(RoomOrder_First());
}

int32_t CRoom::AddFXLayerID(int32_t id) {
  for (int32_t v : fxLayerIds) {
    if (v == id) return v;
  }
  fxLayerIds.push_back(id);
  return id;
}

void CRoom::RemoveFXLayerID(int32_t id) {
  for (size_t i = 0; i < fxLayerIds.size(); ++i) {
    if (fxLayerIds[i] != id) continue;
    fxLayerIds[i] = fxLayerIds.back();
    fxLayerIds.pop_back();
    return;
  }
}

void CRoom::RemoveSequenceElementID(int32_t id) {
  for (size_t i = 0; i < sequenceElementIds.size(); ++i) {
    if (sequenceElementIds[i] != id) continue;
    sequenceElementIds[i] = sequenceElementIds.back();
    sequenceElementIds.pop_back();
    return;
  }
}

namespace {

// One recorded instance made live in the room: placed in the active list and the id map, and on
// the layer that holds an element for its id.
void Room_CreateRecordedInstance(CRoom* room, const RoomInstanceDefinition& d) {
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
  instance->CreatePhysicsFixture(room);
  GC_AddRoot(instance);
  room->AddInstance(instance);
  CLayer* layer = CLayerManager::GetLayerFromID(room, CLayerManager::GetLayerIDOfInstance(room, d.id));
  if (layer != nullptr) CLayerManager::AddInstanceToLayer(room, layer, instance, 0);
}

}  // namespace

void CRoom::CopyFrom(CRoom* destination, CRoom* source, bool resetFirst, bool createInstances) {
  if (resetFirst) destination->Reset();
  if (source == nullptr) return;
  CRoom* d = destination;
  d->caption = source->caption;
  d->hasCaption = source->hasCaption;
  d->width = source->width;
  d->height = source->height;
  d->speed = source->speed;
  d->persistent = source->persistent;
  d->creationCode = source->creationCode;
  d->physicsEnabled = source->physicsEnabled;
  d->gravityX = source->gravityX;
  d->gravityY = source->gravityY;
  d->pixelsToMetres = source->pixelsToMetres;
  d->physicsWorld.reset(source->physicsWorld != nullptr ? new CPhysicsWorld(*source->physicsWorld) : nullptr);
  d->viewsEnabled = source->viewsEnabled;
  d->clearViewBackground = source->clearViewBackground;
  d->clearDisplayBuffer = source->clearDisplayBuffer;
  d->origin = source->origin;
  for (int32_t v = 0; v < kRoomViewCount; ++v) {
    const int32_t surface = d->views[v].surfaceId;
    d->views[v] = source->views[v];
    d->views[v].surfaceId = surface;
    CCamera* camera = CCameraManager::Duplicate(source->views[v].camera);
    d->views[v].camera = camera != nullptr ? camera->id : -1;
  }
  CLayerManager::CopyRoomLayers(d, source);
  if (d->ownsCopies) {
    d->records = std::make_shared<RoomInstanceRecords>(source->records ? *source->records : RoomInstanceRecords{});
  } else {
    d->records = source->records;
  }
  const bool sourceIsFirst = IsFirstRoom(source);
  if (!source->creationOrder.empty() && !Room_FirstRoomStarted && sourceIsFirst) {
    d->creationOrder.insert(d->creationOrder.end(), source->creationOrder.begin(), source->creationOrder.end());
  }
  if (createInstances && source->records) {
    for (const RoomInstanceDefinition& r : *source->records) {
      if (r.objectIndex < 0) continue;
      // An id already live (a kept instance) is not made twice; the room start merges the two.
      if (InstanceIdMap_Find(r.id) != nullptr) continue;
      if (!Object_Exists(r.objectIndex)) continue;
      Room_CreateRecordedInstance(d, r);
      if (Room_FirstRoomStarted || !sourceIsFirst) d->creationOrder.push_back(r.id);
    }
  }
  if (IsFirstRoom(d)) Room_FirstRoomStarted = true;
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

void CRoom::AppendInstance(CInstance* instance, bool deactivated, bool mapId) {
  if (deactivated) {
    Room_Append(deactivatedFirst, deactivatedLast, deactivatedCount, instance);
    instance->instFlags |= kInstanceParked;
  } else {
    Room_Append(activeFirst, activeLast, activeCount, instance);
  }
  if (mapId) Instance_AddToIDHash(instance);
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
  Instance_SweepDeferredDestructions(this);
  for (CInstance** first : {&activeFirst, &deactivatedFirst}) {
    CInstance* next = nullptr;
    for (CInstance* i = *first; i != nullptr; i = next) {
      next = i->next_active;
      if ((i->instFlags & kInstanceDestroyed) == 0) continue;
      CLayerManager::RemoveInstance(this, i);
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
  ReleaseInstances();
}

void CRoom::ReleaseInstances() {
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

int32_t InstanceIdMap_Count() { return static_cast<int32_t>(Room_IdMap().size()); }

void Instance_ClearIDHash() {
  // An instance still entered here belongs to no room any more: its hold ends with the entry. The
  // map is taken whole first, as a release takes the instance out of it.
  std::unordered_map<int32_t, CInstance*> left;
  left.swap(Room_IdMap());
  for (auto& entry : left) Room_ReleaseInstance(entry.second);
}

void Instance_RemoveFromIDHash(CInstance* instance) {
  auto it = Room_IdMap().find(instance->id);
  if (it != Room_IdMap().end() && it->second == instance) Room_IdMap().erase(it);
}

// ---- Room table (templates) ----------------------------------------------------------------------

bool Room_FirstRoomStarted = false;

int32_t Room_AddTemplate(CRoom* room, const char* name) {
  // Owned from here: a refusal before the room is listed frees it. Every list has its room before
  // any grows, so the lists keep one length whatever is refused.
  std::unique_ptr<CRoom> held(room);
  RoomTemplates& t = Room_Templates();
  const int32_t index = static_cast<int32_t>(t.rooms.size());
  std::string listedName(room != nullptr && name != nullptr ? name : "");
  if (room != nullptr) {
    room->index = index;
    room->origin = room;
    room->name = listedName;
  }
  List_RoomForOneMore(t.rooms);
  List_RoomForOneMore(t.names);
  List_RoomForOneMore(t.named);
  t.rooms.push_back(std::move(held));
  t.names.push_back(std::move(listedName));
  t.named.push_back(room != nullptr);
  return index;
}

void Room_FreeTemplates() {
  RoomTemplates& t = Room_Templates();
  t.rooms.clear();
  t.replaced.clear();
  t.names.clear();
  t.named.clear();
}

void Room_FreeAll() {
  Room_FreeTemplates();
  Room_Order().clear();
  Room_Order().shrink_to_fit();
}

int32_t Room_Count() { return static_cast<int32_t>(Room_Templates().rooms.size()); }

CRoom* Room_Get(int32_t index) {
  if (index < 0 || index >= Room_Count()) return nullptr;
  return Room_Templates().rooms[static_cast<size_t>(index)].get();
}

bool Room_Exists(int32_t index) { return Room_Get(index) != nullptr; }

const char* Room_Name(int32_t index) {
  if (!Room_Exists(index)) return "<undefined>";
  return Room_Templates().names[static_cast<size_t>(index)].c_str();
}

int32_t Room_Find(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < Room_Count(); ++i) {
    if (Room_Exists(i) && Room_Templates().names[static_cast<size_t>(i)] == name) return i;
  }
  return -1;
}

void Room_ListIDs(std::vector<int32_t>* out) {
  for (int32_t i = 0; i < Room_Count(); ++i) {
    if (Room_Exists(i)) out->push_back(i);
  }
}

namespace {

std::string Room_NewName(int32_t index) {
  char text[128];
  snprintf(text, sizeof text, "__newroom%d", index);
  return text;
}

}  // namespace

int32_t Room_Add() {
  const int32_t index = static_cast<int32_t>(Room_Templates().names.size());
  std::unique_ptr<CRoom> room(new CRoom);
  // The room's own empty entry: speed 30, no records, no tiles.
  room->records = std::make_shared<RoomInstanceRecords>();
  const std::string name = Room_NewName(index);
  return Room_AddTemplate(room.release(), name.c_str());
}

int32_t Room_Duplicate(int32_t index) {
  CRoom* source = Room_Get(index);
  if (source == nullptr) return -1;
  const int32_t at = Room_Count();
  std::unique_ptr<CRoom> held(new CRoom);
  CRoom* room = held.get();
  room->ownsCopies = true;
  CRoom::CopyFrom(room, source, false, false);
  const std::string name = Room_NewName(at);
  Room_AddTemplate(held.release(), name.c_str());
  // A duplicate is a room of its own, not a stand-in for the one it copies.
  room->origin = room;
  return at;
}

bool Room_Assign(int32_t index, int32_t source) {
  CRoom* from = Room_Get(source);
  if (!Room_Exists(index) || from == nullptr) return false;
  // Held until it is in its slot: a refused copy frees it and leaves the slot's room in place.
  std::unique_ptr<CRoom> room(new CRoom);
  // A template holds records, never live instances: the room's instances are made from the records
  // when it is entered, as for any other room. Made here they would live in no room the game is in.
  CRoom::CopyFrom(room.get(), from, false, false);
  room->index = index;
  room->origin = room.get();
  room->name = Room_Templates().names[static_cast<size_t>(index)];
  // The slot's previous room stays alive: its layers and instances may still be referred to.
  RoomTemplates& t = Room_Templates();
  List_RoomForOneMore(t.replaced);
  t.replaced.push_back(std::move(t.rooms[static_cast<size_t>(index)]));
  t.rooms[static_cast<size_t>(index)] = std::move(room);
  return true;
}

void Room_SetLastTileID(int32_t value) { g_LastTileId = value; }
int32_t Room_LastTileID() { return g_LastTileId; }
bool Room_Prepare() { return true; }

void Room_SetFileImage(const uint8_t* image, uint32_t size) {
  g_FileImage = image;
  g_FileImageSize = size;
}

bool IsInWAD(const void* p) {
  if (g_FileImage == nullptr || p == nullptr) return false;
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= g_FileImage && b < g_FileImage + g_FileImageSize;
}

// ---- Room order ----------------------------------------------------------------------------------

void RoomOrder_Set(const std::vector<int32_t>& order) { Room_Order() = order; }

bool RoomOrder_Load(const uint8_t* header, uint32_t bytecodeVersion) {
  const uint32_t at = GameHeader_RoomOrderOffset(bytecodeVersion);
  const uint32_t count = GameFile_U32(header + at);
  std::vector<int32_t>& order = Room_Order();
  order.clear();
  if (count == 0) order.shrink_to_fit();
  order.reserve(count);
  for (uint32_t i = 0; i < count; ++i) order.push_back(GameFile_I32(header + at + 4 + 4 * static_cast<size_t>(i)));
  return true;
}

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
