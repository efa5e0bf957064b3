// HostStream: one outgoing byte stream, plain TCP or TLS, for the WebSocket client's thread.
//
// Owns: the connected handle and, for TLS, the OpenSSL context and session. TLS verifies the
// peer against the system's trusted roots and checks the host name (or the IP address when the
// host is a literal); a peer that fails either check is not connected.
// Does not: speak HTTP or WebSocket (the client does), or retry.
// Threads: one stream belongs to one thread at a time; OpenSSL's library start-up is done once
// under its own guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/net/HostNet.h"

struct HostStream;

// Called once by a thread that will own streams: TLS writes go through write(), so a peer that
// has gone would raise SIGPIPE; the thread blocks it and sees the failed write instead.
void HostStream_ThreadInit();

// Connects to host:port (a name or a numeric address, IPv6 without brackets) within the time,
// with TLS when secure. Null on failure, with the reason in error.
HostStream* HostStream_Open(const char* host, uint16_t port, bool secure, int32_t timeoutMs, std::string* error);
// Writes every byte, waiting as needed; false when the stream failed.
bool HostStream_Write(HostStream* stream, const void* bytes, size_t size);
// Reads what is there, waiting up to timeoutMs for something (or for the wake handle, when it is
// valid, to become readable). Bytes read; 0 when the time passed; -1 when the stream ended or
// failed; -2 when woken.
constexpr int64_t kHostStreamTimedOut = 0;
constexpr int64_t kHostStreamClosed = -1;
constexpr int64_t kHostStreamWoken = -2;
int64_t HostStream_Read(HostStream* stream, void* buffer, size_t size, int32_t timeoutMs, HostSocketHandle wake);
void HostStream_Close(HostStream* stream);
