// Support_Json: script values and data structures to JSON trees (json-c) and back, with the text
// markers that carry what JSON cannot hold ("@@nan$$", "@@infinity$$", "@@-infinity$$", the
// "@i64@...$i64$" form of 64-bit integers a double cannot hold, and "@ref type(what)" references);
// and the plain pretty text of one value that the uncaught-exception report writes.
//
// Owns: the current stringify and parse filters and the keep-markers flag (saved and restored by
// each built-in, so nested calls from a filter work).
// Does not: follow a struct, array, map or list into itself (it becomes null) or deeper than
// kJsonMaxNesting (null, and the state's nestingCut set); write members whose names begin "@@"
// (engine-internal).
// Threads: the conversions that touch maps and lists hold "DsMutex" for their whole run; filters
// run on the calling thread, which is the main thread for the built-ins.
#pragma once

#include <cstdint>
#include <string>

struct RValue;
struct json_object;
class CDS_Map;

// The conversion state that each JSON built-in sets for the duration of its call.
struct JsonConvertState {
  const RValue* stringifyFilter = nullptr;  // callable or null
  const RValue* parseFilter = nullptr;      // callable or null
  bool keepMarkers = false;                 // parse marker texts as plain strings
  bool nestingCut = false;                  // a value nested deeper than kJsonMaxNesting became null
};
extern JsonConvertState g_JsonState;

// Nesting that ValueToJson follows: the conversion, json-c's printing and its release of the tree
// all recurse natively, so a value nested deeper (an array in an array ..., a list marked in a
// list ...) becomes JSON null and sets nestingCut instead of exhausting the stack. json-c reads
// back only 32 levels anyway.
constexpr int32_t kJsonMaxNesting = 1000;

// A new JSON node for the value (null node for JSON null), the stringify filter applied first.
json_object* ValueToJson(const char* key, const RValue* value);
// Converts the node into out (released first), the parse filter applied after.
void JsonToValue(RValue* out, const char* key, json_object* node);
// JSON null, booleans (as reals), numbers and strings (markers read); other types undefined.
void JsonScalarToValue(json_object* node, RValue* out);
// Reads an "@ref type(what)" text into a reference; undefined when the type is unknown.
void RefFromText(RValue* out, const char* text);
json_object* MapToJsonObject(CDS_Map* map);
// A new map (its index) filled from the object's members, nested objects and arrays as marked maps
// and lists. Under "DsMutex".
int32_t JsonObjectToMap(json_object* object);
void JsonObjectFillMap(json_object* object, CDS_Map* map);
int32_t JsonArrayToList(json_object* array);
// The map's JSON text (spaced style) into *text; unchanged for an index that names no map.
void MapToJsonText(int32_t index, std::string* text);
// Parses the text; for an object, a new map (index -1 → its index) or the entries added to the
// map at index (result -1). -1 and nothing changed when the text is not a JSON object.
int32_t JsonTextToMap(const char* text, int32_t index);
// Puts a tree back (json_object_put) on every way out unless released: converting a tree calls
// the filter's script, which may throw half way.
class JsonTreeHold {
 public:
  explicit JsonTreeHold(json_object* tree) : tree_(tree) {}
  ~JsonTreeHold();
  JsonTreeHold(const JsonTreeHold&) = delete;
  JsonTreeHold& operator=(const JsonTreeHold&) = delete;
  json_object* Get() const { return tree_; }
  json_object* Release() {
    json_object* tree = tree_;
    tree_ = nullptr;
    return tree;
  }

 private:
  json_object* tree_;
};
// Why a parse failed, empty when it did not.
struct JsonParseResult {
  json_object* tree = nullptr;  // owned by the caller (json_object_put)
  bool ok = false;
  std::string error;
};
// Parses the whole text with a tokenizer; with a strict end (the game option) trailing characters
// other than white space fail with "extra characters at the end of JSON".
JsonParseResult Json_ParseText(const char* text, int32_t length);
// out = the value of the text (filters and keep flag as now in force); true on success and for a
// null text.
bool JsonParseToValue(RValue* out, const char* text);
// The tree printed in the plain, pretty or spaced style.
std::string Json_Print(json_object* node, int style);
constexpr int kJsonStylePlain = 0;
constexpr int kJsonStylePretty = 1;
constexpr int kJsonStyleSpaced = 2;

constexpr int kJsonMaxDepth = 64;

// The pretty-printed JSON text of the value.
std::string Json_StringifyPretty(const RValue* value);
