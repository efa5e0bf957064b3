// Particle_System: tables and life cycle of systems, emitters and types (see the header).
#include "Files/Particle/Particle_System.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Particle/Particle_Effect.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"

// Keeps the particle systems, their emitters and the particle types, and ties each system to a
// layer element in the running room. Automatic system ids are indexes into a slot list, while
// explicit ids from kParticleSortedIdBase up live in a list sorted by id with a one-entry cache;
// ParticleSystem_Get hides the difference. A system is drawn into the room's layers through
// elementId, where -1 means it has no element. Depth changes are queued and applied by
// ParticleSystem_FlushDepths. ParticleSystem_RoomEnd must run before ParticleSystem_RoomStart,
// since it detaches the surviving systems that RoomStart then places again.
ParticleState g_Particles;

namespace {

// Binary search of the sorted part: the first position whose id is not below `id`.
size_t PSys_SortedLowerBound(int32_t id) {
  // Works only while the list stays ordered by id. When no such id exists the result is the insert
  // position, which may be the list's size, so callers check the bounds and the id or pointer they
  // find.
  const auto& s = g_Particles.sorted;
  return static_cast<size_t>(
      std::lower_bound(s.begin(), s.end(), id, [](const CParticleSystem* p, int32_t v) { return p->id < v; }) -
      s.begin());
}

// Called before an insert. The capacity is tracked in sortedCapacity and not read from the vector,
// because the shrinking in PSys_SortedRemove works from the same number.
void PSys_SortedGrowIfFull() {
  ParticleState& st = g_Particles;
  if (static_cast<int32_t>(st.sorted.size()) >= st.sortedCapacity) st.sortedCapacity *= 2;
  st.sorted.reserve(static_cast<size_t>(st.sortedCapacity));
}

void PSys_SortedRemove(CParticleSystem* system) {
  ParticleState& st = g_Particles;
  // The cache must go first, or a later lookup could return a freed system.
  if (st.cache == system) st.cache = nullptr;
  const size_t at = PSys_SortedLowerBound(system->id);
  if (at >= st.sorted.size() || st.sorted[at] != system) return;
  st.sorted.erase(st.sorted.begin() + static_cast<std::ptrdiff_t>(at));
  const int32_t n = static_cast<int32_t>(st.sorted.size());
  // Shrinks by half only once a quarter or less is in use, so a list whose size swings around one
  // limit is not reallocated each time. With capacity 64 and 16 left it drops to 32, still half
  // empty, provided 64 is above the minimum.
  if (n >= 1 && n <= st.sortedCapacity / 4 && st.sortedCapacity > kParticleSortedMinCapacity) {
    st.sortedCapacity /= 2;
    st.sorted.shrink_to_fit();
    st.sorted.reserve(static_cast<size_t>(st.sortedCapacity));
  }
}

// The system's element in the current room with its layer; null when it has none there.
CLayerParticleElement* PSys_Element(const CParticleSystem* system, CLayer** layer) {
  if (layer != nullptr) *layer = nullptr;
  if (CurrentRoom == nullptr || system->elementId == -1) return nullptr;
  CLayerElement* e = CLayerManager::GetElementFromID(CurrentRoom, system->elementId, layer);
  // An element that is not a particle element counts as none, since the cast below would be wrong
  // for it. The layer is cleared too, so a caller never sees a layer without its element.
  if (e == nullptr || e->type != kLayerElementParticle) {
    if (layer != nullptr) *layer = nullptr;
    return nullptr;
  }
  return static_cast<CLayerParticleElement*>(e);
}

// A new element carrying the system's id, added to the current room at the depth on a dynamic layer.
int32_t PSys_AddAtDepth(CParticleSystem* system, int32_t depth) {
  if (CurrentRoom == nullptr) return -1;
  CLayerParticleElement* e = CLayerManager::NewParticleElement();
  // The element must name its system before it joins the layer. The caller stores the returned id
  // in elementId; this function does not.
  e->ps_instance = system->id;
  return CLayerManager::AddNewElementAtDepth(CurrentRoom, depth, e, true, true);
}

// Leaves elementId unchanged, so code that keeps the system running must then store a new id or
// -1.
void PSys_RemoveElement(const CParticleSystem* system) {
  if (CurrentRoom == nullptr || system->elementId == -1) return;
  CLayerManager::RemoveElementByID(CurrentRoom, system->elementId, false, false, false);
}

void PSys_FreeRoomNames() {
  // The names are strdup copies owned by this list, hence free and not delete.
  for (const ParticleRoomName& r : g_Particles.roomNames) std::free(r.name);
  g_Particles.roomNames.clear();
}

// The layer name the system left at the last room end, or null.
const char* PSys_RoomName(int32_t id) {
  for (const ParticleRoomName& r : g_Particles.roomNames)
    if (r.systemId == id) return r.name;
  return nullptr;
}

void PSys_FreeEmitter(CParticleEmitter* e) {
  // An emitter destroyed earlier was already taken off the live count by ParticleEmitter_Destroy,
  // so only one that still exists is counted off here.
  if (e->exists) --g_Particles.liveEmitters;
  delete e;
}

}  // namespace

// ---- Emitter record ---------------------------------------------------------------------------------

CParticleEmitter::~CParticleEmitter() {
  // The record owns both its particle memory and its name, and both come from the C heap.
  FreeParticles();
  std::free(name);
}

// pool is the start of the allocation, while particles may point further in after records were
// dropped at the front. Only pool may be passed to free.
void CParticleEmitter::FreeParticles() {
  std::free(pool);
  pool = particles = nullptr;
  poolSize = capacity = 0;
  count = 0;
}

// Makes room for up to n more particles and returns how many may be added, which can be fewer than
// asked, or 0 at the limit or when memory runs out. Callers must use the returned number. The
// records are moved as raw bytes, so CParticle has to stay a type that allows this.
int64_t CParticleEmitter::Reserve(int64_t n) {
  if (n <= 0) return 0;
  const int64_t room = kParticleMaxPerEmitter - count;
  if (n > room) n = room;
  if (n <= 0) return 0;
  // capacity counts from particles, not from pool. The strict comparison keeps at least one spare
  // record behind the last one.
  if (capacity > count + n) return n;
  // First take back the records dropped at the front.
  if (particles != pool) {
    // Source and target can overlap, which memcpy does not allow.
    std::memmove(pool, particles, static_cast<size_t>(count) * sizeof(CParticle));
    particles = pool;
    capacity = poolSize;
    if (capacity > count + n) return n;
  }
  // Twice the need leaves the front drops many steps before the survivors move down again.
  const int64_t want = std::min<int64_t>(std::max<int64_t>(count + n + 100, 2 * (count + n)), kParticleMaxPerEmitter + 100);
  // On failure realloc leaves the old block intact and no field has been changed yet, so the
  // emitter carries on with the particles it has.
  void* grown = std::realloc(pool, static_cast<size_t>(want) * sizeof(CParticle));
  if (grown == nullptr) return 0;
  pool = particles = static_cast<CParticle*>(grown);
  // Clears just the newly gained records; those below poolSize may hold live particles. For 50
  // particles and 20 more, want is 170; for 200 and 100 more it is 600.
  std::memset(pool + poolSize, 0, static_cast<size_t>(want - poolSize) * sizeof(CParticle));
  poolSize = capacity = static_cast<int32_t>(want);
  return n;
}

// ---- Systems ----------------------------------------------------------------------------------------

CParticleSystem* ParticleSystem_Get(int32_t id) {
  ParticleState& st = g_Particles;
  if (id < 0) return nullptr;
  // Below the base the id is the slot index. A destroyed system leaves a null there, which is
  // returned as it is.
  if (id < kParticleSortedIdBase) return id < static_cast<int32_t>(st.slots.size()) ? st.slots[id] : nullptr;
  if (st.cache != nullptr && st.cache->id == id) return st.cache;
  const size_t at = PSys_SortedLowerBound(id);
  // A hit is remembered, so repeated calls for one explicit id skip the search. Slot ids need no
  // cache.
  if (at < st.sorted.size() && st.sorted[at]->id == id) return st.cache = st.sorted[at];
  return nullptr;
}

bool ParticleSystem_Exists(int32_t id) { return ParticleSystem_Get(id) != nullptr; }

// Returns a copy of the pointers, so a caller may destroy systems while it loops. A pointer is
// dead once its system is destroyed, though. The order is by rising id, slots first.
std::vector<CParticleSystem*> ParticleSystem_All() {
  std::vector<CParticleSystem*> all;
  for (CParticleSystem* s : g_Particles.slots)
    if (s != nullptr) all.push_back(s);
  for (CParticleSystem* s : g_Particles.sorted) all.push_back(s);
  return all;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerParticleElement* element, int32_t id) {
  ParticleState& st = g_Particles;
  // An explicit id must be one the lookup can find and not one already running: anything else
  // would be stored where ParticleSystem_Get never looks, or shadow a live system.
  if (id != -1 && (id < kParticleSortedIdBase || ParticleSystem_Get(id) != nullptr)) return -1;
  auto* system = new CParticleSystem;
  if (id == -1) {
    // The lowest free slot is used again: with slots taken, empty, taken, the new id is 1. Since
    // ids come back this way, whoever stores one must drop it when the system is destroyed.
    auto free = std::find(st.slots.begin(), st.slots.end(), nullptr);
    if (free == st.slots.end()) {
      st.slots.push_back(nullptr);
      free = st.slots.end() - 1;
    }
    id = static_cast<int32_t>(free - st.slots.begin());
    *free = system;
  } else {
    PSys_SortedGrowIfFull();
    const size_t at = PSys_SortedLowerBound(id);
    st.sorted.insert(st.sorted.begin() + static_cast<std::ptrdiff_t>(at), system);
  }
  system->id = id;
  system->elementId = -1;
  // Needs the system to be in its table already, because it finds it by id. It also sets depth to
  // 0, so the layer's depth must be copied after this call.
  ParticleSystem_Clear(id, false);
  if (element != nullptr) {
    element->ps_instance = id;
    system->elementId = element->id;
  }
  system->destroyAtRoomEnd = !persistent;
  if (layerId != -1 && element != nullptr && element->layer != nullptr)
    system->depth = static_cast<float>(element->layer->depth);
  return id;
}

int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent, int32_t id) {
  CLayerParticleElement* element = nullptr;
  if (layerId == -1) {
    // Without a room the system is still created, with no element; ParticleSystem_RoomStart adds
    // one later.
    if (CurrentRoom != nullptr) {
      element = CLayerManager::NewParticleElement();
      CLayerManager::AddNewElementAtDepth(CurrentRoom, 0, element, true, true);
    }
  } else {
    CRoom* target = CLayerManager::GetTargetRoom();
    CLayer* layer = target == nullptr ? nullptr : CLayerManager::GetLayerFromID(target, layerId);
    // An unknown layer is refused before an element or a system is made, so there is nothing to
    // undo.
    if (layer == nullptr) return -1;
    element = CLayerManager::NewParticleElement();
    // The layer belongs to a room that is not running, so the element goes into the current room
    // at depth 0 instead.
    if (target != CurrentRoom) {
      CLayerManager::AddNewElementAtDepth(CurrentRoom, 0, element, true, true);
    } else {
      CLayerManager::AddNewElement(target, layer, element, true);
    }
  }
  return ParticleSystem_Create(layerId, persistent, element, id);
}

// Puts a system back to its defaults but keeps its id and whether it survives the room end. The
// emitter records are deleted, so old emitter indexes no longer hold. With relayer it also moves
// to depth 0; without it the element stays where it is.
void ParticleSystem_Clear(int32_t id, bool relayer) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  ParticleSystem_ClearParticles(id);
  ParticleEmitter_DeleteAll(id);
  s->assetIndex = -1;
  s->oldToNew = true;
  s->depth = 0.0f;
  s->originX = s->originY = 0.0f;
  s->x = s->y = 0.0f;
  s->automaticUpdate = true;
  s->automaticDraw = true;
  s->colour = 0xFFFFFF;
  s->alpha = 1.0f;
  s->angle = 0.0f;
  s->globalSpace = false;
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(s->matrix, kIdentity, sizeof kIdentity);
  if (!relayer || CurrentRoom == nullptr) return;
  CLayer* layer = nullptr;
  CLayerParticleElement* e = PSys_Element(s, &layer);
  // Already at depth 0, so the element can stay.
  if (e != nullptr && layer != nullptr && layer->depth == 0) return;
  PSys_RemoveElement(s);
  s->elementId = PSys_AddAtDepth(s, 0);
}

void ParticleSystem_Destroy(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  ParticleSystem_Clear(id, false);
  PSys_RemoveElement(s);
  // A slot is emptied but not erased, because erasing it would shift the ids of the systems behind
  // it.
  if (id < kParticleSortedIdBase) {
    g_Particles.slots[static_cast<size_t>(id)] = nullptr;
  } else {
    PSys_SortedRemove(s);
  }
  auto& pending = g_Particles.pendingDepth;
  // The id may soon belong to a new system, and a depth change left in the queue would then move
  // that one.
  pending.erase(std::remove(pending.begin(), pending.end(), id), pending.end());
  Effect_SystemDestroyed(id);
  // The delete comes last, as the steps before it still use the record and the tables that point
  // to it.
  delete s;
}

void ParticleSystem_DestroyAll() {
  ParticleState& st = g_Particles;
  // ParticleSystem_Destroy empties slots without changing the list's length, so the index loop
  // stays valid. For the sorted list each call removes the front entry, so that loop ends.
  for (size_t i = 0; i < st.slots.size(); ++i)
    if (st.slots[i] != nullptr) ParticleSystem_Destroy(static_cast<int32_t>(i));
  while (!st.sorted.empty()) ParticleSystem_Destroy(st.sorted.front()->id);
  st.sorted.clear();
  st.sorted.shrink_to_fit();
  st.sortedCapacity = kParticleSortedMinCapacity;
  st.slots.clear();
  st.slots.shrink_to_fit();
  st.cache = nullptr;
  st.pendingDepth.clear();
}

// Stores the depth at once but moves the element later. The id is queued once, so setting 50 and
// then 100 before the flush costs one move, straight to 100.
void ParticleSystem_SetDepth(int32_t id, float depth) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  s->depth = depth;
  auto& pending = g_Particles.pendingDepth;
  if (std::find(pending.begin(), pending.end(), id) != pending.end()) return;
  if (pending.capacity() == 0) pending.reserve(kParticleDepthListFirstCapacity);
  pending.push_back(id);
}

void ParticleSystem_ApplyDepth(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr || CurrentRoom == nullptr) return;
  PSys_RemoveElement(s);
  // Layer depths are whole numbers and the cast cuts toward zero: 12.9 becomes 12 and -12.9
  // becomes -12.
  s->elementId = PSys_AddAtDepth(s, static_cast<int32_t>(s->depth));
}

void ParticleSystem_FlushDepths() {
  if (g_Particles.pendingDepth.empty()) return;
  // Works on a copy with the queue already emptied, so a depth set during the moves waits for the
  // next flush and does not disturb this loop.
  const std::vector<int32_t> ids(g_Particles.pendingDepth);
  g_Particles.pendingDepth.clear();
  for (int32_t id : ids) ParticleSystem_ApplyDepth(id);
}

void ParticleSystem_SetLayer(int32_t id, int32_t layerId) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  PSys_RemoveElement(s);
  CRoom* target = CLayerManager::GetTargetRoom();
  if (target == nullptr) return;
  // Another target room: the system has no element in the running room until it is moved again.
  s->elementId = -1;
  if (target != CurrentRoom) return;
  CLayerParticleElement* e = CLayerManager::NewParticleElement();
  e->ps_instance = id;
  CLayer* layer = CLayerManager::GetLayerFromID(target, layerId);
  s->elementId = -1;
  if (layer != nullptr) {
    s->elementId = CLayerManager::AddNewElement(target, layer, e, true);
    s->depth = static_cast<float>(layer->depth);
  }
  // If the layer is unknown or did not take the element, the same element goes to the system's own
  // depth, so the system stays visible in the room.
  if (s->elementId == -1) s->elementId = CLayerManager::AddNewElementAtDepth(CurrentRoom, static_cast<int32_t>(s->depth), e, true, true);
}

// Gives -1 for an unknown system and for one with no element in the current room.
// Effect_CreateOnLayer relies on this to tell whether a stored id still belongs to its layer.
int32_t ParticleSystem_GetLayer(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return -1;
  CLayer* layer = nullptr;
  PSys_Element(s, &layer);
  return layer == nullptr ? -1 : layer->id;
}

void ParticleSystem_SetMatrix(int32_t id, const float matrix[16]) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) std::memcpy(s->matrix, matrix, sizeof s->matrix);
}

void ParticleSystem_RoomEnd() {
  ParticleState& st = g_Particles;
  PSys_FreeRoomNames();
  const std::vector<CParticleSystem*> all = ParticleSystem_All();
  st.roomNames.reserve(all.size());
  for (CParticleSystem* s : all) {
    CLayer* layer = nullptr;
    CLayerParticleElement* e = PSys_Element(s, &layer);
    if (s->destroyAtRoomEnd) {
      // On a layer that is not dynamic, the element is unlinked first. With elementId at -1,
      // ParticleSystem_Destroy no longer removes it, and it stays in the room without a system.
      if (e != nullptr && layer != nullptr && !layer->dynamic) {
        e->ps_instance = -1;
        s->elementId = -1;
      }
      ParticleSystem_Destroy(s->id);
      continue;
    }
    // A refused copy leaves the system nameless: it comes back on a layer at its own depth.
    if (layer != nullptr && layer->name != nullptr && !layer->dynamic) {
      // The name is copied because it has to outlast the layer that holds it.
      if (char* name = strdup(layer->name)) st.roomNames.push_back({s->id, name});
    }
    PSys_RemoveElement(s);
    // The -1 marks the system for ParticleSystem_RoomStart, which skips those that have an
    // element.
    s->elementId = -1;
  }
}

void ParticleSystem_RoomStart() {
  for (CParticleSystem* s : ParticleSystem_All()) {
    if (s->elementId != -1 || CurrentRoom == nullptr) continue;
    if (const char* name = PSys_RoomName(s->id)) {
      CLayer* layer = CLayerManager::GetLayerFromName(CurrentRoom, name);
      // The new room may lack a layer of that name. One is then made at the system's depth, so the
      // system still ends up on a layer with the name it had.
      if (layer == nullptr) layer = CLayerManager::AddLayer(CurrentRoom, static_cast<int32_t>(s->depth), name, kLayerTypeRoom);
      CLayerParticleElement* e = CLayerManager::NewParticleElement();
      e->ps_instance = s->id;
      s->elementId = CLayerManager::AddNewElement(CurrentRoom, layer, e, true);
    }
    // Covers systems without a remembered name and those whose element was not accepted above.
    if (s->elementId == -1) s->elementId = PSys_AddAtDepth(s, static_cast<int32_t>(s->depth));
  }
  // The names serve one room change; a system that moves later must not be sent back to an old
  // layer.
  PSys_FreeRoomNames();
}

// Empty slots count too: three slots with one empty, plus one explicit id, give 4 although 3
// systems live.
int32_t ParticleSystem_SlotCount() {
  return static_cast<int32_t>(g_Particles.slots.size() + g_Particles.sorted.size());
}

int32_t ParticleSystem_Count() { return ParticleSystem_SlotCount(); }

// highest is a position counted through the slots and then the sorted list, not an id, and is -1
// when there are no systems. Slots taken, empty, taken plus one explicit id give 3 live, highest 3
// and total 4. Either pointer may be null.
int32_t ParticleSystem_Stats(int32_t* highest, int32_t* total) {
  int32_t live = 0, last = -1, index = 0;
  for (CParticleSystem* s : g_Particles.slots) {
    if (s != nullptr) ++live, last = index;
    ++index;
  }
  for (size_t i = 0; i < g_Particles.sorted.size(); ++i) ++live, last = index++;
  if (highest != nullptr) *highest = last;
  if (total != nullptr) *total = ParticleSystem_SlotCount();
  return live;
}

void Particle_Reset() {
  ParticleType_DestroyAll();
  ParticleSystem_DestroyAll();
  // Comes last because it just forgets ids; the systems and types behind them have been freed by
  // the two calls above.
  Effect_Reset();
}

void Particle_Shutdown() {
  for (CParticleSystem* s : ParticleSystem_All()) {
    ParticleSystem_ClearParticles(s->id);
    ParticleEmitter_DeleteAll(s->id);
  }
  ParticleType_DestroyAll();
  ParticleSystem_DestroyAll();
  PSys_FreeRoomNames();
  Particle_FreeShapeTextures();
  Effect_Reset();
  // The one-time spawn-limit notice is each game's.
  g_Particles.spawnLimitReported = false;
}

// ---- Emitters ---------------------------------------------------------------------------------------

void ParticleEmitter_Reset(CParticleEmitter* e) {
  // free accepts null, so this also works for a new record. Particles and the exists flag are left
  // alone; ParticleEmitter_Create sets the flag itself.
  std::free(e->name);
  e->name = nullptr;
  e->draining = false;
  e->enabled = true;
  e->mode = -1;
  e->number = 0.0f;
  e->relative = false;
  e->delayMin = e->delayMax = e->delayLeft = 0;
  e->delayUnit = 1;
  e->intervalMin = e->intervalMax = e->intervalLeft = 0;
  e->intervalUnit = 1;
  e->xmin = e->xmax = e->ymin = e->ymax = 0;
  e->distribution = 0;
  e->shape = 0;
  e->type = 0;
}

int32_t ParticleEmitter_Create(int32_t systemId) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) return -1;
  int32_t index = -1;
  for (int32_t i = 0; i < s->EmitterCount(); ++i) {
    // A destroyed emitter that is still draining is passed over, since resetting its record would
    // hand its remaining particles to the new emitter.
    if (!s->emitters[i]->exists && !s->emitters[i]->draining) {
      index = i;
      break;
    }
  }
  if (index == -1) {
    // The room first: a refused growth of the list must not strand the emitter made for it.
    if (s->emitters.size() == s->emitters.capacity())
      s->emitters.reserve(s->emitters.capacity() == 0 ? 4 : s->emitters.capacity() * 2);
    s->emitters.push_back(new CParticleEmitter);
    index = s->EmitterCount() - 1;
  }
  CParticleEmitter* e = s->emitters[static_cast<size_t>(index)];
  e->exists = true;
  ParticleEmitter_Reset(e);
  ++g_Particles.liveEmitters;
  return index;
}

// Checks the range but not the exists flag, so it can return a destroyed emitter. Callers that
// need a live one test exists themselves.
CParticleEmitter* ParticleEmitter_Get(int32_t systemId, int32_t index) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr || index < 0 || index >= s->EmitterCount()) return nullptr;
  return s->emitters[static_cast<size_t>(index)];
}

void ParticleEmitter_Destroy(int32_t systemId, int32_t index) {
  CParticleEmitter* e = ParticleEmitter_Get(systemId, index);
  // A second call must do nothing, or the live count would drop twice.
  if (e == nullptr || !e->exists) return;
  std::free(e->name);
  e->name = nullptr;
  e->exists = false;
  // The record and its particles stay in place, so the indexes of other emitters hold and this one
  // is not reused while it drains.
  e->draining = true;
  --g_Particles.liveEmitters;
}

void ParticleEmitter_DestroyAll(int32_t systemId) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) return;
  for (int32_t i = s->EmitterCount() - 1; i >= 0; --i) ParticleEmitter_Destroy(systemId, i);
}

// Unlike ParticleEmitter_DestroyAll, this frees the records and their particles at once, and new
// indexes start from 0 again.
void ParticleEmitter_DeleteAll(int32_t systemId) {
  CParticleSystem* s = ParticleSystem_Get(systemId);
  if (s == nullptr) return;
  for (CParticleEmitter* e : s->emitters) PSys_FreeEmitter(e);
  s->emitters.clear();
  s->emitters.shrink_to_fit();
}

bool ParticleEmitter_Exists(int32_t systemId, int32_t index) {
  CParticleEmitter* e = ParticleEmitter_Get(systemId, index);
  return e != nullptr && e->exists;
}

// ---- Types ------------------------------------------------------------------------------------------

CParticleType* ParticleType_Get(int32_t id) {
  const auto& t = g_Particles.types;
  return id >= 0 && id < static_cast<int32_t>(t.size()) ? t[static_cast<size_t>(id)] : nullptr;
}

bool ParticleType_Exists(int32_t id) { return ParticleType_Get(id) != nullptr; }

int32_t ParticleType_Count() { return static_cast<int32_t>(g_Particles.types.size()); }

int32_t ParticleType_Create() {
  auto& t = g_Particles.types;
  auto free = std::find(t.begin(), t.end(), nullptr);
  if (free == t.end()) {
    t.push_back(nullptr);
    free = t.end() - 1;
  }
  *free = new CParticleType{};
  const auto id = static_cast<int32_t>(free - t.begin());
  // The fresh record is not usable as it is; the reset gives it full size, opaque white and a life
  // of 100 steps.
  ParticleType_Reset(id);
  return id;
}

void ParticleType_Reset(int32_t id) {
  CParticleType* t = ParticleType_Get(id);
  if (t == nullptr) return;
  // These three values and the additive flag are carried over, so a reset does not change them.
  const uint32_t c4 = t->c4, c5 = t->c5, c6 = t->c6;
  const bool additive = t->additive;
  *t = CParticleType{};
  t->sprite = -1;
  t->animate = true;
  t->xsizeMin = t->xsizeMax = t->ysizeMin = t->ysizeMax = 1.0f;
  t->xscale = t->yscale = 1.0f;
  t->lifeMin = t->lifeMax = 100;
  t->gravityDir = 270.0f;
  t->c1 = t->c2 = t->c3 = 0xFFFFFF;
  t->c4 = c4, t->c5 = c5, t->c6 = c6;
  t->alpha1 = t->alpha2 = t->alpha3 = 1.0f;
  t->additive = additive;
}

void ParticleType_Destroy(int32_t id) {
  CParticleType* t = ParticleType_Get(id);
  if (t == nullptr) return;
  delete t;
  // The slot stays, emptied, so other type ids do not shift. ParticleType_Create fills it again
  // later.
  g_Particles.types[static_cast<size_t>(id)] = nullptr;
}

void ParticleType_DestroyAll() {
  for (CParticleType* t : g_Particles.types) delete t;
  g_Particles.types.clear();
  g_Particles.types.shrink_to_fit();
  // New types take ids from 0 again, so the ids the effects remember could soon name unrelated
  // types.
  Effect_TypesForgotten();
}

// Here highest is a real type id. With slots taken, empty, taken, empty the result is 2 live,
// highest 2 and length 4; with no types highest is -1.
int32_t ParticleType_Stats(int32_t* highest, int32_t* length) {
  int32_t live = 0, last = -1;
  for (size_t i = 0; i < g_Particles.types.size(); ++i)
    if (g_Particles.types[i] != nullptr) ++live, last = static_cast<int32_t>(i);
  if (highest != nullptr) *highest = last;
  if (length != nullptr) *length = ParticleType_Count();
  return live;
}
