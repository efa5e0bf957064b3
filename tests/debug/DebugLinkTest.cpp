// The debugger link as the development tool meets it: request packets in, reply packets out over
// an in-memory channel. Dispatch and batches, the read commands, value and page encodings,
// breakpoints set by address, watches, and the listing and source-line services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Queues.h"
#include "Files/Support/DS_Tables.h"
#include "Files/Time/TimeLine.h"
#include "Files/UI/FlexNode.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "bytecode/BytecodeAsm.h"
#include "tests/TestDeadline.h"

namespace debug_link_test {
namespace {

using bytecode_test::Asm;
using bytecode_test::Program;

// A request packet: header, then little-endian payload words.
class Request {
 public:
  // Lays down the 16-byte request header: signature, magic, size, command. The size goes in as 0
  // because it is not known yet; Finish writes the real one over it. The payload therefore starts
  // at byte 16.
  explicit Request(uint32_t command, uint32_t magic = kDebugRequestMagic) {
    U32(kDebugSignature).U32(magic).U32(0).U32(command);
  }
  // The writers return the request itself so that calls can be chained in wire order. Words are
  // copied just as the host holds them, so the little-endian form depends on a little-endian host.
  Request& U32(uint32_t v) { return Bytes(&v, 4); }
  Request& S32(int32_t v) { return Bytes(&v, 4); }
  Request& U64(uint64_t v) { return Bytes(&v, 8); }
  Request& F64(double v) { return Bytes(&v, 8); }
  // The length word counts the closing zero, and the zero is sent too: "expr" goes out as the word
  // 5 followed by 5 bytes. Reply::Str reads the same form back.
  Request& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size() + 1));
    return Bytes(s.c_str(), static_cast<int32_t>(s.size() + 1));
  }
  // The count is in bytes. A count of 0 appends nothing, which is how WatchBytes sends a watch
  // with empty code.
  Request& Bytes(const void* p, int32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  // Patches the size word at byte 8 with the length of the whole packet, header included, so a
  // request with one payload word says 20. It must come after the last write, since anything
  // appended later would not be counted. The result refers to the request's own bytes and is good
  // only while the request lives.
  const std::vector<uint8_t>& Finish() {
    const auto size = static_cast<uint32_t>(bytes_.size());
    memcpy(bytes_.data() + 8, &size, 4);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a reply in order.
class Reply {
 public:
  // Keeps its own copy of the bytes, so a reply may outlive the socket or buffer it came from.
  explicit Reply(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t U32() { return Take<uint32_t>(); }
  int32_t S32() { return Take<int32_t>(); }
  uint16_t U16() { return Take<uint16_t>(); }
  uint64_t U64() { return Take<uint64_t>(); }
  float F32() { return Take<float>(); }
  double F64() { return Take<double>(); }
  // The count includes the closing zero, so n - 1 characters go into the string and the last byte
  // is checked apart. "hello\n" arrives as the word 7 and 7 bytes, and the read position moves on
  // by all 7.
  std::string Str() {
    const uint32_t n = U32();
    EXPECT_LE(at_ + n, bytes_.size());
    EXPECT_GE(n, 1u);
    std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n - 1);
    EXPECT_EQ(bytes_[at_ + n - 1], 0);
    at_ += n;
    return s;
  }
  // Skips the reply header after checking it.
  Reply& Header(uint32_t command) {
    // A reply header has three words, signature, size and command, one fewer than a request
    // because it carries no magic. The size must match the whole packet, these 12 bytes included.
    EXPECT_EQ(U32(), kDebugSignature);
    EXPECT_EQ(U32(), bytes_.size());
    EXPECT_EQ(U32(), command);
    return *this;
  }
  // A result of 0 at the end of a test proves that the reply held nothing beyond what was read.
  // After a read past the end the subtraction wraps to a huge number, so such a test cannot end on
  // 0 by accident.
  size_t Left() const { return bytes_.size() - at_; }

 private:
  // Copies instead of casting, because a field that follows a string can lie at an unaligned
  // address. A short read fails the test, gives zero and still moves the position on, so later
  // reads go on failing rather than reading the same bytes twice.
  template <typename T>
  T Take() {
    T v{};
    EXPECT_LE(at_ + sizeof v, bytes_.size());
    if (at_ + sizeof v <= bytes_.size()) memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// The link, the VM, the data-structure tables and the consoles are all global, so the fixture
// resets them before each test and puts them back after it. Both consoles are captured separately
// because the tests check which of the two a message went to.
class DebugLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VM_Reset();
    Exception_Reset();
    Debug_ResetState();
    Debug_InitRemoteInterface();
    // Events and log text left by the set-up or an earlier test are taken and dropped here.
    // Otherwise they would turn up in the first status reply and upset the exact counts the tests
    // expect.
    Debug_TakeEvents();
    Debug_TakeLog();
    DS_ResetForTests();
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug_;
    g_ReleaseConsole = &release_;
  }
  void TearDown() override {
    VMDebug_RemoveAllBreakpoints();
    Debug_ResetState();
    g_VMConditionEvaluator = nullptr;
    DS_ResetForTests();
    // The restart request leaves a pending room, and a status request can switch pacing off and
    // profiling on. These are set back here so that later tests do not inherit them.
    Run_PendingRoom = kPendingRoomNone;
    g_FrameState.pacingEnabled = true;
    g_Profiler.SetCollecting(false);
    // The two captures are members and die with the fixture, so the global pointers must go back
    // to the saved consoles before that.
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
    Debug_SetConnected(false);
    Exception_Reset();
    VM_Reset();
  }

  // Sends one request; answers the replies it produced.
  std::vector<std::vector<uint8_t>> Send(Request& r) {
    // The socket is new for each call, so the packets handed back belong to this request alone.
    DbgMemorySocket socket;
    const std::vector<uint8_t>& bytes = r.Finish();
    ProcessDebugPacket(&socket, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return socket.packets;
  }
  // Sends a request that must produce exactly one reply.
  Reply SendOne(Request& r) {
    auto packets = Send(r);
    EXPECT_EQ(packets.size(), 1u);
    // With no packet at all the reply is built from an empty vector. The test then fails on its
    // reads instead of indexing into an empty list.
    return Reply(packets.empty() ? std::vector<uint8_t>{} : packets[0]);
  }

  TestConsoleCapture debug_;
  TestConsoleCapture release_;
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
};

// ---- Packets and dispatch --------------------------------------------------------------------------

TEST_F(DebugLinkTest, UnknownAndRefusedCommandsAnswerNothingAndSayOneLineEach) {
  // Command 22 lies within the range that the truncation test below walks through, yet sent by
  // itself it gets the same one-line refusal as 0, 5 and 23, and no reply packet.
  for (uint32_t command : {0u, 5u, 23u, 22u}) {
    Request r(command);
    EXPECT_TRUE(Send(r).empty()) << command;
    EXPECT_EQ(release_.Take(), "ProcessDebugPacket called with unknown command " + std::to_string(command) + "\n");
  }
}

TEST_F(DebugLinkTest, PacketsThatAreNotDebuggerPacketsAreDropped) {
  // The packet is well formed except for its magic, 45, so the magic alone must cause the drop.
  // Unlike an unknown command, a packet of this sort leaves no line on the release console, which
  // the last check confirms for both cases.
  Request wrongMagic(kDbgBatch, 45);
  wrongMagic.S32(0);
  EXPECT_TRUE(Send(wrongMagic).empty());
  // Shorter than its header.
  const uint8_t shortPacket[12] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0, 12, 0, 0, 0};
  // This packet's size word says 12 and 12 bytes are passed, so the size is consistent. What it
  // lacks is the command word at byte 12, and that alone makes it too short.
  DbgMemorySocket socket;
  ProcessDebugPacket(&socket, shortPacket, sizeof shortPacket);
  EXPECT_TRUE(socket.packets.empty());
  EXPECT_EQ(release_.Take(), "");
}

TEST_F(DebugLinkTest, EveryCommandSurvivesTruncatedAndOverclaimingPayloads) {
  // Each payload claims far more entries (and longer strings) than it holds; every cut of it
  // must be answered from the bytes present, never by reading past the packet.
  std::vector<uint8_t> payload;
  // Eight words, 32 bytes. The huge ones test counts and lengths, and 0xFFFFFFFF also reads as -1
  // where a field is signed. The small ones can pass as plausible values and let a reader get
  // further into the payload.
  for (uint32_t w : {0x7FFFFFFFu, 0x7FFFFFF0u, 1u, 0xFFFFFFFFu, 0x10u, 3u, 0x40000000u, 5u}) {
    payload.insert(payload.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
  }
  for (uint32_t command = 1; command <= 22; ++command) {
    // These four steer the game instead of just reading from it. Quit sets quitRequested and
    // restart sets a pending room, for example, and that would carry over into the remaining
    // rounds of the loop.
    if (command == kDbgQuit || command == kDbgRestart || command == kDbgPause || command == kDbgStep) continue;
    // The cut moves by single bytes, from 0 to 32 inclusive, so fields are also broken in the
    // middle of a word. With a cut of 5 the packet holds one whole payload word and one byte of
    // the next.
    for (size_t cut = 0; cut <= payload.size(); ++cut) {
      std::vector<uint8_t> packet = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0, 0, 0, 0, 0};
      packet.insert(packet.end(), reinterpret_cast<uint8_t*>(&command), reinterpret_cast<uint8_t*>(&command) + 4);
      packet.insert(packet.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
      // The size is patched in after the payload is on, as in Finish. The size word is therefore
      // true for every cut, and only the counts inside the payload claim too much.
      const auto size = static_cast<uint32_t>(packet.size());
      memcpy(packet.data() + 8, &size, 4);
      // The batch form reads every command as a sub-command too.
      for (uint32_t outer : {command, static_cast<uint32_t>(kDbgBatch)}) {
        std::vector<uint8_t> p = packet;
        if (outer == kDbgBatch) {
          // Turns the packet into a batch of one. The command word at byte 12 becomes kDbgBatch,
          // the count 1 goes in at byte 16 and the old command at byte 20, which pushes the
          // payload to byte 24. A cut of 5 grows from 21 to 29 bytes, so the size has to be
          // patched again.
          const uint32_t batch[2] = {kDbgBatch, 1};
          memcpy(p.data() + 12, &batch[0], 4);
          p.insert(p.begin() + 16, reinterpret_cast<const uint8_t*>(&batch[1]), reinterpret_cast<const uint8_t*>(&batch[1]) + 4);
          p.insert(p.begin() + 20, reinterpret_cast<const uint8_t*>(&command), reinterpret_cast<const uint8_t*>(&command) + 4);
          const auto batchSize = static_cast<uint32_t>(p.size());
          memcpy(p.data() + 8, &batchSize, 4);
        }
        DbgMemorySocket socket;
        ProcessDebugPacket(&socket, p.data(), static_cast<uint32_t>(p.size()));
        // No reply is an acceptable answer here. Any reply that does come must state its own true
        // length at byte 4, and the check for 8 bytes makes sure that the word is there to be
        // copied.
        for (const auto& reply : socket.packets) {
          ASSERT_GE(reply.size(), 8u);
          uint32_t replySize;
          memcpy(&replySize, reply.data() + 4, 4);
          EXPECT_EQ(replySize, reply.size()) << command << " cut " << cut;
        }
      }
    }
  }
  Debug_ClearBreakpoints();
}

TEST_F(DebugLinkTest, AnEmptyBatchAnswersItsHeaderAndACountOfZero) {
  Request r(kDbgBatch);
  r.S32(0);
  auto packets = Send(r);
  ASSERT_EQ(packets.size(), 1u);
  // The size 0x10 is 16 bytes: 12 of header and 4 for the count. The next word, 0x13, is the batch
  // command, and the final word is the count of zero.
  const std::vector<uint8_t> expected = {0xDE, 0xC0, 0x11, 0xBE, 0x10, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(packets[0], expected);
}

TEST_F(DebugLinkTest, ABatchCountIsBoundedByTheBytesLeft) {
  // 2^31 - 1 entries claimed, room for one sub-command word.
  Request r(kDbgBatch);
  // After the count only 4 bytes remain and a sub-command takes at least one word, so the claimed
  // count is cut to 1. The reply states the cut count, not the claimed one, and holds just the one
  // answer.
  r.S32(0x7FFFFFFF).U32(kDbgPicked);
  Reply reply = SendOne(r);
  reply.Header(kDbgBatch);
  EXPECT_EQ(reply.U32(), 1u);
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(kDbgPicked));
  EXPECT_EQ(reply.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(reply.Left(), 0u);
}

// Four references go into one sub-command: a live node, a deleted one, the next index not yet
// handed out, and the low word 0xFFFFFFFF, which is -1 as an index. Each is echoed in full with
// its high word, followed by 1 and the struct's members if live, or by 0.
TEST_F(DebugLinkTest, FlexNodesAreAnsweredInsideABatchAsTheirStructsOnlyWhileLive) {
  YGNodeRef live = FlexNode_Create(nullptr);
  ASSERT_NE(live, nullptr);
  FlexNode_SetName(live, "debug_link_panel");
  YGNodeRef gone = FlexNode_Create(nullptr);
  const int32_t liveIndex = FlexNode_Context(live)->index;
  const int32_t goneIndex = FlexNode_Context(gone)->index;
  FlexNode_Delete(gone, false);
  // The node index is the reference's low word; the high word (a type id) is not looked at.
  const uint64_t liveRef = 0x800000700000000ull | static_cast<uint32_t>(liveIndex);
  Request r(kDbgBatch);
  r.S32(1).U32(kDbgFlexNodes).U32(4).U64(liveRef).U64(static_cast<uint32_t>(goneIndex));
  r.U64(static_cast<uint32_t>(g_FlexNodes.next)).U64(0xFFFFFFFFull);
  auto packets = Send(r);
  ASSERT_EQ(packets.size(), 1u);
  Reply reply(packets[0]);
  reply.Header(kDbgBatch);
  EXPECT_EQ(reply.U32(), 1u);
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(kDbgFlexNodes));
  EXPECT_EQ(reply.U32(), 4u);
  EXPECT_EQ(reply.U64(), liveRef);
  ASSERT_EQ(reply.U32(), 1u);
  EXPECT_GE(reply.U32(), 1u);  // its members: the name among the style keys
  // The number of style keys is not fixed by the test, so the members are searched as raw bytes
  // instead of being read one by one. Taking sizeof of the literal puts the closing zero into the
  // search text, so a longer name with the same beginning would not match.
  const std::string rest(packets[0].end() - static_cast<std::ptrdiff_t>(reply.Left()), packets[0].end());
  EXPECT_NE(rest.find(std::string("debug_link_panel", sizeof "debug_link_panel")), std::string::npos);
  // The absent ones close the reply: deleted, never handed out, negative.
  Reply tail(std::vector<uint8_t>(packets[0].end() - 3 * 12, packets[0].end()));
  EXPECT_EQ(tail.U64(), static_cast<uint32_t>(goneIndex));
  EXPECT_EQ(tail.U32(), 0u);
  EXPECT_EQ(tail.U64(), static_cast<uint32_t>(g_FlexNodes.next));
  EXPECT_EQ(tail.U32(), 0u);
  EXPECT_EQ(tail.U64(), 0xFFFFFFFFull);
  EXPECT_EQ(tail.U32(), 0u);
  FlexNode_Delete(live, false);
}

// The picked reply is the header and one word, 16 bytes. The symbols reply is a bare header whose
// command word is 0 instead of the command sent, so these replies are read word by word and not
// through Header, which would reject it.
TEST_F(DebugLinkTest, DirectAnswersHaveTheirFixedSizes) {
  Request picked(kDbgPicked);
  Reply p = SendOne(picked);
  EXPECT_EQ(p.U32(), kDebugSignature);
  EXPECT_EQ(p.U32(), 16u);
  EXPECT_EQ(p.U32(), static_cast<uint32_t>(kDbgPicked));
  EXPECT_EQ(p.U32(), 0xFFFFFFFFu);

  Request symbols(kDbgSymbols);
  Reply s = SendOne(symbols);
  EXPECT_EQ(s.U32(), kDebugSignature);
  EXPECT_EQ(s.U32(), 12u);
  EXPECT_EQ(s.U32(), 0u);
  EXPECT_EQ(s.Left(), 0u);

  // Quit only raises a flag here and gets no reply. The server itself is taken down by a later
  // Debug_Tick, which the tick test below checks.
  Request quit(kDbgQuit);
  EXPECT_TRUE(Send(quit).empty());
  EXPECT_TRUE(g_Debugger.quitRequested);
  EXPECT_EQ(release_.Take(), "Got Debugger quit command\n");
}

// kDbgGameData is answered when sent directly but is not known inside a batch. Its word is echoed
// with no data after it, it still counts as one of the two, and the reader goes on with the very
// next word, so kDbgPicked is answered as usual. The message goes to the debug console, not the
// release one.
TEST_F(DebugLinkTest, AnUnknownSubCommandEchoesOnlyItsWord) {
  Request r(kDbgBatch);
  r.S32(2).U32(kDbgGameData).U32(kDbgPicked);
  Reply reply = SendOne(r);
  reply.Header(kDbgBatch);
  EXPECT_EQ(reply.U32(), 2u);
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(kDbgGameData));
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(kDbgPicked));
  EXPECT_EQ(reply.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(debug_.Take(), "Debug_ReadCommand: unknown command 2\n");
}

// ---- Read commands ---------------------------------------------------------------------------------

TEST_F(DebugLinkTest, StatusEmptiesSamplesEventsAndTheOutputLogAndSwitchesProfilingAndPacing) {
  Debug_AddFrameSample(60.0f);
  Debug_AddFrameSample(59.0f);
  Debug_LogEvent(kDebugEventGameFlow, "Room switch");
  Debug_Log("hello\n");
  Request first(kDbgStatus);
  // The first payload word is a number that the reply echoes, 77 here and 78 below. The second
  // holds switches: 3 turns profiling on and frame pacing off, and the 0 in the second request
  // reverses both.
  first.U32(77).S32(3);
  Reply a = SendOne(first);
  a.Header(kDbgStatus);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 77u);
  ASSERT_EQ(a.U32(), 2u);
  EXPECT_EQ(a.F32(), 60.0f);
  EXPECT_EQ(a.F32(), 59.0f);
  // These three values depend on the machine and the run. They are read only to keep the position
  // in step for the event count that follows.
  a.S32();  // frames in the last second
  a.U32();  // used bytes
  a.U64();  // pool bytes
  ASSERT_EQ(a.U16(), 1u);
  EXPECT_EQ(a.U16(), kDebugEventGameFlow);
  EXPECT_EQ(a.Str(), "Room switch");
  EXPECT_EQ(a.Str(), "hello\n");
  EXPECT_TRUE(g_Profiler.Collecting());
  EXPECT_FALSE(g_FrameState.pacingEnabled);

  // Nothing is logged between the two requests, so the zero counts and the empty text prove that
  // the first reply took the samples, events and log out of the store rather than copying them.
  Request second(kDbgStatus);
  second.U32(78).S32(0);
  Reply b = SendOne(second);
  b.Header(kDbgStatus);
  b.U32();
  EXPECT_EQ(b.U32(), 78u);
  EXPECT_EQ(b.U32(), 0u);
  b.S32();
  b.U32();
  b.U64();
  EXPECT_EQ(b.U16(), 0u);
  EXPECT_EQ(b.Str(), "");
  EXPECT_FALSE(g_Profiler.Collecting());
  EXPECT_TRUE(g_FrameState.pacingEnabled);
}

TEST_F(DebugLinkTest, ThePausedStateEndsWithTheStoppingErrorWhichItClears) {
  g_Debugger.paused = true;
  g_Debugger.errorText = "ERROR in action";
  Debug_Log("out\n");
  Request r(kDbgState);
  // With 0x7F the sections come in the order read below: the stopped frame, globals, log text,
  // data-structure counts, instances, render state, textures and surfaces, and last the error
  // text. A section added or moved shifts every read after it.
  r.S32(0x7F);
  Reply reply = SendOne(r);
  reply.Header(kDbgState);
  EXPECT_EQ(reply.U32(), 1u);
  reply.U32();
  reply.U64();
  EXPECT_EQ(reply.U64(), ~uint64_t{0});  // no script frame
  const uint32_t globals = reply.U32();
  EXPECT_EQ(globals, 0u);
  EXPECT_EQ(reply.Str(), "out\n");
  for (int i = 0; i < 6; ++i) reply.U32();  // data-structure counts
  EXPECT_EQ(reply.U32(), 0u);             // no room, no instances
  ASSERT_EQ(reply.U32(), 40u);            // render state
  for (int i = 0; i < 37 + 3; ++i) reply.U32();
  // Both counts come before either list, so the surface count has to be read before the loop over
  // the textures. With no surfaces, the error text follows the texture words directly.
  const uint32_t textures = reply.U32();
  EXPECT_EQ(reply.U32(), 0u);  // surfaces
  for (uint32_t i = 0; i < textures; ++i) reply.S32();
  EXPECT_EQ(reply.Str(), "ERROR in action");
  EXPECT_EQ(reply.Left(), 0u);
  // Sending the error text empties it, so a second state request would not report the same error
  // again.
  EXPECT_TRUE(g_Debugger.errorText.empty());
}

TEST_F(DebugLinkTest, TheSampleStoreHoldsAtMost128) {
  // Adds 0 to 129. The last value kept is 127, so once the store is full new samples are dropped;
  // the oldest ones are not pushed out to make room.
  for (int i = 0; i < 130; ++i) Debug_AddFrameSample(static_cast<float>(i));
  EXPECT_EQ(g_Debugger.samples.size(), 128u);
  EXPECT_EQ(g_Debugger.samples.back(), 127.0f);
}

TEST_F(DebugLinkTest, BufferPagesAreClampedToTheLastPage) {
  const int32_t index = CreateBuffer(3000, eBuffer_Fixed, 1);
  ASSERT_GE(index, 0);
  GetBuffer(index)->data[2048] = 0xAB;
  struct Case {
    uint32_t page;
    uint32_t offset;
    uint32_t length;
  };
  // Pages are 1024 bytes, so 3000 bytes make pages 0 to 2 and the last one starts at 2048 with 952
  // bytes. Page 1000 is answered as page 2, while the page word in the reply is compared only
  // through its offset and length.
  for (const Case& c : {Case{1000, 2048, 952}, Case{0, 0, 1024}, Case{2, 2048, 952}}) {
    // The requested buffer, then one that does not exist.
    Request r(kDbgBuffers);
    r.S32(2).S32(index).U32(c.page).S32(index + 50).U32(0);
    auto packets = Send(r);
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<uint8_t>& bytes = packets[0];
    Reply reply(bytes);
    reply.Header(kDbgBuffers);
    EXPECT_EQ(reply.U32(), 2u);
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(index));
    EXPECT_EQ(reply.U32(), 3000u);
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(eBuffer_Fixed));
    EXPECT_EQ(reply.U32(), 1u);
    EXPECT_EQ(reply.U32(), 0u);
    EXPECT_EQ(reply.U32(), c.offset);
    EXPECT_EQ(reply.U32(), c.length);
    // The page bytes start after 12 bytes of header, the count, the buffer index and six words (24
    // bytes), at 44. For page 0 the whole reply is 44 + 1024 + 8 = 1076 bytes, the last 8 being
    // the missing buffer's index and its 0xFFFFFFFF marker.
    const size_t pageStart = 12 + 4 + 4 + 24;
    ASSERT_EQ(bytes.size(), pageStart + c.length + 8);
    if (c.offset == 2048) {
      EXPECT_EQ(bytes[pageStart], 0xAB);
    }
    uint32_t tail[2];
    memcpy(tail, bytes.data() + pageStart + c.length, 8);
    EXPECT_EQ(tail[0], static_cast<uint32_t>(index + 50));
    EXPECT_EQ(tail[1], 0xFFFFFFFFu);
  }
  FreeBuffer(index);
}

TEST_F(DebugLinkTest, SettingAnElementPastTheEndChangesNothing) {
  // AllocSlot yields only an index; the queue object has to be put into the table by hand before
  // the link can find it there.
  const int32_t q = g_DsQueues.AllocSlot();
  g_DsQueues.entries[q] = new CDS_Queue();
  RValue v;
  for (int i = 0; i < 3; ++i) {
    RValue_InitReal(&v, i);
    g_DsQueues.entries[q]->Enqueue(&v);
  }
  struct Case {
    uint32_t position;
    uint32_t answer;
  };
  // Position 3 is one past the last of three items, so the answer is 0 and the queue neither grows
  // nor changes. Position 1 is then accepted with the answer 1, and the closing checks expect 0,
  // 42, 2.
  for (const Case& c : {Case{3, 0}, Case{1, 1}}) {
    Request r(kDbgSetElement);
    r.U32(kDsQueue).U32(static_cast<uint32_t>(q)).U32(c.position).U32(0).U32(0).F64(42.0);
    Reply reply = SendOne(r);
    reply.Header(kDbgSetElement);
    EXPECT_EQ(reply.U32(), c.answer);
  }
  EXPECT_EQ(g_DsQueues.entries[q]->Size(), 3);
  EXPECT_EQ(g_DsQueues.entries[q]->Item(0)->val, 0.0);
  EXPECT_EQ(g_DsQueues.entries[q]->Item(1)->val, 42.0);
  EXPECT_EQ(g_DsQueues.entries[q]->Item(2)->val, 2.0);
}

TEST_F(DebugLinkTest, StructReferencesAreCheckedAgainstTheLiveObjectTable) {
  // The struct hangs on no script variable, so the root scope holds it for as long as the test
  // needs it.
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  GCRootScope root(object);
  const int32_t id = Variable_GetIdForName("debug_link_member");
  RValue value;
  RValue_InitReal(&value, 2.5);
  value.flags = 0;
  *object->GetOwnMemberRef(id) = value;
  const uint64_t known = Debug_ObjectWireId(object);
  ASSERT_NE(known, 0u);
  Request r(kDbgStructs);
  // Asks for three references: the identity the link gave out, an invented number, and the
  // struct's own address. Only the first is answered with a 1, a member count and the members. The
  // others are echoed and followed by 0, so an arbitrary number is never followed as a pointer.
  r.U32(3).U64(known).U64(0xDEADBEEF12345678ull).U64(reinterpret_cast<uintptr_t>(object));
  Reply reply = SendOne(r);
  reply.Header(kDbgStructs);
  EXPECT_EQ(reply.U32(), 3u);
  EXPECT_EQ(reply.U64(), known);
  ASSERT_EQ(reply.U32(), 1u);
  ASSERT_EQ(reply.U32(), 1u);
  EXPECT_EQ(reply.Str(), "debug_link_member");
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(reply.F64(), 2.5);
  EXPECT_EQ(reply.U64(), 0xDEADBEEF12345678ull);
  EXPECT_EQ(reply.U32(), 0u);
  // A raw address is not an identity the link hands out.
  reply.U64();
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_EQ(reply.Left(), 0u);
}

TEST_F(DebugLinkTest, StructsListOnlyTheirOwnMembersNotTheSharedRootsToString) {
  // The two kinds of struct a script meets: a plain one as built-ins make them, and a constructed one.
  // Their shared roots get their toString once function objects can be made.
  Method_InstallServices();
  // Clearing both pointers lets the structs made below get roots built after the services are in
  // place. Roots left over from an earlier test might have no toString, and the check on the
  // prototype in the loop would fail.
  g_StructPrototype = nullptr;
  g_PlainStructRoot = nullptr;
  RValue plainValue;
  RValue_InitUndefined(&plainValue);
  QnObjectBase* plain = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(plain);
  GCRootScope rootPlain(plain);
  // Despite its name, plainValue ends up holding the constructed struct. The plain one is the
  // separate object made above it.
  JS_NewStructObject(&plainValue);
  QnObjectBase* constructed = plainValue.pObj;
  GCRootScope rootConstructed(constructed);
  const int32_t id = Variable_GetIdForName("debug_link_own");
  for (QnObjectBase* object : {plain, constructed}) {
    // These two checks are the ground for the test: unless the prototype really has a toString, a
    // listing with a single member would prove nothing about leaving it out.
    ASSERT_NE(object->prototype, nullptr);
    ASSERT_NE(object->prototype->FindOwnMember(Variable_GetIdForName("toString")), nullptr);
    RValue value;
    RValue_InitReal(&value, 4.0);
    value.flags = 0;
    *object->GetOwnMemberRef(id) = value;
    Request r(kDbgStructs);
    r.U32(1).U64(Debug_ObjectWireId(object));
    Reply reply = SendOne(r);
    reply.Header(kDbgStructs);
    EXPECT_EQ(reply.U32(), 1u);
    reply.U64();
    ASSERT_EQ(reply.U32(), 1u);  // present
    ASSERT_EQ(reply.U32(), 1u) << object->className;
    EXPECT_EQ(reply.Str(), "debug_link_own");
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(reply.F64(), 4.0);
    EXPECT_EQ(reply.Left(), 0u);
  }
  RValue_Free(&plainValue);
}

// A plain struct and its prototype, both held, and the struct's members as the link writes them.
struct DebugLink_Chain {
  // Members are initialised in the order they stand, so the prototype is already held when the
  // second struct is allocated. Putting the two allocations before the two scopes would leave the
  // first struct unheld during the second allocation.
  QnObjectBase* prototype = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  GCRootScope rootPrototype{prototype};
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  GCRootScope rootObject{object};
  DebugLink_Chain() { object->prototype = prototype; }
  // Runs before the root scopes are destroyed, so the link between the two structs is cut while
  // both are still held.
  ~DebugLink_Chain() { object->prototype = nullptr; }
  Reply Members() {
    // Calls the member writer directly, without a packet, so the result starts at the member count
    // and Header must not be used on it. Only the bytes up to the buffer's position were written,
    // and the reply copies them before the buffer goes.
    Buffer_Standard b(64, eBuffer_Grow, 1);
    Debug_WriteStructMembers(&b, object, true);
    return Reply(std::vector<uint8_t>(b.data, b.data + b.position));
  }
};

TEST_F(DebugLinkTest, AMemberThatAStructOverridesIsListedTwiceItsOwnValueFirst) {
  DebugLink_Chain chain;
  QnObjectBase* prototype = chain.prototype;
  QnObjectBase* object = chain.object;
  const int32_t id = Variable_GetIdForName("debug_link_overridden");
  RValue value;
  RValue_InitReal(&value, 1.0);
  value.flags = 0;
  *prototype->GetOwnMemberRef(id) = value;
  RValue_InitReal(&value, 2.0);
  value.flags = 0;
  *object->GetOwnMemberRef(id) = value;
  Reply reply = chain.Members();
  // Both entries carry the same name, and only their order tells them apart: 2.0 is the struct's
  // own value, 1.0 the hidden one on the prototype.
  ASSERT_EQ(reply.U32(), 2u);
  for (double expected : {2.0, 1.0}) {
    EXPECT_EQ(reply.Str(), "debug_link_overridden");
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(reply.F64(), expected);
  }
}

// A native property on a prototype is shown with the value its getter gives for the struct shown
// (here its own member, doubled), as a script reading it sees; the raw property object is not.
RValue* DebugLink_DoubledMember(QnObjectBase* self, QnObjectBase*, RValue* result, int, RValue**) {
  // Answers -1 when the member is not on the object passed as self. If the getter were called with
  // the prototype instead of the struct shown, the test would see -1 where it expects 42.
  const RValue* member = self->FindOwnMember(Variable_GetIdForName("debug_link_base"));
  RValue_Free(result);
  RValue_InitReal(result, member != nullptr ? 2 * member->val : -1);
  return result;
}

TEST_F(DebugLinkTest, ANativePropertyShowsWhatItsGetterGivesForTheStructShown) {
  DebugLink_Chain chain;
  RValue value;
  value.pObj = PropertyObject_Create(nullptr, DebugLink_DoubledMember, nullptr);
  value.flags = 0;
  value.kind = VALUE_OBJECT;
  *chain.prototype->GetOwnMemberRef(Variable_GetIdForName("debug_link_doubled")) = value;
  RValue_InitReal(&value, 21.0);
  value.flags = 0;
  *chain.object->GetOwnMemberRef(Variable_GetIdForName("debug_link_base")) = value;
  // The struct's own member comes first with 21, then the prototype's property with 2 * 21 = 42.
  // The kind word must say real; an object kind there would mean that the property object itself
  // had been written.
  Reply reply = chain.Members();
  ASSERT_EQ(reply.U32(), 2u);
  EXPECT_EQ(reply.Str(), "debug_link_base");
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(reply.F64(), 21.0);
  EXPECT_EQ(reply.Str(), "debug_link_doubled");
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(reply.F64(), 42.0);
}

TEST_F(DebugLinkTest, AnInstanceIdThatIsNegativeOrUnknownAnswersAbsent) {
  Request r(kDbgInstances);
  // Both ids come back followed by a 0 and no instance record, so the two answers take exactly two
  // words each.
  r.U32(2).S32(-5).S32(123456);
  Reply reply = SendOne(r);
  reply.Header(kDbgInstances);
  EXPECT_EQ(reply.U32(), 2u);
  EXPECT_EQ(reply.S32(), -5);
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_EQ(reply.U32(), 123456u);
  EXPECT_EQ(reply.U32(), 0u);
}

TEST_F(DebugLinkTest, PixelsWithoutADeviceOrOfASurfaceAnswerTheFailureMarker) {
  Request r(kDbgPixels);
  // The payload is a count of 2 and two pairs of words. Unlike the buffer and struct replies, this
  // one does not echo what was asked: each failed entry is a single -1, matched to its request
  // only by order.
  r.S32(2).U32(0).U32(1).U32(3).U32(0);
  Reply reply = SendOne(r);
  reply.Header(kDbgPixels);
  EXPECT_EQ(reply.U32(), 2u);
  EXPECT_EQ(reply.S32(), -1);
  EXPECT_EQ(reply.S32(), -1);
  EXPECT_EQ(reply.Left(), 0u);
}

// ---- Encodings -----------------------------------------------------------------------------------------

TEST_F(DebugLinkTest, ListPagesFollowTheRequestedStart) {
  const int32_t l = DsListAllocSlot();
  g_DsLists.entries[l] = new CDS_List();
  RValue v;
  for (int i = 0; i < 60; ++i) {
    RValue_InitReal(&v, i);
    g_DsLists.entries[l]->Add(&v);
  }
  struct Case {
    int32_t start;
    uint32_t sentStart;
    uint32_t count;
    double first;
  };
  // The reply gives kind, index, start, total and the number of values sent. From 20 there are 40
  // values left and from 55 there are 5. A start of -1 asks for the size alone: the total is still
  // 60, but no values follow and the start is sent as 0.
  for (const Case& c : {Case{-1, 0, 0, 0}, Case{20, 20, 40, 20}, Case{55, 55, 5, 55}}) {
    Request r(kDbgDataStructures);
    r.U32(1).U32(kDsList).U32(static_cast<uint32_t>(l)).S32(c.start);
    Reply reply = SendOne(r);
    reply.Header(kDbgDataStructures);
    EXPECT_EQ(reply.U32(), 1u);
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(kDsList));
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(l));
    EXPECT_EQ(reply.U32(), c.sentStart);
    EXPECT_EQ(reply.U32(), 60u);
    ASSERT_EQ(reply.U32(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
      EXPECT_EQ(reply.F64(), c.first);
    }
  }
  // A missing container is marked.
  Request r(kDbgDataStructures);
  // No stack exists at index 99. The four words skipped below are the count, kind, index and
  // start, so the marker stands where the total would be.
  r.U32(1).U32(kDsStack).U32(99).S32(0);
  Reply reply = SendOne(r);
  reply.Header(kDbgDataStructures);
  reply.U32();
  reply.U32();
  reply.U32();
  reply.U32();
  EXPECT_EQ(reply.U32(), 0xFFFFFFFFu);
}

TEST_F(DebugLinkTest, WholeGridsAreSentOnlyUpTo400Cells) {
  // A grid of 20 by 20 has 400 cells and is sent whole; 21 by 20 has 420 and is not. Width and
  // height are written in both cases, and the third word is 0 when no cells follow.
  for (int32_t width : {20, 21}) {
    Buffer_Standard b(64, eBuffer_Grow, 1);
    const int32_t g = g_DsGrids.AllocSlot();
    g_DsGrids.entries[g] = new CDS_Grid(width, 20);
    Debug_WriteDsPage(&b, kDsGrid, static_cast<uint32_t>(g), -1);
    uint32_t head[3];
    memcpy(head, b.data, 12);
    EXPECT_EQ(head[0], static_cast<uint32_t>(width));
    EXPECT_EQ(head[1], 20u);
    EXPECT_EQ(head[2], width == 20 ? 20u : 0u);
  }
}

TEST_F(DebugLinkTest, ValueRecordsCarryTheirKindWordAndPayload) {
  auto bytes = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) out.insert(out.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
    return out;
  };
  RValue int32;
  // The whole payload is cleared before its 32-bit part is set, so no unset bytes remain in the
  // value.
  int32.v64 = 0;
  int32.v32 = -7;
  int32.flags = 0;
  int32.kind = VALUE_INT32;
  RValue undefined;
  undefined.v64 = 0;
  undefined.flags = 0;
  undefined.kind = VALUE_UNDEFINED;
  RValue nullString;
  nullString.v64 = 0;
  nullString.flags = 0;
  nullString.kind = VALUE_STRING;
  // A string value with a null pointer is still written as text: kind 1, then the length 7, which
  // is the six characters of "<null>" and the closing zero. An undefined value, by contrast, is
  // its kind word alone.
  std::vector<uint8_t> nullText = bytes({1, 7});
  nullText.insert(nullText.end(), {'<', 'n', 'u', 'l', 'l', '>', 0});
  const std::vector<std::pair<const RValue*, std::vector<uint8_t>>> cases = {
      {&int32, bytes({7, static_cast<uint32_t>(-7)})},
      {&undefined, bytes({5})},
      {&nullString, nullText},
  };
  for (const auto& [value, expected] : cases) {
    Buffer_Standard b(16, eBuffer_Grow, 1);
    Debug_WriteValue(&b, value);
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.position), expected);
  }
}

TEST_F(DebugLinkTest, AnInstanceWithoutPathOrTimelineStateSendsTheirDefaults) {
  auto* instance = new CInstance(3, 4, 100200, -1, false);
  instance->instFlags &= ~kInstanceBoxDirty;
  Buffer_Standard b(512, eBuffer_Grow, 1);
  Debug_WriteInstance(&b, instance);
  // The record is checked at fixed byte offsets, so a field inserted in the writer shows up here
  // as a failure in those behind it.
  auto u32At = [&](int32_t at) {
    uint32_t v;
    memcpy(&v, b.data + at, 4);
    return v;
  };
  auto f32At = [&](int32_t at) {
    float v;
    memcpy(&v, b.data + at, 4);
    return v;
  };
  EXPECT_EQ(u32At(0), 100200u);
  EXPECT_EQ(f32At(8), 3.0f);
  EXPECT_EQ(f32At(12), 4.0f);
  EXPECT_EQ(u32At(136), 0xFFFFFFFFu);  // path index
  EXPECT_EQ(f32At(152), 1.0f);         // path scale
  // Bytes 224 up to 296 are 18 words, all zero without a physics body. They are written
  // nonetheless, which is what keeps the timeline fields at their place from 296 on.
  for (int32_t at = 224; at < 296; at += 4) EXPECT_EQ(u32At(at), 0u) << at;  // no physics body
  EXPECT_EQ(u32At(296), 0xFFFFFFFFu);  // timeline index
  EXPECT_EQ(f32At(304), -1.0f);        // timeline speed
  EXPECT_EQ(f32At(308), -1.0f);        // timeline position
  delete instance;
}

// ---- Game data, listing, source lines -----------------------------------------------------------------

TEST_F(DebugLinkTest, TheGameDataDumpListsItsSectionsInOrder) {
  // Gives the CODE section one entry with a known name to look for. The program must exist before
  // the request is sent, since the dump lists what is loaded at that moment.
  Program program(Asm().PushI(1).Conv(VMT_INT, VMT_VAR).Ret().Finish(), "dump_probe");
  Request r(kDbgGameData);
  Reply reply = SendOne(r);
  reply.Header(kDbgGameData);
  EXPECT_EQ(reply.U32(), 0x5645525Fu);  // VER_
  EXPECT_EQ(reply.U32(), 22u);
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_EQ(reply.U32(), 0x434F4445u);  // CODE
  const uint32_t codes = reply.U32();
  bool probeListed = false;
  for (uint32_t i = 0; i < codes; ++i) {
    reply.U32();
    // The string read has to stand on the left of the ||. With probeListed first, the reads would
    // stop once the name was found and the rest of the reply would be read out of step.
    probeListed = reply.Str() == "dump_probe" || probeListed;
  }
  EXPECT_TRUE(probeListed);
  EXPECT_NE(debug_.Take().find("code buffers added"), std::string::npos);
  EXPECT_EQ(reply.U32(), 0x4F424A5Fu);  // OBJ_, no object table loaded
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_EQ(reply.U32(), 0x53435254u);  // SCRT
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_EQ(reply.U32(), 0x46554E43u);  // FUNC
  const uint32_t functions = reply.U32();
  for (uint32_t i = 0; i < functions; ++i) reply.Str();
  const uint32_t names = reply.U32();
  for (uint32_t i = 0; i < names; ++i) {
    EXPECT_GE(reply.S32(), kFirstUserVariableId);
    reply.Str();
  }
  // The dump also records where its list of names ended. With 10 names listed, the first unknown
  // id is kFirstUserVariableId + 10.
  EXPECT_EQ(g_Debugger.firstUnknownId, static_cast<uint64_t>(kFirstUserVariableId + Variable_NameCount()));
  EXPECT_EQ(reply.U32(), 0x43434F44u);  // CCOD
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(Room_Count()));
  for (int32_t i = 0; i < Room_Count(); ++i) {
    reply.Str();
    // A room's code word is followed by an 8-byte value only when it is not 0xFFFFFFFF, so the
    // second read must depend on the first to stay in step.
    if (reply.U32() != 0xFFFFFFFFu) reply.U64();
    EXPECT_EQ(reply.U32(), 0u);
  }
  EXPECT_EQ(reply.U32(), 0x55494343u);  // UICC
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_EQ(reply.U32(), 0x544D4C4Eu);  // TMLN
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(TimeLine_GetCount()));
  EXPECT_EQ(TimeLine_GetCount(), 0);
  EXPECT_EQ(reply.Left(), 0u);
}

TEST_F(DebugLinkTest, TheGameDataDumpNamesEveryDefinedRoomEnteredOrNot) {
  Room_AddTemplate(new CRoom, "rm_one");
  Room_AddTemplate(new CRoom, "rm_two");
  // Only the second room is live, as after a room change; the first was not persistent.
  RoomTable_SetLength(2);
  auto* live = new CRoom;
  live->name = "rm_two";
  RoomTable_Set(1, live);
  // The first slot of the live table is left unset, so the name rm_one can only come from the
  // room's template. The reply has to list both rooms, in template order.
  Request r(kDbgGameData);
  Reply reply = SendOne(r);
  reply.Header(kDbgGameData);
  // Up to the room code: VER_ and CODE, OBJ_, SCRT, FUNC and the variable names.
  reply.U32();
  reply.U32();
  reply.U32();
  EXPECT_EQ(reply.U32(), 0x434F4445u);
  for (uint32_t i = 0, n = reply.U32(); i < n; ++i) {
    reply.U32();
    reply.Str();
  }
  EXPECT_EQ(reply.U32(), 0x4F424A5Fu);
  reply.U32();
  EXPECT_EQ(reply.U32(), 0x53435254u);
  reply.U32();
  EXPECT_EQ(reply.U32(), 0x46554E43u);
  for (uint32_t i = 0, n = reply.U32(); i < n; ++i) reply.Str();
  for (uint32_t i = 0, n = reply.U32(); i < n; ++i) {
    reply.S32();
    reply.Str();
  }
  EXPECT_EQ(reply.U32(), 0x43434F44u);  // CCOD
  ASSERT_EQ(reply.U32(), 2u);
  for (const char* name : {"rm_one", "rm_two"}) {
    EXPECT_EQ(reply.Str(), name);
    EXPECT_EQ(reply.U32(), 0xFFFFFFFFu);  // no creation code
    EXPECT_EQ(reply.U32(), 0u);
  }
  debug_.Take();
  // The room table and the templates are global, and the dump test above counts the rooms it
  // finds, so this test empties both before it ends.
  RoomTable_SetLength(0);
  Room_FreeAll();
}

TEST_F(DebugLinkTest, TheListingPrintsBranchTargetsAndBools) {
  struct Case {
    std::vector<uint32_t> words;
    int32_t offset;
    const char* ending;
  };
  std::vector<uint32_t> branch(9, 0);
  // The branch distance is counted in words and kept in the low 23 bits. The instruction is word
  // 8, byte 0x20, and -2 words is -8 bytes, so the listing must show 0x20 - 8 = 0x18.
  branch[8] = 0xB6000000u | (static_cast<uint32_t>(-2) & 0x7FFFFFu);
  const std::vector<Case> cases = {
      {branch, 0x20, "0x00000018\n"},
      {{0xC0040000u | kVMOperandBit, 1}, 0, "true\n"},
      {{0xC0040000u | kVMOperandBit, 0}, 0, "false\n"},
      {{0x84000000u | 0xFFFBu}, 0, "-5\n"},
  };
  // Only the end of each line is compared, which leaves the rest of its layout free. The three
  // cases without padding cover an operand word of 1 or 0 shown as true or false, and the 16-bit
  // operand 0xFFFB shown with its sign, as -5.
  for (const Case& c : cases) {
    TestConsoleCapture out;
    const auto* code = reinterpret_cast<const uint8_t*>(c.words.data());
    const int32_t next = Debug_ListInstruction(code, static_cast<int32_t>(c.words.size() * 4), c.offset, &out);
    const std::string text = out.Take();
    ASSERT_GE(text.size(), strlen(c.ending));
    EXPECT_EQ(text.substr(text.size() - strlen(c.ending)), c.ending) << text;
    // The offset returned is that of the following instruction: 4 bytes on, or 8 if the operand
    // bit says that an operand word follows. The branch at 0x20 gives 0x24, the bool at 0 gives 8.
    EXPECT_EQ(next, c.offset + 4 + ((c.words[c.offset / 4] & kVMOperandBit) != 0 ? 4 : 0));
  }
}

TEST_F(DebugLinkTest, SourceLinesComeFromTheLineMap) {
  static const char kSource[] = "a = 1;\nb = 2;\n\nc = 3;";
  const DebugLineEntry table[] = {{0, 0}, {8, 7}, {16, 15}, {24, 18}};
  struct Case {
    int32_t offset;
    int32_t line;
    const char* text;
  };
  for (const Case& c : {Case{0, 1, "a = 1;"}, Case{12, 2, "b = 2;"}, Case{16, 4, "c = 3;"}, Case{40, 4, "c = 3;"}}) {
    const DebugLineEntry* entry = Debug_FindLineEntry(table, 4, c.offset);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Debug_GetSourceLine(entry, kSource, nullptr), c.line) << c.offset;
    EXPECT_STREQ(Debug_GetSourceLineText(entry, kSource), c.text);
  }
  // An offset before the first entry has no line: the lookup gives null. The source functions
  // accept that null and answer -1 and a fixed text.
  const DebugLineEntry late[] = {{8, 0}};
  EXPECT_EQ(Debug_FindLineEntry(late, 1, 4), nullptr);
  EXPECT_EQ(Debug_GetSourceLine(nullptr, kSource, nullptr), -1);
  EXPECT_STREQ(Debug_GetSourceLineText(nullptr, kSource), "<unknown source line>");

  // A directive names the file and renumbers the following line.
  static const char kDirective[] = "x\n #line other.qnl 40\ny";
  // Character 22 is the y after the directive. The directive's own line counts as 40, so the line
  // below it is 41.
  const DebugLineEntry atY{0, 22};
  std::string file;
  EXPECT_EQ(Debug_GetSourceLine(&atY, kDirective, &file), 41);
  EXPECT_EQ(file, "other.qnl");

  // A long line is cut to 255 bytes.
  static std::string longLine(300, 'x');
  // From position 150 only 150 characters are left, so a length of 255 also shows that the text is
  // taken from before that position and not from it.
  const DebugLineEntry middle{0, 150};
  EXPECT_EQ(strlen(Debug_GetSourceLineText(&middle, longLine.c_str())), 255u);
}

// ---- Breakpoints --------------------------------------------------------------------------------------

class DebugBreakpointTest : public DebugLinkTest {
 protected:
  void SetUp() override {
    DebugLinkTest::SetUp();
    // The program pushes 4 and 5 and adds them, so a run that is resumed properly gives 9. The
    // second push is two words long, and its operand word at second_ + 4 is used below as an
    // address where no breakpoint may go.
    Asm a;
    a.PushI(4);
    second_ = a.Here();
    a.PushI(5).Op2(VMOP_ADD, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret();
    program_ = std::make_unique<Program>(a.Finish());
    // The tool names an instruction by this address plus the instruction's byte offset, so
    // requests are built as base_ + second_.
    base_ = Debug_CodeWireAddress(program_->code);
  }
  void TearDown() override {
    // Breakpoints are taken out of the code and the table emptied while the program still exists.
    // Freeing the program first would leave them referring to code that is gone.
    VMDebug_RemoveAllBreakpoints();
    Debug_ClearBreakpoints();
    program_.reset();
    DebugLinkTest::TearDown();
  }
  uint32_t Word(int32_t offset) const {
    uint32_t w;
    memcpy(&w, program_->code->bytecode->code + offset, 4);
    return w;
  }
  int32_t Held() const {
    // Counts table entries in use, whether or not they are armed in the code at the moment.
    int32_t n = 0;
    const VMBreakpoint* table = VMDebug_BreakpointTable();
    for (int32_t i = 0; i < kBreakpointCount; ++i) n += table[i].address != kBreakpointFree ? 1 : 0;
    return n;
  }
  std::unique_ptr<Program> program_;
  int32_t second_ = 0;
  uint64_t base_ = 0;
};

TEST_F(DebugBreakpointTest, OnlyInstructionStartsOfKnownCodeTakeABreakpoint) {
  ASSERT_NE(base_, 0u);
  Request r(kDbgBreakpoints);
  // Each entry is an address, a word that is 1 to set and 0 to remove, and a further word left at
  // 0. Of the five only the first takes hold: the next three are not instruction starts in known
  // code, and the last repeats the first without using a second table entry.
  r.U32(5);
  r.U64(base_ + second_).U32(1).U32(0);       // an instruction
  r.U64(base_ + second_ + 4).U32(1).U32(0);   // inside its operand
  r.U64(base_ + 4000).U32(1).U32(0);          // past the code
  r.U64(0xFFFF00000000ull).U32(1).U32(0);     // no such code
  r.U64(base_ + second_).U32(1).U32(0);       // the same again
  EXPECT_TRUE(Send(r).empty());
  EXPECT_TRUE(g_Debugger.breakpointsReceived);
  EXPECT_EQ(Held(), 1);
  // Arming replaces the instruction word in the code itself, so the original is noted first. The
  // operand after it must stay 5, and removal must bring back exactly the noted word.
  const uint32_t before = Word(second_);
  Debug_ArmBreakpoints();
  EXPECT_EQ(Word(second_), kVMBreakpointWord);
  EXPECT_EQ(Word(second_ + 4), 5u);
  VMDebug_RemoveAllBreakpoints();
  EXPECT_EQ(Word(second_), before);

  Request remove(kDbgBreakpoints);
  remove.U32(1).U64(base_ + second_).U32(0).U32(0);
  Send(remove);
  EXPECT_EQ(Held(), 0);
}

TEST_F(DebugBreakpointTest, TheTableKeeps256Breakpoints) {
  Asm a;
  // These pushes are one word each, so every multiple of 4 up to 1024 is an instruction start. All
  // 257 requests are thus valid by themselves, and only the table's size can refuse the last.
  for (int i = 0; i < 300; ++i) a.PushI16(1);
  a.Conv(VMT_INT, VMT_VAR).Ret();
  Program many(a.Finish());
  const uint64_t base = Debug_CodeWireAddress(many.code);
  Request r(kDbgBreakpoints);
  r.U32(257);
  for (int i = 0; i < 257; ++i) r.U64(base + 4 * i).U32(1).U32(0);
  Send(r);
  EXPECT_EQ(Held(), 256);
  // The program is local to this test, so the table has to be emptied before it goes out of scope.
  Debug_ClearBreakpoints();
}

// A server whose polls deliver queued requests, as the tool's connection would.
class QueuedServer : public DebugServer {
 public:
  void Poll() override {
    ++polls;
    // Notes whether the watched word is armed before any packet is handled, so the entry shows the
    // state the poll was called in and not what the packet did. Without a watched word it notes
    // false.
    armedAtPoll.push_back(armedWord != nullptr && *armedWord == kVMBreakpointWord);
    if (pending.empty()) return;
    // One packet is delivered per poll. It is taken off the queue before it is handled, so a poll
    // made in the meantime could not deliver it a second time.
    std::vector<uint8_t> next = pending.front();
    pending.erase(pending.begin());
    ProcessDebugPacket(&socket, next.data(), static_cast<uint32_t>(next.size()));
  }
  std::vector<std::vector<uint8_t>> pending;
  DbgMemorySocket socket;
  int polls = 0;
  const uint32_t* armedWord = nullptr;
  std::vector<bool> armedAtPoll;
};

TEST_F(DebugBreakpointTest, ARestartKeepsBreakpointsDisarmedUntilTheRoomChange) {
  Debug_SetServer(new QueuedServer());
  Request r(kDbgBreakpoints);
  r.U32(1).U64(base_ + second_).U32(1).U32(0);
  Send(r);
  Debug_ArmBreakpoints();
  ASSERT_EQ(Word(second_), kVMBreakpointWord);
  Debug_SetPaused(true);
  Request restart(kDbgRestart);
  // Restart gets no reply packet. It sets the pending room, ends the pause and takes the
  // breakpoints out of the code.
  EXPECT_TRUE(Send(restart).empty());
  EXPECT_EQ(Run_PendingRoom, kPendingRoomRestart);
  EXPECT_FALSE(g_Debugger.paused);
  EXPECT_NE(Word(second_), kVMBreakpointWord);
  // After a restart, arming has no effect until Debug_OnRoomChange has run. The breakpoint was
  // kept all along, since the room change arms it without a new request.
  Debug_ArmBreakpoints();
  EXPECT_NE(Word(second_), kVMBreakpointWord);
  const std::vector<DebugEvent> events = Debug_TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Game restarted");
  Debug_OnRoomChange();
  EXPECT_EQ(Word(second_), kVMBreakpointWord);
}

TEST_F(DebugBreakpointTest, TheTickPollsWithTheCodeDisarmedAndArmsItAfterwards) {
  // Without a server the tick changes nothing.
  Debug_Tick();
  EXPECT_EQ(g_Debugger.lastTickTime, 0);
  EXPECT_TRUE(g_Debugger.samples.empty());

  // The samples are the overlay's rate of each frame, not the whole second's count.
  const float savedRate = g_DebugOverlay.lastFrameRate;
  // The two rates differ on purpose, 58.5 against 60, so the samples show which of them the tick
  // takes.
  g_DebugOverlay.lastFrameRate = 58.5f;
  g_FrameState.fps = 60;
  auto* server = new QueuedServer();
  server->armedWord = reinterpret_cast<const uint32_t*>(program_->code->bytecode->code + second_);
  Request r(kDbgBreakpoints);
  r.U32(1).U64(base_ + second_).U32(1).U32(0);
  server->pending.push_back(r.Finish());
  Debug_SetServer(server);
  // The first poll delivers the breakpoint, which the tick then arms. Only the second tick tests
  // the disarming: the word is armed when it starts, and its poll must still see the original
  // code. Each tick adds one sample, hence two.
  Debug_Tick();
  Debug_Tick();
  EXPECT_EQ(server->armedAtPoll, (std::vector<bool>{false, false}));
  EXPECT_EQ(Word(second_), kVMBreakpointWord);
  EXPECT_NE(g_Debugger.lastTickTime, 0);
  EXPECT_EQ(g_Debugger.samples, (std::vector<float>{58.5f, 58.5f}));
  g_DebugOverlay.lastFrameRate = savedRate;

  // A quit request ends the server once the tool has gone.
  Request quit(kDbgQuit);
  // The quit packet is delivered by this tick's poll, and the same tick ends the server. The
  // server pointer is not used after this point.
  server->pending.push_back(quit.Finish());
  Debug_Tick();
  EXPECT_EQ(Debug_GetServer(), nullptr);
  EXPECT_NE(release_.Take().find("Killing debug server\n"), std::string::npos);
}

TEST_F(DebugBreakpointTest, AnArmedBreakpointHoldsTheGameUntilTheToolResumesIt) {
  auto* server = new QueuedServer();
  Request set(kDbgBreakpoints);
  set.U32(1).U64(base_ + second_).U32(1).U32(0);
  server->pending.push_back(set.Finish());
  Request resume(kDbgResume);
  Debug_SetServer(server);
  Debug_OnConnected();
  Debug_Tick();
  // The resume must be waiting before the program runs. The run stops at the second push and keeps
  // polling from inside Run, on this same thread, so nothing could queue the packet later.
  server->pending.push_back(resume.Finish());
  const int pollsBefore = server->polls;
  RValue result;
  RValue_InitUnset(&result);
  result.flags = 0;
  program_->Run(&result);
  // The replaced push was still carried out after the stop: 4 + 5 gives 9. The breakpoint stays
  // armed for the next time round, until the disconnect empties the table.
  EXPECT_EQ(RValue_ToReal(&result), 9.0);
  RValue_Free(&result);
  EXPECT_GT(server->polls, pollsBefore);
  EXPECT_FALSE(g_Debugger.paused);
  EXPECT_EQ(Word(second_), kVMBreakpointWord);
  Debug_OnDisconnected();
  EXPECT_FALSE(Debug_IsConnected());
  EXPECT_EQ(Held(), 0);
}

TEST_F(DebugBreakpointTest, WhileStoppedTheStateDescribesTheStoppedFrame) {
  auto* server = new QueuedServer();
  Request set(kDbgBreakpoints);
  set.U32(1).U64(base_ + second_).U32(1).U32(0);
  server->pending.push_back(set.Finish());
  Debug_SetServer(server);
  Debug_OnConnected();
  Debug_Tick();
  Request state(kDbgState);
  state.S32(64 | 16);
  // The order in the queue matters: the state request is answered while the program is stopped,
  // and only then does the resume let it go on. Resume itself sends nothing, so exactly one packet
  // is expected.
  server->pending.push_back(state.Finish());
  Request resume(kDbgResume);
  server->pending.push_back(resume.Finish());
  RValue result;
  RValue_InitUnset(&result);
  result.flags = 0;
  program_->Run(&result, nullptr, {3.0});
  RValue_Free(&result);
  ASSERT_EQ(server->socket.packets.size(), 1u);
  Reply reply(server->socket.packets[0]);
  reply.Header(kDbgState);
  EXPECT_EQ(reply.U32(), 1u);
  reply.U32();
  reply.U64();
  // The stopped frame is named by the code's wire address and the byte offset of the breakpoint.
  // Compare the paused test above, where no script runs and all bits of this address are set.
  EXPECT_EQ(reply.U64(), base_);
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(second_));
  EXPECT_EQ(reply.U32(), 0xFFFFFFFFu);  // self: none
  EXPECT_EQ(reply.U32(), 0xFFFFFFu);
  EXPECT_EQ(reply.U32(), 0xFFFFFFFFu);  // other: none
  EXPECT_EQ(reply.U32(), 0xFFFFFFu);
  reply.U32();                          // locals
  EXPECT_EQ(reply.U32(), 0u);           // no self instance record
  ASSERT_EQ(reply.U32(), 1u);           // the call's one argument
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(reply.F64(), 3.0);
  EXPECT_EQ(reply.U32(), 0u);           // no enclosing calls or calling frames
  Debug_OnDisconnected();
}

std::vector<int32_t> g_stepStops;
// Takes the place of the handler that waits for the tool. It notes the offset and returns, so the
// run goes on to its end without a server.
void RecordStop(VMExec*, int32_t offset) { g_stepStops.push_back(offset); }

TEST_F(DebugBreakpointTest, StepIntoStopsAtTheFirstInstructionOfAnotherLine) {
  // Line 1 holds the first push, line 2 the rest.
  static const char kSource[] = "x = 4\ny = x + 5";
  const int32_t entries[] = {0, 0, second_, 6};
  std::unique_ptr<VMBuffer> lines(VMBuffer_Create(reinterpret_cast<const uint32_t*>(entries), 4));
  program_->code->sourceText = kSource;
  program_->code->lineTable = lines.get();
  g_stepStops.clear();
  g_VM.debug.onBreak = RecordStop;
  Debug_SetConnected(true);
  g_VM.debug.stepKind = 0;
  g_VM.debug.stepLine = 1;
  g_VM.debug.stepCode = program_->code;
  g_VM.debug.stepSelf = nullptr;
  RValue result;
  RValue_InitUnset(&result);
  result.flags = 0;
  program_->Run(&result);
  RValue_Free(&result);
  EXPECT_EQ(g_stepStops, (std::vector<int32_t>{second_}));
  // The line table belongs to this test and is freed when it returns, while the program lives on
  // until TearDown.
  program_->code->lineTable = nullptr;
}

class CountingServer : public DebugServer {
 public:
  void Poll() override { polls.fetch_add(1); }
  // Atomic because the keep-alive thread raises it while the test's own thread reads it.
  std::atomic<int> polls{0};
};

TEST_F(DebugLinkTest, TheKeepAliveThreadPollsUntilStopped) {
  auto* server = new CountingServer();
  Debug_SetServer(server);
  Debug_StartDebuggerThread();
  testdeadline::WaitUntil([&] { return server->polls.load() >= 3; }, std::chrono::milliseconds(1));
  Debug_StopDebuggerThread();
  // The count is read only after the stop has returned. If the thread were still polling, the 40
  // ms pause would let the count rise and the last check would fail.
  const int after = server->polls.load();
  EXPECT_GE(after, 3) << testdeadline::WaitedText();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(server->polls.load(), after);
}

// ---- Watches and conditions ---------------------------------------------------------------------------

// Watch code with no relocations around assembled words.
std::vector<uint8_t> WatchBytes(const std::vector<uint32_t>& words, const std::string& variable = "") {
  // The request serves only as a byte writer here. Its 16 header bytes are cut off at the end,
  // leaving the expression text, the code's length in bytes, the code, the variable entries and
  // three zero words.
  Request w(0);
  w.Str("expr").U32(static_cast<uint32_t>(words.size() * 4)).Bytes(words.data(), static_cast<int32_t>(words.size() * 4));
  if (variable.empty()) {
    w.U32(0);
  } else {
    w.U32(1).Str(variable).U32(1).U32(0).U32(0);
  }
  w.U32(0).U32(0).U32(0);
  std::vector<uint8_t> bytes = w.Finish();
  return std::vector<uint8_t>(bytes.begin() + 16, bytes.end());
}

TEST_F(DebugLinkTest, WatchesAnswerTheirValueOrUnableToEvaluate) {
  const std::vector<uint8_t> good = WatchBytes(Asm().PushD(2.5).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish());
  const std::vector<uint8_t> unknown =
      WatchBytes(Asm().PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), "no_such_variable_anywhere");
  const std::vector<uint8_t> failing = WatchBytes(Asm().PushI(1).PushI(0).Op2(VMOP_DIV, VMT_INT, VMT_INT).Ret().Finish());
  const std::vector<uint8_t> malformed = WatchBytes({0xFFFFFFFFu, 0x12345678u});
  const std::vector<uint8_t> empty = WatchBytes({});
  // Sets a known error state before the watches run. Several of them fail, and the last two checks
  // require that neither the earlier text nor the pending flag has been touched.
  g_VM.lastError = "earlier";
  g_ErrorPending = false;
  Request r(kDbgWatches);
  // The three bad watches stand between good ones: an unknown variable, a division by zero, and
  // words that are no valid code. Each must be answered under its own id without upsetting the
  // reading of those behind it.
  r.U32(5);
  r.U32(11).Bytes(good.data(), static_cast<int32_t>(good.size()));
  r.U32(12).Bytes(unknown.data(), static_cast<int32_t>(unknown.size()));
  r.U32(13).Bytes(failing.data(), static_cast<int32_t>(failing.size()));
  r.U32(14).Bytes(malformed.data(), static_cast<int32_t>(malformed.size()));
  r.U32(15).Bytes(empty.data(), static_cast<int32_t>(empty.size()));
  Reply reply = SendOne(r);
  reply.Header(kDbgWatches);
  EXPECT_EQ(reply.U32(), 5u);
  EXPECT_EQ(reply.U32(), 11u);
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_REAL));
  EXPECT_EQ(reply.F64(), 2.5);
  for (uint32_t id : {12u, 13u, 14u}) {
    EXPECT_EQ(reply.U32(), id);
    EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_EQ(reply.Str(), "Unable to evaluate");
  }
  // Code that is empty runs nothing: its result stays unset.
  EXPECT_EQ(reply.U32(), 15u);
  EXPECT_EQ(reply.U32(), static_cast<uint32_t>(VALUE_UNSET));
  EXPECT_EQ(reply.Left(), 0u);
  EXPECT_EQ(g_VM.lastError, "earlier");
  EXPECT_FALSE(g_ErrorPending);
}

TEST_F(DebugLinkTest, ABreakpointConditionStopsAboveOneHalfOrWhenItFails) {
  struct Case {
    std::vector<uint32_t> words;
    bool stops;
  };
  // The limit is strict: 0.5 does not stop and 0.75 does. The division by zero yields no value at
  // all and counts as a stop.
  const std::vector<Case> cases = {
      {Asm().PushD(0.5).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), false},
      {Asm().PushD(0.75).Conv(VMT_DOUBLE, VMT_VAR).Ret().Finish(), true},
      {Asm().PushI(1).PushI(0).Op2(VMOP_DIV, VMT_INT, VMT_INT).Ret().Finish(), true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = WatchBytes(c.words);
    EXPECT_EQ(Debug_EvaluateCondition(bytes.data(), static_cast<int32_t>(bytes.size()), nullptr), c.stops);
  }
}

}  // namespace
}  // namespace debug_link_test
