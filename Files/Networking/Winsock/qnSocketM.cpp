// qnSocketM: the operating-system side of qnSocket: creating and configuring handles, connecting,
// binding, listening, accepting, reading and writing, name resolution and address text,
// broadcast and IPv6 multicast with the interface list, and the texts of socket errors.
//
// Owns: the process-wide interface list and the last resolve/connect result.
// Does not: frame or deliver messages (qnSocket_Data does).
// Threads: main thread under "SocketMutex"; the interface-change notice is read from the host
// layer at the start of each network pass.
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnSocket.h"
#include "Platform/Timing.h"

// ---- File-local state ---------------------------------------------------------------------------

namespace {

// Carries out socket operations through the HostNet layer and turns failures into console lines
// and small negative codes. An outgoing stream goes through Connect, which calls Create when there
// is no handle and then either waits or leaves the result to CheckConnect. A listening one needs
// Create, Bind and Listen before Accept. Datagrams use SendToAddress, SendBroadcast and
// ReceiveFrom on a created handle. The sockets share one state: Network_RefreshInterfaces fills
// its interface set, from which SendBroadcast and SetMulticast work.
struct WinsockState {
  std::set<uint32_t> interfaces;  // IPv6 interface indices with a link-local address
  // Written by both ResolveAddress and Connect, so a later lookup replaces the result of an
  // earlier connect.
  int32_t lastResult = 0;
  // One buffer for the whole process: the next ReceiveFrom that asks for a sender overwrites it,
  // whichever socket it is called on.
  char senderText[256] = {};      // ReceiveFrom's sender text; callers copy it at once
};
WinsockState g_Winsock;

struct WSAErrorText {
  int32_t code;
  const char* text;
};
// Looked up by code, so the order of rows is free. A code without a row prints nothing.
constexpr WSAErrorText kWSAErrorTexts[] = {
    {WSAEINTR, "Error (WSAEINTR): interrupted system call\n"},
    {WSAEBADF, "Error (WSAEBADF): bad file number\n"},
    {WSAEACCES, "Error (WSAEACCES): permission denied\n"},
    {WSAEFAULT, "Error (WSAEFAULT): bad address\n"},
    {WSAEINVAL, "Error (WSAEINVAL): invalid argument\n"},
    {WSAEMFILE, "Error (WSAEMFILE): too many open files\n"},
    {WSAEWOULDBLOCK, "Error (WSAEWOULDBLOCK): operation would block\n"},
    {WSAEINPROGRESS, "Error (WSAEINPROGRESS): operation now in progress\n"},
    {WSAEALREADY, "Error (WSAEALREADY): operation already in progress\n"},
    {WSAENOTSOCK, "Error (WSAENOTSOCK): socket operation on non-socket\n"},
    {WSAEDESTADDRREQ, "Error (WSAEDESTADDRREQ): destination address required\n"},
    {WSAEMSGSIZE, "Error (WSAEMSGSIZE): message too long\n"},
    {WSAEPROTOTYPE, "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"},
    {WSAENOPROTOOPT, "Error (WSAENOPROTOOPT): bad protocol option\n"},
    {WSAEPROTONOSUPPORT, "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"},
    {WSAEOPNOTSUPP, "Error (WSAEOPNOTSUPP): operation not supported on socket\n"},
    {WSAETIMEDOUT, "Error (WSAETIMEDOUT): Connection timed out.\n"},
    {WSAECONNREFUSED, "Error (WSAECONNREFUSED): Connection refused.\n"},
    {WSASERVICE_NOT_FOUND, "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"},
};

// ---- File-local helpers ---------------------------------------------------------------------------

// Waits for a connect to finish: 1 writable, -1 in error (the code in *code, or unknown), 0 nothing.
int32_t Winsock_WaitConnect(HostSocketHandle handle, int32_t milliseconds, uint32_t* code, bool* known) {
  // Any poll result but 1 counts as nothing yet, so a poll that fails looks the same as one that
  // times out.
  HostPollEntry entry{handle, static_cast<int16_t>(kHostPollWrite | kHostPollError), 0};
  if (HostNet_Poll(&entry, 1, milliseconds) != 1) return 0;
  *known = HostNet_PendingError(handle, code);
  // Being writable is not enough, since a refused connection makes a socket writable too. The
  // pending error must be known and zero as well.
  if (*known && *code == 0 && (entry.ready & kHostPollWrite) != 0) return 1;
  return -1;
}

}  // namespace

// ---- Process-wide -------------------------------------------------------------------------------------

int32_t qnSocket::Startup() {
  // POSIX sockets need no start-up; the first interface query opens the change notices.
  return 0;
}

// Rebuilds the set when the host layer reports a change, and returns true only then. Multicast
// memberships are not touched here; they follow when SyncMulticastGroups is given the new set.
bool Network_RefreshInterfaces() {
  if (!HostNet_InterfacesChanged()) return false;
  // Cleared first so that interfaces that have gone away do not stay in the set.
  g_Winsock.interfaces.clear();
  for (const uint32_t index : HostNet_LinkLocalInterfaces()) g_Winsock.interfaces.insert(index);
  return true;
}

// A reference to the live set, so its contents change with the next refresh.
const std::set<uint32_t>& Network_Interfaces() { return g_Winsock.interfaces; }

// The result code is stored on success as well, which clears the trace of an earlier failure.
bool ResolveAddress(const char* host, HostAddress* out) {
  int32_t result = 0;
  const bool ok = HostNet_ResolveAddress(host, out, &result);
  g_Winsock.lastResult = result;
  return ok;
}

bool AddressToText(const HostAddress& address, char* buffer, int32_t size) {
  return HostNet_AddressToText(address, buffer, static_cast<size_t>(size));
}

// An empty string stands for both a failed lookup and an address that could not be written as
// text.
std::string ResolveToText(const char* host) {
  HostAddress address;
  char text[kSocketHostChars];
  if (!ResolveAddress(host, &address) || !AddressToText(address, text, sizeof text)) return std::string();
  return text;
}

void PrintWSAError() {
  // Reads the last error, so it has to be called before another socket call can replace that
  // error.
  const int32_t code = HostNet_LastError();
  for (const WSAErrorText& row : kWSAErrorTexts)
    if (row.code == code) g_DebugConsole->Output("%s", row.text);
}

int32_t Network_ConnectionState() {
  // A machine with any link-local IPv6 interface beyond loopback counts as connected.
  return HostNet_LinkLocalInterfaces().empty() ? 0 : 2;
}

// ---- Handles --------------------------------------------------------------------------------------------

int32_t qnSocket::Create() {
  // Kinds 0, 6 and 7 are streams and 1 is the one other kind accepted; the rest get no handle.
  const bool stream = kind == 0 || kind == 6 || kind == 7;
  if (!stream && kind != 1) return -1;
  // An existing handle is kept and has its options set again, so a second call does not leak one.
  if (handle == kHostInvalidSocket) {
    handle = HostNet_Socket(stream);
    if (handle == kHostInvalidSocket) {
      g_DebugConsole->Output("Error: Can't create socket\n");
      return -1;
    }
  }
  // No-delay and linger are TCP options, so kind 1 skips them.
  if (kind != 1) {
    if (HostNet_SetNoDelay(handle, true) != 0) {
      g_DebugConsole->Output("Error (0x%8x): Could not set socket option\n", HostNet_LastError());
      return -1;
    }
    if (HostNet_SetLinger(handle, false, 0) != 0) {
      g_DebugConsole->Output("Error (0x%08x): Could not set socket option\n", HostNet_LastError());
      return -1;
    }
  }
  // With V6ONLY off, one IPv6 socket also carries IPv4 traffic as mapped addresses.
  if (HostNet_SetV6Only(handle, false) != 0) {
    g_DebugConsole->Output("Error attempting to set IPV6_V6ONLY\n");
    return -1;
  }
  if (HostNet_SetNonBlocking(handle, true) != 0) g_DebugConsole->Output("Error: Can't put socket into ASYNC mode\n");
  // Applies the timeouts that SetTimeouts may have stored before there was a handle. The first
  // failure is returned, and the handle stays open.
  int32_t r = HostNet_SetReceiveTimeout(handle, receiveTimeout);
  if (r == 0) r = HostNet_SetSendTimeout(handle, sendTimeout);
  return r;
}

// Returns 0 when connected or, with asyncConnect, when the attempt has merely begun; -1 means it
// failed.
int32_t qnSocket::Connect(const char* target, int32_t targetPort) {
  HostAddress address;
  if (!ResolveAddress(target, &address)) return -1;
  HostNet_SetPort(&address, static_cast<uint16_t>(targetPort));
  // host then holds the resolved address as text, not the name that was passed in.
  AddressToText(address, host, sizeof host);
  port = targetPort;
  // Create can fail on an option and still leave a usable handle, so the attempt is given up only
  // when there is none.
  if (handle == kHostInvalidSocket && Create() != 0 && handle == kHostInvalidSocket) return -1;
  HostNet_SetNoDelay(handle, true);
  // Linger on with zero seconds makes a close drop the connection at once, discarding unsent data.
  // This replaces the setting made by Create.
  if (HostNet_SetLinger(handle, true, 0) != 0)
    g_DebugConsole->Output("Error (0x%08x): Could not set socket option\n", HostNet_LastError());
  HostNet_SetV6Only(handle, false);
  if (HostNet_SetNonBlocking(handle, true) != 0)
    g_DebugConsole->Output("ioctlsocket failed with error: %ld\n", static_cast<long>(HostNet_LastError()));
  int32_t r = HostNet_Connect(handle, address);
  if (r != 0) {
    const int32_t code = HostNet_LastError();
    // On a non-blocking handle this code is the normal sign that the connection is under way; any
    // other is a real failure.
    if (code != WSAEWOULDBLOCK) {
      g_Winsock.lastResult = r;
      g_DebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", id, target, code);
      Close();
      return -1;
    }
    r = 0;
  }
  g_Winsock.lastResult = r;
  // The handle stays non-blocking here, and CheckConnect later tells how the attempt ended.
  if (g_Network.asyncConnect) {
    connecting = true;
    connectStart = Timing_Time();
    return 0;
  }
  uint32_t code = 0;
  bool known = false;
  const int32_t done = Winsock_WaitConnect(handle, g_Network.connectTimeoutMs, &code, &known);
  if (done == 1) {
    // The non-blocking mode was needed only to put a time limit on the wait, so a finished connect
    // goes back to blocking.
    HostNet_SetNonBlocking(handle, false);
    return 0;
  }
  if (done == 0) g_DebugConsole->Output("Socket(%d): Connection to %s failed (timeout)\n", id, target);
  else if (known) g_DebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", id, target, code);
  else g_DebugConsole->Output("Socket(%d): Connection to %s failed (unknown error)\n", id, target);
  Close();
  // Needed because the start of the connect had already stored 0 as the last result.
  g_Winsock.lastResult = -1;
  return -1;
}

// Polls without waiting: 1 connected, 0 still under way, -1 failed. It changes neither connecting
// nor the handle, so the caller has to act on the result.
int32_t qnSocket::CheckConnect() {
  uint32_t code = 0;
  bool known = false;
  const int32_t done = Winsock_WaitConnect(handle, 0, &code, &known);
  if (done >= 0) return done;
  if (known) g_DebugConsole->Output("Socket(%d): Connection failed (%u)\n", id, code);
  else g_DebugConsole->Output("Socket(%d): Connection failed (unknown error)\n", id);
  return -1;
}

// Tries a plain bind first and turns on address reuse only when that fails. The result of the
// second try is what the caller gets.
int32_t qnSocket::Bind(const HostAddress& address) {
  int32_t r = HostNet_Bind(handle, address);
  if (r == 0) return 0;
  g_DebugConsole->Output("Error (0x%8x): Can't bind port\n", HostNet_LastError());
  g_DebugConsole->Output("Setting SO_REUSEADDR and retrying...");
  HostNet_SetReuseAddress(handle, true);
  r = HostNet_Bind(handle, address);
  if (r != 0) g_DebugConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", HostNet_LastError());
  return r;
}

int32_t qnSocket::Listen(int32_t backlog) {
  const int32_t r = HostNet_Listen(handle, backlog);
  if (r != 0) g_DebugConsole->Output("Error: Can't listen to socket\n");
  return r;
}

HostSocketHandle qnSocket::Accept() {
  // The peer's address is stored in the listening socket itself, so it must be used before the
  // next Accept overwrites it.
  peerAddressLength = kHostAddressBytes;
  const HostSocketHandle accepted = HostNet_Accept(handle, &peerAddress);
  if (accepted == kHostInvalidSocket) PrintWSAError();
  return accepted;
}

// May be called twice: the handle is marked invalid after closing, which also lets Create open a
// new one.
void qnSocket::Close() {
  if (handle == kHostInvalidSocket) return;
  HostNet_Close(handle);
  handle = kHostInvalidSocket;
}

int64_t qnSocket::Read(uint8_t* buffer, int32_t size, int32_t flags) {
  return HostNet_Recv(handle, buffer, static_cast<size_t>(size), flags);
}

// The count may be smaller than size, and the remainder is not sent here; the caller has to keep
// it.
int64_t qnSocket::Write(const uint8_t* bytes, int32_t size) {
  if (handle == kHostInvalidSocket) return -1;
  return HostNet_Send(handle, bytes, static_cast<size_t>(size));
}

// On an error neither output is written. Zero is not an error, since a datagram may be empty.
int64_t qnSocket::ReceiveFrom(uint8_t* buffer, int32_t size, const char** senderText, int32_t* senderPort) {
  HostAddress from;
  const int64_t r = HostNet_RecvFrom(handle, buffer, static_cast<size_t>(size), &from);
  if (r < 0) return r;
  if (senderText != nullptr) {
    AddressToText(from, g_Winsock.senderText, sizeof g_Winsock.senderText);
    *senderText = g_Winsock.senderText;
  }
  if (senderPort != nullptr) *senderPort = HostNet_Port(from);
  return r;
}

// Returns -1 when the target does not resolve, -2 when the send fails and -3 when it is cut short,
// as when 60 of 100 bytes go out. The name is looked up again on each call.
int32_t qnSocket::SendToAddress(const char* target, int32_t targetPort, const uint8_t* bytes, int32_t size) {
  HostAddress address;
  if (!ResolveAddress(target, &address)) return -1;
  HostNet_SetPort(&address, static_cast<uint16_t>(targetPort));
  const int64_t sent = HostNet_SendTo(handle, address, bytes, static_cast<size_t>(size));
  if (sent < 0) {
    PrintWSAError();
    return -2;
  }
  return sent < size ? -3 : 0;
}

int32_t qnSocket::BytesAvailable() { return handle == kHostInvalidSocket ? 0 : HostNet_BytesAvailable(handle); }

int32_t qnSocket::SetTimeouts(int32_t readMs, int32_t writeMs) {
  // Stored even without a handle, so that a later Create can apply them.
  receiveTimeout = readMs;
  sendTimeout = writeMs;
  if (handle == kHostInvalidSocket) return 0;
  const int32_t r = HostNet_SetReceiveTimeout(handle, readMs);
  return r != 0 ? r : HostNet_SetSendTimeout(handle, writeMs);
}

int32_t qnSocket::SetLinger() { return handle == kHostInvalidSocket ? 0 : HostNet_SetLinger(handle, true, 0); }

// Sends over IPv4 and then, if multicast is on, to each known interface. A failure in one part
// does not stop the others, and the last failure decides the result: a failed multicast turns an
// earlier -1 or -3 into -2.
int32_t qnSocket::SendBroadcast(int32_t targetPort, const uint8_t* bytes, int32_t size) {
  int32_t result = 0;
  bool sendIPv4 = true;
  // The option is set at the first broadcast and remembered. When it cannot be set, only the IPv4
  // part is skipped.
  if (!broadcastEnabled) {
    if (HostNet_SetBroadcast(handle, true) != 0) {
      g_DebugConsole->Output("Error setting SO_BROADCAST option (%u)\n", HostNet_LastError());
      result = -1;
      sendIPv4 = false;
    } else {
      broadcastEnabled = true;
    }
  }
  if (sendIPv4) {
    const int64_t sent =
        HostNet_SendTo(handle, HostNet_BroadcastAddress(static_cast<uint16_t>(targetPort)), bytes, size);
    if (sent < 0) {
      g_DebugConsole->Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", targetPort,
                             HostNet_LastError());
      result = -2;
    } else if (sent < size) {
      result = -3;
    }
  }
  if (multicast) {
    for (const uint32_t index : g_Winsock.interfaces) {
      // FF02::1 is a link-local address, so each send must name the interface it goes out on.
      const HostAddress to = HostNet_AllNodesAddress(index, static_cast<uint16_t>(targetPort));
      if (HostNet_SendTo(handle, to, bytes, size) < 0) {
        g_DebugConsole->Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", index, targetPort,
                               HostNet_LastError());
        result = -2;
      }
    }
  }
  return result;
}

// The flag is kept for any kind, but only kind 1 joins groups. Switching off passes an empty set,
// which leaves every group joined so far.
void qnSocket::SetMulticast(bool on) {
  multicast = on;
  if (kind != 1) return;
  SyncMulticastGroups(on ? g_Winsock.interfaces : std::set<uint32_t>());
}

// Changes only what differs: with 2 and 3 joined and a target of 3 and 5, it leaves 2, keeps 3 and
// joins 5.
void qnSocket::SyncMulticastGroups(const std::set<uint32_t>& target) {
  for (auto it = joinedInterfaces.begin(); it != joinedInterfaces.end();) {
    if (target.count(*it) == 0) {
      if (HostNet_MulticastGroup(handle, *it, false) != 0)
        g_DebugConsole->Output("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", id, *it,
                               HostNet_LastError());
      // Removed even when leaving failed, as it does when the interface is gone, so the same error
      // does not come back on each pass. erase gives the next position, as the old iterator is no
      // longer valid.
      it = joinedInterfaces.erase(it);
    } else {
      ++it;
    }
  }
  for (const uint32_t index : target) {
    if (joinedInterfaces.count(index) != 0) continue;
    // Recorded only when the join succeeds, so a failed one is tried again at the next call.
    if (HostNet_MulticastGroup(handle, index, true) != 0)
      g_DebugConsole->Output("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", id, index,
                             HostNet_LastError());
    else joinedInterfaces.insert(index);
  }
}
