// The socket table and the network_* built-ins: ids, limits, argument checks, configuration, and
// a game's own TCP client talking to its own server over loopback.
#include "NetworkTestKit.h"

#include <sys/socket.h>

namespace network_test {
namespace {

using SocketTable = NetworkTest;

// Ids come out in order from 0, so filling the table proves both its size and the order of
// allocation. After Destroy(5) the only free slot is 5, so the next socket has to take that id.
TEST_F(SocketTable, TableHoldsExactly1024AndReusesTheLowestFreedId) {
  for (int32_t i = 0; i < kMaxSockets; ++i) ASSERT_EQ(CreateSocket(0), i);
  // Cleared so that the message checked below can only come from the refused call.
  Error_ClearLast();
  EXPECT_EQ(CreateSocket(0), -1);
  EXPECT_EQ(Error_LastMessage(), "Cannot allocate any more sockets");
  Destroy(5);
  EXPECT_EQ(CreateSocket(0), 5);
}

TEST_F(SocketTable, IdsOutsideTheTableAndSizesPastTheBufferSendNothing) {
  const int32_t udp = CreateSocket(1);
  const int32_t tcp = CreateSocket(0);
  // Ten bytes, so a size of 11 in the cases below is exactly one past the end.
  const int32_t buffer = MakeBuffer("0123456789");
  struct Case {
    const char* name;
    int32_t id;
    int32_t size;
  };
  // Ids -1 and 1024 sit just outside the valid range 0 to 1023. The rows with a real socket id
  // fail on size instead, either 11 or negative.
  const Case cases[] = {
      {"network_send_packet", -1, 10}, {"network_send_packet", 1024, 10}, {"network_send_packet", tcp, 11},
      {"network_send_packet", tcp, -1}, {"network_send_raw", -1, 10},     {"network_send_raw", tcp, 11},
      {"network_send_udp", -1, 10},    {"network_send_udp", 1024, 10},    {"network_send_udp", udp, 11},
      {"network_send_udp_raw", udp, 11}, {"network_send_udp_raw", -5, 1},
  };
  TestPeer peer;
  ASSERT_TRUE(peer.OpenUdp());
  for (const Case& k : cases) {
    BuiltinCall c;
    // Sixteen characters is the whole of "network_send_udp", so network_send_udp_raw matches too.
    // Both take an address and a port between the id and the buffer, which the packet and raw
    // calls do not.
    if (strncmp(k.name, "network_send_udp", 16) == 0)
      c.Real(k.id).Text("127.0.0.1").Real(peer.LocalPort()).Ref(kRefTypeBuffer, buffer).Real(k.size);
    else
      c.Real(k.id).Ref(kRefTypeBuffer, buffer).Real(k.size);
    EXPECT_EQ(Call(k.name, c), -1) << k.name << " id " << k.id << " size " << k.size;
  }
  EXPECT_EQ(peer.Receive(1, 50), "");  // nothing reached the peer
  // Broadcast takes a port but no address, so it does not fit the argument layouts of the loop
  // above.
  BuiltinCall broadcast;
  broadcast.Real(udp).Real(peer.LocalPort()).Ref(kRefTypeBuffer, buffer).Real(11);
  EXPECT_EQ(Call("network_send_broadcast", broadcast), -1);
}

TEST_F(SocketTable, ConnectAndTimeoutRejectIdsThatNameNoSocket) {
  // Unlike -1 and 1024, id 7 lies inside the table, but this test creates no socket, so its slot
  // is empty. Both kinds of bad id must give the same error.
  for (const int32_t id : {-1, 1024, 7}) {
    Error_ClearLast();
    BuiltinCall c;
    c.Real(id).Text("127.0.0.1").Real(1);
    EXPECT_EQ(Call("network_connect", c), -1) << id;
    EXPECT_EQ(Error_LastMessage(), "Illegal socket index");
    BuiltinCall t;
    t.Real(id).Real(10).Real(10);
    // A bad id makes this call answer 0, where network_connect answers -1.
    EXPECT_EQ(Call("network_set_timeout", t), 0);
  }
}

TEST_F(SocketTable, ServerClientLimitsAndRefusedKinds) {
  struct Case {
    int32_t kind;
    int32_t limit;
    const char* report;
  };
  // For kind 0 the accepted limits run from 1 to 1014, and 1015 and 0 are the nearest values
  // outside. Kinds 2 and 7 are given a limit of 4, which is in range, so the refusal must come
  // from the kind.
  const Case cases[] = {
      {0, 1015, "Maximum number of clients for server must be less than 1014 on this platform"},
      {0, 0, "Maximum number of clients for server cannot be less than 1"},
      {2, 4, "Error: Bluetooth not yet implemented"},
      {7, 4, "Error: WSS not yet implemented"},
  };
  for (const Case& k : cases) {
    Error_ClearLast();
    EXPECT_EQ(CreateServer(k.kind, k.limit), -1);
    EXPECT_EQ(Error_LastMessage(), k.report);
  }
  // Getting id 0 also shows that none of the refused calls above kept a slot.
  EXPECT_EQ(CreateServer(0, 1014), 0);
}

TEST_F(SocketTable, SetConfigOptionsAndUnknownOption) {
  BuiltinCall bad;
  bad.Real(9).Real(0);
  EXPECT_EQ(Call("network_set_config", bad), -1);
  EXPECT_EQ(Error_LastMessage(), "network_set_config : unknown parameter");
  BuiltinCall timeout;
  timeout.Real(0).Real(1234);
  Call("network_set_config", timeout);
  EXPECT_EQ(g_Network.connectTimeoutMs, 1234);
  // The server's id is valid, so the error for option 2 is about it being a server and not about
  // an unknown id.
  const int32_t server = CreateServer(1, 4);
  ASSERT_GE(server, 0);
  Error_ClearLast();
  BuiltinCall reliable;
  reliable.Real(2).Real(server);
  Call("network_set_config", reliable);
  EXPECT_EQ(Error_LastMessage(), "unable to enable reliable UDP on a server it must be a socket");
  BuiltinCall limit;
  limit.Real(8).Real(server).Real(99);
  Call("network_set_config", limit);
  // Option 8 stores its value on the server's listener, reached through the slot, not on the slot
  // itself.
  EXPECT_EQ(g_Network.slots[server].server->listener->sizeLimit, 99);
}

TEST_F(SocketTable, DestroyingAServerFreesEveryClientIdItAccepted) {
  const int32_t server = CreateServer(0, 8, true);
  const int32_t port = ServerPort(server);
  TestPeer a, b;
  ASSERT_TRUE(a.ConnectTcp(port));
  ASSERT_TRUE(b.ConnectTcp(port));
  // Clients get their slots only as the server accepts them, so both connected events must arrive
  // before the ids can be checked.
  const auto events = PumpUntil(Count(2, kNetworkEventConnected));
  const auto connected = OfType(events, kNetworkEventConnected);
  ASSERT_EQ(connected.size(), 2u);
  const int32_t first = static_cast<int32_t>(connected[0].Num("socket"));
  EXPECT_TRUE(g_Network.slots[first].inUse);
  Destroy(server);
  // With the lowest free id handed out first, the server holds 0 and its two clients 1 and 2, so
  // this loop covers all three.
  for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(g_Network.slots[i].inUse) << i;
  EXPECT_EQ(a.Receive(1), "");
  EXPECT_TRUE(a.closed);
}

TEST_F(SocketTable, BlockingConnectToOwnServerHandshakesAndDeliversFramedData) {
  const int32_t server = CreateServer(0, 4);
  const int32_t port = ServerPort(server);
  const int32_t client = CreateSocket(0);
  BuiltinCall connect;
  connect.Real(client).Text("127.0.0.1").Real(port);
  // The test pumps no events between creating the server and this call, so the blocking connect
  // must succeed without help from the event loop.
  EXPECT_EQ(Call("network_connect", connect), 0);
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(joined.size(), 1u);
  // In a connected event "id" is the server and "socket" the new client. In the data event below,
  // "id" is the client and the server moves to "server".
  EXPECT_EQ(joined[0].Num("id"), server);
  EXPECT_EQ(joined[0].texts.at("ip"), "127.0.0.1");
  const int32_t accepted = static_cast<int32_t>(joined[0].Num("socket"));

  const int32_t buffer = MakeBuffer("0123456789");
  BuiltinCall send;
  send.Real(client).Ref(kRefTypeBuffer, buffer).Real(10);
  // The result counts the 12 bytes of framing as well: 10 + 12 = 22. The 4-byte reply below gives
  // 16 in the same way.
  EXPECT_EQ(Call("network_send_packet", send), 22);
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Num("id"), accepted);
  EXPECT_EQ(data[0].Num("size"), 10);
  EXPECT_EQ(data[0].Num("server"), server);
  EXPECT_FALSE(data[0].Has("message_type"));
  EXPECT_EQ(data[0].Text(), "0123456789");

  // The answer reaches the game's own socket without "server".
  BuiltinCall reply;
  reply.Real(accepted).Ref(kRefTypeBuffer, buffer).Real(4);
  EXPECT_EQ(Call("network_send_packet", reply), 16);
  const auto back = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Num("id"), client);
  EXPECT_FALSE(back[0].Has("server"));
  EXPECT_EQ(back[0].Text(), "0123");

  // The client leaving is the server's disconnect event.
  Destroy(client);
  const auto gone = OfType(PumpUntil(Count(1, kNetworkEventDisconnected)), kNetworkEventDisconnected);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].Num("socket"), accepted);
  // Nobody destroys the accepted id here; the server side frees it when the client leaves.
  EXPECT_FALSE(g_Network.slots[accepted].inUse);
}

// A socket connected without blocking takes a packet larger than its send buffer only in part:
// the rest follows as the socket takes it, before the packet sent after it, and the host gets
// both whole and in order.
TEST_F(SocketTable, ALargePacketOnANonBlockingSocketArrivesWholeBeforeTheNext) {
  const int32_t server = CreateServer(0, 4);
  const int32_t port = ServerPort(server);
  const int32_t client = CreateSocket(0);
  BuiltinCall connect;
  connect.Real(client).Text("127.0.0.1").Real(port);
  ASSERT_EQ(Call("network_connect_async", connect), client);
  // One event comes from the server side and the other from the client side, so the wait does not
  // depend on which arrives first.
  const auto ready = PumpUntil([](const std::vector<NetEvent>& all) {
    return Count(1, kNetworkEventConnected)(all) && Count(1, kNetworkEventConnectResult)(all);
  });
  ASSERT_EQ(OfType(ready, kNetworkEventConnectResult).at(0).Num("succeeded"), 1);
  // Far below the 2 MiB packet, even on Linux, where the kernel doubles the value it is given.
  const int small = 64 * 1024;
  ASSERT_EQ(setsockopt(static_cast<int>(g_Network.slots[client].socket->handle), SOL_SOCKET, SO_SNDBUF, &small,
                       sizeof small), 0);

  std::string big(2 * 1024 * 1024, '\0');
  // The letters repeat every 26 bytes, and i / 4096 shifts them by one more at each 4096-byte
  // block. Lost or swapped blocks therefore show: index 0 gives 'a', while index 4096 gives 'v'.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const int32_t bigBuffer = MakeBuffer(big);
  const int32_t tailBuffer = MakeBuffer("after");
  BuiltinCall sendBig, sendTail;
  sendBig.Real(client).Ref(kRefTypeBuffer, bigBuffer).Real(static_cast<double>(big.size()));
  sendTail.Real(client).Ref(kRefTypeBuffer, tailBuffer).Real(5);
  // The full framed size is reported at once, 2097152 + 12, even though part of it is still
  // waiting to be sent.
  EXPECT_EQ(Call("network_send_packet", sendBig), static_cast<double>(big.size() + 12));
  EXPECT_EQ(Call("network_send_packet", sendTail), 17);
  const auto data = OfType(PumpUntil(Count(2, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].Num("size"), static_cast<double>(big.size()));
  // A plain comparison keeps a failure from printing two 2 MiB strings.
  EXPECT_TRUE(data[0].Text() == big) << "the large packet came back changed";
  EXPECT_EQ(data[1].Text(), "after");
  EXPECT_FALSE(g_Network.slots[client].socket->HasPendingSend());
}

TEST_F(SocketTable, AsyncConnectReturnsTheIdThenOneResultEventAndRestoresTheSwitch) {
  const int32_t server = CreateServer(0, 4);
  const int32_t port = ServerPort(server);
  const int32_t client = CreateSocket(0);
  BuiltinCall connect;
  connect.Real(client).Text("127.0.0.1").Real(port);
  EXPECT_EQ(Call("network_connect_async", connect), client);
  // The switch is global, so if it stayed on it would outlast this call.
  EXPECT_FALSE(g_Network.asyncConnect);
  const auto results = OfType(PumpUntil(Count(1, kNetworkEventConnectResult)), kNetworkEventConnectResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Num("succeeded"), 1);
  EXPECT_EQ(results[0].Num("socket"), client);
  EXPECT_EQ(results[0].Num("port"), port);
  // PumpUntil stops at the first result, so pumping on is what shows that no second one follows.
  EXPECT_EQ(OfType(PumpFor(100), kNetworkEventConnectResult).size(), 0u);

  // Nobody listening: one failed result.
  const int32_t lonely = CreateSocket(0);
  // UDP and TCP ports are separate, so holding a UDP port yields a number on which this test has
  // no TCP listener.
  TestPeer closedPort;
  closedPort.OpenUdp();
  BuiltinCall nowhere;
  nowhere.Real(lonely).Text("127.0.0.1").Real(closedPort.LocalPort());
  // The call returns the id here too; the failure is reported only by the event.
  EXPECT_EQ(Call("network_connect_async", nowhere), lonely);
  const auto failed = OfType(PumpUntil(Count(1, kNetworkEventConnectResult)), kNetworkEventConnectResult);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Num("succeeded"), 0);
}

TEST_F(SocketTable, ResolveGivesNumericText) {
  BuiltinCall c;
  c.Text("localhost");
  EXPECT_EQ(ResultText(c.RunByName("network_resolve")), "127.0.0.1");
  BuiltinCall v6;
  v6.Text("::1");
  EXPECT_EQ(ResultText(v6.RunByName("network_resolve")), "::1");
  BuiltinCall bad;
  // The .invalid ending is reserved and never resolves. Failure gives empty text.
  bad.Text("no such host.invalid");
  EXPECT_EQ(ResultText(bad.RunByName("network_resolve")), "");
}

}  // namespace
}  // namespace network_test
