// A debugger tool attached to a running game: the status command as the tool sends it every tick,
// what its replies carry from the frames just run (the profiler's data, the event log), frame by
// frame through the main loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Run/GameHeader.h"
#include "mainloop/MainLoopTestKit.h"

namespace mainloop_test {
namespace {

using gamefile::ObjtEvent;

// What one status reply told the tool.
struct StatusSeen {
  std::vector<DebugEvent> events;
  int32_t profiledFrames = -1;
  std::vector<uint32_t> profiledIds;  // kind x 100000 + index of each node
};

// A status reply read in order: the header, the state, the samples, the memory figures, the events,
// the output log, and the profiler's frame count that opens its block.
StatusSeen ReadStatus(const std::vector<uint8_t>& bytes) {
  StatusSeen seen;
  size_t at = 0;
  auto take = [&](size_t n) {
    const size_t from = at;
    at += n;
    return at <= bytes.size() ? bytes.data() + from : nullptr;
  };
  auto u32 = [&] {
    uint32_t v = 0;
    if (const uint8_t* p = take(4)) memcpy(&v, p, 4);
    return v;
  };
  auto u16 = [&] {
    uint16_t v = 0;
    if (const uint8_t* p = take(2)) memcpy(&v, p, 2);
    return v;
  };
  auto str = [&] {
    const uint32_t n = u32();
    const uint8_t* p = take(n);
    return p != nullptr && n > 0 ? std::string(reinterpret_cast<const char*>(p), n - 1) : std::string();
  };
  EXPECT_EQ(u32(), kDebugSignature);
  u32();  // size
  EXPECT_EQ(u32(), static_cast<uint32_t>(kDbgStatus));
  u32();  // paused
  u32();  // tag
  take(4 * static_cast<size_t>(u32()));  // samples
  u32();                                  // frames in the last second
  u32();                                  // used bytes
  take(8);                                // pool bytes
  const uint16_t events = u16();
  for (uint16_t i = 0; i < events; ++i) {
    const uint16_t category = u16();
    seen.events.push_back(DebugEvent{category, str()});
  }
  str();  // output log
  seen.profiledFrames = static_cast<int32_t>(u32());
  if (seen.profiledFrames > 0) {
    take(12);  // frame, step and wall totals
    const uint32_t nodes = u32();
    for (uint32_t i = 0; nodes >= 2 && i < nodes; ++i) {
      seen.profiledIds.push_back(u32());
      take(16);
    }
  }
  EXPECT_LE(at, bytes.size());
  return seen;
}

// The tool's side: every poll of the link sends one status request with the flags the test sets.
class StatusTool : public DebugServer {
 public:
  void Poll() override {
    std::vector<uint8_t> r;
    auto word = [&](uint32_t v) { r.insert(r.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    word(kDebugSignature);
    word(kDebugRequestMagic);
    word(0);
    word(kDbgStatus);
    word(static_cast<uint32_t>(replies.size()));
    word(flags);
    const auto size = static_cast<uint32_t>(r.size());
    memcpy(r.data() + 8, &size, 4);
    DbgMemorySocket socket;
    ProcessDebugPacket(&socket, r.data(), size);
    for (const std::vector<uint8_t>& p : socket.packets) replies.push_back(ReadStatus(p));
  }
  void Wait(int64_t) override {}
  uint32_t flags = 1;  // profiling on
  std::vector<StatusSeen> replies;
};

class DebuggerTool : public MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    Debug_ResetState();
    Debug_TakeEvents();
    // As the main loop starts it.
    g_Profiler.Init(nullptr, 0);
    tool_ = new StatusTool();
    Debug_SetServer(tool_);
  }
  void TearDown() override {
    Debug_SetServer(nullptr);
    Debug_ResetState();
    Debug_TakeEvents();
    g_Profiler.SetCollecting(false);
    g_FrameState.pacingEnabled = true;
    g_GameHeader.debuggerOff = false;
    MainLoopTest::TearDown();
  }
  // Every event the tool was sent, in order.
  std::vector<std::string> EventsSeen(uint32_t category) const {
    std::vector<std::string> out;
    for (const StatusSeen& s : tool_->replies) {
      for (const DebugEvent& e : s.events) {
        if (e.category == category) out.push_back(e.text);
      }
    }
    return out;
  }
  StatusTool* tool_ = nullptr;
};

TEST_F(DebuggerTool, TheProfilersFrameReachesTheToolInTheTickAfterIt) {
  StartGame({Obj("oActor", -1, {ObjtEvent{kEventStep, kStepNormal, Logs("step")}})});
  AddRoom({0});
  Run_Start();
  for (int i = 0; i < 4; ++i) Run_Frame();
  tool_->flags = 0;  // the request that switches profiling off still carries the last frame
  Run_Frame();
  ASSERT_EQ(tool_->replies.size(), 5u);
  // The first request switched collecting on: nothing was measured before it.
  EXPECT_EQ(tool_->replies[0].profiledFrames, 0);
  for (size_t i = 1; i < tool_->replies.size(); ++i) {
    EXPECT_EQ(tool_->replies[i].profiledFrames, 1) << i;
    // The step and, within it, the flushes of the pending instance changes are measured.
    const std::vector<uint32_t>& ids = tool_->replies[i].profiledIds;
    EXPECT_NE(std::find(ids.begin(), ids.end(), 6u * 100000 + kSectionDoAStep), ids.end()) << i;
    EXPECT_NE(std::find(ids.begin(), ids.end(), 6u * 100000 + kSectionUpdateActiveLists), ids.end()) << i;
  }
  EXPECT_FALSE(g_Profiler.Collecting());
}

TEST_F(DebuggerTool, RoomSwitchesRestartsAndMessagesReachTheEventLog) {
  int32_t steps = 0;
  const int32_t step = Code([&steps](CInstance*, QnObjectBase*) {
    ++steps;
    if (steps == 1) {
      Call("show_debug_message", {7});
      Call("room_goto", {1});
    } else if (steps == 2) {
      Call("game_restart");
    }
  });
  auto actor = Obj("oActor", -1, {ObjtEvent{kEventStep, kStepNormal, step}});
  actor.persistent = true;
  StartGame({actor});
  AddRoom({0});
  AddRoom({});
  Run_Start();
  for (int i = 0; i < 4 && Run_MainLoopRunning; ++i) Run_Frame();
  EXPECT_EQ(EventsSeen(kDebugEventMessages), (std::vector<std::string>{"7"}));
  const std::vector<std::string> flow = EventsSeen(kDebugEventGameFlow);
  ASSERT_GE(flow.size(), 2u);
  EXPECT_EQ(flow[0], "Room switch from room0 to room1");
  EXPECT_EQ(flow[1], "Game restarted");
}

TEST_F(DebuggerTool, AGameFileWithTheDebuggerOffLogsNothing) {
  const int32_t step = Code([](CInstance*, QnObjectBase*) {
    if (Run_CurrentRoomIndex != 0) return;
    Call("show_debug_message", {7});
    Call("room_goto", {1});
    Call("game_restart");
  });
  StartGame({Obj("oActor", -1, {ObjtEvent{kEventStep, kStepNormal, step}})});
  AddRoom({0});
  AddRoom({});
  g_GameHeader.debuggerOff = true;
  Run_Start();
  for (int i = 0; i < 3 && Run_MainLoopRunning; ++i) Run_Frame();
  EXPECT_TRUE(EventsSeen(kDebugEventMessages).empty());
  EXPECT_TRUE(EventsSeen(kDebugEventGameFlow).empty());
}

}  // namespace
}  // namespace mainloop_test
