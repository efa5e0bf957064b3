// Rely: reliable UDP for sockets that scripts switch it on for: a checksum and a process-wide id
// on every packet, duplicate suppression per sender, acknowledgements in batches about once a
// second, and a resend every three seconds until the acknowledgement comes.
//
// Owns: the peer list (what was received from whom, and what is still to be acknowledged) and the
// pending list (packets sent and not yet acknowledged, each with its buffer).
// Does not: open sockets or choose which sockets are reliable (the table and option 2 do).
// Threads: main thread under "SocketMutex".
//
// Limits that keep a hostile or vanished peer from holding memory for ever: at most
// kRelyMaxPeersPerSocket senders per socket (the one idle longest makes room), a sender idle for
// kRelyPeerIdleSeconds is forgotten, and a packet resent kRelyMaxResends times is dropped.
#pragma once

#include <cstdint>

constexpr int32_t kRelyHeaderSize = 12;
constexpr int32_t kRelyUnreliableHeaderSize = 8;
constexpr int32_t kRelyRingSize = 255;
constexpr uint8_t kRelyTypeUnreliable = 0;
constexpr uint8_t kRelyTypeData = 1;
constexpr uint8_t kRelyTypeAck = 2;
constexpr float kRelyAckInterval = 1.0f;
constexpr float kRelyResendInterval = 3.0f;
constexpr int32_t kRelyMaxPeersPerSocket = 64;
constexpr float kRelyPeerIdleSeconds = 60.0f;
constexpr int32_t kRelyMaxResends = 10;

// The clock of the timers, in microseconds (Timing_Time); tests move it on by hand.
extern int64_t (*g_RelyClock)();

// Sends the payload as a reliable packet; the payload size on success, -4 when no more than the
// header went out, or the raw send's negative result.
int32_t Rely_Send(int32_t socketId, const char* address, int32_t port, const uint8_t* payload, int32_t size);
// One datagram of a reliable socket: true with the payload to deliver, false when there is none
// (acknowledgements, duplicates, damaged or short packets).
bool Rely_Incoming(int32_t socketId, const uint8_t* bytes, int32_t length, const char* sender, int32_t senderPort,
                   const uint8_t** payload, int32_t* payloadLength);
// The timers: acknowledgements due, one resend per pass, idle peers expired.
void Rely_Update();
// False for an id already received from this sender.
bool Rely_RecordReceived(int32_t socketId, const char* sender, int32_t port, uint32_t packetId);
// Drops the peers and pending packets of a socket whose slot is being freed.
void Rely_ForgetSocket(int32_t socketId);
// Empties both lists and starts the id counter again (shutdown and tests).
void Rely_Reset();
// Counts, for tests and the overlay: peers known and packets pending.
int32_t Rely_PeerCount();
int32_t Rely_PendingCount();
