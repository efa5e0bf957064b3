// Sprite_VectorCache: the vector sprite cache (see the header).
#include "Files/Sprite/Sprite_VectorCache.h"

#include <algorithm>
#include <cmath>

#include "Files/Run/Run_Frame.h"

// Holds cached payloads in one doubly linked list, with the least recently used entry at the head,
// while an entry may also sit on the list of the owner that finds it. Adding and touching put an
// entry at the tail, so eviction and the frame trim work from the head and stop at the first entry
// that is too recent. Memory is counted as payload size plus a fixed overhead per entry, and used
// must match that sum whenever a public function returns. A registry maps keys to owners it
// allocates and deletes. The gradient lookup at the end stands apart from the cache.
SpriteCacheState g_SpriteCache;
VectorAASettings g_VectorAA;

namespace {

constexpr int32_t kRegistryFirstCapacity = 8;

// Takes the entry off its owner's list, through the owner's registry when it has one.
void VectorCache_Detach(SpriteCacheEntry* e, bool dropEmptyOwner) {
  SpriteCacheOwner* o = e->owner;
  if (o == nullptr) return;
  if (o->registry != nullptr) {
    o->registry->RemoveEntry(e, dropEmptyOwner);
    return;
  }
  // An owner without a registry is only unlinked from here; dropEmptyOwner has no effect and
  // whoever holds the owner must free it.
  if (e->ownerPrev != nullptr) e->ownerPrev->ownerNext = e->ownerNext; else o->first = e->ownerNext;
  if (e->ownerNext != nullptr) e->ownerNext->ownerPrev = e->ownerPrev;
  --o->count;
  e->owner = nullptr;
}

// Frees the oldest entry: off its owner, payload destroyed, out of the list, counted out. The
// caller settles used.
int32_t VectorCache_FreeHead(bool dropEmptyOwner) {
  SpriteCacheState& c = g_SpriteCache;
  SpriteCacheEntry* e = c.head;
  // Read before the entry is deleted, since callers subtract this total from used afterwards.
  const int32_t bytes = e->size + kSpriteCacheEntryOverhead;
  VectorCache_Detach(e, dropEmptyOwner);
  delete e->payload;
  c.head = e->next;
  if (c.head != nullptr) c.head->prev = nullptr; else c.tail = nullptr;
  delete e;
  --c.entryCount;
  return bytes;
}

}  // namespace

// ---- Owners and registries ----------------------------------------------------------------------

SpriteCacheRegistry::SpriteCacheRegistry() { map_.Reset(kRegistryFirstCapacity); }

SpriteCacheRegistry::~SpriteCacheRegistry() {
  // Entries outlive their owners in the global list until the trim frees them; they forget the
  // owner here so that nothing reaches a freed one.
  for (int32_t i = 0; i < map_.capacity; ++i) {
    // A zero hash marks a slot that holds no owner.
    if (map_.entries[i].hash == 0) continue;
    SpriteCacheOwner* o = map_.entries[i].value;
    for (SpriteCacheEntry* e = o->first; e != nullptr; e = e->ownerNext) e->owner = nullptr;
    delete o;
  }
  map_.Release();
}

SpriteCacheOwner* SpriteCacheRegistry::Find(const void* key) {
  SpriteCacheOwner** o = map_.Find(key);
  return o != nullptr ? *o : nullptr;
}

// Creates the owner on a miss, so the result is never null. The pointer lasts until a removal
// drops the emptied owner or the registry is destroyed.
SpriteCacheOwner* SpriteCacheRegistry::Owner(const void* key) {
  if (SpriteCacheOwner* o = Find(key)) return o;
  auto* o = new SpriteCacheOwner;
  o->key = key;
  o->registry = this;
  map_.Insert(key, o);
  return o;
}

bool SpriteCacheRegistry::RemoveEntry(SpriteCacheEntry* entry, bool dropEmptyOwner) {
  if (entry == nullptr || entry->owner == nullptr || entry->owner->registry != this) return false;
  SpriteCacheOwner* o = entry->owner;
  if (entry->ownerPrev != nullptr) entry->ownerPrev->ownerNext = entry->ownerNext; else o->first = entry->ownerNext;
  if (entry->ownerNext != nullptr) entry->ownerNext->ownerPrev = entry->ownerPrev;
  entry->ownerNext = entry->ownerPrev = nullptr;
  --o->count;
  // An unlinked entry never names its owner again, so a second removal cannot count it twice.
  entry->owner = nullptr;
  if (o->count == 0 && dropEmptyOwner) {
    // The callback runs while the owner is still alive and in the map; the map removal needs its
    // key, so the delete comes last.
    if (onRemove != nullptr) onRemove(o);
    map_.Remove(o->key);
    delete o;
  }
  return true;
}

// ---- Entries, trim and eviction ------------------------------------------------------------------

SpriteCacheEntry* SpriteCache_Add(SpriteCacheOwner* owner, SpriteCachePayload* payload, int32_t size) {
  SpriteCacheState& c = g_SpriteCache;
  auto* e = new SpriteCacheEntry;
  e->payload = payload;
  // A negative size would lower used, so it counts as zero and the entry costs just its overhead.
  e->size = std::max(size, 0);
  e->lastUse = Run_FrameCount;
  e->owner = owner;
  if (owner != nullptr) {
    e->ownerNext = owner->first;
    if (owner->first != nullptr) owner->first->ownerPrev = e;
    owner->first = e;
    ++owner->count;
  }
  e->prev = c.tail;
  if (c.tail != nullptr) c.tail->next = e; else c.head = e;
  c.tail = e;
  // Nothing is evicted here, so used can pass the limit until a later evict or trim.
  c.used += e->size + kSpriteCacheEntryOverhead;
  c.maxUsed = std::max(c.maxUsed, c.used);
  ++c.entryCount;
  return e;
}

bool SpriteCache_Evict(int32_t bytes, SpriteCacheOwner* keep, bool onlyOld, int64_t frameBound, int32_t n) {
  SpriteCacheState& c = g_SpriteCache;
  // Works out how much must go for the given bytes to fit under the limit. With limit 1000, used
  // 900 and bytes 300, need is 300 - 100 = 200. Negative bytes make need equal to used, which asks
  // for everything.
  const int64_t need = static_cast<int64_t>(bytes < 0 ? c.limit : bytes) - (static_cast<int64_t>(c.limit) - c.used);
  if (need <= 0) return true;
  const int64_t recent = Run_FrameCount - kSpriteCacheRecentFrames;
  // A caller's bound can only make the age test stricter, never let recent entries go; a negative
  // one means no extra bound.
  const int64_t bound = frameBound >= 0 && frameBound < recent ? frameBound : recent;
  const int32_t most = n < 0 ? c.entryCount : n;
  int64_t freed = 0;
  int32_t evicted = 0;
  while (c.head != nullptr && freed < need && evicted < most && (!onlyOld || c.head->lastUse <= bound)) {
    // The owner named by keep survives even when its last entry goes, so the caller can still add
    // to it.
    freed += VectorCache_FreeHead(c.head->owner != keep);
    ++evicted;
  }
  c.used -= static_cast<int32_t>(freed);
  return freed >= need;
}

void SpriteCache_FrameTrim() {
  SpriteCacheState& c = g_SpriteCache;
  const int32_t u0 = c.used;
  const int64_t frame = Run_FrameCount;
  const int64_t age = frame - c.pruneAge;
  const bool pacing = age >= 0;
  if (pacing) {
    // The share of the limit that may be pruned per frame, kept at 1 or more but not above what is
    // in use.
    const float share = std::trunc(static_cast<float>(c.limit) * c.pruneFraction);
    const int64_t wide = std::isfinite(share) ? static_cast<int64_t>(std::clamp(share, -2.0e9f, 2.0e9f)) : 1;
    const int32_t a = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(wide, 1), u0));
    // Unspent credit does not build up beyond one frame's share, while a debt is paid off over
    // later frames. With a share of 50, a credit of -30 becomes 20, and 40 becomes 50.
    c.credit = std::min(c.credit + a, a);
  }
  if (u0 > c.limit) {
    const int64_t over = static_cast<int64_t>(u0) - c.limit;
    const int32_t count = c.entryCount;
    int64_t freed = 0;
    // The first pass handles only the excess over the limit, and leaves entries used within the
    // recent frames even if the cache stays over it.
    for (int32_t taken = 0; c.head != nullptr && freed < over && taken < count &&
                            c.head->lastUse <= frame - kSpriteCacheRecentFrames;
         ++taken) {
      freed += VectorCache_FreeHead(true);
    }
    c.used = static_cast<int32_t>(u0 - freed);
    c.usedAtLastTrim = c.used;
    c.maxUsed = c.used;
  }
  if (pacing) {
    // What the first pass freed is charged to the credit.
    c.credit += c.used - u0;
    if (c.credit > 0) {
      const int32_t before = c.used;
      // Evict subtracts the free room from its argument, so that room is added here. With limit
      // 1000, 600 in use and credit 50, it gets 450 and needs 450 - 400 = 50.
      SpriteCache_Evict(static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(c.credit) + c.limit - u0, INT32_MAX)), nullptr,
                        true, std::min(frame - kSpriteCacheRecentFrames, age), -1);
      // Entries go whole, so the last one may overshoot and leave the credit negative.
      c.credit -= before - c.used;
    }
  }
}

void SpriteCache_Clear() {
  SpriteCacheState& c = g_SpriteCache;
  while (c.head != nullptr) VectorCache_FreeHead(true);
  c.used = 0;
  c.usedAtLastTrim = 0;
  c.credit = 0;
}

void SpriteCache_Reset() {
  // The list must be emptied first, because overwriting the state would lose the head and leak the
  // entries.
  SpriteCache_Clear();
  g_SpriteCache = SpriteCacheState();
  g_VectorAA = VectorAASettings();
}

void SpriteCache_Touch(SpriteCacheEntry* e) {
  SpriteCacheState& c = g_SpriteCache;
  e->lastUse = Run_FrameCount;
  if (c.tail == e) return;
  if (e->prev != nullptr) e->prev->next = e->next; else c.head = e->next;
  // The entry is not the tail here, so next cannot be null.
  e->next->prev = e->prev;
  e->prev = c.tail;
  e->next = nullptr;
  c.tail->next = e;
  c.tail = e;
}

void SpriteCache_Remove(SpriteCacheEntry* e) {
  SpriteCacheState& c = g_SpriteCache;
  if (e == nullptr) return;
  // The owner is kept even when left empty, so pointers to it stay valid.
  VectorCache_Detach(e, false);
  if (e->prev != nullptr) e->prev->next = e->next; else c.head = e->next;
  if (e->next != nullptr) e->next->prev = e->prev; else c.tail = e->prev;
  c.used -= e->size + kSpriteCacheEntryOverhead;
  --c.entryCount;
  delete e->payload;
  delete e;
}

void SpriteCache_SetLimit(int32_t limit) {
  SpriteCacheState& c = g_SpriteCache;
  if (limit == c.limit) return;
  c.maxUsed = 0;
  if (limit > c.limit) {
    c.limit = limit;
    return;
  }
  limit = std::max(limit, 0);
  // Going from 1000 to 600 with 900 used passes 400, and Evict needs 400 - 100 = 300. It reads the
  // old limit, so the new one is stored last.
  if (limit < c.used && !SpriteCache_Evict(c.limit - limit, nullptr, true, -1, -1)) {
    // Entries drawn in the last frames cannot go yet: detach them from their shapes so nothing
    // finds them again, and let later eviction free them.
    int64_t detached = 0;
    for (SpriteCacheEntry* e = c.head; e != nullptr && detached < static_cast<int64_t>(c.used) - limit; e = e->next) {
      if (e->owner == nullptr) continue;
      // The entry stays in the global list and in used; only its owner may be deleted.
      VectorCache_Detach(e, true);
      detached += e->size + kSpriteCacheEntryOverhead;
    }
  }
  c.limit = limit;
}

int64_t SpriteCache_GetOldestAge() {
  const SpriteCacheEntry* e = g_SpriteCache.head;
  return e != nullptr ? Run_FrameCount - e->lastUse : -1;
}

// ---- Gradients -----------------------------------------------------------------------------------

uint32_t Gradient_ColourAt(const CSprite*, const Gradient* g, int32_t p) {
  if (g == nullptr || g->stopCount <= 0 || g->stops == nullptr) return 0;
  p = std::clamp(p, 0, 255);
  const GradientStop* s = g->stops;
  if (p < s[0].position) return s[0].colour;
  int32_t i = 1;
  while (i < g->stopCount && s[i].position < p) ++i;
  // Past the last stop, or with a single stop, the last colour holds.
  if (i >= g->stopCount) return s[g->stopCount - 1].colour;
  const int32_t span = s[i].position - s[i - 1].position;
  // Stops out of order would give a weight outside 0..256; the blend stays between the two.
  const int32_t e = span != 0 ? std::clamp((p - s[i - 1].position) * 256 / span, 0, 256) : 0;
  // Weights add up to 256, so a position exactly on a stop gives its colour unchanged. Midway,
  // each product is rounded down: two channels of 255 at weight 128 give 127 + 127 = 254.
  const int32_t w = 256 - e;
  uint32_t out = 0;
  for (int32_t shift = 0; shift < 32; shift += 8) {
    const uint32_t c0 = (s[i - 1].colour >> shift) & 0xFFu;
    const uint32_t c1 = (s[i].colour >> shift) & 0xFFu;
    out |= (((c0 * static_cast<uint32_t>(w)) >> 8) + ((c1 * static_cast<uint32_t>(e)) >> 8)) << shift;
  }
  return out;
}
