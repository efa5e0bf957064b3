// Code_Variable: variable names and ids (least form, see the header).
#include "Files/Code/Code_Variable.h"

#include <string>
#include <unordered_map>
#include <vector>

QnObjectBase* g_GlobalObject = nullptr;

namespace {
std::unordered_map<std::string, int32_t>& VariableNameMap() {
  static std::unordered_map<std::string, int32_t> map;
  return map;
}
std::vector<std::string>& VariableNames() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

int32_t Variable_BuiltIn_Find(const char*) { return -1; }

int32_t Variable_FindId(const char* name) {
  if (name == nullptr) return -1;
  auto it = VariableNameMap().find(name);
  return it == VariableNameMap().end() ? -1 : it->second;
}

int32_t Variable_FindIdOrBuiltIn(const char* name) {
  int32_t id = Variable_FindId(name);
  return id >= 0 ? id : Variable_BuiltIn_Find(name);
}

int32_t Variable_GetIdForName(const char* name) {
  if (name == nullptr) return -1;
  int32_t id = Variable_FindId(name);
  if (id >= 0) return id;
  id = Variable_BuiltIn_Find(name);
  if (id >= 0) return id;
  id = kFirstUserVariableId + static_cast<int32_t>(VariableNames().size());
  VariableNames().emplace_back(name);
  VariableNameMap().emplace(name, id);
  return id;
}

const char* Variable_GetName(int32_t, int32_t id) {
  if (id < kFirstUserVariableId) return "<unknown built-in variable>";
  size_t index = static_cast<size_t>(id - kFirstUserVariableId);
  if (index >= VariableNames().size()) return "<unknown variable>";
  return VariableNames()[index].c_str();
}
