// DebugOverlay_Ref: debug references (see the header).
#include "Files/Debug/DebugOverlay_Ref.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Graphics/Graphics_DebugView.h"

namespace {

struct DbgRefTable {
  // A handle is a position in this vector, so entries must not be moved or erased while handles
  // are in use.
  std::vector<DbgRef*> slots;  // the table; its size is the count
  int32_t capacity = 0;        // grows as max(count, 10) x 3 / 2
};
DbgRefTable g_DbgRefs;

// Answers null both for an index outside the table and for an empty slot, so the create functions
// below accept either and make a record without that link.
DbgRef* DbgRef_Slot(int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(g_DbgRefs.slots.size()) ? g_DbgRefs.slots[index] : nullptr;
}

// Builds the shown name: "hp" with index 3 gives "hp@3", and with an index reference named "i" it
// gives "hp@i". Negative indices, kDbgRefNoIndex among them, add nothing. The result comes from
// strdup and must be released with free.
char* DbgRef_Name(const char* base, int32_t index, const DbgRef* indexRef, bool useIndexRef) {
  std::string text = base != nullptr ? base : "";
  if (useIndexRef) {
    if (indexRef != nullptr && indexRef->name != nullptr) text += std::string("@") + indexRef->name;
  } else if (index >= 0) {
    text += "@" + std::to_string(index);
  }
  return strdup(text.c_str());
}

CWeakRef* DbgRef_MakeTarget(QnObjectBase* target) {
  // A weak reference is made even for a null target, so a record's target pointer being set does
  // not mean an object is there. Get and Set test the inner pointer as well.
  auto* weak = new CWeakRef();
  weak->Unregister(target);
  if (target != nullptr) target->AddWeakRef(weak);
  // The weak reference itself must outlive every collection: nothing else holds it.
  GC_AddRoot(weak);
  return weak;
}

bool DbgRef_ReadIndex(const DbgRef* indexRef, int32_t* out) {
  RValue v;
  RValue_InitUnset(&v);
  // On failure the out value is left untouched, so a caller that ignores the answer goes on with
  // the index it had.
  if (!indexRef->Get(&v)) return false;
  *out = RValue_Int32Of(&v);
  RValue_Free(&v);
  return true;
}

// Answers a pointer into the array, not a copy. It is good only while the holder value is alive,
// which is why Get copies the element before it frees the holder.
RValue* DbgRef_Element(RValue* arrayValue, int32_t index) {
  if (RValue_Kind(arrayValue) != VALUE_ARRAY || arrayValue->pRefArray == nullptr) return nullptr;
  if (index < 0 || index >= arrayValue->pRefArray->length) return nullptr;
  return &arrayValue->pRefArray->items[index];
}

}  // namespace

bool DbgRef::Get(RValue* out) const {
  // A record without a parent reads straight from its object. Any other record first reads its
  // parent, recursively, and then picks its element or member out of that value; a failure at any
  // level makes the whole read fail.
  if (parent == nullptr) {
    int32_t index = arrayIndex;
    // The answer is ignored here: when the index cannot be read, arrayIndex stands. Below a
    // parent, an unreadable index fails the read instead.
    if (indexRef != nullptr) DbgRef_ReadIndex(indexRef, &index);
    if (target == nullptr || target->target == nullptr) return false;
    return Variable_GetValue(target->target, variableId, index, out, false, false);
  }
  RValue holder;
  RValue_InitUnset(&holder);
  if (!parent->Get(&holder)) return false;
  bool ok = false;
  int32_t index = arrayIndex;
  if (indexRef != nullptr) {
    // An index reference below a parent applies to arrays only. A holder of another kind fails
    // without the index being read.
    ok = RValue_Kind(&holder) == VALUE_ARRAY && DbgRef_ReadIndex(indexRef, &index);
    if (ok) {
      RValue* element = DbgRef_Element(&holder, index);
      ok = element != nullptr;
      if (ok) RValue_CopyConstruct(out, element);
    }
  } else if (variableId == -1 && index == kDbgRefNoIndex) {
    // A reference made from another alone names the same place.
    RValue_CopyConstruct(out, &holder);
    ok = true;
  } else if (RValue_Kind(&holder) == VALUE_ARRAY) {
    RValue* element = DbgRef_Element(&holder, index);
    ok = element != nullptr;
    if (ok) RValue_CopyConstruct(out, element);
  } else if (RValue_Kind(&holder) == VALUE_OBJECT && holder.pObj != nullptr) {
    ok = Variable_GetValue(holder.pObj, variableId, index, out, false, false);
  }
  // Frees the copy of the parent's value on success and failure alike; out already has its own
  // copy by now.
  RValue_Free(&holder);
  return ok;
}

bool DbgRef::Set(const RValue* value) const {
  if (parent == nullptr) {
    int32_t index = arrayIndex;
    if (indexRef != nullptr) DbgRef_ReadIndex(indexRef, &index);
    if (target == nullptr || target->target == nullptr) return false;
    return Variable_SetValue(target->target, variableId, index, value);
  }
  RValue holder;
  RValue_InitUnset(&holder);
  // The parent must be readable before anything is written, even where the write is then handed on
  // to the parent.
  if (!parent->Get(&holder)) return false;
  bool ok = false;
  int32_t index = arrayIndex;
  // Tested before the holder's kind, so that writing through a plain alias of an array replaces
  // the whole value through the parent instead of addressing an element.
  if (indexRef == nullptr && variableId == -1 && index == kDbgRefNoIndex) {
    ok = parent->Set(value);
  } else if (RValue_Kind(&holder) == VALUE_ARRAY && (indexRef == nullptr || DbgRef_ReadIndex(indexRef, &index))) {
    // Writes go into the array the parent holds, not a copy of it; an index past the end grows it
    // as a script's element write would, a negative one writes nothing.
    if (index >= 0 && holder.pRefArray != nullptr) {
      Array_SetElement(&holder, value, nullptr, index);
      ok = true;
    }
  } else if (indexRef == nullptr && RValue_Kind(&holder) == VALUE_OBJECT && holder.pObj != nullptr) {
    ok = Variable_SetValue(holder.pObj, variableId, index, value);
  }
  RValue_Free(&holder);
  return ok;
}

namespace {

// Frees a record with what it owns: its name, and the root that keeps its target's weak reference.
void DbgRef_Free(DbgRef* ref) {
  // Element and member records have no weak reference of their own. Their parent and indexRef are
  // other records of the table and are not freed here.
  if (ref->target != nullptr) {
    GC_RemoveRoot(ref->target);
    ref->target->Unregister(nullptr);
    // The collector owns the weak reference from here: it is no root and nothing holds it.
  }
  free(ref->name);
  free(ref->key);
  delete ref;
}

struct DbgRefFree {
  void operator()(DbgRef* ref) const { DbgRef_Free(ref); }
};
// A record being made: freed whole when a refusal stops it before it is listed.
using DbgRefHeld = std::unique_ptr<DbgRef, DbgRefFree>;

// Takes over the name at once: it is freed if the allocation throws, and otherwise belongs to the
// record.
DbgRefHeld DbgRef_New(char* name) {
  DbgRef* ref = nullptr;
  try {
    ref = new DbgRef();
  } catch (...) {
    free(name);
    throw;
  }
  ref->name = name;
  return DbgRefHeld(ref);
}

}  // namespace

int32_t DebugOverlay_RegisterRef(DbgRef* ref) {
  // Owns the record from the first line, so a throw while the table grows frees it. The caller
  // must not use or free the pointer after a failure.
  DbgRefHeld held(ref);
  DbgRefTable& t = g_DbgRefs;
  // An empty slot is filled before the table grows; the size, and with it the published count,
  // then stays the same.
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i] == nullptr) {
      t.slots[i] = held.release();
      return static_cast<int32_t>(i);
    }
  }
  const int32_t count = static_cast<int32_t>(t.slots.size());
  if (count >= t.capacity) {
    // Integer growth: 0 entries reserve 15, 15 reserve 22, and 22 reserve 33.
    const int32_t capacity = (count > 10 ? count : 10) * 3 / 2;
    // Reserving comes before the release below, so that push_back needs no allocation and cannot
    // throw after the record has lost its holder.
    t.slots.reserve(static_cast<size_t>(capacity));
    t.capacity = capacity;
  }
  t.slots.push_back(held.release());
  DebugView_RefCount = static_cast<int32_t>(t.slots.size());
  return count;
}

int32_t DebugOverlay_CreateRef(const char* name, QnObjectBase* target, int32_t variableId, int32_t arrayIndex) {
  DbgRefHeld ref = DbgRef_New(DbgRef_Name(name, arrayIndex, nullptr, false));
  ref->target = DbgRef_MakeTarget(target);
  ref->variableId = variableId;
  ref->arrayIndex = arrayIndex;
  return DebugOverlay_RegisterRef(ref.release());
}

int32_t DebugOverlay_CreateRefByIndexRef(const char* name, QnObjectBase* target, int32_t variableId, int32_t indexRef) {
  DbgRef* index = DbgRef_Slot(indexRef);
  DbgRefHeld ref = DbgRef_New(DbgRef_Name(name, 0, index, true));
  ref->indexRef = index;
  ref->target = DbgRef_MakeTarget(target);
  // arrayIndex keeps kDbgRefNoIndex, which is what Get and Set use when the index reference is
  // null or cannot be read.
  ref->variableId = variableId;
  return DebugOverlay_RegisterRef(ref.release());
}

int32_t DebugOverlay_CreateElementRef(int32_t parent, int32_t arrayIndex) {
  DbgRef* from = DbgRef_Slot(parent);
  DbgRefHeld ref = DbgRef_New(DbgRef_Name(from ? from->name : "", arrayIndex, nullptr, false));
  // A key is made only when the parent has one. A parent with the key "s.hp" gives element 2 the
  // key "s.hp@2"; without a parent key the name alone serves.
  if (from != nullptr && from->key != nullptr) ref->key = DbgRef_Name(from->key, arrayIndex, nullptr, false);
  ref->parent = from;
  ref->arrayIndex = arrayIndex;
  return DebugOverlay_RegisterRef(ref.release());
}

int32_t DebugOverlay_CreateMemberRef(int32_t parent, int32_t variableId, int32_t arrayIndex) {
  DbgRef* from = DbgRef_Slot(parent);
  DbgRefHeld ref = DbgRef_New(DbgRef_Name(from ? from->name : "", arrayIndex, nullptr, false));
  // Members of one struct share its name; their key adds the member's, so that each copies alone.
  const char* member = Variable_GetName(0, variableId);
  // For a parent saved as "player" and a member "hp" the key is "player.hp", or "player.hp@1" with
  // index 1, while the shown name stays "player" or "player@1".
  const std::string key = std::string(from != nullptr && from->SaveKey() != nullptr ? from->SaveKey() : "") + "." +
                          (member != nullptr ? member : "");
  ref->key = DbgRef_Name(key.c_str(), arrayIndex, nullptr, false);
  ref->parent = from;
  ref->variableId = variableId;
  ref->arrayIndex = arrayIndex;
  return DebugOverlay_RegisterRef(ref.release());
}

int32_t DebugOverlay_CreateElementRefByIndexRef(int32_t parent, int32_t indexRef) {
  DbgRef* from = DbgRef_Slot(parent);
  DbgRef* index = DbgRef_Slot(indexRef);
  DbgRefHeld ref = DbgRef_New(DbgRef_Name(from ? from->name : "", 0, index, true));
  if (from != nullptr && from->key != nullptr) ref->key = DbgRef_Name(from->key, 0, index, true);
  ref->parent = from;
  ref->indexRef = index;
  return DebugOverlay_RegisterRef(ref.release());
}

DbgRef* DebugOverlay_GetRef(int32_t index) { return DbgRef_Slot(index); }
int32_t DebugOverlay_RefCount() { return static_cast<int32_t>(g_DbgRefs.slots.size()); }
int32_t DebugOverlay_RefCapacity() { return g_DbgRefs.capacity; }

void DebugOverlay_RefReset() {
  // The order does not matter, because freeing a record never follows its parent or indexRef.
  // Pointers got earlier from DebugOverlay_GetRef dangle after this.
  for (DbgRef* ref : g_DbgRefs.slots) {
    if (ref != nullptr) DbgRef_Free(ref);
  }
  g_DbgRefs = DbgRefTable();
  DebugView_RefCount = 0;
}
