// HostProcess: the process services of a game change: a block of memory shared with a child
// through an inherited descriptor, starting a program with an argument vector and a working
// folder, and watching whether the child still runs.
//
// Owns: nothing beyond what each call hands back (a mapping stays mapped for the process).
// Threads: main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A new anonymous shared mapping of `bytes`, sealed at that size, whose descriptor is closed on
// exec (a child gets it only through HostProcess_Spawn's inheritDescriptor); null on failure
// (errno kept). *descriptor receives the descriptor.
void* HostProcess_CreateSharedBlock(size_t bytes, int* descriptor);
// Maps an inherited descriptor; null (errno set) unless it is a block that
// HostProcess_CreateSharedBlock made, of at least `bytes`. The descriptor becomes close-on-exec.
void* HostProcess_MapInheritedBlock(int descriptor, size_t bytes);
// Starts the program with the arguments (argv[0] is the program) in the folder (current when
// empty), with this process's environment; inheritDescriptor, when not negative, stays open in the
// child under the same number. The child's id, or -1 with *error set.
int64_t HostProcess_Spawn(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, int* error, int inheritDescriptor = -1);
// Whether the child has ended (it is reaped then).
bool HostProcess_ChildEnded(int64_t child);
// The path of this process's executable; empty when unknown.
std::string HostProcess_ExecutablePath();
