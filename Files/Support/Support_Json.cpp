// Support_Json: JSON conversions of script values and data structures (see the header).
#include "Files/Support/Support_Json.h"

#include <json-c/json.h>
#include <malloc.h>

#include <mutex>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Code/Struct.h"
#include "Files/Function/Function_Math.h"
#include "Files/Option/Option.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Shared.h"
#include "Files/Support/DS_Tables.h"

JsonConvertState g_JsonState;

namespace {
// json-c takes its nodes from the C heap, a few small blocks per value. Keeping freed heap memory
// in the process (instead of handing it back after every large tree) spares the page faults of
// growing the heap again for the next tree.
constexpr int kJsonHeapKeepBytes = 64 * 1024 * 1024;
std::once_flag g_JsonHeapTuned;
void Json_TuneHeap() {
  std::call_once(g_JsonHeapTuned, [] {
    mallopt(M_TRIM_THRESHOLD, kJsonHeapKeepBytes);
    mallopt(M_TOP_PAD, kJsonHeapKeepBytes / 4);
  });
}
}  // namespace

namespace {
constexpr uint32_t kJsonDeletedHashBit = 0x80000000u;

// A member holding a native property (a weak reference's "ref") stands for the value its getter
// gives; the property record itself is the engine's and never written out.
bool Json_IsPropertyObject(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->objectKind == OBJECT_KIND_PROPERTY;
}

// The whole value of a member as a script reads it, released with the scope (the conversion that
// uses it may unwind from a filter's script).
struct JsonMemberRead {
  RValue v;
  JsonMemberRead(QnObjectBase* self, RValue* member) {
    RValue_InitUndefined(&v);
    v.flags = 0;
    Array_GetElement(&v, member, self, kWholeValueIndex, false, false);
  }
  JsonMemberRead(const JsonMemberRead&) = delete;
  JsonMemberRead& operator=(const JsonMemberRead&) = delete;
  ~JsonMemberRead() { RValue_FreeNoExcept(&v); }
};

void Json_Indent(std::string* out, int depth) { out->append(static_cast<size_t>(depth) * 2, ' '); }

void Json_PutText(std::string* out, const char* text) {
  out->push_back('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    switch (*p) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default:
        if (*p < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", *p);
          out->append(escaped);
        } else {
          out->push_back(static_cast<char>(*p));
        }
    }
  }
  out->push_back('"');
}

void Json_PutReal(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  char text[32];
  // The shortest of the usual precisions that reads back as the same double.
  snprintf(text, sizeof text, "%.15g", v);
  if (strtod(text, nullptr) != v) snprintf(text, sizeof text, "%.17g", v);
  out->append(text);
}

void Json_PutValue(std::string* out, const RValue* v, int depth, const QnObjectBase* const* chain);

// Whether the container is on the chain of those being written; a cycle ends as null.
bool Json_OnChain(const QnObjectBase* container, int depth, const QnObjectBase* const* chain) {
  for (int i = 0; i < depth; ++i)
    if (chain[i] == container) return true;
  return false;
}

void Json_PutArray(std::string* out, const RefArray* array, int depth, const QnObjectBase* const* chain) {
  if (array == nullptr || array->length == 0) {
    out->append("[ ]");
    return;
  }
  // Arrays go on the chain as their holders: every level then has its entry, and an array
  // holding itself twice ends as null instead of doubling the work at every level.
  if (Json_OnChain(array->owner, depth, chain)) {
    out->append("null");
    return;
  }
  const QnObjectBase* nested[kJsonMaxDepth + 1];
  for (int i = 0; i < depth; ++i) nested[i] = chain[i];
  nested[depth] = array->owner;
  out->append("[\n");
  for (int32_t i = 0; i < array->length; ++i) {
    Json_Indent(out, depth + 1);
    Json_PutValue(out, &array->items[i], depth + 1, nested);
    out->append(i + 1 < array->length ? ",\n" : "\n");
  }
  Json_Indent(out, depth);
  out->push_back(']');
}

void Json_PutObject(std::string* out, QnObjectBase* object, int depth, const QnObjectBase* const* chain) {
  // The chain holds the containers being written, outermost first, so that a cycle ends as null.
  if (Json_OnChain(object, depth, chain)) {
    out->append("null");
    return;
  }
  const QnObjectBase* nested[kJsonMaxDepth + 1];
  for (int i = 0; i < depth; ++i) nested[i] = chain[i];
  nested[depth] = object;
  bool first = true;
  out->push_back('{');
  MemberMap* map = object->members;
  for (int32_t i = 0; map != nullptr && i < map->capacity; ++i) {
    const auto& entry = map->entries[i];
    if (entry.hash == 0 || (entry.hash & kJsonDeletedHashBit) != 0 || entry.value == nullptr) continue;
    if (RValue_Kind(entry.value) == VALUE_UNSET) continue;
    const char* name = Variable_GetName(0, static_cast<int32_t>(entry.key));
    if (name == nullptr || strncmp(name, "@@", 2) == 0) continue;
    out->append(first ? "\n" : ",\n");
    first = false;
    Json_Indent(out, depth + 1);
    Json_PutText(out, name);
    out->append(": ");
    if (Json_IsPropertyObject(entry.value)) {
      const JsonMemberRead read(object, entry.value);
      Json_PutValue(out, &read.v, depth + 1, nested);
    } else {
      Json_PutValue(out, entry.value, depth + 1, nested);
    }
  }
  if (first) {
    out->append(" }");
    return;
  }
  out->push_back('\n');
  Json_Indent(out, depth);
  out->push_back('}');
}

void Json_PutValue(std::string* out, const RValue* v, int depth, const QnObjectBase* const* chain) {
  if (depth >= kJsonMaxDepth) {
    out->append("null");
    return;
  }
  switch (RValue_Kind(v)) {
    case VALUE_REAL: Json_PutReal(out, v->val); return;
    case VALUE_INT32: out->append(std::to_string(v->v32)); return;
    case VALUE_INT64: out->append(std::to_string(v->v64)); return;
    case VALUE_BOOL: out->append(v->val != 0.0 ? "true" : "false"); return;
    case VALUE_STRING: Json_PutText(out, RValue_StringOrEmpty(v)); return;
    case VALUE_ARRAY: Json_PutArray(out, v->pRefArray, depth, chain); return;
    case VALUE_OBJECT:
      if (v->pObj != nullptr) {
        Json_PutObject(out, v->pObj, depth, chain);
        return;
      }
      break;
    default:
      break;
  }
  out->append("null");
}
}  // namespace

std::string Json_StringifyPretty(const RValue* value) {
  std::string out;
  if (value == nullptr) return "null";
  const QnObjectBase* chain[1] = {nullptr};
  Json_PutValue(&out, value, 0, chain);
  return out;
}

// ---- json-c conversions -----------------------------------------------------------------------

namespace {

constexpr const char* kMarkerNaN = "@@nan$$";
constexpr const char* kMarkerInf = "@@infinity$$";
constexpr const char* kMarkerNegInf = "@@-infinity$$";
constexpr const char* kMarkerI64Head = "@i64@";
constexpr const char* kMarkerI64Tail = "$i64$";
constexpr size_t kMarkerI64MinLength = 10;
constexpr const char* kMarkerRef = "@ref ";
constexpr int32_t kJsonIntLow = -2147483647;
constexpr int32_t kJsonIntHigh = 2147483646;
constexpr int64_t kJsonInt32Max = 2147483647;
constexpr int32_t kRefFamilyMask = 0x7F000000;
constexpr int32_t kRefFamilyAsset = 0x1000000;
constexpr int32_t kInstanceNone = -4;

// Containers being converted further up; a container met again becomes JSON null. Used only
// under "DsMutex", so one list serves every thread.
std::vector<const void*> g_JsonVisiting;

struct JsonVisit {
  const void* container;
  bool fresh;
  explicit JsonVisit(const void* c) : container(c) {
    fresh = std::find(g_JsonVisiting.begin(), g_JsonVisiting.end(), c) == g_JsonVisiting.end();
    if (fresh) g_JsonVisiting.push_back(c);
  }
  ~JsonVisit() {
    if (fresh) g_JsonVisiting.pop_back();
  }
};

std::string Json_KeyText(int32_t i) { return std::to_string(i); }

// A value a conversion step owns, released on every way out: a filter's script may throw while
// it holds a text. Nested-container marks are dropped before the release.
struct JsonValueHold {
  RValue v;
  JsonValueHold() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  ~JsonValueHold() {
    v.kind &= ~kDsMarkBits;
    RValue_FreeNoExcept(&v);
  }
  JsonValueHold(const JsonValueHold&) = delete;
  JsonValueHold& operator=(const JsonValueHold&) = delete;
};

// Calls the filter with (key, value) on the global object; the result replaces *value. A throw
// out of the filter leaves *value as it was.
void Json_ApplyFilter(const RValue* filter, const char* key, RValue* value) {
  if (filter == nullptr || !JS_IsCallable(filter)) return;
  struct CallValues {
    RValue args[2];
    RValue result;
    CallValues() {
      RValue_InitUndefined(&args[0]);
      RValue_InitUndefined(&args[1]);
      RValue_InitUndefined(&result);
    }
    ~CallValues() {
      RValue_FreeNoExcept(&args[0]);
      RValue_FreeNoExcept(&args[1]);
      RValue_FreeNoExcept(&result);
    }
    CallValues(const CallValues&) = delete;
    CallValues& operator=(const CallValues&) = delete;
  } call;
  RValue_InitStringCopy(&call.args[0], key != nullptr ? key : "");
  RValue_Assign(&call.args[1], value);
  Method_Call(g_GlobalObject, g_GlobalObject, &call.result, filter, 2, call.args);
  RValue_Free(value);
  RValue_CopyBits(value, &call.result);
  RValue_InitUndefined(&call.result);
  RValue_NoteStored(GC_TopRoot(), value);
}

std::string Json_RefText(int64_t payload) {
  const int32_t type = RefValue_TypeOf(payload);
  const int32_t index = RefValue_IndexOf(payload);
  std::string what;
  if ((type & kRefFamilyMask) == kRefFamilyAsset) {
    const char* name = Asset_GetName(index, type - kRefFamilyAsset);
    what = name != nullptr ? name : "-1";
  } else {
    what = std::to_string(index);
  }
  return std::string(kMarkerRef) + RefType_Name(type) + "(" + what + ")";
}

json_object* Json_FromList(CDS_List* list) {
  JsonVisit visit(list);
  if (!visit.fresh) return nullptr;
  JsonTreeHold array(json_object_new_array());
  for (int32_t i = 0; i < list->Size(); ++i) {
    json_object_array_add(array.Get(), ValueToJson(Json_KeyText(i).c_str(), list->GetItem(i)));
  }
  return array.Release();
}

json_object* Json_FromMap(CDS_Map* map) {
  JsonVisit visit(map);
  if (!visit.fresh) return nullptr;
  return MapToJsonObject(map);
}

json_object* Json_FromArray(const RefArray* array) {
  JsonVisit visit(array);
  if (!visit.fresh) return nullptr;
  JsonTreeHold out(json_object_new_array());
  for (int32_t i = 0; array != nullptr && i < array->length; ++i) {
    json_object_array_add(out.Get(), ValueToJson(Json_KeyText(i).c_str(), &array->items[i]));
  }
  return out.Release();
}

// The collected object that keeps a value alive, or null for a value that needs none.
QnObjectBase* Json_HolderOf(const RValue* v) {
  if (RValue_Kind(v) == VALUE_OBJECT) return v->pObj;
  if (RValue_Kind(v) == VALUE_ARRAY && v->pRefArray != nullptr) return v->pRefArray->owner;
  return nullptr;
}

json_object* Json_FromObject(QnObjectBase* object) {
  JsonVisit visit(object);
  if (!visit.fresh) return nullptr;
  JsonTreeHold out(json_object_new_object());
  MemberMap* members = object->members;
  for (int32_t i = 0; members != nullptr && i < members->capacity; ++i) {
    const auto& entry = members->entries[i];
    if (entry.hash == 0 || (entry.hash & kJsonDeletedHashBit) != 0 || entry.value == nullptr) continue;
    if (RValue_Kind(entry.value) == VALUE_UNSET) continue;
    const char* name = Variable_GetName(0, static_cast<int32_t>(entry.key));
    if (name == nullptr || strncmp(name, "@@", 2) == 0) continue;
    if (!Json_IsPropertyObject(entry.value)) {
      json_object_object_add(out.Get(), name, ValueToJson(name, entry.value));
      continue;
    }
    const JsonMemberRead read(object, entry.value);
    // A weak reference's target may have no other holder, and a filter's script may collect.
    const GCRootScope hold(Json_HolderOf(&read.v));
    json_object_object_add(out.Get(), name, ValueToJson(name, &read.v));
  }
  return out.Release();
}

json_object* Json_FromInt64(int64_t v) {
  if (v >= kJsonIntLow && v <= kJsonIntHigh) return json_object_new_int(static_cast<int32_t>(v));
  const double d = static_cast<double>(v);
  // 2^63 itself does not fit back into an int64, so it takes the marker.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == v) {
    return json_object_new_double(d);
  }
  char text[48];
  snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
  return json_object_new_string(text);
}

json_object* Json_FromKind(const RValue* v) {
  if ((v->kind & kDsMarkMap) != 0) {
    CDS_Map* map = GetDsMap(static_cast<int32_t>(RValue_RealOf(v)));
    return map != nullptr ? Json_FromMap(map) : nullptr;
  }
  if ((v->kind & kDsMarkList) != 0) {
    CDS_List* list = g_DsLists.Get(static_cast<int32_t>(RValue_RealOf(v)));
    return list != nullptr ? Json_FromList(list) : nullptr;
  }
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
      if (std::isnan(v->val)) return json_object_new_string(kMarkerNaN);
      if (std::isinf(v->val)) return json_object_new_string(v->val > 0 ? kMarkerInf : kMarkerNegInf);
      return json_object_new_double(v->val);
    case VALUE_STRING: return json_object_new_string(RValue_StringOrEmpty(v));
    case VALUE_ARRAY: return Json_FromArray(v->pRefArray);
    case VALUE_PTR:
      if (v->ptr == nullptr) return nullptr;
      {
        char text[32];
        snprintf(text, sizeof text, "%p", v->ptr);
        return json_object_new_string(text);
      }
    case VALUE_OBJECT: return v->pObj != nullptr ? Json_FromObject(v->pObj) : nullptr;
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: return Json_FromInt64(v->v64);
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0);
    case VALUE_REF: return json_object_new_string(Json_RefText(v->v64).c_str());
    default: return nullptr;
  }
}

// Marker texts back to values; false when the text is an ordinary string.
bool Json_ReadMarker(const char* text, RValue* out) {
  if (text[0] != '@') return false;
  if (strncmp(text, kMarkerRef, strlen(kMarkerRef)) == 0) {
    RefFromText(out, text);
    return true;
  }
  double special = 0.0;
  if (strcmp(text, kMarkerNaN) == 0) {
    special = std::numeric_limits<double>::quiet_NaN();
  } else if (strcmp(text, kMarkerInf) == 0) {
    special = std::numeric_limits<double>::infinity();
  } else if (strcmp(text, kMarkerNegInf) == 0) {
    special = -std::numeric_limits<double>::infinity();
  } else {
    const size_t length = strlen(text);
    const size_t tail = strlen(kMarkerI64Tail);
    if (length <= kMarkerI64MinLength || strncmp(text, kMarkerI64Head, strlen(kMarkerI64Head)) != 0 ||
        strcmp(text + length - tail, kMarkerI64Tail) != 0) {
      return false;
    }
    unsigned long long bits = 0;
    if (sscanf(text, "@i64@%llx", &bits) != 1) return false;
    RValue_InitInt64(out, static_cast<int64_t>(bits));
    return true;
  }
  RValue_InitReal(out, special);
  return true;
}

void Json_StringToValue(const char* text, RValue* out, bool keep) {
  if (keep || !Json_ReadMarker(text, out)) RValue_InitStringCopy(out, text);
}

void Json_IntToValue(json_object* node, RValue* out) {
  const int64_t v = json_object_get_int64(node);
  if (v > kJsonInt32Max || v < -kJsonInt32Max) {
    RValue_InitInt64(out, v);
  } else {
    RValue_InitReal(out, static_cast<double>(v));
  }
}

void Json_ObjectToStruct(RValue* out, json_object* node) {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  object->className = "___struct___";
  RValue_InitObject(out, object);
  json_object_object_foreach(node, name, member) {
    JsonValueHold value;
    JsonToValue(&value.v, name, member);
    object->AddRValueByName(name, &value.v, 0);
  }
}

void Json_ArrayToArray(RValue* out, json_object* node) {
  RValue_InitUndefined(out);
  const int32_t length = static_cast<int32_t>(json_object_array_length(node));
  if (length == 0) {
    Array_CreateFromValues(out, nullptr, 0);
    return;
  }
  // Only a filter sees the keys, so without one no key text is made per element.
  const bool keyed = g_JsonState.parseFilter != nullptr;
  for (int32_t i = length - 1; i >= 0; --i) {
    JsonValueHold value;
    JsonToValue(&value.v, keyed ? Json_KeyText(i).c_str() : "", json_object_array_get_idx(node, static_cast<size_t>(i)));
    Array_SetElement(out, &value.v, nullptr, i);
  }
}

// A member or element made for a map or list being filled. Until the container keeps it, a nested
// container it names is destroyed on every way out: a refused store leaves no listed container
// that nothing holds.
struct JsonNestedHold {
  RValue v;
  bool kept = false;
  JsonNestedHold() {
    RValue_InitUndefined(&v);
    v.flags = 0;
  }
  ~JsonNestedHold() {
    if (!kept && (v.kind & kDsMarkBits) != 0) {
      const int32_t index = static_cast<int32_t>(v.val);
      if ((v.kind & kDsMarkMap) != 0) {
        DsMap_DestroyAt(index);
      } else {
        DsList_DestroyAt(index);
      }
    }
    v.kind &= ~kDsMarkBits;
    RValue_FreeNoExcept(&v);
  }
  JsonNestedHold(const JsonNestedHold&) = delete;
  JsonNestedHold& operator=(const JsonNestedHold&) = delete;
};

// A member of a map or an element of a list: nested containers become marked indices.
void Json_ContainerValue(json_object* node, RValue* out) {
  if (node == nullptr) {
    RValue_InitUndefined(out);
  } else if (json_object_is_type(node, json_type_object)) {
    RValue_InitReal(out, JsonObjectToMap(node));
    out->kind |= kDsMarkMap;
  } else if (json_object_is_type(node, json_type_array)) {
    RValue_InitReal(out, JsonArrayToList(node));
    out->kind |= kDsMarkList;
  } else {
    JsonScalarToValue(node, out);
  }
}

}  // namespace

json_object* ValueToJson(const char* key, const RValue* value) {
  Json_TuneHeap();
  // "DsMutex" is taken once for the whole conversion; nested values reuse the outer hold.
  static thread_local int32_t depth = 0;
  struct Depth {
    bool outer;
    Depth() : outer(depth++ == 0) {
      if (outer) DsMutex_Lock();
    }
    ~Depth() {
      if (--depth == 0) DsMutex_Unlock();
    }
  } hold;
  if (depth > kJsonMaxNesting) {
    g_JsonState.nestingCut = true;
    return nullptr;
  }
  if (g_JsonState.stringifyFilter == nullptr) return Json_FromKind(value);
  JsonValueHold filtered;
  RValue_Assign(&filtered.v, value);
  filtered.v.kind = value->kind;  // the nested marks go with the value
  Json_ApplyFilter(g_JsonState.stringifyFilter, key, &filtered.v);
  return Json_FromKind(&filtered.v);
}

void JsonToValue(RValue* out, const char* key, json_object* node) {
  RValue_Free(out);
  switch (node == nullptr ? json_type_null : json_object_get_type(node)) {
    case json_type_boolean: RValue_InitBool(out, json_object_get_boolean(node) ? 1 : 0); break;
    case json_type_double: RValue_InitReal(out, json_object_get_double(node)); break;
    case json_type_int: Json_IntToValue(node, out); break;
    case json_type_object: Json_ObjectToStruct(out, node); break;
    case json_type_array: Json_ArrayToArray(out, node); break;
    case json_type_string: Json_StringToValue(json_object_get_string(node), out, g_JsonState.keepMarkers); break;
    default: RValue_InitUndefined(out); break;
  }
  if (g_JsonState.parseFilter != nullptr) Json_ApplyFilter(g_JsonState.parseFilter, key, out);
}

void JsonScalarToValue(json_object* node, RValue* out) {
  switch (node == nullptr ? json_type_null : json_object_get_type(node)) {
    case json_type_boolean: RValue_InitReal(out, json_object_get_boolean(node) ? 1.0 : 0.0); break;
    case json_type_double: RValue_InitReal(out, json_object_get_double(node)); break;
    case json_type_int: Json_IntToValue(node, out); break;
    case json_type_string: Json_StringToValue(json_object_get_string(node), out, false); break;
    default: RValue_InitUndefined(out); break;
  }
}

void RefFromText(RValue* out, const char* text) {
  RValue_InitUndefined(out);
  const char* typeStart = text + strlen(kMarkerRef);
  const char* open = strchr(typeStart, '(');
  if (open == nullptr) return;
  const int32_t type = RefType_FromName(std::string(typeStart, open).c_str());
  if (type < 0) return;
  const char* close = strchr(open + 1, ')');
  const std::string inner = close != nullptr ? std::string(open + 1, close) : std::string(open + 1);
  int32_t index = -1;
  if ((type & kRefFamilyMask) == kRefFamilyAsset) {
    int32_t kind = -1;
    const int32_t found = Asset_FindByName(inner.c_str(), &kind);
    if (found >= 0 && kind == type - kRefFamilyAsset && Handle_Exists(type, found)) index = found;
  } else {
    const int32_t handle = atoi(inner.c_str());
    if (Handle_Exists(type, handle)) index = handle;
    else if (type == kRefTypeInstance) index = kInstanceNone;
  }
  out->v64 = RefValue_Make(type, index);
  out->flags = 0;
  out->kind = VALUE_REF;
}

json_object* MapToJsonObject(CDS_Map* map) {
  DsLock lock;
  JsonTreeHold object(json_object_new_object());
  map->ForEach([&](DsMapEntry* entry) {
    std::string name;
    if (RValue_Kind(&entry->key) == VALUE_STRING) {
      name = RValue_StringOrEmpty(&entry->key);
    } else {
      TextBuilderBlock key;
      key.AppendValue(&entry->key);
      name = key.Text();
    }
    json_object_object_add(object.Get(), name.c_str(), ValueToJson(name.c_str(), &entry->value));
  });
  return object.Release();
}

// Held here until listed whole: a refusal while filling frees the map and what it made so far.
int32_t JsonObjectToMap(json_object* object) {
  DsLock lock;
  auto map = std::make_unique<CDS_Map>();
  JsonObjectFillMap(object, map.get());
  const int32_t index = DsMapAllocSlot();
  if (index < 0) return -1;
  g_DsMaps.entries[index] = map.release();
  return index;
}

void JsonObjectFillMap(json_object* object, CDS_Map* map) {
  DsLock lock;
  json_object_object_foreach(object, name, member) {
    JsonValueHold key;
    RValue_InitStringCopy(&key.v, name);
    JsonNestedHold value;
    Json_ContainerValue(member, &value.v);
    value.kept = map->Add(&key.v, &value.v);
  }
}

// Held here until listed whole, as a map is.
int32_t JsonArrayToList(json_object* array) {
  DsLock lock;
  auto list = std::make_unique<CDS_List>();
  const size_t length = json_object_array_length(array);
  for (size_t i = 0; i < length; ++i) {
    JsonNestedHold value;
    Json_ContainerValue(json_object_array_get_idx(array, i), &value.v);
    const int32_t before = list->Size();
    list->Add(&value.v);
    value.kept = list->Size() > before;
  }
  const int32_t index = DsListAllocSlot();
  if (index < 0) return -1;
  g_DsLists.entries[index] = list.release();
  return index;
}

void MapToJsonText(int32_t index, std::string* text) {
  DsLock lock;
  CDS_Map* map = GetDsMap(index);
  if (map == nullptr) return;
  const JsonTreeHold object(MapToJsonObject(map));
  *text = Json_Print(object.Get(), kJsonStyleSpaced);
}

int32_t JsonTextToMap(const char* text, int32_t index) {
  if (text == nullptr) return -1;
  const JsonTreeHold tree(json_tokener_parse(text));
  if (tree.Get() == nullptr || !json_object_is_type(tree.Get(), json_type_object)) return -1;
  DsLock lock;
  int32_t result = -1;
  if (index < 0) {
    result = JsonObjectToMap(tree.Get());
  } else if (CDS_Map* map = GetDsMap(index)) {
    JsonObjectFillMap(tree.Get(), map);
  }
  return result;
}

namespace {

// Past a comment at text[at] ("//" to the end of its line, "/* ... */"); at itself when none.
size_t Json_SkipComment(const char* text, size_t length, size_t at) {
  if (at + 1 >= length || text[at] != '/') return at;
  if (text[at + 1] == '/') {
    at += 2;
    while (at < length && text[at] != '\n' && text[at] != 0) ++at;
    return at;
  }
  if (text[at + 1] == '*') {
    at += 2;
    while (at + 1 < length && !(text[at] == '*' && text[at + 1] == '/')) ++at;
    return std::min(at + 2, length);
  }
  return at;
}

size_t Json_SkipBlank(const char* text, size_t length, size_t at) {
  for (;;) {
    while (at < length && isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t past = Json_SkipComment(text, length, at);
    if (past == at) return at;
    at = past;
  }
}

// Where the first value of a text the tokenizer accepted ends. The tokenizer's own end lies past
// the blanks and comments that follow the value, which the strict end must see. Only the text's
// outline matters here: strings (in either quote) and comments inside containers are stepped
// over; a scalar ends at the first blank, comment or zero.
size_t Json_ValueEnd(const char* text, size_t length) {
  size_t at = Json_SkipBlank(text, length, 0);
  int64_t depth = 0;
  while (at < length && text[at] != 0) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      for (++at; at < length && text[at] != c && text[at] != 0; ++at) {
        if (text[at] == '\\' && at + 1 < length) ++at;
      }
      ++at;
      if (depth == 0) return std::min(at, length);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      ++at;
      continue;
    }
    if (c == '}' || c == ']') {
      ++at;
      if (--depth <= 0) return at;
      continue;
    }
    if (depth > 0) {
      const size_t past = Json_SkipComment(text, length, at);
      at = past == at ? at + 1 : past;
      continue;
    }
    if (isspace(static_cast<unsigned char>(c)) || Json_SkipComment(text, length, at) != at) return at;
    ++at;
  }
  return at;
}

}  // namespace

JsonTreeHold::~JsonTreeHold() { json_object_put(tree_); }

JsonParseResult Json_ParseText(const char* text, int32_t length) {
  Json_TuneHeap();
  JsonParseResult parsed;
  json_tokener* tokener = json_tokener_new();
  if (tokener == nullptr) {
    parsed.error = "out of memory";
    return parsed;
  }
  // The terminating zero goes in too: a number at the very end is complete only once the
  // tokenizer sees a character after it.
  parsed.tree = json_tokener_parse_ex(tokener, text, length + 1);
  const json_tokener_error error = json_tokener_get_error(tokener);
  if (parsed.tree == nullptr) {
    if (error != json_tokener_success) parsed.error = json_tokener_error_desc(error);
    parsed.ok = error == json_tokener_success;
    json_tokener_free(tokener);
    return parsed;
  }
  size_t end = json_tokener_get_parse_end(tokener);
  json_tokener_free(tokener);
  if (g_Options.strictJsonEnd) end = std::min(end, Json_ValueEnd(text, static_cast<size_t>(length)));
  while (end < static_cast<size_t>(length) && isspace(static_cast<unsigned char>(text[end]))) ++end;
  if (g_Options.strictJsonEnd && end < static_cast<size_t>(length) && text[end] != 0) {
    json_object_put(parsed.tree);
    parsed.tree = nullptr;
    parsed.error = "extra characters at the end of JSON";
    return parsed;
  }
  parsed.ok = true;
  return parsed;
}

bool JsonParseToValue(RValue* out, const char* text) {
  RValue_Free(out);
  RValue_InitUndefined(out);
  if (text == nullptr) return true;
  JsonParseResult parsed = Json_ParseText(text, static_cast<int32_t>(strlen(text)));
  if (parsed.tree != nullptr) {
    const JsonTreeHold tree(parsed.tree);
    JsonToValue(out, "", tree.Get());
  }
  return parsed.ok;
}

std::string Json_Print(json_object* node, int style) {
  if (node == nullptr) return "null";
  const int flags = style == kJsonStylePretty ? JSON_C_TO_STRING_PRETTY
                    : style == kJsonStyleSpaced ? JSON_C_TO_STRING_SPACED
                                                : JSON_C_TO_STRING_PLAIN;
  const char* text = json_object_to_json_string_ext(node, flags);
  return text != nullptr ? std::string(text) : std::string("null");
}
