// Debug_NetworkInterface: the game side of the development tool's debugger link. One complete
// request packet at a time comes in through ProcessDebugPacket and is answered (or acted on) at
// once over a send channel; the link's state (paused, breakpoints received, restart pending, the
// frame-rate samples, the picked instance) lives in one record here.
//
// Owns: the packet layouts and their readers and writers, the command dispatch, the read commands,
// the debugger state record and the breakpoint update from the tool.
// Does not: listen on a socket. The server that delivers packets is the networking layer's, in
// debugger mode, started by Debug_Server when the command line asks for it; tests also drive the
// link through an in-memory DbgSocket.
// Threads: everything runs on the thread that polls the debug server (the main thread, or the
// keep-alive thread while a modal dialog blocks it); nothing here takes a lock except the
// data-structure lock around map pages.
//
// Invariant: every field of a request is read through the bounded readers below, which never read
// past the packet and give -3 past its end; every count read from a request is cut to the number
// of entries the bytes left can still hold, so no loop runs on a forged count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IBuffer;
class QnObjectBase;
struct RValue;

constexpr uint32_t kDebugSignature = 0xBE11C0DEu;
constexpr uint32_t kDebugRequestMagic = 44;
constexpr int32_t kDebugRequestHeaderBytes = 16;
constexpr int32_t kDebugReplyHeaderBytes = 12;
constexpr int32_t kDebugReplyInitialBytes = 0x20000;
constexpr int32_t kDebugSampleCapacity = 128;
// Past the end of a request every read gives this value.
constexpr uint32_t kDebugReadPastEnd = static_cast<uint32_t>(-3);

enum DebugCommand : uint32_t {
  kDbgStatus = 1,
  kDbgGameData = 2,
  kDbgPause = 3,
  kDbgResume = 4,
  kDbgStep = 6,
  kDbgInstances = 7,
  kDbgStructs = 8,
  kDbgBreakpoints = 9,
  kDbgWatches = 10,
  kDbgState = 11,
  kDbgArrays = 12,
  kDbgDataStructures = 13,
  kDbgRestart = 14,
  kDbgPicked = 15,
  kDbgBuffers = 16,
  kDbgSetElement = 17,
  kDbgPixels = 18,
  kDbgBatch = 19,
  kDbgQuit = 20,
  kDbgSymbols = 21,
  kDbgFlexNodes = 22,
};

// The send channel of one packet's replies.
class DbgSocket {
 public:
  virtual ~DbgSocket() = default;
  // Bytes sent; a failed send is not reported further.
  virtual int32_t Send(const uint8_t* bytes, int32_t length) = 0;
};

// A channel that keeps what is sent (tests, and the seam the network server's debugger mode uses).
class DbgMemorySocket final : public DbgSocket {
 public:
  int32_t Send(const uint8_t* bytes, int32_t length) override;
  std::vector<std::vector<uint8_t>> packets;
};

// How long a connection to the debug server may take to finish the login before it is dropped:
// the tool answers the greeting at once, so a few seconds are plenty.
constexpr int32_t kDebugLoginTimeoutMs = 3000;

// The link's state, one record so that a reset clears all of it.
struct DebuggerState {
  bool paused = false;
  bool waitForDebugger = false;
  bool breakpointsReceived = false;
  bool restartPending = false;
  bool quitRequested = false;
  int32_t pickedInstance = -1;
  std::vector<float> samples;   // frame-rate samples since the last status command
  std::string errorText;        // the script error that stopped the game, empty when none
  uint64_t firstUnknownId = 0;  // 100000 + name slots at the last game-data dump, 0 before one
  int64_t lastTickTime = 0;     // µs, of the last tick or pause-loop pass
  // The announcement to the tool: a UDP datagram every half second until it connects.
  bool pingEnabled = false;
  std::string pingAddress;
  int32_t pingPort = 0;
  int64_t lastPingTime = 0;     // µs, of the run's clock
  int32_t loginTimeoutMs = kDebugLoginTimeoutMs;  // taken by the server when it starts
  bool quitWhileWaiting = false;  // a quit request ended the start-up wait: the game does not start
};
extern DebuggerState g_Debugger;

// Start-up: installs the link's hooks in the interpreter. No debug server is made here.
void Debug_InitRemoteInterface();
// Start-up: empties the breakpoint table and the interpreter's instruction counter.
void VMDebug_Init();
// Back to the idle state, the server dropped (tests).
void Debug_ResetState();
// What the debugger knows of the game that ran (its stopping error, picked instance, pending
// restart, frame samples, code identities, the error handed to the tool) as at start; the server,
// its connection and the tool's requests about them stay (the end of a run).
void Debug_ResetRunState();
// Non-zero while any of that is left.
int64_t Debug_RunStateReading();

// ---- Packets ---------------------------------------------------------------------------------------

// Handles one complete request; length is its total size. A packet shorter than its header, or
// one whose signature or second word is wrong, is not a debugger packet and is dropped.
void ProcessDebugPacket(DbgSocket* socket, const uint8_t* packet, uint32_t length);
// Whether the bytes begin a debugger request (signature and the constant 44).
bool Debug_IsDebuggerPacket(const uint8_t* bytes, int32_t length);
void Debug_SendReadReply(uint32_t command, DbgSocket* socket, const uint8_t* packet, uint32_t length);
// Appends one read command's reply, reading its request from the request's position.
void Debug_ReadCommand(uint32_t command, IBuffer* reply, IBuffer* request);
// The stand-in instance of watches run outside a frame is a collector root from its making on;
// this lets go of it (the end of a run, before the last collections, which reclaim it: its object
// is the game's object 0, which goes with it).
void Debug_ReleaseWatchDummy();
bool Debug_HasWatchDummy();
void Debug_SendQnDebug(DbgSocket* socket);

// ---- Wire helpers ----------------------------------------------------------------------------------

// n bytes at the position of a reply, which grows ahead of them by doubling.
void Debug_WriteBytes(IBuffer* b, const void* bytes, int32_t n);
void Debug_WriteU8(IBuffer* b, uint8_t v);
void Debug_WriteU16(IBuffer* b, uint16_t v);
void Debug_WriteU32(IBuffer* b, uint32_t v);
void Debug_WriteS32(IBuffer* b, int32_t v);
void Debug_WriteU64(IBuffer* b, uint64_t v);
void Debug_WriteF32(IBuffer* b, float v);
void Debug_WriteF64(IBuffer* b, double v);
// A u32 byte count including the terminating zero, the bytes and the zero; null sends "<null>".
void Debug_WriteString(IBuffer* b, const char* text);
// Position of a count written as 0, to be patched by Debug_PatchCount.
int32_t Debug_ReserveCount(IBuffer* b);
void Debug_PatchCount(IBuffer* b, int32_t at, uint32_t count);

uint32_t Debug_ReadU32(IBuffer* b);
int32_t Debug_ReadS32(IBuffer* b);
uint64_t Debug_ReadU64(IBuffer* b);
double Debug_ReadF64(IBuffer* b);
// A debug string as a new text (empty when the request holds none); never reads past the packet.
std::string Debug_ReadString(IBuffer* b);
// Bytes of the request not yet read.
int32_t Debug_BytesLeft(const IBuffer* b);
// A count from the request cut to the entries of at least entryBytes that the bytes left hold.
uint32_t Debug_BoundCount(const IBuffer* b, int64_t count, int32_t entryBytes);

// ---- Debugger state --------------------------------------------------------------------------------

void Debug_SetPaused(bool paused);
void Debug_Step(int32_t mode);
void Debug_Restart();
void Debug_OnRoomChange();
// Command 9: the breakpoint entries of the request. An address is accepted only when it names an
// instruction start of a code object's bytecode.
void Debug_SetBreakpoints(const uint8_t* packet, uint32_t length);
// Frees every breakpoint without touching code (only while the table is disarmed).
void Debug_ClearBreakpoints();
// Writes the break word into every breakpoint's code word unless a restart is pending.
void Debug_ArmBreakpoints();
// The buffer-table index of the request being answered, -1 outside a read reply.
int32_t Debug_RequestWrapperIndex();
// Appends a frame-rate sample unless the sample store is full.
void Debug_AddFrameSample(float fps);

// ---- Watches ------------------------------------------------------------------------------------------

struct VMExec;
// Command 10: reads the watches of the request and appends their values ("Unable to evaluate" for
// one that cannot be bound or fails).
void Debug_EvaluateWatches(IBuffer* request, IBuffer* reply);
// Whether a breakpoint with these condition bytes stops: its value is above 0.5 or it failed.
bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, VMExec* frame);
// Runs bound watch code in the current frame's context with errors suppressed and the game's
// error state kept; false when the code was refused or raised an error. Empty code runs nothing
// and leaves the result as it was.
bool Debug_RunWatchCode(const std::vector<uint8_t>& code, const std::vector<std::string>& strings, RValue* result);

// ---- The link's server, tick and pause loop -------------------------------------------------------

// The tool's connection as the tick sees it: Poll accepts the tool, reads what has arrived and
// hands each complete debugger packet to ProcessDebugPacket. The network server's debugger mode
// provides the real one; tests provide their own.
class DebugServer {
 public:
  virtual ~DebugServer() = default;
  virtual void Poll() = 0;
  // Spends up to micros waiting for the tool, returning early once something has arrived for the
  // next Poll. A server that cannot wait on its traffic sleeps the time out.
  virtual void Wait(int64_t micros);
};

// Installs the link's server (taking it over) and the interpreter hooks that stop at breakpoints
// and steps; null removes the server.
void Debug_SetServer(DebugServer* server);
DebugServer* Debug_GetServer();
// The per-frame service; nothing at all without a server.
void Debug_Tick();
// Holds the game until it is resumed, a step is asked for or the game ends: 1 for a step, else 0.
// Each pass serves the window and the link, then waits for the tool up to one frame period.
int32_t Debug_PauseLoop();
// The wait of a game the tool holds: up to micros, ended early by the tool's traffic; a plain
// sleep without a server.
void Debug_WaitForTool(int64_t micros);
// The server's connection events.
void Debug_OnConnected();
void Debug_OnDisconnected();
// The keep-alive thread around a modal dialog: it polls the server every 16 ms until stopped. The
// profiler is paused meanwhile.
void Debug_StartDebuggerThread();
void Debug_StopDebuggerThread();
// A script error while the tool is connected: the text waits for the state command and the game
// stays in the pause loop until the tool lets it go on.
void Debug_StopOnError(const char* text);
