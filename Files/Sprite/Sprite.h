// Sprite: the sprite record (frames, size, origin, bounding box, collision masks, playback speed,
// nine-slice settings, embedded frame sequence) and the sprite table that every other subsystem
// reaches sprites through, by index or by name.
//
// Owns: the table (records it made, their names and the name map), each record's built masks and
// frame bitmaps, and the collector proxy that keeps a record's nine-slice settings and sequence
// alive.
// Does not: own frames read from the game file (texture page entries and stored masks are used in
// place in the image), read the SPRT chunk (Sprite_Load), draw (Sprite_Draw), or make sprites from
// image files at run time (Sprite_Runtime, Sprite_LoadImage).
// Threads: main thread only.
//
// Invariant: a mask always carries its own geometry (origin in frame pixels, row size and row
// count). Reads stay inside a mask even after the box it was made for changed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Graphics/Graphics_Bitmap32.h"

class CSkeletonSprite;
class CDS_List;
struct SkSkeleton;
struct CVectorData;
class CNineSliceData;
class CSequence;
class CInstance;
class IBitmap;

constexpr int32_t kSpriteKindBitmap = 0;
constexpr int32_t kSpriteKindVectorSwf = 1;
constexpr int32_t kSpriteKindSkeleton = 2;
constexpr int32_t kSpriteKindVectorSvg = 3;

constexpr int32_t kSpriteSkeletonFrameCount = 0x7FFFFFFF;

// Collision kinds: the box is the shape, per-pixel masks, the box turned with the instance, and
// the shapes of a skeleton pose.
constexpr int32_t kCollisionKindBox = 0;
constexpr int32_t kCollisionKindPrecise = 1;
constexpr int32_t kCollisionKindRotatedRect = 2;
constexpr int32_t kCollisionKindSkeleton = 3;

constexpr int32_t kBBoxModeAutomatic = 0;
constexpr int32_t kBBoxModeFullImage = 1;
constexpr int32_t kBBoxModeManual = 2;

constexpr int32_t kObjectKindSpriteProxy = 7;

// The sprite's bounding box in sprite pixels, right and bottom inclusive.
struct SpriteBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// One collision mask: one bit per pixel of the rectangle it was made for, rows padded to whole
// bytes, the most significant bit leftmost, a set bit solid.
struct CSpriteMask {
  const uint8_t* bits = nullptr;
  int32_t left = 0;
  int32_t top = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t rowBytes = 0;

  bool Bit(int64_t px, int64_t py) const;
};

class CSprite;

// Keeps a sprite's nine-slice settings and embedded sequence reachable while the collector runs.
class Sprite_GCProxy : public QnObjectBase {
 public:
  explicit Sprite_GCProxy(CSprite* owner);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  CSprite* sprite;
};

class CSprite {
 public:
  CSprite() = default;
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;
  virtual ~CSprite();

  const char* name = nullptr;  // the table's copy, or borrowed for records handed in whole
  int32_t index = 0;
  int32_t frameCount = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t cullRadius = 0;
  int32_t kind = kSpriteKindBitmap;
  CSkeletonSprite* skeleton = nullptr;  // skeleton sprites only; owned
  CVectorData* vectorData = nullptr;  // vector sprites only; owned
  // The embedded frame sequence: whether its first track is a sprite-frames track with at least
  // one key, and where that first key starts.
  bool hasFrameKeys = false;
  float firstKeyStart = 0.0f;
  SpriteBox bbox;
  int32_t bboxMode = kBBoxModeAutomatic;
  int32_t collisionKind = kCollisionKindBox;
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;
  bool fromGameFile = false;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  bool masksPerFrame = true;

  // Frame pictures: texture page entries (in the game image) or, without them, texture ids.
  std::vector<uint8_t*> frames;
  std::vector<int32_t> textures;
  std::vector<std::unique_ptr<CBitmap32>> bitmaps;
  // Entries the sprite made itself (22-byte records); `frames` points into them when ownsFrames.
  bool ownsFrames = false;
  std::vector<std::unique_ptr<uint8_t[]>> ownedFrames;
  int32_t rawFormat = 0;  // surface format of frames kept compressed (DDS and pre-compressed blobs)

  // Built masks win over stored ones (which point into the game image).
  std::vector<CSpriteMask> masks;
  std::vector<std::vector<uint8_t>> maskBits;  // storage of the built masks
  std::vector<CSpriteMask> storedMasks;

  CSequence* sequence = nullptr;
  CNineSliceData* nineSlice = nullptr;
  Sprite_GCProxy* gcProxy = nullptr;

  // Releases what the record owns and returns it to a new record's values (playback speed and
  // type, masks-per-frame, the file flag and the cull radius stay).
  void Clear();
  // Clear for a record that stays in its slot: a loader refilling it keeps the index and name.
  void ClearKeepingPlace();
  void FreeMasks();

  // The mask of a frame, null when there is none (built before stored; frames wrap).
  const CSpriteMask* GetMask(int32_t frame) const;
  bool HasMasks() const { return !masks.empty() || !storedMasks.empty(); }
  // Whether the sprite-local point is solid. The scales map the point through enabled nine-slice
  // settings first, whose hidden and blank areas are clear. Then a null mask (no mask data) is solid
  // everywhere: the callers test the box first. With a mask, outside the box is clear. With floor
  // the coordinates are floored, else truncated.
  bool PointInMask(const CSpriteMask* mask, float lx, float ly, bool floorOn, float xscale = 1.0f,
                   float yscale = 1.0f) const;
  // Sets or clears one pixel of a frame's built mask, making a whole-frame mask when absent (for
  // loaders and tests).
  void SetMaskPixel(int32_t frame, int32_t px, int32_t py, bool on);
  // The rectangle a mask built over the current box covers, in whole pixels within the int32
  // range (no bits).
  CSpriteMask BuiltMaskRect() const;
  // Appends one built mask covering the current box, zeroed; returns its bits.
  uint8_t* AddBuiltMask();

  void ComputeCullRadius();
  void ComputeBoundingBox();
  void SetBBoxMode(int32_t mode);
  void SetManualBBox(const SpriteBox& box);
  // Builds a precise mask per frame from the frame bitmaps (run-time sprites only).
  void BuildPreciseMasks();
  // sprite_collision_mask's work: the box by mode (0 automatic from pixels whose alpha exceeds the
  // tolerance, 1 full image, 2 the rectangle) and masks of the kind (0 precise, 1 none, 2 ellipse,
  // 3 diamond). Sprites whose frames stay in the game file keep their stored box and masks.
  void SetCollisionMask(bool separate, int32_t mode, const SpriteBox& rect, int32_t maskKind, int32_t tolerance);
  // Skeleton sprites: the box over a pose's region and mesh attachments (trying each skin when
  // the current one shows none), its size, and the slots under a room point for an instance.
  static bool ComputeSkeletonBBox(SkSkeleton* pose, float out[4]);
  static bool ComputeSkeletonSize(SkSkeleton* pose, int32_t* w, int32_t* h);
  bool FindSkeletonSlots(CInstance* instance, float px, float py, CDS_List* list);
  // The box relative to the origin at the given scales: left, top, right, bottom.
  void GetScaledBBox(float out[4], float xscale, float yscale) const;

  // Attaches settings (null detaches). One settings object may serve several sprites.
  void SetNineSlice(CNineSliceData* settings);
  // Takes the embedded sequence; the proxy keeps it alive.
  void SetSequence(CSequence* seq);

  // The frame's entry (as an address) or, without entries, its texture id; -1 for vector kinds.
  int64_t GetTPE(int32_t frame) const;
  // Frame pixels read back from the texture pages; true when every frame got one.
  bool GenerateBitmaps();
  // The visible part of a frame as left, top, right, bottom: its entry's crop rectangle, else the
  // opaque bounds of its bitmap; zero for a frame out of range or of a vector sprite.
  void GetFrameBounds(int32_t frame, float out[4]) const;

  // Run-time creation and editing (Sprite_Runtime). Frames made from bitmaps get one texture
  // each; a sprite whose entries point into the game file is never edited in place.
  void FreeOwnedFrames();
  void CreateTextures(bool useRawData, bool rawIsDDS);
  void CreateFrameEntries();
  void CreateFromBitmap(IBitmap* bitmap, bool precise, bool removeBackground, bool smooth, bool preloadOn,
                        int32_t xOrigin, int32_t yOrigin, bool plain);
  void AddFrameFromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool plain);
  void Merge(CSprite* source);
  void SetAlphaFromSprite(CSprite* source);
  void CopyFrom(const CSprite* source);

  // Image loading (Sprite_LoadImage).
  bool LoadFromFile(const char* path, int32_t frames, bool precise, bool removeBackground, bool smooth,
                    int32_t xOrigin, int32_t yOrigin, bool plain);
  bool LoadFromImageData(const uint8_t* bytes, uint32_t size, int32_t frames, bool precise, bool removeBackground,
                         bool smooth, int32_t xOrigin, int32_t yOrigin, bool plain);
  bool LoadFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise, bool removeBackground,
                      bool smooth, int32_t xOrigin, int32_t yOrigin, bool plain);
  bool LoadFromRawBlob(const uint8_t* data, uint32_t size, int32_t w, int32_t h, int32_t format, bool dds, bool precise,
                       int32_t xOrigin, int32_t yOrigin);

  // Drawing (Sprite_Draw).
  void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
  void DrawInstance(CInstance* instance);
  void DrawSimple(float frame, float x, float y);
  void DrawInstanceSimple(CInstance* instance);
  void DrawStretched(float frame, float x, float y, float w, float h, uint32_t colour, float alpha);
  void DrawPart(float frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                uint32_t colour, float alpha);
  void DrawGeneral(float frame, float left, float top, float w, float h, float x, float y, float xscale,
                   float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
  void DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               uint32_t colour, float alpha);
  void DrawTiled(float frame, float x, float y, float xscale, float yscale, bool tileAcross, bool tileDown,
                 float regionX, float regionY, float regionW, float regionH, uint32_t colour, float alpha);

 private:
  void EnsureProxy();
  void DropProxyIfUnused();
};

// A new bitmap of one frame, read back from its texture page; null when it cannot be had.
CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);

// ---- the table --------------------------------------------------------------------------------

// The sprite of an index, or null (negative, past the table, or a hole).
CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// The sprite's name, or "<undefined>" when the index holds no sprite.
const char* Sprite_GetName(int32_t index);
// The index of the sprite with that name, or -1.
int32_t Sprite_Find(const char* name);
// The number of slots in the sprite table (holes included).
int32_t Sprite_Count();
// The number of slots read from the game file.
int32_t Sprite_FileCount();
void Sprite_GetIds(std::vector<int32_t>* out);
// Appends a slot with a new record; without a name it is "__newsprite<index>".
int32_t Sprite_AddNew(const char* name);
// The record of a slot, made (named "__newsprite<index>" unless the slot kept a name) when the slot
// is a hole; null outside the table.
CSprite* Sprite_FillHole(int32_t index);
// Gives up the last slot again (a load that failed right after Sprite_AddNew).
void Sprite_DropLast();
// Gives the slot's record its index and the table's name again, after a load that may have
// cleared them; null for a hole.
CSprite* Sprite_Place(int32_t index);
// Frees a sprite the table made; false for an empty or out-of-range slot.
bool Sprite_Delete(int32_t index);
// Empties the table (before a game file's chunks are read, and at the end of the run).
void Sprite_FreeAll();
void Sprite_Shutdown();
// Hands in a table of records the caller keeps (count 0 forgets it).
void Sprite_SetTable(CSprite* const* sprites, int32_t count);
// Places records the table takes over, slot by slot (the SPRT reader); names are copied.
void Sprite_SetFileTable(std::vector<std::unique_ptr<CSprite>> records, const std::vector<const char*>& names);
