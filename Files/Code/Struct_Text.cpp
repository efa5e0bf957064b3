// Struct_Text: the text form of structs (see the header).
//
// Member order is the member map's table order, not the order of assignment. Members whose name
// begins with "@@" are the compiler's own and never print; unset members are absent members.
// Threads: main thread only.
#include "Files/Code/Struct_Text.h"

#include <cstring>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Struct.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {
const char kStructRecursionText[] = "\"Warning: recursive struct found\"";
constexpr uint32_t kDeletedHashBit = 0x80000000u;
}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// The text being built. Members' texts may run script code (getters, "toString" methods) that
// throws; the block is freed whichever way the scope ends.
struct StructTextOut {
  char* position = nullptr;
  char* start = nullptr;
  int32_t capacity = 0;
  bool first = true;

  StructTextOut() = default;
  StructTextOut(const StructTextOut&) = delete;
  StructTextOut& operator=(const StructTextOut&) = delete;
  ~StructTextOut() {
    if (start != nullptr) VL_FREE(start);
  }
};

// Raises the container depth for one member; restored also when an exception unwinds.
struct StructTextDepth {
  StructTextDepth() { ++g_TextContainerDepth; }
  StructTextDepth(const StructTextDepth&) = delete;
  StructTextDepth& operator=(const StructTextDepth&) = delete;
  ~StructTextDepth() { --g_TextContainerDepth; }
};

struct StructTextHeld {
  RValue v;
  StructTextHeld() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  StructTextHeld(const StructTextHeld&) = delete;
  StructTextHeld& operator=(const StructTextHeld&) = delete;
  ~StructTextHeld() { RValue_FreeNoExcept(&v); }
};

void StructText_Put(StructTextOut* out, const char* text) {
  TextBuilder_Append(&out->position, &out->start, &out->capacity, text);
}

bool StructText_IsPropertyObject(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_PROPERTY;
}

// Writes "name : text" for one member. A native property prints the value its getter gives for
// the struct being printed.
void StructText_Member(StructTextOut* out, QnObjectBase* self, const char* name, RValue* member) {
  if (!out->first) StructText_Put(out, ", ");
  out->first = false;
  StructText_Put(out, name);
  StructText_Put(out, " : ");
  if (RValue_Kind(member) == VALUE_OBJECT && member->pObj != nullptr && VisitedSet_Contains(member->pObj)) {
    StructText_Put(out, kStructRecursionText);
    return;
  }
  StructTextDepth inside;
  if (StructText_IsPropertyObject(member)) {
    StructTextHeld read;
    Array_GetElement(&read.v, member, self, kWholeValueIndex, false, false);
    RValue_AppendText(&out->position, &out->start, &out->capacity, &read.v);
  } else {
    RValue_AppendText(&out->position, &out->start, &out->capacity, member);
  }
}

// Walks one member map in table order; with onlyProperties, only members holding property
// objects are written (the inherited native properties of a class prototype).
void StructText_Members(StructTextOut* out, QnObjectBase* self, QnObjectBase* holder, bool onlyProperties) {
  MemberMap* map = holder->members;
  if (map == nullptr) return;
  for (int32_t i = 0; i < map->capacity; ++i) {
    // The map may grow while a getter runs; re-read it every round.
    map = holder->members;
    if (map == nullptr || i >= map->capacity) return;
    const auto& entry = map->entries[i];
    if (entry.hash == 0 || (entry.hash & kDeletedHashBit) != 0 || entry.value == nullptr) continue;
    RValue* member = entry.value;
    if (RValue_Kind(member) == VALUE_UNSET) continue;
    if (onlyProperties && !StructText_IsPropertyObject(member)) continue;
    const char* name = Variable_GetName(0, static_cast<int32_t>(entry.key));
    if (name == nullptr || strncmp(name, "@@", 2) == 0) continue;
    StructText_Member(out, self, name, member);
  }
}

bool StructText_ReachesStructRoot(const QnObjectBase* object) {
  for (const QnObjectBase* o = object; o != nullptr; o = o->prototype)
    if (o == g_StructPrototype || o == g_PlainStructRoot) return true;
  return false;
}

}  // namespace

// ---- Public ---------------------------------------------------------------------------------------

void Struct_ToString(RValue& result, QnObjectBase* self, QnObjectBase*, int, RValue*) {
  if (self == nullptr) return;
  StructTextOut out;
  StructText_Put(&out, "{ ");
  StructText_Members(&out, self, self, false);
  for (QnObjectBase* p = self->prototype; p != nullptr; p = p->prototype) StructText_Members(&out, self, p, true);
  StructText_Put(&out, " }");
  RValue_Free(&result);
  RValue_InitStringCopy(&result, out.start);
}

bool StructText_ObjectToString(QnObjectBase* object, RValue* result) {
  StructTextHeld method;
  JS_GetPropertyValue(object, &method.v, "toString");
  if (RValue_Kind(&method.v) == VALUE_OBJECT && QnObjectBase_IsFunction(method.v.pObj)) {
    g_ObjectModelServices.callFunction(object, object, result, method.v.pObj, 0, nullptr);
    return true;
  }
  if (RValue_Kind(&method.v) == VALUE_UNSET && StructText_ReachesStructRoot(object)) {
    // The shared roots were made before function objects could be: their "toString" is this.
    Struct_ToString(*result, object, object, 0, nullptr);
    return true;
  }
  return false;
}

void StructText_Install() { g_ValueTextServices.objectToString = StructText_ObjectToString; }
