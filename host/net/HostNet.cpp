// HostNet: POSIX sockets behind the Winsock-shaped interface (see the header).
#include "host/net/HostNet.h"

#include <arpa/inet.h>
#include <asm/types.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

// Wraps Linux socket calls so that callers see Winsock-style results: a handle or a count, with -1
// for failure and the reason in errno until HostNet_LastError translates it. Addresses are written
// into and read from the byte block as a sockaddr_in6, and IPv4 ones coming from the kernel or the
// resolver are first rewritten to mapped form. A non-blocking connect goes through
// HostNet_Connect, HostNet_Poll and HostNet_PendingError in that order. Only the interface-change
// query keeps state between calls, under its own lock; the wake pair is a pipe that can sit in the
// same poll as the sockets.
static_assert(sizeof(sockaddr_in6) <= sizeof(HostAddress), "an IPv6 address must fit the address block");

// ---- File-local state ---------------------------------------------------------------------------

namespace {

// State of HostNet_InterfacesChanged alone, and shared by the whole process: a change reported to
// one caller is used up and not reported to the next.
struct HostNetState {
  std::mutex lock;
  int routeSocket = -1;          // NETLINK_ROUTE, non-blocking; -1 when it could not be opened
  // Set before the open is attempted, so a failed open is not repeated on each query.
  bool routeTried = false;
  bool firstChangeQuery = true;  // the first query answers true so the first pass builds the list
};
HostNetState g_HostNet;

// ---- File-local helpers ---------------------------------------------------------------------------

int HostNet_Fd(HostSocketHandle handle) { return static_cast<int>(handle); }

// The cast relies on the 8-byte alignment of HostAddress and on the size check at the top.
sockaddr_in6* HostNet_In6(HostAddress* address) { return reinterpret_cast<sockaddr_in6*>(address->bytes); }
const sockaddr_in6* HostNet_In6(const HostAddress& address) {
  return reinterpret_cast<const sockaddr_in6*>(address.bytes);
}

// Serves the options that take a plain int; the structured ones (linger, timeouts, group
// membership) call setsockopt themselves.
int32_t HostNet_SetIntOption(HostSocketHandle handle, int level, int name, int value) {
  return setsockopt(HostNet_Fd(handle), level, name, &value, sizeof value) == 0 ? 0 : -1;
}

// Splits milliseconds into the seconds and microseconds of a timeval: 1500 becomes 1 s and 500000
// us. Zero or a negative value leaves the timeval at zero, which the kernel takes as no timeout,
// so the call waits without limit.
int32_t HostNet_SetTimeOption(HostSocketHandle handle, int name, int32_t milliseconds) {
  timeval tv{};
  if (milliseconds > 0) {
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
  }
  return setsockopt(HostNet_Fd(handle), SOL_SOCKET, name, &tv, sizeof tv) == 0 ? 0 : -1;
}

bool HostNet_IsMapped(const in6_addr& a) { return IN6_IS_ADDR_V4MAPPED(&a); }

// Tests for fe80::/10. The mask 0xC0 keeps the top two bits of the second byte, so fe80 to febf
// pass (0xBF & 0xC0 is 0x80) and fec0 does not.
bool HostNet_IsLinkLocal(const in6_addr& a) { return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80; }

// An IPv4 address as its IPv4-mapped IPv6 form with the same port.
void HostNet_MapIPv4(const sockaddr_in& in, sockaddr_in6* out) {
  // Clearing first leaves the ten leading address bytes, the flow and the scope at zero, as the
  // mapped form requires.
  memset(out, 0, sizeof *out);
  out->sin6_family = AF_INET6;
  out->sin6_port = in.sin_port;
  out->sin6_addr.s6_addr[10] = 0xFF;
  out->sin6_addr.s6_addr[11] = 0xFF;
  memcpy(&out->sin6_addr.s6_addr[12], &in.sin_addr, 4);
}

// Whether the text is a numeric IPv4 or IPv6 address (brackets not included).
bool HostNet_IsNumericHost(const char* host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host, &a4) == 1 || inet_pton(AF_INET6, host, &a6) == 1;
}

// Call with g_HostNet.lock held. On failure routeSocket stays -1, and later queries then have no
// notices to read.
void HostNet_OpenRouteSocket() {
  g_HostNet.routeTried = true;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Subscribes to link changes and to IPv6 address changes. An interface that gains or loses only
  // an IPv4 address sends no notice here, which suits a list built from IPv6 link-local addresses.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return;
  }
  g_HostNet.routeSocket = fd;
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------------

int32_t HostNet_MapErrno(int error) {
  // Several errno values can share one code, so the mapping cannot be reversed.
  switch (error) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // On Linux both names have the same value, and a second case label for it would not compile.
    case EAGAIN:
#endif
    // Winsock reports a non-blocking connect that has started as WSAEWOULDBLOCK, so EINPROGRESS
    // joins it instead of becoming WSAEINPROGRESS.
    case EWOULDBLOCK: case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    // EPIPE is what HostNet_Send meets on a broken connection, since it suppresses the signal;
    // callers see it as a reset.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return error;
  }
}

// Reads the calling thread's errno, so ask right after the failed call: a later library call may
// overwrite it.
int32_t HostNet_LastError() { return HostNet_MapErrno(errno); }

// ---- Handles ----------------------------------------------------------------------------------------

HostSocketHandle HostNet_Socket(bool stream) {
  // The socket starts in blocking mode. Whether it also carries IPv4 depends on IPV6_V6ONLY, whose
  // default is a system setting, so a caller that needs both families sets it with
  // HostNet_SetV6Only before binding.
  const int fd = socket(AF_INET6, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return fd < 0 ? kHostInvalidSocket : fd;
}

void HostNet_Close(HostSocketHandle handle) {
  // Descriptor 0 is valid, so only negative handles are skipped; closing kHostInvalidSocket does
  // nothing.
  if (handle >= 0) close(HostNet_Fd(handle));
}

int32_t HostNet_SetNoDelay(HostSocketHandle handle, bool on) {
  return HostNet_SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

// With on and zero seconds, closing a TCP connection drops unsent data and resets it instead of
// ending it in order.
int32_t HostNet_SetLinger(HostSocketHandle handle, bool on, int32_t seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return setsockopt(HostNet_Fd(handle), SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

int32_t HostNet_SetV6Only(HostSocketHandle handle, bool on) {
  return HostNet_SetIntOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0);
}

int32_t HostNet_SetNonBlocking(HostSocketHandle handle, bool on) {
  // Reads the flags first so that only O_NONBLOCK changes and the others stay as they were.
  const int flags = fcntl(HostNet_Fd(handle), F_GETFL, 0);
  if (flags < 0) return -1;
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(HostNet_Fd(handle), F_SETFL, wanted) == 0 ? 0 : -1;
}

int32_t HostNet_SetReceiveTimeout(HostSocketHandle handle, int32_t milliseconds) {
  return HostNet_SetTimeOption(handle, SO_RCVTIMEO, milliseconds);
}

int32_t HostNet_SetSendTimeout(HostSocketHandle handle, int32_t milliseconds) {
  return HostNet_SetTimeOption(handle, SO_SNDTIMEO, milliseconds);
}

int32_t HostNet_SetReuseAddress(HostSocketHandle handle, bool on) {
  return HostNet_SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int32_t HostNet_SetBroadcast(HostSocketHandle handle, bool on) {
  return HostNet_SetIntOption(handle, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

// The group has link scope, so the membership belongs to one interface: join once for each index
// wanted, and leave with the same index. Index 0 lets the kernel choose the interface.
int32_t HostNet_MulticastGroup(HostSocketHandle handle, uint32_t interfaceIndex, bool join) {
  ipv6_mreq request{};
  inet_pton(AF_INET6, "ff02::1", &request.ipv6mr_multiaddr);
  request.ipv6mr_interface = interfaceIndex;
  const int name = join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP;
  return setsockopt(HostNet_Fd(handle), IPPROTO_IPV6, name, &request, sizeof request) == 0 ? 0 : -1;
}

// Reading SO_ERROR also clears it, so a second call answers 0 unless a new error has come in. When
// the query itself fails, code is left untouched.
bool HostNet_PendingError(HostSocketHandle handle, uint32_t* code) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(HostNet_Fd(handle), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  *code = static_cast<uint32_t>(error == 0 ? 0 : HostNet_MapErrno(error));
  return true;
}

// ---- Connections --------------------------------------------------------------------------------------

int32_t HostNet_Connect(HostSocketHandle handle, const HostAddress& address) {
  // The length given is that of the IPv6 address, not of the 128-byte block. On a non-blocking
  // handle -1 may only mean that the connection is under way: poll for write, then ask
  // HostNet_PendingError how it ended.
  const int r = connect(HostNet_Fd(handle), reinterpret_cast<const sockaddr*>(address.bytes), sizeof(sockaddr_in6));
  return r == 0 ? 0 : -1;
}

int32_t HostNet_Bind(HostSocketHandle handle, const HostAddress& address) {
  // Winsock binds a stream socket to a port whose earlier connections still wait out their close;
  // Linux does so only with SO_REUSEADDR on the new socket and on those connections (which take it
  // from their listener), so it is set on every stream socket before its bind. A port another
  // socket listens on is still refused. Datagram sockets keep the default: the option would let
  // two of them share a port, which Winsock refuses.
  int type = 0;
  socklen_t length = sizeof type;
  // If the type cannot be read, the option is skipped and bind reports the bad handle itself.
  if (getsockopt(HostNet_Fd(handle), SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM)
    HostNet_SetReuseAddress(handle, true);
  return bind(HostNet_Fd(handle), reinterpret_cast<const sockaddr*>(address.bytes), sizeof(sockaddr_in6)) == 0 ? 0
                                                                                                              : -1;
}

int32_t HostNet_Listen(HostSocketHandle handle, int32_t backlog) {
  return listen(HostNet_Fd(handle), backlog) == 0 ? 0 : -1;
}

// On failure peer is left as it was. The accepted handle is blocking even when the listener is
// not, because Linux does not pass O_NONBLOCK on; use HostNet_SetNonBlocking on it if needed.
HostSocketHandle HostNet_Accept(HostSocketHandle handle, HostAddress* peer) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  const int fd = accept4(HostNet_Fd(handle), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  if (fd < 0) return kHostInvalidSocket;
  memset(peer->bytes, 0, sizeof peer->bytes);
  // An AF_INET peer must be rewritten, since the port and text functions read the block as IPv6 or
  // would see a different layout.
  if (from.ss_family == AF_INET) HostNet_MapIPv4(reinterpret_cast<const sockaddr_in&>(from), HostNet_In6(peer));
  else memcpy(peer->bytes, &from, std::min<size_t>(length, sizeof(sockaddr_in6)));
  return fd;
}

// The kernel writes straight into the block, limited to the size of an IPv6 address. On failure
// the block has already been zeroed, so an earlier content is lost.
bool HostNet_PeerName(HostSocketHandle handle, HostAddress* peer) {
  memset(peer->bytes, 0, sizeof peer->bytes);
  socklen_t length = sizeof(sockaddr_in6);
  return getpeername(HostNet_Fd(handle), reinterpret_cast<sockaddr*>(peer->bytes), &length) == 0;
}

bool HostNet_LocalName(HostSocketHandle handle, HostAddress* local) {
  memset(local->bytes, 0, sizeof local->bytes);
  socklen_t length = sizeof(sockaddr_in6);
  return getsockname(HostNet_Fd(handle), reinterpret_cast<sockaddr*>(local->bytes), &length) == 0;
}

// ---- Data ------------------------------------------------------------------------------------------------

int64_t HostNet_Send(HostSocketHandle handle, const void* bytes, size_t size) {
  // May accept fewer bytes than given on a stream, so the caller must send the rest. Without
  // MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which by
  // default ends the process.
  return send(HostNet_Fd(handle), bytes, size, MSG_NOSIGNAL);
}

int64_t HostNet_Recv(HostSocketHandle handle, void* buffer, size_t size, int32_t flags) {
  // Flag bits other than kHostRecvPeek are ignored. A peek leaves the bytes queued, so the next
  // call reads them again.
  return recv(HostNet_Fd(handle), buffer, size, (flags & kHostRecvPeek) != 0 ? MSG_PEEK : 0);
}

int64_t HostNet_SendTo(HostSocketHandle handle, const HostAddress& to, const void* bytes, size_t size) {
  return sendto(HostNet_Fd(handle), bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to.bytes),
                sizeof(sockaddr_in6));
}

// MSG_DONTWAIT applies to this call alone, so it returns at once even on a blocking handle. A
// result of 0 can be an empty datagram, and one larger than size is cut off with its rest
// discarded. On -1 from is not touched.
int64_t HostNet_RecvFrom(HostSocketHandle handle, void* buffer, size_t size, HostAddress* from) {
  sockaddr_storage sender{};
  socklen_t length = sizeof sender;
  const ssize_t r =
      recvfrom(HostNet_Fd(handle), buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &length);
  if (r < 0) return -1;
  // The clear makes the bytes beyond the sender's address zero, so no earlier address shows
  // through.
  memset(from->bytes, 0, sizeof from->bytes);
  if (sender.ss_family == AF_INET) HostNet_MapIPv4(reinterpret_cast<const sockaddr_in&>(sender), HostNet_In6(from));
  else memcpy(from->bytes, &sender, std::min<size_t>(length, sizeof(sockaddr_in6)));
  return r;
}

// An empty datagram also gives 0, which is why HostNet_DatagramWaiting asks poll instead.
int32_t HostNet_BytesAvailable(HostSocketHandle handle) {
  int count = 0;
  if (ioctl(HostNet_Fd(handle), FIONREAD, &count) != 0) return 0;
  return count < 0 ? 0 : count;
}

bool HostNet_DatagramWaiting(HostSocketHandle handle) {
  pollfd p{HostNet_Fd(handle), POLLIN, 0};
  // The zero timeout makes this a pure query. Poll also returns 1 for an error alone, so POLLIN is
  // checked separately.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// ---- Waiting --------------------------------------------------------------------------------------------

int32_t HostNet_Poll(HostPollEntry* entries, size_t count, int32_t milliseconds) {
  // Up to 64 entries need no allocation; a larger count moves to the vector, which must outlive
  // the last use of fds.
  constexpr size_t kStackEntries = 64;
  pollfd local[kStackEntries];
  std::vector<pollfd> heap;
  pollfd* fds = local;
  if (count > kStackEntries) {
    heap.resize(count);
    fds = heap.data();
  }
  for (size_t i = 0; i < count; ++i) {
    // An entry with kHostInvalidSocket stays negative here; poll skips negative descriptors and
    // reports nothing for them.
    fds[i].fd = HostNet_Fd(entries[i].handle);
    // kHostPollError has no bit to request, because the kernel reports errors and bad descriptors
    // unasked.
    fds[i].events = static_cast<short>(((entries[i].events & kHostPollRead) != 0 ? POLLIN : 0) |
                                       ((entries[i].events & kHostPollWrite) != 0 ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int r;
  do {
    // A signal handler can interrupt the wait; the loop starts it again so callers do not see that
    // as a failure.
    r = poll(fds, count, milliseconds < 0 ? -1 : milliseconds);
  } while (r < 0 && errno == EINTR);
  for (size_t i = 0; i < count; ++i) {
    int16_t ready = 0;
    // After a timeout or a failure every entry's ready is written as 0, so no result from an
    // earlier call survives.
    const short got = r > 0 ? fds[i].revents : 0;
    // Each result bit is passed on only if the entry asked for it: a hang-up on an entry that
    // wants only writing leaves ready at 0.
    if ((got & (POLLIN | POLLHUP)) != 0 && (entries[i].events & kHostPollRead) != 0) ready |= kHostPollRead;
    if ((got & POLLOUT) != 0 && (entries[i].events & kHostPollWrite) != 0) ready |= kHostPollWrite;
    if ((got & (POLLERR | POLLNVAL)) != 0 && (entries[i].events & kHostPollError) != 0) ready |= kHostPollError;
    entries[i].ready = ready;
  }
  return r;
}

// ---- Addresses ------------------------------------------------------------------------------------------

bool HostNet_ResolveAddress(const char* host, HostAddress* out, int32_t* gaiResult) {
  if (host == nullptr) return false;
  if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
  addrinfo hints{};
  // AI_ADDRCONFIG would refuse a numeric address of a family that has no configured address,
  // which on a loopback-only machine is every family.
  hints.ai_flags = HostNet_IsNumericHost(host) ? AI_NUMERICHOST : (AI_ADDRCONFIG | AI_ALL | AI_V4MAPPED);
  addrinfo* answers = nullptr;
  // No service is given, so the port in the result is 0; the caller sets it with HostNet_SetPort.
  const int r = getaddrinfo(host, nullptr, &hints, &answers);
  if (gaiResult != nullptr) *gaiResult = r;
  if (r != 0) return false;
  sockaddr_in6 v4{}, v6{};
  bool haveV4 = false, haveV6 = false;
  for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      HostNet_MapIPv4(*reinterpret_cast<const sockaddr_in*>(a->ai_addr), &v4);
      haveV4 = true;
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      // A mapped answer is an IPv4 address in IPv6 form, so it competes with the IPv4 answers.
      if (HostNet_IsMapped(in6->sin6_addr)) {
        v4 = *in6;
        haveV4 = true;
      } else {
        // The whole structure is copied, so the scope id of a link-local answer is kept.
        v6 = *in6;
        haveV6 = true;
      }
    }
  }
  freeaddrinfo(answers);
  if (!haveV4 && !haveV6) return false;
  memset(out->bytes, 0, sizeof out->bytes);
  memcpy(out->bytes, haveV4 ? &v4 : &v6, sizeof(sockaddr_in6));
  return true;
}

// The port is not part of the text.
bool HostNet_AddressToText(const HostAddress& address, char* out, size_t size) {
  if (size == 0) return false;
  // Terminates the text first, so the unknown-family return leaves an empty string; with size 0
  // there would be no room even for that.
  out[0] = '\0';
  const auto* family = reinterpret_cast<const sa_family_t*>(address.bytes);
  if (*family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address.bytes);
    return inet_ntop(AF_INET, &in->sin_addr, out, static_cast<socklen_t>(size)) != nullptr;
  }
  if (*family != AF_INET6) return false;
  const sockaddr_in6* in6 = HostNet_In6(address);
  if (HostNet_IsMapped(in6->sin6_addr))
    return inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], out, static_cast<socklen_t>(size)) != nullptr;
  if (inet_ntop(AF_INET6, &in6->sin6_addr, out, static_cast<socklen_t>(size)) == nullptr) return false;
  if (HostNet_IsLinkLocal(in6->sin6_addr)) {
    const size_t used = strlen(out);
    // The scope is written as the interface number, not its name: fe80::1 on interface 2 reads
    // fe80::1%2. Used is below size here, so the write stays inside the buffer.
    snprintf(out + used, size - used, "%%%u", in6->sin6_scope_id);
  }
  return true;
}

uint16_t HostNet_Port(const HostAddress& address) { return ntohs(HostNet_In6(address)->sin6_port); }

void HostNet_SetPort(HostAddress* address, uint16_t port) { HostNet_In6(address)->sin6_port = htons(port); }

HostAddress HostNet_AnyAddress(uint16_t port) {
  HostAddress a{};
  sockaddr_in6* in6 = HostNet_In6(&a);
  in6->sin6_family = AF_INET6;
  in6->sin6_addr = in6addr_any;
  in6->sin6_port = htons(port);
  return a;
}

// Sending to it needs HostNet_SetBroadcast on the handle; otherwise the kernel refuses with
// EACCES, seen as WSAEACCES.
HostAddress HostNet_BroadcastAddress(uint16_t port) {
  HostAddress a{};
  sockaddr_in6* in6 = HostNet_In6(&a);
  in6->sin6_family = AF_INET6;
  in6->sin6_addr.s6_addr[10] = 0xFF;
  in6->sin6_addr.s6_addr[11] = 0xFF;
  memset(&in6->sin6_addr.s6_addr[12], 0xFF, 4);
  in6->sin6_port = htons(port);
  return a;
}

HostAddress HostNet_AllNodesAddress(uint32_t interfaceIndex, uint16_t port) {
  HostAddress a{};
  sockaddr_in6* in6 = HostNet_In6(&a);
  in6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, "ff02::1", &in6->sin6_addr);
  // The same group exists on every link, so the scope id decides which interface the datagram
  // leaves by.
  in6->sin6_scope_id = interfaceIndex;
  in6->sin6_port = htons(port);
  return a;
}

// ---- Interfaces ----------------------------------------------------------------------------------------------

std::vector<uint32_t> HostNet_LinkLocalInterfaces() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // The list has an entry per address, and an interface without one can appear with a null
    // pointer.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
    if (!HostNet_IsLinkLocal(in6->sin6_addr)) continue;
    const uint32_t index = if_nametoindex(a->ifa_name);
    // The index is 0 when the interface has gone since the list was taken.
    if (index != 0) out.push_back(index);
  }
  freeifaddrs(list);
  // std::unique drops only neighbouring repeats, so the sort must come first: 3, 2, 3 becomes 2,
  // 3.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool HostNet_InterfacesChanged() {
  std::lock_guard<std::mutex> guard(g_HostNet.lock);
  // The socket is opened before the first true answer, so a change that happens while the caller
  // builds its list is queued for the next call.
  if (!g_HostNet.routeTried) HostNet_OpenRouteSocket();
  bool changed = g_HostNet.firstChangeQuery;
  g_HostNet.firstChangeQuery = false;
  if (g_HostNet.routeSocket >= 0) {
    // Only the arrival of a notice counts, so its content is not parsed. The loop empties the
    // queue, and a burst of notices gives a single true.
    char notice[4096];
    while (recv(g_HostNet.routeSocket, notice, sizeof notice, MSG_DONTWAIT) > 0) changed = true;
  }
  return changed;
}

// The caller owns both ends and closes each with HostNet_Close. They are pipe ends, not sockets:
// HostNet_Poll takes them, but the send, receive and option calls do not.
bool HostNet_WakePair(HostSocketHandle* readHandle, HostSocketHandle* writeHandle) {
  int fds[2];
  // Both ends must be non-blocking: HostNet_DrainWake reads until nothing is left, and
  // HostNet_Wake must not stall on a full pipe.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  *readHandle = fds[0];
  *writeHandle = fds[1];
  return true;
}

void HostNet_Wake(HostSocketHandle writeHandle) {
  const char one = 1;
  // The result is dropped on purpose. If the pipe is full, the read end is already readable and
  // the wake-up is not lost.
  if (writeHandle >= 0) (void)!write(HostNet_Fd(writeHandle), &one, 1);
}

// Merges the wake-ups so far into one: three of them are read as 3 bytes, and the next read fails
// and ends the loop. Drain before looking for work, since a wake-up drained after the look would
// be lost.
void HostNet_DrainWake(HostSocketHandle readHandle) {
  char sink[64];
  while (readHandle >= 0 && read(HostNet_Fd(readHandle), sink, sizeof sink) > 0) {
  }
}
