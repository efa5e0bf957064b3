// Function_Json: JSON built-ins (see the header).
#include "Files/Function/Function_Json.h"

#include <json-c/json.h>

#include <cstring>
#include <string>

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
bool Json_RefuseCut(json_object* tree, const char* name, RValue& result) {
  if (!g_JsonState.nestingCut) return false;
  json_object_put(tree);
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
  json_object* node = ValueToJson(nullptr, &args[0]);
  if (Json_RefuseCut(node, "json_stringify", result)) return;
  const std::string text = Json_Print(node, pretty ? kJsonStylePretty : kJsonStylePlain);
  json_object_put(node);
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
  json_object* object = MapToJsonObject(map);
  if (Json_RefuseCut(object, "json_encode", result)) return;
  const bool pretty = argc >= 2 && QnGetBool(args, 1);
  RValue_SetStringCopy(&result, Json_Print(object, pretty ? kJsonStylePretty : kJsonStylePlain).c_str());
  json_object_put(object);
}

// A map holding the one entry "default".
int32_t Json_DefaultMap(const RValue* value) {
  const int32_t index = CreateDsMap();
  DsMapAddValue(index, "default", value);
  return index;
}

void F_JsonDecode(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue value;
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    RValue_InitReal(&value, argc > 0 ? QnGetReal(args, 0) : 0.0);
    Json_SetMapResult(result, Json_DefaultMap(&value));
    return;
  }
  const char* text = RValue_StringOrEmpty(&args[0]);
  json_object* tree = json_tokener_parse(text);
  int32_t index = -1;
  if (tree != nullptr && json_object_is_type(tree, json_type_object)) {
    index = JsonObjectToMap(tree);
  } else if (tree != nullptr) {
    DsLock lock;
    index = CreateDsMap();
    CDS_Map* map = GetDsMap(index);
    json_object* holder = json_object_new_object();
    json_object_object_add(holder, "default", json_object_get(tree));
    if (map != nullptr) JsonObjectFillMap(holder, map);
    json_object_put(holder);
  } else {
    RValue_InitStringCopy(&value, text);
    index = Json_DefaultMap(&value);
    RValue_Free(&value);
  }
  json_object_put(tree);
  Json_SetMapResult(result, index);
}

}  // namespace

void Json_RegisterFunctions() {
  Function_Add("json_encode", F_JsonEncode, -1);
  Function_Add("json_decode", F_JsonDecode, 1);
  Function_Add("json_stringify", F_JsonStringify, -1);
  Function_Add("json_parse", F_JsonParse, 1);
}
