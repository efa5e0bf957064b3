// The refusal sweep of the whole built-in table: every registered built-in is either called here
// (a row of a family below, or a hand-written row of the call sweep beside this file) or named in
// the list of built-ins left out, with its reason. A test reads the registry of a started game and
// fails on a name that is neither.
//
// A family shares one game start (a forked child) between its rows. Its set-up statements run
// once, unrefused; then each row's call has each of its allocations refused in turn, its arguments
// made before the refusal is armed. After each refusal:
//   - the call fails with the report a script sees ("Memory allocation failed", caught as compiled
//     code catches a script error, or shown from the queue), or copes; no C++ exception leaves it;
//   - the heap check holds through a full collection;
//   - the collector's root stack is as the call found it (a root pushed and not popped pins what
//     it names for the rest of the game);
//   - the same call, unrefused, succeeds (no script error).
// A call that makes no allocation costs one go. The families marked so run each refused call while
// an old cycle records (the heap check makes old cycles mark in small steps that span frames, as
// an incremental old cycle does in a long game), so the collector's own growth meets the refusal
// too; the cycle then finishes and the heap check walks it.
//
// A row is one statement of a small call language: `name(arg, ...)`, or `var = name(arg, ...)`
// to keep the answer in the game's globals (where the collector sees it) for later rows; an
// argument is a number, a 'text', true or false, undefined, $var, a built-in's bare name (the
// built-in as a callback), or a nested call (made unrefused, with the arguments).
// A row whose go leaves what its next go cannot meet (an open file, a pushed target, a connected
// socket) undoes it: `call ; then undo ; undo ...` runs the statements after `then` unrefused after
// every go, refused or not. After a go that succeeded each undo must succeed too; after one that
// failed an undo may find nothing to undo (it closes a handle the refused go never made), so its
// script error is no failure then. A C++ exception leaving an undo always is.
// Set-up and undo statements may also be `frame`: one frame of the game runs (a room change takes
// effect, queued events are handed out). Every family starts with $quiet (an object with no events)
// and $port and $rawport (two ports free on the machine, for servers of the rows' own).
// VORLANE_SWEEP_TIMES=1 prints each family's and row's time; VORLANE_SWEEP_KEEP=1 keeps its folder;
// VORLANE_SWEEP_ROW=text sweeps only the rows that hold the text, VORLANE_SWEEP_RANGE=first-last
// only the rows of those places (from 0).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "HeldValue.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Event.h"
#include "Files/Object/Event_Context.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner.h"
#include "Platform/MemoryManager.h"
#include "Win32/VorlaneM.h"
#include "refusals/RefusalSweepKit.h"
#include "tools/datawin/DataWinBuilder.h"
#include "tools/fontfile/FontFileWriter.h"

namespace registry_sweep {
namespace {

namespace fs = std::filesystem;

constexpr int kFamilySeconds = 240;     // a family's child still running then is stopped as hung
constexpr int64_t kMostRefusals = 3000;  // a call making more allocations than this is a fault
constexpr int kMostFailures = 12;       // a row's failures shown before it stops
constexpr const char* kReportText = "Memory allocation failed";
constexpr int kStartFrames = 2;
constexpr uint32_t kFontGlyphs = 17;
constexpr int kBallastStructs = 20000;  // live structs kept while an old cycle's rows run

// ---- The table ------------------------------------------------------------------------------------

struct Family {
  const char* name;
  bool oldCycle;                   // each refused call meets an old cycle that is recording
  std::vector<const char*> setUp;  // unrefused, once
  std::vector<const char*> rows;   // each swept
  // Set: the rows run inside the draw event of the object of this name, as its code calls them.
  const char* drawEventOf = nullptr;
};

// clang-format off
const std::vector<Family> kFamilies = {
#include "refusals/RegistrySweepRows.inc"
#include "refusals/RegistrySweepFamilyRows.inc"
#include "refusals/RegistrySweepRows_instances.inc"
#include "refusals/RegistrySweepRows_media.inc"
#include "refusals/RegistrySweepRows_gfx.inc"
#include "refusals/RegistrySweepRows_shader.inc"
#include "refusals/RegistrySweepRows_device.inc"
#include "refusals/RegistrySweepRows_fx.inc"
#include "refusals/RegistrySweepRows_rest.inc"
#include "refusals/RegistrySweepRows_last.inc"
};
// clang-format on

// Built-ins called by the hand-written rows of the call sweep (RefusalSweepTest.cpp) inside the
// statements it sweeps.
const char* const kHandRowCalls =
#include "refusals/RegistrySweepHandRows.inc"
    ;

// Built-ins left out, each with its reason.
struct LeftOut {
  const char* name;
  const char* reason;
};
const std::vector<LeftOut> kLeftOut = {
#include "refusals/RegistrySweepLeftOut.inc"
};

// ---- Script calls -----------------------------------------------------------------------------------

using V = HeldValue;
V Num(double d) {
  V v;
  RValue_InitReal(&v.r, d);
  return v;
}
V Str(const std::string& text) {
  V v;
  RValue_InitStringCopy(&v.r, text.c_str());
  return v;
}

V CallArgs(const std::string& name, std::vector<V>& args) { return refusal_sweep_kit::CallBuiltIn(name.c_str(), args); }
V Call1(const char* name, V a) {
  std::vector<V> args;
  args.push_back(std::move(a));
  return CallArgs(name, args);
}
V Call2(const char* name, V a, V b) {
  std::vector<V> args;
  args.push_back(std::move(a));
  args.push_back(std::move(b));
  return CallArgs(name, args);
}
std::string GlobalName(const std::string& var) { return "regsweep_" + var; }
void Keep(const std::string& var, V value) { Call2("variable_global_set", Str(GlobalName(var)), std::move(value)); }
V Kept(const std::string& var) { return Call1("variable_global_get", Str(GlobalName(var))); }

// ---- The call language ------------------------------------------------------------------------------

struct Statement {
  std::string keep;  // the variable the answer goes to, or empty
  std::string name;
  std::vector<V> args;
};

class Parser {
 public:
  explicit Parser(std::string text) : text_(std::move(text)) {}
  // The statement with its arguments made (nested calls run now); throws what a call throws.
  Statement Parse() {
    Statement s;
    Skip();
    const size_t start = at_;
    std::string first = Word();
    Skip();
    if (Peek() == '=') {
      ++at_;
      s.keep = first;
      Skip();
      first = Word();
    }
    if (first.empty()) Bad(start);
    s.name = first;
    s.args = Args();
    Skip();
    if (at_ != text_.size()) Bad(at_);
    return s;
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void Skip() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  [[noreturn]] void Bad(size_t where) const {
    Error_Show("the sweep cannot read \"%s\" at %zu", text_.c_str(), where);
    abort();
  }
  std::string Word() {
    const size_t start = at_;
    // A leading '$' is part of a called name ($PRINT, compiled code's own); as an argument it names a kept value.
    while (at_ < text_.size() && (isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' || text_[at_] == '@' ||
                                  (text_[at_] == '$' && at_ == start)))
      ++at_;
    return text_.substr(start, at_ - start);
  }
  std::vector<V> Args() {
    std::vector<V> args;
    Skip();
    if (Peek() != '(') Bad(at_);
    ++at_;
    Skip();
    if (Peek() == ')') {
      ++at_;
      return args;
    }
    for (;;) {
      args.push_back(Value());
      Skip();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == ')') {
        ++at_;
        return args;
      }
      Bad(at_);
    }
  }
  V Value() {
    Skip();
    const char c = Peek();
    if (c == '\'') {
      const size_t end = text_.find('\'', at_ + 1);
      if (end == std::string::npos) Bad(at_);
      V v = Str(text_.substr(at_ + 1, end - at_ - 1));
      at_ = end + 1;
      return v;
    }
    if (c == '$') {
      ++at_;
      return Kept(Word());
    }
    if (c == '-' || c == '.' || isdigit(static_cast<unsigned char>(c))) {
      size_t used = 0;
      const double d = std::stod(text_.substr(at_), &used);
      at_ += used;
      return Num(d);
    }
    if (text_.compare(at_, 9, "undefined") == 0) {
      at_ += 9;
      return V();
    }
    const std::string name = Word();
    if (name.empty()) Bad(at_);
    if (name == "true" || name == "false") {
      V v;
      RValue_InitBool(&v.r, name == "true" ? 1 : 0);
      return v;
    }
    Skip();
    // A bare name is the built-in itself, as a script hands one to a call that calls it back.
    if (Peek() != '(') {
      const int32_t index = Function_FindBuiltIn(name.c_str());
      if (index < 0) Bad(at_);
      return Num(index);
    }
    std::vector<V> args = Args();
    return CallArgs(name, args);
  }
  const std::string text_;
  size_t at_ = 0;
};

// ---- One go of a call -------------------------------------------------------------------------------

using refusal_sweep_kit::Door;
using refusal_sweep_kit::Go;

int g_failures = 0;
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "SWEEP FAIL %s\n", text);
  fflush(stderr);
  ++g_failures;
}

// gc_collect only asks: the collection runs at the collector's next step, as at a frame's end.
void Collect() {
  Door([] { Call1("gc_collect", V()); });
  GC_Collect(-1);
}

// An old cycle started and left recording: its first step ends after the heap check's few clock
// reads, long before it has marked the game. A cycle a frame's step left marking (a young one) is
// finished first: the step would only carry it on, and the call would meet no old cycle at all.
void StartOldCycle() {
  const int32_t frame = static_cast<int32_t>(Run_FrameCount);
  if (g_GCState == GC_STATE_MARKING) GC_CollectStep(kGCOldestGeneration, frame, true);
  GC_CollectStep(kGCOldestGeneration, frame, false);
  if (g_GCState != GC_STATE_MARKING) Fail("the old cycle ended in its first step: the row's call met none recording");
}

// The collected object behind a value (a struct or method, an array's holder), or null.
QnObjectBase* HeldObject(const RValue& v) {
  if (RValue_Kind(&v) == VALUE_OBJECT) return v.pObj;
  if (RValue_Kind(&v) == VALUE_ARRAY && v.pRefArray != nullptr) return v.pRefArray->owner;
  return nullptr;
}

// The row's call, its arguments made unrefused, then with `refused` allocations made before the
// refusal (negative: none). `came` says whether the refusal was met.
Go Swept(const char* row, int64_t refused, bool oldCycle, bool* came) {
  Statement s;
  Go made = Door([&] {
    Parser parser(row);
    s = parser.Parse();
  });
  if (made.thrown || made.escaped) {
    made.message = "its arguments failed: " + made.message;
    *came = false;
    return made;
  }
  // Everything the call is handed is made before the refusal is armed: only the built-in's own
  // allocations (and the door's) are counted.
  const int32_t index = Function_FindBuiltIn(s.name.c_str());
  std::vector<RValue*> pointers;
  for (V& a : s.args) pointers.push_back(&a.r);
  QnObjectBase* self = CurrentRoom != nullptr ? CurrentRoom->activeFirst : nullptr;
  V answer;
  if (index < 0) {
    Go missing;
    missing.escaped = true;
    missing.message = "no built-in is named " + s.name;
    *came = false;
    return missing;
  }
  // A script's arguments are on its stack, which the collector sees; these are only in the sweep's
  // hands, and the collection that opens an old cycle would free a new struct or array among them.
  for (V& a : s.args) GC_HoldRoot(HeldObject(a.r));
  if (oldCycle) StartOldCycle();
  QnObjectBase* const rootBefore = GC_TopRoot();
  MemoryManager_RefuseOnThisThreadAfter(refused);
  Go go = Door([&] {
    Function_CallByIndex(self, self, answer.r, static_cast<int>(pointers.size()), index, pointers.data());
  });
  // Taken off again once seen, so that one left root fails only its own go.
  while (GC_TopRoot() != rootBefore && GC_TopRoot() != nullptr) {
    go.rootLeft = true;
    GC_PopRoots(1);
  }
  *came = refused >= 0 && !MemoryManager_RefusalPending();
  MemoryManager_RefuseOnThisThreadAfter(-1);
  for (V& a : s.args) GC_ReleaseRoot(HeldObject(a.r));
  Error_ShowQueued();
  if (!go.thrown && !go.escaped && !s.keep.empty()) {
    Go kept = Door([&] { Keep(s.keep, std::move(answer)); });
    if (kept.thrown || kept.escaped) go = kept;
  }
  return go;
}

// A set-up or undo statement, unrefused: a call, or `frame`.
Go Plain(const std::string& line) {
  if (line == "frame") {
    return Door([] { refusal_sweep_kit::RunFrame(); });
  }
  bool came = false;
  return Swept(line.c_str(), -1, false, &came);
}

// A row split into its swept call and the undo statements after ` ; then `.
struct Row {
  std::string call;
  std::vector<std::string> undo;
};
Row SplitRow(const std::string& text) {
  Row row;
  const std::string mark = " ; then ";
  const size_t at = text.find(mark);
  row.call = text.substr(0, at);
  if (at == std::string::npos) return row;
  std::string rest = text.substr(at + mark.size());
  for (size_t from = 0;;) {
    const size_t next = rest.find(" ; ", from);
    row.undo.push_back(rest.substr(from, next == std::string::npos ? std::string::npos : next - from));
    if (next == std::string::npos) break;
    from = next + 3;
  }
  return row;
}

// After a go that failed, an undo may find nothing to undo; after one that succeeded it must succeed.
void Undo(const Row& row, const char* text, const Go& after) {
  for (const std::string& line : row.undo) {
    Go go = Plain(line);
    if (go.escaped) Fail("%s: its undo %s let a C++ exception out: %s", text, line.c_str(), go.message.c_str());
    if (go.thrown && !after.thrown && !after.escaped)
      Fail("%s: its undo %s fails after the call succeeded: %s", text, line.c_str(), go.message.c_str());
  }
}

void SweepRow(const Family& family, const char* text) {
  // Named before it runs: a crash shows which row it was.
  fprintf(stderr, "SWEEP START %s\n", text);
  fflush(stderr);
  const Row split = SplitRow(text);
  const char* row = split.call.c_str();
  bool came = false;
  const auto started = std::chrono::steady_clock::now();
  Go plain = Swept(row, -1, false, &came);
  Undo(split, text, plain);
  if (plain.thrown || plain.escaped) {
    Fail("%s: fails unrefused: %s", row, plain.message.c_str());
    return;
  }
  if (plain.rootLeft) Fail("%s: leaves a root on the collector's stack unrefused", row);
  const int failuresAtStart = g_failures;
  int64_t refused = 0;
  for (; refused < kMostRefusals; ++refused) {
    const uint64_t failuresBefore = MemoryManager_FailureCount();
    Error_ClearLast();
    Go go = Swept(row, refused, family.oldCycle, &came);
    if (!came) {
      Undo(split, text, go);
      break;
    }
    if (go.escaped) Fail("%s: allocation %lld refused: a C++ exception left the call: %s", row,
                         static_cast<long long>(refused), go.message.c_str());
    if (go.rootLeft)
      Fail("%s: allocation %lld refused: a root the call pushed was left on the collector's stack", row,
           static_cast<long long>(refused));
    if (!go.thrown && !go.escaped && MemoryManager_FailureCount() != failuresBefore &&
        Error_LastMessage().find(kReportText) == std::string::npos) {
      // A call may cope with a refusal, but not in silence: it answered as if nothing was refused.
      Fail("%s: allocation %lld refused: the call went on with neither a script error nor the report", row,
           static_cast<long long>(refused));
    }
    if (go.thrown) {
      if (MemoryManager_FailureCount() == failuresBefore) {
        Fail("%s: allocation %lld refused: no report of the refusal", row, static_cast<long long>(refused));
      } else if (go.message.find(kReportText) == std::string::npos &&
                 Error_LastMessage().find(kReportText) == std::string::npos) {
        Fail("%s: allocation %lld refused: the call failed without the report (it said \"%s\")", row,
             static_cast<long long>(refused), go.message.c_str());
      }
    }
    Undo(split, text, go);  // after the checks, which read the go's own report
    Collect();  // finishes an old cycle the row started, and the heap check walks the heap
    Go again = Swept(row, -1, false, &came);
    Undo(split, text, again);
    if (again.thrown || again.escaped)
      Fail("%s: allocation %lld refused: the same call fails afterwards: %s", row, static_cast<long long>(refused),
           again.message.c_str());
    if (g_failures - failuresAtStart > kMostFailures) {
      Fail("stopped after %lld refusal points of %s", static_cast<long long>(refused + 1), row);
      return;
    }
  }
  if (refused >= kMostRefusals) Fail("%s: made more than %lld allocations", row, static_cast<long long>(kMostRefusals));
  if (getenv("VORLANE_SWEEP_TIMES") != nullptr) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fprintf(stderr, "SWEEP ROW %-60s %5lld points %7.3f s\n", row, static_cast<long long>(refused), seconds);
  }
}

// The game's data file with two empty rooms; a picture and a font file beside it.
void StartGame(const fs::path& folder) {
  // Off screen whatever the developer's desktop: a dialog row then answers at once, unanswered.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  if (!refusal_sweep_kit::StartGame(folder, kStartFrames)) {
    Fail("the game did not start");
    _exit(1);
  }
  Door([] {
    std::vector<V> args;
    args.push_back(Num(4));
    args.push_back(Num(4));
    V surface = CallArgs("surface_create", args);
    Call2("surface_save", Num(RValue_ToReal(&surface.r)), Str("pic.png"));
    Call1("surface_free", std::move(surface));
  });
}

void EndGame() {
  Run_MainLoopRunning = false;
  WinMain_EndRun();
#if defined(__SANITIZE_ADDRESS__)
  // The child leaves by _exit, where the leak check would not run: a copy a refused call dropped
  // is found here, once the game has ended and freed what it holds.
  if (__lsan_do_recoverable_leak_check() != 0) Fail("the family's calls left memory that nothing holds");
#endif
  fflush(stderr);
  fflush(stdout);
  _exit(g_failures == 0 ? 0 : 1);
}

// TCP ports no socket holds now, each the one the system hands a socket bound to port 0; the
// sockets stay bound until all are found, so the ports differ.
std::vector<int> FreePorts(int count) {
  std::vector<int> fds, ports;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    if (fd >= 0) fds.push_back(fd);
    ports.push_back(port);
  }
  for (const int fd : fds) close(fd);
  return ports;
}

void Child_Family(const Family& family, const fs::path& folder) {
  StartGame(folder);
  // An object with no events of its own, for the rows that make instances: $quiet.
  Door([] { Keep("quiet", Num(datawin::kObjObstacleParent)); });
  // Two ports free on this machine for the rows' own servers: $port and $rawport (another sweep
  // running beside this one may hold any fixed port).
  Door([] {
    const std::vector<int> ports = FreePorts(2);
    Keep("port", Num(ports[0]));
    Keep("rawport", Num(ports[1]));
  });
  // Enough live structs that an old cycle's first step (a few clock reads under the heap check)
  // cannot mark them all: the cycle is still recording when the row's call runs.
  if (family.oldCycle) {
    std::string ballast = "[";
    for (int i = 0; i < kBallastStructs; ++i) ballast += "{\"a\":[1],\"b\":{}},";
    ballast += "{}]";
    Door([&] { Keep("ballast", Call1("json_parse", Str(ballast))); });
  }
  for (const char* line : family.setUp) {
    Go go = Plain(line);
    if (go.thrown || go.escaped) {
      Fail("set-up %s failed: %s", line, go.message.c_str());
      EndGame();
    }
  }
  std::optional<EventContextScope> inDraw;
  if (family.drawEventOf != nullptr) {
    double object = -1;
    Door([&] {
      V index = Call1("asset_get_index", Str(family.drawEventOf));
      object = RValue_ToReal(&index.r);
    });
    inDraw.emplace(kEventDraw, 0, static_cast<int32_t>(object));
  }
  // VORLANE_SWEEP_ROW=text sweeps only the rows that hold the text.
  // VORLANE_SWEEP_RANGE=first-last sweeps only the rows of those places (from 0).
  const char* only = getenv("VORLANE_SWEEP_ROW");
  const char* range = getenv("VORLANE_SWEEP_RANGE");
  size_t first = 0, last = family.rows.size();
  if (range != nullptr) sscanf(range, "%zu-%zu", &first, &last);
  for (size_t i = first; i < family.rows.size() && i <= last; ++i) {
    const char* row = family.rows[i];
    if (only == nullptr || strstr(row, only) != nullptr) SweepRow(family, row);
  }
  EndGame();
}

// The registry of a started game: every name, and those the sweep does not reach.
void Child_Registry(const fs::path& folder) {
  StartGame(folder);
  std::set<std::string> reached, leftOut;
  for (const Family& family : kFamilies) {
    for (const char* row : family.rows) {
      std::string text = row;
      const size_t eq = text.find('=');
      const size_t open = text.find('(');
      std::string name = text.substr(0, open);
      if (eq != std::string::npos && eq < open) name = text.substr(eq + 1, open - eq - 1);
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      reached.insert(name);
    }
  }
  std::istringstream hand(kHandRowCalls);
  for (std::string name; hand >> name;) reached.insert(name);
  for (const LeftOut& out : kLeftOut) {
    if (out.reason == nullptr || out.reason[0] == '\0') Fail("%s is left out without a reason", out.name);
    // Every built-in a test game can call has its row; "to do" is no reason to leave one out.
    if (out.reason != nullptr && strncmp(out.reason, "PENDING", 7) == 0) Fail("%s is left out as still to do", out.name);
    if (!leftOut.insert(out.name).second) Fail("%s is left out twice", out.name);
    if (reached.count(out.name) != 0) Fail("%s is both swept and left out", out.name);
  }
  std::set<std::string> registered;
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const BuiltinFunctionEntry* entry = Function_GetEntry(i);
    if (entry == nullptr || entry->name == nullptr) continue;
    registered.insert(entry->name);
    if (getenv("VORLANE_SWEEP_LIST") != nullptr)
      fprintf(stderr, "SWEEP NAME %s %d %d\n", entry->name, entry->argCount, entry->function == Function_NotAvailable ? 1 : 0);
    // A name whose family is not built says so once and allocates nothing.
    if (entry->function == Function_NotAvailable) continue;
    if (reached.count(entry->name) == 0 && leftOut.count(entry->name) == 0)
      Fail("%s is neither swept nor left out", entry->name);
  }
  for (const std::string& name : reached) {
    if (registered.count(name) == 0) Fail("the sweep calls %s, which is no registered built-in", name.c_str());
  }
  for (const std::string& name : leftOut) {
    if (registered.count(name) == 0) Fail("%s is left out, but no built-in has that name", name.c_str());
  }
  EndGame();
}

// ---- The parent -------------------------------------------------------------------------------------

fs::path g_folder;
// The shared folder goes when the parent ends (a child leaves by _exit, running no destructor).
struct FolderGone {
  ~FolderGone() {
    std::error_code ec;
    if (!g_folder.empty() && getenv("VORLANE_SWEEP_KEEP") == nullptr) fs::remove_all(g_folder, ec);
  }
} g_folderGone;

void MakeFolder() {
  if (!g_folder.empty()) return;
  g_folder = fs::temp_directory_path() / ("vorlane_regsweep_" + std::to_string(getpid()));
  fs::create_directories(g_folder);
  refusal_sweep_kit::WriteGameFiles(g_folder, kFontGlyphs);
}

// Runs `body` in a forked child in a folder of its own and fails with what the child reported.
template <class F>
void InChild(const std::string& name, F body) {
  MakeFolder();
  const fs::path folder = g_folder / name;
  fs::create_directories(folder / "fonts");
  for (const char* file : {"data.win", "fonts/small.ttf"}) {
    std::error_code ec;
    fs::copy_file(g_folder / fs::path(file).filename(), folder / file, fs::copy_options::overwrite_existing, ec);
  }
  registry_sweep_last::CopyLibrary(folder);
  const std::string log = (folder / "child.log").string();
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(refusal_sweep_kit::RunChild(log, started, kFamilySeconds, &status, [&] { body(folder); }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string output = refusal_sweep_kit::ReadLog(log);
  std::string failures, rows, last;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SWEEP FAIL ", 0) == 0) failures += line.substr(11) + "\n";
    if (line.rfind("SWEEP ROW ", 0) == 0) rows += line.substr(10) + "\n";
    if (line.rfind("SWEEP START ", 0) == 0) last = line.substr(12);
  }
  if (getenv("VORLANE_SWEEP_TIMES") != nullptr) printf("%s%-28s %7.2f s\n", rows.c_str(), name.c_str(), seconds);
  const bool exited = WIFEXITED(status);
  if (!exited || WEXITSTATUS(status) != 0) {
    const std::string tail = output.size() > 6000 ? output.substr(output.size() - 6000) : output;
    ADD_FAILURE() << (exited ? "failed" : "crashed (signal " + std::to_string(WTERMSIG(status)) + ")")
                  << (last.empty() ? "" : " in or after the row " + last) << "\n"
                  << failures << (failures.empty() || !exited ? "--- the child's last output ---\n" + tail : "");
  }
  if (getenv("VORLANE_SWEEP_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

class RegistrySweep : public ::testing::TestWithParam<Family> {};

TEST_P(RegistrySweep, EachRefusedAllocationFailsOnlyItsOwnCall) {
  const Family& family = GetParam();
  InChild(family.name, [&](const fs::path& folder) { Child_Family(family, folder); });
}

TEST(RegistrySweepTable, EveryBuiltInIsSweptOrLeftOutWithItsReason) {
  InChild("registry", [](const fs::path& folder) { Child_Registry(folder); });
}

std::string FamilyName(const ::testing::TestParamInfo<Family>& info) { return info.param.name; }
void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

INSTANTIATE_TEST_SUITE_P(Families, RegistrySweep, ::testing::ValuesIn(kFamilies), FamilyName);

}  // namespace
}  // namespace registry_sweep
