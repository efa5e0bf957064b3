// qnServer: what network_create_server makes: a listening socket that accepts TCP or WebSocket
// clients (each in a slot of the socket table) and runs the server side of the handshake and the
// WebSocket upgrade, or for the datagram kinds one bound UDP socket whose datagrams are the
// server's own data. SocketSet is the set of sockets it waits on, over poll().
//
// Owns: the listener, the client set (not the clients: their slots own them) and the datagram
// receive buffer. A server in debugger mode listens on 127.0.0.1 and ::1 only, and owns its
// clients itself: they take no slot of the socket table, their packets go to the debugger's
// hooks, and no script event is posted for them.
// Does not: free slots itself except through FreeSocket, or read frames for the game's own
// WebSocket connections (the WebSocket client does).
// Threads: main thread under "SocketMutex".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/net/HostNet.h"

class qnSocket;

// What a server in debugger mode hands to the debugger link: the tool's connection once it has
// answered the handshake, its disconnection, and every complete debugger packet it sends.
struct qnServerDebugHooks {
  void (*connected)() = nullptr;
  void (*disconnected)() = nullptr;
  void (*packet)(qnSocket* client, const uint8_t* bytes, int32_t length) = nullptr;
};

constexpr int32_t kMaxServerClients = 1014;
constexpr int32_t kSocketSetCapacity = 1024;
constexpr int32_t kServerBacklog = 5;
constexpr int32_t kServerReceiveBuffer = 65536;
constexpr char kServerRefusal[] = "VL:BYE";
constexpr int32_t kServerRefusalSize = 6;
// Debugger mode: connections still in the login that are let in beside the tool; the oldest gives
// way to a newer one.
constexpr int32_t kServerDebuggerPendingLimit = 4;

// Which of a SocketSet's lists a query names.
enum SocketSetList : int32_t { kSocketSetRead = 0, kSocketSetWrite = 1, kSocketSetError = 2 };

class SocketSet {
 public:
  // False when the set is full.
  bool Add(qnSocket* socket, bool read, bool write, bool error);
  // False when the socket is not a member; the last member takes its place.
  bool Remove(qnSocket* socket);
  // Waits up to milliseconds (negative: without limit; 0 polls); the number of members ready, or
  // -1.
  int32_t Select(int32_t milliseconds);
  bool IsSet(int32_t index, SocketSetList list) const;
  qnSocket* Get(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(members_.size()); }

 private:
  struct Member {
    qnSocket* socket;
    int16_t wanted;
  };
  std::vector<Member> members_;
  std::vector<HostPollEntry> entries_;  // the poll working copy, one per member
  int32_t interest_[3] = {0, 0, 0};
};

class qnServer {
 public:
  explicit qnServer(bool raw);
  ~qnServer();
  qnServer(const qnServer&) = delete;
  qnServer& operator=(const qnServer&) = delete;

  int32_t Start(uint32_t kind, int32_t port, int32_t clientLimit, bool debugger);
  void SetId(int32_t id);
  void Poll();
  // Blocks up to milliseconds until a client or a listener has something to read (the traffic
  // stays for the next Poll). Only the thread that polls the server may wait on it.
  void WaitForTraffic(int32_t milliseconds);
  void HandleMessage(qnSocket* client, const uint8_t* bytes, int32_t length, int32_t messageType);
  bool RemoveClient(qnSocket* socket);
  // Whether the socket is one of the clients the server reads.
  bool HasClient(const qnSocket* socket) const;
  void Shutdown();
  // The WebSocket frame reader of a kind 6 server's client: one message per call, with its length
  // and text flag; *start moves behind what was used.
  bool ExtractWebSocketFrame(qnSocket* client, const uint8_t** start, const uint8_t** end, const uint8_t** message,
                             int32_t* length, bool* text);

  qnSocket* listener = nullptr;
  // Debugger mode: the second listener, on ::1 (the first takes 127.0.0.1); null otherwise or
  // when the machine has no IPv6 loopback.
  qnSocket* loopbackV6 = nullptr;
  const qnServerDebugHooks* debugHooks = nullptr;
  SocketSet* clients = nullptr;
  std::vector<uint8_t> receiveBuffer;
  int32_t id = -1;
  bool raw = false;
  bool debugger = false;
  uint32_t kind = 0;
  int32_t clientLimit = kMaxServerClients;
  int32_t clientCount = 0;
  // How long an accepted client may take to finish its login; 0 uses the network's connect
  // time-out.
  int32_t loginTimeoutMs = 0;

 private:
  void ProcessConnections();
  void PollDatagrams();
  void AcceptClient(qnSocket* from);
  void AcceptDebuggerClient(qnSocket* client);
  // Debugger mode: the clients that completed the login, and the oldest one still in it (null
  // when none is); *pending counts those in it.
  int32_t DebuggerLoggedIn(qnSocket** oldestPending, int32_t* pending) const;
  int32_t StartDebuggerLoopback(int32_t port);
  void ClientGone(qnSocket* client);
  void DropStaleLogins();
  void UpgradeWebSocket(qnSocket* client, const uint8_t* bytes, int32_t length);
  void DropClient(qnSocket* client);
  void Refuse(qnSocket* client);
  // Refuses a client that is already in the set, and drops it.
  void RefuseMember(qnSocket* client);
};

// Encodes one unmasked frame (FIN, opcode 1 text or 2 binary) into out; the size it needs. When
// capacity is smaller nothing is written.
size_t WebSocket_EncodeFrame(const uint8_t* payload, size_t length, bool text, uint8_t* out, size_t capacity);
// Encodes a frame of any opcode, masked with the key when one is given (clients mask).
size_t WebSocket_EncodeFrameOp(uint8_t opcode, const uint8_t* payload, size_t length, const uint8_t* maskKey,
                               uint8_t* out, size_t capacity);
// The Sec-WebSocket-Accept value of a key (28 characters and a zero).
void WebSocket_AcceptKey(const char* key, size_t keyLength, char out[29]);
