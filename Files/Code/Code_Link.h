// Code_Link: the record through which the compiled game meets the engine.
//
// The game's scripts and events are compiled ahead of time into native functions. The compiled
// game fills one CompiledLinkRecord (CompiledGame_FillLinkRecord, linked into the program with the
// compiled game): its variable and script counts, every variable and built-in function name its
// code refers to, and its script table. Each name record carries an id that the loader overwrites
// with the engine's id for that name; compiled code reads the id from its record at every use, so
// no compiled function holds a numeric id of its own.
//
// Owns: the link record (made once at load, freed at unload) and the loader's passes over it: the
// first before the chunks are read (the game's own variable names take their ids), the second
// after them (every variable, function and script-row record gets the engine's id).
// Does not: run code (Code_Main's code objects do), or own the name records: they are static data
// of the compiled game, patched in place.
// Threads: main thread, during start-up and at unload.
//
// Invariants after the second pass: every variable record holds a built-in slot or a user id whose
// name is the record's; every function record holds a script id, an extension id, a built-in
// index or -1 (reported at load; calling it reports instead of reaching outside the table).
#pragma once

#include <cstdint>

struct StackTraceNode;

// One name the compiled code refers to.
struct LinkNameRecord {
  const char* name;  // static text of the compiled game
  int32_t id;        // as compiled: -1 for variables, 0 for functions, 100000 + row for script rows
  int32_t reserved;  // always 0
};

// One row of the compiled game's script table.
struct LinkScriptRow {
  const char* name;              // "vls_GlobalScript_...", "vls_Script_..." or "vls_Object_..."
  void* function;                // a ScriptFunction or an EventFunction, told apart by the name
  LinkNameRecord* nameRecord;    // through which compiled code calls this row
};

struct CompiledLinkRecord {
  const uint8_t* embeddedData;          // game data linked into the program; null: read the file
  int32_t embeddedSize;                 // read only when embeddedData is set
  int32_t userGlobalVariableCount;      // the game's own names: the first entries of the variable list
  int32_t userInstanceVariableCount;
  int32_t scriptRowCount;
  LinkNameRecord** variables;           // null-terminated
  LinkNameRecord** functions;           // null-terminated
  LinkScriptRow* scripts;               // scriptRowCount rows
  StackTraceNode** stackTraceHead;      // the compiled code's call-frame chain head
};

// Part of the compiled game. A program linked without one has no compiled code: the record then
// stays empty and every pass over it does nothing.
void CompiledGame_FillLinkRecord(CompiledLinkRecord* record) __attribute__((weak));

// The record of the loaded game, null before CompiledLink_Load and after CompiledLink_Free.
extern CompiledLinkRecord* g_LinkRecord;
// Where the compiled code keeps its call-frame chain head (the engine's own head when the compiled
// game names none); error reports and the call-stack built-in walk the chain from here.
extern StackTraceNode** g_LinkStackTraceHead;
// The counts the variable-name tables were sized from (the record's, when above 0).
extern int32_t g_UserGlobalVariableCount;
extern int32_t g_UserInstanceVariableCount;

// Makes and fills the record, takes its script row count as the engine's script count and keeps
// its call-frame head. Returns whether the program carries a compiled game.
bool CompiledLink_Load();
// The embedded game data and its size, or null when the game file is read from disk.
const uint8_t* CompiledLink_EmbeddedData(uint32_t* size);

// First pass, before the chunks, and only while the global object does not exist: sizes the name
// tables and gives the game's own variable names their ids, in list order.
void CompiledLink_BeforeChunks();
// Second pass, after the chunks: resolves every variable record, function record and script-row
// record; reports each function name the engine does not have, then logs the time taken.
void CompiledLink_AfterChunks();

int32_t CompiledLink_ScriptRowCount();
// The script table's row, null outside the table.
LinkScriptRow* CompiledLink_ScriptRow(int32_t row);
// Function records the second pass could not resolve (-1 left in them).
int32_t CompiledLink_UnresolvedFunctionCount();

// Unload: frees the record (the name records stay as patched; they are the compiled game's).
void CompiledLink_Free();
