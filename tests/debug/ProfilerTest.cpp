// The profiler's call tree, its export to the debugger and its text report, and the debugger's
// event queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Profiler.h"

namespace {

// Drives a profiler through measured frames and reads back what it gathered, either by decoding
// the export buffer field by field or by reading the report written to disk. Frame brackets a body
// with BeginFrame and EndFrame, and TakeExport turns the resulting bytes into an Export for the
// assertions. The debug console is swapped for a capture so that messages can be compared. That
// pointer and the event queue outlive a test, so TearDown restores the one and drains the other.
class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDebug_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    profiler_.Free();
    g_DebugConsole = savedDebug_;
    Debug_TakeEvents();
  }
  // A measured frame in which body runs.
  template <typename Body>
  void Frame(Body body) {
    profiler_.BeginFrame();
    body();
    profiler_.EndFrame();
  }
  // With zero frames only the first field is read, so trailer keeps its -1, which sets a missing
  // closing word apart from a written 0.
  struct Export {
    int32_t frames = 0;
    int32_t nodeCount = 0;
    std::vector<std::vector<int64_t>> nodes;  // export id, calls, total, first child, next sibling
    int64_t trailer = -1;
    int32_t bytes = 0;
  };
  Export TakeExport() {
    Buffer_Standard buffer(64, eBuffer_Grow, 1);
    profiler_.ExportToBuffer(&buffer);
    Export e;
    // A relative seek by zero yields the write position, which is the export's length; it has to
    // be taken before the rewind below.
    e.bytes = buffer.Seek(1, 0);
    buffer.Seek(0, 0);
    e.frames = buffer.ReadInt32();
    if (e.frames == 0) return e;
    for (int i = 0; i < 3; ++i) buffer.Read(eBuffer_F32);  // frame, step and wall milliseconds
    e.nodeCount = buffer.ReadInt32();
    // A root without children is exported as a count of 1 with no node record, so reading one here
    // would swallow the closing word.
    for (int32_t n = 0; e.nodeCount >= 2 && n < e.nodeCount; ++n) {
      std::vector<int64_t> node;
      // The last two fields are links and are read as signed, because -1 means there is no child
      // or sibling.
      for (int32_t type : {eBuffer_U32, eBuffer_U32, eBuffer_U32, eBuffer_S32, eBuffer_S32}) {
        buffer.Read(type);
        node.push_back(static_cast<int64_t>(RValue_RealOf(&buffer.scratch)));
      }
      e.nodes.push_back(node);
    }
    buffer.Read(eBuffer_U32);
    e.trailer = static_cast<int64_t>(RValue_RealOf(&buffer.scratch));
    return e;
  }

  Profiler profiler_;
  TestConsoleCapture debug_;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(ProfilerTest, CallPathsBecomeNodesAndAnExportStartsTheDataAfresh) {
  profiler_.Init(nullptr, 0);
  profiler_.SetCollecting(true);
  Frame([&] {
    profiler_.Push(kProfileCode, 5);
    profiler_.Push(kProfileBuiltin, 3);
    profiler_.Pop();
    profiler_.Pop();
    profiler_.Push(kProfileCode, 5);  // the same path again: the same node
    profiler_.Pop();
    profiler_.Push(kProfileSection, kSectionDrawRoom);
    profiler_.Pop();
  });
  const Export e = TakeExport();
  EXPECT_EQ(e.frames, 1);
  // Four pushes make three nodes besides the root, since the second push of code 5 finds the
  // existing node and only raises its calls to 2.
  ASSERT_EQ(e.nodeCount, 4);
  // Root, script 5 (child: built-in 3, sibling: the section), built-in 3, the section.
  EXPECT_EQ(e.nodes[0], (std::vector<int64_t>{0, 0, 0, 1, -1}));
  // Exported ids carry an offset per kind: code 5 becomes 100005, a section is added to 600000,
  // and a built-in keeps its plain number. Child and sibling links are indexes into the exported
  // list.
  EXPECT_EQ(e.nodes[1][0], 100005);
  EXPECT_EQ(e.nodes[1][1], 2);
  EXPECT_EQ(e.nodes[1][3], 2);
  EXPECT_EQ(e.nodes[1][4], 3);
  EXPECT_EQ(e.nodes[2][0], 3);
  EXPECT_EQ(e.nodes[2][1], 1);
  EXPECT_EQ(e.nodes[3][0], 600000 + kSectionDrawRoom);
  EXPECT_EQ(e.trailer, 0);
  // Right after an export nothing was measured: s32 0 alone.
  const Export again = TakeExport();
  EXPECT_EQ(again.frames, 0);
  EXPECT_EQ(again.bytes, 4);
}

TEST_F(ProfilerTest, AFrameWithoutCallsExportsTheRootAlone) {
  profiler_.Init(nullptr, 0);
  profiler_.SetCollecting(true);
  Frame([] {});
  const Export e = TakeExport();
  EXPECT_EQ(e.frames, 1);
  EXPECT_EQ(e.nodeCount, 1);
  EXPECT_TRUE(e.nodes.empty());
  EXPECT_EQ(e.bytes, 4 * 6);  // frames, three times, the count and the closing word
}

TEST_F(ProfilerTest, CollectingAndPausingTakeEffectAtTheNextFrame) {
  profiler_.Init(nullptr, 0);
  profiler_.BeginFrame();
  EXPECT_FALSE(g_ProfilerActive);
  profiler_.SetCollecting(true);  // mid-frame: this frame stays unmeasured
  EXPECT_FALSE(g_ProfilerActive);
  profiler_.EndFrame();
  EXPECT_EQ(TakeExport().frames, 0);
  Frame([&] { EXPECT_TRUE(g_ProfilerActive); });
  profiler_.SetPaused(true);
  EXPECT_FALSE(g_ProfilerActive);
  Frame([&] { EXPECT_FALSE(g_ProfilerActive); });
  // Of the three frames run so far, only the middle one was begun while collecting and not paused.
  EXPECT_EQ(TakeExport().frames, 1);
  // A pop with nothing pushed is harmless.
  profiler_.SetPaused(false);
  Frame([&] { profiler_.Pop(); });
  EXPECT_EQ(TakeExport().nodeCount, 1);
}

TEST_F(ProfilerTest, ReportMergesOneCallReachedFromTwoPlacesAndIsWrittenAtGameEndOnly) {
  const std::string path = ::testing::TempDir() + "vorlane_profile_" + std::to_string(getpid()) + ".txt";
  // A leftover file would defeat the check below that nothing is written during the game.
  std::filesystem::remove(path);
  profiler_.Init(path.c_str(), 0);
  // A report path given to Init turns collecting on without a call to SetCollecting.
  EXPECT_TRUE(profiler_.Collecting());
  for (int frame = 0; frame < 2; ++frame) {
    Frame([&] {
      profiler_.BeginStep();
      for (int parent : {kSectionHandleStep, kSectionDrawRoom}) {
        profiler_.Push(kProfileSection, parent);
        profiler_.Push(kProfileSection, kSectionSpriteDraw);
        profiler_.Pop();
        profiler_.Pop();
      }
      profiler_.EndStep();
    });
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // interval 0: no report during the game
  // The second frame walks the same paths and adds no nodes. Sprite draw has two because a node
  // stands for a call path, not for a call.
  EXPECT_EQ(profiler_.Nodes().size(), 6u);       // root, step, two parents, sprite draw twice
  profiler_.Shutdown();
  EXPECT_EQ(debug_.Take(), "Dumping profile data to " + path);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 8), " (Win32)");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Frame Count:                   2");
  EXPECT_EQ(lines[3].rfind("Frame total ms:", 0), 0u);
  EXPECT_EQ(lines[7].rfind("CALL", 0), 0u);
  // The two sprite draw nodes must share one line, as the report sums by call whatever the parent.
  int spriteLines = 0;
  for (const std::string& line : lines) spriteLines += line.rfind("[SpriteDraw]", 0) == 0 ? 1 : 0;
  EXPECT_EQ(spriteLines, 1);
  std::filesystem::remove(path);
}

TEST_F(ProfilerTest, AReportThatCannotBeOpenedIsSkipped) {
  profiler_.Init("/nonexistent-folder/x/profile.txt", 0);
  Frame([] {});
  profiler_.Dump();
  // The failure is appended to the announcement already printed, giving one message.
  EXPECT_EQ(debug_.Take(), "Dumping profile data to /nonexistent-folder/x/profile.txt...FAILED to open file");
}

TEST(DebugEventLog, TheQueueHoldsAtMost4096LinesOf511Characters) {
  Debug_TakeEvents();
  const std::string longText(600, 'x');
  Debug_LogEvent(kDebugEventGameFlow, "%s", longText.c_str());
  // Starting at 1 leaves room for the long line: 1 + 4095 entries fill the queue exactly, and the
  // overflow flag is still clear.
  for (int i = 1; i < kDebugEventMax; ++i) Debug_LogEvent(kDebugEventMessages, "line %d", i);
  EXPECT_FALSE(Debug_EventsOverflowed());
  Debug_LogEvent(kDebugEventGraphics, "dropped");
  EXPECT_TRUE(Debug_EventsOverflowed());
  const std::vector<DebugEvent> events = Debug_TakeEvents();
  ASSERT_EQ(events.size(), static_cast<size_t>(kDebugEventMax));
  EXPECT_EQ(events[0].category, kDebugEventGameFlow);
  EXPECT_EQ(events[0].text.size(), 511u);
  // When the queue is full the newest event is lost and the oldest ones stay.
  EXPECT_EQ(events.back().text, "line 4095");
  // Taking the events also clears the overflow flag.
  EXPECT_FALSE(Debug_EventsOverflowed());
  EXPECT_TRUE(Debug_TakeEvents().empty());
}

}  // namespace
