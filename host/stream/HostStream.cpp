// HostStream: TCP and TLS byte streams over HostNet and OpenSSL 3 (see the header).
#include "host/stream/HostStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <cstring>

// Carries bytes over a non-blocking socket, through OpenSSL when a session exists and directly
// otherwise. Opening connects TCP first and then, if asked, runs the TLS handshake on the same
// handle, both against one deadline. Reads and writes try the operation first and poll only when
// it would block, for the direction TLS asks for. A null session marks a plain stream, and closing
// copes with a stream that was only partly opened.
struct HostStream {
  HostSocketHandle handle = kHostInvalidSocket;
  SSL_CTX* context = nullptr;
  SSL* session = nullptr;
};

namespace {

using HostStreamClock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and never goes below 0, so a passed deadline makes the next
// poll return at once.
int32_t HostStream_Remaining(HostStreamClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HostStreamClock::now()).count();
  return left <= 0 ? 0 : static_cast<int32_t>(left);
}

// Waits for the handle (and the wake handle) within the time; answers the poll flags seen on the
// stream, or -2 when the wake handle fired first.
int32_t HostStream_Wait(HostSocketHandle handle, int16_t events, int32_t milliseconds, HostSocketHandle wake) {
  // Without a wake handle only the first entry is polled. A timeout and a failed poll both answer
  // 0, so callers treat them alike.
  HostPollEntry entries[2] = {{handle, static_cast<int16_t>(events | kHostPollError), 0},
                              {wake, kHostPollRead, 0}};
  const size_t count = wake >= 0 ? 2 : 1;
  if (HostNet_Poll(entries, count, milliseconds) <= 0) return 0;
  // The stream wins when both handles are ready, so its event is not lost to a wake.
  if (count == 2 && entries[0].ready == 0 && entries[1].ready != 0) return -2;
  return entries[0].ready;
}

bool HostStream_IsLiteral(const char* host) {
  uint8_t bytes[16];
  return inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

bool HostStream_ConnectTcp(HostStream* stream, const char* host, uint16_t port,
                           HostStreamClock::time_point deadline, std::string* error) {
  HostAddress address;
  int32_t gai = 0;
  if (!HostNet_ResolveAddress(host, &address, &gai)) {
    *error = "cannot resolve host";
    return false;
  }
  HostNet_SetPort(&address, port);
  stream->handle = HostNet_Socket(true);
  if (stream->handle == kHostInvalidSocket) {
    *error = "cannot create socket";
    return false;
  }
  HostNet_SetV6Only(stream->handle, false);
  HostNet_SetNoDelay(stream->handle, true);
  // Non-blocking mode is what lets the deadline apply: the connect returns at once and the wait
  // below bounds it. Reads, writes and the handshake later rely on it too.
  HostNet_SetNonBlocking(stream->handle, true);
  if (HostNet_Connect(stream->handle, address) != 0 && HostNet_LastError() != WSAEWOULDBLOCK) {
    *error = "connect failed";
    return false;
  }
  const int32_t ready = HostStream_Wait(stream->handle, kHostPollWrite, HostStream_Remaining(deadline), -1);
  uint32_t code = 0;
  // A refused connection also makes a socket writable, so writability alone proves nothing; the
  // pending error must be 0 as well.
  if ((ready & kHostPollWrite) == 0 || !HostNet_PendingError(stream->handle, &code) || code != 0) {
    *error = ready == 0 ? "connect timed out" : "connect failed";
    return false;
  }
  return true;
}

bool HostStream_StartTls(HostStream* stream, const char* host, HostStreamClock::time_point deadline,
                         std::string* error) {
  stream->context = SSL_CTX_new(TLS_client_method());
  if (stream->context == nullptr || SSL_CTX_set_default_verify_paths(stream->context) != 1) {
    *error = "cannot set up TLS";
    return false;
  }
  // With SSL_VERIFY_PEER a certificate that fails verification aborts the handshake, so
  // SSL_connect never answers 1 for it.
  SSL_CTX_set_verify(stream->context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(stream->context, TLS1_2_VERSION);
  stream->session = SSL_new(stream->context);
  if (stream->session == nullptr || SSL_set_fd(stream->session, static_cast<int>(stream->handle)) != 1) {
    *error = "cannot set up TLS";
    return false;
  }
  // A numeric address is matched against the certificate's IP entries. A name is sent as SNI, so
  // that a server with several certificates can choose, and is then matched itself; SNI does not
  // carry IP addresses.
  if (HostStream_IsLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream->session), host);
  } else {
    SSL_set_tlsext_host_name(stream->session, host);
    SSL_set1_host(stream->session, host);
  }
  for (;;) {
    const int r = SSL_connect(stream->session);
    if (r == 1) return true;
    const int why = SSL_get_error(stream->session, r);
    int16_t wait = 0;
    if (why == SSL_ERROR_WANT_READ) wait = kHostPollRead;
    else if (why == SSL_ERROR_WANT_WRITE) wait = kHostPollWrite;
    // A wait of 0 means OpenSSL reported a real failure rather than a need to poll. An error flag
    // from the poll is not 0, so it leads back to SSL_connect, which then reports the failure.
    if (wait == 0 || HostStream_Wait(stream->handle, wait, HostStream_Remaining(deadline), -1) == 0) {
      // A certificate problem gives the more useful reason, so it takes precedence over the
      // general text.
      const long verify = SSL_get_verify_result(stream->session);
      *error = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "TLS handshake failed";
      return false;
    }
  }
}

}  // namespace

void HostStream_ThreadInit() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

HostStream* HostStream_Open(const char* host, uint16_t port, bool secure, int32_t timeoutMs, std::string* error) {
  // Connecting and the handshake share this deadline: of 5000 ms, a connect that takes 3000 leaves
  // 2000 for TLS. A negative timeout counts as 0.
  const auto deadline = HostStreamClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  auto* stream = new HostStream;
  if (!HostStream_ConnectTcp(stream, host, port, deadline, error) ||
      (secure && !HostStream_StartTls(stream, host, deadline, error))) {
    HostStream_Close(stream);
    return nullptr;
  }
  return stream;
}

bool HostStream_Write(HostStream* stream, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    int64_t sent;
    int16_t wait = kHostPollWrite;
    if (stream->session != nullptr) {
      size_t written = 0;
      // OpenSSL expects a write that would block to be repeated with the same data; p and size
      // move only after success, so the next round does that.
      const int r = SSL_write_ex(stream->session, p, size, &written);
      sent = r == 1 ? static_cast<int64_t>(written) : -1;
      if (r != 1) {
        const int why = SSL_get_error(stream->session, r);
        // TLS may have to read before it can go on writing, so the direction to wait for comes
        // from OpenSSL, not from the operation.
        if (why == SSL_ERROR_WANT_READ) wait = kHostPollRead;
        else if (why != SSL_ERROR_WANT_WRITE) return false;
      }
    } else {
      sent = HostNet_Send(stream->handle, p, size);
      if (sent < 0 && HostNet_LastError() != WSAEWOULDBLOCK) return false;
    }
    if (sent > 0) {
      // A short write is normal: if 4000 of 10000 bytes go out, the loop continues with the other
      // 6000. Each wait gets a fresh second, so a slow but steady peer can keep a large write
      // going longer.
      p += sent;
      size -= static_cast<size_t>(sent);
    } else if (HostStream_Wait(stream->handle, wait, 1000, -1) == 0) {
      return false;  // a peer that takes nothing for a second is treated as gone
    }
  }
  return true;
}

int64_t HostStream_Read(HostStream* stream, void* buffer, size_t size, int32_t timeoutMs, HostSocketHandle wake) {
  for (;;) {
    int16_t wait = kHostPollRead;
    if (stream->session != nullptr) {
      size_t got = 0;
      // Reading comes before polling because OpenSSL may already hold decrypted bytes that the
      // socket no longer shows as readable. It also means that data at hand is returned before a
      // wake is noticed.
      const int r = SSL_read_ex(stream->session, buffer, size, &got);
      if (r == 1) return static_cast<int64_t>(got);
      const int why = SSL_get_error(stream->session, r);
      if (why == SSL_ERROR_WANT_WRITE) wait = kHostPollWrite;
      else if (why != SSL_ERROR_WANT_READ) return kHostStreamClosed;
    } else {
      const int64_t got = HostNet_Recv(stream->handle, buffer, size, 0);
      if (got > 0) return got;
      // Zero bytes from a plain socket is the peer's orderly end, reported like a failure.
      if (got == 0 || HostNet_LastError() != WSAEWOULDBLOCK) return kHostStreamClosed;
    }
    const int32_t ready = HostStream_Wait(stream->handle, wait, timeoutMs, wake);
    if (ready == -2) return kHostStreamWoken;
    if (ready == 0) return kHostStreamTimedOut;
  }
}

void HostStream_Close(HostStream* stream) {
  if (stream == nullptr) return;
  if (stream->session != nullptr) SSL_free(stream->session);
  if (stream->context != nullptr) SSL_CTX_free(stream->context);
  // SSL_set_fd leaves the descriptor with its owner, so freeing the session does not close it;
  // plain and TLS streams both need this.
  HostNet_Close(stream->handle);
  delete stream;
}
