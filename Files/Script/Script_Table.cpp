// Script_Table: least form of the script existence test (see the header).
#include "Files/Script/Script_Table.h"

int32_t g_ScriptCount = 0;

bool Script_Exists(int32_t index) { return index >= 0 && index < g_ScriptCount; }
