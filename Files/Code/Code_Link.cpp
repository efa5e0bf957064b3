// Code_Link: the compiled game's link record and the loader's passes over it (see the header).
#include "Files/Code/Code_Link.h"

#include <chrono>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/GameFile.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Platform/MemoryManager.h"

namespace {

using LinkClock = std::chrono::steady_clock;

int32_t g_unresolvedFunctions = 0;
bool g_compiledGameLinked = false;  // the record was filled by a compiled game

int32_t Link_ElapsedMs(LinkClock::time_point since) {
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(LinkClock::now() - since).count());
}

int32_t Link_ListLength(LinkNameRecord** list) {
  int32_t n = 0;
  while (list != nullptr && list[n] != nullptr) ++n;
  return n;
}

// The second pass over one variable record. An id of the user table is kept when the table gives
// it to the record's own name (the first pass set it); any other id, a built-in name's -1 or an
// id the compiled game wrote itself, is resolved by the name, so no record ends up naming another
// variable's id.
void Link_ResolveVariable(LinkNameRecord* record) {
  if (record->name == nullptr) {
    record->id = -1;
    return;
  }
  if (record->id >= kFirstUserVariableId && strcmp(Variable_GetName(0, record->id), record->name) == 0) {
    Variable_AddName(record->name, record->id);
    return;
  }
  record->id = Variable_LookupId(record->name);
}

// Stored even when it is -1: compiled code then calls nothing (the call reports instead).
void Link_ResolveFunction(LinkNameRecord* record) {
  int32_t id = -1;
  Function_Find(record->name, &id);
  record->id = id;
  if (id < 0) {
    ++g_unresolvedFunctions;
    g_ReleaseConsole->Output("Unable to find function %s\n", record->name != nullptr ? record->name : "<null>");
  }
}

}  // namespace

CompiledLinkRecord* g_LinkRecord = nullptr;
StackTraceNode** g_LinkStackTraceHead = &g_StackTraceHead;
int32_t g_UserGlobalVariableCount = 0;
int32_t g_UserInstanceVariableCount = 0;

bool CompiledLink_Load() {
  CompiledLink_Free();
  g_LinkRecord = MemoryManager_Required(static_cast<CompiledLinkRecord*>(VL_ALLOC(sizeof(CompiledLinkRecord))));
  *g_LinkRecord = CompiledLinkRecord{};
  g_compiledGameLinked = CompiledGame_FillLinkRecord != nullptr;
  if (g_compiledGameLinked) CompiledGame_FillLinkRecord(g_LinkRecord);
  if (g_LinkRecord->scriptRowCount < 0 || g_LinkRecord->scripts == nullptr) g_LinkRecord->scriptRowCount = 0;
  g_ScriptCount = g_LinkRecord->scriptRowCount;
  g_LinkStackTraceHead = g_LinkRecord->stackTraceHead != nullptr ? g_LinkRecord->stackTraceHead : &g_StackTraceHead;
  return g_compiledGameLinked;
}

const uint8_t* CompiledLink_EmbeddedData(uint32_t* size) {
  *size = 0;
  if (g_LinkRecord == nullptr || g_LinkRecord->embeddedData == nullptr || g_LinkRecord->embeddedSize <= 0) return nullptr;
  *size = static_cast<uint32_t>(g_LinkRecord->embeddedSize);
  return g_LinkRecord->embeddedData;
}

void CompiledLink_BeforeChunks() {
  // Without a compiled game the game file's variable chunk sizes the name tables.
  if (!g_compiledGameLinked || g_LinkRecord == nullptr || g_GlobalObject != nullptr) return;
  const CompiledLinkRecord* record = g_LinkRecord;
  if (record->userGlobalVariableCount > 0) g_UserGlobalVariableCount = record->userGlobalVariableCount;
  if (record->userInstanceVariableCount > 0) g_UserInstanceVariableCount = record->userInstanceVariableCount;
  Variable_InitNameTables(g_UserGlobalVariableCount, g_UserInstanceVariableCount);
  // The count comes from the compiled game; the list's own end bounds it.
  const int32_t listed = Link_ListLength(record->variables);
  const int32_t own = record->userGlobalVariableCount < listed ? record->userGlobalVariableCount : listed;
  for (int32_t i = 0; i < own; ++i) {
    LinkNameRecord* variable = record->variables[i];
    if (variable->name == nullptr) continue;
    variable->id = Variable_FindOrAddByName(variable->name);
    Variable_AddLoadPassName(variable->name);
  }
}

void CompiledLink_AfterChunks() {
  g_unresolvedFunctions = 0;
  CompiledLinkRecord* record = g_LinkRecord;
  if (!g_compiledGameLinked || record == nullptr) return;
  const LinkClock::time_point start = LinkClock::now();

  const int32_t variableCount = Link_ListLength(record->variables);
  for (int32_t i = 0; i < variableCount; ++i) Link_ResolveVariable(record->variables[i]);
  const int32_t variableMs = Link_ElapsedMs(start);

  const LinkClock::time_point functionStart = LinkClock::now();
  const int32_t functionCount = Link_ListLength(record->functions);
  for (int32_t i = 0; i < functionCount; ++i) Link_ResolveFunction(record->functions[i]);
  const int32_t functionMs = Link_ElapsedMs(functionStart);

  const LinkClock::time_point rowStart = LinkClock::now();
  for (int32_t row = 0; row < record->scriptRowCount; ++row) {
    LinkScriptRow& script = record->scripts[row];
    if (script.nameRecord == nullptr) continue;
    int32_t id = -1;
    Function_Find(script.name, &id);
    if (id > 0) script.nameRecord->id = id;
  }
  const int32_t rowMs = Link_ElapsedMs(rowStart);

  g_StartupConsole->Output("QnC lookup took %d (%d) (%d) (%d) ms with %d userfuncs %d patched funcs %d vars\n",
                           Link_ElapsedMs(start), variableMs, functionMs, rowMs, record->scriptRowCount, functionCount, variableCount);
}

int32_t CompiledLink_ScriptRowCount() { return g_LinkRecord != nullptr ? g_LinkRecord->scriptRowCount : 0; }

LinkScriptRow* CompiledLink_ScriptRow(int32_t row) {
  if (g_LinkRecord == nullptr || row < 0 || row >= g_LinkRecord->scriptRowCount) return nullptr;
  return &g_LinkRecord->scripts[row];
}

int32_t CompiledLink_UnresolvedFunctionCount() { return g_unresolvedFunctions; }

void CompiledLink_Free() {
  VL_FREE(g_LinkRecord);
  g_LinkRecord = nullptr;
  g_LinkStackTraceHead = &g_StackTraceHead;
  g_UserGlobalVariableCount = 0;
  g_UserInstanceVariableCount = 0;
  g_unresolvedFunctions = 0;
  g_compiledGameLinked = false;
}
