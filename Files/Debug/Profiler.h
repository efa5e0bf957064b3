// Profiler: per-frame timing of built-ins, scripts and engine sections as a call tree. The
// debugger switches collecting on and off and fetches the data with each status request;
// -profiledump writes the same data as a text report at an interval and at game end.
//
// Owns: the node table (one node per distinct call path, node 0 the root), the call stack, the
// frame and step totals, the dump path and the code names of the report.
// Does not: decide when to collect (the debugger and -profiledump do) or time anything outside a
// measured frame: callers test g_ProfilerActive before Push and Pop, and while it is clear no
// clock is read.
// Threads: main thread only; no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IBuffer;

// Entry kinds of Push.
constexpr int32_t kProfileBuiltin = 0;
constexpr int32_t kProfileCode = 1;
constexpr int32_t kProfileSection = 6;

// Engine sections (kind kProfileSection).
enum ProfileSection : int32_t {
  kSectionHandleCollision = 0,
  kSectionCollisionInstance,
  kSectionComputeBoundingBox,
  kSectionPreciseCollision,
  kSectionHandleStep,
  kSectionHandleInstanceMovement,
  kSectionPhysicsWorldUpdate,
  kSectionUpdateActiveLists,
  kSectionHandleAlarm,
  kSectionHandleMouse,
  kSectionHandleOther,
  kSectionParticleSystemUpdateAll,
  kSectionDrawRoom,
  kSectionDrawTheRoom,
  kSectionGraphicsFlush,
  kSectionSpriteDraw,
  kSectionSpriteDrawSimple,
  kSectionSoundTick,
  kSectionProcessMessages,
  kSectionMainloopProcess,
  kSectionRoomSpeedSync,
  kSectionDoAStep,
  kSectionRoundTrip,
  kSectionProfileCode,
  kSectionTickDebugger,
  kSectionStartFrame,
  kSectionEndFrame,
  kSectionCount
};

// Set while this frame is measured; Push and Pop are called only while it is set.
extern bool g_ProfilerActive;
// The bookkeeping time of the previous measured frame, which the frame pacing leaves out.
extern int64_t g_ProfilerPreviousOverhead;

struct ProfileNode {
  uint32_t id;
  uint64_t calls;
  uint64_t total;      // µs
  int32_t firstChild;  // -1: none
  int32_t nextSibling;
  int32_t frameTime;   // µs in the current frame
};

class Profiler {
 public:
  // At the start of the main loop; a dump path switches collecting on and sends the report there
  // every intervalSeconds (0: only at game end). A path without a folder goes to the save area.
  void Init(const char* dumpPath, int32_t intervalSeconds);
  void BeginFrame();
  void EndFrame();
  void BeginStep();
  void EndStep();
  void Push(int32_t kind, int32_t index);
  void Pop();
  void SetCollecting(bool on);
  void SetPaused(bool on);
  // The debugger's profile block; then the data start afresh.
  void ExportToBuffer(IBuffer* buffer);
  // Writes the text report to the dump path.
  void Dump();
  // The final report at game end.
  void Shutdown();
  void Free();

  bool Initialised() const { return initialised_; }
  bool Collecting() const { return collecting_; }
  const std::vector<ProfileNode>& Nodes() const { return nodes_; }
  const std::string& DumpPath() const { return dumpPath_; }
  int64_t LastStep() const { return lastStep_; }

 private:
  struct StackItem {
    int32_t kind;
    int32_t index;
    int32_t node;
    int64_t start;
  };

  void ResetNodes();
  int32_t FindOrAddChild(uint32_t id);
  std::string EntryName(uint32_t id) const;

  int64_t overhead_ = 0;
  std::vector<StackItem> stack_;
  std::vector<ProfileNode> nodes_;
  bool initialised_ = false;
  bool collecting_ = false;
  bool paused_ = false;
  bool inFrame_ = false;
  bool dumpToFile_ = false;
  std::string dumpPath_;
  bool dumpInSaveArea_ = false;  // the path was a bare name placed in the save area
  int64_t lastDumpTime_ = 0;
  std::vector<std::string> codeNames_;
  bool codeNamesBuilt_ = false;
  int32_t dumpInterval_ = 0;
  int32_t frames_ = 0;
  int64_t frameStart_ = 0;
  uint64_t frameTotal_ = 0;
  uint64_t wallTotal_ = 0;
  int64_t stepStart_ = 0;
  uint64_t stepTotal_ = 0;
  int64_t lastStep_ = 0;
  int32_t currentNode_ = 0;
};

extern Profiler g_Profiler;

// Times one engine section for the scope while a frame is measured; nothing is read while it is
// not. The section is popped however the scope ends, so a script error thrown out of an event
// leaves the call tree balanced.
class ProfilerZone {
 public:
  explicit ProfilerZone(int32_t section) : on_(g_ProfilerActive) {
    if (on_) g_Profiler.Push(kProfileSection, section);
  }
  ~ProfilerZone() {
    if (on_ && g_ProfilerActive) g_Profiler.Pop();
  }
  ProfilerZone(const ProfilerZone&) = delete;
  ProfilerZone& operator=(const ProfilerZone&) = delete;

 private:
  bool on_;
};

// The name of an engine section, "" outside the table.
const char* Profiler_SectionName(int32_t section);
