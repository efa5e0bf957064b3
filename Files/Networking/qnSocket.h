// qnSocket: one network endpoint of the runtime: an OS socket (or, for a WebSocket connection the
// game opens itself, a WebSocket client) with its buffers, connection state, the engine's
// three-step handshake and its 12-byte message framing.
//
// Owns: the handle, the receive, send and event buffers, the packet and frame carries, the
// WebSocket URL, client and sub-protocol, and the multicast groups joined.
// Does not: own its table slot (Network_Table does) or its server (qnServer does).
// Threads: main thread only, under "SocketMutex" when reached through the table. The WebSocket
// client's thread never touches the socket.
// Source files: qnSocket.cpp (connection, handshake, framing), qnSocket_Data.cpp (reading,
// delivery, sending), Winsock/qnSocketM.cpp (the operating-system side).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/net/HostNet.h"

class qnServer;
class WebSocketClient;
struct WebSocketURL;

// ---- Constants ------------------------------------------------------------------------------------

enum eSocketType : uint32_t {
  eSocketType_tcp = 0,
  eSocketType_udp = 1,
  eSocketType_bluetooth = 2,
  eSocketType_ws = 6,
  eSocketType_wss = 7,
};

constexpr uint32_t kSocketStateInitial = 0;
constexpr uint32_t kSocketStateHandshake = 1;    // accepted, waiting for the handshake answer
constexpr uint32_t kSocketStateConnected = 2;
constexpr uint32_t kSocketStateClosed = 3;
constexpr uint32_t kSocketStateUpgrade = 4;      // accepted by a WebSocket server, HTTP upgrade due

constexpr uint32_t kVLQSignature = 0xDEADC0DE;
constexpr uint32_t kVLQHeaderSize = 12;
constexpr uint32_t kDebugPacketSignature = 0xBE11C0DE;
constexpr uint32_t kDebugPacketHeaderWord = 44;

// The handshake: greeting (server), answer (client), confirmation (server).
constexpr char kHandshakeGreeting[] = "VL:Kestra-Connect";
constexpr int32_t kHandshakeGreetingSize = 18;   // the text with its terminating zero
constexpr int32_t kHandshakeAnswerSize = 16;
constexpr int32_t kHandshakeConfirmSize = 12;
constexpr uint32_t kHandshakeClientSig1 = 0xCAFEBABE;
constexpr uint32_t kHandshakeClientSig2 = 0xDEADB00B;
constexpr uint32_t kHandshakeServerSig1 = 0xDEAFBEAD;
constexpr uint32_t kHandshakeServerSig2 = 0xF00DBEEB;
constexpr uint32_t kHandshakeReserved = 0;

constexpr int32_t kSocketSizeLimitScript = 0x4000000;   // sockets that the built-ins create
constexpr int32_t kSocketSizeLimitServer = 0x400000;    // a server's listener and its clients
constexpr int32_t kSocketReceiveBufferScript = 65536;
constexpr int32_t kSocketReceiveBufferClient = 4096;
constexpr int32_t kSocketDefaultTimeoutMs = 120;
constexpr int32_t kSocketHostChars = 64;
constexpr int32_t kMessageTypeNone = -1;
constexpr int32_t kMessageTypeBinary = 1;
constexpr int32_t kMessageTypeText = 2;

inline bool SocketKind_IsStream(uint32_t kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
inline bool SocketKind_IsDatagram(uint32_t kind) { return kind == 1 || kind == 4 || kind == 5; }
inline bool SocketKind_IsWebSocket(uint32_t kind) { return kind == 6 || kind == 7; }

// ---- Types -----------------------------------------------------------------------------------------

// Bytes kept between reads: the start of an incomplete packet or frame.
struct SocketCarry {
  std::vector<uint8_t> bytes;
  int32_t length = 0;
};

// A WebSocket message being put together from fragments.
struct SocketMessageAssembly {
  std::vector<uint8_t> bytes;
  int32_t length = 0;
  bool text = false;
};

class qnSocket {
 public:
  qnSocket(uint32_t kind, int32_t sizeLimit);
  // An accepted handle; withBuffer gives it the 4096-byte receive buffer of accepted clients.
  qnSocket(HostSocketHandle handle, uint32_t kind, int32_t sizeLimit, bool withBuffer);
  ~qnSocket();
  qnSocket(const qnSocket&) = delete;
  qnSocket& operator=(const qnSocket&) = delete;

  void AllocReceiveBuffer(int32_t size);
  // Deletes the WebSocket client and frees the receive, event and assembly buffers and the
  // sub-protocol.
  void Release();

  // ---- Connection (qnSocket.cpp) ----
  // 0 when connected or (non-blocking) started, negative on failure.
  int32_t ConnectWrap(const char* address, int32_t port, bool handshake);
  // Moves a non-blocking connection, a WebSocket connection and the handshake on.
  void Poll();
  // 0 failed, 1 still running, 2 done.
  int32_t ProcessVLQHandshake();
  // 2 exactly that many bytes read, 1 not there yet, 0 a message of another size came.
  int32_t ReadExact(uint8_t* buffer, int32_t size);
  void GetPeerName();
  // The next complete message in [*start, *end); false when none (what is usable is kept).
  bool UnpackVLQ(const uint8_t** start, const uint8_t** end, const uint8_t** message, int32_t* length);
  void DeleteClient();

  // ---- Reading, delivery and sending (qnSocket_Data.cpp) ----
  bool ReceiveStream(qnServer* owner);
  void ReceiveDatagrams();
  void PostData(int32_t length, const uint8_t* message, int32_t messageType);
  // A socket that takes only part of a packet keeps the rest and sends it as the socket takes it,
  // before any later packet: the answer is the whole framed size, or -1 when the connection fails.
  int32_t SendPacket(const uint8_t* bytes, int32_t size);
  // Sends what earlier packets left, as far as the socket takes it now (the network pass calls it
  // every step); false when the connection failed, and what was left is dropped.
  bool SendPending();
  bool HasPendingSend() const { return pendingSendAt < pendingSend.size(); }
  int32_t SendTo(const char* host, int32_t port, const uint8_t* bytes, int32_t size, bool framed);
  int32_t SendWebSocket(const uint8_t* bytes, int32_t size, bool framed, bool text);

  // ---- Operating-system side (Winsock/qnSocketM.cpp) ----
  static int32_t Startup();
  int32_t Create();
  int32_t Connect(const char* host, int32_t port);
  int32_t CheckConnect();
  int32_t Bind(const HostAddress& address);
  int32_t Listen(int32_t backlog);
  HostSocketHandle Accept();
  void Close();
  int64_t Read(uint8_t* buffer, int32_t size, int32_t flags);
  int64_t Write(const uint8_t* bytes, int32_t size);
  int64_t ReceiveFrom(uint8_t* buffer, int32_t size, const char** senderText, int32_t* senderPort);
  int32_t SendToAddress(const char* host, int32_t port, const uint8_t* bytes, int32_t size);
  int32_t BytesAvailable();
  int32_t SetTimeouts(int32_t readMs, int32_t writeMs);
  int32_t SetLinger();
  int32_t SendBroadcast(int32_t port, const uint8_t* bytes, int32_t size);
  void SetMulticast(bool on);
  void SyncMulticastGroups(const std::set<uint32_t>& target);

  // ---- Fields ----
  HostSocketHandle handle = kHostInvalidSocket;
  uint32_t kind = 0;
  int32_t peerAddressLength = 0;
  HostAddress peerAddress{};
  uint32_t state = kSocketStateInitial;
  bool connecting = false;
  bool webSocketConnecting = false;
  bool handshakeWanted = false;
  bool handshakePending = false;
  bool reliable = false;
  bool raw = false;
  bool multicast = false;
  bool broadcastEnabled = false;
  bool debuggerConnection = false;
  int32_t handshakeStep = 0;
  int64_t handshakeStart = 0;
  int64_t connectStart = 0;
  std::vector<uint8_t> receiveBuffer;
  std::vector<uint8_t> sendBuffer;
  std::vector<uint8_t> pendingSend;  // framed bytes the socket has not taken yet, from pendingSendAt
  size_t pendingSendAt = 0;
  std::vector<uint8_t> eventBuffer;
  SocketCarry packetCarry;
  SocketCarry packetJoin;           // the carry joined with new bytes, read in place
  int64_t packetSkip = 0;
  SocketCarry frameCarry;
  SocketCarry frameJoin;
  int64_t frameSkip = 0;
  uint32_t id = 0;
  char host[kSocketHostChars] = {};
  int32_t port = 0;
  uint32_t remotePort = 0;
  int32_t receiveTimeout = kSocketDefaultTimeoutMs;
  int32_t sendTimeout = kSocketDefaultTimeoutMs;
  std::string* protocol = nullptr;  // owned; null when none was set
  int32_t sizeLimit = 0;
  WebSocketURL* url = nullptr;      // owned
  WebSocketClient* client = nullptr;  // owned
  qnServer* server = nullptr;
  SocketMessageAssembly messageAssembly;
  std::set<uint32_t> joinedInterfaces;
  int64_t acceptedAt = 0;           // when a server accepted it (microseconds), for its login time-out

 private:
  int32_t HandshakeStep1(int64_t now);
  int32_t HandshakeStep3(int64_t now);
  void ConnectFinished(bool ok);
  bool UnpackRawOrServer(const uint8_t** start, const uint8_t** end, const uint8_t** message, int32_t* length,
                         bool* handled);
  void Dispatch(qnServer* owner, const uint8_t* message, int32_t length, int32_t messageType);
};

// ---- Process-wide services of the socket layer --------------------------------------------------------

// Rebuilds the interface list when the system reported a change; true when it did.
bool Network_RefreshInterfaces();
const std::set<uint32_t>& Network_Interfaces();
// ResolveAddress: the address of a host, or false.
bool ResolveAddress(const char* host, HostAddress* out);
bool AddressToText(const HostAddress& address, char* buffer, int32_t size);
// The numeric text of the resolved host; empty when it does not resolve.
std::string ResolveToText(const char* host);
void PrintWSAError();
int32_t Network_ConnectionState();
// The little-endian words of a packet header.
uint32_t VLQ_ReadU32(const uint8_t* p);
void VLQ_WriteU32(uint8_t* p, uint32_t value);
// Prints "%08x :: ..." rows of the bytes to the debug console.
void Console_HexDump(const uint8_t* bytes, int32_t length);
