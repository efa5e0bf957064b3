// HostNet: the engine's socket interface, shaped like the Winsock calls the networking code was
// designed around, over POSIX sockets.
//
// Owns: nothing but the netlink socket that reports interface changes. Handles are plain 64-bit
// numbers (-1 for none); addresses are opaque 128-byte blocks that always hold an IPv6 socket
// address (IPv4 peers as ::ffff:a.b.c.d), so one dual-stack handle serves both families.
// Does not: keep per-socket state, print anything, or know about framing. Errors come back as
// return values and HostNet_LastError, which maps errno to the WSA code names.
// Threads: any; callers serialise use of one handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using HostSocketHandle = int64_t;
constexpr HostSocketHandle kHostInvalidSocket = -1;
constexpr int32_t kHostAddressBytes = 128;

// An IPv6 socket address (family, port, flow 0, address, scope id) in 128 bytes.
struct HostAddress {
  alignas(8) uint8_t bytes[kHostAddressBytes];
};

// The Winsock error codes the engine prints and compares.
constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEBADF = 10009;
constexpr int32_t WSAEACCES = 10013;
constexpr int32_t WSAEFAULT = 10014;
constexpr int32_t WSAEINVAL = 10022;
constexpr int32_t WSAEMFILE = 10024;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAEALREADY = 10037;
constexpr int32_t WSAENOTSOCK = 10038;
constexpr int32_t WSAEDESTADDRREQ = 10039;
constexpr int32_t WSAEMSGSIZE = 10040;
constexpr int32_t WSAEPROTOTYPE = 10041;
constexpr int32_t WSAENOPROTOOPT = 10042;
constexpr int32_t WSAEPROTONOSUPPORT = 10043;
constexpr int32_t WSAEOPNOTSUPP = 10045;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAEADDRNOTAVAIL = 10049;
constexpr int32_t WSAENETUNREACH = 10051;
constexpr int32_t WSAECONNABORTED = 10053;
constexpr int32_t WSAECONNRESET = 10054;
constexpr int32_t WSAENOTCONN = 10057;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSASERVICE_NOT_FOUND = 10108;
constexpr int32_t WSAHOST_NOT_FOUND = 11001;

// errno (or the given errno value) as a WSA code; unknown values pass through unchanged.
int32_t HostNet_LastError();
int32_t HostNet_MapErrno(int error);

// ---- Handles ----------------------------------------------------------------------------------

// A new AF_INET6 stream or datagram handle, close-on-exec; kHostInvalidSocket on failure.
HostSocketHandle HostNet_Socket(bool stream);
void HostNet_Close(HostSocketHandle handle);
// Socket options; each answers 0 or -1 (HostNet_LastError says why).
int32_t HostNet_SetNoDelay(HostSocketHandle handle, bool on);
int32_t HostNet_SetLinger(HostSocketHandle handle, bool on, int32_t seconds);
int32_t HostNet_SetV6Only(HostSocketHandle handle, bool on);
int32_t HostNet_SetNonBlocking(HostSocketHandle handle, bool on);
int32_t HostNet_SetReceiveTimeout(HostSocketHandle handle, int32_t milliseconds);
int32_t HostNet_SetSendTimeout(HostSocketHandle handle, int32_t milliseconds);
int32_t HostNet_SetReuseAddress(HostSocketHandle handle, bool on);
int32_t HostNet_SetBroadcast(HostSocketHandle handle, bool on);
// Joins or leaves FF02::1 on the interface.
int32_t HostNet_MulticastGroup(HostSocketHandle handle, uint32_t interfaceIndex, bool join);
// The pending error of the handle (SO_ERROR) as a WSA code; false when it cannot be read.
bool HostNet_PendingError(HostSocketHandle handle, uint32_t* code);

// ---- Connections --------------------------------------------------------------------------------

// connect(); 0, or -1 with HostNet_LastError (an operation in progress reads WSAEWOULDBLOCK).
int32_t HostNet_Connect(HostSocketHandle handle, const HostAddress& address);
int32_t HostNet_Bind(HostSocketHandle handle, const HostAddress& address);
int32_t HostNet_Listen(HostSocketHandle handle, int32_t backlog);
// The accepted handle (close-on-exec) and its peer; kHostInvalidSocket on failure.
HostSocketHandle HostNet_Accept(HostSocketHandle handle, HostAddress* peer);
// The connected peer's address; false when there is none.
bool HostNet_PeerName(HostSocketHandle handle, HostAddress* peer);
// The handle's own address; false on failure.
bool HostNet_LocalName(HostSocketHandle handle, HostAddress* local);

// ---- Data ----------------------------------------------------------------------------------------

// send() that never raises SIGPIPE; bytes sent or -1.
int64_t HostNet_Send(HostSocketHandle handle, const void* bytes, size_t size);
// recv() with the flags below; bytes read, 0 at the end of the stream, or -1.
constexpr int32_t kHostRecvPeek = 1;
int64_t HostNet_Recv(HostSocketHandle handle, void* buffer, size_t size, int32_t flags);
int64_t HostNet_SendTo(HostSocketHandle handle, const HostAddress& to, const void* bytes, size_t size);
// recvfrom() without waiting; the sender goes to from. -1 when nothing is waiting.
int64_t HostNet_RecvFrom(HostSocketHandle handle, void* buffer, size_t size, HostAddress* from);
// Bytes waiting to be read (for a datagram handle: the size of the next datagram, or the queue);
// 0 when the query fails.
int32_t HostNet_BytesAvailable(HostSocketHandle handle);
// Whether a datagram is queued (an empty datagram counts).
bool HostNet_DatagramWaiting(HostSocketHandle handle);

// ---- Waiting ---------------------------------------------------------------------------------------

constexpr int16_t kHostPollRead = 1;
constexpr int16_t kHostPollWrite = 2;
constexpr int16_t kHostPollError = 4;
struct HostPollEntry {
  HostSocketHandle handle;
  int16_t events;   // kHostPoll* wanted
  int16_t ready;    // kHostPoll* seen; hang-ups read as readable (a read then finds the end)
};
// poll() over the entries for up to milliseconds (negative: without limit); the number of entries
// with something ready, or -1.
int32_t HostNet_Poll(HostPollEntry* entries, size_t count, int32_t milliseconds);

// ---- Addresses ------------------------------------------------------------------------------------

// Resolves a name ("localhost" as 127.0.0.1): IPv4 answers become IPv4-mapped; the last IPv4 answer
// wins over any IPv6 one. Numeric hosts resolve without AI_ADDRCONFIG so a loopback-only machine
// still resolves them. gaiResult receives getaddrinfo's result.
bool HostNet_ResolveAddress(const char* host, HostAddress* out, int32_t* gaiResult);
// Dotted text for IPv4 and IPv4-mapped addresses, standard text otherwise with "%scope" for
// link-local ones; false (empty text) for other families.
bool HostNet_AddressToText(const HostAddress& address, char* out, size_t size);
uint16_t HostNet_Port(const HostAddress& address);
void HostNet_SetPort(HostAddress* address, uint16_t port);
// The any-address (::) at a port.
HostAddress HostNet_AnyAddress(uint16_t port);
// ::ffff:255.255.255.255 at a port.
HostAddress HostNet_BroadcastAddress(uint16_t port);
// [FF02::1%interface]:port.
HostAddress HostNet_AllNodesAddress(uint32_t interfaceIndex, uint16_t port);

// ---- Interfaces -------------------------------------------------------------------------------------

// The indices of the interfaces with an IPv6 link-local unicast address, ascending, no repeats.
std::vector<uint32_t> HostNet_LinkLocalInterfaces();
// Whether the interfaces changed since the last call; the first call answers true. Reads the route
// notices that the kernel queued on a NETLINK_ROUTE socket, without waiting.
bool HostNet_InterfacesChanged();
// A wake-up pair: a read handle that becomes readable after HostNet_Wake on the write handle.
bool HostNet_WakePair(HostSocketHandle* readHandle, HostSocketHandle* writeHandle);
void HostNet_Wake(HostSocketHandle writeHandle);
void HostNet_DrainWake(HostSocketHandle readHandle);
