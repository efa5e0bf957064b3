// Script_Table: least form of the script existence test (see the header).
#include "Files/Script/Script_Table.h"

#include <cstring>

int32_t g_ScriptCount = 0;

bool Script_Exists(int32_t index) { return index >= 0 && index < g_ScriptCount; }

const char* const* g_ScriptNames = nullptr;

const char* Script_GetName(int32_t id) {
  static const char kPrefix[] = "vls_Script_";
  if (id >= kScriptIdBase) id -= kScriptIdBase;
  if (!Script_Exists(id) || g_ScriptNames == nullptr || g_ScriptNames[id] == nullptr || g_ScriptNames[id][0] == 0) {
    return "<undefined>";
  }
  const char* name = g_ScriptNames[id];
  return strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ? name + sizeof kPrefix - 1 : name;
}
