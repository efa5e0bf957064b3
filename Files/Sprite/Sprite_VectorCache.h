// Sprite_VectorCache: the byte-budgeted cache of tessellated vector sprite shapes: its settings and
// counters, the entry list oldest first, the owners (one per cached shape) and their registries,
// the per-frame trim, eviction from the oldest entry on, and the colour lookup of gradient fills.
//
// LEAST FORM that later work extends: entries carry a payload that the vector sprite renderer
// makes and that is freed through its own virtual destructor; nothing here builds one or touches
// the graphics device, so the cache is whole without it. The renderer, which fills the cache, and
// the vector_sprite_cache_* built-ins come with vector sprite drawing.
// Invariants: used is the sum over the entries of their size + kSpriteCacheEntryOverhead; the
// list runs from the least to the most recently used; an entry's owner, when set, lists it.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class CSprite;
struct SpriteCacheOwner;
class SpriteCacheRegistry;

// What an entry costs beyond its payload's bytes.
constexpr int32_t kSpriteCacheEntryOverhead = 72;
constexpr int32_t kSpriteCacheDefaultLimit = 33554432;
constexpr float kSpriteCacheDefaultPruneFraction = 0.01f;
constexpr int64_t kSpriteCacheDefaultPruneAge = 1800;
// Entries used within this many frames are never trimmed: the frame being drawn may still use them.
constexpr int64_t kSpriteCacheRecentFrames = 3;

// A tessellation record; the renderer's kinds free what they hold in their destructors.
struct SpriteCachePayload {
  virtual ~SpriteCachePayload() = default;
};

struct SpriteCacheEntry {
  SpriteCachePayload* payload = nullptr;  // owned
  int32_t size = 0;                       // bytes of the payload
  int64_t lastUse = 0;                    // frame counter at last use
  SpriteCacheOwner* owner = nullptr;
  SpriteCacheEntry* ownerNext = nullptr;
  SpriteCacheEntry* ownerPrev = nullptr;
  SpriteCacheEntry* prev = nullptr;  // older
  SpriteCacheEntry* next = nullptr;  // newer
};

// One cached shape's entries.
struct SpriteCacheOwner {
  const void* key = nullptr;  // the shape it caches
  SpriteCacheRegistry* registry = nullptr;
  SpriteCacheEntry* first = nullptr;
  int32_t count = 0;
};

// The owners of one sprite's shapes, by shape.
class SpriteCacheRegistry {
 public:
  using EntryCallback = void (*)(SpriteCacheOwner* owner);

  SpriteCacheRegistry();
  ~SpriteCacheRegistry();
  SpriteCacheRegistry(const SpriteCacheRegistry&) = delete;
  SpriteCacheRegistry& operator=(const SpriteCacheRegistry&) = delete;

  // The owner of a shape, made when absent.
  SpriteCacheOwner* Owner(const void* key);
  SpriteCacheOwner* Find(const void* key);
  int32_t OwnerCount() const { return map_.count; }
  // Unlinks the entry from its owner; false for a null entry, one without owner or one whose
  // owner is another registry's. An owner left empty is dropped (callback first) when asked.
  bool RemoveEntry(SpriteCacheEntry* entry, bool dropEmptyOwner);

  EntryCallback onRemove = nullptr;

 private:
  CHashMap<const void*, SpriteCacheOwner*> map_;
};

// The cache's settings, counters and entry list.
struct SpriteCacheState {
  int32_t limit = kSpriteCacheDefaultLimit;
  float pruneFraction = kSpriteCacheDefaultPruneFraction;
  int64_t pruneAge = kSpriteCacheDefaultPruneAge;
  int32_t used = 0;
  int32_t maxUsed = 0;  // high-water mark of used since the limit last changed
  int32_t usedAtLastTrim = 0;
  int32_t entryCount = 0;
  int32_t credit = 0;  // pacing: bytes the trim may still free, negative while paying back
  SpriteCacheEntry* head = nullptr;  // oldest
  SpriteCacheEntry* tail = nullptr;  // newest
};
extern SpriteCacheState g_SpriteCache;

// A new entry for the owner, newest in the list, stamped with the current frame; the cache takes
// the payload.
SpriteCacheEntry* SpriteCache_Add(SpriteCacheOwner* owner, SpriteCachePayload* payload, int32_t size);
// Marks the entry used this frame: newest in the list.
void SpriteCache_Touch(SpriteCacheEntry* entry);
// Frees one entry at once (its shape is going away).
void SpriteCache_Remove(SpriteCacheEntry* entry);
// The per-frame trim, run once per frame by the main loop.
void SpriteCache_FrameTrim();
// Frees entries from the oldest on until bytes more than the room left under the limit are free
// (the limit itself when bytes < 0); keep's entries are detached but its owner stays; with only
// old, stops at the first entry used after frame bound (frame counter − 3 unless a smaller bound
// of 0 or more is given); at most n entries (all when n < 0). True when enough was freed.
bool SpriteCache_Evict(int32_t bytes, SpriteCacheOwner* keep, bool onlyOld, int64_t frameBound, int32_t n);
// Frees every entry and empties the registries' owners of them (game end and tests).
void SpriteCache_Clear();
// Cleared, with the settings scripts change (limit, pruning, the vector anti-aliasing) and the
// high-water mark as at start (the end of a run, after the sprites went).
void SpriteCache_Reset();
// A new byte limit (0 or less turns caching off). Lowering it frees old entries; entries that
// cannot be freed yet are detached from their shapes and freed by later eviction.
void SpriteCache_SetLimit(int32_t limit);
// Frames since the oldest entry was last used; -1 for an empty cache.
int64_t SpriteCache_GetOldestAge();

// Anti-aliasing of the two vector kinds: on/off and fringe width in pixels (0..1).
struct VectorAASettings {
  bool swfEnabled = false;
  bool svgEnabled = false;
  float swfLevel = 1.0f;
  float svgLevel = 1.0f;
};
extern VectorAASettings g_VectorAA;

// A gradient fill's colour stops, in ascending position.
struct GradientStop {
  int32_t position;  // 0..255
  uint32_t colour;   // ARGB
};
struct Gradient {
  int32_t stopCount = 0;
  const GradientStop* stops = nullptr;
};
// The colour at position p (clamped to 0..255) between the stops around it; 0 without stops.
uint32_t Gradient_ColourAt(const CSprite* sprite, const Gradient* g, int32_t p);
