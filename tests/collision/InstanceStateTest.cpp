// instance_copy, the activation built-ins, and the saved-game record of an instance.
#include "collision/CollisionTestKit.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Graphics/Graphics_DrawResult.h"
#include "Files/Run/Run_PendingChanges.h"

namespace collision_test {
namespace {

class InstanceStateTest : public CollisionTest {};

TEST_F(InstanceStateTest, CopyTakesStateUnderANewIdAndJoinsTheQueries) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 40.0f, 8.0f);
  a->SetImageXScale(2.0f);
  a->SetAlarm(3, 17);
  BuiltinCall copy;
  copy.Bool(false);
  const int32_t id = HitId(Call("instance_copy", a, copy));
  ASSERT_GT(id, a->id);
  CInstance* c = InstanceIdMap_Find(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->x, 40.0f);
  EXPECT_EQ(c->image_xscale, 2.0f);
  EXPECT_EQ(c->GetAlarm(3), 17);
  BuiltinCall number;
  number.Real(0.0);
  EXPECT_EQ(RValue_ToReal(&Call("instance_number", nullptr, number)), 2.0);
  BuiltinCall point;
  point.Real(70.0).Real(10.0).Real(id).Bool(false).Bool(false);
  EXPECT_EQ(HitId(Call("collision_point", nullptr, point)), id);
  Forget(c);
}

// A copy holds arrays of its own, nested ones too, so that a write through the source is not
// seen in the copy; a struct member is one struct the two instances share.
TEST_F(InstanceStateTest, CopyClonesArraysAndSharesStructs) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 0.0f, 0.0f);
  const int32_t inventory = Variable_FindOrAddByName("inventory"), stats = Variable_FindOrAddByName("stats");
  RValue outer, inner, loop;
  Array_CreateReals(&outer, 3, 1.0, 0.0, 0.0);
  Array_CreateReals(&inner, 1, 2.0);
  BuiltinCall nest;
  nest.Value(outer).Real(1.0).Value(inner);
  Call("array_set", nullptr, nest);
  BuiltinCall again;  // the same inner array at a second place
  again.Value(outer).Real(2.0).Value(inner);
  Call("array_set", nullptr, again);
  Variable_SetValue(a, inventory, kWholeValueIndex, &outer);
  QnObjectBase* s = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  s->AddReal(Variable_FindOrAddByName("hp"), 5.0, 7);
  RValue_InitObject(&loop, s);
  Variable_SetValue(a, stats, kWholeValueIndex, &loop);
  BuiltinCall copy;
  copy.Bool(false);
  CInstance* c = InstanceIdMap_Find(HitId(Call("instance_copy", a, copy)));
  ASSERT_NE(c, nullptr);
  BuiltinCall top;
  top.Value(outer).Real(0.0).Real(99.0);
  Call("array_set", nullptr, top);
  BuiltinCall deep;
  deep.Value(inner).Real(0.0).Real(77.0);
  Call("array_set", nullptr, deep);
  const RValue* held = c->FindOwnMember(inventory);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(RValue_Kind(held), static_cast<uint32_t>(VALUE_ARRAY));
  ASSERT_NE(held->pRefArray, outer.pRefArray);
  EXPECT_EQ(held->pRefArray->items[0].val, 1.0);
  const RefArray* copiedInner = held->pRefArray->items[1].pRefArray;
  EXPECT_NE(copiedInner, inner.pRefArray);
  EXPECT_EQ(copiedInner->items[0].val, 2.0);
  EXPECT_EQ(held->pRefArray->items[2].pRefArray, copiedInner) << "one inner array stays one";
  EXPECT_EQ(c->FindOwnMember(stats)->pObj, s);
  RValue_Free(&outer);
  RValue_Free(&inner);
  RValue_Free(&loop);
  Forget(c);
}

TEST_F(InstanceStateTest, DeactivationByRegionAllAndObject) {
  StartGame({ObjS("obj_box", kSquare), Obj("obj_spot")});
  CInstance* me = At(0, 0.0f, 0.0f);
  CInstance* far = At(0, 500.0f, 0.0f);
  CInstance* spot = At(1, 100.0f, 100.0f);  // no sprite: its position decides
  BuiltinCall region;
  region.Real(0).Real(0).Real(100).Real(100).Bool(false).Bool(true);  // outside the region
  Call("instance_deactivate_region", me, region);
  EXPECT_TRUE((far->instFlags & kInstanceDeactivated) != 0);
  EXPECT_FALSE((spot->instFlags & kInstanceDeactivated) != 0) << "a position on the edge is inside";
  EXPECT_FALSE((me->instFlags & kInstanceDeactivated) != 0);

  BuiltinCall all;
  all.Bool(true);
  Call("instance_deactivate_all", me, all);
  EXPECT_TRUE((spot->instFlags & kInstanceDeactivated) != 0);
  EXPECT_FALSE((me->instFlags & kInstanceDeactivated) != 0) << "not me keeps self active";
  FlushPendingChanges();

  BuiltinCall place;
  place.Real(500.0).Real(0.0).Real(0.0);
  EXPECT_FALSE(Truth(Call("place_meeting", me, place))) << "deactivated instances meet nothing";
  BuiltinCall activate;
  activate.Real(0.0);
  Call("instance_activate_object", me, activate);
  EXPECT_FALSE((far->instFlags & kInstanceDeactivated) != 0);
  EXPECT_TRUE((spot->instFlags & kInstanceDeactivated) != 0);
  FlushPendingChanges();
  EXPECT_TRUE(Truth(Call("place_meeting", me, place)));
  BuiltinCall everyone;
  Call("instance_activate_all", me, everyone);
  EXPECT_FALSE((spot->instFlags & kInstanceDeactivated) != 0);
  FlushPendingChanges();
}

TEST_F(InstanceStateTest, SavedRecordRoundTripsAndKeepsTheLiveInstancesLinks) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 12.0f, 34.0f);
  a->SetPathSpeed(3.0f);
  RValue v;
  RValue_InitReal(&v, 99.0);
  RValue_Assign(a->GetOwnMemberRef(100001), &v);
  IBuffer buffer(64, eBuffer_Grow, 1);
  a->SaveToBuffer(&buffer);
  const int32_t bytes = buffer.used;

  CInstance* b = At(0, 0.0f, 0.0f);
  InstanceRTree_FlushDirty();
  ASSERT_TRUE((b->instFlags & kInstanceInTree) != 0 || !Instance_TakesPartInCollisions(b));
  const uint32_t links = b->instFlags & (kInstanceInTree | kInstanceOnLayer);
  buffer.Seek(0, 0);
  // The record names a's id: b leaves the id map under its own first and joins it under the read
  // one, as a saved game's load enters what it has read.
  Instance_RemoveFromIDHash(b);
  ASSERT_TRUE(b->LoadFromBuffer(&buffer, false));
  Instance_AddToIDHash(b);
  EXPECT_EQ(b->x, 12.0f);
  EXPECT_EQ(b->bbox_right, 28.0f);
  EXPECT_EQ(b->GetPathSpeed(), 3.0f);
  EXPECT_EQ(RValue_ToReal(b->GetOwnMemberRef(100001)), 99.0);
  EXPECT_EQ(b->instFlags & (kInstanceInTree | kInstanceOnLayer), links);

  // Every shorter record is refused whole and leaves the instance as it was.
  for (int32_t cut : {0, 4, 60, bytes - 1}) {
    std::unique_ptr<IBuffer> part(IBuffer::FromBytes(buffer.data, cut, 1));
    CInstance* c = At(0, 5.0f, 6.0f);
    EXPECT_FALSE(c->LoadFromBuffer(part.get(), false)) << cut;
    EXPECT_EQ(c->x, 5.0f) << cut;
    EXPECT_EQ(c->FindOwnMember(100001), nullptr) << cut;
  }
}

TEST_F(InstanceStateTest, AVariableCountPastTheBytesLeftIsRefused) {
  StartGame({ObjS("obj_box", kSquare)});
  CInstance* a = At(0, 1.0f, 2.0f);
  IBuffer buffer(64, eBuffer_Grow, 1);
  a->SaveToBuffer(&buffer);
  // The count is the last item of a record without variables: make it huge.
  buffer.Seek(0, buffer.used - 4);
  RValue huge;
  RValue_InitReal(&huge, 0x7FFFFFFF);
  buffer.Write(eBuffer_S32, &huge);
  buffer.Seek(0, 0);
  CInstance* b = At(0, 7.0f, 7.0f);
  EXPECT_FALSE(b->LoadFromBuffer(&buffer, false));
  EXPECT_EQ(b->x, 7.0f);
}

}  // namespace
}  // namespace collision_test
