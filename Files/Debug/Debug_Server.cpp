// Debug_Server: the debug server, its ping and the start-up wait (see the header).
#include "Files/Debug/Debug_Server.h"

#include <memory>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_VM.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Run/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Win32/VorlaneM.h"
#include "host/net/HostNet.h"
#include "host/signals/HostSignals.h"
#include "host/window/HostWindow.h"

namespace {

constexpr int32_t kDebugPortHighest = 65535;
// One tool at a time: while a tool is logged in, another connection is refused.
constexpr int32_t kDebugClientLimit = 1;
constexpr char kDebugPingText[] = "VLQ:Ping";
constexpr int32_t kDebugPingTextBytes = 8;
constexpr int64_t kDebugWaitPollMicros = 2000;
// How long one reply may wait for the tool to take what the socket cannot hold yet.
constexpr int32_t kDebugSendWaitMs = 5000;

// The ping's UDP socket as made here: its slot may be freed by others (a network reset), and a
// slot that now holds another socket is not the ping's to free.
struct DebugServerState {
  qnSocket* pingSocket = nullptr;
};
DebugServerState g_DebugServerState;

void DebugServer_OnConnected() {
  DebuggerDestroyIPSocket();
  Debug_OnConnected();
}

void DebugServer_OnDisconnected() { Debug_OnDisconnected(); }

void DebugServer_OnPacket(qnSocket* client, const uint8_t* bytes, int32_t length) {
  DbgTCPServer_Socket channel(client);
  ProcessDebugPacket(&channel, bytes, static_cast<uint32_t>(length));
}

const qnServerDebugHooks kDebugServerHooks = {DebugServer_OnConnected, DebugServer_OnDisconnected,
                                              DebugServer_OnPacket};

// The link's server: a TCP server in debugger mode, polled by the tick, the pause loop and the
// keep-alive thread.
class DebugTCPServer final : public DebugServer {
 public:
  DebugTCPServer() : server_(false) { server_.debugHooks = &kDebugServerHooks; }
  int32_t Start(int32_t port) {
    server_.loginTimeoutMs = g_Debugger.loginTimeoutMs;
    return server_.Start(eSocketType_tcp, port, kDebugClientLimit, true);
  }
  void Poll() override { server_.Poll(); }
  int32_t Port() const { return server_.listener != nullptr ? server_.listener->port : 0; }

 private:
  qnServer server_;
};

// A UDP socket in a slot of the socket table, for the pings; -1 when none could be made. It is
// bound to the loopback address it pings from: left unbound, its first send would bind it to
// every interface, and it would take datagrams from other machines.
int32_t DebugServer_MakePingSocket() {
  HostAddress local;
  if (!ResolveAddress(kDebugPingAddress, &local)) return -1;
  HostNet_SetPort(&local, 0);
  auto* socket = new qnSocket(eSocketType_udp, kSocketSizeLimitScript);
  socket->Create();
  if (socket->handle == kHostInvalidSocket || HostNet_Bind(socket->handle, local) != 0) {
    g_ReleaseConsole->Output("Debug server: cannot bind the ping socket to %s\n", kDebugPingAddress);
    delete socket;
    return -1;
  }
  const int32_t slot = AllocSocketSlot();
  if (slot < 0) {
    delete socket;
    return -1;
  }
  socket->id = static_cast<uint32_t>(slot);
  SocketMutex().Lock();
  g_Network.slots[slot].socket = socket;
  SocketMutex().Unlock();
  g_DebugServerState.pingSocket = socket;
  return slot;
}

}  // namespace

// A large reply (the game-data dump runs to megabytes) does not fit the socket's buffer at once;
// sending only what fits would leave the tool reading the next reply as the end of this one.
int32_t DbgTCPServer_Socket::Send(const uint8_t* bytes, int32_t length) {
  int32_t sent = 0;
  const int64_t deadline = Timing_Time() + static_cast<int64_t>(kDebugSendWaitMs) * 1000;
  while (sent < length) {
    const int64_t r = client_->Write(bytes + sent, length - sent);
    if (r > 0) {
      sent += static_cast<int32_t>(r);
      continue;
    }
    if (r < 0 && HostNet_LastError() != WSAEWOULDBLOCK) break;
    const int64_t left = deadline - Timing_Time();
    if (left <= 0) break;
    HostPollEntry entry{client_->handle, kHostPollWrite, 0};
    HostNet_Poll(&entry, 1, static_cast<int32_t>(left / 1000) + 1);
  }
  return sent;
}

bool Debug_StartServer(int32_t port, bool wait) {
  if (port < 1 || port > kDebugPortHighest) {
    g_ReleaseConsole->Output("Debug server: port %d is not a port number\n", port);
    return false;
  }
  Network_EnsureStarted();
  auto server = std::make_unique<DebugTCPServer>();
  if (server->Start(port) != 0) {
    g_ReleaseConsole->Output("Debug server: cannot listen on port %d\n", port);
    return false;
  }
  g_StartupConsole->Output("Debug server listening on port %d\n", server->Port());
  Debug_SetServer(server.release());
  g_Debugger.pingSocket = DebugServer_MakePingSocket();
  g_Debugger.pingAddress = kDebugPingAddress;
  g_Debugger.pingPort = port;
  g_Debugger.pingEnabled = true;
  g_Debugger.lastPingTime = 0;
  g_Debugger.waitForDebugger = wait;
  Debug_SetOutputForwarding(true);
  return true;
}

bool Debug_StartFromCommandLine() {
  // A second run in the same process (-exit, a restart) keeps the server the tool is talking to.
  if (!g_CommandLine.debugServerGiven || Debug_GetServer() != nullptr) return true;
  return Debug_StartServer(g_CommandLine.debugServerPort, g_CommandLine.debugWait);
}

int32_t Debug_ServerPort() {
  const auto* server = dynamic_cast<const DebugTCPServer*>(Debug_GetServer());
  return server != nullptr ? server->Port() : 0;
}

void DebuggerDestroyIPSocket() {
  if (g_Debugger.pingSocket >= 0) {
    if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("DebuggerDestroyIPSocket %d\n", g_Debugger.pingSocket);
    const SocketSlot* slot = Network_Slot(g_Debugger.pingSocket);
    if (slot != nullptr && slot->socket == g_DebugServerState.pingSocket) FreeSocket(g_Debugger.pingSocket);
    g_Debugger.pingSocket = -1;
  }
  g_DebugServerState.pingSocket = nullptr;
  g_Debugger.pingEnabled = false;
}

void Debug_PingIfDue(int64_t now) {
  if (!g_Debugger.pingEnabled || now - g_Debugger.lastPingTime <= kDebugPingIntervalMicros) return;
  SocketMutex().Lock();
  g_Debugger.lastPingTime = now;
  g_ReleaseConsole->Output("PingIP %s Port:%d\n", g_Debugger.pingAddress.c_str(), g_Debugger.pingPort);
  const SocketSlot* slot = Network_Slot(g_Debugger.pingSocket);
  if (slot != nullptr && slot->socket != nullptr && slot->socket == g_DebugServerState.pingSocket) {
    const int32_t sent = slot->socket->SendTo(g_Debugger.pingAddress.c_str(), g_Debugger.pingPort,
                                              reinterpret_cast<const uint8_t*>(kDebugPingText), kDebugPingTextBytes,
                                              true);
    g_DebugConsole->Output("---sent= %d\n", sent);
  }
  SocketMutex().Unlock();
}

bool Debug_WaitAtStart() {
  g_Debugger.quitWhileWaiting = false;
  if (!g_Debugger.waitForDebugger || Debug_GetServer() == nullptr) return true;
  g_ReleaseConsole->Output("Waiting for debugger to connect...\n");
  // The window is up while the game waits: hidden, it would leave the player a black screen and
  // no window that the desktop could close.
  if (!g_CommandLine.headless && Window_GetHandle() != nullptr) HostWindow_Show(Window_GetHandle(), true);
  // Only a quit that reaches the pump from here on ends the wait.
  g_QuitReceived = false;
  // The tool sends its breakpoints right after it connects; the game starts once they are in.
  while ((g_Debugger.waitForDebugger || !g_Debugger.breakpointsReceived) && Debug_GetServer() != nullptr) {
    // The window's messages are served meanwhile, so that closing it ends the wait.
    if (g_VM.messagePump != nullptr) g_VM.messagePump();
    // No message pump runs yet to take a signal's quit request, so the wait takes it: otherwise
    // only a second signal, ending the process without its shutdown, would stop a waiting runner.
    if (HostSignals_TakeQuit() || g_QuitReceived) {
      g_ReleaseConsole->Output("Quit requested while waiting for debugger\n");
      g_Debugger.waitForDebugger = false;
      g_Debugger.quitWhileWaiting = true;
      return false;
    }
    Debug_Tick();
    Timing_Sleep(kDebugWaitPollMicros, false);
  }
  return true;
}
