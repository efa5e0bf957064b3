// Network_Table: the 1024-slot table behind the socket ids that scripts hold, the per-step network
// pass, and the networking events (asynchronous kind 68) that reach scripts.
//
// Owns: the slots with their sockets and servers, "SocketMutex", the connect time-out and the
// non-blocking-connect switch.
// Does not: register the network_* built-ins (Function_Network does), or know the socket's wire
// formats (qnSocket and qnServer do).
// Threads: main thread. "SocketMutex" is re-entrant so that a server's processing can free slots
// and post events while the pass holds it. Lock order: "SocketMutex" before "DsMutex".
#pragma once

#include <cstdint>

class Mutex;
class qnServer;
class qnSocket;

constexpr int32_t kMaxSockets = 1024;
constexpr int32_t kDefaultConnectTimeoutMs = 50000;

constexpr int32_t kNetworkEventConnected = 1;
constexpr int32_t kNetworkEventDisconnected = 2;
constexpr int32_t kNetworkEventData = 3;
constexpr int32_t kNetworkEventConnectResult = 4;

struct SocketSlot {
  bool inUse = false;
  qnSocket* socket = nullptr;  // owned; null for a server's slot
  qnServer* server = nullptr;  // owned
  qnServer* owner = nullptr;   // the server that accepted this client
};

struct NetworkState {
  SocketSlot slots[kMaxSockets];
  bool winsockStarted = false;
  bool asyncConnect = false;   // g_network_async_connect
  int32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
};
extern NetworkState g_Network;

Mutex& SocketMutex();
// Whether the id names a slot of the table (0 to 1023).
inline bool Network_ValidId(int32_t id) { return id >= 0 && id < kMaxSockets; }
// The slot of an id in use, or null.
SocketSlot* Network_Slot(int32_t id);

// The lowest free slot, marked in use with its pointers cleared; -1 when all are taken.
int32_t AllocSocketSlot();
void FreeSocket(int32_t id);
// Frees the slot holding the socket; its id, or -1 when none holds it.
int32_t FreeSocket(qnSocket* socket);
void FreeAllSockets();
// Starts the socket layer once per process.
void Network_EnsureStarted();
// Clears the table and registers the built-ins.
void Network_Init();
// The network pass of the step.
void Network_Poll();
void Network_PollServers();
// Back to the start: every slot freed, the switches at their first values (shutdown and tests).
void Network_Reset();

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort,
                              const char* address, bool connected);
void Network_PostData(int32_t socketId, int32_t bufferId, int32_t size, int32_t messageType);
void Network_PostConnectResult(int32_t socketId, bool success);
bool IsWindows8OrNewer();
