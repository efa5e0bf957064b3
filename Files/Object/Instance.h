// Instance: `CInstance`, one instance of an object in the running game: what scripts address as
// self and other, what events run on, and what moves, animates, draws and collides. It is a
// collected object (kind 1) whose prototype is the shared "[[Instance]]" object.
//
// Owns: the instance record with its defaults, construction and destruction, its collector slots
// (mark, free, batched free, release before free), the setters that keep it consistent, the
// activation routines and object and sprite changes; the changed-object list, the pending
// activation set, the shared prototype and the two instance-change marks.
// Does not: move instances or follow paths (motion), compute boxes or test shapes (collision),
// keep the collision trees, save and load instances, or perform events; those call in here or
// are called through the seams declared below.
// Threads: main thread only, with one exception: after the collector has run PreFree on the main
// thread (which takes the instance out of every shared list, set, tree and object list), the
// batched free and with it the destructor run on the collector's thread; the destructor's removals
// then find nothing to do and touch no shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/QnObject.h"
#include "Files/Object/ObjectInstanceList.h"

class CObject;
class CRoom;
class CPhysicsObject;
class CPath;
class CSkeletonInstance;
class CCode;
class ValueStreamObjects;
struct InstanceLinkList;

// Instance flag bits.
constexpr uint32_t kInstanceDestroyed = 0x1;
constexpr uint32_t kInstanceDeactivated = 0x2;
constexpr uint32_t kInstanceCreated = 0x4;  // its Create ran or is running: Clean Up is owed
constexpr uint32_t kInstanceBoxDirty = 0x8;
constexpr uint32_t kInstanceVisible = 0x10;
constexpr uint32_t kInstanceSolid = 0x20;
constexpr uint32_t kInstancePersistent = 0x40;
constexpr uint32_t kInstanceDestroyStarted = 0x80;
constexpr uint32_t kInstanceSkipCreation = 0x100;
constexpr uint32_t kInstanceShapeBox = 0x200;
constexpr uint32_t kInstanceOnLayer = 0x400;
constexpr uint32_t kInstanceTimelineRunning = 0x800;
constexpr uint32_t kInstanceTimelineLoops = 0x1000;
constexpr uint32_t kInstanceSimpleDraw = 0x4000;
constexpr uint32_t kInstanceInTree = 0x8000;
constexpr uint32_t kInstanceInSequence = 0x20000;
constexpr uint32_t kInstanceObjectChanged = 0x40000;
constexpr uint32_t kInstanceParked = 0x80000;
constexpr uint32_t kInstanceDestroyDeferred = 0x100000;
constexpr uint32_t kInstanceManaged = 0x200000;
constexpr uint32_t kInstanceDeferredDestroyEvent = 0x400000;
constexpr uint32_t kInstanceDrawnBySequence = 0x1000000;
constexpr uint32_t kInstanceSpace1 = 0x2000000;
constexpr uint32_t kInstanceSpace2 = 0x4000000;
// An instance is live when none of these is set.
constexpr uint32_t kInstanceNotLive = kInstanceDestroyed | kInstanceDeactivated | kInstanceDestroyDeferred;

constexpr int32_t kInstanceAlarmCount = 12;
constexpr uint16_t kMouseOverOutside = 2;
constexpr float kDefaultGravityDirection = 270.0f;
constexpr uint32_t kDefaultImageBlend = 0xFFFFFF;
constexpr uint16_t kDefaultGestureTestMode = 2;
constexpr const char* kInstanceClassName = "[[Instance]]";

// A node of an intrusive circular list {next, previous, owning list}; an unlinked node points at
// itself and has no owner. The instance back-pointer lets a list walk reach the instance.
struct InstanceLink {
  InstanceLink* next;
  InstanceLink* previous;
  InstanceLinkList* owner;
  CInstance* instance;

  void Init(CInstance* holder) {
    next = previous = this;
    owner = nullptr;
    instance = holder;
  }
  bool Linked() const { return owner != nullptr; }
  void Unlink();
};

// A circular list with a sentinel head (the dirty-box, collision-candidate and `with` lists).
struct InstanceLinkList {
  InstanceLink head;

  // Nodes linked here.
  int32_t size = 0;

  InstanceLinkList() { head.Init(nullptr); }
  InstanceLinkList(const InstanceLinkList&) = delete;
  InstanceLinkList& operator=(const InstanceLinkList&) = delete;
  bool Empty() const { return head.next == &head; }
  // Unlinks the node from whatever list owns it, then inserts it first / last here.
  void MoveToHead(InstanceLink* node);
  void MoveToTail(InstanceLink* node);
  // Unlinks every node.
  void Clear();
  int32_t Count() const;
};

// Path and timeline state, made on first use by any path or timeline setter.
struct PathTimelineState {
  int32_t path_index = -1;
  float path_position = 0.0f;
  float path_positionprevious = 0.0f;
  float path_speed = 0.0f;
  float path_scale = 0.0f;
  float path_orientation = 0.0f;
  int32_t path_endaction = 0;
  float path_origin_x = 0.0f;
  float path_origin_y = 0.0f;
  int32_t timeline_index = -1;
  float timeline_positionprevious = 0.0f;
  float timeline_position = 0.0f;
  float timeline_speed = 1.0f;
};

class CInstance : public QnObjectBase {
 public:
  int64_t pass_stamp = 0;
  CObject* object = nullptr;
  uint32_t instFlags = 0;  // the instance flag bits above (QnObjectBase::flags are the object's)
  int32_t id = 0;
  int32_t object_index = 0;
  int32_t sprite_index = 0;
  // What every collision search reads of each instance it meets, on one cache line with the
  // fields above: a search over a crowd then misses once an instance, not three times.
  float x = 0.0f;
  float y = 0.0f;
  float bbox_left = 0.0f;
  float bbox_top = 0.0f;
  float bbox_right = 0.0f;
  float bbox_bottom = 0.0f;
  CPhysicsObject* physics_body = nullptr;
  CSkeletonInstance* skeleton = nullptr;
  CSkeletonInstance* mask_skeleton = nullptr;
  QnObjectBase* sequence_instance = nullptr;
  float sequence_position = 0.0f;
  float sequence_position_previous = 0.0f;
  float sequence_speed = 1.0f;
  float image_index = 0.0f;
  float image_index_carry = 0.0f;
  float image_speed = 1.0f;
  float image_xscale = 1.0f;
  float image_yscale = 1.0f;
  float image_angle = 0.0f;
  float image_alpha = 1.0f;
  uint32_t image_blend = kDefaultImageBlend;
  float xstart = 0.0f;
  float ystart = 0.0f;
  float xprevious = 0.0f;
  float yprevious = 0.0f;
  float direction = 0.0f;
  float speed = 0.0f;
  float friction = 0.0f;
  float gravity_direction = kDefaultGravityDirection;
  float gravity = 0.0f;
  float hspeed = 0.0f;
  float vspeed = 0.0f;
  int32_t alarm[kInstanceAlarmCount];
  int32_t deferred_destroy_frame = -1;
  PathTimelineState* path_state = nullptr;
  CCode* creation_code = nullptr;
  CCode* precreate_code = nullptr;
  CObject* previous_object = nullptr;
  int32_t layer = -1;
  int32_t mask_index = -1;
  uint16_t gesture_test_mode = kDefaultGestureTestMode;
  // Mouse-over state for the enter and leave events: bits 0 and 1 inside (1) or outside (2), bits 2
  // and 3 which of them changed at the last evaluation. New instances start outside.
  uint16_t mouseOverFlags = kMouseOverOutside;
  CInstance* next_active = nullptr;
  CInstance* previous_active = nullptr;
  InstanceLink candidate_link;
  InstanceLink dirty_link;
  InstanceLink with_link;
  float depth = 0.0f;
  float frame_count_seen = -1.0f;
  int32_t collision_stamp = -1;
  // Where the instance's collision-tree entry lives: the leaf node holding it and the serial of
  // the tree that leaf belongs to (a tree made again has a new serial, so an entry recorded in a
  // dropped tree is known to be gone). Lets an entry be moved without searching the tree for it.
  void* tree_leaf = nullptr;
  uint32_t tree_serial = 0;
  int32_t tree_space = 0;
  // The object whose lists hold the instance (null when none); differs from `object` between an
  // object change and the flush that applies it.
  CObject* listedObject = nullptr;
  // The instance's place in every object list that holds it: it joins all of its object's lists at
  // once and always at their tails, so a larger number stands later in each of them. A search that
  // meets instances out of list order (the collision trees) sorts them back by it.
  int64_t object_list_order = 0;
  // Member of the pending activation set.
  bool pendingActivation = false;
  // Member of the depth-change list (main thread only, like the list).
  bool depthChangeListed = false;

  CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToLists);
  ~CInstance() override;

  bool MarkReachable(uint32_t* reached, int32_t bits) override;
  void Free(bool recycle) override;
  void FreeBatched(bool recycle, GCBatch* batch) override;
  void PreFree() override { ReleaseResources(); }
  // Takes the instance out of every shared list, set, tree and object list before it is freed.
  void ReleaseResources();
  // Whether any engine list, set, tree or the object table still holds the instance.
  bool InSharedState() const;

  // ---- Setters ----
  void SetPosition(float newX, float newY);
  void SetHSpeed(float v);
  void SetVSpeed(float v);
  void SetSpeed(float v);
  void SetDirection(float d);
  void SetImageAngle(float a);
  void SetImageXScale(float s);
  void SetImageYScale(float s);
  void SetImageAlpha(float a);
  void SetImageBlend(uint32_t blend);
  void SetMaskIndex(int32_t i);
  void SetSpriteIndex(int32_t i);
  void SetObjectIndex(int32_t i, bool addToLists);
  // The core of instance_change: the instance's own fields change now, its object lists when the
  // pending changes are flushed.
  void ChangeObject(int32_t i);
  void SetAlarm(int32_t n, int32_t v);
  void SetPathIndex(int32_t v);
  void SetPathPosition(float v);
  void SetPathPositionPrevious(float v);
  void SetPathSpeed(float v);
  void SetPathScale(float v);
  void SetPathOrientation(float v);
  void SetPathEndAction(int32_t v);
  void SetPathOriginX(float v);
  void SetPathOriginY(float v);
  void SetTimelineIndex(int32_t v);
  void SetTimelinePositionPrevious(float v);
  void SetTimelinePosition(float v);
  void SetTimelineSpeed(float v);
  // Moves the head through the sprite's own sequence by its loop mode and shows the frame there;
  // unless noEvents, queues the messages it crossed. Animation End when it passed the end.
  void MoveSequenceHead(float head, bool noEvents);

  // ---- Getters ----
  float GetImageIndex();
  int32_t GetImageNumber();
  int32_t GetAlarm(int32_t n) const;
  CSkeletonInstance* GetSkeletonInstance();
  int32_t GetPathIndex() const;
  float GetPathPosition() const;
  float GetPathPositionPrevious() const;
  float GetPathSpeed() const;
  float GetPathScale() const;
  float GetPathOrientation() const;
  int32_t GetPathEndAction() const;
  float GetPathOriginX() const;
  float GetPathOriginY() const;
  int32_t GetTimelineIndex() const;
  float GetTimelinePositionPrevious() const;
  float GetTimelinePosition() const;
  float GetTimelineSpeed() const;

  bool IsLive() const { return (instFlags & kInstanceNotLive) == 0; }
  int32_t GetCollisionSpace() const {
    return (instFlags & kInstanceSpace2) != 0 ? 2 : (instFlags & kInstanceSpace1) != 0 ? 1 : 0;
  }

  // ---- Activation ----
  void Deactivate();
  void Activate();
  void SetDeactivated(bool on);
  // Takes the instance out of the pending sets, its collision tree and its object's lists, and
  // forgets the object. Room teardown uses it.
  void Unlink();

  void UpdateSimpleDrawFlag();
  // Moves the instance from the lists it is recorded in to those of its current object.
  void RelinkObjectLists();

  // ---- Seams of motion (kept in Instance_Motion.cpp) and of the collision tree ----
  void ComputeSpeedFromHV();
  void ComputeHVFromSpeed();
  // One friction and gravity step of the motion stage (rooms without a physics world).
  void ApplyFrictionAndGravity();
  // The core of motion_add: adds speed b in the direction (degrees) to the components.
  void AddMotion(float direction, float b);
  // The core of path_start and path_end (path -1 stops following and keeps the other fields).
  void StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);
  // One path step; true when an end of the path was reached while the path speed is not 0.
  bool AdvancePath();
  void CreatePhysicsFixture(CRoom* room);
  void RebuildPhysicsBody(CRoom* room);
  // ---- Local motion planners (Instance_Planning.cpp); obj -3 with checkAll picks the free test ----
  bool LinearStep(float tx, float ty, float step, int32_t obj, bool checkAll);
  bool LinearPath(CPath* path, float tx, float ty, float step, int32_t obj, bool checkAll);
  bool PotentialStep(float tx, float ty, float step, int32_t obj, bool checkAll);
  bool PotentialPath(CPath* path, float tx, float ty, float step, float factor, int32_t obj, bool checkAll);
  // ---- Place tests (Instance_Place.cpp) ----
  // No solid live instance of the same collision space would be met at (px, py).
  bool PlaceFree(float px, float py);
  // No live instance of the target (-3 all) would be met at (px, py).
  bool PlaceEmpty(float px, float py, int32_t target);
  void UpdateInCollisionTree();
  void AddCollisionCandidate();
  void RemoveFromCollisionTree();

  // ---- Boxes and shape tests (Instance_Collision.cpp) ----
  // Recomputes the box from sprite or mask, scale, angle and position; clears 0x8; with update
  // tree the instance's tree entry follows it.
  void ComputeBoundingBox(bool updateTree);
  // Brings an out-of-date box up to date: the one way to read bbox_* (tests, boundary events,
  // built-in reads, grids, cameras), so that no reader sees a box the instance has left.
  void PrepareCollision(bool updateTree) {
    if ((instFlags & kInstanceBoxDirty) != 0) ComputeBoundingBox(updateTree);
  }
  bool CollisionPoint(float px, float py, bool precise);
  bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionInstance(CInstance* other, bool refresh);
  void GetOrientedBox(struct OrientedBox* out);
  // Moves the tree entry from the old box to the current one (Collision_Tree.cpp).
  void UpdateTreeEntry(float oldLeft, float oldTop, float oldRight, float oldBottom);

  // ---- Save, load and copy (Instance_Save.cpp) ----
  // With a keeper, the objects of the variables' values are kept for a load in this run.
  void SaveToBuffer(class IBuffer* buffer, ValueStreamObjects* objects = nullptr);
  // Reads and checks one whole record before the instance changes; false (instance untouched)
  // for a record that is cut short or damaged. With the keeper its save filled, a variable saved
  // with a struct or method holds that object again; otherwise it holds the value without one.
  bool LoadFromBuffer(class IBuffer* buffer, bool addToLists, const ValueStreamObjects* objects = nullptr);
  // Reads one saved record to its end without applying it; false when it is cut short or damaged.
  static bool CheckSaved(class IBuffer* buffer);
  void CopyFrom(CInstance* source, bool addToLists);
  // The box is recomputed before the next query (also after a change to the sprite it shows).
  void MarkBoxDirty();

 private:
  // The constructor's body: the object's settings and the defaults, then the listings.
  void Construct(float x0, float y0, int32_t id0, int32_t objectIndex, bool addToLists);
  PathTimelineState* PathState();
  void FreeSkeletons();
  // The removals that ReleaseResources and the destructor share.
  void LeaveSharedState();
};

// ---- State kept beside the instances ---------------------------------------------------------------

// Instances whose object changed during this step, each at most once, in order of change.
std::vector<CInstance*>& Instance_ChangedList();
// Instances whose activation changed during this step, in insertion order (a set: each once).
std::vector<CInstance*>& Instance_PendingActivation();
void Instance_PendingAdd(CInstance* instance);
void Instance_PendingRemove(CInstance* instance);
void Instance_ChangedRemove(CInstance* instance);
// Set when activation, deactivation or destruction changes the live set; the cached live and
// deactivated lists of the instance built-ins clear them when they rebuild.
extern bool g_InstanceChangeMarks[2];
// The shared prototype of all instances (null until the first instance).
QnObjectBase* Instance_Prototype();
// Forgets the shared object once the collector may have freed it (the roots were released); the
// next instance makes a new one.
void Instance_ForgetPrototype();

// The no-one target as a handle value.
constexpr int32_t kNoOneInstance = -4;
// The highest instance id handed out so far; ids from kFirstInstanceId up to it may name instances.
// The game file's header sets it; it only grows while the game runs (a saved game puts back the
// value it was saved with), so an id, once given, never names a second instance.
extern int32_t g_InstanceIdCounter;
// Raises the counter to an id now in use: every instance does so with its own when made (a
// room's, a game file's), and a saved game's instances with theirs, so that no id taken later
// from the counter repeats one.
void Instance_NoteIdInUse(int32_t id);
// The name of an instance's object, for reports; null for anything that is not an instance with
// an object, or an object without a name.
const char* Instance_GetObjectName(const QnObjectBase* object);
