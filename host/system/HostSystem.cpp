// HostSystem: machine facts (see the header).
#include "host/system/HostSystem.h"

#include <cctype>
#include <fstream>

namespace {
// Finds the machine identifier by trying the files in order and taking the first whose opening
// line is not blank; the caller's string is written only on success.
const char* const kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}  // namespace

bool HostSystem_MachineId(std::string* id) {
  for (const char* path : kMachineIdFiles) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) continue;
    std::string trimmed;
    for (char c : line) {
      // isspace is undefined for negative values other than EOF, hence the cast.
      if (!isspace(static_cast<unsigned char>(c))) trimmed.push_back(c);
    }
    if (trimmed.empty()) continue;
    *id = trimmed;
    return true;
  }
  return false;
}
