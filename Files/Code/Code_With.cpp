// Code_With: compiled `with` blocks over their target's instances (see the header).
#include "Files/Code/Code_With.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Platform/MemoryManager.h"

namespace {

// Targets that the compiled `with` treats apart from the engine's iterator.
constexpr int32_t kWithTargetSelfAlias = -6;
constexpr int32_t kWithTargetNone7 = -7;
constexpr int32_t kWithTargetNone8 = -8;
constexpr int32_t kWithTargetNone9 = -9;

// Empty outside VMWith_CollectObject.
InstanceLinkList& With_CollectionList() {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& list = *new InstanceLinkList();
  return list;
}

// Created and live: what a `with` block visits.
bool With_Counts(const CInstance* instance) {
  return (instance->instFlags & kInstanceCreated) != 0 && instance->IsLive();
}

// The instance's own object is tested first, then up to kObjectMaxParentDepth ancestors, so a
// block over a parent object also takes instances of its descendants and the walk ends even on a
// looping parent chain.
bool With_Matches(const CInstance* instance, int32_t index) {
  const CObject* o = instance->object;
  for (int32_t depth = 0; o != nullptr && depth <= kObjectMaxParentDepth; ++depth, o = o->parent) {
    if (o->objectIndex == index) return true;
  }
  return false;
}

// The entry count includes the leading null. With_One, With_All and the self case never write
// entry 0, yet VMWith_Next reads it as the stop mark, so they depend on the memory arriving
// zeroed.
CInstance** With_AllocArray(int32_t entries) {
  return static_cast<CInstance**>(MemoryManager_Alloc(sizeof(CInstance*) * static_cast<size_t>(entries), __FILE__, __LINE__, true));
}

// A block over one object: the array is the leading null alone.
int32_t With_One(VMWithEnvironment* env, QnObjectBase** self, QnObjectBase** other, QnObjectBase* first) {
  env->instances = With_AllocArray(1);
  env->end = env->instances + 1;
  *self = first;
  *other = env->savedSelf;
  return 1;
}

int32_t With_All(VMWithEnvironment* env, QnObjectBase** self, QnObjectBase** other) {
  if (CurrentRoom == nullptr) return -1;
  int32_t count = 0;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    if (With_Counts(i)) ++count;
  }
  if (count == 0) return 0;
  // [null, every counted instance but the last, in list order]; the last runs first.
  env->instances = With_AllocArray(count);
  CInstance** at = env->instances + 1;
  CInstance* last = nullptr;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = i->next_active) {
    if (!With_Counts(i)) continue;
    // Each instance is stored only once a later one turns up, which keeps the final one out of the
    // array for self. With A, B, C in the room the array becomes [null, A, B], C runs first, then
    // B, then A.
    if (last != nullptr) *at++ = last;
    last = i;
  }
  env->end = at;
  *self = last;
  *other = env->savedSelf;
  return count;
}

int32_t With_Number(VMWithEnvironment* env, QnObjectBase** self, QnObjectBase** other, int32_t t) {
  // Folded into noone so that -9 answers -1; the range test below would otherwise answer 0 for it.
  if (t == kWithTargetNone9) t = kTargetNoone;
  switch (t) {
    case kTargetSelf:
    case kWithTargetSelfAlias:
      // self already holds the right object, so only other changes: inside the block both name the
      // outer self.
      env->instances = With_AllocArray(1);
      env->end = env->instances + 1;
      *other = env->savedSelf;
      return 1;
    case kTargetOther:
      return With_One(env, self, other, env->savedOther);
    case kTargetAll:
      return With_All(env, self, other);
    case kTargetNoone:
    case kTargetGlobal:
    case kWithTargetNone7:
      return -1;
    default:
      break;
  }
  if (t < kTargetNoone) return 0;  // -8 and any number below -9
  // What remains is zero or above: numbers below kFirstInstanceId are object indexes, the rest
  // instance ids.
  if (t < kFirstInstanceId) return VMWith_CollectObject(env, self, other, t);
  CInstance* instance = InstanceIdMap_Find(t);
  if (instance == nullptr || !With_Counts(instance)) return 0;
  return With_One(env, self, other, instance);
}

}  // namespace

void Instance_ListMoveToTail(CInstance* instance) { With_CollectionList().MoveToTail(&instance->with_link); }

bool Instance_ListMoveToTailChecked(CInstance* instance) {
  // Read before the move, which puts the link into the list and would make the answer true every
  // time.
  const bool was = instance->with_link.owner == &With_CollectionList();
  Instance_ListMoveToTail(instance);
  return was;
}

int32_t VMWith_Begin(VMWithEnvironment* env, QnObjectBase** self, QnObjectBase** other, const RValue* target) {
  // The target cases overwrite self and other and take the new other from savedSelf, so both are
  // saved first.
  env->savedSelf = *self;
  env->savedOther = *other;
  // Paths that collect nothing leave this null, and VMWith_Next then answers false.
  env->instances = nullptr;
  env->end = nullptr;
  switch (RValue_Kind(target)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return With_Number(env, self, other, RValue_ToInt32(target));
    case VALUE_UNDEFINED:
      return -1;
    case VALUE_OBJECT:
      return With_One(env, self, other, target->pObj);
    default:
      Error_Show("invalid with reference");
      return 0;
  }
}

int32_t VMWith_CollectObject(VMWithEnvironment* env, QnObjectBase** self, QnObjectBase** other, int32_t objectIndex) {
  CObject* object = Object_Find(objectIndex);
  if (object == nullptr) return 0;
  InstanceLinkList& list = With_CollectionList();
  list.Clear();
  for (CInstanceListNode* n = object->allInstances.first; n != nullptr; n = n->next) {
    // Moving to the tail rather than appending keeps an instance single when the lists below name
    // it again; it then counts at its latest position.
    if (n->instance != nullptr && With_Counts(n->instance)) Instance_ListMoveToTail(n->instance);
  }
  // Instances changed into the object, or activated, during this step are not in its lists yet.
  for (CInstance* i : Instance_ChangedList()) {
    // This list is not limited to one object, so each entry is matched against the index and its
    // ancestors.
    if (With_Counts(i) && With_Matches(i, objectIndex)) Instance_ListMoveToTail(i);
  }
  for (CInstance* i : Instance_PendingActivation()) {
    if (With_Counts(i) && With_Matches(i, objectIndex)) Instance_ListMoveToTail(i);
  }
  const int32_t count = list.Count();
  if (count == 0) return 0;
  env->instances = With_AllocArray(count);
  *other = env->savedSelf;
  CInstance** at = env->instances;
  CInstance* previous = nullptr;
  while (!list.Empty()) {
    InstanceLink* link = list.head.next;
    *at++ = previous;
    // The array lags one behind the list: A, B, C are written as null, A, B, and C is left over as
    // the first self. Unlinking each link also ends the loop and leaves the shared list empty for
    // the next block.
    previous = link->instance;
    link->Unlink();
  }
  *self = previous;
  env->end = at;
  return count;
}

bool VMWith_Next(VMWithEnvironment* env, QnObjectBase** self) {
  if (env->instances == nullptr || env->end == env->instances) return false;
  CInstance* next = *(env->end - 1);
  // The null is not consumed, so further calls keep answering false. Other needs no update here,
  // since it stays the outer self for every pass.
  if (next == nullptr) return false;
  --env->end;
  *self = next;
  return true;
}

void VMWith_End(VMWithEnvironment* env, QnObjectBase** self, QnObjectBase** other) {
  VMWith_FreeInstances(env);
  env->end = nullptr;
  *self = env->savedSelf;
  *other = env->savedOther;
}
