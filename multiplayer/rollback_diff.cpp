// rollback_diff: the sync-test state diff (see the header).
#include "multiplayer/rollback_diff.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "multiplayer/rollback_deserialize.h"

namespace {

// The state header the diff reads itself: the frame number and the room index.
constexpr int32_t kDiffHeaderBytes = 12;

// An id with no name yields an empty string, because DiffMemberTable appends the result to a
// std::string and appending a null pointer is undefined. The label of such a member simply ends in
// a dot.
const char* Diff_VariableName(int32_t id) {
  const char* name = Variable_GetName(-1, id);
  return name != nullptr ? name : "";
}

// The next occupied slot at or after i, or capacity when none is left.
int32_t Diff_NextSlot(const MemberMap* map, int32_t i) {
  // Scanning restarts from whatever index the caller passes, so stepping through a table means
  // calling again with the last result plus one. A null map gives 0 and is never read.
  while (map != nullptr && i < map->capacity) {
    const MemberMap::Entry& e = map->entries[i];
    // A slot counts as occupied only when its hash, read as signed, is above zero and it holds a
    // value. Zero hashes and hashes with the top bit set are passed over.
    if (static_cast<int32_t>(e.hash) > 0 && e.value != nullptr) return i;
    ++i;
  }
  return map != nullptr ? map->capacity : 0;
}

}  // namespace

// The comparison uses the full 64 bits, while the printed values are narrowed to 32 bits to match
// the %d in the format.
void RollbackStateDiff::DiffInt(int32_t n, const std::string& label, int64_t a, int64_t b) {
  if (a != b)
    g_DebugConsole->Output("Instance %d (%s) diff in %s: %d %d\n", n, m_objectName, label.c_str(), static_cast<int32_t>(a),
                           static_cast<int32_t>(b));
}

// Printing as unsigned keeps a set top bit readable: 0x80000000 shows as 2147483648, not as a
// negative number.
void RollbackStateDiff::DiffFlags(int32_t n, const std::string& label, uint32_t a, uint32_t b) {
  if (a != b) g_DebugConsole->Output("Instance %d (%s) diff in %s: %u %u\n", n, m_objectName, label.c_str(), a, b);
}

// The test is exact, with no tolerance, since a replay should reproduce the same value. NaN on
// either side is reported, even when both sides hold it, while 0.0 and -0.0 compare equal and
// print nothing.
void RollbackStateDiff::DiffFloat(int32_t n, const std::string& label, float a, float b) {
  if (a != b || std::isnan(a) || std::isnan(b))
    g_DebugConsole->Output("Instance %d (%s) diff in %s: %f %f\n", n, m_objectName, label.c_str(), static_cast<double>(a),
                           static_cast<double>(b));
}

void RollbackStateDiff::DiffUInt64(int32_t n, const std::string& label, uint64_t a, uint64_t b) {
  if (a != b)
    g_DebugConsole->Output("Instance %d (%s) diff in %s: %lu %lu\n", n, m_objectName, label.c_str(),
                           static_cast<unsigned long>(a), static_cast<unsigned long>(b));
}

void RollbackStateDiff::DiffString(int32_t n, const std::string& label, const char* a, const char* b) {
  // Null becomes an empty string first, as strcmp and %s both need a real pointer. A null string
  // and an empty one therefore count as the same.
  a = a != nullptr ? a : "";
  b = b != nullptr ? b : "";
  if (strcmp(a, b) != 0) g_DebugConsole->Output("Instance %d (%s) diff in %s: %s %s\n", n, m_objectName, label.c_str(), a, b);
}

// Elements are compared by index through DiffValue, so nested arrays and structs are followed. The
// label grows on the way down: element 2 of "varMap.list" is reported as "varMap.list[2]".
void RollbackStateDiff::DiffArray(int32_t n, const std::string& label, const RValue* a, const RValue* b) {
  RefArray* x = a->pRefArray;
  RefArray* y = b->pRefArray;
  if (x == nullptr && y == nullptr) return;
  if (x == nullptr || y == nullptr) {
    g_DebugConsole->Output("Instance %d (%s) diff in %s arrays: %d %d\n", n, m_objectName, label.c_str(), x != nullptr ? 1 : 0,
                           y != nullptr ? 1 : 0);
    return;
  }
  // Arrays of different length get this one line and no element is compared, which also keeps the
  // loop below inside both item lists.
  if (x->length != y->length) {
    g_DebugConsole->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", n, m_objectName, label.c_str(), x->length,
                           y->length);
    return;
  }
  for (int32_t i = 0; i < x->length; ++i)
    DiffValue(n, label + "[" + std::to_string(i) + "]", &x->items[i], &y->items[i]);
}

void RollbackStateDiff::DiffObject(int32_t n, const std::string& label, const RValue* a, const RValue* b) {
  QnObjectBase* x = a->pObj;
  QnObjectBase* y = b->pObj;
  if (x == nullptr && y == nullptr) return;
  if (x == nullptr || y == nullptr) {
    g_DebugConsole->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", n, m_objectName, label.c_str(), x != nullptr ? 1 : 0,
                           y != nullptr ? 1 : 0);
    return;
  }
  // Stopping on a kind mismatch is what makes the casts below valid: after this point, testing x
  // for a script reference also covers y.
  if (x->objectKind != y->objectKind) {
    g_DebugConsole->Output("Instance %d (%s) diff in %s kind: %u %u\n", n, m_objectName, label.c_str(),
                           static_cast<uint32_t>(x->objectKind), static_cast<uint32_t>(y->objectKind));
    return;
  }
  // A script reference carries its bound self outside the member table, so it is compared
  // separately. Control then goes on to the members, which a script reference may have as well.
  if (x->objectKind == OBJECT_KIND_SCRIPTREF)
    DiffValue(n, label, &static_cast<CScriptRef*>(x)->boundSelf, &static_cast<CScriptRef*>(y)->boundSelf);
  if (x->members != nullptr && y->members != nullptr) {
    DiffMemberTable(n, label + ".varMap", x->members, y->members);
  } else if (x->members != nullptr || y->members != nullptr) {
    g_DebugConsole->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", n, m_objectName, label.c_str(),
                           x->members != nullptr ? 1u : 0u, y->members != nullptr ? 1u : 0u);
  }
}

// Compares two slots and recurses through arrays, objects and member tables. Each slot's address
// goes into m_visited before its contents are followed, which ends the recursion on cyclic data:
// if struct s has a member pointing back to s, the second arrival at that member finds both slots
// seen and returns.
void RollbackStateDiff::DiffValue(int32_t n, const std::string& label, const RValue* a, const RValue* b) {
  // The whole kind word is compared here, bits outside the mask included. If only those extra bits
  // differ, the line is printed and the payloads are still compared below.
  if (a->kind != b->kind)
    g_DebugConsole->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", n, m_objectName, label.c_str(),
                           static_cast<int32_t>(a->kind), static_cast<int32_t>(b->kind));
  const bool seenA = !m_visited.insert(a).second;
  const bool seenB = !m_visited.insert(b).second;
  if (seenA && seenB) return;
  // One side being seen while the other is new means the two states share data differently. If two
  // members of the base state point to one struct but the rollback state has two separate structs,
  // the second member reaches a seen slot in base and a new one in rollback, printing 1 and 0.
  if (seenA || seenB) {
    g_DebugConsole->Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", n,
                           m_objectName, seenA ? 1u : 0u, seenB ? 1u : 0u);
    return;
  }
  const uint32_t kind = a->kind & kValueKindMask;
  // The payload is read according to a single kind for both sides, so differing kinds must stop
  // here. The mismatch has already been printed above.
  if (kind != (b->kind & kValueKindMask)) return;
  switch (kind) {
    // Both reals are narrowed to float before the comparison, so values that differ only beyond
    // float precision, such as 16777216 and 16777217, print nothing.
    case VALUE_REAL: DiffFloat(n, label, static_cast<float>(a->val), static_cast<float>(b->val)); return;
    case VALUE_STRING:
      DiffString(n, label, a->pRefString != nullptr ? a->pRefString->text : nullptr,
                 b->pRefString != nullptr ? b->pRefString->text : nullptr);
      return;
    case VALUE_ARRAY: DiffArray(n, label, a, b); return;
    case VALUE_PTR:
    case VALUE_INT64:
    // These payloads are compared as raw 64-bit patterns, and nothing they might refer to is
    // followed.
    case VALUE_REF: DiffUInt64(n, label, static_cast<uint64_t>(a->v64), static_cast<uint64_t>(b->v64)); return;
    case VALUE_UNDEFINED:
    // These kinds have no payload to compare, so matching kinds are enough.
    case VALUE_NULL: return;
    case VALUE_OBJECT: DiffObject(n, label, a, b); return;
    case VALUE_INT32: DiffInt(n, label, a->v32, b->v32); return;
    case VALUE_BOOL: DiffInt(n, label, static_cast<int64_t>(a->val), static_cast<int64_t>(b->val)); return;
    default: Error_Show("Type unknown\n"); return;
  }
}

// Walks both tables in slot order, in lockstep, without looking keys up. Neither map may be null;
// the callers check that. Both sides advance even after a key mismatch, so one additional member
// can shift the rest: keys 5, 7, 9 against 5, 9 compare 5 with 5, report 7 against 9, then report
// that only the first table has entries left.
void RollbackStateDiff::DiffMemberTable(int32_t n, const std::string& label, MemberMap* a, MemberMap* b) {
  int32_t i = Diff_NextSlot(a, 0), j = Diff_NextSlot(b, 0);
  for (;;) {
    const bool moreA = i < a->capacity, moreB = j < b->capacity;
    if (!moreA || !moreB) {
      if (moreA || moreB)
        g_DebugConsole->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", n,
                               moreA ? 1u : 0u, moreB ? 1u : 0u);
      return;
    }
    const MemberMap::Entry& x = a->entries[i];
    const MemberMap::Entry& y = b->entries[j];
    // The name comes from the first table's key, so on a key mismatch the label names the base
    // state's member and the two numbers show both ids.
    const std::string member = label + "." + Diff_VariableName(static_cast<int32_t>(x.key));
    if (x.key == y.key) {
      DiffValue(n, member, x.value, y.value);
    } else {
      g_DebugConsole->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", n, m_objectName, member.c_str(),
                             static_cast<int32_t>(x.key), static_cast<int32_t>(y.key));
    }
    i = Diff_NextSlot(a, i + 1);
    j = Diff_NextSlot(b, j + 1);
  }
}

// Compares built-in fields first and the member table last, carrying on after each difference so
// that one pass lists them all. Here n is the position in the two lists, not an instance id.
void RollbackStateDiff::DiffInstance(int32_t n, CInstance* a, CInstance* b) {
  const char* name = Object_GetName(a->object_index);
  // Set before the first comparison, because the helpers below print m_objectName in their lines.
  // It follows the base instance, even if the rollback one has another object index.
  m_objectName = name != nullptr ? name : "<undefined>";
  DiffFlags(n, "m_Instflags", a->instFlags, b->instFlags);
  DiffInt(n, "i_objectindex", a->object_index, b->object_index);
  DiffInt(n, "i_spriteindex", a->sprite_index, b->sprite_index);
  const struct {
    const char* label;
    float CInstance::*field;
  } kImageFields[] = {{"i_sequencePos", &CInstance::sequence_position},
                      {"i_lastSequencePos", &CInstance::sequence_position_previous},
                      {"i_sequenceDir", &CInstance::sequence_speed},
                      {"i_imageindex", &CInstance::image_index},
                      {"i_imagespeed", &CInstance::image_speed},
                      {"i_imagescalex", &CInstance::image_xscale},
                      {"i_imagescaley", &CInstance::image_yscale},
                      {"i_imageangle", &CInstance::image_angle},
                      {"i_imagealpha", &CInstance::image_alpha}};
  for (const auto& f : kImageFields) DiffFloat(n, f.label, a->*f.field, b->*f.field);
  DiffFlags(n, "i_imageblend", a->image_blend, b->image_blend);
  DiffInt(n, "i_maskindex", a->mask_index, b->mask_index);
  DiffFloat(n, "i_depth", a->depth, b->depth);
  const struct {
    const char* label;
    float CInstance::*field;
  } kMotionFields[] = {{"i_x", &CInstance::x},           {"i_y", &CInstance::y},
                       {"i_xstart", &CInstance::xstart}, {"i_ystart", &CInstance::ystart},
                       {"i_xprevious", &CInstance::xprevious}, {"i_yprevious", &CInstance::yprevious},
                       {"i_direction", &CInstance::direction}, {"i_speed", &CInstance::speed},
                       {"i_friction", &CInstance::friction},   {"i_gravitydir", &CInstance::gravity_direction},
                       {"i_gravity", &CInstance::gravity},     {"i_hspeed", &CInstance::hspeed},
                       {"i_vspeed", &CInstance::vspeed},       {"i_bbox.left", &CInstance::bbox_left},
                       {"i_bbox.right", &CInstance::bbox_right}, {"i_bbox.top", &CInstance::bbox_top},
                       {"i_bbox.bottom", &CInstance::bbox_bottom}};
  for (const auto& f : kMotionFields) DiffFloat(n, f.label, a->*f.field, b->*f.field);
  // This bit is also part of the flags word compared at the top, so a change in persistence prints
  // two lines.
  DiffInt(n, "persistent", (a->instFlags & kInstancePersistent) != 0 ? 1 : 0, (b->instFlags & kInstancePersistent) != 0 ? 1 : 0);
  // All alarms share one label, so a line shows the two values but not which alarm they belong to.
  for (int32_t t = 0; t < kInstanceAlarmCount; ++t) DiffInt(n, "timer[]", a->alarm[t], b->alarm[t]);
  const PathTimelineState* p = a->path_state;
  const PathTimelineState* q = b->path_state;
  // Path and timeline fields live in one optional block. They are compared when both instances
  // have it; a block on just one side is reported as such, and none on either side is no
  // difference.
  if (p != nullptr && q != nullptr) {
    DiffInt(n, "pPath->i_pathindex", p->path_index, q->path_index);
    DiffFloat(n, "pPath->i_pathposition", p->path_position, q->path_position);
    DiffFloat(n, "pPath->i_pathpositionprevious", p->path_positionprevious, q->path_positionprevious);
    DiffFloat(n, "pPath->i_pathspeed", p->path_speed, q->path_speed);
    DiffFloat(n, "pPath->i_pathscale", p->path_scale, q->path_scale);
    DiffFloat(n, "pPath->i_pathorientation", p->path_orientation, q->path_orientation);
    DiffInt(n, "pPath->i_pathend", p->path_endaction, q->path_endaction);
    DiffFloat(n, "pPath->i_pathxstart", p->path_origin_x, q->path_origin_x);
    DiffFloat(n, "pPath->i_pathystart", p->path_origin_y, q->path_origin_y);
    DiffInt(n, "pPath->i_timelineindex", p->timeline_index, q->timeline_index);
    DiffFloat(n, "pPath->i_timelineprevposition", p->timeline_positionprevious, q->timeline_positionprevious);
    DiffFloat(n, "pPath->i_timelineposition", p->timeline_position, q->timeline_position);
    DiffFloat(n, "pPath->i_timelinespeed", p->timeline_speed, q->timeline_speed);
  } else if (p != nullptr || q != nullptr) {
    g_DebugConsole->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", n, p != nullptr ? 1 : 0,
                           q != nullptr ? 1 : 0);
  }
  DiffInt(n, "m_nMouseOver", a->mouseOverFlags, b->mouseOverFlags);
  DiffFloat(n, "i_lastImageNumber", a->frame_count_seen, b->frame_count_seen);
  if (a->members != nullptr && b->members != nullptr) {
    DiffMemberTable(n, "varMap", a->members, b->members);
  } else if (a->members != nullptr || b->members != nullptr) {
    g_DebugConsole->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", n,
                           a->members != nullptr ? 1u : 0u, b->members != nullptr ? 1u : 0u);
  }
}

// Reports from coarse to fine: first differing byte, frame number, length, instance count, then
// fields. No early difference stops the later steps, and the game's live instances are not
// compared, only detached ones read from the two blocks.
void RollbackStateDiff::Diff(const uint8_t* base, int32_t baseLength, const uint8_t* rollback, int32_t rollbackLength) {
  g_DebugConsole->Output("============= Diff =============\n");
  int32_t same = 0;
  // The scan stops at the end of the shorter block. If one block is a prefix of the other, or both
  // are equal, the printed position is that shorter length, not the offset of a mismatch.
  const int32_t shorter = std::min(baseLength, rollbackLength);
  while (same < shorter && base[same] == rollback[same]) ++same;
  g_DebugConsole->Output("Diff at byte position %d\n", same);
  IBuffer* a = IBuffer::FromBytes(base, baseLength, 1);
  IBuffer* b = IBuffer::FromBytes(rollback, rollbackLength, 1);
  uint64_t frameA = 0, frameB = 0;
  // A block under 8 bytes leaves its frame at 0 and is not read. Copying with memcpy avoids any
  // alignment demand on the byte pointer.
  if (baseLength >= 8) memcpy(&frameA, base, 8);
  if (rollbackLength >= 8) memcpy(&frameB, rollback, 8);
  if (frameA != frameB)
    g_DebugConsole->Output("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(frameA),
                           static_cast<unsigned long long>(frameB));
  if (baseLength != rollbackLength)
    g_DebugConsole->Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
  // The records start after the header. The minimum keeps the position within a truncated block:
  // one of 5 bytes starts at 5, its end, rather than at 12.
  a->position = std::min(kDiffHeaderBytes, baseLength);
  b->position = std::min(kDiffHeaderBytes, rollbackLength);
  std::vector<CInstance*> baseList, rollbackList;
  Rollback_ReadDetachedInstances(a, &baseList);
  Rollback_ReadDetachedInstances(b, &rollbackList);
  // Instances are paired by position alone, so with unequal counts the pairs could not be trusted.
  // Lists of 3 and 4 print the counts and no instance is compared.
  if (baseList.size() != rollbackList.size()) {
    g_DebugConsole->Output("Diff in number of instances: %d != %d\n", static_cast<int32_t>(baseList.size()),
                           static_cast<int32_t>(rollbackList.size()));
  } else {
    for (size_t k = 0; k < baseList.size(); ++k) DiffInstance(static_cast<int32_t>(k), baseList[k], rollbackList[k]);
  }
  delete a;
  delete b;
  // The detached instances belong to this function and are released only after the last
  // comparison, since the diff works on pointers into them.
  Rollback_FreeDetachedInstances(&baseList);
  Rollback_FreeDetachedInstances(&rollbackList);
  // The set holds addresses inside the instances just freed. Left in place, they could match
  // reused memory in the next diff and make new slots look already visited.
  m_visited.clear();
  g_DebugConsole->Output("=========== End Diff ===========\n");
}
