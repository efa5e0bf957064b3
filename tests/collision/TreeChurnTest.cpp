// The collision trees under churn: many instances moving every frame, some jumping across the room,
// some made and some destroyed, while the pass and the queries keep answering. Every answer is
// checked against positions alone: the instances stand on whole pixels with a 16-pixel square, so
// two of them meet exactly when they are less than 16 apart on both axes, and a rectangle meets one
// exactly when their spans overlap by some length on both axes.
#include "collision/CollisionTestKit.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Files/Object/Event.h"

namespace collision_test {
namespace {

class TreeChurnTest : public CollisionTest {
 protected:
  struct Mover {
    CInstance* instance;
    int32_t x, y, vx, vy;
  };

  uint32_t seed_ = 2024;
  uint32_t Next() { return (seed_ = seed_ * 1103515245u + 12345u) >> 8; }
  int32_t Pick(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  int32_t Velocity() {
    const int32_t v = Pick(7) - 3;
    return v == 0 ? 1 : v;  // everyone moves every frame, so everyone is a candidate of the pass
  }

  Mover Make(int32_t objectIndex) {
    Mover m{nullptr, Pick(kSide), Pick(kSide), Velocity(), Velocity()};
    m.instance = At(objectIndex, static_cast<float>(m.x), static_cast<float>(m.y));
    return m;
  }

  // Ids of the instances a list built-in put in the list, in list order.
  std::vector<int32_t> ListIds(int32_t list) {
    std::vector<int32_t> ids;
    CDS_List* l = GetDsList(list);
    for (int32_t i = 0; l != nullptr && i < l->Size(); ++i) ids.push_back(HitId(*l->GetItem(i)));
    return ids;
  }
  int32_t NewList() {
    BuiltinCall make;
    return static_cast<int32_t>(RValue_ToReal(&Call("ds_list_create", nullptr, make)));
  }
  void DropList(int32_t list) {
    BuiltinCall destroy;
    destroy.Real(list);
    Call("ds_list_destroy", nullptr, destroy);
  }

  // An object's instances in list order, as instance_find walks them.
  std::vector<const CInstance*> FoundInOrder(int32_t object) {
    std::vector<const CInstance*> listed;
    for (int32_t n = 0;; ++n) {
      BuiltinCall find;
      find.Real(object).Real(n);
      const int32_t id = HitId(Call("instance_find", nullptr, find));
      if (id < 0) break;
      listed.push_back(InstanceIdMap_Find(id));
    }
    return listed;
  }
  struct NearestAndFurthest {
    int32_t nearestId = kNoOneInstance, furthestId = kNoOneInstance;
  };
  // The reference walk over the list: single-precision squared distances, strictly nearer (or
  // further) wins, so among equal distances the first in the list.
  static NearestAndFurthest WalkForNearestAndFurthest(const std::vector<const CInstance*>& listed, float x, float y) {
    NearestAndFurthest best;
    float nearestD = FLT_MAX, furthestD = -1.0f;
    for (const CInstance* i : listed) {
      const float dx = i->x - static_cast<float>(x), dy = i->y - static_cast<float>(y);
      const float d = dx * dx + dy * dy;
      if (d < nearestD) nearestD = d, best.nearestId = i->id;
      if (d > furthestD) furthestD = d, best.furthestId = i->id;
    }
    return best;
  }
  // instance_nearest and instance_furthest of `target` from (x, y), each against the walk.
  void ExpectNearestAndFurthestAsTheWalk(const std::vector<const CInstance*>& listed, int32_t target, float x, float y,
                                         const std::string& where = "") {
    const NearestAndFurthest best = WalkForNearestAndFurthest(listed, x, y);
    for (const auto& [name, want] :
         {std::pair{"instance_nearest", best.nearestId}, std::pair{"instance_furthest", best.furthestId}}) {
      BuiltinCall call;
      call.Real(x).Real(y).Real(target);
      EXPECT_EQ(HitId(Call(name, nullptr, call)), want) << name << " of object " << target << " from " << x << "," << y << where;
    }
  }

  static constexpr int32_t kSide = 480;
  static bool Meet(const Mover& a, const Mover& b) { return std::abs(a.x - b.x) < 16 && std::abs(a.y - b.y) < 16; }
  static bool MeetsRect(const Mover& m, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return std::max(m.x, x1) < std::min(m.x + 16, x2) && std::max(m.y, y1) < std::min(m.y + 16, y2);
  }

  std::vector<std::pair<int32_t, int32_t>> met_;  // (bullet, player) per Collision event, in order
};

TEST_F(TreeChurnTest, PassAndQueriesAnswerWhatThePositionsSayFrameAfterFrame) {
  const int32_t onPlayer = Code([this](CInstance* self, QnObjectBase* other) {
    met_.push_back({self->id, static_cast<CInstance*>(other)->id});
  });
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_bullet", kSquare, {{kEventCollision, 0, onPlayer}})});
  std::vector<Mover> players, bullets;
  for (int i = 0; i < 30; ++i) players.push_back(Make(0));
  for (int i = 0; i < 400; ++i) bullets.push_back(Make(1));

  // First every instance moves every frame (the pass gathers every leaf at once), then one in ten
  // does (the pass gathers the leaves near each candidate).
  for (const int32_t moveOneIn : {1, 10}) {
    for (int frame = 0; frame < (moveOneIn == 1 ? 120 : 60); ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame) + ", one in " + std::to_string(moveOneIn) + " moving");
      // Churn: a few bullets destroyed, a few made, a few jumping far; the rest take one step.
      for (int k = 0; k < 6 && !bullets.empty(); ++k) {
        const size_t victim = static_cast<size_t>(Pick(static_cast<int32_t>(bullets.size())));
        BuiltinCall destroy;
        Call("instance_destroy", bullets[victim].instance, destroy);
        bullets.erase(bullets.begin() + static_cast<std::ptrdiff_t>(victim));
      }
      for (int k = 0; k < 6; ++k) bullets.push_back(Make(1));
      for (std::vector<Mover>* group : {&players, &bullets}) {
        for (Mover& m : *group) {
          if (moveOneIn > 1 && Pick(moveOneIn) != 0) continue;
          if (Pick(40) == 0) {
            m.x = Pick(kSide), m.y = Pick(kSide);
          } else {
            m.x = (m.x + m.vx + kSide) % kSide, m.y = (m.y + m.vy + kSide) % kSide;
          }
          m.instance->xprevious = m.instance->x, m.instance->yprevious = m.instance->y;
          m.instance->SetPosition(static_cast<float>(m.x), static_cast<float>(m.y));
        }
      }

      // The pass: one Collision event for every bullet that meets a player, none other.
      met_.clear();
      HandleCollision();
      std::multiset<std::pair<int32_t, int32_t>> expected, got(met_.begin(), met_.end());
      for (const Mover& b : bullets)
        for (const Mover& p : players)
          if (Meet(b, p)) expected.insert({b.instance->id, p.instance->id});
      EXPECT_EQ(got, expected);

      // Rectangles over the bullets (the list form in the order found).
      for (int q = 0; q < 8; ++q) {
        const int32_t x1 = Pick(kSide), y1 = Pick(kSide), x2 = x1 + Pick(120), y2 = y1 + Pick(120);
        std::set<int32_t> want;
        for (const Mover& b : bullets)
          if (MeetsRect(b, x1, y1, x2, y2)) want.insert(b.instance->id);
        const int32_t list = NewList();
        BuiltinCall call;
        call.Real(x1).Real(y1).Real(x2).Real(y2).Real(1.0).Bool(false).Bool(false).Real(list);
        EXPECT_EQ(RValue_ToReal(&Call("collision_rectangle_list", nullptr, call)), static_cast<double>(want.size()));
        const std::vector<int32_t> ids = ListIds(list);
        EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()), want);
        EXPECT_EQ(ids.size(), want.size()) << "each hit once";
        DropList(list);
      }

      // instance_place_list from a player: the bullets its square would meet a few pixels away, in
      // the order found and nearest first.
      const Mover& p = players[static_cast<size_t>(frame) % players.size()];
      const int32_t px = (p.x + Pick(9) - 4 + kSide) % kSide, py = (p.y + Pick(9) - 4 + kSide) % kSide;
      std::set<int32_t> want;
      std::map<int32_t, int32_t> d2;
      for (const Mover& b : bullets) {
        if (std::abs(b.x - px) < 16 && std::abs(b.y - py) < 16) want.insert(b.instance->id);
        d2[b.instance->id] = (b.x - px) * (b.x - px) + (b.y - py) * (b.y - py);
      }
      for (const bool ordered : {false, true}) {
        const int32_t list = NewList();
        BuiltinCall place;
        place.Real(px).Real(py).Real(1.0).Real(list).Bool(ordered);
        EXPECT_EQ(RValue_ToReal(&Call("instance_place_list", p.instance, place)), static_cast<double>(want.size()));
        const std::vector<int32_t> ids = ListIds(list);
        EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()), want) << "ordered " << ordered;
        EXPECT_EQ(ids.size(), want.size()) << "each hit once";
        if (ordered) {
          for (size_t i = 1; i < ids.size(); ++i) EXPECT_LE(d2[ids[i - 1]], d2[ids[i]]) << "nearest first";
        }
        DropList(list);
      }
      if (HasFailure()) return;
    }
  }
}

// A crowd of bullets whose one Collision event names an object with few instances: the pass
// meets them in the order of its candidates (the last moved first), each bullet with the players
// its square meets. The players stand still on a grid 64 pixels apart, so a bullet meets at most
// one of them, except near a bullet turned into a player by instance_change (still listed with the
// bullets, so that only its object index says what it is). The player count grows past the few
// the pass treats apart, and the crowd thins below the many it plans for, with the order the same.
TEST_F(TreeChurnTest, PassMeetsACrowdAgainstFewInCandidateOrder) {
  const int32_t onPlayer = Code([this](CInstance* self, QnObjectBase* other) {
    met_.push_back({self->id, static_cast<CInstance*>(other)->id});
  });
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_bullet", kSquare, {{kEventCollision, 0, onPlayer}})});
  std::vector<Mover> players, bullets;
  auto addPlayer = [&](int32_t spot) {
    const int32_t x = 24 + 64 * (spot % 7), y = 24 + 64 * (spot / 7);
    players.push_back({At(0, static_cast<float>(x), static_cast<float>(y)), x, y, 0, 0});
  };
  for (int i = 0; i < 8; ++i) addPlayer(i * 5);
  for (int i = 0; i < 320; ++i) bullets.push_back(Make(1));
  for (int frame = 0; frame < 90; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame) + ", " + std::to_string(players.size()) + " players, " +
                 std::to_string(bullets.size()) + " bullets");
    if (frame == 20 || frame == 40) {
      // A bullet becomes a player where it stands.
      Mover turned = bullets[static_cast<size_t>(Pick(static_cast<int32_t>(bullets.size())))];
      std::erase_if(bullets, [&turned](const Mover& m) { return m.instance == turned.instance; });
      BuiltinCall change;
      change.Real(0.0).Bool(false);
      Call("instance_change", turned.instance, change);
      players.push_back(turned);
    }
    if (frame == 50) {
      for (int spot = 1; players.size() < 24; spot += 2) addPlayer(spot);
    }
    const int churn = frame < 70 ? 4 : 40;  // at the end the crowd thins below 256 candidates
    for (int k = 0; k < churn && !bullets.empty(); ++k) {
      const size_t victim = static_cast<size_t>(Pick(static_cast<int32_t>(bullets.size())));
      BuiltinCall destroy;
      Call("instance_destroy", bullets[victim].instance, destroy);
      bullets.erase(bullets.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    for (int k = 0; k < 4; ++k) bullets.push_back(Make(1));
    for (Mover& m : bullets) {
      m.x = Pick(30) == 0 ? Pick(kSide) : (m.x + m.vx + kSide) % kSide;
      m.y = (m.y + m.vy + kSide) % kSide;
      m.instance->xprevious = m.instance->x, m.instance->yprevious = m.instance->y;
      m.instance->SetPosition(static_cast<float>(m.x), static_cast<float>(m.y));
    }

    // Last moved first; a bullet's players (more than one only near a turned bullet) in any order.
    std::vector<std::pair<int32_t, std::set<int32_t>>> expected, got;
    for (auto b = bullets.rbegin(); b != bullets.rend(); ++b) {
      std::set<int32_t> met;
      for (const Mover& p : players)
        if (Meet(*b, p)) met.insert(p.instance->id);
      if (!met.empty()) expected.push_back({b->instance->id, met});
    }
    met_.clear();
    HandleCollision();
    for (const auto& [bullet, player] : met_) {
      if (got.empty() || got.back().first != bullet) got.push_back({bullet, {}});
      EXPECT_TRUE(got.back().second.insert(player).second) << "bullet " << bullet << " met " << player << " twice";
    }
    EXPECT_EQ(got, expected);
    if (HasFailure()) return;
  }
}

// collision_circle and its list form of an object answer from the trees once the object has as
// many instances as the trees are high. The reference is the walk over the object's list that the
// instance-id form makes one instance at a time: the same hits in list order, the first of them
// for the plain form, and the list form ordered by distance with equal distances in list order.
// Instances stand on whole pixels (equal distances are common), move, jump, die and are made
// between the frames, with the integer option on and off.
TEST_F(TreeChurnTest, CircleQueriesOfAnObjectAnswerAsTheWalkOverItsListDoes) {
  StartGame({ObjS("obj_player", kSquare), ObjS("obj_unit", kSquare)});
  std::vector<Mover> units;
  for (int i = 0; i < 300; ++i) units.push_back(Make(1));
  for (int frame = 0; frame < 24; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    g_Options.integerBoundingBoxes = frame % 2 == 1;
    for (int k = 0; k < 5; ++k) {
      const size_t victim = static_cast<size_t>(Pick(static_cast<int32_t>(units.size())));
      BuiltinCall destroy;
      Call("instance_destroy", units[victim].instance, destroy);
      units.erase(units.begin() + static_cast<std::ptrdiff_t>(victim));
      units.push_back(Make(1));
    }
    for (Mover& m : units) {
      m.x = Pick(8) == 0 ? Pick(kSide) : (m.x + m.vx + kSide) % kSide;
      m.y = (m.y + m.vy + kSide) % kSide;
      m.instance->SetPosition(static_cast<float>(m.x), static_cast<float>(m.y));
    }
    // The object's list order, as instance_find walks it.
    std::vector<int32_t> listed;
    for (int32_t n = 0;; ++n) {
      BuiltinCall find;
      find.Real(1.0).Real(n);
      const int32_t id = HitId(Call("instance_find", nullptr, find));
      if (id < 0) break;
      listed.push_back(id);
    }
    ASSERT_EQ(listed.size(), units.size());
    for (int q = 0; q < 6; ++q) {
      const double cx = Pick(kSide), cy = Pick(kSide), r = 8 + Pick(60);
      const bool precise = q % 2 == 1;
      std::vector<int32_t> want;
      for (const int32_t id : listed) {
        BuiltinCall one;
        one.Real(cx).Real(cy).Real(r).Real(id).Bool(precise).Bool(false);
        if (HitId(Call("collision_circle", nullptr, one)) == id) want.push_back(id);
      }
      BuiltinCall plain;
      plain.Real(cx).Real(cy).Real(r).Real(1.0).Bool(precise).Bool(false);
      EXPECT_EQ(HitId(Call("collision_circle", nullptr, plain)), want.empty() ? kNoOneInstance : want.front());
      std::vector<int32_t> nearestFirst = want;
      std::stable_sort(nearestFirst.begin(), nearestFirst.end(), [cx, cy](int32_t a, int32_t b) {
        const CInstance* ia = InstanceIdMap_Find(a);
        const CInstance* ib = InstanceIdMap_Find(b);
        const double da = (ia->x - cx) * (ia->x - cx) + (ia->y - cy) * (ia->y - cy);
        const double db = (ib->x - cx) * (ib->x - cx) + (ib->y - cy) * (ib->y - cy);
        return da < db;
      });
      for (const bool ordered : {false, true}) {
        const int32_t list = NewList();
        BuiltinCall call;
        call.Real(cx).Real(cy).Real(r).Real(1.0).Bool(precise).Bool(false).Real(list).Bool(ordered);
        Call("collision_circle_list", nullptr, call);
        EXPECT_EQ(ListIds(list), ordered ? nearestFirst : want) << "ordered " << ordered << " at " << cx << "," << cy << " r " << r;
        DropList(list);
      }
    }
    if (HasFailure()) return;
  }
}

// instance_nearest and instance_furthest of an object answer from the trees once the first query
// has put the object's instances in. The reference is the walk over the object's list: the
// single-precision squared distance, strictly nearer (or further) wins, so among equal distances
// the instance first in list order. The family holds a child whose sprite's origin lies far
// outside its box (positions far from their boxes) and a spriteless child made again after the
// first query (instances the pass keeps no entries for); instances stand on whole pixels, move,
// jump, die, are made and are deactivated between the frames.
TEST_F(TreeChurnTest, NearestAndFurthestOfAnObjectAnswerAsTheWalkOverItsListDoes) {
  const int32_t farOrigin = AddSprite(12, 12, -90, -70, kCollisionKindBox);
  gamefile::ObjtObject berry = ObjS("obj_berry", farOrigin);
  berry.parent = 0;
  gamefile::ObjtObject seed = Obj("obj_seed", 0);
  StartGame({ObjS("obj_food", kSquare), berry, seed});
  std::vector<Mover> all;
  auto make = [&](int32_t object) { all.push_back(Make(object)); };
  for (int i = 0; i < 150; ++i) make(0);
  for (int i = 0; i < 40; ++i) make(1);
  for (int i = 0; i < 20; ++i) make(2);
  for (int frame = 0; frame < 30; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    if (frame > 0) {
      for (int k = 0; k < 4; ++k) {
        const size_t victim = static_cast<size_t>(Pick(static_cast<int32_t>(all.size())));
        BuiltinCall destroy;
        Call("instance_destroy", all[victim].instance, destroy);
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(victim));
      }
      make(0), make(1), make(2), make(2);
      for (Mover& m : all) {
        m.x = Pick(10) == 0 ? Pick(kSide) : (m.x + m.vx + kSide) % kSide;
        m.y = (m.y + m.vy + kSide) % kSide;
        m.instance->SetPosition(static_cast<float>(m.x), static_cast<float>(m.y));
      }
      CInstance* sleeper = all[static_cast<size_t>(Pick(static_cast<int32_t>(all.size())))].instance;
      if ((sleeper->instFlags & kInstanceDeactivated) != 0) sleeper->Activate(); else sleeper->Deactivate();
    }
    for (const int32_t target : {0, 1, 2}) {
      const std::vector<const CInstance*> listed = FoundInOrder(target);
      for (int q = 0; q < 12; ++q) {
        ExpectNearestAndFurthestAsTheWalk(listed, target, static_cast<float>(Pick(kSide)), static_cast<float>(Pick(kSide)));
      }
    }
    if (HasFailure()) return;
  }
}

// Equal distances: a grid of instances made in a shuffled order, some destroyed and made again so
// that the list order is neither the order of ids nor of places; every point equidistant from
// several of them (cell centres, the grid's centre, its corners) picks the one first in the list.
TEST_F(TreeChurnTest, NearestAndFurthestAmongEqualDistancesPickTheFirstInTheList) {
  StartGame({ObjS("obj_food", kSquare)});
  std::vector<std::pair<int32_t, int32_t>> spots;
  for (int32_t gx = 0; gx < 6; ++gx)
    for (int32_t gy = 0; gy < 6; ++gy) spots.push_back({40 + gx * 30, 40 + gy * 30});
  for (size_t i = spots.size() - 1; i > 0; --i) std::swap(spots[i], spots[static_cast<size_t>(Pick(static_cast<int32_t>(i + 1)))]);
  std::vector<CInstance*> made;
  for (const auto& [x, y] : spots) made.push_back(At(0, static_cast<float>(x), static_cast<float>(y)));
  for (int k = 0; k < 8; ++k) {
    const size_t victim = static_cast<size_t>(Pick(static_cast<int32_t>(made.size())));
    const float x = made[victim]->x, y = made[victim]->y;
    BuiltinCall destroy;
    Call("instance_destroy", made[victim], destroy);
    made[victim] = At(0, x, y);
  }
  // The list order, as instance_find walks it.
  const std::vector<const CInstance*> listed = FoundInOrder(0);
  ASSERT_EQ(listed.size(), spots.size());
  std::vector<std::pair<int32_t, int32_t>> points = {{115, 115}, {55, 55}, {145, 85}, {40, 40}, {190, 40}, {0, 0}, {400, 400}};
  for (int32_t gx = 0; gx < 5; ++gx) points.push_back({55 + gx * 30, 55 + (gx * 2 % 5) * 30});
  for (const auto& [x, y] : points) ExpectNearestAndFurthestAsTheWalk(listed, 0, static_cast<float>(x), static_cast<float>(y));
}

// Positions and query points that are not finite: an instance at no number or at infinity, asked
// from such points and from ordinary ones. The trees weigh every branch by a distance that is then
// not a number or infinite as well, and must still answer as the walk does (nothing nearer than
// the largest finite distance; the first in the list among infinite ones for the furthest). Each
// such placement is reported as an invalid bound, as any box that is not finite is.
TEST_F(TreeChurnTest, NearestAndFurthestAnswerAsTheWalkWhereAPositionOrThePointIsNotFinite) {
  StartGame({ObjS("obj_food", kSquare)});
  std::vector<CInstance*> made;
  for (int32_t k = 0; k < 40; ++k) made.push_back(At(0, static_cast<float>(20 + k % 8 * 25), static_cast<float>(20 + k / 8 * 25)));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::pair<float, float> points[] = {{100, 60}, {nan, 60}, {100, nan}, {inf, 0}, {-inf, -inf}, {0, 0}, {5000, -5000}};
  const std::pair<float, float> placements[] = {{nan, 70}, {inf, 100}, {-inf, 45}, {60, inf}};
  for (size_t step = 0; step <= std::size(placements); ++step) {
    if (step > 0) made[step * 7]->SetPosition(placements[step - 1].first, placements[step - 1].second);
    const std::vector<const CInstance*> listed = FoundInOrder(0);
    for (const auto& [x, y] : points) ExpectNearestAndFurthestAsTheWalk(listed, 0, x, y, " after " + std::to_string(step) + " moves");
  }
}

}  // namespace
}  // namespace collision_test
