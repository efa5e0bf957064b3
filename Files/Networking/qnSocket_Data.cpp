// qnSocket_Data: the data paths of qnSocket: reading streams and datagrams (or the messages the
// WebSocket client collected), cutting them into messages, handing each to the socket's server or
// posting it to scripts as a data event, and the three ways of sending.
//
// Buffers grow and stay grown. Reads ask how many bytes are waiting first and never block, also
// on a handle that a blocking connect left in blocking mode.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Run/CommandLine.h"
#include "host/net/HostNet.h"

namespace {

// Bytes that arrive land in receiveBuffer, UnpackVLQ cuts them into messages, and these go through
// Dispatch to a server or through PostData to scripts. ReceiveStream serves connected sockets and
// the messages a WebSocket client collected; ReceiveDatagrams posts straight to scripts. The
// senders put the 12-byte packet header before the payload, SendTo and SendWebSocket only when
// asked. They share sendBuffer as scratch space, so its contents last until the next send.
// SendPacket moves what the socket did not take to pendingSend, which SendPending has to drain
// before newer bytes go out, or the stream would lose its order.
constexpr int32_t kStreamGrowSlack = 16384;
constexpr int32_t kDatagramGrowStep = 32768;
constexpr int32_t kHexDumpRow = 16;

}  // namespace

// A full row takes 12 characters of offset, 48 of hex, a tab, 32 of text and the terminating zero:
// 94, which fits the 100 of the line buffer. Twenty bytes give the rows 00000000 and 00000010, the
// second with 4 bytes; a short row is not padded, so its text starts further left.
void Console_HexDump(const uint8_t* bytes, int32_t length) {
  for (int32_t row = 0; row < length; row += kHexDumpRow) {
    const int32_t n = std::min(kHexDumpRow, length - row);
    char line[16 + kHexDumpRow * 3 + 2 + kHexDumpRow * 2 + 2];
    int used = snprintf(line, sizeof line, "%08x :: ", row);
    for (int32_t i = 0; i < n; ++i) used += snprintf(line + used, sizeof line - used, " %02x", bytes[row + i]);
    used += snprintf(line + used, sizeof line - used, "\t");
    for (int32_t i = 0; i < n; ++i) {
      // The byte stays unsigned because isalnum is undefined for negative values other than EOF.
      const uint8_t c = bytes[row + i];
      used += snprintf(line + used, sizeof line - used, " %c", isalnum(c) ? static_cast<char>(c) : '.');
    }
    g_DebugConsole->Output("%s\n", line);
  }
}

// ---- Receiving --------------------------------------------------------------------------------------

void qnSocket::Dispatch(qnServer* owner, const uint8_t* message, int32_t length, int32_t messageType) {
  // HandleMessage may free this socket, so no member may be touched after it returns;
  // ReceiveStream checks for that before it goes on.
  if (owner != nullptr) owner->HandleMessage(this, message, length, messageType);
  else PostData(length, message, messageType);
}

// True means that bytes or a WebSocket message were taken, even if no complete packet came out of
// them. With an owner, the socket may already be freed when this returns true.
bool qnSocket::ReceiveStream(qnServer* owner) {
  if (SocketKind_IsWebSocket(kind) && server == nullptr) {
    if (client == nullptr) return false;
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    bool text = false;
    bool any = false;
    // The client is tested again on each turn, in case it went away while the previous message was
    // handled.
    while (client != nullptr && client->Receive(&bytes, &length, &text)) {
      any = true;
      const uint8_t* start = bytes;
      const uint8_t* end = bytes + length;
      const uint8_t* message = nullptr;
      int32_t messageLength = 0;
      if (UnpackVLQ(&start, &end, &message, &messageLength))
        Dispatch(owner, message, messageLength, text ? kMessageTypeText : kMessageTypeBinary);
      else
        g_DebugConsole->Output("Got a WebSocket message, but UnpackVLQ() didn't like it, dropping!\n");
    }
    return any;
  }
  // The count is taken once and bounds the reads below: bytes that arrive meanwhile wait for the
  // next call, and Read is not asked for more than was waiting, which would block on a blocking
  // handle.
  const int32_t waiting = BytesAvailable();
  if (waiting <= 0 || receiveBuffer.empty()) return false;
  int32_t used = 0;
  while (used < waiting) {
    const int32_t room = static_cast<int32_t>(receiveBuffer.size()) - used;
    // With a buffer of 4096 bytes and 10000 waiting, 5904 are lacking, so it grows to 4096 + 5904
    // + 16384 = 26384. The slack spares a new allocation when the next burst is a little larger.
    if (waiting - used > room) receiveBuffer.resize(receiveBuffer.size() + (waiting - used - room) + kStreamGrowSlack);
    const int64_t r = Read(receiveBuffer.data() + used, waiting - used, 0);
    // A close or an error midway ends the reading, but the bytes already read are still cut into
    // messages.
    if (r <= 0) break;
    used += static_cast<int32_t>(r);
  }
  if (used == 0) return false;
  // A server may free this socket while it handles a message (a failed login or upgrade); the
  // socket's id tells whether its slot still holds it.
  // A debugger connection has no slot: its server's client set tells instead.
  const int32_t myId = static_cast<int32_t>(id);
  const bool ownedByServer = debuggerConnection;
  auto stillHere = [this, owner, myId, ownedByServer]() {
    if (owner == nullptr) return true;
    if (ownedByServer) return owner->HasClient(this);
    SocketSlot* slot = Network_Slot(myId);
    return slot != nullptr && slot->socket == this;
  };
  const uint8_t* start = receiveBuffer.data();
  const uint8_t* end = start + used;
  if (owner != nullptr && kind == eSocketType_ws) {
    const uint8_t* frame = nullptr;
    int32_t frameLength = 0;
    bool text = false;
    while (owner->ExtractWebSocketFrame(this, &start, &end, &frame, &frameLength, &text)) {
      const uint8_t* mStart = frame;
      const uint8_t* mEnd = frame + frameLength;
      const uint8_t* message = nullptr;
      int32_t length = 0;
      // One frame can hold several packets, so it is drained before the next frame is extracted.
      while (UnpackVLQ(&mStart, &mEnd, &message, &length)) {
        Dispatch(owner, message, length, text ? kMessageTypeText : kMessageTypeBinary);
        // Once the socket is freed, start and end point into a buffer that went with it, so the
        // loop has to be left at once.
        if (!stillHere()) return true;
      }
      if (!stillHere()) return true;
    }
    return true;
  }
  const uint8_t* message = nullptr;
  int32_t length = 0;
  while (UnpackVLQ(&start, &end, &message, &length)) {
    Dispatch(owner, message, length, kMessageTypeNone);
    if (!stillHere()) return true;
  }
  return true;
}

void qnSocket::ReceiveDatagrams() {
  if (receiveBuffer.empty()) return;
  while (HostNet_DatagramWaiting(handle)) {
    const int32_t waiting = BytesAvailable();
    // Grows by one fixed step a pass: 65536 bytes with 70000 waiting become 98304.
    if (waiting > static_cast<int32_t>(receiveBuffer.size())) receiveBuffer.resize(receiveBuffer.size() + kDatagramGrowStep);
    const char* sender = nullptr;
    int32_t senderPort = 0;
    const int64_t r = ReceiveFrom(receiveBuffer.data(), static_cast<int32_t>(receiveBuffer.size()), &sender, &senderPort);
    if (r < 0) break;
    // At most 63 characters are copied, which with the terminating zero fills the 64 of host. Host
    // and port are set before PostData, so they name this datagram's sender when its event is
    // posted.
    snprintf(host, sizeof host, "%.63s", sender != nullptr ? sender : "");
    port = senderPort;
    const uint8_t* start = receiveBuffer.data();
    int32_t length = static_cast<int32_t>(r);
    if (reliable) {
      // Rely_Incoming can move start and change length, which is why end is computed after it.
      // When it answers false the datagram goes no further, and the loop takes the next one.
      if (!Rely_Incoming(static_cast<int32_t>(id), start, length, host, senderPort, &start, &length)) continue;
    }
    const uint8_t* end = start + length;
    const uint8_t* message = nullptr;
    int32_t messageLength = 0;
    if (UnpackVLQ(&start, &end, &message, &messageLength)) PostData(messageLength, message, kMessageTypeNone);
    else g_DebugConsole->Output("Got a UDP packet, but UnpackVLQ() didn't like it, dropping!\n");
  }
}

void qnSocket::PostData(int32_t length, const uint8_t* message, int32_t messageType) {
  if (g_CommandLine.networkDebug) {
    g_DebugConsole->Output("RCV : ");
    Console_HexDump(message, length);
  }
  if (static_cast<int32_t>(eventBuffer.size()) < length) eventBuffer.resize(static_cast<size_t>(length));
  if (length > 0) memcpy(eventBuffer.data(), message, static_cast<size_t>(length));
  // The script gets its own buffer, since receiveBuffer is overwritten by later reads. An empty
  // message still makes a buffer and an event, with nothing copied.
  const int32_t buffer = CreateBuffer(length, eBuffer_Fixed, 1);
  IBuffer* made = GetBuffer(buffer);
  if (made != nullptr && length > 0) {
    memcpy(made->data, message, static_cast<size_t>(std::min(length, made->size)));
    made->used = std::min(length, made->size);
  }
  Network_PostData(static_cast<int32_t>(id), buffer, length, messageType);
}

// ---- Sending ----------------------------------------------------------------------------------------------

int32_t qnSocket::SendPacket(const uint8_t* bytes, int32_t size) {
  if (g_CommandLine.networkDebug) {
    g_DebugConsole->Output("WRI : ");
    Console_HexDump(bytes, size);
  }
  // A payload of 5 bytes makes a packet of 17. Later steps use total and not sendBuffer.size(),
  // because the buffer may be longer and end in bytes of an earlier packet.
  const size_t total = static_cast<size_t>(size) + kVLQHeaderSize;
  if (sendBuffer.size() < total) sendBuffer.resize(total);
  VLQ_WriteU32(sendBuffer.data(), kVLQSignature);
  VLQ_WriteU32(sendBuffer.data() + 4, kVLQHeaderSize);
  VLQ_WriteU32(sendBuffer.data() + 8, static_cast<uint32_t>(size));
  if (size > 0) memcpy(sendBuffer.data() + kVLQHeaderSize, bytes, static_cast<size_t>(size));
  if (!SendPending()) return -1;
  // Older bytes are still waiting, so the whole packet queues behind them; writing it now would
  // put it into the middle of an earlier packet.
  if (HasPendingSend()) {
    pendingSend.insert(pendingSend.end(), sendBuffer.begin(), sendBuffer.begin() + static_cast<ptrdiff_t>(total));
    return static_cast<int32_t>(total);
  }
  const int64_t written = Write(sendBuffer.data(), static_cast<int32_t>(total));
  // A socket that would block has taken nothing, which is no failure: the whole packet then
  // becomes the pending rest.
  if (written < 0 && HostNet_LastError() != WSAEWOULDBLOCK) return -1;
  const size_t taken = written < 0 ? 0 : static_cast<size_t>(written);
  if (taken < total) {
    // A socket that does not block took only part: the rest goes as it takes more.
    pendingSend.assign(sendBuffer.begin() + static_cast<ptrdiff_t>(taken), sendBuffer.begin() + static_cast<ptrdiff_t>(total));
    pendingSendAt = 0;
  }
  return static_cast<int32_t>(total);
}

bool qnSocket::SendPending() {
  while (HasPendingSend()) {
    // Write takes a 32-bit size, so a larger rest goes out in several rounds.
    const size_t rest = std::min<size_t>(pendingSend.size() - pendingSendAt, static_cast<size_t>(INT32_MAX));
    const int64_t written = Write(pendingSend.data() + pendingSendAt, static_cast<int32_t>(rest));
    if (written > 0) {
      pendingSendAt += static_cast<size_t>(written);
      continue;
    }
    // The socket is full but alive: the rest stays, from pendingSendAt on, for the next call. A
    // write of 0 bytes does not count as this and ends below as a failure.
    if (written < 0 && HostNet_LastError() == WSAEWOULDBLOCK) return true;
    // The connection is gone: its reading side reports it; nothing more can be sent on it.
    std::vector<uint8_t>().swap(pendingSend);
    pendingSendAt = 0;
    return false;
  }
  if (!pendingSend.empty()) {
    // Swapping with an empty vector gives the memory back, which clear() would not do, so one
    // large backlog does not stay allocated.
    std::vector<uint8_t>().swap(pendingSend);
    pendingSendAt = 0;
  }
  return true;
}

int32_t qnSocket::SendTo(const char* target, int32_t targetPort, const uint8_t* bytes, int32_t size, bool framed) {
  const int32_t header = framed ? static_cast<int32_t>(kVLQHeaderSize) : 0;
  const int32_t length = size + header;
  if (static_cast<int32_t>(sendBuffer.size()) < length) sendBuffer.resize(static_cast<size_t>(length));
  if (framed) {
    VLQ_WriteU32(sendBuffer.data(), kVLQSignature);
    VLQ_WriteU32(sendBuffer.data() + 4, kVLQHeaderSize);
    VLQ_WriteU32(sendBuffer.data() + 8, static_cast<uint32_t>(size));
  }
  if (size > 0) memcpy(sendBuffer.data() + header, bytes, static_cast<size_t>(size));
  const int32_t r = SendToAddress(target, targetPort, sendBuffer.data(), length);
  // Success counts the header: 5 framed bytes answer 17, unframed 5. A negative result is passed
  // on unchanged.
  return r < 0 ? r : length;
}

int32_t qnSocket::SendWebSocket(const uint8_t* bytes, int32_t size, bool framed, bool text) {
  if (server == nullptr && client == nullptr) return -1;
  // The framed packet is built in its own block because sendBuffer receives the encoded frame
  // below, and source and target must not overlap.
  std::vector<uint8_t> block;
  const uint8_t* payload = bytes;
  int32_t length = size;
  if (framed) {
    block.resize(static_cast<size_t>(size) + kVLQHeaderSize);
    VLQ_WriteU32(block.data(), kVLQSignature);
    VLQ_WriteU32(block.data() + 4, kVLQHeaderSize);
    VLQ_WriteU32(block.data() + 8, static_cast<uint32_t>(size));
    if (size > 0) memcpy(block.data() + kVLQHeaderSize, bytes, static_cast<size_t>(size));
    payload = block.data();
    length = static_cast<int32_t>(block.size());
  }
  bool ok;
  if (server != nullptr) {
    // WebSocket_EncodeFrame answers the size it needs. If that exceeds the buffer, the buffer
    // grows to it and the frame is encoded again; the first result is not sent.
    size_t need = WebSocket_EncodeFrame(payload, static_cast<size_t>(length), text, sendBuffer.data(), sendBuffer.size());
    if (need > sendBuffer.size()) {
      sendBuffer.resize(need);
      need = WebSocket_EncodeFrame(payload, static_cast<size_t>(length), text, sendBuffer.data(), sendBuffer.size());
    }
    ok = Write(sendBuffer.data(), static_cast<int32_t>(need)) == static_cast<int64_t>(need);
  } else {
    ok = client->Send(payload, length, text);
  }
  // Success answers the payload size without the packet header, unlike SendPacket and SendTo.
  return ok ? size : -1;
}
