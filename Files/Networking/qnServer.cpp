// qnServer: servers, their clients, the server side of the handshake, the WebSocket upgrade and
// the WebSocket frames of a kind 6 server's clients (see the header).
//
// A client that has not finished its login (state 1 or 4) when the login time-out (the connect
// time-out unless the server has its own) has passed since it was accepted is dropped and its
// slot freed: otherwise idle connections could hold every slot of the table.
#include "Files/Networking/qnServer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

namespace {

constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint8_t kWsOpContinuation = 0;
constexpr uint8_t kWsOpText = 1;
constexpr uint8_t kWsOpBinary = 2;
constexpr uint8_t kWsOpClose = 8;
constexpr uint8_t kWsOpPing = 9;
constexpr uint8_t kWsOpPong = 10;
constexpr uint16_t kWsCloseTooBig = 1009;
// The most an HTTP upgrade request may take before its blank line; a longer one is refused.
constexpr int64_t kWsUpgradeRequestLimit = 16384;
constexpr int32_t kDatagramGrowStepServer = 32768;
constexpr int64_t kMicrosPerMilliServer = 1000;
// The id a debugger connection shows in its lines: it has no slot of the socket table.
constexpr uint32_t kDebuggerClientId = 0xFFFFFFFFu;

uint64_t Server_ReadBE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Case-insensitive search for a comma- or space-separated token in a header value.
bool Server_HasToken(const std::string& value, const char* token) {
  const size_t n = strlen(token);
  for (size_t i = 0; i + n <= value.size(); ++i) {
    if (strncasecmp(value.c_str() + i, token, n) != 0) continue;
    const bool startOk = i == 0 || value[i - 1] == ',' || value[i - 1] == ' ' || value[i - 1] == '\t';
    const bool endOk = i + n == value.size() || value[i + n] == ',' || value[i + n] == ' ' || value[i + n] == '\t';
    if (startOk && endOk) return true;
  }
  return false;
}

// Where the blank line that ends an HTTP request ends (a line end is LF or CR LF), or -1.
int64_t Server_RequestEnd(const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    if (i + 1 < n && p[i + 1] == '\n') return i + 2;
    if (i + 2 < n && p[i + 1] == '\r' && p[i + 2] == '\n') return i + 3;
  }
  return -1;
}

void Server_SendClose(qnSocket* client, uint16_t code) {
  const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  uint8_t frame[8];
  const size_t n = WebSocket_EncodeFrameOp(kWsOpClose, payload, 2, nullptr, frame, sizeof frame);
  client->Write(frame, static_cast<int32_t>(n));
}

}  // namespace

// ---- Frames ---------------------------------------------------------------------------------------------

size_t WebSocket_EncodeFrameOp(uint8_t opcode, const uint8_t* payload, size_t length, const uint8_t* maskKey,
                               uint8_t* out, size_t capacity) {
  const size_t lengthBytes = length <= 125 ? 0 : length < 65536 ? 2 : 8;
  const size_t header = 2 + lengthBytes + (maskKey != nullptr ? 4 : 0);
  const size_t need = header + length;
  if (out == nullptr || capacity < need) return need;
  out[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
  const uint8_t maskBit = maskKey != nullptr ? 0x80 : 0;
  if (lengthBytes == 0) {
    out[1] = static_cast<uint8_t>(maskBit | length);
  } else {
    out[1] = static_cast<uint8_t>(maskBit | (lengthBytes == 2 ? 126 : 127));
    for (size_t i = 0; i < lengthBytes; ++i) out[2 + i] = static_cast<uint8_t>(length >> (8 * (lengthBytes - 1 - i)));
  }
  uint8_t* body = out + header;
  if (maskKey != nullptr) {
    memcpy(out + 2 + lengthBytes, maskKey, 4);
    for (size_t i = 0; i < length; ++i) body[i] = payload[i] ^ maskKey[i % 4];
  } else if (length > 0) {
    memcpy(body, payload, length);
  }
  return need;
}

size_t WebSocket_EncodeFrame(const uint8_t* payload, size_t length, bool text, uint8_t* out, size_t capacity) {
  return WebSocket_EncodeFrameOp(text ? kWsOpText : kWsOpBinary, payload, length, nullptr, out, capacity);
}

void WebSocket_AcceptKey(const char* key, size_t keyLength, char out[29]) {
  SHA1Context context;
  SHA1Init(&context);
  SHA1Update(&context, reinterpret_cast<const uint8_t*>(key), keyLength);
  SHA1Update(&context, reinterpret_cast<const uint8_t*>(kWebSocketGuid), sizeof kWebSocketGuid - 1);
  SHA1Final(&context);
  uint8_t digest[20];
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<uint8_t>(context.state[i] >> (24 - 8 * b));
  Base64Encode(digest, sizeof digest, out, 29);
}

// ---- SocketSet -------------------------------------------------------------------------------------------

bool SocketSet::Add(qnSocket* socket, bool read, bool write, bool error) {
  if (Count() >= kSocketSetCapacity) return false;
  const int16_t wanted = static_cast<int16_t>((read ? kHostPollRead : 0) | (write ? kHostPollWrite : 0) |
                                              (error ? kHostPollError : 0));
  // Room in both lists before either changes: a refused one leaves the set as it was, never a
  // member without its poll entry.
  members_.reserve(members_.size() + 1);
  entries_.reserve(entries_.size() + 1);
  if (read) ++interest_[kSocketSetRead];
  if (write) ++interest_[kSocketSetWrite];
  if (error) ++interest_[kSocketSetError];
  members_.push_back(Member{socket, wanted});
  entries_.push_back(HostPollEntry{socket->handle, wanted, 0});
  return true;
}

bool SocketSet::Remove(qnSocket* socket) {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].socket != socket) continue;
    const int16_t wanted = members_[i].wanted;
    if ((wanted & kHostPollRead) != 0) --interest_[kSocketSetRead];
    if ((wanted & kHostPollWrite) != 0) --interest_[kSocketSetWrite];
    if ((wanted & kHostPollError) != 0) --interest_[kSocketSetError];
    members_[i] = members_.back();
    members_.pop_back();
    entries_[i] = entries_.back();
    entries_.pop_back();
    return true;
  }
  return false;
}

int32_t SocketSet::Select(int32_t milliseconds) {
  for (size_t i = 0; i < members_.size(); ++i) {
    entries_[i].handle = members_[i].socket->handle;
    entries_[i].events = members_[i].wanted;
    entries_[i].ready = 0;
  }
  if (entries_.empty()) return 0;
  return HostNet_Poll(entries_.data(), entries_.size(), milliseconds);
}

bool SocketSet::IsSet(int32_t index, SocketSetList list) const {
  if (index < 0 || index >= Count() || interest_[list] <= 0) return false;
  const int16_t bit = list == kSocketSetRead ? kHostPollRead : list == kSocketSetWrite ? kHostPollWrite : kHostPollError;
  return (entries_[static_cast<size_t>(index)].ready & bit) != 0;
}

qnSocket* SocketSet::Get(int32_t index) const {
  return index >= 0 && index < Count() ? members_[static_cast<size_t>(index)].socket : nullptr;
}

// ---- Server ------------------------------------------------------------------------------------------------

qnServer::qnServer(bool isRaw) : receiveBuffer(kServerReceiveBuffer), raw(isRaw) { Network_EnsureStarted(); }

qnServer::~qnServer() { Shutdown(); }

int32_t qnServer::Start(uint32_t serverKind, int32_t port, int32_t limit, bool debuggerMode) {
  clientLimit = limit;
  kind = serverKind;
  debugger = debuggerMode;
  if (kind == eSocketType_bluetooth || kind > eSocketType_wss) return -1;
  // Each old part is let go before its successor is made: a refused successor leaves no freed part
  // for the destructor to free again.
  delete listener;
  listener = nullptr;
  listener = new qnSocket(kind, kSocketSizeLimitServer);
  listener->debuggerConnection = debugger;
  listener->Create();
  if (listener->handle == kHostInvalidSocket) {
    g_DebugConsole->Output("Error: Can't open main server socket\n");
    delete listener;
    listener = nullptr;
    return -1;
  }
  if (debugger) listener->SetLinger();
  HostAddress address = HostNet_AnyAddress(static_cast<uint16_t>(port));
  // The debugger's port answers to this machine only.
  if (debugger && ResolveAddress("127.0.0.1", &address)) HostNet_SetPort(&address, static_cast<uint16_t>(port));
  int32_t r = listener->Bind(address);
  if (r != 0) {
    g_DebugConsole->Output("cannot bind port ");
    delete listener;
    listener = nullptr;
    return r;
  }
  if (SocketKind_IsStream(kind)) {
    r = listener->Listen(kServerBacklog);
    if (r != 0) {
      g_DebugConsole->Output("cannot listen on selected port");
      delete listener;
      listener = nullptr;
      return r;
    }
  }
  listener->port = port;
  delete clients;
  clients = nullptr;
  clients = new SocketSet;
  clients->Add(listener, true, false, false);
  if (debugger) StartDebuggerLoopback(port);
  return 0;
}

// The debugger's second listener, on ::1 and the port the first one got. A machine without an
// IPv6 loopback keeps the tool's IPv4 way in.
int32_t qnServer::StartDebuggerLoopback(int32_t port) {
  HostAddress local;
  if (port == 0 && HostNet_LocalName(listener->handle, &local)) port = HostNet_Port(local);
  listener->port = port;
  delete loopbackV6;
  loopbackV6 = nullptr;
  auto* v6 = new qnSocket(kind, kSocketSizeLimitServer);
  v6->debuggerConnection = true;
  v6->Create();
  HostAddress address;
  bool ok = v6->handle != kHostInvalidSocket && HostNet_SetV6Only(v6->handle, true) == 0 &&
            ResolveAddress("::1", &address);
  if (ok) {
    HostNet_SetPort(&address, static_cast<uint16_t>(port));
    ok = HostNet_Bind(v6->handle, address) == 0 && v6->Listen(kServerBacklog) == 0;
  }
  if (!ok) {
    g_DebugConsole->Output("Debug server: no IPv6 loopback, listening on 127.0.0.1 only\n");
    delete v6;
    return -1;
  }
  v6->SetLinger();
  v6->port = port;
  v6->id = listener->id;
  loopbackV6 = v6;
  clients->Add(v6, true, false, false);
  return 0;
}

void qnServer::SetId(int32_t tableId) {
  id = tableId;
  if (listener != nullptr) listener->id = static_cast<uint32_t>(tableId);
  if (loopbackV6 != nullptr) loopbackV6->id = static_cast<uint32_t>(tableId);
}

bool qnServer::HasClient(const qnSocket* socket) const {
  if (clients == nullptr || socket == listener || socket == loopbackV6) return false;
  for (int32_t i = 0; i < clients->Count(); ++i)
    if (clients->Get(i) == socket) return true;
  return false;
}

bool qnServer::RemoveClient(qnSocket* socket) {
  if (clients == nullptr || socket == listener || socket == loopbackV6 || !clients->Remove(socket)) return false;
  --clientCount;
  return true;
}

void qnServer::Shutdown() {
  // Debugger connections have no slot to free them: the server closes what it still holds.
  for (int32_t i = clients != nullptr ? clients->Count() - 1 : -1; i >= 0; --i) {
    qnSocket* member = clients->Get(i);
    if (member == listener || member == loopbackV6 || !member->debuggerConnection) continue;
    RemoveClient(member);
    member->Close();
    member->state = kSocketStateClosed;
    delete member;
  }
  delete loopbackV6;
  loopbackV6 = nullptr;
  delete listener;
  listener = nullptr;
  delete clients;
  clients = nullptr;
  std::vector<uint8_t>().swap(receiveBuffer);
}

void qnServer::Poll() {
  if (listener == nullptr || clients == nullptr) return;
  if (SocketKind_IsStream(kind)) ProcessConnections();
  else PollDatagrams();
}

void qnServer::WaitForTraffic(int32_t milliseconds) {
  if (listener == nullptr || clients == nullptr) return;
  clients->Select(milliseconds);
}

void qnServer::PollDatagrams() {
  if (clients->Select(0) <= 0 || !clients->IsSet(0, kSocketSetRead)) return;
  while (listener != nullptr && HostNet_DatagramWaiting(listener->handle)) {
    const int32_t waiting = listener->BytesAvailable();
    if (waiting > static_cast<int32_t>(receiveBuffer.size())) receiveBuffer.resize(receiveBuffer.size() + kDatagramGrowStepServer);
    const char* sender = nullptr;
    int32_t senderPort = 0;
    const int64_t n = listener->ReceiveFrom(receiveBuffer.data(), static_cast<int32_t>(receiveBuffer.size()), &sender,
                                            &senderPort);
    if (n < 0) break;
    snprintf(listener->host, sizeof listener->host, "%.63s", sender != nullptr ? sender : "");
    listener->port = senderPort;
    listener->remotePort = static_cast<uint32_t>(senderPort);
    HandleMessage(listener, receiveBuffer.data(), static_cast<int32_t>(n), kMessageTypeNone);
  }
}

void qnServer::ProcessConnections() {
  // Held on every way out: a refusal while a client is handled leaves the lock as it found it.
  struct SocketLock {
    SocketLock() { SocketMutex().Lock(); }
    ~SocketLock() { SocketMutex().Unlock(); }
    SocketLock(const SocketLock&) = delete;
    SocketLock& operator=(const SocketLock&) = delete;
  } lock;
  DropStaleLogins();
  const int32_t ready = clients->Select(0);
  if (ready < 0) PrintWSAError();
  if (ready > 0) {
    // Handling a client may free it and move the last member into its place, so the ready
    // clients are collected first. The listener comes first, as it stands first in the set: a
    // newcomer never takes an id that a client leaving in this pass frees, since the game has not
    // yet had that client's leave and may still send to its id.
    std::vector<qnSocket*> readable;
    bool listenerReady = false;
    bool loopbackV6Ready = false;
    for (int32_t i = 0; i < clients->Count(); ++i) {
      if (!clients->IsSet(i, kSocketSetRead)) continue;
      qnSocket* member = clients->Get(i);
      if (member == listener) listenerReady = true;
      else if (member == loopbackV6) loopbackV6Ready = true;
      else readable.push_back(member);
    }
    if (listenerReady && listener != nullptr) AcceptClient(listener);
    if (loopbackV6Ready && loopbackV6 != nullptr) AcceptClient(loopbackV6);
    for (qnSocket* client : readable) {
      // Freed while an earlier one was handled? Debugger connections are the server's own.
      if (debugger) {
        if (!HasClient(client)) continue;
      } else {
        SocketSlot* slot = Network_Slot(static_cast<int32_t>(client->id));
        if (slot == nullptr || slot->socket != client) continue;
      }
      if (!client->ReceiveStream(this)) ClientGone(client);
    }
  }
}

void qnServer::ClientGone(qnSocket* client) {
  g_DebugConsole->Output("Client(%d) Disconnected: %s\n", client->id, client->host);
  if (client->debuggerConnection) {
    // Only a tool that got through the handshake was ever connected.
    const bool wasConnected = client->state >= kSocketStateConnected;
    DropClient(client);
    if (wasConnected && debugHooks != nullptr && debugHooks->disconnected != nullptr) debugHooks->disconnected();
    return;
  }
  const uint32_t state = client->state;
  const int32_t clientPort = client->port;
  const uint32_t clientRemotePort = client->remotePort;
  const std::string address = client->host;
  const int32_t freed = FreeSocket(client);
  if (state >= kSocketStateConnected)
    Network_PostConnectEvent(id, freed, clientPort, static_cast<int32_t>(clientRemotePort), address.c_str(), false);
}

void qnServer::DropStaleLogins() {
  const int64_t now = Timing_Time();
  const int32_t limitMs = loginTimeoutMs > 0 ? loginTimeoutMs : g_Network.connectTimeoutMs;
  const int64_t limit = static_cast<int64_t>(limitMs) * kMicrosPerMilliServer;
  for (int32_t i = clients->Count() - 1; i >= 0; --i) {
    qnSocket* client = clients->Get(i);
    if (client == listener || client == loopbackV6) continue;
    if (client->state != kSocketStateHandshake && client->state != kSocketStateUpgrade) continue;
    if (now - client->acceptedAt <= limit) continue;
    g_DebugConsole->Output("Client(%d) Disconnected: %s (login timed out)\n", client->id, client->host);
    DropClient(client);
  }
}

void qnServer::Refuse(qnSocket* client) {
  client->GetPeerName();
  g_DebugConsole->Output("Client Refused: %s\n", client->host);
  if (client->Write(reinterpret_cast<const uint8_t*>(kServerRefusal), kServerRefusalSize) < kServerRefusalSize)
    g_DebugConsole->Output("send error");
  client->Close();
  delete client;
}

void qnServer::RefuseMember(qnSocket* client) {
  g_DebugConsole->Output("Client Refused: %s\n", client->host);
  if (client->Write(reinterpret_cast<const uint8_t*>(kServerRefusal), kServerRefusalSize) < kServerRefusalSize)
    g_DebugConsole->Output("send error");
  DropClient(client);
}

void qnServer::AcceptClient(qnSocket* from) {
  const HostSocketHandle accepted = from->Accept();
  // A failed accept leaves nothing to serve, so it takes no slot.
  if (accepted == kHostInvalidSocket) return;
  auto* client = new qnSocket(accepted, kind, kSocketSizeLimitServer, true);
  client->server = this;
  client->raw = raw;
  client->acceptedAt = Timing_Time();
  if (debugger) {
    AcceptDebuggerClient(client);
    return;
  }
  if (clientCount >= clientLimit) {
    Refuse(client);
    return;
  }
  // A member of the set before its slot is listed: a refused add frees the client and lists no
  // slot whose socket the server would not know.
  bool added = false;
  try {
    added = clients->Add(client, true, false, false);
  } catch (...) {
    delete client;
    throw;
  }
  if (!added) {
    Refuse(client);
    return;
  }
  const int32_t slotId = AllocSocketSlot();
  if (slotId < 0) {
    clients->Remove(client);
    Refuse(client);
    return;
  }
  SocketSlot& slot = g_Network.slots[slotId];
  slot.socket = client;
  slot.owner = this;
  slot.server = nullptr;
  ++clientCount;
  client->id = static_cast<uint32_t>(slotId);
  client->GetPeerName();
  g_DebugConsole->Output("Client(%d) Connected: %s\n", slotId, client->host);
  client->port = listener->port;
  if (!raw && kind != eSocketType_ws) {
    client->state = kSocketStateHandshake;
    if (client->Write(reinterpret_cast<const uint8_t*>(kHandshakeGreeting), kHandshakeGreetingSize) <
        kHandshakeGreetingSize) {
      g_DebugConsole->Output("send error");
      DropClient(client);
      return;
    }
  }
  if (kind == eSocketType_ws) {
    client->state = kSocketStateUpgrade;
  } else if (raw) {
    client->state = kSocketStateConnected;
    Network_PostConnectEvent(id, slotId, client->port, static_cast<int32_t>(client->remotePort), client->host, true);
  }
}

int32_t qnServer::DebuggerLoggedIn(qnSocket** oldestPending, int32_t* pending) const {
  int32_t loggedIn = 0;
  *oldestPending = nullptr;
  *pending = 0;
  for (int32_t i = 0; i < clients->Count(); ++i) {
    qnSocket* member = clients->Get(i);
    if (member == listener || member == loopbackV6) continue;
    if (member->state == kSocketStateConnected) {
      ++loggedIn;
    } else if (member->state == kSocketStateHandshake) {
      ++*pending;
      if (*oldestPending == nullptr || member->acceptedAt < (*oldestPending)->acceptedAt) *oldestPending = member;
    }
  }
  return loggedIn;
}

// Only a tool that completed the login holds the tool's place: a connection that is still in it
// never turns away one that completes it. Those in the login are few, and the oldest gives way to
// a newer one, so that silent connections, however often they come back, cannot keep the tool out.
void qnServer::AcceptDebuggerClient(qnSocket* client) {
  qnSocket* oldest = nullptr;
  int32_t pending = 0;
  if (DebuggerLoggedIn(&oldest, &pending) >= clientLimit) {
    Refuse(client);
    return;
  }
  if (pending >= kServerDebuggerPendingLimit && oldest != nullptr) {
    g_DebugConsole->Output("Client(%d) Disconnected: %s (login not finished)\n", static_cast<int32_t>(oldest->id),
                           oldest->host);
    DropClient(oldest);
  }
  client->debuggerConnection = true;
  client->id = kDebuggerClientId;
  clients->Add(client, true, false, false);
  ++clientCount;
  client->GetPeerName();
  g_DebugConsole->Output("Client(%d) Connected: %s\n", static_cast<int32_t>(client->id), client->host);
  client->port = listener->port;
  client->state = kSocketStateHandshake;
  if (client->Write(reinterpret_cast<const uint8_t*>(kHandshakeGreeting), kHandshakeGreetingSize) <
      kHandshakeGreetingSize) {
    g_DebugConsole->Output("send error");
    DropClient(client);
  }
}

void qnServer::DropClient(qnSocket* client) {
  RemoveClient(client);
  if (client->debuggerConnection) {
    client->Close();
    client->state = kSocketStateClosed;
    delete client;
    return;
  }
  FreeSocket(client);
}

void qnServer::HandleMessage(qnSocket* client, const uint8_t* bytes, int32_t length, int32_t messageType) {
  if (client->state == kSocketStateUpgrade) {
    UpgradeWebSocket(client, bytes, length);
    return;
  }
  if (client->state == kSocketStateHandshake) {
    if (length >= kHandshakeAnswerSize && VLQ_ReadU32(bytes) == kHandshakeClientSig1 &&
        VLQ_ReadU32(bytes + 4) == kHandshakeClientSig2 && VLQ_ReadU32(bytes + 8) == kHandshakeAnswerSize) {
      if (client->debuggerConnection) {
        // Another connection finished its login first: one tool at a time.
        qnSocket* oldest = nullptr;
        int32_t pending = 0;
        if (DebuggerLoggedIn(&oldest, &pending) >= clientLimit) {
          RefuseMember(client);
          return;
        }
      }
      uint8_t confirm[kHandshakeConfirmSize];
      VLQ_WriteU32(confirm, kHandshakeServerSig1);
      VLQ_WriteU32(confirm + 4, kHandshakeServerSig2);
      VLQ_WriteU32(confirm + 8, kHandshakeConfirmSize);
      if (kind == eSocketType_ws) client->SendWebSocket(confirm, kHandshakeConfirmSize, false, false);
      else client->Write(confirm, kHandshakeConfirmSize);
      client->state = kSocketStateConnected;
      if (client->debuggerConnection) {
        if (debugHooks != nullptr && debugHooks->connected != nullptr) debugHooks->connected();
      } else {
        Network_PostConnectEvent(id, static_cast<int32_t>(client->id), client->port,
                                 static_cast<int32_t>(client->remotePort), client->host, true);
      }
    } else {
      g_DebugConsole->Output("ERROR: login failed\n");
      DropClient(client);
    }
    return;
  }
  if (client->debuggerConnection && client != listener) {
    // A debugger connection has no slot for a data event to name: only the tool's packets count.
    if (client->state == kSocketStateConnected && length >= 8 && VLQ_ReadU32(bytes) == kDebugPacketSignature &&
        VLQ_ReadU32(bytes + 4) == kDebugPacketHeaderWord && debugHooks != nullptr && debugHooks->packet != nullptr)
      debugHooks->packet(client, bytes, length);
    return;
  }
  const bool datagramListener = client == listener && SocketKind_IsDatagram(kind);
  if (client->state != kSocketStateConnected && !datagramListener) return;
  if (SocketKind_IsDatagram(kind) && length > 11 && VLQ_ReadU32(bytes) == kVLQSignature &&
      VLQ_ReadU32(bytes + 4) == kVLQHeaderSize) {
    const int32_t announced = static_cast<int32_t>(VLQ_ReadU32(bytes + 8));
    if (announced >= 0 && announced <= length - static_cast<int32_t>(kVLQHeaderSize)) {
      bytes += kVLQHeaderSize;
      length = announced;
    }
  }
  client->PostData(length, bytes, messageType);
}

// ---- WebSocket upgrade ---------------------------------------------------------------------------------------

void qnServer::UpgradeWebSocket(qnSocket* client, const uint8_t* bytes, int32_t length) {
  auto fail = [&](const char* reason) {
    g_DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->id, reason);
    DropClient(client);
  };
  if (length < 4 || memcmp(bytes, "GET", 3) != 0) {
    g_DebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->id, "first packet isn't a HTTP request");
    std::string dump = "Request data:";
    for (int32_t i = 0; i < length; ++i) {
      char piece[8];
      snprintf(piece, sizeof piece, bytes[i] > 31 ? " %c" : " %02x", bytes[i]);
      dump += piece;
    }
    g_DebugConsole->Output("%s\n", dump.c_str());
    DropClient(client);
    return;
  }
  // The request reaches here whole, with its blank line, unless it outgrew the limit first.
  if (Server_RequestEnd(bytes, length) < 0) return fail("request is too long");
  bool haveUpgrade = false, haveConnection = false, haveKey = false;
  std::string key;
  const char* p = reinterpret_cast<const char*>(bytes);
  const char* end = p + length;
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    const std::string line(p, lineEnd);
    p = lineEnd;
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
    const std::string value = line.substr(valueStart);
    // Header names and tokens are case-insensitive in HTTP; clients differ in how they spell them.
    if (strcasecmp(name.c_str(), "Upgrade") == 0) {
      if (strncasecmp(value.c_str(), "websocket", 9) != 0) return fail("'Upgrade' is not 'websocket'");
      haveUpgrade = true;
    } else if (strcasecmp(name.c_str(), "Connection") == 0) {
      if (!Server_HasToken(value, "Upgrade")) return fail("'Connection' does not contain 'Upgrade'");
      haveConnection = true;
    } else if (strcasecmp(name.c_str(), "Sec-WebSocket-Key") == 0) {
      key = value;
      haveKey = true;
    }
  }
  if (!haveKey) return fail("'Sec-WebSocket-Key' was not sent");
  if (!haveConnection) return fail("'Connection' was not sent");
  if (!haveUpgrade) return fail("'Upgrade' was not sent");
  char accept[29];
  WebSocket_AcceptKey(key.data(), key.size(), accept);
  const std::string response = std::string(
                                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                   "Upgrade\r\nSec-WebSocket-Accept: ") +
                               accept + "\r\n\r\n";
  client->Write(reinterpret_cast<const uint8_t*>(response.data()), static_cast<int32_t>(response.size()));
  g_DebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->id);
  if (raw) {
    client->state = kSocketStateConnected;
    Network_PostConnectEvent(id, static_cast<int32_t>(client->id), client->port,
                             static_cast<int32_t>(client->remotePort), client->host, true);
  } else {
    client->state = kSocketStateHandshake;
    client->SendWebSocket(reinterpret_cast<const uint8_t*>(kHandshakeGreeting), kHandshakeGreetingSize, false, false);
  }
}

// ---- WebSocket frames of a server's client ------------------------------------------------------------------

namespace {

// One frame's header as read from the wire; lengths are 64-bit, as the protocol allows.
struct WsFrameHeader {
  bool fin;
  uint8_t opcode;
  bool masked;
  int64_t headerSize;
  int64_t payloadLength;
  int64_t frameSize;
};

// False while the header is not all in hand.
bool Server_ReadFrameHeader(const uint8_t* p, int64_t available, WsFrameHeader* out) {
  if (available < 2) return false;
  out->fin = (p[0] & 0x80) != 0;
  out->opcode = p[0] & 0x0F;
  out->masked = (p[1] & 0x80) != 0;
  const uint8_t length7 = p[1] & 0x7F;
  const int64_t lengthBytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  out->headerSize = 2 + lengthBytes + (out->masked ? 4 : 0);
  if (available < out->headerSize) return false;
  uint64_t announced = lengthBytes == 0 ? length7 : Server_ReadBE(p + 2, static_cast<int>(lengthBytes));
  // The top bit of a 64-bit length is reserved; such a frame is over any limit.
  if (announced > (UINT64_MAX >> 1)) announced = UINT64_MAX >> 1;
  out->payloadLength = static_cast<int64_t>(announced);
  out->frameSize = out->payloadLength > INT64_MAX - out->headerSize ? INT64_MAX : out->headerSize + out->payloadLength;
  return true;
}

void Server_Unmask(uint8_t* frame, const WsFrameHeader& h) {
  if (!h.masked) return;
  uint8_t* body = frame + h.headerSize;
  const uint8_t* key = frame + h.headerSize - 4;
  for (int64_t i = 0; i < h.payloadLength; ++i) body[i] ^= key[i % 4];
}

void Server_ReportClose(qnSocket* client, const uint8_t* frame, const WsFrameHeader& h, int64_t available) {
  if (available < h.headerSize + 2) {
    g_DebugConsole->Output("Socket(%d): Connection closed, no error.\n", client->id);
    return;
  }
  const uint8_t* body = frame + h.headerSize;
  const uint8_t* key = frame + h.headerSize - 4;
  const int code = h.masked ? (((body[0] ^ key[0]) << 8) | (body[1] ^ key[1])) : ((body[0] << 8) | body[1]);
  g_DebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", client->id, code);
}

void Server_Pong(qnSocket* client, uint8_t* frame, const WsFrameHeader& h) {
  Server_Unmask(frame, h);
  const uint8_t* body = frame + h.headerSize;
  const size_t length = static_cast<size_t>(h.payloadLength);
  std::vector<uint8_t> pong(WebSocket_EncodeFrameOp(kWsOpPong, body, length, nullptr, nullptr, 0));
  WebSocket_EncodeFrameOp(kWsOpPong, body, length, nullptr, pong.data(), pong.size());
  client->Write(pong.data(), static_cast<int32_t>(pong.size()));
}

void Server_WarnTooBig(qnSocket* client, int64_t length) {
  g_DebugConsole->Output(
      "WARNING: Discarding %lld byte message on socket %d - use network_set_config() to increase message size "
      "limit\n",
      static_cast<long long>(length), client->id);
}

// Adds a fragment to the client's message; true when it completes one (in the assembly). A message
// assembled past the limit is refused as too big and its later fragments are thrown away.
bool Server_AssembleFragment(qnSocket* client, const WsFrameHeader& h, const uint8_t* body) {
  SocketMessageAssembly& assembly = client->messageAssembly;
  const int64_t offset = h.opcode == kWsOpContinuation ? assembly.length : 0;
  if (assembly.length < 0 || offset + h.payloadLength > client->sizeLimit) {
    if (assembly.length >= 0) {
      Server_WarnTooBig(client, offset + h.payloadLength);
      Server_SendClose(client, kWsCloseTooBig);
    }
    assembly.length = h.fin ? 0 : -1;
    return false;
  }
  if (static_cast<int64_t>(assembly.bytes.size()) < offset + h.payloadLength)
    assembly.bytes.resize(static_cast<size_t>(offset + h.payloadLength));
  if (h.payloadLength > 0) memcpy(assembly.bytes.data() + offset, body, static_cast<size_t>(h.payloadLength));
  assembly.length = static_cast<int32_t>(offset + h.payloadLength);
  return h.fin;
}

// Prepends what the last read left of an incomplete frame.
void Server_JoinFrameCarry(qnSocket* client, const uint8_t** start, const uint8_t** end) {
  if (client->frameCarry.length <= 0) return;
  SocketCarry& join = client->frameJoin;
  join.bytes.assign(client->frameCarry.bytes.begin(), client->frameCarry.bytes.begin() + client->frameCarry.length);
  join.bytes.insert(join.bytes.end(), *start, *end);
  client->frameCarry.length = 0;
  *start = join.bytes.data();
  *end = *start + join.bytes.size();
}

void Server_KeepFrameCarry(qnSocket* client, const uint8_t* start, const uint8_t* end) {
  const int64_t rest = end - start;
  if (rest <= 0) return;
  SocketCarry& carry = client->frameCarry;
  if (static_cast<int64_t>(carry.bytes.size()) < rest) carry.bytes.resize(static_cast<size_t>(rest));
  memcpy(carry.bytes.data(), start, static_cast<size_t>(rest));
  carry.length = static_cast<int32_t>(rest);
}

// The upgrade request of a client in state 4, gathered across reads up to its blank line: clients
// and proxies split a request anywhere. It is handed out whole, or at once as it stands when it
// cannot become an upgrade request (it does not begin with "GET", or has outgrown the limit), so
// that the upgrade refuses it. What follows the blank line stays for the frame reader.
bool Server_GatherUpgradeRequest(qnSocket* client, const uint8_t** start, const uint8_t** end,
                                 const uint8_t** message, int32_t* length) {
  if (*end == *start) return false;
  Server_JoinFrameCarry(client, start, end);
  const uint8_t* p = *start;
  const int64_t n = *end - *start;
  const int64_t requestEnd = Server_RequestEnd(p, n);
  const bool notGet = memcmp(p, "GET", static_cast<size_t>(std::min<int64_t>(n, 3))) != 0;
  if (requestEnd < 0 && !notGet && n < kWsUpgradeRequestLimit) {
    Server_KeepFrameCarry(client, *start, *end);
    *start = *end;
    return false;
  }
  const int64_t take = requestEnd >= 0 ? requestEnd : n;
  *message = p;
  *length = static_cast<int32_t>(take);
  *start = p + take;
  return true;
}

}  // namespace

bool qnServer::ExtractWebSocketFrame(qnSocket* client, const uint8_t** start, const uint8_t** end,
                                     const uint8_t** message, int32_t* length, bool* text) {
  if (client->frameSkip > 0) {
    const int64_t n = std::min<int64_t>(client->frameSkip, *end - *start);
    *start += n;
    client->frameSkip -= n;
  }
  if (client->state == kSocketStateUpgrade) return Server_GatherUpgradeRequest(client, start, end, message, length);
  Server_JoinFrameCarry(client, start, end);
  SocketMessageAssembly& assembly = client->messageAssembly;
  WsFrameHeader h;
  while (Server_ReadFrameHeader(*start, *end - *start, &h)) {
    uint8_t* p = const_cast<uint8_t*>(*start);
    const int64_t available = *end - *start;
    if (h.opcode == kWsOpClose) {
      Server_ReportClose(client, p, h, available);
      *start = *end;
      return false;
    }
    if (h.opcode == kWsOpPing || h.opcode == kWsOpPong) {
      if (h.frameSize > available) break;
      if (h.opcode == kWsOpPing) Server_Pong(client, p, h);
      *start += h.frameSize;
      continue;
    }
    if (h.opcode != kWsOpContinuation && h.opcode != kWsOpText && h.opcode != kWsOpBinary) {
      g_DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", client->id,
                             h.opcode, p[0], static_cast<int32_t>(available));
      *start = *end;
      return false;
    }
    if (h.payloadLength > client->sizeLimit) {
      Server_WarnTooBig(client, h.payloadLength);
      if (h.frameSize <= available) {
        *start += h.frameSize;
        continue;
      }
      client->frameSkip = h.frameSize - available;
      *start = *end;
      return false;
    }
    if (h.frameSize > available) break;
    Server_Unmask(p, h);
    const uint8_t* body = p + h.headerSize;
    if (h.opcode != kWsOpContinuation && assembly.length < 0) assembly.length = 0;
    if (h.opcode == kWsOpText) assembly.text = true;
    else if (h.opcode == kWsOpBinary) assembly.text = false;
    *start += h.frameSize;
    const bool fragment = !h.fin || h.opcode == kWsOpContinuation;
    if (fragment && !Server_AssembleFragment(client, h, body)) continue;
    *message = fragment ? assembly.bytes.data() : body;
    *length = fragment ? assembly.length : static_cast<int32_t>(h.payloadLength);
    *text = assembly.text;
    assembly.length = 0;
    return true;
  }
  Server_KeepFrameCarry(client, *start, *end);
  *start = *end;
  return false;
}
