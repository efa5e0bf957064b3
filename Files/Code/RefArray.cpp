// RefArray: script arrays (shared by count, copied on write), element access with growth and
// two-dimensional element references, and the property objects through which engine objects
// expose native properties.
//
// Owns: nothing it frees. Records belong to their GCArrayThing holder and die with it; values only
// add and drop counts.
// Invariants: a record's count is the number of values sharing it while copy-on-write is on;
// slots between length and capacity are zero bytes (the real 0); a write through a value whose
// owner stamp differs from the record's, while the record is shared, goes to a clone; an
// immutable record is never written.
// Threads: main thread only.
#include <cinttypes>
#include <climits>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Platform/MemoryManager.h"

uint32_t g_ElementRefMarker = 0xCAFEBABE;
uint8_t g_ArrayCopyOnWrite = 1;
int64_t g_ArrayOwnerStamp = 0;
ArrayIndexError g_ArrayIndexError = {};
GCArrayThing* g_ArrayElementOwner = nullptr;

namespace {
constexpr int32_t kWholeLength = 0x7FFFFFFF;
constexpr int32_t kPropertyOwnerMember = 0;
constexpr int32_t kPropertyGetterMember = 1;
constexpr int32_t kPropertySetterMember = 2;
// The allocator records block sizes in 32 bits, so no items block may reach 2 GiB.
constexpr uint64_t kMaxItemsBytes = INT32_MAX;
// Nesting beyond this in an element comparison can only be an array that contains itself.
constexpr int kMaxCompareDepth = 1024;

QnObjectBase* Array_Container() { return GC_TopRoot() != nullptr ? GC_TopRoot() : g_GlobalObject; }

bool Value_IsPropertyObject(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_PROPERTY;
}

// Turns the value into an array value holding a new, empty record.
RefArray* Array_MakeValue(RValue* v) {
  RValue_Free(v);
  RefArray* array = Array_Create();
  v->pRefArray = array;
  v->kind = VALUE_ARRAY;
  return array;
}

// The items block for a capacity of newCapacity elements (bytes of them). The capacity stays what
// the growth rule says, but the block is made with half as much again of room, and room a block
// already has is used without copying: a run of exact growths by one element (compiled code's
// a[n] = v on an array without the grow flag) then copies the elements amortised linear times
// instead of once per append. Slots newly inside the capacity are zeroed, as new room must read
// as real 0. Null when the allocator refuses.
RValue* Array_ItemsBlock(RValue* old, int32_t oldCapacity, int64_t newCapacity, uint64_t bytes) {
  if (old != nullptr && MemoryManager_UsableSize(old) >= bytes) {
    memset(static_cast<void*>(old + oldCapacity), 0, static_cast<size_t>(newCapacity - oldCapacity) * sizeof(RValue));
    return old;
  }
  uint64_t withRoom = bytes + bytes / 2;
  if (withRoom > kMaxItemsBytes) withRoom = bytes;
  auto* items = static_cast<RValue*>(VL_REALLOC_WITH_ROOM(old, static_cast<size_t>(bytes), static_cast<size_t>(withRoom)));
  // A new block may hold slots of an earlier array: what the store check recorded there is stale.
  if (g_GCVerify && items != nullptr && items != old) GC_VerifyForgetSlots(items, MemoryManager_UsableSize(items));
  return items;
}

// Raises the length to hold index newLength - 1, growing the items block when needed. The size
// is computed in 64 bits; a length the block cannot hold is reported and nothing changes.
// *inside, when it points into the old block, is moved to the same element of the new one.
bool Array_GrowTo(RefArray* array, int64_t newLength, bool exact, const RValue** inside) {
  if (newLength <= array->length) return true;
  if (newLength > array->capacity) {
    int64_t capacity = (!exact && (array->flags & kArrayGrowByHalf) != 0) ? int64_t{array->capacity} * 3 / 2
                                                                          : newLength;
    if (capacity < newLength) capacity = newLength;
    uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(RValue);
    if (bytes > kMaxItemsBytes && newLength * int64_t{sizeof(RValue)} <= int64_t{kMaxItemsBytes}) {
      // Growing by half would pass the limit; the needed length alone still fits.
      capacity = newLength;
      bytes = static_cast<uint64_t>(capacity) * sizeof(RValue);
    }
    if (bytes > kMaxItemsBytes) {
      Error_Show("Array size of %" PRId64 " elements is too large", newLength);
      return false;
    }
    RValue* old = array->items;
    RValue* items = Array_ItemsBlock(old, array->capacity, capacity, bytes);
    if (items == nullptr) {
      Error_Show("Array size of %" PRId64 " elements is too large", newLength);
      return false;
    }
    if (inside != nullptr && *inside != nullptr && old != nullptr && *inside >= old && *inside < old + array->capacity) {
      *inside = items + (*inside - old);
    }
    array->items = items;
    array->capacity = static_cast<int32_t>(capacity);
  }
  array->length = static_cast<int32_t>(newLength);
  return true;
}

// Gives the value a clone of its record when the record is shared with another owner scope.
void Array_CopyOnWrite(RValue* v) {
  RefArray* array = v->pRefArray;
  if (!g_ArrayCopyOnWrite || array->ownerStamp == g_ArrayOwnerStamp || array->count == 1) return;
  RefArray* clone = Array_CloneRange(array, g_ArrayOwnerStamp, 0, kWholeLength);
  v->pRefArray = clone;
  GC_WriteBarrier(Array_Container(), clone->owner);
}

bool Array_RefuseImmutable(const RefArray* array) {
  if ((array->flags & kArrayImmutable) == 0) return false;
  Error_Show("Unable to write to immutable array");
  return true;
}

void Array_SetIndexError(int32_t index, int32_t length) {
  g_ArrayIndexError = ArrayIndexError{1, index, 0, length, -1};
}

RValue* Property_Member(QnObjectBase* property, int32_t id) { return property->FindOwnMember(id); }

// The self a property call runs with: the property's own object, else the caller's self.
QnObjectBase* Property_CallSelf(QnObjectBase* property, QnObjectBase* self, bool* ok) {
  RValue* owner = Property_Member(property, kPropertyOwnerMember);
  auto* object = owner != nullptr ? static_cast<QnObjectBase*>(owner->ptr) : nullptr;
  QnObjectBase* callSelf = object != nullptr ? object : self;
  *ok = callSelf != nullptr;
  if (!*ok) Error_Show("Dynamically bound property called with NULL self");
  return callSelf;
}

int Array_CompareAt(const RValue* a, const RValue* b, int depth) {
  if (depth > kMaxCompareDepth) return 1;
  const RefArray* ra = RValue_Kind(a) == VALUE_ARRAY ? a->pRefArray : nullptr;
  const RefArray* rb = RValue_Kind(b) == VALUE_ARRAY ? b->pRefArray : nullptr;
  int32_t la = ra != nullptr ? ra->length : 0;
  int32_t lb = rb != nullptr ? rb->length : 0;
  if (la != lb) return 1;
  for (int32_t i = 0; i < la; ++i) {
    const RValue* ea = &ra->items[i];
    const RValue* eb = &rb->items[i];
    int r = RValue_Kind(ea) == VALUE_ARRAY && RValue_Kind(eb) == VALUE_ARRAY
                ? Array_CompareAt(ea, eb, depth + 1)
                : RValue_Compare(eb, ea, g_CompareEpsilon, false);
    if (r != 0) return r;
  }
  return 0;
}
}  // namespace

// ---- Records --------------------------------------------------------------------------------------

RefArray* Array_Create() {
  auto* holder = new GCArrayThing();
  RefArray* array = holder->array;
  if (g_ArrayCopyOnWrite) {
    array->count = 1;
    array->ownerStamp = 0;
  }
  return array;
}

RefArray* Array_CloneRange(RefArray* source, int64_t stamp, int32_t start, int32_t n) {
  if (source == nullptr) return nullptr;
  if (n == kWholeLength) n = source->length;
  // Keep the copied range inside the source whatever the caller passed.
  if (start < 0) start = 0;
  if (start > source->length) start = source->length;
  if (n < 0) n = 0;
  if (n > source->length - start) n = source->length - start;
  RefArray* clone = Array_Create();
  clone->ownerStamp = stamp;
  GC_PushRoot(clone->owner);
  if (Array_GrowTo(clone, n, true, nullptr)) {
    for (int32_t i = 0; i < n; ++i) RValue_AssignIn(clone->owner, &clone->items[i], &source->items[start + i]);
  }
  GC_PopRoots(1);
  if (g_ArrayCopyOnWrite) --source->count;
  return clone;
}

// ---- Writes ---------------------------------------------------------------------------------------

RValue* RValue::GetArrayForWrite(int index) {
  if (RValue_Kind(this) != VALUE_ARRAY || pRefArray == nullptr) {
    RefArray* array = Array_MakeValue(this);
    array->ownerStamp = g_ArrayOwnerStamp;
    GC_WriteBarrier(Array_Container(), array->owner);
  } else {
    Array_CopyOnWrite(this);
  }
  RefArray* array = pRefArray;
  if (Array_RefuseImmutable(array)) return nullptr;
  if (index >= array->length && !Array_GrowTo(array, int64_t{index} + 1, false, nullptr)) return nullptr;
  if (index < 0) return nullptr;
  return &array->items[index];
}

void RValue::ArrayWrite(const RValue* source, QnObjectBase* self, int index) {
  RefArray* array = pRefArray;
  if (Array_RefuseImmutable(array)) return;
  if (index >= array->length && !Array_GrowTo(array, int64_t{index} + 1, false, &source)) return;
  if (index < 0) {
    Array_SetIndexError(index, array->length);
    return;
  }
  GC_PushRoot(array->owner);
  Property_Set(&array->items[index], source, self, index);
  GC_PopRoots(1);
}

int Array_SetElement(RValue* container, const RValue* source, QnObjectBase* self, int32_t index) {
  bool isArray = RValue_Kind(container) == VALUE_ARRAY;
  if ((!isArray && index == kWholeValueIndex) || Value_IsPropertyObject(container)) {
    Property_Set(container, source, self, index);
    return 0;
  }
  if (isArray && index == kWholeValueIndex) {
    RValue_Assign(container, source);
    return 0;
  }
  if (!isArray || container->pRefArray == nullptr) {
    GC_WriteBarrier(GC_TopRoot(), Array_MakeValue(container)->owner);
  } else {
    Array_CopyOnWrite(container);
  }
  RefArray* array = container->pRefArray;
  if (array->ownerStamp == 0) array->ownerStamp = g_ArrayOwnerStamp;
  if (Array_RefuseImmutable(array)) return 0;
  if (index >= array->length && !Array_GrowTo(array, int64_t{index} + 1, false, &source)) return 0;
  if (index < 0) {
    Array_SetIndexError(index, array->length);
    return array->length;
  }
  GC_PushRoot(array->owner);
  Property_Set(&array->items[index], source, self, index);
  GC_PopRoots(1);
  return 0;
}

// ---- Reads ----------------------------------------------------------------------------------------

bool Array_GetElement(RValue* result, RValue* container, QnObjectBase* self, int32_t index, bool forWrite,
                      bool grow) {
  if (index == kWholeValueIndex) {
    if (Value_IsPropertyObject(container)) {
      Property_Get(result, container, self, index);
      return true;
    }
    if (g_ArrayCopyOnWrite && RValue_Kind(container) == VALUE_ARRAY && container->pRefArray != nullptr &&
        container->pRefArray->ownerStamp == 0) {
      container->pRefArray->ownerStamp = g_ArrayOwnerStamp;
    }
    RValue_Assign(result, container);
    return true;
  }
  if (RValue_Kind(container) != VALUE_ARRAY) {
    if (!forWrite) {
      if (!Value_IsPropertyObject(container)) Error_Show("trying to index a variable which is not an array");
      Property_Get(result, container, self, index);
      return true;
    }
    GC_WriteBarrier(Array_Container(), Array_MakeValue(container)->owner);
  }
  RefArray* array = container->pRefArray;
  if (array != nullptr && array->ownerStamp == 0) array->ownerStamp = g_ArrayOwnerStamp;
  if (index >= 0 && array != nullptr) {
    if (forWrite && Array_RefuseImmutable(array)) {
      RValue_Free(result);
      RValue_InitReal(result, 0.0);
      return false;
    }
    if (forWrite && grow && index >= array->length && !Array_GrowTo(array, int64_t{index} + 1, true, nullptr)) {
      RValue_Free(result);
      RValue_InitReal(result, 0.0);
      return false;
    }
    if (forWrite && grow && g_ArrayCopyOnWrite && array->ownerStamp != g_ArrayOwnerStamp) {
      array = Array_CloneRange(array, g_ArrayOwnerStamp, 0, kWholeLength);
      container->pRefArray = array;
      GC_WriteBarrier(Array_Container(), array->owner);
    }
    if (index < array->length) {
      RValue* element = &array->items[index];
      if (!forWrite) {
        Property_Get(result, element, self, index);
        g_ArrayElementOwner = nullptr;
        return true;
      }
      if (RValue_Kind(element) != VALUE_ARRAY) GC_WriteBarrier(array->owner, Array_MakeValue(element)->owner);
      RValue_Free(result);
      result->ptr = element;
      result->flags = g_ElementRefMarker;
      result->kind = VALUE_PTR;
      g_ArrayElementOwner = array->owner;
      return true;
    }
  }
  Array_SetIndexError(index, array != nullptr ? array->length : 0);
  RValue_Free(result);
  RValue_InitReal(result, 0.0);
  return false;
}

RValue* Array_ElementForRead(RValue* arrayValue, int32_t index) {
  if (RValue_Kind(arrayValue) == VALUE_UNSET) {
    Error_Show("ARRAY argument is unset");
    return nullptr;
  }
  if (RValue_Kind(arrayValue) != VALUE_ARRAY || arrayValue->pRefArray == nullptr) return nullptr;
  RefArray* array = arrayValue->pRefArray;
  if (index < 0 || index >= array->length) return nullptr;
  return &array->items[index];
}

RValue* RValue_ArrayElement(RValue* v, int32_t index) {
  if (RValue_Kind(v) != VALUE_ARRAY || v->pRefArray == nullptr) {
    Error_Show("trying to index variable that is not an array");
    return v;
  }
  RefArray* array = v->pRefArray;
  if (index < 0 || index >= array->length) {
    Error_Show("index out of bounds request %d maximum size is %d", index, array->length);
    return nullptr;
  }
  return &array->items[index];
}

int Array_CompareElements(const RValue* a, const RValue* b) { return Array_CompareAt(a, b, 0); }

// ---- Property objects -----------------------------------------------------------------------------

QnObjectBase* PropertyObject_Create(QnObjectBase* object, ScriptFunction getter, ScriptFunction setter) {
  QnObjectBase* property = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROPERTY);
  property->prototype = nullptr;
  property->flags |= kObjectExtensible;
  property->className = "Property";
  JS_SetDefaultHooks(property);
  void* pointers[] = {object, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
  for (int32_t id = 0; id < 3; ++id) {
    RValue* member = QnObjectBase_FindOrAllocOwnMember(property, id);
    member->ptr = pointers[id];
    member->flags = 0;
    member->kind = VALUE_PTR;
  }
  return property;
}

void Property_Get(RValue* result, RValue* source, QnObjectBase* self, int32_t index) {
  if (!Value_IsPropertyObject(source)) {
    RValue_Assign(result, source);
    return;
  }
  QnObjectBase* property = source->pObj;
  RValue* getterMember = Property_Member(property, kPropertyGetterMember);
  auto getter = getterMember != nullptr ? reinterpret_cast<ScriptFunction>(getterMember->ptr) : nullptr;
  if (getter == nullptr) {
    Error_Show("Unable to get property");
    return;
  }
  bool ok = false;
  QnObjectBase* callSelf = Property_CallSelf(property, self, &ok);
  if (!ok || callSelf->objectKind == OBJECT_KIND_PROTOTYPE) return;
  RValue indexValue;
  RValue_InitInt64(&indexValue, index);
  indexValue.flags = 0;
  RValue* args[] = {&indexValue};
  getter(callSelf, callSelf, result, 1, args);
  uint32_t kind = RValue_Kind(result);
  if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && result->pObj != nullptr) {
    GC_WriteBarrier(GC_TopRoot(), result->pObj);
  } else if (kind == VALUE_ARRAY && result->pRefArray != nullptr) {
    GC_WriteBarrier(GC_TopRoot(), result->pRefArray->owner);
  }
}

void Property_Set(RValue* slot, const RValue* source, QnObjectBase* self, int32_t index) {
  if (!Value_IsPropertyObject(slot)) {
    if (slot != source) RValue_Assign(slot, source);
    return;
  }
  QnObjectBase* property = slot->pObj;
  RValue* ownerMember = Property_Member(property, kPropertyOwnerMember);
  RValue* setterMember = Property_Member(property, kPropertySetterMember);
  if (ownerMember == nullptr || setterMember == nullptr) return;
  auto setter = reinterpret_cast<ScriptFunction>(setterMember->ptr);
  if (setter == nullptr) {
    Error_Show("Unable to set property");
    return;
  }
  bool ok = false;
  QnObjectBase* callSelf = Property_CallSelf(property, self, &ok);
  if (!ok) return;
  RValue scratch;
  RValue_InitUndefined(&scratch);
  scratch.flags = 0;
  RValue indexValue;
  RValue_InitInt64(&indexValue, index);
  indexValue.flags = 0;
  RValue* args[] = {const_cast<RValue*>(source), &indexValue};
  setter(callSelf, callSelf, &scratch, 1, args);
  RValue_Free(&scratch);
}
