// Room: the rooms of the game: their definitions (what a room starts with), the room order, the
// table of room records that the game has entered, the running room's instance lists and the
// instance-id map.
//
// LEAST FORM that later work extends. A room definition holds only what entering a room needs: a
// name, a size, the speed, the persistent flag, the room's creation code and the instances it
// starts with. The ROOM chunk reader (Room_Load) fills them from the game file; tests may hand them
// in with Room_AddDefinition. A room
// record holds its active and deactivated instance lists (chained through each instance's
// next-active and previous-active links, new instances at the tail), the creation order of its
// starting instances and, per view, visibility and camera. Layers, backgrounds, tiles, views
// beyond the camera id, physics worlds and drawing extend this header.
// Threads: main thread only.
//
// Invariants: the instance-id map holds an instance only while it is in the current room's lists
// or kept across a room change; a room record sits in its table slot from its first entry until
// the game ends or the room (not persistent) is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CCode;

constexpr int32_t kRoomViewCount = 8;
constexpr int32_t kRoomDefaultWidth = 1024;
constexpr int32_t kRoomDefaultHeight = 768;
constexpr int32_t kRoomDefaultSpeed = 30;

// One of a room's eight views: whether it shows and the camera it looks through (-1 none).
struct CView {
  bool visible = false;
  // The area of the room the view shows, where it shows it in the window, and how it follows its
  // object (written by scripts through the view_* variables).
  float xview = 0.0f;
  float yview = 0.0f;
  float wview = 0.0f;
  float hview = 0.0f;
  int32_t xport = 0;
  int32_t yport = 0;
  int32_t wport = 0;
  int32_t hport = 0;
  float angle = 0.0f;
  int32_t hborder = 0;
  int32_t vborder = 0;
  int32_t hspeed = 0;
  int32_t vspeed = 0;
  int32_t object = 0;
  int32_t surfaceId = -1;
  int32_t camera = -1;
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

// What the game file says a room is.
struct RoomDefinition {
  std::string name;
  int32_t width = kRoomDefaultWidth;
  int32_t height = kRoomDefaultHeight;
  int32_t speed = kRoomDefaultSpeed;
  bool persistent = false;
  CCode* creationCode = nullptr;  // not owned; null when none
  std::vector<RoomInstanceDefinition> instances;
};

class CRoom {
 public:
  int32_t index = -1;
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t speed = kRoomDefaultSpeed;
  bool persistent = false;
  bool viewsEnabled = false;
  bool started = false;  // Room Start has run in this record
  // The window caption while the room runs; a room without one shows none.
  std::string caption;
  bool hasCaption = false;
  CView views[kRoomViewCount];
  CCode* creationCode = nullptr;
  // Ids of the starting instances in creation order; emptied once they have been created.
  std::vector<int32_t> creationOrder;
  CInstance* activeFirst = nullptr;
  CInstance* activeLast = nullptr;
  int32_t activeCount = 0;
  CInstance* deactivatedFirst = nullptr;
  CInstance* deactivatedLast = nullptr;
  int32_t deactivatedCount = 0;

  CRoom() = default;
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Appends an instance to the active list and the instance-id map.
  void AddInstance(CInstance* instance);
  // Appends an instance to the deactivated list (flag 0x80000: parked) and the instance-id map.
  void AddDeactivatedInstance(CInstance* instance);
  // Links an instance at the front of the active / deactivated list (instances that return from
  // an earlier room come before the room's own) and enters it in the id map.
  void PrependInstance(CInstance* instance);
  void PrependDeactivatedInstance(CInstance* instance);
  // Takes an instance out of whichever of the two lists holds it and out of the id map.
  void RemoveInstance(CInstance* instance);
  // Takes the instance out of both lists only; the id map keeps it.
  void UnlinkInstance(CInstance* instance);
  // Unlinks every destroyed instance (flag 1) from the lists and the id map, takes it out of its
  // object's lists and releases the room's hold on it, so the collector frees it.
  void RemoveDestroyedInstances();
  // Runs Clean Up on every created instance still in the room, then releases all of them (marked
  // destroyed, out of the lists, the id map and the collector's roots). The room record is empty
  // afterwards and may be deleted.
  void Clear();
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

// ---- Room definitions ----------------------------------------------------------------------------

// Appends a definition (owned from here on) and answers its room index. A null definition leaves
// the index without a room.
int32_t Room_AddDefinition(RoomDefinition* definition);
// Forgets every definition and the room order (before a game file is read, at unload).
void Room_Init();
int32_t Room_Count();
const RoomDefinition* Room_GetDefinition(int32_t index);
// The room's name, null when no room has that index.
const char* Room_Name(int32_t index);
// Whether the index names a loaded room.
bool Room_Exists(int32_t index);
// Fills a new room record from the definition: size, persistence, creation code, and its starting
// instances made (each a collector root while in the room), placed in the active list and the id
// map, and listed in creation order.
void Room_FillFromDefinition(CRoom* room, const RoomDefinition* definition, int32_t index);

// ---- Room order ----------------------------------------------------------------------------------

void RoomOrder_Set(const std::vector<int32_t>& order);
int32_t RoomOrder_Count();
// First and last room of the order; -1 when the order is empty.
int32_t RoomOrder_First();
int32_t RoomOrder_Last();
// The room after / before the given one: -1 when the order has fewer than two rooms or the room is
// at that end. A room missing from the order answers -1 as well.
int32_t RoomOrder_Next(int32_t room);
int32_t RoomOrder_Previous(int32_t room);

// ---- Room table ------------------------------------------------------------------------------------

// Slots of entered rooms by index; a slot is null until its room is first entered.
int32_t RoomTable_Length();
// Sets the length; records beyond the new length are cleared and deleted.
void RoomTable_SetLength(int32_t length);
CRoom* RoomTable_Get(int32_t index);
void RoomTable_Set(int32_t index, CRoom* room);
