// Collisions during a rollback game: managed instances leave the collision trees while the game
// runs and come back when it is left, the collision pass still raises their Collision events once
// per meeting pair, and the queries still find them.
#include "collision/CollisionTestKit.h"

#include <algorithm>

#include "Files/Object/Event.h"
#include "multiplayer/rollback_session.h"

namespace collision_test {
namespace {

constexpr double kAll = -3.0;

class RollbackCollisionTest : public CollisionTest {
 protected:
  void TearDown() override {
    if (RollbackMode_Active()) RollbackMode_Leave();
    CollisionTest::TearDown();
  }

  // Whether the instance has an entry in its space's tree (its in-tree flag must agree).
  static bool InTree(CInstance* instance) {
    InstanceRTree_FlushDirty();
    struct Finder {
      CInstance* wanted;
      bool found;
    } finder{instance, false};
    InstanceRTree_Search(
        instance->GetCollisionSpace(), -1e9f, -1e9f, 1e9f, 1e9f,
        [](CInstance* i, void* context) {
          auto* f = static_cast<Finder*>(context);
          f->found = f->found || i == f->wanted;
          return true;
        },
        &finder);
    EXPECT_EQ(finder.found, (instance->instFlags & kInstanceInTree) != 0) << "in-tree flag of " << instance->id;
    return finder.found;
  }

  // An object whose Collision events with the objects `with` log "<tag> <self id>-<other id>".
  gamefile::ObjtObject Logging(const std::string& name, const std::string& tag, std::vector<int32_t> with, bool managed,
                               bool solid = false) {
    const int32_t code = Code([this, tag](CInstance* self, QnObjectBase* other) {
      log_.push_back(tag + " " + std::to_string(self->id) + "-" + std::to_string(static_cast<CInstance*>(other)->id));
    });
    std::vector<gamefile::ObjtEvent> events;
    for (int32_t w : with) events.push_back({kEventCollision, w, code});
    gamefile::ObjtObject o = ObjS(name, kSquare, std::move(events), solid);
    o.managed = managed;
    return o;
  }

  // One pass with a sorted log: which of a pair is found first is the pass's own business.
  std::vector<std::string> Pass() {
    log_.clear();
    HandleCollision();
    std::vector<std::string> sorted = log_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  static std::string Entry(const char* tag, CInstance* self, CInstance* other) {
    return std::string(tag) + " " + std::to_string(self->id) + "-" + std::to_string(other->id);
  }
};

TEST_F(RollbackCollisionTest, ManagedInstancesLeaveTheTreesForTheGameAndReturnAfterIt) {
  StartGame({Logging("obj_m", "m", {1}, true), Logging("obj_u", "u", {0}, false)});
  CInstance* m = At(0, 0.0f, 0.0f);
  CInstance* u = At(1, 100.0f, 0.0f);
  EXPECT_TRUE(InTree(m));
  EXPECT_TRUE(InTree(u));

  RollbackMode_Enter();
  EXPECT_FALSE(InTree(m));
  EXPECT_TRUE(InTree(u));
  m->SetPosition(40.0f, 0.0f);  // a moved box must not bring it back
  HandleCollision();
  EXPECT_FALSE(InTree(m));
  CInstance* late = At(0, 60.0f, 0.0f);  // nor may a new one join
  EXPECT_FALSE(InTree(late));

  RollbackMode_Leave();
  EXPECT_TRUE(InTree(m));
  EXPECT_TRUE(InTree(late));
  EXPECT_TRUE(InTree(u));
  BuiltinCall rect;
  rect.Real(41.0).Real(1.0).Real(42.0).Real(2.0).Real(0.0).Bool(false).Bool(false);
  EXPECT_EQ(HitId(Call("collision_rectangle", u, rect)), m->id) << "its entry holds the box it moved to";
}

TEST_F(RollbackCollisionTest, MeetingPairsRaiseEachEventOncePerStep) {
  // Four overlapping pairs far apart: two managed objects, managed with unmanaged, two instances of
  // one managed object, and two unmanaged objects.
  StartGame({Logging("obj_a", "a", {1, 2}, true), Logging("obj_b", "b", {0}, true), Logging("obj_u", "u", {0}, false),
             Logging("obj_s", "s", {3}, true), Logging("obj_v", "v", {5}, false), Logging("obj_w", "w", {4}, false)});
  const struct {
    int32_t first, second;
    const char *firstTag, *secondTag;
  } pairs[] = {{0, 1, "a", "b"}, {0, 2, "a", "u"}, {3, 3, "s", "s"}, {4, 5, "v", "w"}};
  std::vector<CInstance*> placed;
  std::vector<std::string> expected;
  float x = 0.0f;
  for (const auto& p : pairs) {
    CInstance* one = At(p.first, x, 0.0f);
    CInstance* two = At(p.second, x + 8.0f, 0.0f);
    placed.insert(placed.end(), {one, two});
    expected.push_back(Entry(p.firstTag, one, two));
    expected.push_back(Entry(p.secondTag, two, one));
    x += 1000.0f;
  }
  placed.push_back(At(0, -500.0f, 0.0f));  // meets no-one
  std::sort(expected.begin(), expected.end());
  for (bool rollback : {true, false}) {
    if (rollback) RollbackMode_Enter();
    for (int step = 0; step < 2; ++step) {
      // Moved first to last, then last to first: the pass takes its candidates latest-moved
      // first, and either of a pair may be the one that searches.
      for (CInstance* i : placed) i->SetPosition(i->x + 1.0f, 0.0f);
      std::reverse(placed.begin(), placed.end());
      EXPECT_EQ(Pass(), expected) << (rollback ? "in a game, step " : "outside a game, step ") << step;
    }
    if (rollback) RollbackMode_Leave();
  }
}

TEST_F(RollbackCollisionTest, AManagedPairWithASolidStandsAtItsPreviousPositionsForTheEvents) {
  StartGame({Logging("obj_a", "a", {1}, true), Logging("obj_b", "b", {0}, true, true)});
  CInstance* a = At(0, 0.0f, 0.0f);
  CInstance* b = At(1, 20.0f, 0.0f);
  RollbackMode_Enter();
  a->SetPosition(10.0f, 0.0f);  // meets b; its previous position is 0
  EXPECT_EQ(Pass().size(), 2u);
  EXPECT_EQ(a->x, 0.0f);
  EXPECT_EQ(b->x, 20.0f);
  b->SetPosition(200.0f, 0.0f);
  EXPECT_TRUE(Pass().empty()) << "apart again";
}

TEST_F(RollbackCollisionTest, QueriesFindManagedInstancesDuringTheGame) {
  gamefile::ObjtObject managed = ObjS("obj_m", kSquare, {}, true);
  managed.managed = true;
  gamefile::ObjtObject child = ObjS("obj_child", kSquare);
  child.managed = true;
  child.parent = 3;
  StartGame({ObjS("obj_self", kSquare), managed, ObjS("obj_other", kSquare), ObjS("obj_parent", -1), child});
  CInstance* self = At(0, 0.0f, 0.0f);
  CInstance* m = At(1, 100.0f, 0.0f);
  At(2, 400.0f, 0.0f);
  CInstance* c = At(4, 200.0f, 0.0f);

  // expect: the id of m, the id of c, or a truth (0 or 1).
  enum Expect { kM, kChild, kTrue, kFalse };
  struct Query {
    const char* name;
    std::vector<double> numbers;
    int bools;  // trailing precise and not-me arguments
    Expect expect;
  };
  const double mId = m->id;
  const std::vector<Query> queries = {
      {"collision_rectangle", {95, 0, 110, 10, 1}, 2, kM},
      {"collision_rectangle", {95, 0, 110, 10, kAll}, 2, kM},
      {"collision_rectangle", {95, 0, 110, 10, mId}, 2, kM},
      {"collision_rectangle", {195, 0, 210, 10, 3}, 2, kChild},
      {"collision_line", {90, 5, 120, 5, 1}, 2, kM},
      {"collision_line", {90, 5, 120, 5, kAll}, 2, kM},
      {"collision_point", {105, 5, 1}, 2, kM},
      {"instance_position", {105, 5, 1}, 0, kM},
      {"instance_place", {100, 0, 1}, 0, kM},
      {"instance_place", {100, 0, kAll}, 0, kM},
      {"instance_place", {200, 0, 3}, 0, kChild},
      {"place_meeting", {100, 0, 1}, 0, kTrue},
      {"place_meeting", {100, 0, kAll}, 0, kTrue},
      {"place_empty", {100, 0, 1}, 0, kFalse},
      {"place_free", {100, 0}, 0, kFalse},
  };
  for (bool rollback : {false, true}) {
    if (rollback) RollbackMode_Enter();
    for (const Query& q : queries) {
      BuiltinCall call;
      for (double n : q.numbers) call.Real(n);
      for (int i = 0; i < q.bools; ++i) call.Bool(false);
      const RValue& r = Call(q.name, self, call);
      const std::string what = std::string(q.name) + " target " + std::to_string(q.numbers.back()) + (rollback ? " in a game" : "");
      switch (q.expect) {
        case kM: EXPECT_EQ(HitId(r), m->id) << what; break;
        case kChild: EXPECT_EQ(HitId(r), c->id) << what; break;
        case kTrue: EXPECT_TRUE(Truth(r)) << what; break;
        case kFalse: EXPECT_FALSE(Truth(r)) << what; break;
      }
    }
    EXPECT_EQ(self->x, 0.0f) << "place tests put self back";
  }
  EXPECT_FALSE(InTree(m)) << "queries during the game must not put it in a tree";
  EXPECT_FALSE(InTree(c));
  RollbackMode_Leave();
  EXPECT_TRUE(InTree(m));
}

}  // namespace
}  // namespace collision_test
