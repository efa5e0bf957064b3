// Reliable UDP between two sockets of the game and against a hand-made peer: delivery, duplicate
// suppression, damaged and short datagrams, acknowledgements, resends with their limit, and the
// bounds on what a socket keeps for its senders.
#include "NetworkTestKit.h"

#include "Files/Support/Support_Digest.h"

namespace network_test {
namespace {

int64_t g_FakeNow = 0;
int64_t ReliableTest_Now() { return g_FakeNow; }

class ReliableUdp : public NetworkTest {
 protected:
  // A UDP socket of the game on a port the system picks, reliable when asked.
  int32_t Udp(bool reliable, int32_t* port) {
    BuiltinCall c;
    c.Real(1).Real(0);
    const int32_t id = static_cast<int32_t>(Call("network_create_socket_ext", c));
    HostAddress a;
    HostNet_LocalName(g_Network.slots[id].socket->handle, &a);
    *port = HostNet_Port(a);
    if (reliable) {
      BuiltinCall on;
      on.Real(2).Real(id);
      Call("network_set_config", on);
    }
    return id;
  }
  double SendUdp(int32_t id, int32_t port, const std::string& payload) {
    BuiltinCall c;
    c.Real(id).Text("127.0.0.1").Real(port).Ref(kRefTypeBuffer, MakeBuffer(payload)).Real(
        static_cast<double>(payload.size()));
    return Call("network_send_udp", c);
  }
};

std::vector<uint8_t> RelyPacket(uint8_t type, uint32_t id, const std::string& payload) {
  std::vector<uint8_t> p(12 + payload.size(), 0);
  p[4] = type;
  VLQ_WriteU32(p.data() + 8, id);
  memcpy(p.data() + 12, payload.data(), payload.size());
  VLQ_WriteU32(p.data(), CalcCRC32(p.data() + 4, p.size() - 4));
  return p;
}

TEST_F(ReliableUdp, SendReturnsThePayloadSizeAndThePeerGetsOneEvent) {
  int32_t portA = 0, portB = 0;
  const int32_t a = Udp(true, &portA);
  const int32_t b = Udp(true, &portB);
  EXPECT_EQ(SendUdp(a, portB, "twenty bytes payload"), 20);
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Num("id"), b);
  EXPECT_EQ(data[0].Text(), "twenty bytes payload");
  EXPECT_EQ(data[0].Num("port"), portA);
  EXPECT_EQ(OfType(PumpFor(50), kNetworkEventData).size(), 0u);
}

TEST_F(ReliableUdp, DuplicatesDamagedAndShortDatagramsAreNotDelivered) {
  int32_t port = 0;
  const int32_t socket = Udp(true, &port);
  TestPeer peer;
  ASSERT_TRUE(peer.OpenUdp());
  const std::vector<uint8_t> packet = RelyPacket(1, 77, "once");
  ASSERT_TRUE(peer.SendTo(port, packet));
  ASSERT_TRUE(peer.SendTo(port, packet));
  std::vector<uint8_t> damaged = RelyPacket(1, 78, "bad");
  damaged[0] ^= 0xFF;
  ASSERT_TRUE(peer.SendTo(port, damaged));
  ASSERT_TRUE(peer.SendTo(port, {1, 2, 3, 4, 5}));
  // A type 1 packet cut inside its id, with a checksum that matches what is there.
  std::vector<uint8_t> cut = {0, 0, 0, 0, 1, 0, 0, 0, 9, 9};
  VLQ_WriteU32(cut.data(), CalcCRC32(cut.data() + 4, cut.size() - 4));
  ASSERT_TRUE(peer.SendTo(port, cut));
  std::string log;
  const auto data = OfType(PumpUntil([&](const std::vector<NetEvent>&) {
    log += Log();
    return log.find("does not match") != std::string::npos;
  }), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Num("id"), socket);
  EXPECT_EQ(data[0].Text(), "once");
  EXPECT_NE(log.find("Already received packet 77 from 127.0.0.1:" + std::to_string(peer.LocalPort())),
            std::string::npos);
}

TEST_F(ReliableUdp, AcknowledgedPacketsStopPendingAndUnacknowledgedOnesAreResentThenDropped) {
  g_FakeNow = 1000000;
  g_RelyClock = &ReliableTest_Now;
  int32_t port = 0;
  const int32_t socket = Udp(true, &port);
  TestPeer peer;
  ASSERT_TRUE(peer.OpenUdp());
  EXPECT_EQ(SendUdp(socket, peer.LocalPort(), "first"), 5);
  EXPECT_EQ(SendUdp(socket, peer.LocalPort(), "second"), 6);
  EXPECT_EQ(Rely_PendingCount(), 2);
  std::string sent = peer.Receive(17 + 18);
  ASSERT_EQ(sent.size(), 17u + 18u);
  const uint32_t firstId = VLQ_ReadU32(reinterpret_cast<const uint8_t*>(sent.data()) + 8);

  // The peer acknowledges the first: only the second stays pending.
  std::vector<uint8_t> ids(4);
  VLQ_WriteU32(ids.data(), firstId);
  ASSERT_TRUE(peer.SendTo(port, RelyPacket(2, 500, std::string(ids.begin(), ids.end()))));
  PumpUntil([](const std::vector<NetEvent>&) { return Rely_PendingCount() == 1; });
  EXPECT_EQ(Rely_PendingCount(), 1);

  // The acknowledgement itself is acknowledged a second later; the second packet is resent every
  // three seconds, one resend per pass, and given up after its last try.
  g_FakeNow += 1100000;
  Network_Poll();
  EXPECT_EQ(Rely_PendingCount(), 2);  // our acknowledgement of the peer's packet 500 waits too
  for (int i = 0; i < kRelyMaxResends + 2; ++i) {
    g_FakeNow += 3100000;
    Network_Poll();
    Network_Poll();
  }
  // Each pending packet went out once and then kRelyMaxResends more times.
  const std::string resent = peer.Receive(1);
  EXPECT_FALSE(resent.empty());
  EXPECT_EQ(Rely_PendingCount(), 0);
  EXPECT_NE(Log().find("was never acknowledged, dropping"), std::string::npos);
}

TEST_F(ReliableUdp, SendersArePerSocketCappedAndForgottenWhenIdle) {
  g_FakeNow = 1000000;
  g_RelyClock = &ReliableTest_Now;
  for (int32_t i = 0; i < kRelyMaxPeersPerSocket + 10; ++i) {
    g_FakeNow += 1;
    EXPECT_TRUE(Rely_RecordReceived(3, "10.0.0.1", 1000 + i, 1));
  }
  EXPECT_EQ(Rely_PeerCount(), kRelyMaxPeersPerSocket);
  EXPECT_TRUE(Rely_RecordReceived(4, "10.0.0.1", 1000, 1));
  EXPECT_EQ(Rely_PeerCount(), kRelyMaxPeersPerSocket + 1);
  g_FakeNow += static_cast<int64_t>(kRelyPeerIdleSeconds * 1000000) + 1000000;
  Rely_Update();
  EXPECT_EQ(Rely_PeerCount(), 0);
}

TEST_F(ReliableUdp, DestroyingASocketDropsItsPeersAndPendingPackets) {
  int32_t portA = 0, portB = 0;
  const int32_t a = Udp(true, &portA);
  const int32_t b = Udp(true, &portB);
  EXPECT_EQ(SendUdp(a, portB, "x"), 1);
  PumpUntil(Count(1, kNetworkEventData));
  EXPECT_EQ(Rely_PendingCount(), 1);
  EXPECT_EQ(Rely_PeerCount(), 1);
  Destroy(a);
  EXPECT_EQ(Rely_PendingCount(), 0);
  Destroy(b);
  EXPECT_EQ(Rely_PeerCount(), 0);
  // A new socket on the freed id does not inherit resends.
  int32_t portC = 0;
  EXPECT_EQ(Udp(false, &portC), a);
  EXPECT_EQ(Rely_PendingCount(), 0);
}

TEST_F(ReliableUdp, PlainUdpSocketsDeliverFramedPayloadsAndRawDatagrams) {
  int32_t portA = 0, portB = 0;
  const int32_t a = Udp(false, &portA);
  Udp(false, &portB);
  EXPECT_EQ(SendUdp(a, portB, "0123456789"), 22);
  BuiltinCall raw;
  raw.Real(a).Text("127.0.0.1").Real(portB).Ref(kRefTypeBuffer, MakeBuffer("0123456789")).Real(10);
  EXPECT_EQ(Call("network_send_udp_raw", raw), 10);
  const auto data = OfType(PumpUntil(Count(2, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].Text(), "0123456789");
  EXPECT_EQ(data[1].Text(), "0123456789");
}

}  // namespace
}  // namespace network_test
