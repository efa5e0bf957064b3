// Rely: reliable UDP (see the header).
//
// Wire format, little-endian, one datagram without the engine's packet header:
//   0 checksum (CalcCRC32 of bytes 4 to the end), 4 type (0, 1 data, 2 acknowledgements),
//   5..7 zero, 8 packet id (types 1 and 2), 12 payload (type 1) or acknowledged ids (type 2).
// A type 0 packet has its payload from offset 8 and no id; it is accepted but never sent.
#include "Files/Networking/Rely.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Timing.h"

// Adds acknowledgement, resending and duplicate detection to plain datagrams. Rely_Send numbers a
// packet, sends it and keeps a copy in the pending list; Rely_Incoming checks an arriving
// datagram, notes its id under its sender, and either yields a payload or removes acknowledged
// packets from the list. Rely_Update, called once per network pass, sends collected
// acknowledgements, forgets idle senders and resends what is overdue. Payloads are handed over as
// they arrive, not put back in sending order. Nothing here takes a lock, and times come from this
// replaceable clock, in microseconds.
int64_t (*g_RelyClock)() = &Timing_Time;

namespace {

constexpr double kMicrosPerSecond = 1000000.0;

// One sender as seen by one local socket; the same address and port on another socket id is a
// separate peer. The ring has two uses: entries from ackStart up to ackEnd still wait to be
// acknowledged, and the written entries together are the history that duplicates are checked
// against.
struct RelyPeer {
  std::string address;
  int32_t port = 0;
  int32_t socketId = 0;
  uint32_t received[kRelyRingSize] = {};
  int32_t receivedCount = 0;  // ring entries written so far (all 255 once it has wrapped)
  // Both indexes run from 0 to 254, and equal values mean that nothing waits.
  uint8_t ackStart = 0;
  uint8_t ackEnd = 0;
  int64_t lastAck = 0;
  int64_t lastHeard = 0;
};

struct RelyPending {
  uint32_t id = 0;
  std::vector<uint8_t> packet;
  std::string address;
  int32_t port = 0;
  int32_t socketId = 0;
  int64_t sentAt = 0;
  int32_t resends = 0;
};

struct RelyState {
  std::list<RelyPeer> peers;
  std::list<RelyPending> pending;  // in order of sentAt
  // Shared by all sockets and by data and acknowledgement packets, so one receiver may see gaps in
  // the ids.
  uint32_t nextId = 1;
};
RelyState g_Rely;

// The comparison is strict: 2500000 microseconds give 2.5 seconds, which has not yet passed an
// interval of 2.5.
bool Rely_Elapsed(int64_t now, int64_t then, float interval) {
  return static_cast<float>(static_cast<double>(now - then) / kMicrosPerSecond) > interval;
}

std::vector<uint8_t> Rely_Build(uint8_t type, uint32_t id, const uint8_t* payload, int32_t size) {
  std::vector<uint8_t> packet(static_cast<size_t>(size) + kRelyHeaderSize, 0);
  packet[4] = type;
  VLQ_WriteU32(packet.data() + 8, id);
  if (size > 0) memcpy(packet.data() + kRelyHeaderSize, payload, static_cast<size_t>(size));
  // Written last because it covers the type, the id and the payload. A payload of 5 bytes makes a
  // packet of 17, of which the last 13 are summed.
  VLQ_WriteU32(packet.data(), CalcCRC32(packet.data() + 4, packet.size() - 4));
  return packet;
}

// One unframed datagram through the socket of the id (a server's listener for a server's id).
int32_t Rely_SendRaw(int32_t socketId, const char* address, int32_t port, const uint8_t* bytes, int32_t size) {
  // The slot is looked up at each send, so a pending packet whose socket has gone gets -1 here
  // rather than using a dead pointer.
  SocketSlot* slot = Network_Slot(socketId);
  if (slot == nullptr) return -1;
  qnSocket* socket = slot->socket != nullptr ? slot->socket : slot->server != nullptr ? slot->server->listener : nullptr;
  if (socket == nullptr || !SocketKind_IsDatagram(socket->kind)) return -1;
  return socket->SendTo(address, port, bytes, size, false);
}

void Rely_AddPending(int32_t socketId, const char* address, int32_t port, std::vector<uint8_t> packet, uint32_t id) {
  RelyPending entry;
  entry.id = id;
  entry.packet = std::move(packet);
  entry.address = address;
  entry.port = port;
  entry.socketId = socketId;
  // Stamping the current time and appending keeps the oldest packet in front, which lets
  // Rely_Update look only at the front.
  entry.sentAt = g_RelyClock();
  g_Rely.pending.push_back(std::move(entry));
}

void Rely_SendAcks(RelyPeer& peer) {
  // The second form handles a wrapped range: start 250 and end 3 give 3 - 250 + 255 = 8 ids, from
  // entries 250 to 254 and 0 to 2.
  const int32_t waiting = peer.ackEnd >= peer.ackStart ? peer.ackEnd - peer.ackStart
                                                       : peer.ackEnd - peer.ackStart + kRelyRingSize;
  if (waiting == 0) return;
  std::vector<uint8_t> ids(static_cast<size_t>(waiting) * 4);
  for (int32_t i = 0; i < waiting; ++i)
    VLQ_WriteU32(ids.data() + i * 4, peer.received[(peer.ackStart + i) % kRelyRingSize]);
  const uint32_t id = g_Rely.nextId++;
  std::vector<uint8_t> packet = Rely_Build(kRelyTypeAck, id, ids.data(), static_cast<int32_t>(ids.size()));
  Rely_SendRaw(peer.socketId, peer.address.c_str(), peer.port, packet.data(), static_cast<int32_t>(packet.size()));
  // An acknowledgement is itself kept until acknowledged, so a lost one is resent without the data
  // having to arrive again.
  Rely_AddPending(peer.socketId, peer.address.c_str(), peer.port, std::move(packet), id);
  // Only the waiting range is emptied; the ids stay in the ring for the duplicate check.
  peer.ackStart = peer.ackEnd;
  peer.lastAck = g_RelyClock();
}

// Makes room for one more sender of the socket by forgetting the one heard from longest ago.
void Rely_EvictForSocket(int32_t socketId) {
  int32_t count = 0;
  auto oldest = g_Rely.peers.end();
  for (auto it = g_Rely.peers.begin(); it != g_Rely.peers.end(); ++it) {
    if (it->socketId != socketId) continue;
    ++count;
    if (oldest == g_Rely.peers.end() || it->lastHeard < oldest->lastHeard) oldest = it;
  }
  // Called before a new peer is added, so removing one at the limit keeps the socket's count from
  // passing it. The forgotten sender's duplicate history goes too.
  if (count >= kRelyMaxPeersPerSocket && oldest != g_Rely.peers.end()) g_Rely.peers.erase(oldest);
}

}  // namespace

int32_t Rely_Send(int32_t socketId, const char* address, int32_t port, const uint8_t* payload, int32_t size) {
  const uint32_t id = g_Rely.nextId++;
  std::vector<uint8_t> packet = Rely_Build(kRelyTypeData, id, payload, size);
  const int32_t r = Rely_SendRaw(socketId, address, port, packet.data(), static_cast<int32_t>(packet.size()));
  // Queued whatever the send returned, so a failed first send gets another try from Rely_Update.
  Rely_AddPending(socketId, address, port, std::move(packet), id);
  // The result counts payload bytes: 32 sent means 20 of payload. From 0 to 12 no payload went
  // out, which gives -4, and negative results pass through unchanged.
  if (r > kRelyHeaderSize) return r - kRelyHeaderSize;
  return r >= 0 ? -4 : r;
}

bool Rely_Incoming(int32_t socketId, const uint8_t* bytes, int32_t length, const char* sender, int32_t senderPort,
                   const uint8_t** payload, int32_t* payloadLength) {
  // Shorter than its header, a datagram has nothing to check or deliver.
  if (length < kRelyUnreliableHeaderSize) return false;
  // The length check above guarantees the 8 bytes that this line and the type need; the id at
  // offset 8 needs the second check, for 12.
  if (CalcCRC32(bytes + 4, static_cast<size_t>(length - 4)) != VLQ_ReadU32(bytes)) {
    g_DebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", sender, senderPort);
    return false;
  }
  const uint8_t type = bytes[4];
  if (type == kRelyTypeUnreliable) {
    *payload = bytes + kRelyUnreliableHeaderSize;
    *payloadLength = length - kRelyUnreliableHeaderSize;
    return true;
  }
  if (type != kRelyTypeData && type != kRelyTypeAck) {
    g_DebugConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", sender, senderPort);
    return false;
  }
  if (length < kRelyHeaderSize) return false;
  // A repeated id stops here, so a resent data packet is delivered once and a resent
  // acknowledgement is not processed again.
  if (!Rely_RecordReceived(socketId, sender, senderPort, VLQ_ReadU32(bytes + 8))) return false;
  // The payload points into the caller's bytes and is valid only as long as they are.
  if (type == kRelyTypeData) {
    *payload = bytes + kRelyHeaderSize;
    *payloadLength = length - kRelyHeaderSize;
    return true;
  }
  // The 3 is the header in words: 20 bytes give 5 - 3 = 2 ids, 12 bytes give none, and a tail
  // shorter than 4 bytes is ignored. An id no longer pending is skipped.
  for (int32_t i = 0; i < length / 4 - 3; ++i) {
    const uint32_t acked = VLQ_ReadU32(bytes + kRelyHeaderSize + i * 4);
    const auto it = std::find_if(g_Rely.pending.begin(), g_Rely.pending.end(),
                                 [acked](const RelyPending& p) { return p.id == acked; });
    if (it != g_Rely.pending.end()) g_Rely.pending.erase(it);
  }
  return false;
}

bool Rely_RecordReceived(int32_t socketId, const char* sender, int32_t port, uint32_t packetId) {
  const int64_t now = g_RelyClock();
  auto it = std::find_if(g_Rely.peers.begin(), g_Rely.peers.end(), [&](const RelyPeer& p) {
    return p.socketId == socketId && p.port == port && p.address == sender;
  });
  if (it == g_Rely.peers.end()) {
    Rely_EvictForSocket(socketId);
    RelyPeer peer;
    peer.address = sender;
    peer.port = port;
    peer.socketId = socketId;
    // Counting from now gives a new sender a full interval to collect ids before its first timed
    // acknowledgement.
    peer.lastAck = now;
    g_Rely.peers.push_back(std::move(peer));
    it = std::prev(g_Rely.peers.end());
  } else {
    // Reaches back at most 255 packets; an id already overwritten in the ring counts as new.
    for (int32_t i = 0; i < it->receivedCount; ++i) {
      if (it->received[i] == packetId) {
        g_DebugConsole->Output("Already received packet %d from %s:%d\n", static_cast<int32_t>(packetId), sender, port);
        return false;
      }
    }
  }
  RelyPeer& peer = *it;
  peer.lastHeard = now;
  peer.received[peer.ackEnd] = packetId;
  peer.receivedCount = std::min(kRelyRingSize, peer.receivedCount + 1);
  peer.ackEnd = static_cast<uint8_t>((peer.ackEnd + 1) % kRelyRingSize);
  // Sends before the ring could fill, since a full ring would have equal indexes and look empty.
  // From ackStart 0, the flush comes when ackEnd reaches 254, with 254 ids waiting.
  if ((peer.ackEnd + 1) % kRelyRingSize == peer.ackStart) Rely_SendAcks(peer);
  return true;
}

void Rely_Update() {
  const int64_t now = g_RelyClock();
  for (auto it = g_Rely.peers.begin(); it != g_Rely.peers.end();) {
    // Comes before the idle check, so ids still waiting are sent before their sender is forgotten.
    if (Rely_Elapsed(now, it->lastAck, kRelyAckInterval)) Rely_SendAcks(*it);
    if (Rely_Elapsed(now, it->lastHeard, kRelyPeerIdleSeconds)) it = g_Rely.peers.erase(it);
    else ++it;
  }
  while (!g_Rely.pending.empty() && Rely_Elapsed(now, g_Rely.pending.front().sentAt, kRelyResendInterval)) {
    RelyPending entry = std::move(g_Rely.pending.front());
    g_Rely.pending.pop_front();
    // A packet goes out at most once plus kRelyMaxResends times before it is dropped.
    if (entry.resends >= kRelyMaxResends) {
      g_DebugConsole->Output("RELY: packet %d to %s:%d was never acknowledged, dropping\n",
                             static_cast<int32_t>(entry.id), entry.address.c_str(), entry.port);
      continue;
    }
    const int32_t r = Rely_SendRaw(entry.socketId, entry.address.c_str(), entry.port, entry.packet.data(),
                                   static_cast<int32_t>(entry.packet.size()));
    // The entry has already left the list, so a failed resend drops it for good.
    if (r < 0) continue;
    ++entry.resends;
    entry.sentAt = now;
    g_Rely.pending.push_back(std::move(entry));
    // One successful resend per call spreads a backlog over several passes; dropped entries do not
    // use up that turn.
    break;
  }
}

void Rely_ForgetSocket(int32_t socketId) {
  g_Rely.peers.remove_if([socketId](const RelyPeer& p) { return p.socketId == socketId; });
  g_Rely.pending.remove_if([socketId](const RelyPending& p) { return p.socketId == socketId; });
}

void Rely_Reset() {
  g_RelyClock = &Timing_Time;
  g_Rely.peers.clear();
  g_Rely.pending.clear();
  g_Rely.nextId = 1;
}

int32_t Rely_PeerCount() { return static_cast<int32_t>(g_Rely.peers.size()); }
// Includes acknowledgement packets, which wait in the same list as data.
int32_t Rely_PendingCount() { return static_cast<int32_t>(g_Rely.pending.size()); }
