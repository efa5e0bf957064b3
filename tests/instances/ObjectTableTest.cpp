// Object definitions read from the OBJT chunk: the table, names, parents, inherited and spread
// events, the entry layouts of the bytecode versions, and refusal of damaged chunks.
#include <cmath>

#include "Files/Code/Code_Main.h"
#include "InstanceTestKit.h"

namespace instances_test {
namespace {

class ObjectTable : public InstancesTest {};

constexpr int32_t kStep = 3;
constexpr int32_t kDraw = 8;
constexpr int32_t kCollision = 4;

TEST_F(ObjectTable, EmptySlotHasNoObjectAndReadsUndefined) {
  ObjectList objects = {Obj("obj_a"), Obj("obj_b"), Obj("obj_c"), std::nullopt, Obj("obj_e")};
  ASSERT_TRUE(Load(objects));
  for (int32_t i : {0, 1, 2, 4}) EXPECT_TRUE(Object_Exists(i)) << i;
  EXPECT_FALSE(Object_Exists(3));
  EXPECT_EQ(Object_Find(3), nullptr);
  EXPECT_STREQ(Object_GetName(3), "<undefined>");
  EXPECT_STREQ(Object_GetName(4), "obj_e");
  EXPECT_EQ(Object_FindByName("obj_e"), 4);
  EXPECT_EQ(Object_FindByName("obj_d"), -1);
  // The internal object takes the index after the list.
  EXPECT_EQ(g_InternalObjectIndex, 5);
  EXPECT_EQ(g_ObjectCount, 6);
  EXPECT_STREQ(Object_GetName(5), "__QnInternalObject__5");
  std::vector<int32_t> ids;
  Object_CollectIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 4}));
}

TEST_F(ObjectTable, EmptyListYieldsOnlyTheInternalObject) {
  ASSERT_TRUE(Load({}));
  EXPECT_EQ(g_InternalObjectIndex, 0);
  EXPECT_EQ(g_ObjectCount, 1);
  EXPECT_STREQ(Object_GetName(0), "__QnInternalObject__0");
  std::vector<int32_t> ids;
  Object_CollectIds(&ids);
  EXPECT_TRUE(ids.empty());
  // Without a table every lookup answers "absent".
  Object_FreeTable();
  EXPECT_FALSE(Object_Exists(0));
  EXPECT_STREQ(Object_GetName(0), "<undefined>");
}

TEST_F(ObjectTable, UnnamedObjectHasNullNameAndIsLeftOutOfTheIdList) {
  ObjtObject unnamed;
  ASSERT_TRUE(Load({Obj("a"), unnamed}));
  EXPECT_TRUE(Object_Exists(1));
  EXPECT_EQ(Object_GetName(1), nullptr);
  std::vector<int32_t> ids;
  Object_CollectIds(&ids);
  EXPECT_EQ(ids, std::vector<int32_t>{0});
}

TEST_F(ObjectTable, ChildInheritsParentEvents) {
  // 0 grandparent (Step, Draw, Destroy), 1 parent of 2 (Step, Draw), 2 child (Step).
  ObjectList objects = {
      Obj("grand", -1, {{kStep, 0, 1}, {kDraw, 0, 2}, {1, 0, 3}}),
      Obj("parent", 0, {{kStep, 0, 4}, {kDraw, 0, 5}}),
      Obj("child", 1, {{kStep, 0, 6}}),
  };
  ASSERT_TRUE(Load(objects));
  CObject* grand = Object_Find(0);
  CObject* parent = Object_Find(1);
  CObject* child = Object_Find(2);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent, parent);
  EXPECT_EQ(parent->parent, grand);
  EXPECT_EQ(parent->children.count, 1);

  // Own Step wins; Draw is the parent's record, not a copy; Destroy comes from the grandparent.
  ASSERT_NE(child->GetEvent(kStep, 0), nullptr);
  EXPECT_EQ(child->GetEvent(kStep, 0)->owner, 2);
  EXPECT_EQ(child->GetEvent(kDraw, 0), parent->GetEvent(kDraw, 0));
  EXPECT_EQ(child->GetEvent(kDraw, 0)->owner, 1);
  EXPECT_EQ(child->GetEvent(1, 0), grand->GetEvent(1, 0));
  EXPECT_EQ(child->GetEvent(1, 0)->owner, 0);
  EXPECT_TRUE(Object_FindEvent(child, kDraw, 0));
  EXPECT_FALSE(Object_FindEvent(child, kDraw, 64));
  EXPECT_FALSE(Object_FindEvent(grand, 2, 0));

  EXPECT_TRUE(Object_IsDescendantOf(child, 0));
  EXPECT_TRUE(Object_IsDescendantOf(child, 1));
  EXPECT_FALSE(Object_IsDescendantOf(child, 2));  // its own index is not an ancestor's
  EXPECT_FALSE(Object_IsDescendantOf(grand, 2));
}

TEST_F(ObjectTable, CollisionEventSpreadsToDescendantsOfTheOtherObject) {
  // 0 P collides with X (1); X has children X1 (2) and X2 (3); X1 has child X3 (4); 5 is P's child.
  ObjectList objects = {
      Obj("P", -1, {{kCollision, 1, 10}}), Obj("X"), Obj("X1", 1), Obj("X2", 1), Obj("X3", 2), Obj("PChild", 0),
  };
  ASSERT_TRUE(Load(objects));
  CObject* p = Object_Find(0);
  CEvent* withX = p->GetEvent(kCollision, 1);
  ASSERT_NE(withX, nullptr);
  for (int32_t other : {2, 3, 4}) EXPECT_EQ(p->GetEvent(kCollision, other), withX) << other;
  EXPECT_EQ(p->GetEvent(kCollision, 0), nullptr);
  // The child takes its parent's expanded events too.
  CObject* pChild = Object_Find(5);
  for (int32_t other : {1, 2, 3, 4}) EXPECT_EQ(pChild->GetEvent(kCollision, other), withX) << other;
  EXPECT_NE(p->flags & kObjectFlagCollisionsExpanded, 0u);
}

TEST_F(ObjectTable, CloserCollisionDefinitionKeepsItsSubtree) {
  ObjectList objects = {
      Obj("P", -1, {{kCollision, 1, 10}, {kCollision, 2, 11}}), Obj("X"), Obj("X1", 1), Obj("X2", 1), Obj("X3", 2),
  };
  ASSERT_TRUE(Load(objects));
  CObject* p = Object_Find(0);
  CEvent* withX = p->GetEvent(kCollision, 1);
  CEvent* withX1 = p->GetEvent(kCollision, 2);
  ASSERT_NE(withX1, withX);
  EXPECT_EQ(p->GetEvent(kCollision, 3), withX);
  EXPECT_EQ(p->GetEvent(kCollision, 4), withX1);
}

TEST_F(ObjectTable, ParentIndexThatNamesNoObjectMeansNoParent) {
  ObjectList objects = {Obj("a", 100000), Obj("b", 7), Obj("c", -5)};
  ASSERT_TRUE(Load(objects));
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Object_Find(i)->parent, nullptr) << i;
  EXPECT_EQ(Object_Find(0)->parentIndex, 100000);
}

TEST_F(ObjectTable, LaterEntryWithTheSameKeyWins) {
  ASSERT_TRUE(Load({Obj("a", -1, {{kStep, 0, 1}, {kStep, 0, 2}})}));
  EXPECT_EQ(Object_Find(0)->events.count, 1);
  ASSERT_NE(Object_Find(0)->GetEvent(kStep, 0)->code, nullptr);
  EXPECT_EQ(Object_Find(0)->GetEvent(kStep, 0)->code->index, 2);
}

// The binder takes the code of the first action; -1 gives an event without code, and so does a
// game without code.
TEST_F(ObjectTable, EventsBindTheirFirstActionsCode) {
  ASSERT_TRUE(Load({Obj("a", -1, {{kStep, 0, 7}, {kStep, 1, -1}})}));
  CObject* a = Object_Find(0);
  ASSERT_NE(a->GetEvent(kStep, 0)->code, nullptr);
  EXPECT_EQ(a->GetEvent(kStep, 0)->code->index, 7);
  EXPECT_EQ(a->GetEvent(kStep, 1)->code, nullptr);

  Reset();
  gamefile::GameFileWriter w;
  gamefile::WriteGEN8(w, gamefile::Gen8Header{});
  gamefile::WriteOBJT(w, {Obj("a", -1, {{kStep, 0, 7}})}, 17);
  w.AddStringChunk();
  ASSERT_TRUE(LoadImage(w.Build()));
  ASSERT_NE(Object_Find(0)->GetEvent(kStep, 0), nullptr);
  EXPECT_EQ(Object_Find(0)->GetEvent(kStep, 0)->code, nullptr);
}

TEST_F(ObjectTable, EntryFieldsAndSpriteWord) {
  ObjtObject o = Obj("thing");
  o.spriteWord = 0x80000005u;  // tag bits clear: the top bit is dropped
  o.visible = false;
  o.solid = true;
  o.persistent = true;
  o.managed = true;
  o.depth = -40;
  o.mask = 3;
  ObjtObject tagged = Obj("tagged");
  tagged.spriteWord = 0x10000003u;  // a tag bit set: the word is taken whole
  ASSERT_TRUE(Load({o, tagged, Obj("none")}));
  CObject* a = Object_Find(0);
  EXPECT_EQ(a->spriteIndex, 5);
  EXPECT_EQ(a->flags & (kObjectFlagSolid | kObjectFlagVisible | kObjectFlagPersistent | kObjectFlagManaged),
            kObjectFlagSolid | kObjectFlagPersistent | kObjectFlagManaged);
  EXPECT_EQ(a->depth, -40);
  EXPECT_EQ(a->maskIndex, 3);
  EXPECT_TRUE(g_ObjectAnyManaged);
  EXPECT_EQ(Object_Find(1)->spriteIndex, 0x10000003);
  EXPECT_EQ(Object_Find(2)->spriteIndex, -1);
  EXPECT_EQ(Object_Find(2)->flags, kObjectDefaultFlags | kObjectFlagCollisionsExpanded);
}

// The physics block and where the event table starts depend on the bytecode version.
TEST_F(ObjectTable, EntryLayoutFollowsTheBytecodeVersion) {
  struct Case {
    uint32_t version;
    bool physics;
    float friction;
    bool awake;
    bool kinematic;
  };
  for (const Case& c : {Case{5, false, 0.0f, false, false}, Case{8, true, 0.2f, true, false}, Case{17, true, 0.7f, false, true}}) {
    SCOPED_TRACE(c.version);
    Reset();
    ObjtObject o = Obj("body", -1, {{kStep, 0, 1}, {kDraw, 0, 2}});
    o.usesPhysics = true;
    o.density = 2.5f;
    o.points = {{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}};
    o.friction = 0.7f;
    o.awake = false;
    o.kinematic = true;
    ASSERT_TRUE(Load({o}, c.version));
    CObject* a = Object_Find(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->usesPhysics, c.physics);
    EXPECT_EQ(a->shapePointCount, c.physics ? 3 : 0);
    EXPECT_FLOAT_EQ(a->friction, c.friction);
    EXPECT_EQ(a->awake, c.awake);
    EXPECT_EQ(a->kinematic, c.kinematic);
    if (c.physics) {
      EXPECT_FLOAT_EQ(a->density, 2.5f);
      EXPECT_FLOAT_EQ(a->shapePoints[2].x, 5.0f);
      EXPECT_FLOAT_EQ(a->shapePoints[2].y, 6.0f);
    } else {
      EXPECT_EQ(a->shapePoints, nullptr);
    }
    EXPECT_NE(a->GetEvent(kStep, 0), nullptr);
    EXPECT_NE(a->GetEvent(kDraw, 0), nullptr);
  }
}

TEST_F(ObjectTable, MarkInCollisionTreeMarksTheFamilyUnlessAlreadyCollisionAware) {
  ASSERT_TRUE(Load({Obj("root"), Obj("kid", 0), Obj("grandkid", 1), Obj("other")}));
  Object_Find(0)->MarkInCollisionTree();
  for (int32_t i : {0, 1, 2}) EXPECT_NE(Object_Find(i)->flags & kObjectFlagInCollisionTree, 0u) << i;
  EXPECT_EQ(Object_Find(3)->flags & kObjectFlagInCollisionTree, 0u);
  // An object that already has a collision event stops the walk at itself.
  CObject* other = Object_Find(3);
  other->flags |= kObjectFlagHasCollision;
  other->MarkInCollisionTree();
  EXPECT_EQ(other->flags & kObjectFlagInCollisionTree, 0u);
}

// Parent links that loop or run deeper than the cap are cut where they exceed it, so linking and
// every later ancestor walk end.
TEST_F(ObjectTable, ParentCycleIsCutAndLoadingEnds) {
  ObjectList cycle = {Obj("a", 1, {{kStep, 0, 1}}), Obj("b", 2, {{kCollision, 3, 2}}), Obj("c", 0), Obj("target"), Obj("t1", 3)};
  ASSERT_TRUE(Load(cycle));
  int32_t withParent = 0;
  for (int32_t i = 0; i < 3; ++i) withParent += Object_Find(i)->parent != nullptr ? 1 : 0;
  EXPECT_EQ(withParent, 2);  // one link of the three-object loop is cut
  for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(Object_IsDescendantOf(Object_Find(i), 99));
  EXPECT_NE(Object_Find(1)->GetEvent(kCollision, 4), nullptr);  // collision spreading still ran

  Reset();
  ObjectList chain;
  for (int32_t i = 0; i < 40; ++i) chain.push_back(Obj("o" + std::to_string(i), i + 1 < 40 ? i + 1 : -1));
  ASSERT_TRUE(Load(chain));
  int32_t depth = 0;
  for (CObject* o = Object_Find(0); o->parent != nullptr; o = o->parent) ++depth;
  EXPECT_LE(depth, kObjectMaxParentDepth);

  Reset();
  ASSERT_TRUE(Load({Obj("self", 0)}));
  EXPECT_EQ(Object_Find(0)->parent, nullptr);
}

// Every offset and count the reader and the binder follow is checked before any reader runs; a
// damaged chunk refuses the file and builds no objects.
TEST_F(ObjectTable, DamagedChunkIsRefusedBeforeAnyObjectIsBuilt) {
  struct Patch {
    const char* name;
    uint32_t at;  // from the OBJT payload's start
    uint32_t value;
    bool relativeToEntry;
  };
  // Version 17 entry: fixed fields 84 bytes, then two shape points (16 bytes), then the event table.
  ObjtObject o = Obj("victim", -1, {{kStep, 0, 1}});
  o.points = {{0, 0}, {1, 1}};
  const uint32_t table = 84 + 16;
  const std::vector<Patch> patches = {
      {"object count past the chunk", 0, 0x40000000u, false},
      {"entry offset past the file", 4, 0xFFFFFF00u, false},
      {"name offset past the file", 0, 0xFFFFFFF0u, true},
      {"negative shape point count", 68, 0xFFFFFFFFu, true},
      {"shape points past the file", 68, 0x10000000u, true},
      {"event type count past the file", table, 0x20000000u, true},
      {"event list offset past the file", table + 4 + 4 * kStep, 0xFFFFFFF0u, true},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    Reset();
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    gamefile::WriteGEN8(w, h);
    gamefile::WriteOBJT(w, {o}, 17);
    w.AddStringChunk();
    std::vector<uint8_t> image = w.Build();
    const uint32_t payload = w.ChunkHeaderOffset("OBJT") + 8;
    const uint32_t entry = GameFile_U32(image.data() + payload + 4);
    GameFile_PutU32(image.data() + (p.relativeToEntry ? entry : payload) + p.at, p.value);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadImage(std::move(image)));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_FALSE(Object_Exists(0));
  }
}

TEST_F(ObjectTable, DamagedEventEntriesAreRefused) {
  ObjtObject o = Obj("victim", -1, {{kStep, 0, 1}});
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Reset();
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    gamefile::WriteGEN8(w, h);
    gamefile::WriteOBJT(w, {o}, 17);
    w.AddStringChunk();
    std::vector<uint8_t> image = w.Build();
    const uint32_t payload = w.ChunkHeaderOffset("OBJT") + 8;
    const uint32_t entry = GameFile_U32(image.data() + payload + 4);
    const uint32_t table = entry + 84;
    const uint32_t list = GameFile_U32(image.data() + table + 4 + 4 * kStep);
    const uint32_t eventEntry = GameFile_U32(image.data() + list + 4);
    if (which == 0) GameFile_PutU32(image.data() + list, 0x30000000u);          // entry count past the file
    if (which == 1) GameFile_PutU32(image.data() + list + 4, 0xFFFFFFF8u);      // entry offset past the file
    if (which == 2) GameFile_PutU32(image.data() + eventEntry + 8, 0xFFFFFFF0u);  // first action past the file
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadImage(std::move(image)));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Object_Exists(0));
  }
}

}  // namespace
}  // namespace instances_test
