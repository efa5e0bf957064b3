// Debug_Server: the development tool's way into the game: a network server in debugger mode on
// the loopback addresses, the UDP announcement (ping) that tells the tool where the game is, and
// the start-up wait that holds the game until the tool has connected.
//
// Owns: nothing the tick does not reach through Debug_SetServer (the server is the link's); the
// ping's UDP socket, from its start (the server's, or a later game's that no tool is connected
// to) to the tool's connection. That socket is no slot of the game's socket table: the games'
// ends free the table, and a game's sockets are never taken for the debugger's.
// Does not: decide anything about packets (ProcessDebugPacket does) or pause the game (the tick
// and the pause loop do).
// Threads: main thread, and the keep-alive thread's polls while a modal dialog blocks it.
//
// The server starts only when the command line asks for it (`-debugserver PORT`): a runner that
// is not being debugged opens no port. It listens on 127.0.0.1 and ::1, never on other addresses,
// since whoever connects can read and change the game's state.
#pragma once

#include <cstdint>

#include "Files/Debug/Debug_NetworkInterface.h"

class qnSocket;

// One packet's reply channel: the tool's connection, written to without engine framing.
class DbgTCPServer_Socket final : public DbgSocket {
 public:
  explicit DbgTCPServer_Socket(qnSocket* client) : client_(client) {}
  int32_t Send(const uint8_t* bytes, int32_t length) override;

 private:
  qnSocket* client_;
};

constexpr int32_t kDebugPingIntervalMicros = 500000;
constexpr char kDebugPingAddress[] = "127.0.0.1";

// Starts the debug server on the port (1 to 65535): the link's server, pings to UDP
// 127.0.0.1:port until the tool connects, console output forwarded to the tool. wait holds the
// start of the game until the tool has connected and sent its breakpoints. False (and a line on
// the release console) when the port cannot be listened on.
bool Debug_StartServer(int32_t port, bool wait);
// Start-up: the server when `-debugserver` was given, nothing otherwise. False when it was asked
// for and could not be started. A later game of the process keeps the server and, while no tool
// is connected, announces itself again.
bool Debug_StartFromCommandLine();
// The TCP port the running debug server listens on, 0 when there is none.
int32_t Debug_ServerPort();
// The tool has connected: the announcement stops and its socket is closed.
void DebuggerDestroyIPSocket();
// The announcement's socket while it is on, else null (tests).
const qnSocket* Debug_PingSocket();
// One ping when it is due (under the socket-table lock).
void Debug_PingIfDue(int64_t now);
// Start-up, before the global initialisation code: while the game waits for the debugger, serves
// the link and the window's messages until the tool has connected and sent its breakpoints.
// False when a quit request (an interrupt or a termination signal, or the window closed) ended
// the wait instead: the game is not to start, and g_Debugger.quitWhileWaiting stays set for the
// rest of the start-up.
bool Debug_WaitAtStart();
