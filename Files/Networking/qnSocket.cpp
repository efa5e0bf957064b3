// qnSocket: construction, client connections with the engine handshake, and cutting received bytes
// into framed messages (see the header).
#include "Files/Networking/qnSocket.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/qnServer.h"
#include "Platform/Timing.h"

namespace {

constexpr int64_t kMicrosPerMilli = 1000;
constexpr int32_t kWebSocketWaitSliceMs = 50;
constexpr int32_t kSecurePort = 443;
constexpr int32_t kPlainPort = 80;

// The product is formed in 64 bits, since a time-out above 2,147,483 ms would overflow 32 bits
// once turned into microseconds, the unit Timing_Time is compared in.
int64_t Socket_ConnectTimeoutMicros() { return static_cast<int64_t>(g_Network.connectTimeoutMs) * kMicrosPerMilli; }

// Appends behind carry->length, not behind the vector's end: the vector only grows, so bytes past
// length are leftovers. With length 10 and 40 bytes of storage, adding 5 writes offsets 10 to 14
// and sets length to 15. Readers must therefore stop at length. A count of zero or less changes
// nothing.
void Socket_CarryAppend(SocketCarry* carry, const uint8_t* bytes, int64_t count) {
  if (count <= 0) return;
  const size_t need = static_cast<size_t>(carry->length) + static_cast<size_t>(count);
  if (carry->bytes.size() < need) carry->bytes.resize(need);
  memcpy(carry->bytes.data() + carry->length, bytes, static_cast<size_t>(count));
  carry->length = static_cast<int32_t>(need);
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------------

uint32_t VLQ_ReadU32(const uint8_t* p) {
  // Assembled byte by byte, least significant first, so neither the machine's byte order nor the
  // alignment of p matters: 10 01 00 00 (hex) reads as 0x110. The casts come before the shifts so
  // that a top byte of 0x80 or more never shifts into the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void VLQ_WriteU32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// ---- Construction ---------------------------------------------------------------------------------------

qnSocket::qnSocket(uint32_t socketKind, int32_t limit) : kind(socketKind), sizeLimit(limit) {}

qnSocket::qnSocket(HostSocketHandle accepted, uint32_t socketKind, int32_t limit, bool withBuffer)
    : handle(accepted), kind(socketKind), sizeLimit(limit) {
  if (withBuffer) AllocReceiveBuffer(kSocketReceiveBufferClient);
}

// Release keeps the handle and the URL, so both are dealt with here.
qnSocket::~qnSocket() {
  Release();
  Close();
  joinedInterfaces.clear();
  delete url;
  url = nullptr;
}

void qnSocket::AllocReceiveBuffer(int32_t size) { receiveBuffer.assign(static_cast<size_t>(size), 0); }

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
// messageAssembly.length has to drop to zero along with its bytes, or it would count bytes that
// are gone.
void qnSocket::Release() {
  DeleteClient();
  std::vector<uint8_t>().swap(receiveBuffer);
  std::vector<uint8_t>().swap(eventBuffer);
  std::vector<uint8_t>().swap(messageAssembly.bytes);
  messageAssembly.length = 0;
  delete protocol;
  protocol = nullptr;
}

// The pointer must end up null: Poll, ReadExact and HandshakeStep1 test it to decide whether a
// WebSocket client exists. Calling this without a client does no harm.
void qnSocket::DeleteClient() {
  delete client;
  client = nullptr;
}

// ---- Connection --------------------------------------------------------------------------------------------

int32_t qnSocket::ConnectWrap(const char* address, int32_t targetPort, bool handshake) {
  // Returns 0 on success and a negative value on failure. With asyncConnect on, 0 means only that
  // the attempt has started; Poll carries it on and reports the outcome.
  if (address == nullptr) address = "";
  const bool webSocket = SocketKind_IsWebSocket(kind);
  if (webSocket) {
    auto* parsed = new WebSocketURL;
    std::string error;
    // Parsed into a separate object, so a bad address leaves the socket's previous URL in place.
    // The socket takes ownership only after success.
    if (!WebSocket_ParseURL(address, kind == eSocketType_wss, parsed, &error)) {
      delete parsed;
      g_DebugConsole->Output("Unable to parse WebSocket URL '%s'\n", address);
      return -1;
    }
    delete url;
    url = parsed;
    if (protocol != nullptr) {
      for (const char c : *protocol) {
        // The cast keeps bytes of 0x80 and above from counting as negative where char is signed,
        // which would make them look like control characters. A carriage return (0x0D) is refused,
        // 0xE9 passes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          // It would be written into the upgrade request's header lines.
          g_DebugConsole->Output("Socket(%d): Invalid WebSocket sub-protocol\n", id);
          return -1;
        }
      }
    }
    if (kind == eSocketType_wss && url->secure == 0) {
      g_DebugConsole->Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n",
                             address);
      url->secure = 1;
      // Only port 80 is moved: 80 becomes 443, while 8080 stays 8080.
      if (url->port == kPlainPort) url->port = kSecurePort;
    }
    // Applied after the switch to the secure port, so a port given by the caller wins over both
    // the URL's port and that switch. Zero means to use the URL's.
    if (targetPort != 0) url->port = static_cast<uint16_t>(targetPort);
    snprintf(host, sizeof host, "%s", url->host.c_str());
    port = url->port;
  }
  handshakeWanted = handshake;
  // The start of the connect time-out, both for the waiting loop below and for Poll, so it is set
  // before either kind of connection begins.
  connectStart = Timing_Time();
  if (webSocket) {
    DeleteClient();
    client = new StreamWebSocketClient(static_cast<int32_t>(id), *url, protocol, sizeLimit, g_Network.connectTimeoutMs);
    webSocketConnecting = true;
  } else {
    int32_t r = Connect(address, targetPort);
    if (r != 0) {
      // Callers get failure as a negative number only: a positive code becomes -1, a negative one
      // is passed on unchanged.
      if (r > 0) r = -1;
      g_DebugConsole->Output("Socket ConnectWrap failed error:%d\n", r);
      return r;
    }
  }
  if (g_Network.asyncConnect) {
    g_DebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                           handshake ? 1 : 0, id);
    return 0;
  }
  if (webSocket) {
    g_DebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", id, host);
    int32_t status = kWebSocketPending;
    // Waits in short slices so that the servers are still polled while this call blocks. If time
    // runs out the status is still pending, which the check below treats as a failure like any
    // other.
    while (Timing_Time() - connectStart <= Socket_ConnectTimeoutMicros()) {
      status = client->WaitForConnection(kWebSocketWaitSliceMs);
      Network_PollServers();
      if (status != kWebSocketPending) break;
    }
    // Cleared by hand because Poll would otherwise take up the finished connection again and post
    // a result for it.
    webSocketConnecting = false;
    if (status != kWebSocketConnected) {
      DeleteClient();
      return -1;
    }
  }
  if (handshakeWanted) {
    handshakeStep = 0;
    int32_t r;
    while ((r = ProcessVLQHandshake()) == 1) Network_PollServers();
    if (r == 0) {
      DeleteClient();
      webSocketConnecting = false;
      Close();
      return -1;
    }
  }
  g_DebugConsole->Output("Socket(%d): Synchronous connection completed\n", id);
  return 0;
}

// Reports an outcome reached in Poll. The synchronous path of ConnectWrap answers through its
// return value instead.
void qnSocket::ConnectFinished(bool ok) { Network_PostConnectResult(static_cast<int32_t>(id), ok); }

// Moves an asynchronous connection through its stages: transport connect or WebSocket connect,
// then the handshake if one is wanted. The stages are tested in that order, so one call can finish
// a connect and start the handshake. The result is posted once, when the last stage ends or one of
// them fails.
void qnSocket::Poll() {
  const int64_t now = Timing_Time();
  const bool inTime = now - connectStart <= Socket_ConnectTimeoutMicros();
  if (connecting) {
    // Zero is still pending, negative is failed, positive is connected. The time-out is looked at
    // only while pending, so a connect that completes late still counts.
    int32_t done = CheckConnect();
    if (done == 0) {
      if (inTime) return;
      g_DebugConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", id,
                             static_cast<long long>(connectStart), static_cast<long long>(now));
      done = -1;
    }
    connecting = false;
    if (done < 0) {
      Close();
      ConnectFinished(false);
      return;
    }
    if (handshakeWanted) {
      handshakeStep = 0;
      handshakePending = true;
    } else {
      ConnectFinished(true);
    }
  }
  if (webSocketConnecting && client != nullptr) {
    const int32_t status = client->GetStatus();
    // While the status is pending and time remains, none of the branches applies and the next Poll
    // looks again.
    if (status == kWebSocketPending && !inTime) {
      g_DebugConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", id,
                             static_cast<long long>(connectStart), static_cast<long long>(now));
      DeleteClient();
      webSocketConnecting = false;
      ConnectFinished(false);
    } else if (status == kWebSocketConnected) {
      webSocketConnecting = false;
      if (handshakeWanted) {
        handshakeStep = 0;
        handshakePending = true;
      } else {
        ConnectFinished(true);
      }
    } else if (status == kWebSocketFailed) {
      DeleteClient();
      webSocketConnecting = false;
      ConnectFinished(false);
    }
  }
  if (handshakePending) {
    // Right after a connect this call only runs step 0, which starts the clock; the greeting is
    // read from the next Poll on. A result of 1 leaves handshakePending set.
    const int32_t r = ProcessVLQHandshake();
    if (r == 0) {
      DeleteClient();
      webSocketConnecting = false;
      Close();
      handshakePending = false;
      ConnectFinished(false);
    } else if (r == 2) {
      handshakePending = false;
      ConnectFinished(true);
    }
  }
}

// Advances the handshake by at most one step without waiting: 0 is failure, 1 is call again, 2 is
// done. handshakeStep goes 0, 1, 3. Whoever starts a handshake must set it to 0 first, or an
// earlier attempt's step would be resumed.
int32_t qnSocket::ProcessVLQHandshake() {
  const int64_t now = Timing_Time();
  switch (handshakeStep) {
    case 0:
      handshakeStart = now;
      if (!handshakeWanted) {
        g_DebugConsole->Output("ProcessVLQHandshake shouldn't happen %d\n", id);
        return 2;
      }
      g_DebugConsole->Output("Starting VLQ handshake for socket(%d) at t=%lld\n", id, static_cast<long long>(now));
      handshakeStep = 1;
      return 1;
    case 1:
      return HandshakeStep1(now);
    default:
      return HandshakeStep3(now);
  }
}

// Waits for the server's greeting and answers it with four 32-bit words. A WebSocket message of
// the wrong size fails at once, just like wrong content.
int32_t qnSocket::HandshakeStep1(int64_t now) {
  uint8_t greeting[kHandshakeGreetingSize];
  const int32_t r = ReadExact(greeting, kHandshakeGreetingSize);
  if (r == 0 || (r == 2 && memcmp(greeting, kHandshakeGreeting, kHandshakeGreetingSize) != 0)) {
    g_DebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", id);
    return 0;
  }
  if (r == 2) {
    uint8_t answer[kHandshakeAnswerSize];
    VLQ_WriteU32(answer, kHandshakeClientSig1);
    VLQ_WriteU32(answer + 4, kHandshakeClientSig2);
    VLQ_WriteU32(answer + 8, kHandshakeAnswerSize);
    VLQ_WriteU32(answer + 12, kHandshakeReserved);
    // The answer has to take the route that fits the connection: through the WebSocket client, as
    // a WebSocket frame from a server's side, or as plain bytes.
    if (client != nullptr) client->Send(answer, kHandshakeAnswerSize, false);
    else if (server != nullptr && SocketKind_IsWebSocket(kind)) SendWebSocket(answer, kHandshakeAnswerSize, false, false);
    else Write(answer, kHandshakeAnswerSize);
    g_DebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", id);
    // Gives step 3 a full time-out of its own. The check below then compares the older now with
    // this newer start, so the difference is zero or negative and does not time out.
    handshakeStart = Timing_Time();
    handshakeStep = 3;
  }
  if ((now - handshakeStart) / kMicrosPerMilli > g_Network.connectTimeoutMs) {
    g_DebugConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", id,
                           static_cast<long long>(handshakeStart), static_cast<long long>(now));
    return 0;
  }
  return 1;
}

// Waits for the server's confirmation, whose first three words must match both signatures and the
// size. The time-out counts only while nothing complete has come: a confirmation already received
// is judged by its content.
int32_t qnSocket::HandshakeStep3(int64_t now) {
  uint8_t confirm[kHandshakeConfirmSize];
  const int32_t r = ReadExact(confirm, kHandshakeConfirmSize);
  if (r == 2) {
    const uint32_t sig1 = VLQ_ReadU32(confirm), sig2 = VLQ_ReadU32(confirm + 4), size = VLQ_ReadU32(confirm + 8);
    if (sig1 == kHandshakeServerSig1 && sig2 == kHandshakeServerSig2 && size == kHandshakeConfirmSize) {
      g_DebugConsole->Output("ProcessVLQHandshakeData2 returning true %d\n", id);
      g_DebugConsole->Output("Socket(%d): Handshake completed.\n", id);
      return 2;
    }
    g_DebugConsole->Output("ProcessVLQHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", static_cast<int32_t>(sig1),
                           static_cast<int32_t>(sig2), static_cast<int32_t>(size));
    g_DebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
    return 0;
  }
  if (r == 0) {
    g_DebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", id);
    return 0;
  }
  if ((now - handshakeStart) / kMicrosPerMilli > g_Network.connectTimeoutMs) {
    g_DebugConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", id,
                           static_cast<long long>(handshakeStart), static_cast<long long>(now));
    return 0;
  }
  return 1;
}

// Returns 2 with the buffer filled, 1 when the data is not there yet, 0 on failure. Asked for 12
// bytes with 8 waiting, a plain socket returns 1 without reading, so a later call gets all 12. A
// WebSocket message is a unit, so one of 8 bytes returns 0.
int32_t qnSocket::ReadExact(uint8_t* buffer, int32_t size) {
  if (SocketKind_IsWebSocket(kind) && client != nullptr) {
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    bool text = false;
    if (!client->Receive(&bytes, &length, &text)) return 1;
    if (length != size) return 0;
    memcpy(buffer, bytes, static_cast<size_t>(size));
    return 2;
  }
  if (BytesAvailable() < size) return 1;
  return Read(buffer, size, 0) == size ? 2 : 0;
}

void qnSocket::GetPeerName() {
  HostAddress peer;
  // On failure host and remotePort keep their earlier values.
  if (!HostNet_PeerName(handle, &peer)) return;
  AddressToText(peer, host, sizeof host);
  remotePort = HostNet_Port(peer);
}

// ---- Framing ------------------------------------------------------------------------------------------------

bool qnSocket::UnpackRawOrServer(const uint8_t** start, const uint8_t** end, const uint8_t** message,
                                 int32_t* length, bool* handled) {
  // Takes the cases that have no packet header. *handled tells the caller what false means: when
  // set, there is no message for now; when left as it was, normal framing should go on. The caller
  // must start it at false.
  const int64_t available = *end - *start;
  if (server != nullptr && (state == kSocketStateUpgrade || state == kSocketStateHandshake)) {
    *handled = true;
    // A partial handshake answer is kept in packetCarry, and UnpackVLQ puts it in front of the
    // next bytes received.
    if (state == kSocketStateHandshake && available < kHandshakeAnswerSize) {
      Socket_CarryAppend(&packetCarry, *start, available);
      *start = *end;
      return false;
    }
    // An upgrade request is handed over as received, but a handshake answer is cut to its exact
    // size: packets that arrived right behind it stay at *start for the next call.
    const int64_t take = state == kSocketStateUpgrade ? available : kHandshakeAnswerSize;
    if (take <= 0) return false;
    *message = *start;
    *length = static_cast<int32_t>(take);
    *start += take;
    return true;
  }
  // A raw stream has no message boundaries, so whatever has arrived is one message.
  if (raw && SocketKind_IsStream(kind)) {
    *handled = true;
    if (available <= 0) return false;
    *message = *start;
    *length = static_cast<int32_t>(available);
    *start = *end;
    return true;
  }
  return false;
}

// Cuts one message per call from [*start, *end) and moves *start behind it. *message points into
// the caller's bytes or into packetJoin, so it must be used before either is refilled. On a
// stream, false means the input is used up, with any incomplete packet saved for later.
bool qnSocket::UnpackVLQ(const uint8_t** start, const uint8_t** end, const uint8_t** message, int32_t* length) {
  // Drops the remainder of an oversized message first, before its bytes could be taken for a
  // header. With 3500 left to skip, a read of 2000 vanishes whole and leaves 1500.
  if (packetSkip > 0) {
    const int64_t n = std::min<int64_t>(packetSkip, *end - *start);
    *start += n;
    packetSkip -= n;
  }
  // Joins the saved bytes and the new ones in a second buffer and points the caller's range at it.
  // packetCarry must stay separate, because the tail of packetJoin may be copied back into it
  // below. Its length is cleared so the next call doesn't join the same bytes again.
  if (packetCarry.length > 0) {
    packetJoin.bytes.assign(packetCarry.bytes.begin(), packetCarry.bytes.begin() + packetCarry.length);
    packetJoin.bytes.insert(packetJoin.bytes.end(), *start, *end);
    packetCarry.length = 0;
    *start = packetJoin.bytes.data();
    *end = *start + packetJoin.bytes.size();
  }
  bool handled = false;
  if (UnpackRawOrServer(start, end, message, length, &handled)) return true;
  if (handled) return false;
  const bool stream = SocketKind_IsStream(kind);
  while (*end - *start >= static_cast<int64_t>(kVLQHeaderSize)) {
    const uint8_t* p = *start;
    const int64_t available = *end - p;
    const uint32_t signature = VLQ_ReadU32(p), second = VLQ_ReadU32(p + 4);
    // Sizes of 2^31 and up turn negative here and fail both header checks below.
    const int32_t announced = static_cast<int32_t>(VLQ_ReadU32(p + 8));
    int64_t total, offset;
    if (signature == kVLQSignature && second == kVLQHeaderSize && announced >= 0) {
      // Kept in 64 bits, as the header size added to an announced size near the 32-bit limit would
      // overflow.
      total = static_cast<int64_t>(kVLQHeaderSize) + announced;
      offset = kVLQHeaderSize;
    } else if (signature == kDebugPacketSignature && second == kDebugPacketHeaderWord &&
               announced >= static_cast<int32_t>(kVLQHeaderSize)) {
      // The total counts the header; one announcing less than its own header would never move on.
      total = announced;
      // Debugger packets are passed on with their header, whereas the other kind has it stripped.
      offset = 0;
    } else {
      // A datagram without a known header goes to the tail below and is delivered as it is. In a
      // stream the next packet's start can't be found, so everything in hand is dropped.
      if (!stream) break;
      g_DebugConsole->Output(
          "WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", id);
      *start = *end;
      return false;
    }
    // The announced size is compared, so a message of exactly sizeLimit bytes passes. For a
    // debugger packet that size includes the header.
    if (announced > sizeLimit) {
      g_DebugConsole->Output(
          "WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size "
          "limit\n",
          announced, id);
      if (total <= available) {
        *start += total;
        // The message was here in full, so the search goes on behind it, and one call may drop
        // several before it returns a good one.
        continue;
      }
      // A datagram never continues in the next one: only a stream skips the rest later.
      if (stream) packetSkip = total - available;
      *start = *end;
      return false;
    }
    // An incomplete packet: a stream saves it from its header on, so the whole packet is parsed
    // again once more bytes arrive.
    if (total > available) break;
    *message = p + offset;
    *length = static_cast<int32_t>(total - offset);
    *start += total;
    return true;
  }
  const int64_t rest = *end - *start;
  // What is left of a datagram is delivered unframed, even when nothing is left: the result is
  // then true with length 0.
  if (!stream) {
    *message = *start;
    *length = static_cast<int32_t>(rest);
    *start = *end;
    return true;
  }
  // Copied because the caller's range may be reused before the rest arrives.
  Socket_CarryAppend(&packetCarry, *start, rest);
  *start = *end;
  return false;
}
