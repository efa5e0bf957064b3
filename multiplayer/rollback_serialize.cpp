// rollback_serialize: the saved-state writer (see the header).
#include "multiplayer/rollback_serialize.h"

#include <algorithm>
#include <cstring>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Function/Function_Method.h"
#include "Files/Object/Instance.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Sequence/AnimCurve.h"
#include "Platform/MemoryManager.h"

namespace {

// Variable names are looked up in the instance scope, as scripts name members.
constexpr int32_t kRollbackNameScope = -1;

// A slot counts as occupied when its hash, read as signed, is above zero and its value is present
// and set. Hash 0 and hashes with the top bit set are skipped.
bool Rollback_MemberOccupied(const MemberMap::Entry& e) {
  return static_cast<int32_t>(e.hash) > 0 && e.value != nullptr && (e.value->kind & kValueKindMask) != VALUE_UNSET;
}

}  // namespace

void RollbackBytes::Raw(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  bytes.insert(bytes.end(), b, b + n);
}

// Text has no length prefix: "ab" becomes 61 62 00, and null text becomes the single byte 00, the
// same as an empty string.
void RollbackBytes::String(const char* text) {
  if (text != nullptr) Raw(text, strlen(text));
  U8(0);
}

// Takes an offset, not a pointer, because appends made since the placeholder may have moved the
// vector's storage. The four bytes must already exist.
void RollbackBytes::PatchS32(size_t at, int32_t v) { memcpy(bytes.data() + at, &v, 4); }

// Sorting by id makes the output independent of where the map happens to keep its slots. The
// pointers refer to the live values, so the list holds only while the map is unchanged.
void Rollback_SortedMembers(MemberMap* members, std::vector<std::pair<int32_t, RValue*>>* out) {
  out->clear();
  if (members == nullptr) return;
  for (int32_t i = 0; i < members->capacity; ++i) {
    const MemberMap::Entry& e = members->entries[i];
    if (Rollback_MemberOccupied(e)) out->emplace_back(static_cast<int32_t>(e.key), e.value);
  }
  std::stable_sort(out->begin(), out->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Ids {100005, 100002} give the positions 100005 -> 0 and 100002 -> 1. References are later
// written as these positions.
RollbackSerializer::RollbackSerializer(const std::vector<CInstance*>& instances) {
  for (size_t k = 0; k < instances.size(); ++k) m_positions.emplace(instances[k]->id, static_cast<int32_t>(k));
}

// Numbers run from 0 in the order objects are first met. The identity is entered before its
// contents are written, which is what ends a cycle: an array holding itself comes out as new 0,
// length 1, then known 0.
bool RollbackSerializer::WriteReference(RollbackBytes& out, const void* identity) {
  const auto found = m_objects.find(identity);
  if (found != m_objects.end()) {
    out.U8(kRollbackKnownObject);
    out.S32(found->second);
    return true;
  }
  out.U8(kRollbackNewObject);
  out.S32(m_nextRefId);
  m_objects.emplace(identity, m_nextRefId++);
  return false;
}

int32_t RollbackSerializer::WriteMembers(RollbackBytes& out, CInstance* self, MemberMap* members) {
  std::vector<std::pair<int32_t, RValue*>> sorted;
  Rollback_SortedMembers(members, &sorted);
  for (const auto& [id, value] : sorted) {
    // The id decides the order, but the name is what goes into the bytes.
    out.String(Variable_GetName(kRollbackNameScope, id));
    WriteValue(out, self, value);
  }
  return static_cast<int32_t>(sorted.size());
}

// A count placeholder, then the members; the count is patched once known.
void RollbackSerializer::WriteMemberBlock(RollbackBytes& out, CInstance* self, MemberMap* members) {
  const size_t at = out.bytes.size();
  out.S32(0);
  // The members are written in full before PatchS32 runs, so the patch lands in the final storage.
  // A null map keeps the count at 0.
  if (members != nullptr) out.PatchS32(at, WriteMembers(out, self, members));
}

// Writes the whole kind word, flag bits included, then a payload chosen by the masked kind. A real
// takes 4 + 8 bytes, an int32 4 + 4, undefined just 4.
void RollbackSerializer::WriteValue(RollbackBytes& out, CInstance* self, const RValue* value) {
  const uint32_t kind = value->kind & kValueKindMask;
  if (kind == VALUE_REF) {
    // The low 32 bits hold the index and the high 32 bits the reference type.
    const auto index = static_cast<int32_t>(value->v64 & 0xFFFFFFFF);
    // Only an instance is a position in the list: any other reference (a sprite, a sound, a data
    // structure) is written whole, its type with it, and reads back as it was.
    if (static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32) != kRefTypeInstance ||
        index == kRollbackWholeReference) {
      // Takes 16 bytes: kind, marker, 64-bit payload. An instance index equal to the marker comes
      // here too, since written as a plain index it would be taken for the marker.
      out.U32(value->kind);
      out.S32(kRollbackWholeReference);
      out.U64(static_cast<uint64_t>(value->v64));
      return;
    }
    // Without an instance list, as in Rollback_EncodeValue, the raw id is kept.
    if (m_positions.empty()) {
      out.U32(value->kind);
      out.S32(index);
      return;
    }
    const auto position = m_positions.find(index);
    if (position == m_positions.end()) {
      // An instance outside the saved list has no position, so the reference is saved as
      // undefined, with no payload after it.
      out.S32(static_cast<int32_t>(VALUE_UNDEFINED));
      return;
    }
    out.U32(value->kind);
    out.S32(position->second);
    return;
  }
  out.U32(value->kind);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: out.F64(value->val); return;
    case VALUE_STRING: out.String(value->pRefString != nullptr ? value->pRefString->text : ""); return;
    case VALUE_PTR:
    case VALUE_INT64: out.U64(static_cast<uint64_t>(value->v64)); return;
    case VALUE_INT32: out.S32(value->v32); return;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return;
    case VALUE_OBJECT: WriteObject(out, self, value); return;
    case VALUE_ARRAY: {
      RefArray* array = value->pRefArray;
      if (array == nullptr) {
        // A null array uses up no reference number, so the numbering of later objects is
        // unaffected.
        out.U8(kRollbackUnregisteredObject);
        out.S32(0);
        return;
      }
      if (WriteReference(out, array->owner)) return;
      const int32_t length = array->length;
      out.S32(length);
      // Elements are read by index each time: writing one may not move the block, but an array
      // reached again through itself must see the same record.
      for (int32_t i = 0; i < length && i < array->length; ++i) WriteValue(out, self, &array->items[i]);
      return;
    }
    default:
      Error_Show("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(value->kind), RValue_KindName(value));
      return;
  }
}

namespace {

void RollbackSerialize_Point(RollbackBytes& out, const CCurvePoint* point) {
  if (point == nullptr) {
    // Keeps the record at 24 bytes, so the point count written by the channel still matches what
    // follows.
    for (int i = 0; i < 6; ++i) out.F32(0.0f);
    return;
  }
  for (float f : {point->posx, point->value, point->inX, point->inY, point->outX, point->outY}) out.F32(f);
}

void RollbackSerialize_Channel(RollbackBytes& out, const CAnimCurveChannel* channel) {
  if (channel == nullptr) {
    // A channel slot a script left empty still takes its place, as an empty linear channel.
    out.String("");
    out.S32(0);
    out.S32(kAnimCurveDefaultIterations);
    out.S32(0);
    return;
  }
  out.String(channel->name.c_str());
  out.S32(channel->type);
  out.S32(channel->iterations);
  out.S32(static_cast<int32_t>(channel->points.size()));
  for (const CCurvePoint* point : channel->points) RollbackSerialize_Point(out, point);
}

}  // namespace

void RollbackSerializer::WriteObject(RollbackBytes& out, CInstance* self, const RValue* value) {
  QnObjectBase* object = value->pObj;
  if (object == nullptr) {
    out.S32(1);
    return;
  }
  out.S32(0);
  out.S32(object->objectKind);
  // An instance is written as id and object index, and its contents are not followed from here.
  // The instance being saved becomes -1. With a null self, as for preferences, the real id is
  // written.
  if (object->objectKind == OBJECT_KIND_INSTANCE) {
    auto* instance = static_cast<CInstance*>(object);
    out.S32(instance == self ? -1 : instance->id);
    out.S32(instance->object_index);
    return;
  }
  if (WriteReference(out, object)) return;
  if (object->objectKind == OBJECT_KIND_SCRIPTREF) {
    auto* method = static_cast<CScriptRef*>(object);
    out.S32(Method_GetFunctionIndex(value));
    const bool bound = (method->boundSelf.kind & kValueKindMask) != VALUE_UNSET;
    out.S32(bound ? 1 : 0);
    if (bound) WriteValue(out, self, &method->boundSelf);
  } else if (object->objectKind == kObjectKindAnimCurve) {
    auto* curve = static_cast<CAnimCurve*>(object);
    out.String(curve->name.c_str());
    out.S32(static_cast<int32_t>(curve->channels.size()));
    out.S32(curve->fromGameFile ? 1 : 0);
    for (CAnimCurveChannel* channel : curve->channels) RollbackSerialize_Channel(out, channel);
  } else if (object->objectKind == kObjectKindAnimCurveChannel) {
    RollbackSerialize_Channel(out, static_cast<CAnimCurveChannel*>(object));
  } else if (object->objectKind == kObjectKindCurvePoint) {
    RollbackSerialize_Point(out, static_cast<CCurvePoint*>(object));
  }
  // Objects that match none of the kinds above, such as plain structs, consist of this block
  // alone.
  WriteMemberBlock(out, self, object->members);
}

// The record does not contain the instance's own id; Rollback_SaveInstances returns the ids in a
// separate list in the same order.
void RollbackSerializer::WriteInstance(RollbackBytes& out, CInstance* i) {
  // The bounding box is saved below, so a stale one has to be recomputed first.
  if ((i->instFlags & kInstanceBoxDirty) != 0) i->ComputeBoundingBox(true);
  // For example 0x208401 is saved as 0x200001: the bits 0x400 and 0x8000 are dropped.
  out.U32(i->instFlags & ~kRollbackNotSavedFlags);
  out.S32(i->object_index);
  out.S32(i->sprite_index);
  for (float f : {i->sequence_position, i->sequence_position_previous, i->sequence_speed, i->image_index,
                  i->image_speed, i->image_xscale, i->image_yscale, i->image_angle, i->image_alpha})
    out.F32(f);
  out.U32(i->image_blend);
  out.S32(i->mask_index);
  for (float f : {i->depth, i->x, i->y, i->xstart, i->ystart, i->xprevious, i->yprevious, i->direction, i->speed,
                  i->friction, i->gravity_direction, i->gravity, i->hspeed, i->vspeed, i->bbox_left, i->bbox_right,
                  i->bbox_top, i->bbox_bottom})
    out.F32(f);
  out.S32((i->instFlags & kInstancePersistent) != 0 ? 1 : 0);
  for (int32_t a = 0; a < kInstanceAlarmCount; ++a) out.S32(i->alarm[a]);
  const PathTimelineState* p = i->path_state;
  out.S32(p != nullptr ? 1 : 0);
  if (p != nullptr) {
    // Thirteen four-byte fields, 52 bytes, matching kRollbackPathBlockBytes.
    out.S32(p->path_index);
    out.F32(p->path_position);
    out.F32(p->path_positionprevious);
    out.F32(p->path_speed);
    out.F32(p->path_scale);
    out.F32(p->path_orientation);
    out.S32(p->path_endaction);
    out.F32(p->path_origin_x);
    out.F32(p->path_origin_y);
    out.S32(p->timeline_index);
    out.F32(p->timeline_positionprevious);
    out.F32(p->timeline_position);
    out.F32(p->timeline_speed);
  }
  out.S16(static_cast<int16_t>(i->mouseOverFlags));
  out.F32(i->frame_count_seen);
  WriteMemberBlock(out, i, i->members);
}

std::vector<CInstance*> Rollback_ManagedInstances() {
  std::vector<CInstance*> kept;
  WithIterator it(kTargetAll, nullptr, nullptr, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    if (o->objectKind != OBJECT_KIND_INSTANCE) continue;
    auto* instance = static_cast<CInstance*>(o);
    const uint32_t f = instance->instFlags;
    // Flags 0x300000 are managed but also destroyed during rollback, so that instance is left out.
    if ((f & kRollbackManaged) != 0 && (f & (kInstanceDestroyed | kRollbackDestroyedInRollback)) == 0)
      kept.push_back(instance);
  }
  return kept;
}

bool Rollback_SaveInstances(IBuffer* buffer, int32_t** idList, int32_t* idListBytes, int32_t* count) {
  const std::vector<CInstance*> kept = Rollback_ManagedInstances();
  const auto n = static_cast<int32_t>(kept.size());
  *count = n;
  *idListBytes = 4 * n + 4;
  // Three instances need 16 bytes, the count and three ids; none still need 4.
  auto* ids = static_cast<int32_t*>(VL_ALLOC(static_cast<size_t>(*idListBytes)));
  ids[0] = n;
  for (int32_t k = 0; k < n; ++k) ids[k + 1] = kept[static_cast<size_t>(k)]->id;
  *idList = ids;
  // One writer serves all records, so an object reached from two instances is written once and
  // referred to by number afterwards.
  RollbackSerializer writer(kept);
  RollbackBytes out;
  out.S32(n);
  for (CInstance* instance : kept) writer.WriteInstance(out, instance);
  buffer->WriteArray(eBuffer_U8, out.bytes.data(), static_cast<int32_t>(out.bytes.size()));
  return true;
}

std::vector<uint8_t> Rollback_EncodeValue(const RValue* value) {
  RollbackSerializer writer({});
  RollbackBytes out;
  writer.WriteValue(out, nullptr, value);
  // A member of a local is not moved implicitly on return; without std::move the bytes would be
  // copied.
  return std::move(out.bytes);
}
