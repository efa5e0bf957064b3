// Profiler: the call-tree profiler (see the header).
#include "Files/Debug/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Runner/Runner.h"
#include "Platform/Timing.h"

// Builds a call tree of timed entries and turns it into either a binary block for the debugger or
// a text report. BeginFrame decides whether a frame is measured and sets the shared
// g_ProfilerActive flag; until EndFrame, Push walks down the tree and Pop books the elapsed time
// and walks back up. The time Push spends on its own work gathers in overhead_ and is subtracted
// from the measured spans. Init must run first, since it creates the root node and installs the VM
// hooks, and Shutdown must come before Free, which drops the data and the path. An export empties
// the tree, while a dump leaves it growing.
bool g_ProfilerActive = false;
int64_t g_ProfilerPreviousOverhead = 0;
Profiler g_Profiler;

namespace {

constexpr size_t kProfileInitialNodes = 128;
constexpr size_t kProfileInitialStack = 10;
constexpr uint32_t kProfileIndexMask = 0x0FFFFFFFu;
constexpr int kProfileKindShift = 28;
constexpr uint32_t kProfileExportKindScale = 100000;
constexpr size_t kProfileReportLineMax = 1022;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr double kMillisecondsPerMicrosecond = 0.001;
// This system's platform code in the report's first line.
constexpr int32_t kProfilePlatformCode = 0;

// Indexed by ProfileSection, so the order must match the enum exactly. A section added to the enum
// without a name here would leave a null pointer that EntryName then appends to a string.
const char* const kSectionNames[kSectionCount] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

const char* const kPlatformNames[] = {"Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux",
                                      "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS", "PSVita",
                                      "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP"};

// Packs the kind into the top 4 bits and the index into the low 28: kind 6 with index 21 gives
// 0x60000015. EntryName and ExportToBuffer unpack it with the same shift and mask.
uint32_t Profile_Id(int32_t kind, int32_t index) {
  return (static_cast<uint32_t>(kind) << kProfileKindShift) | (static_cast<uint32_t>(index) & kProfileIndexMask);
}

void Profile_HookPush(int32_t kind, int32_t index) {
  if (g_ProfilerActive) g_Profiler.Push(kind, index);
}
void Profile_HookPop() {
  if (g_ProfilerActive) g_Profiler.Pop();
}

// One report line: at most kProfileReportLineMax characters, then a line feed.
void Profile_Line(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf cuts overlong text and keeps room for the terminator, so the line feed, written
// separately, survives truncation.
void Profile_Line(FILE* file, const char* format, ...) {
  char line[kProfileReportLineMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, file);
  std::fputc('\n', file);
}

}  // namespace

const char* Profiler_SectionName(int32_t section) {
  return section >= 0 && section < kSectionCount ? kSectionNames[section] : "";
}

// Node 0 must exist before any Push, because the search for a child starts at
// nodes_[currentNode_]. The stack is emptied too, as its items hold indices into the table just
// cleared.
void Profiler::ResetNodes() {
  nodes_.clear();
  nodes_.reserve(kProfileInitialNodes);
  nodes_.push_back(ProfileNode{0, 0, 0, -1, -1, 0});
  stack_.clear();
  currentNode_ = 0;
}

void Profiler::Init(const char* dumpPath, int32_t intervalSeconds) {
  initialised_ = true;
  dumpToFile_ = dumpPath != nullptr && dumpPath[0] != '\0';
  collecting_ = paused_ = inFrame_ = false;
  overhead_ = 0;
  lastDumpTime_ = 0;
  frames_ = 0;
  frameStart_ = 0;
  frameTotal_ = wallTotal_ = stepTotal_ = 0;
  stepStart_ = lastStep_ = 0;
  dumpInterval_ = intervalSeconds;
  codeNames_.clear();
  codeNamesBuilt_ = false;
  stack_.reserve(kProfileInitialStack);
  ResetNodes();
  g_ProfilerActive = false;
  g_ProfilerPreviousOverhead = 0;
  dumpPath_.clear();
  dumpInSaveArea_ = false;
  if (dumpToFile_) {
    collecting_ = true;
    const std::string given = dumpPath;
    // A bare name such as "prof.txt" goes to the save area; "out/prof.txt" contains a separator
    // and is used as given.
    if (given.find_first_of("/\\") == std::string::npos) {
      dumpPath_ = LoadSave_SavePathOf(dumpPath);
      dumpInSaveArea_ = true;
    } else {
      dumpPath_ = given;
    }
  }
  g_VM.debug.profilerPush = Profile_HookPush;
  g_VM.debug.profilerPop = Profile_HookPop;
}

void Profiler::BeginFrame() {
  if (!collecting_ || paused_) {
    g_ProfilerActive = false;
    // Zero marks that no measured frame came before, so the unmeasured gap is not added to
    // wallTotal_ when collecting resumes.
    frameStart_ = 0;
    return;
  }
  g_ProfilerActive = true;
  inFrame_ = true;
  g_ProfilerPreviousOverhead = overhead_;
  overhead_ = 0;
  // Entries left open by a frame that ended early or was switched off midway are dropped here, so
  // each measured frame starts at the root.
  stack_.clear();
  currentNode_ = 0;
  const int64_t t = Timing_Time();
  // Wall time runs from one frame start to the next, so unlike frameTotal_ it includes whatever
  // happens between EndFrame and BeginFrame.
  if (frameStart_ != 0) wallTotal_ += static_cast<uint64_t>(t - frameStart_);
  frameStart_ = t;
}

void Profiler::EndFrame() {
  inFrame_ = false;
  if (!g_ProfilerActive) return;
  ++frames_;
  const int64_t t = Timing_Time();
  frameTotal_ += static_cast<uint64_t>(t - overhead_ - frameStart_);
  if (!dumpToFile_ || dumpInterval_ <= 0) return;
  // The first measured frame only sets the baseline. With an interval of 5, a report follows at
  // the first frame end more than 5,000,000 µs later.
  if (lastDumpTime_ == 0) {
    lastDumpTime_ = t;
  } else if (t - lastDumpTime_ > static_cast<int64_t>(dumpInterval_) * kMicrosecondsPerSecond) {
    Dump();
    lastDumpTime_ = t;
  }
}

// Children form a linked list in order of first call, and a new one is appended at the tail. Links
// are indices rather than pointers, so they stay valid when the table is reallocated.
int32_t Profiler::FindOrAddChild(uint32_t id) {
  int32_t last = -1;
  for (int32_t child = nodes_[currentNode_].firstChild; child >= 0; child = nodes_[child].nextSibling) {
    if (nodes_[child].id == id) return child;
    last = child;
  }
  // The table doubles one node early, as the debugger's export counts on its capacity rule.
  if (nodes_.size() + 1 >= nodes_.capacity()) nodes_.reserve(nodes_.capacity() * 2);
  const int32_t added = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(ProfileNode{id, 0, 0, -1, -1, 0});
  if (last < 0) nodes_[currentNode_].firstChild = added;
  else nodes_[last].nextSibling = added;
  return added;
}

void Profiler::Push(int32_t kind, int32_t index) {
  if (nodes_.empty()) return;  // not started
  const int64_t t0 = Timing_Time();
  const int32_t node = FindOrAddChild(Profile_Id(kind, index));
  currentNode_ = node;
  stack_.push_back(StackItem{kind, index, node, 0});
  const int64_t t1 = Timing_Time();
  overhead_ += t1 - t0;
  // Storing the start minus the overhead so far lets Pop remove only overhead added later. With t1
  // = 1000 and overhead_ = 5 the start is 995; if nested pushes cost 3 more and Pop reads 1100,
  // the result is 1100 - 8 - 995 = 97 µs.
  stack_.back().start = t1 - overhead_;
}

void Profiler::Pop() {
  const int64_t t = Timing_Time();
  // A Pop whose Push came before the frame was measured finds an empty stack and is ignored.
  if (stack_.empty()) return;
  const StackItem item = stack_.back();
  stack_.pop_back();
  const uint32_t elapsed = static_cast<uint32_t>((t - overhead_) - item.start);
  ProfileNode& node = nodes_[item.node];
  ++node.calls;
  // The total includes time spent in nested entries, so a parent's figure already contains its
  // children's.
  node.total += elapsed;
  node.frameTime += static_cast<int32_t>(elapsed);
  currentNode_ = stack_.empty() ? 0 : stack_.back().node;
}

void Profiler::BeginStep() {
  // Taken before the Push, with the same overhead correction as an entry's start, so EndStep's
  // subtraction also removes the cost of that Push.
  stepStart_ = Timing_Time() - overhead_;
  lastStep_ = 0;
  Push(kProfileSection, kSectionDoAStep);
}

void Profiler::EndStep() {
  Pop();
  const int64_t e = Timing_Time() - (overhead_ + stepStart_);
  stepTotal_ += static_cast<uint64_t>(e);
  lastStep_ = e;
}

// Switching off takes effect at once, even inside a frame, which EndFrame then does not count.
// Switching on waits for the next BeginFrame.
void Profiler::SetCollecting(bool on) {
  collecting_ = on;
  if (!on) g_ProfilerActive = false;
}

void Profiler::SetPaused(bool on) {
  paused_ = on;
  if (on) g_ProfilerActive = false;
}

void Profiler::ExportToBuffer(IBuffer* buffer) {
  if (buffer == nullptr) return;
  // Inside a frame the reset below would invalidate the node indices on the stack, so the debugger
  // gets a lone 0 as the frame count and the data are kept.
  if (inFrame_ || frames_ == 0) {
    buffer->WriteNumber(eBuffer_S32, 0);
    return;
  }
  buffer->WriteNumber(eBuffer_S32, frames_);
  buffer->WriteNumber(eBuffer_F32, static_cast<double>(frameTotal_) / 1000.0);
  buffer->WriteNumber(eBuffer_F32, static_cast<double>(stepTotal_) / 1000.0);
  buffer->WriteNumber(eBuffer_F32, static_cast<double>(wallTotal_) / 1000.0);
  buffer->WriteNumber(eBuffer_S32, static_cast<int32_t>(nodes_.size()));
  // A table holding only the root is announced by its count of 1, but no node records follow.
  if (nodes_.size() >= 2) {
    for (const ProfileNode& node : nodes_) {
      // The id is repacked in decimal form: kind 6 with index 21 becomes 600021.
      buffer->WriteNumber(eBuffer_U32, (node.id >> kProfileKindShift) * kProfileExportKindScale + (node.id & kProfileIndexMask));
      buffer->WriteNumber(eBuffer_U32, static_cast<uint32_t>(node.calls));
      buffer->WriteNumber(eBuffer_U32, static_cast<uint32_t>(node.total));
      buffer->WriteNumber(eBuffer_S32, node.firstChild);
      buffer->WriteNumber(eBuffer_S32, node.nextSibling);
    }
  }
  buffer->WriteNumber(eBuffer_U32, 0);
  frames_ = 0;
  frameTotal_ = stepTotal_ = wallTotal_ = 0;
  ResetNodes();
}

// Sections appear in brackets, as in "[DoAStep]", which sets them apart from scripts and
// built-ins. An id that cannot be resolved still gets a row, as "<?>".
std::string Profiler::EntryName(uint32_t id) const {
  const int32_t kind = static_cast<int32_t>(id >> kProfileKindShift);
  const int32_t index = static_cast<int32_t>(id & kProfileIndexMask);
  if (kind == kProfileSection && index < kSectionCount) return std::string("[") + kSectionNames[index] + "]";
  if (kind == kProfileCode && index < static_cast<int32_t>(codeNames_.size()) && !codeNames_[index].empty())
    return codeNames_[index];
  if (kind == kProfileBuiltin) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(index);
    const char* name = entry != nullptr ? FunctionRecord_GetName(entry) : nullptr;
    if (name != nullptr && name[0] != '\0') return name;
  }
  return "<?>";
}

void Profiler::Dump() {
  // A fresh save area has no folder yet; the report is written there as any save file is. A path
  // the user named is opened as it is.
  if (dumpInSaveArea_) EnsureFolderForFile(dumpPath_.c_str());
  FILE* file = LoadSave_OpenFileUtf8(dumpPath_.c_str(), "w");
  g_DebugConsole->Output("Dumping profile data to %s", dumpPath_.c_str());
  if (file == nullptr) {
    g_DebugConsole->Output("...FAILED to open file");
    return;
  }
  // The names are gathered once, at the first report, and reused until Init or Free clears them.
  // Negative indices are skipped because the index is used as a subscript.
  if (!codeNamesBuilt_) {
    codeNamesBuilt_ = true;
    for (const CCode* code = g_CodeList; code != nullptr; code = code->next) {
      if (code->index < 0) continue;
      if (static_cast<size_t>(code->index) >= codeNames_.size()) codeNames_.resize(static_cast<size_t>(code->index) + 1);
      codeNames_[code->index] = code->name != nullptr ? code->name : "";
    }
  }
  // One line per call whatever path reached it, largest total first.
  struct Merged {
    uint32_t id;
    uint64_t calls;
    uint64_t total;
  };
  std::vector<Merged> merged;
  std::unordered_map<uint32_t, size_t> byId;
  // Starts at 1 to leave out the root, whose id 0 equals that of built-in 0.
  for (size_t i = 1; i < nodes_.size(); ++i) {
    const ProfileNode& node = nodes_[i];
    // The map stores the position the entry is about to take in merged. A built-in reached by two
    // paths with 3 calls of 300 µs in total and 1 call of 100 µs ends as one row of 4 calls and
    // 400 µs.
    auto [it, added] = byId.emplace(node.id, merged.size());
    if (added) merged.push_back(Merged{node.id, node.calls, node.total});
    else merged[it->second].calls += node.calls, merged[it->second].total += node.total;
  }
  std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.total > b.total; });

  // Averages of a report written before any frame was measured read 0 rather than dividing by it.
  const double frames = frames_ > 0 ? frames_ : 1.0;
  const double frameMs = static_cast<double>(frameTotal_) * kMillisecondsPerMicrosecond;
  const double stepMs = static_cast<double>(stepTotal_) * kMillisecondsPerMicrosecond;
  const size_t platformCount = std::size(kPlatformNames);
  const char* platform =
      kProfilePlatformCode >= 0 && static_cast<size_t>(kProfilePlatformCode) < platformCount ? kPlatformNames[kProfilePlatformCode] : "?";
  Profile_Line(file, "%s (%s)\n", g_RunnerGamePath.c_str(), platform);
  Profile_Line(file, "%-30s %d", "Frame Count:", frames_);
  Profile_Line(file, "%-30s %d", "Frame total ms:", static_cast<int32_t>(frameMs));
  Profile_Line(file, "%-30s %.2f", "Average frame time(ms):", frameMs / frames);
  Profile_Line(file, "%-30s %.2f", "Average step time(ms):", stepMs / frames);
  Profile_Line(file, "%s", "");
  Profile_Line(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
  for (const Merged& m : merged) {
    const double total = static_cast<double>(m.total);
    const double calls = m.calls > 0 ? static_cast<double>(m.calls) : 1.0;
    // For 4000 µs in 8 calls over 2 frames the row reads 2.000 ms per frame, 0.500 ms per call and
    // 4.000 calls per frame.
    Profile_Line(file, "%-50s %-12.3f %-12.3f %.3f", EntryName(m.id).c_str(),
                 static_cast<double>(static_cast<float>(total / frames * kMillisecondsPerMicrosecond)),
                 static_cast<double>(static_cast<float>(total / calls * kMillisecondsPerMicrosecond)),
                 static_cast<double>(static_cast<float>(static_cast<double>(m.calls) / frames)));
  }
  std::fclose(file);
}

void Profiler::Shutdown() {
  if (initialised_ && dumpToFile_ && !dumpPath_.empty()) Dump();
}

void Profiler::Free() {
  if (!initialised_) return;
  initialised_ = false;
  collecting_ = false;
  g_ProfilerActive = false;
  // Swapping with an empty vector gives the memory back, which clear() would not. Push then sees
  // an empty table and returns.
  std::vector<StackItem>().swap(stack_);
  std::vector<ProfileNode>().swap(nodes_);
  std::vector<std::string>().swap(codeNames_);
  codeNamesBuilt_ = false;
  dumpPath_.clear();
  g_VM.debug.profilerPush = nullptr;
  g_VM.debug.profilerPop = nullptr;
}
