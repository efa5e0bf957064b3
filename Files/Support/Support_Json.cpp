// Support_Json: least form (see the header).
#include "Files/Support/Support_Json.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"

namespace {
constexpr uint32_t kJsonDeletedHashBit = 0x80000000u;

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
    Json_PutValue(out, entry.value, depth + 1, nested);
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
