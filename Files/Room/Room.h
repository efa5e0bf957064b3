// Room: the rooms of the game: the room table of templates (one per room of the game file, or
// made at run time by Room_Add and Room_Duplicate), the room order, the table of live rooms (the
// copies the game has entered, kept while persistent), the running room's instance lists and the
// instance-id map.
//
// A template holds what entering its room starts with: size, speed, caption, flags, eight views,
// creation code, instance records, creation order and layers. A live room is made from it by
// CRoom::CopyFrom: views with duplicated cameras, layers and elements copied with their ids, and
// the recorded instances created. Backgrounds, tiles, physics worlds and drawing extend this
// header.
// Threads: main thread only.
//
// Invariants: the instance-id map holds an instance only while it is in the current room's lists
// or kept across a room change; a live room sits in its slot from its first entry until the game
// ends or the room (not persistent) is left; a template lives until Room_FreeAll.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Layers.h"

class CInstance;
class CCode;
class IBuffer;
class SaveReader;
class ValueStreamObjects;

constexpr int32_t kRoomViewCount = 8;
constexpr int32_t kRoomDefaultWidth = 640;
constexpr int32_t kRoomDefaultHeight = 480;
constexpr int32_t kRoomDefaultSpeed = 30;

// One of a room's eight views: whether it shows and the camera it looks through (-1 none).
struct CView {
  bool visible = false;
  // The area of the room the view shows, where it shows it in the window, and how it follows its
  // object (written by scripts through the view_* variables).
  float xview = 0.0f;
  float yview = 0.0f;
  float wview = 640.0f;
  float hview = 480.0f;
  int32_t xport = 0;
  int32_t yport = 0;
  int32_t wport = 640;
  int32_t hport = 480;
  float angle = 0.0f;
  int32_t hborder = 32;
  int32_t vborder = 32;
  int32_t hspeed = -1;
  int32_t vspeed = -1;
  int32_t object = -1;
  int32_t surfaceId = -1;
  int32_t camera = -1;

  // The view's record in a saved game (the view rectangle as whole numbers, truncated).
  void Serialise(IBuffer* buffer) const;
  void Deserialise(SaveReader& reader);
};

// An instance that a room starts with.
struct RoomInstanceDefinition {
  float x = 0.0f;
  float y = 0.0f;
  int32_t objectIndex = 0;
  int32_t id = 0;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float imageSpeed = 1.0f;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFFu;  // blend colour in the low 24 bits, alpha 0 to 255 in the top byte
  float angle = 0.0f;
  CCode* creationCode = nullptr;   // not owned; null when none
  CCode* preCreateCode = nullptr;  // not owned; null when none
};

using RoomInstanceRecords = std::vector<RoomInstanceDefinition>;

class CRoom {
 public:
  int32_t index = -1;
  std::string name;
  int32_t width = kRoomDefaultWidth;
  int32_t height = kRoomDefaultHeight;
  int32_t speed = kRoomDefaultSpeed;
  bool persistent = false;
  bool viewsEnabled = false;
  bool clearViewBackground = true;
  bool clearDisplayBuffer = true;
  // Physics settings, and the world made from them when physics is enabled (owned).
  bool physicsEnabled = false;
  int32_t gravityX = 0;
  int32_t gravityY = 0;
  float pixelsToMetres = 0.0f;
  std::unique_ptr<CPhysicsWorld> physicsWorld;
  bool started = false;  // Room Start has run in this record
  // The window caption while the room runs; a room without one shows none.
  std::string caption;
  bool hasCaption = false;
  CView views[kRoomViewCount];
  CCode* creationCode = nullptr;  // owned by the code table; shared with live copies
  // Ids of the starting instances in creation order; emptied once they have been created.
  std::vector<int32_t> creationOrder;
  // The instances the room creates when it starts; shared with the template unless ownsCopies.
  std::shared_ptr<RoomInstanceRecords> records;
  bool ownsCopies = false;
  // The template this room was made from (a template names itself); stands for the file entry
  // when telling whether a room is the first room.
  const CRoom* origin = nullptr;
  // The room's layers in draw order and the three maps that find layers, elements and the
  // instance elements of instances by id.
  CLayer* layerFirst = nullptr;
  CLayer* layerLast = nullptr;
  int32_t layerCount = 0;
  LayerIdMap layerMap;
  LayerIdMap elementMap;
  LayerIdMap instanceMap;
  CLayerElement* elementCache = nullptr;
  int32_t elementCacheId = -1;  // the id elementCache was found by; meaningless while it is null
  std::vector<int32_t> sequenceElementIds;
  std::vector<int32_t> fxLayerIds;
  CInstance* activeFirst = nullptr;
  CInstance* activeLast = nullptr;
  int32_t activeCount = 0;
  CInstance* deactivatedFirst = nullptr;
  CInstance* deactivatedLast = nullptr;
  int32_t deactivatedCount = 0;

  CRoom() = default;
  ~CRoom();

  // Size, speed, views, lists and layers back to a new room's.
  void Reset();
  // Fills destination from source (Algorithms of the room record): fields, views with duplicated
  // cameras, layers, instance records, creation order and, when asked, the recorded instances.
  static void CopyFrom(CRoom* destination, CRoom* source, bool resetFirst, bool createInstances);
  static bool IsFirstRoom(const CRoom* room);
  // The room's record in a saved game (Room_Save.cpp). A room with physics reports that saving is
  // unavailable and is written all the same. With a keeper, its instances' object values are kept.
  void Serialise(IBuffer* buffer, ValueStreamObjects* objects = nullptr);
  // Reads a room record into a room fresh from the constructor: fields, views, layers and
  // instances. With registerInstances (the current room) the instances enter the id map and
  // stand on layers, and the elements are activated. False when the record is damaged; the room
  // then holds what was read so far and is to be cleared and deleted. The keeper (of the save that
  // wrote these bytes in this run, or null) gives the instances' object values their objects.
  static bool Deserialise(CRoom* room, IBuffer* buffer, bool registerInstances,
                          const ValueStreamObjects* objects = nullptr);
  int32_t AddFXLayerID(int32_t id);
  void RemoveFXLayerID(int32_t id);
  void ClearFXLayerIDs() { fxLayerIds.clear(); }
  void AddSequenceElementID(int32_t id) { sequenceElementIds.push_back(id); }
  void RemoveSequenceElementID(int32_t id);
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Appends an instance to the active list and the instance-id map.
  void AddInstance(CInstance* instance);
  // Appends an instance to the deactivated list (flag 0x80000: parked) and the instance-id map.
  void AddDeactivatedInstance(CInstance* instance);
  // Appends to the active or the deactivated list, entering the id map only when asked (a saved
  // room that is not the current one keeps its instances out of the map).
  void AppendInstance(CInstance* instance, bool deactivated, bool mapId);
  // Links an instance at the front of the active / deactivated list (instances that return from
  // an earlier room come before the room's own) and enters it in the id map.
  void PrependInstance(CInstance* instance);
  void PrependDeactivatedInstance(CInstance* instance);
  // Takes an instance out of whichever of the two lists holds it and out of the id map.
  void RemoveInstance(CInstance* instance);
  // Takes the instance out of both lists only; the id map keeps it.
  void UnlinkInstance(CInstance* instance);
  // Ends first the rollback-deferred destructions that are due (Instance_SweepDeferredDestructions),
  // then unlinks every destroyed instance (flag 1) from the lists and the id map, takes it out of
  // its object's lists and releases the room's hold on it, so the collector frees it.
  void RemoveDestroyedInstances();
  // One step of the layers: offsets scroll by their speeds, backgrounds and sprite elements
  // advance their frames, tilemaps their animation frame (Room_LayerStep.cpp).
  void UpdateLayers();
  // Runs Clean Up on every created instance still in the room, then releases all of them (marked
  // destroyed, out of the lists, the id map and the collector's roots). The room record is empty
  // afterwards and may be deleted.
  void Clear();
  // Clear without the Clean Up events: for a game that ends without running its end events.
  void ReleaseInstances();
};

// Null before the first room and while no room is active.
extern CRoom* CurrentRoom;
void Room_SetCurrent(CRoom* room);

// ---- Instance-id map ---------------------------------------------------------------------------

// The instance that the instance-id map holds for an id, or null.
CInstance* InstanceIdMap_Find(int32_t id);
// Enters the instance under its id (replacing what the id named).
void Instance_AddToIDHash(CInstance* instance);
// Removes the id's entry when it names this instance.
void Instance_RemoveFromIDHash(CInstance* instance);
// The engine's hold on an instance ends: marked destroyed, out of its object's lists, the id map
// and the collector's roots, so nothing reaches it any more and the collector frees it.
void Room_ReleaseInstance(CInstance* instance);
int32_t InstanceIdMap_Count();
// Empties the map at a game's end; an instance still in it is released as a room releases one.
void Instance_ClearIDHash();

// ---- Room table (templates) ----------------------------------------------------------------------

// Appends a template (owned from here on) under a name and answers its index. A null room leaves
// the index without a room.
int32_t Room_AddTemplate(CRoom* room, const char* name);
// Deletes every template, the names and the room order (at unload).
void Room_FreeAll();
// Deletes every template and the names; the room order, which the header gives, stays (before
// the room chunk is read).
void Room_FreeTemplates();
inline void Room_Init() { Room_FreeAll(); }
int32_t Room_Count();
// The template of an index, null when out of range or empty.
CRoom* Room_Get(int32_t index);
// The room's table name, "<undefined>" when no room has that index.
const char* Room_Name(int32_t index);
bool Room_Exists(int32_t index);
// The first index whose name equals the text exactly, -1 when none.
int32_t Room_Find(const char* name);
void Room_ListIDs(std::vector<int32_t>* out);
// A new empty room named "__newroom<index>"; answers its index.
int32_t Room_Add();
// A copy of the room in a new slot (owning copies of its records); -1 for an invalid index.
int32_t Room_Duplicate(int32_t index);
// Replaces the room at index by a fresh copy of source; false when either index is invalid.
bool Room_Assign(int32_t index, int32_t source);
void Room_SetLastTileID(int32_t value);
int32_t Room_LastTileID();
bool Room_Prepare();
// The first room has been started since the game (re)started.
extern bool Room_FirstRoomStarted;
// The game file image bounds, so that texts and cells in it are never freed.
void Room_SetFileImage(const uint8_t* image, uint32_t size);
bool IsInWAD(const void* p);

// ---- Room order ----------------------------------------------------------------------------------

void RoomOrder_Set(const std::vector<int32_t>& order);
// Reads the room order from a game-file header payload: the count and the room indexes at the
// offset of the bytecode version (the header checker vouched that both lie in the payload). A
// count of 0 frees the order. True.
bool RoomOrder_Load(const uint8_t* header, uint32_t bytecodeVersion);
int32_t RoomOrder_Count();
// First and last room of the order; -1 when the order is empty.
int32_t RoomOrder_First();
int32_t RoomOrder_Last();
// The room after / before the given one: -1 when the order has fewer than two rooms or the room is
// at that end. A room missing from the order answers -1 as well.
int32_t RoomOrder_Next(int32_t room);
int32_t RoomOrder_Previous(int32_t room);

// ---- Live-room table --------------------------------------------------------------------------------

// Slots of entered rooms by index; a slot is null until its room is first entered.
int32_t RoomTable_Length();
// Sets the length; records beyond the new length are cleared and deleted.
void RoomTable_SetLength(int32_t length);
CRoom* RoomTable_Get(int32_t index);
void RoomTable_Set(int32_t index, CRoom* room);
