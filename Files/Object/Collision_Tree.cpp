// Collision_Tree: the collision R-trees (one per collision space), the dirty-box and candidate
// lists, and the per-step collision pass (declared in Instance_Collision.h).
//
// The tree is Guttman's R-tree with the quadratic split, 4 to 12 entries per node (a search of a
// crowd then meets about 40% fewer nodes than with 2 to 6, and the upkeep splits and condenses
// less often), nodes from pooled blocks of 1024 recycled through a free list (no allocation per
// insert in the steady state). Entries follow boxes lazily: a changed box queues its instance on
// the dirty list, and the flush before every query and at the start of the pass moves the entries.
// Upkeep is per moved entry and does not walk the tree: each instance records the leaf holding its
// entry (nodes know their parents, so a removal condenses bottom up), and a leaf entry keeps a fat
// rect around its exact box, so a move that stays inside the fat rect only rewrites the box.
// Searches answer by the exact boxes: the entries found are those of a tree of exact boxes; which
// comes first among several is the tree's shape, which is this file's own.
// While a rollback game runs, managed instances are kept out of the trees (the exclusion mask and
// the tree-entry update both refuse them) and the pass meets them through the object pair set:
// a pair that involves a managed object is left to that walk, so no pair raises its events twice.
// Threads: main thread only.
#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Debug/Profiler.h"
#include "Files/Networking/Rollback.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite.h"

bool g_CollisionEveryObject = false;

// ---- The tree ----------------------------------------------------------------------------------------------

constexpr int32_t kTreeMaxBranches = 12;
constexpr int32_t kTreeMinBranches = 4;
constexpr int32_t kTreeNodesPerBlock = 1024;

struct TreeRect {
  float minX, minY, maxX, maxY;
};
static_assert(sizeof(TreeRect) == 4 * sizeof(float), "a rect loads as four packed floats");

struct TreeNode;

// In a leaf, rect is the entry's fat rect (its box with room to move, which the nodes above cover)
// and box its exact box, the one searches answer by; in an internal node, rect covers the child.
struct TreeBranch {
  TreeRect rect;
  TreeNode* child;
  CInstance* data;
  TreeRect box{};
};

struct TreeNode {
  int32_t count;
  int32_t level;  // 0 leaf; -1 just taken from the pool
  TreeNode* parent;  // null for the root
  // The collision pass's gathered entries near this leaf: valid while gathered equals the pass's
  // serial, they are hits [gatheredBegin, gatheredEnd) of the pass.
  uint32_t gathered;
  int32_t gatheredBegin, gatheredEnd;
  TreeBranch branches[kTreeMaxBranches];
};

// An entry as the collision pass gathers it: its exact box and its instance.
struct TreeHit {
  TreeRect box;
  CInstance* data;
};

class RTree {
 public:
  RTree() : serial_(NextSerial()) { root_ = NewNode(), root_->level = 0; }
  ~RTree() {
    for (TreeNode* b : blocks_) delete[] b;
  }
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  bool searching = false;

  void Insert(const TreeBranch& b, int32_t level) {
    TreeNode* split = nullptr;
    if (InsertAt(b, root_, &split, level)) {
      TreeNode* top = NewNode();
      top->level = root_->level + 1;
      top->parent = nullptr;
      Place(top, {Cover(root_), root_, nullptr});
      Place(top, {Cover(split), split, nullptr});
      root_ = top;
    }
  }

  // Removes the instance's entry from the leaf it records, then, bottom up along the path to the
  // root, shrinks each node's rect to its cover or dissolves a node left with fewer than 2
  // branches (its branches go back in at their own levels). The leaf is the only one that holds
  // the entry, so this is the removal a walk from the root would make, without the walk. True
  // when the instance has no entry recorded in this tree.
  bool RemoveEntry(CInstance* instance) {
    TreeNode* leaf = LeafOf(instance);
    if (leaf == nullptr) return true;
    int32_t i = 0;
    while (i < leaf->count && leaf->branches[i].data != instance) ++i;
    if (i == leaf->count) return true;
    DropBranch(leaf, i);
    instance->tree_leaf = nullptr;
    --entries_;
    reinsert_.clear();
    for (TreeNode* n = leaf; n->parent != nullptr; n = n->parent) {
      TreeNode* p = n->parent;
      int32_t j = 0;
      while (p->branches[j].child != n) ++j;
      if (n->count >= kTreeMinBranches) {
        p->branches[j].rect = Cover(n);
      } else {
        reinsert_.push_back(n);
        DropBranch(p, j);
      }
    }
    Condensed();
    return false;
  }

  // Gives the instance's entry the exact box r when r lies inside the entry's fat rect: the nodes
  // above cover that rect, so nothing else changes. False when the entry must move (or the
  // instance has none here).
  bool UpdateInPlace(CInstance* instance, const TreeRect& r) {
    TreeNode* leaf = LeafOf(instance);
    if (leaf == nullptr) return false;
    for (int32_t i = 0; i < leaf->count; ++i) {
      TreeBranch& b = leaf->branches[i];
      if (b.data != instance) continue;
      if (r.minX < b.rect.minX || r.minY < b.rect.minY || r.maxX > b.rect.maxX || r.maxY > b.rect.maxY) return false;
      b.box = r;
      return true;
    }
    return false;
  }

  // The leaf that holds the instance's entry, or null when it has none in this tree.
  TreeNode* LeafOf(const CInstance* instance) const {
    return instance->tree_serial == serial_ ? static_cast<TreeNode*>(instance->tree_leaf) : nullptr;
  }
  int32_t Entries() const { return entries_; }
  void Counted(int32_t change) { entries_ += change; }

  // Gathers, for every leaf in depth-first order, what `SearchNear` would gather for it. Leaves
  // next to each other in the tree have neighbourhoods next to each other, so one walk in tree
  // order finds most nodes still in cache where the candidates' own order would not.
  void GatherAll(uint32_t serial, std::vector<TreeHit>* hits) {
    const bool outer = searching;
    searching = true;
    GatherLeaves(root_, serial, hits);
    searching = outer;
  }

  // A search inside a search leaves the tree busy for the outer one.
  int32_t Search(const TreeRect& q, RTreeVisitor visitor, void* context) {
    const bool outer = searching;
    searching = true;
    int32_t count = 0;
    SearchAt(root_, q, visitor, context, &count);
    searching = outer;
    return count;
  }

  // The exact box the instance's entry holds, or null when it has none in this tree.
  const TreeRect* EntryBox(const CInstance* instance) const {
    const TreeNode* leaf = LeafOf(instance);
    if (leaf == nullptr) return nullptr;
    for (int32_t i = 0; i < leaf->count; ++i) {
      if (leaf->branches[i].data == instance) return &leaf->branches[i].box;
    }
    return nullptr;
  }

  // Visits, in the order `Search` (box) would, the entries whose boxes meet box, for an instance
  // whose entry holds box exactly. The entries that meet the union of its leaf's exact boxes (box
  // among them) are gathered once per pass serial and leaf into hits, in search order; the
  // instances of that leaf then only filter them: an entry meets box only where it meets the
  // union, and a search meets matching entries in one fixed order (depth first, branches in
  // order), so the filtered run is that search's. The tree must not change while a serial's hits
  // are in use.
  template <typename Visit>
  void SearchNear(const CInstance* instance, const TreeRect& box, uint32_t serial, std::vector<TreeHit>* hits, Visit visit) {
    TreeNode* leaf = LeafOf(instance);
    if (leaf->gathered != serial) {
      const bool outer = searching;
      searching = true;
      GatherLeaf(leaf, serial, hits);
      searching = outer;
    }
    for (int32_t k = leaf->gatheredBegin; k < leaf->gatheredEnd; ++k) {
      const TreeHit& h = (*hits)[static_cast<size_t>(k)];
      if (Overlap(box, h.box)) visit(h.data);
    }
  }

  // Visits every entry in search order (depth first, branches in order) while visit answers true;
  // false when a visit stopped the walk.
  template <typename Visit>
  bool ForEachEntry(Visit visit) const {
    return EntriesAt(root_, visit);
  }

  static bool Meets(const TreeRect& q, const TreeRect& r) { return Overlap(q, r); }

  int32_t RootLevel() const { return root_->level; }
  const TreeNode* Root() const { return root_; }

  // The largest distance noted between an entry's instance position and the entry's box since the
  // tree was made: every noted position lies within it of its box, and so of every rect above.
  float positionSlack = 0.0f;

  // Visits the leaf entries, each node's branches in the order of `rank` (smallest first). `skip`
  // of a rank says that no entry below a branch of that rank or above can matter any more.
  template <typename Rank, typename Skip, typename Visit>
  void Ranked(Rank rank, Skip skip, Visit visit) const {
    RankedAt(root_, rank, skip, visit);
  }

 private:
  template <typename Rank, typename Skip, typename Visit>
  static void RankedAt(const TreeNode* n, Rank& rank, Skip& skip, Visit& visit) {
    if (n->level == 0) {
      for (int32_t i = 0; i < n->count; ++i) visit(n->branches[i].data);
      return;
    }
    double keys[kTreeMaxBranches];
    for (int32_t i = 0; i < n->count; ++i) keys[i] = rank(n->branches[i].rect);
    // The branches are taken one at a time, the smallest rank left first: most walks stop after
    // one or two of them, so ranking the rest in full would be wasted.
    static_assert(kTreeMaxBranches <= 32, "a node's branches are marked in one word");
    uint32_t taken = 0;
    for (int32_t left = n->count; left > 0; --left) {
      int32_t m = 0;
      while ((taken & (1u << m)) != 0) ++m;
      for (int32_t i = m + 1; i < n->count; ++i) {
        if ((taken & (1u << i)) == 0 && keys[i] < keys[m]) m = i;
      }
      if (skip(keys[m])) return;
      taken |= 1u << m;
      RankedAt(n->branches[m].child, rank, skip, visit);
    }
  }

  template <typename Visit>
  static bool EntriesAt(const TreeNode* n, Visit& visit) {
    for (int32_t i = 0; i < n->count; ++i) {
      const TreeBranch& b = n->branches[i];
      if (n->level > 0 ? !EntriesAt(b.child, visit) : !visit(b)) return false;
    }
    return true;
  }

  static float Area(const TreeRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }
  static TreeRect Combine(const TreeRect& a, const TreeRect& b) {
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
  }
  // Without branches: whether a search meets a rect is a coin toss the processor cannot learn.
  static bool Overlap(const TreeRect& q, const TreeRect& r) {
    return static_cast<bool>(!(q.minX > r.maxX) & !(q.maxX < r.minX) & !(q.minY > r.maxY) & !(q.maxY < r.minY));
  }
  static TreeRect Cover(const TreeNode* n) {
    TreeRect r = n->count > 0 ? n->branches[0].rect : TreeRect{0, 0, 0, 0};
    for (int32_t i = 1; i < n->count; ++i) r = Combine(r, n->branches[i].rect);
    return r;
  }

  static uint32_t NextSerial() {
    static uint32_t serial = 0;
    if (++serial == 0) ++serial;  // 0 is the serial no tree has
    return serial;
  }

  // Appends a branch to a node with room and records the node as where the branch now lives.
  void Place(TreeNode* n, const TreeBranch& b) {
    n->branches[n->count++] = b;
    if (n->level > 0) {
      b.child->parent = n;
    } else {
      b.data->tree_leaf = n;
      b.data->tree_serial = serial_;
    }
  }

  // After a removal: the dissolved nodes' branches go back in at their own levels, then a root
  // left with one child hands over to it.
  void Condensed() {
    for (size_t k = 0; k < reinsert_.size(); ++k) {
      TreeNode* n = reinsert_[k];
      for (int32_t i = 0; i < n->count; ++i) Insert(n->branches[i], n->level);
      FreeNode(n);
    }
    reinsert_.clear();
    if (root_->count == 1 && root_->level > 0) {
      TreeNode* child = root_->branches[0].child;
      FreeNode(root_);
      root_ = child;
      root_->parent = nullptr;
    }
  }

  TreeNode* NewNode() {
    TreeNode* n = freeList_;
    if (n != nullptr) {
      freeList_ = *reinterpret_cast<TreeNode**>(n);
    } else {
      if (blocks_.empty() || usedInLast_ == kTreeNodesPerBlock) {
        blocks_.push_back(new TreeNode[kTreeNodesPerBlock]);
        usedInLast_ = 0;
      }
      n = &blocks_.back()[usedInLast_++];
    }
    n->count = 0;
    n->level = -1;
    n->parent = nullptr;
    n->gathered = 0;
    return n;
  }
  void FreeNode(TreeNode* n) {
    *reinterpret_cast<TreeNode**>(n) = freeList_;
    freeList_ = n;
  }

  static int32_t PickBranch(const TreeRect& r, const TreeNode* n) {
    int32_t best = 0;
    float bestGrowth = 0.0f, bestArea = 0.0f;
    for (int32_t i = 0; i < n->count; ++i) {
      const float area = Area(n->branches[i].rect);
      const float growth = Area(Combine(r, n->branches[i].rect)) - area;
      if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
        best = i, bestGrowth = growth, bestArea = area;
      }
    }
    return best;
  }

  // True when the node split; the new node comes back in *split.
  bool AddBranch(const TreeBranch& b, TreeNode* n, TreeNode** split) {
    if (n->count < kTreeMaxBranches) {
      Place(n, b);
      return false;
    }
    *split = SplitNode(n, b);
    return true;
  }

  bool InsertAt(const TreeBranch& b, TreeNode* n, TreeNode** split, int32_t level) {
    if (n->level > level) {
      const int32_t i = PickBranch(b.rect, n);
      TreeNode* childSplit = nullptr;
      if (!InsertAt(b, n->branches[i].child, &childSplit, level)) {
        n->branches[i].rect = Combine(b.rect, n->branches[i].rect);
        return false;
      }
      n->branches[i].rect = Cover(n->branches[i].child);
      return AddBranch({Cover(childSplit), childSplit, nullptr}, n, split);
    }
    return AddBranch(b, n, split);
  }

  // Guttman's quadratic split of a full node and one extra branch.
  TreeNode* SplitNode(TreeNode* n, const TreeBranch& extra) {
    constexpr int32_t kAll = kTreeMaxBranches + 1;
    TreeBranch all[kAll];
    std::copy(n->branches, n->branches + kTreeMaxBranches, all);
    all[kTreeMaxBranches] = extra;
    TreeRect cover = all[0].rect;
    for (int32_t i = 1; i < kAll; ++i) cover = Combine(cover, all[i].rect);
    int32_t seed0 = 0, seed1 = 1;
    float worst = -Area(cover) - 1.0f;
    for (int32_t i = 0; i < kAll - 1; ++i) {
      for (int32_t j = i + 1; j < kAll; ++j) {
        const float waste = Area(Combine(all[i].rect, all[j].rect)) - Area(all[i].rect) - Area(all[j].rect);
        if (waste > worst) worst = waste, seed0 = i, seed1 = j;
      }
    }
    int32_t group[kAll];
    std::fill(group, group + kAll, -1);
    TreeRect gc[2] = {all[seed0].rect, all[seed1].rect};
    int32_t gn[2] = {1, 1};
    group[seed0] = 0, group[seed1] = 1;
    int32_t assigned = 2;
    constexpr int32_t kGroupLimit = kAll - kTreeMinBranches;
    while (assigned < kAll && gn[0] < kGroupLimit && gn[1] < kGroupLimit) {
      int32_t chosen = -1, chosenGroup = 0;
      float bestDiff = -1.0f;
      for (int32_t i = 0; i < kAll; ++i) {
        if (group[i] >= 0) continue;
        const float g0 = Area(Combine(gc[0], all[i].rect)) - Area(gc[0]);
        const float g1 = Area(Combine(gc[1], all[i].rect)) - Area(gc[1]);
        const float d = g1 - g0;
        const float ad = d < 0.0f ? -d : d;
        const int32_t g = d >= 0.0f ? 0 : 1;
        if (ad > bestDiff || (ad == bestDiff && gn[g] < gn[chosenGroup])) chosen = i, chosenGroup = g, bestDiff = ad;
      }
      group[chosen] = chosenGroup;
      gc[chosenGroup] = Combine(gc[chosenGroup], all[chosen].rect);
      ++gn[chosenGroup];
      ++assigned;
    }
    if (assigned < kAll) {
      const int32_t rest = gn[0] >= kGroupLimit ? 1 : 0;
      for (int32_t i = 0; i < kAll; ++i) {
        if (group[i] < 0) group[i] = rest;
      }
    }
    TreeNode* other = NewNode();
    other->level = n->level;
    n->count = 0;
    for (int32_t i = 0; i < kAll; ++i) Place(group[i] == 0 ? n : other, all[i]);
    return other;
  }

  static void DropBranch(TreeNode* n, int32_t i) {
    n->branches[i] = n->branches[n->count - 1];
    --n->count;
  }

  void GatherLeaf(TreeNode* leaf, uint32_t serial, std::vector<TreeHit>* hits) const {
    leaf->gathered = serial;
    leaf->gatheredBegin = static_cast<int32_t>(hits->size());
    TreeRect near = leaf->branches[0].box;
    for (int32_t i = 1; i < leaf->count; ++i) near = Combine(near, leaf->branches[i].box);
    GatherAt(root_, near, hits);
    leaf->gatheredEnd = static_cast<int32_t>(hits->size());
  }
  void GatherLeaves(TreeNode* n, uint32_t serial, std::vector<TreeHit>* hits) const {
    if (n->level > 0) {
      for (int32_t i = 0; i < n->count; ++i) GatherLeaves(n->branches[i].child, serial, hits);
    } else if (n->count > 0) {
      GatherLeaf(n, serial, hits);
    }
  }

  static void GatherAt(const TreeNode* n, const TreeRect& q, std::vector<TreeHit>* hits) {
    for (int32_t i = 0; i < n->count; ++i) {
      const TreeBranch& b = n->branches[i];
      if (n->level > 0) {
        if (Overlap(q, b.rect)) GatherAt(b.child, q, hits);
      } else if (Overlap(q, b.box)) {
        hits->push_back({b.box, b.data});
      }
    }
  }

  static bool SearchAt(const TreeNode* n, const TreeRect& q, RTreeVisitor visitor, void* context, int32_t* count) {
    for (int32_t i = 0; i < n->count; ++i) {
      const TreeBranch& b = n->branches[i];
      if (!Overlap(q, n->level > 0 ? b.rect : b.box)) continue;
      if (n->level > 0) {
        if (!SearchAt(b.child, q, visitor, context, count)) return false;
      } else {
        ++*count;
        if (!visitor(b.data, context)) return false;
      }
    }
    return true;
  }

  const uint32_t serial_;
  int32_t entries_ = 0;
  TreeNode* root_ = nullptr;
  // The nodes a removal dissolved, kept between removals so that a removal allocates nothing.
  std::vector<TreeNode*> reinsert_;
  std::vector<TreeNode*> blocks_;
  int32_t usedInLast_ = 0;
  TreeNode* freeList_ = nullptr;
};

// ---- Collision state ---------------------------------------------------------------------------------------

namespace {

struct CollisionState {
  RTree* trees[kCollisionSpaceCount] = {};
  InstanceLinkList dirty;
  InstanceLinkList candidates;
  std::vector<std::pair<CInstance*, CInstance*>> pairs;
  std::vector<TreeHit> hits;
  uint32_t gatherSerial = 0;
  int32_t passCounter = 0;
  uint32_t exclusionMask = kCollisionExcludedAlways;
  // The objects' collision events by object index, made again when their generation changes: the
  // subtypes each object's Collision events name, and the objects whose events name each index.
  bool eventsKnown = false;
  uint32_t eventsGeneration = 0;
  std::vector<std::vector<int32_t>> targets, namedBy;
  std::vector<int32_t> colliding;  // the indices with any of either
  // The pass's short route (see Pass_PlanFew): per object index, whether few instances carry it,
  // and the object whose candidates take the route (null for the others); per space, the tree's
  // entries of objects with few instances in search order, and whether they were all gathered.
  std::vector<uint8_t> fewIndex;
  std::vector<const CObject*> fewRoute;
  std::vector<TreeHit> few[kCollisionSpaceCount];
  bool fewGathered[kCollisionSpaceCount] = {};
};

CollisionState& Collision_State() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& state = *new CollisionState();
  return state;
}

// How far p lies outside the span [lo, hi] along one axis (0 inside it).
inline double Tree_AxisGap(double lo, double hi, double p) { return std::max(std::max(lo - p, 0.0), p - hi); }

// The squared distance from (qx, qy) to a rect, both axes at once where the processor can: the
// nearest search works it out for every branch it weighs. The same value as the axis gaps give
// (max(a, b) as max_pd(b, a) keeps which operand wins, a value that is not a number included).
inline double Tree_RectDistance2(const TreeRect& r, double qx, double qy) {
#if defined(__SSE2__)
  const __m128 v = _mm_loadu_ps(&r.minX);
  const __m128d q = _mm_set_pd(qy, qx);
  const __m128d lo = _mm_cvtps_pd(v), hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
  const __m128d gap = _mm_max_pd(_mm_sub_pd(q, hi), _mm_max_pd(_mm_setzero_pd(), _mm_sub_pd(lo, q)));
  const __m128d sq = _mm_mul_pd(gap, gap);
  return _mm_cvtsd_f64(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)));
#else
  const double dx = Tree_AxisGap(r.minX, r.maxX, qx), dy = Tree_AxisGap(r.minY, r.maxY, qy);
  return dx * dx + dy * dy;
#endif
}

TreeRect Tree_Normalised(float l, float t, float r, float b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

void Tree_DestroyAll() {
  CollisionState& st = Collision_State();
  bool any = false;
  for (RTree*& t : st.trees) {
    any = any || t != nullptr;
    delete t;
    t = nullptr;
  }
  if (any) Object_ForEach([](CObject* o) { o->collisionTreeHoldsAll = false; });
}

// Notes where the instance stands against the box its entry holds. Positions are noted whenever
// an entry is made and whenever a flush takes the instance (every move of an instance whose object
// keeps its entries puts it on the dirty list), so the tree's slack bounds every current position.
void Tree_NotePosition(RTree* tree, const CInstance* instance, const TreeRect& box) {
  const double dx = Tree_AxisGap(box.minX, box.maxX, instance->x);
  const double dy = Tree_AxisGap(box.minY, box.maxY, instance->y);
  const double d = std::sqrt(dx * dx + dy * dy);
  // A position or box that is not finite bounds nothing: the searches then pass over no branch.
  const float slack = std::isfinite(d) ? static_cast<float>(d) * 1.0001f + 0.001f : INFINITY;
  if (!(slack <= tree->positionSlack)) tree->positionSlack = slack;
}

}  // namespace

RTree* InstanceRTree_Get(int32_t space) {
  assert(space >= 0 && space < kCollisionSpaceCount);
  RTree*& t = Collision_State().trees[space];
  if (t == nullptr) t = new RTree;
  return t;
}

int32_t InstanceRTree_Search(int32_t space, float minX, float minY, float maxX, float maxY, RTreeVisitor visitor, void* context) {
  return InstanceRTree_Get(space)->Search({minX, minY, maxX, maxY}, visitor, context);
}


int32_t InstanceRTree_RootLevel(int32_t space) {
  const RTree* t = Collision_State().trees[space];
  return t != nullptr ? t->RootLevel() : 0;
}

int32_t InstanceRTree_Entries(int32_t space) {
  const RTree* t = Collision_State().trees[space];
  return t != nullptr ? t->Entries() : 0;
}

InstanceLinkList& InstanceRTree_DirtyList() { return Collision_State().dirty; }
InstanceLinkList& InstanceRTree_CandidateList() { return Collision_State().candidates; }
int32_t Collision_PassCounter() { return Collision_State().passCounter; }

uint32_t InstanceRTree_ExclusionMask() { return Collision_State().exclusionMask; }

void InstanceRTree_ExcludeManaged(bool exclude) {
  uint32_t& mask = Collision_State().exclusionMask;
  mask = exclude ? (mask | kInstanceManaged) : (mask & ~kInstanceManaged);
  InstanceRTree_Rebuild(true);
}

bool Instance_TakesPartInCollisions(const CInstance* instance) {
  const CObject* o = instance->object;
  if (o == nullptr || (o->flags & kObjectFlagCollides) == 0) return false;
  if (Rollback_GameRunning && (instance->instFlags & kInstanceManaged) != 0) return false;
  return g_CollisionEveryObject || (o->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0 ||
         (instance->instFlags & kInstanceSolid) != 0;
}

void CInstance::UpdateInCollisionTree() {
  const bool objectCollides =
      object != nullptr && (object->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0;
  if (!objectCollides && (instFlags & kInstanceSolid) == 0 && !(g_CollisionEveryObject && object != nullptr)) return;
  Collision_State().dirty.MoveToHead(&dirty_link);
  AddCollisionCandidate();
}

void CInstance::AddCollisionCandidate() {
  if (object != nullptr && (object->flags & kObjectFlagHasCollision) != 0) Collision_State().candidates.MoveToHead(&candidate_link);
}

namespace {

// The tree that holds the instance's entry (which need not be its space's tree now: the space
// follows the layer), or null when it has none.
RTree* Tree_Holding(const CInstance* instance) {
  if (instance->tree_leaf == nullptr) return nullptr;
  RTree* t = Collision_State().trees[instance->tree_space];
  return t != nullptr && t->LeafOf(instance) != nullptr ? t : nullptr;
}

// Takes out the instance's entry wherever it is. Every entry is recorded in its instance when it
// is placed, so an instance with no record has no entry and no tree is searched for one.
void Tree_DropEntry(CInstance* instance) {
  if (RTree* holder = Tree_Holding(instance)) holder->RemoveEntry(instance);
  instance->tree_leaf = nullptr;
}

// The room an entry gets to move in before the tree must take it out and put it back: a quarter
// of the box's larger side all round, and ahead along its last move eight times that move (at
// most twice the box's side, so a jump across the room does not make a huge entry). A box of no
// size gets no room. Wider rooms save moves but make every search reach more nodes; this balance
// is the cheapest for boxes that move a few pixels a step.
TreeRect Tree_Fat(const TreeRect& b, float dx, float dy) {
  const float side = std::max(b.maxX - b.minX, b.maxY - b.minY);
  const float r = side * 0.25f, reach = side * 2.0f;
  TreeRect f{b.minX - r, b.minY - r, b.maxX + r, b.maxY + r};
  const float ax = std::isfinite(dx) ? std::min(std::fabs(dx) * 8.0f, reach) : 0.0f;
  const float ay = std::isfinite(dy) ? std::min(std::fabs(dy) * 8.0f, reach) : 0.0f;
  if (dx < 0.0f) f.minX -= ax; else f.maxX += ax;
  if (dy < 0.0f) f.minY -= ay; else f.maxY += ay;
  return f;
}

void Tree_InsertEntry(RTree* tree, int32_t space, CInstance* instance, float dx, float dy) {
  instance->tree_space = space;
  const TreeRect box = Tree_Normalised(instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom);
  tree->Insert({Tree_Fat(box, dx, dy), nullptr, instance, box}, 0);
  tree->Counted(1);
  Tree_NotePosition(tree, instance, box);
  instance->instFlags |= kInstanceInTree;
}

// After a flush took the instance: its position against its entry's box (a spriteless instance's
// box moves with it, its entry does not), or, when it has no entry, its object's lists are no
// longer all in the trees.
void Tree_NoteFlushed(CInstance* instance) {
  if (RTree* holder = Tree_Holding(instance)) {
    Tree_NotePosition(holder, instance, *holder->EntryBox(instance));
    return;
  }
  CObject* o = instance->listedObject;
  for (int32_t depth = 0; o != nullptr && depth <= kObjectMaxParentDepth; ++depth, o = o->parent) o->collisionTreeHoldsAll = false;
}

}  // namespace

void CInstance::UpdateTreeEntry(float oldLeft, float oldTop, float oldRight, float oldBottom) {
  const bool inTree = (instFlags & kInstanceInTree) != 0;
  if ((!inTree && !IsLive()) || object == nullptr) return;
  const int32_t space = GetCollisionSpace();
  RTree* tree = InstanceRTree_Get(space);
  // A walking search must not see its tree change: the entry waits on the dirty list for the next
  // flush, so no instance leaves that list without its entry.
  const RTree* holder = Tree_Holding(this);
  if (tree->searching || (holder != nullptr && holder->searching)) {
    Collision_State().dirty.MoveToHead(&dirty_link);
    return;
  }
  if (!Instance_TakesPartInCollisions(this)) return;
  // A move that stays inside the entry's fat rect changes only the entry's box: the steady motion
  // of many instances then costs no walk and no split.
  const TreeRect box = Tree_Normalised(bbox_left, bbox_top, bbox_right, bbox_bottom);
  if (holder == tree && tree->UpdateInPlace(this, box)) {
    instFlags |= kInstanceInTree;
    return;
  }
  const TreeRect old = Tree_Normalised(oldLeft, oldTop, oldRight, oldBottom);
  Tree_DropEntry(this);
  Tree_InsertEntry(tree, space, this, box.minX - old.minX, box.minY - old.minY);
}

void CInstance::RemoveFromCollisionTree() {
  // Tests membership before touching a list or tree, so a call for an instance already taken out
  // (the destructor on the collector's thread) changes nothing shared.
  if ((instFlags & kInstanceInTree) != 0 || tree_leaf != nullptr) {
    Tree_DropEntry(this);
    instFlags &= ~kInstanceInTree;
  }
  if (dirty_link.Linked()) dirty_link.Unlink();
  if (candidate_link.Linked()) candidate_link.Unlink();
}

void InstanceRTree_InsertNow(CInstance* instance) {
  if ((instance->instFlags & (kInstanceNotLive | kInstanceInTree)) != 0) return;
  if ((instance->instFlags & kInstanceBoxDirty) != 0) instance->ComputeBoundingBox(false);
  // An entry left from before its in-tree bit was cleared is moved, not doubled.
  Tree_DropEntry(instance);
  const int32_t space = instance->GetCollisionSpace();
  Tree_InsertEntry(InstanceRTree_Get(space), space, instance, 0.0f, 0.0f);
}

void InstanceRTree_FlushDirty() {
  // Entries cannot move while a tree is walked; they stay listed for the flush after the walk.
  for (RTree* t : Collision_State().trees) {
    if (t != nullptr && t->searching) return;
  }
  InstanceLinkList& dirty = Collision_State().dirty;
  while (!dirty.Empty()) {
    InstanceLink* l = dirty.head.next;
    CInstance* instance = l->instance;
    l->Unlink();
    if (!instance->IsLive()) continue;
    instance->ComputeBoundingBox(true);
    Tree_NoteFlushed(instance);
  }
}

float Collision_SquaredDistance(const CInstance* instance, float x, float y) {
  const float dx = instance->x - x, dy = instance->y - y;
  return dx * dx + dy * dy;
}

CInstance* InstanceRTree_Extreme(float x, float y, bool nearest, int32_t object) {
  // Branches are ranked by the squared distance from (x, y) to their rects, nearest (or furthest)
  // first. Once an instance is found, a branch is passed over only when every position it can
  // hold (within the tree's slack of its rect) is clear of the best distance by more than the
  // rounding of single-precision distances; equal distances are still visited for the list order.
  constexpr double kRounding = 1e-5;
  CInstance* best = nullptr;
  float bestD = nearest ? FLT_MAX : -1.0f;
  double slack = 0.0, reach = INFINITY;  // the squared rect distance that can still matter
  // A live instance of the object or of one of its descendants (the target rule of the queries).
  auto accept = [object](const CInstance* i) {
    return i->IsLive() && i->object != nullptr && (i->object_index == object || Object_IsDescendantOf(i->object, object));
  };
  auto visit = [&](CInstance* i) {
    if (!accept(i)) return;
    const float d = Collision_SquaredDistance(i, x, y);
    if (nearest ? d < bestD : d > bestD) {
      best = i, bestD = d;
      const double r = nearest ? std::sqrt(bestD / (1.0 - kRounding)) + slack : std::sqrt(bestD / (1.0 + kRounding)) - slack;
      reach = nearest ? r * r : (r > 0.0 ? r * r : -INFINITY);
    } else if (d == bestD && best != nullptr && i->object_list_order < best->object_list_order) {
      best = i;
    }
  };
  const double qx = x, qy = y;
  for (RTree* t : Collision_State().trees) {
    if (t == nullptr || t->Entries() == 0) continue;
    slack = t->positionSlack;
    if (best != nullptr) {
      const double r = nearest ? std::sqrt(bestD / (1.0 - kRounding)) + slack : std::sqrt(bestD / (1.0 + kRounding)) - slack;
      reach = nearest ? r * r : (r > 0.0 ? r * r : -INFINITY);
    } else {
      reach = nearest ? INFINITY : -INFINITY;
    }
    if (nearest) {
      t->Ranked(
          [qx, qy](const TreeRect& r) { return Tree_RectDistance2(r, qx, qy); },
          [&reach](double key) { return key > reach; }, visit);
    } else {
      t->Ranked(
          [qx, qy](const TreeRect& r) {
            const double dx = std::max(std::fabs(qx - r.minX), std::fabs(qx - r.maxX));
            const double dy = std::max(std::fabs(qy - r.minY), std::fabs(qy - r.maxY));
            return -(dx * dx + dy * dy);
          },
          [&reach](double key) { return -key < reach; }, visit);
    }
  }
  return best;
}

void InstanceRTree_Clear() {
  CollisionState& st = Collision_State();
  Tree_DestroyAll();
  st.dirty.Clear();
  st.candidates.Clear();
}

void InstanceRTree_Rebuild(bool clearQueryTargets) {
  CollisionState& st = Collision_State();
  // The trees are made again on first use: a room start does not stop part-way for them.
  Tree_DestroyAll();
  if (CurrentRoom == nullptr) return;
  if (clearQueryTargets) Object_ForEach([](CObject* o) { o->flags &= ~kObjectFlagInCollisionTree; });
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    i->instFlags &= ~kInstanceInTree;
    i->instFlags |= kInstanceBoxDirty;
    const CObject* o = i->object;
    if (o != nullptr && ((o->flags & (kObjectFlagHasCollision | kObjectFlagInCollisionTree)) != 0 || (i->instFlags & kInstanceSolid) != 0)) {
      st.dirty.MoveToHead(&i->dirty_link);
      i->AddCollisionCandidate();
    }
    if ((i->instFlags & st.exclusionMask) == 0 && o != nullptr &&
        (o->flags & kObjectFlagCollides) != 0) {
      i->ComputeBoundingBox(true);
    }
  }
  for (CInstance* i = CurrentRoom->deactivatedFirst; i != nullptr; i = i->next_active) i->instFlags &= ~kInstanceInTree;
}

void Collision_Reset() {
  CollisionState& st = Collision_State();
  Tree_DestroyAll();
  st.dirty.Clear();
  st.candidates.Clear();
  st.pairs.clear();
  st.passCounter = 0;
  st.exclusionMask = kCollisionExcludedAlways | (Rollback_GameRunning ? kInstanceManaged : 0u);
  g_CollisionEveryObject = false;
}

// ---- The collision pass ------------------------------------------------------------------------------------

namespace {

struct PassContext {
  CInstance* self;
  std::vector<std::pair<CInstance*, CInstance*>>* pairs;
  int32_t stamp;
};

bool Pass_ObjectManaged(const CObject* o) { return o != nullptr && (o->flags & kObjectFlagManaged) != 0; }

bool Pass_Visit(CInstance* w, void* context) {
  auto* pc = static_cast<PassContext*>(context);
  CInstance* e = pc->self;
  if (w == e || w->collision_stamp == pc->stamp) return true;
  // The managed walk at the end of the pass meets these two; a pair from the tree as well would
  // raise the same events twice in one step.
  if (Rollback_GameRunning && (Pass_ObjectManaged(e->object) || Pass_ObjectManaged(w->object))) return true;
  if ((e->object != nullptr && e->object->GetEvent(kEventCollision, w->object_index) != nullptr) ||
      (w->object != nullptr && w->object->GetEvent(kEventCollision, e->object_index) != nullptr)) {
    pc->pairs->push_back({e, w});
  }
  return true;
}

void Pass_GoBack(CInstance* i) {
  i->SetPosition(i->xprevious, i->yprevious);
  if (i->path_state != nullptr) i->path_state->path_position = i->path_state->path_positionprevious;
}

// Two instances found meeting: solids go back, both Collision events run, and with the
// integer-collision option solids try their motion once more.
void Pass_Meet(CInstance* e, CInstance* w) {
  const bool solid = ((e->instFlags | w->instFlags) & kInstanceSolid) != 0;
  if (solid) {
    Pass_GoBack(e);
    Pass_GoBack(w);
  }
  PerformEventCatching(e, w, kEventCollision, w->object_index);
  PerformEventCatching(w, e, kEventCollision, e->object_index);
  if (Collision_IntegerBoxes() && solid) {
    // Both step their paths again, so an instance on a path tries its next path point rather than
    // standing still; an end reached here raises no End of Path (the motion stage raises those).
    e->AdvancePath();
    w->AdvancePath();
    e->SetPosition(e->x + e->hspeed, e->y + e->vspeed);
    w->SetPosition(w->x + w->hspeed, w->y + w->vspeed);
    if (e->CollisionInstance(w, true)) {
      Pass_GoBack(e);
      Pass_GoBack(w);
    }
  }
}

void Pass_HandlePair(CInstance* e, CInstance* w) {
  if (!e->CollisionInstance(w, false)) return;
  if ((e->instFlags & kInstanceDeactivated) != 0 || (w->instFlags & kInstanceDeactivated) != 0) return;
  w->AddCollisionCandidate();
  Pass_Meet(e, w);
}

void Pass_LiveInstances(const CObject* o, std::vector<CInstance*>* out) {
  out->clear();
  for (const CInstanceListNode* n = o->ownInstances.first; n != nullptr; n = n->next) {
    if (n->instance->IsLive()) out->push_back(n->instance);
  }
}

// Managed instances have no tree entries during a rollback game, so every object pair with a
// collision event that involves a managed object is tested instance by instance. The set holds
// each descendant pairing on its own, so each object's own instances are enough. The instances are
// taken before any event runs (events may create more); one that an event ended is skipped. Two
// instances of one object are one pair, tested once, and an instance never meets itself.
void Pass_RollbackPairs() {
  std::vector<CInstance*> firsts, seconds;
  for (uint64_t key : CollisionPairs()) {
    const CObject* first = Object_Find(static_cast<int32_t>(static_cast<uint32_t>(key)));
    const CObject* second = Object_Find(static_cast<int32_t>(key >> 32));
    if (first == nullptr || second == nullptr || !(Pass_ObjectManaged(first) || Pass_ObjectManaged(second))) continue;
    Pass_LiveInstances(first, &firsts);
    Pass_LiveInstances(second, &seconds);
    const bool sameObject = first == second;
    for (size_t i = 0; i < firsts.size(); ++i) {
      CInstance* a = firsts[i];
      for (size_t j = sameObject ? i + 1 : 0; j < seconds.size(); ++j) {
        CInstance* b = seconds[j];
        if (!a->IsLive()) break;
        if (!b->IsLive()) continue;
        if (a->CollisionInstance(b, true)) Pass_Meet(a, b);
      }
    }
  }
}

// The short route's bounds: an object with at most kFewInstances instances listed is one of few;
// at most kFewEntries such entries a tree are met by every candidate that takes the route; below
// kFewMinCandidates candidates the searches cost too little to plan for.
constexpr int32_t kFewInstances = 16;
constexpr size_t kFewEntries = 32;
constexpr int32_t kFewMinCandidates = 256;

void Pass_KnowEvents(CollisionState& st) {
  const uint32_t generation = CollisionEvents_Generation();
  if (st.eventsKnown && st.eventsGeneration == generation) return;
  st.eventsKnown = false;
  int32_t top = -1;
  Object_ForEach([&top](const CObject* o) { top = std::max(top, o->objectIndex); });
  const auto n = static_cast<size_t>(top + 1);
  st.targets.assign(n, {});
  st.namedBy.assign(n, {});
  st.fewIndex.assign(n, 0);
  st.fewRoute.assign(n, nullptr);
  st.colliding.clear();
  Object_ForEach([&st, top](const CObject* o) {
    const ObjectEventMap& map = o->events;
    if (map.entries == nullptr || o->objectIndex < 0) return;
    for (int32_t i = 0; i < map.capacity; ++i) {
      if (map.entries[i].hash == 0 || ObjectEvent_Type(map.entries[i].key) != kEventCollision) continue;
      const int32_t k = ObjectEvent_Subtype(map.entries[i].key);
      st.targets[static_cast<size_t>(o->objectIndex)].push_back(k);
      if (k >= 0 && k <= top) st.namedBy[static_cast<size_t>(k)].push_back(o->objectIndex);
    }
  });
  for (size_t i = 0; i < n; ++i) {
    if (!st.targets[i].empty() || !st.namedBy[i].empty()) st.colliding.push_back(static_cast<int32_t>(i));
  }
  for (std::vector<TreeHit>& f : st.few) f.reserve(kFewEntries);
  st.eventsGeneration = generation;
  st.eventsKnown = true;
}

bool Pass_FewIndex(const CollisionState& st, int32_t index) {
  return index < 0 || static_cast<size_t>(index) >= st.fewIndex.size() || st.fewIndex[static_cast<size_t>(index)] != 0;
}

// Plans the pass's short route. A candidate meets an entry only when one's Collision event names
// the other's object, so a candidate of an object whose events, both ways, involve only objects
// with few instances can meet only entries of such objects: those are gathered once per tree in
// search order, and such a candidate filters them by its box, which gives what its search would
// have given, in the same order, without the search. Answers about how many candidates take it
// (by their objects' lists), 0 when it is not worth planning.
int32_t Pass_PlanFew(CollisionState& st) {
  for (bool& g : st.fewGathered) g = false;
  if (st.candidates.size < kFewMinCandidates) return 0;
  Pass_KnowEvents(st);
  for (size_t i = 0; i < st.fewIndex.size(); ++i) {
    const CObject* o = Object_Find(static_cast<int32_t>(i));
    st.fewIndex[i] = o == nullptr || o->ownInstances.count <= kFewInstances ? 1 : 0;
  }
  int64_t taking = 0;
  for (int32_t i : st.colliding) {
    bool few = true;
    for (int32_t k : st.targets[static_cast<size_t>(i)]) few = few && Pass_FewIndex(st, k);
    for (int32_t k : st.namedBy[static_cast<size_t>(i)]) few = few && Pass_FewIndex(st, k);
    const CObject* o = few ? Object_Find(i) : nullptr;
    st.fewRoute[static_cast<size_t>(i)] = o;
    if (o != nullptr) taking += o->ownInstances.count;
  }
  if (taking * 2 < st.candidates.size) return 0;
  for (int32_t s = 0; s < kCollisionSpaceCount; ++s) {
    std::vector<TreeHit>& few = st.few[s];
    few.clear();
    const RTree* t = st.trees[s];
    // An entry whose object index or object has few instances; too many of them and the tree's
    // candidates search as usual.
    st.fewGathered[s] = t == nullptr || t->ForEachEntry([&st, &few](const TreeBranch& b) {
      const CInstance* w = b.data;
      if (Pass_FewIndex(st, w->object_index) || (w->object != nullptr && w->object->ownInstances.count <= kFewInstances)) {
        if (few.size() == kFewEntries) return false;
        few.push_back({b.box, b.data});
      }
      return true;
    });
  }
  return static_cast<int32_t>(std::min<int64_t>(taking, st.candidates.size));
}

}  // namespace

void HandleCollision() {
  const ProfilerZone zone(kSectionHandleCollision);
  CollisionState& st = Collision_State();
  st.pairs.clear();
  InstanceRTree_FlushDirty();
  std::vector<CInstance*> keep;
  PassContext pc{nullptr, &st.pairs, st.passCounter};
  // The trees hold still until the pairs are gathered (the walk below raises no events).
  st.hits.clear();
  if (++st.gatherSerial == 0) ++st.gatherSerial;  // 0 is the serial of a node never gathered
  const uint32_t serial = st.gatherSerial;
  // With candidates for a good share of a tree's entries, nearly every leaf is asked for: gather
  // them all in tree order up front.
  const int32_t searching = st.candidates.size - Pass_PlanFew(st);
  for (RTree* t : st.trees) {
    if (t != nullptr && t->Entries() > 0 && searching * 4 >= t->Entries()) t->GatherAll(serial, &st.hits);
  }
  while (!st.candidates.Empty()) {
    InstanceLink* l = st.candidates.head.next;
    CInstance* e = l->instance;
    if (!e->IsLive()) {
      l->Unlink();
      continue;
    }
    pc.self = e;
    const int32_t space = e->GetCollisionSpace();
    RTree* tree = InstanceRTree_Get(space);
    const TreeRect box = Tree_Normalised(e->bbox_left, e->bbox_top, e->bbox_right, e->bbox_bottom);
    const auto oi = static_cast<size_t>(e->object_index);
    if (st.fewGathered[space] && oi < st.fewRoute.size() && st.fewRoute[oi] == e->object) {
      for (const TreeHit& h : st.few[space]) {
        if (RTree::Meets(box, h.box)) Pass_Visit(h.data, &pc);
      }
    } else {
      // Most candidates are in the tree with their boxes current: their leaf's neighbourhood is
      // gathered once for all of that leaf's candidates. The rest search from the root.
      const TreeRect* entry = tree->EntryBox(e);
      if (entry != nullptr && entry->minX == box.minX && entry->minY == box.minY && entry->maxX == box.maxX && entry->maxY == box.maxY) {
        tree->SearchNear(e, box, serial, &st.hits, [&pc](CInstance* w) { Pass_Visit(w, &pc); });
      } else {
        tree->Search(box, Pass_Visit, &pc);
      }
    }
    l->Unlink();
    if ((e->instFlags & kInstanceShapeBox) != 0) {
      const CSprite* s = Instance_CollisionSprite(e);
      if (s != nullptr && s->frameCount > 1) keep.push_back(e);
    }
    e->collision_stamp = st.passCounter;
  }
  ++st.passCounter;
  for (CInstance* k : keep) st.candidates.MoveToHead(&k->candidate_link);
  for (size_t i = 0; i < st.pairs.size(); ++i) Pass_HandlePair(st.pairs[i].first, st.pairs[i].second);
  if (Rollback_GameRunning) Pass_RollbackPairs();
}
