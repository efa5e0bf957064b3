// HTTPS through the host HTTP layer against a loopback server whose certificate nobody vouches
// for: the transfer must fail rather than talk to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/http/HostHttp.h"
#include "host/stream/HostStream.h"

namespace network_test {
namespace {

// Offers a freshly made self-signed certificate to one client.
void HttpsSelfSignedServe(int listener, std::atomic<bool>* sawRequest) {
  HostStream_ThreadInit();  // OpenSSL writes to a client that may have gone: a failed write, not SIGPIPE
  const int client = accept(listener, nullptr, nullptr);
  if (client < 0) return;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, cert);
  SSL_CTX_use_PrivateKey(context, key);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) == 1) {
    char block[512];
    if (SSL_read(ssl, block, sizeof block) > 0) *sawRequest = true;
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  X509_free(cert);
  EVP_PKEY_free(key);
  close(client);
}

TEST(HostHttpTls, ASelfSignedServerIsRefusedBeforeTheRequestIsSent) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  listen(listener, 1);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<bool> sawRequest{false};
  std::thread server(HttpsSelfSignedServe, listener, &sawRequest);
  HostHttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  request.connectTimeoutMs = 10000;
  HostHttpResponse response;
  HostHttp_Perform(request, &response);
  server.join();
  close(listener);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.error.empty());
  EXPECT_FALSE(sawRequest.load()) << "the request went out over an untrusted connection";
}

}  // namespace
}  // namespace network_test
