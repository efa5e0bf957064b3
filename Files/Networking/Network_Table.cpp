// Network_Table: the socket table, the network pass and the networking events (see the header).
#include "Files/Networking/Network_Table.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/Mutex.h"

// Maps the integer ids that scripts hold to sockets and servers in one fixed array, drives their
// input and output once per step, and turns what happens on them into asynchronous events.
// AllocSocketSlot reserves a slot for a socket or a server, and the freeing calls end in
// Network_FreeSlotLocked, which deletes what the slot owns. Network_Poll holds "SocketMutex" while
// it walks the slots and finishes with the acknowledgement and resend work of Rely. The posting
// functions fill a map under "DsMutex" and hand it over only after that lock is left.
NetworkState g_Network;

namespace {

// Holds "SocketMutex" for a scope.
struct NetworkLock {
  NetworkLock() { SocketMutex().Lock(); }
  ~NetworkLock() { SocketMutex().Unlock(); }
  NetworkLock(const NetworkLock&) = delete;
  NetworkLock& operator=(const NetworkLock&) = delete;
};

// The caller holds "SocketMutex" and passes an id in range. Clearing inUse first makes a second
// call for the same id, even one from inside the teardown, return at once instead of deleting
// twice.
void Network_FreeSlotLocked(int32_t id) {
  SocketSlot& slot = g_Network.slots[id];
  if (!slot.inUse) return;
  slot.inUse = false;
  if (slot.server != nullptr) {
    qnServer* server = slot.server;
    // Accepted clients go before their server, because their owner pointer and the RemoveClient
    // call both need it to exist.
    for (SocketSlot& other : g_Network.slots) {
      if (other.owner != server || other.socket == nullptr) continue;
      if (!server->RemoveClient(other.socket)) continue;
      delete other.socket;
      other.socket = nullptr;
      other.owner = nullptr;
      other.inUse = false;
    }
    server->Shutdown();
    delete server;
  }
  if (slot.socket != nullptr) {
    if (slot.owner != nullptr) slot.owner->RemoveClient(slot.socket);
    // Ids are reused lowest first, so peers and unacknowledged packets left under this id would
    // pass to the next socket in the slot.
    Rely_ForgetSocket(id);
    slot.socket->Close();
    slot.socket->state = kSocketStateClosed;
    delete slot.socket;
  }
  slot.socket = nullptr;
  slot.server = nullptr;
  slot.owner = nullptr;
}

// The event's map, filled by `fill` under "DsMutex". A refused fill destroys the map and frees
// the buffer the event was to carry (-1: none): nothing of an event that is never posted stays
// listed. The buffer goes after "DsMutex" is left, as a refused post frees it.
template <class Fill>
int32_t Network_FillEventMap(int32_t buffer, Fill fill) {
  // The lock object lives inside this outer try, so unwinding releases "DsMutex" before the outer
  // handler runs, while the inner handler still holds it to destroy the map.
  try {
    DsLock ds;
    const int32_t map = CreateDsMap();
    try {
      fill(map);
    } catch (...) {
      DsMap_DestroyAt(map);
      throw;
    }
    return map;
  } catch (...) {
    if (buffer >= 0 && g_AsyncFreeBuffer != nullptr) g_AsyncFreeBuffer(buffer);
    throw;
  }
}

}  // namespace

// Made on first use and left allocated, so the lock still works while static objects are being
// destroyed.
Mutex& SocketMutex() {
  static Mutex* mutex = new Mutex("SocketMutex");
  return *mutex;
}

// The array never moves, but the slot can be freed and reused, so a caller holds "SocketMutex" for
// as long as it relies on the contents.
SocketSlot* Network_Slot(int32_t id) {
  if (!Network_ValidId(id) || !g_Network.slots[id].inUse) return nullptr;
  return &g_Network.slots[id];
}

int32_t AllocSocketSlot() {
  NetworkLock lock;
  for (int32_t i = 0; i < kMaxSockets; ++i) {
    SocketSlot& slot = g_Network.slots[i];
    if (slot.inUse) continue;
    // With both pointers null, the passes skip the slot until a socket or server is stored in it.
    slot = SocketSlot{};
    slot.inUse = true;
    return i;
  }
  return -1;
}

void FreeSocket(int32_t id) {
  // Checked before the table is indexed: 1023 passes, while 1024 and -1 are reported and ignored.
  // A valid id whose slot is already free does nothing.
  if (!Network_ValidId(id)) {
    g_DebugConsole->Output("FreeSocket: Specified socket %d invalid\n", id);
    return;
  }
  NetworkLock lock;
  Network_FreeSlotLocked(id);
}

int32_t FreeSocket(qnSocket* socket) {
  NetworkLock lock;
  for (int32_t i = 0; i < kMaxSockets; ++i) {
    if (g_Network.slots[i].inUse && g_Network.slots[i].socket == socket) {
      Network_FreeSlotLocked(i);
      return i;
    }
  }
  return -1;
}

void FreeAllSockets() {
  for (int32_t i = 0; i < kMaxSockets; ++i) {
    NetworkLock lock;
    // Freeing a server also frees clients it accepted, so their later turns find inUse false and
    // do nothing.
    Network_FreeSlotLocked(i);
  }
}

void Network_EnsureStarted() {
  NetworkLock lock;
  // Network_Reset leaves this flag set, so the socket layer is not started again after a reset.
  if (g_Network.winsockStarted) return;
  qnSocket::Startup();
  g_Network.winsockStarted = true;
}

void Network_Init() {
  {
    NetworkLock lock;
    // Overwrites the slots without closing or deleting anything, so the table must hold no live
    // sockets here; Network_Reset is the call that frees them.
    for (SocketSlot& slot : g_Network.slots) slot = SocketSlot{};
  }
  Network_RegisterFunctions();
}

void Network_Reset() {
  FreeAllSockets();
  NetworkLock lock;
  // Freed sockets have already dropped their own entries; this clears what is left and restores
  // the packet counter and the clock.
  Rely_Reset();
  g_Network.asyncConnect = false;
  g_Network.connectTimeoutMs = kDefaultConnectTimeoutMs;
}

void Network_Poll() {
  const bool changed = Network_RefreshInterfaces();
  NetworkLock lock;
  for (int32_t id = 0; id < kMaxSockets; ++id) {
    SocketSlot& slot = g_Network.slots[id];
    if (!slot.inUse) continue;
    if (slot.server != nullptr) {
      qnSocket* listener = slot.server->listener;
      if (changed && listener != nullptr && listener->multicast) listener->SyncMulticastGroups(Network_Interfaces());
      slot.server->Poll();
      continue;
    }
    qnSocket* socket = slot.socket;
    if (socket == nullptr) continue;
    if (socket->HasPendingSend()) socket->SendPending();
    if (changed && socket->multicast) socket->SyncMulticastGroups(Network_Interfaces());
    socket->Poll();
    // Polling may have freed the slot (an event handler does not run here, but stay careful).
    if (!slot.inUse || slot.socket != socket) continue;
    // Accepted clients are not read here, as they belong to their server, nor are sockets still
    // connecting or in a handshake.
    if (socket->receiveBuffer.empty() || slot.owner != nullptr || socket->connecting ||
        socket->webSocketConnecting || socket->handshakePending)
      continue;
    if (SocketKind_IsStream(socket->kind)) socket->ReceiveStream(nullptr);
    else socket->ReceiveDatagrams();
  }
  // Runs last, so an acknowledgement taken in during the loop has removed its packet from the
  // pending list before resends are chosen.
  Rely_Update();
}

// Servers only: plain sockets, multicast membership and the Rely timers wait for Network_Poll.
void Network_PollServers() {
  NetworkLock lock;
  for (SocketSlot& slot : g_Network.slots)
    if (slot.inUse && slot.server != nullptr) slot.server->Poll();
}

// ---- Events -----------------------------------------------------------------------------------------------

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort,
                              const char* address, bool connected) {
  // The -1 says that no buffer travels with this event. "id" is the server and "socket" the
  // client.
  const int32_t map = Network_FillEventMap(-1, [&](int32_t made) {
    DsMapAddDoubleUnchecked(made, "type", connected ? kNetworkEventConnected : kNetworkEventDisconnected);
    DsMapAddDoubleUnchecked(made, "id", serverId);
    DsMapAddDoubleUnchecked(made, "socket", clientId);
    DsMapAddDoubleUnchecked(made, "port", port);
    DsMapAddDoubleUnchecked(made, "other_port", otherPort);
    DsMapAddString(made, "ip", address != nullptr ? address : "");
  });
  // Posting takes "HttpMutex", which comes before "DsMutex": the map is complete by now.
  AsyncEvent_Post(map, kAsyncKindNetworking);
}

void Network_PostData(int32_t socketId, int32_t bufferId, int32_t size, int32_t messageType) {
  // Held until the event is posted, so the slot and socket read by the fill cannot be freed
  // meanwhile. "DsMutex" is taken inside it, which keeps the lock order.
  NetworkLock lock;
  const SocketSlot* slot = Network_Slot(socketId);
  // A server's slot has no socket of its own, so its listener supplies the address and port. With
  // neither, the event carries an empty address and port 0.
  const qnSocket* socket = slot == nullptr ? nullptr
                           : slot->socket != nullptr ? slot->socket
                           : slot->server != nullptr ? slot->server->listener
                                                     : nullptr;
  const int32_t map = Network_FillEventMap(bufferId, [&](int32_t made) {
    DsMapAddDoubleUnchecked(made, "type", kNetworkEventData);
    DsMapAddDoubleUnchecked(made, "id", socketId);
    DsMapAddDoubleUnchecked(made, "size", size);
    if (slot != nullptr && slot->owner != nullptr) DsMapAddDoubleUnchecked(made, "server", slot->owner->id);
    RValue buffer;
    buffer.v64 = RefValue_Make(kRefTypeBuffer, bufferId);
    buffer.flags = 0;
    buffer.kind = VALUE_REF;
    DsMapAddValue(made, "buffer", &buffer);
    DsMapAddString(made, "ip", socket != nullptr ? socket->host : "");
    DsMapAddDoubleUnchecked(made, "port", socket != nullptr ? socket->port : 0);
    if (messageType != kMessageTypeNone) DsMapAddDoubleUnchecked(made, "message_type", messageType);
  });
  AsyncEvent_PostWithBuffer(map, bufferId, kAsyncKindNetworking);
}

void Network_PostConnectResult(int32_t socketId, bool success) {
  NetworkLock lock;
  const SocketSlot* slot = Network_Slot(socketId);
  const qnSocket* socket = slot != nullptr ? slot->socket : nullptr;
  const int32_t map = Network_FillEventMap(-1, [&](int32_t made) {
    DsMapAddDoubleUnchecked(made, "type", kNetworkEventConnectResult);
    DsMapAddDoubleUnchecked(made, "socket", socketId);
    // Both keys hold the same id here, unlike the connect event, where "id" is the server.
    DsMapAddDoubleUnchecked(made, "id", socketId);
    DsMapAddDoubleUnchecked(made, "succeeded", success ? 1 : 0);
    DsMapAddString(made, "ip", socket != nullptr ? socket->host : "");
    DsMapAddDoubleUnchecked(made, "port", socket != nullptr ? socket->port : 0);
  });
  AsyncEvent_Post(map, kAsyncKindNetworking);
}

bool IsWindows8OrNewer() { return true; }
