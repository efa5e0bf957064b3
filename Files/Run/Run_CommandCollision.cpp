// Run_CommandCollision: collision and position queries (see the header).
#include "Files/Run/Run_CommandCollision.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Networking/Rollback.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"

namespace {

enum class TreeChoice { kWalk, kTree, kNothing };

// Which shape a query tests against each candidate.
enum class QueryShape { kPoint, kRect, kEllipse, kLine, kPlace, kPlaceSolid };

// The query context while a search runs.
struct QueryContext {
  QueryShape shape = QueryShape::kPoint;
  CInstance* self = nullptr;
  int32_t target = 0;
  bool precise = false;
  bool notMe = false;
  bool hasSpace = false;
  int32_t space = 0;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  CollisionHits* list = nullptr;
  CInstance* first = nullptr;
};

QueryContext g_query;

CInstance* Query_Instance(QnObjectBase* o) {
  return o != nullptr && o->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

bool Query_Shape(CInstance* candidate, const QueryContext& q) {
  switch (q.shape) {
    case QueryShape::kPoint: return candidate->CollisionPoint(q.x1, q.y1, q.precise);
    case QueryShape::kRect: return candidate->CollisionRectangle(q.x1, q.y1, q.x2, q.y2, q.precise);
    case QueryShape::kEllipse: return candidate->CollisionEllipse(q.x1, q.y1, q.x2, q.y2, q.precise);
    case QueryShape::kLine: return candidate->CollisionLine(q.x1, q.y1, q.x2, q.y2, q.precise);
    case QueryShape::kPlace: return candidate->CollisionInstance(q.self, false);
    case QueryShape::kPlaceSolid:
      return (candidate->instFlags & kInstanceSolid) != 0 && candidate->CollisionInstance(q.self, false);
  }
  return false;
}

// One candidate: filters, the shape test, then the hit; false ends the walk or search.
bool Query_Consider(CInstance* candidate, QueryContext& q) {
  if (q.notMe && candidate == q.self) return true;
  if (!candidate->IsLive()) return true;
  if (q.hasSpace && candidate->GetCollisionSpace() != q.space) return true;
  if (!Query_Shape(candidate, q)) return true;
  if (q.list == nullptr) {
    q.first = candidate;
    return false;
  }
  q.list->push_back(candidate);
  if (q.first == nullptr) q.first = candidate;
  return true;
}

bool Query_TreeVisit(CInstance* candidate, void* context) {
  auto* q = static_cast<QueryContext*>(context);
  if (q->target < 0 && q->target != -3) {
    g_DebugConsole->Output("not sure if this should happen\n");
    return true;
  }
  if (!Collision_MatchesTarget(candidate, q->target)) return true;
  if ((q->shape == QueryShape::kPlace || q->shape == QueryShape::kPlaceSolid) && candidate == q->self) return true;
  return Query_Consider(candidate, *q);
}

// The candidate walk over the target's list.
void Query_Walk(QueryContext& q) {
  if (CurrentRoom == nullptr) return;
  if (q.target == -3) {
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr;) {
      CInstance* next = i->next_active;
      if (!Query_Consider(i, q)) return;
      i = next;
    }
    return;
  }
  if (q.target >= kFirstInstanceId) {
    if (q.notMe && q.self != nullptr && q.self->id == q.target) return;
    CInstance* i = InstanceIdMap_Find(q.target);
    if (i != nullptr) Query_Consider(i, q);
    return;
  }
  CObject* o = q.target >= 0 ? Object_Find(q.target) : nullptr;
  if (o == nullptr) return;
  for (CInstanceListNode* n = o->allInstances.first; n != nullptr;) {
    CInstanceListNode* next = n->next;
    if (!Query_Consider(n->instance, q)) return;
    n = next;
  }
}

bool Query_Excluded(const CInstance* i) { return (i->instFlags & InstanceRTree_ExclusionMask()) != 0; }

// During a rollback game managed instances have no tree entries, so a target that can take in a
// managed instance is answered from the lists: a managed object, every instance (-3), or an object
// with a managed instance among its descendants' (a managed child, or a managed instance changed
// into it).
bool Query_TargetNeedsWalk(int32_t target, const CObject* o) {
  if (!Rollback_GameRunning) return false;
  if (target == -3) return true;
  if (o == nullptr) return false;
  if ((o->flags & kObjectFlagManaged) != 0) return true;
  for (const CInstanceListNode* n = o->allInstances.first; n != nullptr; n = n->next) {
    if ((n->instance->instFlags & kInstanceManaged) != 0) return true;
  }
  return false;
}

void Query_InsertObjectInstances(CObject* o, bool needSprite) {
  for (CInstanceListNode* n = o->allInstances.first; n != nullptr; n = n->next) {
    CInstance* i = n->instance;
    if (Query_Excluded(i)) continue;
    if (needSprite && Instance_CollisionSprite(i) == nullptr) continue;
    InstanceRTree_InsertNow(i);
  }
}

// Whether to walk the lists or search the tree, filling the tree the first time a target needs it.
TreeChoice CollisionTree_Prepare(int32_t target) {
  if (target >= kFirstInstanceId) return TreeChoice::kWalk;
  CObject* o = target >= 0 ? Object_Find(target) : nullptr;
  if (Query_TargetNeedsWalk(target, o)) return TreeChoice::kWalk;
  if (target == -3) {
    if (!g_CollisionEveryObject) {
      g_CollisionEveryObject = true;
      Object_ForEach([](CObject* o) {
        if ((o->flags & (kObjectFlagInCollisionTree | kObjectFlagHasCollision)) != 0) return;
        o->flags |= kObjectFlagInCollisionTree;
        for (CInstanceListNode* n = o->ownInstances.first; n != nullptr; n = n->next) {
          CInstance* i = n->instance;
          if (!Query_Excluded(i) && Instance_CollisionSprite(i) != nullptr) InstanceRTree_InsertNow(i);
        }
      });
    }
    return TreeChoice::kTree;
  }
  if (o == nullptr || o->allInstances.count == 0) return TreeChoice::kNothing;
  if (o->allInstances.count < InstanceRTree_RootLevel(0) || o->allInstances.count < InstanceRTree_RootLevel(1)) return TreeChoice::kWalk;
  if ((o->flags & (kObjectFlagInCollisionTree | kObjectFlagHasCollision)) != 0 || g_CollisionEveryObject) return TreeChoice::kTree;
  o->MarkInCollisionTree();
  Query_InsertObjectInstances(o, false);
  return TreeChoice::kTree;
}

QueryContext Query_Begin(QueryShape shape, QnObjectBase* self, int32_t target, bool precise, bool notMe, CollisionHits* list) {
  QueryContext q;
  q.shape = shape;
  q.self = Query_Instance(self);
  q.target = target;
  q.precise = precise;
  q.notMe = notMe && q.self != nullptr;
  q.list = list;
  return q;
}

// Searches the space's tree over the box after flushing the moved instances.
void Query_Search(QueryContext& q, int32_t space, float minX, float minY, float maxX, float maxY) {
  InstanceRTree_FlushDirty();
  g_query = q;
  InstanceRTree_Search(space, minX, minY, maxX, maxY, Query_TreeVisit, &g_query);
  q = g_query;
}

// Self at (x, y) for a place test; what was there comes back with Query_PlaceEnd.
struct PlaceSave {
  float x, y;
  CollisionBox box;
  bool wasDirty;
};

PlaceSave Query_PlaceBegin(CInstance* self, float x, float y) {
  InstanceRTree_FlushDirty();
  self->PrepareCollision(true);
  PlaceSave saved{self->x, self->y, {self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom}, self->dirty_link.Linked()};
  self->SetPosition(x, y);
  self->ComputeBoundingBox(false);
  return saved;
}

void Query_PlaceEnd(CInstance* self, const PlaceSave& saved) {
  self->SetPosition(saved.x, saved.y);
  // The saved box is the box of that place: put back exactly, it is current again.
  self->bbox_left = saved.box.left, self->bbox_top = saved.box.top;
  self->bbox_right = saved.box.right, self->bbox_bottom = saved.box.bottom;
  self->instFlags &= ~kInstanceBoxDirty;
  // The tree entry was current before the test and the box is again: no flush needs to move it.
  if (!saved.wasDirty && self->dirty_link.Linked()) self->dirty_link.Unlink();
}

void Query_PlaceSearch(QueryContext& q, CInstance* self) {
  g_query = q;
  InstanceRTree_Search(self->GetCollisionSpace(), std::min(self->bbox_left, self->bbox_right), std::min(self->bbox_top, self->bbox_bottom),
                       std::max(self->bbox_left, self->bbox_right), std::max(self->bbox_top, self->bbox_bottom), Query_TreeVisit, &g_query);
  q = g_query;
}

// A shape query of an object's instances answered from the trees, as the walk over the object's
// list answers it: every tree is searched (the query has no collision space), over the shape's box
// widened by a pixel (a box's right and bottom edges reach further under the integer option than
// the tree's exact boxes), and the hits are put back into list order. The walk's first hit is then
// the first of them and its list the same list. Between an object change and its flush an instance
// is listed under its old object while its entry answers for the new one: the walk decides then.
struct ListOrderHits {
  QueryContext* q;
  CInstance* first;  // the hit first in list order
};

bool Query_ListOrderVisit(CInstance* candidate, void* context) {
  auto* c = static_cast<ListOrderHits*>(context);
  const QueryContext& q = *c->q;
  if (!Collision_MatchesTarget(candidate, q.target)) return true;
  if (q.notMe && candidate == q.self) return true;
  if (!candidate->IsLive() || !Query_Shape(candidate, q)) return true;
  if (q.list != nullptr) q.list->push_back(candidate);
  if (c->first == nullptr || candidate->object_list_order < c->first->object_list_order) c->first = candidate;
  return true;
}

bool Query_ObjectFromTrees(QueryContext& q, float minX, float minY, float maxX, float maxY) {
  if (q.target < 0 || q.target >= kFirstInstanceId || !Instance_ChangedList().empty()) return false;
  const TreeChoice choice = CollisionTree_Prepare(q.target);
  if (choice == TreeChoice::kNothing) return true;
  if (choice == TreeChoice::kWalk) return false;
  InstanceRTree_FlushDirty();
  ListOrderHits found{&q, nullptr};
  const size_t start = q.list != nullptr ? q.list->size() : 0;
  for (int32_t space = 0; space < kCollisionSpaceCount; ++space) {
    if (InstanceRTree_Entries(space) == 0) continue;
    InstanceRTree_Search(space, minX - 1.0f, minY - 1.0f, maxX + 1.0f, maxY + 1.0f, Query_ListOrderVisit, &found);
  }
  if (found.first == nullptr) return true;
  q.first = found.first;
  if (q.list != nullptr) {
    std::sort(q.list->begin() + static_cast<std::ptrdiff_t>(start), q.list->end(),
              [](const CInstance* a, const CInstance* b) { return a->object_list_order < b->object_list_order; });
  }
  return true;
}

}  // namespace

int32_t Instance_GetCollisionSpace(const QnObjectBase* self) {
  const CInstance* i = self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<const CInstance*>(self) : nullptr;
  return i != nullptr ? i->GetCollisionSpace() : 0;
}

bool Collision_MatchesTarget(const CInstance* instance, int32_t target) {
  if (target == -3) return true;
  if (target >= kFirstInstanceId) return instance->id == target;
  if (target < 0 || instance->object == nullptr) return false;
  return instance->object_index == target || Object_IsDescendantOf(instance->object, target);
}

CInstance* Command_CollisionPoint(QnObjectBase* self, float x, float y, int32_t target, bool precise, bool notMe, CollisionHits* list) {
  if (CurrentRoom == nullptr) return nullptr;
  QueryContext q = Query_Begin(QueryShape::kPoint, self, target, precise, notMe, list);
  q.x1 = x, q.y1 = y;
  Query_Walk(q);
  return q.first;
}

CInstance* Command_CollisionCircle(QnObjectBase* self, float x1, float y1, float x2, float y2, int32_t target, bool precise, bool notMe,
                                   CollisionHits* list) {
  if (CurrentRoom == nullptr) return nullptr;
  QueryContext q = Query_Begin(QueryShape::kEllipse, self, target, precise, notMe, list);
  q.x1 = x1, q.y1 = y1, q.x2 = x2, q.y2 = y2;
  if (!Query_ObjectFromTrees(q, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2))) Query_Walk(q);
  return q.first;
}

CInstance* Command_CollisionRectangle(QnObjectBase* self, float x1, float y1, float x2, float y2, int32_t space, int32_t target,
                                      bool precise, bool notMe, CollisionHits* list) {
  if (CurrentRoom == nullptr) return nullptr;
  QueryContext q = Query_Begin(QueryShape::kRect, self, target, precise, notMe, list);
  q.x1 = x1, q.y1 = y1, q.x2 = x2, q.y2 = y2;
  const TreeChoice choice = CollisionTree_Prepare(target);
  if (choice == TreeChoice::kNothing) return nullptr;
  if (choice == TreeChoice::kTree) {
    if (q.notMe && q.self->id == target) return nullptr;
    Query_Search(q, space, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    return q.first;
  }
  q.hasSpace = true, q.space = space;
  Query_Walk(q);
  return q.first;
}

CInstance* Command_CollisionLine(QnObjectBase* self, float x1, float y1, float x2, float y2, int32_t space, int32_t target, bool precise,
                                 bool notMe, CollisionHits* list) {
  if (CurrentRoom == nullptr) return nullptr;
  QueryContext q = Query_Begin(QueryShape::kLine, self, target, precise, notMe, list);
  q.x1 = x1, q.y1 = y1, q.x2 = x2, q.y2 = y2;
  const TreeChoice choice = CollisionTree_Prepare(target);
  if (choice == TreeChoice::kNothing) return nullptr;
  if (choice == TreeChoice::kTree) {
    // The segment's box holds every entry the segment meets; the shape test decides exactly.
    Query_Search(q, space, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    return q.first;
  }
  q.hasSpace = true, q.space = space;
  Query_Walk(q);
  return q.first;
}

CInstance* Command_InstancePosition(float x, float y, int32_t space, int32_t target, CollisionHits* list) {
  if (CurrentRoom == nullptr) return nullptr;
  QueryContext q = Query_Begin(QueryShape::kPoint, nullptr, target, true, false, list);
  q.x1 = x, q.y1 = y;
  q.hasSpace = true, q.space = space;
  Query_Walk(q);
  return q.first;
}

bool Command_PositionOccupied(float x, float y, int32_t space, int32_t target) {
  return Command_InstancePosition(x, y, space, target, nullptr) != nullptr;
}

CInstance* Command_InstancePlace(QnObjectBase* selfObject, float x, float y, int32_t target, CollisionHits* list) {
  if (CurrentRoom == nullptr) return nullptr;
  CInstance* self = Query_Instance(selfObject);
  if (self == nullptr) {
    Error_Show("current self is not an instance");
    return nullptr;
  }
  const TreeChoice choice = CollisionTree_Prepare(target);
  if (choice == TreeChoice::kNothing) return nullptr;
  QueryContext q = Query_Begin(QueryShape::kPlace, self, target, false, false, list);
  const PlaceSave saved = Query_PlaceBegin(self, x, y);
  if (choice == TreeChoice::kTree) {
    Query_PlaceSearch(q, self);
  } else {
    q.notMe = true;
    q.hasSpace = true, q.space = self->GetCollisionSpace();
    Query_Walk(q);
  }
  Query_PlaceEnd(self, saved);
  return q.first;
}

bool Command_PlaceMeeting(QnObjectBase* self, int32_t target, float x, float y) {
  if (Query_Instance(self) == nullptr) {
    Error_Show("current self is not an instance");
    return false;
  }
  return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Instance_PlaceEmpty(QnObjectBase* selfObject, float x, float y, int32_t target) {
  if (CurrentRoom == nullptr) return true;
  CInstance* self = Query_Instance(selfObject);
  if (self == nullptr) {
    Error_Show("current self is not an instance");
    return true;
  }
  const TreeChoice choice = CollisionTree_Prepare(target);
  if (choice == TreeChoice::kNothing) return true;
  QueryContext q = Query_Begin(QueryShape::kPlace, self, target, false, true, nullptr);
  const PlaceSave saved = Query_PlaceBegin(self, x, y);
  if (choice == TreeChoice::kTree) {
    Query_PlaceSearch(q, self);
  } else {
    q.hasSpace = true, q.space = self->GetCollisionSpace();
    Query_Walk(q);
  }
  Query_PlaceEnd(self, saved);
  return q.first == nullptr;
}

bool Instance_PlaceFree(QnObjectBase* selfObject, float x, float y) {
  CInstance* self = Query_Instance(selfObject);
  if (self == nullptr) {
    Error_Show("current self is not an instance");
    return true;
  }
  if (CurrentRoom == nullptr) return true;
  QueryContext q = Query_Begin(QueryShape::kPlaceSolid, self, -3, false, true, nullptr);
  const PlaceSave saved = Query_PlaceBegin(self, x, y);
  if (Rollback_GameRunning) {
    // Managed solids have no tree entries during a rollback game.
    q.hasSpace = true, q.space = self->GetCollisionSpace();
    Query_Walk(q);
  } else {
    Query_PlaceSearch(q, self);
  }
  Query_PlaceEnd(self, saved);
  return q.first == nullptr;
}

namespace {

// The nearest or furthest instance of an object from the trees, once they hold every instance of
// its lists: the first such query puts them all in, and a flush that meets one of them without an
// entry (a spriteless instance made since) hands the question back to the walk until the next
// query puts it in. Between an object change and its flush, during rollback play and for objects
// with fewer instances than the trees are high the walk answers. The answer is the walk's: the
// same measure, and among equal distances the instance first in the object's list.
bool Query_ExtremeFromTrees(float x, float y, int32_t target, bool nearest, CInstance** out) {
  if (target < 0 || !Instance_ChangedList().empty()) return false;
  CObject* o = Object_Find(target);
  if (o == nullptr || CollisionTree_Prepare(target) != TreeChoice::kTree) return false;
  if (!o->collisionTreeHoldsAll) {
    Query_InsertObjectInstances(o, false);
    o->collisionTreeHoldsAll = true;
  }
  InstanceRTree_FlushDirty();
  // A flush refused under a walking search leaves positions unnoted.
  if (!o->collisionTreeHoldsAll || !InstanceRTree_DirtyList().Empty()) return false;
  *out = InstanceRTree_Extreme(x, y, nearest, target);
  return true;
}

// Nearest starts from the largest finite distance and takes only a strictly nearer instance,
// furthest from -1 and only a strictly further one: among equal distances the first in list order.
CInstance* Query_Extreme(float x, float y, int32_t target, bool nearest) {
  if (CurrentRoom == nullptr || target >= kFirstInstanceId) return nullptr;
  CInstance* best = nullptr;
  if (Query_ExtremeFromTrees(x, y, target, nearest, &best)) return best;
  float bestD = nearest ? FLT_MAX : -1.0f;
  auto consider = [&](CInstance* i) {
    if (!i->IsLive()) return;
    const float d = Collision_SquaredDistance(i, x, y);
    if (nearest ? d < bestD : d > bestD) best = i, bestD = d;
  };
  if (target == -3) {
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) consider(i);
    return best;
  }
  CObject* o = target >= 0 ? Object_Find(target) : nullptr;
  if (o == nullptr) return nullptr;
  for (CInstanceListNode* n = o->allInstances.first; n != nullptr; n = n->next) consider(n->instance);
  return best;
}

bool Query_IsOrDescends(const CObject* o, int32_t target) {
  return o != nullptr && (o->objectIndex == target || Object_IsDescendantOf(o, target));
}

}  // namespace

CInstance* Command_InstanceNearest(float x, float y, int32_t target) {
  return Query_Extreme(x, y, target, true);
}

CInstance* Command_InstanceFurthest(float x, float y, int32_t target) {
  return Query_Extreme(x, y, target, false);
}

int32_t Command_InstanceNumber(int32_t target) {
  if (CurrentRoom == nullptr) return 0;
  int32_t n = 0;
  if (target == -3) {
    for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) n += i->IsLive() ? 1 : 0;
    return n;
  }
  if (target >= kFirstInstanceId) {
    const CInstance* i = InstanceIdMap_Find(target);
    return i != nullptr && i->IsLive() ? 1 : 0;
  }
  CObject* o = target >= 0 ? Object_Find(target) : nullptr;
  if (o == nullptr) return 0;
  for (CInstanceListNode* node = o->allInstances.first; node != nullptr; node = node->next) {
    const CInstance* i = node->instance;
    if (i->IsLive() && (i->instFlags & kInstanceObjectChanged) == 0) ++n;
  }
  for (const CInstance* i : Instance_ChangedList()) {
    if (i->IsLive() && Query_IsOrDescends(i->object, target)) ++n;
  }
  for (const CInstance* i : Instance_PendingActivation()) {
    if (i->IsLive() && (i->instFlags & kInstanceParked) != 0 && Query_IsOrDescends(i->object, target)) ++n;
  }
  return n;
}
