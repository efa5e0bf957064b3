// Variable_BuiltIn: the built-in variable registry (see the header).
#include "Files/Variable/Variable_BuiltIn.h"

#include "Files/Code/Code_Utility.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/RValue.h"
#include "Files/Run/Run_MessageBox.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kBuiltInMapInitialSlots = 8;

// A variable name as a map key: hashed with Hash_String, compared by its text.
struct BuiltInNameKey {
  const char* text;
  bool operator==(const BuiltInNameKey& other) const { return StrEqual(text, other.text); }
};

}  // namespace

template <>
struct CHashKeyTraits<BuiltInNameKey> {
  static uint32_t Hash(BuiltInNameKey key) { return Hash_NonZero(Hash_String(key.text)); }
};

namespace {

BuiltinVariableEntry g_builtInSlots[kBuiltInVariableSlots];
int32_t g_builtInCount = 0;
// Keys point at the slots' own name copies, which live as long as their map entries.
CHashSetMap<BuiltInNameKey, int32_t> g_builtInNames{};

}  // namespace

int32_t g_FirstGlobalBuiltInIndex = 0;

void Variable_BuiltIn_Add(const char* name, BuiltInVariableGetter getter, BuiltInVariableSetter setter, bool) {
  if (g_builtInCount >= kBuiltInVariableSlots) {
    ShowErrorMessageBox("INTERNAL ERROR: Adding too many variables");
    return;
  }
  if (g_builtInNames.entries == nullptr) g_builtInNames.ResetSet(kBuiltInMapInitialSlots);
  BuiltinVariableEntry& slot = g_builtInSlots[g_builtInCount];
  char* copy = MemoryManager_Required(VL_STRDUP(name != nullptr ? name : ""));
  VL_FREE(slot.name);  // left from an earlier run of registration
  slot.name = copy;
  slot.getter = getter;
  slot.setter = setter;
  slot.canSet = setter != nullptr ? 1 : 0;
  g_builtInNames.InsertSet(BuiltInNameKey{slot.name}, g_builtInCount);
  ++g_builtInCount;
}

int32_t Variable_BuiltIn_Find(const char* name) {
  if (name == nullptr) return -1;
  const int32_t* index = g_builtInNames.Find(BuiltInNameKey{name});
  return index != nullptr ? *index : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index) {
  if (index < 0 || index >= g_builtInCount) return "<unknown built-in variable>";
  return g_builtInSlots[index].name;
}

int32_t Variable_BuiltIn_Count() { return g_builtInCount; }

const BuiltinVariableEntry* Variable_BuiltIn_GetEntry(int32_t index) {
  if (index < 0 || index >= g_builtInCount) return nullptr;
  return &g_builtInSlots[index];
}

bool Variable_GetBuiltIn(QnObjectBase* instance, int32_t index, int32_t arrayIndex, RValue* out) {
  out->kind = VALUE_UNSET;
  if (static_cast<uint32_t>(index) > static_cast<uint32_t>(kMaxBuiltInVariableId)) return false;
  // Compiled code holds the slot the loader gave it; a slot past the registered ones would read a
  // getter that was never set.
  const BuiltinVariableEntry* entry = Variable_BuiltIn_GetEntry(index);
  if (entry == nullptr || entry->getter == nullptr) return false;
  return entry->getter(instance, arrayIndex, out);
}

void Variable_BuiltIn_Free() {
  for (BuiltinVariableEntry& slot : g_builtInSlots) {
    VL_FREE(slot.name);
    slot = BuiltinVariableEntry{};
  }
  g_builtInCount = 0;
  g_FirstGlobalBuiltInIndex = 0;
  if (g_builtInNames.entries != nullptr) g_builtInNames.Release();
  Variable_Global_Free();
}
