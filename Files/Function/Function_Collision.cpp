// Function_Collision: the collision, place and position built-ins, move_and_collide, the distance
// and geometry predicates, and the instance look-up built-ins (see the header).
#include "Files/Function/Function_Collision.h"

#include <algorithm>
#include <string>
#include <cmath>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Object/Tilemap_Collision.h"
#include "Files/Function/Function_Random.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Run/Run_CommandCollision.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Tables.h"

namespace {

// Half the square root of 2. A step of one unit forward and one sideways is sqrt(2) long; scaled
// by this it is one unit again. move_and_collide uses it for its sidestep.
constexpr float kHalfRoot2 = 0.70710677f;
// The answer of distance_to_object when no other live instance is found. It is also a ceiling,
// since the search keeps the smaller of this and what it measures.
constexpr double kNoDistance = 1000000.0;
// How far a coordinate may lie from a grid line and still count as snapped in place_snapped.
constexpr double kSnapSlack = 0.001;
constexpr int32_t kDefaultIterations = 4;
// Used when the caller gives Coll_Target no built-in name to put in front of the message.
constexpr const char* kGenericHandleMessage = "Collision test being called with handle that isn't a tilemap, instance or object %d\n";

// Fixed-arity bodies read their arguments through a padded copy, so that a call with fewer
// arguments reads undefined (reported by the getters) instead of past the caller's array.
constexpr int kCollMaxArgs = 10;
// Declared in the built-in's own frame, since the argument pointer may refer to it until the
// built-in returns. The needed count must not exceed the slots; rectangle_in_triangle uses all
// ten.
struct CollArgs {
  RValue slots[kCollMaxArgs];
};

// Returns the caller's array when it is long enough, else fills the pad. A collision_point call
// with three arguments gets slots 0 to 2 copied and slots 3 and 4 undefined. argc itself is not
// changed, so bodies can still use it to test for optional arguments.
RValue* Coll_Args(RValue* args, int argc, int need, CollArgs* pad) {
  if (argc >= need) return args;
  for (int i = 0; i < need; ++i) {
    if (i < argc) {
      RValue_CopyBits(&pad->slots[i], &args[i]);
    } else {
      pad->slots[i].v64 = 0;
      pad->slots[i].flags = 0;
      pad->slots[i].kind = VALUE_UNDEFINED;
    }
  }
  return pad->slots;
}

// References and objects do not count as numbers. The place built-ins rely on this to treat -1 and
// -2 as self and other in plain numbers only.
bool Coll_IsNumber(const RValue* v) {
  const int32_t k = RValue_Kind(v);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}


// One target of a collision query: a tilemap (its element id) or an instance target.
struct QueryTarget {
  bool tilemap;
  // A tilemap's element id when the flag is set; otherwise an object index, an instance id or a
  // special negative number.
  int32_t value;
};

// The targets of one query in the order they are tried: an array argument lists several, any
// other argument is one, which is held without an allocation (most queries name one target).
struct QueryTargets {
  QueryTarget one{};
  bool single = false;
  std::vector<QueryTarget> many;

  // The pointers are worked out at each call and not stored, so a QueryTargets that was returned
  // or placed in MoveState still points at its own `one`.
  const QueryTarget* begin() const { return single ? &one : many.data(); }
  const QueryTarget* end() const { return single ? &one + 1 : many.data() + many.size(); }
  // True for an empty array argument, which makes a query with no targets and thus no hit.
  bool empty() const { return begin() == end(); }
  // Needs at least one target; Coll_PlaceTargets checks empty() before calling it.
  QueryTarget& front() { return single ? one : many.front(); }
};

// The kind is tested before the cast, since self can also be an object that is no instance. Null
// then tells the caller that there is no instance to work with.
CInstance* Coll_Self(QnObjectBase* self) {
  return self != nullptr && self->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// The old value is freed before being overwritten. Type and id are packed together into v64, which
// is why Move_Append can compare two hits by that one word.
void Coll_SetInstance(RValue& result, int32_t id) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeInstance, id);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// No hit is still answered as an instance reference, holding the no-one id.
void Coll_SetHit(RValue& result, const CInstance* hit) { Coll_SetInstance(result, hit != nullptr ? hit->id : kNoOneInstance); }

void Coll_SetTilemap(RValue& result, int32_t id) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeTilemap, id);
  result.flags = 0;
  result.kind = VALUE_REF;
}

void Coll_SetReal(RValue& result, double d) {
  RValue_Free(&result);
  RValue_SetReal(&result, d);
}

void Coll_SetBool(RValue& result, bool b) {
  RValue_Free(&result);
  RValue_InitBool(&result, b ? 1 : 0);
  result.flags = 0;
}

// A plain element or argument as a target: references by their low word, the rest as integers.
QueryTarget Coll_Target(const RValue* v, const char* name) {
  // A reference states its type, so a tilemap can be told from an instance; a plain number cannot
  // name a tilemap and is taken as an object or instance.
  if (RValue_Kind(v) == VALUE_REF) {
    const int32_t type = RefValue_TypeOf(v->v64);
    const int32_t index = RefValue_IndexOf(v->v64);
    if (type == kRefTypeTilemap) return {true, index};
    if (type != kRefTypeObject && type != kRefTypeInstance) {
      if (name != nullptr) {
        // The name is joined into the format text, and the %d after it is filled with the
        // reference's type number.
        std::string format = std::string(name) + " being called with handle that isn't a tilemap, instance or object %d\n";
        Error_Show(format.c_str(), type);
      } else {
        Error_Show(kGenericHandleMessage, type);
      }
    }
    return {false, index};
  }
  // An instance passed as an object, such as a script's self, is reduced to its id, so that the
  // queries handle one form.
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_INSTANCE) {
    return {false, static_cast<CInstance*>(v->pObj)->id};
  }
  return {false, RValue_ToInt32(v)};
}

// The target argument: an array lists targets tried in order.
QueryTargets Coll_Targets(RValue* args, int n, const char* name) {
  QueryTargets list;
  RValue* v = &args[n];
  if (RValue_Kind(v) == VALUE_ARRAY && v->pRefArray != nullptr) {
    // The order of the array is kept. It decides which target wins in the forms that stop at their
    // first hit.
    for (int32_t i = 0; i < v->pRefArray->length; ++i) list.many.push_back(Coll_Target(&v->pRefArray->items[i], name));
    return list;
  }
  list.one = Coll_Target(v, name);
  // Marks `one` as the target in use; without it begin() and end() would look at the empty vector.
  list.single = true;
  return list;
}

// -1 and -2 become self's and other's ids.
int32_t Coll_SelfOther(int32_t target, QnObjectBase* self, QnObjectBase* other) {
  // When self is not an instance, -1 is passed on unchanged, and likewise -2 for other.
  if (target == -1 && Coll_Self(self) != nullptr) return Coll_Self(self)->id;
  if (target == -2 && Coll_Self(other) != nullptr) return Coll_Self(other)->id;
  return target;
}

// A hit gathered for a list result: an instance or a tilemap, and its distance key once the list
// is ordered.
struct ListHit {
  // Null marks the entry as a tilemap; the tilemap field has a meaning only then.
  CInstance* instance;
  int32_t tilemap;
  // A squared distance, filled in by Coll_FillList when an ordered result is asked for.
  double key = 0.0;
};

// A list for one query's hits, kept from call to call so that a query allocates nothing once its
// list has grown. Queries run no script code, so none borrows it while another holds it; one that
// did would get a list of its own. Main thread only, as every collision query.
template <typename T>
class ScratchList {
 public:
  // Takes the spare list and leaves null in its place, so a second holder alive at the same time
  // sees null and allocates its own.
  ScratchList() {
    std::vector<T>*& spare = Spare();
    if (spare == nullptr) {
      list_ = new std::vector<T>;
    } else {
      list_ = spare;
      spare = nullptr;
    }
  }
  // The first holder to finish puts its list back as the spare, and one that then finds the place
  // taken deletes its own. With two nested holders the inner list becomes the spare and the outer
  // one is deleted.
  ~ScratchList() {
    std::vector<T>*& spare = Spare();
    if (spare == nullptr) {
      // Handed back empty: no instance of the query, nor of a game that has ended since, is held.
      list_->clear();
      spare = list_;
    } else {
      delete list_;
    }
  }
  // A copy would hold the same vector, and both holders would then hand it back or delete it.
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;

  std::vector<T>& operator*() const { return *list_; }
  std::vector<T>* operator->() const { return list_; }

 private:
  // Each element type has a spare of its own, so a list of hits and a list of instances can be
  // borrowed together. The reference lets the constructor and destructor replace the stored
  // pointer.
  static std::vector<T>*& Spare() {
    static std::vector<T>* spare = nullptr;
    return spare;
  }
  std::vector<T>* list_;
};

// Measures from the tilemap element's own position, not from the cell that was hit. An element
// that is gone, is no tilemap or has no cells gives 0 and so sorts to the front.
double Coll_TilemapDistance(int32_t id, double x, double y) {
  const CLayerElement* found = CLayerManager::GetElementFromID(CurrentRoom, id);
  if (found == nullptr || found->type != kLayerElementTilemap) return 0.0;
  const auto* e = static_cast<const CLayerTilemapElement*>(found);
  if (e->cells == nullptr) return 0.0;
  const double dx = e->x - x, dy = e->y - y;
  return dx * dx + dy * dy;
}

// Appends the hits to the ds_list (ordered by squared distance from the reference point when
// asked) and answers their count.
void Coll_FillList(RValue& result, CDS_List* list, std::vector<ListHit>& hits, bool ordered, double rx, double ry) {
  // Unordered results skip the keys and stay in the order of targets and of hits within each
  // target.
  if (ordered) {
    for (ListHit& h : hits) {
      if (h.instance == nullptr) {
        h.key = Coll_TilemapDistance(h.tilemap, rx, ry);
      } else {
        const double dx = h.instance->x - rx, dy = h.instance->y - ry;
        // The root is left out because it would not change the order: distances 3 and 4 compare
        // the same way as 9 and 16.
        h.key = dx * dx + dy * dy;
      }
    }
    // Stable: equal distances keep the order the hits were found in. A short list is sorted in
    // place, without the merge's buffer.
    constexpr size_t kInPlaceSort = 32;
    if (hits.size() <= kInPlaceSort) {
      for (size_t i = 1; i < hits.size(); ++i) {
        const ListHit h = hits[i];
        size_t j = i;
        // Insertion sort: larger keys shift up until the place for h is found. The strict
        // comparison stops at an equal key, so with keys 9, 4, 4 the two fours end up in front in
        // their original order.
        for (; j > 0 && h.key < hits[j - 1].key; --j) hits[j] = hits[j - 1];
        hits[j] = h;
      }
    } else {
      std::stable_sort(hits.begin(), hits.end(), [](const ListHit& a, const ListHit& b) { return a.key < b.key; });
    }
  }
  for (const ListHit& h : hits) {
    // List entries are typed references, so a script can tell an instance from a tilemap.
    RValue v;
    v.flags = 0;
    v.kind = VALUE_REF;
    v.v64 = h.instance != nullptr ? RefValue_Make(kRefTypeInstance, h.instance->id) : RefValue_Make(kRefTypeTilemap, h.tilemap);
    list->Add(&v);
  }
  // The answer counts the hits of this query. The list is appended to and not cleared, so it may
  // hold more entries than that.
  Coll_SetReal(result, static_cast<double>(hits.size()));
}

// Adds one target's hits to those of the targets before it. A target's own hits name each instance
// once; only a later target's can repeat an earlier's.
void Coll_AddHits(std::vector<ListHit>* hits, const CollisionHits& found) {
  // Taken before the loop starts to add. For the first target with hits, the search for
  // duplicates, which grows with the square of the count, is skipped.
  const bool first = hits->empty();
  for (CInstance* i : found) {
    // An instance that matches both an object and a later target, such as its own id, is kept
    // once, at its earlier place. Tilemap entries have a null instance and do not match.
    if (first || std::none_of(hits->begin(), hits->end(), [i](const ListHit& h) { return h.instance == i; })) hits->push_back({i, 0});
  }
}

enum class Shape { kPoint, kRect, kEllipse, kLine };

// A point uses x1 and y1, an ellipse is given by its bounding box, and a line runs from the first
// corner to the second. The callers fill in only shape and coordinates; Coll_Query sets the other
// three fields.
struct ShapeQuery {
  Shape shape;
  float x1, y1, x2, y2;
  bool precise;
  bool notMe;
  int32_t space;
};

// One target of a shape query: the first hit (list null) or every hit into hits.
bool Coll_RunShape(QnObjectBase* self, const ShapeQuery& q, const QueryTarget& t, std::vector<ListHit>* hits, RValue* first) {
  if (t.tilemap) {
    TilemapHits th;
    TilemapHits* out = hits != nullptr ? &th : nullptr;
    bool hit = false;
    switch (q.shape) {
      case Shape::kPoint: hit = Tilemap_PointPlace(q.x1, q.y1, t.value, out); break;
      case Shape::kRect: hit = Tilemap_CollisionRect(q.x1, q.y1, q.x2, q.y2, t.value, out, q.precise); break;
      case Shape::kEllipse: hit = Tilemap_CollisionEllipse(q.x1, q.y1, q.x2, q.y2, t.value, out, q.precise); break;
      case Shape::kLine: hit = Tilemap_CollisionLine(q.x1, q.y1, q.x2, q.y2, t.value, out, q.precise); break;
    }
    // A tilemap enters the list once, whatever number of its cells the shape touches.
    if (hit && hits != nullptr) hits->push_back({nullptr, t.value});
    if (hit && first != nullptr) Coll_SetTilemap(*first, t.value);
    return hit;
  }
  ScratchList<CInstance*> found;
  // A null list asks the command for its first hit alone; otherwise it gathers all hits into the
  // scratch list.
  CollisionHits* out = hits != nullptr ? &*found : nullptr;
  CInstance* hit = nullptr;
  switch (q.shape) {
    case Shape::kPoint: hit = Command_CollisionPoint(self, q.x1, q.y1, t.value, q.precise, q.notMe, out); break;
    // The collision space is passed on for rectangles and lines; the point and ellipse commands
    // receive self but no space.
    case Shape::kRect: hit = Command_CollisionRectangle(self, q.x1, q.y1, q.x2, q.y2, q.space, t.value, q.precise, q.notMe, out); break;
    case Shape::kEllipse: hit = Command_CollisionCircle(self, q.x1, q.y1, q.x2, q.y2, t.value, q.precise, q.notMe, out); break;
    case Shape::kLine: hit = Command_CollisionLine(self, q.x1, q.y1, q.x2, q.y2, q.space, t.value, q.precise, q.notMe, out); break;
  }
  // Goes through Coll_AddHits and not straight into the list, because an earlier target may have
  // found the same instances.
  if (hits != nullptr) Coll_AddHits(hits, *found);
  if (hit != nullptr && first != nullptr) Coll_SetHit(*first, hit);
  return hit != nullptr;
}

// The shared body of the collision_* built-ins and their list forms. `at` is the index of the
// target argument; precise and not-me follow it; the list forms add list and ordered.
void Coll_Query(RValue& result, QnObjectBase* self, RValue* args, int at, ShapeQuery q, bool listForm, const char* name, double rx,
                double ry) {
  // Arguments are placed relative to the target. For collision_rectangle_list `at` is 4, so
  // precise is 5, not-me 6, the list 7 and ordered 8, which makes the nine arguments its built-in
  // asks for.
  q.precise = QnGetBool(args, at + 1);
  // Leaving out self means something only when self is an instance, so the flag is dropped
  // otherwise.
  q.notMe = QnGetBool(args, at + 2) && Coll_Self(self) != nullptr;
  q.space = Instance_GetCollisionSpace(self);
  const QueryTargets targets = Coll_Targets(args, at, name);
  if (listForm) {
    CDS_List* list = GetDsList(QnGetInt32(args, at + 3));
    // With an unknown list id no shape is tested and the result is not written.
    if (list == nullptr) return;
    const bool ordered = QnGetBool(args, at + 4);
    ScratchList<ListHit> hits;
    // The list form runs through all targets, where the single form below stops at the first that
    // is hit.
    for (const QueryTarget& t : targets) Coll_RunShape(self, q, t, &*hits, nullptr);
    Coll_FillList(result, list, *hits, ordered, rx, ry);
    return;
  }
  // Written before the search, so a query that hits nothing already has its answer.
  Coll_SetInstance(result, kNoOneInstance);
  for (const QueryTarget& t : targets) {
    if (Coll_RunShape(self, q, t, nullptr, &result)) return;
  }
}

// The place test: self at (x, y) against each target in turn; the first hit's id (tilemaps as
// their references) or no hit.
bool Coll_PlaceTarget(QnObjectBase* self, float x, float y, const QueryTargets& targets, RValue* hitOut) {
  for (const QueryTarget& t : targets) {
    if (t.tilemap) {
      // A tilemap is tested against self's own shape. Without an instance there is none, and the
      // target is passed over as not hit.
      CInstance* me = Coll_Self(self);
      if (me != nullptr && Tilemap_InstancePlace(me, x, y, t.value, nullptr, true)) {
        if (hitOut != nullptr) Coll_SetTilemap(*hitOut, t.value);
        return true;
      }
      continue;
    }
    if (CInstance* hit = Command_InstancePlace(self, x, y, t.value, nullptr)) {
      // place_meeting and place_empty pass null because they need only yes or no; instance_place
      // and move_and_collide want the hit itself.
      if (hitOut != nullptr) Coll_SetHit(*hitOut, hit);
      return true;
    }
  }
  return false;
}

// Targets where -1 and -2 stand for self and other when the argument is a plain number.
QueryTargets Coll_PlaceTargets(RValue* args, int n, QnObjectBase* self, QnObjectBase* other, const char* name) {
  QueryTargets targets = Coll_Targets(args, n, name);
  // A number yields exactly one target, so changing the front one is enough. A -1 or -2 inside an
  // array is not replaced here.
  if (Coll_IsNumber(&args[n]) && !targets.empty()) targets.front().value = Coll_SelfOther(targets.front().value, self, other);
  return targets;
}

bool Coll_RequireSelf(QnObjectBase* self, const char* message) {
  if (Coll_Self(self) != nullptr) return true;
  // The message is passed as an argument to "%s", so a percent sign in it would be printed and not
  // read as a format.
  Error_Show("%s", message);
  return false;
}

}  // namespace

// ---- Collision queries ---------------------------------------------------------------------------------

void F_CollisionPoint(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 5, &pad_);
  (void)self, (void)other;
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1);
  // A point is stored as a box whose corners coincide. The two false values and the 0 are
  // placeholders that Coll_Query overwrites.
  Coll_Query(result, self, args, 2, {Shape::kPoint, x, y, x, y, false, false, 0}, false, "collision_point", x, y);
}

void F_CollisionPointList(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  // Two more than collision_point needs: the list and the ordered flag.
  args = Coll_Args(args, argc, 7, &pad_);
  (void)self, (void)other;
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1);
  Coll_Query(result, self, args, 2, {Shape::kPoint, x, y, x, y, false, false, 0}, true, "collision_point_list", x, y);
}

namespace {
// Shared by rectangle, ellipse and line. Four coordinates come first, so the target is argument 4.
void Coll_Box(RValue& result, QnObjectBase* self, RValue* args, Shape shape, bool listForm, const char* name) {
  const float x1 = QnGetFloat(args, 0), y1 = QnGetFloat(args, 1), x2 = QnGetFloat(args, 2), y2 = QnGetFloat(args, 3);
  // The point that an ordered list measures from: the start of a line, the centre of a box. For x
  // from 10 to 30 a line uses 10 and a rectangle 20. The order of a line's ends therefore matters
  // to the result.
  const double rx = shape == Shape::kLine ? x1 : (static_cast<double>(x1) + x2) / 2.0;
  const double ry = shape == Shape::kLine ? y1 : (static_cast<double>(y1) + y2) / 2.0;
  Coll_Query(result, self, args, 4, {shape, x1, y1, x2, y2, false, false, 0}, listForm, name, rx, ry);
}

// Turns centre and radius into the bounding box of an ellipse: x = 50 and r = 10 span 40 to 60.
// Lists are ordered from the centre given, and the target is argument 3.
void Coll_Circle(RValue& result, QnObjectBase* self, RValue* args, bool listForm) {
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1), r = QnGetFloat(args, 2);
  Coll_Query(result, self, args, 3, {Shape::kEllipse, x - r, y - r, x + r, y + r, false, false, 0}, listForm, nullptr, x, y);
}
}  // namespace

void F_CollisionRectangle(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  // Seven arguments: four coordinates, the target, precise and not-me. The list form adds two.
  a = Coll_Args(a, argc, 7, &pad_);
  (void)s, (void)other; Coll_Box(r, s, a, Shape::kRect, false, "collision_rectangle"); }
void F_CollisionRectangleList(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 9, &pad_);
  (void)s, (void)other; Coll_Box(r, s, a, Shape::kRect, true, "collision_rectangle_list"); }
void F_CollisionEllipse(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  // The ellipse forms pass no name, so a wrong handle is reported with the generic message.
  a = Coll_Args(a, argc, 7, &pad_);
  (void)s, (void)other; Coll_Box(r, s, a, Shape::kEllipse, false, nullptr); }
void F_CollisionEllipseList(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 9, &pad_);
  (void)s, (void)other; Coll_Box(r, s, a, Shape::kEllipse, true, nullptr); }
void F_CollisionLine(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 7, &pad_);
  (void)s, (void)other; Coll_Box(r, s, a, Shape::kLine, false, "collision_line"); }
void F_CollisionLineList(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 9, &pad_);
  (void)s, (void)other; Coll_Box(r, s, a, Shape::kLine, true, "collision_line_list"); }
void F_CollisionCircle(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  // One fewer than the box shapes, as a circle is given by three numbers and not four.
  a = Coll_Args(a, argc, 6, &pad_);
  (void)s, (void)other; Coll_Circle(r, s, a, false); }
void F_CollisionCircleList(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 8, &pad_);
  (void)s, (void)other; Coll_Circle(r, s, a, true); }

// ---- Place and position --------------------------------------------------------------------------------

void F_PlaceFree(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)self, (void)other;
  Coll_SetBool(result, Instance_PlaceFree(self, QnGetFloat(args, 0), QnGetFloat(args, 1)));
}

void F_PlaceEmpty(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)self, (void)other;
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1);
  // Tests the caller's argc, which the padding leaves alone, to choose between the form without a
  // target and the one with it.
  if (argc < 3) {
    Coll_SetBool(result, Instance_PlaceEmpty(self, x, y, -3));
    return;
  }
  if (!Coll_RequireSelf(self, "current self is not an instance")) {
    // Without an instance the place counts as empty, matching place_meeting, which answers false
    // in the same case.
    Coll_SetBool(result, true);
    return;
  }
  // With a target this is the exact opposite of place_meeting: same targets, same test, negated.
  Coll_SetBool(result, !Coll_PlaceTarget(self, x, y, Coll_PlaceTargets(args, 2, self, other, nullptr), nullptr));
}

void F_PlaceMeeting(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 3, &pad_);
  (void)self, (void)other;
  // Checked here so that the script gets a report. Coll_PlaceTarget itself would quietly pass over
  // tilemaps when self is no instance.
  if (!Coll_RequireSelf(self, "current self is not an instance")) {
    Coll_SetBool(result, false);
    return;
  }
  Coll_SetBool(result, Coll_PlaceTarget(self, QnGetFloat(args, 0), QnGetFloat(args, 1), Coll_PlaceTargets(args, 2, self, other, nullptr), nullptr));
}

void F_PlaceSnapped(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)self, (void)other;
  CInstance* me = Coll_Self(self);
  if (me == nullptr) {
    Error_Show("place_snapped() can only be called from an instance\n");
    return;
  }
  const double hs = QnGetReal(args, 0), vs = QnGetReal(args, 1);
  bool snapped = true;
  // Compares with the nearest grid line on either side, so with a step of 32 both 31.9995 and
  // 32.0005 are snapped while 33 is not. A step of 0 or less leaves that axis out, which also
  // avoids dividing by 0.
  if (hs > 0.0) snapped = snapped && std::fabs(me->x - hs * std::round(me->x / hs)) < kSnapSlack;
  if (vs > 0.0) snapped = snapped && std::fabs(me->y - vs * std::round(me->y / vs)) < kSnapSlack;
  Coll_SetBool(result, snapped);
}

void F_InstancePlace(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 3, &pad_);
  (void)self, (void)other;
  // Written before the instance check, so the call answers no one both when self is unsuitable and
  // when nothing is hit.
  Coll_SetInstance(result, kNoOneInstance);
  if (!Coll_RequireSelf(self, "current self is not an instance")) return;
  Coll_PlaceTarget(self, QnGetFloat(args, 0), QnGetFloat(args, 1), Coll_PlaceTargets(args, 2, self, other, nullptr), &result);
}

void F_InstancePlaceList(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 5, &pad_);
  (void)self, (void)other;
  CInstance* me = Coll_Self(self);
  if (me == nullptr) {
    Error_Show("current self is not an instance");
    return;
  }
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1);
  // Uses Coll_Targets, so -1 and -2 go on to the command as they are.
  const QueryTargets targets = Coll_Targets(args, 2, "instance_place_list");
  CDS_List* list = GetDsList(QnGetInt32(args, 3));
  if (list == nullptr) return;
  ScratchList<ListHit> hits;
  ScratchList<CInstance*> found;
  for (const QueryTarget& t : targets) {
    if (t.tilemap) {
      if (Tilemap_InstancePlace(me, x, y, t.value, nullptr, true)) hits->push_back({nullptr, t.value});
      continue;
    }
    // The scratch list is shared by the turns of this loop. Without the clear, a target would
    // bring the earlier targets' hits along again.
    found->clear();
    Command_InstancePlace(self, x, y, t.value, &*found);
    Coll_AddHits(&*hits, *found);
  }
  // Ordered by distance from the tested place (x, y), not from where self stands now.
  Coll_FillList(result, list, *hits, QnGetBool(args, 4), x, y);
}

namespace {
// instance_position and its list form: instances of self's space containing the point, or tilemaps.
void Coll_Position(RValue& result, QnObjectBase* self, RValue* args, bool listForm, const char* name) {
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1);
  const QueryTargets targets = Coll_Targets(args, 2, name);
  // Read once, since all targets are searched in self's space.
  const int32_t space = Instance_GetCollisionSpace(self);
  if (!listForm) {
    Coll_SetInstance(result, kNoOneInstance);
    for (const QueryTarget& t : targets) {
      if (t.tilemap) {
        // The first target hit ends the search, so the order of an array argument decides the
        // answer.
        if (Tilemap_PointPlace(x, y, t.value, nullptr)) return Coll_SetTilemap(result, t.value);
        continue;
      }
      if (CInstance* hit = Command_InstancePosition(x, y, space, t.value, nullptr)) return Coll_SetHit(result, hit);
    }
    return;
  }
  CDS_List* list = GetDsList(QnGetInt32(args, 3));
  if (list == nullptr) return;
  ScratchList<ListHit> hits;
  ScratchList<CInstance*> found;
  for (const QueryTarget& t : targets) {
    if (t.tilemap) {
      if (Tilemap_PointPlace(x, y, t.value, nullptr)) hits->push_back({nullptr, t.value});
      continue;
    }
    found->clear();
    Command_InstancePosition(x, y, space, t.value, &*found);
    // Added without the search for duplicates that Coll_AddHits makes, so an instance matching two
    // targets is listed for each of them.
    for (CInstance* i : *found) hits->push_back({i, 0});
  }
  Coll_FillList(result, list, *hits, QnGetBool(args, 4), x, y);
}
}  // namespace

void F_InstancePosition(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 3, &pad_);
  (void)s, (void)other; Coll_Position(r, s, a, false, "instance_position"); }
void F_InstancePositionList(RValue& r, QnObjectBase* s, QnObjectBase* other, int argc, RValue* a) {
  CollArgs pad_;
  a = Coll_Args(a, argc, 5, &pad_);
  (void)s, (void)other; Coll_Position(r, s, a, true, "instance_position_list"); }

void F_PositionEmpty(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)self, (void)other;
  // The command tells whether something occupies the point in self's space, and the answer is its
  // opposite.
  Coll_SetBool(result, !Command_PositionOccupied(QnGetFloat(args, 0), QnGetFloat(args, 1), Instance_GetCollisionSpace(self), -3));
}

void F_PositionMeeting(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 3, &pad_);
  (void)self, (void)other;
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1);
  // -1 and -2 are replaced by ids here, but self need not be an instance: the test is about a
  // point and not about self's shape.
  const QueryTargets targets = Coll_PlaceTargets(args, 2, self, other, "position_meeting");
  bool hit = false;
  for (const QueryTarget& t : targets) {
    // Instances are tested precisely and with not-me off, so self counts as a hit when it covers
    // the point.
    hit = t.tilemap ? Tilemap_PointPlace(x, y, t.value, nullptr) : Command_CollisionPoint(self, x, y, t.value, true, false, nullptr) != nullptr;
    if (hit) break;
  }
  Coll_SetBool(result, hit);
}

// ---- move_and_collide ------------------------------------------------------------------------------------

namespace {

// What stays the same throughout one move_and_collide call. The targets are resolved once and used
// for each place tried.
struct MoveState {
  QnObjectBase* self;
  CInstance* me;
  QueryTargets targets;
  RValue* result;
  // The furthest places self may reach, measured from where it stood at the start, so the limits
  // do not drift as it moves.
  float minX, maxX, minY, maxY;
  // False when no limit was given. A maximum of -1 would put minX above maxX, and std::clamp is
  // undefined for such a range.
  bool clampX, clampY;
};

// Adds a hit unless the array already holds it, since one obstacle is met by many tries. Kind and
// packed word must both match, so an instance and a tilemap with equal ids stay separate.
void Move_Append(MoveState& m, const RValue& hit) {
  RefArray* array = m.result->pRefArray;
  for (int32_t i = 0; i < array->length; ++i) {
    if (array->items[i].kind == hit.kind && array->items[i].v64 == hit.v64) return;
  }
  // Writing at the current length makes the array one longer.
  Array_SetElement(m.result, &hit, m.self, array->length);
}

// The place test at a candidate (clamped); true when free, else the hit is appended.
bool Move_Try(MoveState& m, float cx, float cy, float* outX, float* outY) {
  // The limit is applied before the test, so the place tested is the place self would really move
  // to.
  if (m.clampX) cx = std::clamp(cx, m.minX, m.maxX);
  if (m.clampY) cy = std::clamp(cy, m.minY, m.maxY);
  // Starts undefined because the setters free the old value before writing, and there must be
  // nothing there to free.
  RValue hit;
  hit.flags = 0;
  hit.kind = VALUE_UNDEFINED;
  hit.v64 = 0;
  if (!Coll_PlaceTarget(m.self, cx, cy, m.targets, &hit)) {
    *outX = cx, *outY = cy;
    return true;
  }
  // On this path outX and outY are not written; callers use them only after a true answer.
  Move_Append(m, hit);
  return false;
}

}  // namespace

void F_MoveAndCollide(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 3, &pad_);
  (void)self, (void)other;
  CInstance* me = Coll_Self(self);
  if (me == nullptr) {
    Error_Show("Error:: move_and_collide::current self is not an instance");
    return;
  }
  RValue_Free(&result);
  // The array is made before the arguments are read, so that each later exit answers an array,
  // empty when nothing was hit.
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  const float dx = QnGetFloat(args, 0), dy = QnGetFloat(args, 1);
  int32_t iterations = kDefaultIterations;
  // An undefined argument keeps the default, so a script can skip this one and still give later
  // ones.
  if (argc >= 4 && RValue_Kind(&args[3]) != VALUE_UNDEFINED) iterations = QnGetInt32(args, 3);
  float xoff = 0.0f, yoff = 0.0f, maxXMove = -1.0f, maxYMove = -1.0f;
  // The offsets are taken as a pair: with five arguments the fifth is ignored. The move limits
  // below likewise need all eight.
  if (argc >= 6) {
    if (RValue_Kind(&args[4]) != VALUE_UNDEFINED) xoff = QnGetFloat(args, 4);
    if (RValue_Kind(&args[5]) != VALUE_UNDEFINED) yoff = QnGetFloat(args, 5);
  }
  if (argc >= 8) {
    if (RValue_Kind(&args[6]) != VALUE_UNDEFINED) maxXMove = QnGetFloat(args, 6);
    if (RValue_Kind(&args[7]) != VALUE_UNDEFINED) maxYMove = QnGetFloat(args, 7);
  }
  // self and other become their ids in a copy: the argument is only lent, and the caller's slot
  // must read as it was given.
  RValue target;
  RValue_CopyBits(&target, &args[2]);
  if (Coll_IsNumber(&target)) {
    const int32_t id = RValue_ToInt32(&target);
    // No one as the target ends the call with an empty array and no movement.
    if (id == kNoOneInstance) return;
    if (id == -1 || (id == -2 && Coll_Self(other) != nullptr)) RValue_InitReal(&target, Coll_SelfOther(id, self, other));
  }
  // The resolved copy stands alone, hence index 0. For self at x = 100 with a maximum of 5, the
  // limits become 95 and 105; a negative maximum turns its clamp off.
  MoveState m{self, me, Coll_Targets(&target, 0, nullptr), &result, me->x - maxXMove, me->x + maxXMove, me->y - maxYMove, me->y + maxYMove,
              maxXMove >= 0.0f, maxYMove >= 0.0f};
  RValue hit;
  hit.flags = 0;
  hit.kind = VALUE_UNDEFINED;
  hit.v64 = 0;
  // Self already overlaps a target before moving: that hit is the whole answer and self stays
  // where it is.
  if (Coll_PlaceTarget(self, me->x, me->y, m.targets, &hit)) {
    Move_Append(m, hit);
    return;
  }
  const float eps = static_cast<float>(g_CompareEpsilon);
  // A move this small ends here, which also keeps L above 0 for the divisions below.
  if (std::fabs(dx) < eps && std::fabs(dy) < eps) return;
  // Chooses how to get round an obstacle: along the given offset direction, or to both sides at
  // right angles to the move when both offsets are 0.
  const bool slide = xoff != 0.0f || yoff != 0.0f;
  float sx = 0.0f, sy = 0.0f;
  if (slide) {
    // The length cannot be 0 for ordinary offsets, as at least one of them differs from 0 here.
    const float len = std::sqrt(xoff * xoff + yoff * yoff);
    sx = xoff / len, sy = yoff / len;
  }
  const float L = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / L, uy = dy / L;
  // Must come before the division by the iteration count.
  if (iterations <= 0) return;
  // The way is walked in equal steps: a move of 8 with 4 iterations takes steps of 2.
  const float S = L / static_cast<float>(iterations);
  // The distance still to go. Both straight steps and sidesteps draw on it.
  float R = L;
  // Limits how far a sidestep may reach. It falls by one each pass, so with 4 iterations the
  // passes try up to 4, 3, 2 and 1 widths.
  int32_t A = iterations + 1;
  for (int32_t it = 0; it < iterations; ++it, --A) {
    float C = S;
    // The last step is cut to what is left, so self does not overshoot the distance asked for.
    if (S > R) C = R;
    // A wide sidestep can use up more than was left, so the rest may have fallen below 0.
    if (R <= 0.0f) break;
    float nx, ny;
    if (Move_Try(m, me->x + C * ux, me->y + C * uy, &nx, &ny)) {
      me->SetPosition(nx, ny);
      R -= C;
      continue;
    }
    if (A < 2) return;
    bool moved = false;
    for (int32_t k = 1; k < A && !moved; ++k) {
      const float kf = static_cast<float>(k);
      // Shortens the diagonal, so that the first sidestep, one part forward and one aside, is as
      // long as a straight step.
      const float h = kHalfRoot2 * C;
      if (!slide) {
        // Tries one side, then the other if that is blocked. Moving right (ux = 1, uy = 0) with C
        // = 2 and k = 1, the tries are (+1.41, -1.41) and (+1.41, +1.41). Larger k leans further
        // sideways with the same forward part. Because || stops at success, nx and ny belong to
        // the free side.
        if (Move_Try(m, me->x + h * (ux + kf * uy), me->y + h * (uy - kf * ux), &nx, &ny) ||
            Move_Try(m, me->x + h * (ux - kf * uy), me->y + h * (uy + kf * ux), &nx, &ny)) {
          moved = true;
        }
      } else if (Move_Try(m, me->x + h * (ux + kf * sx), me->y + h * (uy + kf * sy), &nx, &ny)) {
        moved = true;
      }
      if (moved) {
        // A sidestep of width k costs k steps: with C = 2 and k = 2 it takes 4 from the distance
        // left.
        R -= kf * C;
        me->SetPosition(nx, ny);
      }
    }
    // Blocked ahead and aside. Self keeps the ground gained in earlier passes, and the array holds
    // what was hit.
    if (!moved) return;
  }
}

// ---- move_random -----------------------------------------------------------------------------------------

void F_MoveRandom(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)result, (void)other;
  CInstance* me = Coll_Self(self);
  if (me == nullptr) {
    Error_Show("move_random() can only be called from an instance\n");
    return;
  }
  if (CurrentRoom == nullptr) return;
  const int32_t hsnap = QnGetInt32(args, 0), vsnap = QnGetInt32(args, 1);
  // Without a sprite or mask there is no box to fit, so the position may be anywhere in the room.
  double left = 0.0, right = CurrentRoom->width, top = 0.0, bottom = CurrentRoom->height;
  if (Sprite_Exists(me->sprite_index) || Sprite_Exists(me->mask_index)) {
    // Refreshes the bounding box, which the four lines below read.
    me->PrepareCollision(true);
    // The range keeps the whole box in the room, not just the position. With a room 640 wide and a
    // box from 16 left of x to 15 right of it, left is 16 and right 625.
    left = std::round(me->x - me->bbox_left);
    right = std::round(CurrentRoom->width + me->x - me->bbox_right);
    top = std::round(me->y - me->bbox_top);
    bottom = std::round(CurrentRoom->height + me->y - me->bbox_bottom);
  }
  // In a crowded room no free place may turn up; after this many tries self is left where it was.
  constexpr int32_t kTries = 100;
  // A range that the box fills (or overfills) leaves one place to try.
  auto below = [](double range) { return range >= 1.0 ? static_cast<double>(Random_Int64Below(static_cast<int64_t>(range))) : 0.0; };
  for (int32_t t = 0; t < kTries; ++t) {
    // X is drawn before Y in each try. Changing that order would change where self lands for a
    // given random sequence.
    double X = below(right - left) + left;
    // Rounds down to the grid: 37 with a step of 16 becomes 32. A step of 0 or less leaves the
    // number as drawn.
    if (hsnap > 0) X = hsnap * std::floor(X / hsnap);
    double Y = below(bottom - top) + top;
    if (vsnap > 0) Y = vsnap * std::floor(Y / vsnap);
    if (Instance_PlaceFree(self, static_cast<float>(X), static_cast<float>(Y))) {
      me->SetPosition(static_cast<float>(X), static_cast<float>(Y));
      return;
    }
  }
}

// ---- Distances and geometry -------------------------------------------------------------------------------

void F_DistanceToPoint(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)self, (void)other;
  CInstance* me = Coll_Self(self);
  if (me == nullptr) {
    Error_Show("distance_to_point() can only be called from an instance\n");
    return;
  }
  // The box must be current before its edges are read, as self may have moved since it was last
  // worked out.
  me->PrepareCollision(true);
  const double x = QnGetReal(args, 0), y = QnGetReal(args, 1);
  // The gap to the nearer edge, 0 when x lies within the box. For a box from 10 to 20, x = 26
  // gives 6; with a vertical gap of 8 the distance is 10. The sign does not matter once squared.
  const double ax = x < me->bbox_left ? x - me->bbox_left : x > me->bbox_right ? x - me->bbox_right : 0.0;
  const double ay = y < me->bbox_top ? y - me->bbox_top : y > me->bbox_bottom ? y - me->bbox_bottom : 0.0;
  Coll_SetReal(result, std::sqrt(ax * ax + ay * ay));
}

void F_DistanceToObject(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 1, &pad_);
  (void)self, (void)other;
  CInstance* me = Coll_Self(self);
  // Stays the answer when self is no instance, or when no other live instance matches.
  double best = kNoDistance;
  if (me != nullptr) {
    me->PrepareCollision(true);
    WithIterator it(Coll_Target(&args[0], nullptr).value, self, other, false);
    for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
      CInstance* i = Coll_Self(o);
      // Self is skipped, or a search for its own object would answer 0. Instances that are no
      // longer live are passed over too.
      if (i == nullptr || i == me || !i->IsLive()) continue;
      i->PrepareCollision(true);
      // The gap between facing edges, whichever box lies further along the axis, and 0 where the
      // boxes overlap on it. Boxes that overlap on both axes are at distance 0.
      const float ax = i->bbox_left > me->bbox_right ? i->bbox_left - me->bbox_right : me->bbox_left > i->bbox_right ? me->bbox_left - i->bbox_right : 0.0f;
      const float ay = i->bbox_top > me->bbox_bottom ? i->bbox_top - me->bbox_bottom : me->bbox_top > i->bbox_bottom ? me->bbox_top - i->bbox_bottom : 0.0f;
      best = std::min(best, std::sqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay));
    }
  }
  Coll_SetReal(result, best);
}

namespace {
// Expresses the point as corner 1 plus u times one side plus v times the other. For corners (0,0),
// (10,0), (0,10) the point (2,3) gives u = 0.2 and v = 0.3 and is inside. The point (5,5) gives a
// sum of 1 and is outside: the side facing corner 1 is excluded while the other two are included.
bool Geo_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
  const double ax = x2 - x1, ay = y2 - y1, bx = x3 - x1, by = y3 - y1, cx = px - x1, cy = py - y1;
  const double aa = ax * ax + ay * ay, ab = ax * bx + ay * by, ac = ax * cx + ay * cy, bb = bx * bx + by * by, bc = bx * cx + by * cy;
  // With a divisor of exactly 0, from a triangle without area, u and v become infinite or NaN.
  // Each of those fails the test below, so no point is inside.
  const double inv = 1.0 / (aa * bb - ab * ab);
  const double v = (aa * bc - ab * ac) * inv;
  const double u = (bb * ac - ab * bc) * inv;
  return v >= 0.0 && u >= 0.0 && u + v < 1.0;
}
// The edges count as inside. The corners must come in order, left before right and top before
// bottom; a swapped pair contains nothing.
bool Geo_In(double px, double py, double l, double t, double r, double b) { return px >= l && px <= r && py >= t && py <= b; }
}  // namespace

void F_SphereIsVisible(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 4, &pad_);
  (void)self, (void)other;
  const float x = QnGetFloat(args, 0), y = QnGetFloat(args, 1), z = QnGetFloat(args, 2), radius = QnGetFloat(args, 3);
  const float (*planes)[4] = Graphics_GetFrustumPlanes();
  bool visible = true;
  for (int i = 0; i < 6; ++i) {
    const float* p = planes[i];
    // Takes the plane equation's value at the centre as a signed distance. The sphere is out of
    // view once it lies more than its radius behind any one of the six planes; one that merely
    // touches a plane stays visible.
    if (p[0] * x + p[1] * y + p[2] * z + p[3] < -radius) visible = false;
  }
  Coll_SetBool(result, visible);
}

void F_PointInRectangle(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 6, &pad_);
  (void)self, (void)other;
  const double px = QnGetReal(args, 0), py = QnGetReal(args, 1);
  // The corners are passed as given and not sorted, so a script must give the top left one first.
  Coll_SetReal(result, Geo_In(px, py, QnGetReal(args, 2), QnGetReal(args, 3), QnGetReal(args, 4), QnGetReal(args, 5)) ? 1.0 : 0.0);
}

void F_PointInCircle(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 5, &pad_);
  (void)self, (void)other;
  const double dx = QnGetReal(args, 0) - QnGetReal(args, 2), dy = QnGetReal(args, 1) - QnGetReal(args, 3);
  // A point on the rim is inside. The root is compared, not the squares, so a negative radius
  // contains no point.
  Coll_SetReal(result, std::sqrt(dx * dx + dy * dy) <= QnGetReal(args, 4) ? 1.0 : 0.0);
}

void F_PointInTriangle(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 8, &pad_);
  (void)self, (void)other;
  double v[8];
  // The arguments come in the helper's own order: the point first, then the three corners.
  for (int i = 0; i < 8; ++i) v[i] = QnGetReal(args, i);
  Coll_SetReal(result, Geo_PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1.0 : 0.0);
}

void F_RectangleInRectangle(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 8, &pad_);
  (void)self, (void)other;
  double v[8];
  for (int i = 0; i < 8; ++i) v[i] = QnGetReal(args, i);
  // Both rectangles are put in order first, so opposite corners may be given either way round.
  const double sl = std::min(v[0], v[2]), sr = std::max(v[0], v[2]), st = std::min(v[1], v[3]), sb = std::max(v[1], v[3]);
  const double dl = std::min(v[4], v[6]), dr = std::max(v[4], v[6]), dt = std::min(v[5], v[7]), db = std::max(v[5], v[7]);
  // Counts the source's corners inside the destination, adding each truth value as 0 or 1. Edges
  // count, so two equal rectangles give 4 and the answer 1.
  const int inside = Geo_In(sl, st, dl, dt, dr, db) + Geo_In(sr, st, dl, dt, dr, db) + Geo_In(sl, sb, dl, dt, dr, db) + Geo_In(sr, sb, dl, dt, dr, db);
  if (inside == 4) return Coll_SetReal(result, 1.0);
  // Catches a destination that lies wholly inside the source, where no source corner is inside it.
  // That answers 2, not 1.
  const bool destInSource = Geo_In(dl, dt, sl, st, sr, sb) || Geo_In(dr, dt, sl, st, sr, sb) || Geo_In(dl, db, sl, st, sr, sb) || Geo_In(dr, db, sl, st, sr, sb);
  auto within = [](double a, double lo, double hi) { return a >= lo && a <= hi; };
  // Catches a cross, where neither has a corner in the other. A source of x 0 to 10, y 4 to 6 and
  // a destination of x 4 to 6, y 0 to 10 pass here: 4 is within 0 to 10 on both axes. crossB
  // covers the opposite arrangement.
  const bool crossA = (within(dl, sl, sr) || within(dr, sl, sr)) && (within(st, dt, db) || within(sb, dt, db));
  const bool crossB = (within(sl, dl, dr) || within(sr, dl, dr)) && (within(dt, st, sb) || within(db, st, sb));
  Coll_SetReal(result, inside > 0 || destInSource || crossA || crossB ? 2.0 : 0.0);
}

void F_RectangleInCircle(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 7, &pad_);
  (void)self, (void)other;
  const double x1 = QnGetReal(args, 0), y1 = QnGetReal(args, 1), x2 = QnGetReal(args, 2), y2 = QnGetReal(args, 3);
  const double cx = QnGetReal(args, 4), cy = QnGetReal(args, 5), r = QnGetReal(args, 6);
  // The point of the rectangle nearest the centre, or the centre itself when it is inside. For x
  // and y from 0 to 10 and a centre of (15, 5) it is (10, 5), at distance 5. The min and max give
  // std::clamp its bounds in order.
  const double nx = std::clamp(cx, std::min(x1, x2), std::max(x1, x2)), ny = std::clamp(cy, std::min(y1, y2), std::max(y1, y2));
  if (std::sqrt((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy)) > r) return Coll_SetReal(result, 0.0);
  // Squares are enough here: a negative radius has already been answered by the line above.
  auto in = [&](double px, double py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r; };
  // A circle is convex, so four corners inside mean that the whole rectangle is. Otherwise they
  // only overlap, which answers 2.
  Coll_SetReal(result, in(x1, y1) && in(x2, y1) && in(x1, y2) && in(x2, y2) ? 1.0 : 2.0);
}

void F_RectangleInTriangle(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 10, &pad_);
  (void)self, (void)other;
  double v[10];
  for (int i = 0; i < 10; ++i) v[i] = QnGetReal(args, i);
  // The corners in turn around the rectangle, made from its two opposite ones.
  const double cx[4] = {v[0], v[2], v[2], v[0]}, cy[4] = {v[1], v[1], v[3], v[3]};
  int inside = 0;
  for (int i = 0; i < 4; ++i) inside += Geo_PointInTriangle(cx[i], cy[i], v[4], v[5], v[6], v[7], v[8], v[9]) ? 1 : 0;
  if (inside == 4) return Coll_SetReal(result, 1.0);
  if (inside > 0) return Coll_SetReal(result, 2.0);
  // No corner of the rectangle is inside, yet the two may still cross, or the triangle may lie
  // within the rectangle. From here on the shapes are tested for an axis that separates them.
  const float tx[3] = {static_cast<float>(v[4]), static_cast<float>(v[6]), static_cast<float>(v[8])};
  const float ty[3] = {static_cast<float>(v[5]), static_cast<float>(v[7]), static_cast<float>(v[9])};
  float axes[5][2] = {{0, 1}, {1, 0}, {}, {}, {}};
  // The axes are the rectangle's two and the normal of each triangle side: a side from (0,0) to
  // (10,0) gives (0,10). The length does not matter, since projections are compared on one axis at
  // a time. The % 3 joins the last corner to the first.
  for (int e = 0; e < 3; ++e) axes[2 + e][0] = -(ty[(e + 1) % 3] - ty[e]), axes[2 + e][1] = tx[(e + 1) % 3] - tx[e];
  for (const auto& a : axes) {
    float rmin = 0, rmax = 0, tmin = 0, tmax = 0;
    for (int i = 0; i < 4; ++i) {
      const float d = static_cast<float>(cx[i]) * a[0] + static_cast<float>(cy[i]) * a[1];
      // The first corner sets both ends of the range, so the zeros they start with do not count.
      rmin = i == 0 ? d : std::min(rmin, d), rmax = i == 0 ? d : std::max(rmax, d);
    }
    for (int i = 0; i < 3; ++i) {
      const float d = tx[i] * a[0] + ty[i] * a[1];
      tmin = i == 0 ? d : std::min(tmin, d), tmax = i == 0 ? d : std::max(tmax, d);
    }
    // A gap on one axis is proof that the shapes are apart. Ranges that only touch count as apart
    // too. Two equal triangle corners give the axis (0, 0), where all projections are 0, so the
    // answer is 0.
    if (tmin >= rmax || rmin >= tmax) return Coll_SetReal(result, 0.0);
  }
  // No axis separates them, so they overlap.
  Coll_SetReal(result, 2.0);
}

// ---- Instance look-ups -------------------------------------------------------------------------------------

void F_InstanceNearest(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 3, &pad_);
  (void)self, (void)other;
  // When nothing matches, the command's null becomes the no-one reference.
  Coll_SetHit(result, Command_InstanceNearest(QnGetFloat(args, 0), QnGetFloat(args, 1), Coll_Target(&args[2], nullptr).value));
}

void F_InstanceFurthest(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 3, &pad_);
  (void)self, (void)other;
  Coll_SetHit(result, Command_InstanceFurthest(QnGetFloat(args, 0), QnGetFloat(args, 1), Coll_Target(&args[2], nullptr).value));
}

void F_InstanceNumber(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 1, &pad_);
  (void)self, (void)other;
  const int32_t target = Coll_Target(&args[0], nullptr).value;
  // Self and other are single instances and not objects to count, so the answer is 1 when that
  // instance is live and 0 otherwise.
  if (target == -1 || target == -2) {
    const CInstance* i = Coll_Self(target == -1 ? self : other);
    return Coll_SetReal(result, i != nullptr && i->IsLive() ? 1.0 : 0.0);
  }
  Coll_SetReal(result, Command_InstanceNumber(target));
}

void F_InstanceFind(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 2, &pad_);
  (void)self, (void)other;
  Coll_SetInstance(result, kNoOneInstance);
  const int32_t n = QnGetInt32(args, 1);
  if (n < 0) return;
  int32_t count = 0;
  // Walks the instances matching the target in the iterator's order, which is what n refers to.
  WithIterator it(Coll_Target(&args[0], nullptr).value, self, other, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    CInstance* i = Coll_Self(o);
    if (i == nullptr || !i->IsLive()) continue;
    // Counting starts at 0 and only live instances count, so n = 0 answers the first live one.
    // Past the end the no-one answer from above stands.
    if (count++ == n) return Coll_SetHit(result, i);
  }
}

void F_InstanceExists(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 1, &pad_);
  (void)self, (void)other;
  const RValue* v = &args[0];
  int32_t target = 0;
  // Sorts the kinds itself and does not use Coll_Target, so that an unsuitable value answers 0
  // without an error report.
  switch (RValue_Kind(v)) {
    case VALUE_OBJECT:
      if (v->pObj == nullptr || v->pObj->objectKind != OBJECT_KIND_INSTANCE) return Coll_SetReal(result, 0.0);
      target = static_cast<CInstance*>(v->pObj)->id;
      break;
    case VALUE_REF: {
      const int32_t type = RefValue_TypeOf(v->v64);
      if (type != kRefTypeInstance && type != kRefTypeObject) return Coll_SetReal(result, 0.0);
      target = RefValue_IndexOf(v->v64);
      break;
    }
    case VALUE_UNDEFINED:
    case VALUE_ARRAY: return Coll_SetReal(result, 0.0);
    default: target = RValue_ToInt32(v);
  }
  bool found = false;
  WithIterator it(target, self, other, false);
  // One live instance settles the question, so the walk ends there even if the object has many.
  for (QnObjectBase* o = it.Current(); o != nullptr && !found; it.Advance(), o = it.Current()) {
    const CInstance* i = Coll_Self(o);
    found = i != nullptr && i->IsLive();
  }
  Coll_SetReal(result, found ? 1.0 : 0.0);
}

void F_InstanceIdGet(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  CollArgs pad_;
  args = Coll_Args(args, argc, 1, &pad_);
  (void)self, (void)other;
  Coll_SetInstance(result, kNoOneInstance);
  const int32_t n = QnGetInt32(args, 0);
  if (CurrentRoom == nullptr || n < 0) return;
  int32_t k = 0;
  // Walks the room's active list from its head, so a call costs n steps and a script loop over all
  // indices grows with the square of the count. Unlike instance_find, it does not test whether an
  // instance is live.
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    if (k++ == n) return Coll_SetHit(result, i);
  }
}
