// Code_Variable: variable names and ids, and the global object.
//
// Every variable a script can name is addressed by an int32 id, and member maps are keyed by it:
// 0 to 9999 are slots of the built-in variable registry, 100000 and up the game's own and all
// other named variables (100000 + position in the user-variable name table), -1 no id.
//
// Owns: the user-variable name table (owned copies, indexed by id - 100000, growing to
// (3 x capacity + 2) / 2), the variable-name map (name -> id; MurmurHash3, texts compared on
// every hit; keys are owned copies) and the load-pass name list (the names the loader's first pass
// over the compiled game's link record entered, in id order).
// Does not: keep built-in variables (Variable_BuiltIn does), or read and write variables on
// targets (variable access does).
// Threads: main thread only; no lock.
//
// Invariants: an id, once given, keeps its name for the run and is never given to another name;
// every name in the table is in the map with its own id. The compiled-code loader's second pass
// resolves names into this same table: a second table beside it would hand out ids that the
// first also gives to other names.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_BuiltIn.h"

class QnObjectBase;

constexpr int32_t kFirstUserVariableId = 100000;

// The object that holds the game's global variables (null until the game data is loaded).
extern QnObjectBase* g_GlobalObject;

// Frees and re-makes the tables: the load-pass list with room for loadPassCount names, the
// user-variable table with room for nameCount names, both empty, and an empty map. Ids handed
// out before name nothing afterwards.
void Variable_InitNameTables(int32_t loadPassCount, int32_t nameCount);

// The id of a name: the map's, else the built-in slot, else a new id.
int32_t Variable_GetIdForName(const char* name);
// The loader's form (the first pass over the link record): as Variable_GetIdForName. The two
// further arguments of loader calls are accepted and not used.
int32_t Variable_FindOrAddByName(const char* name, int32_t unusedKind = 0, int32_t unusedFlags = 0);
// The loader's second-pass form: the built-in slot when the name is a built-in variable, else
// the name's id, given now when it has none.
int32_t Variable_LookupId(const char* name);
// The id in the map, -1 when absent.
int32_t Variable_FindId(const char* name);
// The id in the map, else the built-in slot, else -1.
int32_t Variable_FindIdOrBuiltIn(const char* name);
// The built-in slot; else for kinds 0, 1, 2 and 4 the id in the map or -1; else -1.
int32_t Variable_FindIdOfKind(const char* name, int32_t kind);
// The end of a run: frees the tables and the map, leaving them as a new process has them. Ids are
// the game's own: a name table left for the next game would give its names other ids than a first
// start gives, and every member map keyed by them (struct member order among them) would differ.
void Variable_FreeNameTables();
// Enters name -> id into the map; a name already there keeps its first id.
void Variable_AddName(const char* name, int32_t id);
// Appends to the load-pass name list.
void Variable_AddLoadPassName(const char* name);
int32_t Variable_LoadPassCount();
const char* Variable_LoadPassName(int32_t index);

// The name of an id: built-in ids (and every id below 100000) through Variable_BuiltIn_GetName,
// so negative ids give "<unknown built-in variable>"; ids of the user table their name; anything
// else "<unknown variable>". The scope argument is not used.
const char* Variable_GetName(int32_t scope, int32_t id);
// Number of ids of the user table handed out (the next new id is 100000 + this).
int32_t Variable_NameCount();
