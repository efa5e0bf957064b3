// The game's own TCP and UDP sockets against other programs: the client side of the handshake, raw
// connections and sends, the traffic dump of -networkdebug, and broadcast and multicast settings
// that need no network beyond loopback.
#include "NetworkTestKit.h"

namespace network_test {
namespace {

using Clients = NetworkTest;

// A server of another program: accepts one connection and runs the given exchange on it.
class ScriptedServer {
 public:
  // The port is read before the thread starts, so it is fixed once the constructor returns. The
  // listen queue holds a client that connects before the thread reaches its accept.
  explicit ScriptedServer(std::function<void(TestPeer&)> script) {
    listen_.handle = HostNet_Socket(true);
    HostNet_SetV6Only(listen_.handle, false);
    HostNet_Bind(listen_.handle, HostNet_AnyAddress(0));
    HostNet_Listen(listen_.handle, 1);
    port = listen_.LocalPort();
    thread_ = std::thread([this, script] {
      HostPollEntry e{listen_.handle, kHostPollRead, 0};
      // The wait ends at the test's deadline, so a client that never connects cannot hang the join
      // in the destructor; the script is then not run.
      if (HostNet_Poll(&e, 1, testdeadline::MillisecondsLeft()) <= 0) return;
      HostAddress peer;
      // Closed by its destructor when the thread function returns: the end of the script is the
      // end of the connection.
      TestPeer accepted;
      accepted.handle = HostNet_Accept(listen_.handle, &peer);
      script(accepted);
    });
  }
  // The join comes before listen_ is destroyed, since the thread still polls and accepts on it.
  ~ScriptedServer() { thread_.join(); }
  int32_t port = 0;

 private:
  TestPeer listen_;
  std::thread thread_;
};

TEST_F(Clients, GreetingThatDiffersInItsLastByteFailsTheHandshake) {
  ScriptedServer server([](TestPeer& p) {
    // The text is 17 characters and the greeting 18 bytes; the '!' stands where the expected
    // greeting has its zero byte.
    p.Send(std::string("VL:Kestra-Connect!", 18));
    p.Receive(16);  // none come: the client closes once it has read the greeting
  });
  const int32_t socket = CreateSocket(0);
  BuiltinCall c;
  c.Real(socket).Text("127.0.0.1").Real(server.port);
  // The connect waits for the handshake's outcome on this thread, which is why the server runs on
  // its own.
  EXPECT_EQ(Call("network_connect", c), -1);
  EXPECT_NE(Log().find("Socket(" + std::to_string(socket) + "): Handshake step 1 failed (format mismatch)."),
            std::string::npos);
}

TEST_F(Clients, WrongConfirmationFailsStepTwoAndASilentServerTimesOut) {
  ScriptedServer wrong([](TestPeer& p) {
    // The explicit length keeps the final zero byte; a string built from the literal alone would
    // stop at 17.
    p.Send(std::string("VL:Kestra-Connect\0", 18));
    p.Receive(16);
    // The first word is the server's signature and the last the packet's own size, 12, which
    // leaves the zero between them as the word that cannot match.
    std::vector<uint8_t> confirm(12);
    VLQ_WriteU32(confirm.data(), kHandshakeServerSig1);
    VLQ_WriteU32(confirm.data() + 4, 0);
    VLQ_WriteU32(confirm.data() + 8, 12);
    p.Send(confirm);
  });
  const int32_t socket = CreateSocket(0);
  BuiltinCall c;
  c.Real(socket).Text("127.0.0.1").Real(wrong.port);
  EXPECT_EQ(Call("network_connect", c), -1);
  EXPECT_NE(Log().find("Handshake step 2 failed (format mismatch)."), std::string::npos);

  // SetUp allows the whole test deadline, so the time-out is shortened only now, after the
  // exchange that needs an answer. The same socket id is then used for a second connect.
  g_Network.connectTimeoutMs = 100;
  ScriptedServer silent([](TestPeer& p) { p.Receive(1); });  // says nothing until the client gives up
  BuiltinCall again;
  again.Real(socket).Text("127.0.0.1").Real(silent.port);
  EXPECT_EQ(Call("network_connect", again), -1);
  EXPECT_NE(Log().find("Handshake step 1 timed out"), std::string::npos);
}

TEST_F(Clients, RawConnectionSendsAndReceivesBytesUnchanged) {
  ScriptedServer echo([](TestPeer& p) {
    // Five bytes are all of "hello". A raw connect sends no handshake, so anything ahead of the
    // payload would show up in the echoed text.
    const std::string got = p.Receive(5);
    p.Send(got + " back");
  });
  const int32_t socket = CreateSocket(0);
  BuiltinCall c;
  c.Real(socket).Text("localhost").Real(echo.port);
  EXPECT_EQ(Call("network_connect_raw", c), 0);
  const int32_t buffer = MakeBuffer("hello");
  // Cleared so that the message checked below can only come from this send.
  Error_ClearLast();
  BuiltinCall send;
  send.Real(socket).Ref(kRefTypeBuffer, buffer).Real(5).Real(1);
  EXPECT_EQ(Call("network_send_raw", send), 5);
  EXPECT_EQ(Error_LastMessage(), "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "hello back");

  // Takes what was logged so far, so the search below sees only the packet call's output.
  Log();
  BuiltinCall packet;
  packet.Real(socket).Ref(kRefTypeBuffer, buffer).Real(5);
  // The result is not checked: the script ends after its reply, so the peer may already have
  // closed.
  Call("network_send_packet", packet);
  EXPECT_NE(Log().find("WARNING: network_send_packet() called on RAW socket"), std::string::npos);
}

TEST_F(Clients, SendRawWithBothOptionsReportsTheCombinationAndStillSends) {
  ScriptedServer sink([](TestPeer& p) { p.Receive(3); });
  const int32_t socket = CreateSocket(0);
  BuiltinCall c;
  c.Real(socket).Text("127.0.0.1").Real(sink.port);
  ASSERT_EQ(Call("network_connect_raw", c), 0);
  BuiltinCall both;
  // Option 3 is 1 + 2: the binary option used alone in the test above, together with the second
  // one.
  both.Real(socket).Ref(kRefTypeBuffer, MakeBuffer("abc")).Real(3).Real(3);
  Error_ClearLast();
  EXPECT_EQ(Call("network_send_raw", both), 3);
  // The combination is reported first; the binary-option report for a TCP socket follows it.
  EXPECT_EQ(Error_LastMessage(), "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
}

TEST_F(Clients, NetworkDebugDumpsReceivedMessagesSixteenBytesARow) {
  g_CommandLine.networkDebug = true;
  // A raw server adds no handshake or header, so the dump starts at the first byte sent.
  const int32_t server = CreateServer(0, 4, true);
  TestPeer peer;
  ASSERT_TRUE(peer.ConnectTcp(ServerPort(server)));
  PumpUntil(Count(1, kNetworkEventConnected));
  Log();
  // Twenty bytes make one full row of 16 and a second of 4 at offset 0x10. The '-' (2d) appears as
  // '.' in the text column.
  ASSERT_TRUE(peer.Send(std::string("ABCDEFGHIJKLMNOPqr-t")));
  PumpUntil(Count(1, kNetworkEventData));
  const std::string log = Log();
  const size_t at = log.find("RCV : ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find("00000000 ::  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\t A B C D E F G H I J K L M N O P\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("00000010 ::  71 72 2d 74\t q r . t\n"), std::string::npos) << log;
}

TEST_F(Clients, BroadcastNeedsADatagramSocketAndMulticastOnTcpOnlySetsTheFlag) {
  const int32_t tcp = CreateSocket(0);
  BuiltinCall broadcast;
  broadcast.Real(tcp).Real(9).Ref(kRefTypeBuffer, MakeBuffer("x")).Real(1);
  EXPECT_EQ(Call("network_send_broadcast", broadcast), -1);
  EXPECT_NE(Log().find("network_send_broadcast - can only send broadcast on UDP sockets"), std::string::npos);
  BuiltinCall on;
  // Config 6 turns multicast on for the socket and 7, used below, turns it off.
  on.Real(6).Real(tcp);
  Call("network_set_config", on);
  EXPECT_TRUE(g_Network.slots[tcp].socket->multicast);
  EXPECT_TRUE(g_Network.slots[tcp].socket->joinedInterfaces.empty());

  // A UDP socket follows the interface set it is given (loopback here, so nothing leaves the
  // machine), and turning multicast off leaves every group it joined.
  const int32_t udp = CreateSocket(1);
  qnSocket* socket = g_Network.slots[udp].socket;
  // Linux gives the loopback interface index 1.
  constexpr uint32_t kLoopbackIndex = 1;
  // Called directly, so the test and not the machine's interface list decides what is joined.
  socket->SyncMulticastGroups({kLoopbackIndex});
  EXPECT_EQ(socket->joinedInterfaces, std::set<uint32_t>{kLoopbackIndex});
  BuiltinCall off;
  off.Real(7).Real(udp);
  Call("network_set_config", off);
  EXPECT_FALSE(socket->multicast);
  EXPECT_TRUE(socket->joinedInterfaces.empty());
}

}  // namespace
}  // namespace network_test
