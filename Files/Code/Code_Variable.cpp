// Code_Variable: variable names and ids (see the header).
#include "Files/Code/Code_Variable.h"

#include <new>

#include "Files/Code/Code_Utility.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kNameMapInitialSlots = 8;

// A variable name as a map key: hashed with Hash_String, compared by its text.
struct VariableNameKey {
  const char* text;
  bool operator==(const VariableNameKey& other) const { return StrEqual(text, other.text); }
};

}  // namespace

template <>
struct CHashKeyTraits<VariableNameKey> {
  static uint32_t Hash(VariableNameKey key) { return Hash_NonZero(Hash_String(key.text)); }
};

namespace {

// An owned copy of a name. A refusal (reported by the allocator) throws.
char* NameCopy(const char* name) {
  char* copy = VL_STRDUP(name);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

// A growable array of owned name copies. A refused growth throws with the list as it was.
struct NameList {
  char** names = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  void Free() {
    for (int32_t i = 0; i < count; ++i) VL_FREE(names[i]);
    VL_FREE(names);
    *this = NameList{};
  }
  // A refusal (std::bad_alloc) leaves the list as it was.
  void Reserve(int32_t room) {
    if (room <= capacity) return;
    auto* grown = static_cast<char**>(VL_REALLOC(names, sizeof(char*) * static_cast<size_t>(room)));
    if (grown == nullptr) throw std::bad_alloc();
    names = grown;
    capacity = room;
  }
  // Room for one more name.
  void ReserveOne() {
    if (count >= capacity) Reserve((3 * capacity + 2) / 2 > count ? (3 * capacity + 2) / 2 : count + 1);
  }
  // Takes a copy made for it, into the room ReserveOne made.
  void Take(char* copy) { names[count++] = copy; }
  void Append(const char* name) {
    ReserveOne();
    Take(NameCopy(name));
  }
};

NameList g_userNames;      // indexed by id - 100000
NameList g_loadPassNames;
CHashSetMap<VariableNameKey, int32_t> g_nameMap{};

void NameMap_Free() {
  if (g_nameMap.entries == nullptr) return;
  for (int32_t i = 0; i < g_nameMap.capacity; ++i)
    if (g_nameMap.entries[i].hash != 0) VL_FREE(const_cast<char*>(g_nameMap.entries[i].key.text));
  g_nameMap.Release();
}

void NameMap_Ensure() {
  if (g_nameMap.entries == nullptr) g_nameMap.ResetSet(kNameMapInitialSlots);
}

// Gives a new name the next id of the user table.
// Listed in the table and the map together, or in neither: a refusal throws with both as they were,
// and the name gets its id at its next use.
int32_t NameTable_AddNew(const char* name) {
  const int32_t id = kFirstUserVariableId + g_userNames.count;
  NameMap_Ensure();
  g_userNames.ReserveOne();
  char* listed = NameCopy(name);
  char* key = nullptr;
  try {
    key = NameCopy(name);
    g_nameMap.InsertSet(VariableNameKey{key}, id);
  } catch (...) {
    VL_FREE(key);
    VL_FREE(listed);
    throw;
  }
  g_userNames.Take(listed);
  return id;
}

}  // namespace

QnObjectBase* g_GlobalObject = nullptr;

void Variable_InitNameTables(int32_t loadPassCount, int32_t nameCount) {
  g_loadPassNames.Free();
  g_userNames.Free();
  NameMap_Free();
  g_loadPassNames.Reserve(loadPassCount > 0 ? loadPassCount : 0);
  g_userNames.Reserve(nameCount > 0 ? nameCount : 0);
  NameMap_Ensure();
}

void Variable_FreeNameTables() {
  g_loadPassNames.Free();
  g_userNames.Free();
  NameMap_Free();
}

int32_t Variable_FindId(const char* name) {
  if (name == nullptr) return -1;
  const int32_t* id = g_nameMap.Find(VariableNameKey{name});
  return id != nullptr ? *id : -1;
}

int32_t Variable_FindIdOrBuiltIn(const char* name) {
  const int32_t id = Variable_FindId(name);
  return id >= 0 ? id : Variable_BuiltIn_Find(name);
}

int32_t Variable_GetIdForName(const char* name) {
  if (name == nullptr) return -1;
  const int32_t id = Variable_FindIdOrBuiltIn(name);
  return id >= 0 ? id : NameTable_AddNew(name);
}

int32_t Variable_FindOrAddByName(const char* name, int32_t, int32_t) { return Variable_GetIdForName(name); }

int32_t Variable_LookupId(const char* name) {
  if (name == nullptr) return -1;
  const int32_t builtIn = Variable_BuiltIn_Find(name);
  if (builtIn >= 0) return builtIn;
  const int32_t id = Variable_FindId(name);
  return id >= 0 ? id : NameTable_AddNew(name);
}

int32_t Variable_FindIdOfKind(const char* name, int32_t kind) {
  const int32_t builtIn = Variable_BuiltIn_Find(name);
  if (builtIn >= 0) return builtIn;
  if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return Variable_FindId(name);
  return -1;
}

void Variable_AddName(const char* name, int32_t id) {
  if (name == nullptr || Variable_FindId(name) >= 0) return;
  NameMap_Ensure();
  // The map owns the copy once it holds it; a refused growth of the map frees it.
  char* copy = NameCopy(name);
  try {
    g_nameMap.InsertSet(VariableNameKey{copy}, id);
  } catch (...) {
    VL_FREE(copy);
    throw;
  }
}

void Variable_AddLoadPassName(const char* name) { g_loadPassNames.Append(name != nullptr ? name : ""); }

int32_t Variable_LoadPassCount() { return g_loadPassNames.count; }

const char* Variable_LoadPassName(int32_t index) {
  if (index < 0 || index >= g_loadPassNames.count) return nullptr;
  return g_loadPassNames.names[index];
}

const char* Variable_GetName(int32_t, int32_t id) {
  if (id < kFirstUserVariableId) return Variable_BuiltIn_GetName(id);
  const int32_t index = id - kFirstUserVariableId;
  if (index >= g_userNames.count || g_userNames.names[index] == nullptr) return "<unknown variable>";
  return g_userNames.names[index];
}

int32_t Variable_NameCount() { return g_userNames.count; }
