// Room_Layers: layers, layer elements and the layer manager (see the header).
#include "Files/Room/Room_Layers.h"
#include "Files/Particle/Particle_Asset.h"
#include "Platform/MemoryManager.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Tilemaps.h"
#include "Files/Code/Code_Args.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Object/Event.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"

// ---- LayerIdMap ---------------------------------------------------------------------------------------

LayerIdMap::LayerIdMap(int32_t slots) : slots_(slots) { Clear(); }

// A non-null release makes the map the owner of its values: each live one is passed to it here, in
// Clear, in Delete, and when Place overwrites a duplicate key. With a null release the pointers
// are simply dropped and must be freed by whoever else holds them.
LayerIdMap::~LayerIdMap() {
  if (release != nullptr) {
    for (int32_t i = 0; i < slots_; ++i) {
      if (entries_[i].hash != 0) release(entries_[i].value);
    }
  }
  std::free(entries_);
}

// Serves both as the constructor's set-up, when entries_ is still null, and as a later reset. The
// slot count reached by earlier growth is kept, so a refilled map does not have to grow through
// the same sizes again. A stored hash of 0 marks an empty slot, which is why zeroed memory is a
// valid empty table and why HashInt must not yield 0 for a key.
void LayerIdMap::Clear() {
  if (entries_ != nullptr && release != nullptr) {
    for (int32_t i = 0; i < slots_; ++i) {
      if (entries_[i].hash != 0) release(entries_[i].value);
    }
  }
  // Emptied in place: only the first table is allocated here (by the constructor, which may throw),
  // so a clear never fails.
  if (entries_ != nullptr) {
    memset(static_cast<void*>(entries_), 0, sizeof(Entry) * static_cast<size_t>(slots_));
  } else {
    entries_ = MemoryManager_Required(static_cast<Entry*>(std::calloc(static_cast<size_t>(slots_), sizeof(Entry))));
  }
  count_ = 0;
  // Masking replaces the modulo for finding a home slot, so the slot count has to be a power of
  // two. Doubling in Grow preserves that.
  mask_ = slots_ - 1;
  // With 64 slots the limits are 38 and 25 entries. The lower one applies once some probe has
  // visited more than 16 slots, which trades memory for shorter searches in a badly clustered
  // table.
  growAt_ = static_cast<int32_t>(slots_ * 0.6);
  growAtLongProbe_ = static_cast<int32_t>(slots_ * 0.4);
  longestProbe_ = 0;
}

// Linear probing from the key's home slot, wrapping at the end of the table. The loop has no bound
// of its own: it ends because the growth limits leave empty slots, so a full table must not arise.
// Returns -1 for an absent key.
int32_t LayerIdMap::FindSlot(int32_t key) const {
  const int32_t hash = HashInt(key);
  int32_t slot = hash & mask_;
  for (int32_t distance = 0;; ++distance) {
    const Entry& e = entries_[slot];
    if (e.hash == 0) return -1;
    if (e.hash == hash && e.key == key) return slot;
    // Robin hood: a resident closer to its home than we are to ours means the key is absent.
    const int32_t residentDistance = (slot - (e.hash & mask_) + slots_) & mask_;
    // The resident's distance is computed with wrap-around: with 8 slots, a resident with home 6
    // sitting in slot 1 is (1 - 6 + 8) & 7 = 3 steps away. A search that is already 4 steps out
    // can stop there, because Place would have put the key in front of that resident.
    if (distance > residentDistance) return -1;
    slot = (slot + 1) & mask_;
  }
}

void* LayerIdMap::Find(int32_t key) const {
  const int32_t slot = FindSlot(key);
  return slot < 0 ? nullptr : entries_[slot].value;
}

// Doubles the table and places the old entries anew, since a home slot depends on the mask. The
// new block is obtained before any field changes. Keys are unique in the old table, so Place finds
// no duplicate and releases nothing during the move.
void LayerIdMap::Grow() {
  Entry* old = entries_;
  const int32_t oldSlots = slots_;
  // Refused: the map stays as it was, and the insertion that needed room fails.
  auto* fresh = MemoryManager_Required(static_cast<Entry*>(std::calloc(static_cast<size_t>(oldSlots) * 2, sizeof(Entry))));
  slots_ *= 2;
  entries_ = fresh;
  count_ = 0;
  mask_ = slots_ - 1;
  growAt_ = static_cast<int32_t>(slots_ * 0.6);
  growAtLongProbe_ = static_cast<int32_t>(slots_ * 0.4);
  longestProbe_ = 0;
  for (int32_t i = 0; i < oldSlots; ++i) {
    if (old[i].hash != 0) {
      // Place does not count new entries itself and only takes one off for a duplicate, so its
      // callers, here and in Insert, raise count_ beforehand.
      ++count_;
      Place(old[i].key, old[i].hash, old[i].value);
    }
  }
  std::free(old);
}

// Stores an entry in Robin Hood order: walking on from the home slot, it takes the first empty
// slot, replaces the value of an equal key, or evicts a resident that is nearer to its home than
// the carried entry is. The evicted entry is then carried on in the same loop until it finds a
// place.
void LayerIdMap::Place(int32_t key, int32_t hash, void* value) {
  int32_t slot = hash & mask_;
  int32_t distance = 0;
  int32_t visited = 0;
  for (;;) {
    ++visited;
    Entry& e = entries_[slot];
    if (e.hash == 0) {
      e = Entry{value, key, hash};
      break;
    }
    // A duplicate key keeps its slot and gets the new value; the old one is released first if the
    // map owns it. The decrement cancels the caller's increment, so count_ stays the number of
    // distinct keys.
    if (e.hash == hash && e.key == key) {
      if (release != nullptr) release(e.value);
      e.value = value;
      --count_;
      break;
    }
    const int32_t residentDistance = (slot - (e.hash & mask_) + slots_) & mask_;
    // Strictly less: on a tie the resident stays. FindSlot stops at the matching condition, so the
    // two comparisons have to change together or stored keys would become unfindable.
    if (residentDistance < distance) {
      Entry carried = e;
      e = Entry{value, key, hash};
      key = carried.key;
      hash = carried.hash;
      value = carried.value;
      distance = residentDistance;
    }
    slot = (slot + 1) & mask_;
    ++distance;
  }
  if (visited > longestProbe_) longestProbe_ = visited;
}

void LayerIdMap::Insert(int32_t key, void* value) {
  // The check comes before the insertion. With 64 slots the table may hold 39 entries, and the
  // next Insert, finding 39 > 38, doubles it to 128. Replacing an existing key can trigger the
  // growth as well, since the key is not looked up first.
  if (count_ > growAt_ || (longestProbe_ > 16 && count_ > growAtLongProbe_)) Grow();
  ++count_;
  Place(key, HashInt(key), value);
}

// Removes without leaving a tombstone: the entries behind the gap are each pulled back one slot
// until an empty slot or an entry already in its home slot is reached. Simply zeroing the slot
// would cut the probe chain and hide the keys behind it. longestProbe_ is not lowered, so it stays
// an upper mark until Grow or Clear.
bool LayerIdMap::Delete(int32_t key) {
  int32_t slot = FindSlot(key);
  if (slot < 0) return false;
  if (release != nullptr) release(entries_[slot].value);
  for (;;) {
    const int32_t next = (slot + 1) & mask_;
    const Entry& n = entries_[next];
    if (n.hash == 0 || (n.hash & mask_) == next) break;
    entries_[slot] = n;
    slot = next;
  }
  entries_[slot] = Entry{nullptr, 0, 0};
  --count_;
  return true;
}

// ---- Records and pools ------------------------------------------------------------------------------

CLayer::CLayer() {
  // -1 stands for no script, because Layer_ScriptValueSet accepts a number only from 0 upward. A
  // fresh layer thus reports neither a begin nor an end script.
  RValue_InitReal(&beginScript, -1.0);
  RValue_InitReal(&endScript, -1.0);
  RValue_InitUndefined(&effect);
}

namespace {

// Decides whether a stored value names a script at all: an object does, a number or reference does
// when it converts to 0 or more, and other kinds, such as undefined, do not. It does not check
// that the script exists.
bool Layer_ScriptValueSet(const RValue& v) {
  const uint32_t kind = v.kind & 0xFFFFFFu;
  if (kind == VALUE_OBJECT) return true;
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF) {
    RValue copy;
    RValue_CopyBits(&copy, &v);
    return QnGetInt32(&copy, 0) >= 0;
  }
  return false;
}

}  // namespace

bool CLayer::HasBeginScript() const { return Layer_ScriptValueSet(beginScript); }
bool CLayer::HasEndScript() const { return Layer_ScriptValueSet(endScript); }

// ---- Collector proxy and stored values -------------------------------------------------------------

Layer_GCProxy::Layer_GCProxy(CLayer* owner) : QnObjectBase(0, VALUE_UNSET), layer(owner) {
  objectKind = OBJECT_KIND_CONTAINER;
  // The proxy is registered as a root because the layer itself is a pooled record that the
  // collector does not know. Through the proxy the collector reaches the layer's script and effect
  // values for as long as the layer is in use.
  GC_RegisterRootedObject(this);
}

bool Layer_GCProxy::MarkReachable(uint32_t* reached, int32_t bits) {
  // When the base class declines the mark, the layer's values are not walked again either.
  if (!QnObjectBase::MarkReachable(reached, bits)) return false;
  if (layer != nullptr) {
    RValue_MarkForGC(&layer->beginScript);
    RValue_MarkForGC(&layer->endScript);
    RValue_MarkForGC(&layer->effect);
  }
  return true;
}

void Layer_GCProxy::Free(bool recycle) {
  ReleaseMembers(recycle);
  prototype = nullptr;
  delete this;
}

void Layer_GCProxy::FreeBatched(bool recycle, GCBatch* batch) {
  FreeVarsBatched(recycle, batch);
  delete this;
}

// Cuts the link in both directions that matter: with layer null, a later mark cannot walk a record
// that has gone back to the pool and perhaps become another layer, and with the root removed the
// proxy is left to the collector. It is not deleted here.
void Layer_GCProxy::Detach() {
  layer = nullptr;
  GC_RemoveRoot(this);
}

namespace {

// One of the layer's three collected values replaced: a collected value (an array among them, which
// a script slot keeps after its check refused it) gives the layer its proxy first, and the store
// names the proxy, which marks the slot, as its holder.
void Layer_StoreValue(CLayer* layer, RValue* slot, const RValue* value) {
  if (RValue_IsCollectedKind(RValue_Kind(value)) && layer->gc_proxy == nullptr) {
    layer->gc_proxy = new Layer_GCProxy(layer);
  }
  // A layer that has held just plain numbers still has a null proxy at this point, so layers
  // without collected values cost the collector nothing.
  RValue_AssignIn(layer->gc_proxy, slot, value);
}

// Numbers, script references and methods name a script.
bool Layer_IsScriptReference(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: return true;
    case VALUE_REF: return RefValue_TypeOf(v->v64) == kRefTypeScript;
    case VALUE_OBJECT: return v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_SCRIPTREF;
    default: return false;
  }
}

void Layer_SetScript(CLayer* layer, RValue* slot, const RValue* value, const char* name) {
  if (!Layer_IsScriptReference(value)) Error_Show("%s :: invalid script reference", name);
  Layer_StoreValue(layer, slot, value);
}

}  // namespace

void CLayer::SetBeginScript(const RValue* value) { Layer_SetScript(this, &beginScript, value, "layer_script_begin"); }
void CLayer::SetEndScript(const RValue* value) { Layer_SetScript(this, &endScript, value, "layer_script_end"); }

// Unlike the script setters this makes no check of the value's kind. The proxy is created on
// demand in the same way, so an effect object stays reachable through the layer.
void Layer_SetFX(CLayer* layer, const RValue* value) {
  if (layer != nullptr) Layer_StoreValue(layer, &layer->effect, value);
}

namespace {

// A pool of records of one type: a stack of free records in their reset state; grows by its grow
// amount when empty, which then doubles. Blocks are freed at process exit.
class LayerPoolBase {
 public:
  virtual ~LayerPoolBase() = default;
  virtual void* Take() = 0;
  virtual void Give(void* record) = 0;
  virtual void Fill(int32_t count) = 0;
  int32_t FreeCount() const { return static_cast<int32_t>(free_.size()); }

 protected:
  std::vector<void*> free_;
  // Zero means the pool has not been prepared yet; afterwards it is the size of the next block to
  // allocate.
  int32_t grow_ = 0;
};

template <typename T>
class LayerPool final : public LayerPoolBase {
 public:
  LayerPool(int32_t type, int32_t initial) : type_(type), initial_(initial) {}
  // A refused block, or a refused growth of either list, leaves the pool as it was: the block
  // is owned before its records are listed as free, and the free list has room for all of them.
  void Fill(int32_t count) override {
    blocks_.reserve(blocks_.size() + 1);
    free_.reserve(free_.size() + static_cast<size_t>(count));
    blocks_.emplace_back(new T[static_cast<size_t>(count)]);
    T* block = blocks_.back().get();
    // Listed from the last record to the first, so that Take, which pops from the back, hands out
    // the block in ascending address order.
    for (int32_t i = count - 1; i >= 0; --i) {
      Reset(&block[i]);
      free_.push_back(&block[i]);
    }
  }
  void Prepare() {
    if (grow_ != 0) return;
    // Set before Fill on purpose: if Fill throws, the pool counts as prepared but empty, and the
    // next Take tries the allocation again with the same size.
    grow_ = initial_;
    Fill(initial_);
  }
  void* Take() override {
    Prepare();
    // The sprite pool starts with 64 records. The 65th Take adds a block of 64 and sets the next
    // size to 128, and the 129th adds 128. grow_ doubles after Fill has succeeded, so a refused
    // block does not inflate the next request. The second condition forces a new block even while
    // free records remain.
    if (free_.empty() || MemoryManager_RefusePoolTake()) {
      Fill(grow_);
      grow_ *= 2;
    }
    void* r = free_.back();
    free_.pop_back();
    return r;
  }
  // The record is reset on return rather than on Take, so whatever it owns must be freed
  // beforehand: the assignment in Reset overwrites pointers without freeing what they point to.
  // The last record given is the next one taken, so a stale pointer soon refers to a different
  // element.
  void Give(void* record) override {
    Reset(static_cast<T*>(record));
    free_.push_back(record);
  }

 private:
  void Reset(T* r) {
    *r = T{};
    // T{} wipes the type along with the rest, and element records need it restored so that
    // NewElement returns them ready typed. CLayer is no element and is skipped; its type is set by
    // whoever creates the layer.
    if constexpr (std::is_base_of_v<CLayerElement, T>) r->type = type_;
  }
  int32_t type_;
  int32_t initial_;
  std::vector<std::unique_ptr<T[]>> blocks_;
};

struct LayerPools {
  LayerPool<CLayer> layers{0, 32};
  LayerPool<CLayerBackgroundElement> backgrounds{1, 32};
  LayerPool<CLayerInstanceElement> instances{2, 256};
  LayerPool<CLayerOldTilemapElement> oldTilemaps{3, 32};
  LayerPool<CLayerSpriteElement> sprites{4, 64};
  LayerPool<CLayerTilemapElement> tilemaps{5, 32};
  LayerPool<CLayerParticleElement> particles{6, 32};
  LayerPool<CLayerTileElement> tiles{7, 1024};
  LayerPool<CLayerSequenceElement> sequences{8, 32};
  LayerPool<CLayerTextElement> texts{9, 32};

  // Maps an element type to its pool. The layer pool, numbered 0, is not an element pool and has
  // no case, so 0 yields null like an unknown type; PoolFree handles it separately.
  LayerPoolBase* ForType(int32_t type) {
    switch (type) {
      case 1: return &backgrounds;
      case 2: return &instances;
      case 3: return &oldTilemaps;
      case 4: return &sprites;
      case 5: return &tilemaps;
      case 6: return &particles;
      case 7: return &tiles;
      case 8: return &sequences;
      case 9: return &texts;
      default: return nullptr;
    }
  }
};

LayerPools& Layer_Pools() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& pools = *new LayerPools();
  return pools;
}

// State shared across rooms. Ids are handed out here and not per room, deferred holds elements
// marked for removal until the next flush, held keeps UI layers that are between rooms, and a
// targetRoom of -1 selects the current room.
struct LayerState {
  bool initialised = false;
  int32_t nextElementId = 0;
  int32_t layerIdMax = 0;
  int32_t dataLayerIdMax = 0;
  uint32_t tilemapGlobalMask = kTileDefaultMask;
  std::unordered_set<CLayerElement*> deferred;
  std::vector<CLayer*> held;
  int32_t targetRoom = -1;
  CInstance* scriptInstance = nullptr;
};

LayerState& Layer_State() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& state = *new LayerState();
  return state;
}

// Last step of an element's life: the caller has unlinked it and freed what its own type owns. The
// clip rectangle is common to all types and goes here, before the reset overwrites the pointer.
// The mask strips flag bits above the low 16, so that a marked element still finds its pool.
void Layer_GiveElement(CLayerElement* e) {
  free(e->clip_rect);
  e->clip_rect = nullptr;
  LayerPoolBase* pool = Layer_Pools().ForType(e->type & 0xFFFF);
  if (pool != nullptr) pool->Give(e);
}

// Frees what the layer owns and returns its record. It neither looks at the element list nor at
// the room, so callers have to empty the layer, unlink it and take it out of layerMap first. The
// proxy is detached before the values are freed, so the collector cannot reach them through it
// afterwards.
void Layer_ReleaseLayer(CLayer* layer) {
  if (layer->gc_proxy != nullptr) layer->gc_proxy->Detach();
  layer->gc_proxy = nullptr;
  // Names that live in the game file are shared by pointer and must not be freed; nameOwned tells
  // the two apart.
  if (layer->nameOwned) free(const_cast<char*>(layer->name));
  delete layer->effectInfo;
  RValue_Free(&layer->beginScript);
  RValue_Free(&layer->endScript);
  RValue_Free(&layer->effect);
  Layer_Pools().layers.Give(layer);
}

// ---- Lists ----

// Layers in a room and elements in a layer are the same doubly linked list with a count; one
// pair of operations serves both.
template <typename Node>
void NodeList_Unlink(Node*& first, Node*& last, int32_t& count, Node* node) {
  // The node has to be in this very list, which is not checked: a node of another list would
  // corrupt first, last and count here.
  if (node->prev != nullptr) node->prev->next = node->next; else first = node->next;
  if (node->next != nullptr) node->next->prev = node->prev; else last = node->prev;
  // After this the node no longer leads to its neighbours, so a loop that unlinks while walking
  // must read next beforehand, as HoldUILayers does.
  node->next = node->prev = nullptr;
  --count;
}

// A null `before` appends.
template <typename Node>
void NodeList_InsertBefore(Node*& first, Node*& last, int32_t& count, Node* node, Node* before) {
  node->next = before;
  node->prev = before != nullptr ? before->prev : last;
  if (node->prev != nullptr) node->prev->next = node; else first = node;
  if (before != nullptr) before->prev = node; else last = node;
  ++count;
}

void LayerList_Unlink(CRoom* room, CLayer* layer) {
  NodeList_Unlink(room->layerFirst, room->layerLast, room->layerCount, layer);
}

void LayerList_InsertBefore(CRoom* room, CLayer* layer, CLayer* before) {
  NodeList_InsertBefore(room->layerFirst, room->layerLast, room->layerCount, layer, before);
}

void ElementList_Unlink(CLayer* layer, CLayerElement* e) {
  NodeList_Unlink(layer->first, layer->last, layer->count, e);
}

void ElementList_InsertBefore(CLayer* layer, CLayerElement* e, CLayerElement* before) {
  NodeList_InsertBefore(layer->first, layer->last, layer->count, e, before);
}

bool Element_IsParkedInstance(const CLayerElement* e) {
  if (e->type != kLayerElementInstance) return false;
  const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->instance;
  return i != nullptr && (i->instFlags & kInstanceParked) != 0;
}

// Where a new element goes in a layer (the element before which it is linked; null: the tail).
CLayerElement* Element_InsertPoint(CLayer* layer, const CLayerElement* e) {
  // In a kLayerTypeRoom layer the order is active instances, other elements, parked instances. A
  // new instance goes to the very front, another element behind the leading unparked instances.
  // Given I1 I2 S1 P1, where S1 is a sprite and P1 is parked, a new sprite S2 yields I1 I2 S2 S1
  // P1.
  if (layer->type == kLayerTypeRoom) {
    if (e->type == kLayerElementInstance) return layer->first;
    CLayerElement* at = layer->first;
    while (at != nullptr && at->type == kLayerElementInstance && !Element_IsParkedInstance(at)) at = at->next;
    return at;
  }
  // Other layer types keep their elements in descending order value, and equals stay in order of
  // arrival: into 5 3 3 1, a new 3 goes just before the 1.
  CLayerElement* at = layer->first;
  while (at != nullptr && at->order >= e->order) at = at->next;
  return at;
}

// Records the layer on the instance. kInstanceSpace1 is set on every layer type but
// kLayerTypeRoom, and kInstanceSpace2 in addition on kLayerTypeUIGui. Both are cleared in the
// other case, so flags from a previous layer do not linger.
void Instance_SetLayerFlags(CInstance* instance, const CLayer* layer) {
  instance->instFlags |= kInstanceOnLayer;
  instance->layer = layer->id;
  if (layer->type != kLayerTypeRoom) instance->instFlags |= kInstanceSpace1;
  else instance->instFlags &= ~kInstanceSpace1;
  if (layer->type == kLayerTypeUIGui) instance->instFlags |= kInstanceSpace2;
  else instance->instFlags &= ~kInstanceSpace2;
}

void Instance_ClearLayerFlags(CInstance* instance) {
  instance->instFlags &= ~(kInstanceOnLayer | kInstanceSpace1 | kInstanceSpace2);
  instance->layer = -1;
}

// The one-entry cache must be dropped together with the map entry, since GetElementFromID consults
// it first and would return a recycled record. The instanceMap is not touched; callers dealing
// with instance elements handle it themselves.
void Room_UnmapElement(CRoom* room, CLayerElement* e) {
  room->elementMap.Delete(e->id);
  if (room->elementCache == e) room->elementCache = nullptr;
}

// Frees what an element owns before it goes back to its pool.
void Element_FreeOwned(CLayerElement* e) {
  switch (e->type & 0xFFFF) {
    case kLayerElementBackground: {
      auto* b = static_cast<CLayerBackgroundElement*>(e);
      delete b->data;
      b->data = nullptr;
      break;
    }
    case kLayerElementTilemap: {
      auto* t = static_cast<CLayerTilemapElement*>(e);
      // Cells and texts that still lie inside the loaded game file were not allocated separately
      // and must not be freed. The pointers are cleared in either case, so a second call does
      // nothing.
      if (!t->CellsInFile()) free(t->cells);
      t->cells = nullptr;
      break;
    }
    case kLayerElementText: {
      auto* t = static_cast<CLayerTextElement*>(e);
      if (!IsInWAD(t->text)) free(const_cast<char*>(t->text));
      t->text = nullptr;
      break;
    }
    default:
      break;
  }
}

// The first dynamic layer of the depth, or a new one where the walk stops.
CLayer* Layer_DynamicAtDepth(CRoom* room, int32_t depth) {
  // Layers are visited from lower to higher depth. A layer at the right depth that is not dynamic
  // is passed over, so instances placed by depth do not join a layer the room itself defines
  // there.
  CLayer* at = room->layerFirst;
  while (at != nullptr) {
    if (at->depth == depth && at->dynamic) return at;
    if (at->depth > depth) break;
    at = at->next;
  }
  return CLayerManager::AddDynamicLayer(room, depth);
}

// May destroy the layer, so callers must not use the pointer afterwards. Layers that are not
// dynamic stay, even when they are empty.
void Layer_DropIfEmptyDynamic(CRoom* room, CLayer* layer) {
  if (layer != nullptr && layer->dynamic && layer->count == 0) CLayerManager::DestroyLayer(room, layer->id);
}

char* Layer_CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* copy = MemoryManager_Required(static_cast<char*>(malloc(n)));
  memcpy(copy, text, n);
  return copy;
}

}  // namespace

// ---- Pools and counters -----------------------------------------------------------------------------

void CLayerManager::Init() {
  LayerState& s = Layer_State();
  // The pools are filled once per process, while the tilemap mask below is restored on each call.
  if (!s.initialised) {
    s.initialised = true;
    LayerPools& p = Layer_Pools();
    p.layers.Prepare();
    p.backgrounds.Prepare();
    p.instances.Prepare();
    p.oldTilemaps.Prepare();
    p.sprites.Prepare();
    p.tilemaps.Prepare();
    p.particles.Prepare();
    p.tiles.Prepare();
    p.sequences.Prepare();
    p.texts.Prepare();
    ReleaseLayerScriptInstance();
  }
  s.tilemapGlobalMask = kTileDefaultMask;
}

uint32_t CLayerManager::TilemapGlobalMask() { return Layer_State().tilemapGlobalMask; }
void CLayerManager::SetTilemapGlobalMask(uint32_t mask) { Layer_State().tilemapGlobalMask = mask; }

// The record comes back typed but without an id, an owner or a place in a list; AddNewElement or
// InsertElement supplies the rest. An unknown type gives null.
CLayerElement* CLayerManager::NewElement(int32_t type) {
  LayerPoolBase* pool = Layer_Pools().ForType(type);
  return pool != nullptr ? static_cast<CLayerElement*>(pool->Take()) : nullptr;
}

CLayerParticleElement* CLayerManager::NewParticleElement() {
  return static_cast<CLayerParticleElement*>(NewElement(kLayerElementParticle));
}
CLayerSequenceElement* CLayerManager::NewSequenceElement() {
  return static_cast<CLayerSequenceElement*>(NewElement(kLayerElementSequence));
}
CLayerSpriteElement* CLayerManager::NewSpriteElement() {
  return static_cast<CLayerSpriteElement*>(NewElement(kLayerElementSprite));
}
CLayerTextElement* CLayerManager::NewTextElement() {
  return static_cast<CLayerTextElement*>(NewElement(kLayerElementText));
}
CLayer* CLayerManager::NewLayer() { return static_cast<CLayer*>(Layer_Pools().layers.Take()); }

int32_t CLayerManager::PoolFree(int32_t type) {
  if (type == 0) return Layer_Pools().layers.FreeCount();
  LayerPoolBase* pool = Layer_Pools().ForType(type);
  return pool != nullptr ? pool->FreeCount() : 0;
}

int32_t CLayerManager::NextElementId() { return Layer_State().nextElementId++; }

// Raises the mark and never lowers it, so the order in which a room's layer ids are reported does
// not matter.
void CLayerManager::SetDataLayerIDMax(int32_t id) {
  LayerState& s = Layer_State();
  if (id > s.dataLayerIdMax) s.dataLayerIdMax = id;
}

int32_t CLayerManager::NextLayerId() {
  LayerState& s = Layer_State();
  // Ids created at run time start above those found in the data. With layerIdMax at 4 and a data
  // maximum of 10 the next id is 11, then 12.
  s.layerIdMax = std::max(s.layerIdMax, s.dataLayerIdMax) + 1;
  return s.layerIdMax;
}

// ---- Lookups ----------------------------------------------------------------------------------------

// A room index names the running copy when that room is persistent (it keeps its state), else the
// room's definition, whose layers the next entry copies; an index of no room falls back to the
// current room.
CRoom* CLayerManager::GetTargetRoom() {
  const int32_t index = Layer_State().targetRoom;
  if (index == -1) return CurrentRoom;
  if (index >= 0 && index < RoomTable_Length()) {
    CRoom* live = RoomTable_Get(index);
    if (live != nullptr && live->persistent) return live;
  }
  CRoom* definition = Room_Get(index);
  return definition != nullptr ? definition : CurrentRoom;
}

void CLayerManager::SetTargetRoomIndex(int32_t index) { Layer_State().targetRoom = index; }

int32_t CLayerManager::TargetRoomIndex() { return Layer_State().targetRoom; }

// Touches the list alone: the element stays in the room's maps and keeps its id, so the caller
// must link it elsewhere or unmap it before giving it up.
void CLayerManager::UnlinkElement(CLayerElement* element) {
  if (element == nullptr || element->layer == nullptr) return;
  ElementList_Unlink(element->layer, element);
  element->layer = nullptr;
}

void CLayerManager::SetLayerName(CLayer* layer, const char* name) {
  if (layer->nameOwned) free(const_cast<char*>(layer->name));
  layer->name = Layer_CopyText(name);
  layer->nameOwned = layer->name != nullptr;
}

CInstance* CLayerManager::LayerScriptInstance() { return Layer_State().scriptInstance; }

// Created at the first need and then shared by all layers with scripts. It is a collector root
// because this state record is all that refers to it, and the collector does not walk that record.
CInstance* CLayerManager::MakeLayerScriptInstance() {
  LayerState& s = Layer_State();
  if (s.scriptInstance == nullptr) {
    s.scriptInstance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
    GC_AddRoot(s.scriptInstance);
  }
  return s.scriptInstance;
}

// The collector owns the instance once it is no root; it frees it when nothing reaches it.
void CLayerManager::ResetRunState() {
  // Has to come before the record is replaced: with the pointer overwritten, the instance could no
  // longer be removed from the roots and would stay alive.
  ReleaseLayerScriptInstance();
  LayerState& s = Layer_State();
  // The whole record starts over, so that no field a game changes (the tilemap global mask, the
  // id counters, the target room) can reach the next game. Only the pools' preparation is the
  // process's; held UI layers are their own reset's to free.
  LayerState fresh;
  fresh.initialised = s.initialised;
  // The held layers are moved into the fresh record before the assignment, which would otherwise
  // drop the list and leak the layers. Pending deferred removals are not carried over.
  fresh.held.swap(s.held);
  s = std::move(fresh);
}

void CLayerManager::ReleaseLayerScriptInstance() {
  LayerState& s = Layer_State();
  if (s.scriptInstance == nullptr) return;
  GC_RemoveRoot(s.scriptInstance);
  s.scriptInstance = nullptr;
}

CLayer* CLayerManager::GetLayerFromID(CRoom* room, int32_t id) {
  if (room == nullptr) return nullptr;
  return static_cast<CLayer*>(room->layerMap.Find(id));
}

// Looks in the cache, then in the map. A miss in the map leaves the cache unchanged, and outLayer
// is written just when an element is found, so callers should initialise it.
CLayerElement* CLayerManager::GetElementFromID(CRoom* room, int32_t id, CLayer** outLayer) {
  if (room == nullptr) return nullptr;
  // The cached id is compared, not the cached element's own: reading the element would cost a
  // second cold memory access on every miss in a room of many elements.
  CLayerElement* e = room->elementCache;
  if (e == nullptr || room->elementCacheId != id) {
    e = static_cast<CLayerElement*>(room->elementMap.Find(id));
    if (e != nullptr) {
      room->elementCache = e;
      room->elementCacheId = id;
    }
  }
  if (e != nullptr && outLayer != nullptr) *outLayer = e->layer;
  return e;
}

CLayer* CLayerManager::GetLayerFromName(CRoom* room, const char* name) {
  if (room == nullptr || name == nullptr) return nullptr;
  // The comparison ignores case, and the first match in list order wins when several layers share
  // a name.
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    if (l->name != nullptr && strcasecmp(l->name, name) == 0) return l;
  }
  return nullptr;
}

int32_t CLayerManager::GetLayerIDOfInstance(CRoom* room, int32_t instanceId) {
  if (room == nullptr) return -1;
  auto* e = static_cast<CLayerInstanceElement*>(room->instanceMap.Find(instanceId));
  return e != nullptr && e->layer != nullptr ? e->layer->id : -1;
}

CLayer* CLayerManager::GetLayerAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
  if (room == nullptr) return nullptr;
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    // The early exit relies on the list running from lower to higher depth. With dynamicOnly,
    // layers at the right depth that are not dynamic are stepped over and the search goes on among
    // the equals.
    if (l->depth > depth) return nullptr;
    if (l->depth == depth && (!dynamicOnly || l->dynamic)) return l;
  }
  return nullptr;
}

// ---- Layers -----------------------------------------------------------------------------------------

void CLayerManager::InsertLayer(CRoom* room, CLayer* layer) {
  // Keeps the list in two sorted groups: layers of other types first, then those of
  // kLayerTypeRoom, each by ascending depth. A new layer goes behind its equals. With UI layers at
  // 0 and 10 and room layers at 0 and 100, a room layer of depth 50 lands between the last two.
  CLayer* at = room->layerFirst;
  if (layer->type == kLayerTypeRoom) {
    while (at != nullptr && (at->type != kLayerTypeRoom || at->depth <= layer->depth)) at = at->next;
  } else {
    while (at != nullptr && at->type != kLayerTypeRoom && at->depth <= layer->depth) at = at->next;
  }
  LayerList_InsertBefore(room, layer, at);
  room->layerMap.Insert(layer->id, layer);
}

// With a null room the layer gets an id and its fields but joins no list or map; the caller has to
// insert it itself. The name is copied, so the caller keeps its own string.
CLayer* CLayerManager::AddLayer(CRoom* room, int32_t depth, const char* name, int32_t type) {
  CLayer* layer = NewLayer();
  layer->id = NextLayerId();
  layer->depth = depth;
  layer->type = type;
  layer->dynamic = false;
  if (name != nullptr) {
    layer->name = Layer_CopyText(name);
    layer->nameOwned = true;
  }
  if (room != nullptr) InsertLayer(room, layer);
  return layer;
}

CLayer* CLayerManager::AddDynamicLayer(CRoom* room, int32_t depth) {
  CLayer* layer = AddLayer(room, depth, nullptr, kLayerTypeRoom);
  layer->dynamic = true;
  return layer;
}

void CLayerManager::DestroyLayer(CRoom* room, int32_t layerId) {
  CLayer* layer = GetLayerFromID(room, layerId);
  if (layer == nullptr || layer->destroying) return;
  // Guards against re-entry: removing the elements can destroy instances and run clean-up events,
  // and should one of those ask for this same layer to be destroyed, the inner call returns at
  // once instead of freeing the layer under this loop.
  layer->destroying = true;
  while (layer->first != nullptr) {
    CLayerElement* e = layer->first;
    const int32_t before = layer->count;
    RemoveElement(room, layer, e, true, true);
    // An element of unknown type stays linked: step past it rather than loop forever.
    if (layer->count == before) ElementList_Unlink(layer, e);
  }
  LayerList_Unlink(room, layer);
  room->layerMap.Delete(layer->id);
  Layer_ReleaseLayer(layer);
}

void CLayerManager::ChangeLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
  // An unchanged depth returns early and therefore does not merge the layer with a dynamic
  // neighbour of the same depth.
  if (room == nullptr || layer == nullptr || layer->depth == depth) return;
  const int32_t old = layer->depth;
  layer->depth = depth;
  // Only a dynamic layer may dissolve into another, and the target must be dynamic as well, since
  // a merge frees this layer along with its id.
  const bool canMerge = layer->dynamic && merge;
  CLayer* target = nullptr;
  if (depth < old) {
    CLayer* at = layer->prev;
    // Moving to a lower depth walks back past the layers that now belong behind this one, equals
    // included, and stops at another layer type. With depths 10 20 30 40, changing the 40 to 20
    // stops at 10 and links the layer directly after it, ahead of the old 20.
    while (at != nullptr && at->depth >= depth && at->type == layer->type) {
      if (canMerge && at->depth == depth && at->dynamic) { target = at; break; }
      at = at->prev;
    }
    if (target == nullptr) {
      if (at == nullptr) {
        LayerList_Unlink(room, layer);
        LayerList_InsertBefore(room, layer, room->layerFirst);
      } else if (at != layer->prev) {
        LayerList_Unlink(room, layer);
        LayerList_InsertBefore(room, layer, at->next);
      }
    }
  } else {
    CLayer* at = layer->next;
    // The mirror case: the walk passes equals too, so with 10 20 30 40, changing the 10 to 30 puts
    // it after the old 30 and before the 40. When the very next layer already ends the walk, the
    // position is right and the list is left alone.
    while (at != nullptr && at->depth <= depth && at->type == layer->type) {
      if (canMerge && at->depth == depth && at->dynamic) { target = at; break; }
      at = at->next;
    }
    if (target == nullptr) {
      if (at == nullptr) {
        LayerList_Unlink(room, layer);
        LayerList_InsertBefore(room, layer, nullptr);
      } else if (at != layer->next) {
        LayerList_Unlink(room, layer);
        LayerList_InsertBefore(room, layer, at);
      }
    }
  }
  if (target == nullptr) return;
  // Merge: the moving layer's elements join the target in the order rule of type-1 layers.
  while (layer->first != nullptr) {
    CLayerElement* e = layer->first;
    ElementList_Unlink(layer, e);
    // The element keeps its id, so the room's element and instance maps stay valid; only the owner
    // and, for an instance, its recorded layer id change.
    e->layer = target;
    if (e->type == kLayerElementInstance) {
      CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      if (i != nullptr) i->layer = target->id;
    }
    CLayerElement* before;
    // Parked instances are handled apart because Element_InsertPoint would send any instance to
    // the front of a room layer. They go before the target's first parked instance, or to the tail
    // if there is none, so the parked group stays together at the end.
    if (Element_IsParkedInstance(e)) {
      before = target->first;
      while (before != nullptr && !Element_IsParkedInstance(before)) before = before->next;
    } else {
      before = Element_InsertPoint(target, e);
    }
    ElementList_InsertBefore(target, e, before);
  }
  LayerList_Unlink(room, layer);
  room->layerMap.Delete(layer->id);
  // The layer passed in has ceased to exist after a merge, and the caller cannot tell from the
  // void return; it must not use the pointer again without looking it up.
  Layer_ReleaseLayer(layer);
}

// ---- Elements ---------------------------------------------------------------------------------------

void CLayerManager::InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd) {
  // The id, and for an instance element inst_id, must be set before the call, because they become
  // the map keys. atEnd bypasses the ordering rule and appends.
  if (room == nullptr || layer == nullptr || element == nullptr) return;
  ElementList_InsertBefore(layer, element, atEnd ? nullptr : Element_InsertPoint(layer, element));
  element->layer = layer;
  room->elementMap.Insert(element->id, element);
  if (element->type == kLayerElementInstance) {
    room->instanceMap.Insert(static_cast<CLayerInstanceElement*>(element)->inst_id, element);
  }
}

// Assigns the id and inserts by the ordering rule. -1 means that an argument was null and nothing
// was linked, so the element still belongs to the caller. If activation throws, ActivateInserted
// has already removed the element.
int32_t CLayerManager::AddNewElement(CRoom* room, CLayer* layer, CLayerElement* element, bool activate) {
  if (room == nullptr || layer == nullptr || element == nullptr) return -1;
  element->id = NextElementId();
  InsertElement(room, layer, element, false);
  if (activate) ActivateInserted(room, layer, element);
  return element->id;
}

// With dynamic set, only dynamic layers are considered and a missing one is created. Without it
// any layer of that depth will do, but none is created: the result is then -1 and the element is
// left with the caller.
int32_t CLayerManager::AddNewElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool activate,
                                            bool dynamic) {
  if (room == nullptr || element == nullptr) return -1;
  CLayer* layer = GetLayerAtDepth(room, depth, dynamic);
  if (layer == nullptr) {
    if (!dynamic) return -1;
    layer = AddDynamicLayer(room, depth);
  }
  return AddNewElement(room, layer, element, activate);
}

// The full removal: out of the maps, deactivated, its instance released or destroyed, its own
// memory freed, unlinked and returned to the pool. The pointer is dead afterwards. An empty
// dynamic layer is left standing; RemoveElementFromLayer adds that step.
void CLayerManager::RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                                  bool fromDeferredSet) {
  if (room == nullptr || element == nullptr) return;
  if (fromDeferredSet) {
    Layer_State().deferred.erase(element);
    // The flag must go before the type comparisons below and in DeactivateElement, which test the
    // whole value: with it set, an instance element would not equal kLayerElementInstance. A
    // caller that passes false has to have cleared it already, as FlushDeferredDestroys does.
    element->type &= ~kLayerElementDeferred;
  }
  Room_UnmapElement(room, element);
  DeactivateElement(room, element);
  const int32_t type = element->type;
  if (type < kLayerElementBackground || type > kLayerElementText) {
    Error_Show("Trying to remove layer element of unknown type: %d\n", type);
    // By now the element is unmapped and deactivated but still linked and not freed. The loops in
    // DestroyLayer and CleanUpRoomLayers detect this by the unchanged count.
    return;
  }
  if (type == kLayerElementInstance) {
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    // Another element may have taken over the entry for this instance id, so the entry goes only
    // if it is this element's own.
    if (room->instanceMap.Find(ie->inst_id) == ie) room->instanceMap.Delete(ie->inst_id);
    // DeactivateElement has already cleared the pointer of an activated element, so this serves
    // one that has an instance but was not activated.
    if (ie->instance != nullptr) {
      ie->instance->instFlags &= ~(kInstanceOnLayer | kInstanceSpace1);
      ie->instance->layer = -1;
    }
    // A deactivated instance outlives its layer as instance_destroy would leave it: activated
    // later, it goes on without one.
    if (destroyInstance && ie->inst_id != -14) {
      // Found by id because the element's pointer is normally null by this point. The flags and
      // the map entry are gone too, so a RemoveInstance for this instance during its destruction
      // returns at its first test.
      CInstance* i = InstanceIdMap_Find(ie->inst_id);
      if (i != nullptr && i->IsLive()) Instance_Destroy(i);
    }
  }
  Element_FreeOwned(element);
  // A null layer argument means the element's own. The unlinking has to precede Layer_GiveElement,
  // which wipes the list pointers.
  if (layer == nullptr) layer = element->layer;
  if (layer != nullptr) ElementList_Unlink(layer, element);
  Layer_GiveElement(element);
}

void CLayerManager::RemoveElementByID(CRoom* room, int32_t id, bool dropEmptyDynamic, bool destroyInstance,
                                      bool fromDeferredSet) {
  CLayerElement* e = GetElementFromID(room, id);
  if (e == nullptr) return;
  RemoveElementFromLayer(room, e, dropEmptyDynamic, destroyInstance, fromDeferredSet);
}

void CLayerManager::RemoveElementFromLayer(CRoom* room, CLayerElement* element, bool dropEmptyDynamic,
                                           bool destroyInstance, bool fromDeferredSet) {
  if (room == nullptr || element == nullptr) return;
  // Read before the removal, which resets the element's record.
  CLayer* layer = element->layer;
  RemoveElement(room, layer, element, destroyInstance, fromDeferredSet);
  if (dropEmptyDynamic) Layer_DropIfEmptyDynamic(room, layer);
}

// Marks an element for removal without unlinking it, so a walk over the layer can continue. Until
// the flush it remains in the list and the maps, but the flag changes its type value, so code that
// compares types exactly, such as CRoom::UpdateLayers, passes it by. The set makes repeated calls
// harmless.
void CLayerManager::DeferDestroy(CLayerElement* element) {
  if (element == nullptr) return;
  element->type |= kLayerElementDeferred;
  Layer_State().deferred.insert(element);
}

bool CLayerManager::IsDeferred(const CLayerElement* element) {
  return Layer_State().deferred.count(const_cast<CLayerElement*>(element)) != 0;
}

// ---- Instances --------------------------------------------------------------------------------------

void CLayerManager::AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance, int32_t order) {
  if (room == nullptr || layer == nullptr || instance == nullptr) return;
  if ((instance->instFlags & kInstanceOnLayer) != 0) return;
  auto* e = static_cast<CLayerInstanceElement*>(room->instanceMap.Find(instance->id));
  bool fresh = false;
  if (e != nullptr && e->instance != nullptr) {
    Script_Warning("Attempting to add instance %d multiple times to a layer\n", instance->id);
    return;
  }
  if (e == nullptr) {
    e = static_cast<CLayerInstanceElement*>(NewElement(kLayerElementInstance));
    e->id = NextElementId();
    e->inst_id = instance->id;
    e->order = order;
    fresh = true;
  }
  e->instance = instance;
  // An adopted element stays where it is, so its layer and not the argument decides the flags and
  // the depth.
  CLayer* target = fresh ? layer : e->layer;
  Instance_SetLayerFlags(instance, target);
  // The depth takes the layer's whole number: an instance of depth 12.7 placed by depth goes to
  // the layer at 12 and then reads 12.0.
  instance->depth = static_cast<float>(target->depth);
  e->activated = true;
  if (fresh) {
    InsertElement(room, layer, e, (instance->instFlags & kInstanceParked) != 0);
  } else if ((instance->instFlags & kInstanceDeactivated) != 0 && target->type == kLayerTypeRoom) {
    // CRoom::UpdateLayers stops at the first deactivated instance of a room layer, so such an
    // element must be at the tail or the elements behind it would stop animating.
    ElementList_Unlink(target, e);
    ElementList_InsertBefore(target, e, nullptr);
  }
}

void CLayerManager::AddInstanceByDepth(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr) return;
  // A layer id already recorded on the instance takes precedence over its depth. If that layer is
  // not in this room, the depth, cut to a whole number, chooses a dynamic layer.
  CLayer* layer = instance->layer != -1 ? GetLayerFromID(room, instance->layer) : nullptr;
  if (layer == nullptr) layer = Layer_DynamicAtDepth(room, static_cast<int32_t>(instance->depth));
  AddInstanceToLayer(room, layer, instance, 0);
}

// If the recorded layer is not in this room there is no element to remove, so just the instance's
// own flags and layer id are cleared.
void CLayerManager::RemoveInstance(CRoom* room, CInstance* instance) {
  if (instance == nullptr || (instance->instFlags & kInstanceOnLayer) == 0) return;
  CLayer* layer = GetLayerFromID(room, instance->layer);
  if (layer != nullptr) RemoveInstanceFromLayer(room, layer, instance);
  else Instance_ClearLayerFlags(instance);
}

// Takes the element away while the instance lives on, which is why it does not go through
// RemoveElement. The layer may be destroyed by the last step if it is dynamic and now empty, so
// the caller must not rely on it afterwards.
void CLayerManager::RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance) {
  if (room == nullptr || layer == nullptr || instance == nullptr) return;
  if ((instance->instFlags & kInstanceOnLayer) == 0) return;
  auto* e = static_cast<CLayerInstanceElement*>(room->instanceMap.Find(instance->id));
  if (e == nullptr || e->layer == nullptr) return;
  if (e->layer != layer) {
    Script_Warning("Layer system integrity compromised, instance %d not on layer %d\n", instance->id, layer->id);
    return;
  }
  room->elementMap.Delete(e->id);
  room->instanceMap.Delete(e->inst_id);
  ElementList_Unlink(layer, e);
  if (room->elementCache == e) room->elementCache = nullptr;
  Layer_GiveElement(e);
  Instance_ClearLayerFlags(instance);
  Layer_DropIfEmptyDynamic(room, layer);
}

void CLayerManager::UpdateInstanceDepth(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr || (instance->instFlags & kInstanceOnLayer) == 0) return;
  CLayer* layer = GetLayerFromID(room, instance->layer);
  if (layer == nullptr) return;
  const int32_t n = static_cast<int32_t>(instance->depth);
  if (n == layer->depth) return;
  // An instance alone on a dynamic layer takes the layer along for small moves: from 100 to 115
  // the layer itself is moved, or merged into a dynamic one already at 115, without a new element.
  // From 100 to 130 the instance is removed, the emptied layer dropped, and a layer at 130 found
  // or made.
  if (std::fabs(instance->depth - static_cast<float>(layer->depth)) < 20.0f && layer->dynamic && layer->count == 1) {
    const CLayerElement* only = layer->first;
    if (only->type == kLayerElementInstance && static_cast<const CLayerInstanceElement*>(only)->instance == instance) {
      ChangeLayerDepth(room, layer, n, true);
    }
    return;
  }
  RemoveInstance(room, instance);
  instance->layer = -1;
  AddInstanceToLayer(room, Layer_DynamicAtDepth(room, n), instance, 0);
}

void CLayerManager::ReorderInstanceElement(CRoom* room, CInstance* instance) {
  if (room == nullptr || instance == nullptr) return;
  auto* e = static_cast<CLayerInstanceElement*>(room->instanceMap.Find(instance->id));
  // Other layer types are sorted by the element's order value, so moving an element to either end
  // would break their rule.
  if (e == nullptr || e->layer == nullptr || e->layer->type != kLayerTypeRoom) return;
  CLayer* layer = e->layer;
  ElementList_Unlink(layer, e);
  ElementList_InsertBefore(layer, e, (instance->instFlags & kInstanceDeactivated) != 0 ? nullptr : layer->first);
}

// ---- Lifecycle --------------------------------------------------------------------------------------

namespace {

// Makes an unlinked, inactive copy with the source's id and name pointer. The copy owns its own
// background data and cells, so either side can be freed alone. A background without data and a
// type without a case here give null, and the caller leaves such elements out.
CLayerElement* Element_Copy(const CLayerElement* s) {
  CLayerElement* d = nullptr;
  switch (s->type) {
    case kLayerElementBackground: {
      const auto* b = static_cast<const CLayerBackgroundElement*>(s);
      if (b->data == nullptr) return nullptr;
      auto* c = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
      c->data = new LayerBackgroundData(*b->data);
      d = c;
      break;
    }
    case kLayerElementInstance: {
      auto* c = static_cast<CLayerInstanceElement*>(CLayerManager::NewElement(kLayerElementInstance));
      // The id alone is copied; the link to an actual instance is made later, by ActivateElement
      // or AddInstanceToLayer.
      c->inst_id = static_cast<const CLayerInstanceElement*>(s)->inst_id;
      d = c;
      break;
    }
    case kLayerElementSprite: {
      const auto* p = static_cast<const CLayerSpriteElement*>(s);
      auto* c = CLayerManager::NewSpriteElement();
      c->sprite_index = p->sprite_index;
      c->image_index = p->image_index;
      c->image_speed = p->image_speed;
      c->speed_type = p->speed_type;
      c->image_xscale = p->image_xscale;
      c->image_yscale = p->image_yscale;
      c->image_angle = p->image_angle;
      c->image_blend = p->image_blend;
      c->image_alpha = p->image_alpha;
      c->x = p->x;
      c->y = p->y;
      c->sequence_position = p->image_index;
      d = c;
      break;
    }
    case kLayerElementTilemap: {
      const auto* p = static_cast<const CLayerTilemapElement*>(s);
      auto* c = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
      c->tileset = p->tileset;
      c->x = p->x;
      c->y = p->y;
      c->width = p->width;
      c->height = p->height;
      c->frame = p->frame;
      // The copy gets plain cell words in either case: the file's run-length form is decoded,
      // plain cells are copied. The zeroed allocation matters because a short encoding leaves the
      // remaining cells untouched.
      const int64_t n = Tilemap_CellCount(p->width, p->height);
      if (n > 0 && p->cells != nullptr) {
        c->cells = static_cast<uint32_t*>(calloc(static_cast<size_t>(n), sizeof(uint32_t)));
        if (c->cells == nullptr) {
          // Out of memory: the copy is an empty tilemap rather than one whose size lies.
          c->width = c->height = 0;
        } else if (p->CellsInFile()) {
          Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(p->cells), p->cellsEnd, c->cells, n);
        } else {
          memcpy(c->cells, p->cells, static_cast<size_t>(n) * sizeof(uint32_t));
        }
      }
      d = c;
      break;
    }
    case kLayerElementParticle: {
      auto* c = CLayerManager::NewParticleElement();
      const auto* p = static_cast<const CLayerParticleElement*>(s);
      CLayerElement common = *c;
      static_cast<CLayerParticleElement&>(*c) = *p;
      static_cast<CLayerElement&>(*c) = common;
      d = c;
      break;
    }
    case kLayerElementTile: {
      auto* c = static_cast<CLayerTileElement*>(CLayerManager::NewElement(kLayerElementTile));
      CLayerElement common = *c;
      *c = *static_cast<const CLayerTileElement*>(s);
      static_cast<CLayerElement&>(*c) = common;
      d = c;
      break;
    }
    case kLayerElementSequence: {
      auto* c = CLayerManager::NewSequenceElement();
      CLayerElement common = *c;
      *c = *static_cast<const CLayerSequenceElement*>(s);
      static_cast<CLayerElement&>(*c) = common;
      c->override_mask = 0;
      d = c;
      break;
    }
    case kLayerElementText: {
      auto* c = CLayerManager::NewTextElement();
      CLayerElement common = *c;
      const auto* p = static_cast<const CLayerTextElement*>(s);
      *c = *p;
      static_cast<CLayerElement&>(*c) = common;
      // Uses the same test as Element_FreeOwned: text in the game file is shared, other text gets
      // its own copy, so each side frees what it allocated.
      c->text = IsInWAD(p->text) ? p->text : Layer_CopyText(p->text);
      d = c;
      break;
    }
    default:
      return nullptr;
  }
  d->id = s->id;
  d->name = s->name;
  return d;
}

}  // namespace

// Rebuilds the destination from a definition. The old layers go first, even when source is null,
// and UI layers among them move to the held list. Layer ids and element ids are kept, so both
// rooms answer to the same ids. Nothing is activated here.
void CLayerManager::CopyRoomLayers(CRoom* destination, CRoom* source) {
  if (destination == nullptr) return;
  CleanUpRoomLayers(destination);
  destination->ClearFXLayerIDs();
  if (source == nullptr) return;
  for (const CLayer* s = source->layerFirst; s != nullptr; s = s->next) {
    CLayer* l = NewLayer();
    l->id = s->id;
    l->depth = s->depth;
    l->type = s->type;
    l->xoffset = s->xoffset;
    l->yoffset = s->yoffset;
    l->hspeed = s->hspeed;
    l->vspeed = s->vspeed;
    l->visible = s->visible;
    l->SetBeginScript(&s->beginScript);
    l->SetEndScript(&s->endScript);
    // A layer script needs an instance to run on, so the shared one is created as soon as any
    // copied layer has a script.
    if (l->HasBeginScript() || l->HasEndScript()) MakeLayerScriptInstance();
    Layer_SetFX(l, &s->effect);
    l->effectEnabled = s->effectEnabled;
    l->effectToBeEnabled = s->effectToBeEnabled;
    l->shaderID = s->shaderID;
    if (EffectInstance_IsValue(&s->effect)) destination->AddFXLayerID(s->id);
    if (s->effectInfo != nullptr) l->effectInfo = new LayerEffectInfo(*s->effectInfo);
    if (s->name == nullptr || IsInWAD(s->name)) {
      l->name = s->name;
    } else {
      l->name = Layer_CopyText(s->name);
      l->nameOwned = true;
    }
    for (const CLayerElement* e = s->first; e != nullptr; e = e->next) {
      CLayerElement* c = Element_Copy(e);
      // Elements go through the ordering rule one by one, so in a kLayerTypeRoom layer the
      // instances A B C of the source end up as C B A in the copy.
      if (c != nullptr) InsertElement(destination, l, c, false);
    }
    // Appended rather than sorted in, since the source list already has the wanted order.
    LayerList_InsertBefore(destination, l, nullptr);
    destination->layerMap.Insert(l->id, l);
  }
}

// A throwing activation must not leave a half-made element in the room, so it is removed again and
// the exception passed on. The instance, if there is one, is not destroyed.
void CLayerManager::ActivateInserted(CRoom* room, CLayer* layer, CLayerElement* element) {
  try {
    ActivateElement(room, layer, element);
  } catch (...) {
    RemoveElement(room, layer, element, false, false);
    throw;
  }
}

void CLayerManager::ActivateElement(CRoom* room, CLayer* layer, CLayerElement* element) {
  if (room == nullptr || layer == nullptr || element == nullptr || element->activated) return;
  switch (element->type) {
    case kLayerElementInstance: {
      auto* e = static_cast<CLayerInstanceElement*>(element);
      CInstance* instance = e->inst_id < 0 ? nullptr : InstanceIdMap_Find(e->inst_id);
      // The element is left inactive with a null instance. ActivateRoomLayers later removes it as
      // an orphan if nothing has adopted it by then.
      if (instance == nullptr) return;
      // The instance may already stand on a layer of this room through another element. That one
      // is unlinked, unmapped and returned to its pool first, so an instance is not represented
      // twice.
      if ((instance->instFlags & kInstanceOnLayer) != 0 && instance->layer != -1) {
        for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
          if (l->id != instance->layer) continue;
          for (CLayerElement* o = l->first; o != nullptr; o = o->next) {
            if (o == e || o->type != kLayerElementInstance) continue;
            if (static_cast<CLayerInstanceElement*>(o)->instance != instance) continue;
            ElementList_Unlink(l, o);
            Room_UnmapElement(room, o);
            Layer_GiveElement(o);
            break;
          }
          break;
        }
      }
      e->instance = instance;
      Instance_SetLayerFlags(instance, layer);
      break;
    }
    case kLayerElementParticle:
      // A room's element brings its asset to life unless its system already runs.
      Particle_ActivateElement(static_cast<CLayerParticleElement*>(element));
      break;
    case kLayerElementSequence: {
      auto* e = static_cast<CLayerSequenceElement*>(element);
      CSequenceInstance* instance = SequenceInstance_Create();
      if (instance == nullptr) {
        Script_Warning("Couldn't create new sequence instance for layer element\n");
        return;
      }
      instance->sequence = e->seq_id;
      instance->headPosition = e->head_position;
      // The element's speed is passed on only when the sequence exists; otherwise the new instance
      // keeps its default scale.
      if (CSequenceManager::GetSequence(e->seq_id) != nullptr) instance->speedScale = e->image_speed;
      e->seq_instance = instance->id;
      if (room != nullptr) {
        // A refused entry leaves no instance behind for an element that is not active.
        try {
          room->AddSequenceElementID(e->id);
        } catch (...) {
          SequenceInstance_Destroy(instance);
          e->seq_instance = -1;
          throw;
        }
      }
      // Set before the create event, since code run by the event may look at this element or
      // remove it. For the same reason the function returns straight after the event without
      // reading the element again.
      element->activated = true;
      Sequence_PerformInstanceEvent(instance, kEventCreate, 0);
      return;
    }
    default:
      if (element->type < kLayerElementBackground || element->type > kLayerElementText) return;
      break;
  }
  element->activated = true;
}

void CLayerManager::DeactivateElement(CRoom* room, CLayerElement* element) {
  if (element == nullptr || !element->activated) return;
  if (element->type == kLayerElementInstance) {
    auto* e = static_cast<CLayerInstanceElement*>(element);
    // The instance is looked up by id first and the stored pointer is just the fallback. Its flags
    // and layer id are cleared, but the instance itself lives on.
    CInstance* instance = e->inst_id < 0 ? nullptr : InstanceIdMap_Find(e->inst_id);
    if (instance == nullptr) instance = e->instance;
    if (instance != nullptr) Instance_ClearLayerFlags(instance);
    e->instance = nullptr;
  } else if (element->type == kLayerElementSequence) {
    auto* e = static_cast<CLayerSequenceElement*>(element);
    if (room != nullptr) room->RemoveSequenceElementID(element->id);
    if (CSequenceInstance* instance = SequenceInstance_Get(e->seq_instance)) {
      // The clean-up event runs while the sequence instance still exists; the instance is
      // destroyed afterwards. The room's list of sequence elements has been updated before, so
      // event code no longer finds this element there.
      Sequence_PerformInstanceEvent(instance, kEventCleanUp, 0);
      SequenceInstance_Destroy(instance);
    }
    e->seq_instance = -1;
  }
  element->activated = false;
}

// Works in a fixed order: activate the elements, give layerless instances a layer, remove instance
// elements that still have no instance, then move deactivated instances to the tail. Removing
// orphans earlier would lose elements that the second step can still fill.
void CLayerManager::ActivateRoomLayers(CRoom* room) {
  if (room == nullptr) return;
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    for (CLayerElement* e = l->first; e != nullptr; e = e->next) ActivateElement(room, l, e);
  }
  // Every instance of the room that stands on no layer goes onto one.
  for (CInstance* first : {room->activeFirst, room->deactivatedFirst}) {
    for (CInstance* i = first; i != nullptr; i = i->next_active) {
      if ((i->instFlags & kInstanceOnLayer) == 0) AddInstanceByDepth(room, i);
    }
  }
  // Elements of instances that do not exist go.
  std::vector<int32_t> orphans;
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
      if (e->type == kLayerElementInstance && static_cast<CLayerInstanceElement*>(e)->instance == nullptr)
        orphans.push_back(e->id);
    }
  }
  for (int32_t id : orphans) RemoveElementByID(room, id, true, false, true);
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    if (l->type != kLayerTypeRoom) continue;
    // Gathered before moving, since relinking an element changes the prev pointer the walk depends
    // on. Collected from the tail and appended in that order, P1 S P2 becomes S P2 P1.
    std::vector<CLayerElement*> parked;
    for (CLayerElement* e = l->last; e != nullptr; e = e->prev) {
      if (e->type != kLayerElementInstance) continue;
      const CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      if (i != nullptr && (i->instFlags & kInstanceDeactivated) != 0) parked.push_back(e);
    }
    for (CLayerElement* e : parked) {
      ElementList_Unlink(l, e);
      ElementList_InsertBefore(l, e, nullptr);
    }
  }
}

void CLayerManager::DeactivateRoomLayers(CRoom* room) {
  if (room == nullptr) return;
  for (CLayer* l = room->layerFirst; l != nullptr; l = l->next) {
    // UI layers outlast the room and stay active; the elements of room layers are deactivated but
    // remain linked.
    if (l->type != kLayerTypeRoom) continue;
    for (CLayerElement* e = l->first; e != nullptr; e = e->next) DeactivateElement(room, e);
  }
  ReleaseLayerScriptInstance();
}

namespace {

// A UI layer leaves the room it was in for the held list: its elements leave that room's maps, so
// the room (when persistent and entered again) never finds an element it no longer holds.
void Layer_Hold(CRoom* room, CLayer* layer) {
  // The caller must have unlinked the layer from the room already. Its elements stay linked to it
  // and keep their ids, which is what lets RestoreHeldLayers enter them in the next room's maps.
  for (CLayerElement* e = layer->first; e != nullptr; e = e->next) {
    Room_UnmapElement(room, e);
    if (e->type == kLayerElementInstance) {
      const int32_t id = static_cast<CLayerInstanceElement*>(e)->inst_id;
      if (room->instanceMap.Find(id) == e) room->instanceMap.Delete(id);
    }
  }
  room->layerMap.Delete(layer->id);
  Layer_State().held.push_back(layer);
}

}  // namespace

void CLayerManager::HoldUILayers(CRoom* room) {
  if (room == nullptr) return;
  for (CLayer* l = room->layerFirst; l != nullptr;) {
    CLayer* next = l->next;
    if (l->type != kLayerTypeRoom) {
      LayerList_Unlink(room, l);
      Layer_Hold(room, l);
    }
    l = next;
  }
}

// Enters the held UI layers into a room, each at its sorted place, and fills the room's maps with
// their elements again. The list is emptied from the back, so two layers of equal depth swap their
// order. With a null room the layers stay held.
void CLayerManager::RestoreHeldLayers(CRoom* room) {
  if (room == nullptr) return;
  std::vector<CLayer*>& held = Layer_State().held;
  while (!held.empty()) {
    CLayer* l = held.back();
    held.pop_back();
    InsertLayer(room, l);
    for (CLayerElement* e = l->first; e != nullptr; e = e->next) {
      room->elementMap.Insert(e->id, e);
      if (e->type == kLayerElementInstance) room->instanceMap.Insert(static_cast<CLayerInstanceElement*>(e)->inst_id, e);
      if (e->type == kLayerElementSequence) room->AddSequenceElementID(e->id);
    }
  }
}

// Empties a room of its layers: room layers are freed with their elements, while UI layers move to
// the held list. Instances are not destroyed, they just lose their layer. This is the difference
// to DestroyLayer.
void CLayerManager::CleanUpRoomLayers(CRoom* room) {
  if (room == nullptr) return;
  while (room->layerFirst != nullptr) {
    CLayer* l = room->layerFirst;
    if (l->type == kLayerTypeRoom) {
      while (l->first != nullptr) {
        CLayerElement* e = l->first;
        const int32_t before = l->count;
        RemoveElement(room, l, e, false, true);
        if (l->count == before) ElementList_Unlink(l, e);
      }
      LayerList_Unlink(room, l);
      room->layerMap.Delete(l->id);
      Layer_ReleaseLayer(l);
    } else {
      LayerList_Unlink(room, l);
      Layer_Hold(room, l);
    }
  }
  // Clears whatever entries the removals above left behind; the cache has to go with them, since
  // it is read before the map.
  room->layerMap.Clear();
  room->elementMap.Clear();
  room->instanceMap.Clear();
  room->elementCache = nullptr;
}

int32_t CLayerManager::HeldLayerCount() { return static_cast<int32_t>(Layer_State().held.size()); }

// Held layers belong to no room and Layer_Hold has taken their elements out of the maps, so
// RemoveElement, which needs a room, is not used. Instances just lose their layer flags.
void CLayerManager::FreeHeldLayers() {
  std::vector<CLayer*>& held = Layer_State().held;
  while (!held.empty()) {
    CLayer* l = held.back();
    held.pop_back();
    while (l->first != nullptr) {
      CLayerElement* e = l->first;
      ElementList_Unlink(l, e);
      // A record returned to its pool must not stay in the deferred set, or the next flush would
      // act on whatever element uses the record by then. The flag is cleared before the type
      // comparison below.
      Layer_State().deferred.erase(e);
      e->type &= ~kLayerElementDeferred;
      if (e->type == kLayerElementInstance) {
        if (CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance) Instance_ClearLayerFlags(i);
      }
      Element_FreeOwned(e);
      Layer_GiveElement(e);
    }
    Layer_ReleaseLayer(l);
  }
}

void CLayerManager::FlushDepthChanges(CRoom* room, const std::vector<CInstance*>& moved) {
  // Runs in the given order, and a moved instance goes to the front of its new layer, so of
  // several sent to the same depth the last one in the list ends up first.
  for (CInstance* i : moved) UpdateInstanceDepth(room, i);
}

void CLayerManager::FlushDeferredDestroys(CRoom* room) {
  LayerState& s = Layer_State();
  if (s.deferred.empty()) return;
  // Worked from a copy with the set emptied, because a removal can run event code that defers
  // further elements. Those wait for the next flush instead of disturbing this loop.
  std::vector<CLayerElement*> pending(s.deferred.begin(), s.deferred.end());
  s.deferred.clear();
  for (CLayerElement* e : pending) {
    e->type &= ~kLayerElementDeferred;
    // The final false is right because the set and the flag have been dealt with here already.
    // Instances belonging to the elements are not destroyed.
    RemoveElementFromLayer(room, e, true, false, false);
  }
}

// ---- Tilemap cells ----------------------------------------------------------------------------------

bool CLayerTilemapElement::CellsInFile() const { return cells != nullptr && IsInWAD(cells); }

// Must run before cells are changed or indexed as words: in the file they are a run-length stream,
// not one word per cell. Further calls return at once, as the new block lies outside the file.
void CLayerTilemapElement::OwnCells() {
  if (!CellsInFile()) return;
  // The game-file checker refused sizes above the cell limit; a negative side holds no cells.
  const int64_t n = std::max<int64_t>(Tilemap_CellCount(width, height), 0);
  // At least one word is requested, so that an empty tilemap does not depend on what calloc
  // returns for zero bytes and a null still means refusal.
  auto* owned = static_cast<uint32_t*>(calloc(static_cast<size_t>(std::max<int64_t>(n, 1)), sizeof(uint32_t)));
  // Refused: the cells stay in the file's form, and the change that needed them fails.
  if (owned == nullptr) throw std::bad_alloc();
  Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(cells), cellsEnd, owned, n);
  cells = owned;
  cellsEnd = nullptr;
}

// Keeps the overlapping top-left part and fills new cells with zero: from 4x3 to 6x2, four words
// of each of the two remaining rows survive. Sides below 1 become 1. Too large a size or a refused
// new block gives false with the old size kept, while a refusal inside OwnCells throws.
bool CLayerTilemapElement::Resize(int32_t newWidth, int32_t newHeight) {
  if (newWidth == width && newHeight == height) return true;
  newWidth = std::max(newWidth, 1);
  newHeight = std::max(newHeight, 1);
  const int64_t n = Tilemap_CellCount(newWidth, newHeight);
  if (n < 0) return false;
  OwnCells();
  auto* fresh = static_cast<uint32_t*>(calloc(static_cast<size_t>(n), sizeof(uint32_t)));
  if (fresh == nullptr) return false;
  if (cells != nullptr) {
    const int32_t w = std::min(width, newWidth);
    const int32_t h = std::min(height, newHeight);
    for (int32_t y = 0; y < h; ++y) {
      // Copied row by row because the row length differs between the two blocks; a single copy
      // would shift each row after the first.
      memcpy(fresh + static_cast<size_t>(y) * newWidth, cells + static_cast<size_t>(y) * width, static_cast<size_t>(w) * 4);
    }
  }
  free(cells);
  cells = fresh;
  width = newWidth;
  height = newHeight;
  return true;
}

int64_t Tilemap_CellCount(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  // Multiplied in 64 bits: 70000 x 70000 is 4900000000, which would overflow 32 bits and could
  // slip under the limit. The result is -1 for a negative side or too many cells, and 0 if a side
  // is 0.
  const int64_t n = static_cast<int64_t>(width) * height;
  return n > kTilemapMaxCells ? -1 : n;
}

// Each control byte introduces a run or a literal. 0x82 and one word give that word three times;
// 0x03 is followed by three separate words. Decoding ends when count cells are written or the
// input runs out, and cells not reached keep their contents, so callers pass zeroed memory.
int64_t Tilemap_DecodeRLE(const uint8_t* source, const uint8_t* sourceEnd, uint32_t* destination, int64_t count) {
  int64_t produced = 0;
  const uint8_t* p = source;
  while (produced < count && p != nullptr && p < sourceEnd) {
    const uint8_t c = *p++;
    if ((c & 0x80) != 0) {
      if (sourceEnd - p < 4) break;
      uint32_t word;
      // Copied bytewise, since words in the stream follow single control bytes and are not
      // aligned.
      memcpy(&word, p, 4);
      p += 4;
      const int32_t n = (c & 0x7F) + 1;
      for (int32_t k = 0; k < n && produced < count; ++k) destination[produced++] = word;
    } else {
      const int32_t n = c & 0x7F;
      for (int32_t k = 0; k < n; ++k) {
        if (sourceEnd - p < 4) break;
        // Words beyond count are read past but not stored, so an overlong literal cannot write
        // outside the destination.
        if (produced < count) memcpy(&destination[produced++], p, 4);
        p += 4;
      }
    }
  }
  if (produced != count) {
    g_DebugConsole->Output("size mismatch got %lld expected %lld - sz=%lld\n", static_cast<long long>(produced),
                           static_cast<long long>(count), static_cast<long long>(count - produced));
  }
  return produced;
}

// ---- Colour and rotation ----------------------------------------------------------------------------

int Colour_UnitToByte(float x) {
  // Written as a negated comparison so that a NaN also becomes 0. The conversion cuts off rather
  // than rounds: 0.5 gives 127, and only 1.0 or more gives 255.
  if (!(x > 0.0f)) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  return static_cast<int>(x * 255.0f);
}

// Replaces the top byte and keeps the lower three: colour 0xFF123456 with alpha 0x80 gives
// 0x80123456. Alpha bits above the low eight are shifted out.
uint32_t Colour_SetAlpha(uint32_t colour, uint32_t alpha) { return (alpha << 24) | (colour & 0xFFFFFFu); }

// Blends the three low bytes separately, so no carry passes from one channel into the next; the
// top byte of the result is 0. t is not clamped and has to lie between 0 and 1. With t at 0.25,
// channels 0 and 200 give 50.
uint32_t Colour_Merge(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xFF);
    const float cb = static_cast<float>((b >> shift) & 0xFF);
    const auto v = static_cast<uint32_t>(std::nearbyint(ca * (1.0f - t) + cb * t));
    out |= (v & 0xFFu) << shift;
  }
  return out;
}

// For a real turn, out receives the left, top, right and bottom bounds of a box from (0, 0) to
// (in[2], in[3]) rotated about the origin point. With a width of 10, a height of 4, origin 0 and
// 90 degrees the corners reach from -4 to 0 across and from 0 to 10 down.
void RotatePoint(float out[4], const float in[4], float originX, float originY, float angle) {
  if (!(std::fabs(angle) > 0.00001f)) {
    for (int i = 0; i < 4; ++i) out[i] = in[i];
    return;
  }
  const double theta = static_cast<double>(angle) * 3.141592653589793 / 180.0;
  const float c = static_cast<float>(std::cos(theta));
  const float s = static_cast<float>(std::sin(theta));
  const float w = in[2];
  const float h = in[3];
  const float xs[4] = {0, w, 0, w};
  const float ys[4] = {0, 0, h, h};
  for (int k = 0; k < 4; ++k) {
    const float x = (xs[k] - originX) * c - (ys[k] - originY) * s + originX;
    const float y = (xs[k] - originX) * s + (ys[k] - originY) * c + originY;
    // The first corner initialises all four bounds, so whatever out held before has no influence.
    if (k == 0 || x < out[0]) out[0] = x;
    if (k == 0 || y < out[1]) out[1] = y;
    if (k == 0 || x > out[2]) out[2] = x;
    if (k == 0 || y > out[3]) out[3] = y;
  }
}
