// The debug server as the development tool meets it over the loopback network: nothing listens
// unless asked, the tool connects on 127.0.0.1 or ::1 with the engine handshake, its packets are
// answered on the same connection, the game announces itself by UDP until the tool is there, and
// replies larger than the socket's buffer arrive whole. Every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Server.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Run/CommandLine.h"
#include "Platform/Timing.h"
#include "host/net/HostNet.h"
#include "tests/TestDeadline.h"
#include "tests/ToolAnnouncement.h"

namespace debug_server_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&w);
    out.insert(out.end(), p, p + 4);
  }
  return out;
}

// A port nobody listens on just now, as the system would hand one out.
int32_t DebugServerTest_FreePort() { return toolannouncement::FreePort(); }

// The tool's end of the link: a plain TCP connection to the game.
class ToolPeer {
 public:
  ~ToolPeer() { HostNet_Close(handle_); }
  bool Connect(const char* address, int32_t port) {
    HostAddress a;
    if (!HostNet_ResolveAddress(address, &a, nullptr)) return false;
    HostNet_SetPort(&a, static_cast<uint16_t>(port));
    handle_ = HostNet_Socket(true);
    HostNet_SetV6Only(handle_, false);
    return HostNet_Connect(handle_, a) == 0;
  }
  void Send(const Bytes& bytes) { HostNet_Send(handle_, bytes.data(), bytes.size()); }
  // What arrives within the time (by default until the test's deadline: for bytes that are
  // expected), up to want bytes; the game's link is ticked meanwhile unless the caller is not the
  // main thread.
  Bytes Receive(size_t want, int32_t ms = testdeadline::kUntilDeadline, bool tick = true) {
    Bytes got;
    const auto deadline = testdeadline::EndOfWait(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      if (tick) Debug_Tick();
      HostPollEntry e{handle_, kHostPollRead, 0};
      if (HostNet_Poll(&e, 1, 5) <= 0) continue;
      uint8_t buffer[4096];
      const int64_t r = HostNet_Recv(handle_, buffer, std::min(sizeof buffer, want - got.size()), 0);
      if (r <= 0) break;
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }
  // Reads the greeting and answers it as the tool does; true once the game confirmed.
  bool Handshake(uint32_t firstWord = kHandshakeClientSig1) {
    const Bytes greeting = Receive(kHandshakeGreetingSize);
    if (greeting != Bytes(kHandshakeGreeting, kHandshakeGreeting + kHandshakeGreetingSize)) return false;
    Send(Words({firstWord, kHandshakeClientSig2, 16, 0}));
    return Receive(kHandshakeConfirmSize) == Words({kHandshakeServerSig1, kHandshakeServerSig2, 12});
  }
  void Close() {
    HostNet_Close(handle_);
    handle_ = kHostInvalidSocket;
  }
  // Whether the game closes the connection before the test's deadline (the link ticked
  // meanwhile); bytes that arrive first are kept in *got.
  bool Closes(Bytes* got = nullptr) {
    while (std::chrono::steady_clock::now() < testdeadline::Deadline()) {
      Debug_Tick();
      HostPollEntry e{handle_, kHostPollRead, 0};
      if (HostNet_Poll(&e, 1, 5) <= 0) continue;
      uint8_t buffer[64];
      const int64_t r = HostNet_Recv(handle_, buffer, sizeof buffer, 0);
      if (r <= 0) return true;
      if (got != nullptr) got->insert(got->end(), buffer, buffer + r);
    }
    return false;
  }

 private:
  HostSocketHandle handle_ = kHostInvalidSocket;
};

// Ticks the link until the condition holds or the time is up (by default the test's deadline).
template <typename Condition>
bool DebugServerTest_TickUntil(Condition done, int32_t ms = testdeadline::kUntilDeadline) {
  const auto deadline = testdeadline::EndOfWait(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Debug_Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DebugServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDebug_ = g_DebugConsole;
    savedRelease_ = g_ReleaseConsole;
    g_DebugConsole = &debug_;
    g_ReleaseConsole = &release_;
    Network_Reset();
    Debug_ResetState();
    Debug_SetConnected(false);
    Debug_TakeLog();
  }
  void TearDown() override {
    Debug_ResetState();
    Debug_SetConnected(false);
    Network_Reset();
    g_CommandLine.debugServerGiven = false;
    g_CommandLine.debugServerPort = 0;
    g_CommandLine.debugWait = false;
    g_DebugConsole = savedDebug_;
    g_ReleaseConsole = savedRelease_;
  }
  int32_t StartServer() {
    const int32_t port = DebugServerTest_FreePort();
    g_CommandLine.debugServerGiven = true;
    g_CommandLine.debugServerPort = port;
    Debug_StartFromCommandLine();
    return Debug_ServerPort();
  }

  TestConsoleCapture debug_;
  TestConsoleCapture release_;
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedRelease_ = nullptr;
};

TEST_F(DebugServerTest, NothingListensWithoutTheOptionOrWithABadPort) {
  Debug_StartFromCommandLine();
  EXPECT_EQ(Debug_GetServer(), nullptr);
  for (int32_t port : {0, -1, 65536}) {
    g_CommandLine.debugServerGiven = true;
    g_CommandLine.debugServerPort = port;
    Debug_StartFromCommandLine();
    EXPECT_EQ(Debug_GetServer(), nullptr) << port;
  }
  EXPECT_NE(release_.Take().find("Debug server: port -1 is not a port number"), std::string::npos);
  // A port that is no number at all is named as it was given, not as the 0 it reads as.
  g_CommandLine.debugServerPort = 0;
  g_CommandLine.debugServerPortText = "abc";
  EXPECT_FALSE(Debug_StartFromCommandLine());
  g_CommandLine.debugServerPortText.clear();
  EXPECT_EQ(Debug_GetServer(), nullptr);
  EXPECT_EQ(release_.Take(), "Debug server: \"abc\" is not a port number\n");
}

TEST_F(DebugServerTest, ToolConnectsOnEitherLoopbackAndABatchOfNoneIsAnswered) {
  const int32_t port = StartServer();
  ASSERT_GT(port, 0);
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    ToolPeer tool;
    if (!tool.Connect(address, port)) {
      // A machine without an IPv6 loopback has only the IPv4 way in.
      EXPECT_STREQ(address, "::1");
      continue;
    }
    ASSERT_TRUE(tool.Handshake());
    EXPECT_TRUE(DebugServerTest_TickUntil([] { return Debug_IsConnected(); }));
    tool.Send(Words({kDebugSignature, kDebugRequestMagic, 20, kDbgBatch, 0}));
    const Bytes reply = tool.Receive(16);
    const Bytes expected = {0xDE, 0xC0, 0x11, 0xBE, 0x10, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reply, expected);
    // Two requests in one write are both answered, in order.
    Bytes two = Words({kDebugSignature, kDebugRequestMagic, 16, kDbgPicked});
    const Bytes batch = Words({kDebugSignature, kDebugRequestMagic, 20, kDbgBatch, 0});
    two.insert(two.end(), batch.begin(), batch.end());
    tool.Send(two);
    const Bytes both = tool.Receive(32);
    ASSERT_EQ(both.size(), 32u);
    EXPECT_EQ(Bytes(both.begin(), both.begin() + 12), Words({kDebugSignature, 16, kDbgPicked}));
    EXPECT_EQ(Bytes(both.begin() + 16, both.end()), expected);
    tool.Close();
    EXPECT_TRUE(DebugServerTest_TickUntil([] { return !Debug_IsConnected(); }));
  }
  const std::string released = release_.Take();
  EXPECT_NE(released.find("Debugger connected"), std::string::npos);
  EXPECT_NE(released.find("Debugger disconnected"), std::string::npos);
}

// Bytes that are not a debugger request (second word other than 44) get no answer and the
// connection stays: the next request is answered.
TEST_F(DebugServerTest, DataThatIsNoRequestIsDroppedAndTheLinkGoesOn) {
  const int32_t port = StartServer();
  ToolPeer tool;
  ASSERT_TRUE(tool.Connect("127.0.0.1", port));
  ASSERT_TRUE(tool.Handshake());
  ASSERT_TRUE(DebugServerTest_TickUntil([] { return Debug_IsConnected(); }));
  tool.Send(Words({kDebugSignature, 43, 16, kDbgPicked}));
  EXPECT_TRUE(tool.Receive(1, 200).empty());
  EXPECT_TRUE(Debug_IsConnected());
  tool.Send(Words({kDebugSignature, kDebugRequestMagic, 16, kDbgPicked}));
  const Bytes reply = tool.Receive(16);
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 12), Words({kDebugSignature, 16, kDbgPicked}));
}

TEST_F(DebugServerTest, WrongHandshakeIsDroppedAndNoTableSlotIsTaken) {
  const int32_t port = StartServer();
  ToolPeer tool;
  ASSERT_TRUE(tool.Connect("127.0.0.1", port));
  EXPECT_FALSE(tool.Handshake(0x12345678));
  EXPECT_NE(debug_.Take().find("ERROR: login failed"), std::string::npos);
  EXPECT_FALSE(Debug_IsConnected());
  // Neither the tool's connection nor the ping's socket takes a slot of the game's table.
  EXPECT_NE(Debug_PingSocket(), nullptr);
  int32_t used = 0;
  for (const SocketSlot& slot : g_Network.slots) used += slot.inUse ? 1 : 0;
  EXPECT_EQ(used, 0);
}

// Connections that read the greeting and say nothing, even a few of them, do not keep the tool
// out: it logs in and is answered. One tool at a time: a silent one that answers late, or a new
// one, is turned away while the tool is there.
TEST_F(DebugServerTest, SilentConnectionsDoNotKeepTheToolOut) {
  const int32_t port = StartServer();
  ToolPeer silent[kServerDebuggerPendingLimit];
  for (ToolPeer& peer : silent) {
    ASSERT_TRUE(peer.Connect("127.0.0.1", port));
    ASSERT_EQ(peer.Receive(kHandshakeGreetingSize).size(), static_cast<size_t>(kHandshakeGreetingSize));
  }
  ToolPeer tool;
  ASSERT_TRUE(tool.Connect("127.0.0.1", port));
  ASSERT_TRUE(tool.Handshake());
  ASSERT_TRUE(DebugServerTest_TickUntil([] { return Debug_IsConnected(); }));
  tool.Send(Words({kDebugSignature, kDebugRequestMagic, 16, kDbgPicked}));
  const Bytes reply = tool.Receive(16);
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 12), Words({kDebugSignature, 16, kDbgPicked}));
  // The oldest silent connection gave way to the tool.
  EXPECT_TRUE(silent[0].Closes()) << testdeadline::WaitedText();

  const Bytes bye(kServerRefusal, kServerRefusal + kServerRefusalSize);
  silent[1].Send(Words({kHandshakeClientSig1, kHandshakeClientSig2, 16, 0}));
  Bytes late;
  EXPECT_TRUE(silent[1].Closes(&late)) << testdeadline::WaitedText();
  EXPECT_EQ(late, bye);
  ToolPeer second;
  ASSERT_TRUE(second.Connect("127.0.0.1", port));
  EXPECT_EQ(second.Receive(kServerRefusalSize), bye);
  EXPECT_TRUE(Debug_IsConnected());
}

// A connection that does not finish the login within the debugger's own short time-out is
// dropped, however long the game's connect time-out is.
TEST_F(DebugServerTest, ConnectionThatDoesNotLogInIsDroppedAfterTheLoginTimeOut) {
  ASSERT_EQ(g_Network.connectTimeoutMs, kDefaultConnectTimeoutMs);
  g_Debugger.loginTimeoutMs = 100;
  const int32_t port = StartServer();
  ToolPeer silent;
  ASSERT_TRUE(silent.Connect("127.0.0.1", port));
  ASSERT_EQ(silent.Receive(kHandshakeGreetingSize).size(), static_cast<size_t>(kHandshakeGreetingSize));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.Closes()) << testdeadline::WaitedText();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kDefaultConnectTimeoutMs))
      << "dropped by the game's connect time-out, not the login's";
  EXPECT_NE(debug_.Take().find("(login timed out)"), std::string::npos);
}

TEST_F(DebugServerTest, GameAnnouncesItselfByUdpUntilTheToolConnects) {
  const int32_t port = DebugServerTest_FreePort();
  uint8_t datagram[64] = {};
  int64_t got = -1;
  {
    toolannouncement::Listener listener(port);
    ASSERT_TRUE(listener.Bound());
    ASSERT_TRUE(Debug_StartServer(port, false));
    EXPECT_TRUE(DebugServerTest_TickUntil([&] { return (got = listener.Take(datagram, sizeof datagram)) >= 0; }));
  }
  ASSERT_EQ(got, 20);
  EXPECT_EQ(Bytes(datagram, datagram + 12), Words({kVLQSignature, kVLQHeaderSize, 8}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(datagram) + 12, 8), "VLQ:Ping");
  EXPECT_NE(release_.Take().find("PingIP 127.0.0.1 Port:" + std::to_string(port)), std::string::npos);
  // The ping's socket takes datagrams on the loopback address only, not on every interface.
  const qnSocket* ping = Debug_PingSocket();
  ASSERT_NE(ping, nullptr);
  const HostSocketHandle pingHandle = ping->handle;
  HostAddress bound;
  ASSERT_TRUE(HostNet_LocalName(ping->handle, &bound));
  char text[64];
  HostNet_AddressToText(bound, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");

  ToolPeer tool;
  ASSERT_TRUE(tool.Connect("127.0.0.1", port));
  ASSERT_TRUE(tool.Handshake());
  EXPECT_TRUE(DebugServerTest_TickUntil([] { return Debug_IsConnected(); }));
  EXPECT_FALSE(g_Debugger.pingEnabled);
  EXPECT_EQ(Debug_PingSocket(), nullptr);
  EXPECT_NE(release_.Take().find("DebuggerDestroyIPSocket " + std::to_string(static_cast<int32_t>(pingHandle))),
            std::string::npos);
  for (const SocketSlot& slot : g_Network.slots) EXPECT_FALSE(slot.inUse);
}

// Under -exit each game of the process announces itself while no tool is connected to it. The
// end of a game frees the game's socket table (and its clock starts again), and the next game's
// own first socket takes the table's lowest slot: the announcement's socket is none of the
// table's, so it is neither freed with the game nor mistaken for the game's socket when the tool
// logs in.
TEST_F(DebugServerTest, EveryGameOfTheProcessAnnouncesItselfAndTheLoginLeavesTheGamesSocketsAlone) {
  const int32_t port = DebugServerTest_FreePort();
  toolannouncement::Listener listener(port);
  ASSERT_TRUE(listener.Bound());
  auto pinged = [&listener] { return listener.Pinged(); };
  g_CommandLine.debugServerGiven = true;
  g_CommandLine.debugServerPort = port;
  for (int game = 0; game < 2; ++game) {
    SCOPED_TRACE(game == 0 ? "first game" : "second game");
    // The game's start, then its first socket.
    ASSERT_TRUE(Debug_StartFromCommandLine());
    ASSERT_EQ(Debug_ServerPort(), port);
    const int32_t own = AllocSocketSlot();
    EXPECT_EQ(own, 0);
    ASSERT_GE(own, 0);
    auto* ownSocket = new qnSocket(eSocketType_udp, kSocketSizeLimitScript);
    g_Network.slots[own].socket = ownSocket;
    EXPECT_TRUE(DebugServerTest_TickUntil(pinged)) << testdeadline::WaitedText();
    if (game == 1) {
      ToolPeer tool;
      ASSERT_TRUE(tool.Connect("127.0.0.1", port));
      ASSERT_TRUE(tool.Handshake());
      ASSERT_TRUE(DebugServerTest_TickUntil([] { return Debug_IsConnected(); }));
      EXPECT_EQ(Debug_PingSocket(), nullptr);
      const SocketSlot* slot = Network_Slot(own);
      ASSERT_NE(slot, nullptr) << "the login freed the game's socket";
      EXPECT_EQ(slot->socket, ownSocket);
    }
    // The game's end, as the run-state list has it.
    Network_Reset();
    Debug_ResetRunState();
    listener.Drain();
  }
}

// A reply larger than the socket's buffer (the game-data dump) goes out whole, in order, while
// the tool reads slowly.
TEST_F(DebugServerTest, ReplyLargerThanTheSocketBufferArrivesWhole) {
  const HostSocketHandle server = HostNet_Socket(true);
  HostNet_SetV6Only(server, false);
  ASSERT_EQ(HostNet_Bind(server, HostNet_AnyAddress(0)), 0);
  ASSERT_EQ(HostNet_Listen(server, 1), 0);
  HostAddress local;
  HostNet_LocalName(server, &local);
  ToolPeer tool;
  ASSERT_TRUE(tool.Connect("127.0.0.1", HostNet_Port(local)));
  HostAddress peer;
  const HostSocketHandle accepted = HostNet_Accept(server, &peer);
  HostNet_Close(server);
  ASSERT_NE(accepted, kHostInvalidSocket);
  qnSocket gameSide(accepted, eSocketType_tcp, kSocketSizeLimitServer, true);
  HostNet_SetNonBlocking(accepted, true);

  Bytes reply(8 * 1024 * 1024);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  Bytes received;
  std::thread reader([&] { received = tool.Receive(reply.size(), testdeadline::kUntilDeadline, false); });
  DbgTCPServer_Socket channel(&gameSide);
  EXPECT_EQ(channel.Send(reply.data(), static_cast<int32_t>(reply.size())), static_cast<int32_t>(reply.size()));
  reader.join();
  EXPECT_TRUE(received == reply);
}

// A game the tool holds waits for it between passes: the wait lasts out its time while nothing
// comes, and ends once the tool's request is there, which the next tick answers.
TEST_F(DebugServerTest, TheHeldGamesWaitEndsWhenTheToolWrites) {
  constexpr int64_t kQuietWaitMicros = 30000;
  constexpr int64_t kLongWaitMicros = 5000000;
  const int32_t port = StartServer();
  ToolPeer tool;
  ASSERT_TRUE(tool.Connect("127.0.0.1", port));
  ASSERT_TRUE(tool.Handshake());
  ASSERT_TRUE(DebugServerTest_TickUntil([] { return Debug_IsConnected(); }));
  Debug_SetPaused(true);
  int64_t start = Timing_Time();
  Debug_WaitForTool(kQuietWaitMicros);
  EXPECT_GE(Timing_Time() - start, kQuietWaitMicros * 2 / 3);
  tool.Send(Words({kDebugSignature, kDebugRequestMagic, 20, kDbgBatch, 0}));
  start = Timing_Time();
  Debug_WaitForTool(kLongWaitMicros);
  EXPECT_LT(Timing_Time() - start, kLongWaitMicros / 2);
  EXPECT_EQ(tool.Receive(16).size(), 16u);
  Debug_SetPaused(false);
}

}  // namespace
}  // namespace debug_server_test
