// HostSystem: facts about the machine that the engine asks the system for.
//
// Owns: nothing; every call reads afresh.
// Threads: any thread.
#pragma once

#include <string>

// The machine identifier: the first line of /etc/machine-id (else /var/lib/dbus/machine-id),
// without white space. False when neither can be read or both are empty.
bool HostSystem_MachineId(std::string* id);
