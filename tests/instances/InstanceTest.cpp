// The instance record: defaults, what it takes from its object, setters and the dirty box,
// sprite and object changes, activation, and release before freeing.
#include <cmath>

#include "Files/Animation/Skeleton.h"
#include "tests/skeleton/SkeletonTestKit.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Run/Run_PendingChanges.h"
#include "InstanceTestKit.h"

namespace instances_test {
namespace {

// Adds nothing to the shared fixture beyond a suite name of its own. Each test therefore starts
// and ends with Reset, which deletes the instances Make recorded, empties the shared lists and
// unloads the game. State outside Reset's reach, such as EventPassCounter, has to be put back by
// the test that changes it.
class Instance : public InstancesTest {};

TEST_F(Instance, InstanceOfNoObjectHasDefaults) {
  CInstance* i = Make(-1, 10.0f, 20.0f);
  // An index that names no object is not stored: object_index reads 0 although -1 was passed, so
  // the null object pointer is what tells this case apart from a real object 0.
  EXPECT_EQ(i->object_index, 0);
  EXPECT_EQ(i->object, nullptr);
  EXPECT_EQ(i->sprite_index, 0);
  EXPECT_EQ(i->mask_index, -1);
  EXPECT_EQ(i->depth, 0.0f);
  EXPECT_EQ(i->gravity_direction, 270.0f);
  for (int32_t n = 0; n < kInstanceAlarmCount; ++n) EXPECT_EQ(i->GetAlarm(n), -1);
  // Reading an alarm outside 0 to 11 gives the same -1 as an alarm that is not set, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(i->GetAlarm(12), -1);
  EXPECT_EQ(i->GetAlarm(-1), -1);
  EXPECT_EQ(i->xstart, 10.0f);
  EXPECT_EQ(i->yprevious, 20.0f);
  // Compares the whole flag word, so a further flag set by default would fail here. Neither the
  // dirty box flag nor the simple-draw flag is on yet.
  EXPECT_EQ(i->instFlags, kInstanceDrawnBySequence);
  EXPECT_EQ(i->layer, -1);
  EXPECT_EQ(i->frame_count_seen, -1.0f);
  EXPECT_EQ(i->collision_stamp, -1);
  EXPECT_EQ(i->gesture_test_mode, 2);
  EXPECT_EQ(i->objectKind, OBJECT_KIND_INSTANCE);
  ASSERT_NE(i->prototype, nullptr);
  EXPECT_STREQ(i->prototype->className, "[[Instance]]");
  EXPECT_EQ(Make(-1)->prototype, i->prototype);  // shared
  ASSERT_GE(i->tableSlot, 0);
  // The collector's table and the instance refer to each other: tableSlot is the index at which
  // the table holds this pointer.
  EXPECT_EQ(g_GCObjectTable.slots[i->tableSlot], i);
  // Path and timeline state answers its defaults without a record.
  EXPECT_EQ(i->GetPathIndex(), -1);
  EXPECT_EQ(i->GetPathScale(), 1.0f);
  EXPECT_EQ(i->GetTimelineIndex(), -1);
  // The getters above answered without allocating; a record appears only once a setter needs one.
  EXPECT_EQ(i->path_state, nullptr);
}

TEST_F(Instance, InstanceTakesItsObjectsSettings) {
  ObjtObject o = Obj("thing");
  o.spriteWord = 2;
  o.solid = true;
  o.persistent = true;
  o.managed = true;
  o.depth = -7;
  o.mask = 4;
  ASSERT_TRUE(Load({Obj("plain"), o}));
  // The constructor copies the counter into pass_stamp, so it must hold 41 before Make runs. It
  // returns to 0 straight afterwards because the fixture does not reset it for later tests.
  EventPassCounter = 41;
  CInstance* i = Make(1);
  EventPassCounter = 0;
  EXPECT_EQ(i->object, Object_Find(1));
  EXPECT_EQ(i->sprite_index, 2);
  EXPECT_EQ(i->mask_index, 4);
  EXPECT_EQ(i->depth, -7.0f);
  EXPECT_EQ(i->pass_stamp, 41);
  const uint32_t expected = kInstanceSolid | kInstanceVisible | kInstancePersistent | kInstanceManaged | kInstanceBoxDirty;
  // Masking first means that only these five bits must be set; other flags may be on without
  // failing the test.
  EXPECT_EQ(i->instFlags & expected, expected);
  // A solid instance is queued for its tree update.
  EXPECT_TRUE(i->dirty_link.Linked());
  CInstance* p = Make(0);
  EXPECT_EQ(p->instFlags & (kInstanceSolid | kInstancePersistent | kInstanceManaged), 0u);
  EXPECT_FALSE(p->dirty_link.Linked());
  EXPECT_STREQ(Instance_GetObjectName(i), "thing");
  EXPECT_EQ(Instance_GetObjectName(Make(-1)), nullptr);
}

TEST_F(Instance, NanImageAngleIsReportedOnceAndStored) {
  CInstance* i = Make(-1);
  // Captured so that the error report stays out of the test output; the text itself is checked
  // through Error_LastMessage.
  testing::internal::CaptureStderr();
  i->SetImageAngle(std::nanf(""));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::isnan(i->image_angle));
  EXPECT_EQ(Error_LastMessage(), "Attempting to set image angle to NaN");
  EXPECT_EQ(i->instFlags & kInstanceSimpleDraw, 0u);
}

// Setters that change nothing leave the box clean; a change marks it dirty and queues the
// instance when its object takes part in collisions.
TEST_F(Instance, SettersMarkTheBoxDirtyOnlyOnChange) {
  ObjtObject solid = Obj("wall");
  solid.solid = true;
  ASSERT_TRUE(Load({solid}));
  CInstance* i = Make(0, 5.0f, 5.0f);
  // The flag and the link in the dirty list are separate records, and making a solid instance sets
  // both. Each step below needs both cleared first, or a mark left from earlier would look like
  // the setter's work.
  auto clean = [&] {
    i->instFlags &= ~kInstanceBoxDirty;
    InstanceRTree_FlushDirty();
  };
  clean();
  i->SetImageXScale(1.0f);
  EXPECT_EQ(i->instFlags & kInstanceBoxDirty, 0u);
  EXPECT_FALSE(i->dirty_link.Linked());
  i->SetImageXScale(2.0f);
  EXPECT_NE(i->instFlags & kInstanceBoxDirty, 0u);
  EXPECT_TRUE(i->dirty_link.Linked());
  EXPECT_EQ(i->instFlags & kInstanceSimpleDraw, 0u);

  clean();
  i->SetPosition(5.0f, 5.0f);
  EXPECT_EQ(i->instFlags & kInstanceBoxDirty, 0u);
  i->SetPosition(6.0f, 5.0f);
  EXPECT_NE(i->instFlags & kInstanceBoxDirty, 0u);
  // SetPosition has queued the instance again after the flush, and it is the only one on the list.
  EXPECT_EQ(InstanceRTree_DirtyList().Count(), 1);

  clean();
  // Passing the mask it already has counts as no change, whatever value the object gave it.
  i->SetMaskIndex(i->mask_index);
  EXPECT_EQ(i->instFlags & kInstanceBoxDirty, 0u);
  i->SetMaskIndex(3);
  EXPECT_NE(i->instFlags & kInstanceBoxDirty, 0u);
}

TEST_F(Instance, SimpleDrawFlagFollowsScaleAngleBlendAndAlpha) {
  CInstance* i = Make(-1);
  // A new instance has the flag off even with default drawing values, so it has to be worked out
  // once here; after that the setters keep it up to date.
  i->UpdateSimpleDrawFlag();
  EXPECT_NE(i->instFlags & kInstanceSimpleDraw, 0u);
  i->SetImageAlpha(0.5f);
  EXPECT_EQ(i->instFlags & kInstanceSimpleDraw, 0u);
  i->SetImageAlpha(1.0f);
  EXPECT_NE(i->instFlags & kInstanceSimpleDraw, 0u);
  i->SetImageBlend(0xFF0000);
  EXPECT_EQ(i->instFlags & kInstanceSimpleDraw, 0u);
  // Blend goes back to white so that the scale alone can clear the flag next. A scale of -1 keeps
  // the size but mirrors the image, and that already rules out simple drawing.
  i->SetImageBlend(0xFFFFFF);
  i->SetImageYScale(-1.0f);
  EXPECT_EQ(i->instFlags & kInstanceSimpleDraw, 0u);
}

namespace {
// One bone, one animation of `seconds` (30 frames per second at the sprite's default speed).
const char* InstanceTest_SkeletonJson() {
  return R"({"bones":[{"name":"root"}],"slots":[],"animations":{"walk":{"duration":1.0}}})";
}
}  // namespace

TEST_F(Instance, SkeletonSpriteMarksTheBoxDirtyEvenWithoutAMove) {
  std::vector<uint8_t> keep;
  CSkeletonSprite* data = SkeletonTest_Make(InstanceTest_SkeletonJson(), SkeletonTest_Atlas(), &keep);
  ASSERT_TRUE(data->IsValid());
  CSprite bitmap;
  bitmap.frameCount = 4;
  CSprite skeletal;
  skeletal.kind = kSpriteKindSkeleton;
  skeletal.skeleton = data;
  CSprite* table[] = {&bitmap, &skeletal};
  Sprite_SetTable(table, 2);
  ObjtObject solid = Obj("wall");
  solid.solid = true;
  ASSERT_TRUE(Load({solid}));
  CInstance* i = Make(0, 1.0f, 1.0f);
  i->SetSpriteIndex(0);
  i->instFlags &= ~kInstanceBoxDirty;
  // With a bitmap sprite, setting the position it already has is no change. The same call is
  // repeated below with the skeleton sprite and must mark the box.
  i->SetPosition(1.0f, 1.0f);
  EXPECT_EQ(i->instFlags & kInstanceBoxDirty, 0u);
  i->SetSpriteIndex(1);
  ASSERT_NE(i->GetSkeletonInstance(), nullptr);
  // The animation lasts 1.0 second, and at 30 frames per second that makes 30 images.
  EXPECT_EQ(i->GetImageNumber(), 30);
  i->instFlags &= ~kInstanceBoxDirty;
  i->SetPosition(1.0f, 1.0f);
  EXPECT_NE(i->instFlags & kInstanceBoxDirty, 0u);
}

TEST_F(Instance, SpriteChangeResetsAFrameBeyondTheNewSprite) {
  CSprite many;
  many.frameCount = 10;
  CSprite few;
  few.frameCount = 3;
  few.hasFrameKeys = true;
  few.firstKeyStart = 2.5f;
  CSprite* table[] = {&many, &few};
  Sprite_SetTable(table, 2);
  CInstance* i = Make(-1);
  i->SetSpriteIndex(0);
  i->image_index = 5.5f;
  i->image_index_carry = 2.0f;
  i->SetSpriteIndex(1);
  // Frame 5.5 lies beyond the 3 frames of the new sprite, so it restarts at 0. The sequence
  // position restarts at the sprite's first key, 2.5, and the carry is dropped.
  EXPECT_EQ(i->image_index, 0.0f);
  EXPECT_EQ(i->sequence_position, 2.5f);
  EXPECT_EQ(i->image_index_carry, 0.0f);
  EXPECT_EQ(i->GetImageNumber(), 3);
  i->image_index = 2.5f;
  i->SetSpriteIndex(0);
  // 2.5 fits within 10 frames, so the change of sprite keeps it.
  EXPECT_EQ(i->image_index, 2.5f);
  // A sprite index naming no sprite has no frames.
  i->SetSpriteIndex(9);
  EXPECT_EQ(i->image_index, 0.0f);
  EXPECT_EQ(i->GetImageNumber(), 0);
}

TEST_F(Instance, SkeletonAnimationKeepsItsRelativeFrameWhenItsLengthChanges) {
  std::vector<uint8_t> keep;
  CSkeletonSprite* data = SkeletonTest_Make(InstanceTest_SkeletonJson(), SkeletonTest_Atlas(), &keep);
  ASSERT_TRUE(data->IsValid());
  // 10/30 of a second at 30 frames per second gives a length of 10 frames.
  data->data->animations[0]->duration = 10.0f / 30.0f;
  CSprite skeletal;
  skeletal.kind = kSpriteKindSkeleton;
  skeletal.skeleton = data;
  CSprite* table[] = {&skeletal};
  Sprite_SetTable(table, 1);
  CInstance* i = Make(-1);
  // A new instance already has sprite_index 0, so -1 makes the next call a real change of sprite.
  i->sprite_index = -1;
  i->SetSpriteIndex(0);
  i->image_index = 4.0f;
  EXPECT_EQ(i->GetImageIndex(), 4.0f);
  data->data->animations[0]->duration = 20.0f / 30.0f;
  // Frame 4 of 10 becomes 4 * 20 / 10 = 8 of 20. The getter does this rescaling itself and stores
  // the new length in frame_count_seen, so reading the index can change the instance.
  EXPECT_FLOAT_EQ(i->GetImageIndex(), 8.0f);
  EXPECT_FLOAT_EQ(i->frame_count_seen, 20.0f);
}

TEST_F(Instance, DirectionWrapsIntoZeroTo360) {
  struct Case {
    float in;
    float out;
  };
  CInstance* i = Make(-1);
  // Whole turns are added or removed: -90 + 360 = 270, 450 - 360 = 90, and 720 becomes 0 rather
  // than 360.
  for (const Case& c : {Case{-90.0f, 270.0f}, Case{720.0f, 0.0f}, Case{450.0f, 90.0f}, Case{359.5f, 359.5f}}) {
    i->SetDirection(c.in);
    EXPECT_FLOAT_EQ(i->direction, c.out) << c.in;
  }
  // Speed and direction drive the components and back.
  i->SetDirection(90.0f);
  i->SetSpeed(3.0f);
  // An exact comparison on purpose: a plain float cosine of 90 degrees leaves a tiny remainder,
  // which would make the instance drift sideways.
  EXPECT_EQ(i->hspeed, 0.0f);
  // Direction 90 points up the screen while y grows downwards, hence the minus sign.
  EXPECT_EQ(i->vspeed, -3.0f);
  i->SetHSpeed(4.0f);
  // The vertical part is still -3, so the speed is sqrt(4 * 4 + 3 * 3) = 5.
  EXPECT_FLOAT_EQ(i->speed, 5.0f);
}

TEST_F(Instance, AlarmsOutsideTheRangeAreIgnored) {
  CInstance* i = Make(-1);
  // 11 is the last valid alarm; the writes to 12 and -1 next to it must be dropped.
  i->SetAlarm(11, 30);
  i->SetAlarm(12, 30);
  i->SetAlarm(-1, 30);
  EXPECT_EQ(i->GetAlarm(11), 30);
  EXPECT_EQ(i->GetAlarm(12), -1);
  i->SetPathPosition(1.5f);
  i->SetPathPositionPrevious(-0.5f);
  // Positions are clamped to 0 to 1 when set: 1.5 is stored as 1 and -0.5 as 0.
  EXPECT_EQ(i->GetPathPosition(), 1.0f);
  EXPECT_EQ(i->GetPathPositionPrevious(), 0.0f);
  EXPECT_EQ(i->GetPathIndex(), -1);  // made with its defaults by the first setter
  // Once the record exists the scale is read from it and is 0, whereas an instance without a
  // record answers 1.
  EXPECT_EQ(i->GetPathScale(), 0.0f);
  EXPECT_EQ(i->GetTimelineSpeed(), 1.0f);
}

TEST_F(Instance, ObjectChangeKeepsTheFirstPreviousObjectUntilTheFlush) {
  ASSERT_TRUE(Load({Obj("a"), Obj("b"), Obj("c")}));
  CObject* a = Object_Find(0);
  CObject* b = Object_Find(1);
  CInstance* i = Make(0);
  i->ChangeObject(1);
  EXPECT_EQ(i->object, b);
  EXPECT_EQ(i->object_index, 1);
  EXPECT_EQ(i->previous_object, a);
  EXPECT_NE(i->instFlags & kInstanceObjectChanged, 0u);
  // Lists are untouched until the flush.
  EXPECT_EQ(a->ownInstances.count, 1);
  EXPECT_EQ(b->ownInstances.count, 0);
  i->ChangeObject(2);
  // The instance still sits in the lists of "a", so the flush has to take it out of there.
  // Overwriting this with "b" would leave a stale entry behind in "a".
  EXPECT_EQ(i->previous_object, a);
  // Two changes before a flush still queue the instance once.
  EXPECT_EQ(Instance_ChangedList().size(), 1u);

  FlushPendingChanges();
  EXPECT_EQ(i->instFlags & kInstanceObjectChanged, 0u);
  EXPECT_EQ(a->ownInstances.count, 0);
  EXPECT_EQ(Object_Find(2)->ownInstances.count, 1);
  EXPECT_TRUE(Instance_ChangedList().empty());
  EXPECT_EQ(i->previous_object, nullptr);
}

TEST_F(Instance, ActivationGoesThroughThePendingSet) {
  CInstance* i = Make(-1);
  // The marks are only ever raised by the calls under test, so they are lowered by hand before
  // each step that checks them.
  g_InstanceChangeMarks[0] = g_InstanceChangeMarks[1] = false;
  i->Deactivate();
  EXPECT_NE(i->instFlags & kInstanceDeactivated, 0u);
  EXPECT_FALSE(i->IsLive());
  EXPECT_TRUE(g_InstanceChangeMarks[0] && g_InstanceChangeMarks[1]);
  EXPECT_EQ(Instance_PendingActivation().size(), 1u);
  i->Deactivate();  // already there: once only
  EXPECT_EQ(Instance_PendingActivation().size(), 1u);
  g_InstanceChangeMarks[0] = g_InstanceChangeMarks[1] = false;
  i->Activate();
  // The flag changes at once; only the follow-up work waits in the pending set.
  EXPECT_TRUE(i->IsLive());
  EXPECT_TRUE(g_InstanceChangeMarks[0]);
  g_InstanceChangeMarks[0] = false;
  i->Activate();  // no change, no mark
  EXPECT_FALSE(g_InstanceChangeMarks[0]);
  i->SetDeactivated(true);
  EXPECT_NE(i->instFlags & kInstanceDeactivated, 0u);
  RemoveInstanceFromPending(i);
  EXPECT_TRUE(Instance_PendingActivation().empty());
}

TEST_F(Instance, CollisionSpaceFollowsTheLayerBits) {
  CInstance* i = Make(-1);
  EXPECT_EQ(i->GetCollisionSpace(), 0);
  i->instFlags |= kInstanceSpace1;
  EXPECT_EQ(i->GetCollisionSpace(), 1);
  i->instFlags |= kInstanceSpace2;
  // Both bits are set at this point, and the second one wins.
  EXPECT_EQ(i->GetCollisionSpace(), 2);
}

// Release before freeing takes the instance out of every shared list and the object's lists; the
// destructor after it finds nothing left to do.
TEST_F(Instance, ReleaseLeavesNothingForTheDestructor) {
  ObjtObject solid = Obj("wall");
  solid.solid = true;
  ASSERT_TRUE(Load({solid}));
  CInstance* i = Make(0);
  i->ChangeObject(0);
  i->Deactivate();
  // Makes sure the release has a queued tree update to undo; otherwise the check after it would
  // prove nothing.
  ASSERT_TRUE(i->dirty_link.Linked());
  i->ReleaseResources();
  EXPECT_FALSE(i->dirty_link.Linked());
  EXPECT_TRUE(Instance_ChangedList().empty());
  EXPECT_TRUE(Instance_PendingActivation().empty());
  EXPECT_EQ(Object_Find(0)->allInstances.count, 0);
  EXPECT_EQ(i->object, nullptr);
  // Read before the delete, since the instance cannot be touched afterwards. The table slot is
  // emptied by the destructor, so it has to be checked after that.
  const int32_t slot = i->tableSlot;
  Delete(i);
  EXPECT_EQ(g_GCObjectTable.slots[slot], nullptr);
}

TEST_F(Instance, DestroyingAnInstanceLeavesItsObjectsLists) {
  ASSERT_TRUE(Load({Obj("parent"), Obj("child", 0)}));
  CInstance* a = Make(1);
  CInstance* b = Make(1);
  // Instances of a child count in the parent's allInstances as well, while ownInstances holds just
  // those made of that very object.
  EXPECT_EQ(Object_Find(0)->allInstances.count, 2);
  Delete(a);
  EXPECT_EQ(Object_Find(0)->allInstances.count, 1);
  EXPECT_EQ(Object_Find(1)->ownInstances.count, 1);
  EXPECT_EQ(Object_Find(1)->ownInstances.first->instance, b);
}

// The collector may free instances after the object table is gone (at shutdown); their release
// must not reach the freed records.
TEST_F(Instance, InstancesOutliveTheObjectTableSafely) {
  ASSERT_TRUE(Load({Obj("parent"), Obj("child", 0), Obj("other")}));
  CInstance* listed = Make(1);
  CInstance* changed = Make(0);
  // Left without a flush, so this instance points to object 2 while it is still listed under
  // object 0. Freeing the table has to cope with both references.
  changed->ChangeObject(2);
  Object_FreeTable();
  EXPECT_EQ(listed->object, nullptr);
  EXPECT_EQ(listed->listedObject, nullptr);
  EXPECT_EQ(changed->object, nullptr);
  // One instance is released first and the other goes straight to its destructor, so both ways of
  // ending are run without an object table.
  listed->ReleaseResources();
  Delete(listed);
  Delete(changed);
}

// The collector's free of an unreachable instance: release, then the instance deletes itself.
TEST_F(Instance, FreeReleasesAndDeletesTheInstance) {
  ASSERT_TRUE(Load({Obj("thing")}));
  // Made with new instead of Make because Free deletes it; if the fixture had it on record, Reset
  // would delete it a second time.
  auto* i = new CInstance(0.0f, 0.0f, 100500, 0, true);
  i->Deactivate();
  const int32_t slot = i->tableSlot;
  i->Free(false);
  EXPECT_EQ(Object_Find(0)->allInstances.count, 0);
  EXPECT_TRUE(Instance_PendingActivation().empty());
  EXPECT_EQ(g_GCObjectTable.slots[slot], nullptr);
}

}  // namespace
}  // namespace instances_test
