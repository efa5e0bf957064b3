// Servers as other programs see them: the handshake from a plain TCP client, refusals, login
// time-outs, framing of what clients send, raw and datagram servers, and the WebSocket upgrade and
// frames of a kind 6 server.
#include "NetworkTestKit.h"

#include "Files/Networking/qnServer.h"
#include "Files/Support/DS_Tables.h"
#include "Platform/MemoryManager.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

namespace network_test {
namespace {

using Servers = NetworkTest;

// The first n bytes the peer receives while the engine's network passes run.
std::string Servers_Receive(NetworkTest* test, TestPeer* peer, size_t n) {
  std::string got;
  test->PumpUntil([&](const std::vector<NetEvent>&) {
    got += peer->Receive(n - got.size(), 5);
    return got.size() >= n;
  });
  return got;
}

// A TCP peer that has passed the handshake of a non-raw kind 0 server.
void Servers_Login(NetworkTest* test, TestPeer* peer, int32_t port) {
  ASSERT_TRUE(peer->ConnectTcp(port));
  ASSERT_EQ(Servers_Receive(test, peer, 18), std::string("VL:Kestra-Connect\0", 18));
  ASSERT_TRUE(peer->Send(HandshakeAnswer()));
}

TEST_F(Servers, PlainClientReadsTheGreetingWrongAnswerIsRefusedAndFullServerSaysBye) {
  const int32_t server = CreateServer(0, 1);
  const int32_t port = ServerPort(server);
  TestPeer first;
  ASSERT_TRUE(first.ConnectTcp(port));
  EXPECT_EQ(Servers_Receive(this, &first, 18), std::string("VL:Kestra-Connect\0", 18));

  TestPeer second;
  ASSERT_TRUE(second.ConnectTcp(port));
  EXPECT_EQ(Servers_Receive(this, &second, 6), "VL:BYE");

  std::vector<uint8_t> wrong = HandshakeAnswer();
  wrong[0] ^= 1;
  ASSERT_TRUE(first.Send(wrong));
  const auto events = PumpUntil([&](const std::vector<NetEvent>&) { return Log().find("ERROR: login failed") != std::string::npos; });
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(g_Network.slots[server].server->clientCount, 0);
}

TEST_F(Servers, SilentClientIsDroppedAfterTheConnectTimeoutAndItsPlaceReused) {
  g_Network.connectTimeoutMs = 150;
  const int32_t server = CreateServer(0, 1);
  const int32_t port = ServerPort(server);
  TestPeer silent;
  ASSERT_TRUE(silent.ConnectTcp(port));
  PumpUntil([&](const std::vector<NetEvent>&) { return g_Network.slots[server].server->clientCount == 1; });
  EXPECT_EQ(g_Network.slots[server].server->clientCount, 1);
  PumpUntil([&](const std::vector<NetEvent>&) { return g_Network.slots[server].server->clientCount == 0; });
  EXPECT_EQ(g_Network.slots[server].server->clientCount, 0);
  EXPECT_FALSE(g_Network.slots[1].inUse);

  TestPeer next;
  Servers_Login(this, &next, port);
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  EXPECT_EQ(joined.size(), 1u);
}

// A player leaves and another connects before one network pass: the newcomer is accepted before
// the leaver is let go, so it never takes the id the game has not yet seen leave, and its
// handshake is not disturbed by what the game still sends to that id.
TEST_F(Servers, ALeaveAndAJoinInOnePassGiveTheNewcomerAnotherId) {
  const int32_t server = CreateServer(0, 4);
  const int32_t port = ServerPort(server);
  auto leaver = std::make_unique<TestPeer>();
  Servers_Login(this, leaver.get(), port);
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(joined.size(), 1u);
  const int32_t leftId = static_cast<int32_t>(joined[0].Num("socket"));

  leaver.reset();
  TestPeer newcomer;
  ASSERT_TRUE(newcomer.ConnectTcp(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Network_Poll();  // one pass sees both
  std::vector<NetEvent> seen = TakeEvents();
  const auto gone = OfType(seen, kNetworkEventDisconnected);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].Num("socket"), leftId);
  int32_t newcomerId = -1;
  for (int32_t id = 0; id < kMaxSockets; ++id) {
    if (id != server && g_Network.slots[id].inUse && g_Network.slots[id].owner != nullptr) newcomerId = id;
  }
  EXPECT_NE(newcomerId, -1);
  EXPECT_NE(newcomerId, leftId);

  // The game, not yet told of the leave, still sends to the id it knew: refused, nothing reaches
  // the newcomer, whose handshake then goes through.
  const int32_t buffer = MakeBuffer("stale");
  BuiltinCall stale;
  stale.Real(leftId).Ref(kRefTypeBuffer, buffer).Real(5);
  EXPECT_EQ(Call("network_send_packet", stale), -1);
  ASSERT_EQ(Servers_Receive(this, &newcomer, 18), std::string("VL:Kestra-Connect\0", 18));
  ASSERT_TRUE(newcomer.Send(HandshakeAnswer()));
  const auto welcomed = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(welcomed.size(), 1u);
  EXPECT_EQ(welcomed[0].Num("socket"), newcomerId);
}

TEST_F(Servers, FramedPacketsAreCutWhateverTheReadsAre) {
  const int32_t server = CreateServer(0, 4);
  const int32_t port = ServerPort(server);
  TestPeer peer;
  Servers_Login(this, &peer, port);
  ASSERT_EQ(OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected).size(), 1u);

  // One packet in two writes is one event after the second.
  const std::vector<uint8_t> packet = Framed("split-packet");
  ASSERT_TRUE(peer.Send(std::vector<uint8_t>(packet.begin(), packet.begin() + 7)));
  EXPECT_EQ(OfType(PumpFor(60), kNetworkEventData).size(), 0u);
  ASSERT_TRUE(peer.Send(std::vector<uint8_t>(packet.begin() + 7, packet.end())));
  auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "split-packet");

  // Three in one write, an empty one among them: three events in order.
  std::vector<uint8_t> three;
  for (const char* p : {"a", "", "ccc"}) {
    const std::vector<uint8_t> f = Framed(p);
    three.insert(three.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(peer.Send(three));
  data = OfType(PumpUntil(Count(3, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].Text(), "a");
  EXPECT_EQ(data[1].Num("size"), 0);
  EXPECT_EQ(data[2].Text(), "ccc");

  // Over the limit, arriving over several reads: warned, skipped, and the next packet arrives.
  BuiltinCall limit;
  limit.Real(8).Real(data[0].Num("id")).Real(8);
  Call("network_set_config", limit);
  const std::vector<uint8_t> big = Framed("0123456789abcdef");
  ASSERT_TRUE(peer.Send(std::vector<uint8_t>(big.begin(), big.begin() + 14)));
  PumpFor(40);
  std::vector<uint8_t> rest(big.begin() + 14, big.end());
  const std::vector<uint8_t> after = Framed("ok");
  rest.insert(rest.end(), after.begin(), after.end());
  ASSERT_TRUE(peer.Send(rest));
  data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "ok");
  EXPECT_NE(Log().find("WARNING: Discarding 16 byte message on socket"), std::string::npos);
}

TEST_F(Servers, MalformedDataIsDroppedAndAShortDebuggerHeaderDoesNotLoop) {
  const int32_t server = CreateServer(0, 4);
  TestPeer peer;
  Servers_Login(this, &peer, ServerPort(server));
  PumpUntil(Count(1, kNetworkEventConnected));
  Log();
  ASSERT_TRUE(peer.Send(std::string("this is not framed")));
  EXPECT_EQ(OfType(PumpFor(60), kNetworkEventData).size(), 0u);
  EXPECT_NE(Log().find("WARNING: Discarding malformed data on socket"), std::string::npos);

  // A debugger header that claims fewer bytes than itself is malformed, not an endless run of
  // empty messages.
  std::vector<uint8_t> shortDebug(12);
  VLQ_WriteU32(shortDebug.data(), kDebugPacketSignature);
  VLQ_WriteU32(shortDebug.data() + 4, kDebugPacketHeaderWord);
  VLQ_WriteU32(shortDebug.data() + 8, 4);
  ASSERT_TRUE(peer.Send(shortDebug));
  EXPECT_EQ(OfType(PumpFor(60), kNetworkEventData).size(), 0u);
  EXPECT_NE(Log().find("malformed"), std::string::npos);

  // A whole debugger packet is delivered with its header.
  std::vector<uint8_t> debug(16);
  VLQ_WriteU32(debug.data(), kDebugPacketSignature);
  VLQ_WriteU32(debug.data() + 4, kDebugPacketHeaderWord);
  VLQ_WriteU32(debug.data() + 8, 16);
  ASSERT_TRUE(peer.Send(debug));
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Num("size"), 16);
}

TEST_F(Servers, RawServerConnectsAtOnceAndPassesByteRunsWhole) {
  const int32_t server = CreateServer(0, 4, true);
  TestPeer peer;
  ASSERT_TRUE(peer.ConnectTcp(ServerPort(server)));
  ASSERT_EQ(OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected).size(), 1u);
  ASSERT_TRUE(peer.Send(std::string("raw bytes")));
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "raw bytes");
  EXPECT_EQ(data[0].Num("server"), server);
}

// Each allocation of adding a member to a server's socket set refused in turn: the set stays as it
// was, never a member without its poll entry, and the add afterwards makes a whole member.
TEST_F(Servers, ARefusedAddLeavesTheSocketSetAsItWas) {
  qnSocket kept(0, 0);
  qnSocket added(0, 0);
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 20);
    SocketSet set;
    ASSERT_TRUE(set.Add(&kept, true, false, false));
    bool made = false;
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      made = set.Add(&added, true, true, false);
    } catch (const std::bad_alloc&) {
      // Engine code unwinds so to its caller's door.
    }
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    if (!came) {
      EXPECT_TRUE(made);
      EXPECT_EQ(set.Count(), 2);
      EXPECT_TRUE(set.Remove(&added));
      break;
    }
    EXPECT_FALSE(made) << allowed;
    EXPECT_EQ(set.Count(), 1) << allowed;
    EXPECT_FALSE(set.Remove(&added)) << allowed;
    EXPECT_TRUE(set.Remove(&kept)) << allowed;
    EXPECT_EQ(set.Count(), 0) << allowed;
  }
}

// The maps that the posted, undelivered events hold: each its own and its record's reply map.
int32_t Servers_MapsOfPostedEvents() {
  HttpMutex().Lock();
  int32_t held = 0;
  for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
    if (r->resultCallback != &AsyncEvent_GetResult) continue;
    int32_t map = -1;
    AsyncEvent_GetResult(r, r->userData, &map);
    held += (map >= 0 ? 1 : 0) + (r->responseMap >= 0 ? 1 : 0);
  }
  HttpMutex().Unlock();
  return held;
}

int32_t Servers_ListedMaps() {
  int32_t highest = 0, slots = 0;
  DsLock ds;
  return g_DsMaps.Usage(&highest, &slots);
}

// Each allocation of the network pass that accepts a raw client refused in turn: the pass fails
// alone, no map of an event that was never posted stays listed, and the server and the client's
// slot stay in step until both are destroyed.
TEST_F(Servers, ARefusedAcceptLeavesNoHalfListedClientOrEventMap) {
  for (int64_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 400);
    const int32_t server = CreateServer(0, 4, true);
    TestPeer peer;
    ASSERT_TRUE(peer.ConnectTcp(ServerPort(server)));
    const int32_t maps = Servers_ListedMaps();
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      Network_Poll();
    } catch (const std::bad_alloc&) {
      // Engine code unwinds so to the frame's door.
    }
    const bool came = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    EXPECT_EQ(Servers_ListedMaps() - maps, Servers_MapsOfPostedEvents()) << allowed;
    TakeEvents();
    Destroy(server);
    if (!came) break;
  }
}

TEST_F(Servers, DatagramServerDeliversFramedPayloadsAndUnframedDatagramsWhole) {
  const int32_t server = CreateServer(1, 4);
  const int32_t port = ServerPort(server);
  TestPeer peer;
  ASSERT_TRUE(peer.OpenUdp());
  ASSERT_TRUE(peer.SendTo(port, Framed("inside")));
  const std::string plain = "plain datagram";
  ASSERT_TRUE(peer.SendTo(port, std::vector<uint8_t>(plain.begin(), plain.end())));
  const auto data = OfType(PumpUntil(Count(2, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].Text(), "inside");
  EXPECT_EQ(data[0].Num("id"), server);
  EXPECT_EQ(data[0].Num("port"), peer.LocalPort());
  EXPECT_EQ(data[1].Text(), plain);
}

// ---- WebSocket server ---------------------------------------------------------------------------------

std::vector<uint8_t> ClientFrame(uint8_t first, const std::string& payload, uint64_t announced) {
  std::vector<uint8_t> f{first};
  const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
  if (announced <= 125) {
    f.push_back(static_cast<uint8_t>(0x80 | announced));
  } else if (announced < 65536) {
    f.push_back(0x80 | 126);
    f.push_back(static_cast<uint8_t>(announced >> 8));
    f.push_back(static_cast<uint8_t>(announced));
  } else {
    f.push_back(0x80 | 127);
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<uint8_t>(announced >> (8 * i)));
  }
  f.insert(f.end(), key, key + 4);
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<uint8_t>(payload[i]) ^ key[i % 4]);
  return f;
}

std::string UpgradeRequest(const char* headers) {
  return std::string("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n") + headers + "\r\n";
}

// A raw kind 6 server with one upgraded client; answers the server's id.
int32_t Servers_WebSocketClient(NetworkTest* test, TestPeer* peer, const char* headers, std::string* response) {
  const int32_t server = test->CreateServer(6, 4, true);
  EXPECT_TRUE(peer->ConnectTcp(NetworkTest::ServerPort(server)));
  EXPECT_TRUE(peer->Send(UpgradeRequest(headers)));
  test->backlog_ = test->PumpUntil([&](const std::vector<NetEvent>&) {
    *response += peer->Receive(1, 5);
    return response->find("\r\n\r\n") != std::string::npos || peer->closed;
  });
  return server;
}

TEST_F(Servers, WebSocketUpgradeAnswersTheKeyAndHeadersMatchWithoutCase) {
  TestPeer peer;
  std::string response;
  Servers_WebSocketClient(this, &peer,
                          "upgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
                          "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
                          &response);
  EXPECT_EQ(response.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
  EXPECT_NE(response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), std::string::npos);
  EXPECT_EQ(OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected).size(), 1u);
}

TEST_F(Servers, WebSocketUpgradeFailuresDropTheClientWithTheirReason) {
  struct Case {
    const char* headers;
    const char* reason;
  };
  const Case cases[] = {
      {"Upgrade: websocket\r\nConnection: Upgrade\r\n", "'Sec-WebSocket-Key' was not sent"},
      {"Upgrade: websocket\r\nSec-WebSocket-Key: x\r\n", "'Connection' was not sent"},
      {"Connection: Upgrade\r\nSec-WebSocket-Key: x\r\n", "'Upgrade' was not sent"},
      {"Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\n", "'Upgrade' is not 'websocket'"},
      {"Upgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Key: x\r\n", "'Connection' does not contain 'Upgrade'"},
  };
  for (const Case& k : cases) {
    TestPeer peer;
    std::string response;
    const int32_t server = Servers_WebSocketClient(this, &peer, k.headers, &response);
    EXPECT_EQ(response, "") << k.reason;
    EXPECT_NE(Log().find(std::string("WS handshake failed (") + k.reason + ")"), std::string::npos) << k.reason;
    EXPECT_EQ(g_Network.slots[server].server->clientCount, 0);
    Destroy(server);
    LoadSave_FreeAllRequests();
  }
}

// Clients and proxies split a request anywhere: the upgrade waits for its blank line, then
// frames flow both ways.
TEST_F(Servers, WebSocketUpgradeSplitAcrossReadsIsGatheredAndFramesFlowBothWays) {
  const int32_t server = CreateServer(6, 4, true);
  TestPeer peer;
  ASSERT_TRUE(peer.ConnectTcp(ServerPort(server)));
  ASSERT_TRUE(peer.Send(std::string("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n")));
  std::string response;
  PumpUntil([&](const std::vector<NetEvent>&) {
    response += peer.Receive(1, 5);
    return peer.closed;
  }, 80);
  EXPECT_EQ(response, "");
  EXPECT_FALSE(peer.closed);
  ASSERT_TRUE(peer.Send(std::string("Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
  const auto joined = OfType(PumpUntil([&](const std::vector<NetEvent>& all) {
    response += peer.Receive(1, 5);
    return Count(1, kNetworkEventConnected)(all) && response.find("\r\n\r\n") != std::string::npos;
  }), kNetworkEventConnected);
  EXPECT_EQ(response.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << Log();
  EXPECT_NE(response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), std::string::npos);
  ASSERT_EQ(joined.size(), 1u);

  ASSERT_TRUE(peer.Send(ClientFrame(0x81, "ping?", 5)));
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "ping?");
  BuiltinCall send;
  send.Real(joined[0].Num("socket")).Ref(kRefTypeBuffer, MakeBuffer("pong!")).Real(5);
  EXPECT_EQ(Call("network_send_raw", send), 5);
  EXPECT_EQ(peer.Receive(7), std::string("\x82\x05pong!", 7));
}

// A request that never ends is refused once it outgrows the limit, and one that is no HTTP
// request is refused at once: neither waits for the time-out.
TEST_F(Servers, WebSocketUpgradeRequestThatCannotEndIsRefusedWithoutWaiting) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a'), "request is too long"},
      {"PUT / HTTP/1.1\r\n", "first packet isn't a HTTP request"},
  };
  for (const Case& k : cases) {
    const int32_t server = CreateServer(6, 4, true);
    TestPeer peer;
    ASSERT_TRUE(peer.ConnectTcp(ServerPort(server)));
    ASSERT_TRUE(peer.Send(k.bytes));
    PumpUntil([&](const std::vector<NetEvent>&) { return g_Network.slots[server].server->clientCount == 0 &&
                                                          Log().find(k.reason) != std::string::npos; });
    EXPECT_EQ(g_Network.slots[server].server->clientCount, 0) << k.reason;
    EXPECT_EQ(peer.Receive(1), "") << k.reason;
    EXPECT_TRUE(peer.closed) << k.reason;
    Destroy(server);
  }
}

TEST_F(Servers, WebSocketFramesAreUnmaskedReassembledAndOverLimitOnesSkipped) {
  TestPeer peer;
  std::string response;
  Servers_WebSocketClient(this, &peer,
                          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
                          &response);
  PumpUntil(Count(1, kNetworkEventConnected));
  // Text frame without FIN, then its continuation: one text message.
  std::vector<uint8_t> two = ClientFrame(0x01, "hello ", 6);
  const std::vector<uint8_t> cont = ClientFrame(0x80, "world", 5);
  two.insert(two.end(), cont.begin(), cont.end());
  ASSERT_TRUE(peer.Send(two));
  auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "hello world");
  EXPECT_EQ(data[0].Num("message_type"), 2);

  // 16-bit length form, binary.
  const std::string medium(126, 'm');
  ASSERT_TRUE(peer.Send(ClientFrame(0x82, medium, medium.size())));
  data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), medium);
  EXPECT_EQ(data[0].Num("message_type"), 1);

  // A ping is answered with a pong carrying its payload.
  ASSERT_TRUE(peer.Send(ClientFrame(0x89, "pp", 2)));
  std::string pong;
  PumpUntil([&](const std::vector<NetEvent>&) {
    pong += peer.Receive(4, 5);
    return pong.size() >= 4;
  });
  EXPECT_EQ(pong, std::string("\x8a\x02pp", 4));

  // A frame announcing 2^32 + 5 bytes is over the limit, whatever its low 32 bits say: the five
  // bytes that follow are part of what is skipped, not a message.
  ASSERT_TRUE(peer.Send(ClientFrame(0x82, "", (uint64_t{1} << 32) + 5)));
  ASSERT_TRUE(peer.Send(std::string("12345")));
  EXPECT_EQ(OfType(PumpFor(80), kNetworkEventData).size(), 0u);
  EXPECT_NE(Log().find("WARNING: Discarding 4294967301 byte message"), std::string::npos);
}

TEST_F(Servers, WebSocketAssemblyPastTheLimitIsRefusedAsTooBig) {
  TestPeer peer;
  std::string response;
  const int32_t server = Servers_WebSocketClient(
      this, &peer, "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n", &response);
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(joined.size(), 1u);
  g_Network.slots[static_cast<int32_t>(joined[0].Num("socket"))].socket->sizeLimit = 8;
  std::vector<uint8_t> frames = ClientFrame(0x02, "12345", 5);
  for (const char* piece : {"67890", "abcde"}) {
    const std::vector<uint8_t> f = ClientFrame(0x00, piece, 5);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  const std::vector<uint8_t> last = ClientFrame(0x80, "!", 1);
  frames.insert(frames.end(), last.begin(), last.end());
  ASSERT_TRUE(peer.Send(frames));
  std::string close;
  const auto events = PumpUntil([&](const std::vector<NetEvent>&) {
    close += peer.Receive(4, 5);
    return close.size() >= 4;
  });
  EXPECT_EQ(OfType(events, kNetworkEventData).size(), 0u);
  EXPECT_EQ(close, std::string("\x88\x02\x03\xf1", 4));  // close, status 1009
  (void)server;
}


TEST_F(Servers, DebuggerModeListensOnLoopbackOnly) {
  qnServer server(false);
  ASSERT_EQ(server.Start(eSocketType_tcp, 0, 4, true), 0);
  HostAddress local;
  ASSERT_TRUE(HostNet_LocalName(server.listener->handle, &local));
  char text[64];
  HostNet_AddressToText(local, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  // The IPv6 way in, when the machine has a loopback for it, is ::1 on the same port.
  if (server.loopbackV6 != nullptr) {
    HostAddress v6;
    ASSERT_TRUE(HostNet_LocalName(server.loopbackV6->handle, &v6));
    HostNet_AddressToText(v6, text, sizeof text);
    EXPECT_STREQ(text, "::1");
    EXPECT_EQ(HostNet_Port(v6), HostNet_Port(local));
  }
  qnServer open(false);
  ASSERT_EQ(open.Start(eSocketType_tcp, 0, 4, false), 0);
  HostNet_LocalName(open.listener->handle, &local);
  HostNet_AddressToText(local, text, sizeof text);
  EXPECT_STREQ(text, "::");
}


TEST_F(Servers, FailedAcceptTakesNoSlot) {
  const int32_t server = CreateServer(0, 4, true);
  TestPeer peer;
  Network_Poll();
  ASSERT_TRUE(peer.ConnectTcp(ServerPort(server)));
  // The sanitizer build checks a console's type on the engine's first call of it through a pipe of
  // its own; that first call is made here, while the process still has descriptors.
  const int32_t scratch = MakeBuffer("x");
  BuiltinCall warm;
  warm.Real(-1).Real(0).Real(scratch).Real(1);
  warm.RunByName("network_send_broadcast");
  EXPECT_NE(Log().find("invalid socket ID"), std::string::npos);
  // No descriptor left for the process: the accept fails while the connection waits.
  const HostSocketHandle probe = HostNet_Socket(false);
  HostNet_Close(probe);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  setrlimit(RLIMIT_NOFILE, &tight);
  Network_Poll();
  Network_Poll();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(Log().find("Error (WSAEMFILE): too many open files"), std::string::npos);
  EXPECT_EQ(g_Network.slots[server].server->clientCount, 0);
  EXPECT_FALSE(g_Network.slots[server + 1].inUse);
  EXPECT_TRUE(TakeEvents().empty());
  // With descriptors again the waiting connection is accepted into the next slot.
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].Num("socket"), server + 1);
}

// A server that refused a client (which leaves that connection waiting out its close on the
// server's port) and was destroyed leaves its port free: a new server binds it at once, as it
// would when the game is started again.
TEST_F(Servers, APortFreedAfterARefusedClientIsBoundAgainAtOnce) {
  const int32_t server = CreateServer(0, 1);
  const int32_t port = ServerPort(server);
  TestPeer first;
  ASSERT_TRUE(first.ConnectTcp(port));
  PumpUntil([&](const std::vector<NetEvent>&) { return g_Network.slots[server].server->clientCount == 1; });
  TestPeer refused;
  ASSERT_TRUE(refused.ConnectTcp(port));
  ASSERT_EQ(Servers_Receive(this, &refused, 6), "VL:BYE");
  refused.Receive(1, 5);  // the server's close
  // While the server listens, its port is still its own.
  BuiltinCall taken;
  EXPECT_EQ(Call("network_create_server", taken.Real(0).Real(port).Real(4)), -1);
  Log();
  Destroy(server);
  BuiltinCall again;
  const int32_t next = static_cast<int32_t>(Call("network_create_server", again.Real(0).Real(port).Real(4)));
  EXPECT_GE(next, 0) << Log();
  if (next >= 0) Destroy(next);
}

}  // namespace
}  // namespace network_test
