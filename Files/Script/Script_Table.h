// Script_Table: the script table: every script of the game file in index order (the functions and
// global code of script files and the object events, the same rows as the compiled game's script
// table). A script's id is 100000 + its index.
//
// Owns: the CScript records, their owned names ("Missing Func" for an empty entry), the name map
// (full name -> index), the function and code-index lookup caches, the global-initialisation code
// objects, and the argument globals that compiled code and the argument built-ins read.
// Does not: own the compiled functions or link rows (the compiled game does), or run code itself
// (Code_RunCode and the compiled functions do).
// Threads: main thread only. Script_Call saves and restores the argument globals, also when the
// callee throws, so nested calls are safe.
//
// Lifecycle: Script_Init (before the chunks) empties the table, the SCPT reader fills it,
// Script_Prepare binds every script to its compiled function once after all chunks and runs the
// global-initialisation code; lookups and calls follow for the rest of the run, and Script_Free at
// shutdown. The lookup caches are filled only after the table is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/GameFile.h"

class CCode;
class QnObjectBase;
struct LinkScriptRow;
struct RValue;
struct RefArray;

constexpr int32_t kScriptIdBase = 100000;
constexpr const char* kScriptMissingName = "Missing Func";

class CScript {
 public:
  CScript() = default;
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;
  virtual ~CScript();

  CCode* GetCode() const { return code; }

  CCode* code = nullptr;              // interpreter code only; null for compiled code
  LinkScriptRow* linkRow = nullptr;   // the compiled function's row, set by preparation
  QnObjectBase* staticObject = nullptr;  // the script's static variables, made on first use
  int32_t codeId = 0;                 // bit 31: a constructor; low 31 bits: the link record's row
  const char* name = nullptr;         // in the game-file image (not copied)
  int32_t extra = 0;
};

// The engine's script count: the compiled game's script rows until the SCPT chunk gives the
// table's count. An index below it names a script unless the table's entry is empty.
extern int32_t g_ScriptCount;
// The stored names, one per index ("Missing Func" for an empty entry), or null.
extern const char* const* g_ScriptNames;

// The argument globals of the call in progress (shared with the interpreter).
extern RValue* g_ScriptArguments;
extern int32_t g_ScriptArgumentCount;

// ---- Loading ----------------------------------------------------------------------------------------

// Empties the table (logging its count when there was one). Called before the chunks are read.
void Script_Init();
// The SCPT chunk's checker and reader (pass 2), and their registration with the chunk dispatch.
bool Script_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why);
void Script_Load(uint8_t* payload, uint32_t size, uint8_t* image);
void Script_RegisterChunkReaders();
// Appends a script record (the table takes it over, and a copy of its name) and answers its index:
// scripts made outside the game file, such as the debugger's bytecode functions.
int32_t Script_Append(CScript* script);
// Binds every script to its compiled function and runs the global-initialisation code (the GLOB
// chunk's code ids, in order, on the global object as self and other); false,
// after the report "COMPILATION ERROR in Script: %s\n%s", when a script cannot be bound.
bool Script_Prepare();
// Destroys the table, the names, the map and the global-initialisation code objects.
void Script_Free();

// ---- Lookups ---------------------------------------------------------------------------------------

CScript* Script_GetByIndex(int32_t index);
// An id of 100000 or more is reduced by 100000 first.
bool Script_Exists(int32_t id);
int32_t Script_GetCount();
// The index of a full stored name, -1 when absent.
int32_t Script_Find(const char* name);
// 100000 + the index of the last script whose name is "vls_Script_" + name or name itself; -1.
int32_t Script_FindByPrefixedName(const char* name);
// The stored name without a leading "vls_Script_"; "<undefined>" out of range or empty. An id of
// 100000 or more is reduced by 100000 first.
const char* Script_GetName(int32_t id);
CScript* Script_FindByFunction(const void* function);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// Appends 100000 + i for every index i.
void Script_ListIds(std::vector<int32_t>* ids);
// The static-variables object of a script, made on first use and named after the script.
QnObjectBase* Script_GetStaticObject(CScript* script);

// ---- Calls -----------------------------------------------------------------------------------------

// Calls a script (id 100000 + index) or a built-in (its table index) with the argument values.
// False when the id names neither.
bool Script_Call(int32_t id, QnObjectBase* self, QnObjectBase* other, int argc, RValue* result, RValue* args);
// The same, taking the values from an array record (null: no arguments).
bool Script_CallWithArgArray(int32_t id, QnObjectBase* self, QnObjectBase* other, int argc, RValue* result,
                             RefArray* args);
