// The per-event object lists and the collision pairs built at game start.
#include <set>
#include <vector>

#include "EventTestKit.h"
#include "Files/Run/GameHeader.h"

namespace {

using events_test::EventsTest;
using instances_test::Obj;

std::vector<int32_t> Listed(int32_t type, int32_t subtype) {
  // The entries are copied out, so a result such as "first" below stays valid when the lists are
  // rebuilt. An empty list copies nothing.
  const int32_t* items = ObjectLists_Items(type, subtype);
  return std::vector<int32_t>(items, items + ObjectLists_Count(type, subtype));
}

TEST_F(EventsTest, ListsHoldObjectsWithCodeAndAlarmsWithout) {
  const int32_t code = Logs("x");
  // Objects get their index by position: quiet 0, busy 1, child 2, bounds 3. The last has events
  // one past the listed range, such as Step 17 and Draw 78, so its index must appear in none of
  // the results below.
  StartGame({Obj("obj_quiet", -1, {{kEventCreate, 0, -1}, {kEventAlarm, 0, -1}}),
             Obj("obj_busy", -1, {{kEventCreate, 0, code}, {kEventStep, 16, code}, {kEventDraw, 77, code}}),
             Obj("obj_child", 1),
             Obj("obj_bounds", -1,
                 {{kEventStep, 17, code}, {kEventDraw, 78, code}, {kEventKeyboard, 129, code},
                  {kEventUnused, 0, code}, {kEventCleanUp, 0, code}, {kEventOther, 200, code}})});
  struct Case {
    int32_t type;
    int32_t subtype;
    std::vector<int32_t> objects;
  };
  const Case cases[] = {
      {kEventCreate, 0, {1, 2}},        // a Create without code is not listed; the child inherits
      {kEventAlarm, 0, {0}},            // an Alarm without code is
      {kEventStep, 16, {1, 2}},
      {kEventStep, 17, {}},             // past each type's last listed subtype
      {kEventDraw, 77, {1, 2}},
      {kEventDraw, 78, {}},
      {kEventKeyboard, 129, {}},
      {kEventUnused, 0, {}},            // types 11 and 12 get no lists
      {kEventCleanUp, 0, {}},
      {kEventOther, 200, {}},
      {kEventOther, -1, {}},
      {99, 0, {}},
  };
  // Subtype -1 and type 99 lie outside the tables and must read as empty lists.
  for (const Case& c : cases) EXPECT_EQ(Listed(c.type, c.subtype), c.objects) << c.type << "," << c.subtype;
}

TEST_F(EventsTest, RebuildingGivesTheSameListsWithoutRepeats) {
  const int32_t code = Logs("x");
  // obj_c both inherits the Step event through obj_b and defines its own, yet must be listed once.
  StartGame({Obj("obj_a", -1, {{kEventStep, 0, code}}), Obj("obj_b", 0), Obj("obj_c", 1, {{kEventStep, 0, code}})});
  const std::vector<int32_t> first = Listed(kEventStep, 0);
  // Built twice more on top of the build in StartGame: lists that were appended to instead of
  // replaced would show repeats.
  ObjectLists_Build();
  ObjectLists_Build();
  EXPECT_EQ(Listed(kEventStep, 0), first);
  EXPECT_EQ(first, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(EventsTest, CollisionEventsMarkBothObjectsAndMakeOnePairPerCouple) {
  const int32_t code = Logs("x");
  // The header of this game carries all flags, so pairs are built.
  StartGame({Obj("obj_a", -1, {{kEventCollision, 1, code}}),
             Obj("obj_b", -1, {{kEventCollision, 0, code}}),
             Obj("obj_c", -1, {{kEventCollision, 0, code}}),
             Obj("obj_d", -1, {{kEventStep, 0, code}})});
  // Objects 0, 1 and 2 each have a collision event of their own, while object 3 has just a Step
  // event and stays unmarked.
  for (int32_t j : {0, 1, 2}) EXPECT_NE(Object_Find(j)->flags & kObjectFlagHasCollision, 0u) << j;
  EXPECT_EQ(Object_Find(3)->flags & kObjectFlagHasCollision, 0u);
  // Three events make two pairs: 0 with 1 is declared from both sides and counts once, and 2 with
  // 0 is the other.
  EXPECT_EQ(CollisionPairs().size(), 2u);
  EXPECT_TRUE(CollisionPairs_Contains(0, 1));
  EXPECT_TRUE(CollisionPairs_Contains(2, 0));
  // Objects 1 and 2 both collide with 0, which does not make them a pair with each other.
  EXPECT_FALSE(CollisionPairs_Contains(1, 2));
  // Collision events are kept as pairs and marks, so they get no object list.
  EXPECT_EQ(ObjectLists_Count(kEventCollision, 0), 0);
  ObjectLists_Free();
  EXPECT_TRUE(CollisionPairs().empty());
  EXPECT_EQ(ObjectLists_Count(kEventStep, 0), 0);
}

TEST_F(EventsTest, WithoutPairsCollisionObjectsAreStillMarked) {
  const int32_t code = Logs("x");
  StartGame({Obj("obj_a", -1, {{kEventCollision, 1, code}}), Obj("obj_b")});
  // Pairs are built only while this bit of the mask is set. Marking the objects must not depend on
  // it.
  g_GameHeader.functionMask &= ~(1ull << 57);
  // StartGame has already marked both objects, so the marks are removed to show that
  // CreateColPairs sets them again.
  for (int32_t j : {0, 1}) Object_Find(j)->flags &= ~kObjectFlagHasCollision;
  CreateColPairs();
  EXPECT_TRUE(CollisionPairs().empty());
  EXPECT_NE(Object_Find(0)->flags & kObjectFlagHasCollision, 0u);
  // obj_b has no collision event itself; being the target of obj_a's event is enough to be marked.
  EXPECT_NE(Object_Find(1)->flags & kObjectFlagHasCollision, 0u);
}

}  // namespace
