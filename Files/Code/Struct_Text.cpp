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

struct StructTextOut {
  char* position;
  char* start;
  int32_t capacity;
  bool first;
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
  ++g_TextContainerDepth;
  if (StructText_IsPropertyObject(member)) {
    RValue read;
    RValue_InitUndefined(&read);
    read.flags = 0;
    Array_GetElement(&read, member, self, kWholeValueIndex, false, false);
    RValue_AppendText(&out->position, &out->start, &out->capacity, &read);
    RValue_Free(&read);
  } else {
    RValue_AppendText(&out->position, &out->start, &out->capacity, member);
  }
  --g_TextContainerDepth;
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
  StructTextOut out = {nullptr, nullptr, 0, true};
  StructText_Put(&out, "{ ");
  StructText_Members(&out, self, self, false);
  for (QnObjectBase* p = self->prototype; p != nullptr; p = p->prototype) StructText_Members(&out, self, p, true);
  StructText_Put(&out, " }");
  RValue_Free(&result);
  RValue_InitStringCopy(&result, out.start);
  VL_FREE(out.start);
}

bool StructText_ObjectToString(QnObjectBase* object, RValue* result) {
  RValue method;
  JS_GetPropertyValue(object, &method, "toString");
  bool printed = false;
  if (RValue_Kind(&method) == VALUE_OBJECT && QnObjectBase_IsFunction(method.pObj)) {
    g_ObjectModelServices.callFunction(object, object, result, method.pObj, 0, nullptr);
    printed = true;
  } else if (RValue_Kind(&method) == VALUE_UNSET && StructText_ReachesStructRoot(object)) {
    // The shared roots were made before function objects could be: their "toString" is this.
    Struct_ToString(*result, object, object, 0, nullptr);
    printed = true;
  }
  RValue_Free(&method);
  return printed;
}

void StructText_Install() { g_ValueTextServices.objectToString = StructText_ObjectToString; }
