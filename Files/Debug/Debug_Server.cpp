// Debug_Server: the debug server, its ping and the start-up wait (see the header).
#include "Files/Debug/Debug_Server.h"

#include <algorithm>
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
// A held game's wait is at most one second, as a frame's wait is.
constexpr int64_t kDebugWaitLongestMs = 1000;

// The announcement's UDP socket is the debugger's own, outside the game's socket table: the end of
// a game, which frees that table, does not take it from the games after it; no socket of a game
// takes its place; and nothing a game opens or closes is taken for it.
struct DebugServerState {
  std::unique_ptr<qnSocket> pingSocket;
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

// Rounded up, so that a wait shorter than a millisecond still waits instead of spinning.
int32_t Debug_WaitMilliseconds(int64_t micros) {
  if (micros <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>((micros + 999) / 1000, kDebugWaitLongestMs));
}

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
  void Wait(int64_t micros) override { server_.WaitForTraffic(Debug_WaitMilliseconds(micros)); }
  int32_t Port() const { return server_.listener != nullptr ? server_.listener->port : 0; }

 private:
  qnServer server_;
};

// A UDP socket for the pings; null when none could be made. It is bound to the loopback address it
// pings from: left unbound, its first send would bind it to every interface, and it would take
// datagrams from other machines.
std::unique_ptr<qnSocket> DebugServer_MakePingSocket() {
  HostAddress local;
  if (!ResolveAddress(kDebugPingAddress, &local)) return nullptr;
  HostNet_SetPort(&local, 0);
  auto socket = std::make_unique<qnSocket>(eSocketType_udp, kSocketSizeLimitScript);
  socket->Create();
  if (socket->handle == kHostInvalidSocket || HostNet_Bind(socket->handle, local) != 0) {
    g_ReleaseConsole->Output("Debug server: cannot bind the ping socket to %s\n", kDebugPingAddress);
    return nullptr;
  }
  return socket;
}

// Pings to UDP 127.0.0.1:port from now until the tool connects: at the server's start, and at the
// start of each later game of the process that no tool is connected to.
void DebugServer_StartPing(int32_t port) {
  SocketMutex().Lock();
  if (g_DebugServerState.pingSocket == nullptr) g_DebugServerState.pingSocket = DebugServer_MakePingSocket();
  g_Debugger.pingAddress = kDebugPingAddress;
  g_Debugger.pingPort = port;
  g_Debugger.pingEnabled = true;
  // None yet in this run (a time of the run's clock, which starts again at 0 with each run).
  g_Debugger.lastPingTime = 0;
  SocketMutex().Unlock();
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
  DebugServer_StartPing(port);
  g_Debugger.waitForDebugger = wait;
  Debug_SetOutputForwarding(true);
  return true;
}

bool Debug_StartFromCommandLine() {
  if (!g_CommandLine.debugServerGiven) return true;
  const std::string& text = g_CommandLine.debugServerPortText;
  if (!text.empty() && text.find_first_not_of("0123456789") != std::string::npos) {
    // Read as a number it would be 0, and the report would name a port nobody gave.
    g_ReleaseConsole->Output("Debug server: \"%s\" is not a port number\n", text.c_str());
    return false;
  }
  if (Debug_GetServer() == nullptr) return Debug_StartServer(g_CommandLine.debugServerPort, g_CommandLine.debugWait);
  // A later run in the same process (-exit, a restart) keeps the server the tool is talking to,
  // and, while no tool is, announces itself as the first run did.
  if (!Debug_IsConnected()) DebugServer_StartPing(Debug_ServerPort());
  return true;
}

int32_t Debug_ServerPort() {
  const auto* server = dynamic_cast<const DebugTCPServer*>(Debug_GetServer());
  return server != nullptr ? server->Port() : 0;
}

void DebuggerDestroyIPSocket() {
  SocketMutex().Lock();
  // The announcement's socket is no slot of the game's table: the line names it by its handle.
  if (qnSocket* ping = g_DebugServerState.pingSocket.get(); ping != nullptr && g_ReleaseConsole != nullptr)
    g_ReleaseConsole->Output("DebuggerDestroyIPSocket %d\n", static_cast<int32_t>(ping->handle));
  g_DebugServerState.pingSocket.reset();
  g_Debugger.pingEnabled = false;
  SocketMutex().Unlock();
}

const qnSocket* Debug_PingSocket() { return g_DebugServerState.pingSocket.get(); }

void Debug_PingIfDue(int64_t now) {
  // The first ping of a run goes at once; then one every interval.
  if (!g_Debugger.pingEnabled) return;
  if (g_Debugger.lastPingTime != 0 && now - g_Debugger.lastPingTime <= kDebugPingIntervalMicros) return;
  SocketMutex().Lock();
  g_Debugger.lastPingTime = now;
  g_ReleaseConsole->Output("PingIP %s Port:%d\n", g_Debugger.pingAddress.c_str(), g_Debugger.pingPort);
  if (qnSocket* socket = g_DebugServerState.pingSocket.get(); socket != nullptr) {
    const int32_t sent = socket->SendTo(g_Debugger.pingAddress.c_str(), g_Debugger.pingPort,
                                        reinterpret_cast<const uint8_t*>(kDebugPingText), kDebugPingTextBytes, true);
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
