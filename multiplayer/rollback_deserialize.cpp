// rollback_deserialize: the saved-state reader (see the header).
#include "multiplayer/rollback_deserialize.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/Struct.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/ObjectInstanceList.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_CommandInstance.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Sequence/AnimCurve.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/rollback_serialize.h"

namespace {

// Smallest byte sizes, which bound counts read from damaged input.
constexpr size_t kRollbackMinValueBytes = 4;
// An empty name's terminator (1) and a kind word (4).
constexpr size_t kRollbackMinMemberBytes = 5;
// The 180 fixed bytes, the path flag (4), the 6 tail bytes and a member count (4), for a record
// without path or members.
constexpr size_t kRollbackMinRecordBytes = 194;
// The format stores a name and a value but no flags, so loaded members get these.
constexpr uint32_t kRollbackMemberFlags = kPropEnumerable | kPropConfigurable | kPropWritable;
constexpr const char* kRollbackStructClass = "___struct___";

// The type goes in the high half. The index passes through uint32_t so that a negative one doesn't
// spread its sign bits over the type.
uint64_t Rollback_InstanceRef(int32_t index) {
  return (static_cast<uint64_t>(kRefTypeInstance) << 32) | static_cast<uint32_t>(index);
}

// A value read into a local: released on every way out, so a refused read or store keeps none of it.
struct RollbackHeldValue {
  RollbackHeldValue() { RValue_InitUndefined(&v); }
  RollbackHeldValue(const RollbackHeldValue&) = delete;
  RollbackHeldValue& operator=(const RollbackHeldValue&) = delete;
  ~RollbackHeldValue() { RValue_FreeNoExcept(&v); }
  RValue v;
};

// Overwrites without releasing, so the value passed in must not own anything.
void Rollback_MakeRaw(RValue* v, uint32_t kindWord) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = kindWord;
}

// The instances of the current room that rollback manages, walked before any is destroyed.
std::vector<CInstance*> Rollback_RoomManaged() {
  std::vector<CInstance*> managed;
  WithIterator it(kTargetAll, nullptr, nullptr, false);
  for (QnObjectBase* o = it.Current(); o != nullptr; it.Advance(), o = it.Current()) {
    if (o->objectKind == OBJECT_KIND_INSTANCE && (static_cast<CInstance*>(o)->instFlags & kRollbackManaged) != 0)
      managed.push_back(static_cast<CInstance*>(o));
  }
  return managed;
}

// The loaded instance stands on the layer whose element holds it.
void Rollback_FixLayer(CRoom* room, CInstance* instance) {
  // An instance without a layer, or whose layer is no longer in the room, is left as it is.
  if (instance->layer == -1) return;
  CLayer* layer = CLayerManager::GetLayerFromID(room, instance->layer);
  if (layer == nullptr) return;
  const int32_t holder = CLayerManager::GetLayerIDOfInstance(room, instance->id);
  if (holder == instance->layer) return;
  instance->layer = holder;
  CLayerManager::AddInstanceToLayer(room, layer, instance, 0);
}

}  // namespace

// ---- Cursor ---------------------------------------------------------------------------------------

bool RollbackCursor::Take(void* out, size_t n) {
  if (n > Left()) {
    memset(out, 0, n);
    at = size;
    overrun = true;
    return false;
  }
  memcpy(out, data + at, n);
  at += n;
  return true;
}

uint8_t RollbackCursor::U8() {
  uint8_t v = 0;
  Take(&v, 1);
  return v;
}
int16_t RollbackCursor::S16() {
  int16_t v = 0;
  Take(&v, 2);
  return v;
}
uint32_t RollbackCursor::U32() {
  uint32_t v = 0;
  Take(&v, 4);
  return v;
}
int32_t RollbackCursor::S32() {
  int32_t v = 0;
  Take(&v, 4);
  return v;
}
float RollbackCursor::F32() {
  float v = 0;
  Take(&v, 4);
  return v;
}
double RollbackCursor::F64() {
  double v = 0;
  Take(&v, 8);
  return v;
}
uint64_t RollbackCursor::U64() {
  uint64_t v = 0;
  Take(&v, 8);
  return v;
}

std::string RollbackCursor::String() {
  // The search stops at the end of the data. A terminated "ab" moves the cursor by 3; text without
  // a terminator is returned as far as it goes and counts as an overrun.
  const auto* end = static_cast<const uint8_t*>(memchr(data + at, 0, Left()));
  if (end == nullptr) {
    std::string text(reinterpret_cast<const char*>(data + at), Left());
    at = size;
    overrun = true;
    return text;
  }
  std::string text(reinterpret_cast<const char*>(data + at), static_cast<size_t>(end - (data + at)));
  at += text.size() + 1;
  return text;
}

// ---- Values ---------------------------------------------------------------------------------------

RollbackDeserializer::RollbackDeserializer(std::vector<int32_t> instanceIds) : m_ids(std::move(instanceIds)) {}

namespace {

// Six floats of 4 bytes, in the order RollbackRead_Point takes them.
constexpr uint64_t kRollbackPointBytes = 24;
constexpr uint64_t kRollbackChannelLeastBytes = 13;  // an empty name and three words

void RollbackRead_Point(RollbackCursor& in, CCurvePoint* point) {
  float* fields[] = {&point->posx, &point->value, &point->inX, &point->inY, &point->outX, &point->outY};
  for (float* f : fields) *f = in.F32();
  point->MarkChanged();
}

// Counts come from outside: each must fit in what is left of the state before anything is made.
void RollbackRead_Channel(RollbackCursor& in, CAnimCurveChannel* channel) {
  channel->name = in.String();
  channel->hasName = !channel->name.empty();
  channel->type = in.S32();
  channel->iterations = in.S32();
  const int32_t count = in.S32();
  channel->points.clear();
  // Multiplied in 64 bits so that a huge count can't wrap round and pass: 100 points need 2400
  // bytes left.
  if (count < 0 || static_cast<uint64_t>(count) * kRollbackPointBytes > in.Left()) {
    Error_Show("Invalid curve point count %d (malformed input?).", count);
    // Moving to the end makes the reads of the callers yield zeros, so they finish without taking
    // stray bytes for data.
    in.at = in.size;
    in.overrun = true;
    return;
  }
  channel->points.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto* point = new CCurvePoint;
    RollbackRead_Point(in, point);
    channel->points.push_back(point);
    // The garbage collector has to be told that the channel now refers to the point; channels are
    // reported to their curve in the same way.
    GC_WriteBarrier(channel, point);
  }
  channel->MarkChanged();
}

void RollbackRead_Curve(RollbackCursor& in, CAnimCurve* curve) {
  curve->name = in.String();
  curve->hasName = !curve->name.empty();
  // The channel count comes before the flag, and the channels follow both; the walk in
  // RollbackStateCheck relies on this order.
  const int32_t count = in.S32();
  curve->fromGameFile = in.S32() > 0;
  curve->channels.clear();
  if (count < 0 || static_cast<uint64_t>(count) * kRollbackChannelLeastBytes > in.Left()) {
    Error_Show("Invalid curve channel count %d (malformed input?).", count);
    in.at = in.size;
    in.overrun = true;
    return;
  }
  curve->channels.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto* channel = new CAnimCurveChannel;
    RollbackRead_Channel(in, channel);
    curve->channels.push_back(channel);
    GC_WriteBarrier(curve, channel);
  }
  curve->MarkChanged();
}

}  // namespace

// Gives null for a kind it can't make, after reporting it. The container is null when a lone value
// is decoded, and then there is no holder to report to the collector.
QnObjectBase* RollbackDeserializer::CreateObjectOfKind(int32_t kind, QnObjectBase* container) {
  QnObjectBase* made = nullptr;
  if (kind == kObjectKindAnimCurve) made = CAnimCurveManager::CreateCurve();
  else if (kind == kObjectKindAnimCurveChannel) made = new CAnimCurveChannel;
  else if (kind == kObjectKindCurvePoint) made = new CCurvePoint;
  if (made != nullptr) {
    if (container != nullptr) GC_WriteBarrier(container, made);
    return made;
  }
  if (kind != OBJECT_KIND_PLAIN) {
    Error_Show("No idea how to create OBJECT_KIND=%d.", kind);
    return nullptr;
  }
  QnObjectBase* object = QnObjectBase_Alloc(0, static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  object->className = kRollbackStructClass;
  if (container != nullptr) GC_WriteBarrier(container, object);
  return object;
}

// Fills a slot that ReadValue has already given its kind word and a zero payload, so an early
// return leaves an array value without an array.
void RollbackDeserializer::ReadArray(RollbackCursor& in, CInstance* context, RValue* out) {
  const uint8_t referenceKind = in.U8();
  RefArray* array = nullptr;
  if (referenceKind == kRollbackKnownObject) {
    const int32_t refId = in.S32();
    const auto found = m_objects.find(refId);
    if (found == m_objects.end() || found->second.array == nullptr) {
      Error_Show("RefID %d has no object (malformed input?).", refId);
      return;
    }
    // The known array is copied through a temporary value rather than by assigning the pointer, so
    // that this slot counts as one more reference to it.
    RValue view;
    Rollback_MakeRaw(&view, VALUE_ARRAY);
    view.pRefArray = found->second.array;
    const uint32_t word = out->kind;
    RValue_CopyConstruct(out, &view);
    // The copy brings the plain kind of the view; this puts back the word read from the state with
    // its extra bits.
    out->kind = word;
    return;
  }
  if (referenceKind == kRollbackSelfInstance) return;  // no array to give; the slot stays empty
  if (referenceKind != kRollbackNewObject && referenceKind != kRollbackUnregisteredObject) {
    Error_Show("Invalid ReferenceKind %d (malformed input?).", referenceKind);
    return;
  }
  const int32_t refId = referenceKind == kRollbackNewObject ? in.S32() : 0;
  array = Array_Create();
  array->ownerStamp = g_ArrayOwnerStamp;
  // Registered before its elements are read, so an array that contains itself finds its own id.
  if (referenceKind == kRollbackNewObject) m_objects[refId] = Known{nullptr, array};
  out->pRefArray = array;  // Array_Create's count is this value's reference
  int32_t length = in.S32();
  // Limits the allocation by what is left: with 40 bytes to go, at most 10 elements are made.
  length = static_cast<int32_t>(std::clamp<int64_t>(length, 0, static_cast<int64_t>(in.Left() / kRollbackMinValueBytes)));
  if (length == 0) return;
  const size_t bytes = static_cast<size_t>(length) * sizeof(RValue);
  array->items = static_cast<RValue*>(VL_ALLOC(bytes));
  // Elements not read yet are zero instead of garbage, since a nested value can already refer to
  // this array while it is being filled.
  memset(static_cast<void*>(array->items), 0, bytes);
  array->length = array->capacity = length;
  QnObjectBase* holder = array->owner;
  for (int32_t i = 0; i < length; ++i) {
    // The storage is allocated at full length beforehand and doesn't move during the loop, because
    // a pending instance reference may keep the address of an element.
    RValue* item = &array->items[i];
    ReadValue(in, context, holder, item);
    RValue_NoteStored(holder, item);
  }
}

// With a null container the members are still read and then dropped, which keeps the cursor in
// step with the format.
void RollbackDeserializer::ReadMembers(RollbackCursor& in, CInstance* context, QnObjectBase* container) {
  int32_t count = in.S32();
  count = static_cast<int32_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(in.Left() / kRollbackMinMemberBytes)));
  for (int32_t m = 0; m < count && !in.overrun; ++m) ReadMember(in, context, container);
}

void RollbackDeserializer::ReadMember(RollbackCursor& in, CInstance* context, QnObjectBase* container) {
  const std::string name = in.String();
  RollbackHeldValue held;
  RValue& value = held.v;
  // Entries from this position on were added while reading this member; earlier ones belong to
  // other slots and stay untouched.
  const size_t pendingBefore = m_pending.size();
  ReadValue(in, context, container, &value);
  RValue* stored = container != nullptr ? container->AddRValueByName(name.c_str(), &value, kRollbackMemberFlags) : nullptr;
  // An instance named before it existed was recorded against the temporary; it now lives in the
  // member slot (member slots don't move).
  for (size_t p = pendingBefore; p < m_pending.size(); ++p) {
    // Moves the entry that points at the local value. Entries for slots deeper inside the member
    // have other addresses and keep them.
    if (m_pending[p].slot == &value) m_pending[p].slot = stored;
  }
  if (stored == nullptr) {
    // The member was not stored, so its entry, whose slot has just become null, must go before
    // ResolvePendingInstances would write through it.
    m_pending.erase(std::remove_if(m_pending.begin() + static_cast<std::ptrdiff_t>(pendingBefore), m_pending.end(),
                                   [](const PendingInstanceRef& r) { return r.slot == nullptr; }),
                    m_pending.end());
  }
}

void RollbackDeserializer::ReadObject(RollbackCursor& in, CInstance* context, QnObjectBase* container, RValue* out) {
  // A positive first word means that no object follows; the payload stays null.
  if (in.S32() > 0) return;
  const int32_t kind = in.S32();
  if (kind == OBJECT_KIND_INSTANCE) {
    const int32_t id = in.S32();
    const int32_t objectIndex = in.S32();
    // An id of -1 stands for the instance being read.
    if (id == -1) {
      out->pObj = context;
      return;
    }
    CInstance* live = InstanceIdMap_Find(id);
    if (live != nullptr) {
      out->pObj = live;
    } else {
      // The instance may come from a later record. The address of the slot is kept, so the slot
      // must stay where it is until ResolvePendingInstances fills it.
      m_pending.push_back(PendingInstanceRef{out, id, objectIndex});
    }
    return;
  }
  const uint8_t referenceKind = in.U8();
  QnObjectBase* object = nullptr;
  switch (referenceKind) {
    case kRollbackKnownObject: {
      const int32_t refId = in.S32();
      const auto found = m_objects.find(refId);
      if (found == m_objects.end() || found->second.object == nullptr) {
        Error_Show("RefID %d has no object (malformed input?).", refId);
      } else {
        out->pObj = found->second.object;
      }
      return;
    }
    case kRollbackSelfInstance: out->pObj = context; return;
    case kRollbackNewObject:
    case kRollbackUnregisteredObject: break;
    default: Error_Show("Invalid ReferenceKind %d (malformed input?).", referenceKind); return;
  }
  // An unregistered object carries no id in the state, so nothing is taken from the cursor for it.
  const int32_t refId = referenceKind == kRollbackNewObject ? in.S32() : 0;
  // A method has a function index and an optional bound self before its members.
  // RollbackStateCheck::Object tests the same pair of conditions, and the two must agree.
  if (kind == OBJECT_KIND_SCRIPTREF && referenceKind == kRollbackNewObject) {
    const int32_t functionIndex = in.S32();
    RollbackHeldValue madeHeld;
    RValue& made = madeHeld.v;
    if (g_MethodBuiltin != nullptr) {
      // The builtin is given the container, or undefined, as the self to bind; the saved self
      // replaces it below.
      RValue args[2];
      if (container != nullptr) {
        RValue_InitObject(&args[0], container);
      } else {
        RValue_InitUndefined(&args[0]);
      }
      RValue_InitReal(&args[1], functionIndex);
      g_MethodBuiltin(made, context, context, 2, args);
    }
    CScriptRef* method = RValue_GetFunctionObject(&made);
    object = method;
    if (method != nullptr && container != nullptr) GC_WriteBarrier(container, method);
    if (in.S32() > 0) {
      RollbackHeldValue selfHeld;
      RValue& self = selfHeld.v;
      // Read even when no method could be made, because its bytes have to be consumed either way.
      ReadValue(in, context, method, &self);
      if (method != nullptr && (self.kind & kValueKindMask) == VALUE_OBJECT && self.pObj != nullptr) {
        // An object self goes through the setter; other kinds release the old value and copy the
        // new one in.
        CScriptRef_SetBoundSelf(method, self.pObj);
      } else if (method != nullptr) {
        RValue_Free(&method->boundSelf);
        RValue_CopyIn(method, &method->boundSelf, &self);
      }
    } else if (method != nullptr) {
      // The state has no bound self, so the container bound at creation is taken off again.
      RValue_Free(&method->boundSelf);
      RValue_InitUnset(&method->boundSelf);
    }
  } else {
    object = CreateObjectOfKind(kind, container);
    if (object != nullptr && kind == kObjectKindAnimCurve) RollbackRead_Curve(in, static_cast<CAnimCurve*>(object));
    if (object != nullptr && kind == kObjectKindAnimCurveChannel)
      RollbackRead_Channel(in, static_cast<CAnimCurveChannel*>(object));
    if (object != nullptr && kind == kObjectKindCurvePoint) RollbackRead_Point(in, static_cast<CCurvePoint*>(object));
  }
  // Registered before the members are read, so a struct whose member points back to it finds it.
  // If nothing could be made, later references to the id are reported.
  if (referenceKind == kRollbackNewObject) m_objects[refId] = Known{object, nullptr};
  out->pObj = object;
  // Runs with a null object as well, to pass over the members of a kind that was refused.
  ReadMembers(in, context, object);
}

// Fills out from a kind word and its payload, calling itself through arrays, objects and bound
// selves. What out held before is overwritten, not released.
void RollbackDeserializer::ReadValue(RollbackCursor& in, CInstance* context, QnObjectBase* container, RValue* out) {
  const uint32_t word = in.U32();
  // Keeps the whole word, including bits above the kind mask.
  Rollback_MakeRaw(out, word);
  switch (word & kValueKindMask) {
    case VALUE_REAL:
    case VALUE_BOOL: out->val = in.F64(); return;
    case VALUE_STRING: {
      const std::string text = in.String();
      // The setter should not meet a string kind with an empty payload, so the value becomes
      // undefined first.
      Rollback_MakeRaw(out, VALUE_UNDEFINED);
      RValue_SetStringCopy(out, text.c_str());
      return;
    }
    case VALUE_ARRAY: ReadArray(in, context, out); return;
    case VALUE_PTR:
    case VALUE_INT64: out->v64 = static_cast<int64_t>(in.U64()); return;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return;
    case VALUE_OBJECT: ReadObject(in, context, container, out); return;
    case VALUE_INT32: out->v32 = in.S32(); return;
    case VALUE_REF: {
      int32_t index = in.S32();
      // This marker says that the full 64-bit reference follows instead of a position.
      if (index == kRollbackWholeReference) {
        out->v64 = static_cast<int64_t>(in.U64());
        return;
      }
      // With an id list the number is a position in it: for ids 100007 and 100012, position 1
      // becomes 100012. Without a list it is used as the id itself.
      if (!m_ids.empty()) {
        if (index >= 0 && static_cast<size_t>(index) < m_ids.size()) {
          index = m_ids[static_cast<size_t>(index)];
        } else {
          Error_Show("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
                     index, static_cast<int32_t>(m_ids.size()));
        }
      }
      out->v64 = static_cast<int64_t>(Rollback_InstanceRef(index));
      return;
    }
    default:
      Error_Show("Invalid RValue in deserialisation.");
      // A kind the format does not carry has no payload to give it: undefined, never a value of
      // that kind with an empty payload that later reads would follow.
      Rollback_MakeRaw(out, VALUE_UNDEFINED);
      return;
  }
}

void RollbackDeserializer::ReadInstance(RollbackCursor& in, CInstance* i, bool isNew, bool inRoom) {
  // Taken before the fields below overwrite the box, because the tree update at the end needs the
  // old one.
  const float oldBox[4] = {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom};
  const uint32_t flags = in.U32();
  // The layer and tree bits say where the instance stands in this room, not in the saved one.
  i->instFlags = (flags & ~kRollbackNotSavedFlags) | (i->instFlags & kRollbackNotSavedFlags);
  // The index is consumed in both cases, but an instance that already exists keeps its object.
  const int32_t objectIndex = in.S32();
  if (isNew) i->SetObjectIndex(objectIndex, inRoom && (flags & kInstanceDeactivated) == 0);
  i->sprite_index = in.S32();
  // The order of these fields is the format itself; a change here has to be matched by the writer
  // and by the byte counts of the check.
  for (float* f : {&i->sequence_position, &i->sequence_position_previous, &i->sequence_speed, &i->image_index,
                   &i->image_speed, &i->image_xscale, &i->image_yscale, &i->image_angle, &i->image_alpha})
    *f = in.F32();
  i->image_blend = in.U32();
  i->mask_index = in.S32();
  for (float* f : {&i->depth, &i->x, &i->y, &i->xstart, &i->ystart, &i->xprevious, &i->yprevious, &i->direction,
                   &i->speed, &i->friction, &i->gravity_direction, &i->gravity, &i->hspeed, &i->vspeed, &i->bbox_left,
                   &i->bbox_right, &i->bbox_top, &i->bbox_bottom})
    *f = in.F32();
  // The persistent bit follows this separate word, whatever the flags word said.
  if (in.S32() > 0) {
    i->instFlags |= kInstancePersistent;
  } else {
    i->instFlags &= ~kInstancePersistent;
  }
  for (int32_t a = 0; a < kInstanceAlarmCount; ++a) i->alarm[a] = in.S32();
  // Path and timeline take 13 words, 52 bytes, and are present only when this flag is positive;
  // kRollbackPathBlockBytes has to match.
  if (in.S32() > 0) {
    i->SetPathIndex(in.S32());
    i->SetPathPosition(in.F32());
    i->SetPathPositionPrevious(in.F32());
    i->SetPathSpeed(in.F32());
    i->SetPathScale(in.F32());
    i->SetPathOrientation(in.F32());
    i->SetPathEndAction(in.S32());
    i->SetPathOriginX(in.F32());
    i->SetPathOriginY(in.F32());
    i->SetTimelineIndex(in.S32());
    i->SetTimelinePositionPrevious(in.F32());
    i->SetTimelinePosition(in.F32());
    i->SetTimelineSpeed(in.F32());
  }
  i->mouseOverFlags = static_cast<uint16_t>(in.S16());
  i->frame_count_seen = in.F32();
  // The instance is both the context, which self references resolve to, and the container that
  // receives the members.
  ReadMembers(in, i, i);
  if (inRoom && (i->instFlags & kInstanceInTree) != 0) i->UpdateTreeEntry(oldBox[0], oldBox[1], oldBox[2], oldBox[3]);
}

// Runs after the last record, so two instances can refer to each other in either order. A
// reference that still finds nothing is reported and stays null.
void RollbackDeserializer::ResolvePendingInstances() {
  for (const PendingInstanceRef& r : m_pending) {
    CInstance* live = InstanceIdMap_Find(r.id);
    if (live != nullptr) {
      r.slot->pObj = live;
    } else {
      const char* name = Object_GetName(r.objectIndex);
      Error_Show("Couldn't find instance %d of object %d (%s) referenced in rollback data.", r.id, r.objectIndex,
                 name != nullptr ? name : "<undefined>");
    }
  }
  m_pending.clear();
}

// ---- The check before a load --------------------------------------------------------------------

namespace {

// Three words (12), nine floats (36), blend and mask (8), eighteen floats (72), the persistent
// word (4) and the alarms (48).
constexpr size_t kRollbackRecordFixedBytes = 180;  // flags to the last alarm
constexpr size_t kRollbackRecordTailBytes = 6;     // mouse-over word and last image number

// Walks an instance part as the reader does, byte for byte, making nothing. A load applies
// nothing until this walk has reached the end of the records without a fault, so a damaged state
// is refused whole instead of half applied. Faults are what the writer never produces: a read
// past the end, a count the bytes left cannot hold, a reference kind outside the format, a
// reference to an object not introduced before it, an instance position outside the id list, a
// record count that differs from the list's.
class RollbackStateCheck {
 public:
  // The list starts with its count, followed by the ids; it may be null and is not copied.
  RollbackStateCheck(const uint8_t* bytes, size_t size, size_t at, const int32_t* idList) : m_idList(idList) {
    m_in.data = bytes;
    m_in.size = size;
    m_in.at = std::min(at, size);
  }

  bool Instances() {
    const int32_t count = m_in.S32();
    if (!Count(count, kRollbackMinRecordBytes, "instance record")) return false;
    // Records are matched to ids by position, so 3 records with a list of 2 would leave one
    // without an owner.
    if (m_idList != nullptr && m_idList[0] != count) {
      return Fail("the state holds " + std::to_string(count) + " records where its id list names " +
                  std::to_string(m_idList[0]));
    }
    for (int32_t k = 0; k < count; ++k) {
      if (!Record()) return false;
    }
    return true;
  }
  size_t End() const { return m_in.at; }
  const std::string& Why() const { return m_why; }

 private:
  bool Fail(const std::string& what) {
    // Keeps the first fault, the one nearest the cause, with the position where the walk stood.
    if (m_why.empty()) m_why = what + " at byte " + std::to_string(m_in.at);
    return false;
  }
  bool Overrun() { return Fail("the state is cut short"); }
  bool Skip(size_t n) {
    // Compares with what is left instead of adding to the position, so a large n can't wrap round.
    if (n > m_in.Left()) return Overrun();
    m_in.at += n;
    return true;
  }
  template <typename T>
  bool Read(T* out) {
    return m_in.Take(out, sizeof(T)) || Overrun();
  }
  bool String() {
    m_in.String();
    return !m_in.overrun || Overrun();
  }
  // Each of `count` items takes at least `leastBytes`: a larger count than the rest holds is damage.
  bool Count(int32_t count, size_t leastBytes, const char* what) {
    // Comes first because a count read past the end is 0, which would otherwise pass as a valid
    // empty list.
    if (m_in.overrun) return Overrun();
    // Refuses where the reader would clamp: 10 members need at least 50 bytes left.
    if (count < 0 || static_cast<uint64_t>(count) * leastBytes > m_in.Left())
      return Fail(std::string("invalid ") + what + " count " + std::to_string(count));
    return true;
  }

  // Passes over the fixed fields without looking at them; of the words before the members, only
  // the path flag changes the length of a record.
  bool Record() {
    int32_t hasPath = 0;
    if (!Skip(kRollbackRecordFixedBytes) || !Read(&hasPath)) return false;
    if (hasPath > 0 && !Skip(kRollbackPathBlockBytes)) return false;
    return Skip(kRollbackRecordTailBytes) && Members();
  }

  bool Members() {
    int32_t count = 0;
    if (!Read(&count) || !Count(count, kRollbackMinMemberBytes, "member")) return false;
    for (int32_t m = 0; m < count; ++m) {
      if (!String() || !Value()) return false;
    }
    return true;
  }

  // Has to consume the same number of bytes per kind as ReadValue, or the rest of the walk reads
  // from the wrong place.
  bool Value() {
    uint32_t word = 0;
    if (!Read(&word)) return false;
    switch (word & kValueKindMask) {
      case VALUE_REAL:
      case VALUE_BOOL:
      case VALUE_PTR:
      case VALUE_INT64: return Skip(8);
      case VALUE_STRING: return String();
      case VALUE_ARRAY: return Array();
      case VALUE_OBJECT: return Object();
      case VALUE_INT32: return Skip(4);
      case VALUE_REF: {
        int32_t index = 0;
        if (!Read(&index)) return false;
        if (index == kRollbackWholeReference) return Skip(8);
        const int32_t listed = m_idList != nullptr ? m_idList[0] : 0;
        // A missing or empty list leaves nothing to compare with, since the reader then takes the
        // number as an id.
        if (listed > 0 && (index < 0 || index >= listed))
          return Fail("instance position " + std::to_string(index) + " outside the id list");
        return true;
      }
      default: return true;  // no payload: undefined, null, and the kinds the reader reports
    }
  }

  // Reads a reference and answers its kind in *kind; the contents follow a new object or array.
  bool Reference(uint8_t* kind) {
    int32_t refId = 0;
    if (!Read(kind)) return false;
    switch (*kind) {
      case kRollbackKnownObject:
        if (!Read(&refId)) return false;
        if (m_refIds.count(refId) == 0) return Fail("RefID " + std::to_string(refId) + " introduced nowhere before");
        return true;
      case kRollbackNewObject:
        if (!Read(&refId)) return false;
        // Added when introduced, before the contents are walked, so a reference from inside an
        // object to itself passes.
        m_refIds.insert(refId);
        return true;
      case kRollbackSelfInstance:
      case kRollbackUnregisteredObject: return true;
      default: return Fail("invalid ReferenceKind " + std::to_string(*kind));
    }
  }
  // For the other two kinds the reference is complete by itself and nothing more belongs to it.
  static bool HasContents(uint8_t kind) { return kind == kRollbackNewObject || kind == kRollbackUnregisteredObject; }

  bool Array() {
    uint8_t kind = 0;
    int32_t length = 0;
    if (!Reference(&kind)) return false;
    if (!HasContents(kind)) return true;
    if (!Read(&length) || !Count(length, kRollbackMinValueBytes, "array element")) return false;
    for (int32_t i = 0; i < length; ++i) {
      if (!Value()) return false;
    }
    return true;
  }

  bool Object() {
    int32_t absent = 0, objectKind = 0;
    uint8_t kind = 0;
    if (!Read(&absent)) return false;
    // Nothing follows an absent object, just as ReadObject returns at this point.
    if (absent > 0) return true;
    if (!Read(&objectKind)) return false;
    if (objectKind == OBJECT_KIND_INSTANCE) return Skip(8);  // id and object index
    if (!Reference(&kind)) return false;
    if (!HasContents(kind)) return true;
    if (objectKind == OBJECT_KIND_SCRIPTREF && kind == kRollbackNewObject) {
      int32_t bound = 0;
      if (!Skip(4) || !Read(&bound)) return false;  // function index, bound-self present
      if (bound > 0 && !Value()) return false;
    } else if (objectKind == kObjectKindAnimCurve) {
      if (!Curve()) return false;
    } else if (objectKind == kObjectKindAnimCurveChannel) {
      if (!Channel()) return false;
    } else if (objectKind == kObjectKindCurvePoint) {
      if (!Skip(kRollbackPointBytes)) return false;
    }
    // Follows for kinds the reader can't make too, since it reads past their members as well.
    return Members();
  }

  bool Curve() {
    int32_t count = 0;
    // Name, channel count, then the one-byte flag written as s32.
    if (!String() || !Read(&count) || !Skip(4)) return false;
    if (!Count(count, kRollbackChannelLeastBytes, "curve channel")) return false;
    for (int32_t c = 0; c < count; ++c) {
      if (!Channel()) return false;
    }
    return true;
  }

  bool Channel() {
    int32_t count = 0;
    // Name, curve type and iterations, then the point count.
    if (!String() || !Skip(8) || !Read(&count)) return false;
    if (!Count(count, kRollbackPointBytes, "curve point")) return false;
    // The count was checked against the bytes left just before, so it is not negative here and the
    // product fits.
    return Skip(static_cast<size_t>(count) * kRollbackPointBytes);
  }

  RollbackCursor m_in;
  const int32_t* m_idList;
  // Ids introduced so far in the whole walk, shared by arrays and objects and carried from record
  // to record.
  std::unordered_set<int32_t> m_refIds;
  std::string m_why;
};

}  // namespace

// On success *end is the position after the last record and *why is untouched; on failure it is
// the other way round.
bool Rollback_CheckInstances(const uint8_t* bytes, size_t size, size_t at, const int32_t* idList, size_t* end,
                             std::string* why) {
  RollbackStateCheck check(bytes, size, at, idList);
  if (!check.Instances()) {
    *why = check.Why();
    return false;
  }
  *end = check.End();
  return true;
}

// ---- Whole states ---------------------------------------------------------------------------------

namespace {

// A negative size or position counts as 0, and a position beyond the end starts at the end. The
// cursor points into the buffer's memory, which must stay in place while it is used.
RollbackCursor Rollback_CursorAt(IBuffer* buffer) {
  RollbackCursor in;
  in.data = buffer->data;
  in.size = static_cast<size_t>(std::max(buffer->size, 0));
  in.at = std::min(static_cast<size_t>(std::max(buffer->position, 0)), in.size);
  return in;
}

// Starts with a placeholder object at the origin; ReadInstance then sets the object index and
// position from the record.
CInstance* Rollback_NewRoomInstance(CRoom* room) {
  return Room_CreateInstance(room, 0.0f, 0.0f, 0.0f, g_InternalObjectIndex);
}

}  // namespace

// Brings the room to the saved state: checks, removes managed instances the state doesn't name,
// then reads the records into kept or new instances. When refused, neither the room nor the buffer
// position has changed.
bool Rollback_LoadInstances(IBuffer* buffer, const int32_t* idList) {
  const RollbackCursor at = Rollback_CursorAt(buffer);
  size_t end = 0;
  std::string why;
  if (!Rollback_CheckInstances(at.data, at.size, at.at, idList, &end, &why)) {
    Error_Show("Damaged rollback state not loaded: %s.", why.c_str());
    return false;
  }
  CRoom* room = CurrentRoom;
  // Without a room nothing is read and the position stays, though the answer is still true.
  if (room == nullptr) return true;
  std::vector<int32_t> ids;
  if (idList != nullptr && idList[0] > 0) ids.assign(idList + 1, idList + 1 + idList[0]);
  std::unordered_map<int32_t, CInstance*> byId;
  for (CInstance* instance : Rollback_RoomManaged()) {
    if (std::find(ids.begin(), ids.end(), instance->id) != ids.end()) {
      // An instance already marked destroyed stays if its destroy frame is not after the current
      // one: with destroy frame 120 it is kept at frame 125, but at frame 118 it is destroyed
      // here.
      byId.emplace(instance->id, instance);
    } else if ((instance->instFlags & kRollbackDestroyedInRollback) == 0 ||
               instance->deferred_destroy_frame > GetRollbackFrame()) {
      Instance_DestroyForced(instance);
    }
  }
  // A second cursor from the same start; the check moved only its own.
  RollbackCursor in = Rollback_CursorAt(buffer);
  RollbackDeserializer reader(ids);
  int32_t count = in.S32();
  count = static_cast<int32_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(in.Left() / kRollbackMinRecordBytes)));
  if (idList != nullptr || count == 0) {
    for (size_t k = 0; k < ids.size() && static_cast<int32_t>(k) < count; ++k) {
      // Record k belongs to the id at position k. A live instance with that id is overwritten in
      // place, so pointers to it stay good.
      const auto found = byId.find(ids[k]);
      if (found != byId.end()) {
        reader.ReadInstance(in, found->second, false, true);
        Rollback_FixLayer(room, found->second);
      } else {
        reader.ReadInstance(in, Rollback_NewRoomInstance(room), true, true);
      }
    }
  } else {
    // Without a list there is nothing to match the records with, so a new instance is made for
    // each one read.
    for (int32_t k = 0; k < count && !in.overrun; ++k) reader.ReadInstance(in, Rollback_NewRoomInstance(room), true, true);
  }
  // Has to wait until the last record is in, because earlier records may name instances made by
  // later ones.
  reader.ResolvePendingInstances();
  buffer->position = static_cast<int32_t>(in.at);
  return true;
}

// Reads records into instances that belong to no room, adding them to *out. The caller must hand
// them to Rollback_FreeDetachedInstances.
bool Rollback_ReadDetachedInstances(IBuffer* buffer, std::vector<CInstance*>* out) {
  RollbackCursor in = Rollback_CursorAt(buffer);
  RollbackDeserializer reader({});
  int32_t count = in.S32();
  count = static_cast<int32_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(in.Left() / kRollbackMinRecordBytes)));
  // No check runs before this, so the clamped count and the overrun flag are what end the loop on
  // short input.
  for (int32_t k = 0; k < count && !in.overrun; ++k) {
    auto* instance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
    // Held until the caller lets go: nothing else roots an instance outside a room.
    GC_AddRoot(instance);
    // The last argument is false, so the collision tree is left alone.
    reader.ReadInstance(in, instance, true, false);
    out->push_back(instance);
  }
  buffer->position = static_cast<int32_t>(in.at);
  return true;
}

// Drops the roots and leaves the instances to the collector; the pointers must not be used
// afterwards.
void Rollback_FreeDetachedInstances(std::vector<CInstance*>* instances) {
  for (CInstance* instance : *instances) GC_RemoveRoot(instance);
  instances->clear();
}

// Decodes one value with neither context nor container: a reference to self comes out as a null
// object. What out held before is not released.
void Rollback_DecodeValue(const uint8_t* bytes, size_t size, RValue* out) {
  RollbackCursor in;
  in.data = bytes;
  in.size = size;
  RollbackDeserializer reader({});
  reader.ReadValue(in, nullptr, nullptr, out);
}
