// WebSocketClient: the game's own outgoing WebSocket connections (ws and wss): parsing the address,
// the abstract client the socket talks to, and StreamWebSocketClient, which runs one thread per
// connection over a host byte stream (TLS for wss).
//
// Owns: per client, the thread, the stream, the queue of messages to send and the queue of
// messages received.
// Does not: touch the owning qnSocket (it only changes its own state, which the socket reads
// through GetStatus, Receive and IsClosed), or frame engine packets.
// Threads: the main thread calls the public operations; the client's thread does every read and
// write on the stream. stateLock guards the connection flags (stateChanged wakes waiters),
// receiveLock the received messages and `closed`, sendLock the send queue. One lock at a time;
// stateLock is never taken before receiveLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/net/HostNet.h"

struct HostStream;

struct WebSocketURL {
  int32_t secure = 0;
  std::string host;
  bool isIPv6Literal = false;
  uint16_t port = 80;
  std::string path = "/";
};

// Parses "ws://host[:port][/path]", "wss://...", or a bare host with the default scheme. False
// (with "Invalid WebSocket URL '<address>'" in error) when it cannot be parsed. Control characters
// anywhere in the address fail the parse: they would end up in the request line.
bool WebSocket_ParseURL(const char* address, bool defaultSecure, WebSocketURL* out, std::string* error);

constexpr int32_t kWebSocketPending = 0;
constexpr int32_t kWebSocketConnected = 1;
constexpr int32_t kWebSocketFailed = 2;

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  virtual int32_t GetStatus() = 0;
  virtual int32_t WaitForConnection(int32_t milliseconds) = 0;
  virtual bool Send(const uint8_t* bytes, int32_t length, bool text) = 0;
  // The next complete message; the bytes stay the client's until the next call.
  virtual bool Receive(const uint8_t** bytes, int32_t* length, bool* text) = 0;
  virtual bool IsClosed() = 0;
};

class StreamWebSocketClient final : public WebSocketClient {
 public:
  // Starts connecting at once. sizeLimit caps one received message, the body of a refused upgrade
  // and the bytes waiting to be sent; timeoutMs bounds the connection and the upgrade.
  StreamWebSocketClient(int32_t socketId, const WebSocketURL& url, const std::string* protocol, int32_t sizeLimit,
                        int32_t timeoutMs);
  ~StreamWebSocketClient() override;

  int32_t GetStatus() override;
  int32_t WaitForConnection(int32_t milliseconds) override;
  bool Send(const uint8_t* bytes, int32_t length, bool text) override;
  bool Receive(const uint8_t** bytes, int32_t* length, bool* text) override;
  bool IsClosed() override;

 private:
  struct Message {
    std::vector<uint8_t> bytes;
    bool text = false;
  };

  void Run();
  bool Upgrade();
  bool ReadResponseHead(std::string* head, std::vector<uint8_t>* rest);
  void ReadRefusedBody(const std::string& head, std::vector<uint8_t> body);
  void Serve(std::vector<uint8_t> pending);
  bool FlushSends();
  // Cuts frames out of the bytes read; false when the connection is to end.
  bool ReadFrames(std::vector<uint8_t>* in);
  bool SendControl(uint8_t opcode, const uint8_t* payload, size_t length);
  void SetState(bool connected, bool failed);
  void MarkClosed();

  int32_t socketId_;
  WebSocketURL url_;
  std::string protocol_;
  bool hasProtocol_ = false;
  int32_t sizeLimit_;
  int32_t timeoutMs_;

  std::mutex stateLock_;
  std::condition_variable stateChanged_;
  bool connected_ = false;
  bool failed_ = false;

  std::mutex receiveLock_;
  std::deque<Message> incoming_;
  Message current_;           // the message last handed out by Receive
  bool closed_ = false;

  std::mutex sendLock_;
  std::deque<Message> sendQueue_;
  int64_t queuedBytes_ = 0;

  // Read and written by the thread only.
  char expectedAccept_[29] = {};
  std::mt19937 maskRandom_;
  std::vector<uint8_t> assembly_;
  bool assemblyText_ = false;
  bool assembling_ = false;

  HostStream* stream_ = nullptr;
  HostSocketHandle wakeRead_ = kHostInvalidSocket;
  HostSocketHandle wakeWrite_ = kHostInvalidSocket;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
