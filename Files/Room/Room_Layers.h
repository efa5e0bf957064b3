// Room_Layers: a room's layers and their elements: the records and the pools they come from, the
// three per-room maps that find them by id, the layer manager routines that keep them in depth
// order and put instances on them, and their life across room changes (copy into a live room,
// activation, deactivation, holding UI layers over to the next room).
//
// Owns: the pools (records are recycled, never freed one by one), the id counters, the
// deferred-destroy set and the held-layer list.
// Does not: draw, scroll or animate layers, nor register the layer built-ins (later work).
// Threads: main thread only; nothing here is locked.
//
// Invariants: a room's layer list runs in ascending depth with the layers of type other than 1 as
// a block at the head; every element in a room's lists is in that room's element map (instance
// elements also in its instance map) until it is removed; an element waiting in the
// deferred-destroy set carries 0x10000 in its type word and so matches no type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

class CRoom;
class CInstance;
class IBuffer;
struct CLayer;

constexpr int32_t kLayerElementBackground = 1;
constexpr int32_t kLayerElementInstance = 2;
constexpr int32_t kLayerElementOldTilemap = 3;
constexpr int32_t kLayerElementSprite = 4;
constexpr int32_t kLayerElementTilemap = 5;
constexpr int32_t kLayerElementParticle = 6;
constexpr int32_t kLayerElementTile = 7;
constexpr int32_t kLayerElementSequence = 8;
constexpr int32_t kLayerElementText = 9;
constexpr int32_t kLayerElementDeferred = 0x10000;

// The most cells a tilemap may hold: cell indices and counts stay within int32, and width x height
// (computed in 64 bits) above this is refused wherever a size comes in.
constexpr int64_t kTilemapMaxCells = 0x7FFFFFFF;

constexpr int32_t kLayerTypeRoom = 1;
constexpr int32_t kLayerTypeUIView = 2;
constexpr int32_t kLayerTypeUIGui = 4;

// ---- Per-room id maps -------------------------------------------------------------------------------

// Open-addressing (robin-hood) map from a 31-bit id to a record. Grows by doubling, never shrinks.
class LayerIdMap {
 public:
  struct Entry {
    void* value;
    int32_t key;
    int32_t hash;  // 0 = empty
  };
  using Release = void (*)(void* value);

  explicit LayerIdMap(int32_t slots = 8);
  ~LayerIdMap();
  LayerIdMap(const LayerIdMap&) = delete;
  LayerIdMap& operator=(const LayerIdMap&) = delete;

  static int32_t HashInt(int32_t key) {
    return static_cast<int32_t>((static_cast<uint32_t>(key) * 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
  }
  void Insert(int32_t key, void* value);
  void* Find(int32_t key) const;
  bool Delete(int32_t key);
  // Frees the entry array (releasing every entry first) and makes it anew, empty, at its slot count.
  void Clear();
  int32_t Count() const { return count_; }
  int32_t Slots() const { return slots_; }
  Release release = nullptr;

 private:
  int32_t FindSlot(int32_t key) const;
  void Grow();
  void Place(int32_t key, int32_t hash, void* value);

  Entry* entries_ = nullptr;
  int32_t slots_ = 0;
  int32_t count_ = 0;
  int32_t mask_ = 0;
  int32_t growAt_ = 0;
  int32_t growAtLongProbe_ = 0;
  int32_t longestProbe_ = 0;
};

// ---- Records ----------------------------------------------------------------------------------------

struct LayerEffectParam {
  std::string name;
  int32_t valueType = 0;  // 1 floats, 4 texts
  std::vector<float> floats;
  std::vector<std::string> texts;
};

struct LayerEffectInfo {
  std::string name;
  std::vector<LayerEffectParam> params;
  bool singleLayerOnly = false;
};

struct CLayerElement {
  int32_t type = 0;
  int32_t id = -1;
  bool visible = true;
  bool activated = false;
  int32_t order = 0;
  const char* name = nullptr;  // in the game file, or shared with the element it was copied from
  CLayer* layer = nullptr;
  void* ui_element = nullptr;
  float* clip_rect = nullptr;  // owned, four floats
  CLayerElement* next = nullptr;
  CLayerElement* prev = nullptr;
};

struct LayerBackgroundData {
  bool visible = false;
  bool foreground = false;
  int32_t sprite_index = 0;
  bool htiled = false;
  bool vtiled = false;
  float xscale = 1.0f;
  float yscale = 1.0f;
  bool stretch = false;
  uint32_t blendColour = 0;
  float blendAlpha = 0.0f;
  float image_index = 0.0f;
  float image_speed = 0.0f;
  int32_t speed_type = 0;

  // The background data's record in a saved game.
  void Serialise(IBuffer* buffer) const;
};

struct CLayerBackgroundElement : CLayerElement {
  LayerBackgroundData* data = nullptr;  // owned
};

struct CLayerInstanceElement : CLayerElement {
  int32_t inst_id = -1;
  CInstance* instance = nullptr;
};

struct CLayerOldTilemapElement : CLayerElement {};

struct CLayerSpriteElement : CLayerElement {
  int32_t sprite_index = -1;
  float sequence_position = 0.0f;
  float sequence_direction = 1.0f;  // the head's direction through the sprite's own sequence
  float playback_scale = 1.0f;
  float image_index = 0.0f;
  float image_speed = 1.0f;
  int32_t speed_type = 0;
  float image_xscale = 1.0f;
  float image_yscale = 1.0f;
  float image_angle = 0.0f;
  uint32_t image_blend = 0xFFFFFFFFu;
  float image_alpha = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  bool htiled = false;
  bool vtiled = false;
  float tile_x = 0.0f;
  float tile_y = 0.0f;
  float tile_width = 0.0f;
  float tile_height = 0.0f;
};

struct CLayerTilemapElement : CLayerElement {
  int32_t tileset = -1;
  int32_t colmask = -1;
  float x = 0.0f;
  float y = 0.0f;
  int32_t width = 0;
  int32_t height = 0;
  float frame = 0.0f;
  // Width x height tile words: owned, or the run-length form inside the game file (never freed;
  // decoded before it is changed or copied). cellsEnd bounds that form.
  uint32_t* cells = nullptr;
  const uint8_t* cellsEnd = nullptr;
  uint32_t mask = 0x7FFFFFFFu;

  bool CellsInFile() const;
  // Makes the cells an owned array (decoding the stored form); std::bad_alloc, the cells as they
  // were, when the array is refused.
  void OwnCells();
  // Sizes below 1 become 1; false (nothing changed) when the new size holds more than
  // kTilemapMaxCells cells or cannot be allocated.
  bool Resize(int32_t newWidth, int32_t newHeight);
};

struct CLayerParticleElement : CLayerElement {
  int32_t ps_instance = -1;
  int32_t ps = -1;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float angle = 0.0f;
  uint32_t blend = 0xFFFFFFu;
  float alpha = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
};

struct CLayerTileElement : CLayerElement {
  bool tile_visible = false;
  int32_t sprite_index = -1;
  float x = 0.0f;
  float y = 0.0f;
  int32_t width = 0;
  int32_t height = 0;
  float image_xscale = 1.0f;
  float image_yscale = 1.0f;
  float image_angle = 0.0f;
  uint32_t image_blend = 0xFFFFFFFFu;
  float image_alpha = 1.0f;
  int32_t xo = 0;
  int32_t yo = 0;
};

struct CLayerSequenceElement : CLayerElement {
  int32_t seq_id = -1;
  int32_t seq_instance = -1;
  float image_speed = 1.0f;
  int32_t speedType = 0;
  float image_xscale = 1.0f;
  float image_yscale = 1.0f;
  float image_angle = 0.0f;
  uint32_t image_blend = 0xFFFFFFFFu;
  float image_alpha = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float head_position = 0.0f;
  uint64_t override_mask = 0;
};

struct CLayerTextElement : CLayerElement {
  float x = 0.0f;
  float y = 0.0f;
  int32_t font_index = -1;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float angle = 0.0f;
  uint32_t blend = 0xFFFFFFu;
  float alpha = 1.0f;
  float xorigin = 0.0f;
  float yorigin = 0.0f;
  int32_t origin = 0;
  const char* text = nullptr;  // in the game file, or an owned copy
  uint32_t alignment = 0;
  float charspacing = 0.0f;
  float linespacing = 0.0f;
  float paragraphspacing = 0.0f;
  float framew = -1.0f;
  float frameh = -1.0f;
  bool wrap = false;
  int32_t wrapmode = 0;
};

// The collector's view of a layer: made the first time one of the layer's script or effect values
// is an object, a collector root from then until the layer goes, marking those three values.
// While a value is stored the proxy is on the root stack, so the write barrier takes it as owner.
class Layer_GCProxy : public QnObjectBase {
 public:
  CLayer* layer;

  explicit Layer_GCProxy(CLayer* layer);
  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  // The layer goes: the proxy forgets it and stops being a root, so the collector frees it.
  void Detach();
};

struct CLayer {
  int32_t id = -1;
  int32_t depth = 0;
  float xoffset = 0.0f;
  float yoffset = 0.0f;
  float hspeed = 0.0f;
  float vspeed = 0.0f;
  bool visible = true;
  bool destroying = false;
  int32_t savedViewport[4] = {0, 0, 0, 0};
  float savedView[4] = {0, 0, 0, 0};
  bool dynamic = false;
  int32_t type = kLayerTypeRoom;
  const char* name = nullptr;  // in the game file, or owned (nameOwned)
  bool nameOwned = false;
  RValue beginScript;
  RValue endScript;
  bool effectEnabled = true;
  bool effectToBeEnabled = true;
  RValue effect;
  LayerEffectInfo* effectInfo = nullptr;  // owned
  int32_t shaderID = -1;
  // The particle system that built-in effects on this layer use; -1 until the first effect.
  int32_t effectSystemId = -1;
  Layer_GCProxy* gc_proxy = nullptr;
  CLayerElement* first = nullptr;
  CLayerElement* last = nullptr;
  int32_t count = 0;
  CLayer* next = nullptr;
  CLayer* prev = nullptr;

  CLayer();
  // A layer has a script when its value is a script index of 0 or more or a method.
  bool HasBeginScript() const;
  bool HasEndScript() const;
  // Store a script value: numbers, script references and methods; anything else is reported as
  // "layer_script_begin :: invalid script reference" (or _end) and stored all the same.
  void SetBeginScript(const RValue* value);
  void SetEndScript(const RValue* value);

  // Around the drawing of a layer of type 2 (a UI layer in view space): the viewport and the
  // active camera's view are kept in the layer, the layer draws over the current view's port with
  // the camera's view size from (0, 0), and both are put back after (Room_Draw.cpp). Layers of any
  // other type are not touched.
  void EnterViewSpace();
  void LeaveViewSpace();

  // The layer's record in a saved game, with its background, tilemap, sprite and tile elements.
  void Serialise(IBuffer* buffer) const;
  // Reads one layer record: a layer from the pool, filled, and (with a room) placed in the room's
  // list by depth with its elements. Null when the record is damaged; nothing is placed then.
  static CLayer* Deserialise(CRoom* room, IBuffer* buffer, bool activate);
};

// Stores a layer's effect value (an effect struct, or undefined for none).
void Layer_SetFX(CLayer* layer, const RValue* value);

// ---- Layer manager ----------------------------------------------------------------------------------

class CLayerManager {
 public:
  // First call fills the pools; every call resets the tilemap global mask.
  static void Init();
  static uint32_t TilemapGlobalMask();
  static void SetTilemapGlobalMask(uint32_t mask);

  // Pool takes, each in its reset state.
  static CLayerElement* NewElement(int32_t type);
  static CLayerParticleElement* NewParticleElement();
  static CLayerSequenceElement* NewSequenceElement();
  static CLayerSpriteElement* NewSpriteElement();
  static CLayerTextElement* NewTextElement();
  static CLayer* NewLayer();
  // Records still free in the pool of a type (layers: 0), for tests of pool growth.
  static int32_t PoolFree(int32_t type);

  static int32_t NextElementId();
  static void SetDataLayerIDMax(int32_t id);
  static int32_t NextLayerId();

  // Lookups.
  // The room the layer built-ins and the tilemap collisions act on: the current room, until
  // layer_set_target_room can name another.
  static CRoom* GetTargetRoom();
  // The room index the layer built-ins were pointed at (-1: the current room).
  static void SetTargetRoomIndex(int32_t index);
  static int32_t TargetRoomIndex();
  static CLayer* GetLayerFromID(CRoom* room, int32_t id);
  static CLayerElement* GetElementFromID(CRoom* room, int32_t id, CLayer** outLayer = nullptr);
  static CLayer* GetLayerFromName(CRoom* room, const char* name);
  static int32_t GetLayerIDOfInstance(CRoom* room, int32_t instanceId);
  static CLayer* GetLayerAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);

  // Layers.
  static CLayer* AddLayer(CRoom* room, int32_t depth, const char* name, int32_t type);
  static CLayer* AddDynamicLayer(CRoom* room, int32_t depth);
  static void InsertLayer(CRoom* room, CLayer* layer);
  static void DestroyLayer(CRoom* room, int32_t layerId);
  static void ChangeLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);

  // Elements.
  static void InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
  static int32_t AddNewElement(CRoom* room, CLayer* layer, CLayerElement* element, bool activate);
  static int32_t AddNewElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool activate,
                                      bool dynamic);
  static void RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                            bool fromDeferredSet);
  static void RemoveElementByID(CRoom* room, int32_t id, bool dropEmptyDynamic, bool destroyInstance,
                                bool fromDeferredSet);
  static void RemoveElementFromLayer(CRoom* room, CLayerElement* element, bool dropEmptyDynamic,
                                     bool destroyInstance, bool fromDeferredSet);
  // Deferred destruction of an element of the running room: flagged now, removed at the flush.
  static void DeferDestroy(CLayerElement* element);
  // Takes an element out of its layer's list only; it stays in the room's maps (a move re-inserts it).
  static void UnlinkElement(CLayerElement* element);
  // Sets a layer's name to an owned copy of the text.
  static void SetLayerName(CLayer* layer, const char* name);

  // The one instance that layer begin and end scripts run with as self and other (null when none):
  // made when a layer first gets a runnable script, released at room end.
  static CInstance* LayerScriptInstance();
  static CInstance* MakeLayerScriptInstance();
  static void ReleaseLayerScriptInstance();
  // A game's end: the layer-script instance released, the id counters and the target room as a
  // first start has them. The element pools stay for the process.
  static void ResetRunState();
  static bool IsDeferred(const CLayerElement* element);

  // Instances.
  static void AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance, int32_t order = 0);
  static void AddInstanceByDepth(CRoom* room, CInstance* instance);
  static void RemoveInstance(CRoom* room, CInstance* instance);
  static void RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
  static void UpdateInstanceDepth(CRoom* room, CInstance* instance);
  static void ReorderInstanceElement(CRoom* room, CInstance* instance);

  // Lifecycle.
  static void CopyRoomLayers(CRoom* destination, CRoom* source);
  static void ActivateElement(CRoom* room, CLayer* layer, CLayerElement* element);
  // Activates an element just inserted; when the activation is refused part-way the element
  // leaves the layer again, so that a failed add lists nothing.
  static void ActivateInserted(CRoom* room, CLayer* layer, CLayerElement* element);
  static void DeactivateElement(CRoom* room, CLayerElement* element);
  static void ActivateRoomLayers(CRoom* room);
  static void DeactivateRoomLayers(CRoom* room);
  static void HoldUILayers(CRoom* room);
  static void RestoreHeldLayers(CRoom* room);
  static void CleanUpRoomLayers(CRoom* room);
  static int32_t HeldLayerCount();
  // Releases the held layers (at game end and restart) into the pools.
  static void FreeHeldLayers();
  // The pending-changes flush's part: depth moves, then deferred element destructions.
  static void FlushDepthChanges(CRoom* room, const std::vector<CInstance*>& moved);
  static void FlushDeferredDestroys(CRoom* room);
};

// Frames of a sprite as layer animation counts them: 0 for no sprite, 1 for a skeleton sprite
// without skeleton data, else its frame count.
int32_t Layer_SpriteFrameCount(int32_t sprite);

// Room_ColourUtil: colour words (red in the low byte) and rotated bounds.
int Colour_UnitToByte(float x);
uint32_t Colour_SetAlpha(uint32_t colour, uint32_t alpha);
uint32_t Colour_Merge(uint32_t a, uint32_t b, float t);
// out/in rectangles: {left, top, right, bottom} out; in holds the size in its third and fourth.
void RotatePoint(float out[4], const float in[4], float originX, float originY, float angle);

// Decodes run-length tile words from [source, sourceEnd) into exactly count words; answers the
// number of words the stream produced (a mismatch is logged).
int64_t Tilemap_DecodeRLE(const uint8_t* source, const uint8_t* sourceEnd, uint32_t* destination, int64_t count);
// The cell count of a width x height tilemap in 64 bits; -1 when a side is negative or the count
// is above kTilemapMaxCells.
int64_t Tilemap_CellCount(int32_t width, int32_t height);
