// Debug_NetworkInterface: packets, dispatch, the debugger state and the breakpoint update (see the
// header). The read commands are in Debug_ReadCommands.cpp.
#include "Files/Debug/Debug_NetworkInterface.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Server.h"
#include "Files/Debug/Profiler.h"
#include "Files/Run/DebugSymbols.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "Platform/Assert.h"

// Carries the tool's requests from polled packet to reply. A server's Poll is given time by
// Debug_Tick while the game runs, by Debug_PauseLoop while it is stopped and by the keep-alive
// thread during a modal dialog. ProcessDebugPacket checks the header, then changes state directly
// or builds a reply in a growing buffer whose size word is patched last. Pause, step, restart and
// error handling meet in g_Debugger and g_VM.debug, which the pause loop watches. Break words are
// taken out of the bytecode before polling and put back by Debug_ArmBreakpoints, so that order
// must be kept around each new call to Poll on the main thread.
DebuggerState g_Debugger;

namespace {

constexpr int32_t kQnDebugInitialBytes = 8;
constexpr int32_t kPickedReplyBytes = 16;
constexpr uint32_t kFirstCommand = 1;
constexpr uint32_t kLastCommand = 21;
constexpr uint32_t kRefusedCommand = 5;
// The fixed part of an entry: 8 + 4 + 4 bytes. The condition bytes follow it, so this is the least
// an entry can take.
constexpr int32_t kBreakpointEntryBytes = 16;  // address, set flag, condition length

void ReleaseLine(const char* format, int32_t value) {
  if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output(format, value);
}

// The request as a fixed buffer over the packet, registered in the buffer table as the protocol
// has it (so that command 16 can tell its own wrapper apart), positioned after the header.
struct RequestWrapper {
  // Stays negative when no buffer was registered, and the destructor then frees nothing. Users
  // must check buffer for null before reading.
  int32_t index = -1;
  IBuffer* buffer = nullptr;

  RequestWrapper(const uint8_t* packet, uint32_t length) {
    index = CreateBufferFromMemory(const_cast<uint8_t*>(packet), static_cast<int32_t>(length), false, eBuffer_Fixed, 1);
    buffer = GetBuffer(index);
    if (buffer != nullptr) buffer->position = kDebugRequestHeaderBytes;
  }
  ~RequestWrapper() {
    if (index >= 0) FreeBuffer(index);
  }
  // A copy would free the same buffer table slot twice.
  RequestWrapper(const RequestWrapper&) = delete;
  RequestWrapper& operator=(const RequestWrapper&) = delete;
};

// The table slot of the request being answered by Debug_SendReadReply, -1 when none is.
int32_t g_requestWrapperIndex = -1;

// Condition bytes of the breakpoints, owned here: the table keeps pointers into them, and the
// packet they came in is gone once it has been handled.
std::map<const uint32_t*, std::vector<uint8_t>> g_conditions;

// Compares instruction addresses only, so a second breakpoint on the same word counts as held even
// when its condition differs.
bool BreakpointHeld(const uint32_t* word) {
  const VMBreakpoint* table = VMDebug_BreakpointTable();
  for (int32_t i = 0; i < kBreakpointCount; ++i) {
    if (table[i].address == word) return true;
  }
  return false;
}

bool BreakpointTableFull() {
  const VMBreakpoint* table = VMDebug_BreakpointTable();
  for (int32_t i = 0; i < kBreakpointCount; ++i) {
    if (table[i].address == kBreakpointFree) return false;
  }
  return true;
}

// The first entry for an address stays; a full table takes nothing more.
void Debug_AddBreakpointCopy(uint32_t* word, const uint8_t* condition, int32_t length) {
  // Tested before the condition is stored: replacing the bytes of a held word would leave the
  // table's pointer dangling, and a full table would leave bytes that no entry uses.
  if (BreakpointHeld(word) || BreakpointTableFull()) return;
  const uint8_t* kept = nullptr;
  if (length > 0) {
    // Map nodes do not move when others are added or erased, so the pointer given to the table
    // holds until this word's own entry is erased.
    std::vector<uint8_t>& bytes = g_conditions[word];
    bytes.assign(condition, condition + length);
    kept = bytes.data();
  }
  VMDebug_AddBreakpoint(word, length > 0 ? length : 0, kept);
}

void Debug_RemoveBreakpoint(uint32_t* word) {
  // The table entry goes first because it may point into the condition bytes erased next.
  VMDebug_RemoveBreakpoint(word);
  g_conditions.erase(word);
}

void Debug_RequestRestart() {
  // Only marks the restart; the running room is not left here. Debug_OnRoomChange later ends the
  // pending state.
  Run_PendingRoom = kPendingRoomRestart;
  Debug_LogEvent(kDebugEventGameFlow, "Game restarted");
}

}  // namespace

void Debug_ClearBreakpoints() {
  // Same order as for a single breakpoint: the table lets go of the condition bytes before they
  // are freed.
  VMDebug_ClearBreakpoints();
  g_conditions.clear();
}

int32_t Debug_RequestWrapperIndex() { return g_requestWrapperIndex; }

void Debug_InitRemoteInterface() { g_VMConditionEvaluator = Debug_EvaluateCondition; }

void VMDebug_Init() {
  Debug_ClearBreakpoints();
  g_VM.branchCounter = 0;
}

// Returns the whole link to its starting state. The server goes before the breakpoints, identities
// and state its packets could still change. The step kind lives in the VM, so replacing g_Debugger
// does not reset it.
void Debug_ResetState() {
  DebuggerDestroyIPSocket();
  Debug_SetOutputForwarding(false);
  Debug_SetServer(nullptr);
  Debug_ClearBreakpoints();
  Debug_ResetWireIds();
  g_Debugger = DebuggerState{};
  g_VM.debug.stepKind = -1;
}

// Clears what belongs to one run of the game and keeps the server, the breakpoint table and a
// pending quit request. Wire identities given out earlier no longer resolve afterwards.
void Debug_ResetRunState() {
  DebuggerState& d = g_Debugger;
  d.paused = false;
  d.restartPending = false;
  d.pickedInstance = -1;
  d.samples.clear();
  d.errorText.clear();
  d.firstUnknownId = 0;
  d.lastTickTime = 0;
  d.lastPingTime = 0;
  Debug_ResetWireIds();
  Debug_ForgetHandOff();
}

// Packs what a run may leave behind into one number: a bit for each field that differs from its
// reset value, and the wire identity count from bit 8 up. A picked instance and three identities,
// with the rest reset, read as 2 + 3 * 256 = 770. The paused flag is not part of it.
int64_t Debug_RunStateReading() {
  const DebuggerState& d = g_Debugger;
  return (d.restartPending ? 1 : 0) | (d.pickedInstance != -1 ? 2 : 0) | (!d.errorText.empty() ? 4 : 0) |
         (!d.samples.empty() ? 8 : 0) | (d.firstUnknownId != 0 ? 16 : 0) | (d.lastTickTime != 0 ? 32 : 0) |
         (!Debug_LastHandOff().empty() ? 64 : 0) | (d.lastPingTime != 0 ? 128 : 0) |
         static_cast<int64_t>(Debug_WireIdCount()) << 8;
}

int32_t DbgMemorySocket::Send(const uint8_t* bytes, int32_t length) {
  // Copies the bytes, since the senders' reply buffers are gone soon after the call.
  packets.emplace_back(bytes, bytes + length);
  return length;
}

// ---- Wire helpers -----------------------------------------------------------------------------------

// A grow buffer's WriteData resizes it to exactly what the one write needs, so a reply that has
// outgrown its first size would be copied whole at every field written after. The reply doubles
// ahead of the write instead; replies are sent up to their position, so the size past it is never
// seen.
void Debug_WriteBytes(IBuffer* b, const void* bytes, int32_t n) {
  // Summed in 64 bits, so a position near the 32-bit limit cannot wrap to a negative end and skip
  // the growth.
  const int64_t end = static_cast<int64_t>(b->position) + (n > 0 ? n : 0);
  if (b->type == eBuffer_Grow && end > b->size) {
    const int64_t doubled = 2 * static_cast<int64_t>(b->size);
    // With size and position 8, writing 4 bytes needs 12 and grows to 16; writing 100 needs 108,
    // more than the doubled 16, and grows to exactly 108. An empty buffer doubles to 0 and so also
    // takes the exact end.
    const int64_t grown = doubled > end && doubled <= INT32_MAX ? doubled : end;
    if (grown <= INT32_MAX) b->Resize(static_cast<int32_t>(grown));
  }
  b->WriteData(bytes, n, 1);
}

void Debug_WriteU8(IBuffer* b, uint8_t v) { Debug_WriteBytes(b, &v, 1); }
void Debug_WriteU16(IBuffer* b, uint16_t v) { Debug_WriteBytes(b, &v, 2); }
void Debug_WriteU32(IBuffer* b, uint32_t v) { Debug_WriteBytes(b, &v, 4); }
void Debug_WriteS32(IBuffer* b, int32_t v) { Debug_WriteBytes(b, &v, 4); }
void Debug_WriteU64(IBuffer* b, uint64_t v) { Debug_WriteBytes(b, &v, 8); }
void Debug_WriteF32(IBuffer* b, float v) { Debug_WriteBytes(b, &v, 4); }
void Debug_WriteF64(IBuffer* b, double v) { Debug_WriteBytes(b, &v, 8); }

// Sends the byte count with the closing zero included, then the bytes: "abc" goes as 4 and four
// bytes. A null text is sent as the visible word <null>, so the field is still present for the
// reader.
void Debug_WriteString(IBuffer* b, const char* text) {
  if (text == nullptr) text = "<null>";
  const size_t n = strlen(text) + 1;
  Debug_WriteU32(b, static_cast<uint32_t>(n));
  Debug_WriteBytes(b, text, static_cast<int32_t>(n));
}

// Writes a placeholder for a count known only after its items are written. The answer is an offset
// and not a pointer, because later writes may resize the buffer and move its data.
int32_t Debug_ReserveCount(IBuffer* b) {
  const int32_t at = b->position;
  Debug_WriteU32(b, 0);
  return at;
}

// Overwrites in place and leaves the position alone, so writing goes on at the end of the reply.
// It also fills in the size word at offset 4 of the reply header.
void Debug_PatchCount(IBuffer* b, int32_t at, uint32_t count) {
  VL_ASSERT(at >= 0 && at + 4 <= b->size);
  memcpy(b->data + at, &count, 4);
}

// Measured against the bytes in use, not the buffer's capacity. A position outside the used range
// counts as nothing left.
int32_t Debug_BytesLeft(const IBuffer* b) {
  if (b == nullptr || b->position < 0 || b->position >= b->used) return 0;
  return b->used - b->position;
}

// Limits a count claimed by a packet to what its remaining bytes can hold, so loops over it stay
// short. A claim of 1000 entries of 16 bytes with 40 bytes left gives 2; a negative claim gives 0.
uint32_t Debug_BoundCount(const IBuffer* b, int64_t count, int32_t entryBytes) {
  if (count <= 0) return 0;
  const int64_t fits = entryBytes > 0 ? Debug_BytesLeft(b) / entryBytes : count;
  return static_cast<uint32_t>(count < fits ? count : fits);
}

namespace {
template <typename T>
T ReadItem(IBuffer* b, T pastEnd) {
  if (Debug_BytesLeft(b) < static_cast<int32_t>(sizeof(T))) {
    // Moving to the end makes the following reads fail too, instead of a smaller item being picked
    // out of the leftover bytes.
    b->position = b->used;
    return pastEnd;
  }
  T v;
  // Copied rather than read through a cast pointer, since packet fields need not be aligned for
  // their type.
  memcpy(&v, b->data + b->position, sizeof v);
  b->position += static_cast<int32_t>(sizeof v);
  return v;
}
}  // namespace

uint32_t Debug_ReadU32(IBuffer* b) { return ReadItem<uint32_t>(b, kDebugReadPastEnd); }
int32_t Debug_ReadS32(IBuffer* b) { return ReadItem<int32_t>(b, -3); }
uint64_t Debug_ReadU64(IBuffer* b) { return ReadItem<uint64_t>(b, static_cast<uint64_t>(-3)); }
double Debug_ReadF64(IBuffer* b) { return ReadItem<double>(b, -3.0); }

std::string Debug_ReadString(IBuffer* b) {
  const uint32_t n = Debug_ReadU32(b);
  if (n == kDebugReadPastEnd || n == 0) return std::string();
  const int32_t left = Debug_BytesLeft(b);
  // A count beyond the packet is cut to what is left. The position moves by the whole count even
  // when the text ends early: a count of 6 over "ab", zero, "cd", zero answers "ab" and skips all
  // 6 bytes.
  const int32_t take = n <= static_cast<uint32_t>(left) ? static_cast<int32_t>(n) : left;
  const char* at = reinterpret_cast<const char*>(b->data + b->position);
  b->position += take;
  // The count includes the zero byte; a text that holds one earlier ends there.
  return std::string(at, strnlen(at, static_cast<size_t>(take)));
}

// The length test comes first, so the two words are read only from a full header. A match says
// nothing about the command or its arguments.
bool Debug_IsDebuggerPacket(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < kDebugRequestHeaderBytes) return false;
  uint32_t signature;
  uint32_t magic;
  memcpy(&signature, bytes, 4);
  memcpy(&magic, bytes + 4, 4);
  return signature == kDebugSignature && magic == kDebugRequestMagic;
}

// ---- Dispatch ----------------------------------------------------------------------------------------

void ProcessDebugPacket(DbgSocket* socket, const uint8_t* packet, uint32_t length) {
  // The length is compared with the signed limit before the cast; a larger one would turn
  // negative.
  if (socket == nullptr || length > INT32_MAX || !Debug_IsDebuggerPacket(packet, static_cast<int32_t>(length))) return;
  uint32_t command;
  memcpy(&command, packet + 12, 4);
  // The first argument word, or -1 when the packet ends with its header. A step request without a
  // mode thus carries -1, which Debug_PauseLoop does not take as a step, and the game simply
  // resumes.
  int32_t word16 = -1;
  if (length >= kDebugRequestHeaderBytes + 4) memcpy(&word16, packet + 16, 4);
  // The refused number lies inside the valid range and needs its own test. Refused commands get no
  // reply.
  if (command < kFirstCommand || command > kLastCommand || command == kRefusedCommand) {
    ReleaseLine("ProcessDebugPacket called with unknown command %d\n", static_cast<int32_t>(command));
    return;
  }
  switch (command) {
    case kDbgGameData: {
      std::unique_ptr<IBuffer> reply(Debug_BuildGameData());
      // Sent up to the position, because the buffer's size may include room grown ahead and never
      // written.
      socket->Send(reply->data, reply->position);
      return;
    }
    case kDbgPause: Debug_SetPaused(true); return;
    case kDbgResume: Debug_SetPaused(false); return;
    case kDbgStep: Debug_Step(word16); return;
    case kDbgBreakpoints: Debug_SetBreakpoints(packet, length); return;
    case kDbgRestart: Debug_Restart(); return;
    case kDbgPicked: {
      uint8_t reply[kPickedReplyBytes];
      // Signature, total size, command, then the instance. With nothing picked, -1 goes out as all
      // bits set.
      const uint32_t words[4] = {kDebugSignature, kPickedReplyBytes, kDbgPicked, static_cast<uint32_t>(g_Debugger.pickedInstance)};
      memcpy(reply, words, sizeof reply);
      socket->Send(reply, kPickedReplyBytes);
      return;
    }
    case kDbgQuit:
      // Only a request: this runs inside the server's own Poll, so deleting the server here would
      // pull it from under its caller. Debug_Tick drops it once the tool has disconnected.
      g_Debugger.quitRequested = true;
      if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("Got Debugger quit command\n");
      return;
    case kDbgSymbols: Debug_SendQnDebug(socket); return;
    default: Debug_SendReadReply(command, socket, packet, length); return;
  }
}

// Answers a read command, or a batch of them, in one packet: signature, total size, command, then
// the data. The size is written as 0 and patched at offset 4 when the data is complete. A batch
// adds its entry count and repeats each sub-command before its answer.
void Debug_SendReadReply(uint32_t command, DbgSocket* socket, const uint8_t* packet, uint32_t length) {
  Buffer_Standard reply(kDebugReplyInitialBytes, eBuffer_Grow, 1);
  Debug_WriteU32(&reply, kDebugSignature);
  Debug_WriteU32(&reply, 0);
  Debug_WriteU32(&reply, command);
  RequestWrapper request(packet, length);
  if (request.buffer == nullptr) return;
  // Saved and put back, so an enclosing request, if there is one, gets its own wrapper index
  // again.
  const int32_t outerWrapper = g_requestWrapperIndex;
  g_requestWrapperIndex = request.index;
  if (command == kDbgBatch) {
    const int32_t claimed = Debug_ReadS32(request.buffer);
    // Each entry needs at least its sub-command word.
    const uint32_t count = Debug_BoundCount(request.buffer, claimed, 4);
    Debug_WriteU32(&reply, count);
    for (uint32_t i = 0; i < count; ++i) {
      const auto sub = static_cast<uint32_t>(Debug_ReadS32(request.buffer));
      Debug_WriteU32(&reply, sub);
      Debug_ReadCommand(sub, &reply, request.buffer);
    }
  } else {
    Debug_ReadCommand(command, &reply, request.buffer);
  }
  g_requestWrapperIndex = outerWrapper;
  const int32_t size = reply.position;
  Debug_PatchCount(&reply, 4, static_cast<uint32_t>(size));
  socket->Send(reply.data, size);
}

// Unlike the read replies, this packet has no command word: the file bytes follow the signature
// and size directly. Without symbols a single zero word takes their place, for a total of 12
// bytes.
void Debug_SendQnDebug(DbgSocket* socket) {
  Buffer_Standard reply(kQnDebugInitialBytes, eBuffer_Grow, 1);
  Debug_WriteU32(&reply, kDebugSignature);
  Debug_WriteU32(&reply, 0);
  uint32_t size = 0;
  const uint8_t* bytes = DebugSymbols_FileBytes(&size);
  if (bytes != nullptr && size > 0) reply.WriteData(bytes, static_cast<int32_t>(size), 1);
  else Debug_WriteU32(&reply, 0);
  const int32_t total = reply.position;
  Debug_PatchCount(&reply, 4, static_cast<uint32_t>(total));
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("Debug_SendQnDebug: packet size %d\n", total);
  socket->Send(reply.data, total);
}

// ---- Debugger state -----------------------------------------------------------------------------------

void Debug_SetPaused(bool paused) {
  g_Profiler.SetPaused(paused);
  g_Debugger.paused = paused;
  g_VM.debug.stepLine = -1;
  g_VM.debug.stepSource = nullptr;
  g_VM.debug.stepSelf = nullptr;
  g_VM.debug.stepCode = nullptr;
}

// Records where the step begins, line, source, self, code and depth, then releases the pause.
// Debug_PauseLoop sees a mode of 0 or more and answers 1.
void Debug_Step(int32_t mode) {
  VMDebugState& d = g_VM.debug;
  const VMExec* frame = g_VM.current;
  if (frame != nullptr) {
    d.stepLine = VM_LineOfOffset(frame, frame->currentOffset);
    d.stepSource = frame->sourceText;
    d.stepSelf = frame->self;
    d.stepCode = frame->code;
    int32_t depth = 0;
    // Counts the nested calls within each frame plus the frame itself, out to the outermost
    // caller. A current frame with callDepth 2 called from one with callDepth 0 gives 3 + 1 = 4.
    for (const VMExec* f = frame; f != nullptr; f = f->caller) depth += f->callDepth + 1;
    d.stepDepth = depth;
  } else {
    d.stepLine = -1;
    d.stepSource = nullptr;
    d.stepSelf = nullptr;
    d.stepCode = nullptr;
    d.stepDepth = 0;
  }
  g_Debugger.paused = false;
  d.stepKind = mode;
}

void Debug_Restart() {
  // While this is set, Debug_ArmBreakpoints does nothing, so the arming that follows each poll
  // cannot put break words back before the room has changed.
  g_Debugger.restartPending = true;
  VMDebug_RemoveAllBreakpoints();
  Debug_RequestRestart();
  // A game held in the pause loop would otherwise never get to the restart.
  if (g_Debugger.paused) Debug_SetPaused(false);
}

void Debug_OnRoomChange() {
  if (Debug_GetServer() == nullptr || !g_Debugger.restartPending) return;
  // Cleared before arming, since Debug_ArmBreakpoints returns at once while it is set.
  g_Debugger.restartPending = false;
  Debug_ArmBreakpoints();
}

void Debug_ArmBreakpoints() {
  if (g_Debugger.restartPending) return;
  VMBreakpoint* table = VMDebug_BreakpointTable();
  for (int32_t i = 0; i < kBreakpointCount; ++i) {
    // Writes over the first word of the instruction in the live bytecode. Free slots hold a marker
    // in place of an address and must be skipped.
    if (table[i].address != kBreakpointFree) *table[i].address = kVMBreakpointWord;
  }
}

void Debug_SetBreakpoints(const uint8_t* packet, uint32_t length) {
  RequestWrapper request(packet, length);
  if (request.buffer == nullptr) return;
  IBuffer* b = request.buffer;
  // Conditions are not counted in the 16 bytes, so the bound can still be too high when entries
  // carry them. The loop therefore also stops when the packet runs out.
  const uint32_t count = Debug_BoundCount(b, Debug_ReadU32(b), kBreakpointEntryBytes);
  g_Debugger.breakpointsReceived = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t address = Debug_ReadU64(b);
    const uint32_t set = Debug_ReadU32(b);
    uint32_t conditionLength = Debug_ReadU32(b);
    if (conditionLength == kDebugReadPastEnd) break;
    if (conditionLength > static_cast<uint32_t>(Debug_BytesLeft(b))) conditionLength = static_cast<uint32_t>(Debug_BytesLeft(b));
    const uint8_t* condition = b->data + b->position;
    // Skipped before the address is looked up, so that an ignored entry still leaves the position
    // at the start of the next one.
    b->position += static_cast<int32_t>(conditionLength);
    int32_t offset = 0;
    CCode* code = Debug_CodeFromWireAddress(address, &offset);
    // Only an instruction start of known bytecode takes the break word; anything else (an
    // operand, data past the code, a forged address) is ignored.
    if (code == nullptr) continue;
    auto* word = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(code->bytecode->code + offset));
    if (set != 0) Debug_AddBreakpointCopy(word, condition, static_cast<int32_t>(conditionLength));
    else Debug_RemoveBreakpoint(word);
  }
}

void Debug_AddFrameSample(float fps) {
  // When full, new samples are dropped and the oldest are kept.
  if (static_cast<int32_t>(g_Debugger.samples.size()) >= kDebugSampleCapacity) return;
  g_Debugger.samples.push_back(fps);
}

// ---- Server, tick, pause loop ---------------------------------------------------------------------

namespace {

constexpr int64_t kKeepAlivePollMicros = 16000;
// How long a pass of the pause loop waits for the tool: one frame at the default rate.
constexpr int64_t kPauseLoopWaitMicros = 16667;

std::unique_ptr<DebugServer> g_debugServer;

// The keep-alive thread serves the link while a modal dialog blocks the main thread. The main
// thread touches no game state meanwhile, so the thread polls without a game lock; its stop flag
// is the thread's quit request, read under "TermMutex".
struct DebuggerThread {
  Thread thread;
  Mutex termMutex{"TermMutex"};
};
std::unique_ptr<DebuggerThread> g_keepAlive;

// Polls once before the first wait, so the tool is served as soon as the dialog opens.
int DebuggerThread_Run(void* argument) {
  auto* thread = static_cast<Thread*>(argument);
  if (g_debugServer != nullptr) g_debugServer->Poll();
  for (;;) {
    if (thread->QuitRequested()) break;
    thread->Lock();
    thread->WaitForWake(kKeepAlivePollMicros);
    // Asked again after the wait, so that a quit request that came meanwhile ends the thread
    // without another poll.
    if (thread->QuitRequested()) break;
    if (g_debugServer != nullptr) g_debugServer->Poll();
  }
  return 0;
}

// Breakpoint and step stops of the interpreter: the game waits in the pause loop with the code
// unarmed, then the covered instruction runs.
void Debug_OnBreak(VMExec*, int32_t) {
  if (g_debugServer == nullptr) return;
  g_Profiler.SetPaused(true);
  // Taken out before waiting and put back after, which also arms breakpoints the tool set during
  // the stop. If it asked for a restart instead, the arming is skipped.
  VMDebug_RemoveAllBreakpoints();
  Debug_PauseLoop();
  Debug_ArmBreakpoints();
}

}  // namespace

// Takes ownership and deletes the previous server, so it must not be called from within that
// server's Poll. The interpreter's hooks are set and cleared with it; with no server there are no
// break stops or periodic ticks.
void Debug_SetServer(DebugServer* server) {
  g_debugServer.reset(server);
  g_VM.debug.onBreak = server != nullptr ? Debug_OnBreak : nullptr;
  g_VM.debug.service = server != nullptr ? Debug_Tick : nullptr;
  g_VM.debug.periodicService = server != nullptr;
}

DebugServer* Debug_GetServer() { return g_debugServer.get(); }

void Debug_Tick() {
  if (g_debugServer == nullptr) return;
  g_Debugger.lastTickTime = Timing_Time();
  g_VM.debug.lastServiceMicros = g_Debugger.lastTickTime;
  // Packets are handled with the real instructions in place, as they may look up instruction
  // starts in the bytecode. Arming afterwards covers both the old breakpoints and those just
  // received.
  VMDebug_RemoveAllBreakpoints();
  g_debugServer->Poll();
  Debug_ArmBreakpoints();
  if (g_Debugger.waitForDebugger && !g_Debugger.paused) g_Debugger.waitForDebugger = false;
  Debug_PingIfDue(g_Debugger.lastTickTime);
  // The tool graphs the rate of each frame (the overlay's measure of the last one), not the
  // whole-second count that status sends beside the samples.
  if (!g_Debugger.paused) Debug_AddFrameSample(g_DebugOverlay.lastFrameRate);
  // Waits for the disconnect, and comes after Poll has returned, so the server is not deleted
  // while in use.
  if (!Debug_IsConnected() && g_Debugger.quitRequested) {
    if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("Killing debug server\n");
    g_Debugger.quitRequested = false;
    // No announcement of a server that is gone.
    DebuggerDestroyIPSocket();
    Debug_SetServer(nullptr);
  }
}

// Holds the game until the tool lets it go. Answers 1 when a step was asked for, and 0 when the
// game was resumed, the server is gone or the main loop is ending. At least one pass is made, even
// when the main loop is not running.
int32_t Debug_PauseLoop() {
  g_Debugger.paused = true;
  do {
    g_Debugger.lastTickTime = Timing_Time();
    if (g_VM.messagePump != nullptr) g_VM.messagePump();
    // Tested on each pass, after the message pump has run.
    if (g_debugServer == nullptr) break;
    g_debugServer->Poll();
    if (g_VM.debug.stepKind >= 0) return 1;
    // Skipped once the poll has cleared the pause, so a resume takes effect without another wait.
    if (g_Debugger.paused && Run_MainLoopRunning) Debug_WaitForTool(kPauseLoopWaitMicros);
  } while (g_Debugger.paused && Run_MainLoopRunning);
  return 0;
}

void DebugServer::Wait(int64_t micros) { Timing_Sleep(micros, false); }

void Debug_WaitForTool(int64_t micros) {
  if (micros <= 0) return;
  // Without a server the time is still slept out, so a caller relying on this for its pacing does
  // not spin.
  if (g_debugServer == nullptr) {
    Timing_Sleep(micros, false);
    return;
  }
  g_debugServer->Wait(micros);
}

void Debug_OnConnected() {
  if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("Debugger connected\n");
  Debug_SetConnected(true);
}

void Debug_OnDisconnected() {
  // Goes before the resume: a breakpoint left behind would stop the game with no tool connected to
  // let it go on.
  Debug_ClearBreakpoints();
  Debug_SetPaused(false);
  Debug_SetConnected(false);
  if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("Debugger disconnected\n");
  g_FrameState.pacingEnabled = true;
  g_Profiler.SetCollecting(false);
}

void Debug_StopOnError(const char* text) {
  g_Debugger.errorText = text != nullptr ? text : "";
  // A step kind left from earlier would make the pause loop return after its first poll. The error
  // text is held only while the loop runs; Debug_LastHandOff keeps its own copy.
  g_VM.debug.stepKind = -1;
  if (g_debugServer != nullptr) Debug_PauseLoop();
  g_Debugger.errorText.clear();
}

void Debug_StartDebuggerThread() {
  g_Profiler.SetPaused(true);
  if (g_keepAlive != nullptr) Debug_StopDebuggerThread();
  g_keepAlive = std::make_unique<DebuggerThread>();
  // Set before the start, because the thread asks for its quit request as soon as it runs.
  g_keepAlive->thread.m_termMutex = &g_keepAlive->termMutex;
  if (!g_keepAlive->thread.Start(DebuggerThread_Run, nullptr, "Debugger Thread", kThreadPriorityNormal)) {
    // A thread that did not start is forgotten, so that Debug_StopDebuggerThread does not try to
    // join it.
    g_keepAlive.reset();
  }
}

void Debug_StopDebuggerThread() {
  g_Profiler.SetPaused(false);
  if (g_keepAlive == nullptr) return;
  g_keepAlive->thread.RequestQuit();
  // Joined before the record is freed, because the thread uses the mutex in it until it returns.
  // After this the main thread is again the only one polling.
  g_keepAlive->thread.Join();
  g_keepAlive->thread.Close();
  g_keepAlive.reset();
}
