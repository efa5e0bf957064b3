// Shared fixture of the networking tests: the network_* built-ins called by name, the networking
// events read back from the request list as a script would see them in async_load (with the
// bytes of their buffers), the debug console captured, and loopback peers made with the host
// socket layer. Everything runs over 127.0.0.1 with ports the system picks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Run/CommandLine.h"
#include "Files/Support/DS_Map.h"
#include "Platform/Mutex.h"
#include "builtins/BuiltinTestKit.h"
#include "host/net/HostNet.h"
#include "tests/TestDeadline.h"

namespace network_test {

// One networking event as async_load holds it.
struct NetEvent {
  int32_t kind = 0;
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  std::vector<uint8_t> bytes;  // the buffer's contents for a data event
  bool Has(const std::string& key) const { return numbers.count(key) != 0 || texts.count(key) != 0; }
  double Num(const std::string& key) const {
    const auto it = numbers.find(key);
    return it == numbers.end() ? -999 : it->second;
  }
  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

// A loopback peer made directly with the host layer, standing for another program.
class TestPeer {
 public:
  TestPeer() = default;
  TestPeer(const TestPeer&) = delete;
  ~TestPeer() { HostNet_Close(handle); }
  bool ConnectTcp(int32_t port) {
    handle = HostNet_Socket(true);
    HostAddress a;
    if (!HostNet_ResolveAddress("127.0.0.1", &a, nullptr)) return false;
    HostNet_SetPort(&a, static_cast<uint16_t>(port));
    return HostNet_Connect(handle, a) == 0;
  }
  bool OpenUdp() {
    handle = HostNet_Socket(false);
    HostNet_SetV6Only(handle, false);
    return HostNet_Bind(handle, HostNet_AnyAddress(0)) == 0;
  }
  int32_t LocalPort() const {
    HostAddress a;
    HostNet_LocalName(handle, &a);
    return HostNet_Port(a);
  }
  bool Send(const std::string& bytes) { return HostNet_Send(handle, bytes.data(), bytes.size()) == (int64_t)bytes.size(); }
  bool Send(const std::vector<uint8_t>& bytes) {
    return HostNet_Send(handle, bytes.data(), bytes.size()) == (int64_t)bytes.size();
  }
  bool SendTo(int32_t port, const std::vector<uint8_t>& bytes) {
    HostAddress a;
    HostNet_ResolveAddress("127.0.0.1", &a, nullptr);
    HostNet_SetPort(&a, static_cast<uint16_t>(port));
    return HostNet_SendTo(handle, a, bytes.data(), bytes.size()) == (int64_t)bytes.size();
  }
  // Waits for at least want bytes (or the end of the stream) and answers what came: by default
  // until the test's deadline, for bytes that are expected; for ms when none should come, or as
  // one slice of a longer wait.
  std::string Receive(size_t want, int32_t ms = testdeadline::kUntilDeadline) {
    std::string got;
    const auto deadline = testdeadline::EndOfWait(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      HostPollEntry e{handle, kHostPollRead, 0};
      if (HostNet_Poll(&e, 1, 20) <= 0) continue;
      char buf[4096];
      const int64_t r = HostNet_Recv(handle, buf, sizeof buf, 0);
      if (r <= 0) {
        closed = true;
        return got;
      }
      got.append(buf, static_cast<size_t>(r));
    }
    if (got.size() < want && ms == testdeadline::kUntilDeadline) {
      ADD_FAILURE() << "the peer got " << got.size() << " of " << want << " bytes: " << testdeadline::WaitedText();
    }
    return got;
  }
  HostSocketHandle handle = kHostInvalidSocket;
  bool closed = false;
};

inline std::vector<uint8_t> Framed(const std::string& payload) {
  std::vector<uint8_t> out(12 + payload.size());
  VLQ_WriteU32(out.data(), kVLQSignature);
  VLQ_WriteU32(out.data() + 4, kVLQHeaderSize);
  VLQ_WriteU32(out.data() + 8, static_cast<uint32_t>(payload.size()));
  memcpy(out.data() + 12, payload.data(), payload.size());
  return out;
}

inline std::vector<uint8_t> HandshakeAnswer() {
  std::vector<uint8_t> out(16);
  VLQ_WriteU32(out.data(), kHandshakeClientSig1);
  VLQ_WriteU32(out.data() + 4, kHandshakeClientSig2);
  VLQ_WriteU32(out.data() + 8, 16);
  VLQ_WriteU32(out.data() + 12, 0);
  return out;
}

class NetworkTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (Function_FindBuiltIn("network_create_socket") < 0) Network_RegisterFunctions();
  }
  void SetUp() override {
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    Error_ClearLast();
    Network_Reset();
    // Connects and logins here are expected to succeed: the engine waits for them as long as
    // the test would. Tests of the time-out set a short one.
    g_Network.connectTimeoutMs = testdeadline::MillisecondsLeft();
    LoadSave_FreeAllRequests();
  }
  void TearDown() override {
    Network_Reset();
    LoadSave_FreeAllRequests();
    for (const int32_t b : buffers_) FreeBuffer(b);
    g_CommandLine.networkDebug = false;
    g_DebugConsole = savedDebug_;
  }

  double Call(const char* name, BuiltinCall& c) { return RValue_ToReal(&c.RunByName(name)); }
  std::string Log() { return debug_.Take(); }
  static void Destroy(int32_t id) {
    BuiltinCall c;
    c.Real(id);
    c.RunByName("network_destroy");
  }

  int32_t MakeBuffer(const std::string& bytes) {
    const int32_t index = CreateBuffer(static_cast<int32_t>(bytes.size()), eBuffer_Fixed, 1);
    memcpy(GetBuffer(index)->data, bytes.data(), bytes.size());
    buffers_.push_back(index);
    return index;
  }

  int32_t CreateSocket(int32_t kind) {
    BuiltinCall c;
    c.Real(kind);
    return static_cast<int32_t>(Call("network_create_socket", c));
  }
  int32_t CreateServer(int32_t kind, int32_t limit, bool raw = false) {
    BuiltinCall c;
    c.Real(kind).Real(0).Real(limit);
    return static_cast<int32_t>(Call(raw ? "network_create_server_raw" : "network_create_server", c));
  }
  static int32_t ServerPort(int32_t id) {
    HostAddress a;
    HostNet_LocalName(g_Network.slots[id].server->listener->handle, &a);
    const int32_t port = HostNet_Port(a);
    g_Network.slots[id].server->listener->port = port;
    return port;
  }

  // The events posted so far, in posting order; the records are delivered (freed) as the
  // asynchronous pass would.
  std::vector<NetEvent> TakeEvents() {
    std::vector<NetEvent> out;
    HttpMutex().Lock();
    std::vector<HTTP_REQ_CONTEXT*> records;
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) records.push_back(r);
    for (HTTP_REQ_CONTEXT* r : records) {
      if (r->resultCallback != &AsyncEvent_GetResult) continue;
      int32_t map = -1;
      NetEvent e;
      e.kind = AsyncEvent_GetResult(r, r->userData, &map);
      for (const char* key : {"type", "id", "socket", "port", "other_port", "size", "server", "message_type",
                              "succeeded"}) {
        RValue v;
        RValue_InitUndefined(&v);
        if (DsMapFindValue(map, key, &v)) e.numbers[key] = RValue_ToReal(&v);
        RValue_Free(&v);
      }
      RValue v;
      RValue_InitUndefined(&v);
      if (DsMapFindValue(map, "ip", &v) && RValue_Kind(&v) == VALUE_STRING) e.texts["ip"] = RValue_StringOrEmpty(&v);
      RValue_Free(&v);
      RValue_InitUndefined(&v);
      if (DsMapFindValue(map, "buffer", &v)) {
        e.texts["buffer"] = "ref";
        IBuffer* b = GetBuffer(RefValue_IndexOf(v.v64));
        if (b != nullptr) e.bytes.assign(b->data, b->data + b->used);
      }
      RValue_Free(&v);
      out.push_back(e);
    }
    HttpMutex().Unlock();
    LoadSave_FreeAllRequests();
    return out;
  }

  // Runs network passes (and the work of the loop between them) until the events seen satisfy
  // the condition, by default for as long as the test's deadline allows; answers every event
  // seen. A caller showing that something does not happen gives its short time in ms.
  std::vector<NetEvent> PumpUntil(const std::function<bool(const std::vector<NetEvent>&)>& done,
                                  int32_t ms = testdeadline::kUntilDeadline,
                                  const std::function<void()>& between = nullptr) {
    std::vector<NetEvent> all;
    all.swap(backlog_);
    const auto deadline = testdeadline::EndOfWait(ms);
    for (;;) {
      Network_Poll();
      for (NetEvent& e : TakeEvents()) all.push_back(std::move(e));
      if (done(all)) return all;
      if (std::chrono::steady_clock::now() >= deadline) break;
      if (between) between();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ms == testdeadline::kUntilDeadline) {
      ADD_FAILURE() << "what the test waited for did not come (" << all.size()
                    << " events seen): " << testdeadline::WaitedText();
    }
    return all;
  }
  std::vector<NetEvent> PumpFor(int32_t ms) {
    return PumpUntil([](const std::vector<NetEvent>&) { return false; }, ms);
  }
  static std::function<bool(const std::vector<NetEvent>&)> Count(size_t n, int type) {
    return [n, type](const std::vector<NetEvent>& all) {
      size_t k = 0;
      for (const NetEvent& e : all) k += e.Num("type") == type ? 1 : 0;
      return k >= n;
    };
  }
  static std::vector<NetEvent> OfType(const std::vector<NetEvent>& all, int type) {
    std::vector<NetEvent> out;
    for (const NetEvent& e : all)
      if (e.Num("type") == type) out.push_back(e);
    return out;
  }

  // Events seen by a helper that waited for something else; the next pump starts with them.
  std::vector<NetEvent> backlog_;
  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
  std::vector<int32_t> buffers_;
};

}  // namespace network_test
