// Function_Json: JSON built-ins (see the header).
#include "Files/Function/Function_Json.h"

#include <json-c/json.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Shared.h"
#include "Files/Support/DS_Tables.h"
#include "Files/Support/Support_Json.h"

namespace {

// Sets the conversion state for one built-in call and puts the caller's back on every way out,
// so a filter that calls the JSON built-ins again finds its own state afterwards.
class JsonStateScope {
 public:
  JsonStateScope() : saved_(g_JsonState) {}
  ~JsonStateScope() { g_JsonState = saved_; }
  JsonStateScope(const JsonStateScope&) = delete;
  JsonStateScope& operator=(const JsonStateScope&) = delete;

 private:
  JsonConvertState saved_;
};

void Json_SetMapResult(RValue& result, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeDsMap, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// A conversion that cut nesting too deep for it yields no text (an empty string) and an error,
// rather than a text that silently lost its inner values. The tree is released first, since the
// report may unwind into the script.
bool Json_RefuseCut(JsonTreeHold& tree, const char* name, RValue& result) {
  if (!g_JsonState.nestingCut) return false;
  json_object_put(tree.Release());
  RValue_SetStringCopy(&result, "");
  Error_Show("%s : value nested deeper than %d levels", name, kJsonMaxNesting);
  return true;
}

void F_JsonStringify(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < 1) {
    Error_Show("json_stringify expects a parameter");
    return;
  }
  JsonStateScope scope;
  g_JsonState.stringifyFilter = argc >= 3 ? &args[2] : nullptr;
  g_JsonState.nestingCut = false;
  const bool pretty = argc >= 2 && QnGetBool(args, 1);
  JsonTreeHold node(ValueToJson(nullptr, &args[0]));
  if (Json_RefuseCut(node, "json_stringify", result)) return;
  const std::string text = Json_Print(node.Get(), pretty ? kJsonStylePretty : kJsonStylePlain);
  RValue_SetStringCopy(&result, text.c_str());
}

void F_JsonParse(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    Error_Show("json_parse : expects a string argument");
    return;
  }
  JsonStateScope scope;
  g_JsonState.parseFilter = argc >= 2 && RValue_Kind(&args[1]) != VALUE_UNDEFINED ? &args[1] : nullptr;
  g_JsonState.keepMarkers = argc >= 3 && QnGetBool(args, 2);
  RValue_SetUndefined(&result);
  const char* text = RValue_StringOrEmpty(&args[0]);
  JsonParseResult parsed = Json_ParseText(text, static_cast<int32_t>(strlen(text)));
  if (parsed.tree == nullptr) {
    if (!parsed.ok) Error_Show("JSON parse error : %s", parsed.error.c_str());
    return;
  }
  // The result may be what a filter call re-enters, so it is built in a value of its own; the
  // tree and that value are released on every way out, a filter's throw included.
  const JsonTreeHold tree(parsed.tree);
  struct Built {
    RValue v;
    Built() { RValue_InitUndefined(&v); }
    ~Built() { RValue_FreeNoExcept(&v); }
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
  } value;
  JsonToValue(&value.v, "", tree.Get());
  RValue_Free(&result);
  RValue_CopyBits(&result, &value.v);
  RValue_InitUndefined(&value.v);
}

void F_JsonEncode(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetStringCopy(&result, "");
  if (argc < 1) return;
  const int32_t index = QnGetInt32(args, 0);
  DsLock lock;
  CDS_Map* map = GetDsMap(index);
  if (map == nullptr) return;
  JsonStateScope scope;
  g_JsonState.stringifyFilter = nullptr;
  g_JsonState.nestingCut = false;
  JsonTreeHold object(MapToJsonObject(map));
  if (Json_RefuseCut(object, "json_encode", result)) return;
  const bool pretty = argc >= 2 && QnGetBool(args, 1);
  RValue_SetStringCopy(&result, Json_Print(object.Get(), pretty ? kJsonStylePretty : kJsonStylePlain).c_str());
}

// A text copied into a value for the call, released on every way out.
struct JsonTextValue {
  RValue v;
  explicit JsonTextValue(const char* text) {
    RValue_InitUndefined(&v);
    RValue_InitStringCopy(&v, text);
  }
  ~JsonTextValue() { RValue_FreeNoExcept(&v); }
  JsonTextValue(const JsonTextValue&) = delete;
  JsonTextValue& operator=(const JsonTextValue&) = delete;
};

// Destroys a map made for the result unless the call reaches its end: a refusal while it is
// filled leaves no listed map that nothing holds.
struct JsonResultMapHold {
  int32_t index;
  explicit JsonResultMapHold(int32_t i) : index(i) {}
  ~JsonResultMapHold() {
    if (index >= 0) DsMap_DestroyAt(index);
  }
  int32_t Release() { return std::exchange(index, -1); }
  JsonResultMapHold(const JsonResultMapHold&) = delete;
  JsonResultMapHold& operator=(const JsonResultMapHold&) = delete;
};

// A map holding the one entry "default".
int32_t Json_DefaultMap(const RValue* value) {
  JsonResultMapHold map(CreateDsMap());
  DsMapAddValue(map.index, "default", value);
  return map.Release();
}

void F_JsonDecode(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue value;
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    RValue_InitReal(&value, argc > 0 ? QnGetReal(args, 0) : 0.0);
    Json_SetMapResult(result, Json_DefaultMap(&value));
    return;
  }
  const char* text = RValue_StringOrEmpty(&args[0]);
  const JsonTreeHold tree(json_tokener_parse(text));
  int32_t index = -1;
  if (tree.Get() != nullptr && json_object_is_type(tree.Get(), json_type_object)) {
    index = JsonObjectToMap(tree.Get());
  } else if (tree.Get() != nullptr) {
    DsLock lock;
    JsonResultMapHold made(CreateDsMap());
    CDS_Map* map = GetDsMap(made.index);
    const JsonTreeHold holder(json_object_new_object());
    if (holder.Get() == nullptr) throw std::bad_alloc();
    if (json_object_object_add(holder.Get(), "default", json_object_get(tree.Get())) != 0) {
      json_object_put(tree.Get());
      throw std::bad_alloc();
    }
    if (map != nullptr) JsonObjectFillMap(holder.Get(), map);
    index = made.Release();
  } else {
    const JsonTextValue textValue(text);
    index = Json_DefaultMap(&textValue.v);
  }
  Json_SetMapResult(result, index);
}

}  // namespace

void Json_RegisterFunctions() {
  Function_Add("json_encode", F_JsonEncode, -1);
  Function_Add("json_decode", F_JsonDecode, 1);
  Function_Add("json_stringify", F_JsonStringify, -1);
  Function_Add("json_parse", F_JsonParse, 1);
}
