// Function_Network: the network_* built-ins, registered together at start-up under the label
// "Networking..".
//
// Owns: the family's registration table, in registration order.
// Does not: own sockets (Network_Table does). Every socket id is checked against 0 to 1023 and the
// slot's contents before use, and a send size must lie between 0 and the buffer's size; anything
// else answers -1 without touching a socket.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

struct NetworkFunctionRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

constexpr int32_t kNetworkFunctionRowCount = 17;

const NetworkFunctionRow* Network_FunctionRows();
void Network_RegisterFunctions();
