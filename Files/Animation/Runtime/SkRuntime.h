// SkRuntime: the skeleton-animation runtime under skeleton sprites: texture atlases, skeleton data
// read from our JSON text, skeletons (bones, slots, skins, attachments) and their world transforms,
// animations with their timelines, the mixing animation state with its listener, bounds of
// bounding-box attachments and the triangle clipper.
//
// Owns: every record it makes; all memory goes through the allocation hooks (Sk_SetAllocator),
// which start-up points at the engine's memory manager.
// Does not: know textures, sprites, instances or scripts. Page textures come and go through the
// two page hooks that the skeleton glue installs; everything above (drawing, events as instance
// events, ds_maps) is the glue's (Files/Animation/Skeleton.cpp and its siblings).
// IK, transform and path constraints are read past with a warning and have no effect.
// Threads: an atlas or data may be read on a worker; one skeleton, state or clipper is used by
// one thread at a time.
//
// Coordinates: data y grows up and angles turn counter-clockwise; Sk_SetYDown(true) makes every
// pose after it put a data point (x, y) at (x, -y), as room coordinates want.
// The text formats are written down in docs/skeleton-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// ---- memory -----------------------------------------------------------------------------------

using SkAllocFn = void* (*)(size_t size, const char* file, int line);
using SkFreeFn = void (*)(void* p);
using SkReallocFn = void* (*)(void* p, size_t size, const char* file, int line);
// Null entries take the C heap's. A block is freed through the allocator that made it, so a change
// is refused (false, nothing changes) while any block made through the present allocator is live;
// installing the present allocator again always succeeds.
[[nodiscard]] bool Sk_SetAllocator(SkAllocFn alloc, SkFreeFn release, SkReallocFn realloc);
void* Sk_Alloc(size_t size, const char* file, int line);
void Sk_Free(void* p);

template <typename T>
struct SkAllocator {
  using value_type = T;
  SkAllocator() = default;
  template <typename U>
  SkAllocator(const SkAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(Sk_Alloc(n * sizeof(T), __FILE__, __LINE__)); }
  void deallocate(T* p, size_t) { Sk_Free(p); }
  template <typename U>
  bool operator==(const SkAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const SkAllocator<U>&) const { return false; }
};
template <typename T>
using SkVec = std::vector<T, SkAllocator<T>>;
using SkString = std::basic_string<char, std::char_traits<char>, SkAllocator<char>>;
// Records by name, keyed by views of the records' own names: the records stay where they were
// made and their names do not change once they are indexed.
template <typename T>
using SkNameIndex = std::unordered_map<std::string_view, T, std::hash<std::string_view>, std::equal_to<std::string_view>,
                                       SkAllocator<std::pair<const std::string_view, T>>>;

template <typename T, typename... A>
T* Sk_New(A&&... args) {
  void* p = Sk_Alloc(sizeof(T), __FILE__, __LINE__);
  return new (p) T(static_cast<A&&>(args)...);
}
template <typename T>
void Sk_Delete(T* p) {
  if (p == nullptr) return;
  p->~T();
  Sk_Free(p);
}

// ---- colour -----------------------------------------------------------------------------------

struct SkColor {
  float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
  void Set(float nr, float ng, float nb, float na) { r = nr; g = ng; b = nb; a = na; }
  void Clamp();
};

// ---- atlas ------------------------------------------------------------------------------------

struct SkAtlas;
struct SkAtlasPage {
  SkString name;
  int32_t width = 0, height = 0;
  bool pma = false;                  // texels hold premultiplied alpha
  void* rendererObject = nullptr;    // the glue's page texture holder
  SkAtlas* atlas = nullptr;
  SkAtlasPage* next = nullptr;
};
struct SkAtlasRegion {
  SkString name;
  int32_t x = 0, y = 0, width = 0, height = 0;
  float u = 0, v = 0, u2 = 0, v2 = 0;
  float offsetX = 0, offsetY = 0;
  int32_t originalWidth = 0, originalHeight = 0;
  int32_t degrees = 0;               // 0 or 90
  SkAtlasPage* page = nullptr;
  SkAtlasRegion* next = nullptr;
};
struct SkAtlas {
  SkAtlasPage* pages = nullptr;
  SkAtlasRegion* regions = nullptr;
  void* rendererObject = nullptr;
  // Kept by SkAtlas_AddPage and SkAtlas_AddRegion, the only ways in: the ends of the two lists and
  // the first region of every name, so adding and finding regions cost the same for any count.
  SkAtlasPage* lastPage = nullptr;
  SkAtlasRegion* lastRegion = nullptr;
  SkNameIndex<SkAtlasRegion*> regionsByName;
};
// The page hooks: load is called once per page in page order while an atlas is made, with the
// folder followed by the page's name; dispose once per page while it is freed.
using SkPageLoadFn = void (*)(SkAtlasPage* page, const char* path);
using SkPageDisposeFn = void (*)(SkAtlasPage* page);
void Sk_SetPageHooks(SkPageLoadFn load, SkPageDisposeFn dispose);
// Null for text that holds no page.
SkAtlas* SkAtlas_Create(const char* text, int32_t length, const char* folder, void* rendererObject);
// An atlas of pages and regions made by hand (custom attachments); the page hook is not called.
SkAtlas* SkAtlas_CreateEmpty();
SkAtlasPage* SkAtlas_AddPage(SkAtlas* atlas, const char* name);
SkAtlasRegion* SkAtlas_AddRegion(SkAtlas* atlas, const char* name, SkAtlasPage* page);
SkAtlasRegion* SkAtlas_FindRegion(const SkAtlas* atlas, const char* name);
void SkAtlas_Dispose(SkAtlas* atlas);

// ---- attachments ------------------------------------------------------------------------------

enum SkAttachmentType : int32_t {
  kSkAttachmentRegion = 0,
  kSkAttachmentBoundingBox = 1,
  kSkAttachmentMesh = 2,
  kSkAttachmentLinkedMesh = 3,
  kSkAttachmentPath = 4,
  kSkAttachmentPoint = 5,
  kSkAttachmentClipping = 6,
};

struct SkSlotData;
struct SkAttachment {
  SkAttachmentType type = kSkAttachmentRegion;
  SkString name;
  SkString path;
  SkColor color;
  int32_t refCount = 0;       // skins and custom lists that hold it
  virtual ~SkAttachment() = default;
};
struct SkRegionAttachment : SkAttachment {
  float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 0, height = 0;
  float offset[8] = {};
  float uvs[8] = {};
  SkAtlasRegion* region = nullptr;
  void UpdateOffset();
  void SetUVs(float u, float v, float u2, float v2, bool rotate);
};
struct SkVertexAttachment : SkAttachment {
  SkVec<int32_t> bones;       // per vertex: count, then bone indices; empty when unweighted
  SkVec<float> vertices;      // x, y pairs, or per bone x, y, weight when weighted
  int32_t worldVerticesLength = 0;
  int32_t id = 0;             // deform timelines name their attachment by this
};
struct SkMeshAttachment : SkVertexAttachment {
  SkVec<float> regionUVs;
  SkVec<float> uvs;
  SkVec<uint16_t> triangles;
  int32_t hullLength = 0;
  float width = 0, height = 0;
  SkAtlasRegion* region = nullptr;
  void UpdateUVs();
};
struct SkBoundingBoxAttachment : SkVertexAttachment {};
struct SkClippingAttachment : SkVertexAttachment {
  SkSlotData* endSlot = nullptr;
};
struct SkPointAttachment : SkAttachment {
  float x = 0, y = 0, rotation = 0;
};

void SkAttachment_Dispose(SkAttachment* attachment);  // drops one holder; frees at none
SkRegionAttachment* SkRegionAttachment_Create(const char* name);

// ---- skeleton data ----------------------------------------------------------------------------

struct SkBoneData {
  int32_t index = 0;
  SkString name;
  SkBoneData* parent = nullptr;
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
};
enum SkBlendMode : int32_t { kSkBlendNormal = 0, kSkBlendAdditive = 1, kSkBlendMultiply = 2, kSkBlendScreen = 3 };
struct SkSlotData {
  int32_t index = 0;
  SkString name;
  SkBoneData* boneData = nullptr;
  SkString attachmentName;  // empty: none
  SkColor color;
  SkColor darkColor;
  bool hasDark = false;
  SkBlendMode blendMode = kSkBlendNormal;
};
struct SkSkinEntry {
  int32_t slotIndex = 0;
  SkString name;
  SkAttachment* attachment = nullptr;
};
struct SkSkin {
  SkString name;
  SkVec<SkSkinEntry> entries;  // in insertion order; SetAttachment is the only way in
  explicit SkSkin(const char* skinName) : name(skinName) {}
  ~SkSkin();
  void SetAttachment(int32_t slotIndex, const char* entryName, SkAttachment* attachment);
  SkAttachment* GetAttachment(int32_t slotIndex, const char* entryName) const;
  void AddSkin(const SkSkin* other);

 private:
  // Entries by slot and name: open addressing over positions in `entries` (-1 free), a power of
  // two in size and at most half full. Positions rather than names, as entries move when the
  // list grows.
  SkVec<int32_t> index_;
  int32_t Find(int32_t slotIndex, const char* entryName) const;
  void Index(int32_t position);
};
struct SkEventData {
  SkString name;
  int32_t intValue = 0;
  float floatValue = 0;
  SkString stringValue;
};
struct SkEvent {
  const SkEventData* data = nullptr;
  float time = 0;
  int32_t intValue = 0;
  float floatValue = 0;
  SkString stringValue;
  bool hasString = false;
};

struct SkSkeleton;
struct SkTimeline;
enum SkMixBlend : int32_t { kSkBlendSetup = 0, kSkBlendFirst, kSkBlendReplace, kSkBlendAdd };
struct SkAnimation {
  SkString name;
  float duration = 0;
  SkVec<SkTimeline*> timelines;
  ~SkAnimation();
  // Applies every timeline; events between lastTime and time go to the list (may be null).
  void Apply(SkSkeleton* skeleton, float lastTime, float time, bool loop, SkVec<const SkEvent*>* events, float alpha,
             SkMixBlend blend, bool mixingOut) const;
};

struct SkSkeletonData {
  SkVec<SkBoneData*> bones;
  SkVec<SkSlotData*> slots;
  SkVec<SkSkin*> skins;
  SkSkin* defaultSkin = nullptr;
  SkVec<SkEventData*> events;
  SkVec<SkAnimation*> animations;
  float width = 0, height = 0;
  ~SkSkeletonData();
  SkBoneData* FindBone(const char* name) const;
  SkSlotData* FindSlot(const char* name) const;
  int32_t FindSlotIndex(const char* name) const;
  SkSkin* FindSkin(const char* name) const;
  SkAnimation* FindAnimation(const char* name) const;
  SkEventData* FindEvent(const char* name) const;
};
void SkSkeletonData_Dispose(SkSkeletonData* data);

// ---- JSON reader ------------------------------------------------------------------------------

// Creates the region and mesh attachments of the data from the regions of an atlas.
struct SkAttachmentLoader {
  SkAtlas* atlas = nullptr;
  SkVec<char> error;
  // Null with an error text when the atlas lacks the region.
  SkAttachment* CreateAttachment(SkSkin* skin, SkAttachmentType type, const char* name, const char* path);
};
SkAttachmentLoader* SkAttachmentLoader_Create(SkAtlas* atlas);
void SkAttachmentLoader_Dispose(SkAttachmentLoader* loader);

struct SkJsonReader {
  SkAttachmentLoader* loader = nullptr;
  float scale = 1.0f;
  SkString error;
};
SkJsonReader* SkJsonReader_Create(SkAtlas* atlas);
void SkJsonReader_Dispose(SkJsonReader* reader);
// Null with the reader's error text set when the text is not a valid skeleton.
SkSkeletonData* SkJsonReader_Read(SkJsonReader* reader, const char* text, size_t length);

// ---- skeleton ---------------------------------------------------------------------------------

struct SkBone {
  const SkBoneData* data = nullptr;
  SkSkeleton* skeleton = nullptr;
  SkBone* parent = nullptr;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  float appliedRotation = 0;
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
  void SetToSetupPose();
  void UpdateWorldTransform();
  float WorldRotationX() const;
  float WorldRotationY() const;
  float WorldScaleX() const;
  float WorldScaleY() const;
  void WorldToLocal(float wx, float wy, float* lx, float* ly) const;
};
struct SkSlot {
  const SkSlotData* data = nullptr;
  SkBone* bone = nullptr;
  SkColor color;
  SkColor darkColor;
  bool hasDark = false;
  SkAttachment* attachment = nullptr;
  float attachmentTime = 0;
  SkVec<float> deform;
  void SetAttachment(SkAttachment* a);
  void SetToSetupPose();
};
struct SkSkeleton {
  SkSkeletonData* data = nullptr;
  SkVec<SkBone*> bones;
  SkVec<SkSlot*> slots;
  SkVec<SkSlot*> drawOrder;
  SkSkin* skin = nullptr;
  SkColor color;
  float scaleX = 1, scaleY = 1, x = 0, y = 0;
  float time = 0;
  ~SkSkeleton();
  void UpdateWorldTransform();
  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  SkBone* FindBone(const char* name) const;
  SkSlot* FindSlot(const char* name) const;
  // Sets the skin (null clears it). From no skin, slots show their setup attachments of it.
  void SetSkin(SkSkin* newSkin);
  bool SetSkinByName(const char* name);  // false when the data lacks it
  // Through the current skin, then the default skin.
  SkAttachment* GetAttachment(int32_t slotIndex, const char* name) const;
  SkBone* Root() const { return bones.empty() ? nullptr : bones[0]; }
};
SkSkeleton* SkSkeleton_Create(SkSkeletonData* data);
void SkSkeleton_Dispose(SkSkeleton* skeleton);
void Sk_SetYDown(bool down);
bool Sk_IsYDown();

// World positions: stride 2 pairs written from `offset`.
void SkRegionAttachment_ComputeWorldVertices(const SkRegionAttachment* a, const SkBone* bone, float* out, int32_t offset,
                                             int32_t stride);
void SkVertexAttachment_ComputeWorldVertices(const SkVertexAttachment* a, const SkSlot* slot, int32_t start, int32_t count,
                                             float* out, int32_t offset, int32_t stride);

// ---- timelines --------------------------------------------------------------------------------

enum SkTimelineType : int32_t {
  kSkTimelineRotate,
  kSkTimelineTranslate,
  kSkTimelineScale,
  kSkTimelineShear,
  kSkTimelineAttachment,
  kSkTimelineColor,
  kSkTimelineTwoColor,
  kSkTimelineDeform,
  kSkTimelineEvent,
  kSkTimelineDrawOrder,
};
// Curve of the step that starts at a key: linear, stepped, or a bezier through (cx1, cy1),
// (cx2, cy2) over the step's unit square.
struct SkCurve {
  int32_t kind = 0;  // 0 linear, 1 stepped, 2 bezier
  float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
  float Percent(float t) const;
};
struct SkTimeline {
  SkTimelineType type = kSkTimelineRotate;
  int32_t target = 0;             // bone or slot index
  int32_t valuesPerKey = 1;
  SkVec<float> times;
  SkVec<float> values;            // valuesPerKey per key
  SkVec<SkCurve> curves;          // per key
  SkVec<SkString> names;          // attachment timeline: per key ("" clears)
  SkVec<bool> hasName;
  SkVec<SkEvent*> events;         // event timeline
  SkVec<SkVec<int32_t>> drawOrders;  // draw-order timeline: per key, empty = setup order
  SkVertexAttachment* attachment = nullptr;  // deform timeline
  SkVec<SkVec<float>> deforms;    // deform timeline: per key, full vertex list
  ~SkTimeline();
  void Apply(SkSkeleton* skeleton, float lastTime, float time, SkVec<const SkEvent*>* events, float alpha, SkMixBlend blend,
             bool mixingOut) const;
};

// ---- animation state --------------------------------------------------------------------------

struct SkAnimationStateData {
  SkSkeletonData* skeletonData = nullptr;
  float defaultMix = 0;
  struct Mix {
    const SkAnimation* from;
    const SkAnimation* to;
    float duration;
  };
  SkVec<Mix> mixes;
  void SetMix(const SkAnimation* from, const SkAnimation* to, float duration);
  bool SetMixByName(const char* from, const char* to, float duration);
  float GetMix(const SkAnimation* from, const SkAnimation* to) const;
};
SkAnimationStateData* SkAnimationStateData_Create(SkSkeletonData* data);
void SkAnimationStateData_Dispose(SkAnimationStateData* data);

struct SkTrackEntry {
  const SkAnimation* animation = nullptr;
  SkTrackEntry* mixingFrom = nullptr;
  SkTrackEntry* mixingTo = nullptr;
  int32_t trackIndex = 0;
  bool loop = false;
  float delay = 0, trackTime = 0, trackLast = -1, nextTrackLast = -1, trackEnd = 0, timeScale = 1;
  float animationStart = 0, animationEnd = 0, animationLast = -1, nextAnimationLast = -1;
  float alpha = 1, mixTime = 0, mixDuration = 0, eventThreshold = 0;
  float AnimationTime() const;
};

enum SkEventType : int32_t {
  kSkEventStart = 0,
  kSkEventInterrupt = 1,
  kSkEventEnd = 2,
  kSkEventComplete = 3,
  kSkEventDispose = 4,
  kSkEventUser = 5,
};
struct SkAnimationState;
using SkListenerFn = void (*)(SkAnimationState* state, SkEventType type, SkTrackEntry* entry, const SkEvent* event);

struct SkAnimationState {
  SkAnimationStateData* data = nullptr;
  SkVec<SkTrackEntry*> tracks;
  SkListenerFn listener = nullptr;
  void* rendererObject = nullptr;
  float timeScale = 1;
  // Pending notifications; dispatched after each apply (reused, so steady updates allocate nothing).
  struct Note {
    SkEventType type;
    SkTrackEntry* entry;
    const SkEvent* event;
  };
  SkVec<Note> queue;
  SkVec<const SkEvent*> scratchEvents;
  SkVec<SkTrackEntry*> freeEntries;   // entries kept for reuse
  SkVec<SkTrackEntry*> disposed;      // ended this apply; recycled after dispatch
  int32_t draining = 0;
  ~SkAnimationState();

  SkTrackEntry* SetAnimation(int32_t track, const SkAnimation* animation, bool loop);
  SkTrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
  void ClearTrack(int32_t track);
  void ClearTracks();
  void Update(float delta);
  bool Apply(SkSkeleton* skeleton);
  SkTrackEntry* GetCurrent(int32_t track) const;

 private:
  SkTrackEntry* NewEntry(int32_t track, const SkAnimation* animation, bool loop, SkTrackEntry* last);
  void DisposeEntry(SkTrackEntry* entry);
  void SetCurrent(int32_t track, SkTrackEntry* current);
  float ApplyMixingFrom(SkTrackEntry* to, SkSkeleton* skeleton);
  bool UpdateMixingFrom(SkTrackEntry* to, float delta);
  void QueueEvents(SkTrackEntry* entry, float animationTime);
  void Drain();
};
SkAnimationState* SkAnimationState_Create(SkAnimationStateData* data);
void SkAnimationState_Dispose(SkAnimationState* state);
// The empty animation that empty tracks play while they mix out.
const SkAnimation* Sk_EmptyAnimation();

// ---- bounds -----------------------------------------------------------------------------------

struct SkPolygon {
  SkVec<float> vertices;
  int32_t count = 0;  // floats in use
};
struct SkBounds {
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  SkVec<SkBoundingBoxAttachment*> boundingBoxes;
  SkVec<SkPolygon*> polygons;
  int32_t count = 0;  // polygons in use
  ~SkBounds();
  void Update(const SkSkeleton* skeleton, bool updateAabb);
  void ComputeAabb();
  bool ContainsPoint(float x, float y) const;  // inside the box
  SkBoundingBoxAttachment* ContainsPointPolygons(float x, float y) const;
  SkBoundingBoxAttachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
};
SkBounds* SkBounds_Create();
void SkBounds_Dispose(SkBounds* bounds);
bool SkPolygon_ContainsPoint(const SkPolygon* polygon, float x, float y);
bool SkPolygon_IntersectsSegment(const SkPolygon* polygon, float x1, float y1, float x2, float y2);

// ---- clipping ---------------------------------------------------------------------------------

struct SkClipper {
  SkClippingAttachment* clipAttachment = nullptr;
  SkVec<float> clippingPolygon;       // convex, clockwise
  SkVec<float> clipOutput, clippedVertices, clippedUVs, scratch;
  SkVec<uint16_t> clippedTriangles;
  void ClipStart(const SkSlot* slot, SkClippingAttachment* clip);
  void ClipEnd(const SkSlot* slot);
  void ClipEnd();
  bool IsClipping() const { return clipAttachment != nullptr; }
  void ClipTriangles(const float* vertices, int32_t verticesLength, const uint16_t* triangles, int32_t trianglesLength,
                     const float* uvs, int32_t stride);
 private:
  bool Clip(float x1, float y1, float x2, float y2, float x3, float y3, SkVec<float>* output);
};
SkClipper* SkClipper_Create();
void SkClipper_Dispose(SkClipper* clipper);

// A warning sink (start-up points it at the debug console); null drops warnings.
using SkWarnFn = void (*)(const char* text);
void Sk_SetWarningSink(SkWarnFn sink);
void Sk_Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
