// Instance_Save: an instance's record in a saved game (save and load) and the copy of one
// instance's state into another (instance_copy and restored rooms).
//
// The saved record has no length and no check value of its own, so the load reads and checks the
// whole record into a staging copy first and changes the instance only when all of it was there:
// a record cut short leaves the instance as it was. The load keeps the live instance's list and
// tree membership bits, which describe where this instance is linked now, not where the saved one
// was. Threads: main thread only.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Stream.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"

namespace {

constexpr int32_t kPathValueCount = 13;
// Bits that say where the live instance is linked (on a layer, in a collision tree, in the
// changed-object list, parked in the deactivated list): the load keeps them.
constexpr uint32_t kLoadKeptFlags = kInstanceOnLayer | kInstanceInTree | kInstanceObjectChanged | kInstanceParked;
// The smallest stored variable: its id and a value's kind item.
constexpr int32_t kMinVariableBytes = 8;

void Save_Int(IBuffer* b, int32_t type, int64_t v) {
  RValue r;
  RValue_InitReal(&r, static_cast<double>(v));
  b->Write(type, &r);
}

void Save_Float(IBuffer* b, float v) {
  RValue r;
  RValue_InitReal(&r, v);
  b->Write(eBuffer_F32, &r);
}

// Reads one item; false when the record ends early.
bool Load_Item(IBuffer* b, int32_t type, double* out) {
  if (b->Read(type) != kBufferOk) return false;
  *out = RValue_RealOf(&b->scratch);
  return true;
}

// The whole record, read before anything is applied.
struct SavedInstance {
  double head[44] = {};  // items 1 to 44 in order
  bool hasPath = false;
  double path[kPathValueCount] = {};
  double layer = 0;
  std::vector<int32_t> ids;
  std::unique_ptr<RValue[]> values;  // ids.size() of them read so far

  ~SavedInstance() {
    for (size_t i = 0; i < ids.size(); ++i) RValue_Free(&values[i]);
  }
};

// Item types of the record's first 44 values (5 u32, 6 s32, 8 f32).
constexpr int32_t kHeadTypes[44] = {
    eBuffer_S32, eBuffer_U32, eBuffer_S32, eBuffer_S32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32,
    eBuffer_F32, eBuffer_U32, eBuffer_S32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32,
    eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32,
    eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32,
    eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32, eBuffer_S32};
constexpr int32_t kPathTypes[kPathValueCount] = {eBuffer_S32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_F32, eBuffer_S32,
                                                 eBuffer_F32, eBuffer_F32, eBuffer_S32, eBuffer_F32, eBuffer_F32, eBuffer_F32};

bool Load_Record(IBuffer* b, SavedInstance* s, const ValueStreamObjects* objects) {
  for (int32_t i = 0; i < 44; ++i) {
    if (!Load_Item(b, kHeadTypes[i], &s->head[i])) return false;
  }
  double flag = 0;
  if (!Load_Item(b, eBuffer_S32, &flag)) return false;
  s->hasPath = flag != 0;
  if (s->hasPath) {
    for (int32_t i = 0; i < kPathValueCount; ++i) {
      if (!Load_Item(b, kPathTypes[i], &s->path[i])) return false;
    }
  }
  double count = 0;
  if (!Load_Item(b, eBuffer_S32, &s->layer) || !Load_Item(b, eBuffer_S32, &count)) return false;
  // A damaged count cannot make the load reserve or loop past what the bytes left could hold.
  if (count < 0 || count > static_cast<double>(b->Remaining()) / kMinVariableBytes) return false;
  const int32_t n = static_cast<int32_t>(count);
  s->values = std::make_unique<RValue[]>(static_cast<size_t>(n) + 1);
  s->ids.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    double id = 0;
    if (!Load_Item(b, eBuffer_S32, &id)) return false;
    if (!RValue_ReadFromBuffer(&s->values[static_cast<size_t>(i)], b, objects)) return false;
    s->ids.push_back(static_cast<int32_t>(id));
  }
  return true;
}

// The copies one instance copy has made, by source record: an array reached twice (or from
// inside itself) is copied once, and the copy keeps that shape.
using InstanceArrayCopies = std::unordered_map<const RefArray*, RefArray*>;

// An array member as a copied instance gets it: a record of its own at every depth, so that a
// write through either instance is not seen by the other. Structs and methods in it stay shared:
// they are objects the game refers to, which a copy of the instance does not duplicate.
void Instance_CopyArray(RValue* out, const RefArray* from, InstanceArrayCopies* copies) {
  RefArray* to = Array_Create();
  to->ownerStamp = g_ArrayOwnerStamp;
  out->pRefArray = to;
  out->flags = 0;
  out->kind = VALUE_ARRAY;
  copies->emplace(from, to);
  const GCRootScope root(to->owner);
  for (int32_t i = from->length - 1; i >= 0; --i) {
    const RValue* item = &from->items[i];
    if (RValue_Kind(item) != VALUE_ARRAY || item->pRefArray == nullptr) {
      out->ArrayWrite(item, nullptr, i);
      continue;
    }
    RValue element;
    RValue_InitUnset(&element);
    element.flags = 0;
    auto made = copies->find(item->pRefArray);
    if (made != copies->end()) {
      RValue shared;
      shared.pRefArray = made->second;
      shared.flags = 0;
      shared.kind = VALUE_ARRAY;
      RValue_CopyConstruct(&element, &shared);
    } else {
      Instance_CopyArray(&element, item->pRefArray, copies);
    }
    out->ArrayWrite(&element, nullptr, i);
    RValue_Free(&element);
  }
}

}  // namespace

void CInstance::SaveToBuffer(IBuffer* b, ValueStreamObjects* objects) {
  PrepareCollision(true);
  Save_Int(b, eBuffer_S32, id);
  Save_Int(b, eBuffer_U32, instFlags);
  Save_Int(b, eBuffer_S32, object_index);
  Save_Int(b, eBuffer_S32, sprite_index);
  for (float f : {image_index, image_speed, image_xscale, image_yscale, image_angle, image_alpha}) Save_Float(b, f);
  Save_Int(b, eBuffer_U32, image_blend);
  Save_Int(b, eBuffer_S32, mask_index);
  for (float f : {depth, x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravity_direction, gravity, hspeed, vspeed,
                  bbox_left, bbox_right, bbox_top, bbox_bottom}) {
    Save_Float(b, f);
  }
  Save_Int(b, eBuffer_S32, (instFlags & kInstancePersistent) != 0 ? 1 : 0);
  Save_Int(b, eBuffer_S32, (instFlags & kInstanceVisible) != 0 ? 1 : 0);
  for (int32_t a : alarm) Save_Int(b, eBuffer_S32, a);
  Save_Int(b, eBuffer_S32, path_state != nullptr ? 1 : 0);
  if (path_state != nullptr) {
    const PathTimelineState& p = *path_state;
    const double values[kPathValueCount] = {static_cast<double>(p.path_index), p.path_position, p.path_positionprevious, p.path_speed,
                                            p.path_scale, p.path_orientation, static_cast<double>(p.path_endaction), p.path_origin_x,
                                            p.path_origin_y, static_cast<double>(p.timeline_index), p.timeline_positionprevious,
                                            p.timeline_position, p.timeline_speed};
    for (int32_t i = 0; i < kPathValueCount; ++i) {
      RValue r;
      RValue_InitReal(&r, values[i]);
      b->Write(kPathTypes[i], &r);
    }
  }
  Save_Int(b, eBuffer_S32, layer);
  int32_t count = 0;
  if (members != nullptr) {
    for (int32_t i = 0; i < members->capacity; ++i) count += members->entries[i].hash != 0 ? 1 : 0;
  }
  Save_Int(b, eBuffer_S32, count);
  if (members == nullptr) return;
  for (int32_t i = 0; i < members->capacity; ++i) {
    if (members->entries[i].hash == 0) continue;
    Save_Int(b, eBuffer_S32, static_cast<int32_t>(members->entries[i].key));
    RValue_WriteToBuffer(members->entries[i].value, b, objects);
  }
}

bool CInstance::CheckSaved(IBuffer* b) {
  SavedInstance s;
  return Load_Record(b, &s, nullptr);
}

bool CInstance::LoadFromBuffer(IBuffer* b, bool addToLists, const ValueStreamObjects* objects) {
  SavedInstance s;
  if (!Load_Record(b, &s, objects)) return false;
  const double* h = s.head;
  id = static_cast<int32_t>(h[0]);
  const uint32_t stored = static_cast<uint32_t>(h[1]);
  instFlags = (stored & ~kLoadKeptFlags) | (instFlags & kLoadKeptFlags);
  SetObjectIndex(static_cast<int32_t>(h[2]), addToLists && (stored & kInstanceDeactivated) == 0);
  frame_count_seen = -1.0f;
  sprite_index = static_cast<int32_t>(h[3]);
  image_index = static_cast<float>(h[4]), image_speed = static_cast<float>(h[5]);
  image_xscale = static_cast<float>(h[6]), image_yscale = static_cast<float>(h[7]);
  image_angle = static_cast<float>(h[8]), image_alpha = static_cast<float>(h[9]);
  image_blend = static_cast<uint32_t>(h[10]);
  mask_index = static_cast<int32_t>(h[11]);
  float* floats[] = {&depth, &x, &y, &xstart, &ystart, &xprevious, &yprevious, &direction, &speed, &friction, &gravity_direction, &gravity,
                     &hspeed, &vspeed, &bbox_left, &bbox_right, &bbox_top, &bbox_bottom};
  for (int32_t i = 0; i < 18; ++i) *floats[i] = static_cast<float>(h[12 + i]);
  if (h[30] != 0) instFlags |= kInstancePersistent; else instFlags &= ~kInstancePersistent;
  if (h[31] != 0) instFlags |= kInstanceVisible; else instFlags &= ~kInstanceVisible;
  for (int32_t a = 0; a < kInstanceAlarmCount; ++a) alarm[a] = static_cast<int32_t>(h[32 + a]);
  if (s.hasPath) {
    const double* p = s.path;
    SetPathIndex(static_cast<int32_t>(p[0]));
    SetPathPosition(static_cast<float>(p[1]));
    SetPathPositionPrevious(static_cast<float>(p[2]));
    SetPathSpeed(static_cast<float>(p[3]));
    SetPathScale(static_cast<float>(p[4]));
    SetPathOrientation(static_cast<float>(p[5]));
    SetPathEndAction(static_cast<int32_t>(p[6]));
    SetPathOriginX(static_cast<float>(p[7]));
    SetPathOriginY(static_cast<float>(p[8]));
    SetTimelineIndex(static_cast<int32_t>(p[9]));
    SetTimelinePositionPrevious(static_cast<float>(p[10]));
    SetTimelinePosition(static_cast<float>(p[11]));
    SetTimelineSpeed(static_cast<float>(p[12]));
  }
  layer = static_cast<int32_t>(s.layer);
  for (size_t i = 0; i < s.ids.size(); ++i) {
    RValue* slot = GetOwnMemberRef(s.ids[i]);
    if (slot == nullptr) continue;
    RValue_Free(slot);
    RValue_CopyBits(slot, &s.values[i]);  // the slot takes the read value over
    RValue_NoteStored(this, slot);
    RValue_InitUndefined(&s.values[i]);
  }
  return true;
}

void CInstance::CopyFrom(CInstance* source, bool addToLists) {
  if (listedObject != nullptr) Object_RemoveInstance(listedObject, this);
  object = nullptr;
  frame_count_seen = -1.0f;
  id = source->id;
  sprite_index = source->sprite_index;
  sequence_position = source->sequence_position, sequence_position_previous = source->sequence_position_previous;
  sequence_speed = source->sequence_speed;
  image_index = source->image_index, image_speed = source->image_speed, image_index_carry = source->image_index_carry;
  image_xscale = source->image_xscale, image_yscale = source->image_yscale, image_angle = source->image_angle;
  image_alpha = source->image_alpha, image_blend = source->image_blend;
  mask_index = source->mask_index, depth = source->depth;
  x = source->x, y = source->y, xstart = source->xstart, ystart = source->ystart;
  xprevious = source->xprevious, yprevious = source->yprevious;
  direction = source->direction, speed = source->speed, friction = source->friction;
  gravity_direction = source->gravity_direction, gravity = source->gravity;
  hspeed = source->hspeed, vspeed = source->vspeed;
  object_index = source->object_index;
  object = source->object;
  if ((source->instFlags & kInstanceBoxDirty) != 0) {
    instFlags |= kInstanceBoxDirty;
    UpdateInCollisionTree();
  } else {
    instFlags &= ~kInstanceBoxDirty;
  }
  bbox_left = source->bbox_left, bbox_top = source->bbox_top, bbox_right = source->bbox_right, bbox_bottom = source->bbox_bottom;
  if (addToLists && object != nullptr) Object_AddInstance(object, this);
  std::copy(std::begin(source->alarm), std::end(source->alarm), std::begin(alarm));
  if (source->members != nullptr) {
    const GCRootScope root(this);
    InstanceArrayCopies copies;
    for (int32_t i = 0; i < source->members->capacity; ++i) {
      const MemberMap::Entry& e = source->members->entries[i];
      if (e.hash == 0) continue;
      if (RValue_Kind(e.value) != VALUE_ARRAY || e.value->pRefArray == nullptr) {
        Variable_SetValue(this, static_cast<int32_t>(e.key), kWholeValueIndex, e.value);
        continue;
      }
      RValue copy;
      RValue_InitUnset(&copy);
      copy.flags = 0;
      Instance_CopyArray(&copy, e.value->pRefArray, &copies);
      Variable_SetValue(this, static_cast<int32_t>(e.key), kWholeValueIndex, &copy);
      RValue_Free(&copy);
    }
  }
  // Where this instance is linked stays this instance's own.
  constexpr uint32_t kOwnLinks = kInstanceInTree | kInstanceObjectChanged | kInstanceParked;
  instFlags = (source->instFlags & ~kOwnLinks) | (instFlags & kOwnLinks);
  if (source->path_state != nullptr) {
    const PathTimelineState& p = *source->path_state;
    SetPathIndex(p.path_index);
    SetPathPosition(p.path_position);
    SetPathSpeed(p.path_speed);
    SetPathScale(p.path_scale);
    SetPathOrientation(p.path_orientation);
    SetPathEndAction(p.path_endaction);
    SetPathOriginX(p.path_origin_x);
    SetPathOriginY(p.path_origin_y);
    path_state->path_positionprevious = p.path_positionprevious;
    SetTimelineIndex(p.timeline_index);
    SetTimelinePositionPrevious(p.timeline_positionprevious);
    SetTimelinePosition(p.timeline_position);
    SetTimelineSpeed(p.timeline_speed);
  }
  creation_code = source->creation_code;
  precreate_code = source->precreate_code;
  CSkeletonInstance::Release(skeleton);
  skeleton = source->skeleton != nullptr ? CSkeletonInstance::MakeCopy(source->skeleton) : nullptr;
  CSkeletonInstance::Release(mask_skeleton);
  mask_skeleton = source->mask_skeleton != nullptr ? CSkeletonInstance::MakeCopy(source->mask_skeleton) : nullptr;
  layer = source->layer;
}
