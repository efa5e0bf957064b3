// Script_Table: the script table, its SCPT reader, lookups and script calls (see the header).
#include "Files/Script/Script_Table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Link.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/Debug_Server.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_Room.h"
#include "Platform/MemoryManager.h"

int32_t g_ScriptCount = 0;
const char* const* g_ScriptNames = nullptr;
RValue* g_ScriptArguments = nullptr;
int32_t g_ScriptArgumentCount = 0;

namespace {

constexpr const char kScriptPrefix[] = "vls_Script_";
constexpr const char kScriptSignaturePrefix[] = "vls_Script";
constexpr const char kGlobalScriptPrefix[] = "vls_GlobalScript";
constexpr size_t kPrefixedNameBytes = 1024;
constexpr uint32_t kScriptEntryBytes = 8;  // name offset, code id
constexpr uint32_t kCodeIndexMask = 0x7FFFFFFF;
constexpr size_t kScriptTableInitialRoom = 16;

std::vector<CScript*> g_scripts;      // null for an empty entry
std::vector<char*> g_nameCopies;      // owned, one per index
std::vector<const char*> g_nameTexts; // what g_ScriptNames points at
std::unordered_map<std::string, int32_t> g_nameMap;
std::unordered_map<const void*, CScript*> g_functionCache;
std::unordered_map<int32_t, CScript*> g_codeIndexCache;
std::vector<CCode*> g_globalInitCode;

bool Script_HasPrefix(const char* name, const char* prefix) {
  return name != nullptr && strncmp(name, prefix, strlen(prefix)) == 0;
}

// Whether a row's function has the script signature (event functions take self and other only).
bool Script_RowHasScriptSignature(const LinkScriptRow* row) {
  return Script_HasPrefix(row->name, kScriptSignaturePrefix) || Script_HasPrefix(row->name, kGlobalScriptPrefix);
}

void Script_ClearTable() {
  for (CScript* s : g_scripts) delete s;
  g_scripts.clear();
  for (char* n : g_nameCopies) VL_FREE(n);
  g_nameCopies.clear();
  g_nameTexts.clear();
  g_nameMap.clear();
  g_functionCache.clear();
  g_codeIndexCache.clear();
  g_ScriptNames = nullptr;
  // The cache answers by script index: a new table's indices name other scripts.
  Code_ResetStaticObjects();
}

// Room for one more entry of a table list, made before anything is copied into it.
template <typename T>
void Script_MakeRoom(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.size() * 2 + kScriptTableInitialRoom);
}

// Listed in both name lists or in neither: the room comes first, then the copy (std::bad_alloc
// when either is refused, with nothing kept).
void Script_AppendName(const char* text) {
  Script_MakeRoom(g_nameCopies);
  Script_MakeRoom(g_nameTexts);
  g_nameCopies.push_back(MemoryManager_Required(VL_STRDUP(text)));
  g_nameTexts.push_back(g_nameCopies.back());
  g_ScriptNames = g_nameTexts.data();
}

void Script_DropLastName() {
  VL_FREE(g_nameCopies.back());
  g_nameCopies.pop_back();
  g_nameTexts.pop_back();
  g_ScriptNames = g_nameTexts.empty() ? nullptr : g_nameTexts.data();
}

// The argument globals of a call, restored when the call ends, also when the callee throws.
class ScriptArgumentScope {
 public:
  ScriptArgumentScope(RValue* args, int32_t count) : savedArgs_(g_ScriptArguments), savedCount_(g_ScriptArgumentCount) {
    g_ScriptArguments = args;
    g_ScriptArgumentCount = count;
  }
  ~ScriptArgumentScope() {
    g_ScriptArguments = savedArgs_;
    g_ScriptArgumentCount = savedCount_;
  }
  ScriptArgumentScope(const ScriptArgumentScope&) = delete;
  ScriptArgumentScope& operator=(const ScriptArgumentScope&) = delete;

 private:
  RValue* savedArgs_;
  int32_t savedCount_;
};

// A built-in's frame on the compiled code's call-frame chain, with the current-function global
// naming its entry; both are undone when the call ends.
class ScriptBuiltinFrame {
 public:
  explicit ScriptBuiltinFrame(const BuiltinFunctionEntry* entry) : savedFunction_(g_CurrentFunction) {
    StackTraceNode** head = g_LinkStackTraceHead;
    node_ = StackTraceNode{*head, entry->name, -1};
    *head = &node_;
    g_CurrentFunction = entry;
  }
  ~ScriptBuiltinFrame() {
    *g_LinkStackTraceHead = node_.previous;
    g_CurrentFunction = savedFunction_;
  }
  ScriptBuiltinFrame(const ScriptBuiltinFrame&) = delete;
  ScriptBuiltinFrame& operator=(const ScriptBuiltinFrame&) = delete;

 private:
  StackTraceNode node_;
  const BuiltinFunctionEntry* savedFunction_;
};

bool Script_CallCompiled(CScript* script, QnObjectBase* self, QnObjectBase* other, int argc, RValue* result, RValue* args) {
  const LinkScriptRow* row = script->linkRow;
  if (row == nullptr || row->function == nullptr) return false;
  if (!Script_RowHasScriptSignature(row)) {
    reinterpret_cast<EventFunction>(row->function)(self, other);
    return true;
  }
  const int count = argc > 0 ? argc : 0;
  std::unique_ptr<RValue*[]> pointers;
  if (count > 0) {
    pointers = std::make_unique<RValue*[]>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pointers[i] = args != nullptr ? &args[i] : nullptr;
  }
  reinterpret_cast<ScriptFunction>(row->function)(self, other, result, count, pointers.get());
  return true;
}

bool Script_CallScript(int32_t index, QnObjectBase* self, QnObjectBase* other, int argc, RValue* result, RValue* args) {
  CScript* script = Script_GetByIndex(index);
  if (script == nullptr) return false;
  if (CCode* code = script->code) {
    // Interpreter code: a code object bound to compiled code, or one without bytecode, runs nothing.
    if (code->linkRow != nullptr || code->bytecode == nullptr) return true;
    return Code_ExecuteOrError(self, other, code, result, self != nullptr ? 1 : 0, argc, args);
  }
  return Script_CallCompiled(script, self, other, argc, result, args);
}

bool Script_Bind(CScript* script, std::string* why) {
  const int32_t row = static_cast<int32_t>(static_cast<uint32_t>(script->codeId) & kCodeIndexMask);
  script->linkRow = CompiledLink_ScriptRow(row);
  if (script->linkRow != nullptr) return true;
  char text[160];
  if (CompiledLink_ScriptRowCount() > 0) {
    snprintf(text, sizeof text, "code id %d names no row of the compiled game's script table (%d rows)", row,
             CompiledLink_ScriptRowCount());
  } else {
    snprintf(text, sizeof text, "no compiled code for code id %d", row);
  }
  *why = text;
  return false;
}

void Script_RunGlobalInit() {
  const LoadGameState& load = LoadGame_State();
  g_globalInitCode.reserve(load.globalInitCount);
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  // A game end requested by an earlier block stops the rest.
  for (uint32_t i = 0; i < load.globalInitCount && Run_PendingRoom != kPendingRoomEndGame; ++i) {
    const int32_t codeId = LoadGame_GlobalInitId(i);
    auto* code = new CCode(codeId, 0);
    g_globalInitCode.push_back(code);
    Code_ExecuteOrReport(g_GlobalObject, g_GlobalObject, code, &result, 0);
  }
  RValue_Free(&result);
}

}  // namespace

CScript::~CScript() { delete code; }

// ---- Loading ---------------------------------------------------------------------------------------

void Script_Init() {
  if (!g_scripts.empty()) {
    g_StartupConsole->Output("Script_Init called with Script_Main_number %d\n", static_cast<int>(g_scripts.size()));
  }
  Script_ClearTable();
}

bool Script_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  char text[160];
  if (chunk.size < 4) {
    snprintf(text, sizeof text, "payload of %u bytes holds no count", chunk.size);
    *why = text;
    return false;
  }
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  if (count > (chunk.size - 4) / 4) {
    snprintf(text, sizeof text, "list of %u scripts runs past the chunk's %u bytes", count, chunk.size);
    *why = text;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (entry == 0) continue;
    if (!file.Holds(entry, kScriptEntryBytes)) {
      snprintf(text, sizeof text, "script %u at offset %u is out of range", i, entry);
      *why = text;
      return false;
    }
    if (!file.IsStringOrNone(GameFile_U32(file.image + entry))) {
      snprintf(text, sizeof text, "name of script %u at offset %u is out of range", i, entry);
      *why = text;
      return false;
    }
  }
  return true;
}

void Script_Load(uint8_t* payload, uint32_t, uint8_t* image) {
  Script_ClearTable();
  const uint32_t count = GameFile_U32(payload);
  g_scripts.assign(count, nullptr);
  g_ScriptCount = static_cast<int32_t>(count);
  g_nameCopies.reserve(count);
  g_nameTexts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = GameFile_U32(payload + 4 + 4 * i);
    CScript* script = nullptr;
    if (entry != 0) {
      script = new CScript();
      const uint32_t nameOffset = GameFile_U32(image + entry);
      script->name = nameOffset != 0 ? reinterpret_cast<const char*>(image + nameOffset) : "";
      script->codeId = GameFile_I32(image + entry + 4);
    }
    g_scripts[i] = script;
    if (g_nameTexts.size() != i) Error_Show("Script_Main_names mismatch");
    Script_AppendName(script != nullptr ? script->name : kScriptMissingName);
    if (script != nullptr) g_nameMap.emplace(script->name, static_cast<int32_t>(i));
  }
}

// Listed in the table, its name lists and its name map together, or in none: a refusal
// (std::bad_alloc) lists nothing and the record stays the caller's.
int32_t Script_Append(CScript* script) {
  const int32_t index = static_cast<int32_t>(g_scripts.size());
  Script_MakeRoom(g_scripts);
  const char* name = script != nullptr && script->name != nullptr ? script->name : kScriptMissingName;
  Script_AppendName(name);
  if (script != nullptr) {
    try {
      g_nameMap.emplace(g_nameTexts.back(), index);
    } catch (...) {
      Script_DropLastName();
      throw;
    }
    // The record keeps the table's copy of its name, which lives as long as the table.
    script->name = g_nameTexts.back();
  }
  g_scripts.push_back(script);  // within the room made above
  g_ScriptCount = static_cast<int32_t>(g_scripts.size());
  return index;
}

void Script_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("SCPT"), Script_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("SCPT"), kChunkPass2, Script_Load);
}

bool Script_Prepare() {
  Method_GetPrototype();
  for (CScript* script : g_scripts) {
    if (script == nullptr) continue;
    std::string why;
    if (!Script_Bind(script, &why)) {
      Error_Show("COMPILATION ERROR in Script: %s\n%s", script->name, why.c_str());
      return false;
    }
  }
  // A quit request that ended the wait for the debugger leaves the game unstarted: no game code.
  if (!Debug_WaitAtStart()) return true;
  Script_RunGlobalInit();
  return true;
}

void Script_Free() {
  g_StartupConsole->Output("Script_Free called with %d and global %d\n", static_cast<int>(g_scripts.size()),
               static_cast<int>(g_globalInitCode.size()));
  Script_ClearTable();
  for (CCode* code : g_globalInitCode) delete code;
  g_globalInitCode.clear();
  g_ScriptCount = 0;
}

// ---- Lookups ---------------------------------------------------------------------------------------

CScript* Script_GetByIndex(int32_t index) {
  if (index < 0 || index >= g_ScriptCount || index >= static_cast<int32_t>(g_scripts.size())) return nullptr;
  return g_scripts[index];
}

bool Script_Exists(int32_t id) {
  if (id >= kScriptIdBase) id -= kScriptIdBase;
  if (id < 0 || id >= g_ScriptCount) return false;
  // Before a table is read, the compiled game's rows are the scripts.
  if (g_scripts.empty()) return true;
  return id < static_cast<int32_t>(g_scripts.size()) && g_scripts[id] != nullptr;
}

int32_t Script_GetCount() { return g_ScriptCount; }

int32_t Script_Find(const char* name) {
  if (name == nullptr) return -1;
  auto it = g_nameMap.find(name);
  return it != g_nameMap.end() ? it->second : -1;
}

int32_t Script_FindByPrefixedName(const char* name) {
  if (name == nullptr || g_ScriptNames == nullptr) return -1;
  char prefixed[kPrefixedNameBytes];
  snprintf(prefixed, sizeof prefixed, "%s%s", kScriptPrefix, name);
  for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
    const char* stored = g_ScriptNames[i];
    if (stored != nullptr && (strcmp(stored, prefixed) == 0 || strcmp(stored, name) == 0)) return kScriptIdBase + i;
  }
  return -1;
}

const char* Script_GetName(int32_t id) {
  if (id >= kScriptIdBase) id -= kScriptIdBase;
  if (!Script_Exists(id) || g_ScriptNames == nullptr) return "<undefined>";
  const char* name = g_ScriptNames[id];
  if (name == nullptr || name[0] == 0) return "<undefined>";
  return Script_HasPrefix(name, kScriptPrefix) ? name + sizeof kScriptPrefix - 1 : name;
}

CScript* Script_FindByFunction(const void* function) {
  if (function == nullptr) return nullptr;
  auto it = g_functionCache.find(function);
  if (it != g_functionCache.end()) return it->second;
  CScript* found = nullptr;
  for (CScript* s : g_scripts) {
    if (s != nullptr && s->linkRow != nullptr && s->linkRow->function == function) {
      found = s;
      break;
    }
  }
  g_functionCache.emplace(function, found);
  return found;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex) {
  auto it = g_codeIndexCache.find(codeIndex);
  if (it != g_codeIndexCache.end()) return it->second;
  CScript* found = nullptr;
  for (CScript* s : g_scripts) {
    if (s != nullptr && s->code != nullptr && s->code->index == codeIndex) {
      found = s;
      break;
    }
  }
  g_codeIndexCache.emplace(codeIndex, found);
  return found;
}

void Script_ListIds(std::vector<int32_t>* ids) {
  for (int32_t i = 0; i < g_ScriptCount; ++i) ids->push_back(kScriptIdBase + i);
}

QnObjectBase* Script_GetStaticObject(CScript* script) {
  if (script == nullptr) return nullptr;
  if (script->staticObject == nullptr) {
    script->staticObject = Code_NewMethodObject();
    script->staticObject->className = script->name;
  }
  return script->staticObject;
}

// ---- Calls -----------------------------------------------------------------------------------------

bool Script_Call(int32_t id, QnObjectBase* self, QnObjectBase* other, int argc, RValue* result, RValue* args) {
  ScriptArgumentScope arguments(args, argc);
  if (id >= kScriptIdBase) {
    // A door: an allocation refused under the script ends it with its report.
    bool called = false;
    Error_RunAtDoor([&] { called = Script_CallScript(id - kScriptIdBase, self, other, argc, result, args); });
    return called;
  }
  const BuiltinFunctionEntry* entry = Function_GetEntry(id);
  if (entry == nullptr || entry->function == nullptr) return false;
  ScriptBuiltinFrame frame(entry);
  // A list with zero slots past the arguments: a built-in may read past the count it is given.
  Function_CallBody(entry->function, *result, self, other, argc, args);
  return true;
}

bool Script_CallWithArgArray(int32_t id, QnObjectBase* self, QnObjectBase* other, int argc, RValue* result,
                             RefArray* args) {
  if (args == nullptr) return Script_Call(id, self, other, 0, result, nullptr);
  // The array's own length bounds the count: the call never reads past its items.
  if (argc > args->length) argc = args->length;
  return Script_Call(id, self, other, argc, result, args->items);
}
