// Skeleton: the glue between skeleton sprites and the skeleton runtime (Files/Animation/Runtime).
//
// CSkeletonSprite is the per-sprite half: the skeleton data, JSON reader, atlas and clipper that
// every instance of the sprite shares, how they are built (from the SPRT entry's two stored texts
// or from a ".atlas"/".json" file pair), how atlas pages get and lose their textures, and the
// read-only queries. CSkeletonInstance is the per-instance half: its own pose, animation state and
// mix times, moved by the instance's image_index, raising Animation Update (Other 58) and user
// events (Other 59) on the current skeleton owner; its skins, attachments, slots and bones; its
// bounds and collision tests. CSkeletonSkin is the script-visible skin object (kind 23).
//
// Owns: the records above and the glue's process-wide state (owner, event gate, blend switches,
// pending page table, dispose flag, draw scratch), gathered in g_Skeleton.
// Does not: parse or pose anything itself (the runtime does), nor read script arguments (the
// built-ins in Files/Function/Function_Skeleton.cpp do).
// Threads: main thread only, except the steps of a file pair loaded through a texture fetch request
// (SkeletonAsync.cpp): its build job and its read and decode completions run on job workers and
// reach the request only by id, under the texture-load manager's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Animation/Runtime/SkRuntime.h"
#include "Files/Code/QnObject.h"

class CSprite;
class CInstance;
class CDS_List;
struct RValue;

constexpr int32_t kObjectKindSkeletonSkin = 23;

// The page texture holder kept in each atlas page's renderer slot.
struct SkeletonPageHolder {
  uint8_t* entry = nullptr;   // a texture page entry, or null
  int32_t textureId = -1;
  uint8_t borrowed = 0;       // the texture belongs to somebody else
};

class CSkeletonSprite {
 public:
  // From the stored texts, older form (data version 1 or lower): one page of three integers.
  CSkeletonSprite(uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t page0, int32_t page1, int32_t page2);
  // From the stored texts with a page table (data version 2 or 3); `pages` points at the P records
  // of three int32 after the texts; page i is shown by the sprite's frame entry i.
  CSkeletonSprite(uint8_t* texts, int32_t jsonLength, int32_t atlasLength, int32_t pageCount, const uint8_t* pages,
                  CSprite* owner);
  // From a ".json" path; a request id below 0 loads now.
  CSkeletonSprite(const char* path, int32_t requestId);
  ~CSkeletonSprite();
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

  bool IsValid() const { return reader != nullptr && data != nullptr && atlas != nullptr; }
  // Seconds of the first (default) animation; 0 without data or animations.
  float FirstAnimationDuration() const;
  bool LoadFiles(const char* name, const char* folder);
  // Attaches the record to the fetch request, starts the reads of the two texts and queues the
  // build job; false when the request has ended.
  bool LoadFilesAsync(int32_t requestId, const char* name, const char* folder);
  // The reader's error text ("" when there is none).
  const char* LastError() const;

  int32_t GetPageCount() const;
  int32_t GetPageTexture(int32_t n) const;
  uint8_t IsPremultiplied() const { return premultiplied; }
  std::vector<std::string> GetSlotAttachmentNames(const char* slotName) const;
  void ListAnimations(CDS_List* list) const;
  void ListBones(CDS_List* list) const;
  void ListSkins(CDS_List* list) const;
  void ListSlots(CDS_List* list) const;
  void FillSlotDataMaps(CDS_List* list) const;

  // Drawing.
  void DrawSkeleton(SkSkeleton* skeleton, float x, float y, int32_t colour, float alpha, float angle);
  void Draw(float frame, float x, float y, float xscale, float yscale, float angle, int32_t colour, float alpha,
            CSprite* sprite);
  void DrawAnimated(const char* animation, const char* skin, float frame, float x, float y, float xscale, float yscale,
                    float angle, int32_t colour, float alpha, CInstance* instance, CSprite* sprite);
  void DrawAtTime(const char* animation, const char* skin, float seconds, float x, float y, float xscale, float yscale,
                  float angle, int32_t colour, float alpha);
  void DrawInstanceCopy(class CSkeletonInstance* source, const char* animation, const char* skin, float frame, float x,
                        float y, float xscale, float yscale, float angle, int32_t colour, float alpha);
  void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                     int32_t unused, CSprite* sprite);
  void FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame, float xscale,
                        float yscale, float angle, float px, float py, CDS_List* list);

  SkJsonReader* reader = nullptr;
  SkSkeletonData* data = nullptr;
  SkAtlas* atlas = nullptr;
  SkClipper* clipper = nullptr;
  uint8_t premultiplied = 0;
};

// The script-visible skin object.
class CSkeletonSkin : public QnObjectBase {
 public:
  explicit CSkeletonSkin(SkSkin* made);
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  void PreFree() override;
  SkSkin* skin = nullptr;
  uint8_t ownsSkin = 1;
  int32_t holderCount = 0;
};

class CSkeletonInstance {
 public:
  explicit CSkeletonInstance(SkSkeletonData* skeletonData);
  ~CSkeletonInstance();
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
  // A new record that copies another's animation, skin, attachments, mixes and pose.
  static CSkeletonInstance* MakeCopy(const CSkeletonInstance* other);
  // Frees a record its owner lets go of; one that glue code is still using (a script event raised
  // from its update changed the instance's sprite) is freed when the last use ends.
  static void Release(CSkeletonInstance* record);

  void Init(SkSkeletonData* skeletonData);
  void CopyFrom(const CSkeletonInstance* other);
  bool Update(float frame, float xscale, float yscale, float angle, CInstance* instance, const CSprite* sprite);
  bool UpdateFromInstance(CInstance* instance);

  bool SetAnimation(const char* name, bool loop, CInstance* instance);
  bool SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* instance);
  void ClearTrack(int32_t track, bool mixOut, float seconds);
  void SetMix(const char* from, const char* to, float seconds);
  const char* GetTrackAnimationName(int32_t track) const;
  bool IsTrackLooping(int32_t track) const;
  bool IsTrackFinished(int32_t track) const;
  float GetTrackFrame(const CSprite* sprite, int32_t track) const;
  float GetTrackPosition(int32_t track) const;
  void SetTrackFrame(int32_t track, float frame);
  float GetAnimationDuration(const char* name) const;
  int32_t GetAnimationFrames(const char* name) const;
  // False (and a warning) when there are none.
  bool GetEventFrames(const char* animation, const char* eventName, std::vector<float>* frames) const;

  // Skins, attachments, slots and bones.
  CSkeletonSkin* CreateSkin(const char* name, const char* const* names, int32_t count);
  void SetSkinObject(CSkeletonSkin* object);
  void SetSkinByName(const char* name);
  const char* GetSkinName() const;
  void CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame, float x, float y, float xscale,
                                  float yscale, float rotation, int32_t colour, float alpha, bool replace);
  void AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width, int32_t height,
                           float uLeft, float vTop, float uRight, float vBottom, float x, float y, float xscale,
                           float yscale, float rotation, const SkColor& colour, bool replace);
  bool DestroyCustomAttachment(const char* name);
  void ReplaceAttachmentInSlots(SkAttachment* old, SkAttachment* replacement);
  const char* FindAttachment(const char* slotName, const char* attachmentName, bool customOnly) const;
  void SetAttachment(const char* slotName, const char* attachmentName, bool customOnly);
  const char* GetAttachmentName(const char* slotName) const;
  void SetSlotColour(const char* slotName, int32_t colour);
  void SetSlotAlpha(const char* slotName, float alpha);
  uint32_t GetSlotColour(const char* slotName) const;
  float GetSlotAlpha(const char* slotName) const;
  void FillSlotMaps(CDS_List* list) const;
  bool GetBoneData(const char* bone, int32_t map) const;
  bool SetBoneData(const char* bone, int32_t map);
  bool GetBoneState(CInstance* instance, const char* bone, int32_t map) const;
  bool SetBoneState(CInstance* instance, const char* bone, int32_t map);

  // Bounds and collision.
  void UpdateBounds();
  bool GetBoundingBox(float frame, float x, float y, float xscale, float yscale, float angle, float out[4]);
  bool GetMinMax(float out[4]);
  int32_t GetBoundsCount();
  bool GetBoundsPolygon(int32_t n, const char** name, int32_t* count, const float** points);
  bool CollisionPoint(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
  bool CollisionLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                     float x2, float y2);
  bool CollisionRectangle(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                          float x2, float y2);
  bool CollisionEllipse(float frame, float x, float y, float xscale, float yscale, float angle, const float box[4]);
  bool CollisionSkeleton(float frame, float x, float y, float xscale, float yscale, float angle,
                         CSkeletonInstance* other, float otherFrame, float ox, float oy, float oxscale, float oyscale,
                         float oangle);
  bool CollisionSpriteMask(float frame, float x, float y, float xscale, float yscale, float angle, const CSprite* sprite,
                           const float otherBox[4], int32_t spriteFrame, float ox, float oy, float oxscale,
                           float oyscale, float oangle);

  float frame = 0.0f;  // first field: the frame last applied
  int32_t direction = 0;
  float eventFrame = 0.0f;
  uint8_t drawCollision = 0;
  uint8_t dirty = 0;
  float angle = 0.0f;
  int32_t attachmentCount = 0;
  std::vector<SkRegionAttachment*> attachments;
  std::vector<SkAtlas*> attachmentAtlases;
  SkSkeleton* skeleton = nullptr;
  SkBounds* bounds = nullptr;
  SkBounds* rotatedBounds = nullptr;
  const SkAnimation* animation = nullptr;
  SkAnimationState* state = nullptr;
  SkAnimationStateData* stateData = nullptr;
  SkSkeletonData* data = nullptr;
  CSkeletonSkin* skinObject = nullptr;
  int32_t holds = 0;       // glue calls using the record now (SkeletonRecordHold)
  bool released = false;   // its owner let go of it while it was held

 private:
  void ReleaseSkinObject();
  bool StartOnTrack(const SkAnimation* anim, int32_t track, bool loop, CInstance* instance);
};

// ---- process-wide glue state --------------------------------------------------------------------

struct SkeletonPendingPages {
  std::vector<uint8_t*> entries;
  std::vector<int32_t> widths, heights, thirds;
  int32_t count = 0;    // 0: page images come from files
  int32_t nextRow = 0;
};

struct SkeletonGlueState {
  CInstance* owner = nullptr;   // the instance whose skeleton is being posed or drawn
  bool eventGateOpen = true;
  int32_t eventData = -1;       // the map of the user event running now (event_data)
  bool blendModes = false;      // draw_enable_skeleton_blendmodes
  bool blendOverride = true;    // draw_enable_skeleton_blend_override
  const void* lastShader = nullptr;
  int32_t tintUniform = -1;
  float lastTint[4] = {0, 0, 0, 0};
  std::vector<float> scratch;   // world positions of one attachment; only grows
  SkeletonPendingPages pending;
  bool disposing = false;
};
extern SkeletonGlueState g_Skeleton;

// Installs the runtime's memory, page and warning hooks; start-up does it before any game is read.
// Stops the process when blocks made by another allocator are still live: they would be freed
// through the memory manager.
void Skeleton_InstallHooks();
// The glue as at start (the end of a run, test fixtures): switches, owner, shader cache; the
// cached shader is a pointer that a later game's shader may reuse.
void Skeleton_Reset();

// Unscrambles stored text in place; the game-file writer scrambles with the same call.
void Skeleton_Unscramble(uint8_t* bytes, int32_t length);

void Skeleton_LoadPageTexture(SkAtlasPage* page, const char* path);

// The steps of a skeleton loaded through a texture fetch request, each keyed by the request id
// (file reads and jobs on workers; the texture step on the main thread, in the request's build).
void Skeleton_OnAtlasTextRead(uint8_t* bytes, int32_t length, void* id);
void Skeleton_OnJsonTextRead(uint8_t* bytes, int32_t length, void* id);
void Skeleton_BuildFromRequest(void* id);
void Skeleton_OnPageFileRead(uint8_t* bytes, int32_t length, void* slot);
void Skeleton_OnPageFilesRead(void* id);
void Skeleton_OnPageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* slot);
void Skeleton_OnPagesDecoded(void* id);
// Gives every recorded page of the request's skeleton its texture; false when the request has
// no skeleton whose atlas was made for it.
bool Skeleton_CreatePageTextures(int32_t requestId);
void Skeleton_DisposePageTexture(SkAtlasPage* page);
void Skeleton_ResetSlots(SkSkeleton* skeleton);
void Skeleton_OnAnimationEvent(SkAnimationState* state, SkEventType type, SkTrackEntry* entry, const SkEvent* event);
void Skeleton_RewindMixing(SkTrackEntry* entry, float step);
void Skeleton_DrawBoundsOutline(const SkBounds* bounds, float x, float y);
void Skeleton_DrawDebugLine(float x1, float y1, float x2, float y2);
bool Skeleton_PointInMesh(const SkSlot* slot, const SkMeshAttachment* mesh, float px, float py);
// The skeleton's world box over its region and mesh attachments; false when none contributed.
bool Skeleton_GetAttachmentBounds(SkSkeleton* skeleton, float bounds[4]);
float* Skeleton_GetScratchVertices(size_t floats);

// Keeps a record alive for a scope: script events raised while it is posed may let go of it.
class SkeletonRecordHold {
 public:
  explicit SkeletonRecordHold(CSkeletonInstance* record) : record_(record) {
    if (record_ != nullptr) ++record_->holds;
  }
  ~SkeletonRecordHold() {
    if (record_ != nullptr && --record_->holds == 0 && record_->released) delete record_;
  }
  SkeletonRecordHold(const SkeletonRecordHold&) = delete;
  SkeletonRecordHold& operator=(const SkeletonRecordHold&) = delete;

 private:
  CSkeletonInstance* record_;
};

// Sets the current skeleton owner for a scope and puts the previous one back.
class SkeletonOwnerScope {
 public:
  explicit SkeletonOwnerScope(CInstance* owner) : previous_(g_Skeleton.owner) { g_Skeleton.owner = owner; }
  ~SkeletonOwnerScope() { g_Skeleton.owner = previous_; }
  SkeletonOwnerScope(const SkeletonOwnerScope&) = delete;
  SkeletonOwnerScope& operator=(const SkeletonOwnerScope&) = delete;

 private:
  CInstance* previous_;
};
