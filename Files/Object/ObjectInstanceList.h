// ObjectInstanceList: the two instance lists of every object (its own instances, and those of it
// and all its descendants) and the with-iterator, through which engine code walks the instances
// that a target designates.
//
// Owns: the list nodes of both lists of every object.
// Does not: own instances, the changed-object list or the pending activation set (the instance
// record keeps those), or the room's active and deactivated lists (the room does). The compiled
// `with` statement collects its instances itself; this iterator serves the engine's own loops.
// Threads: main thread only, no locks.
//
// Invariant: an instance is in the own list of at most one object, the one its `listedObject`
// names, and in the all-instances list of that object and of each of its ancestors.
#pragma once

#include <cstdint>

class CInstance;
class CObject;
class QnObjectBase;

struct CInstanceListNode {
  CInstanceListNode* next;
  CInstanceListNode* previous;
  CInstance* instance;
};

// Doubly linked; appends go to the tail, removal takes the first node that holds the instance.
struct CInstanceList {
  CInstanceListNode* first = nullptr;
  CInstanceListNode* last = nullptr;
  int32_t count = 0;
};

// Empties a list, freeing its nodes (not the instances).
void InstanceList_Clear(CInstanceList* list);

// Appends the instance to the object's own list; then, for the object and each ancestor, appends
// it to the all-instances list.
void Object_AddInstance(CObject* object, CInstance* instance);
// Removes the instance from the object's own list and from the all-instances lists of the object
// and each ancestor. An instance absent from a list leaves that list unchanged.
void Object_RemoveInstance(CObject* object, CInstance* instance);

// Special targets.
constexpr int32_t kTargetSelf = -1;
constexpr int32_t kTargetOther = -2;
constexpr int32_t kTargetAll = -3;
constexpr int32_t kTargetNoone = -4;
constexpr int32_t kTargetGlobal = -5;
constexpr int32_t kFirstInstanceId = 100000;

// Walks the instances of a target. A caller loops: while Current gives an instance, use it and
// call Advance. States 0 to 2 don't test the destroyed and deactivated flags: callers filter.
struct WithIterator {
  enum : int32_t {
    kSingle = -1,       // one instance (self, other, global, an instance id)
    kActive = -2,       // the room's active list
    kObjectList = 0,    // the target object's all-instances list
    kChanged = 1,       // the changed-object list
    kPending = 2,       // the pending activation set, instances still parked
    kDeactivated = 3,   // the room's deactivated list
  };

  CInstanceListNode* node = nullptr;
  CInstance* active = nullptr;
  CInstance* parked = nullptr;
  CObject* object = nullptr;
  QnObjectBase* single = nullptr;
  int32_t target = 0;
  int32_t state = kSingle;
  int32_t position = 0;
  int32_t includeDeactivated = 0;

  WithIterator(int32_t target, QnObjectBase* self, QnObjectBase* other, bool includeDeactivated);
  // The current instance (or the global object for target -5), null when the walk is over. May
  // step over instances that don't match the target, so call it before each use.
  QnObjectBase* Current();
  void Advance();
};
