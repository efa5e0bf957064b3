// WebSocketClient: address parsing and the threaded client (see the header).
//
// The client thread owns the stream: it connects (TLS for wss, with the system's trusted roots and
// a host-name check), sends the HTTP upgrade, checks Sec-WebSocket-Accept, and then alternates
// between writing queued messages (masked, as a client must) and reading frames (answering pings,
// reassembling fragments). It wakes from its read when the main thread queues a message.
#include "Files/Networking/WebSocketClient.h"

#include <chrono>
#include <cstring>
#include <random>

#include "Files/Code/Code_Console.h"
#include "Files/Networking/qnServer.h"
#include "Files/Support/Support_Base64.h"
#include "host/stream/HostStream.h"

namespace {

// Parses ws and wss addresses by hand and runs a connection on its own thread, with a queue in
// each direction between it and the main thread. WebSocket_ParseURL comes first, since the
// constructor takes its result and starts Run at once. Run opens the stream, does the HTTP
// upgrade, then stays in Serve, which repeats FlushSends, a read and ReadFrames until something
// ends it. Send fills sendQueue_ and wakes that read; ReadFrames fills incoming_, which Receive
// empties. connected_ and failed_ record how the handshake ended and are not cleared; closed_
// separately records the end of an established connection.
constexpr int32_t kWsReadChunk = 16384;
// The longest Serve sleeps in one read. Without a working wake pair this is also how long a queued
// message or a stop request can wait.
constexpr int32_t kWsReadSliceMs = 1000;
// Checked before each read of up to 4096 bytes, so the text held can reach 16384 + 4096 = 20480
// bytes.
constexpr size_t kWsMaxResponseHead = 16384;
constexpr int32_t kWsKeyBytes = 16;
// The opcodes and close codes are the numbers of the WebSocket protocol as they go over the wire,
// so they cannot be renumbered.
constexpr uint8_t kWsClientOpContinuation = 0;
constexpr uint8_t kWsClientOpText = 1;
constexpr uint8_t kWsClientOpBinary = 2;
constexpr uint8_t kWsClientOpClose = 8;
constexpr uint8_t kWsClientOpPing = 9;
constexpr uint8_t kWsClientOpPong = 10;
constexpr uint16_t kWsClientCloseTooBig = 1009;
constexpr uint16_t kWsClientCloseNormal = 1000;
constexpr int32_t kWsStatusSwitching = 101;

// Returns false so that the parser can report and leave in one statement. A null error pointer is
// allowed and drops the text.
bool WebSocket_ParseFail(const char* address, std::string* error) {
  if (error != nullptr) *error = std::string("Invalid WebSocket URL '") + address + "'";
  return false;
}

// The value of a response header (case-insensitive name), or empty.
std::string WebSocket_HeaderValue(const std::string& head, const char* name) {
  // The search starts at the first CRLF, which skips the status line. The first header that
  // matches wins.
  const size_t n = strlen(name);
  size_t lineStart = head.find("\r\n");
  while (lineStart != std::string::npos && lineStart + 2 < head.size()) {
    lineStart += 2;
    const size_t lineEnd = head.find("\r\n", lineStart);
    const std::string line = head.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
    // The colon must follow the name directly, so a longer header that merely begins with the same
    // letters does not match.
    if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) {
      size_t v = n + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      size_t e = line.size();
      while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      return line.substr(v, e - v);
    }
    // npos after a last line without CRLF ends the loop; otherwise this CRLF is the start of the
    // next line.
    lineStart = lineEnd;
  }
  return std::string();
}

// Looks for a whole element of a comma-separated list, ignoring case. In "keep-alive, Upgrade" the
// second element runs from 12 to 19, seven characters, and matches "Upgrade"; a mere part of an
// element does not.
bool WebSocket_ValueHasToken(const std::string& value, const char* token) {
  const size_t n = strlen(token);
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ',' || value[i] == ' ' || value[i] == '\t')) ++i;
    size_t j = i;
    while (j < value.size() && value[j] != ',') ++j;
    // Blanks before the comma are cut off so that the length comparison sees the bare token.
    size_t e = j;
    while (e > i && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
    if (e - i == n && strncasecmp(value.c_str() + i, token, n) == 0) return true;
    i = j;
  }
  return false;
}

}  // namespace

// ---- Address ---------------------------------------------------------------------------------------------

bool WebSocket_ParseURL(const char* address, bool defaultSecure, WebSocketURL* out, std::string* error) {
  // Null is treated as an empty address, which then fails at the check for an empty host.
  if (address == nullptr) address = "";
  for (const char* c = address; *c != '\0'; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return WebSocket_ParseFail(address, error);
  const size_t length = strlen(address);
  // Filled as a local and copied out at the end, so a failed parse leaves *out as it was.
  WebSocketURL url;
  url.secure = defaultSecure ? 1 : 0;
  size_t hostStart = 0;
  if (length >= 3) {
    // The first "://" ends the scheme, and what stands before it must be exactly "ws" or "wss" in
    // lower case. Without one, defaultSecure decides and the host starts at 0.
    for (size_t i = 0; i + 2 < length; ++i) {
      if (address[i] != ':' || address[i + 1] != '/' || address[i + 2] != '/') continue;
      const std::string scheme(address, i);
      if (scheme == "ws") url.secure = 0;
      else if (scheme == "wss") url.secure = 1;
      else return WebSocket_ParseFail(address, error);
      hostStart = i + 1;
      while (hostStart < length && address[hostStart] == '/') ++hostStart;
      break;
    }
  }
  size_t rest = hostStart;
  // An IPv6 literal has colons of its own, so its end is found by the bracket. "[::1]:8080" gives
  // the host "::1" with rest on the colon before the port.
  const char* closing = address[hostStart] == '[' ? strchr(address + hostStart, ']') : nullptr;
  if (closing != nullptr) {
    url.host.assign(address + hostStart + 1, closing);
    url.isIPv6Literal = true;
    rest = static_cast<size_t>(closing - address) + 1;
  } else {
    while (rest < length && address[rest] != ':' && address[rest] != '/') ++rest;
    url.host.assign(address + hostStart, rest - hostStart);
  }
  if (url.host.empty()) return WebSocket_ParseFail(address, error);
  if (address[rest] == ':') {
    ++rest;
    // A colon with no digit after it is refused and does not fall back to the default port.
    if (rest >= length || address[rest] < '0' || address[rest] > '9') return WebSocket_ParseFail(address, error);
    uint32_t port = 0;
    while (rest < length && address[rest] >= '0' && address[rest] <= '9') {
      port = port * 10 + static_cast<uint32_t>(address[rest] - '0');
      // Tested after each digit, so the number cannot wrap round: "70000" fails at its fifth
      // digit.
      if (port > 65535) return WebSocket_ParseFail(address, error);
      ++rest;
    }
    url.port = static_cast<uint16_t>(port);
  } else {
    url.port = url.secure != 0 ? 443 : 80;
  }
  // After the host and port only the end or a slash may follow, so "host:80x" fails. The path
  // keeps its slash and everything after it, as the request line needs.
  if (rest >= length) url.path = "/";
  else if (address[rest] == '/') url.path = address + rest;
  else return WebSocket_ParseFail(address, error);
  *out = url;
  return true;
}

// ---- Client: main-thread side ---------------------------------------------------------------------------------

StreamWebSocketClient::StreamWebSocketClient(int32_t socketId, const WebSocketURL& url, const std::string* protocol,
                                             int32_t sizeLimit, int32_t timeoutMs)
    : socketId_(socketId), url_(url), sizeLimit_(sizeLimit), timeoutMs_(timeoutMs) {
  // A null protocol leaves the Sec-WebSocket-Protocol header out of the request.
  if (protocol != nullptr) {
    protocol_ = *protocol;
    hasProtocol_ = true;
  }
  // Made before the thread starts, because the thread passes wakeRead_ to its reads. If it fails
  // the client still runs, with its reads ending only on data, closing or their time limit.
  if (!HostNet_WakePair(&wakeRead_, &wakeWrite_)) {
    wakeRead_ = wakeWrite_ = kHostInvalidSocket;
  }
  thread_ = std::thread(&StreamWebSocketClient::Run, this);
}

// The order matters: stop_ is set before the wake so that the woken thread sees it, and the stream
// and wake handles are closed after the join because the thread uses them without a lock. The join
// may have to wait for HostStream_Open, which is not handed stop_.
StreamWebSocketClient::~StreamWebSocketClient() {
  stop_ = true;
  HostNet_Wake(wakeWrite_);
  if (thread_.joinable()) thread_.join();
  HostStream_Close(stream_);
  stream_ = nullptr;
  HostNet_Close(wakeRead_);
  HostNet_Close(wakeWrite_);
}

// Tells how the handshake ended. A connection lost later still reads as connected here, and
// IsClosed tells the difference.
int32_t StreamWebSocketClient::GetStatus() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (connected_) return kWebSocketConnected;
  return failed_ ? kWebSocketFailed : kWebSocketPending;
}

// A negative time waits without limit, and zero only looks. The condition is tested before
// sleeping, so a result that came before the call is not missed.
int32_t StreamWebSocketClient::WaitForConnection(int32_t milliseconds) {
  std::unique_lock<std::mutex> guard(stateLock_);
  auto done = [this] { return connected_ || failed_; };
  if (milliseconds < 0) stateChanged_.wait(guard, done);
  else stateChanged_.wait_for(guard, std::chrono::milliseconds(milliseconds), done);
  if (connected_) return kWebSocketConnected;
  return failed_ ? kWebSocketFailed : kWebSocketPending;
}

// True means the message was queued, not that it reached the peer. The state check, IsClosed and
// the queue each take their own lock in turn, so no two are held together.
bool StreamWebSocketClient::Send(const uint8_t* bytes, int32_t length, bool text) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!connected_) return false;
  }
  if (IsClosed()) {
    g_DebugConsole->Output("Attempted to send packet on closed WebSocket\n");
    return false;
  }
  bool full = false;
  {
    // The line about a full queue is written after the lock is let go: the connection's thread
    // takes this lock to send, and a console sink may block.
    std::lock_guard<std::mutex> guard(sendLock_);
    // A peer that stops reading must not make the queue grow without end.
    full = queuedBytes_ + length > sizeLimit_;
    if (!full) {
      Message message;
      message.bytes.assign(bytes, bytes + length);
      message.text = text;
      sendQueue_.push_back(std::move(message));
      queuedBytes_ += length;
    }
  }
  if (full) {
    g_DebugConsole->Output("Socket(%d): WebSocket send queue is full, dropping %d byte message\n", socketId_, length);
    return false;
  }
  // Comes after the message is in the queue: the thread that wakes must find it there.
  HostNet_Wake(wakeWrite_);
  return true;
}

// Moves the message into current_, which keeps the returned pointer valid after the lock is
// released. Messages that arrived before the connection closed can still be taken, because closed_
// is not looked at here.
bool StreamWebSocketClient::Receive(const uint8_t** bytes, int32_t* length, bool* text) {
  std::lock_guard<std::mutex> guard(receiveLock_);
  if (incoming_.empty()) return false;
  current_ = std::move(incoming_.front());
  incoming_.pop_front();
  *bytes = current_.bytes.data();
  *length = static_cast<int32_t>(current_.bytes.size());
  *text = current_.text;
  return true;
}

bool StreamWebSocketClient::IsClosed() {
  std::lock_guard<std::mutex> guard(receiveLock_);
  return closed_;
}

// ---- Client: thread side --------------------------------------------------------------------------------------

void StreamWebSocketClient::SetState(bool connected, bool failed) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // The flags are only ever raised, so a later call cannot take back a result that a waiter has
    // already seen.
    connected_ = connected_ || connected;
    failed_ = failed_ || failed;
  }
  stateChanged_.notify_all();
}

void StreamWebSocketClient::MarkClosed() {
  std::lock_guard<std::mutex> guard(receiveLock_);
  closed_ = true;
}

// The thread's whole life. Each failure before Serve raises failed_ so that WaitForConnection
// returns; the stream stays open until the destructor closes it.
void StreamWebSocketClient::Run() {
  HostStream_ThreadInit();
  std::string error;
  stream_ = HostStream_Open(url_.host.c_str(), url_.port, url_.secure != 0, timeoutMs_, &error);
  if (stream_ == nullptr) {
    g_DebugConsole->Output("Socket(%d): WebSocket connection failed (%s)\n", socketId_, error.c_str());
    SetState(false, true);
    return;
  }
  // rest carries the bytes that were read past the response head, which may already be WebSocket
  // frames.
  std::string head;
  std::vector<uint8_t> rest;
  if (!Upgrade() || !ReadResponseHead(&head, &rest)) {
    SetState(false, true);
    return;
  }
  Serve(std::move(rest));
}

bool StreamWebSocketClient::Upgrade() {
  std::random_device random;
  uint8_t nonce[kWsKeyBytes];
  // The 16 random bytes become 24 Base64 characters, which fit in key with their terminator.
  for (uint8_t& b : nonce) b = static_cast<uint8_t>(random());
  char key[32];
  Base64Encode(nonce, sizeof nonce, key, sizeof key);
  // The answer the server must give is worked out now, and ReadResponseHead compares it with
  // Sec-WebSocket-Accept.
  WebSocket_AcceptKey(key, strlen(key), expectedAccept_);
  // The parser took the brackets off an IPv6 literal; the Host field needs them back to keep the
  // address apart from the port.
  const std::string hostField = url_.isIPv6Literal ? "[" + url_.host + "]" : url_.host;
  std::string request = "GET " + url_.path + " HTTP/1.1\r\nHost: " + hostField + ":" + std::to_string(url_.port) +
                        "\r\nUser-Agent: Vorlane\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                        key + "\r\nSec-WebSocket-Version: 13\r\n";
  if (hasProtocol_) request += "Sec-WebSocket-Protocol: " + protocol_ + "\r\n";
  request += "\r\n";
  if (!HostStream_Write(stream_, request.data(), request.size())) {
    g_DebugConsole->Output("Socket(%d): Error opening WebSocket connection (error code %u)\n", socketId_, 0u);
    return false;
  }
  return true;
}

bool StreamWebSocketClient::ReadResponseHead(std::string* head, std::vector<uint8_t>* rest) {
  // Counted from here, so the time spent opening the stream is not part of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  std::string got;
  size_t endOfHead = std::string::npos;
  while (endOfHead == std::string::npos) {
    if (stop_ || got.size() > kWsMaxResponseHead || std::chrono::steady_clock::now() > deadline) {
      g_DebugConsole->Output("Socket(%d): Bad response (error code %u)\n", socketId_, 0u);
      return false;
    }
    char chunk[4096];
    // Reads in slices of 100 ms so that stop_ and the deadline are looked at often even when the
    // server says nothing.
    const int64_t r = HostStream_Read(stream_, chunk, sizeof chunk, 100, wakeRead_);
    if (r == kHostStreamWoken) HostNet_DrainWake(wakeRead_);
    if (r == kHostStreamClosed) {
      g_DebugConsole->Output("Socket(%d): Bad response (error code %u)\n", socketId_, 0u);
      return false;
    }
    if (r > 0) got.append(chunk, static_cast<size_t>(r));
    // Searches all the text again because the blank line may be split between two reads.
    endOfHead = got.find("\r\n\r\n");
  }
  *head = got.substr(0, endOfHead + 2);
  // The head keeps the CRLF of its last header; the four characters of the separator belong to
  // neither part.
  rest->assign(got.begin() + static_cast<std::ptrdiff_t>(endOfHead + 4), got.end());
  unsigned status = 0;
  // The starred fields are not counted, so "HTTP/1.1 101" gives a result of 1 and a status of 101.
  if (sscanf(head->c_str(), "HTTP/%*d.%*d %u", &status) != 1) {
    g_DebugConsole->Output("Socket(%d): Error getting response status code (error code %u)\n", socketId_, 0u);
    return false;
  }
  if (status != kWsStatusSwitching) {
    g_DebugConsole->Output("Socket(%d): Bad HTTP response code from server (%u)\n", socketId_, status);
    ReadRefusedBody(*head, std::move(*rest));
    return false;
  }
  // A missing header reads as empty and fails its test. The accept value is compared exactly,
  // because Base64 distinguishes upper and lower case.
  const bool upgradeOk = strncasecmp(WebSocket_HeaderValue(*head, "Upgrade").c_str(), "websocket", 9) == 0;
  const bool connectionOk = WebSocket_ValueHasToken(WebSocket_HeaderValue(*head, "Connection"), "Upgrade");
  const bool acceptOk = WebSocket_HeaderValue(*head, "Sec-WebSocket-Accept") == expectedAccept_;
  if (!upgradeOk || !connectionOk || !acceptOk) {
    g_DebugConsole->Output("Socket(%d): WebSocket upgrade failed (%s)\n", socketId_,
                           !acceptOk ? "wrong Sec-WebSocket-Accept" : "not a WebSocket upgrade");
    return false;
  }
  g_DebugConsole->Output("Socket(%d): WebSocket connection established\n", socketId_);
  // Raised only after all three checks, since from here on Send accepts messages.
  SetState(true, false);
  return true;
}

// Logs the body of a refusal line by line, starting with what arrived along with the head. Run
// raises failed_ only after this returns, so a waiter may wait for the body too.
void StreamWebSocketClient::ReadRefusedBody(const std::string& head, std::vector<uint8_t> body) {
  const std::string lengthText = WebSocket_HeaderValue(head, "Content-Length");
  // Without a Content-Length the read goes on until the server closes, the size limit is reached
  // or time runs out.
  const int64_t announced = lengthText.empty() ? -1 : strtoll(lengthText.c_str(), nullptr, 10);
  // The body is only shown in the log: it never grows past the socket's message limit.
  const int64_t wanted = announced >= 0 ? std::min<int64_t>(announced, sizeLimit_) : sizeLimit_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  while (static_cast<int64_t>(body.size()) < wanted && !stop_ && std::chrono::steady_clock::now() < deadline) {
    char chunk[4096];
    const int64_t r = HostStream_Read(stream_, chunk, sizeof chunk, 100, wakeRead_);
    if (r == kHostStreamClosed) break;
    if (r == kHostStreamWoken) HostNet_DrainWake(wakeRead_);
    if (r > 0) body.insert(body.end(), chunk, chunk + r);
  }
  // A read can overshoot: with 1000 bytes wanted, one chunk may bring 4096, and the rest is cut
  // off.
  if (static_cast<int64_t>(body.size()) > wanted) body.resize(static_cast<size_t>(wanted));
  size_t start = 0;
  while (start < body.size()) {
    size_t end = start;
    while (end < body.size() && body[end] != '\n') ++end;
    size_t lineEnd = end;
    if (lineEnd > start && body[lineEnd - 1] == '\r') --lineEnd;
    const std::string line(body.begin() + static_cast<std::ptrdiff_t>(start),
                           body.begin() + static_cast<std::ptrdiff_t>(lineEnd));
    g_DebugConsole->Output("Socket(%d): %s\n", socketId_, line.c_str());
    start = end + 1;
  }
}

// Writes one unfragmented frame of any opcode, so FlushSends uses it for text and binary messages
// as well. Each frame gets a fresh mask.
bool StreamWebSocketClient::SendControl(uint8_t opcode, const uint8_t* payload, size_t length) {
  uint8_t mask[4];
  for (uint8_t& b : mask) b = static_cast<uint8_t>(maskRandom_());
  // The first call has no buffer and only gives the frame's size; the second, with the same
  // arguments, fills it.
  std::vector<uint8_t> frame(WebSocket_EncodeFrameOp(opcode, payload, length, mask, nullptr, 0));
  WebSocket_EncodeFrameOp(opcode, payload, length, mask, frame.data(), frame.size());
  return HostStream_Write(stream_, frame.data(), frame.size());
}

bool StreamWebSocketClient::FlushSends() {
  std::deque<Message> batch;
  {
    std::lock_guard<std::mutex> guard(sendLock_);
    // Takes the whole queue at once so that the lock is not held during network writes and Send
    // does not block on a slow peer. The byte count restarts with the empty queue.
    batch.swap(sendQueue_);
    queuedBytes_ = 0;
  }
  for (const Message& message : batch) {
    if (!SendControl(message.text ? kWsClientOpText : kWsClientOpBinary, message.bytes.data(), message.bytes.size())) {
      g_DebugConsole->Output("Socket(%d) - Lost connection to %s\n", socketId_, url_.host.c_str());
      MarkClosed();
      // The messages left in the batch are dropped with the connection.
      return false;
    }
  }
  return true;
}

void StreamWebSocketClient::Serve(std::vector<uint8_t> pending) {
  // Seeded before the first ReadFrames, which may already have to send a masked pong.
  maskRandom_.seed(std::random_device{}());
  std::vector<uint8_t> in = std::move(pending);
  // Frames that came with the response head are handled before the first read; otherwise they
  // would wait until the server sent something more.
  if (!in.empty() && !ReadFrames(&in)) return;
  std::vector<uint8_t> chunk(kWsReadChunk);
  while (!stop_) {
    if (!FlushSends()) return;
    const int64_t r = HostStream_Read(stream_, chunk.data(), chunk.size(), kWsReadSliceMs, wakeRead_);
    if (r == kHostStreamWoken) {
      // Draining comes before the next flush. A message is queued before its wake, so the flush
      // finds what this wake announced, and a later wake stays pending for the next read.
      HostNet_DrainWake(wakeRead_);
      continue;
    }
    if (r == kHostStreamTimedOut) continue;
    if (r < 0) {
      g_DebugConsole->Output("Socket(%d) - Lost connection to %s\n", socketId_, url_.host.c_str());
      MarkClosed();
      return;
    }
    in.insert(in.end(), chunk.begin(), chunk.begin() + r);
    if (!ReadFrames(&in)) return;
  }
}

// Takes whole frames from the front of the buffer and leaves an unfinished one for the next read.
// assembly_ keeps the message under construction between calls, so fragments may arrive in
// different reads.
bool StreamWebSocketClient::ReadFrames(std::vector<uint8_t>* in) {
  size_t at = 0;
  bool keepGoing = true;
  while (keepGoing && in->size() - at >= 2) {
    uint8_t* p = in->data() + at;
    const size_t available = in->size() - at;
    const bool fin = (p[0] & 0x80) != 0;
    const uint8_t opcode = p[0] & 0x0F;
    const bool masked = (p[1] & 0x80) != 0;
    const uint8_t length7 = p[1] & 0x7F;
    // Lengths up to 125 stand in the second byte itself; 126 announces two more bytes and 127
    // eight, highest first. After 126, the bytes 01 00 mean 256.
    const size_t lengthBytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    const size_t header = 2 + lengthBytes + (masked ? 4 : 0);
    if (available < header) break;
    uint64_t payloadLength = length7;
    if (lengthBytes != 0) {
      payloadLength = 0;
      for (size_t i = 0; i < lengthBytes; ++i) payloadLength = (payloadLength << 8) | p[2 + i];
    }
    const bool data = opcode == kWsClientOpText || opcode == kWsClientOpBinary || opcode == kWsClientOpContinuation;
    // A continuation counts together with the fragments before it, so the limit applies to the
    // message and not to one frame. The other branch holds control frames to the protocol's 125
    // bytes.
    const uint64_t assembled = (opcode == kWsClientOpContinuation ? assembly_.size() : 0) + payloadLength;
    if ((data && assembled > static_cast<uint64_t>(sizeLimit_)) || (!data && payloadLength > 125)) {
      // Refused as too big before any of it is buffered.
      const uint8_t code[2] = {static_cast<uint8_t>(kWsClientCloseTooBig >> 8),
                               static_cast<uint8_t>(kWsClientCloseTooBig & 0xFF)};
      g_DebugConsole->Output("Socket(%d): WebSocket message of %llu bytes is over the limit, closing\n", socketId_,
                             static_cast<unsigned long long>(assembled));
      SendControl(kWsClientOpClose, code, sizeof code);
      MarkClosed();
      return false;
    }
    // The frame is not all here yet. at has not moved, so its header is read again when more bytes
    // have come.
    if (available - header < payloadLength) break;
    uint8_t* body = p + header;
    if (masked)
      for (uint64_t i = 0; i < payloadLength; ++i) body[i] ^= p[header - 4 + (i % 4)];
    // Moved on before the switch, because several cases go straight to the next frame with
    // continue.
    at += header + static_cast<size_t>(payloadLength);
    bool complete = false;
    switch (opcode) {
      case kWsClientOpText:
      case kWsClientOpBinary:
        assembly_.assign(body, body + payloadLength);
        assemblyText_ = opcode == kWsClientOpText;
        assembling_ = !fin;
        complete = fin;
        break;
      case kWsClientOpContinuation:
        if (!assembling_) continue;  // a continuation without a start is ignored
        assembly_.insert(assembly_.end(), body, body + payloadLength);
        assembling_ = !fin;
        complete = fin;
        break;
      case kWsClientOpPing:
        // The pong returns the ping's payload. assembly_ is left alone, so a ping may arrive
        // between the fragments of a message.
        keepGoing = SendControl(kWsClientOpPong, body, static_cast<size_t>(payloadLength));
        continue;
      case kWsClientOpPong:
        continue;
      case kWsClientOpClose: {
        g_DebugConsole->Output("Socket(%d) - Lost connection to %s\n", socketId_, url_.host.c_str());
        const uint8_t code[2] = {static_cast<uint8_t>(kWsClientCloseNormal >> 8),
                                 static_cast<uint8_t>(kWsClientCloseNormal & 0xFF)};
        // Answers the peer's close with a normal one, 1000, sent as the bytes 03 E8. The result is
        // not needed, as the connection ends either way.
        SendControl(kWsClientOpClose, code, sizeof code);
        MarkClosed();
        return false;
      }
      default:
        g_DebugConsole->Output("Socket(%d): Unknown WebSocket opcode %d\n", socketId_, opcode);
        MarkClosed();
        return false;
    }
    if (!complete) continue;
    Message message;
    // The swap hands over the bytes without a copy and leaves assembly_ empty for the next
    // message.
    message.bytes.swap(assembly_);
    message.text = assemblyText_;
    std::lock_guard<std::mutex> guard(receiveLock_);
    incoming_.push_back(std::move(message));
  }
  in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(at));
  // Reached with false only when a pong could not be written; the other endings have marked the
  // connection closed and returned already.
  if (!keepGoing) MarkClosed();
  return keepGoing;
}
