// Networking over loopback: one network pass over a server with 500 idle clients (microseconds
// per pass; goal under 500 us), and cutting 10,000 framed 64-byte packets out of one read and
// delivering each as a data event with its buffer and map (milliseconds per 10,000; goal under
// 20 ms). Google Benchmark's time column carries the unit named in each benchmark's label.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "host/net/HostNet.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kIdleClients = 500;
constexpr int32_t kPackets = 10000;
constexpr int32_t kPayload = 64;

DummyConsole g_BenchQuiet;

// The runner takes small blocks from the size-class pools; so do the benchmarks, or every map
// entry and string would go to the C heap and the figures would not be the game's.
void Bench_UseRunnerHeap() { MemoryManager_EnablePools(); }

void BM_NetworkPassOverIdleClients(benchmark::State& state) {
  Bench_UseRunnerHeap();
  g_DebugConsole = &g_BenchQuiet;
  Network_Reset();
  const int32_t id = AllocSocketSlot();
  qnServer* server = new qnServer(true);
  g_Network.slots[id].server = server;
  if (server->Start(eSocketType_tcp, 0, kMaxServerClients, false) != 0) {
    state.SkipWithError("cannot start a server");
    return;
  }
  server->SetId(id);
  HostAddress local;
  HostNet_LocalName(server->listener->handle, &local);
  HostAddress target;
  HostNet_ResolveAddress("127.0.0.1", &target, nullptr);
  HostNet_SetPort(&target, HostNet_Port(local));
  std::vector<HostSocketHandle> peers;
  for (int32_t i = 0; i < kIdleClients; ++i) {
    const HostSocketHandle h = HostNet_Socket(true);
    HostNet_SetNonBlocking(h, true);
    HostNet_Connect(h, target);
    peers.push_back(h);
    Network_Poll();  // the listen backlog is short: accept as they come
  }
  for (int i = 0; i < 2000 && server->clientCount < kIdleClients; ++i) {
    Network_Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LoadSave_FreeAllRequests();
  if (server->clientCount != kIdleClients) {
    state.SkipWithError("not every client was accepted");
    return;
  }
  for (auto _ : state) Network_Poll();
  state.SetLabel("us per pass over 500 idle clients");
  Network_Reset();
  for (const HostSocketHandle h : peers) HostNet_Close(h);
}
BENCHMARK(BM_NetworkPassOverIdleClients)->Unit(benchmark::kMicrosecond);

void BM_CutAndDeliverFramedPackets(benchmark::State& state) {
  Bench_UseRunnerHeap();
  g_DebugConsole = &g_BenchQuiet;
  std::vector<uint8_t> stream;
  for (int32_t i = 0; i < kPackets; ++i) {
    uint8_t header[12];
    VLQ_WriteU32(header, kVLQSignature);
    VLQ_WriteU32(header + 4, kVLQHeaderSize);
    VLQ_WriteU32(header + 8, kPayload);
    stream.insert(stream.end(), header, header + 12);
    stream.insert(stream.end(), kPayload, static_cast<uint8_t>(i));
  }
  qnSocket socket(eSocketType_tcp, kSocketSizeLimitScript);
  for (auto _ : state) {
    const uint8_t* start = stream.data();
    const uint8_t* end = start + stream.size();
    const uint8_t* message = nullptr;
    int32_t length = 0;
    int32_t delivered = 0;
    while (socket.UnpackVLQ(&start, &end, &message, &length)) {
      socket.PostData(length, message, kMessageTypeNone);
      ++delivered;
    }
    benchmark::DoNotOptimize(delivered);
    state.PauseTiming();
    LoadSave_FreeAllRequests();
    state.ResumeTiming();
  }
  state.SetLabel("ms per 10,000 framed 64-byte packets");
}
BENCHMARK(BM_CutAndDeliverFramedPackets)->Unit(benchmark::kMillisecond);

// The cutting alone, without the events: what the socket itself costs per 10,000 packets.
void BM_CutFramedPackets(benchmark::State& state) {
  std::vector<uint8_t> stream;
  for (int32_t i = 0; i < kPackets; ++i) {
    uint8_t header[12];
    VLQ_WriteU32(header, kVLQSignature);
    VLQ_WriteU32(header + 4, kVLQHeaderSize);
    VLQ_WriteU32(header + 8, kPayload);
    stream.insert(stream.end(), header, header + 12);
    stream.insert(stream.end(), kPayload, static_cast<uint8_t>(i));
  }
  qnSocket socket(eSocketType_tcp, kSocketSizeLimitScript);
  for (auto _ : state) {
    const uint8_t* start = stream.data();
    const uint8_t* end = start + stream.size();
    const uint8_t* message = nullptr;
    int32_t length = 0;
    int64_t bytes = 0;
    while (socket.UnpackVLQ(&start, &end, &message, &length)) bytes += length;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel("ms per 10,000 framed 64-byte packets, cut only");
}
BENCHMARK(BM_CutFramedPackets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
