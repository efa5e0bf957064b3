// The game's own WebSocket connections: address parsing, connecting to the game's own WebSocket
// server raw and framed, a refused upgrade, a server whose certificate is not trusted, and a
// connection the server closed.
#include "NetworkTestKit.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>

#include "Files/Networking/WebSocketClient.h"
#include "host/stream/HostStream.h"

namespace network_test {
namespace {

using WebSockets = NetworkTest;

// Rows leave out parts to show what fills them in: no port gives 80, or 443 when secure, and no
// path gives "/".
TEST(WebSocketURLParse, AddressesAndTheirParts) {
  struct Case {
    const char* address;
    // Handed to the parser beside the address. The row without a scheme relies on it:
    // "example.com" with true comes out secure, on port 443.
    bool defaultSecure;
    int32_t secure;
    const char* host;
    // The host is stored without its brackets, so this flag is what still tells that "::1" was
    // written as "[::1]".
    bool literal;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"ws://example.com:8080/chat", false, 0, "example.com", false, 8080, "/chat"},
      {"wss://[::1]/", false, 1, "::1", true, 443, "/"},
      {"example.com", true, 1, "example.com", false, 443, "/"},
      {"ws://example.com:9000", false, 0, "example.com", false, 9000, "/"},
      {"ws:///host/a/b", false, 0, "host", false, 80, "/a/b"},
  };
  for (const Case& k : cases) {
    WebSocketURL url;
    std::string error;
    ASSERT_TRUE(WebSocket_ParseURL(k.address, k.defaultSecure, &url, &error)) << k.address;
    EXPECT_EQ(url.secure, k.secure) << k.address;
    EXPECT_EQ(url.host, k.host) << k.address;
    EXPECT_EQ(url.isIPv6Literal, k.literal) << k.address;
    EXPECT_EQ(url.port, k.port) << k.address;
    EXPECT_EQ(url.path, k.path) << k.address;
  }
  // Refused in turn: another scheme, a colon with no port after it, a port above 65535, text after
  // the closing bracket, no host, and a line break in the host or the path. A line break would end
  // a line of the HTTP upgrade request early.
  for (const char* bad : {"http://x", "ws://host:", "ws://host:70000", "ws://[::1]x", "ws://", "ws://ho\r\nst/",
                          "ws://host/pa\nth"}) {
    WebSocketURL url;
    std::string error;
    EXPECT_FALSE(WebSocket_ParseURL(bad, false, &url, &error)) << bad;
    EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + bad + "'");
  }
}

// The script call answers -1 for an address the parser refuses, and the log names that address.
// The check looks for the connect's own wording, not the parser's "Invalid WebSocket URL".
TEST_F(WebSockets, UnparsableAddressFailsTheConnect) {
  const int32_t socket = CreateSocket(6);
  BuiltinCall c;
  c.Real(socket).Text("http://x").Real(0);
  EXPECT_EQ(Call("network_connect_raw", c), -1);
  EXPECT_NE(Log().find("Unable to parse WebSocket URL 'http://x'"), std::string::npos);
}

// Both ends live in this test and their events come out of the same pump. The "id" tells them
// apart: the client's own socket for what the server sent, the accepted socket for what the client
// sent.
TEST_F(WebSockets, RawAsyncConnectToOwnServerExchangesTextMessages) {
  // The third argument makes the server raw, to match the raw connect; the framed test below
  // leaves it out.
  const int32_t server = CreateServer(6, 4, true);
  const int32_t port = ServerPort(server);
  const int32_t socket = CreateSocket(6);
  BuiltinCall c;
  const std::string address = "ws://127.0.0.1:" + std::to_string(port) + "/chat";
  c.Real(socket).Text(address.c_str()).Real(0);
  // The asynchronous call returns the socket's id at once. Whether the connection succeeded comes
  // later, in the connect result event.
  EXPECT_EQ(Call("network_connect_raw_async", c), socket);
  auto events = PumpUntil(Count(1, kNetworkEventConnectResult));
  const auto result = OfType(events, kNetworkEventConnectResult);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].Num("succeeded"), 1);
  const auto joined = OfType(events, kNetworkEventConnected);
  // The server's event may arrive in the same pump as the client's result or after it. Pumping
  // again is right only when it has not been seen yet, since one connection brings one such event.
  const auto more = joined.empty() ? OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected) : joined;
  ASSERT_EQ(more.size(), 1u);
  const int32_t accepted = static_cast<int32_t>(more[0].Num("socket"));

  // Server to client, as text.
  const int32_t hello = MakeBuffer("hello client");
  BuiltinCall send;
  // The closing 2 asks for a text message, and the client sees it as message_type 2. The send
  // further down leaves it out and arrives as 1, binary.
  send.Real(accepted).Ref(kRefTypeBuffer, hello).Real(12).Real(2);
  EXPECT_EQ(Call("network_send_raw", send), 12);
  auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Num("id"), socket);
  EXPECT_EQ(data[0].Num("message_type"), 2);
  EXPECT_EQ(data[0].Text(), "hello client");

  // Client to server: a message over 125 bytes, binary.
  const int32_t big = MakeBuffer(std::string(300, 'b'));
  BuiltinCall up;
  up.Real(socket).Ref(kRefTypeBuffer, big).Real(300);
  EXPECT_EQ(Call("network_send_raw", up), 300);
  data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Num("id"), accepted);
  EXPECT_EQ(data[0].Num("message_type"), 1);
  EXPECT_EQ(data[0].Text(), std::string(300, 'b'));

  // The server leaving closes the connection: later sends fail with the message.
  Destroy(server);
  // The client learns of the close only while events are pumped, so the test waits for its state
  // to change before it sends again.
  PumpUntil([&](const std::vector<NetEvent>&) { return g_Network.slots[socket].socket->client->IsClosed(); });
  // Empties the log gathered so far, so that the search below finds only what the failed send
  // wrote.
  Log();
  // The same call, with the same arguments, returned 300 while the connection was open.
  EXPECT_EQ(Call("network_send_raw", up), -1);
  EXPECT_NE(Log().find("Attempted to send packet on closed WebSocket"), std::string::npos);
}

// The blocking connect returns 0 on success, not the socket's id. It takes a host and a port
// instead of a whole address, and the packet sent returns its payload length, 6, with no framing
// counted.
TEST_F(WebSockets, BlockingFramedConnectRunsTheHandshakeOverWebSocketMessages) {
  const int32_t server = CreateServer(6, 4);
  const int32_t port = ServerPort(server);
  const int32_t socket = CreateSocket(6);
  BuiltinCall c;
  c.Real(socket).Text("127.0.0.1").Real(port);
  EXPECT_EQ(Call("network_connect", c), 0);
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(joined.size(), 1u);
  const int32_t buffer = MakeBuffer("framed");
  BuiltinCall send;
  send.Real(socket).Ref(kRefTypeBuffer, buffer).Real(6);
  EXPECT_EQ(Call("network_send_packet", send), 6);
  const auto data = OfType(PumpUntil(Count(1, kNetworkEventData)), kNetworkEventData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Text(), "framed");
  EXPECT_EQ(data[0].Num("server"), server);
}

// A one-connection HTTP or TLS server on a thread of its own.
class TestListener {
 public:
  // Everything up to the port is done on the calling thread, so the port can be used as soon as
  // the constructor returns. A client that connects before the thread reaches its accept waits in
  // the listen queue.
  explicit TestListener(std::function<void(HostSocketHandle)> serve) {
    listen_ = HostNet_Socket(true);
    // Lets a dual-stack socket take IPv4 clients too; the tests dial 127.0.0.1.
    HostNet_SetV6Only(listen_, false);
    // Port 0 has the system pick a free one, so the real number can be read back only after the
    // bind.
    HostNet_Bind(listen_, HostNet_AnyAddress(0));
    HostNet_Listen(listen_, 1);
    HostAddress a;
    HostNet_LocalName(listen_, &a);
    port = HostNet_Port(a);
    // The thread holds its own copy of serve but only a pointer to the listener, which must
    // therefore outlive it; the destructor's join sees to that.
    thread_ = std::thread([this, serve] {
      HostStream_ThreadInit();  // OpenSSL writes to a client that may have gone: a failed write, not SIGPIPE
      HostPollEntry e{listen_, kHostPollRead, 0};
      // Waiting with a deadline before the accept lets the thread end when no client comes;
      // otherwise the join in the destructor would hang.
      if (HostNet_Poll(&e, 1, testdeadline::MillisecondsLeft()) <= 0) return;
      HostAddress peer;
      const HostSocketHandle h = HostNet_Accept(listen_, &peer);
      if (h == kHostInvalidSocket) return;
      serve(h);
      // The connection is closed here, so serve must leave the handle open.
      HostNet_Close(h);
    });
  }
  ~TestListener() {
    // Joined before the listening socket is closed, because the thread may still be polling it.
    // Destroying a thread that was not joined would end the program.
    thread_.join();
    HostNet_Close(listen_);
  }
  int32_t port = 0;

 private:
  HostSocketHandle listen_;
  std::thread thread_;
};

// A refused upgrade: the status, then the body line by line, never more of it than the socket's
// message limit.
void WebSockets_Refused(NetworkTest* test, int32_t limit, std::string* log, double* succeeded) {
  TestListener http([](HostSocketHandle h) {
    char request[2048];
    HostPollEntry e{h, kHostPollRead, 0};
    HostNet_Poll(&e, 1, testdeadline::MillisecondsLeft());
    // The request is read but not looked at. Closing a socket with unread input can reset the
    // connection and cost the client the answer.
    HostNet_Recv(h, request, sizeof request, 0);
    const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\nnot here\nnor there";
    HostNet_Send(h, answer.data(), answer.size());
  });
  const int32_t socket = test->CreateSocket(6);
  BuiltinCall size;
  // Option 8 is the message limit, and it is set before the connect so that it covers the
  // refusal's body.
  size.Real(8).Real(socket).Real(limit);
  test->Call("network_set_config", size);
  BuiltinCall c;
  const std::string address = "ws://127.0.0.1:" + std::to_string(http.port) + "/x";
  c.Real(socket).Text(address.c_str()).Real(0);
  EXPECT_EQ(test->Call("network_connect_raw_async", c), socket);
  // The log is collected at each check of the condition, since the refusal's lines can appear in
  // any pump before the result event does.
  const auto result = NetworkTest::OfType(test->PumpUntil([&](const std::vector<NetEvent>& all) {
    *log += test->Log();
    return NetworkTest::Count(1, kNetworkEventConnectResult)(all);
  }), kNetworkEventConnectResult);
  // A fatal assertion needs a function returning void, so the results leave through pointers.
  ASSERT_EQ(result.size(), 1u);
  *succeeded = result[0].Num("succeeded");
}

TEST_F(WebSockets, RefusedUpgradeReportsTheStatusAndTheBody) {
  std::string log;
  // Neither outcome, so a helper that stops early cannot pass for a refused connect.
  double succeeded = -1;
  WebSockets_Refused(this, 1000, &log, &succeeded);
  EXPECT_EQ(succeeded, 0);
  const std::string prefix = "Socket(0): ";
  EXPECT_NE(log.find(prefix + "Bad HTTP response code from server (404)"), std::string::npos) << log;
  EXPECT_NE(log.find(prefix + "not here\n"), std::string::npos) << log;
  EXPECT_NE(log.find(prefix + "nor there\n"), std::string::npos) << log;

  // Starts the sockets over, so that the second one is numbered 0 again and the same prefix fits
  // its lines.
  Network_Reset();
  log.clear();
  // With a limit of 12, "not here" and its line break use 9 bytes, which leaves 3 for the second
  // line: "nor".
  WebSockets_Refused(this, 12, &log, &succeeded);
  EXPECT_EQ(succeeded, 0);
  EXPECT_NE(log.find(prefix + "nor\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("nor there"), std::string::npos) << log;
}

// A TLS server whose certificate signs itself: no trusted root vouches for it.
void ServeSelfSignedTls(HostSocketHandle h, std::atomic<bool>* handshakeOk) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from now for an hour, so the dates give no reason to refuse it.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // The signature covers the fields set above, so it has to come after them.
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, cert);
  SSL_CTX_use_PrivateKey(context, key);
  SSL* ssl = SSL_new(context);
  // The TLS object borrows the socket and does not close it when freed; the listener does that.
  SSL_set_fd(ssl, static_cast<int>(h));
  *handshakeOk = SSL_accept(ssl) == 1;
  SSL_free(ssl);
  SSL_CTX_free(context);
  // The context took references of its own to the certificate and the key, so the ones made here
  // still have to be released.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST_F(WebSockets, SecureConnectionToAnUntrustedCertificateFails) {
  // Declared before the listener so that it is destroyed after it: the listener's thread writes to
  // it until the join.
  std::atomic<bool> handshakeOk{true};
  TestListener tls([&](HostSocketHandle h) { ServeSelfSignedTls(h, &handshakeOk); });
  const int32_t socket = CreateSocket(7);
  BuiltinCall c;
  const std::string address = "wss://127.0.0.1:" + std::to_string(tls.port) + "/";
  c.Real(socket).Text(address.c_str()).Real(0);
  EXPECT_EQ(Call("network_connect_raw_async", c), socket);
  const auto result = OfType(PumpUntil(Count(1, kNetworkEventConnectResult)), kNetworkEventConnectResult);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].Num("succeeded"), 0);
}

TEST_F(WebSockets, InsecureAddressOnASecureSocketIsUpgraded) {
  const int32_t socket = CreateSocket(7);
  // Nothing here depends on the connection coming about, only on the address kept with the socket,
  // so the attempt is kept short.
  g_Network.connectTimeoutMs = 50;
  BuiltinCall c;
  c.Real(socket).Text("ws://127.0.0.1/").Real(0);
  Call("network_connect_raw_async", c);
  const WebSocketURL* url = g_Network.slots[socket].socket->url;
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->secure, 1);
  // The address names no port and the call passes 0, so the default is taken after the upgrade:
  // 443, not 80.
  EXPECT_EQ(url->port, 443);
  EXPECT_NE(Log().find("is insecure - upgrading to wss://"), std::string::npos);
  BuiltinCall explicitPort;
  // A port given in the call wins over the scheme's default: 9 instead of 443.
  explicitPort.Real(socket).Text("ws://127.0.0.1/").Real(9);
  Call("network_connect_raw_async", explicitPort);
  // Read through the slot again, since the second connect may have replaced the address object.
  EXPECT_EQ(g_Network.slots[socket].socket->url->port, 9);
}


TEST_F(WebSockets, MessagesAndQueuesPastTheSizeLimitAreRefused) {
  const int32_t server = CreateServer(6, 4, true);
  const int32_t port = ServerPort(server);
  const int32_t socket = CreateSocket(6);
  BuiltinCall limit;
  // The first 8 is the option, the last the limit in bytes. It is set on the client's socket
  // alone, before it connects.
  limit.Real(8).Real(socket).Real(8);
  Call("network_set_config", limit);
  BuiltinCall c;
  const std::string address = "ws://127.0.0.1:" + std::to_string(port) + "/";
  c.Real(socket).Text(address.c_str()).Real(0);
  EXPECT_EQ(Call("network_connect_raw", c), 0);
  const auto joined = OfType(PumpUntil(Count(1, kNetworkEventConnected)), kNetworkEventConnected);
  ASSERT_EQ(joined.size(), 1u);
  const int32_t accepted = static_cast<int32_t>(joined[0].Num("socket"));

  // Sending more than the limit waits in no queue.
  BuiltinCall big;
  big.Real(socket).Ref(kRefTypeBuffer, MakeBuffer("0123456789abcdef")).Real(16);
  EXPECT_EQ(Call("network_send_raw", big), -1);
  EXPECT_NE(Log().find("send queue is full"), std::string::npos);

  // Receiving more than the limit closes the connection as too big (1009).
  BuiltinCall down;
  // The server's end was given no such limit, so it accepts the same 16 bytes, and the client
  // refuses them on arrival.
  down.Real(accepted).Ref(kRefTypeBuffer, MakeBuffer("0123456789abcdef")).Real(16);
  EXPECT_EQ(Call("network_send_raw", down), 16);
  std::string log;
  const auto events = PumpUntil([&](const std::vector<NetEvent>&) {
    log += Log();
    return log.find("Connection closed, error code 1009") != std::string::npos;
  });
  EXPECT_NE(log.find("Connection closed, error code 1009"), std::string::npos) << log;
  // The oversized message is dropped whole: no part of it reaches the game as data.
  EXPECT_EQ(OfType(events, kNetworkEventData).size(), 0u);
}

// The sub-protocol goes into a header of the upgrade request, where CR LF would end the line and
// turn the rest into a header of its own. The connect fails before a client object exists, so
// nothing needs to listen on the port.
TEST_F(WebSockets, ControlCharactersInTheSubProtocolFailTheConnect) {
  const int32_t socket = CreateSocket(6);
  BuiltinCall protocol;
  protocol.Real(5).Real(socket).Text("chat\r\nX-Injected: 1");
  Call("network_set_config", protocol);
  BuiltinCall c;
  c.Real(socket).Text("ws://127.0.0.1:9/").Real(0);
  EXPECT_EQ(Call("network_connect_raw", c), -1);
  EXPECT_EQ(g_Network.slots[socket].socket->client, nullptr);
}

}  // namespace
}  // namespace network_test
